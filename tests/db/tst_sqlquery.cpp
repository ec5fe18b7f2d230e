/*
 * Tests DB::SqlQuery, which opens the shared connection when constructed and prepares, binds and
 * executes statements under a tag. It turns driver failures into DB::SqlQueryError messages that
 * begin with that tag, and it composes a statement log with the bound values written in. init()
 * builds a fresh TestDatabase for each test and cleanup() drops it. The single
 * DebugEngine::Manager made in initTestCase sends every enable query to m_probe, so a test steers
 * the "DB::SqlQuery::stmt" category through statementBits and can read the labels pushed at each
 * query. MessageCapture, with forwarding off, collects what was logged. One data-driven test runs
 * the binary again as a child (main picks this by kChildEnv), so the program's own message handler
 * decides what reaches standard error. The last tests step rows through PreparedQuery and
 * QueryResult with load_row as the loader.
 */
#include "db/connection.h"
#include "db/errors.h"
#include "db/keyvalue.h"
#include "db/queryresult.h"
#include "db/sqlquery.h"
#include "diagnostics/debugengine.h"
#include "support/messagecapture.h"
#include "support/testdatabase.h"

#include "support/childprocess.h"

#include <QProcess>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Environment variable that switches main into child mode; its value is handed to runChild as the
// evaluator's answer for the statement category.
const char* const kChildEnv = "LOCKER_TST_SQLQUERY_CHILD";

// Runs in a child process with the program's message handler: the
// statement log of a failing statement, under the evaluator's answer.
int runChild(const QByteArray& answer)
{
    DebugEngine::Manager diagnostics;
    // The answer text is read as an unsigned number, so "1" sets only bit 0 and "2" sets only bit
    // 1; text that is not a number converts to 0, which means all bits off.
    const DebugEngine::Bits bits(answer.toULong());
    diagnostics.set_default_enable_eval_function([bits](const DebugEngine::Manager::Context& context) {
        if (qstrcmp(context.category, "DB::SqlQuery::stmt") == 0)
            return bits;
        // Apart from the statement category, only "log" gets bits 0 and 1; every other category is
        // off in the child.
        return DebugEngine::Bits(qstrcmp(context.category, "log") == 0 ? 3 : 0);
    });
    // The evaluator is set before the handler is installed, so the first message the handler sees
    // is already judged by these answers.
    diagnostics.install_message_handler();
    TestSupport::TestDatabase database;
    // Exit code 2 separates a database that could not be set up from the 0 the parent expects.
    if (!database.isValid())
        return 2;
    try {
        DB::SqlQuery query("DB::Child::exec");
        // The null QString is bound as NULL, which the parent's expected log shows as "VALUES
        // (NULL, 1)"; the parent needs this insert to throw SqlQueryError so that the child exits
        // with 0.
        query.prepare("INSERT INTO Settings VALUES (:Key, 1)").bindValue(":Key", QString()).exec();
    } catch (const DB::SqlQueryError&) {
        return 0;
    }
    // Reached only if the insert succeeded; the parent's check for exit code 0 then fails.
    return 3;
}

// What the diagnostics evaluator is asked, and how it answers.
struct DebugProbe
{
    // Bits returned for the "DB::SqlQuery::stmt" category; init resets them to empty bits, so
    // statement logging is off unless a test turns it on.
    DebugEngine::Bits statementBits;
    // One entry per evaluation, in call order, each holding the labels the thread carried when the
    // evaluator was asked.
    std::vector<std::vector<QByteArray>> labelsSeen;

    // Records the labels before answering, so a test can see what was pushed at the moment a query
    // asked about its log.
    DebugEngine::Bits evaluate(const DebugEngine::Manager::Context& context)
    {
        std::vector<QByteArray> labels;
        for (const char* label : context.labels)
            labels.emplace_back(label);
        labelsSeen.push_back(labels);
        if (qstrcmp(context.category, "DB::SqlQuery::stmt") == 0)
            return statementBits;
        // Every category other than the statement one is answered with empty bits.
        return {};
    }

    // The thread's labels right now, as an evaluator sees them.
    std::vector<QByteArray> currentLabels()
    {
        // The category is only a pretext for an evaluation; the result is ignored and the labels
        // recorded by that call are read back. The call must reach evaluate, otherwise labelsSeen
        // may hold no entry for back() to return.
        DebugEngine::is_debug_enabled_for("probe");
        return labelsSeen.back();
    }
};

// Blue is 4, not 1 more than Red, so the round trip in optionalAndNullValues checks the stored
// integer 4 coming back as Colour::Blue.
enum class Colour
{
    Red = 1,
    Blue = 4
};

// Plain record that load_row builds from column 0 (Id) and column 1 (Name).
struct Row
{
    int id;
    QString name;
};

// Row loader for PreparedQuery<Row> and QueryResult<Row>: an empty pointer means no more rows, and
// a NULL Id throws BaseError, which preparedQueryErrors expects from the Loose table.
std::unique_ptr<Row> load_row(DB::SqlQuery& query)
{
    if (!query.next())
        return {};
    if (query.isNull(0))
        throw DB::BaseError("Internal error: found unknown concrete instance");
    return std::make_unique<Row>(Row{query.value<int>(0), query.value<QString>(1)});
}

// Runs call and returns what() of an Exception as text. If nothing is thrown, a marker string
// comes back so that the caller's comparison fails with a readable value; exceptions of other
// types propagate.
template <typename Exception, typename Call> QString messageOf(Call call)
{
    try {
        call();
    } catch (const Exception& error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<nothing thrown>");
}

} // namespace

// Test fixture; the slots run in declaration order, with init and cleanup around each one.
class tst_SqlQuery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void constructorReopensClosedConnection();
    void constructorFailsToOpen();
    void prepareError();
    void execError();
    void firstOnEmptyResult();
    void firstAfterHasRecordsStaysOnFirstRow();
    void driverErrorWhileSteppingIsNoEndOfRows();
    void labelPushedWhileExecutingAndPoppedOnExceptions();
    void statementLog_data();
    void statementLog();
    void statementLogPrecedesErrorMessage();
    void statementLogRejectsUnknownType();
    void statementLogPrintedOnlyUnderBitZero_data();
    void statementLogPrintedOnlyUnderBitZero();
    void insertOrIgnoreReportsNoInsertedRow();
    void dateTimesAreStoredAsUtcWholeSeconds();
    void optionalAndNullValues();
    void queryResultStepsRows();
    void preparedQueryRunsTwiceIndependently();
    void preparedQueryErrors();

private:
    // Lives for the whole run, so its evaluator stays installed across every test.
    std::unique_ptr<DebugEngine::Manager> m_debug;
    // Member rather than local, so the evaluator lambda, which captures this, sees the values each
    // test assigns.
    DebugProbe m_probe;
    // Rebuilt by init and dropped by cleanup, so tables and rows never carry over between tests.
    std::unique_ptr<TestSupport::TestDatabase> m_database;
};

void tst_SqlQuery::initTestCase()
{
    m_debug = std::make_unique<DebugEngine::Manager>();
    m_debug->set_default_enable_eval_function(
        [this](const DebugEngine::Manager::Context& context) { return m_probe.evaluate(context); });
}

void tst_SqlQuery::init()
{
    // Clears the statement bits and the recorded labels left by the previous test.
    m_probe = DebugProbe();
    m_database = std::make_unique<TestSupport::TestDatabase>();
    QVERIFY2(m_database->isValid(), qPrintable(m_database->errorString()));
    // Columns used by the tests below: IdDoor holds Colour values, At holds date-time text and
    // Amount holds integers and floats.
    m_database->exec(
        "CREATE TABLE Probe (Id INTEGER PRIMARY KEY, IdDoor INTEGER, Name TEXT, At TEXT, Amount INTEGER)");
}

void tst_SqlQuery::cleanup()
{
    // The database goes away before the next init builds a new one.
    m_database.reset();
}

void tst_SqlQuery::constructorReopensClosedConnection()
{
    // Closes the shared connection underneath; constructing a SqlQuery is expected to open it
    // again.
    DB::Internal::g_connection.database.close();
    DB::SqlQuery query("DB::Test::reopen");
    QVERIFY(DB::Internal::g_connection.database.isOpen());
    QVERIFY(query.exec("SELECT 1").hasRecords());
}

void tst_SqlQuery::constructorFailsToOpen()
{
    auto& database = DB::Internal::g_connection.database;
    database.close();
    // A path inside directories that do not exist, so the reopen in the SqlQuery constructor
    // fails.
    database.setDatabaseName(m_database->directory() + "/missing/dir/file.sqlite3");
    // The constructor throws, and the message starts with the tag in brackets and the operation
    // "Open (".
    const QString message = messageOf<DB::SqlQueryError>([] { DB::SqlQuery query("DB::Test::open"); });
    QVERIFY2(message.startsWith("[DB::Test::open] Open ("), qPrintable(message));
    // Points the shared connection back at the test file so later tests can open it.
    database.setDatabaseName(m_database->path());
}

void tst_SqlQuery::prepareError()
{
    TestSupport::MessageCapture capture;
    // Forwarding off keeps the expected error log out of the test output while capture still
    // collects it.
    capture.setForwarding(false);
    DB::SqlQuery query("DB::Test::prepare");
    try {
        // "SELEC" is not a keyword, so prepare itself fails, before any exec.
        query.prepare("SELEC Id FROM Probe");
        QFAIL("nothing thrown");
    } catch (const DB::SqlQueryError& error) {
        QVERIFY2(QByteArray(error.what()).startsWith("[DB::Test::prepare] prepare ("), error.what());
        QVERIFY(error.databaseText().contains("syntax error"));
    }
    const QStringList logged = capture.messages();
    // The failure is logged exactly once, with the statement text appended after "SQL: ".
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.first().startsWith("[DB::Test::prepare] Prepare SQL Error: QSqlError("),
             qPrintable(logged.first()));
    QVERIFY2(logged.first().endsWith("SQL: \"SELEC Id FROM Probe\""), qPrintable(logged.first()));
}

void tst_SqlQuery::execError()
{
    // Stores "key" first so that inserting the same key again breaks the UNIQUE constraint the
    // error text is expected to mention.
    DB::Settings::setValue("key", "one");
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);
    DB::SqlQuery query("DB::Test::exec");
    // bindValue returns the query, which lets the call be chained after prepare.
    query.prepare("INSERT INTO Settings VALUES (:Key, :Value)").bindValue(":Key", QString("key"));
    query.bindValue(":Value", QString("two"));
    try {
        query.exec();
        QFAIL("nothing thrown");
    } catch (const DB::SqlQueryError& error) {
        // what() is "[tag] exec (" followed by the driver text, database text and native code,
        // separated by ", ".
        const QByteArray expected = "[DB::Test::exec] exec (" + error.driverText() + ", " +
                                    error.databaseText() + ", " + error.nativeCode() + ")";
        QCOMPARE(QByteArray(error.what()), expected);
        QVERIFY(error.databaseText().contains("UNIQUE"));
        QVERIFY(!error.nativeCode().isEmpty());
    }
    const QStringList logged = capture.messages();
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.first().startsWith("[DB::Test::exec] SQL Error: QSqlError("), qPrintable(logged.first()));
    QVERIFY(logged.first().endsWith("SQL: \"INSERT INTO Settings VALUES (:Key, :Value)\""));
    // The failed insert left the stored value as it was.
    QCOMPARE(DB::Settings::getValue("key"), QString("one"));
}

void tst_SqlQuery::firstOnEmptyResult()
{
    DB::SqlQuery empty("DB::Test::first");
    empty.exec("SELECT Id FROM Probe");
    // ignoreMessage must come before the call; otherwise QtTest fails the test on the unexpected
    // critical message.
    QTest::ignoreMessage(QtCriticalMsg, "[DB::Test::first] SQL returned 0 rows, 1 row was expected");
    try {
        empty.first();
        QFAIL("nothing thrown");
    } catch (const DB::SqlQueryError& error) {
        // The driver reported no error, so all three parts are empty: "(, , )".
        QCOMPARE(QByteArray(error.what()), QByteArray("[DB::Test::first] first (, , )"));
    }

    DB::SqlQuery again("DB::Test::first");
    again.exec("SELECT Id FROM Probe");
    // On an empty result, hasRecords and next both return false instead of throwing.
    QVERIFY(!again.hasRecords());
    QVERIFY(!again.next());
}

void tst_SqlQuery::firstAfterHasRecordsStaysOnFirstRow()
{
    m_database->exec("INSERT INTO Probe (Id, Name) VALUES (1, 'one'), (2, 'two'), (3, 'three')");
    DB::SqlQuery query("DB::Test::rows");
    query.exec("SELECT Id, Name FROM Probe ORDER BY Id");
    // The first hasRecords steps onto row 1; the second finds a current row and does not move.
    QVERIFY(query.hasRecords());
    QVERIFY(query.hasRecords());
    // first() on the row hasRecords already reached stays there and returns the query, so value
    // can be chained.
    QCOMPARE(query.first().value<int>(0), 1);
    QCOMPARE(query.first().value<QString>(1), QString("one"));
    QVERIFY(query.next());
    QCOMPARE(query.value<int>(0), 2);
    QVERIFY(query.next());
    QCOMPARE(query.value<int>(0), 3);
    // Past the first row there were rows: it moves nothing.
    QVERIFY(query.hasRecords());
    QCOMPARE(query.value<int>(0), 3);
    // Past the last row, next keeps returning false on repeated calls.
    QVERIFY(!query.next());
    QVERIFY(!query.next());

    // The loop form reads every row once; first() on the row the loop
    // reached first stays there.
    DB::SqlQuery loop("DB::Test::rows");
    loop.exec("SELECT Id FROM Probe ORDER BY Id");
    // The loop form: next reaches row 1, and first() then confirms it without stepping.
    QVERIFY(loop.next());
    QCOMPARE(loop.first().value<int>(0), 1);
    QList<int> ids{loop.value<int>(0)};
    while (loop.next())
        ids << loop.value<int>(0);
    QCOMPARE(ids, QList<int>({1, 2, 3}));

    // Running the statement again starts from its first row again.
    DB::SqlQuery rerun("DB::Test::rows");
    // Each exec starts the result over from its first row, even when the statement is only rebound
    // and run again.
    rerun.prepare("SELECT Id FROM Probe WHERE Id >= :From ORDER BY Id").bindValue(":From", 1).exec();
    QCOMPARE(rerun.first().value<int>(0), 1);
    // Rebinding :From to 2 keeps the prepared statement; the new run starts at Id 2.
    rerun.bindValue(":From", 2).exec();
    QVERIFY(rerun.hasRecords());
    QCOMPARE(rerun.first().value<int>(0), 2);
    rerun.bindValue(":From", 3).exec();
    QCOMPARE(rerun.first().value<int>(0), 3);
}

void tst_SqlQuery::driverErrorWhileSteppingIsNoEndOfRows()
{
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);
    // abs() of the smallest integer overflows while the second row is
    // computed, after the first row has been handed out.
    m_database->exec("INSERT INTO Probe (Id, Amount) VALUES (1, 1), (2, -9223372036854775807 - 1)");
    DB::SqlQuery query("DB::Test::step");
    query.exec("SELECT abs(Amount) FROM Probe ORDER BY Id");
    QVERIFY(query.hasRecords());
    // Row 1 is read normally before the failing step.
    QCOMPARE(query.value<int>(0), 1);
    // next throws instead of returning false, so a driver error halfway through is not mistaken
    // for the end of the rows.
    const QString message = messageOf<DB::SqlQueryError>([&query] { query.next(); });
    QVERIFY2(message.startsWith("[DB::Test::step] next ("), qPrintable(message));
    QVERIFY2(message.contains("overflow"), qPrintable(message));

    // The driver computes the first row while executing.
    DB::SqlQuery failsOnFirst("DB::Test::step");
    // When the failing row is the first, the error comes from exec, with the operation named
    // "exec".
    QVERIFY(messageOf<DB::SqlQueryError>([&failsOnFirst] {
                failsOnFirst.exec("SELECT abs(Amount) FROM Probe WHERE Id = 2");
            }).startsWith("[DB::Test::step] exec ("));
}

void tst_SqlQuery::labelPushedWhileExecutingAndPoppedOnExceptions()
{
    // No labels are pushed before any query runs.
    QVERIFY(m_probe.currentLabels().empty());

    {
        DB::SqlQuery query("DB::Test::label");
        query.exec("SELECT 1");
        // exec asked about the statement log while its label was pushed.
        const auto asked = m_probe.labelsSeen.at(m_probe.labelsSeen.size() - 1);
        // The label is exactly the query's tag and nothing else.
        QCOMPARE(asked, std::vector<QByteArray>{"DB::Test::label"});
    }
    // Once the query is done, the label has been popped.
    QVERIFY(m_probe.currentLabels().empty());

    {
        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        DB::SqlQuery failing("DB::Test::label");
        // The missing table makes this exec fail while it prepares its SQL.
        QVERIFY_EXCEPTION_THROWN(failing.exec("INSERT INTO Missing VALUES (1)"), DB::SqlQueryError);
        // Prepared fine, failing only while it executes.
        failing.prepare("SELECT abs(-9223372036854775807 - 1)");
        QVERIFY_EXCEPTION_THROWN(failing.exec(), DB::SqlQueryError);
        // A third failure on the same object, again while preparing.
        QVERIFY_EXCEPTION_THROWN(failing.exec("SELECT * FROM NoSuchTable"), DB::SqlQueryError);
    }
    // All three exceptions left the label stack empty.
    QVERIFY(m_probe.currentLabels().empty());

    // An outer label stays below the query's and survives it.
    const auto outer = DebugEngine::add_label("Outer");
    {
        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        DB::SqlQuery failing("DB::Test::label");
        // A NULL key makes the prepared insert fail during exec.
        failing.prepare("INSERT INTO Settings VALUES (NULL, 1)");
        QVERIFY_EXCEPTION_THROWN(failing.exec(), DB::SqlQueryError);
    }
    // The query popped only its own label; "Outer" is still there.
    QCOMPARE(m_probe.currentLabels(), std::vector<QByteArray>{"Outer"});
}

void tst_SqlQuery::statementLog_data()
{
    // tag is passed to the SqlQuery constructor, sql is prepared, bindings maps placeholder names
    // (with their colon) to values, and expected is the single message that must be logged.
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QVariantMap>("bindings");
    QTest::addColumn<QString>("expected");

    // The tag appears in the brackets as given, commas and parentheses included.
    QTest::newRow("one text value") << "DB::DatabaseManagerSettings::getValue(key, default)"
                                    << "SELECT Value FROM DatabaseManagerSettings WHERE `Key` = :Key"
                                    << QVariantMap{{":Key", "DatabaseKey"}}
                                    << "[DB::DatabaseManagerSettings::getValue(key, default)] SQL: SELECT "
                                       "Value FROM DatabaseManagerSettings "
                                       "WHERE `Key` = 'DatabaseKey'";
    // Each newline and the indentation after it collapse to one space; the leading newline gives
    // the two spaces after "SQL:".
    QTest::newRow("multi-line statement on one line")
        << "DB::Test::log"
        << "\n    SELECT `Id`\n                       FROM `Probe`\n                       WHERE `Id` > :Id"
        << QVariantMap{{":Id", 3}} << "[DB::Test::log] SQL:  SELECT `Id` FROM `Probe` WHERE `Id` > 3";
    // :Id must not be replaced inside :IdDoor, and every occurrence of :Id is replaced.
    QTest::newRow("placeholders sharing a prefix")
        << "DB::Test::log"
        << "SELECT Id FROM Probe WHERE IdDoor = :IdDoor AND Id = :Id OR Id = :Id"
        << QVariantMap{{":Id", 7}, {":IdDoor", 12}}
        << "[DB::Test::log] SQL: SELECT Id FROM Probe WHERE IdDoor = 12 AND Id = 7 OR Id = 7";
    // An underscore continues a placeholder name, so :a_b gets 2, and :a at the very end still
    // gets 1.
    QTest::newRow("placeholder at the very end, prefix of an underscored one")
        << "DB::Test::log"
        << "SELECT :a_b, :a" << QVariantMap{{":a", 1}, {":a_b", 2}} << "[DB::Test::log] SQL: SELECT 2, 1";
    // Digits continue a name as well: :a1 and :a10 keep their own values and are not taken for :a.
    QTest::newRow("placeholder that a digit continues")
        << "DB::Test::log"
        << "SELECT :a1, :a, :a10" << QVariantMap{{":a", 1}, {":a1", 2}, {":a10", 3}}
        << "[DB::Test::log] SQL: SELECT 2, 1, 3";
    // The tab stays; "\r\n  " becomes "\r ", because only the newline and the spaces after it
    // collapse.
    QTest::newRow("tabs and carriage returns stay")
        << "DB::Test::log"
        << "SELECT\t:Id,\r\n  :Id" << QVariantMap{{":Id", 4}} << "[DB::Test::log] SQL: SELECT\t4,\r 4";
    // A null QVariant is printed as NULL whatever its type.
    QTest::newRow("null of any type is NULL")
        << "DB::Test::log"
        << "SELECT Id FROM Probe WHERE Name = :Name OR Amount = :Amount"
        << QVariantMap{{":Name", QVariant(QVariant::String)}, {":Amount", QVariant(QVariant::Int)}}
        << "[DB::Test::log] SQL: SELECT Id FROM Probe WHERE Name = NULL OR Amount = NULL";
    // A single quote inside a text value is doubled, as in an SQL literal.
    QTest::newRow("quote doubled") << "DB::Test::log"
                                   << "SELECT Id FROM Probe WHERE Name = :Name"
                                   << QVariantMap{{":Name", "O'Brien"}}
                                   << "[DB::Test::log] SQL: SELECT Id FROM Probe WHERE Name = 'O''Brien'";
    // 16:07:09.500 at an offset of 7200 seconds is 14:07:09 UTC; the milliseconds are dropped and
    // a Z marks UTC.
    QTest::newRow("date-time as its stored text")
        << "DB::Test::log"
        << "SELECT Id FROM Probe WHERE At = :At"
        << QVariantMap{{":At", QDateTime(QDate(2024, 3, 5), QTime(16, 7, 9, 500), Qt::OffsetFromUTC, 7200)}}
        << "[DB::Test::log] SQL: SELECT Id FROM Probe WHERE At = '2024-03-05T14:07:09Z'";
    // Bytes are written as X'hex', true as 1, and a double with six decimals.
    QTest::newRow("bytes, bool and double")
        << "DB::Test::log"
        << "SELECT :Bytes, :Flag, :Ratio"
        << QVariantMap{{":Bytes", QByteArray::fromHex("01ab")}, {":Flag", true}, {":Ratio", 2.0}}
        << "[DB::Test::log] SQL: SELECT X'01ab', 1, 2.000000";
    // Credentials: a PIN's hash and a one-time code's digest, bound under
    // their column's name in a statement on their table.
    QTest::newRow("a PIN hash")
        << "DB::Test::log"
        << "SELECT `RefAccessId` FROM `LockerSecurityPin` WHERE `Value` = :Value"
        << QVariantMap{{":Value", "$2y$06$DemoSecuritySalt00000.abcdefghijklmnopqrstuvwxyz012"}}
        << "[DB::Test::log] SQL: SELECT `RefAccessId` FROM `LockerSecurityPin` WHERE `Value` = <redacted>";
    // Only :Value is hidden in a statement on ParcelOTP; :ParcelId and :Values are different names
    // and are printed.
    QTest::newRow("a digest, beside values that are no secret")
        << "DB::Test::log"
        << "SELECT :ParcelId, :Value, :Values FROM ParcelOTP otp"
        << QVariantMap{{":ParcelId", 12}, {":Value", QByteArray::fromHex("01ab")}, {":Values", "v"}}
        << "[DB::Test::log] SQL: SELECT 12, <redacted>, 'v' FROM ParcelOTP otp";
    // Value on the Settings table is printed, so hiding depends on the table the statement names.
    QTest::newRow("the value of a setting")
        << "DB::Test::log"
        << "SELECT `Key` FROM Settings WHERE Value = :Value" << QVariantMap{{":Value", "x"}}
        << "[DB::Test::log] SQL: SELECT `Key` FROM Settings WHERE Value = 'x'";
    // ParcelOTPs only begins with a credential table's name, so nothing is hidden.
    QTest::newRow("a name that only begins like a credential table")
        << "DB::Test::log"
        << "SELECT :Value AS ParcelOTPs" << QVariantMap{{":Value", "x"}}
        << "[DB::Test::log] SQL: SELECT 'x' AS ParcelOTPs";
}

void tst_SqlQuery::statementLog()
{
    QFETCH(QString, tag);
    QFETCH(QString, sql);
    QFETCH(QVariantMap, bindings);
    QFETCH(QString, expected);

    // Bit 0 on for the statement category, so exec composes the log.
    m_probe.statementBits = DebugEngine::Bits(1);
    const QByteArray tagText = tag.toUtf8();
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);
    DB::SqlQuery query(tagText.constData());
    query.prepare(sql);
    // QVariantMap iterates keys in sorted order, which can differ from the order the placeholders
    // appear; the expected text shows that order does not matter.
    for (auto it = bindings.cbegin(); it != bindings.cend(); ++it)
        query.bindValue(it.key(), it.value());
    query.exec();
    // Exactly one message: the composed statement log.
    QCOMPARE(capture.messages(), QStringList{expected});
}

void tst_SqlQuery::statementLogPrecedesErrorMessage()
{
    m_probe.statementBits = DebugEngine::Bits(1);
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);
    DB::SqlQuery query("DB::Test::log");
    query.prepare("INSERT INTO Settings VALUES (:Key, 'x')").bindValue(":Key", QString());
    // The statement log goes out before exec fails, so both messages appear.
    QVERIFY_EXCEPTION_THROWN(query.exec(), DB::SqlQueryError);
    const QStringList logged = capture.messages();
    QCOMPARE(logged.size(), 2);
    // The null QString key is shown as NULL.
    QCOMPARE(logged.at(0), QString("[DB::Test::log] SQL: INSERT INTO Settings VALUES (NULL, 'x')"));
    QVERIFY(logged.at(1).startsWith("[DB::Test::log] SQL Error:"));

    // Answered without bit 0 the log is still composed: printing is the
    // message handler's decision.
    capture.clear();
    // Bit 1 without bit 0.
    m_probe.statementBits = DebugEngine::Bits(2);
    DB::SqlQuery quiet("DB::Test::log");
    quiet.exec("SELECT 1");
    QCOMPARE(capture.messages(), QStringList{"[DB::Test::log] SQL: SELECT 1"});

    capture.clear();
    // Empty bits: no log is composed at all.
    m_probe.statementBits = DebugEngine::Bits();
    DB::SqlQuery off("DB::Test::log");
    off.exec("SELECT 1");
    QVERIFY(capture.messages().isEmpty());
}

void tst_SqlQuery::statementLogRejectsUnknownType()
{
    m_probe.statementBits = DebugEngine::Bits(1);
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);
    DB::SqlQuery query("DB::Test::log");
    query.prepare("INSERT INTO Probe (Id, Name) VALUES (1, :Name)")
        .bindValue(":Name", QVariant(QDate(2024, 1, 1)));
    // exec throws std::runtime_error with this exact text.
    QCOMPARE(messageOf<std::runtime_error>([&query] { query.exec(); }), QString("Invalid QVariant type"));
    // The type is named in the message, which is logged under the "[DB]" tag rather than the
    // query's tag.
    QCOMPARE(capture.messages(), QStringList{"[DB] Invalid QVariant type QDate"});
    // The statement never ran, and the label went with the exception.
    QCOMPARE(m_database->scalar("SELECT count(*) FROM Probe").toInt(), 0);
    // The exception also popped the query's label.
    QVERIFY(m_probe.currentLabels().empty());
}

void tst_SqlQuery::statementLogPrintedOnlyUnderBitZero_data()
{
    // answer is passed to the child as its evaluator's answer; printed says whether the statement
    // log must reach the child's standard error.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("printed");
    QTest::newRow("environment switch only (2)") << QByteArray("2") << false;
    QTest::newRow("matching rule (1)") << QByteArray("1") << true;
    QTest::newRow("off (0)") << QByteArray("0") << false;
}

void tst_SqlQuery::statementLogPrintedOnlyUnderBitZero()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, printed);
    // Starts this binary again with kChildEnv set to answer, so main calls runChild.
    const TestSupport::ChildResult child = TestSupport::runSelfAsChild(kChildEnv, answer);
    QVERIFY(child.finished);
    const QByteArray& errors = child.standardError;
    QCOMPARE(child.exitStatus, QProcess::NormalExit);
    // Exit code 0 means the insert in the child threw SqlQueryError as required.
    QCOMPARE(child.exitCode, 0);
    // indexOf returns -1 when the text is absent, so log >= 0 means the statement log was printed.
    const int log = errors.indexOf("[DB::Child::exec] SQL: INSERT INTO Settings VALUES (NULL, 1)");
    const int error = errors.indexOf("[DB::Child::exec] SQL Error:");
    // The error message is printed in every case, whatever the answer.
    QVERIFY2(error >= 0, errors.constData());
    QCOMPARE(log >= 0, printed);
    // When the log is printed, it comes before the error.
    if (printed)
        QVERIFY(log < error);
}

void tst_SqlQuery::insertOrIgnoreReportsNoInsertedRow()
{
    // Ids 5 and 9 exist, so the largest rowid is 9.
    m_database->exec("INSERT INTO Probe (Id, Name) VALUES (5, 'five'), (9, 'nine')");
    DB::SqlQuery query("DB::Test::save");
    // Id 5 is already taken, so OR IGNORE skips the insert.
    query.prepare("INSERT OR IGNORE INTO Probe (Id, Name) VALUES (:Id, :Name)")
        .bindValue(":Id", 5)
        .bindValue(":Name", QString("other"))
        .exec();
    // The skipped insert reports 0 affected rows.
    QCOMPARE(query.numRowsAffected(), 0);

    // No Id is given, so SQLite picks one more than the largest rowid, 9 + 1 = 10.
    query.prepare("INSERT OR IGNORE INTO Probe (Name) VALUES (:Name)")
        .bindValue(":Name", QString("new"))
        .exec();
    QCOMPARE(query.numRowsAffected(), 1);
    QCOMPARE(query.lastInsertId().toInt(), 10);
}

void tst_SqlQuery::dateTimesAreStoredAsUtcWholeSeconds()
{
    // 16:07:09.250 at an offset of 7200 seconds, which is 14:07:09 UTC plus 250 ms.
    const QDateTime withOffset(QDate(2024, 3, 5), QTime(16, 7, 9, 250), Qt::OffsetFromUTC, 7200);
    const QDateTime utc(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC);

    DB::SqlQuery insert("DB::Test::save");
    insert.prepare("INSERT INTO Probe (Id, At) VALUES (1, :At)").bindValue(":At", withOffset).exec();
    // An invalid QDateTime is stored as NULL.
    insert.prepare("INSERT INTO Probe (Id, At) VALUES (2, :At)").bindValue(":At", QDateTime()).exec();
    // The generated code also binds a QVariant of the value.
    insert.prepare("INSERT INTO Probe (Id, At) VALUES (3, :At)")
        .bindValue(":At", QVariant(withOffset))
        .exec();
    // Stored as UTC text with whole seconds; the 250 ms are gone.
    QCOMPARE(m_database->scalar("SELECT At FROM Probe WHERE Id = 3").toString(),
             QString("2024-03-05T14:07:09Z"));
    QCOMPARE(m_database->scalar("SELECT At FROM Probe WHERE Id = 1").toString(),
             QString("2024-03-05T14:07:09Z"));
    QVERIFY(m_database->scalar("SELECT At FROM Probe WHERE Id = 2").isNull());

    // An equality condition written with the literal finds the stored row.
    DB::SqlQuery find("DB::Test::find");
    // toSqlLiteral produces the same quoted text that binding stores, so the textual equality
    // finds row 1.
    find.exec("SELECT Id, At FROM Probe WHERE At = " +
              QString::fromStdString(DB::TypeTraits<QDateTime>::toSqlLiteral(utc)));
    QCOMPARE(find.first().value<int>(0), 1);
    const QDateTime read = find.value<QDateTime>(1);
    // Read back as UTC, even though main set a local zone away from UTC.
    QCOMPARE(read, utc);
    QCOMPARE(read.timeSpec(), Qt::UTC);

    DB::SqlQuery nullRead("DB::Test::find");
    nullRead.exec("SELECT At FROM Probe WHERE Id = 2");
    // A NULL column reads back as a null QDateTime.
    QVERIFY(nullRead.first().value<QDateTime>(0).isNull());
}

void tst_SqlQuery::optionalAndNullValues()
{
    DB::SqlQuery insert("DB::Test::save");
    // An empty optional and a null QString are both stored as NULL.
    insert.prepare("INSERT INTO Probe (Id, Amount, Name) VALUES (1, :Amount, :Name)")
        .bindValue(":Amount", DB::optional<int>())
        .bindValue(":Name", QString())
        .exec();
    // An empty but non-null QString is stored as empty text, not NULL.
    insert.prepare("INSERT INTO Probe (Id, Amount, Name) VALUES (2, :Amount, :Name)")
        .bindValue(":Amount", DB::optional<int>(42))
        .bindValue(":Name", QString(""))
        .exec();
    // An optional Colour is stored as its integer, so Blue puts 4 into IdDoor.
    insert.prepare("INSERT INTO Probe (Id, Amount, IdDoor) VALUES (3, :Amount, :Colour)")
        .bindValue(":Amount", DB::optional<float>())
        .bindValue(":Colour", DB::optional<Colour>(Colour::Blue))
        .exec();
    insert.prepare("INSERT INTO Probe (Id, Amount, IdDoor) VALUES (4, :Amount, :Colour)")
        .bindValue(":Amount", DB::optional<float>(2.5f))
        .bindValue(":Colour", DB::optional<Colour>())
        .exec();

    DB::SqlQuery read("DB::Test::find");
    read.exec("SELECT Amount, Name FROM Probe ORDER BY Id");
    QVERIFY(read.hasRecords());
    QVERIFY(read.isNull(0));
    // A NULL column reads as an empty optional.
    QVERIFY(!read.value<DB::optional<int>>(0));
    QVERIFY(read.value<QString>(1).isNull());
    QVERIFY(read.next());
    QCOMPARE(*read.value<DB::optional<int>>(0), 42);
    QVERIFY(!read.value<QString>(1).isNull());
    // The empty string comes back empty and not null, unlike row 1's NULL.
    QVERIFY(read.value<QString>(1).isEmpty());

    DB::SqlQuery more("DB::Test::find");
    more.exec("SELECT Amount, IdDoor FROM Probe WHERE Id >= 3 ORDER BY Id");
    QVERIFY(more.hasRecords());
    // Row 3's Amount was bound from an empty optional<float>, so it is NULL.
    QVERIFY(!more.value<DB::optional<float>>(0));
    QCOMPARE(*more.value<DB::optional<Colour>>(1), Colour::Blue);
    // The same column can also be read as the plain enum.
    QCOMPARE(more.value<Colour>(1), Colour::Blue);
    QVERIFY(more.next());
    QCOMPARE(*more.value<DB::optional<float>>(0), 2.5f);
    QVERIFY(!more.value<DB::optional<Colour>>(1));
}

void tst_SqlQuery::queryResultStepsRows()
{
    m_database->exec("INSERT INTO Probe (Id, Name) VALUES (1, 'one'), (2, 'two')");
    // The loader turns each row into a Row; exec runs the SQL and returns a QueryResult that steps
    // through it.
    DB::PreparedQuery<Row> prepared("SELECT Id, Name FROM Probe ORDER BY Id", &load_row);
    DB::QueryResult<Row> result = prepared.exec();
    auto first = result.next();
    QVERIFY(first);
    QCOMPARE(first->name, QString("one"));
    QCOMPARE(result.next()->id, 2);
    // After the last row, next keeps handing out empty pointers.
    QVERIFY(!result.next());
    QVERIFY(!result.next());

    // A result without a row loader or without a query hands out nothing.
    auto running = std::make_unique<DB::SqlQuery>("DB::Test::rows");
    running->exec("SELECT Id, Name FROM Probe ORDER BY Id");
    // A default RowLoader cannot build rows, so nothing comes out even though the query has rows.
    DB::QueryResult<Row> noLoader(DB::RowLoader<Row>(), std::move(running));
    QVERIFY(!noLoader.next());
    // A null query pointer likewise yields nothing.
    DB::QueryResult<Row> noQuery(&load_row, std::unique_ptr<DB::SqlQuery>());
    QVERIFY(!noQuery.next());

    // A moved-from result hands out nothing.
    DB::QueryResult<Row> taken = prepared.exec();
    // The new result takes over the query and the loader, leaving taken empty.
    DB::QueryResult<Row> owner(std::move(taken));
    QVERIFY(!taken.next());
    // The new owner starts at row 1.
    QCOMPARE(owner.next()->id, 1);
}

void tst_SqlQuery::preparedQueryRunsTwiceIndependently()
{
    m_database->exec("INSERT INTO Probe (Id, Name) VALUES (1, 'one'), (2, 'two'), (3, 'three')");
    DB::PreparedQuery<Row> prepared("SELECT Id, Name FROM Probe ORDER BY Id", &load_row);
    // Each exec gives a result with its own query, so a and b step through the rows independently,
    // as the interleaved reads show.
    DB::QueryResult<Row> a = prepared.exec();
    DB::QueryResult<Row> b = prepared.exec();
    QCOMPARE(a.next()->id, 1);
    QCOMPARE(a.next()->id, 2);
    QCOMPARE(b.next()->id, 1);
    QCOMPARE(a.next()->id, 3);
    QCOMPARE(b.next()->id, 2);
    QVERIFY(!a.next());
}

void tst_SqlQuery::preparedQueryErrors()
{
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);
    DB::PreparedQuery<Row> broken("SELECT Id, Name FROM NoSuchTable", &load_row);
    const QString message = messageOf<DB::SqlQueryError>([&broken] { broken.exec(); });
    // A PreparedQuery runs under the tag "DB::QueryResult<T>::exec", and its bad SQL fails when
    // exec prepares it, not at construction.
    QVERIFY2(message.startsWith("[DB::QueryResult<T>::exec] prepare ("), qPrintable(message));

    // Loose has no INTEGER PRIMARY KEY, so Id can hold NULL.
    m_database->exec("CREATE TABLE Loose (Id INTEGER, Name TEXT)");
    m_database->exec("INSERT INTO Loose VALUES (NULL, 'no key')");
    DB::PreparedQuery<Row> nullKey("SELECT Id, Name FROM Loose", &load_row);
    DB::QueryResult<Row> result = nullKey.exec();
    // load_row's BaseError reaches the caller of next unchanged.
    QCOMPARE(messageOf<DB::BaseError>([&result] { result.next(); }),
             QString("Internal error: found unknown concrete instance"));
}

int main(int argc, char** argv)
{
    // A local zone away from UTC, as on a locker in the field: date-times
    // must not lean on local time.
    qputenv("TZ", "LCK-3");
    // The application object exists before runChild, which relies on Qt's message and SQL
    // machinery.
    QCoreApplication application(argc, argv);
    // Child mode runs only runChild and exits with its code; no test slots run.
    if (qEnvironmentVariableIsSet(kChildEnv))
        return runChild(qgetenv(kChildEnv));
    tst_SqlQuery test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_sqlquery.moc"
