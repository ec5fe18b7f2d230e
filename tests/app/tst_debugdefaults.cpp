/*
 * Tests the default debug evaluator: which bit pattern a category gets from the SQL environment
 * flags and the label stack, how DebugEnvironment::capture reads those flags from the process
 * environment, and, in a child process, that the installed evaluator keeps the environment the
 * process started with. main sends a child started under the "answers" scenario to
 * answersScenario. The parent starts that child through ChildRun and compares its single printed
 * line.
 */
#include "app/debugdefaults.h"
#include "diagnostics/childrun.h"

#include <QtTest>

#include <cstdio>
#include <cstdlib>

using DebugEngine::Manager;

// The elements are string literals, so the pointers stay valid however the vectors are copied
// between rows.
Q_DECLARE_METATYPE(std::vector<const char*>)

namespace {

// Returns the evaluator's bitset as an int so it can be compared with the table. For example,
// category "log" with no labels gives 3.
int answer(const DebugEnvironment& environment, std::vector<const char*> labels, const char* category)
{
    Manager::Context context;
    context.labels = std::move(labels);
    context.category = category;
    return static_cast<int>(default_debug_eval_for(environment, context).to_ulong());
}

// Child: prints the installed evaluator's answers for the three database
// categories. The environment is changed first, to show that only what the
// process started with counts.
int answersScenario()
{
    ::setenv("DEBUG_SQL", "1", 1);
    ::setenv("DEBUG_SQL_OBJECT", "1", 1);
    // The manager is made only after both variables are set. Its answers therefore show that the
    // evaluator does not read the environment when it is asked.
    Manager manager;
    manager.set_default_enable_eval_function(&default_debug_eval);
    // This exact line, including its trailing newline, is compared byte for byte by
    // environmentAtStart.
    std::printf("life_cycle=%lu transaction=%lu stmt=%lu log=%lu\n",
                DebugEngine::is_debug_enabled_for("DB::Object::life_cycle").bits.to_ulong(),
                DebugEngine::is_debug_enabled_for("DB::Transaction").bits.to_ulong(),
                DebugEngine::is_debug_enabled_for("DB::SqlQuery::stmt").bits.to_ulong(),
                DebugEngine::is_debug_enabled_for("log").bits.to_ulong());
    return 0;
}

} // namespace

class TestDebugDefaults : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void capture_data();
    void capture();
    void environmentAtStart_data();
    void environmentAtStart();
};

// Taken together, the rows show that hw_msg (4) and log (3) ignore both flags and labels, and
// raw_msg is always 0. DB::Transaction and DB::SqlQuery::stmt need debug_sql, and
// DB::Object::life_cycle needs debug_sql_object, each giving 2. Categories match only as whole
// names.
void TestDebugDefaults::answers_data()
{
    QTest::addColumn<bool>("sql");
    QTest::addColumn<bool>("sqlObject");
    QTest::addColumn<std::vector<const char*>>("labels");
    QTest::addColumn<QByteArray>("category");
    QTest::addColumn<int>("expected");

    const std::vector<const char*> none;
    const std::vector<const char*> temperature{"TemperatureSynchronization::Task::sync"};

    QTest::newRow("hw_msg") << false << false << none << QByteArray("hw_msg") << 4;
    QTest::newRow("raw_msg") << true << true << none << QByteArray("raw_msg") << 0;
    QTest::newRow("log prints") << false << false << none << QByteArray("log") << 3;
    QTest::newRow("hw_msg under temperature label")
        << true << true << temperature << QByteArray("hw_msg") << 4;
    QTest::newRow("log under temperature label") << true << true << temperature << QByteArray("log") << 3;

    QTest::newRow("transaction without DEBUG_SQL")
        << false << true << none << QByteArray("DB::Transaction") << 0;
    QTest::newRow("transaction with DEBUG_SQL")
        << true << false << none << QByteArray("DB::Transaction") << 2;
    QTest::newRow("statement without DEBUG_SQL")
        << false << true << none << QByteArray("DB::SqlQuery::stmt") << 0;
    QTest::newRow("statement with DEBUG_SQL")
        << true << false << none << QByteArray("DB::SqlQuery::stmt") << 2;
    QTest::newRow("life cycle without DEBUG_SQL_OBJECT")
        << true << false << none << QByteArray("DB::Object::life_cycle") << 0;
    QTest::newRow("life cycle with DEBUG_SQL_OBJECT")
        << false << true << none << QByteArray("DB::Object::life_cycle") << 2;
    QTest::newRow("categories compare whole")
        << true << true << none << QByteArray("DB::Transaction::x") << 0;
    QTest::newRow("other category") << true << true << none << QByteArray("DB::Door") << 0;

    // A first label of "TemperatureSynchronization", or one nested under it with "::", turns the
    // database categories off. A longer name, a single colon, or the label in any later position
    // does not.
    QTest::newRow("temperature label silences statements")
        << true << true << std::vector<const char*>{"TemperatureSynchronization"}
        << QByteArray("DB::SqlQuery::stmt") << 0;
    QTest::newRow("temperature task label silences life cycle")
        << true << true << temperature << QByteArray("DB::Object::life_cycle") << 0;
    QTest::newRow("only the bottom label counts")
        << true << true << std::vector<const char*>{"DB::Door::save", "TemperatureSynchronization"}
        << QByteArray("DB::SqlQuery::stmt") << 2;
    QTest::newRow("longer name is another label")
        << true << true << std::vector<const char*>{"TemperatureSynchronizationX"}
        << QByteArray("DB::Transaction") << 2;
    QTest::newRow("single colon is another label")
        << true << true << std::vector<const char*>{"TemperatureSynchronization:x"}
        << QByteArray("DB::Transaction") << 2;
}

void TestDebugDefaults::answers()
{
    QFETCH(bool, sql);
    QFETCH(bool, sqlObject);
    QFETCH(std::vector<const char*>, labels);
    QFETCH(QByteArray, category);
    QFETCH(int, expected);

    // The flags are set directly, so these rows do not depend on the test process's environment.
    DebugEnvironment environment;
    environment.debug_sql = sql;
    environment.debug_sql_object = sqlObject;
    QCOMPARE(answer(environment, labels, category.constData()), expected);
}

void TestDebugDefaults::capture_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("sql");
    QTest::addColumn<bool>("sqlObject");

    // Only the presence of the exact, case-sensitive name counts: an empty value or "0" still sets
    // the flag.
    QTest::newRow("DEBUG_SQL empty") << QByteArray("DEBUG_SQL") << QByteArray("") << true << false;
    QTest::newRow("DEBUG_SQL=0 counts too") << QByteArray("DEBUG_SQL") << QByteArray("0") << true << false;
    QTest::newRow("DEBUG_SQL_OBJECT") << QByteArray("DEBUG_SQL_OBJECT") << QByteArray("1") << false << true;
    QTest::newRow("longer name") << QByteArray("DEBUG_SQLX") << QByteArray("1") << false << false;
    QTest::newRow("other case") << QByteArray("debug_sql") << QByteArray("1") << false << false;
}

void TestDebugDefaults::capture()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    QFETCH(bool, sql);
    QFETCH(bool, sqlObject);

    ::unsetenv("DEBUG_SQL");
    ::unsetenv("DEBUG_SQL_OBJECT");
    // The other variable was just removed, so each row sees at most one of the two.
    QCOMPARE(::setenv(name.constData(), value.constData(), 1), 0);
    const DebugEnvironment environment = DebugEnvironment::capture();
    ::unsetenv(name.constData());
    QCOMPARE(environment.debug_sql, sql);
    QCOMPARE(environment.debug_sql_object, sqlObject);
}

void TestDebugDefaults::environmentAtStart_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QByteArray>("expected");

    // The child sets both variables to 1 before installing the evaluator, yet "neither" still
    // prints 0 for all three database categories.
    QTest::newRow("neither") << QStringList{} << QByteArray("life_cycle=0 transaction=0 stmt=0 log=3\n");
    QTest::newRow("DEBUG_SQL empty") << QStringList{"DEBUG_SQL="}
                                     << QByteArray("life_cycle=0 transaction=2 stmt=2 log=3\n");
    QTest::newRow("DEBUG_SQL_OBJECT")
        << QStringList{"DEBUG_SQL_OBJECT=1"} << QByteArray("life_cycle=2 transaction=0 stmt=0 log=3\n");
    QTest::newRow("both") << QStringList{"DEBUG_SQL=yes", "DEBUG_SQL_OBJECT=yes"}
                          << QByteArray("life_cycle=2 transaction=2 stmt=2 log=3\n");
}

void TestDebugDefaults::environmentAtStart()
{
    QFETCH(QStringList, entries);
    QFETCH(QByteArray, expected);

    QMap<QString, QString> environment;
    // The entry is split at its first '=': "DEBUG_SQL=" gives DEBUG_SQL with an empty value.
    for (const QString& entry : entries)
        environment.insert(entry.section('=', 0, 0), entry.section('=', 1));

    const ChildRun::Result result =
        ChildRun::run("answers", environment, -1, {"DEBUG_SQL", "DEBUG_SQL_OBJECT"});
    // A crash, a non-zero exit or any extra output fails the row.
    QVERIFY(result.finished);
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.standardOutput, expected);
}

int main(int argc, char** argv)
{
    // Checked before QCoreApplication exists, so the child prints its answers and exits without
    // running any test.
    if (ChildRun::scenario() == "answers")
        return answersScenario();

    QCoreApplication app(argc, argv);
    TestDebugDefaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_debugdefaults.moc"
