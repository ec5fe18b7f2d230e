/*
 * Tests of PollingTask timing and of Button long-press detection, run on a real event loop and
 * measured with QElapsedTimer and QSignalSpy. Each handler on make_poll stands in for a poll:
 * increment() marks it outstanding and decrement() completes it, either at once, after a timer, or
 * by hand. The tests check when the next make_poll comes in PERIODIC and SLEEP modes, and what
 * start delays and stop() do. Button tests check that detected fires one timeout after pressed()
 * and that active fires only on the following release.
 */
#include "hardware/board/pollingtask.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using KV::HardwareInterface::Button;
using KV::HardwareInterface::PollingTask;
using namespace std::chrono_literals;

class TestPollingTask : public QObject
{
    Q_OBJECT

private slots:
    void periodicTicksWhileCyclesFinishInTime();
    void periodicWithoutPollsKeepsItsInterval();
    void ticksComeOneIntervalApart_data();
    void ticksComeOneIntervalApart();
    void slowCycleSkipsThenCatchesUpOnceWithoutSpinning();
    void sleepRestsOneIntervalAfterTheCycle();
    void decrementBelowZeroLogsOnce();
    void stopKeepsCompletionsFromRestarting();
    void stopCancelsAPendingStart();

    void longPressDetectedThenActiveOnRelease();
    void shortPressDoesNothing();
    void pressWhileHeldClearsTheLongPress();
};

void TestPollingTask::periodicTicksWhileCyclesFinishInTime()
{
    PollingTask task(PollingTask::Mode::PERIODIC, 40ms);
    int polls = 0;
    // Each poll completes 5 ms later, well inside the 40 ms interval, so no tick should find one
    // still outstanding.
    connect(&task, &PollingTask::make_poll, this, [&] {
        ++polls;
        task.increment();
        QTimer::singleShot(5, &task, [&task] { task.decrement(); });
    });
    task.start();
    QTRY_VERIFY_WITH_TIMEOUT(polls >= 4, 2000);
    QCOMPARE(task.outstanding() <= 1, true);
    task.stop();
}

void TestPollingTask::periodicWithoutPollsKeepsItsInterval()
{
    PollingTask task(PollingTask::Mode::PERIODIC, 50ms);
    QSignalSpy polls(&task, &PollingTask::make_poll);
    task.start();
    QTest::qWait(260);
    task.stop();
    // About five ticks; a task spinning on a zero interval would give thousands.
    QVERIFY2(polls.count() >= 1 && polls.count() <= 8, qPrintable(QString::number(polls.count())));
}

void TestPollingTask::ticksComeOneIntervalApart_data()
{
    QTest::addColumn<PollingTask::Mode>("mode");

    QTest::newRow("periodic") << PollingTask::Mode::PERIODIC;
    QTest::newRow("sleep") << PollingTask::Mode::SLEEP;
}

void TestPollingTask::ticksComeOneIntervalApart()
{
    QFETCH(PollingTask::Mode, mode);

    // Five cycles of polls that complete at once. Neither mode ticks early;
    // a loaded machine delays ticks, but the fifth still comes well before
    // five intervals of double the configured length.
    constexpr int interval = 200;
    constexpr int cycles = 5;
    PollingTask task(mode, std::chrono::milliseconds(interval));
    QList<qint64> ticks;
    QElapsedTimer clock;
    connect(&task, &PollingTask::make_poll, this, [&] {
        ticks << clock.elapsed();
        task.increment();
        task.decrement();
    });
    clock.start();
    task.start();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= cycles, 20 * cycles * interval);
    task.stop();

    // Tick i + 1 must come no earlier than i + 1 intervals less 2 ms: the first at 198 ms or
    // later, the fifth at 998 ms or later.
    for (int i = 0; i < cycles; ++i)
        QVERIFY2(ticks.at(i) >= (i + 1) * interval - 2,
                 qPrintable(QString("tick %1 at %2 ms").arg(i + 1).arg(ticks.at(i))));
    // The fifth tick must come before 5 × 200 × 3 / 2 = 1500 ms.
    QVERIFY2(ticks.at(cycles - 1) < cycles * interval * 3 / 2,
             qPrintable(QString("tick %1 at %2 ms").arg(cycles).arg(ticks.at(cycles - 1))));
}

void TestPollingTask::slowCycleSkipsThenCatchesUpOnceWithoutSpinning()
{
    PollingTask task(PollingTask::Mode::PERIODIC, 400ms);
    QSignalSpy polls(&task, &PollingTask::make_poll);
    bool holdFirst = true;
    connect(&task, &PollingTask::make_poll, this, [&] {
        task.increment();
        // The first poll is left outstanding so that the next tick finds it unfinished.
        if (holdFirst) {
            holdFirst = false;
            return; // completed by hand below
        }
        task.decrement();
    });
    task.start();
    QTRY_COMPARE_WITH_TIMEOUT(polls.count(), 1, 5000);
    // The next tick finds the poll outstanding: it stops the timer, no poll.
    QTRY_VERIFY_WITH_TIMEOUT(!task.timerActive(), 5000);
    QCOMPARE(polls.count(), 1);

    QElapsedTimer clock;
    clock.start();
    // Completing the held poll must restart the timer within this call, as the check on the next
    // line requires.
    task.decrement();
    QVERIFY(task.timerActive());
    QTRY_COMPARE_WITH_TIMEOUT(polls.count(), 2, 5000);
    // The skipped cycle followed at once, not one interval later.
    QVERIFY2(clock.elapsed() < 300, qPrintable(QString::number(clock.elapsed())));

    // Back on the configured interval: no spinning after the catch-up.
    QCOMPARE(task.timerActive(), true);
    // 1300 ms at a 400 ms interval is about three ticks; more than 5 would mean the timer kept
    // firing early after the catch-up.
    const int before = polls.count();
    QTest::qWait(1300);
    const int ticks = polls.count() - before;
    QVERIFY2(ticks >= 1 && ticks <= 5, qPrintable(QString::number(ticks)));
    task.stop();
}

void TestPollingTask::sleepRestsOneIntervalAfterTheCycle()
{
    PollingTask task(PollingTask::Mode::SLEEP, 60ms);
    QSignalSpy polls(&task, &PollingTask::make_poll);
    connect(&task, &PollingTask::make_poll, &task, [&task] { task.increment(); });
    task.start();
    QTRY_COMPARE_WITH_TIMEOUT(polls.count(), 1, 2000);
    // While the poll is outstanding nothing else starts.
    QTest::qWait(150);
    QCOMPARE(polls.count(), 1);

    QElapsedTimer clock;
    clock.start();
    task.decrement();
    QTRY_COMPARE_WITH_TIMEOUT(polls.count(), 2, 2000);
    // The next poll waits about one 60 ms interval after the completion; 50 ms leaves 10 ms for
    // timer coarseness.
    QVERIFY(clock.elapsed() >= 50);
    task.stop();
}

void TestPollingTask::decrementBelowZeroLogsOnce()
{
    PollingTask task(PollingTask::Mode::PERIODIC, 100ms);
    task.increment();
    task.decrement();
    // ignoreMessage fails the test unless this critical message is printed by the next call.
    QTest::ignoreMessage(QtCriticalMsg, "[PollingTask] trying to decrement below 0");
    task.decrement();
    // The counter stays at 0 rather than going negative, and the failed decrement does not start
    // the timer.
    QCOMPARE(task.outstanding(), 0);
    QVERIFY(!task.timerActive());
}

void TestPollingTask::stopKeepsCompletionsFromRestarting()
{
    PollingTask task(PollingTask::Mode::PERIODIC, 40ms);
    QSignalSpy polls(&task, &PollingTask::make_poll);
    connect(&task, &PollingTask::make_poll, &task, [&task] { task.increment(); });
    task.start();
    QTRY_COMPARE_WITH_TIMEOUT(polls.count(), 1, 2000);
    task.stop();
    // A poll finished after stop() brings the counter to 0 without restarting the timer; the 120
    // ms wait spans three intervals with no new poll.
    task.decrement();
    QCOMPARE(task.outstanding(), 0);
    QVERIFY(!task.timerActive());
    QTest::qWait(120);
    QCOMPARE(polls.count(), 1);

    task.start();
    QTRY_COMPARE_WITH_TIMEOUT(polls.count(), 2, 2000);
    task.stop();
}

// The reed poll's interval and start delay, both divided by five.
void TestPollingTask::stopCancelsAPendingStart()
{
    PollingTask task(PollingTask::Mode::PERIODIC, 20ms);
    QSignalSpy polls(&task, &PollingTask::make_poll);
    // With a 400 ms delay, startPending() stays true until the delay runs out or stop() cancels
    // it; waiting 800 ms, twice the delay, shows that no poll follows.
    task.start(400ms);
    QVERIFY(task.startPending());
    task.stop();
    QVERIFY(!task.startPending());
    QVERIFY(!polls.wait(800));
    QVERIFY(!task.enabled());

    // Started again later, it polls once that delay has passed.
    QElapsedTimer clock;
    clock.start();
    task.start(400ms);
    // A later, longer delay does not put it off.
    task.start(2000ms);
    // The first poll is expected one 20 ms interval after the 400 ms delay ends, so no earlier
    // than 420 ms.
    QVERIFY(polls.wait(5000));
    // A precise timer fires no sooner than asked.
    QVERIFY2(clock.elapsed() >= 400 + 20, qPrintable(QString::number(clock.elapsed())));
    // Coming before 2000 ms shows that the first, shorter delay was kept.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    task.stop();
}

void TestPollingTask::longPressDetectedThenActiveOnRelease()
{
    Button button;
    QCOMPARE(button.timeout(), 2000ms);
    button.set_timeout(60ms);
    QSignalSpy detected(&button, &Button::detected);
    QSignalSpy active(&button, &Button::active);
    QElapsedTimer held;
    held.start();
    button.pressed();
    QTRY_COMPARE_WITH_TIMEOUT(detected.count(), 1, 2000);
    // Not before the long-press time.
    QVERIFY2(held.elapsed() >= 55, qPrintable(QString::number(held.elapsed())));
    QCOMPARE(active.count(), 0);
    // The release after a detected long press emits active once; a second release emits nothing,
    // and detected stays at 1.
    button.released();
    QCOMPARE(active.count(), 1);
    button.released();
    QCOMPARE(active.count(), 1);
    QCOMPARE(detected.count(), 1);
}

void TestPollingTask::shortPressDoesNothing()
{
    Button button;
    button.set_timeout(100ms);
    QSignalSpy detected(&button, &Button::detected);
    QSignalSpy active(&button, &Button::active);
    button.released(); // idle release
    button.pressed();
    button.released();
    // The long-press timer is already stopped on release, not left running.
    QVERIFY(!button.timerActive());
    // Well past the long-press time: the release cancelled the detection.
    QTest::qWait(300);
    QCOMPARE(detected.count(), 0);
    QCOMPARE(active.count(), 0);
}

void TestPollingTask::pressWhileHeldClearsTheLongPress()
{
    Button button;
    button.set_timeout(50ms);
    QSignalSpy detected(&button, &Button::detected);
    QSignalSpy active(&button, &Button::active);
    button.pressed();
    QTRY_COMPARE_WITH_TIMEOUT(detected.count(), 1, 2000);
    // A second press after detection clears the long press, so the release that follows emits no
    // active.
    button.pressed();
    QVERIFY(!button.longPress());
    button.released();
    QCOMPARE(active.count(), 0);
}

QTEST_GUILESS_MAIN(TestPollingTask)
#include "tst_pollingtask.moc"
