/*
 * Checks the D-Bus adapter that wraps a board controller. Each test builds a Served fixture, which
 * joins a scripted board on a pty to the adapter and exports it at /devices on the system bus.
 * initTestCase points that bus at a private bus. Calls come from a second connection, or through
 * the bus's send helper, optionally as another uid. Results are read from replies, captured log
 * messages and the frames the scripted peer received. open and list must answer constants without
 * touching the board, while debugCommand must forward its text only for root or the program's
 * user.
 */
#include "gui/dbusboardcontroller.h"
#include "hardware/devices/boardrig.h"
#include "support/dbus/privatebus.h"
#include "support/messagecapture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <optional>
#include <unistd.h>

Q_DECLARE_METATYPE(std::optional<uint>)

namespace HW = KV::HardwareInterface;

namespace {

// Object path and interface that every call targets; registered() exports the adapter under the
// same path.
const QString kPath = QStringLiteral("/devices");
const QString kInterface = QStringLiteral("nordaxis.Velquor.manager1");

// The adapter on the process's system bus, over a board controller that
// talks to the scripted board on a pty.
struct Served
{
    // Declared first, so the rig and its pty are built before board and adapter and destroyed
    // after them.
    TestRig::BoardRig rig;
    std::shared_ptr<HW::BoardController> board;
    std::unique_ptr<DbusBoardController> adapter;

    Served()
    {
        // The fixture takes the rig's controller, leaving rig.controller empty.
        board = std::move(rig.controller);
        adapter = std::make_unique<DbusBoardController>(board, nullptr);
    }
    ~Served()
    {
        // Releases the adapter before the controller it holds, then the controller, while the rig
        // is still alive.
        adapter.reset();
        board.reset();
    }
    bool registered()
    {
        // Exports all slots and signals so open, list and debugCommand answer on the bus; tests
        // check the result before calling.
        return QDBusConnection::systemBus().registerObject(
            kPath, adapter.get(), QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
    }
    // Payloads of the frames the board got, its version request aside.
    QList<QByteArray> debugFrames() const
    {
        QList<QByteArray> frames = rig.peer.frames();
        // removeAll drops every copy, so comparisons see only frames caused by the test itself.
        frames.removeAll("0,4,1,0");
        return frames;
    }
};

} // namespace

class TestDbusBoardController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void open_data();
    void open();
    void listIsAnEmptyArrayOfStrings();
    void anyoneMayAskOpenAndList();
    void debugCommandReachesTheBoard();
    void callerCheck_data();
    void callerCheck();
    void directCallsAreTheProgramsOwn();

private:
    // A call from another connection of this process, answered while the
    // event loop runs.
    QDBusMessage call(const QString& method, const QVariantList& arguments = {});
    // With no uid, the helper sends as this process's own user, which callerCheck treats as
    // geteuid().
    TestSupport::PrivateBus::SendResult debugCommand(const QString& text,
                                                     std::optional<uint> uid = std::nullopt);

    std::unique_ptr<TestSupport::PrivateBus> m_bus;
    QString m_service;
};

void TestDbusBoardController::initTestCase()
{
    m_bus = std::make_unique<TestSupport::PrivateBus>();
    QVERIFY2(m_bus->isValid(), qPrintable(m_bus->errorString()));
    m_bus->exportAsSystemBus();
    QVERIFY(QDBusConnection::systemBus().isConnected());
    // The unique name of the connection the adapter is exported on, used as destination by every
    // call.
    m_service = QDBusConnection::systemBus().baseService();
}

QDBusMessage TestDbusBoardController::call(const QString& method, const QVariantList& arguments)
{
    // A separate connection, so the call really crosses the bus and reaches the adapter.
    QDBusConnection client = m_bus->connect(QStringLiteral("client"));
    QDBusMessage message = QDBusMessage::createMethodCall(m_service, kPath, kInterface, method);
    message.setArguments(arguments);
    // Asynchronous, so this process's event loop can serve the adapter side while the spy waits.
    QDBusPendingCallWatcher watcher(client.asyncCall(message));
    QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
    // The reply may already be in; otherwise waits up to 20 s, after which the checks on the reply
    // fail instead of hanging.
    if (!watcher.isFinished())
        finished.wait(20000);
    return watcher.reply();
}

TestSupport::PrivateBus::SendResult TestDbusBoardController::debugCommand(const QString& text,
                                                                          std::optional<uint> uid)
{
    // Destination flag, object path, interface-qualified method name and a typed string argument.
    return m_bus->send({"--dest=" + m_service, kPath, kInterface + ".debugCommand", "string:" + text}, uid);
}

void TestDbusBoardController::open_data()
{
    QTest::addColumn<int>("id");
    QTest::newRow("0") << 0;
    QTest::newRow("1") << 1;
    // Zero, negative and 2147483647 (the int maximum) show the answer does not depend on the id.
    QTest::newRow("-1") << -1;
    QTest::newRow("largest") << 2147483647;
}

// The adapter opens nothing, whatever the id, and sends nothing to the board.
void TestDbusBoardController::open()
{
    QFETCH(int, id);
    Served served;
    QVERIFY(served.registered());
    const QDBusMessage reply = call(QStringLiteral("open"), {id});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // Signature "b" requires exactly one boolean, not merely a value that converts to false.
    QCOMPARE(reply.signature(), QStringLiteral("b"));
    QCOMPARE(reply.arguments().value(0).toBool(), false);
    QCOMPARE(served.debugFrames(), QList<QByteArray>());
}

void TestDbusBoardController::listIsAnEmptyArrayOfStrings()
{
    Served served;
    QVERIFY(served.registered());
    const QDBusMessage reply = call(QStringLiteral("list"));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // "as" must be present even for an empty list, so a reply without arguments fails.
    QCOMPARE(reply.signature(), QStringLiteral("as"));
    QCOMPARE(reply.arguments().value(0).toStringList(), QStringList());
}

// Neither answer reaches the hardware, so no caller is turned away: here one
// that may not send debug commands.
void TestDbusBoardController::anyoneMayAskOpenAndList()
{
    Served served;
    std::optional<uint> caller;
    // Either way the caller is neither root nor the program's user; with euid 1000, for instance,
    // the program user becomes 1001.
    if (::geteuid() == 0)
        caller = TestSupport::PrivateBus::kNobody;
    else
        served.adapter->setProgramUser(::geteuid() + 1);
    QVERIFY(served.registered());
    const auto open = m_bus->send({"--dest=" + m_service, kPath, kInterface + ".open", "int32:3"}, caller);
    QVERIFY2(open.ok(), qPrintable(open.error));
    QVERIFY2(open.output.contains("boolean false"), qPrintable(open.output));
    const auto list = m_bus->send({"--dest=" + m_service, kPath, kInterface + ".list"}, caller);
    QVERIFY2(list.ok(), qPrintable(list.error));
    QVERIFY2(list.output.contains("array ["), qPrintable(list.output));
}

// The text goes to the board as one raw frame, unchanged; the caller hears
// nothing of the board's answer or its time-out.
void TestDbusBoardController::debugCommandReachesTheBoard()
{
    Served served;
    QVERIFY(served.registered());
    // Swallows the time-out log instead of printing it.
    TestSupport::MessageCapture capture; // the unanswered frame times out
    capture.setForwarding(false);
    const auto reply = debugCommand(QStringLiteral("$0,7,0,2#"));
    QVERIFY2(reply.ok(), qPrintable(reply.error));
    // Polls up to 10 s because the frame is sent asynchronously; the payload is the text without
    // "$" and "#".
    QTRY_COMPARE_WITH_TIMEOUT(served.debugFrames(), QList<QByteArray>{"0,7,0,2"}, 10000);
    // The raw bytes keep the full text with its delimiters.
    QVERIFY(served.rig.peer.received().contains("$0,7,0,2#"));
}

void TestDbusBoardController::callerCheck_data()
{
    QTest::addColumn<std::optional<uint>>("caller");
    QTest::addColumn<std::optional<uint>>("programUser");
    QTest::addColumn<bool>("admitted");

    // When not root, every row calls as the process's own user and only the program user varies.
    if (::geteuid() == 0) {
        QTest::newRow("root") << std::optional<uint>() << std::optional<uint>() << true;
        QTest::newRow("another user")
            << std::optional<uint>(TestSupport::PrivateBus::kNobody) << std::optional<uint>() << false;
        QTest::newRow("the program's user") << std::optional<uint>(TestSupport::PrivateBus::kNobody)
                                            << std::optional<uint>(TestSupport::PrivateBus::kNobody) << true;
        QTest::newRow("root, program under another user")
            << std::optional<uint>() << std::optional<uint>(TestSupport::PrivateBus::kNobody) << true;
    } else {
        QTest::newRow("the program's user") << std::optional<uint>() << std::optional<uint>() << true;
        QTest::newRow("program under another user")
            << std::optional<uint>() << std::optional<uint>(::geteuid() + 1) << false;
    }
}

// Raw frames (locks included) are for root and the program's user only; a
// refused frame never reaches the board.
void TestDbusBoardController::callerCheck()
{
    QFETCH(std::optional<uint>, caller);
    QFETCH(std::optional<uint>, programUser);
    QFETCH(bool, admitted);

    Served served;
    if (programUser)
        served.adapter->setProgramUser(*programUser);
    QVERIFY(served.registered());
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);

    const auto reply = debugCommand(QStringLiteral("$0,7,5,1#"), caller);
    // Checked first so a hung send fails on its own line.
    QVERIFY(reply.finished);
    if (admitted) {
        QVERIFY2(reply.ok(), qPrintable(reply.error));
        QTRY_COMPARE_WITH_TIMEOUT(served.debugFrames(), QList<QByteArray>{"0,7,5,1"}, 10000);
        return;
    }
    QCOMPARE(reply.exitCode, 1);
    QVERIFY2(reply.error.contains("org.freedesktop.DBus.Error.AccessDenied"), qPrintable(reply.error));
    // The uid in the log is the caller's, or the process's euid when no uid was given.
    QCOMPARE(capture.messages().value(0),
             QStringLiteral("[DBus] debugCommand refused for uid %1").arg(caller ? *caller : ::geteuid()));
    // The program's own call, made after the refused one, is the first and
    // only frame the board gets.
    served.adapter->setProgramUser(caller ? *caller : ::geteuid());
    const auto own = debugCommand(QStringLiteral("$0,7,6,1#"), caller);
    QVERIFY2(own.ok(), qPrintable(own.error));
    QTRY_COMPARE_WITH_TIMEOUT(served.debugFrames(), QList<QByteArray>{"0,7,6,1"}, 10000);
}

void TestDbusBoardController::directCallsAreTheProgramsOwn()
{
    Served served;
    // The program user differs from this process, yet the C++ call below is still forwarded.
    served.adapter->setProgramUser(::geteuid() + 1);
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);
    // Called directly on the object, without exporting it, so no caller check applies.
    served.adapter->debugCommand(QStringLiteral("$0,7,8,1#"));
    QTRY_COMPARE_WITH_TIMEOUT(served.debugFrames(), QList<QByteArray>{"0,7,8,1"}, 10000);
    QCOMPARE(served.adapter->open(1), false);
    QCOMPARE(served.adapter->list(), QStringList());
}

// The core application's event loop drives the bus, the signal spy and the QTRY polling.
QTEST_GUILESS_MAIN(TestDbusBoardController)
#include "tst_dbusboardcontroller.moc"
