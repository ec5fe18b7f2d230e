// Under the real application object, an exception thrown by a receiver of
// the processor's signals or by a callback stays inside the processor: it is
// logged there, and nothing reaches the application's last safety net.

#include "processorrig.h"

#include "app/app.h"

#include <QRegularExpression>
#include <QTest>

#include <stdexcept>

using namespace HmiTest;
using namespace KV::HardwareInterface::HMI;

namespace {

// Every message that passes through the installed handler is kept here so a test can search it for
// the safety net's line; cleanup() empties it after each test function.
QStringList g_logged;
// The handler that was installed before, so every message still reaches the usual output as well.
QtMessageHandler g_previous = nullptr;

void recordAndForward(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    g_logged << message;
    if (g_previous)
        g_previous(type, context, message);
}

// True once any logged line contains "EXCEPTION Oops", which the tests take as the application's
// last safety net having caught something.
bool reachedTheSafetyNet()
{
    return g_logged.filter("EXCEPTION Oops").size() > 0;
}

} // namespace

class TestProcessorInApp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void throwingSignalReceiver();
    void throwingTimeoutCallback();
    void safetyNetIsThere();
};

void TestProcessorInApp::initTestCase()
{
    // The tests only mean something under App, which main() creates before running them.
    QVERIFY(qobject_cast<App*>(QCoreApplication::instance()));
    g_previous = qInstallMessageHandler(recordAndForward);
}

void TestProcessorInApp::cleanup()
{
    g_logged.clear();
}

void TestProcessorInApp::throwingSignalReceiver()
{
    Rig rig;
    // The peer answers the register read with an RFID async frame before the reply itself, so the
    // card signal fires while the read is still outstanding.
    rig.peer.expect("$0,2,1,17,3#", {"$0,99,0,15,3030303031413242#$0,2,1,0,3,1#"});
    QObject::connect(rig.processor.get(), &CommandProcessor::incomingRFIDCard, rig.processor.get(),
                     [](qlonglong) { throw std::runtime_error("card reader handler broke"); });
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("dropping message after error: card reader handler broke"));
    Calls calls;
    rig.processor->readI2CRegister(17, 3, calls("read"));
    // The read's callback still gets its reply after the signal receiver threw, so the error cost
    // only the message that raised it.
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines, QStringList{"read: 2/1/0"}, 5000);
    QVERIFY(!reachedTheSafetyNet());
}

void TestProcessorInApp::throwingTimeoutCallback()
{
    Rig rig;
    // The peer never answers, so the request runs into the command timeout and the callback is
    // called from there.
    rig.peer.respond([](const QByteArray&) { return QList<QByteArray>{}; });
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("command timeout"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("callback failed: time-out handler broke"));
    bool called = false;
    rig.processor->readI2CRegister(17, 3, [&](std::unique_ptr<Response>) {
        called = true;
        throw std::runtime_error("time-out handler broke");
    });
    QTRY_VERIFY_WITH_TIMEOUT(called, 5000);
    // Even after the callback threw, the processor must return to idle rather than stay stuck on
    // the failed command.
    QTRY_VERIFY_WITH_TIMEOUT(rig.processor->isIdle(), 5000);
    QVERIFY(!reachedTheSafetyNet());
}

void TestProcessorInApp::safetyNetIsThere()
{
    // What the processor spares the application: the net itself works.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("EXCEPTION Oops: std::runtime_error"));
    // Thrown from the event loop with no processor in between, this exception must reach App's
    // net, which shows that reachedTheSafetyNet can detect a real escape.
    QTimer::singleShot(0, [] { throw std::runtime_error("escaped"); });
    QTRY_VERIFY_WITH_TIMEOUT(reachedTheSafetyNet(), 5000);
}

int main(int argc, char** argv)
{
    // The test runs under the real App object, created here before qExec, instead of an
    // application object made by a QTEST_ main macro.
    App app(argc, argv);
    TestProcessorInApp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_processorinapp.moc"
