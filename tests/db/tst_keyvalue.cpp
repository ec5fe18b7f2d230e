/*
 * Runs the same cases on the Settings and DatabaseManagerSettings key-value tables by passing each
 * table's five static functions as a KeyValueApi row. init() gives every test, and every data row,
 * a fresh TestSupport::TestDatabase, and cleanup() destroys it. The tests check that setValue
 * replaces rather than adds rows, how empty, missing and NULL values read, that keys and values
 * are bound parameters, that the two tables do not share keys, and that a failed prepare throws a
 * DB::SqlQueryError whose text and single log line carry the operation's tag and SQL.
 */
#include "db/errors.h"
#include "db/keyvalue.h"
#include "support/messagecapture.h"
#include "support/testdatabase.h"

#include <QtTest>

#include <functional>
#include <memory>

// Both tables offer the same five operations; the tests run on each.
struct KeyValueApi
{
    // The table name, used both to build raw SQL with arg() and as the model name in error
    // messages.
    const char* model;
    bool (*isSet)(const QString&);
    // The target type selects the getValue overload: the two-argument one with a default here, the
    // strict one-argument one below, which throws on a missing key.
    QString (*getWithDefault)(const QString&, const QString&);
    QString (*get)(const QString&);
    void (*set)(const QString&, const QString&);
    void (*reset)(const QString&);
};
// Needed so QTest::addColumn and QFETCH can carry this struct, as with Operation below.
Q_DECLARE_METATYPE(KeyValueApi)

using Operation = std::function<void()>;
Q_DECLARE_METATYPE(Operation)

class tst_KeyValue : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void operations_data();
    void replaceKeepsOneRow();
    // Forwarding to operations_data makes each of these tests run once per table.
    void replaceKeepsOneRow_data() { operations_data(); }
    void emptyMissingAndNull();
    void emptyMissingAndNull_data() { operations_data(); }
    void resetValue();
    void resetValue_data() { operations_data(); }
    void keysAndValuesAreBoundNotSpliced();
    void keysAndValuesAreBoundNotSpliced_data() { operations_data(); }
    void tablesAreIndependent();
    void missingTableIsAQueryError();
    void tagsAndStatements_data();
    void tagsAndStatements();

private:
    // Held by pointer so init() can make a new database for each test and row, and cleanup() can
    // drop it.
    std::unique_ptr<TestSupport::TestDatabase> m_database;
};

void tst_KeyValue::init()
{
    m_database = std::make_unique<TestSupport::TestDatabase>();
    QVERIFY2(m_database->isValid(), qPrintable(m_database->errorString()));
}

void tst_KeyValue::cleanup()
{
    m_database.reset();
}

void tst_KeyValue::operations_data()
{
    QTest::addColumn<KeyValueApi>("api");
    QTest::newRow("Settings") << KeyValueApi{"Settings",
                                             &DB::Settings::isSet,
                                             &DB::Settings::getValue,
                                             &DB::Settings::getValue,
                                             &DB::Settings::setValue,
                                             &DB::Settings::resetValue};
    QTest::newRow("DatabaseManagerSettings") << KeyValueApi{"DatabaseManagerSettings",
                                                            &DB::DatabaseManagerSettings::isSet,
                                                            &DB::DatabaseManagerSettings::getValue,
                                                            &DB::DatabaseManagerSettings::getValue,
                                                            &DB::DatabaseManagerSettings::setValue,
                                                            &DB::DatabaseManagerSettings::resetValue};
}

void tst_KeyValue::replaceKeepsOneRow()
{
    QFETCH(KeyValueApi, api);
    // The second write replaces the first; the count then proves a single row holds the key.
    api.set("door.open_exceed_time", "30");
    api.set("door.open_exceed_time", "45");
    QCOMPARE(api.get("door.open_exceed_time"), QString("45"));
    QCOMPARE(m_database
                 ->scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE `Key` = 'door.open_exceed_time'")
                              .arg(api.model))
                 .toInt(),
             1);
    QVERIFY(api.isSet("door.open_exceed_time"));
}

void tst_KeyValue::emptyMissingAndNull()
{
    QFETCH(KeyValueApi, api);
    // An empty string is a stored value: the default is not used and the result is empty but not
    // null.
    api.set("empty", "");
    QCOMPARE(api.getWithDefault("empty", "fallback"), QString(""));
    QVERIFY(!api.getWithDefault("empty", "fallback").isNull());
    QVERIFY(api.isSet("empty"));

    // For a missing key the defaulting getter returns the default, while the strict getter throws
    // with the key and model in the message.
    QCOMPARE(api.getWithDefault("missing", "fallback"), QString("fallback"));
    QVERIFY(!api.isSet("missing"));
    try {
        api.get("missing");
        QFAIL("nothing thrown");
    } catch (const std::runtime_error& error) {
        QCOMPARE(QString::fromUtf8(error.what()),
                 QStringLiteral("Key 'missing' from KeyValue Model '%1' not found").arg(api.model));
    }

    // Raw SQL is used because a NULL value is inserted here; the row counts as set, and both
    // getters return a null QString instead of the default.
    m_database->exec(QStringLiteral("INSERT INTO %1 VALUES ('null', NULL)").arg(api.model));
    QVERIFY(api.isSet("null"));
    QVERIFY(api.getWithDefault("null", "fallback").isNull());
    QVERIFY(api.get("null").isNull());

    // The key is UTF-8 in the message.
    const QString key = QString::fromUtf8("chave-ção");
    try {
        api.get(key);
        QFAIL("nothing thrown");
    } catch (const std::runtime_error& error) {
        QVERIFY(QString::fromUtf8(error.what()).contains(key));
    }
}

void tst_KeyValue::resetValue()
{
    QFETCH(KeyValueApi, api);
    // Resetting a key that was never set does not throw.
    api.reset("never-set");
    api.set("LockerController::layout_spec", "{}");
    api.reset("LockerController::layout_spec");
    QVERIFY(!api.isSet("LockerController::layout_spec"));
    QVERIFY_EXCEPTION_THROWN(api.get("LockerController::layout_spec"), std::runtime_error);
}

void tst_KeyValue::keysAndValuesAreBoundNotSpliced()
{
    QFETCH(KeyValueApi, api);
    // Spliced into SQL this key would break the statement or drop Settings; bound, it is stored
    // and read back exactly, and isSet("it") shows nothing was cut at the first quote.
    const QString key = "it's'); DROP TABLE Settings; --";
    const QString value = "x'y\"z";
    api.set(key, value);
    QCOMPARE(api.get(key), value);
    QVERIFY(api.isSet(key));
    QVERIFY(!api.isSet("it"));
}

void tst_KeyValue::tablesAreIndependent()
{
    // The same key in both tables stays separate in each direction.
    DB::DatabaseManagerSettings::setValue("DatabaseKey", "{abc}");
    QVERIFY(!DB::Settings::isSet("DatabaseKey"));
    QCOMPARE(DB::Settings::getValue("DatabaseKey", "none"), QString("none"));
    DB::Settings::setValue("DatabaseKey", "other");
    QCOMPARE(DB::DatabaseManagerSettings::getValue("DatabaseKey"), QString("{abc}"));
}

void tst_KeyValue::missingTableIsAQueryError()
{
    // Without the table every statement fails at prepare, which the tests below rely on.
    m_database->exec("DROP TABLE Settings");
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);
    try {
        DB::Settings::getValue("x", "y");
        QFAIL("nothing thrown");
    } catch (const DB::SqlQueryError& error) {
        QVERIFY2(QByteArray(error.what()).startsWith("[DB::Settings::getValue(key, default)] prepare ("),
                 error.what());
    }
    try {
        DB::Settings::getValue("x");
        QFAIL("nothing thrown");
    } catch (const DB::SqlQueryError& error) {
        // The strict getter runs under the tag of isSet.
        QVERIFY2(QByteArray(error.what()).startsWith("[DB::Settings::isSet] prepare ("), error.what());
    }
    // The writing operations fail the same way.
    QVERIFY_EXCEPTION_THROWN(DB::Settings::setValue("x", "y"), DB::SqlQueryError);
    QVERIFY_EXCEPTION_THROWN(DB::Settings::resetValue("x"), DB::SqlQueryError);
}

void tst_KeyValue::tagsAndStatements_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("statement");

    using DB::DatabaseManagerSettings;
    using DB::Settings;
    // The expected SQL for each operation; %1 is filled with the table name.
    const QString selectOne = "SELECT 1 FROM %1 WHERE `Key` = :Key";
    const QString selectValue = "SELECT Value FROM %1 WHERE `Key` = :Key";
    const QString insert = "INSERT OR REPLACE INTO %1 VALUES (:Key, :Value)";
    const QString remove = "DELETE FROM %1 WHERE `Key` = :Key";

    const QString s = "Settings";
    QTest::newRow("Settings isSet") << s << Operation([] { Settings::isSet("k"); }) << "DB::Settings::isSet"
                                    << selectOne.arg(s);
    QTest::newRow("Settings getValue with default")
        << s << Operation([] { Settings::getValue("k", "d"); }) << "DB::Settings::getValue(key, default)"
        << selectValue.arg(s);
    // The strict getter reports under the isSet tag but runs the SELECT Value statement.
    QTest::newRow("Settings getValue, the tag of isSet")
        << s << Operation([] { Settings::getValue("k"); }) << "DB::Settings::isSet" << selectValue.arg(s);
    QTest::newRow("Settings setValue")
        << s << Operation([] { Settings::setValue("k", "v"); }) << "DB::Settings::setValue" << insert.arg(s);
    QTest::newRow("Settings resetValue")
        << s << Operation([] { Settings::resetValue("k"); }) << "DB::Settings::resetValue" << remove.arg(s);

    const QString m = "DatabaseManagerSettings";
    QTest::newRow("DatabaseManagerSettings isSet")
        << m << Operation([] { DatabaseManagerSettings::isSet("k"); }) << "DB::DatabaseManagerSettings::isSet"
        << selectOne.arg(m);
    QTest::newRow("DatabaseManagerSettings getValue with default")
        << m << Operation([] { DatabaseManagerSettings::getValue("k", "d"); })
        << "DB::DatabaseManagerSettings::getValue(key, default)" << selectValue.arg(m);
    QTest::newRow("DatabaseManagerSettings getValue, the tag of isSet")
        << m << Operation([] { DatabaseManagerSettings::getValue("k"); })
        << "DB::DatabaseManagerSettings::isSet" << selectValue.arg(m);
    QTest::newRow("DatabaseManagerSettings setValue")
        << m << Operation([] { DatabaseManagerSettings::setValue("k", "v"); })
        << "DB::DatabaseManagerSettings::setValue" << insert.arg(m);
    QTest::newRow("DatabaseManagerSettings resetValue")
        << m << Operation([] { DatabaseManagerSettings::resetValue("k"); })
        << "DB::DatabaseManagerSettings::resetValue" << remove.arg(m);
}

void tst_KeyValue::tagsAndStatements()
{
    QFETCH(QString, table);
    QFETCH(Operation, operation);
    QFETCH(QString, tag);
    QFETCH(QString, statement);

    // Without its table every statement fails to prepare, and the error and
    // its log line name the operation's tag and statement.
    m_database->exec("DROP TABLE " + table);
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);
    try {
        operation();
        QFAIL("nothing thrown");
    } catch (const DB::SqlQueryError& error) {
        QVERIFY2(QString::fromUtf8(error.what()).startsWith("[" + tag + "] prepare ("), error.what());
    }
    const QStringList logged = capture.messages();
    // One failure writes exactly one log line, which starts with the tag and ends with the quoted
    // statement.
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.first().startsWith("[" + tag + "] Prepare SQL Error:"), qPrintable(logged.first()));
    QVERIFY2(logged.first().endsWith("SQL: \"" + statement + "\""), qPrintable(logged.first()));
}

QTEST_GUILESS_MAIN(tst_KeyValue)
#include "tst_keyvalue.moc"
