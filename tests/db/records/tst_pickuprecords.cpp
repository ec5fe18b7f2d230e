// The one-time-code record, the journal links of pickups and their history,
// and the query builders of the pickup records, on a database made from the
// generated schema.

#include "recordtestsupport.h"
#include "statementlog.h"

#include "db/errors.h"
#include "db/records/mainjournal.h"
#include "db/records/mainjournalparcelpickup.h"
#include "db/records/mainjournalparcelpickuphistory.h"
#include "db/records/parcelotp.h"
#include "db/records/parcelpickup.h"
#include "db/records/parcelpickuphistory.h"
#include "db/transaction.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QtTest>

#include <memory>
#include <utility>
#include <vector>

using DB::MainJournal;
using DB::MainJournalParcelPickup;
using DB::MainJournalParcelPickupHistory;
using DB::ParcelOTP;
using DB::ParcelPickup;
using DB::ParcelPickupHistory;

namespace {

// Checks the pickup records against a database built from the generated schema: the one-time-code
// digest rows, the links between journal entries and pickups or history rows, journal removal with
// its links, the SQL text of the query builders, and prepared queries. Each test function gets a
// fresh database from init, and cleanup drops it, so no rows cross from one test to the next. The
// applyUpdate and link helpers write rows the way the code under test would, and a shared
// statement log shows which SQL each step issued. The raw 64-byte digests used as code values come
// from this helper.
QByteArray sha512(const QByteArray& text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Sha512);
}

} // namespace

class tst_PickupRecords : public QObject
{
    Q_OBJECT

private:
    // What the master's "update_parcel" does with its "OTP" member.
    static void applyUpdate(int parcelId, const QJsonValue& otp)
    {
        // A null value removes an existing row or, with no row, writes nothing; any other value
        // creates the row if needed, decodes the value into it and saves.
        auto row = ParcelOTP::findByPk(parcelId);
        if (otp.isNull()) {
            if (row)
                row->remove();
            return;
        }
        if (!row) {
            // A new row has no key yet, so the parcel key must be set before save or the insert
            // fails.
            row = ParcelOTP::create();
            row->setParcelPk(DB::ParcelPk(parcelId));
        }
        row->setValueFromJson(otp);
        // Saving an unchanged value issues no statement, as the repeated update below checks.
        row->save();
    }

    static void link(long long journal, int pickup)
    {
        // The journal id and pickup id together form the row's key, so saving the same pair twice
        // would clash.
        auto row = MainJournalParcelPickup::create();
        row->setRefMainJournalPk(DB::MainJournalPk(journal));
        row->setRefParcelPickupId(pickup);
        row->save();
    }

private slots:
    // Enabled once for the whole run; each StatementLog object then collects the statements issued
    // while it lives.
    void initTestCase() { RecordTest::StatementLog::enable(); }

    void init()
    {
        // A new database per test function keeps the record counts of each test exact.
        m_database = std::make_unique<TestSupport::TestDatabase>();
        QVERIFY2(m_database->isValid(), qPrintable(m_database->errorString()));
        // The after-commit list outlives a single test, so it is emptied here and the removal test
        // sees only its own events.
        RecordTest::afterCommits<MainJournalParcelPickup>().clear();
    }
    void cleanup() { m_database.reset(); }

    // Insert, replace in place, the same digest again (nothing written),
    // removal by null, and a parcel without a row left alone.
    void masterUpdatesTheDigest()
    {
        // Base64 of a 64-byte digest, the form the master sends.
        const QString first = QString::fromLatin1(sha512("1111").toBase64());
        const QString second = QString::fromLatin1(sha512("2222").toBase64());
        RecordTest::StatementLog log;
        // Null for a parcel without a row is a no-op: neither an insert nor a delete.
        applyUpdate(40, QJsonValue());
        QVERIFY(log.matching("INSERT").isEmpty() && log.matching("DELETE").isEmpty());

        // The stored value is the decoded digest, not the base64 text.
        applyUpdate(40, first);
        QCOMPARE(log.matching("INSERT").size(), 1);
        QCOMPARE(ParcelOTP::findByPk(40)->getValue(), sha512("1111"));

        // A new digest for the same parcel updates in place, so the count stays at one.
        applyUpdate(40, second);
        QCOMPARE(log.matching("UPDATE").size(), 1);
        // The digest itself is a credential: the statement log never shows it.
        QVERIFY(log.matching("UPDATE").first().startsWith("UPDATE `ParcelOTP` SET `Value` = <redacted>"));
        QCOMPARE(ParcelOTP::getRecordViaIndexValue(sha512("2222"))->getParcelId(), 40);
        QCOMPARE(ParcelOTP::getRecordsCount(), 1LL);

        // Cleared so the next check covers only the repeated, unchanged update.
        log.clear();
        applyUpdate(40, second);
        QVERIFY(log.matching("UPDATE").isEmpty());

        applyUpdate(40, QJsonValue());
        QCOMPARE(ParcelOTP::getRecordsCount(), 0LL);

        // A number or an object is rejected before any row is created, so the count stays at zero.
        QVERIFY_EXCEPTION_THROWN(applyUpdate(41, 5), std::invalid_argument);
        QVERIFY_EXCEPTION_THROWN(applyUpdate(41, QJsonObject{}), std::invalid_argument);
        QCOMPARE(ParcelOTP::getRecordsCount(), 0LL);
    }

    void digestsInJson_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray digest = sha512("483920");
        const QString plain = QString::fromLatin1(digest.toBase64());
        QTest::newRow("standard") << plain << digest;
        // QString(plain) copies first, because remove changes the string it is called on.
        QTest::newRow("without its padding") << QString(plain).remove('=') << digest;
        // Splits the 88 characters into 40, CRLF, 20, a space, then the remaining 28; the decoder
        // must skip the whitespace.
        QTest::newRow("broken into lines") << plain.left(40) + "\r\n" + plain.mid(40, 20) + " " + plain.mid(60) << digest;
        // An empty string decodes to an empty array, which the column accepts.
        QTest::newRow("empty") << QString("") << QByteArray("");
    }

    void digestsInJson()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        auto row = ParcelOTP::create();
        row->setParcelId(40);
        row->setValueFromJson(text);
        QCOMPARE(row->getValue(), bytes);
        // Empty must still be non-null, since a null array is refused as a missing value.
        QVERIFY(!row->getValue().isNull());
        row->save();
        auto loaded = ParcelOTP::findByPk(40);
        QCOMPARE(loaded->getValue(), bytes);
        // The value is written back in standard padded base64, whatever form it was read in.
        const QString json = loaded->getValueAsJson().toString();
        QCOMPARE(json, QString::fromLatin1(bytes.toBase64()));
        // 64 bytes are 21 full groups of three plus one byte, so 22 groups of four give 88
        // characters and the last group carries two padding signs.
        if (bytes.size() == 64) {
            QCOMPARE(json.size(), 88);
            QVERIFY(json.endsWith("=="));
        }
    }

    void digestColumnRules()
    {
        auto row = ParcelOTP::create();
        // Null is refused when the value is set, before any save is tried.
        QVERIFY_EXCEPTION_THROWN(row->setValueFromJson(QJsonValue()), DB::NotNullPropertyError);
        QVERIFY_EXCEPTION_THROWN(row->setValue(QByteArray()), DB::NotNullPropertyError);
        row->setValue(sha512("1"));
        QVERIFY_EXCEPTION_THROWN(row->save(), DB::BaseError); // no parcel id
        // The parcel key read from JSON uses the parcel's own member name "Id", while the row's
        // key JSON below names it "ParcelId".
        row->setParcelPkFromJson(QJsonObject{{"Id", 42}});
        row->save();
        QCOMPARE(row->getPkAsJson(), QJsonValue(QJsonObject{{"ParcelId", 42}}));
        QCOMPARE(row->getParcelPkAsJson(), QJsonValue(QJsonObject{{"Id", 42}}));
        QCOMPARE(row->getPropertiesAsJson(),
                 (QJsonObject{{"ParcelId", 42}, {"Value", QString::fromLatin1(sha512("1").toBase64())}}));
        // After save the key is fixed; even setting the same value throws.
        QVERIFY_EXCEPTION_THROWN(row->setParcelPk(DB::ParcelPk(42)), DB::PrimaryKeyModifiedError);

        // A digest held by another parcel, and an existing parcel, both clash.
        auto clash = ParcelOTP::create();
        clash->setParcelId(43);
        clash->setValue(sha512("1"));
        // The message must be registered before the failing save, which logs it as critical.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^\\[DB::ParcelOTP::save\\] SQL Error:"));
        QVERIFY_EXCEPTION_THROWN(clash->save(), DB::SqlQueryError);
        // InsertOrIgnore skips the clashing row without an exception, so one row remains.
        clash->save(DB::SaveType::InsertOrIgnore);
        QCOMPARE(ParcelOTP::getRecordsCount(), 1LL);
        // The order field name must match the column name exactly; lower-case "value" is refused.
        QTest::ignoreMessage(QtCriticalMsg, "[DB::ParcelOTP::getAll] Invalid Order By Field: value");
        QVERIFY_EXCEPTION_THROWN(ParcelOTP::getAll({{"value", DB::order::ASC}}, -1, 0), DB::BaseError);
    }

    void digestLiterals_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("tail");
        QTest::newRow("bytes in lower-case hex")
            << QVariant(QByteArray("\x01\xab", 2)) << " FROM `ParcelOTP` WHERE `ParcelOTP`.`Value` = X'01ab'";
        // A null array turns into the NULL literal, and "= NULL" is never true in SQL.
        QTest::newRow("a null array") << QVariant(QByteArray()) << " FROM `ParcelOTP` WHERE `ParcelOTP`.`Value` = NULL";
        QTest::newRow("an empty array") << QVariant(QByteArray("")) << " FROM `ParcelOTP` WHERE `ParcelOTP`.`Value` = X''";
    }

    // The literal finds the row: a BLOB compares equal to the bound digest.
    void digestLiterals()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, tail);
        auto row = ParcelOTP::create();
        row->setParcelId(7);
        row->setValue(QByteArray("\x01\xab", 2));
        row->save();
        DB::ParcelOTPQueryBuilder builder;
        builder.where_eq(false, ParcelOTP::Field::Value, value);
        QCOMPARE(QString::fromStdString(builder.to_from_where_order_sql()), tail);
        // Only the hex literal for the stored bytes finds the row; the NULL and empty-literal rows
        // return nothing.
        QCOMPARE(static_cast<bool>(builder.exec().next()), tail.endsWith("X'01ab'"));
    }

    void linksWalkByJournalThenRow()
    {
        // Inserted out of order: (7,3), (8,1), (7,9).
        link(7, 3);
        link(8, 1);
        link(7, 9);
        std::vector<std::pair<long long, int>> walked;
        // Walking by next key yields rows ordered by journal id, then pickup id.
        for (auto row = MainJournalParcelPickup::findByPk(7, 3); row;
             row = MainJournalParcelPickup::findNextByPk(row->getPk()))
            walked.emplace_back(row->getRefMainJournalId(), row->getRefParcelPickupId());
        QCOMPARE(walked, (std::vector<std::pair<long long, int>>{{7, 3}, {7, 9}, {8, 1}}));
        // Without a key, findNext starts at the first row.
        QVERIFY(MainJournalParcelPickup::findNext());
        QCOMPARE(MainJournalParcelPickup::findNextByPk(7, 3)->getRefParcelPickupId(), 9);
        QCOMPARE(MainJournalParcelPickup::findNextByPk(7, 9)->getRefMainJournalId(), 8LL);
        // The last key has no successor, so a null pointer is returned instead of an exception.
        QVERIFY(!MainJournalParcelPickup::findNextByPk(8, 1));
        // The minimum over the whole table is (7,3); the maximum for journal 7 alone is (7,9).
        QCOMPARE(MainJournalParcelPickup::getMinimumPk().RefParcelPickupId, 3);
        QCOMPARE(MainJournalParcelPickup::getMaximumPk(7).RefParcelPickupId, 9);
        // A minimum for a journal with no rows throws and logs, while findByMainJournal below
        // returns null.
        QTest::ignoreMessage(QtCriticalMsg,
                             "[DB::MainJournalParcelPickup::getMinimumPk] SQL returned 0 rows, 1 row was expected");
        QVERIFY_EXCEPTION_THROWN(MainJournalParcelPickup::getMinimumPk(9), DB::SqlQueryError);
        QVERIFY(!MainJournalParcelPickup::findByMainJournal(DB::MainJournalPk(9)));
        // The key members must be numbers in JSON; the string "17" is refused.
        QVERIFY_EXCEPTION_THROWN(
            MainJournalParcelPickup::findByPk(QJsonObject{{"RefMainJournalId", "17"}, {"RefParcelPickupId", 5}}),
            std::invalid_argument);

        auto stored = MainJournalParcelPickup::findByPk(7, 3);
        QCOMPARE(stored->getPropertiesAsJson(), (QJsonObject{{"RefMainJournalId", 7}, {"RefParcelPickupId", 3}}));
        // The properties JSON is itself a valid key for findByPk.
        QCOMPARE(MainJournalParcelPickup::findByPk(stored->getPropertiesAsJson())->getRefParcelPickupId(), 3);
        // Both key columns are locked after save, whether set by id or through the journal key.
        QVERIFY_EXCEPTION_THROWN(stored->setRefParcelPickupId(3), DB::PrimaryKeyModifiedError);
        QVERIFY_EXCEPTION_THROWN(stored->setMainJournalPk(DB::MainJournalPk(7)), DB::PrimaryKeyModifiedError);
        // Setting properties from JSON leaves the key columns as they were, without an exception.
        stored->setPropertiesFromJson(QJsonObject{{"RefParcelPickupId", 6}});
        QCOMPARE(stored->getRefParcelPickupId(), 3);

        // Both key parts are needed; the save with only the journal id fails.
        auto half = MainJournalParcelPickupHistory::create();
        half->setRefMainJournalId(1);
        QVERIFY_EXCEPTION_THROWN(half->save(), DB::BaseError);
        half->setRefParcelPickupHistoryId(2);
        half->save();
        QCOMPARE(MainJournal::getRecordsCount(), 0LL); // links are not journaled
    }

    // The journal's removal takes the link rows of pickups and history rows
    // with it, inside its own transaction.
    void journalRemovalTakesItsLinks()
    {
        // Saving the pickup yields the journal rows read below: entry 1 links to the pickup and
        // entry 2 to a history row.
        auto pickup = ParcelPickup::create();
        pickup->setParcelId(40);
        pickup->setNumber("P40");
        pickup->setState(DB::ParcelPickupState::New);
        pickup->setAgentType(DB::ParcelPickupAgentType::SourceCode);
        pickup->save();

        int pickupLinks = 0;
        MainJournal::findByPk(1)->getAllParcelPickupList([&](std::unique_ptr<MainJournalParcelPickup> row) {
            QCOMPARE(row->getRefParcelPickupId(), pickup->getId());
            ++pickupLinks;
        });
        QCOMPARE(pickupLinks, 1);
        int historyLinks = 0;
        MainJournal::findByPk(2)->getAllMainJournalParcelPickupHistoryViaRefMainJournal(
            [&](std::unique_ptr<MainJournalParcelPickupHistory>) { ++historyLinks; });
        QCOMPARE(historyLinks, 1);

        {
            // The removals run inside this outer transaction, and leaving the block without a
            // commit rolls them back, links included.
            DB::Transaction outer("test_outer");
            MainJournal::findByPk(1)->remove();
            MainJournal::findByPk(2)->remove();
            QCOMPARE(RecordTest::count(*m_database, "MainJournalParcelPickup"), 0LL);
            QCOMPARE(RecordTest::count(*m_database, "MainJournalParcelPickupHistory"), 0LL);
        } // rolled back
        QCOMPARE(RecordTest::count(*m_database, "MainJournalParcelPickup"), 1LL);

        // Outside a transaction the removal commits, so the link's after-commit hook fires once,
        // marked as a removal.
        MainJournal::findByPk(1)->remove();
        QCOMPARE(RecordTest::count(*m_database, "MainJournalParcelPickup"), 0LL);
        const auto& removed = RecordTest::afterCommits<MainJournalParcelPickup>();
        QCOMPARE(removed.size(), std::size_t(1));
        QVERIFY(removed.front().removed);
        QCOMPARE(RecordTest::count(*m_database, "ParcelPickup"), 1LL); // the pickup stays
    }

    void builderTexts()
    {
        // With no conditions the builder lists every column it selects, qualified by table, in a
        // fixed order.
        QCOMPARE(DB::ParcelPickupQueryBuilder().to_sql(),
                 std::string("SELECT `ParcelPickup`.`Id`, `ParcelPickup`.`ParcelId`, `ParcelPickup`.`Number`, "
                             "`ParcelPickup`.`State`, `ParcelPickup`.`PaymentStatus`, `ParcelPickup`.`PaymentAmount`, "
                             "`ParcelPickup`.`CreatedAt`, `ParcelPickup`.`UpdatedAt` FROM `ParcelPickup`"));
        // The enum is written as its integer, the quote in the string is doubled, a true first
        // argument gives "!=", conditions join with "and", and the orders keep their call order.
        QCOMPARE(DB::ParcelPickupQueryBuilder()
                     .where_eq(false, ParcelPickup::Field::State, QVariant::fromValue(DB::ParcelPickupState::Ready))
                     .where_eq(true, ParcelPickup::Field::Number, QString("O'Brien"))
                     .order(ParcelPickup::Field::CreatedAt, DB::order::ASC)
                     .order(ParcelPickup::Field::Id, DB::order::DESC)
                     .limit(10)
                     .offset(20)
                     .to_from_where_order_sql(),
                 std::string(" FROM `ParcelPickup` WHERE `ParcelPickup`.`State` = 3 and `ParcelPickup`.`Number` != "
                             "'O''Brien' ORDER BY `ParcelPickup`.`CreatedAt` ASC, `ParcelPickup`.`Id` DESC LIMIT 10 "
                             "OFFSET 20"));
        // The timestamp is written in UTC ISO form with the 750 ms dropped, the text "abc" for an
        // integer column becomes 0, the condition on field 8 yields no text, and an offset without
        // a limit adds no clause.
        QCOMPARE(DB::ParcelPickupQueryBuilder()
                     .where_eq(false, ParcelPickup::Field::UpdatedAt,
                               QDateTime(QDate(2024, 3, 1), QTime(10, 15, 30, 750), Qt::UTC))
                     .where_eq(false, ParcelPickup::Field::Id, QString("abc"))
                     .where_is_null(false, static_cast<ParcelPickup::Field>(8))
                     .offset(3)
                     .to_from_where_order_sql(),
                 std::string(" FROM `ParcelPickup` WHERE `ParcelPickup`.`UpdatedAt` = '2024-03-01T10:15:30Z' and "
                             "`ParcelPickup`.`Id` = 0"));
        // A null value in where_eq throws here, unlike the null byte array above, which was
        // written as NULL.
        QVERIFY_EXCEPTION_THROWN(DB::ParcelPickupQueryBuilder().where_eq(false, ParcelPickup::Field::Id, QVariant()),
                                 std::invalid_argument);
        // A true first argument turns the null check into IS NOT NULL; the enum in the list is
        // written as its integer.
        QCOMPARE(DB::ParcelPickupHistoryQueryBuilder()
                     .where_is_null(true, ParcelPickupHistory::Field::AccessId)
                     .where_in(false, ParcelPickupHistory::Field::AgentType,
                               {QVariant::fromValue(DB::ParcelPickupAgentType::ParcelClient)})
                     .to_from_where_order_sql(),
                 std::string(" FROM `ParcelPickupHistory` WHERE `ParcelPickupHistory`.`AccessId` IS NOT NULL and "
                             "`ParcelPickupHistory`.`AgentType` IN (3)"));
        // A true first argument gives NOT IN, with the items separated by a comma and a space.
        QCOMPARE(DB::MainJournalParcelPickupHistoryQueryBuilder()
                     .where_in(true, MainJournalParcelPickupHistory::Field::RefParcelPickupHistoryId, {1, 2})
                     .order(MainJournalParcelPickupHistory::Field::RefMainJournalId, DB::order::DESC)
                     .to_from_where_order_sql(),
                 std::string(" FROM `MainJournalParcelPickupHistory` WHERE "
                             "`MainJournalParcelPickupHistory`.`RefParcelPickupHistoryId` NOT IN (1, 2) ORDER BY "
                             "`MainJournalParcelPickupHistory`.`RefMainJournalId` DESC"));
        // A value beyond the 32-bit range is written in full.
        QCOMPARE(DB::MainJournalParcelPickupQueryBuilder()
                     .where_eq(false, MainJournalParcelPickup::Field::RefMainJournalId, 5000000000LL)
                     .to_from_where_order_sql(),
                 std::string(" FROM `MainJournalParcelPickup` WHERE `MainJournalParcelPickup`.`RefMainJournalId` = "
                             "5000000000"));
    }

    void preparedQueryRunsAfresh()
    {
        link(1, 1);
        link(2, 2);
        // One prepared query run twice must give two independent cursors.
        auto prepared = DB::MainJournalParcelPickupQueryBuilder().prepare();
        auto first = prepared.exec();
        auto second = prepared.exec();
        QVERIFY(first.next());
        QVERIFY(second.next());
        // The second cursor reads both rows and then keeps returning false, while the first still
        // has its second row.
        QVERIFY(second.next());
        QVERIFY(!second.next());
        QVERIFY(!second.next());
        QVERIFY(first.next());
        // count gives the two rows in the table, which is below the limit of 5.
        QCOMPARE(DB::MainJournalParcelPickupQueryBuilder().limit(5).count(), 2);
    }

private:
    // Created in init and released in cleanup, so every test function starts with an empty schema.
    std::unique_ptr<TestSupport::TestDatabase> m_database;
};

// Runs the slots without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this source file.
QTEST_GUILESS_MAIN(tst_PickupRecords)
#include "tst_pickuprecords.moc"
