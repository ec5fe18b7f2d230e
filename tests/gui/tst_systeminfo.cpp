/*
 * Checks SystemInfo, built either from a CPU-info and a memory-info file path or with no arguments
 * to read the machine's own files. It exposes the results as read-only properties, each tied to a
 * change signal. Table cases write fixture files into a temporary directory and compare each
 * getter with the same value read through the meta-object. main is custom: when kChildEnv is set,
 * the process only runs runHostnameChild, so the hostname case spawns this same program to rename
 * the host inside private namespaces.
 */
#include "gui/systeminfo.h"
#include "support/childprocess.h"

#include <QFile>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <unistd.h>

namespace {

// Writes a fixture file; a null content leaves the file missing.
QString fixture(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    // A null array, as from QByteArray(), creates no file, while an empty but non-null array would
    // create an empty one; the path is answered in both cases.
    if (content.isNull())
        return path;
    QFile file(path);
    // A failed open or a short write answers an empty path rather than the path of a partial file.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

// Its presence in the environment makes main run the hostname child instead of the test slots.
constexpr char kChildEnv[] = "TST_SYSTEMINFO_CHILD";

// One core's block, ending in a blank line. Its flags line follows the model name line, so only
// the line keyed model name may supply the model.
const QByteArray kIntelCore = "processor\t: 0\n"
                              "vendor_id\t: GenuineIntel\n"
                              "model name\t: Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz\n"
                              "flags\t\t: fpu vme de pse\n\n";

} // namespace

class TestSystemInfo : public QObject
{
    Q_OBJECT

private slots:
    void properties_data();
    void properties();
    void cpuModel_data();
    void cpuModel();
    void ramCapacity_data();
    void ramCapacity();
    void readsTheMachinesOwnFiles();
    void serialCodeIsStoredSilently();
    void hostnameIsAskedAtEveryRead();
};

void TestSystemInfo::properties_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("signal");

    QTest::newRow("version") << QByteArray("version") << QByteArray("versionChanged");
    QTest::newRow("cpuModelName") << QByteArray("cpuModelName") << QByteArray("cpuModelChanged");
    QTest::newRow("qtVersion") << QByteArray("qtVersion") << QByteArray("qtVersionChanged");
    QTest::newRow("hostname") << QByteArray("hostname") << QByteArray("hostnameChanged");
    QTest::newRow("ramCapacity") << QByteArray("ramCapacity") << QByteArray("ramCapacityChanged");
    QTest::newRow("serialCode") << QByteArray("serialCode") << QByteArray("serialCodeChanged");
}

// The names the pages bind to, read-only, each with its change signal.
void TestSystemInfo::properties()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, signal);

    const QMetaObject& meta = SystemInfo::staticMetaObject;
    const int index = meta.indexOfProperty(name);
    // indexOfProperty answers -1 for an unknown name, and an index below propertyOffset belongs to
    // QObject. This therefore accepts only a property declared by SystemInfo itself.
    QVERIFY(index >= meta.propertyOffset());
    QVERIFY(!meta.property(index).isWritable());
    // The signal is not always the property name plus Changed: cpuModelName notifies through
    // cpuModelChanged.
    QCOMPARE(meta.property(index).notifySignal().name(), signal);
}

void TestSystemInfo::cpuModel_data()
{
    QTest::addColumn<QByteArray>("cpuinfo");
    QTest::addColumn<QString>("model");

    QTest::newRow("one core") << kIntelCore << "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz";
    // The second core's model name replaces the first, and the spaces around the value are
    // dropped.
    QTest::newRow("last core wins") << kIntelCore + "processor\t: 1\nmodel name\t:   Other Model  \n"
                                    << "Other Model";
    // Some ARM kernels name no model at all.
    QTest::newRow("no model name line")
        << QByteArray("processor\t: 0\nBogoMIPS\t: 38.40\n\nHardware\t: BCM2835\nModel\t\t: Raspberry Pi 3\n")
        << "Unknown";
    // A model name key with no colon and value yields Unknown. So do a block whose only model line
    // is keyed Model and a missing file.
    QTest::newRow("model name without a value") << QByteArray("model name\n") << "Unknown";
    // QByteArray() is null, so fixture leaves the file missing.
    QTest::newRow("missing file") << QByteArray() << "Unknown";
}

void TestSystemInfo::cpuModel()
{
    QFETCH(QByteArray, cpuinfo);
    QFETCH(QString, model);

    QTemporaryDir dir;
    // The memory file is left missing; the CPU model must be read without it.
    SystemInfo info(fixture(dir, "cpuinfo", cpuinfo), fixture(dir, "meminfo", QByteArray()));
    QCOMPARE(info.getCpuModel(), model);
    QCOMPARE(info.property("cpuModelName").toString(), model);
}

void TestSystemInfo::ramCapacity_data()
{
    QTest::addColumn<QByteArray>("meminfo");
    QTest::addColumn<qint64>("bytes");

    // MemTotal is given in kB and answered in bytes: 2 kB gives 2 × 1024 = 2048, and 948280 kB
    // gives 971038720.
    QTest::newRow("2 kB") << QByteArray("MemTotal:              2 kB\nMemFree:  1 kB\n") << qint64(2048);
    QTest::newRow("a Pi's memory") << QByteArray("MemTotal:         948280 kB\nMemFree:          512000 kB\n")
                                   << qint64(948280) * 1024;
    // The MemTotal line is found wherever it stands, not only as the first line.
    QTest::newRow("later line") << QByteArray("MemFree:  1 kB\nMemTotal: 4 kB\n") << qint64(4096);
    QTest::newRow("unreadable number") << QByteArray("MemTotal:   lots kB\n") << qint64(0);
    QTest::newRow("no MemTotal line") << QByteArray("MemFree:  1 kB\n") << qint64(0);
    // 9223372036854775807 kB times 1024 cannot fit in a qint64, so the answer is 0 rather than a
    // wrapped value. An unreadable number, a missing line and a missing file also answer 0.
    QTest::newRow("too large for bytes") << QByteArray("MemTotal: 9223372036854775807 kB\n") << qint64(0);
    QTest::newRow("missing file") << QByteArray() << qint64(0);
}

void TestSystemInfo::ramCapacity()
{
    QFETCH(QByteArray, meminfo);
    QFETCH(qint64, bytes);

    QTemporaryDir dir;
    SystemInfo info(fixture(dir, "cpuinfo", QByteArray()), fixture(dir, "meminfo", meminfo));
    QCOMPARE(info.getRamCapacity(), bytes);
    QCOMPARE(info.property("ramCapacity").toLongLong(), bytes);
}

void TestSystemInfo::readsTheMachinesOwnFiles()
{
    SystemInfo info;
    // The machine's real memory size is unknown here, so only a positive total is required. The
    // version strings are fixed and compared exactly, through the getter and through the property.
    QVERIFY(info.getRamCapacity() > 0);
    QCOMPARE(info.getVersion(), QStringLiteral("4.8.7.14"));
    QCOMPARE(info.property("version").toString(), QStringLiteral("4.8.7.14"));
    QCOMPARE(info.getQtVersion(), QStringLiteral("5.10.1"));
    QCOMPARE(info.property("qtVersion").toString(), QStringLiteral("5.10.1"));
}

void TestSystemInfo::serialCodeIsStoredSilently()
{
    SystemInfo info;
    QSignalSpy changed(&info, &SystemInfo::serialCodeChanged);
    // Before any set, the code is a null QString, not merely an empty one.
    QVERIFY(info.getSerialCode().isNull());
    info.setSerialCode(QStringLiteral("LCK-0001"));
    QCOMPARE(info.property("serialCode").toString(), QStringLiteral("LCK-0001"));
    info.setSerialCode(QStringLiteral("LCK-0002"));
    QCOMPARE(info.getSerialCode(), QStringLiteral("LCK-0002"));
    // Neither set emitted serialCodeChanged, not even the second one, which replaced a different
    // value.
    QCOMPARE(changed.count(), 0);
}

// The host name is asked of the system at each read. A child process changes
// it in a UTS namespace of its own, so the machine keeps its name.
void TestSystemInfo::hostnameIsAskedAtEveryRead()
{
    // runSelfAsChild starts this program again with kChildEnv set. The child's exit code carries
    // the verdict, and its standard error becomes the failure message.
    const TestSupport::ChildResult child = TestSupport::runSelfAsChild(kChildEnv, "hostname");
    QVERIFY(child.finished);
    QVERIFY2(child.exitCode == 0, child.standardError.constData());
}

namespace {

// The child: it must still be single-threaded to enter a user namespace,
// which a user other than root needs for a UTS namespace.
int runHostnameChild()
{
    // Root can create the UTS namespace directly; any other user must create a user namespace in
    // the same call.
    const int flags = ::geteuid() == 0 ? CLONE_NEWUTS : CLONE_NEWUSER | CLONE_NEWUTS;
    if (::unshare(flags) != 0) {
        std::fprintf(stderr, "unshare: %s\n", std::strerror(errno));
        // Exit code 2 marks a refused unshare or sethostname; 1 marks a wrong answer.
        return 2;
    }
    SystemInfo info;
    int notified = 0;
    QObject::connect(&info, &SystemInfo::hostnameChanged, [&notified] { ++notified; });
    // Two different names in turn: a value cached after the first read would fail on the second.
    for (const char* name : {"locker-a", "locker-b"}) {
        if (::sethostname(name, std::strlen(name)) != 0) {
            std::fprintf(stderr, "sethostname: %s\n", std::strerror(errno));
            return 2;
        }
        const QString read = info.getHostname();
        const QString property = info.property("hostname").toString();
        if (read != QLatin1String(name) || property != QLatin1String(name)) {
            std::fprintf(stderr, "host name %s read as %s / %s\n", name, qPrintable(read),
                         qPrintable(property));
            return 1;
        }
    }
    // A renamed host is only picked up by reads; hostnameChanged must never fire.
    if (notified != 0) {
        std::fprintf(stderr, "hostnameChanged emitted %d times\n", notified);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Dispatching here, before the QCoreApplication exists, keeps the child to the bare work
    // runHostnameChild needs.
    if (qEnvironmentVariableIsSet(kChildEnv))
        return runHostnameChild();
    QCoreApplication app(argc, argv);
    TestSystemInfo test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_systeminfo.moc"
