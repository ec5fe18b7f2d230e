/*
 * Checks the getters that pages use to read stored settings. Each case opens its own test database
 * and may write one row through DB::Settings before reading it back with a default. The conversion
 * table pins how stored text becomes an integer, a boolean and text. A second case changes the row
 * between reads to show that no answer is kept. A third drops the Settings table, so every read
 * fails and must log once and answer the caller's default.
 */
#include "db/keyvalue.h"
#include "gui/qmlsettingswrapper.h"
#include "support/messagecapture.h"
#include "support/testdatabase.h"

#include <QtTest>

namespace {

// The only key any case reads or writes.
const QString kKey = QStringLiteral("page.some_setting");

} // namespace

class TestQmlSettingsWrapper : public QObject
{
    Q_OBJECT

private slots:
    void conversions_data();
    void conversions();
    void everyCallReadsAfresh();
    void databaseFailureAnswersTheDefault();
};

void TestQmlSettingsWrapper::conversions_data()
{
    QTest::addColumn<QVariant>("stored"); // invalid: no row
    QTest::addColumn<int>("asInt");       // read with the default 7
    QTest::addColumn<bool>("asBoolOrTrue");
    QTest::addColumn<bool>("asBoolOrFalse");
    QTest::addColumn<QString>("asText"); // read with the default "fallback"

    // Only a stored 1 gives true under both defaults. 2, 0 and -1 parse as whole integers and give
    // false. Text that is not a whole integer, such as 12abc, 0x1 or true, gives the default to
    // both the integer and the boolean reads.
    QTest::newRow("42") << QVariant("42") << 42 << false << false << "42";
    QTest::newRow("12abc") << QVariant("12abc") << 7 << true << false << "12abc";
    QTest::newRow("2") << QVariant("2") << 2 << false << false << "2";
    QTest::newRow("1") << QVariant("1") << 1 << true << true << "1";
    QTest::newRow("0") << QVariant("0") << 0 << false << false << "0";
    QTest::newRow("-1") << QVariant("-1") << -1 << false << false << "-1";
    QTest::newRow("the word true") << QVariant("true") << 7 << true << false << "true";
    QTest::newRow("hexadecimal") << QVariant("0x1") << 7 << true << false << "0x1";
    // With no row and with a stored empty string, the numeric reads fall back. The text read,
    // though, answers fallback only when there is no row; a stored empty string comes back as it
    // is.
    QTest::newRow("absent") << QVariant() << 7 << true << false << "fallback";
    QTest::newRow("empty value") << QVariant("") << 7 << true << false << "";
}

void TestQmlSettingsWrapper::conversions()
{
    QFETCH(QVariant, stored);
    QFETCH(int, asInt);
    QFETCH(bool, asBoolOrTrue);
    QFETCH(bool, asBoolOrFalse);
    QFETCH(QString, asText);

    TestSupport::TestDatabase database;
    QVERIFY2(database.isValid(), qPrintable(database.errorString()));
    // An invalid variant writes no row at all, which is what separates the absent case from the
    // stored empty string.
    if (stored.isValid())
        DB::Settings::setValue(kKey, stored.toString());
    QmlSettingsWrapper settings;

    QCOMPARE(settings.getIntValue(kKey, 7), asInt);
    QCOMPARE(settings.getBooleanValue(kKey, true), asBoolOrTrue);
    QCOMPARE(settings.getBooleanValue(kKey, false), asBoolOrFalse);
    const QString text = settings.getValue(kKey, QStringLiteral("fallback"));
    QCOMPARE(text, asText);
    // Whether the default or an empty stored text is answered, the result must be a non-null
    // QString.
    QCOMPARE(text.isNull(), false);
}

void TestQmlSettingsWrapper::everyCallReadsAfresh()
{
    TestSupport::TestDatabase database;
    QVERIFY2(database.isValid(), qPrintable(database.errorString()));
    QmlSettingsWrapper settings;
    QCOMPARE(settings.getIntValue(kKey, 5), 5);
    // The first read answered the default 5; the new row must show at once, so that answer was not
    // cached.
    DB::Settings::setValue(kKey, QStringLiteral("6"));
    QCOMPARE(settings.getIntValue(kKey, 5), 6);
    // The raw UPDATE goes round DB::Settings, so a value kept in that layer would still answer 6
    // here.
    database.exec(QStringLiteral("UPDATE Settings SET `Value` = '8' WHERE `Key` = '%1'").arg(kKey));
    QCOMPARE(settings.getValue(kKey, QString()), QStringLiteral("8"));
    DB::Settings::resetValue(kKey);
    // After resetValue the boolean read answers its default true again.
    QCOMPARE(settings.getBooleanValue(kKey, true), true);
}

// A failing database never reaches the QML engine: each getter logs and
// answers the caller's default.
void TestQmlSettingsWrapper::databaseFailureAnswersTheDefault()
{
    TestSupport::TestDatabase database;
    QVERIFY2(database.isValid(), qPrintable(database.errorString()));
    // The stored 1 would make the getters answer 1 and true. Getting the defaults 7 and false
    // below shows the failure path was taken, not a missing row.
    DB::Settings::setValue(kKey, QStringLiteral("1"));
    database.exec(QStringLiteral("DROP TABLE Settings"));
    QmlSettingsWrapper settings;
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);

    QCOMPARE(settings.getIntValue(kKey, 7), 7);
    QCOMPARE(settings.getBooleanValue(kKey, false), false);
    QCOMPARE(settings.getValue(kKey, QStringLiteral("fallback")), QStringLiteral("fallback"));

    int failures = 0;
    for (const QString& message : capture.messages())
        failures += message.startsWith("[QmlSettingsWrapper::") ? 1 : 0;
    // One line with the wrapper's prefix per getter call: three calls, three lines.
    QCOMPARE(failures, 3);
}

QTEST_GUILESS_MAIN(TestQmlSettingsWrapper)
#include "tst_qmlsettingswrapper.moc"
