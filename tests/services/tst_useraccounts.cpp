// The PIN checks on a database made from the generated schema, with PIN
// records as the master stores them: hashes under the configured salt of
// each kind, couriers by number with hashes of their own salt and cost, and
// the refusals when a salt is missing or no hash can be computed.

#include "cluster/linkrig.h"

#include "services/bcrypt.h"
#include "services/useraccounts.h"

#include "cluster/lockercontroller.h"
#include "db/errors.h"
#include "db/guards.h"
#include "db/keyvalue.h"
#include "db/records/lockermaintenancepin.h"
#include "db/records/lockersecuritypin.h"
#include "db/records/lockertransporterpin.h"
#include "support/accessrecords.h"
#include "support/messagecapture.h"
#include "support/testdatabase.h"

#include <QJsonObject>
#include <QtTest>

#include <stdexcept>

namespace {

// The salts are stored as the configured settings by every Fixture; hashOf must use the same text
// for a stored hash to match what the service computes at login.
const QString kMaintenanceSalt = QStringLiteral("$2y$06$Q9ntXvYbOHpW3cLd1sJk2u");
const QString kSecuritySalt = QStringLiteral("$2y$06$R7aXzLq0VbN4mTe8wYhG5e");

QString hashOf(const QString& pin, const QString& salt)
{
    // Zero-filled so the bytes copied out after a successful call end in a terminator within
    // BCRYPT_HASHSIZE.
    char hash[BCRYPT_HASHSIZE] = {};
    // Throws instead of returning an empty string, so a row whose hash could not be made fails
    // loudly instead of storing a value that might match by accident.
    if (bcrypt_hashpw(pin.toUtf8().constData(), salt.toUtf8().constData(), hash) != 0)
        throw std::runtime_error("test hash refused");
    return QString::fromLatin1(hash);
}

// Courier hashes carry their own salt, so each row generates a fresh one at the requested cost;
// rows stay independent of the two configured salts.
QString newSalt(int cost, const char* variant)
{
    char salt[BCRYPT_HASHSIZE] = {};
    if (bcrypt_gensalt(cost, salt) != 0)
        throw std::runtime_error("test salt refused");
    QString text = QString::fromLatin1(salt);
    // Overwrites the character after "$2" with the first character of variant, so one generator
    // yields the "2a", "2b" and "2y" forms the courier rows name.
    text[2] = QLatin1Char(variant[0]);
    return text;
}

// Any kind other than "maintenance" goes to the security login, so the data rows only ever use the
// two spellings held in m and s.
std::unique_ptr<DB::Access> check(const QString& kind, const QString& pin)
{
    return kind == QLatin1String("maintenance") ? UserAccounts::authenticateByMaintenancePin(pin.toStdString())
                                                : UserAccounts::authenticateBySecurityPin(pin.toStdString());
}

// Members are built before the constructor body runs, so the settings are written only into a test
// database that opened; each test still checks validity itself and reports errorString().
struct Fixture
{
    Fixture()
    {
        if (database.isValid()) {
            DB::Settings::setValue(UserAccounts::kMaintenanceSaltKey, kMaintenanceSalt);
            DB::Settings::setValue(UserAccounts::kSecuritySaltKey, kSecuritySalt);
        }
    }
    TestSupport::TestDatabase database;
    TestSupport::MessageCapture capture;
};

} // namespace

class tst_UserAccounts : public QObject
{
    Q_OBJECT

private slots:
    // Each kind finds its own records by the hash under its own salt; a PIN
    // of one kind does not open the other's login. Wrong PINs log nothing.
    void maintenanceAndSecurity_data()
    {
        QTest::addColumn<QString>("storedKind");
        QTest::addColumn<QString>("storedSalt");
        QTest::addColumn<QString>("storedPin");
        QTest::addColumn<QString>("checkedKind");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("found");
        // Short names keep each data row on one line; the same two strings pick the record type,
        // the salt and the login in the test.
        const QString m = "maintenance", s = "security";
        QTest::newRow("maintenance PIN") << m << kMaintenanceSalt << "1234" << m << "1234" << true;
        QTest::newRow("wrong maintenance PIN") << m << kMaintenanceSalt << "1234" << m << "1243" << false;
        QTest::newRow("maintenance PIN at the security login") << m << kMaintenanceSalt << "1234" << s << "1234"
                                                                << false;
        QTest::newRow("security PIN") << s << kSecuritySalt << "907733" << s << "907733" << true;
        QTest::newRow("wrong security PIN") << s << kSecuritySalt << "907733" << s << "907734" << false;
        QTest::newRow("security PIN at the maintenance login") << s << kSecuritySalt << "907733" << m << "907733"
                                                                << false;
        // The record is of the right kind, but the security login hashes under kSecuritySalt, so
        // the stored hash differs and nothing is found.
        QTest::newRow("security record hashed under the maintenance salt")
            << s << kMaintenanceSalt << "5555" << s << "5555" << false;
        // An empty PIN is hashed like any other, so it matches a stored hash of the empty string
        // and nothing else, as the next row shows.
        QTest::newRow("empty maintenance PIN") << m << kMaintenanceSalt << "" << m << "" << true;
        QTest::newRow("empty PIN against a real one") << m << kMaintenanceSalt << "0000" << m << "" << false;
    }
    void maintenanceAndSecurity()
    {
        QFETCH(QString, storedKind);
        QFETCH(QString, storedSalt);
        QFETCH(QString, storedPin);
        QFETCH(QString, checkedKind);
        QFETCH(QString, typed);
        QFETCH(bool, found);
        Fixture fixture;
        QVERIFY2(fixture.database.isValid(), qPrintable(fixture.database.errorString()));
        const QString recordKind = storedKind == "maintenance" ? "LockerMaintenancePin" : "LockerSecurityPin";
        // Id 31 is what a found access must report; the record type text decides which subclass
        // the lookup returns.
        TestSupport::storeAccess(recordKind, 31, hashOf(storedPin, storedSalt));

        const auto access = check(checkedKind, typed);
        QCOMPARE(bool(access), found);
        if (found) {
            QCOMPARE(access->getId(), 31);
            // Checks that the object found is the subclass of the kind stored, e.g.
            // "DB::LockerSecurityPin" for a security row, not merely some Access with id 31.
            QCOMPARE(QString(access->metaObject()->className()), "DB::" + recordKind);
        }
        // A plain mismatch is a normal outcome, so every row, found or not, must leave no warning.
        QCOMPARE(fixture.capture.messages(QtWarningMsg), QStringList());
    }

    // Without a usable salt a kind accepts nothing; the warning names the
    // check, never the salt.
    void refusedWithoutUsableSalt_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QVariant>("salt");
        QTest::addColumn<QString>("warning");
        const QString noMaintenance =
            "[UserAccounts::authenticateByMaintenancePin] No salt configured in the setting "
            "UserAccounts::maintenance_salt";
        const QString noSecurity =
            "[UserAccounts::authenticateBySecurityPin] No salt configured in the setting UserAccounts::security_salt";
        const QString maintenanceRefused =
            "[UserAccounts::authenticateByMaintenancePin] Could not calculate hash given LockerMaintenancePin code";
        const QString securityRefused =
            "[UserAccounts::authenticateBySecurityPin] Could not calculate hash given LockerSecurityPin code";
        QTest::newRow("maintenance, no setting") << "maintenance" << QVariant() << noMaintenance;
        QTest::newRow("maintenance, empty setting") << "maintenance" << QVariant("") << noMaintenance;
        QTest::newRow("maintenance, DES salt") << "maintenance" << QVariant("Zx") << maintenanceRefused;
        QTest::newRow("maintenance, cost 3") << "maintenance" << QVariant("$2y$03$Q9ntXvYbOHpW3cLd1sJk2u")
                                             << maintenanceRefused;
        QTest::newRow("maintenance, too long")
            << "maintenance" << QVariant(kMaintenanceSalt + QString(64, 'u')) << maintenanceRefused;
        QTest::newRow("security, no setting") << "security" << QVariant() << noSecurity;
        QTest::newRow("security, SHA-512 salt") << "security" << QVariant("$6$Q9ntXvYbOHpW3cLd$") << securityRefused;
    }
    void refusedWithoutUsableSalt()
    {
        QFETCH(QString, kind);
        QFETCH(QVariant, salt);
        QFETCH(QString, warning);
        Fixture fixture;
        QVERIFY2(fixture.database.isValid(), qPrintable(fixture.database.errorString()));
        const QString key = kind == "maintenance" ? UserAccounts::kMaintenanceSaltKey : UserAccounts::kSecuritySaltKey;
        // An invalid QVariant removes the setting entirely, while an empty string stores an empty
        // value; both rows expect the same "No salt configured" warning.
        if (salt.isValid())
            DB::Settings::setValue(key, salt.toString());
        else
            DB::Settings::resetValue(key);
        // A record that hashing under any salt must not reach.
        TestSupport::storeAccess(kind == "maintenance" ? "LockerMaintenancePin" : "LockerSecurityPin", 32, hashOf("1234", kSecuritySalt));

        // No salt text listed here produces a usable hash, so the login must fail whether or not
        // the stored record could match.
        QVERIFY(!check(kind, "1234"));
        QCOMPARE(fixture.capture.messages(QtWarningMsg), QStringList{warning});
        // Skipped for no or empty salt: an empty string is contained in every line, so the check
        // would fail on any message at all.
        if (salt.isValid() && !salt.toString().isEmpty()) {
            // Scans every captured severity, not only warnings, so a salt leaked through a debug
            // or critical line is caught too.
            for (const QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg}) {
                for (const QString& line : fixture.capture.messages(type))
                    QVERIFY2(!line.contains(salt.toString()), qPrintable(line));
            }
        }
    }

    // A courier is found by number, then the PIN is checked against the
    // courier's own hash, at the cost and variant that hash carries.
    void courier_data()
    {
        QTest::addColumn<QString>("storedValue");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("warning");
        const QString pin = "4711";
        QTest::newRow("cost 4, 2b") << hashOf(pin, newSalt(4, "b")) << "C-100" << pin << true << "";
        QTest::newRow("cost 5, 2y") << hashOf(pin, newSalt(5, "y")) << "C-100" << pin << true << "";
        QTest::newRow("cost 7, 2a") << hashOf(pin, newSalt(7, "a")) << "C-100" << pin << true << "";
        // The stored hash and the typed PIN differ by one digit; the check fails without logging
        // anything.
        QTest::newRow("wrong PIN") << hashOf(pin, newSalt(4, "y")) << "C-100" << "4712" << false << "";
        QTest::newRow("empty PIN stored") << hashOf("", newSalt(4, "y")) << "C-100" << "" << true << "";
        QTest::newRow("empty PIN typed") << hashOf(pin, newSalt(4, "y")) << "C-100" << "" << false << "";
        QTest::newRow("unknown courier")
            << hashOf(pin, newSalt(4, "y")) << "C-404" << pin << false
            << "[UserAccounts::authenticateByTransporterPin] courier does not exists for id: C-404";
        const QString stored = hashOf(pin, newSalt(4, "y"));
        // Typing the stored hash itself gives its hash under the stored salt, which differs from
        // the stored text, so the login is refused.
        QTest::newRow("the stored hash typed") << stored << "C-100" << stored << false << "";
        // The warning names the record id 21, the C-100 record, because the number lookup
        // succeeded before hashing failed.
        const QString noHash = "[UserAccounts::authenticateByTransporterPin] Could not calculate hash given "
                               "LockerTransporterPin code and DB::Access 21";
        QTest::newRow("PIN stored in clear") << pin << "C-100" << pin << false << noHash;
        QTest::newRow("DES hash stored") << "Zx7OQz3KqN8Lg" << "C-100" << pin << false << noHash;
        // Appending eight characters to a valid stored hash makes the value unusable as a salt,
        // giving the same refusal as a clear or DES value.
        QTest::newRow("value too long") << stored + QString(8, 'a') << "C-100" << pin << false << noHash;
    }
    void courier()
    {
        QFETCH(QString, storedValue);
        QFETCH(QString, number);
        QFETCH(QString, typed);
        QFETCH(bool, found);
        QFETCH(QString, warning);
        Fixture fixture;
        QVERIFY2(fixture.database.isValid(), qPrintable(fixture.database.errorString()));
        TestSupport::storeAccess("LockerTransporterPin", 21, storedValue, "C-100");
        // Record 22 holds the hash of exactly what is typed but under another number, so a lookup
        // that ignored the number would wrongly find it.
        TestSupport::storeAccess("LockerTransporterPin", 22, hashOf(typed, newSalt(4, "y")), "C-200");

        const auto access = UserAccounts::authenticateByTransporterPin(number.toStdString(), typed.toStdString());
        QCOMPARE(bool(access), found);
        if (found) {
            // Only record 21, stored under C-100, may be returned when found is true.
            QCOMPARE(access->getId(), 21);
            QCOMPARE(QString(access->metaObject()->className()), "DB::LockerTransporterPin");
        }
        // An empty warning column means the check must log nothing at all.
        QCOMPARE(fixture.capture.messages(QtWarningMsg), warning.isEmpty() ? QStringList() : QStringList{warning});
    }

    // The deposit path that names the courier itself: no PIN at all.
    void courierByNumberAlone_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<int>("id");
        QTest::newRow("known") << "C-200" << 22;
        QTest::newRow("unknown") << "C-404" << 0;
        QTest::newRow("empty") << "" << 0;
    }
    void courierByNumberAlone()
    {
        QFETCH(QString, number);
        QFETCH(int, id);
        Fixture fixture;
        QVERIFY2(fixture.database.isValid(), qPrintable(fixture.database.errorString()));
        TestSupport::storeAccess("LockerTransporterPin", 21, hashOf("1", newSalt(4, "y")), "C-100");
        // Record 22 holds no valid hash at all, yet the "known" row finds it: this path never
        // looks at the stored value.
        TestSupport::storeAccess("LockerTransporterPin", 22, "not a hash", "C-200");

        const auto access = UserAccounts::authenticateByTransporterNumber(number.toStdString());
        // Id 0 stands for no access returned, as no row stores that id.
        QCOMPARE(access ? access->getId() : 0, id);
        // Unknown and empty numbers both log the lookup warning with the number appended; the text
        // names authenticateByTransporterPin even on this path.
        QCOMPARE(fixture.capture.messages(QtWarningMsg),
                 id ? QStringList()
                    : QStringList{"[UserAccounts::authenticateByTransporterPin] courier does not exists for id: " +
                                  number});
    }

    // Database failures of the lookups reach the caller.
    void databaseErrorsPropagate()
    {
        Fixture fixture;
        QVERIFY2(fixture.database.isValid(), qPrintable(fixture.database.errorString()));
        fixture.capture.setForwarding(false);
        // Dropping the tables makes the maintenance and courier lookups fail in SQL; the security
        // table stays, and its login is not checked here.
        fixture.database.exec("DROP TABLE LockerMaintenancePin");
        fixture.database.exec("DROP TABLE LockerTransporterPin");
        // Each call must throw DB::SqlQueryError rather than return a null access as a wrong PIN
        // does.
        QVERIFY_EXCEPTION_THROWN(UserAccounts::authenticateByMaintenancePin("1234"), DB::SqlQueryError);
        QVERIFY_EXCEPTION_THROWN(UserAccounts::authenticateByTransporterPin("C-1", "1234"), DB::SqlQueryError);
        QVERIFY_EXCEPTION_THROWN(UserAccounts::authenticateByTransporterNumber("C-1"), DB::SqlQueryError);
    }

    void oneComponent()
    {
        LinkRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.make();
        LockerController::LockerComponent controller(*rig.link);
        {
            // The first component lives only to the end of this block; while it exists,
            // constructing another must throw.
            UserAccounts::LockerComponent accounts(controller);
            try {
                UserAccounts::LockerComponent second(controller);
                QFAIL("a second component was made");
            } catch (const std::logic_error& e) {
                // The message text is compared exactly, so changing the wording of the thrown
                // error breaks this check.
                QCOMPARE(QString(e.what()), "Reconstructing singleton UserAccounts::LockerComponent");
            }
        }
        // After the first component is destroyed a new one must construct without throwing,
        // showing that destruction frees the single slot.
        UserAccounts::LockerComponent again(controller);
    }
};

// Runs the tests without a GUI application, as none of them needs one.
QTEST_GUILESS_MAIN(tst_UserAccounts)
#include "tst_useraccounts.moc"
