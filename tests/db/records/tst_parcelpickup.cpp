// The parcel pickup and its history on a database made from the generated
// schema: what each save and removal writes, in which order, and what the
// synchronisation guard leaves out; the latest-history cache; the finders by
// one-time code, for couriers and for expiry.

#include "recordtestsupport.h"
#include "statementlog.h"

#include "db/errors.h"
#include "db/guards.h"
#include "db/keyvalue.h"
#include "db/records/mainjournal.h"
#include "db/records/mainjournalparcelpickup.h"
#include "db/records/mainjournalparcelpickuphistory.h"
#include "db/records/parcelotp.h"
#include "db/records/parcelpickup.h"
#include "db/records/parcelpickuphistory.h"
#include "db/transaction.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using DB::MainJournal;
using DB::ParcelOTP;
using DB::ParcelPickup;
using DB::ParcelPickupAgentType;
using DB::ParcelPickupHistory;
using DB::ParcelPickupState;

// Exercises the parcel pickup record against a fresh database for each test, checking which tables
// each save or removal writes and in what order, and what the after-commit lists tell listeners. A
// statement log records the SQL, and tablesWritten reduces it to verb and table pairs. The helpers
// save a pickup with an agent so that a history row can follow it, store a salted SHA-512 digest
// as a parcel's one-time code, and collect the ids a callback-driven finder hands out. init must
// run before every test because the tests count rows, ids and notices from zero. Registering the
// metatype lets the expiry data rows carry lists of expected ids.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// Serves both as the default salt for digest() and as the value init stores in the
// "parcel.otp_salt" setting, so stored digests and lookups agree unless a test changes the
// setting.
const char kSalt[] = "twenty-one byte salt!";

// The tables the INSERT and DELETE statements of a log name, in order.
QStringList tablesWritten(const RecordTest::StatementLog& log)
{
    // Captures the table named right after the verb, with or without backticks; being static, the
    // pattern is built once for all calls.
    static const QRegularExpression target(QStringLiteral("^(?:INSERT INTO|DELETE FROM|UPDATE) `?(\\w+)`?"));
    QStringList tables;
    for (const QString& statement : log.statements()) {
        // Takes the text after the log's first ": " so that the match can anchor on the SQL verb.
        const QString text = statement.mid(statement.indexOf(QStringLiteral(": ")) + 2).trimmed();
        const auto match = target.match(text);
        // SELECTs and other statements are skipped; for example "INSERT INTO `MainJournal` (...)"
        // becomes "INSERT MainJournal".
        if (match.hasMatch())
            tables << text.section(' ', 0, 0) + ' ' + match.captured(1);
    }
    return tables;
}

// Hashes the code's bytes followed by the salt, so digest("") is the hash of the salt alone, which
// the empty-code data row relies on.
QByteArray digest(const QByteArray& code, const QByteArray& salt = kSalt)
{
    return QCryptographicHash::hash(code + salt, QCryptographicHash::Sha512);
}

} // namespace

class tst_ParcelPickup : public QObject
{
    Q_OBJECT

private:
    // Saves a pickup numbered "P" plus the parcel id (40 gives "P40"). A valid updatedAt sets both
    // timestamps, which the courier and expiry finders order or filter on. An invalid one leaves
    // them to save. SourceCode is set as the agent so that the history's AgentType check passes.
    std::unique_ptr<ParcelPickup> newPickup(int parcelId, ParcelPickupState state = ParcelPickupState::New,
                                            const QDateTime& updatedAt = QDateTime())
    {
        auto pickup = ParcelPickup::create();
        pickup->setParcelId(parcelId);
        pickup->setNumber(QStringLiteral("P%1").arg(parcelId));
        pickup->setState(state);
        if (updatedAt.isValid()) {
            pickup->setCreatedAt(updatedAt);
            pickup->setUpdatedAt(updatedAt);
        }
        pickup->setAgentType(ParcelPickupAgentType::SourceCode);
        pickup->save();
        return pickup;
    }

    // Stores the digest against the parcel's key, not a pickup's. The raw bytes go in as base64
    // text through the JSON setter.
    static void storeDigest(int parcelId, const QByteArray& value)
    {
        auto otp = ParcelOTP::create();
        otp->setParcelPk(DB::ParcelPk(parcelId));
        otp->setValueFromJson(QString::fromLatin1(value.toBase64()));
        otp->save();
    }

    // Records each handed pickup's id in the order the finder hands them out. Any finder arguments
    // besides the callback must already be bound by the caller, as the expiry tests do with a
    // lambda.
    static std::vector<int> ids(const std::function<void(std::function<void(std::unique_ptr<ParcelPickup>)>)>& finder)
    {
        std::vector<int> found;
        finder([&](std::unique_ptr<ParcelPickup> pickup) { found.push_back(pickup->getId()); });
        return found;
    }

private slots:
    // Switches logging on once for the run. The tests read each StatementLog as holding only the
    // statements issued after it was made.
    void initTestCase() { RecordTest::StatementLog::enable(); }

    void init()
    {
        // A new database per test makes keys start at 1, which findByPk(1), the link-row query and
        // the expected id lists depend on.
        m_database = std::make_unique<TestSupport::TestDatabase>();
        QVERIFY2(m_database->isValid(), qPrintable(m_database->errorString()));
        DB::Settings::setValue("parcel.otp_salt", kSalt);
        // The after-commit lists keep growing across saves, so they are emptied before each test
        // counts them.
        RecordTest::afterCommits<MainJournal>().clear();
        RecordTest::afterCommits<ParcelPickup>().clear();
    }
    // Dropping the database keeps one test's rows out of the next test's counts.
    void cleanup() { m_database.reset(); }

    // The pickup row and its journal rows, then the history row and its own.
    void creationWritesThePickupThenItsHistory()
    {
        // The log is made before the pickup, so it captures the creation itself.
        RecordTest::StatementLog log;
        auto pickup = newPickup(40);
        // Each row is followed by its journal entry and link row, and the history comes after the
        // pickup because it refers to the pickup's new id.
        QCOMPARE(tablesWritten(log), (QStringList{"INSERT ParcelPickup", "INSERT MainJournal",
                                                  "INSERT MainJournalParcelPickup", "INSERT ParcelPickupHistory",
                                                  "INSERT MainJournal", "INSERT MainJournalParcelPickupHistory"}));
        // A creation's journal entry binds its time as :CreatedAt.
        QVERIFY(log.matching("INSERT INTO MainJournal (CreatedAt) VALUES ('").size() == 2);

        // Key 1, because this is the first history row of a fresh database; its When must equal
        // the pickup's updated time.
        auto history = ParcelPickupHistory::findByPk(1);
        QCOMPARE(history->getParcelPickupId(), pickup->getId());
        QCOMPARE(history->getState(), ParcelPickupState::New);
        QCOMPARE(history->getAgentType(), ParcelPickupAgentType::SourceCode);
        QCOMPARE(history->getWhen(), pickup->getUpdatedAt());
        QVERIFY(!history->getPaymentStatus());
        // Journal entry 1 links to the pickup and entry 2 to the history, in the same order as the
        // writes above.
        QCOMPARE(DB::MainJournalParcelPickup::findByMainJournal(DB::MainJournalPk(1))->getRefParcelPickupId(),
                 pickup->getId());
        QCOMPARE(DB::MainJournalParcelPickupHistory::findByMainJournal(DB::MainJournalPk(2))
                     ->getRefParcelPickupHistoryId(),
                 history->getId());

        // The journal's listeners learn both entries, with no flag set.
        const auto& entries = RecordTest::afterCommits<MainJournal>();
        // One journal notice per entry, two in all, none carrying the created, updated or removed
        // flags.
        QCOMPARE(entries.size(), std::size_t(2));
        for (const auto& entry : entries)
            QVERIFY(!entry.created && !entry.updated && !entry.removed);
        // The pickup itself gets a single notice, flagged as created.
        QCOMPARE(RecordTest::afterCommits<ParcelPickup>().size(), std::size_t(1));
        QVERIFY(RecordTest::afterCommits<ParcelPickup>().front().created);
        // The pending history starts afresh: the next change needs its agent again.
        QCOMPARE(static_cast<int>(pickup->getAgentType()), 0);
    }

    // An update carries its state, payment status and access id into the new history row along
    // with the agent.
    void updateWritesOneHistoryRowWithItsAgent()
    {
        auto pickup = newPickup(40);
        pickup->setState(ParcelPickupState::Ready);
        pickup->setPaymentStatus(DB::PaymentStatus::Pending);
        pickup->setAgentType(ParcelPickupAgentType::Transporter);
        pickup->setAccessId(7);
        // The access id reads back as a plain JSON number.
        QCOMPARE(pickup->getAccessIdAsJson(), QJsonValue(7));
        RecordTest::StatementLog log;
        pickup->save();
        QCOMPARE(tablesWritten(log), (QStringList{"UPDATE ParcelPickup", "INSERT MainJournal",
                                                  "INSERT MainJournalParcelPickup", "INSERT ParcelPickupHistory",
                                                  "INSERT MainJournal", "INSERT MainJournalParcelPickupHistory"}));
        QVERIFY(log.matching("INSERT INTO MainJournal (CreatedAt) VALUES ('").size() == 2);

        // The pickup's own latest history; comparing it by id with the static lookup shows that
        // the cache and the table agree.
        ParcelPickupHistory* last = pickup->getLastHistory();
        QVERIFY(last);
        QCOMPARE(last->getState(), ParcelPickupState::Ready);
        QCOMPARE(last->getPaymentStatus(), DB::optional<DB::PaymentStatus>(DB::PaymentStatus::Pending));
        QCOMPARE(last->getAccessId(), DB::optional<int>(7));
        QCOMPARE(ParcelPickupHistory::getLatestHistory(pickup->getId())->getId(), last->getId());
        // Two rows: one from the creation and one from this update.
        QCOMPARE(ParcelPickupHistory::getRecordsCount(), 2LL);
    }

    // An unchanged pickup writes nothing; the agent waits for the next change.
    void agentAloneWritesNothing()
    {
        // Loaded separately, so the save works only from what is set on this object.
        auto pickup = newPickup(40);
        auto loaded = ParcelPickup::findByPk(pickup->getId());
        // Setting the state to the value it already holds does not count as a change.
        loaded->setState(ParcelPickupState::New);
        loaded->setAgentType(ParcelPickupAgentType::ParcelClient);
        RecordTest::StatementLog log;
        loaded->save();
        // No UPDATE and no history row: an agent alone does not make the pickup dirty.
        QVERIFY(log.statements().isEmpty());

        // When the state really changes, the agent set earlier is still pending and lands in the
        // new history row.
        loaded->setState(ParcelPickupState::PickedUp);
        loaded->save();
        QCOMPARE(loaded->getLastHistory()->getAgentType(), ParcelPickupAgentType::ParcelClient);
    }

    // The history's own NOT NULL check undoes the whole save.
    void saveWithoutAgentLeavesNothing()
    {
        // No agent is set, so the history row that would follow this insert fails its NOT NULL
        // check.
        auto pickup = ParcelPickup::create();
        pickup->setParcelId(40);
        pickup->setNumber("P40");
        pickup->setState(ParcelPickupState::New);
        // Must be declared before save so that the critical message is expected rather than
        // failing the test.
        QTest::ignoreMessage(QtCriticalMsg, "[DB::ParcelPickupHistory::save] Missing field value for AgentType");
        try {
            // The error comes from the history's save; the empty tables checked below show that
            // the pickup row written before it was rolled back as well.
            pickup->save();
            QFAIL("a pickup change without an agent was stored");
        } catch (const DB::NotNullValidationError& error) {
            QCOMPARE(QByteArray(error.field), QByteArray("AgentType"));
        }
        for (const char* table : {"ParcelPickup", "MainJournal", "MainJournalParcelPickup", "ParcelPickupHistory",
                                  "MainJournalParcelPickupHistory"})
            QCOMPARE(RecordTest::count(*m_database, table), 0LL);
        // The failed save left the pickup new, so assigning key 9 is still allowed, and the
        // retried save stores it under that key.
        pickup->setId(9); // still new: its key may be set
        pickup->setAgentType(ParcelPickupAgentType::SourceCode);
        pickup->save();
        QCOMPARE(ParcelPickup::findByPk(9)->getNumber(), QStringLiteral("P40"));
    }

    void synchronisationWritesThePickupOnly()
    {
        std::unique_ptr<ParcelPickup> pickup;
        {
            // While the guard lives, saves write the pickup row alone: no journal entry, no link
            // row and no history, although pickup listeners still hear about both saves.
            DB::DBSync sync(true);
            pickup = ParcelPickup::create();
            pickup->setParcelId(40);
            pickup->setNumber("P40");
            pickup->setState(ParcelPickupState::New);
            pickup->save();
            pickup->setState(ParcelPickupState::Deleted);
            pickup->save();
        }
        QCOMPARE(RecordTest::count(*m_database, "ParcelPickup"), 1LL);
        for (const char* table : {"MainJournal", "MainJournalParcelPickup", "ParcelPickupHistory"})
            QCOMPARE(RecordTest::count(*m_database, table), 0LL);
        QVERIFY(RecordTest::afterCommits<MainJournal>().empty());
        QCOMPARE(RecordTest::afterCommits<ParcelPickup>().size(), std::size_t(2));

        // After the guard's scope, a change with an agent writes history again. The count of 1
        // shows that nothing from inside the guard is filled in afterwards, and the row carries
        // the Deleted state set under the guard.
        pickup->setPaymentAmount("10.00");
        pickup->setAgentType(ParcelPickupAgentType::PaymentPassword);
        pickup->save();
        QCOMPARE(ParcelPickupHistory::getRecordsCount(), 1LL);
        QCOMPARE(pickup->getLastHistory()->getState(), ParcelPickupState::Deleted);
    }

    // The history rows go first, each with its own journal rows; the rows
    // that name the pickup's parcel stay.
    void removalTakesTheHistoryFirst()
    {
        // The creation plus two updates leave three history rows.
        auto pickup = newPickup(40);
        for (ParcelPickupState state : {ParcelPickupState::Loading, ParcelPickupState::Ready}) {
            pickup->setState(state);
            pickup->setAgentType(ParcelPickupAgentType::Transporter);
            pickup->save();
        }
        // A code row for the same parcel, so the test can show that removal leaves it alone.
        storeDigest(40, digest("1234"));
        const long long journalBefore = MainJournal::getRecordsCount();

        RecordTest::StatementLog log;
        pickup->remove();
        // Three history deletions, each with its own journal entry and link row, come before the
        // pickup's deletion and its entries.
        QStringList expected;
        for (int i = 0; i < 3; ++i)
            expected << "DELETE ParcelPickupHistory" << "INSERT MainJournal" << "INSERT MainJournalParcelPickupHistory";
        expected << "DELETE ParcelPickup" << "INSERT MainJournal" << "INSERT MainJournalParcelPickup";
        QCOMPARE(tablesWritten(log), expected);
        // Four new journal entries: one per removed history row and one for the pickup.
        QCOMPARE(MainJournal::getRecordsCount(), journalBefore + 4);
        QCOMPARE(ParcelPickupHistory::getRecordsCount(), 0LL);
        // The one-time code belongs to the parcel, so it outlives the pickup.
        QCOMPARE(ParcelOTP::getRecordsCount(), 1LL);
        // Every link row of the pickup, the removal's included, still names it.
        QCOMPARE(m_database->scalar("SELECT COUNT(*) FROM MainJournalParcelPickup WHERE RefParcelPickupId = 1").toInt(),
                 4);
    }

    void lastHistoryIsLookedUpOnce()
    {
        auto pickup = newPickup(40, ParcelPickupState::New);
        // A second object for the same row, with its own history cache.
        auto other = ParcelPickup::findByPk(pickup->getId());
        // Removes the rows behind both objects' backs, so the next lookup finds none.
        m_database->exec("DELETE FROM ParcelPickupHistory");
        QVERIFY(!other->getLastHistory());
        pickup->setState(ParcelPickupState::Ready);
        pickup->setAgentType(ParcelPickupAgentType::Transporter);
        pickup->save();
        // The null found earlier is cached, so the new row stays unseen through this object.
        QVERIFY(!other->getLastHistory()); // a null answer is kept too
        // The saving object refreshes its own cache from its save.
        QCOMPARE(pickup->getLastHistory()->getState(), ParcelPickupState::Ready);
        // A freshly loaded object looks the history up again and finds the new row.
        QVERIFY(ParcelPickup::findByPk(pickup->getId())->getLastHistory());
    }

    void copiesOwnTheirHistory()
    {
        auto pickup = newPickup(40);
        // The creation cleared the pending agent, so it is set again here before the copy is
        // taken.
        pickup->setAgentType(ParcelPickupAgentType::ParcelClient);
        QVERIFY(pickup->getLastHistory());
        // The clone gets its own history object, with the same id but a different pointer, and its
        // own pending agent.
        auto copy = pickup->clone();
        copy->setAgentType(ParcelPickupAgentType::Transporter);
        QCOMPARE(pickup->getAgentType(), ParcelPickupAgentType::ParcelClient);
        QVERIFY(copy->getLastHistory() != pickup->getLastHistory());
        QCOMPARE(copy->getLastHistory()->getId(), pickup->getLastHistory()->getId());
        *copy = *pickup;
        // Assignment copies the pending agent across as well.
        QCOMPARE(copy->getAgentType(), ParcelPickupAgentType::ParcelClient);
        // The numeric setter rejects 5 with DB::BaseError.
        QVERIFY_EXCEPTION_THROWN(pickup->setAgentType(static_cast<ParcelPickupAgentType>(5)), DB::BaseError);
        // JSON names are matched with case: "transporter" is rejected, while "Transporter" maps to
        // value 2 and writes back the same name.
        QVERIFY_EXCEPTION_THROWN(pickup->setAgentTypeFromJson("transporter"), std::invalid_argument);
        pickup->setAgentTypeFromJson("Transporter");
        QCOMPARE(static_cast<int>(pickup->getAgentType()), 2);
        QCOMPARE(pickup->getAgentTypeAsJson(), QJsonValue("Transporter"));
    }

    void historyNavigationByIdAlone()
    {
        // Keys 1 and 2. Their generated history rows are removed so that only the rows made below
        // exist.
        auto a = newPickup(40);
        auto b = newPickup(41);
        m_database->exec("DELETE FROM ParcelPickupHistory");
        const QDateTime when(QDate(2024, 1, 1), QTime(10, 0), Qt::UTC);
        // Keys are chosen against time for pickup 1: key 5 is at +30 minutes, key 9 at +20 and key
        // 12 at +10, so key order is the reverse of time order.
        for (auto [id, pickup, minutes] : std::vector<std::tuple<int, int, int>>{{5, 1, 30}, {9, 1, 20}, {12, 1, 10},
                                                                                 {10, 2, 0}}) {
            auto row = ParcelPickupHistory::create();
            row->setPropertiesFromJson(QJsonObject{{"Id", id},
                                                   {"ParcelPickupId", pickup},
                                                   {"When", when.addSecs(60 * minutes).toString("yyyy-MM-dd hh:mm:ss")},
                                                   {"State", "New"},
                                                   {"AgentType", "SourceCode"}});
            row->save();
        }
        // Key 12 is returned although it has the earliest When, so "latest" is decided by key.
        QCOMPARE(ParcelPickupHistory::getLatestHistory(a->getId())->getId(), 12);
        // The neighbours of 9 are 5 and 12, found by key and not by time.
        QCOMPARE(ParcelPickupHistory::findByPk(9)->getPreviousHistory()->getId(), 5);
        QCOMPARE(ParcelPickupHistory::findByPk(9)->getPosteriorHistory()->getId(), 12);
        // Ends of the chain give null, as does an unknown pickup key such as 99.
        QVERIFY(!ParcelPickupHistory::findByPk(5)->getPreviousHistory());
        QVERIFY(!ParcelPickupHistory::findByPk(12)->getPosteriorHistory());
        QVERIFY(!ParcelPickupHistory::getLatestHistory(99));
        // Pickup 2 has a single row, key 10.
        QCOMPARE(ParcelPickupHistory::findByParcelPickup(b->getPk())->getId(), 10);
        int rows = 0;
        // All three rows of pickup 1 reach the callback.
        a->getAllParcelPickupHistoryViaParcelPickup([&](std::unique_ptr<ParcelPickupHistory>) { ++rows; });
        QCOMPARE(rows, 3);
        // The result is walked with next(), which gives null once the rows run out.
        auto viaAssociation = ParcelPickupHistory::getAllViaParcelPickupAssociation(b->getId());
        QCOMPARE(viaAssociation.next()->getId(), 10);
        QVERIFY(!viaAssociation.next());
    }

    // Each row gives the code as typed, the digest stored, the parcel the digest is stored for,
    // and the expected pickup id, where 0 means none.
    void findByOneTimeCode_data()
    {
        QTest::addColumn<QByteArray>("typed");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("parcel");
        QTest::addColumn<int>("pickup");

        QTest::newRow("the code") << QByteArray("483920") << digest("483920") << 40 << 1;
        // The stored digest is of a neighbouring code, so the lookup finds nothing.
        QTest::newRow("another code") << QByteArray("483921") << digest("483920") << 40 << 0;
        // The code matches, but parcel 77 has no pickup.
        QTest::newRow("the code of a parcel without a pickup") << QByteArray("5555") << digest("5555") << 77 << 0;
        QTest::newRow("the empty code digests the salt alone") << QByteArray() << digest("") << 40 << 1;
        // Seven bytes, NUL included, are passed, yet they match the digest of "4839": hashing
        // stops at the first NUL.
        QTest::newRow("up to the first NUL") << QByteArray("4839\0" "20", 7) << digest("4839") << 40 << 1;
        // The code's UTF-8 bytes are hashed as they stand, matching the same bytes written out.
        QTest::newRow("UTF-8 bytes") << QString::fromUtf8("código").toUtf8() << digest("c\xc3\xb3" "digo") << 40 << 1;
        // Same code, but digested with another salt, so it does not match.
        QTest::newRow("a digest of another salt") << QByteArray("483920") << digest("483920", "salt") << 40 << 0;
    }

    void findByOneTimeCode()
    {
        QFETCH(QByteArray, typed);
        QFETCH(QByteArray, stored);
        QFETCH(int, parcel);
        QFETCH(int, pickup);
        // Key 1, for parcel 40.
        newPickup(40);
        storeDigest(parcel, stored);
        // The explicit length keeps the embedded NUL in the string the finder receives.
        auto found = ParcelPickup::findByOTP(std::string(typed.constData(), static_cast<std::size_t>(typed.size())));
        // Missing pickups map to 0 to compare with the data column.
        QCOMPARE(found ? found->getId() : 0, pickup);
    }

    void findByOneTimeCodeNeedsTheSalt()
    {
        newPickup(40);
        storeDigest(40, digest("483920"));
        // With no salt set, the finder throws before it issues its lookup query.
        DB::Settings::resetValue("parcel.otp_salt");
        {
            RecordTest::StatementLog log;
            QVERIFY_EXCEPTION_THROWN(ParcelPickup::findByOTP("483920"), DB::BaseError);
            QVERIFY(log.matching("SELECT otp.ParcelId").isEmpty());
        }
        // With the wrong salt, the query runs once and finds nothing, because the stored digest
        // used the other salt.
        DB::Settings::setValue("parcel.otp_salt", "another salt");
        RecordTest::StatementLog log;
        QVERIFY(!ParcelPickup::findByOTP("483920"));
        QCOMPARE(log.matching("SELECT otp.ParcelId").size(), 1);
        // The salt never shows in the statement log.
        for (const QString& statement : log.statements())
            QVERIFY2(!statement.contains(kSalt) && !statement.contains("another salt"), qPrintable(statement));
    }

    void pickupsForTheCourier()
    {
        const QDateTime base(QDate(2024, 1, 1), QTime(8, 0), Qt::UTC);
        // Keys 1 to 6 follow parcels 40 to 45.
        newPickup(40, ParcelPickupState::Ready, base.addSecs(30));
        newPickup(41, ParcelPickupState::New, base.addSecs(10));
        newPickup(42, ParcelPickupState::Deleted, base);
        newPickup(43, ParcelPickupState::Modified, base.addSecs(20));
        newPickup(44, ParcelPickupState::PickedUp, base);
        newPickup(45, ParcelPickupState::Loading, base.addSecs(40));
        // New, Modified, Ready and Loading are listed by updated time (+10, +20, +30, +40
        // seconds); Deleted and PickedUp are left out.
        QCOMPARE(ids(&ParcelPickup::getAllParcelForCourierPickup), (std::vector<int>{2, 4, 1, 6}));
    }

    // Pickups picked up long enough ago; the age is counted in 64 bits, so
    // ages of weeks work as ages of minutes.
    void pickupsOutOfDate_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<std::vector<int>>("found");
        // At 600 seconds, key 1 (605 s) qualifies and key 2 (590 s) does not; keys 3 and 4 are
        // days old, and key 5 is Ready and never qualifies.
        QTest::newRow("ten minutes") << 600 << std::vector<int>{1, 3, 4};
        // At thirty days only key 4 (forty days) remains; key 3 is twenty days old.
        QTest::newRow("thirty days") << 30 * 86400 << std::vector<int>{4};
        // At a year nothing qualifies: the 400-day-old pickup is Ready.
        QTest::newRow("a year") << 365 * 86400 << std::vector<int>{};
    }

    void pickupsOutOfDate()
    {
        QFETCH(int, seconds);
        QFETCH(std::vector<int>, found);
        // The times are read once so that the pickups' ages are fixed relative to a single
        // instant.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        newPickup(40, ParcelPickupState::PickedUp, now.addSecs(-605));
        newPickup(41, ParcelPickupState::PickedUp, now.addSecs(-590));
        newPickup(42, ParcelPickupState::PickedUpError, now.addDays(-20));
        newPickup(43, ParcelPickupState::PickedUp, now.addDays(-40));
        newPickup(44, ParcelPickupState::Ready, now.addDays(-400));
        // The lambda binds the age so that ids() only has to supply the callback.
        std::vector<int> out = ids([seconds](auto callback) {
            ParcelPickup::getAllParcelPickupOutOfDate(seconds, std::move(callback));
        });
        // Sorted because this test checks membership, not order.
        std::sort(out.begin(), out.end());
        QCOMPARE(out, found);
    }

    // A finder's callback may change and save the pickups it is handed.
    void expiryCanSaveWhatItIsHanded()
    {
        // A day old, well past the 600-second limit for both states.
        const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-1);
        newPickup(40, ParcelPickupState::PickedUp, old);
        newPickup(41, ParcelPickupState::PickedUpError, old);
        int closed = 0;
        ParcelPickup::getAllParcelPickupOutOfDate(600, [&](std::unique_ptr<ParcelPickup> pickup) {
            // Each handed pickup is closed in its own transaction, committed before the finder
            // moves on.
            DB::Transaction transaction("db_parcel_expired_task");
            pickup->setState(ParcelPickupState::Finished);
            pickup->setAgentType(ParcelPickupAgentType::SourceCode);
            pickup->save();
            transaction.commit();
            ++closed;
        });
        QCOMPARE(closed, 2);
        // A second pass finds nothing, because Finished pickups no longer qualify.
        QCOMPARE(ids([](auto callback) { ParcelPickup::getAllParcelPickupOutOfDate(600, std::move(callback)); }),
                 std::vector<int>{});
    }

    void columnRules()
    {
        // A new pickup has State 0, which has no JSON name.
        auto pickup = ParcelPickup::create();
        QVERIFY_EXCEPTION_THROWN(pickup->getPropertiesAsJson(), std::invalid_argument); // State 0
        // A rejected value leaves the pickup unchanged, so it is not dirty.
        QVERIFY_EXCEPTION_THROWN(pickup->setState(static_cast<ParcelPickupState>(9)), DB::BaseError);
        QVERIFY(!pickup->dirty());
        QVERIFY_EXCEPTION_THROWN(pickup->setStateFromJson("ready"), std::invalid_argument);
        // A null QString is refused while an empty one is kept.
        QVERIFY_EXCEPTION_THROWN(pickup->setNumber(QString()), DB::NotNullPropertyError);
        pickup->setNumber("");
        QCOMPARE(pickup->getNumberAsJson(), QJsonValue(""));
        // The 750 milliseconds are dropped, so the value reads back at whole seconds.
        pickup->setCreatedAt(QDateTime(QDate(2024, 3, 1), QTime(10, 0, 0, 750), Qt::UTC));
        QCOMPARE(pickup->getCreatedAt().time(), QTime(10, 0));
        // The parcel key goes in and comes out as a JSON object holding its Id.
        pickup->setParcelPkFromJson(QJsonObject{{"Id", 12}});
        QCOMPARE(pickup->getParcelPkAsJson(), QJsonValue(QJsonObject{{"Id", 12}}));

        // Without a state the save fails its own NOT NULL check and writes no row.
        QTest::ignoreMessage(QtCriticalMsg, "[DB::ParcelPickup::save] Missing field value for State");
        QVERIFY_EXCEPTION_THROWN(pickup->save(), DB::NotNullValidationError);
        QCOMPARE(RecordTest::count(*m_database, "ParcelPickup"), 0LL);

        QString printed;
        // The key's debug form names its type and value.
        QDebug(&printed).nospace() << DB::ParcelPickupPk(12);
        QCOMPARE(printed, QStringLiteral("DB::ParcelPickupPk(12)"));
        QCOMPARE(DB::ParcelPickupPk(12).asJson(), (QJsonObject{{"Id", 12}}));
    }

    void paymentStatusLiterals_data()
    {
        // Each row pairs a value with the SQL literal where_eq should render, or "throws".
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("literal");
        // A null variant and an empty optional both render as NULL.
        QTest::newRow("null variant") << QVariant() << "NULL";
        QTest::newRow("empty optional") << QVariant::fromValue(DB::optional<DB::PaymentStatus>()) << "NULL";
        // Enum values render as their numbers: Pending as 2 and Paid as 1.
        QTest::newRow("optional value")
            << QVariant::fromValue(DB::optional<DB::PaymentStatus>(DB::PaymentStatus::Pending)) << "2";
        QTest::newRow("plain value") << QVariant::fromValue(DB::PaymentStatus::Paid) << "1";
        // The text "Paid" is converted as Qt converts text to a number, giving 0, not Paid's 1.
        QTest::newRow("a text is converted as Qt converts it")
            << QVariant(QStringLiteral("Paid")) << "0";
        QTest::newRow("a point") << QVariant(QPointF(1, 2)) << "throws";
    }

    void paymentStatusLiterals()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, literal);
        DB::ParcelPickupQueryBuilder builder;
        // The failed condition adds nothing, so the builder is left with no WHERE clause.
        if (literal == "throws") {
            try {
                builder.where_eq(false, ParcelPickup::Field::PaymentStatus, value);
                QFAIL("a point was rendered");
            } catch (const std::invalid_argument& error) {
                QCOMPARE(QString::fromUtf8(error.what()),
                         QStringLiteral("Invalid QVariant, can not convert to 'optional<T>'"));
            }
            QCOMPARE(builder.to_from_where_order_sql(), std::string(" FROM `ParcelPickup`"));
            return;
        }
        builder.where_eq(false, ParcelPickup::Field::PaymentStatus, value);
        // The literal follows the column unquoted.
        QCOMPARE(QString::fromStdString(builder.to_from_where_order_sql()),
                 " FROM `ParcelPickup` WHERE `ParcelPickup`.`PaymentStatus` = " + literal);
    }

    // A driver error met while stepping through the rows ends the listing
    // with the error, never as if the rows had ended.
    void driverErrorWhileListingRaises()
    {
        // Keys 1 and 2.
        newPickup(40);
        newPickup(41);
        // For key 1, -9223372036854775806 - 1 is the lowest int64 plus one, and abs() succeeds;
        // for key 2 the result is the lowest int64 itself, whose abs() overflows and raises an
        // SQLite error.
        auto result = DB::ParcelPickupQueryBuilder()
                          .where_raw("abs(-9223372036854775806 - `ParcelPickup`.`Id`) > 0")
                          .order(ParcelPickup::Field::Id, DB::order::ASC)
                          .exec();
        // Rows are stepped one at a time, so the first one arrives before the failing row is
        // reached.
        QCOMPARE(result.next()->getId(), 1); // the second row overflows abs()
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^\\[DB::QueryResult<T>::exec\\] SQL Error:"));
        // The failing step raises instead of returning null, so a caller cannot mistake it for the
        // end of the rows.
        QVERIFY_EXCEPTION_THROWN(result.next(), DB::SqlQueryError);
    }

private:
    // Owned by the test object, recreated by init and dropped by cleanup.
    std::unique_ptr<TestSupport::TestDatabase> m_database;
};

// Runs without a GUI; the moc include supplies the Q_OBJECT code for a class declared in this
// file.
QTEST_GUILESS_MAIN(tst_ParcelPickup)
#include "tst_parcelpickup.moc"
