/*
 * Tests the DBSync and ForeignKey scope guards: each one pushes a flag onto a stack of its own
 * kind, calls its hook only when the effective value changes, and on destruction pops the flag and
 * calls the hook to restore the previous value. init() swaps the real hooks for recorders that log
 * their arguments and return g_hookAnswer, and cleanup() puts the real ones back. Closing two
 * guards of one kind out of order ends the program, so those cases run in a child process: main()
 * checks kChildEnv and hands its value to runChild instead of running the test slots.
 */
#include "db/guards.h"
#include "db/transaction.h"
#include "support/testdatabase.h"

#include "support/childprocess.h"

#include <QProcess>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Its value in the child's environment is the scenario that runChild reads.
const char* const kChildEnv = "LOCKER_TST_GUARDS_CHILD";

std::vector<bool> g_checkCalls;
std::vector<bool> g_syncCalls;
// Returned by both recorders; false makes a guard's hook fail.
bool g_hookAnswer = true;

bool watchChecks(bool enabled)
{
    g_checkCalls.push_back(enabled);
    return g_hookAnswer;
}

bool watchSync(bool inSync)
{
    g_syncCalls.push_back(inSync);
    return g_hookAnswer;
}

// Runs in a child process: closes two guards of one kind in the order they
// were opened, which must end the program.
int runChild(const QByteArray& scenario)
{
    if (scenario == "dbsync") {
        auto first = std::make_unique<DB::DBSync>(true);
        auto second = std::make_unique<DB::DBSync>(false);
        // The second guard is still alive, so destroying the first breaks the stack order; the
        // destructor is expected to end the process and print its message to stderr.
        first.reset();
    } else if (scenario == "foreign-key") {
        auto first = std::make_unique<DB::ForeignKey>(false);
        auto second = std::make_unique<DB::ForeignKey>(true);
        first.reset();
    }
    return 0;
}

} // namespace

class tst_Guards : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void inDbsyncFollowsTheInnermostGuard();
    void nestedSameFlagCallsTheHookOnce();
    void innerFalseOverridesOuterTrue();
    void foreignKeyHook();
    void kindsAreIndependent();
    void failingHookThrowsAndPushesNothing();
    void outOfOrderCloseEndsTheProgram_data();
    void outOfOrderCloseEndsTheProgram();
};

void tst_Guards::init()
{
    g_checkCalls.clear();
    g_syncCalls.clear();
    g_hookAnswer = true;
    // The hooks are assignable function pointers; recorders here let each test see the exact call
    // sequence without touching a database.
    DB::Internal::ForeignKey::sql_checks_hook = &watchChecks;
    DB::Internal::DBSync::sql_dbsync_hook = &watchSync;
}

void tst_Guards::cleanup()
{
    DB::Internal::ForeignKey::sql_checks_hook = &DB::Internal::ForeignKey::set_sql_checks;
    DB::Internal::DBSync::sql_dbsync_hook = &DB::Internal::DBSync::set_sql_dbsync;
}

void tst_Guards::inDbsyncFollowsTheInnermostGuard()
{
    QVERIFY(!DB::in_dbsync());
    {
        DB::DBSync sync(true);
        QVERIFY(DB::in_dbsync());
    }
    QVERIFY(!DB::in_dbsync());
    // The real hooks do nothing and report success.
    QVERIFY(DB::Internal::DBSync::set_sql_dbsync(true));
    QVERIFY(DB::Internal::ForeignKey::set_sql_checks(false));
}

void tst_Guards::nestedSameFlagCallsTheHookOnce()
{
    {
        DB::DBSync outer(true);
        {
            DB::DBSync inner(true);
            QVERIFY(DB::in_dbsync());
        }
        QVERIFY(DB::in_dbsync());
        // The inner guard repeats the current value, so it makes no call; leaving the outer guard
        // restores false.
        QCOMPARE(g_syncCalls, std::vector<bool>{true});
    }
    QCOMPARE(g_syncCalls, (std::vector<bool>{true, false}));
}

void tst_Guards::innerFalseOverridesOuterTrue()
{
    DB::DBSync outer(true);
    {
        DB::DBSync inner(false);
        QVERIFY(!DB::in_dbsync());
        // The inner false changes the effective value, so the hook sees false; leaving it restores
        // true.
        QCOMPARE(g_syncCalls, (std::vector<bool>{true, false}));
    }
    QVERIFY(DB::in_dbsync());
    QCOMPARE(g_syncCalls, (std::vector<bool>{true, false, true}));
}

void tst_Guards::foreignKeyHook()
{
    {
        // Foreign-key checks are already on by default, so true changes nothing and no hook is
        // called; false then calls it, and leaving restores true.
        DB::ForeignKey unchanged(true);
    }
    QVERIFY(g_checkCalls.empty());
    {
        DB::ForeignKey off(false);
        QCOMPARE(g_checkCalls, std::vector<bool>{false});
    }
    QCOMPARE(g_checkCalls, (std::vector<bool>{false, true}));
}

void tst_Guards::kindsAreIndependent()
{
    // Each kind keeps its own stack, so closing them in a different order from opening is allowed.
    auto sync = std::make_unique<DB::DBSync>(true);
    auto checks = std::make_unique<DB::ForeignKey>(false);
    // Different kinds may close in any order, also across a transaction's
    // life.
    sync.reset();
    QVERIFY(!DB::in_dbsync());
    checks.reset();
    QCOMPARE(g_checkCalls, (std::vector<bool>{false, true}));
    QCOMPARE(g_syncCalls, (std::vector<bool>{true, false}));
}

void tst_Guards::failingHookThrowsAndPushesNothing()
{
    // A failing hook makes the constructor throw runtime_error before anything is pushed, so
    // in_dbsync() stays false and a later guard still closes cleanly.
    g_hookAnswer = false;
    try {
        DB::DBSync sync(true);
        QFAIL("nothing thrown");
    } catch (const std::runtime_error& error) {
        QCOMPARE(QByteArray(error.what()), QByteArray("Could not set @in_dbsync"));
    }
    QVERIFY(!DB::in_dbsync());
    try {
        DB::ForeignKey checks(false);
        QFAIL("nothing thrown");
    } catch (const std::runtime_error& error) {
        QCOMPARE(QByteArray(error.what()), QByteArray("Could not set FOREIGN_KEY_CHECKS"));
    }
    // Nothing was pushed: a guard opened afterwards closes cleanly.
    g_hookAnswer = true;
    {
        DB::DBSync sync(true);
        QVERIFY(DB::in_dbsync());
    }
    QVERIFY(!DB::in_dbsync());
}

void tst_Guards::outOfOrderCloseEndsTheProgram_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("DBSync") << QByteArray("dbsync")
                            << QByteArray("[DB::DBSync] Invalid DBSync stack state while unstacking context");
    QTest::newRow("ForeignKey")
        << QByteArray("foreign-key")
        << QByteArray("[DB::ForeignKey] Invalid ForeignKey stack state while unstacking context");
}

void tst_Guards::outOfOrderCloseEndsTheProgram()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QByteArray, message);
    // Runs this binary again with kChildEnv set to scenario; the child must crash, and its stderr
    // must hold the stack message.
    const TestSupport::ChildResult child = TestSupport::runSelfAsChild(kChildEnv, scenario);
    QVERIFY(child.finished);
    QCOMPARE(child.exitStatus, QProcess::CrashExit);
    QVERIFY2(child.standardError.contains(message), child.standardError.constData());
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Checked before QTest runs, so the child only runs its scenario.
    if (qEnvironmentVariableIsSet(kChildEnv))
        return runChild(qgetenv(kChildEnv));
    tst_Guards test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_guards.moc"
