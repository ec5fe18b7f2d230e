/*
 * Tests DB::Manager as a process-wide singleton: construct() registers the one instance,
 * instance() hands it out, and both throw std::logic_error when used out of turn. Most tests open
 * a SQLite file built from the schema, or use TestSupport::TestDatabase, and check how open()
 * creates or keeps the DatabaseKey row in DatabaseManagerSettings. The clean-up tests drive the
 * single-shot cleanUpTimer: each firing reads auto_cleanup_age_days, calls the installed clean-up
 * function with a UTC cut-off or skips it, and re-arms the timer with afterRun or whileDisabled.
 * Because the instance and DB::Internal::g_connection are global, every test must drop its manager
 * before it ends, or the next construct() throws.
 */
#include "db/connection.h"
#include "db/errors.h"
#include "db/keyvalue.h"
#include "db/manager.h"
#include "support/messagecapture.h"
#include "support/testdatabase.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A braced, lower-case UUID text of 38 characters.
bool isDatabaseKey(const QString& text)
{
    // Static, so the pattern is compiled once; ^ and $ anchor it, so the whole text must match and
    // upper-case hex digits fail, e.g. "kept-from-before" does not match.
    static const QRegularExpression form(
        QStringLiteral("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$"));
    return form.match(text).hasMatch();
}

// Schedules far apart, so the interval the timer was re-armed with tells
// which branch a run took; the first check comes at once.
DB::Manager::CleanUpSchedule testSchedule()
{
    DB::Manager::CleanUpSchedule schedule;
    schedule.first = 0ms;
    // Both values fit in an int, which matters because the tests compare them with
    // QTimer::interval() after int(count()).
    schedule.whileDisabled = 7000000ms;
    schedule.afterRun = 9000000ms;
    return schedule;
}

// A database file made from the schema in dir, and a manager opened on it.
std::unique_ptr<DB::Manager> openSchemaFile(const QTemporaryDir& dir, QString* path = nullptr)
{
    // A fixed name inside dir, so calling this twice on the same dir reopens the same file; that
    // is how the tests simulate a restart.
    const QString file = dir.filePath("locker.sqlite3");
    if (path)
        *path = file;
    QString error;
    // The schema file is made only on the first call for a dir, so rows written earlier survive a
    // reopen; qFatal is used because a helper that returns a value cannot use QVERIFY.
    if (!QFile::exists(file) && !TestSupport::createDatabaseFile(file, &error))
        qFatal("%s", qPrintable(error));
    // The returned pointer owns the registered instance; while it lives, another construct()
    // throws, as constructTwice shows.
    auto manager = DB::Manager::construct();
    manager->setDatabaseName(file);
    if (!manager->open())
        qFatal("cannot open %s", qPrintable(file));
    return manager;
}

// Generous: the machine may be slow and loaded (sanitizers, parallel tests).
constexpr int kWaitMs = 20000;

} // namespace

// QtTest runs the private slots in declaration order; a slot ending in _data supplies the rows for
// the slot of the same name.
class tst_DbManager : public QObject
{
    Q_OBJECT

private slots:
    void instanceBeforeConstruct();
    void constructTwice();
    void openFailureChangesNothing();
    void openAndReopen();
    void destructionLeavesAnInvalidHandle();
    void schemaScriptsSplitAtStatementEnds();

    void openEnsuresTheDatabaseKey_data();
    void openEnsuresTheDatabaseKey();
    void renewDatabaseKey();
    void getDatabaseKeyWithoutKeyFails();
    void openWithoutTheSettingsTableThrows();
    void cleanUpTimerStartsWithOneMinute();
    void cleanUpTimer_data();
    void cleanUpTimer();
    void disabledCleanUpReadsTheSettingAgain();
    void failingCleanUpKeepsTheTimerRunning();
    void unreadableSettingKeepsTheTimerRunning();
    void autoCleanUpWithoutInstalledFunction();
};

// Runs first, before any manager exists, so instance() must throw with this exact message.
void tst_DbManager::instanceBeforeConstruct()
{
    try {
        DB::Manager::instance();
        QFAIL("nothing thrown");
    } catch (const std::logic_error& error) {
        QCOMPARE(QByteArray(error.what()), QByteArray("Using an instance not instantiated"));
    }
}

void tst_DbManager::constructTwice()
{
    auto first = DB::Manager::construct();
    try {
        DB::Manager::construct();
        QFAIL("nothing thrown");
    } catch (const std::logic_error& error) {
        QCOMPARE(QByteArray(error.what()), QByteArray("Reconstructing an instance already constructed"));
    }
    // The failed second construct() left the first instance registered; resetting its owner then
    // unregisters it, so instance() throws again.
    QCOMPARE(&DB::Manager::instance(), first.get());
    first.reset();
    QVERIFY_EXCEPTION_THROWN(DB::Manager::instance(), std::logic_error);
}

void tst_DbManager::openFailureChangesNothing()
{
    QTemporaryDir dir;
    auto manager = DB::Manager::construct();
    // The parent directories do not exist, so open() fails; the test then checks that the global
    // connection stays closed and that no directory was created.
    manager->setDatabaseName(dir.filePath("missing/dir/locker.sqlite3"));
    QVERIFY(!manager->open());
    QVERIFY(!DB::Internal::g_connection.database.isOpen());
    QVERIFY(!QFile::exists(dir.filePath("missing")));
}

void tst_DbManager::openAndReopen()
{
    QTemporaryDir dir;
    auto manager = openSchemaFile(dir);
    // Written through the first manager's connection; the second manager reads it from the file,
    // which shows the value was stored rather than kept in memory.
    DB::Settings::setValue("master-host", "example.invalid");
    manager.reset();

    // A later manager takes up the same registration and sees the stored data.
    manager = openSchemaFile(dir);
    QCOMPARE(DB::Settings::getValue("master-host"), QString("example.invalid"));
}

void tst_DbManager::destructionLeavesAnInvalidHandle()
{
    QTemporaryDir dir;
    auto manager = openSchemaFile(dir);
    // Destroying the manager makes the handle invalid, not merely closed.
    QVERIFY(DB::Internal::g_connection.database.isValid());
    manager.reset();
    QVERIFY(!DB::Internal::g_connection.database.isValid());
    QVERIFY(!DB::Internal::g_connection.database.isOpen());
}

void tst_DbManager::schemaScriptsSplitAtStatementEnds()
{
    // Semicolons sit in a line comment, a string literal, a block comment and a trigger body, and
    // none of them may split a statement; the leading comment is dropped from statement 0, the
    // trigger stays whole up to END;, and the last statement counts without a closing semicolon,
    // giving 4.
    const QString script = "-- a comment; with a semicolon\n"
                           "CREATE TABLE `A` (`Key` TEXT DEFAULT ';');\n"
                           "/* block; comment */ CREATE TABLE B (x TEXT);\n"
                           "CREATE TRIGGER t AFTER INSERT ON B BEGIN\n"
                           "  INSERT INTO A VALUES ('x;y');\n"
                           "  DELETE FROM A;\n"
                           "END;\n"
                           "CREATE INDEX i ON B (x)";
    const QStringList statements = TestSupport::splitStatements(script);
    QCOMPARE(statements.size(), 4);
    QCOMPARE(statements.at(0), QString("CREATE TABLE `A` (`Key` TEXT DEFAULT ';');"));
    QVERIFY(statements.at(2).startsWith("CREATE TRIGGER t"));
    QVERIFY(statements.at(2).endsWith("END;"));
    QCOMPARE(statements.at(3), QString("CREATE INDEX i ON B (x)"));
}

void tst_DbManager::openEnsuresTheDatabaseKey_data()
{
    // setup is SQL run on the file before the manager opens it; an empty string inserts no row.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("keptAsIs");

    QTest::newRow("absent key gets one") << QString() << false;
    QTest::newRow("empty key gets one")
        << QString("INSERT INTO DatabaseManagerSettings VALUES ('DatabaseKey', '')") << false;
    QTest::newRow("NULL key gets one")
        << QString("INSERT INTO DatabaseManagerSettings VALUES ('DatabaseKey', NULL)") << false;
    QTest::newRow("existing key is kept")
        << QString("INSERT INTO DatabaseManagerSettings VALUES ('DatabaseKey', 'kept-from-before')") << true;
}

void tst_DbManager::openEnsuresTheDatabaseKey()
{
    QFETCH(QString, setup);
    QFETCH(bool, keptAsIs);

    QTemporaryDir dir;
    const QString path = dir.filePath("locker.sqlite3");
    QString error;
    QVERIFY2(TestSupport::createDatabaseFile(path, &error), qPrintable(error));
    if (!setup.isEmpty()) {
        bool done = false;
        {
            // A separately named connection keeps the manager's connection untouched; the inner
            // block destroys this handle before removeDatabase, which Qt otherwise warns about as
            // still in use.
            QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "setup");
            raw.setDatabaseName(path);
            // done needs both steps; if open() fails, exec is skipped by short-circuiting.
            done = raw.open() && QSqlQuery(raw).exec(setup);
        }
        QSqlDatabase::removeDatabase("setup");
        QVERIFY(done);
    }

    // The file already exists here, so openSchemaFile keeps it and the row inserted by setup is
    // what open() sees.
    auto manager = openSchemaFile(dir);
    const QString key = manager->getDatabaseKey();
    if (keptAsIs)
        QCOMPARE(key, QString("kept-from-before"));
    else
        QVERIFY2(isDatabaseKey(key), qPrintable(key));
    QCOMPARE(DB::DatabaseManagerSettings::getValue("DatabaseKey"), key);

    // Across a restart the key stays what it is.
    manager.reset();
    manager = openSchemaFile(dir);
    QCOMPARE(manager->getDatabaseKey(), key);
}

void tst_DbManager::renewDatabaseKey()
{
    // TestDatabase leaves a manager registered and open, so instance() resolves to it.
    TestSupport::TestDatabase database;
    QVERIFY2(database.isValid(), qPrintable(database.errorString()));
    DB::Manager& manager = DB::Manager::instance();
    const QString before = manager.getDatabaseKey();
    const QString renewed = manager.renewDatabaseKey();
    QVERIFY2(isDatabaseKey(renewed), qPrintable(renewed));
    QVERIFY(renewed != before);
    QCOMPARE(manager.getDatabaseKey(), renewed);
    // Renewing replaces the row rather than adding one, so exactly one DatabaseKey row remains.
    QCOMPARE(
        database.scalar("SELECT COUNT(*) FROM DatabaseManagerSettings WHERE `Key` = 'DatabaseKey'").toInt(),
        1);
}

void tst_DbManager::getDatabaseKeyWithoutKeyFails()
{
    TestSupport::TestDatabase database;
    QVERIFY2(database.isValid(), qPrintable(database.errorString()));
    // With every row gone, getDatabaseKey fails the same way as the strict KeyValue getter, with a
    // runtime_error naming the key and the model.
    database.exec("DELETE FROM DatabaseManagerSettings");
    try {
        DB::Manager::instance().getDatabaseKey();
        QFAIL("nothing thrown");
    } catch (const std::runtime_error& error) {
        QCOMPARE(QByteArray(error.what()),
                 QByteArray("Key 'DatabaseKey' from KeyValue Model 'DatabaseManagerSettings' not found"));
    }
}

void tst_DbManager::openWithoutTheSettingsTableThrows()
{
    QTemporaryDir dir;
    auto manager = DB::Manager::construct();
    // The file does not exist, so SQLite creates an empty database with no schema; open() then
    // throws a SqlQueryError from reading the settings table instead of returning false.
    manager->setDatabaseName(dir.filePath("no-schema.sqlite3"));
    try {
        manager->open();
        QFAIL("nothing thrown");
    } catch (const DB::SqlQueryError& error) {
        QVERIFY2(QByteArray(error.what())
                     .startsWith("[DB::DatabaseManagerSettings::getValue(key, default)] prepare ("),
                 error.what());
    }
}

void tst_DbManager::cleanUpTimerStartsWithOneMinute()
{
    auto manager = DB::Manager::construct();
    // The timer is already running after construct(), before any open(), with the 60000 ms first
    // interval.
    const QTimer& timer = manager->cleanUpTimer();
    QVERIFY(timer.isActive());
    QVERIFY(timer.isSingleShot());
    QCOMPARE(timer.interval(), 60000);

    // Unless a test shortens them: an hour while disabled, 8 hours after a run.
    const DB::Manager::CleanUpSchedule defaults;
    QCOMPARE(defaults.first, 60000ms);
    QCOMPARE(defaults.whileDisabled, 3600000ms);
    QCOMPARE(defaults.afterRun, 28800000ms);
}

void tst_DbManager::cleanUpTimer_data()
{
    // ageDays is written to auto_cleanup_age_days, runs tells whether the clean-up function is
    // called, and days is the expected distance of the cut-off back from now.
    QTest::addColumn<QString>("ageDays");
    QTest::addColumn<bool>("runs");
    QTest::addColumn<int>("days");

    // Only whole decimal text enables a run: "30d" and "0x1E" are rejected instead of being read
    // as 30, "010" gives 10, and "-2" still runs, with the cut-off 2 days ahead.
    QTest::newRow("absent: no run") << QString() << false << 0;
    QTest::newRow("0: no run") << QString("0") << false << 0;
    QTest::newRow("not a number: no run") << QString("thirty") << false << 0;
    QTest::newRow("number with trailing text: no run") << QString("30d") << false << 0;
    QTest::newRow("hexadecimal text: no run") << QString("0x1E") << false << 0;
    QTest::newRow("30: cut-off 30 days back") << QString("30") << true << 30;
    QTest::newRow("leading zero is still decimal") << QString("010") << true << 10;
    QTest::newRow("negative: cut-off in the future") << QString("-2") << true << -2;
}

void tst_DbManager::cleanUpTimer()
{
    QFETCH(QString, ageDays);
    QFETCH(bool, runs);
    QFETCH(int, days);

    TestSupport::TestDatabase database;
    QVERIFY2(database.isValid(), qPrintable(database.errorString()));
    // A null ageDays means the setting is absent, so nothing is written; "0" and the other texts
    // are written as given.
    if (!ageDays.isNull())
        DB::DatabaseManagerSettings::setValue("auto_cleanup_age_days", ageDays);

    DB::Manager& manager = DB::Manager::instance();
    std::vector<QDateTime> cutoffs;
    // The second argument is ignored and 0 returned; only the cut-off of each call is recorded.
    manager.setAutoCleanUpFunction([&cutoffs](const QDateTime& cutoff, int) {
        cutoffs.push_back(cutoff);
        return 0;
    });
    // Taken before the schedule is set, because first is 0 and the run can start as soon as events
    // are processed; before and after bound the cut-off.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    manager.setCleanUpSchedule(testSchedule());

    // The expected re-armed interval names the branch: 9000000 when the row runs, 7000000 when it
    // does not.
    const int rearmed = int((runs ? testSchedule().afterRun : testSchedule().whileDisabled).count());
    QTRY_COMPARE_WITH_TIMEOUT(manager.cleanUpTimer().interval(), rearmed, kWaitMs);
    // The changed interval alone is not taken as proof that the run ended; the test also waits for
    // isCleaningUp() to turn false before reading cutoffs.
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isCleaningUp(), kWaitMs);
    QVERIFY(manager.cleanUpTimer().isActive());
    const QDateTime after = QDateTime::currentDateTimeUtc();

    if (!runs) {
        QVERIFY(cutoffs.empty());
        return;
    }
    // afterRun is 9000000 ms, so exactly one call happens within the test.
    QCOMPARE(cutoffs.size(), std::size_t(1));
    const QDateTime cutoff = cutoffs.front();
    QCOMPARE(cutoff.timeSpec(), Qt::UTC);
    // The cut-off is now minus days in UTC: for "30" at 12:00 it lies between before and after
    // moved 30 days back; for "-2" both bounds move 2 days forward.
    QVERIFY(cutoff >= before.addDays(-days));
    QVERIFY(cutoff <= after.addDays(-days));
}

void tst_DbManager::disabledCleanUpReadsTheSettingAgain()
{
    TestSupport::TestDatabase database;
    QVERIFY2(database.isValid(), qPrintable(database.errorString()));
    DB::Manager& manager = DB::Manager::instance();
    int runs = 0;
    manager.setAutoCleanUpFunction([&runs](const QDateTime&, int) {
        ++runs;
        return 0;
    });

    DB::Manager::CleanUpSchedule schedule = testSchedule();
    // A 5 ms whileDisabled makes the disabled check repeat quickly; the setting is read again on
    // each firing, so writing it later takes effect without a new schedule.
    schedule.whileDisabled = 5ms;
    manager.setCleanUpSchedule(schedule);
    // Disabled: the timer keeps coming back on the short interval.
    QTRY_COMPARE_WITH_TIMEOUT(manager.cleanUpTimer().interval(), 5, kWaitMs);
    QCOMPARE(runs, 0);

    DB::DatabaseManagerSettings::setValue("auto_cleanup_age_days", "30");
    // After "30" is stored, the next short firing runs once and re-arms with afterRun.
    QTRY_COMPARE_WITH_TIMEOUT(runs, 1, kWaitMs);
    QCOMPARE(manager.cleanUpTimer().interval(), int(schedule.afterRun.count()));
}

void tst_DbManager::failingCleanUpKeepsTheTimerRunning()
{
    TestSupport::TestDatabase database;
    QVERIFY2(database.isValid(), qPrintable(database.errorString()));
    DB::DatabaseManagerSettings::setValue("auto_cleanup_age_days", "30");
    DB::Manager& manager = DB::Manager::instance();
    int runs = 0;
    // Every call throws DB::BaseError, so each firing exercises the failure path.
    manager.setAutoCleanUpFunction([&runs](const QDateTime&, int) -> int {
        ++runs;
        throw DB::BaseError("Internal error: found unknown concrete instance");
    });

    // Log lines are collected for the checks below instead of going to the test output.
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);
    DB::Manager::CleanUpSchedule schedule = testSchedule();
    // A 5 ms afterRun makes the failing runs repeat; reaching two runs shows the timer was
    // re-armed after a failure.
    schedule.afterRun = 5ms;
    manager.setCleanUpSchedule(schedule);
    // The exception stays in the slot; the next run is already scheduled.
    QTRY_VERIFY_WITH_TIMEOUT(runs >= 2, kWaitMs);
    QVERIFY(manager.cleanUpTimer().isActive());
    // Each failure logs one line, the prefix followed by the exception's what() text.
    QVERIFY(capture.messages().size() >= 2);
    QCOMPARE(
        capture.messages().first(),
        QString("[DB::Manager] Automatic clean-up failed: Internal error: found unknown concrete instance"));
}

void tst_DbManager::unreadableSettingKeepsTheTimerRunning()
{
    TestSupport::TestDatabase database;
    QVERIFY2(database.isValid(), qPrintable(database.errorString()));
    DB::Manager& manager = DB::Manager::instance();
    int runs = 0;
    manager.setAutoCleanUpFunction([&runs](const QDateTime&, int) {
        ++runs;
        return 0;
    });
    // Without the table the setting cannot be read; the manager logs this, treats the clean-up as
    // disabled and re-arms with whileDisabled.
    database.exec("DROP TABLE DatabaseManagerSettings");

    TestSupport::MessageCapture capture;
    capture.setForwarding(false);
    manager.setCleanUpSchedule(testSchedule());
    QTRY_COMPARE_WITH_TIMEOUT(manager.cleanUpTimer().interval(), int(testSchedule().whileDisabled.count()),
                              kWaitMs);
    QVERIFY(manager.cleanUpTimer().isActive());
    QCOMPARE(runs, 0);
    QVERIFY(!capture.messages().isEmpty());
    // Only the prefix is compared; the rest is the database error text.
    QVERIFY2(capture.messages().last().startsWith("[DB::Manager] Could not read auto_cleanup_age_days: "),
             qPrintable(capture.messages().last()));
}

void tst_DbManager::autoCleanUpWithoutInstalledFunction()
{
    auto manager = DB::Manager::construct();
    // No clean-up function was installed and the manager was never opened, so autoCleanUp throws
    // std::logic_error.
    QVERIFY_EXCEPTION_THROWN(manager->autoCleanUp(QDateTime::currentDateTimeUtc()), std::logic_error);
}

QTEST_GUILESS_MAIN(tst_DbManager)
#include "tst_dbmanager.moc"
