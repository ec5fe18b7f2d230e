// The statement log while the credentials are written and looked up as the
// program does it: PIN records as the master's synchronisation stores them,
// a changed PIN, the lookups of a typed PIN, and one-time-code digests
// stored and found. The log names every such statement, with <redacted>
// where the hash or digest was bound; the secret itself appears nowhere.

#include "db/guards.h"
#include "db/keyvalue.h"
#include "db/records/access.h"
#include "db/records/lockermaintenancepin.h"
#include "db/records/lockersecuritypin.h"
#include "db/records/lockertransporterpin.h"
#include "db/records/parcelotp.h"
#include "db/records/parcelpickup.h"
#include "db/records/statementlog.h"
#include "support/testdatabase.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {

// A bcrypt hash as the master sends it, and the hash of the same PIN after
// it was changed.
const QString kHash = QStringLiteral("$2y$06$AbCdEfGhIjKlMnOpQrStUuv1PqvJ6wQ3hS2V8eYfCkZb0n7YbG3rC");
const QString kNewHash = QStringLiteral("$2y$06$AbCdEfGhIjKlMnOpQrStUu4kzWm9cDx3Xb8pQvLr2sTn6aYhJe1oK");

const char kOtpSalt[] = "log-test-salt";
const char kCode[] = "482913";

QByteArray otpDigest()
{
    QCryptographicHash hash(QCryptographicHash::Sha512);
    hash.addData(kCode);
    hash.addData(kOtpSalt);
    return hash.result();
}

} // namespace

class TestSecretsInTheLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { RecordTest::StatementLog::enable(); }
    void init()
    {
        m_database = std::make_unique<TestSupport::TestDatabase>();
        QVERIFY2(m_database->isValid(), qPrintable(m_database->errorString()));
        DB::Settings::setValue(QStringLiteral("parcel.otp_salt"), QString::fromLatin1(kOtpSalt));
    }
    void cleanup() { m_database.reset(); }

    void pinRecords_data();
    void pinRecords();
    void oneTimeCodes();

private:
    // Fails the test where a line shows one of the secrets; the lines that
    // name the table, for the caller to look at.
    static QStringList linesOf(const RecordTest::StatementLog& log, const QString& table,
                               const QStringList& secrets)
    {
        QStringList naming;
        for (const QString& line : log.statements()) {
            for (const QString& secret : secrets) {
                if (line.contains(secret)) {
                    QTest::qFail(qPrintable(QStringLiteral("a secret in the log: ") + line), __FILE__, __LINE__);
                    return {};
                }
            }
            if (line.contains(table))
                naming << line;
        }
        return naming;
    }

    std::unique_ptr<TestSupport::TestDatabase> m_database;
};

void TestSecretsInTheLog::pinRecords_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("maintenance") << "LockerMaintenancePin";
    QTest::newRow("security") << "LockerSecurityPin";
    QTest::newRow("courier") << "LockerTransporterPin";
}

void TestSecretsInTheLog::pinRecords()
{
    QFETCH(QString, kind);
    RecordTest::StatementLog log;

    const QJsonObject json{{"Id", 5},          {"Type", kind},
                           {"UserId", 3},      {"CreatedAt", "2024-03-05 07:08:09"},
                           {"UpdatedAt", "2024-03-05 07:08:09"}, {"Number", "C-100"},
                           {"Value", kHash}};
    {
        DB::DBSync sync(true);
        auto record = DB::Access::createFromJson(json);
        record->setPropertiesFromJson(json);
        record->save();
    }
    if (kind == "LockerMaintenancePin") {
        auto pin = DB::LockerMaintenancePin::findByPk(5);
        pin->setValue(kNewHash);
        pin->save();
        QVERIFY(DB::LockerMaintenancePin::getRecordViaIndexValue(kNewHash));
    } else if (kind == "LockerSecurityPin") {
        auto pin = DB::LockerSecurityPin::findByPk(5);
        pin->setValue(kNewHash);
        pin->save();
        QVERIFY(DB::LockerSecurityPin::getRecordViaIndexValue(kNewHash));
    } else {
        auto pin = DB::LockerTransporterPin::findByPk(5);
        pin->setValue(kNewHash);
        pin->save();
        QCOMPARE(DB::LockerTransporterPin::getRecordViaIndexNumber(QStringLiteral("C-100"))->getValue(), kNewHash);
    }

    const QStringList lines = linesOf(log, kind, {kHash, kNewHash, kHash.mid(29), kNewHash.mid(29)});
    if (QTest::currentTestFailed())
        return;
    const QStringList written = lines.filter(QRegularExpression("INSERT INTO `" + kind + "`|UPDATE `" + kind + "`"));
    QCOMPARE(written.size(), 2);
    for (const QString& line : written)
        QVERIFY2(line.contains("<redacted>"), qPrintable(line));
    // What is no secret is still shown.
    QVERIFY2(written.first().contains("(5, "), qPrintable(written.first()));
    if (kind != "LockerTransporterPin") {
        const QStringList lookedUp = lines.filter("WHERE `Value` = ");
        QCOMPARE(lookedUp.size(), 1);
        QVERIFY2(lookedUp.first().endsWith("WHERE `Value` = <redacted>"), qPrintable(lookedUp.first()));
    } else {
        QVERIFY2(!lines.filter("`Number` = 'C-100'").isEmpty(), qPrintable(lines.join('\n')));
    }
}

void TestSecretsInTheLog::oneTimeCodes()
{
    RecordTest::StatementLog log;
    auto pickup = DB::ParcelPickup::create();
    pickup->setParcelId(77);
    pickup->setNumber(QStringLiteral("P-77"));
    pickup->setState(DB::ParcelPickupState::Ready);
    pickup->setAgentType(DB::ParcelPickupAgentType::SourceCode);
    pickup->save();
    {
        // As the master's parcel call stores it.
        auto otp = DB::ParcelOTP::create();
        otp->setParcelId(77);
        otp->setValue(otpDigest());
        otp->save();
    }
    QVERIFY(DB::ParcelPickup::findByOTP(kCode));

    const QString digest = QString::fromLatin1(otpDigest().toHex());
    const QStringList lines = linesOf(log, "ParcelOTP", {digest, digest.left(16), digest.right(16)});
    if (QTest::currentTestFailed())
        return;
    const QStringList stored = lines.filter("INSERT INTO `ParcelOTP`");
    QCOMPARE(stored.size(), 1);
    QVERIFY2(stored.first().contains("(77, <redacted>)"), qPrintable(stored.first()));
    const QStringList found = lines.filter("FROM ParcelOTP");
    QCOMPARE(found.size(), 1);
    QVERIFY2(found.first().contains("otp.Value = <redacted>"), qPrintable(found.first()));
}

QTEST_GUILESS_MAIN(TestSecretsInTheLog)
#include "tst_secretsinthelog.moc"
