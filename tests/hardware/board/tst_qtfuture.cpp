/*
 * Tests of QtPromise and QtFuture, whose then() continuations run later from the Qt event loop.
 * They check that continuations never run inside then() or set_value(), that each runs once in
 * attach order, that they outlive every promise and future of their state, and that one throwing
 * does not stop the rest. They also check the std::future_error codes for a second completion and
 * for a missing state, and that a dropped promise leaves its future pending. spinUntil drives the
 * loop and failureText reads the stored error.
 */
#include "hardware/board/qtfuture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <stdexcept>

namespace {

// Runs the event loop until `done` turns true (bounded).
template <typename Pred> bool spinUntil(Pred done, int timeoutMs = 2000)
{
    // Events are processed up to 10 ms at a time until the predicate holds or the timeout passes;
    // a last call to done() decides the result.
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

std::string failureText(const QtFuture<void>& future)
{
    // Yields the stored exception's what() text, or an empty std::string when rethrow_if_failed
    // returns without throwing.
    try {
        future.rethrow_if_failed();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

} // namespace

class TestQtFuture : public QObject
{
    Q_OBJECT

private slots:
    void continuationAttachedToCompletedFutureRunsLater();
    void continuationsRunInAttachOrderNeverInsideSetValue();
    void secondCompletionThrowsAndKeepsStatus_data();
    void secondCompletionThrowsAndKeepsStatus();
    void withoutStateThrowsNoState();
    void postedContinuationKeepsStateAlive();
    void droppedPromiseLeavesFuturePending();
    void makeExceptionCarriesMessage();
    void continuationAttachedLaterRunsOnce();
    void throwingContinuationDoesNotStopOthers();
};

void TestQtFuture::continuationAttachedToCompletedFutureRunsLater()
{
    QtPromise<void> promise;
    promise.set_value();
    QtFuture<void> future = promise.get_future();
    int runs = 0;
    future.then([&runs](QtFuture<void>) { ++runs; });
    // then() on a completed future only posts the continuation, so it has not run yet.
    QCOMPARE(runs, 0);
    QVERIFY(spinUntil([&] { return runs == 1; }));
}

void TestQtFuture::continuationsRunInAttachOrderNeverInsideSetValue()
{
    QtPromise<void> promise;
    QtFuture<void> future = promise.get_future();
    QStringList order;
    future.then([&order](QtFuture<void>) { order << "first"; });
    future.then([&order](QtFuture<void>) { order << "second"; });
    future.then([&order](QtFuture<void>) { order << "third"; });
    promise.set_value();
    // set_value() posts the three continuations rather than running them, so the list is still
    // empty here.
    QVERIFY(order.isEmpty());
    QVERIFY(spinUntil([&] { return order.size() == 3; }));
    QCOMPARE(order, (QStringList{"first", "second", "third"}));
}

void TestQtFuture::secondCompletionThrowsAndKeepsStatus_data()
{
    QTest::addColumn<bool>("firstIsValue");
    QTest::addColumn<QString>("second");
    // Six rows: set_value, set_exception and make_exception each tried as the second call, once
    // after a value and once after an exception.
    QTest::newRow("set_value twice") << true << "set_value";
    QTest::newRow("set_exception after set_value") << true << "set_exception";
    QTest::newRow("make_exception after set_value") << true << "make_exception";
    QTest::newRow("set_value after set_exception") << false << "set_value";
    QTest::newRow("set_exception after set_exception") << false << "set_exception";
    QTest::newRow("make_exception after set_exception") << false << "make_exception";
}

void TestQtFuture::secondCompletionThrowsAndKeepsStatus()
{
    QFETCH(bool, firstIsValue);
    QFETCH(QString, second);
    QtPromise<void> promise;
    QtFuture<void> future = promise.get_future();
    int runs = 0;
    future.then([&runs](QtFuture<void>) { ++runs; });

    if (firstIsValue)
        promise.set_value();
    else
        promise.set_exception(std::make_exception_ptr(std::runtime_error("first")));

    try {
        if (second == QLatin1String("set_value"))
            promise.set_value();
        else if (second == QLatin1String("set_exception"))
            promise.set_exception(std::make_exception_ptr(std::runtime_error("second")));
        else
            promise.make_exception<std::runtime_error>("second");
        QFAIL("a second completion must throw");
    } catch (const std::future_error& e) {
        // The second completion throws promise_already_satisfied and leaves the first outcome,
        // including its message "first", in place.
        QCOMPARE(e.code(), std::make_error_code(std::future_errc::promise_already_satisfied));
    }
    QCOMPARE(future.has_value(), firstIsValue);
    if (!firstIsValue)
        QCOMPARE(failureText(future), std::string("first"));

    QVERIFY(spinUntil([&] { return runs == 1; }));
    // The 20 ms wait would let a second posted run of the continuation show up if the rejected
    // completion had posted one.
    QTest::qWait(20);
    QCOMPARE(runs, 1);
}

void TestQtFuture::withoutStateThrowsNoState()
{
    const auto noState = std::make_error_code(std::future_errc::no_state);
    // A promise from without_state has no shared state, so each completion call throws no_state,
    // and so does then() on a default-constructed future.
    QtPromise<void> promise = QtPromise<void>::without_state();
    try {
        promise.set_value();
        QFAIL("set_value without state must throw");
    } catch (const std::future_error& e) {
        QCOMPARE(e.code(), noState);
    }
    try {
        promise.make_exception<std::runtime_error>("x");
        QFAIL("make_exception without state must throw");
    } catch (const std::future_error& e) {
        QCOMPARE(e.code(), noState);
    }
    try {
        promise.set_exception(std::make_exception_ptr(std::runtime_error("x")));
        QFAIL("set_exception without state must throw");
    } catch (const std::future_error& e) {
        QCOMPARE(e.code(), noState);
    }
    QtFuture<void> future;
    try {
        future.then([](QtFuture<void>) {});
        QFAIL("then on a default future must throw");
    } catch (const std::future_error& e) {
        QCOMPARE(e.code(), noState);
    }
}

void TestQtFuture::postedContinuationKeepsStateAlive()
{
    bool sawValue = false;
    bool ran = false;
    {
        QtPromise<void> promise;
        promise.get_future().then([&](QtFuture<void> received) {
            ran = true;
            sawValue = received.has_value();
        });
        promise.set_value();
    } // every promise and future of the state is gone here
    QVERIFY(spinUntil([&] { return ran; }));
    // has_value() still reads true after the block's promise and future are gone, so the posted
    // continuation holds the shared state itself.
    QVERIFY(sawValue);
}

void TestQtFuture::droppedPromiseLeavesFuturePending()
{
    QtFuture<void> future;
    bool ran = false;
    {
        QtPromise<void> promise;
        future = promise.get_future();
        future.then([&ran](QtFuture<void>) { ran = true; });
    }
    // The promise was destroyed without completing, so the future stays pending and its
    // continuation never runs; unlike std::promise, no broken_promise error is stored.
    QTest::qWait(30);
    QVERIFY(!ran);
    QVERIFY(future.is_pending());
}

void TestQtFuture::makeExceptionCarriesMessage()
{
    QtPromise<void> promise;
    // The failure is stored before any future exists, and a future taken afterwards still sees it.
    promise.make_exception<std::runtime_error>("Invalid index");
    QtFuture<void> received;
    bool ran = false;
    promise.get_future().then([&](QtFuture<void> f) {
        received = f;
        ran = true;
    });
    QVERIFY(spinUntil([&] { return ran; }));
    QVERIFY(received.has_exception());
    QCOMPARE(failureText(received), std::string("Invalid index"));
    // make_failed_future gives a future that has already failed, with the given text kept word for
    // word.
    QCOMPARE(failureText(make_failed_future("Device not longer exists")),
             std::string("Device not longer exists"));
}

void TestQtFuture::continuationAttachedLaterRunsOnce()
{
    QtPromise<void> promise;
    QtFuture<void> future = promise.get_future();
    int first = 0;
    int second = 0;
    future.then([&first](QtFuture<void>) { ++first; });
    promise.set_value();
    QVERIFY(spinUntil([&] { return first == 1; }));
    // A continuation attached after completion runs once, and the earlier one does not run again.
    future.then([&second](QtFuture<void>) { ++second; });
    QVERIFY(spinUntil([&] { return second == 1; }));
    QTest::qWait(20);
    QCOMPARE(first, 1);
    QCOMPARE(second, 1);
}

void TestQtFuture::throwingContinuationDoesNotStopOthers()
{
    QtPromise<void> promise;
    QtFuture<void> future = promise.get_future();
    bool after = false;
    future.then([](QtFuture<void>) { throw std::runtime_error("boom"); });
    future.then([&after](QtFuture<void>) { after = true; });
    // The throwing continuation is caught and logged as critical with its what() text, and
    // ignoreMessage fails the test if that log is missing; the second continuation must still run.
    QTest::ignoreMessage(QtCriticalMsg, "[QtFuture] exception in continuation: boom");
    promise.set_value();
    QVERIFY(spinUntil([&] { return after; }));
}

QTEST_GUILESS_MAIN(TestQtFuture)
#include "tst_qtfuture.moc"
