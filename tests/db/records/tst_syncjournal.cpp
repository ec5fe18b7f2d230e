// The sync journal, its door entries and the journal-id waiter queue, on a
// database made from the generated schema.

#include "recordtestsupport.h"
#include "statementlog.h"

#include "db/errors.h"
#include "db/records/door.h"
#include "db/records/syncjournal.h"
#include "db/records/syncjournaldoor.h"
#include "db/transaction.h"

#include <QJsonObject>
#include <QtTest>

#include <algorithm>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using DB::SyncJournal;
using DB::SyncJournalDoor;

namespace {

// What the door entries' and the journal's remove callbacks saw, in order.
std::vector<QString>& removals()
{
    // The callbacks are registered once, on the first call, through the static initialiser; every
    // later call returns the same vector, which init clears before each test.
    static std::vector<QString> seen;
    static const bool registered = [] {
        SyncJournalDoor::add_callback_after_remove([](DB::ObjectView<const SyncJournalDoor> door, DB::RemoveMode,
                                                      QDateTime) {
            seen.push_back(QStringLiteral("door %1").arg(door->getDoorId()));
        });
        SyncJournal::add_callback_after_remove(
            [](DB::ObjectView<const SyncJournal> row, DB::RemoveMode, QDateTime) {
                seen.push_back(QStringLiteral("journal %1").arg(row->getId()));
            });
        return true;
    }();
    (void)registered;
    return seen;
}

} // namespace

class tst_SyncJournal : public QObject
{
    Q_OBJECT

private:
    static void storeJournal(long long id, int lastJournalId)
    {
        auto row = SyncJournal::create();
        row->setId(id);
        row->setLastJournalId(lastJournalId);
        row->save();
    }

    static void addDoor(long long journal, int door)
    {
        auto row = SyncJournalDoor::create();
        row->setSyncJournalPk(DB::SyncJournalPk(journal));
        row->setDoorPk(DB::DoorPk(door));
        row->save();
    }

    // Walks forward from the given row with findNextByPk until none is left; walkingByKey shows
    // the order runs by journal id and then by door id.
    static std::vector<std::pair<long long, int>> keys(std::unique_ptr<SyncJournalDoor> first)
    {
        std::vector<std::pair<long long, int>> walked;
        for (auto row = std::move(first); row; row = SyncJournalDoor::findNextByPk(row->getPk()))
            walked.emplace_back(row->getSyncJournalId(), row->getDoorId());
        return walked;
    }

private slots:
    // Enabled once for the whole run, so that each StatementLog made inside a test can capture the
    // statements issued while it lives.
    void initTestCase() { RecordTest::StatementLog::enable(); }

    void init()
    {
        m_database = std::make_unique<TestSupport::TestDatabase>();
        QVERIFY2(m_database->isValid(), qPrintable(m_database->errorString()));
        // Both records are static and outlive the database, so they are cleared here to keep one
        // test's removals and commits out of the next.
        removals().clear();
        RecordTest::afterCommits<SyncJournalDoor>().clear();
    }
    void cleanup() { m_database.reset(); }

    void creationNeedsTheKeyThenTheLastId()
    {
        // Saving without an Id fails with a BaseError; with an Id but no LastJournalId, the
        // not-null check throws, logs the shown message and stores nothing.
        auto row = SyncJournal::create();
        row->setLastJournalId(5);
        QVERIFY_EXCEPTION_THROWN(row->save(), DB::BaseError);

        row = SyncJournal::create();
        row->setId(1);
        QTest::ignoreMessage(QtCriticalMsg, "[DB::SyncJournal::save] Missing field value for LastJournalId");
        QVERIFY_EXCEPTION_THROWN(row->save(), DB::NotNullValidationError);
        QCOMPARE(RecordTest::count(*m_database, "SyncJournal"), 0LL);

        row->setLastJournalId(0); // the value it holds, set all the same
        row->save();
        auto loaded = SyncJournal::findByPk(1);
        QVERIFY(loaded->getSyncedAt().isNull());
        QCOMPARE(loaded->getPropertiesAsJson(),
                 (QJsonObject{{"Id", 1}, {"LastJournalId", 0}, {"SyncedAt", QJsonValue()}}));
        // A JSON id of 1.7 finds row 1 because the fraction is dropped, while an object without Id
        // is refused.
        QCOMPARE(SyncJournal::findByPk(QJsonObject{{"Id", 1.7}})->getId(), 1LL);
        QVERIFY_EXCEPTION_THROWN(SyncJournal::findByPk(QJsonObject{}), std::invalid_argument);
    }

    void syncedAtInWholeSeconds()
    {
        auto row = SyncJournal::create();
        row->setId(1);
        row->setLastJournalId(3);
        // The 999 ms are dropped, so the JSON form shows whole seconds; setting 500 ms afterwards
        // falls in the same second and leaves the row clean, but a null time counts as a change.
        row->setSyncedAt(QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0, 999), Qt::UTC));
        row->save();
        auto loaded = SyncJournal::findByPk(1);
        QCOMPARE(loaded->getSyncedAtAsJson().toString(), QStringLiteral("2024-05-01 12:00:00"));
        loaded->setSyncedAt(QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0, 500), Qt::UTC));
        QVERIFY(!loaded->dirty());
        loaded->setSyncedAt(QDateTime());
        QVERIFY(loaded->dirtySyncedAt()); // the column may hold NULL
    }

    void lastJournalIdFromJson_data()
    {
        // Fractions are cut toward zero, so 7.9 gives 7 and -1.5 gives -1; 2147483647 is the
        // largest value a 32-bit int can hold, and one past it is refused.
        QTest::addColumn<double>("number");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("stored");
        QTest::newRow("truncated") << 7.9 << true << 7;
        QTest::newRow("toward zero") << -1.5 << true << -1;
        QTest::newRow("the largest") << 2147483647.0 << true << 2147483647;
        // A journal id that the column cannot hold is refused rather than
        // stored as another id.
        QTest::newRow("beyond 32 bits") << 2147483648.0 << false << 0;
    }

    void lastJournalIdFromJson()
    {
        QFETCH(double, number);
        QFETCH(bool, accepted);
        QFETCH(int, stored);
        auto row = SyncJournal::create();
        if (accepted) {
            row->setLastJournalIdFromJson(number);
            QCOMPARE(row->getLastJournalId(), stored);
        } else {
            QVERIFY_EXCEPTION_THROWN(row->setLastJournalIdFromJson(number), std::invalid_argument);
            // A refused value leaves the row without any dirty field.
            QVERIFY(!row->dirty());
        }
        // A string is refused as an id even where it spells a number.
        QVERIFY_EXCEPTION_THROWN(row->setIdFromJson("1"), std::invalid_argument);
    }

    void updateWritesTheChangedColumn()
    {
        storeJournal(1, 4);
        auto row = SyncJournal::findByPk(1);
        RecordTest::StatementLog log;
        row->setLastJournalId(9);
        row->save();
        // Only the changed column is written, keyed by the id; the later setId throws even though
        // it passes the id the row already has.
        QCOMPARE(log.matching("UPDATE"), QStringList{"UPDATE `SyncJournal` SET `LastJournalId` = 9 WHERE `Id` = 1"});
        QVERIFY_EXCEPTION_THROWN(row->setId(1), DB::PrimaryKeyModifiedError);
    }

    void keyInJsonAndDebugOutput()
    {
        // The key's JSON form is an object with Id; a bare number, a string, or an Id that is a
        // string are all refused.
        const DB::SyncJournalPk key = DB::SyncJournalPk::fromJson(QJsonObject{{"Id", 5}});
        QCOMPARE(key.Id, 5LL);
        QCOMPARE(key.asJson(), (QJsonObject{{"Id", 5}}));
        QVERIFY_EXCEPTION_THROWN(DB::SyncJournalPk::fromJson(5), std::invalid_argument);
        QVERIFY_EXCEPTION_THROWN(DB::SyncJournalPk::fromJson("5"), std::invalid_argument);
        QVERIFY_EXCEPTION_THROWN(DB::SyncJournalPk::fromJson(QJsonObject{{"Id", "5"}}), std::invalid_argument);

        QString text;
        // A null pointer and an empty optional both print as null, and each streamed item is
        // followed by a space, which explains the trailing space in the expected text.
        QDebug(&text) << DB::SyncJournalPk(42) << static_cast<const DB::SyncJournalPk*>(nullptr)
                      << DB::optional<DB::SyncJournalPk>();
        QCOMPARE(text, QStringLiteral("DB::SyncJournalPk(42) DB::SyncJournalPk(null) DB::SyncJournalPk(null) "));
    }

    // The door entries go first, each through its own removal, in the one
    // transaction of the journal's removal.
    void removalTakesTheDoorEntriesFirst()
    {
        // Journal 1 has entries for doors 3 and 5 and journal 2 has one for door 3, so removing
        // journal 1 must leave exactly one entry.
        storeJournal(1, 4);
        storeJournal(2, 0);
        addDoor(1, 3);
        addDoor(1, 5);
        addDoor(2, 3);
        int entries = 0;
        SyncJournal::findByPk(1)->getAllSyncJournal([&](std::unique_ptr<SyncJournalDoor>) { ++entries; });
        QCOMPARE(entries, 2);

        RecordTest::StatementLog log;
        const int transactionsBefore = RecordTest::outermostTransactions();
        SyncJournal::findByPk(1)->remove();
        // One outermost transaction covers all three deletes; the callbacks fire for door 3, then
        // door 5, then the journal, and the journal's DELETE comes last.
        QCOMPARE(RecordTest::outermostTransactions() - transactionsBefore, 1);
        QCOMPARE(removals(), (std::vector<QString>{"door 3", "door 5", "journal 1"}));
        const QStringList deletes = log.matching("DELETE");
        QCOMPARE(deletes.size(), 3);
        QVERIFY(deletes.last().startsWith("DELETE FROM `SyncJournal` WHERE"));
        QCOMPARE(RecordTest::count(*m_database, "SyncJournalDoor"), 1LL);

        // A row without entries goes alone.
        removals().clear();
        // Journal 2's entry is removed on its own first, so the journal's removal then finds no
        // entries and adds only its own callback.
        SyncJournal::findByPk(2)->getAllSyncJournalDoorViaSyncJournal(
            [](std::unique_ptr<SyncJournalDoor> door) { door->remove(); });
        SyncJournal::findByPk(2)->remove();
        QCOMPARE(removals(), (std::vector<QString>{"door 3", "journal 2"}));
    }

    // A stored id far above 32 bits is bound, read back, compared and
    // rendered in full.
    void wideJournalIds()
    {
        // The id is 4294967297, one above 2^32, so it would be cut to 1 if it passed through a
        // 32-bit int anywhere; the lookup for journal 1 below must therefore find nothing.
        const long long wide = (1LL << 32) + 1;
        addDoor(wide, 7);
        auto row = SyncJournalDoor::findByPk(wide, 7);
        QVERIFY(row);
        QCOMPARE(row->getPropertiesAsJson(), (QJsonObject{{"SyncJournalId", static_cast<qint64>(wide)}, {"DoorId", 7}}));
        QCOMPARE(row->getPkAsJson(), QJsonValue(row->getPropertiesAsJson()));
        QCOMPARE(row->getSyncJournalPkAsJson(), QJsonValue(QJsonObject{{"Id", static_cast<qint64>(wide)}}));
        QCOMPARE(row->getDoorPkAsJson(), QJsonValue(QJsonObject{{"Id", 7}}));
        QVERIFY(SyncJournalDoor::findBySyncJournal(DB::SyncJournalPk(wide)));
        QCOMPARE(SyncJournalDoor::getMinimumPk(wide).DoorId, 7);
        QVERIFY(DB::SyncJournalDoorQueryBuilder()
                    .where_eq(false, SyncJournalDoor::Field::SyncJournalId, wide)
                    .exec()
                    .next());
        QVERIFY(!SyncJournalDoor::findBySyncJournal(DB::SyncJournalPk(1)));
        QVERIFY_EXCEPTION_THROWN(row->setDoorId(7), DB::PrimaryKeyModifiedError);
        row->setPropertiesFromJson(QJsonObject{{"DoorId", 8}}); // a stored row reads nothing
        QCOMPARE(row->getDoorId(), 7);
    }

    void walkingByKey()
    {
        // The rows are inserted out of order, yet the walk from (1, 2) returns them sorted by key.
        addDoor(2, 1);
        addDoor(1, 5);
        addDoor(1, 2);
        QCOMPARE(keys(SyncJournalDoor::findByPk(1, 2)),
                 (std::vector<std::pair<long long, int>>{{1, 2}, {1, 5}, {2, 1}}));
        // With a journal id, the maximum is taken within that journal (door 5); without one, it is
        // the largest key overall, whose journal id is 2.
        QCOMPARE(SyncJournalDoor::getMaximumPk(1).DoorId, 5);
        QCOMPARE(SyncJournalDoor::getMaximumPk().SyncJournalId, 2LL);
        // The JSON journal id 1.9 is cut to 1; a key missing DoorId is refused, and the minimum of
        // an empty journal throws after logging the shown message.
        QCOMPARE(SyncJournalDoor::findByPk(QJsonObject{{"SyncJournalId", 1.9}, {"DoorId", 2}})->getDoorId(), 2);
        QVERIFY_EXCEPTION_THROWN(SyncJournalDoor::findByPk(QJsonObject{{"SyncJournalId", 1}}), std::invalid_argument);
        QTest::ignoreMessage(QtCriticalMsg,
                             "[DB::SyncJournalDoor::getMinimumPk] SQL returned 0 rows, 1 row was expected");
        QVERIFY_EXCEPTION_THROWN(SyncJournalDoor::getMinimumPk(3), DB::SqlQueryError);
    }

    void doorsKeepTheirEntries()
    {
        // Door 4 is inserted with raw SQL; the callback order is not assumed, so the ids are
        // sorted before being compared.
        m_database->exec("INSERT INTO Door (Id, Number, Type, Temperature, Size) VALUES (4, '4', 1, 1, 1)");
        addDoor(1, 4);
        addDoor(2, 4);
        std::vector<long long> journals;
        DB::Door::findByPk(4)->getAllSyncJournalDoorViaDoor(
            [&](std::unique_ptr<SyncJournalDoor> row) { journals.push_back(row->getSyncJournalId()); });
        std::sort(journals.begin(), journals.end());
        QCOMPARE(journals, (std::vector<long long>{1, 2}));
        QCOMPARE(SyncJournalDoor::findByDoor(DB::DoorPk(4))->getDoorId(), 4);
        // Removing the door leaves both entries in place; an entry then resolves its door to null.
        DB::Door::findByPk(4)->remove();
        QCOMPARE(RecordTest::count(*m_database, "SyncJournalDoor"), 2LL);
        QVERIFY(!SyncJournalDoor::findByPk(1, 4)->getDoor());
    }

    void creationNeedsBothKeys()
    {
        auto row = SyncJournalDoor::create();
        row->setDoorId(3);
        // Saving without SyncJournalId throws, while 0 is accepted as a real key value.
        QVERIFY_EXCEPTION_THROWN(row->save(), DB::BaseError);
        row->setSyncJournalId(0);
        row->save();
        QVERIFY(SyncJournalDoor::findByPk(0, 3));
    }

    void rewritingAStoredKey()
    {
        addDoor(1, 3);
        auto row = SyncJournalDoor::findByPk(1, 3);
        RecordTest::StatementLog log;
        // A clean save issues no statement; marking DoorId dirty forces an UPDATE that sets the
        // key to its own value and keeps the single row.
        row->save();
        QVERIFY(log.statements().size() == 0);
        row->dirtyDoorId(true);
        row->save();
        QCOMPARE(log.matching("UPDATE"),
                 QStringList{"UPDATE `SyncJournalDoor` SET `DoorId` = 3 WHERE `SyncJournalId` = 1 and `DoorId` = 3"});
        QCOMPARE(RecordTest::count(*m_database, "SyncJournalDoor"), 1LL);
    }

    void commitRecordsMergePerRow()
    {
        {
            DB::Transaction outer("test_outer");
            addDoor(1, 3);
            addDoor(1, 4);
            outer.commit();
        }
        QCOMPARE(RecordTest::afterCommits<SyncJournalDoor>().size(), std::size_t(2));
        RecordTest::afterCommits<SyncJournalDoor>().clear();
        m_database->exec("DELETE FROM SyncJournalDoor");
        {
            // Row (1, 3) is created and removed in the same transaction, so its record merges
            // both, with created and removed set and updated unset; row (1, 9) gives the second
            // record.
            DB::Transaction outer("test_outer");
            addDoor(1, 3);
            addDoor(1, 9);
            SyncJournalDoor::findByPk(1, 3)->remove();
            outer.commit();
        }
        const auto& seen = RecordTest::afterCommits<SyncJournalDoor>();
        QCOMPARE(seen.size(), std::size_t(2));
        QCOMPARE(seen.front().DoorId, 3);
        QVERIFY(seen.front().created && seen.front().removed && !seen.front().updated);
    }

    // Waiters leave in the order of their deadlines, never inside the call
    // that registers them, with false when the deadline came first.
    void waitersTimeOutInDeadlineOrder()
    {
        // The stored last id 0 is below 50, so no waiter is reached; each answers false once its
        // deadline passes, and the -5 ms one, already overdue, comes first.
        storeJournal(1, 0);
        std::vector<std::pair<int, bool>> answers;
        for (int timeout : {300, 100, 200})
            SyncJournal::wait_for_journal_id(50, std::chrono::milliseconds(timeout),
                                             [&answers, timeout](bool reached) { answers.emplace_back(timeout, reached); });
        SyncJournal::wait_for_journal_id(50, -5ms, [&answers](bool reached) { answers.emplace_back(-5, reached); });
        // Nothing is answered inside the registering calls, even for the deadline already in the
        // past.
        QVERIFY(answers.empty());
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), std::size_t(4), 10000);
        QCOMPARE(answers, (std::vector<std::pair<int, bool>>{{-5, false}, {100, false}, {200, false}, {300, false}}));
    }

    void waitersAnsweredWhenTheStoredIdArrives()
    {
        // With 5 stored, waiters for 5 and 4 are already reached; the expected order puts 4, whose
        // deadline is 0 ms, ahead of 5, which was registered first, while 7 keeps waiting.
        storeJournal(1, 5);
        std::vector<QString> answers;
        SyncJournal::wait_for_journal_id(7, 60s, [&](bool reached) { answers.push_back(reached ? "7 reached" : "7 late"); });
        SyncJournal::wait_for_journal_id(5, 60s, [&](bool reached) { answers.push_back(reached ? "5 reached" : "5 late"); });
        SyncJournal::wait_for_journal_id(4, 0ms, [&](bool reached) { answers.push_back(reached ? "4 reached" : "4 late"); });
        QVERIFY(answers.empty());
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), std::size_t(2), 10000);
        QCOMPARE(answers, (std::vector<QString>{"4 reached", "5 reached"}));

        // The id waited for arrives with a save, long before the deadline.
        auto row = SyncJournal::findByPk(1);
        // Saving 7 answers the waiter for 7 with true, well before its 60-second deadline.
        row->setLastJournalId(7);
        row->save();
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), std::size_t(3), 10000);
        QCOMPARE(answers.back(), QStringLiteral("7 reached"));
    }

    void failingWaiterIsLoggedAndTheOthersAnswered()
    {
        bool answered = false;
        RecordTest::StatementLog log; // takes the waiter's failure line
        // The first waiter throws; the test expects the second to be answered all the same and the
        // failure to be logged with its message.
        SyncJournal::wait_for_journal_id(1, -1ms, [](bool) { throw std::runtime_error("waiter broke"); });
        SyncJournal::wait_for_journal_id(1, 0ms, [&](bool) { answered = true; });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(log.others().contains(
                                     "[DB::SyncJournal::wait_for_journal_id] The waiter failed: waiter broke"),
                                 10000);
    }

private:
    std::unique_ptr<TestSupport::TestDatabase> m_database;
};

QTEST_GUILESS_MAIN(tst_SyncJournal)
#include "tst_syncjournal.moc"
