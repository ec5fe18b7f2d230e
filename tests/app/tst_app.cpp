/*
 * Checks how an App turns an exception thrown while an event is delivered into a critical log line
 * and an unhandled event. A Receiver throws a chosen standard or custom exception on one user
 * event type and counts a second type. The tests expect a message of the form "EXCEPTION Oops:
 * <type> ( <what> )", a false result from sendEvent, and an event loop that keeps running.
 */
#include "app/app.h"

#include <QtTest>

#include <stdexcept>

namespace TestErrors {
// An error of the system's own kind, derived from the standard family.
struct DoorError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};
} // namespace TestErrors

namespace {

// Both types sit above QEvent::User, so they cannot collide with Qt's own event types.
const QEvent::Type ThrowEvent = static_cast<QEvent::Type>(QEvent::User + 1);
const QEvent::Type PlainEvent = static_cast<QEvent::Type>(QEvent::User + 2);

enum class Thrown
{
    RuntimeError,
    LogicError,
    InvalidArgument,
    OwnError
};

class Receiver : public QObject
{
public:
    Thrown thrown = Thrown::RuntimeError;
    int plainEvents = 0;

    // PlainEvent is counted and accepted, ThrowEvent throws whatever `thrown` selects, and every
    // other event goes to QObject as usual.
    bool event(QEvent* event) override
    {
        if (event->type() == PlainEvent) {
            ++plainEvents;
            return true;
        }
        if (event->type() != ThrowEvent)
            return QObject::event(event);
        switch (thrown) {
        case Thrown::LogicError:
            throw std::logic_error("bad state");
        case Thrown::InvalidArgument:
            throw std::invalid_argument("could not decode value as object");
        case Thrown::OwnError:
            throw TestErrors::DoorError("door 7 jammed");
        // Covers Thrown::RuntimeError.
        default:
            throw std::runtime_error("boom");
        }
    }
};

} // namespace

// Needed so that QTest::addColumn<Thrown> and QFETCH can carry the enum.
Q_DECLARE_METATYPE(Thrown)

class TestApp : public QObject
{
    Q_OBJECT

private slots:
    void exceptionIsLoggedAndEventNotHandled_data();
    void exceptionIsLoggedAndEventNotHandled();
    void eventLoopGoesOnAfterAnException();
    void handledEventsPassThrough();
};

void TestApp::exceptionIsLoggedAndEventNotHandled_data()
{
    QTest::addColumn<Thrown>("thrown");
    QTest::addColumn<QString>("logged");

    // For example, a runtime_error with what() "boom" is expected as "EXCEPTION Oops:
    // std::runtime_error ( boom )". The custom error's row expects its namespace-qualified type
    // name.
    QTest::newRow("runtime_error") << Thrown::RuntimeError << "EXCEPTION Oops: std::runtime_error ( boom )";
    QTest::newRow("logic_error") << Thrown::LogicError << "EXCEPTION Oops: std::logic_error ( bad state )";
    QTest::newRow("invalid_argument")
        << Thrown::InvalidArgument
        << "EXCEPTION Oops: std::invalid_argument ( could not decode value as object )";
    QTest::newRow("own error family")
        << Thrown::OwnError << "EXCEPTION Oops: TestErrors::DoorError ( door 7 jammed )";
}

void TestApp::exceptionIsLoggedAndEventNotHandled()
{
    QFETCH(Thrown, thrown);
    QFETCH(QString, logged);

    QVERIFY(qobject_cast<App*>(QCoreApplication::instance()));
    Receiver receiver;
    receiver.thrown = thrown;
    QEvent event(ThrowEvent);
    // ignoreMessage also makes the message required: the test fails if that exact critical line is
    // never logged.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(logged));
    // The exception must not escape sendEvent. The event is reported as not handled.
    QVERIFY(!QCoreApplication::sendEvent(&receiver, &event));
}

void TestApp::eventLoopGoesOnAfterAnException()
{
    Receiver receiver;
    // The throwing event is posted first, so the plain event is only counted if delivery continues
    // after the exception.
    QCoreApplication::postEvent(&receiver, new QEvent(ThrowEvent));
    QCoreApplication::postEvent(&receiver, new QEvent(PlainEvent));
    QTest::ignoreMessage(QtCriticalMsg, "EXCEPTION Oops: std::runtime_error ( boom )");
    // QTRY_COMPARE spins the event loop while it polls, for up to 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(receiver.plainEvents, 1, 10000);
}

void TestApp::handledEventsPassThrough()
{
    Receiver receiver;
    QEvent event(PlainEvent);
    QVERIFY(QCoreApplication::sendEvent(&receiver, &event));
    QCOMPARE(receiver.plainEvents, 1);
}

int main(int argc, char** argv)
{
    // Created before qExec, so QCoreApplication::instance() is an App in every test.
    App app(argc, argv);
    TestApp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app.moc"
