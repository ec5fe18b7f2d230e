#include "db/connection.h"
#include "db/keyvalue.h"
#include "db/manager.h"
#include "support/testdatabase.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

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
};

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
    QCOMPARE(&DB::Manager::instance(), first.get());
    first.reset();
    QVERIFY_EXCEPTION_THROWN(DB::Manager::instance(), std::logic_error);
}

void tst_DbManager::openFailureChangesNothing()
{
    QTemporaryDir dir;
    auto manager = DB::Manager::construct();
    manager->setDatabaseName(dir.filePath("missing/dir/locker.sqlite3"));
    QVERIFY(!manager->open());
    QVERIFY(!DB::Internal::g_connection.database.isOpen());
    QVERIFY(!QFile::exists(dir.filePath("missing")));
}

void tst_DbManager::openAndReopen()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("locker.sqlite3");
    QString error;
    QVERIFY2(TestSupport::createDatabaseFile(path, &error), qPrintable(error));

    auto manager = DB::Manager::construct();
    manager->setDatabaseName(path);
    QVERIFY(manager->open());
    DB::Settings::setValue("master-host", "example.invalid");
    manager.reset();

    // A later manager takes up the same registration and sees the stored data.
    manager = DB::Manager::construct();
    manager->setDatabaseName(path);
    QVERIFY(manager->open());
    QCOMPARE(DB::Settings::getValue("master-host"), QString("example.invalid"));
}

void tst_DbManager::destructionLeavesAnInvalidHandle()
{
    QTemporaryDir dir;
    auto manager = DB::Manager::construct();
    manager->setDatabaseName(dir.filePath("locker.sqlite3"));
    QVERIFY(manager->open());
    QVERIFY(DB::Internal::g_connection.database.isValid());
    manager.reset();
    QVERIFY(!DB::Internal::g_connection.database.isValid());
    QVERIFY(!DB::Internal::g_connection.database.isOpen());
}

void tst_DbManager::schemaScriptsSplitAtStatementEnds()
{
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

QTEST_GUILESS_MAIN(tst_DbManager)
#include "tst_dbmanager.moc"
