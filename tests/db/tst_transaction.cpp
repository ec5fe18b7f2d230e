/*
 * Tests DB::Transaction. Nested transactions become SQLite savepoints named after the caller's
 * name plus their stack depth. Records saved inside a transaction are snapshot, so a rollback
 * gives back their persisted flag and dirty bits, and committed changes are merged per type and
 * key and then reported through before- and after-commit callbacks in key order. init builds a
 * fresh database with the TestItem table and registers TestItem callbacks that collect events into
 * m_before and m_after; cleanup checks that no transaction is left open and clears every callback
 * list. Failure tests release savepoints behind the code's back through a raw query, then check
 * that the connection closes and that later work is refused, looking at the file from a separate
 * connection. Closing transactions out of order is run in a child process, which must crash.
 */
#include "db/connection.h"
#include "db/errors.h"
#include "db/keyvalue.h"
#include "db/sqlquery.h"
#include "db/transaction.h"
#include "diagnostics/debugengine.h"
#include "support/messagecapture.h"
#include "support/testdatabase.h"
#include "testrecord.h"

#include "support/childprocess.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

using TestFixture::CommitEvent;
using TestFixture::TestItem;

namespace {

// Dirty bit of the name column; a rolled-back save of a named item leaves exactly this bit set.
constexpr quint32 kNameBit = 0x2;
// Environment variable that makes main run runChild with its value as the scenario name.
const char* const kChildEnv = "LOCKER_TST_TRANSACTION_CHILD";

// New, unsaved item whose setName leaves the name bit dirty.
std::unique_ptr<TestItem> newItem(const QString& name)
{
    auto item = std::make_unique<TestItem>();
    item->setName(name);
    return item;
}

// Runs SQL straight on the shared connection, outside SqlQuery and Transaction, so a test can
// release savepoints behind their back; returns whether the driver succeeded.
bool rawExec(const QString& sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    return query.exec(sql);
}

// The first column of the first row of a query run on a connection of its
// own, as another process would see the file.
QVariant observe(const QString& path, const QString& sql)
{
    // A unique connection name for each call, so a new observer never collides with a connection
    // that already exists.
    const QString name = QStringLiteral("observer-") + QUuid::createUuid().toString();
    QVariant value;
    {
        QSqlDatabase observer = QSqlDatabase::addDatabase("QSQLITE", name);
        observer.setDatabaseName(path);
        if (observer.open()) {
            QSqlQuery query(observer);
            if (query.exec(sql) && query.next())
                value = query.value(0);
        }
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}

// Runs in a child process: closes transactions out of order, which must end
// the program.
int runChild(const QByteArray& scenario)
{
    TestSupport::TestDatabase database;
    if (!database.isValid())
        return 2;
    // Commits outer while inner is still open on top of it.
    if (scenario == "commit-outer-first") {
        DB::Transaction outer("outer");
        DB::Transaction inner("inner");
        outer.commit();
    } else if (scenario == "destroy-outer-first") {
        auto outer = std::make_unique<DB::Transaction>("outer");
        auto inner = std::make_unique<DB::Transaction>("inner");
        outer.reset();
    }
    // Reaching this return means no abort happened, and the parent's CrashExit check then fails.
    return 0;
}

// One fold step of a record's bookkeeping into the open contexts.
struct FoldStep
{
    // Passed to record_snapshot as its creating flag: an insertion rather than an update.
    bool creating;
    // Dirty bits the step reports; snapshots of the same record OR them together.
    quint32 dirtyMask;
};
using FoldSteps = std::vector<FoldStep>;

} // namespace

// Needed so QTest can carry FoldSteps in a data column.
Q_DECLARE_METATYPE(FoldSteps)

using Operation = std::function<void()>;
// Lets data rows carry setup and work steps as std::function values.
Q_DECLARE_METATYPE(Operation)

class tst_Transaction : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void depthSuffixes();
    void savepointsReachTheDatabase();
    void innerRollbackInsideOuterCommit();
    void outerRollbackAfterInnerCommitRestoresRecords();
    void rollbackOfAnUpdateKeepsDirtyBits();
    void mergedCommitRecords();
    void commitCallbacksInKeyOrder();
    void commitRecordsOfTwoTypesStayApart();
    void beforeCommitRounds();
    void beforeCommitExceptionRollsBack();
    void globalCallbacks();
    void workOfAnAfterCommitCallbackGetsNoCallbacks();
    void destroyedRecordIsNotRestored();
    void snapshotFolding_data();
    void snapshotFolding();
    void commitRecordMerging_data();
    void commitRecordMerging();
    void rollbackEndsTheSqliteTransaction();
    void rollbackOnAClosedConnection();
    void openFailure();
    void releaseFailureLeavesTransactionUncommitted();
    void failedNestedRollbackFailsTheOuterTransaction();
    void workUnderALostTransactionWritesNothing_data();
    void workUnderALostTransactionWritesNothing();
    void debugMessages();
    void outOfOrderCloseEndsTheProgram_data();
    void outOfOrderCloseEndsTheProgram();

private:
    std::unique_ptr<DebugEngine::Manager> m_debug;
    // Turns on bit 0 for the "DB::Transaction" category; init turns it off again.
    bool m_transactionCategory = false;
    std::unique_ptr<TestSupport::TestDatabase> m_database;
    // Events from TestItem's before-commit callback, in call order.
    std::vector<CommitEvent> m_before;
    // Events from TestItem's after-commit callback, in call order.
    std::vector<CommitEvent> m_after;
};

void tst_Transaction::initTestCase()
{
    m_debug = std::make_unique<DebugEngine::Manager>();
    // Only DB::Transaction's debug output is ever switched on, and only while
    // m_transactionCategory is set.
    m_debug->set_default_enable_eval_function([this](const DebugEngine::Manager::Context& context) {
        return DebugEngine::Bits(
            m_transactionCategory && qstrcmp(context.category, "DB::Transaction") == 0 ? 1 : 0);
    });
}

void tst_Transaction::init()
{
    m_transactionCategory = false;
    m_database = std::make_unique<TestSupport::TestDatabase>();
    QVERIFY2(m_database->isValid(), qPrintable(m_database->errorString()));
    m_database->exec(TestFixture::kTestItemTable);
    m_before.clear();
    m_after.clear();
    // Registered for every test; cleanup clears them so no lambda outlives the fixture state it
    // appends to.
    TestItem::add_callback_before_commit([this](const CommitEvent& event) { m_before.push_back(event); });
    TestItem::add_callback_after_commit([this](const CommitEvent& event) { m_after.push_back(event); });
}

void tst_Transaction::cleanup()
{
    // Each test must leave every transaction closed; this is checked before the database goes
    // away.
    QCOMPARE(DB::transactionStackDepth(), 0);
    TestItem::clear_callbacks();
    // The global callback lists are cleared as well, since several tests register lambdas that
    // capture their own locals.
    DB::Internal::Transaction::callbacks_before_transactions.clear();
    DB::Internal::Transaction::callbacks_after_transactions.clear();
    DB::Internal::Transaction::callbacks_before_commit.clear();
    DB::Internal::Transaction::callbacks_after_commit.clear();
    m_database.reset();
}

void tst_Transaction::depthSuffixes()
{
    QCOMPARE(DB::transactionStackDepth(), 0);
    {
        DB::Transaction outer("db_Door_save_update");
        // The name gets "_" and the count of transactions already open: 0 for the outermost.
        QCOMPARE(outer.name(), std::string("db_Door_save_update_0"));
        {
            DB::Transaction inner("db_Door_save_update");
            // Nested one level deep, so the suffix is 1.
            QCOMPARE(inner.name(), std::string("db_Door_save_update_1"));
            QCOMPARE(DB::transactionStackDepth(), 2);
            inner.commit();
        }
        outer.commit();
    }
    DB::Transaction again("db_Door_save_update");
    // With both closed the depth is back to 0. again is never committed and rolls back when the
    // test returns, before cleanup checks the depth.
    QCOMPARE(again.name(), std::string("db_Door_save_update_0"));
    QCOMPARE(DB::transactionStackDepth(), 1);
}

void tst_Transaction::savepointsReachTheDatabase()
{
    {
        DB::Transaction outer("outer");
        // Written through the test database's own statement path, under outer's savepoint.
        m_database->exec("INSERT INTO TestItem (Name) VALUES ('kept')");
        {
            DB::Transaction inner("inner");
            m_database->exec("INSERT INTO TestItem (Name) VALUES ('undone')");
            // The savepoint is named with its depth.
            QVERIFY(!rawExec("ROLLBACK TO SAVEPOINT inner_0"));
        }
        outer.commit();
    }
    // Only the row written under outer is left.
    QCOMPARE(m_database->scalar("SELECT group_concat(Name) FROM TestItem").toString(), QString("kept"));
}

void tst_Transaction::innerRollbackInsideOuterCommit()
{
    auto kept = newItem("kept");
    auto undone = newItem("undone");
    {
        DB::Transaction outer("outer");
        kept->save();
        {
            DB::Transaction inner("inner");
            undone->save();
            // Inside inner, the saved item looks stored and clean.
            QVERIFY(undone->persisted());
            QCOMPARE(undone->dirtyMask(), 0u);
        }
        // inner ended without commit: the snapshot gives back an unstored item whose name is dirty
        // again.
        QVERIFY(!undone->persisted());
        QCOMPARE(undone->dirtyMask(), kNameBit);
        QVERIFY(kept->persisted());
        outer.commit();
    }
    QCOMPARE(m_database->scalar("SELECT count(*) FROM TestItem").toInt(), 1);
    // Only kept reaches the after-commit callback; undone's rolled-back insert is never reported.
    QCOMPARE(m_after, (std::vector<CommitEvent>{{kept->getId(), true, false, false}}));

    // Saving it again writes it.
    undone->save();
    // The restored dirty state lets a plain save insert it now.
    QCOMPARE(m_database->scalar("SELECT count(*) FROM TestItem").toInt(), 2);
}

void tst_Transaction::outerRollbackAfterInnerCommitRestoresRecords()
{
    auto item = newItem("first");
    {
        DB::Transaction outer("outer");
        {
            DB::Transaction inner("inner");
            item->save();
            // inner's commit folds its changes into outer, which can still undo them.
            inner.commit();
        }
        QVERIFY(item->persisted());
    }
    // outer was destroyed without commit, so even the inner-committed save is undone.
    QVERIFY(!item->persisted());
    QCOMPARE(item->dirtyMask(), kNameBit);
    QCOMPARE(m_database->scalar("SELECT count(*) FROM TestItem").toInt(), 0);
    // No unit reached a commit, so neither callback list ran.
    QVERIFY(m_after.empty());
    QVERIFY(m_before.empty());

    item->save();
    QCOMPARE(m_database->scalar("SELECT Name FROM TestItem").toString(), QString("first"));
}

void tst_Transaction::rollbackOfAnUpdateKeepsDirtyBits()
{
    auto item = newItem("stored");
    item->save();
    m_after.clear();
    {
        DB::Transaction outer("outer");
        item->setName("changed");
        item->save();
        // The update leaves the item clean inside the transaction.
        QCOMPARE(item->dirtyMask(), 0u);
    }
    // Still persisted, and the rolled-back column is dirty again.
    QVERIFY(item->persisted());
    QCOMPARE(item->dirtyMask(), kNameBit);
    QCOMPARE(m_database->scalar("SELECT Name FROM TestItem").toString(), QString("stored"));
    item->save();
    QCOMPARE(m_database->scalar("SELECT Name FROM TestItem").toString(), QString("changed"));
}

void tst_Transaction::mergedCommitRecords()
{
    auto updated = newItem("a");
    auto removed = newItem("b");
    {
        DB::Transaction outer("outer");
        updated->save();
        updated->setName("a2");
        {
            DB::Transaction inner("inner");
            updated->save();
            inner.commit();
        }
        removed->save();
        removed->remove();
        outer.commit();
    }
    // updated was created and then updated (the second save in inner), and removed was created and
    // then removed; each gives a single merged event.
    QCOMPARE(m_after, (std::vector<CommitEvent>{{updated->getId(), true, true, false},
                                                {removed->getId(), true, false, true}}));
    // The before-commit callbacks saw the same events in the same order.
    QCOMPARE(m_before, m_after);
}

void tst_Transaction::commitCallbacksInKeyOrder()
{
    m_database->exec("INSERT INTO TestItem (Id, Name) VALUES (1, 'x'), (2, 'y'), (3, 'z')");
    auto one = TestItem::findByPk(1);
    auto two = TestItem::findByPk(2);
    auto three = TestItem::findByPk(3);
    {
        DB::Transaction outer("outer");
        // Saved in the order 3, 1, 2.
        for (TestItem* item : {three.get(), one.get(), two.get()}) {
            item->setName(item->getName() + "!");
            item->save();
        }
        outer.commit();
    }
    // Reported in ascending key order, whatever order the saves came in.
    QCOMPARE(m_after, (std::vector<CommitEvent>{
                          {1, false, true, false}, {2, false, true, false}, {3, false, true, false}}));
}

namespace {

// A commit record of a second record type, to see types kept apart.
std::vector<int> g_otherCommits;

// A second KeyedObjectCommitInfo<int> type; its after-commit step appends the key to
// g_otherCommits.
class OtherCommitInfo : public DB::Internal::Transaction::KeyedObjectCommitInfo<int>
{
public:
    using KeyedObjectCommitInfo::KeyedObjectCommitInfo;
    void call_before_commit() const override {}
    void call_after_commit() const override { g_otherCommits.push_back(key); }
};

} // namespace

namespace {

// Commit records written as "<type><key><flags>", the type T (test item) or
// O (other), the flags any of c, u, r: "T1cu" is test item 1, created and
// updated.
std::unique_ptr<DB::Internal::Transaction::ObjectCommitInfo> commitRecord(const QString& text)
{
    // Index of the first lowercase letter, where the flags begin. For "T12cu" that is 3, so the
    // key is "12" and the flags are "cu".
    const int flags = text.indexOf(QRegularExpression("[a-z]"));
    const int key = text.mid(1, flags - 1).toInt();
    const QString set = text.mid(flags);
    const bool c = set.contains('c'), u = set.contains('u'), r = set.contains('r');
    // A leading T builds a test-item record; any other letter builds an OtherCommitInfo.
    if (text.startsWith('T'))
        return std::make_unique<TestFixture::TestItemCommitInfo>(key, c, u, r);
    return std::make_unique<OtherCommitInfo>(key, c, u, r);
}

// Turns a commit record back into commitRecord's text form, so a merged list can be compared as
// strings.
QString describe(const DB::Internal::Transaction::ObjectCommitInfo& record)
{
    // The dynamic type separates the two record types, which can share a key.
    const bool item = dynamic_cast<const TestFixture::TestItemCommitInfo*>(&record) != nullptr;
    // Assumes every record is keyed by int, which holds for both types built by commitRecord.
    const int key = static_cast<const DB::Internal::Transaction::KeyedObjectCommitInfo<int>&>(record).key;
    return QString("%1%2%3%4%5")
        .arg(item ? "T" : "O")
        .arg(key)
        .arg(record.created ? "c" : "")
        .arg(record.updated ? "u" : "")
        .arg(record.removed ? "r" : "");
}

} // namespace

void tst_Transaction::commitRecordsOfTwoTypesStayApart()
{
    g_otherCommits.clear();
    {
        DB::Transaction outer("outer");
        newItem("x")->save();
        // Both OtherCommitInfo records for key 1 merge into one entry in the top context's list.
        DB::Internal::Transaction::add_commited_record(
            std::make_unique<OtherCommitInfo>(1, true, false, false));
        DB::Internal::Transaction::add_commited_record(
            std::make_unique<OtherCommitInfo>(1, false, true, false));
        DB::Internal::Transaction::add_commited_record(
            std::make_unique<OtherCommitInfo>(0, false, true, false));
        // Key 1 of another type is not the test item with key 1.
        QCOMPARE(DB::Internal::g_connection.context_stack.back()->commit_list.size(), std::size_t(3));
        outer.commit();
    }
    QCOMPARE(m_after, (std::vector<CommitEvent>{{1, true, false, false}}));
    // The other type's after-commit steps also run in ascending key order, 0 before 1.
    QCOMPARE(g_otherCommits, (std::vector<int>{0, 1}));

    // With no transaction open there is no context to add to, and the call throws logic_error.
    QVERIFY_EXCEPTION_THROWN(DB::Internal::Transaction::add_commited_record(
                                 std::make_unique<OtherCommitInfo>(1, true, false, false)),
                             std::logic_error);
}

void tst_Transaction::beforeCommitRounds()
{
    int globalRounds = 0;
    DB::Transaction::add_callback_before_commit([&globalRounds] { ++globalRounds; });
    std::unique_ptr<TestItem> follower;
    // Saving inside a before-commit callback adds a record, which starts another before-commit
    // round; the null check keeps it to one follower.
    TestItem::add_callback_before_commit([&follower](const CommitEvent&) {
        if (!follower) {
            follower = newItem("follower");
            follower->save();
        }
    });
    auto leader = newItem("leader");
    {
        DB::Transaction outer("outer");
        leader->save();
        outer.commit();
    }
    QVERIFY(follower);
    // The follower gets its own before and after events, after the leader's.
    QCOMPARE(m_before, (std::vector<CommitEvent>{{leader->getId(), true, false, false},
                                                 {follower->getId(), true, false, false}}));
    QCOMPARE(m_after, m_before);
    // The global before-commit callback runs once per round: 2 rounds here.
    QCOMPARE(globalRounds, 2);
    QCOMPARE(m_database->scalar("SELECT count(*) FROM TestItem").toInt(), 2);
}

void tst_Transaction::beforeCommitExceptionRollsBack()
{
    TestItem::add_callback_before_commit([](const CommitEvent&) { throw std::runtime_error("vetoed"); });
    auto item = newItem("vetoed");
    {
        DB::Transaction outer("outer");
        item->save();
        // The exception thrown in the callback comes out of commit, and outer is then destroyed
        // uncommitted.
        QVERIFY_EXCEPTION_THROWN(outer.commit(), std::runtime_error);
    }
    // The destruction rolled back the save.
    QVERIFY(!item->persisted());
    QCOMPARE(m_database->scalar("SELECT count(*) FROM TestItem").toInt(), 0);
    QVERIFY(m_after.empty());
}

void tst_Transaction::globalCallbacks()
{
    QStringList order;
    DB::Transaction::add_callback_before_transactions([&order] { order << "before transactions"; });
    DB::Transaction::add_callback_after_transactions([&order] { order << "after transactions"; });
    DB::Transaction::add_callback_before_commit([&order] { order << "before commit"; });
    DB::Transaction::add_callback_after_commit([&order] { order << "after commit"; });

    {
        DB::Transaction outer("outer");
        {
            DB::Transaction inner("inner");
            inner.commit();
        }
        order << "inner closed";
        outer.commit();
        order << "committed";
    }
    // The before/after-transactions callbacks fire once, around the outermost transaction only.
    // The inner commit triggers nothing, after-commit runs inside outer.commit(), and with no
    // records saved there is no before-commit.
    QCOMPARE(order, QStringList({"before transactions", "inner closed", "after commit", "committed",
                                 "after transactions"}));

    order.clear();
    {
        DB::Transaction rolledBack("rolled_back");
    }
    // A rollback runs only the before- and after-transactions callbacks.
    QCOMPARE(order, QStringList({"before transactions", "after transactions"}));

    order.clear();
    {
        DB::Transaction outer("outer");
        newItem("x")->save();
        outer.commit();
    }
    // With a record in the unit, before-commit runs as well.
    QCOMPARE(order,
             QStringList({"before transactions", "before commit", "after commit", "after transactions"}));
}

void tst_Transaction::workOfAnAfterCommitCallbackGetsNoCallbacks()
{
    std::unique_ptr<TestItem> late;
    std::string lateSavepoint;
    // The guard lets the nested transaction run on the first call only.
    TestItem::add_callback_after_commit([&late, &lateSavepoint](const CommitEvent&) {
        if (late)
            return;
        // The committed context is still on the stack: this nests at depth 1.
        DB::Transaction transaction("late");
        lateSavepoint = transaction.name();
        late = newItem("late");
        late->save();
        transaction.commit();
    });
    auto item = newItem("first");
    {
        DB::Transaction outer("outer");
        item->save();
        outer.commit();
    }
    QVERIFY(late);
    // Depth 1, so the name ends in "_1".
    QCOMPARE(lateSavepoint, std::string("late_1"));
    // Only the first item is reported; late was saved during the after-commit phase.
    QCOMPARE(m_after, (std::vector<CommitEvent>{{item->getId(), true, false, false}}));
    // Its SQL work is stored all the same.
    QVERIFY(late->persisted());
    QCOMPARE(m_database->scalar("SELECT count(*) FROM TestItem").toInt(), 2);
}

void tst_Transaction::destroyedRecordIsNotRestored()
{
    auto survivor = newItem("survivor");
    {
        DB::Transaction outer("outer");
        auto doomed = newItem("doomed");
        doomed->save();
        survivor->save();
        {
            DB::Transaction inner("inner");
            doomed->setName("doomed again");
            doomed->save();
            survivor->setName("survivor again");
            survivor->save();
            DB::Object* const doomedAddress = doomed.get();
            // After two saves, each open context holds one snapshot of doomed.
            for (const auto& context : DB::Internal::g_connection.context_stack)
                QCOMPARE(context->restore_map.count(doomedAddress), std::size_t(1));

            // Destroying the item takes its snapshot out of every open context, so no rollback
            // restores freed memory.
            doomed.reset();
            // Gone from every open context; the survivor's snapshots stay.
            for (const auto& context : DB::Internal::g_connection.context_stack) {
                QCOMPARE(context->restore_map.count(doomedAddress), std::size_t(0));
                QCOMPARE(context->restore_map.size(), std::size_t(1));
                QCOMPARE(context->restore_map.count(survivor.get()), std::size_t(1));
            }
        }
        // The inner rollback reached the survivor alone.
        QVERIFY(survivor->persisted());
        // The inner rollback went back to the state outer's save left: stored, with the name dirty
        // again.
        QCOMPARE(survivor->dirtyMask(), kNameBit);
    }
    // The outer rollback then undid the insert as well.
    QVERIFY(!survivor->persisted());
    QCOMPARE(survivor->dirtyMask(), kNameBit);
    QCOMPARE(m_database->scalar("SELECT count(*) FROM TestItem").toInt(), 0);
}

void tst_Transaction::snapshotFolding_data()
{
    // steps are the record_snapshot calls made in order; persisted and dirtyMask are the folded
    // state a rollback gives back.
    QTest::addColumn<FoldSteps>("steps");
    QTest::addColumn<bool>("persisted");
    QTest::addColumn<quint32>("dirtyMask");

    // An insertion snapshot restores an unstored item with its dirty bits, 0x6.
    QTest::newRow("insertion: not stored") << FoldSteps{{true, 0x6}} << false << 0x6u;
    QTest::newRow("update: stored") << FoldSteps{{false, 0x2}} << true << 0x2u;
    // 0x2 | 0x4 = 0x6.
    QTest::newRow("updates OR their dirty bits") << FoldSteps{{false, 0x2}, {false, 0x4}} << true << 0x6u;
    // Any insertion step makes it unstored; the masks combine to 0x2 | 0x1 = 0x3.
    QTest::newRow("insertion after an update: not stored")
        << FoldSteps{{false, 0x2}, {true, 0x1}} << false << 0x3u;
    // A later update keeps it unstored; the masks give 0x1 | 0x8 = 0x9.
    QTest::newRow("update after an insertion keeps not stored")
        << FoldSteps{{true, 0x1}, {false, 0x8}} << false << 0x9u;
}

void tst_Transaction::snapshotFolding()
{
    QFETCH(FoldSteps, steps);
    QFETCH(bool, persisted);
    QFETCH(quint32, dirtyMask);

    auto item = newItem("folded");
    DB::Transaction outer("outer");
    {
        DB::Transaction inner("inner");
        // record_snapshot is called directly, with no save, while both contexts are open.
        for (const FoldStep& step : steps)
            DB::Internal::Transaction::record_snapshot(item.get(), step.creating, step.dirtyMask);
        // Every open context holds one snapshot of the record, folded alike.
        for (const auto& context : DB::Internal::g_connection.context_stack) {
            QCOMPARE(context->restore_map.size(), std::size_t(1));
            const auto& snapshot = static_cast<const DB::Internal::Transaction::StateRestore&>(
                *context->restore_map.at(item.get()));
            QCOMPARE(snapshot.persisted, persisted);
            QCOMPARE(snapshot.dirtyMask, dirtyMask);
        }
    }
    // Leaving inner rolled back, and the item now has the folded state. outer stays open until the
    // test returns and then rolls back as well.
    QCOMPARE(item->persisted(), persisted);
    QCOMPARE(item->dirtyMask(), dirtyMask);
}

void tst_Transaction::commitRecordMerging_data()
{
    // added is the record text fed to a context, in order; expected is the merged list written as
    // text and sorted.
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("flags of one record are OR-ed in any order")
        << QStringList{"T1r", "T1u", "T1c"} << QStringList{"T1cur"};
    QTest::newRow("keys kept apart and ascending")
        << QStringList{"T3u", "T1c", "T2r", "T1u"} << QStringList{"T1cu", "T2r", "T3u"};
    QTest::newRow("same key of two types kept apart")
        << QStringList{"T1c", "O1u"} << QStringList{"O1u", "T1c"};
    // O5 collects c, u and r across the interleaving into one entry, O5cur.
    QTest::newRow("interleaved types still merge")
        << QStringList{"O5c", "T1c", "O5u", "T7u", "O2r", "O5r", "T1u"}
        << QStringList{"O2r", "O5cur", "T1cu", "T7u"};
}

void tst_Transaction::commitRecordMerging()
{
    QFETCH(QStringList, added);
    QFETCH(QStringList, expected);

    // A standalone Context; it is never pushed onto the connection's stack.
    DB::Internal::Transaction::Context context("merging");
    for (const QString& record : added)
        context.add_commited_record(commitRecord(record));

    QStringList held;
    for (const auto& record : context.commit_list)
        held << describe(*record);
    // The order between the two types is the implementation's; within a type
    // it is by ascending key, and the list is sorted by operator<.
    for (std::size_t i = 1; i < context.commit_list.size(); ++i)
        QVERIFY2(!(*context.commit_list[i] < *context.commit_list[i - 1]), qPrintable(held.join(' ')));
    QStringList sorted = held;
    // The strings are compared sorted, because the order between the two types is left open; "O"
    // sorts before "T".
    sorted.sort();
    QCOMPARE(sorted, expected);
}

void tst_Transaction::rollbackEndsTheSqliteTransaction()
{
    {
        DB::Transaction rolledBack("rolled_back");
        // Rolled back when the scope ends.
        newItem("undone")->save();
    }
    // Saved outside any unit, so it is committed on its own.
    newItem("stored")->save();

    // Another connection sees what was committed after the rollback: the
    // rolled-back savepoint left no transaction open that would hold it back.
    const QString name = QStringLiteral("observer-") + QUuid::createUuid().toString();
    int rows = -1;
    {
        QSqlDatabase observer = QSqlDatabase::addDatabase("QSQLITE", name);
        observer.setDatabaseName(m_database->path());
        QVERIFY(observer.open());
        QSqlQuery query(observer);
        QVERIFY(query.exec("SELECT group_concat(Name) FROM TestItem"));
        QVERIFY(query.next());
        // 1 only if the observer sees exactly the row stored after the rollback.
        rows = query.value(0).toString() == "stored" ? 1 : 0;
    }
    QSqlDatabase::removeDatabase(name);
    QCOMPARE(rows, 1);
}

void tst_Transaction::rollbackOnAClosedConnection()
{
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);
    auto item = newItem("x");
    {
        DB::Transaction transaction("t");
        item->save();
        // The connection is closed before the transaction is destroyed.
        DB::Internal::g_connection.database.close();
    }
    // Nothing is attempted on the closed connection; the record is restored.
    QVERIFY(capture.messages().isEmpty());
    QVERIFY(!item->persisted());
    // Saving again reopens the connection and stores the item.
    item->save();
    QVERIFY(item->persisted());
    QCOMPARE(m_database->scalar("SELECT count(*) FROM TestItem").toInt(), 1);
}

void tst_Transaction::openFailure()
{
    int before = 0;
    DB::Transaction::add_callback_before_transactions([&before] { ++before; });
    auto& database = DB::Internal::g_connection.database;
    database.close();
    // A path that cannot be opened, so the Transaction constructor fails.
    database.setDatabaseName(m_database->directory() + "/missing/dir/file.sqlite3");
    try {
        DB::Transaction transaction("t");
        QFAIL("nothing thrown");
    } catch (const DB::TransactionError& error) {
        // The error is a TransactionError tagged "[Open]".
        QVERIFY2(QByteArray(error.what()).startsWith("TransactionError[Open] = ("), error.what());
    }
    // The constructor failed before the before-transactions callbacks ran, and it left nothing on
    // the stack.
    QCOMPARE(before, 0);
    QCOMPARE(DB::transactionStackDepth(), 0);
    database.setDatabaseName(m_database->path());

    // A closed connection is opened again by the next transaction.
    DB::Transaction reopened("t");
    QVERIFY(database.isOpen());
    reopened.commit();
}

void tst_Transaction::releaseFailureLeavesTransactionUncommitted()
{
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);
    auto item = newItem("x");
    {
        DB::Transaction transaction("t");
        item->save();
        // Releases t_0 behind the transaction's back, so commit's own RELEASE finds no such
        // savepoint.
        QVERIFY(rawExec("RELEASE SAVEPOINT t_0"));
        try {
            transaction.commit();
            QFAIL("nothing thrown");
        } catch (const DB::TransactionError& error) {
            QVERIFY2(QByteArray(error.what()).startsWith("TransactionError[RELEASE SAVEPOINT] = ("),
                     error.what());
            QVERIFY(QByteArray(error.what()).contains("no such savepoint"));
        }
        // The failed commit reported nothing to the after-commit callbacks.
        QVERIFY(m_after.empty());
    }
    QVERIFY(!item->persisted());
    // The rollback could not find its savepoint either and closed the
    // connection.
    QCOMPARE(
        capture.messages(),
        QStringList{"[DB::Transaction] Could not ROLLBACK TO SAVEPOINT t_0, closing database connection"});
    // The connection was left closed after the failed rollback.
    QVERIFY(!DB::Internal::g_connection.database.isOpen());
}

void tst_Transaction::failedNestedRollbackFailsTheOuterTransaction()
{
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);
    auto outerItem = newItem("outer");
    auto innerItem = newItem("inner");
    {
        DB::Transaction outer("outer");
        outerItem->save();
        {
            DB::Transaction inner("inner");
            innerItem->save();
            // Losing the savepoints makes the inner rollback fail.
            QVERIFY(rawExec("RELEASE SAVEPOINT outer_0"));
        }
        // The failed inner rollback closed the connection.
        QVERIFY(!DB::Internal::g_connection.database.isOpen());
        QCOMPARE(
            capture.messages(),
            QStringList{
                "[DB::Transaction] Could not ROLLBACK TO SAVEPOINT inner_1, closing database connection"});

        // No further work can join the broken unit, and it cannot commit.
        try {
            DB::Transaction nested("nested");
            QFAIL("nothing thrown");
        } catch (const DB::TransactionError& error) {
            // Opening a new nested transaction is refused, and the error is tagged "[SAVEPOINT]".
            QVERIFY2(QByteArray(error.what()).startsWith("TransactionError[SAVEPOINT] = ("), error.what());
        }
        // Nor does a statement run on its own in its place, and the broken
        // unit still cannot commit.
        QVERIFY_EXCEPTION_THROWN(DB::Settings::isSet("x"), DB::TransactionError);
        try {
            outer.commit();
            QFAIL("nothing thrown");
        } catch (const DB::TransactionError& error) {
            QVERIFY2(QByteArray(error.what()).startsWith("TransactionError[RELEASE SAVEPOINT] = ("),
                     error.what());
            // The commit names the lost savepoint rather than attempting the release.
            QVERIFY2(QByteArray(error.what()).contains("savepoint was lost"), error.what());
        }
    }
    QVERIFY(!outerItem->persisted());
    QVERIFY(!innerItem->persisted());
    QVERIFY(m_after.empty());
    // Destroying outer after the refused commit added no further message.
    QCOMPARE(capture.messages().size(), 1);

    // The next transaction opens the connection again.
    auto later = newItem("later");
    later->save();
    QVERIFY(later->persisted());
    QVERIFY(DB::Internal::g_connection.database.isOpen());
}

void tst_Transaction::workUnderALostTransactionWritesNothing_data()
{
    // setup runs before the unit is lost, work runs inside it and must throw, refusedAs is the
    // bracketed name expected in the error, and check is run from a separate connection and must
    // return expected.
    QTest::addColumn<Operation>("setup");
    QTest::addColumn<Operation>("work");
    QTest::addColumn<QString>("refusedAs");
    QTest::addColumn<QString>("check");
    QTest::addColumn<QVariant>("expected");

    const Operation none;
    const Operation storeKey([] { DB::Settings::setValue("kept", "before"); });
    const Operation storeItem([] { newItem("before")->save(); });
    // Counts both keys, so a row written or removed by the work would change the count.
    const QString settingsRows = "SELECT count(*) FROM Settings WHERE `Key` IN ('lost', 'kept')";
    // ifnull turns an empty table into '', so "nothing written" compares as an empty string.
    const QString itemNames = "SELECT ifnull(group_concat(Name), '') FROM TestItem";

    QTest::newRow("settings value stored") << none << Operation([] { DB::Settings::setValue("lost", "x"); })
                                           << "DB::Settings::setValue" << settingsRows << QVariant(0);
    QTest::newRow("manager settings value stored")
        << none << Operation([] { DB::DatabaseManagerSettings::setValue("lost", "x"); })
        << "DB::DatabaseManagerSettings::setValue"
        << "SELECT count(*) FROM DatabaseManagerSettings WHERE `Key` = 'lost'" << QVariant(0);
    QTest::newRow("settings value removed") << storeKey << Operation([] { DB::Settings::resetValue("kept"); })
                                            << "DB::Settings::resetValue" << settingsRows << QVariant(1);
    QTest::newRow("settings value read")
        << storeKey << Operation([] { DB::Settings::getValue("kept", "default"); })
        << "DB::Settings::getValue(key, default)" << settingsRows << QVariant(1);
    QTest::newRow("plain statement") << none << Operation([] {
        DB::SqlQuery query("DB::Test::insert");
        query.exec("INSERT INTO TestItem (Name) VALUES ('lost')");
    }) << "DB::Test::insert" << itemNames
                                     << QVariant("");
    // A save opens its own transaction, so it is refused as "SAVEPOINT".
    QTest::newRow("record inserted") << none << Operation([] { newItem("lost")->save(); }) << "SAVEPOINT"
                                     << itemNames << QVariant("");

    // Loaded before the unit is lost: loading it afterwards is refused too.
    auto stored = std::make_shared<std::unique_ptr<TestItem>>();
    // The shared pointer lets this setup and the later work use the same loaded item, whichever
    // copy of the lambda runs.
    const Operation loadItem = [stored] {
        newItem("before")->save();
        *stored = TestItem::findByPk(1);
    };
    QTest::newRow("record updated") << loadItem << Operation([stored] {
        (*stored)->setName("lost");
        (*stored)->save();
    }) << "SAVEPOINT" << itemNames << QVariant("before");
    QTest::newRow("record removed") << loadItem << Operation([stored] { (*stored)->remove(); }) << "SAVEPOINT"
                                    << itemNames << QVariant("before");
    // A load is refused under its query's tag.
    QTest::newRow("record loaded") << storeItem << Operation([] { TestItem::findByPk(1); })
                                   << "DB::TestItem::findByPk" << itemNames << QVariant("before");
}

void tst_Transaction::workUnderALostTransactionWritesNothing()
{
    QFETCH(Operation, setup);
    QFETCH(Operation, work);
    QFETCH(QString, refusedAs);
    QFETCH(QString, check);
    QFETCH(QVariant, expected);

    if (setup)
        setup();
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);
    {
        DB::Transaction outer("outer");
        {
            DB::Transaction inner("inner");
            // Losing the savepoints makes the inner rollback fail and close
            // the connection: the outer unit is lost.
            QVERIFY(rawExec("RELEASE SAVEPOINT outer_0"));
        }
        // The outermost context is marked lost.
        QVERIFY(DB::Internal::g_connection.context_stack.front()->lost);
        try {
            work();
            QFAIL("nothing thrown");
        } catch (const DB::TransactionError& error) {
            QVERIFY2(QString::fromUtf8(error.what()).startsWith("TransactionError[" + refusedAs + "] = ("),
                     error.what());
        }
        // Another connection sees the file as it is: the work did not run
        // on its own, outside the lost unit.
        QCOMPARE(observe(m_database->path(), check), expected);
    }
    // Still unchanged after outer is destroyed.
    QCOMPARE(observe(m_database->path(), check), expected);
    // The only message is the failed inner rollback; the refused work logs nothing.
    QCOMPARE(capture.messages(),
             QStringList{
                 "[DB::Transaction] Could not ROLLBACK TO SAVEPOINT inner_1, closing database connection"});
}

void tst_Transaction::debugMessages()
{
    m_transactionCategory = true;
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);
    {
        DB::Transaction outer("outer");
        {
            DB::Transaction inner("inner");
        }
        outer.commit();
    }
    // Begins are logged at debug level in opening order.
    QCOMPARE(capture.messages(QtDebugMsg),
             (QStringList{"[DB::Transaction] Begin outer_0", "[DB::Transaction] Begin inner_1"}));
    // Rollback and Commit are logged at warning level. inner was never committed, so it rolls
    // back.
    QCOMPARE(capture.messages(QtWarningMsg),
             (QStringList{"[DB::Transaction] Rollback inner_1", "[DB::Transaction] Commit outer_0"}));
}

void tst_Transaction::outOfOrderCloseEndsTheProgram_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::newRow("outer committed while inner open") << QByteArray("commit-outer-first");
    QTest::newRow("outer destroyed while inner open") << QByteArray("destroy-outer-first");
}

void tst_Transaction::outOfOrderCloseEndsTheProgram()
{
    QFETCH(QByteArray, scenario);
    const TestSupport::ChildResult child = TestSupport::runSelfAsChild(kChildEnv, scenario);
    QVERIFY(child.finished);
    // The child must end by crashing, not by returning.
    QCOMPARE(child.exitStatus, QProcess::CrashExit);
    const QByteArray& errors = child.standardError;
    // Before ending, the child reports the broken stack order on standard error.
    QVERIFY2(errors.contains("[DB::Transaction] Invalid Transaction stack state while unstacking context"),
             errors.constData());
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // In child mode only the scenario runs, and its return code becomes the exit code.
    if (qEnvironmentVariableIsSet(kChildEnv))
        return runChild(qgetenv(kChildEnv));
    tst_Transaction test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_transaction.moc"
