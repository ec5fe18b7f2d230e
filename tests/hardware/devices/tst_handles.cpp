/*
 * Tests the per-index handles Reed, TemperatureSensor and Lock over one shared ModbusLocker,
 * driven through a BoardRig whose simulated board answers the driver's commands. Each test builds
 * its own rig and brings up a two-lock board with lockerBoard. It then wraps device indices in
 * handle Impl objects and checks that signals, stored values and errors reach only the handle
 * whose index matches. Further tests cover when a stored reading stops holding, the lock's opening
 * time, withdrawing queued lock commands, moving handles, and handles built empty.
 */
#include "hardware/devices/boardrig.h"

#include "hardware/devices/lock.h"
#include "hardware/devices/modbuslocker.h"
#include "hardware/devices/reed.h"
#include "hardware/devices/temperaturesensor.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace TestRig;
using KV::HardwareInterface::Devices::IDevice;
using KV::HardwareInterface::Devices::ModbusLocker;
using KV::HardwareInterface::Interface::Lock;
using KV::HardwareInterface::Interface::Reed;
using KV::HardwareInterface::Interface::TemperatureSensor;

namespace {

// True for a frame of type 20 whose locker payload has tof as its fourth byte; the expected lock
// payloads below hold 20 there, which is why 0x20 picks out lock commands. Payloads shorter than
// four bytes are rejected before byte 3 is read.
bool isLocker(const Frame& frame, std::uint8_t tof)
{
    const QByteArray payload = frame.lockerPayload();
    return frame.type() == 20 && payload.size() >= 4 && std::uint8_t(payload[3]) == tof;
}

// A two-lock Modbus board, identified, shared by the handles of a test.
std::shared_ptr<ModbusLocker> lockerBoard(BoardRig& rig)
{
    // Installs a fresh simulated board under key {1, 2}, the same pair passed to create below, so
    // the driver's detection finds a board to answer it.
    rig.hmi.modbus[{1, 2}] = ModbusBoard();
    rig.waitIdle();
    // Detection logs both critical messages; ignoreMessage keeps them from failing the test, and
    // QTest also reports it if either one never appears.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("hw value"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Is locker"));
    auto device = ModbusLocker::create(rig.processor(), QStringLiteral("modbus"), 1, 2, 0);
    QElapsedTimer clock;
    clock.start();
    // Polls every 5 ms for at most 10 s; on timeout the device is returned anyway, so the caller's
    // own checks are what fail.
    while (device->state() != IDevice::State::OPERATIONAL && clock.elapsed() < 10000)
        QTest::qWait(5);
    // Letting detection traffic drain here means frame counts taken by a test start after it.
    rig.waitIdle();
    return device;
}

} // namespace

class TestHandles : public QObject
{
    Q_OBJECT

private slots:
    void reedHandlesFilterByIndex();
    void reedErrorsAndRecovery();
    void readingHoldsUntilItLapses_data();
    void readingHoldsUntilItLapses();
    void temperatureHandle();
    void lockOpensFor250msByDefault();
    void lockSignalsByIndex();
    void withdrawDropsOnlyWhatHasNotGoneOut_data();
    void withdrawDropsOnlyWhatHasNotGoneOut();
    void moveTransfersTheConnections();
    void emptyHandles();
};

void TestHandles::reedHandlesFilterByIndex()
{
    BoardRig rig;
    auto device = lockerBoard(rig);
    // Two handles on one device, indices 0 and 1; both listen to the same driver and must sort its
    // signals by index.
    Reed reed0(std::make_shared<Reed::Impl>(device, 0));
    Reed reed1(std::make_shared<Reed::Impl>(device, 1));
    // The address is the board's, with unit 0, not the handle index: reed1 reports "/0", and so
    // does the temperature sensor of index 2 below.
    QCOMPARE(reed1.address(), QStringLiteral("locker:1-2/0"));

    QStringList seen;
    bool valueInsideChanged = false;
    connect(&reed1, &Reed::valueChanged, this, [&] {
        seen << "changed";
        // Reading the value inside the slot shows the new value is already stored when
        // valueChanged fires.
        valueInsideChanged = reed1.value();
    });
    connect(&reed1, &Reed::valueUpdated, this, [&] {
        seen << "updated";
        QVERIFY(reed1.value());
    });
    QSignalSpy otherChanged(&reed0, &Reed::valueChanged);
    QSignalSpy otherUpdated(&reed0, &Reed::valueUpdated);

    // Door 1 turns nonzero, so reed1 goes from false to true and emits changed before updated.
    rig.hmi.modbus[{1, 2}].doors[1] = 1;
    reed1.get_reed_async();
    QTRY_COMPARE_WITH_TIMEOUT(seen, QStringList({"changed", "updated"}), 10000);
    QVERIFY(valueInsideChanged);
    // reed0 shares the device but not the index, so none of its signals fire.
    QCOMPARE(otherChanged.count() + otherUpdated.count(), 0);
    QVERIFY(reed1.when().isValid());
    QCOMPARE(reed1.error(), Reed::Error::NO_ERROR);
    QCOMPARE(reed0.value(), false);
}

void TestHandles::reedErrorsAndRecovery()
{
    BoardRig rig;
    auto device = lockerBoard(rig);
    Reed reed(std::make_shared<Reed::Impl>(device, 0));
    Reed other(std::make_shared<Reed::Impl>(device, 1));
    QSignalSpy errorChanged(&reed, &Reed::errorChanged);
    QSignalSpy valueChanged(&reed, &Reed::valueChanged);
    QSignalSpy valueUpdated(&reed, &Reed::valueUpdated);
    QSignalSpy otherError(&other, &Reed::errorChanged);
    QSignalSpy otherUpdated(&other, &Reed::valueUpdated);

    rig.hmi.modbus[{1, 2}].doors[0] = 7; // an error status
    reed.get_reed_async();
    // The first failed read emits errorChanged.
    QTRY_COMPARE_WITH_TIMEOUT(errorChanged.count(), 1, 10000);
    reed.get_reed_async();
    // The same failure again still emits errorChanged, bringing the count to 2 while the error
    // value stays REED_COMMAND_FAILED.
    QTRY_COMPARE_WITH_TIMEOUT(errorChanged.count(), 2, 10000);
    QCOMPARE(reed.error(), Reed::Error::REED_COMMAND_FAILED);

    rig.hmi.modbus[{1, 2}].doors[0] = 0;
    reed.get_reed_async(21);
    QTRY_COMPARE_WITH_TIMEOUT(valueUpdated.count(), 1, 10000);
    // Recovery emits valueUpdated but no further errorChanged, even though the error goes back to
    // NO_ERROR; valueChanged stays at 0 because door 0 still reads false.
    QCOMPARE(errorChanged.count(), 2);
    QCOMPARE(valueChanged.count(), 0);
    QCOMPARE(reed.error(), Reed::Error::NO_ERROR);
    QCOMPARE(otherError.count() + otherUpdated.count(), 0);
}

void TestHandles::readingHoldsUntilItLapses_data()
{
    // steps run in order against reed 0; holds and otherHolds are the expected holds() of reed 0
    // and of reed 1 afterwards.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("holds");
    QTest::addColumn<bool>("otherHolds");

    QTest::newRow("never read") << QStringList{} << false << false;
    QTest::newRow("read") << QStringList{"read"} << true << true;
    // A failed read ends the hold of reed 0 only; reed 1, read earlier without failure, keeps
    // holding.
    QTest::newRow("read, then a read failed") << QStringList{"read", "fail"} << false << true;
    QTest::newRow("a read failed, then read again") << QStringList{"read", "fail", "read"} << true << true;
    // A restart or a lost line ends the holds of both reeds, since they share the board.
    QTest::newRow("read, then the board restarted") << QStringList{"read", "restart"} << false << false;
    // After the restart only reed 0 is read again, so it holds and reed 1 does not.
    QTest::newRow("the board restarted, then read") << QStringList{"read", "restart", "read"} << true << false;
    QTest::newRow("read, then the line was lost") << QStringList{"read", "lose line"} << false << false;
}

// A stored reading holds while it was read without failure since the
// board's last restart and the line's last loss; the other reed of the same
// board is read only at the start.
void TestHandles::readingHoldsUntilItLapses()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, holds);
    QFETCH(bool, otherHolds);

    BoardRig rig;
    auto device = lockerBoard(rig);
    Reed reed(std::make_shared<Reed::Impl>(device, 0));
    Reed other(std::make_shared<Reed::Impl>(device, 1));
    QCOMPARE(reed.holds(), false);
    // Sets the door to 1 for an answered read or 7 for a failing one, then waits up to 10 s for
    // valueUpdated or errorChanged respectively; returns false on timeout so QVERIFY reports it.
    const auto read = [&rig](Reed& handle, int index, bool answered) {
        QSignalSpy updated(&handle, &Reed::valueUpdated);
        QSignalSpy failed(&handle, &Reed::errorChanged);
        rig.hmi.modbus[{1, 2}].doors[index] = answered ? 1 : 7; // 7: an error status
        handle.get_reed_async();
        return QTest::qWaitFor([&] { return !(answered ? updated : failed).isEmpty(); }, 10000);
    };
    // Reed 1 is read once, only when there are steps, so the "never read" row leaves both reeds
    // unread.
    if (!steps.isEmpty())
        QVERIFY(read(other, 1, true));
    for (const QString& step : steps) {
        if (step == "read" || step == "fail") {
            QVERIFY(read(reed, 0, step == "read"));
        } else if (step == "restart") {
            QSignalSpy restarted(rig.processor().get(), &KV::HardwareInterface::HMI::CommandProcessor::firmwareReset);
            // This frame from the peer makes the processor emit firmwareReset, as the spy waits to
            // confirm.
            rig.peer.send("$0,100,0,2,0#");
            QVERIFY(restarted.wait(5000));
        } else if (step == "lose line") {
            QSignalSpy lost(rig.processor().get(), &KV::HardwareInterface::HMI::CommandProcessor::lineLost);
            // Hanging up the peer makes the processor emit lineLost.
            rig.peer.hangUp();
            QVERIFY(lost.wait(5000));
        }
    }
    QCOMPARE(reed.holds(), holds);
    QCOMPARE(other.holds(), otherHolds);
}

void TestHandles::temperatureHandle()
{
    BoardRig rig;
    auto device = lockerBoard(rig);
    TemperatureSensor sensor(std::make_shared<TemperatureSensor::Impl>(device, 2));
    TemperatureSensor other(std::make_shared<TemperatureSensor::Impl>(device, 1));
    QCOMPARE(sensor.getBus(), QStringLiteral("modbus"));
    QCOMPARE(sensor.address(), QStringLiteral("locker:1-2/0"));
    QSignalSpy changed(&sensor, &TemperatureSensor::valueChanged);
    QSignalSpy otherChanged(&other, &TemperatureSensor::valueChanged);
    QSignalSpy otherUpdated(&other, &TemperatureSensor::valueUpdated);
    QSignalSpy otherError(&other, &TemperatureSensor::errorChanged);

    // The expected -10.125 is -162 / 16.
    rig.hmi.modbus[{1, 2}].temps[2] = -162;
    const QtFuture<void> future = sensor.get_temp_async();
    float valueInContinuation = 0;
    // The continuation reads the stored value, showing it is in place when the future finishes;
    // QTRY_COMPARE waits for the continuation to run from the event loop.
    future.then([&](QtFuture<void>) { valueInContinuation = sensor.value(); });
    QVERIFY(waitDone(future));
    QTRY_COMPARE(valueInContinuation, -10.125f);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(otherChanged.count(), 0);
    QCOMPARE(sensor.error(), TemperatureSensor::Error::NO_ERROR);

    // 32767 is reported as TEMP_NO_SENSOR; the error leaves the stored -10.125 in place and
    // reaches no other index.
    rig.hmi.modbus[{1, 2}].temps[2] = 32767;
    QSignalSpy errorChanged(&sensor, &TemperatureSensor::errorChanged);
    QVERIFY(waitDone(sensor.get_temp_async()));
    QCOMPARE(errorChanged.count(), 1);
    QCOMPARE(sensor.error(), TemperatureSensor::Error::TEMP_NO_SENSOR);
    QCOMPARE(sensor.value(), -10.125f);
    QCOMPARE(otherChanged.count() + otherUpdated.count() + otherError.count(), 0);
}

void TestHandles::lockOpensFor250msByDefault()
{
    BoardRig rig;
    auto device = lockerBoard(rig);
    Lock lock(std::make_shared<Lock::Impl>(device, 1));
    QSignalSpy updated(&lock, &Lock::openedUpdated);
    // Frames are counted from here, so framesWhere sees only this test's commands and not
    // detection traffic.
    const int before = rig.frameCount();
    lock.activate_async();
    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, 10000);
    const QList<Frame> sent = rig.framesWhere([](const Frame& f) { return isLocker(f, 0x20); }, before);
    QCOMPARE(sent.size(), 1);
    // Lock 1, UNLOCK_AUTO_LOCK, 250 ms as byte 2.
    QCOMPARE(sent.first().lockerPayload().toHex(), QByteArray("00010220010202"));

    // Only the last byte of the payload changes for 1000 ms, from 02 to 0a.
    lock.set_lock_timeout(1000ms);
    lock.activate_async();
    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 2, 10000);
    QCOMPARE(rig.framesWhere([](const Frame& f) { return isLocker(f, 0x20); }, before)
                 .last()
                 .lockerPayload()
                 .toHex(),
             QByteArray("0001022001020a"));
}

// An opening that ends takes back its lock commands: the one still queued
// never goes out, the one already on the line completes as usual, and the
// handle activates again afterwards.
void TestHandles::withdrawDropsOnlyWhatHasNotGoneOut_data()
{
    // restart adds a board restart announced while the withdrawn command waits.
    QTest::addColumn<bool>("restart");
    QTest::newRow("withdrawn") << false;
    // The board announces its restart while the withdrawn command waits:
    // it is neither sent nor answered, so no failure reaches the lock.
    QTest::newRow("withdrawn, then the board restarts") << true;
}

void TestHandles::withdrawDropsOnlyWhatHasNotGoneOut()
{
    QFETCH(bool, restart);
    BoardRig rig;
    auto device = lockerBoard(rig);
    Lock lock(std::make_shared<Lock::Impl>(device, 1));
    QSignalSpy updated(&lock, &Lock::openedUpdated);
    QSignalSpy failed(&lock, &Lock::openedError);
    const auto lockFrames = [&rig](int from) {
        return rig.framesWhere([](const Frame& f) { return isLocker(f, 0x20); }, from).size();
    };
    // The board takes a while to answer the first command, which thus stays
    // on the line while the second waits behind it.
    rig.hmi.delayMs = [](const Frame& f) { return isLocker(f, 0x20) ? 100 : 0; };
    const int before = rig.frameCount();
    const QtFuture<void> sent = lock.activate_async();
    // Waiting until the first lock frame is on the line makes sure the second activation queues
    // behind a command already sent.
    QTRY_COMPARE_WITH_TIMEOUT(lockFrames(before), 1, 10000);
    const QtFuture<void> queued = lock.activate_async();
    // Withdrawing now takes back the queued activation but not the one already on the line.
    lock.withdraw();
    if (restart) {
        QSignalSpy resets(rig.processor().get(), &KV::HardwareInterface::HMI::CommandProcessor::firmwareReset);
        rig.peer.send("$0,100,0,2,0#");
        QVERIFY(resets.wait(5000));
    }

    // The command already sent completes with an empty failure text.
    QVERIFY(waitDone(sent));
    QCOMPARE(failure(sent), QString());
    QVERIFY(rig.waitIdle());
    // 300 ms of silence, longer than the 100 ms reply delay, shows the withdrawn command never
    // goes out afterwards.
    QVERIFY(rig.peer.staysSilent(300));
    QCOMPARE(lockFrames(before), 1);
    // The withdrawn future is left pending: withdrawal neither resolves nor fails it.
    QVERIFY(queued.is_pending());
    QCOMPARE(updated.count(), 1);
    QCOMPARE(failed.count(), 0);

    rig.hmi.delayMs = nullptr;
    // With delays removed, a fresh activation after the withdrawal is sent and answered, raising
    // the lock frame count to 2.
    const QtFuture<void> again = lock.activate_async();
    QVERIFY(waitDone(again));
    QCOMPARE(failure(again), QString());
    QCOMPARE(lockFrames(before), 2);
    QCOMPARE(updated.count(), 2);
}

void TestHandles::lockSignalsByIndex()
{
    BoardRig rig;
    auto device = lockerBoard(rig);
    Lock lock0(std::make_shared<Lock::Impl>(device, 0));
    Lock lock1(std::make_shared<Lock::Impl>(device, 1));
    QSignalSpy updated0(&lock0, &Lock::openedUpdated);
    QSignalSpy error0(&lock0, &Lock::openedError);
    QSignalSpy updated1(&lock1, &Lock::openedUpdated);
    QSignalSpy error1(&lock1, &Lock::openedError);

    lock0.activate_async();
    QTRY_COMPARE_WITH_TIMEOUT(updated0.count(), 1, 10000);
    QCOMPARE(updated1.count() + error1.count() + error0.count(), 0);
    updated0.clear();

    // The board ignores every lock command from here on, so lock1's activation ends in
    // openedError, which must not reach lock0.
    rig.hmi.silence = [](const Frame& f) {
        return isLocker(f, 0x20);
    };
    lock1.activate_async();
    QTRY_COMPARE_WITH_TIMEOUT(error1.count(), 1, 10000);
    QCOMPARE(updated0.count() + error0.count(), 0);

    // A lock that the driver refuses before sending reports nothing.
    Lock outOfRange(std::make_shared<Lock::Impl>(device, 5));
    QSignalSpy refusedUpdated(&outOfRange, &Lock::openedUpdated);
    QSignalSpy refusedError(&outOfRange, &Lock::openedError);
    // The driver logs and refuses index 5, which lies outside the two-lock board.
    QTest::ignoreMessage(QtCriticalMsg, "[ModbusLocker::activate_async] Invalid index 5");
    outOfRange.activate_async();
    // The short wait gives any queued signal time to arrive before the counts are checked.
    QTest::qWait(50);
    QCOMPARE(refusedUpdated.count() + refusedError.count(), 0);
}

void TestHandles::moveTransfersTheConnections()
{
    BoardRig rig;
    auto device = lockerBoard(rig);
    Reed first(std::make_shared<Reed::Impl>(device, 0));
    QSignalSpy firstUpdated(&first, &Reed::valueUpdated);
    // Moving leaves first empty, so its bool conversion is false, and gives second the Impl.
    Reed second(std::move(first));
    QVERIFY(!first);
    QVERIFY(second);
    QSignalSpy secondUpdated(&second, &Reed::valueUpdated);

    // Default construction gives an empty handle, which move assignment then fills.
    Reed third;
    third = std::move(second);
    QSignalSpy thirdUpdated(&third, &Reed::valueUpdated);
    third.get_reed_async();
    QTRY_COMPARE_WITH_TIMEOUT(thirdUpdated.count(), 1, 10000);
    // The spies on the moved-from objects count nothing: the device's signals now arrive only on
    // third.
    QCOMPARE(firstUpdated.count(), 0);
    QCOMPARE(secondUpdated.count(), 0);
}

void TestHandles::emptyHandles()
{
    // Handles constructed without an Impl are empty.
    Lock lock;
    Reed reed;
    TemperatureSensor sensor;
    QVERIFY(!lock && !reed && !sensor);
    // On empty handles these calls run without a logged message, and the getters return an empty
    // address and false.
    lock.activate_async();
    reed.get_reed_async();
    QCOMPARE(lock.address(), QString());
    QCOMPARE(reed.value(), false);
    QTest::ignoreMessage(QtCriticalMsg, "[TemperatureSensor] read on an empty handle");
    // Only the sensor's read logs a critical message, and it fails its future with this text.
    QCOMPARE(failure(sensor.get_temp_async()), QStringLiteral("Empty temperature sensor handle"));
}

QTEST_GUILESS_MAIN(TestHandles)
#include "tst_handles.moc"
