// The program's options with their defaults, and the master's address made
// from the settings and the options (the TLS flag's truth table included),
// on a database made from the schema.

#include "app/lockeroptions.h"
#include "db/keyvalue.h"
#include "support/testdatabase.h"

#include <QtTest>

namespace {

// The options in the order the application classes and the entry add them.
void addAllOptions(QCommandLineParser& parser, const QString& serialCode)
{
    parser.addHelpOption();
    parser.addVersionOption();
    // The path given here is what the defaults row "config" expects back, so the two must change
    // together.
    addConfigOption(parser, "/etc/Velquor/settings.conf");
    // serialCode becomes the default of serial-code; a null one leaves that option with no
    // default, which serialCodeWithoutDefault checks.
    addApplicationOptions(parser, serialCode);
    addCommonOptions(parser);
    addEntryOptions(parser);
}

} // namespace

// GUI-less: the parser checks need no screen, and each masterAddress row opens its own test
// database.
class TestShellOptions : public QObject
{
    Q_OBJECT

private slots:
    void defaults_data();
    void defaults();
    void serialCodeWithoutDefault();
    void masterAddress_data();
    void masterAddress();
};

// One row per option: the value it shows when the command line does not name it; serial-code's
// expected value is the code defaults() hands to addAllOptions.
void TestShellOptions::defaults_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("value");

    QTest::newRow("config") << "config"
                            << "/etc/Velquor/settings.conf";
    QTest::newRow("serial-code") << "serial-code"
                                 << "LinuxMachineId:abc";
    QTest::newRow("database") << "database"
                              << "locker-controller.sqlite3";
    QTest::newRow("master-host") << "master-host"
                                 << "127.0.0.1";
    QTest::newRow("master-port") << "master-port"
                                 << "5823";
    QTest::newRow("master-ssl") << "master-ssl"
                                << "y";
    QTest::newRow("hmi-port") << "hmi-port"
                              << "/dev/ttyAMA0";
    QTest::newRow("theme") << "theme"
                           << "orange";
    QTest::newRow("barcode-scanner")
        << "barcode-scanner"
        << "/dev/input/by-id/usb-Datalogic_ADC__Inc._Handheld_Barcode_Scanner_S_N_G16B19243-event-kbd";
}

void TestShellOptions::defaults()
{
    QFETCH(QString, option);
    QFETCH(QString, value);

    QCommandLineParser parser;
    addAllOptions(parser, "LinuxMachineId:abc");
    QVERIFY(parser.parse({"locker-controller"}));
    QCOMPARE(parser.value(option), value);
    // A value that comes from the default leaves isSet false: only a name on the command line sets
    // it.
    QVERIFY(!parser.isSet(option));
    // Every option takes a value named after it.
    QVERIFY(parser.parse({"locker-controller", "--" + option, "given"}));
    QCOMPARE(parser.value(option), QString("given"));
}

void TestShellOptions::serialCodeWithoutDefault()
{
    QCommandLineParser parser;
    addAllOptions(parser, QString());
    QVERIFY(parser.parse({"locker-controller"}));
    // isNull, not isEmpty: with no default the parser gives a null string rather than an empty
    // one.
    QVERIFY(parser.value("serial-code").isNull());
    QVERIFY(parser.parse({"locker-controller", "--serial-code", "GIVEN-1"}));
    QCOMPARE(parser.value("serial-code"), QString("GIVEN-1"));
}

void TestShellOptions::masterAddress_data()
{
    QTest::addColumn<QStringList>("settings"); // host, port, ssl; null: absent
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("ssl");

    // Three null entries: no setting is stored, so the options' defaults alone decide.
    const QStringList none{QString(), QString(), QString()};
    QTest::newRow("defaults") << none << QStringList{} << "127.0.0.1" << 5823 << true;
    QTest::newRow("settings") << QStringList{"master.example", "6000", "n"} << QStringList{}
                              << "master.example" << 6000 << false;
    QTest::newRow("options over settings")
        << QStringList{"master.example", "6000", "n"}
        << QStringList{"--master-host", "10.0.0.9", "--master-port", "7000", "--master-ssl", "yes"}
        << "10.0.0.9" << 7000 << true;
    // One option overrides only its own field: the port comes from the option, the host and TLS
    // flag still from the settings.
    QTest::newRow("an option alone") << QStringList{"master.example", "6000", "n"}
                                     << QStringList{"--master-port", "7000"} << "master.example" << 7000
                                     << false;
    // A port setting that is no number yields 0, not the default 5823: a present setting is used
    // even when it does not convert.
    QTest::newRow("port setting no number")
        << QStringList{QString(), "five", QString()} << QStringList{} << "127.0.0.1" << 0 << true;
    QTest::newRow("port option no number")
        << none << QStringList{"--master-port", "x"} << "127.0.0.1" << 0 << true;

    // The TLS flag: "yes", "y" and "1" in any letter case.
    const struct
    {
        // Compared as given: "yes " with its trailing space, "true" and "on" all count as off.
        const char* value;
        bool on;
    } flags[] = {{"y", true}, {"Y", true},     {"yes", true}, {"YES", true}, {"Yes", true},
                 {"1", true}, {"n", false},    {"no", false}, {"0", false},  {"true", false},
                 {"", false}, {"yes ", false}, {"on", false}};
    // Each flag gives two rows: the setting alone, and the option over a setting of the opposite
    // value, so the second passes only if the option decides.
    for (const auto& flag : flags) {
        QTest::newRow(qPrintable(QStringLiteral("setting ssl '%1'").arg(flag.value)))
            << QStringList{QString(), QString(), flag.value} << QStringList{} << "127.0.0.1" << 5823
            << flag.on;
        // For "" the setting is "y" and the option is empty: expected off, so an option given
        // empty still overrides a setting that is on.
        QTest::newRow(qPrintable(QStringLiteral("option ssl '%1'").arg(flag.value)))
            << QStringList{QString(), QString(), flag.on ? "n" : "y"}
            << QStringList{"--master-ssl", flag.value} << "127.0.0.1" << 5823 << flag.on;
    }
}

void TestShellOptions::masterAddress()
{
    QFETCH(QStringList, settings);
    QFETCH(QStringList, arguments);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, ssl);

    // The settings are stored in this row's own test database; a failed open stops the row with
    // its error.
    TestSupport::TestDatabase database;
    QVERIFY2(database.isValid(), qPrintable(database.errorString()));
    const QStringList keys{"master-host", "master-port", "master-ssl"};
    for (int i = 0; i < keys.size(); ++i) {
        // Only a non-null entry is stored; an empty one is stored as empty, so the "setting ssl
        // ''" row gets an empty flag, read as off, where an absent one falls back to on.
        if (!settings.at(i).isNull())
            DB::Settings::setValue(keys.at(i), settings.at(i));
    }
    QCommandLineParser parser;
    addAllOptions(parser, "S-1");
    // The program name is put first, as argv would hold it.
    QVERIFY(parser.parse(QStringList{"locker-controller"} + arguments));

    const MasterAddress address = resolveMasterAddress(parser);
    QCOMPARE(address.host, host);
    QCOMPARE(address.port, port);
    QCOMPARE(address.ssl, ssl);
}

QTEST_GUILESS_MAIN(TestShellOptions)
#include "tst_shelloptions.moc"
