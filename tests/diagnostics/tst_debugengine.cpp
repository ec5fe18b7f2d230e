/*
 * Tests DebugEngine's label stack, evaluator and message handler in two ways: in-process slots
 * call is_debug_enabled_for and inspect what a recording evaluator saw, and output slots rerun
 * this executable as a child through ChildRun with a scenario name in the environment. main picks
 * the role: with a scenario set, the child builds a QCoreApplication, installs a Manager's handler
 * and plays that scenario; otherwise QTest runs the slots. The output slots compare the child's
 * exit and its standard error, or the bytes read from a pseudo-terminal, against the expected
 * text. A Manager is built on the stack where a slot needs one, so its evaluator and handler end
 * with that slot.
 */
#include "diagnostics/childrun.h"
#include "diagnostics/debugengine.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <stdexcept>

using DebugEngine::Bits;
using DebugEngine::Manager;

namespace {

using Labels = std::vector<QByteArray>;

// What an evaluator was last shown, copied out of the thread's state.
struct SeenContext
{
    // calls counts evaluator invocations, while labels and category are overwritten on each call,
    // so they hold only the latest one.
    int calls = 0;
    Labels labels;
    QByteArray category;
    // Set before the copy below, so a null category pointer stays distinguishable from an empty
    // string.
    bool categoryNull = true;
};

Manager::EvalFunction recordingEval(SeenContext& seen, Bits answer)
{
    // seen is captured by reference, so the caller's SeenContext receives the copies; answer is
    // captured by value and returned unchanged on every call.
    return [&seen, answer](const Manager::Context& context) {
        ++seen.calls;
        seen.labels.clear();
        // Each label is copied into an owned QByteArray so it can still be compared after its
        // label guard has gone.
        for (const char* label : context.labels)
            seen.labels.emplace_back(label);
        seen.categoryNull = context.category == nullptr;
        seen.category = context.category;
        return answer;
    };
}

// ---- child scenarios: the message handler writing to the real stderr ----

QtMsgType messageType(const QByteArray& name)
{
    if (name == "debug")
        return QtDebugMsg;
    if (name == "info")
        return QtInfoMsg;
    if (name == "warning")
        return QtWarningMsg;
    if (name == "fatal")
        return QtFatalMsg;
    // Any other name, including an unset LOCKER_TEST_TYPE, maps to critical; pipeFormHasNoStamp
    // sets no type and so logs critical.
    return QtCriticalMsg;
}

void logAs(QtMsgType type, const char* text)
{
    // Each type goes through its own Qt macro so the handler receives the matching QtMsgType; the
    // "%s" format keeps percent signs in text from being read as directives.
    switch (type) {
    case QtDebugMsg:
        qDebug("%s", text);
        break;
    case QtInfoMsg:
        qInfo("%s", text);
        break;
    case QtWarningMsg:
        qWarning("%s", text);
        break;
    case QtFatalMsg:
        // qFatal does not come back here; fatalEndsTheProgram expects the child to crash before
        // "after" is logged.
        qFatal("%s", text);
        break;
    default:
        qCritical("%s", text);
        break;
    }
}

// Logs LOCKER_TEST_TEXT at LOCKER_TEST_TYPE, inside a context published with
// LOCKER_TEST_BITS when that is set, then "after" outside any context.
int publishScenario()
{
    const QByteArray text = qgetenv("LOCKER_TEST_TEXT");
    const QtMsgType type = messageType(qgetenv("LOCKER_TEST_TYPE"));
    // A category is published only when LOCKER_TEST_BITS is set; the parent strips any inherited
    // value, so a row without bits really has no context.
    if (qEnvironmentVariableIsSet("LOCKER_TEST_BITS")) {
        const DebugEngine::LogInfo info("test::category",
                                        Bits(qEnvironmentVariableIntValue("LOCKER_TEST_BITS")));
        // The guard lives until the closing brace, so only the first message is logged inside the
        // context and "after" falls outside it.
        auto context = info.set_context();
        logAs(type, text.constData());
    } else {
        logAs(type, text.constData());
    }
    // Only reached when the message was not fatal.
    qCritical("after");
    return 0;
}

// An inner context ends inside an outer one: the outer category is gone too.
int nestedScenario()
{
    const DebugEngine::LogInfo outer("test::outer", Bits(2));
    auto outerContext = outer.set_context();
    qCritical("outer before");
    {
        const DebugEngine::LogInfo inner("test::inner", Bits(4));
        auto innerContext = inner.set_context();
        qCritical("inner");
    }
    // clearedContexts expects only this line, although outerContext is still alive: bits 2 and 4
    // both drop, and the end of the inner context left no category published.
    qCritical("outer after");
    return 0;
}

// Asking while a context is published leaves the category null.
int askInContextScenario()
{
    const DebugEngine::LogInfo outer("test::outer", Bits(2));
    auto context = outer.set_context();
    qCritical("before asking");
    // The answer is discarded; only the side effect on the published category matters, since
    // "after asking" is the one line expected.
    DebugEngine::is_debug_enabled_for("test::other");
    qCritical("after asking");
    return 0;
}

// Once the manager is gone, Qt's own output prints what ours would drop.
int afterManagerScenario()
{
    {
        Manager manager;
        // The manager is destroyed at the next brace; the context published after it has bits 2,
        // which the other scenarios drop, yet the test expects this line printed.
        manager.install_message_handler();
    }
    const DebugEngine::LogInfo info("test::category", Bits(2));
    auto context = info.set_context();
    qCritical("after the manager");
    return 0;
}

int runScenario(const QByteArray& scenario, int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (scenario == "after-manager")
        return afterManagerScenario();
    Manager manager;
    // The default evaluator answers bits 2 for every scenario but after-manager, including the
    // lookup made in ask-in-context.
    manager.set_default_enable_eval_function([](const Manager::Context&) { return Bits(2); });
    manager.install_message_handler();
    if (scenario == "publish")
        return publishScenario();
    if (scenario == "nested")
        return nestedScenario();
    if (scenario == "ask-in-context")
        return askInContextScenario();
    std::fprintf(stderr, "unknown scenario %s\n", scenario.constData());
    // A nonzero code makes the parent's exitCode comparison fail for an unknown scenario name.
    return 2;
}

} // namespace

class TestDebugEngine : public QObject
{
    Q_OBJECT

private slots:
    void noManagerAnswersNothing();
    void managerWithoutEvaluatorAnswersNothing();
    void evaluatorSeesLabelsAndCategory();
    void labelsArePoppedInReverse();
    void labelsArePerThread();
    void replacedEvaluatorAnswers();
    void secondConstructionFails();
    void foreignHandlerSurvivesTheManager();

    void printedOrDropped_data();
    void printedOrDropped();
    void clearedContexts_data();
    void clearedContexts();
    void pipeFormHasNoStamp();
    void terminalFormHasUtcStamp_data();
    void terminalFormHasUtcStamp();
    void fatalEndsTheProgram_data();
    void fatalEndsTheProgram();
};

void TestDebugEngine::noManagerAnswersNothing()
{
    // Without any Manager the lookup yields a null category, empty bits and false.
    const DebugEngine::LogInfo info = DebugEngine::is_debug_enabled_for("log");
    QVERIFY(info.category == nullptr);
    QVERIFY(info.bits.none());
    QVERIFY(!info);
}

void TestDebugEngine::managerWithoutEvaluatorAnswersNothing()
{
    Manager manager;
    const DebugEngine::LogInfo info = DebugEngine::is_debug_enabled_for("log");
    QVERIFY(info.category == nullptr);
    QVERIFY(!info);
}

void TestDebugEngine::evaluatorSeesLabelsAndCategory()
{
    Manager manager;
    SeenContext seen;
    manager.set_default_enable_eval_function(recordingEval(seen, Bits(6)));

    const char* category = "DB::SqlQuery::stmt";
    auto outer = DebugEngine::add_label("Outer::task");
    auto inner = DebugEngine::add_label("DB::Door::save");
    const DebugEngine::LogInfo info = DebugEngine::is_debug_enabled_for(category);

    QCOMPARE(seen.calls, 1);
    // Labels arrive in push order, outermost first.
    QCOMPARE(seen.labels, (Labels{"Outer::task", "DB::Door::save"}));
    QCOMPARE(seen.category, QByteArray(category));
    // A pointer comparison: the LogInfo keeps the very pointer passed in.
    QVERIFY(info.category == category); // the literal itself, not a copy
    QCOMPARE(info.bits, Bits(6));
    QVERIFY(bool(info));
}

void TestDebugEngine::labelsArePoppedInReverse()
{
    Manager manager;
    SeenContext seen;
    manager.set_default_enable_eval_function(recordingEval(seen, Bits()));

    auto first = DebugEngine::add_label("first");
    {
        auto second = DebugEngine::add_label("second");
        {
            auto third = DebugEngine::add_label("third");
            DebugEngine::is_debug_enabled_for("x");
            QCOMPARE(seen.labels, (Labels{"first", "second", "third"}));
        }
        DebugEngine::is_debug_enabled_for("x");
        QCOMPARE(seen.labels, (Labels{"first", "second"}));
    }
    DebugEngine::is_debug_enabled_for("x");
    QCOMPARE(seen.labels, (Labels{"first"}));
    // The evaluator answers empty Bits here, and the LogInfo converts to false even though a label
    // is still pushed.
    QVERIFY(!DebugEngine::is_debug_enabled_for("x"));
}

void TestDebugEngine::labelsArePerThread()
{
    Manager manager;
    SeenContext seen;
    manager.set_default_enable_eval_function(recordingEval(seen, Bits(1)));

    auto mainLabel = DebugEngine::add_label("main-thread");
    // The worker pushes its own label and sees only "worker", not "main-thread", so each thread
    // keeps its own label stack.
    std::unique_ptr<QThread> thread(QThread::create([] {
        auto label = DebugEngine::add_label("worker");
        DebugEngine::is_debug_enabled_for("from-worker");
    }));
    thread->start();
    QVERIFY(thread->wait(30000));
    // seen is written on the worker thread and read here only after wait has returned.
    QCOMPARE(seen.labels, (Labels{"worker"}));
    QCOMPARE(seen.category, QByteArray("from-worker"));

    DebugEngine::is_debug_enabled_for("from-main");
    QCOMPARE(seen.labels, (Labels{"main-thread"}));
}

void TestDebugEngine::replacedEvaluatorAnswers()
{
    Manager manager;
    manager.set_default_enable_eval_function([](const Manager::Context&) { return Bits(2); });
    QCOMPARE(DebugEngine::is_debug_enabled_for("x").bits, Bits(2));
    manager.set_default_enable_eval_function([](const Manager::Context&) { return Bits(4); });
    QCOMPARE(DebugEngine::is_debug_enabled_for("x").bits, Bits(4));
    // Setting a null evaluator returns to the state of a manager without one: the category comes
    // back null.
    manager.set_default_enable_eval_function(nullptr);
    QVERIFY(DebugEngine::is_debug_enabled_for("x").category == nullptr);
}

void TestDebugEngine::secondConstructionFails()
{
    {
        Manager first;
        first.set_default_enable_eval_function([](const Manager::Context&) { return Bits(1); });
        try {
            // Building a second Manager while the first is alive throws std::logic_error with
            // exactly this message.
            Manager second;
            QFAIL("a second manager was constructed");
        } catch (const std::logic_error& e) {
            QCOMPARE(QByteArray(e.what()), QByteArray("Reconstructing singleton DebugEngine::Manager"));
        }
        // The failed construction left the first manager's state alone.
        QCOMPARE(DebugEngine::is_debug_enabled_for("x").bits, Bits(1));
    }
    // Once the first manager is gone nothing answers, and a fresh Manager can be built again,
    // still answering nothing without an evaluator.
    QVERIFY(!DebugEngine::is_debug_enabled_for("x"));
    Manager again;
    QVERIFY(!DebugEngine::is_debug_enabled_for("x"));
}

void TestDebugEngine::foreignHandlerSurvivesTheManager()
{
    // The test runner's handler was never replaced by ours, so it stays.
    {
        Manager manager;
    }
    // ignoreMessage makes QTest require this warning, so the slot fails if the test runner's
    // handler does not receive it.
    QTest::ignoreMessage(QtWarningMsg, "seen by the test runner");
    qWarning("seen by the test runner");
}

void TestDebugEngine::printedOrDropped_data()
{
    // -1 leaves LOCKER_TEST_BITS unset, while 0 publishes a category with empty bits.
    QTest::addColumn<int>("bits"); // -1: no published category
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<bool>("printed");

    // Rows whose bits include 1 (1 and 3) expect printing at any level, those without it (0, 2, 4,
    // 6) expect dropping, and messages outside any category always print.
    QTest::newRow("no category, critical") << -1 << QByteArray("critical") << true;
    QTest::newRow("no category, debug") << -1 << QByteArray("debug") << true;
    QTest::newRow("no category, warning") << -1 << QByteArray("warning") << true;
    QTest::newRow("bits 1 print") << 1 << QByteArray("critical") << true;
    QTest::newRow("bits 3 print") << 3 << QByteArray("critical") << true;
    QTest::newRow("bits 3 at debug level") << 3 << QByteArray("debug") << true;
    QTest::newRow("bits 2 dropped") << 2 << QByteArray("critical") << false;
    QTest::newRow("bits 4 dropped") << 4 << QByteArray("critical") << false;
    QTest::newRow("bits 6 dropped at info level") << 6 << QByteArray("info") << false;
    QTest::newRow("bits 2 dropped at warning level") << 2 << QByteArray("warning") << false;
    QTest::newRow("published without bits dropped") << 0 << QByteArray("critical") << false;
}

void TestDebugEngine::printedOrDropped()
{
    QFETCH(int, bits);
    QFETCH(QByteArray, type);
    QFETCH(bool, printed);

    QMap<QString, QString> env{{"LOCKER_TEST_TEXT", "the message"},
                               {"LOCKER_TEST_TYPE", QString::fromLatin1(type)}};
    if (bits >= 0)
        env.insert("LOCKER_TEST_BITS", QString::number(bits));
    // run removes any inherited LOCKER_TEST_BITS first and then inserts env, so the variable is
    // set only when the row asks for it.
    const ChildRun::Result result = ChildRun::run("publish", env, -1, {"LOCKER_TEST_BITS"});
    QVERIFY(result.finished);
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 0);
    // The message after the context ended is printed either way.
    QCOMPARE(result.standardError, QByteArray(printed ? "the message\nafter\n" : "after\n"));
}

void TestDebugEngine::clearedContexts_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("inner context end clears the outer")
        << QByteArray("nested") << QByteArray("outer after\n");
    QTest::newRow("asking clears the published category")
        << QByteArray("ask-in-context") << QByteArray("after asking\n");
    QTest::newRow("handler removed with the manager")
        << QByteArray("after-manager") << QByteArray("after the manager\n");
}

void TestDebugEngine::clearedContexts()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QByteArray, expected);

    // The three scenarios need no extra environment; their messages and bits are fixed in the
    // child.
    const ChildRun::Result result = ChildRun::run(scenario);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.standardError, expected);
}

void TestDebugEngine::pipeFormHasNoStamp()
{
    // With no type the message is critical and with no bits it is logged outside any context; on a
    // pipe it arrives with no stamp, the embedded line feed kept and one line feed added at the
    // end.
    const ChildRun::Result result =
        ChildRun::run("publish", {{"LOCKER_TEST_TEXT", "first line\nsecond line"}}, -1, {"LOCKER_TEST_BITS"});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.standardError, QByteArray("first line\nsecond line\nafter\n"));
}

void TestDebugEngine::terminalFormHasUtcStamp_data()
{
    QTest::addColumn<QString>("zone");

    // The child runs in these time zones (POSIX form, which needs no zone
    // files): a local stamp would be hours away from UTC.
    QTest::newRow("UTC") << "UTC0";
    QTest::newRow("three hours behind UTC") << "BRT3";
    // POSIX TZ strings count offsets west of UTC as positive, so the minus sign puts this zone
    // ahead.
    QTest::newRow("five and a half hours ahead of UTC") << "IST-5:30";
}

void TestDebugEngine::terminalFormHasUtcStamp()
{
    QFETCH(QString, zone);

    // The child's standard error is dup2'd onto the slave, so result.standardError stays empty and
    // the output is read from the master.
    ChildRun::PseudoTerminal terminal;
    QVERIFY(terminal.isOpen());

    // The stamp has millisecond digits but is cut, not rounded.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const ChildRun::Result result =
        ChildRun::run("publish", {{"LOCKER_TEST_TEXT", "first line\nsecond line"}, {"TZ", zone}},
                      terminal.slave(), {"LOCKER_TEST_BITS"});
    const QDateTime after = QDateTime::currentDateTimeUtc();
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);

    // Three line feeds: the embedded one and the terminating one of the first message, then the
    // one after "after".
    const QByteArray output = terminal.readLines(3);
    // Only the first line of each message carries a stamp; its continuation line is printed bare.
    const QRegularExpression form(
        QStringLiteral("^\\[(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3})\\] "
                       "first line\nsecond line\n"
                       "\\[(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3})\\] after\n$"));
    const QRegularExpressionMatch match = form.match(QString::fromUtf8(output));
    QVERIFY2(match.hasMatch(), output.constData());
    for (int group : {1, 2}) {
        QDateTime stamp =
            QDateTime::fromString(match.captured(group), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        stamp.setTimeSpec(Qt::UTC);
        QVERIFY2(stamp >= before && stamp <= after, qPrintable(match.captured(group)));
    }
}

void TestDebugEngine::fatalEndsTheProgram_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("printed");

    QTest::newRow("outside any category") << -1 << true;
    QTest::newRow("published with print bit") << 3 << true;
    QTest::newRow("published without print bit") << 2 << false;
}

void TestDebugEngine::fatalEndsTheProgram()
{
    QFETCH(int, bits);
    QFETCH(bool, printed);

    QMap<QString, QString> env{{"LOCKER_TEST_TEXT", "fatal message"}, {"LOCKER_TEST_TYPE", "fatal"}};
    if (bits >= 0)
        env.insert("LOCKER_TEST_BITS", QString::number(bits));
    const ChildRun::Result result = ChildRun::run("publish", env, -1, {"LOCKER_TEST_BITS"});
    QVERIFY(result.finished);
    // Every row expects a crash exit, including the one whose message is dropped: the fatal
    // message ends the program even when nothing is printed.
    QCOMPARE(result.status, QProcess::CrashExit);
    // startsWith rather than equality, because the terminate report follows the message.
    QCOMPARE(result.standardError.startsWith("fatal message\n"), printed);
    QVERIFY2(!result.standardError.contains("after"), result.standardError.constData());
    // Ended by std::terminate in the handler, before Qt would abort on its own.
    QVERIFY2(result.standardError.contains("terminate called"), result.standardError.constData());
}

int main(int argc, char** argv)
{
    // A non-empty scenario means this process is a child launched by ChildRun::run.
    const QByteArray scenario = ChildRun::scenario();
    if (!scenario.isEmpty())
        return runScenario(scenario, argc, argv);

    // Without a scenario this is the test runner, and QTest's own message handling stays in place
    // for the slots.
    QCoreApplication app(argc, argv);
    TestDebugEngine test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_debugengine.moc"
