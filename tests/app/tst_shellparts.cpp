// The shell's pieces that need no database: the directories of the
// environment, the serial code and its sources, the choice of the barcode
// device, the merging of device reloads, and the end of a program that has
// no serial code.

#include "app/barcodedevice.h"
#include "app/devicereload.h"
#include "app/directories.h"
#include "app/frontend.h"
#include "app/serialcode.h"
#include "support/childprocess.h"
#include "support/messagecapture.h"
#include "support/unwrittenfifo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <dirent.h>
#include <vector>

namespace {

// Set in the child's environment by runSelfAsChild, carrying the scenario; main tests for it
// before anything else, to run the program instead of the tests.
constexpr char kChildEnv[] = "TST_SHELLPARTS_CHILD";

// True only when the file opened and every byte went out; empty content writes nothing and still
// gives true, leaving an empty file, which the barcode and serial-code rows rely on.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// cpuinfo texts: a key, tabs, a colon and the value on each line. The rows expect the code's
// prefix chosen by the Hardware line and its digits taken from the Serial line.
const char kRaspberryPi2[] = "processor\t: 0\nmodel name\t: ARMv7 Processor rev 5 (v7l)\n"
                             "Hardware\t: BCM2709\nRevision\t: a01041\nSerial\t\t: 00000000abcd1234\n";
const char kRaspberryPi3[] = "Hardware\t: BCM2835\nSerial\t\t: 00000000abcd1234\n";
// A Hardware line of neither kind: its Serial line is not used and the machine id decides.
const char kOtherBoard[] = "Hardware\t: Generic DT based system\nSerial\t\t: 00000000abcd1234\n";
// A known Hardware line but no Serial line: the machine id decides.
const char kNoSerial[] = "Hardware\t: BCM2709\nRevision\t: a01041\n";
const char kPc[] = "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Some CPU\n";

// The serial code's sources as files of the folder, none of them there yet.
SerialCodeSources sourcesIn(const QTemporaryDir& dir)
{
    // Only the paths are set; each row writes the files it needs, and an absent file is one of the
    // cases.
    SerialCodeSources sources;
    sources.serialCodeFile = dir.filePath("serial_code");
    sources.cpuInfoFile = dir.filePath("cpuinfo");
    sources.machineIdFile = dir.filePath("machine-id");
    return sources;
}

// The child: the program with its serial-code sources in a folder that
// holds no serial code, given as the variable's value; after a tab, the
// value of the option serial-code, when it is given.
int runWithoutSerialCode(int argc, char** argv)
{
    // Split on the tab: "folder" alone gives one field (option not given), "folder\t" gives two
    // with an empty value, so an empty option is still passed on.
    const QList<QByteArray> scenario = qgetenv(kChildEnv).split('\t');
    const QByteArray nowhere = scenario.first();
    ShellSetup setup;
    // All three sources lie in the folder, where the parent wrote at most serial_code.
    setup.serialCode.serialCodeFile = QString::fromLocal8Bit(nowhere + "/serial_code");
    setup.serialCode.cpuInfoFile = QString::fromLocal8Bit(nowhere + "/cpuinfo");
    setup.serialCode.machineIdFile = QString::fromLocal8Bit(nowhere + "/machine-id");
    // option and value are kept alive here because arguments holds pointers into their data until
    // runLockerProgram returns.
    QByteArray option("--serial-code");
    QByteArray value = scenario.value(1);
    std::vector<char*> arguments(argv, argv + argc);
    if (scenario.size() > 1) {
        arguments.push_back(option.data());
        arguments.push_back(value.data());
    }
    // count, like argc, leaves out the null pointer pushed next, which ends the list as argv's
    // last entry does.
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    return runLockerProgram(count, arguments.data(), setup);
}

} // namespace

class TestShellParts : public QObject
{
    Q_OBJECT

private slots:
    void directories_data();
    void directories();
    void serialCode_data();
    void serialCode();
    void serialCodeFileThatIsAFifo();
    void barcodeDevice_data();
    void barcodeDevice();
    void barcodeDeviceLaterEntryWins();
    void barcodeDeviceWithoutFolder();
    void reloadJoinsThePendingOne();
    void reloadAgainOnceDone();
    void noSerialCodeEndsWithStatusOne_data();
    void noSerialCodeEndsWithStatusOne();
};

// Each row gives an environment as NAME=value entries and the five directories expected, in the
// order of the column's comment.
void TestShellParts::directories_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("expected"); // runtime, state, cache, logs, configuration

    const QStringList defaults{"/run/Velquor", "/var/lib/Velquor", "/var/cache/Velquor", "/var/log/Velquor",
                               "/etc/Velquor"};
    QTest::newRow("none set") << QStringList{"PATH=/usr/bin", "HOME=/root"} << defaults;
    QTest::newRow("all set") << QStringList{"RUNTIME_DIRECTORY=/r", "STATE_DIRECTORY=/s",
                                            "CACHE_DIRECTORY=/c", "LOGS_DIRECTORY=/l",
                                            "CONFIGURATION_DIRECTORY=/e"}
                             << QStringList{"/r", "/s", "/c", "/l", "/e"};
    // Only the part before the first colon counts: "/x:/y:/z" gives "/x", "/a:/b" gives "/a".
    QTest::newRow("cut at the first colon")
        << QStringList{"CONFIGURATION_DIRECTORY=/a:/b", "LOGS_DIRECTORY=/x:/y:/z"}
        << QStringList{"/run/Velquor", "/var/lib/Velquor", "/var/cache/Velquor", "/x", "/a"};
    // A variable present but empty gives an empty directory, not the default.
    QTest::newRow("present but empty")
        << QStringList{"LOGS_DIRECTORY="}
        << QStringList{"/run/Velquor", "/var/lib/Velquor", "/var/cache/Velquor", "", "/etc/Velquor"};
    // ":/b" cuts to the empty part before the colon, again not the default.
    QTest::newRow("starting with a colon")
        << QStringList{"STATE_DIRECTORY=:/b"}
        << QStringList{"/run/Velquor", "", "/var/cache/Velquor", "/var/log/Velquor", "/etc/Velquor"};
    QTest::newRow("later entry wins")
        << QStringList{"CACHE_DIRECTORY=/first", "CACHE_DIRECTORY=/second"}
        << QStringList{"/run/Velquor", "/var/lib/Velquor", "/second", "/var/log/Velquor", "/etc/Velquor"};
    // The name must match whole and in its case; these three leave every default.
    QTest::newRow("other names alike")
        << QStringList{"XLOGS_DIRECTORY=/a", "LOGS_DIRECTORYX=/b", "logs_directory=/c"} << defaults;
}

void TestShellParts::directories()
{
    QFETCH(QStringList, environment);
    QFETCH(QStringList, expected);
    // The environment comes in as a list, so the rows never touch the test's own.
    const ApplicationDirectories found = directoriesFromEnvironment(environment);
    const QStringList actual{found.runtime, found.state, found.cache, found.logs, found.configuration};
    QCOMPARE(actual, expected);
    for (const QString& directory : actual)
        QVERIFY2(!directory.isNull(), "a present variable gives an empty directory, never a null one");
}

void TestShellParts::serialCode_data()
{
    QTest::addColumn<QByteArray>("serialFile"); // null: no file
    QTest::addColumn<QByteArray>("cpuInfo");
    QTest::addColumn<QByteArray>("machineId");
    QTest::addColumn<QString>("expected"); // null: none
    // Why the serial-code file was not used; empty: nothing logged.
    QTest::addColumn<QString>("logged");

    // A null array writes no file; QByteArray("") writes an empty one, and the rows expect
    // different log lines for the two.
    const QByteArray none;
    // The newline is not part of the code: the expected codes end before it.
    const QByteArray id("0123456789abcdef0123456789abcdef\n");
    // The file's code is trimmed of its blanks and newline, and a file that is used logs nothing.
    QTest::newRow("file wins over everything")
        << QByteArray(" LOCKER-42 \n") << QByteArray(kRaspberryPi2) << id << "LOCKER-42" << "";
    QTest::newRow("an empty file counts as none")
        << QByteArray("") << QByteArray(kRaspberryPi2) << id << "RPI:00000000abcd1234" << "it is empty or blank";
    QTest::newRow("a blank file counts as none")
        << QByteArray(" \n\t\n") << QByteArray(kPc) << id << "LinuxMachineId:0123456789abcdef0123456789abcdef"
        << "it is empty or blank";
    // 5000 bytes, past the 4096-byte limit the logged reason names.
    QTest::newRow("a file too large to be a code")
        << QByteArray(5000, 'A') << QByteArray(kPc) << id << "LinuxMachineId:0123456789abcdef0123456789abcdef"
        << "larger than 4096 bytes";
    // Read as text it would end at the NUL: the locker would take
    // "LOCKER" for its name.
    QTest::newRow("a file holding a NUL byte counts as none")
        << QByteArray("LOCKER\0-42\n", 11) << QByteArray(kRaspberryPi3) << id << "RPI3:00000000abcd1234"
        << "it holds a NUL byte";
    // The literal is split so that \0 is not read together with the digits after it as one octal
    // escape; its 18 bytes keep the NUL.
    QTest::newRow("a machine id holding a NUL byte counts as none")
        << none << QByteArray(kPc) << QByteArray("0123\0" "456789abcdef\n", 18) << QString() << "";
    // A machine id of only a newline is empty once trimmed, so no code.
    QTest::newRow("an empty machine id counts as none")
        << none << QByteArray(kPc) << QByteArray("\n") << QString() << "";
    QTest::newRow("BCM27 gives RPI") << none << QByteArray(kRaspberryPi2) << id << "RPI:00000000abcd1234" << "";
    QTest::newRow("BCM28 gives RPI3") << none << QByteArray(kRaspberryPi3) << id << "RPI3:00000000abcd1234" << "";
    QTest::newRow("other hardware falls back to the machine id")
        << none << QByteArray(kOtherBoard) << id << "LinuxMachineId:0123456789abcdef0123456789abcdef" << "";
    QTest::newRow("no processor serial")
        << none << QByteArray(kNoSerial) << id << "LinuxMachineId:0123456789abcdef0123456789abcdef" << "";
    QTest::newRow("a PC") << none << QByteArray(kPc) << id
                          << "LinuxMachineId:0123456789abcdef0123456789abcdef" << "";
    // The processor serial needs no machine id.
    QTest::newRow("Raspberry Pi without machine id")
        << none << QByteArray(kRaspberryPi2) << none << "RPI:00000000abcd1234" << "";
    // No source gives a null code, not an empty one.
    QTest::newRow("nothing at all") << none << none << none << QString() << "";
    QTest::newRow("PC without machine id") << none << QByteArray(kPc) << none << QString() << "";
}

void TestShellParts::serialCode()
{
    QFETCH(QByteArray, serialFile);
    QFETCH(QByteArray, cpuInfo);
    QFETCH(QByteArray, machineId);
    QFETCH(QString, expected);
    QFETCH(QString, logged);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const SerialCodeSources sources = sourcesIn(dir);
    // Only the non-null columns become files, so the sources exist exactly as the row says.
    if (!serialFile.isNull())
        QVERIFY(writeFile(sources.serialCodeFile, serialFile));
    if (!cpuInfo.isNull())
        QVERIFY(writeFile(sources.cpuInfoFile, cpuInfo));
    if (!machineId.isNull())
        QVERIFY(writeFile(sources.machineIdFile, machineId));

    // Messages are captured from here, so only what deriveSerialCode logs is compared.
    TestSupport::MessageCapture log;
    const QString code = deriveSerialCode(sources);
    QCOMPARE(code, expected);
    // QCOMPARE takes a null and an empty QString as equal; this line tells them apart.
    QCOMPARE(code.isNull(), expected.isNull());
    const QStringList lines = log.messages();
    if (logged.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
    } else {
        // A source that is passed over logs exactly one line, naming the file and the reason after
        // " not used: ".
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(sources.serialCodeFile + " not used: " + logged), qPrintable(lines.first()));
    }
}

// A FIFO of that name would block the start-up for ever: it is no file to
// read the code from.
void TestShellParts::serialCodeFileThatIsAFifo()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const SerialCodeSources sources = sourcesIn(dir);
    // A FIFO at the serial-code path that nothing writes to: opening it for reading would wait for
    // a writer.
    TestSupport::UnwrittenFifo fifo(sources.serialCodeFile);
    QVERIFY(writeFile(sources.cpuInfoFile, kRaspberryPi3));
    TestSupport::MessageCapture log;
    // The code comes from cpuinfo, the FIFO passed over.
    QCOMPARE(deriveSerialCode(sources), QString("RPI3:00000000abcd1234"));
    QVERIFY2(!fifo.wasReleased(), "the FIFO was opened and waited for");
    // Said, so that whoever put it there sees why the locker runs under
    // another name.
    QCOMPARE(log.messages(), QStringList{":: serial code file " + sources.serialCodeFile + " not used: not a regular file"});
}

// The folder is a temporary one, unknown when the rows are made, so "@" stands for it and is
// replaced in barcodeDevice.
void TestShellParts::barcodeDevice_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("option");   // null: not given
    QTest::addColumn<QString>("expected"); // "@" stands for the folder

    const QString setting = "/dev/input/by-id/from-the-setting";
    QTest::newRow("setting alone") << QStringList{} << QString() << setting;
    // With no scanner entry in the folder the option beats the setting.
    QTest::newRow("option over setting") << QStringList{} << "/dev/input/event7"
                                         << "/dev/input/event7";
    // An entry of a listed maker beats even a given option: the expected path is the folder's
    // entry.
    for (const char* maker : {"Honeywell", "Rakinda", "Datalogic", "Champtek"}) {
        const QString entry = QStringLiteral("usb-%1_Scanner_S_N_1-event-kbd").arg(maker);
        QTest::newRow(maker) << QStringList{entry} << "/dev/input/event7"
                             << "@" + entry;
    }
    // Each of these rows breaks one rule of the name: "usb-" at the start, "-event-kbd" at the
    // very end, a listed maker, the maker in its exact case.
    QTest::newRow("not a keyboard") << QStringList{"usb-Honeywell_Scanner-event-mouse"} << QString()
                                    << setting;
    QTest::newRow("no usb- before -kbd")
        << QStringList{"platform-Honeywell-event-kbd"} << QString() << setting;
    QTest::newRow("kbd not at the end")
        << QStringList{"usb-Honeywell_Scanner-event-kbd-if01"} << QString() << setting;
    QTest::newRow("maker not listed") << QStringList{"usb-Zebra_Scanner-event-kbd"} << QString() << setting;
    QTest::newRow("maker's case matters")
        << QStringList{"usb-honeywell_scanner-event-kbd"} << QString() << setting;
    // Only the listed maker's entry is chosen among keyboards and mice.
    QTest::newRow("among other devices")
        << QStringList{"usb-Logitech_Keyboard-event-kbd", "usb-Datalogic_ADC-event-kbd",
                       "usb-Mouse-event-mouse"}
        << QString() << "@usb-Datalogic_ADC-event-kbd";
}

void TestShellParts::barcodeDevice()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, option);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Empty files stand for the device entries; only their names vary.
    for (const QString& entry : entries)
        QVERIFY(writeFile(dir.filePath(entry), QByteArray()));
    // The trailing slash makes folder + entry the full path, as the expected value is built.
    const QString folder = dir.path() + '/';
    expected.replace('@', folder);

    TestSupport::MessageCapture log;
    log.setForwarding(false);
    QCOMPARE(chooseBarcodeDevice("/dev/input/by-id/from-the-setting", option, folder), expected);
    // Every entry is logged as found, whether it was chosen or not.
    for (const QString& entry : entries)
        QVERIFY2(log.messages().contains("Found:  \"" + entry + "\""), qPrintable(log.messages().join('\n')));
}

void TestShellParts::barcodeDeviceLaterEntryWins()
{
    QTemporaryDir dir;
    const QStringList scanners{"usb-Honeywell_A-event-kbd", "usb-Champtek_B-event-kbd",
                               "usb-Rakinda_C-event-kbd"};
    for (const QString& entry : scanners)
        QVERIFY(writeFile(dir.filePath(entry), QByteArray()));
    // The directory's own order, which no sorting changes.
    QString lastListed;
    DIR* listing = ::opendir(QFile::encodeName(dir.path()).constData());
    QVERIFY(listing);
    // The last of the three scanners in that order is the one expected to win.
    while (const dirent* entry = ::readdir(listing)) {
        if (scanners.contains(QString::fromLocal8Bit(entry->d_name)))
            lastListed = QString::fromLocal8Bit(entry->d_name);
    }
    ::closedir(listing);

    TestSupport::MessageCapture log;
    log.setForwarding(false);
    QCOMPARE(chooseBarcodeDevice("/dev/setting", QString(), dir.path() + '/'), dir.path() + '/' + lastListed);
    // Each of the three matching entries logs an override, though only the last one stays.
    QCOMPARE(log.messages().filter("Override default barcode reader from").size(), 3);
}

void TestShellParts::barcodeDeviceWithoutFolder()
{
    TestSupport::MessageCapture log;
    log.setForwarding(false);
    // A folder that does not exist leaves the option, which beats the setting.
    QCOMPARE(chooseBarcodeDevice("/dev/setting", "/dev/option", "/nonexistent/by-id/"),
             QString("/dev/option"));
    QVERIFY(log.messages().contains("Directory doesn't exist:  2"));
    QVERIFY(log.messages().contains("Override default barcode reader with \"/dev/option\""));
}

void TestShellParts::reloadJoinsThePendingOne()
{
    int reloads = 0;
    // The callback only counts reloads, so the checks below see how many ran.
    DeviceReloader reloader([&] { ++reloads; });
    // The board error's two requests and a firmware reset's, as they come.
    reloader.request(std::chrono::milliseconds(200));
    reloader.request(std::chrono::milliseconds(150));
    reloader.request(std::chrono::minutes(10));
    // Pending right after the requests, before any timer could run.
    QVERIFY(reloader.isPending());
    // Served by the first request's reload, not postponed by the later ones.
    QTRY_COMPARE_WITH_TIMEOUT(reloads, 1, 5000);
    // After the one reload nothing is left pending: the 10-minute request joined it rather than
    // scheduling its own.
    QVERIFY(!reloader.isPending());
}

void TestShellParts::reloadAgainOnceDone()
{
    int reloads = 0;
    DeviceReloader reloader([&] { ++reloads; });
    // A request after a reload finished starts a new one rather than being absorbed by the one
    // done.
    reloader.request(std::chrono::milliseconds(10));
    QTRY_COMPARE_WITH_TIMEOUT(reloads, 1, 5000);
    reloader.request(std::chrono::milliseconds(10));
    QVERIFY(reloader.isPending());
    QTRY_COMPARE_WITH_TIMEOUT(reloads, 2, 5000);
}

// An empty code names no locker, whether the option gives it or the file.
void TestShellParts::noSerialCodeEndsWithStatusOne_data()
{
    QTest::addColumn<QByteArray>("file"); // null: none
    QTest::addColumn<QByteArray>("option"); // null: not given
    QTest::newRow("no source at all") << QByteArray() << QByteArray();
    QTest::newRow("an empty file") << QByteArray("") << QByteArray();
    QTest::newRow("an empty option") << QByteArray() << QByteArray("");
    // A blank option wins over a file holding a good code, and counts as none.
    QTest::newRow("a blank option over a file") << QByteArray("LOCKER-9\n") << QByteArray("  ");
}

void TestShellParts::noSerialCodeEndsWithStatusOne()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, option);
    // The folder holds at most serial_code; cpuinfo and machine-id are never there, so no other
    // source can give a code.
    QTemporaryDir nowhere;
    QVERIFY(nowhere.isValid());
    if (!file.isNull())
        QVERIFY(writeFile(nowhere.filePath("serial_code"), file));
    // Never the machine's bus or log folder.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", QFile::encodeName("unix:path=" + nowhere.filePath("no-bus")));
    qputenv("LOGS_DIRECTORY", QFile::encodeName(nowhere.path()));
    // The scenario: the folder, then a tab and the option only when one is given.
    QByteArray scenario = QFile::encodeName(nowhere.path());
    if (!option.isNull())
        scenario += '\t' + option;
    // runSelfAsChild runs this test binary again with kChildEnv set to the scenario.
    const TestSupport::ChildResult child = TestSupport::runSelfAsChild(kChildEnv, scenario);
    QVERIFY(child.finished);
    QCOMPARE(child.exitStatus, QProcess::NormalExit);
    // Status 1, after a normal exit rather than a crash.
    QCOMPARE(child.exitCode, 1);
    QVERIFY2(child.standardError.contains("Unable to read ou load locker's serial code"),
             child.standardError);
    // It ends before the database is opened.
    QVERIFY2(!child.standardError.contains(":: database file:"), child.standardError);
    // A sanitizer report on the error stream would fail the row even with status 1.
    QVERIFY2(!child.standardError.contains("Sanitizer"), child.standardError);
}

int main(int argc, char** argv)
{
    // Checked before the QCoreApplication below exists, so the child runs the program from the raw
    // arguments rather than the test runner.
    if (qEnvironmentVariableIsSet(kChildEnv))
        return runWithoutSerialCode(argc, argv);
    QCoreApplication app(argc, argv);
    TestShellParts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shellparts.moc"
