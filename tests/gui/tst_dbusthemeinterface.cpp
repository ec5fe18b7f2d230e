/*
 * Tests the adapter that puts a theme object at /theme on the system bus. A private bus is
 * exported as this process's system bus, and each test makes its own theme and adapter and waits
 * for the adapter to register. Calls to its load method then go through the private bus's send
 * helper, either as this process's user or, when running as root, as another uid. The messages the
 * adapter logs are caught with MessageCapture and checked. The case with no bus runs in a child
 * copy of this binary, which main selects through an environment variable.
 */
#include "gui/dbusthemeinterface.h"
#include "gui/uithemespec.h"
#include "support/childprocess.h"
#include "support/dbus/privatebus.h"
#include "support/messagecapture.h"

#include <QDBusConnection>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>
#include <unistd.h>

// Lets an optional uid be stored in a QTest data column, which needs a registered metatype.
Q_DECLARE_METATYPE(std::optional<uint>)

namespace {

// Set only in the child's environment. main checks it to run runChild instead of the tests.
constexpr char kChildEnv[] = "TST_DBUSTHEME_CHILD";

// Returns an empty string when the file cannot be opened or not every byte is written, so a
// failure shows up as a path that cannot be read.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    // Readable by the other user of the cross-user cases.
    file.setPermissions(file.permissions() | QFileDevice::ReadOther);
    return path;
}

// True once any object is registered at /theme on the system bus connection, which after
// initTestCase is the private bus.
bool registered()
{
    return QDBusConnection::systemBus().objectRegisteredAt(QStringLiteral("/theme")) != nullptr;
}

} // namespace

class TestDbusThemeInterface : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void registersItselfAfterASecond();
    void loadOverTheBus_data();
    void loadOverTheBus();
    void callerCheck_data();
    void callerCheck();
    void directCallsAreTheProgramsOwn();
    void withoutABusItSaysSo();

private:
    // An empty uid sends the call as this process's own user. The path is passed as the single
    // string argument.
    TestSupport::PrivateBus::SendResult load(const QString& path, std::optional<uint> uid = std::nullopt);

    std::unique_ptr<TestSupport::PrivateBus> m_bus;
    QTemporaryDir m_files;
    // Unique name of this process's bus connection, used as the --dest of every call.
    QString m_service;
};

void TestDbusThemeInterface::initTestCase()
{
    m_bus = std::make_unique<TestSupport::PrivateBus>();
    QVERIFY2(m_bus->isValid(), qPrintable(m_bus->errorString()));
    // Must come before any QDBusConnection::systemBus() call, so that the adapters under test
    // register on the private bus.
    m_bus->exportAsSystemBus();
    QVERIFY(QDBusConnection::systemBus().isConnected());
    m_service = QDBusConnection::systemBus().baseService();
    // The other user reaches the theme files through the directory.
    QFile::setPermissions(m_files.path(), QFile::permissions(m_files.path()) | QFileDevice::ExeOther);
}

TestSupport::PrivateBus::SendResult TestDbusThemeInterface::load(const QString& path, std::optional<uint> uid)
{
    return m_bus->send({"--dest=" + m_service, "/theme", "nordaxis.Velquor.manager1.load", "string:" + path},
                       uid);
}

void TestDbusThemeInterface::registersItselfAfterASecond()
{
    UIThemeSpec theme;
    auto* adapter = new DbusThemeInterface(theme, &theme);
    // Registration is delayed, so nothing is at /theme right after construction. The wait that
    // follows allows up to ten seconds.
    QVERIFY(!registered());
    QTRY_VERIFY_WITH_TIMEOUT(registered(), 10000);
    // The object found at /theme is this adapter itself.
    QCOMPARE(QDBusConnection::systemBus().objectRegisteredAt(QStringLiteral("/theme")), adapter);
    const auto introspection =
        m_bus->send({"--dest=" + m_service, "/theme", "org.freedesktop.DBus.Introspectable.Introspect"});
    QVERIFY2(introspection.ok(), qPrintable(introspection.error));
    // Introspection over the bus must list the interface and its load method; without them remote
    // callers could not reach load.
    QVERIFY(introspection.output.contains("<interface name=\"nordaxis.Velquor.manager1\">"));
    QVERIFY(introspection.output.contains("<method name=\"load\">"));
}

void TestDbusThemeInterface::loadOverTheBus_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("pageTimeoutInterval");
    QTest::addColumn<QString>("primaryColor");
    QTest::addColumn<QString>("log");

    // Sets both keys, so the first log line reports a property change.
    QTest::newRow("good file") << QByteArray("[Theme]\npageTimeoutInterval=20000\nprimaryColor=#102030\n")
                               << 20000 << "#102030"
                               << "[Theme] changing property ";
    // The second section header is never closed, so nothing from the file applies. Both values
    // stay at the theme's defaults, 10000 and #43BE13, even though the file sets
    // pageTimeoutInterval before the bad line.
    QTest::newRow("malformed file") << QByteArray("[Theme]\npageTimeoutInterval=20000\n[Theme\n") << 10000
                                    << "#43BE13"
                                    << "[Theme] failed to parse theme file";
}

// A reload over the bus changes the theme as a file loaded at start would,
// including the page time-out.
void TestDbusThemeInterface::loadOverTheBus()
{
    QFETCH(QByteArray, file);
    QFETCH(int, pageTimeoutInterval);
    QFETCH(QString, primaryColor);
    QFETCH(QString, log);

    // The data tag names the file, for example "good file.ini", so the rows do not overwrite each
    // other's files.
    const QString path = writeFile(m_files, QString::fromLatin1(QTest::currentDataTag()) + ".ini", file);
    UIThemeSpec theme;
    new DbusThemeInterface(theme, &theme);
    QTRY_VERIFY_WITH_TIMEOUT(registered(), 10000);
    TestSupport::MessageCapture capture;
    // Messages are held rather than printed, so the first one logged after the call can be
    // compared.
    capture.setForwarding(false);

    const auto reply = load(path);

    // The call succeeds for the malformed file too. The failure shows only in the log and in the
    // unchanged values.
    QVERIFY2(reply.ok(), qPrintable(reply.error));
    QCOMPARE(theme.pageTimeoutInterval(), pageTimeoutInterval);
    QCOMPARE(theme.primaryColor(), primaryColor);
    QVERIFY(!capture.messages().isEmpty());
    QVERIFY2(capture.messages().first().startsWith(log), qPrintable(capture.messages().first()));
}

void TestDbusThemeInterface::callerCheck_data()
{
    QTest::addColumn<std::optional<uint>>("caller");
    QTest::addColumn<std::optional<uint>>("programUser");
    QTest::addColumn<bool>("admitted");

    // Only root can send as another uid, so the cross-user rows are added only when running as
    // root.
    if (::geteuid() == 0) {
        QTest::newRow("root") << std::optional<uint>() << std::optional<uint>() << true;
        // The caller is nobody and no program user is set, so the caller is not the program's user
        // and is refused.
        QTest::newRow("another user")
            << std::optional<uint>(TestSupport::PrivateBus::kNobody) << std::optional<uint>() << false;
        QTest::newRow("the program's user") << std::optional<uint>(TestSupport::PrivateBus::kNobody)
                                            << std::optional<uint>(TestSupport::PrivateBus::kNobody) << true;
        // Root is admitted even when the program runs under another user.
        QTest::newRow("root, program under another user")
            << std::optional<uint>() << std::optional<uint>(TestSupport::PrivateBus::kNobody) << true;
    } else {
        QTest::newRow("the program's user") << std::optional<uint>() << std::optional<uint>() << true;
        // geteuid() + 1 is simply a uid that differs from the caller's, so the caller is no longer
        // the program's user.
        QTest::newRow("program under another user")
            << std::optional<uint>() << std::optional<uint>(::geteuid() + 1) << false;
    }
}

// Only root and the program's user may make the program read a file.
void TestDbusThemeInterface::callerCheck()
{
    QFETCH(std::optional<uint>, caller);
    QFETCH(std::optional<uint>, programUser);
    QFETCH(bool, admitted);

    // Every row writes the same file name, replacing the file the previous row left.
    const QString path = writeFile(m_files, "caller.ini", "[Theme]\nprimaryColor=#102030\n");
    UIThemeSpec theme;
    auto* adapter = new DbusThemeInterface(theme, &theme);
    if (programUser)
        adapter->setProgramUser(*programUser);
    QTRY_VERIFY_WITH_TIMEOUT(registered(), 10000);
    // Counts colour changes, so an admitted call must emit exactly one and a refused call none.
    QSignalSpy changed(&theme, &UIThemeSpec::primaryColorChanged);
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);

    const auto reply = load(path, caller);

    QVERIFY(reply.finished);
    if (admitted) {
        QVERIFY2(reply.ok(), qPrintable(reply.error));
        QCOMPARE(theme.primaryColor(), QStringLiteral("#102030"));
        QCOMPARE(changed.count(), 1);
    } else {
        // A refused call makes the sender exit with 1 and report AccessDenied. The colour stays at
        // its default, #43BE13.
        QCOMPARE(reply.exitCode, 1);
        QVERIFY2(reply.error.contains("org.freedesktop.DBus.Error.AccessDenied"), qPrintable(reply.error));
        QCOMPARE(theme.primaryColor(), QStringLiteral("#43BE13"));
        QCOMPARE(changed.count(), 0);
        // The refusal is the only message logged, and it starts with the refusal text checked
        // below.
        QCOMPARE(capture.messages().size(), 1);
        QVERIFY2(capture.messages().first().startsWith("[DBus] load refused for uid"),
                 qPrintable(capture.messages().first()));
    }
}

// The program itself calls the slot without a bus message: no check applies.
void TestDbusThemeInterface::directCallsAreTheProgramsOwn()
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "direct.ini", "[Theme]\nsize=2\n");
    UIThemeSpec theme;
    auto* adapter = new DbusThemeInterface(theme, &theme);
    // The program's user is set to a uid other than this process's, yet the load below still
    // applies.
    adapter->setProgramUser(::geteuid() + 1);
    // invokeMethod by name calls the slot with no bus message behind it.
    QVERIFY(QMetaObject::invokeMethod(adapter, "load", Q_ARG(QString, path)));
    QCOMPARE(theme.size(), 2);
}

void TestDbusThemeInterface::withoutABusItSaysSo()
{
    // Qt keeps the first system bus connection for the process's life, so a
    // child with a dead bus address shows the other case.
    const TestSupport::ChildResult child = TestSupport::runSelfAsChild(kChildEnv, "no bus");
    // The child exits 0 only if the adapter logged something before its 20-second deadline.
    QVERIFY(child.finished);
    QCOMPARE(child.exitCode, 0);
    QVERIFY2(child.standardError.contains("Unable to connect to the D-Bus system bus. Continuing with DBus "
                                          "support."),
             child.standardError.constData());
}

namespace {

// The child: a theme adapter on an address where no bus listens.
int runChild()
{
    QTemporaryDir dir;
    // The address points at a socket that does not exist in an empty temporary directory. It is
    // set before the adapter is made, so the adapter's connection attempt fails.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(dir.filePath("none")));
    UIThemeSpec theme;
    DbusThemeInterface adapter(theme, nullptr);
    TestSupport::MessageCapture capture;
    QDeadlineTimer deadline(20000);
    // Runs the event loop in 50 ms slices until the adapter logs a message or 20 seconds pass. The
    // parent reads that message from the child's standard error.
    while (capture.messages().isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return capture.messages().isEmpty() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The child branch must come before QTest runs, or the child would rerun the whole suite.
    if (qEnvironmentVariableIsSet(kChildEnv))
        return runChild();
    TestDbusThemeInterface test;
    // Needed because this file writes its own main instead of using a QTEST main macro.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dbusthemeinterface.moc"
