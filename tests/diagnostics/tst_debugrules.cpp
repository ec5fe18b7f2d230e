/*
 * Tests the debug-rule files that a `Manager` loads with `reload_debug_rules`, and how the rules
 * combine with a fallback evaluator. Each test writes a rules file into a fresh temporary
 * directory, loads it, and asks `is_debug_enabled_for` about a category while a stack of labels is
 * pushed. The rows expect 3 when a rule matches and 4 when `fallbackEval` answers. They expect 0
 * when neither answers. `init` and `cleanup` build and drop the manager and the directory around
 * every test, so rules never carry over from one test to the next.
 */
#include "diagnostics/debugengine.h"
#include "support/unwrittenfifo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <functional>

using DebugEngine::Bits;
using DebugEngine::Manager;

namespace {

// Stands in for the application's evaluator: 4 for categories beginning with
// "fallback", nothing otherwise, so a test sees who answered.
Bits fallbackEval(const Manager::Context& context)
{
    // The 8 is the length of "fallback", so only the category's first eight characters are
    // compared: "fallback::x" gives 4, while "fall" stops at its terminating NUL and gives empty
    // bits. A null category also gives empty bits.
    return context.category && std::strncmp(context.category, "fallback", 8) == 0 ? Bits(4) : Bits();
}

// Runs `body` with `labels` pushed on the thread's label stack, bottom first.
void withLabels(const QByteArrayList& labels, int index, const std::function<void()>& body)
{
    if (index == labels.size()) {
        body();
        return;
    }
    // The handle stays in scope until the deeper calls and `body` return, so every label is in
    // place while `body` runs; this is why the function recurses instead of looping.
    auto label = DebugEngine::add_label(labels.at(index).constData());
    withLabels(labels, index + 1, body);
}

int askUnder(const QByteArrayList& labels, const QByteArray& category)
{
    // -1 would show that `body` never ran; it is overwritten on every path that reaches the end of
    // the label list.
    int answer = -1;
    withLabels(labels, 0, [&] {
        answer = static_cast<int>(DebugEngine::is_debug_enabled_for(category.constData()).bits.to_ulong());
    });
    return answer;
}

} // namespace

// Each private slot is a QtTest test function; slots ending in `_data` supply the rows for the
// slot of the same name.
class TestDebugRules : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and `cleanup` after it.
    void init();
    void cleanup();

    void rules_data();
    void rules();
    void noFileLeavesTheDefault();
    void failedLoadKeepsOldRules();
    void fileThatIsNotReadKeepsOldRules_data();
    void fileThatIsNotReadKeepsOldRules();
    void reloadReplacesTheRules();
    void rulesWithoutDefaultEvaluator();
    void defaultReplacedAfterLoad();

private:
    QString writeRules(const QByteArray& content, const QString& name = QStringLiteral("debug_rules.txt"));

    // Holds every rules file that a test writes; it is recreated per test.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Created per test so that rules loaded by one test cannot answer in another.
    std::unique_ptr<Manager> m_manager;
};

void TestDebugRules::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_manager = std::make_unique<Manager>();
    // Every test starts with `fallbackEval` installed; `rulesWithoutDefaultEvaluator` and
    // `defaultReplacedAfterLoad` change it themselves.
    m_manager->set_default_enable_eval_function(&fallbackEval);
}

void TestDebugRules::cleanup()
{
    // The manager is dropped before the directory that holds its rules file.
    m_manager.reset();
    m_dir.reset();
}

QString TestDebugRules::writeRules(const QByteArray& content, const QString& name)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    // On a failed open or a short write this returns an empty path. `rules` checks for that, while
    // the other tests pass the result straight to `reload_debug_rules`.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return QString();
    return path;
}

void TestDebugRules::rules_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArrayList>("labels");
    QTest::addColumn<QByteArray>("category");
    // 3 means a rule matched, 4 means the fallback answered, and 0 means nothing answered.
    QTest::addColumn<int>("expected");

    const QByteArrayList none;

    QTest::newRow("prefix matches longer category")
        << QByteArray("DB::\n") << none << QByteArray("DB::Transaction") << 3;
    QTest::newRow("prefix matches equal category") << QByteArray("log\n") << none << QByteArray("log") << 3;
    QTest::newRow("prefix matches any continuation")
        << QByteArray("log\n") << none << QByteArray("logger") << 3;
    QTest::newRow("shorter category does not match")
        << QByteArray("DB::\n") << none << QByteArray("DB:") << 0;
    QTest::newRow("no match falls back") << QByteArray("DB::\n") << none << QByteArray("fallback::x") << 4;
    QTest::newRow("match beats fallback")
        << QByteArray("fallback\n") << none << QByteArray("fallback::x") << 3;
    QTest::newRow("star matches everything") << QByteArray("*\n") << none << QByteArray("anything") << 3;
    // Only a line that is exactly "*" matches everything; "*x" is an ordinary prefix that
    // "anything" does not begin with.
    QTest::newRow("star only as a whole line") << QByteArray("*x\n") << none << QByteArray("anything") << 0;
    QTest::newRow("last line without line feed") << QByteArray("abc\ndef") << none << QByteArray("def") << 3;
    QTest::newRow("empty lines ignored") << QByteArray("\n\nabc\n\n") << none << QByteArray("abc") << 3;
    QTest::newRow("empty file falls back") << QByteArray("") << none << QByteArray("fallback") << 4;
    QTest::newRow("blank lines only fall back") << QByteArray("\n\n") << none << QByteArray("other") << 0;
    // Blanks are not trimmed, so "  log" is a prefix that "log" lacks.
    QTest::newRow("leading blanks are part of the pattern")
        << QByteArray("  log\n") << none << QByteArray("log") << 0;
    QTest::newRow("trailing blank is part of the pattern")
        << QByteArray("log \n") << none << QByteArray("log") << 0;

    // "top" is a top-level pattern, "*" belongs to [Temperature] and "foo" belongs to [Sync]. A
    // section applies when a pushed label begins with its name, so
    // "TemperatureSynchronization::Task::sync" enables everything.
    const QByteArray sectioned("top\n[Temperature]\n*\n[Sync]\nfoo\n");
    QTest::newRow("section applies under a label it begins")
        << sectioned << QByteArrayList{"TemperatureSynchronization::Task::sync"} << QByteArray("anything")
        << 3;
    QTest::newRow("section applies under a non-bottom label")
        << sectioned << QByteArrayList{"Other", "Temperature"} << QByteArray("anything") << 3;
    QTest::newRow("section does not apply without its label")
        << sectioned << none << QByteArray("anything") << 0;
    // "Other::Temperature" only contains the name and does not begin with it, so the fallback
    // answers with 4.
    QTest::newRow("section does not apply under other labels")
        << sectioned << QByteArrayList{"Other::Temperature"} << QByteArray("fallback") << 4;
    QTest::newRow("top-level pattern applies under labels")
        << sectioned << QByteArrayList{"Other"} << QByteArray("top::x") << 3;
    QTest::newRow("section pattern by prefix")
        << sectioned << QByteArrayList{"Sync::a"} << QByteArray("foobar") << 3;
    // "foo" belongs to [Sync], and "Temperaturx" is not a [Sync] label, so 0.
    QTest::newRow("section pattern needs its own label")
        << sectioned << QByteArrayList{"Temperaturx"} << QByteArray("foo") << 0;
    QTest::newRow("lines after a section stay in it")
        << QByteArray("[Sync]\nfoo\nbar\n") << none << QByteArray("bar") << 0;

    // [A] appears twice, and the rows expect both of its pattern lists to apply under an "A" label
    // and neither to apply under "B".
    const QByteArray duplicated("[A]\nfoo\n[B]\nbar\n[A]\nbaz\n");
    QTest::newRow("duplicate section keeps first patterns")
        << duplicated << QByteArrayList{"A::x"} << QByteArray("foo") << 3;
    QTest::newRow("duplicate section adds later patterns")
        << duplicated << QByteArrayList{"A::x"} << QByteArray("baz") << 3;
    QTest::newRow("duplicate section patterns stay in it")
        << duplicated << QByteArrayList{"B::x"} << QByteArray("baz") << 0;

    // These rows fix which leading characters still let a line open a section: "space" and "::"
    // do, while a blank or an underscore turns the whole line into a pattern.
    QTest::newRow("characters of the space set open a section")
        << QByteArray("space[Sync]\nfoo\n") << QByteArrayList{"Sync"} << QByteArray("foo") << 3;
    QTest::newRow("colons open a section") << QByteArray("::[Sync]\nfoo\n") << none << QByteArray("foo") << 0;
    QTest::newRow("blank before bracket is a pattern")
        << QByteArray(" [Sync]\nfoo\n") << none << QByteArray("foo") << 3;
    QTest::newRow("underscore in name is a pattern")
        << QByteArray("[Sync_1]\n*\n") << none << QByteArray("anything") << 3;
    QTest::newRow("digits in a section name")
        << QByteArray("[Sync2]\n*\n") << QByteArrayList{"Sync2::x"} << QByteArray("anything") << 3;

    // A carriage return is kept as part of the line, so the pattern becomes "DB::\r" and the line
    // "*\r" is not the whole-line star.
    QTest::newRow("CR LF pattern matches nothing")
        << QByteArray("DB::\r\n") << none << QByteArray("DB::Transaction") << 0;
    QTest::newRow("CR LF star matches nothing") << QByteArray("*\r\n") << none << QByteArray("anything") << 0;
    QTest::newRow("CR LF section line opens no section")
        << QByteArray("[Sync]\r\nfoo\n") << none << QByteArray("foo") << 3;
    // The row shows that "[Sync]\r" acts as a plain prefix, matching a category that starts with
    // those seven bytes.
    QTest::newRow("CR LF section line is a pattern")
        << QByteArray("[Sync]\r\n") << none << QByteArray("[Sync]\r::x") << 3;

    // Lines far longer than any real rule must neither crash nor change meaning.
    const QByteArray longName(200000, 'a');
    QTest::newRow("long run of the space set opens a section")
        << QByteArray(200000, 's') + "[Sync]\nfoo\n"
        << QByteArrayList{"Sync"} << QByteArray("foo") << 3;
    QTest::newRow("long section name") << "[" + longName + "]\n*\n"
                                       << QByteArrayList{longName + "::task"} << QByteArray("anything") << 3;
    QTest::newRow("long section name applies only under its label")
        << "[" + longName + "]\n*\n"
        << QByteArrayList{"a"} << QByteArray("anything") << 0;
    // With no closing bracket the line is a pattern of 200000 's' bytes and more, which "fallback"
    // does not begin with, so the fallback answers with 4.
    QTest::newRow("long line without closing bracket is a pattern")
        << QByteArray(200000, 's') + "[" + longName + "\n"
        << none << QByteArray("fallback") << 4;
}

void TestDebugRules::rules()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArrayList, labels);
    QFETCH(QByteArray, category);
    QFETCH(int, expected);

    const QString path = writeRules(content);
    // Checked first, so that a failed write is reported as such and not as a wrong answer.
    QVERIFY(!path.isEmpty());
    m_manager->reload_debug_rules(path);
    QCOMPARE(askUnder(labels, category), expected);
}

void TestDebugRules::noFileLeavesTheDefault()
{
    // When the file is absent, only the fallback answers.
    m_manager->reload_debug_rules(m_dir->filePath("missing.txt"));
    QCOMPARE(askUnder({}, "fallback"), 4);
    QCOMPARE(askUnder({}, "other"), 0);
}

void TestDebugRules::failedLoadKeepsOldRules()
{
    m_manager->reload_debug_rules(writeRules("foo\n"));
    QCOMPARE(askUnder({}, "foo"), 3);

    // A load that cannot open its file must leave the rules from the previous load in force.
    m_manager->reload_debug_rules(m_dir->filePath("missing.txt"));
    QCOMPARE(askUnder({}, "foo"), 3);

    // A directory of that name cannot be opened as a file either.
    QVERIFY(QDir(m_dir->path()).mkdir("rules-dir"));
    m_manager->reload_debug_rules(m_dir->filePath("rules-dir"));
    QCOMPARE(askUnder({}, "foo"), 3);
}

// A FIFO of that name would block the start-up for ever, a huge file swamp
// it: neither is read, each is said once, and the rules stay.
void TestDebugRules::fileThatIsNotReadKeepsOldRules_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::addColumn<QString>("why");
    QTest::newRow("a FIFO") << true << "not a regular file";
    QTest::newRow("over a megabyte") << false << "larger than 1048576 bytes";
}

void TestDebugRules::fileThatIsNotReadKeepsOldRules()
{
    QFETCH(bool, fifo);
    QFETCH(QString, why);
    m_manager->reload_debug_rules(writeRules("foo\n"));

    const QString path = m_dir->filePath("debug_rules.txt");
    // The first file is removed so that a FIFO or the oversized file can take its name.
    QVERIFY(QFile::remove(path));
    std::unique_ptr<TestSupport::UnwrittenFifo> pipe;
    if (fifo)
        pipe = std::make_unique<TestSupport::UnwrittenFifo>(path);
    else
        QVERIFY(!writeRules(QByteArray(1100 * 1024, '*').replace("**", "*\n")).isEmpty());
    // QtTest fails the test if this exact critical message is not emitted, which pins both the
    // path and the reason text.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable("[DebugEngine] debug rules not read from " + path + " - " + why));
    m_manager->reload_debug_rules(path);
    if (pipe)
        QVERIFY2(!pipe->wasReleased(), "the FIFO was opened and waited for");
    QCOMPARE(askUnder({}, "foo"), 3);
    // 0 for "other" shows that the all-star file was not applied.
    QCOMPARE(askUnder({}, "other"), 0);
}

void TestDebugRules::reloadReplacesTheRules()
{
    // The second load must drop both the top-level "foo" and the whole [Sync] section.
    m_manager->reload_debug_rules(writeRules("foo\n[Sync]\n*\n"));
    m_manager->reload_debug_rules(writeRules("bar\n"));
    QCOMPARE(askUnder({}, "bar"), 3);
    QCOMPARE(askUnder({}, "foo"), 0);
    QCOMPARE(askUnder({"Sync"}, "anything"), 0);
}

void TestDebugRules::rulesWithoutDefaultEvaluator()
{
    m_manager->set_default_enable_eval_function(nullptr);
    m_manager->reload_debug_rules(writeRules("foo\n"));
    QCOMPARE(askUnder({}, "foo"), 3);
    // "fallback" has no rule, and no default evaluator is installed, so the bits are empty.
    const DebugEngine::LogInfo info = DebugEngine::is_debug_enabled_for("fallback");
    QVERIFY(info.bits.none());
    QVERIFY(info.category != nullptr); // the rules evaluator was asked
}

void TestDebugRules::defaultReplacedAfterLoad()
{
    m_manager->reload_debug_rules(writeRules("foo\n"));
    // Replacing the default evaluator after a load keeps the loaded rules: "foo" still answers 3,
    // while other categories now get 2.
    m_manager->set_default_enable_eval_function([](const Manager::Context&) { return Bits(2); });
    QCOMPARE(askUnder({}, "other"), 2);
    QCOMPARE(askUnder({}, "foo"), 3);
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestDebugRules)

#include "tst_debugrules.moc"
