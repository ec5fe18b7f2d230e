/*
 * Tests LockerAux, the i2c locker board driver, against a BoardRig's simulated board and peer
 * line. Covered: firmware detection at creation and its retry, one live instance per address and
 * unit in g_devices_locker_aux, listed with the board controller, lock activation writes to
 * registers 4 and 2, reed and temperature reads, and door-state messages pushed by the board. Most
 * tests start from detectedAux so that frame counts begin after detection. Frames are compared
 * with withoutSequence, where the sequence field reads "_". init checks the registry is empty
 * before each test, so each test must release its devices by its end.
 */
#include "hardware/devices/boardrig.h"

#include "hardware/devices/lockeraux.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace TestRig;
using KV::HardwareInterface::Devices::IDevice;
using KV::HardwareInterface::Devices::LockerAux;

namespace {

std::shared_ptr<LockerAux> makeAux(BoardRig& rig, std::uint8_t address, std::uint8_t unit = 0)
{
    // Unit defaults to 0; create is given the rig's processor and the bus name "i2c".
    return LockerAux::create(rig.processor(), QStringLiteral("i2c"), address, unit);
}

// A board that has finished its first detection.
std::shared_ptr<LockerAux> detectedAux(BoardRig& rig, std::uint8_t address)
{
    auto device = makeAux(rig, address);
    QElapsedTimer clock;
    clock.start();
    // Waits only while DETECTING, so it returns on OPERATIONAL and ERROR alike, or after 10 s.
    while (device->state() == IDevice::State::DETECTING && clock.elapsed() < 10000)
        QTest::qWait(5);
    rig.waitIdle();
    return device;
}

} // namespace

class TestLockerAux : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void detection_data();
    void detection();
    void boardAbove0x80NeedsNoRequest();
    void failedDetectionRetriesOnceAfterTheDelay();
    void createReturnsTheLiveObjectPerBusAddress();
    void deviceSetFollowsDriverLives();
    void destroyedDeviceIsNotReloaded();

    void activationWritesRegister4OnlyWhenChanged();
    void activationWritesOvertakeQueuedReads();
    void activationOutcome_data();
    void activationOutcome();
    void invalidIndexIsRefusedWithoutSending();

    void reedRead_data();
    void reedRead();
    void reedReadAtLockPriorityIsPrecededByAStall_data();
    void reedReadAtLockPriorityIsPrecededByAStall();

    void temperatureRead_data();
    void temperatureRead();
    void temperatureIsReadAtDefaultPriority();
    void boardAbove0x80HasNoTemperatureSensor();

    void doorStateMessage();
    void storingRules();
    void reloadReadsTheReedAgain();
    void destroyedWhileQueuedFailsTheFuture();
    void noProcessorFailsFutures();
    void withoutBoardControllerTheDeviceIsNotListed();
};

void TestLockerAux::init()
{
    // The registry must be empty before each test: a device leaves it when its last shared_ptr is
    // released, so a test that keeps one alive would fail the next.
    QVERIFY(LockerAux::g_devices_locker_aux.empty());
}

void TestLockerAux::detection_data()
{
    // silent drops replies to the firmware read of register 8; reply gives its fields; the rest
    // are the expected firmware text, final state and whether the malformed-reply message is
    // logged.
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QList<QByteArray>>("reply");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("malformedLog");

    QTest::newRow("one field") << false << QList<QByteArray>{"2.1"} << "2.1"
                               << int(IDevice::State::OPERATIONAL) << false;
    // The text is cut at the first zero byte, so "2.1\0xy" gives "2.1".
    QTest::newRow("text ends at a zero byte") << false << QList<QByteArray>{QByteArray("2.1\0xy", 6)} << "2.1"
                                              << int(IDevice::State::OPERATIONAL) << false;
    // More than one field, or none, is malformed: firmware becomes "failed" and the state ERROR,
    // with the message logged; a missing reply gives the same result without that message.
    QTest::newRow("two fields") << false << QList<QByteArray>{"2", "1"} << "failed"
                                << int(IDevice::State::ERROR) << true;
    QTest::newRow("no field") << false << QList<QByteArray>{} << "failed" << int(IDevice::State::ERROR)
                              << true;
    QTest::newRow("no reply") << true << QList<QByteArray>{} << "failed" << int(IDevice::State::ERROR)
                              << false;
}

void TestLockerAux::detection()
{
    QFETCH(bool, silent);
    QFETCH(QList<QByteArray>, reply);
    QFETCH(QString, firmware);
    QFETCH(int, state);
    QFETCH(bool, malformedLog);

    BoardRig rig;
    rig.waitIdle();
    // auxFirmware[5] holds the fields board 5 returns for its firmware read.
    rig.hmi.auxFirmware[5] = reply;
    if (silent)
        rig.hmi.silence = [](const Frame& f) {
            return f.isRead(5, 8);
        };
    if (malformedLog)
        QTest::ignoreMessage(QtCriticalMsg,
                             ":: [getFwVersionAsync][addr =  5 ] error: unsuported protocol message");

    const int before = rig.frameCount();
    auto device = makeAux(rig, 5);
    QCOMPARE(device->address(), QStringLiteral("lockeraux:5/0"));
    QCOMPARE(device->bus(), QStringLiteral("i2c"));
    // Right after create the state is still DETECTING, so detection finishes later from the event
    // loop.
    QCOMPARE(device->state(), IDevice::State::DETECTING);
    QSignalSpy stateChanged(device.get(), &IDevice::stateChanged);
    QSignalSpy firmwareChanged(device.get(), &IDevice::firmwareVersionChanged);

    QTRY_COMPARE_WITH_TIMEOUT(int(device->state()), state, 10000);
    QCOMPARE(device->firmwareVersion(), firmware);
    // Detection changes state and firmware exactly once each, whether it succeeds or fails.
    QCOMPARE(stateChanged.count(), 1);
    QCOMPARE(firmwareChanged.count(), 1);
    const QList<Frame> reads = rig.framesWhere([](const Frame& f) { return f.isRead(5, 8); }, before);
    QCOMPARE(reads.size(), 1);
    // Exactly one firmware read is sent, even when it goes unanswered.
    QCOMPARE(reads.first().withoutSequence(), QByteArray("0,2,_,5,8"));
}

void TestLockerAux::boardAbove0x80NeedsNoRequest()
{
    BoardRig rig;
    rig.waitIdle();
    const int before = rig.frameCount();
    // The board at 0x80 reaches OPERATIONAL with firmware "TOLVE" and one temperature sensor
    // without sending any frame.
    auto device = makeAux(rig, 0x80);
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), IDevice::State::OPERATIONAL, 10000);
    QCOMPARE(device->firmwareVersion(), QStringLiteral("TOLVE"));
    QCOMPARE(device->get_n_temps(), 1u);
    QVERIFY(rig.peer.staysSilent(50));
    QCOMPARE(rig.frameCount(), before);
}

void TestLockerAux::failedDetectionRetriesOnceAfterTheDelay()
{
    // shortErrorReload gives this rig an error reload delay of about a second.
    BoardRig rig(shortErrorReload());
    rig.waitIdle();
    rig.hmi.silence = [](const Frame& f) {
        return f.isRead(7, 8);
    };
    auto device = makeAux(rig, 7);
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), IDevice::State::ERROR, 10000);
    auto firmwareReads = [&] {
        return rig.framesWhere([](const Frame& f) { return f.isRead(7, 8); }).size();
    };
    QCOMPARE(firmwareReads(), 1);
    QElapsedTimer sinceError;
    sinceError.start();
    // One reload after the error delay (a second here), not before it...
    QTRY_COMPARE_WITH_TIMEOUT(firmwareReads(), 2, 10000);
    // The 950 ms floor allows timer slack just under the one-second delay.
    QVERIFY2(sinceError.elapsed() >= 950, qPrintable(QString::number(sinceError.elapsed())));
    // Waiting for the processor to go idle lets the retry finish before the test checks that no
    // third read follows.
    QTRY_VERIFY_WITH_TIMEOUT(rig.processor()->isIdle(), 10000);
    // ...and no third one: the state did not change again.
    QTest::qWait(2000);
    QCOMPARE(firmwareReads(), 2);
    QCOMPARE(device->state(), IDevice::State::ERROR);

    // A later good detection recovers.
    rig.hmi.silence = nullptr;
    // With replies restored, a manual reload from ERROR detects the board again.
    device->reload_async();
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), IDevice::State::OPERATIONAL, 10000);
    QCOMPARE(device->firmwareVersion(), QStringLiteral("2.1"));
}

void TestLockerAux::createReturnsTheLiveObjectPerBusAddress()
{
    BoardRig rig;
    auto first = makeAux(rig, 9);
    auto again = makeAux(rig, 9);
    // While the first pointer lives, create with the same address and unit returns the same
    // object.
    QCOMPARE(first.get(), again.get());
    auto otherUnit = makeAux(rig, 9, 1);
    QVERIFY(otherUnit.get() != first.get());
    QCOMPARE(otherUnit->address(), QStringLiteral("lockeraux:9/1"));
    // One entry for {9, 0} and one for {9, 1}.
    QCOMPARE(LockerAux::g_devices_locker_aux.size(), std::size_t(2));
    // Its operations serve index 0 only, so its own unit is refused.
    QTest::ignoreMessage(QtCriticalMsg, "[LockerAux::get_reed_async] Invalid index 1");
    // A device of unit 1 still serves only index 0, so passing its own unit fails with "Invalid
    // index".
    QCOMPARE(failure(otherUnit->get_reed_async(otherUnit->unit())), QStringLiteral("Invalid index"));

    // raw is kept only to look the pointer up after the object is gone.
    IDevice* raw = first.get();
    first.reset();
    again.reset();
    // Releasing both pointers removes the registry entry and takes the device out of the board
    // controller's set.
    QCOMPARE(LockerAux::g_devices_locker_aux.count({9, 0}), std::size_t(0));
    QVERIFY(!KV::HardwareInterface::g_board->devices.count(raw));
}

void TestLockerAux::deviceSetFollowsDriverLives()
{
    BoardRig rig;
    using KV::HardwareInterface::g_board;
    // new_device fires once per creation, carrying the IDevice pointer, in creation order.
    QSignalSpy newDevice(g_board.get(), &KV::HardwareInterface::BoardControllerImpl::new_device);
    auto first = makeAux(rig, 20);
    auto second = makeAux(rig, 21);
    QCOMPARE(newDevice.count(), 2);
    QCOMPARE(newDevice.at(0).at(0).value<IDevice*>(), static_cast<IDevice*>(first.get()));
    QCOMPARE(newDevice.at(1).at(0).value<IDevice*>(), static_cast<IDevice*>(second.get()));
    QCOMPARE(g_board->devices.size(), std::size_t(2));
    // Destroying a device removes it from both the board's set and the controller's list.
    first.reset();
    QCOMPARE(g_board->devices.size(), std::size_t(1));
    QCOMPARE(*g_board->devices.begin(), static_cast<IDevice*>(second.get()));
    QCOMPARE(rig.controller->devices(), std::vector<IDevice*>{second.get()});
}

void TestLockerAux::destroyedDeviceIsNotReloaded()
{
    BoardRig rig(shortErrorReload());
    rig.waitIdle();
    rig.hmi.silence = [](const Frame& f) {
        return f.isRead(7, 8);
    };
    auto device = makeAux(rig, 7);
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), IDevice::State::ERROR, 10000);
    // The device is released while its error reload is still pending.
    device.reset();
    // The error reload (a second here) finds the device gone and sends nothing.
    QTest::qWait(2000);
    // Only the read from the first detection remains.
    QCOMPARE(rig.framesWhere([](const Frame& f) { return f.isRead(7, 8); }).size(), 1);
}

void TestLockerAux::activationWritesRegister4OnlyWhenChanged()
{
    BoardRig rig;
    auto device = detectedAux(rig, 5);
    int from = rig.frameCount();
    // Collects the write frames (type 1) sent since start, as text without the sequence.
    auto writesFrom = [&](int start) {
        QList<QByteArray> result;
        for (const Frame& f : rig.framesWhere([](const Frame& f) { return f.type() == 1; }, start))
            result << f.withoutSequence();
        return result;
    };

    // The first activation writes the timeout to register 4, then opens through register 2, and
    // caches 250 ms.
    QVERIFY(waitDone(device->activate_async(0, 250ms)));
    QCOMPARE(writesFrom(from), (QList<QByteArray>{"0,1,_,5,4,1", "0,1,_,5,2,1,1"}));
    QCOMPARE(device->lock_timeout_cache(), 250ms);

    from = rig.frameCount();
    // The same timeout matches the cache, so only register 2 is written.
    QVERIFY(waitDone(device->activate_async(0, 250ms)));
    QCOMPARE(writesFrom(from), (QList<QByteArray>{"0,1,_,5,2,1,1"}));

    from = rig.frameCount();
    // 0 ms sends no register 4 write, drops the last field of the register 2 write and leaves the
    // cache at 250 ms.
    QVERIFY(waitDone(device->activate_async(0, 0ms)));
    QCOMPARE(writesFrom(from), (QList<QByteArray>{"0,1,_,5,2,1"}));
    QCOMPARE(device->lock_timeout_cache(), 250ms);

    from = rig.frameCount();
    // 5000 ms differs from the cache, so register 4 is written again, here with 6; 1000 ms below
    // gives 2.
    QVERIFY(waitDone(device->activate_async(0, 5000ms)));
    QCOMPARE(writesFrom(from), (QList<QByteArray>{"0,1,_,5,4,6", "0,1,_,5,2,1,1"}));

    from = rig.frameCount();
    QVERIFY(waitDone(device->activate_async(0, 1000ms)));
    QCOMPARE(writesFrom(from), (QList<QByteArray>{"0,1,_,5,4,2", "0,1,_,5,2,1,1"}));

    // 1 ms is the shortest time that still goes to register 4.
    from = rig.frameCount();
    QVERIFY(waitDone(device->activate_async(0, 1ms)));
    // The value written for 1 ms is 1, the same as for 250 ms, and the cache now holds 1 ms.
    QCOMPARE(writesFrom(from), (QList<QByteArray>{"0,1,_,5,4,1", "0,1,_,5,2,1,1"}));
    QCOMPARE(device->lock_timeout_cache(), 1ms);
}

void TestLockerAux::activationWritesOvertakeQueuedReads()
{
    BoardRig rig;
    auto device = detectedAux(rig, 5);
    auto filler = detectedAux(rig, 6);
    // The 80 ms delay on board 6's reed read keeps the line busy while board 5's commands queue
    // behind it.
    rig.hmi.delayMs = [](const Frame& f) {
        return f.isRead(6, 3) ? 80 : 0;
    };
    const int from = rig.frameCount();
    // With a read in flight, both lock writes (priority 20) pass a reed read
    // queued before them (priority 100), register 4 still ahead of register
    // 2; the read goes out while the lock command waits for its write gap.
    filler->get_reed_async(0, 100);
    const QtFuture<void> reed = device->get_reed_async(0, 100);
    const QtFuture<void> opened = device->activate_async(0, 250ms);
    QVERIFY(waitDone(reed));
    QVERIFY(waitDone(opened));
    QList<QByteArray> order;
    // Frames whose field 3 is 5 belong to board 5; the expected order is register 4 write,
    // register 3 read, then register 2 write.
    for (const Frame& f : rig.framesWhere([](const Frame& f) { return f.number(3) == 5; }, from))
        order << f.withoutSequence();
    QCOMPARE(order, (QList<QByteArray>{"0,1,_,5,4,1", "0,2,_,5,3", "0,1,_,5,2,1,1"}));
}

void TestLockerAux::activationOutcome_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("failureText");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("acknowledged") << false << 0 << QString() << QString();
    // Status 1 on the register 2 write is a refusal; with no reply at all, the failure text names
    // a timeout instead.
    QTest::newRow("refused") << false << 1 << "Error while LockerAux::activate_async"
                             << "[Lock::activateAsync][addr =  5 ] error opening locker";
    QTest::newRow("no reply") << true << 0 << "Timeout while LockerAux::activate_async"
                              << "[Lock::activateAsync][addr =  5 ] open command timeout";
}

void TestLockerAux::activationOutcome()
{
    QFETCH(bool, silent);
    QFETCH(int, status);
    QFETCH(QString, failureText);
    QFETCH(QString, logLine);

    BoardRig rig;
    auto device = detectedAux(rig, 5);
    // auxWriteStatus[5] is the status board 5 returns for writes.
    rig.hmi.auxWriteStatus[5] = status;
    if (silent)
        rig.hmi.silence = [](const Frame& f) {
            return f.isWrite(5, 2);
        };
    if (!logLine.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(logLine));

    QSignalSpy updated(device.get(), &IDevice::openedUpdated);
    QSignalSpy failed(device.get(), &IDevice::openedError);
    // 0 ms sends no register 4 write, so silencing register 2 is enough to leave the activation
    // unanswered.
    const QtFuture<void> future = device->activate_async(0, 0ms);
    QVERIFY(waitDone(future));
    QCOMPARE(failure(future), failureText);
    QCOMPARE(updated.count(), failureText.isEmpty() ? 1 : 0);
    QCOMPARE(failed.count(), failureText.isEmpty() ? 0 : 1);
    // The openedUpdated argument is the lock index, 0.
    if (!updated.isEmpty())
        QCOMPARE(updated.first().first().toInt(), 0);
    // The activation leaves the stored reed alone.
    QCOMPARE(device->get_reed_value(0), false);
}

void TestLockerAux::invalidIndexIsRefusedWithoutSending()
{
    BoardRig rig;
    auto device = detectedAux(rig, 5);
    const int before = rig.frameCount();
    QSignalSpy updated(device.get(), &IDevice::openedUpdated);
    QSignalSpy failed(device.get(), &IDevice::openedError);

    // Every refusal logs and fails at once with "Invalid index"; the getters instead return false,
    // a failure error value or an invalid time.
    QTest::ignoreMessage(QtCriticalMsg, "[LockerAux::activate_async] Invalid index 1");
    QCOMPARE(failure(device->activate_async(1, 250ms)), QStringLiteral("Invalid index"));
    QTest::ignoreMessage(QtCriticalMsg, "[LockerAux::activate_async] Invalid index -1");
    QCOMPARE(failure(device->activate_async(-1, 250ms)), QStringLiteral("Invalid index"));
    QTest::ignoreMessage(QtCriticalMsg, "[LockerAux::get_reed_async] Invalid index -1");
    QCOMPARE(failure(device->get_reed_async(-1, 100)), QStringLiteral("Invalid index"));
    QTest::ignoreMessage(QtCriticalMsg, "[LockerAux::get_temp_async] Invalid index 1");
    QCOMPARE(failure(device->get_temp_async(1, 100)), QStringLiteral("Invalid index"));
    QTest::ignoreMessage(QtCriticalMsg, "[LockerAux::get_temp_async] Invalid index -1");
    QCOMPARE(failure(device->get_temp_async(-1, 100)), QStringLiteral("Invalid index"));
    QTest::ignoreMessage(QtCriticalMsg, "[LockerAux::get_reed_value] Invalid index 1");
    QCOMPARE(device->get_reed_value(1), false);
    QTest::ignoreMessage(QtCriticalMsg, "[LockerAux::get_reed_error] Invalid index 1");
    QCOMPARE(device->get_reed_error(1), IDevice::ReedError::REED_COMMAND_FAILED);
    QTest::ignoreMessage(QtCriticalMsg, "[LockerAux::get_temp_error] Invalid index 2");
    QCOMPARE(device->get_temp_error(2), IDevice::TempError::TEMP_COMMAND_FAILED);
    QTest::ignoreMessage(QtCriticalMsg, "[LockerAux::get_temp_when] Invalid index 2");
    QVERIFY(!device->get_temp_when(2).isValid());

    // No frame goes out for any refused call.
    QVERIFY(rig.peer.staysSilent(50));
    QCOMPARE(rig.frameCount(), before);
    QCOMPARE(updated.count() + failed.count(), 0);
    // A refused activation leaves the lock time-out cache alone.
    QCOMPARE(device->lock_timeout_cache(), 0ms);
}

void TestLockerAux::reedRead_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("status");
    QTest::addColumn<QList<QByteArray>>("reply");
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("logTail");

    // Only a single field of "0" or "1" is accepted; other values, a nonzero status or no reply
    // all end in REED_COMMAND_FAILED, each with its own log line.
    const int ok = int(IDevice::ReedError::NO_ERROR);
    const int failed = int(IDevice::ReedError::REED_COMMAND_FAILED);
    QTest::newRow("open") << false << 0 << QList<QByteArray>{"1"} << true << ok << QString();
    QTest::newRow("closed") << false << 0 << QList<QByteArray>{"0"} << false << ok << QString();
    QTest::newRow("value 2") << false << 0 << QList<QByteArray>{"2"} << false << failed
                             << "] Invalid reed response from procotol";
    QTest::newRow("two fields") << false << 0 << QList<QByteArray>{"1", "1"} << false << failed
                                << "] Invalid reed response from procotol";
    QTest::newRow("not a number") << false << 0 << QList<QByteArray>{"x"} << false << failed
                                  << "] Invalid reed response from procotol";
    QTest::newRow("error status") << false << 3 << QList<QByteArray>{"1"} << false << failed
                                  << "] Invalid reed response, not a valid message";
    QTest::newRow("no reply") << true << 0 << QList<QByteArray>{} << false << failed
                              << "] get reed command timeout";
}

void TestLockerAux::reedRead()
{
    QFETCH(bool, silent);
    QFETCH(int, status);
    QFETCH(QList<QByteArray>, reply);
    QFETCH(bool, open);
    QFETCH(int, error);
    QFETCH(QString, logTail);

    BoardRig rig;
    auto device = detectedAux(rig, 5);
    const QDateTime storedWhen = device->get_reed_when(0);
    rig.hmi.auxReed[5] = reply;
    // A status of 0 leaves the board's default read status in place.
    if (status != 0)
        rig.hmi.auxReadStatus[5] = status;
    if (silent)
        rig.hmi.silence = [](const Frame& f) {
            return f.isRead(5, 3);
        };
    if (!logTail.isEmpty()) {
        if (status != 0) // the processor retries an error reply before giving up
            QTest::ignoreMessage(QtCriticalMsg,
                                 QRegularExpression("retrying last request because PIC is busy"));
        QTest::ignoreMessage(QtCriticalMsg, qPrintable("[Lock::getReedAsync][addr =  5 " + logTail));
    }

    QStringList signalOrder;
    bool valueSeenInsideChanged = false;
    // Reading the value inside the slot checks that it is stored before reedChanged fires.
    connect(device.get(), &IDevice::reedChanged, this, [&](int index) {
        signalOrder << QStringLiteral("changed %1").arg(index);
        valueSeenInsideChanged = device->get_reed_value(0);
    });
    connect(device.get(), &IDevice::reedUpdated, this,
            [&](int index) { signalOrder << QStringLiteral("updated %1").arg(index); });
    connect(device.get(), &IDevice::reedError, this,
            [&](int index) { signalOrder << QStringLiteral("error %1").arg(index); });

    const QtFuture<void> future = device->get_reed_async(0, 100);
    bool continuationSawSignals = false;
    // If the continuation sees a signal already recorded, the signals were emitted before the
    // future finished; QTRY_VERIFY waits for the continuation to run.
    future.then([&](QtFuture<void>) { continuationSawSignals = !signalOrder.isEmpty(); });
    QVERIFY(waitDone(future));
    QTRY_VERIFY(continuationSawSignals);

    QCOMPARE(device->get_reed_value(0), open);
    QCOMPARE(int(device->get_reed_error(0)), error);
    if (error == int(IDevice::ReedError::NO_ERROR)) {
        QCOMPARE(failure(future), QString());
        // "closed" matches the stored false, so it only updates; "open" changes it first.
        QCOMPARE(signalOrder, open ? QStringList({"changed 0", "updated 0"}) : QStringList({"updated 0"}));
        QVERIFY(!open || valueSeenInsideChanged);
    } else {
        QCOMPARE(failure(future), QStringLiteral("Timeout/Error while LockerAux::get_reed_async"));
        QCOMPARE(signalOrder, QStringList({"error 0"}));
        // A failed read keeps the timestamp of the last good reading.
        QCOMPARE(device->get_reed_when(0), storedWhen);
    }

    if (open) {
        // The same value again: only updated.
        signalOrder.clear();
        // The same open value again emits updated only.
        QVERIFY(waitDone(device->get_reed_async(0, 100)));
        QCOMPARE(signalOrder, QStringList({"updated 0"}));
    }
}

void TestLockerAux::reedReadAtLockPriorityIsPrecededByAStall_data()
{
    // At priority 20 the read's sequence is 2 above the last one; at 21 and 100 it is 1 above.
    QTest::addColumn<int>("priority");
    QTest::addColumn<int>("sequenceStep");
    QTest::newRow("priority 20") << 20 << 2;
    QTest::newRow("priority 21") << 21 << 1;
    QTest::newRow("priority 100") << 100 << 1;
}

void TestLockerAux::reedReadAtLockPriorityIsPrecededByAStall()
{
    QFETCH(int, priority);
    QFETCH(int, sequenceStep);

    BoardRig rig;
    auto device = detectedAux(rig, 5);
    const int from = rig.frameCount();
    // The processor's last sequence number before the read is the base for the step check.
    const int lastSequence = rig.processor()->lastSequence();
    // A stall entry is never written but uses up a sequence number.
    if (sequenceStep == 2)
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("command timeout.*stalling communication"));
    // At priority 20 a stall entry precedes the read and logs a stalling message, using up one
    // sequence number.
    QVERIFY(waitDone(device->get_reed_async(0, priority)));
    const QList<Frame> reads = rig.framesWhere([](const Frame& f) { return f.isRead(5, 3); }, from);
    QCOMPARE(reads.size(), 1);
    QCOMPARE(reads.first().sequence(), lastSequence + sequenceStep);
}

void TestLockerAux::temperatureRead_data()
{
    // The expected values fit a signed two-byte count, low byte first, in sixteenths of a degree:
    // 90 01 gives 0x0190 = 400, and 400 / 16 = 25.0. With high byte 7F, FF and FC mean no sensor
    // and FD and FE a read error; a short or non-hex field fails the command and is logged.
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<int>("error");
    QTest::addColumn<double>("celsius");
    QTest::addColumn<bool>("logged");

    const int ok = int(IDevice::TempError::NO_ERROR);
    QTest::newRow("90 01 is 25.0") << QByteArray("9001") << ok << 25.0 << false;
    QTest::newRow("F0 FF is -1.0") << QByteArray("F0FF") << ok << -1.0 << false;
    QTest::newRow("c0 f9 is -100.0") << QByteArray("c0f9") << ok << -100.0 << false;
    QTest::newRow("characters after the fourth ignored") << QByteArray("9001zz") << ok << 25.0 << false;
    QTest::newRow("FF 7F no sensor") << QByteArray("FF7F") << int(IDevice::TempError::TEMP_NO_SENSOR) << 0.0
                                     << false;
    QTest::newRow("FD 7F read error")
        << QByteArray("FD7F") << int(IDevice::TempError::TEMP_READ_ERROR) << 0.0 << false;
    QTest::newRow("FE 7F read error")
        << QByteArray("FE7F") << int(IDevice::TempError::TEMP_READ_ERROR) << 0.0 << false;
    QTest::newRow("FC 7F no sensor") << QByteArray("FC7F") << int(IDevice::TempError::TEMP_NO_SENSOR) << 0.0
                                     << false;
    QTest::newRow("three characters")
        << QByteArray("901") << int(IDevice::TempError::TEMP_COMMAND_FAILED) << 0.0 << true;
    QTest::newRow("not hexadecimal") << QByteArray("zz01") << int(IDevice::TempError::TEMP_COMMAND_FAILED)
                                     << 0.0 << true;
}

void TestLockerAux::temperatureRead()
{
    QFETCH(QByteArray, field);
    QFETCH(int, error);
    QFETCH(double, celsius);
    QFETCH(bool, logged);

    BoardRig rig;
    auto device = detectedAux(rig, 5);
    // auxTemp[5] holds the single field board 5 returns for its temperature read.
    rig.hmi.auxTemp[5] = {field};
    if (logged)
        QTest::ignoreMessage(
            QtCriticalMsg,
            "[Lock::getTemperatureAsync][addr =  5 ] Invalid temperature response from procotol");
    QSignalSpy changed(device.get(), &IDevice::tempChanged);
    QSignalSpy updated(device.get(), &IDevice::tempUpdated);
    QSignalSpy failedSignal(device.get(), &IDevice::tempError);

    const QtFuture<void> future = device->get_temp_async(0, 100);
    QVERIFY(waitDone(future));
    QCOMPARE(int(device->get_temp_error(0)), error);
    if (error == int(IDevice::TempError::NO_ERROR)) {
        QCOMPARE(failure(future), QString());
        QCOMPARE(device->get_temp_value(0), celsius);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(updated.count(), 1);
        QVERIFY(device->get_temp_when(0).isValid());
    } else {
        QCOMPARE(failure(future), QStringLiteral("Timeout/Error while LockerAux::get_temp_async"));
        QCOMPARE(failedSignal.count(), 1);
        QCOMPARE(changed.count() + updated.count(), 0);
        // A failed read leaves the value at its initial 0.
        QCOMPARE(device->get_temp_value(0), 0.0);
    }
    const QList<Frame> reads = rig.framesWhere([](const Frame& f) { return f.isRead(5, 11); });
    // Exactly one register 11 read is sent, whatever the outcome.
    QCOMPARE(reads.size(), 1);
}

void TestLockerAux::temperatureIsReadAtDefaultPriority()
{
    BoardRig rig;
    auto device = detectedAux(rig, 5);
    auto filler = detectedAux(rig, 6);
    const int from = rig.frameCount();
    // The 80 ms delay on board 6's read keeps the line busy while board 5's reads queue.
    rig.hmi.delayMs = [](const Frame& f) {
        return f.isRead(6, 3) ? 80 : 0;
    };
    // With a read in flight, the temperature (asked at 20, queued at 100)
    // waits behind a reed read at 50.
    filler->get_reed_async(0, 100);
    const QtFuture<void> temperature = device->get_temp_async(0, 20);
    const QtFuture<void> reed = device->get_reed_async(0, 50);
    QVERIFY(waitDone(temperature));
    QVERIFY(waitDone(reed));
    const QList<Frame> reads =
        rig.framesWhere([](const Frame& f) { return f.isRead(5, 3) || f.isRead(5, 11); }, from);
    QCOMPARE(reads.size(), 2);
    // The reed read, asked for later at 50, goes out before the temperature.
    QVERIFY(reads.at(0).isRead(5, 3));
    QVERIFY(reads.at(1).isRead(5, 11));
}

void TestLockerAux::boardAbove0x80HasNoTemperatureSensor()
{
    BoardRig rig;
    auto device = detectedAux(rig, 0x80);
    const int before = rig.frameCount();
    QSignalSpy failedSignal(device.get(), &IDevice::tempError);
    const QtFuture<void> future = device->get_temp_async(0, 100);
    // The temperature read fails at once without a frame, sets TEMP_NO_SENSOR and emits tempError.
    QCOMPARE(failure(future), QStringLiteral("No Temperature Sensor"));
    QCOMPARE(device->get_temp_error(0), IDevice::TempError::TEMP_NO_SENSOR);
    QCOMPARE(failedSignal.count(), 1);
    QVERIFY(rig.peer.staysSilent(40));
    QCOMPARE(rig.frameCount(), before);
    // Lock and reed still go to the board.
    QVERIFY(waitDone(device->activate_async(0, 0ms)));
    QVERIFY(waitDone(device->get_reed_async(0, 100)));
    // Two frames reach 0x80: the register 2 write (0 ms sends no register 4 write) and the reed
    // read.
    QCOMPARE(rig.framesWhere([](const Frame& f) { return f.number(3) == 0x80; }, before).size(), 2);
}

void TestLockerAux::doorStateMessage()
{
    BoardRig rig;
    auto device = detectedAux(rig, 12);
    QStringList order;
    connect(device.get(), &IDevice::reedChanged, this,
            [&](int i) { order << QStringLiteral("changed %1").arg(i); });
    connect(device.get(), &IDevice::reedUpdated, this,
            [&](int i) { order << QStringLiteral("updated %1").arg(i); });

    // The board's message for address 12 with state 1 marks reed 0 open, emitting changed then
    // updated.
    rig.peer.send("$0,100,0,10,12,1#");
    QTRY_COMPARE_WITH_TIMEOUT(order, QStringList({"changed 0", "updated 0"}), 10000);
    QCOMPARE(device->get_reed_value(0), true);
    const QDateTime openedAt = device->get_reed_when(0);
    QVERIFY(openedAt.isValid());

    // Any state other than 0 reads open; an unchanged value only updates.
    order.clear();
    // Emitting the processor's signal directly takes the same path as a message; state 3 reads
    // open, unchanged, and the timestamp of the last change is kept.
    emit rig.processor()->lockerAuxStateChanged(12, 3);
    QCOMPARE(order, QStringList({"updated 0"}));
    QCOMPARE(device->get_reed_when(0), openedAt);

    order.clear();
    // The message for board 13 is not this device's, so only the later message for 12 shows in the
    // order.
    rig.peer.send("$0,100,0,10,13,0#");
    rig.peer.send("$0,100,0,10,12#"); // no state field: closed
    QTRY_COMPARE_WITH_TIMEOUT(order, QStringList({"changed 0", "updated 0"}), 10000);
    QCOMPARE(device->get_reed_value(0), false);
}

void TestLockerAux::storingRules()
{
    BoardRig rig;
    auto device = detectedAux(rig, 5);
    QSignalSpy changed(device.get(), &IDevice::tempChanged);
    QSignalSpy updated(device.get(), &IDevice::tempUpdated);
    QSignalSpy failed(device.get(), &IDevice::tempError);
    QSignalSpy reedFailed(device.get(), &IDevice::reedError);

    // Timestamps in the past tell a stored time apart from the time of the call.
    const QDateTime first = QDateTime::currentDateTimeUtc().addSecs(-10);
    device->update_temp_value({21.5, first, IDevice::TempError::NO_ERROR});
    // The same value at a later time emits updated only and keeps the first time.
    device->update_temp_value({21.5, first.addSecs(5), IDevice::TempError::NO_ERROR});
    QCOMPARE(changed.count(), 1);
    QCOMPARE(updated.count(), 2);
    QCOMPARE(device->get_temp_when(0), first);

    // An error keeps the stored value and time, records the error and emits tempError.
    device->update_temp_value({0.0, first.addSecs(9), IDevice::TempError::TEMP_READ_ERROR});
    QCOMPARE(failed.count(), 1);
    QCOMPARE(device->get_temp_value(0), 21.5);
    QCOMPARE(device->get_temp_when(0), first);
    QCOMPARE(device->get_temp_error(0), IDevice::TempError::TEMP_READ_ERROR);

    device->update_reed_value({true, first, IDevice::ReedError::NO_ERROR});
    // A failed reed update likewise keeps true and its time while recording the error.
    device->update_reed_value({false, first.addSecs(1), IDevice::ReedError::REED_COMMAND_FAILED});
    QCOMPARE(reedFailed.count(), 1);
    QCOMPARE(device->get_reed_value(0), true);
    QCOMPARE(device->get_reed_when(0), first);
    QCOMPARE(device->get_reed_error(0), IDevice::ReedError::REED_COMMAND_FAILED);
    // A later good update clears the error without another reedError.
    device->update_reed_value({true, first.addSecs(2), IDevice::ReedError::NO_ERROR});
    QCOMPARE(device->get_reed_error(0), IDevice::ReedError::NO_ERROR);
    QCOMPARE(reedFailed.count(), 1);
}

// A reload does not know the reed until the board tells it: it reads it at
// once and keeps the stored value until the answer. The temperature waits
// for its next reading.
void TestLockerAux::reloadReadsTheReedAgain()
{
    BoardRig rig;
    auto device = detectedAux(rig, 5);
    device->update_reed_value({true, QDateTime::currentDateTimeUtc(), IDevice::ReedError::NO_ERROR});
    device->update_temp_value({20.0, QDateTime::currentDateTimeUtc(), IDevice::TempError::NO_ERROR});
    QSignalSpy reedChanged(device.get(), &IDevice::reedChanged);
    QSignalSpy reedUpdated(device.get(), &IDevice::reedUpdated);
    QSignalSpy tempError(device.get(), &IDevice::tempError);
    const int from = rig.frameCount();
    rig.hmi.auxReed[5] = {"0"};
    // The reload leaves the stored reed value alone until the register 3 read answers "0".
    device->reload_async();
    QCOMPARE(reedChanged.count(), 0);
    QCOMPARE(device->get_reed_value(0), true);
    QVERIFY(reedUpdated.wait(10000));
    QCOMPARE(rig.framesWhere([](const Frame& f) { return f.isRead(5, 3); }, from).size(), 1);
    QCOMPARE(reedChanged.count(), 1);
    QCOMPARE(device->get_reed_value(0), false);
    // The reload sets TEMP_NO_SENSOR with one tempError, yet keeps the stored 20.0.
    QCOMPARE(tempError.count(), 1);
    QCOMPARE(device->get_temp_error(0), IDevice::TempError::TEMP_NO_SENSOR);
    QCOMPARE(device->get_temp_value(0), 20.0);
    // Waiting for idle lets the remaining traffic finish before the rig is destroyed.
    rig.waitIdle();
}

void TestLockerAux::destroyedWhileQueuedFailsTheFuture()
{
    BoardRig rig;
    auto device = detectedAux(rig, 5);
    // The 60 ms delay keeps the read unanswered while the device is released.
    rig.hmi.delayMs = [](const Frame& f) {
        return f.isRead(5, 3) ? 60 : 0;
    };
    const QtFuture<void> future = device->get_reed_async(0, 100);
    // The read is still queued when the last pointer goes, so it fails with "Device not longer
    // exists" and a log line.
    device.reset();
    QTest::ignoreMessage(QtCriticalMsg, "[Lock::getReedAsync][addr =  5 ] Device not longer exists");
    QVERIFY(waitDone(future));
    QCOMPARE(failure(future), QStringLiteral("Device not longer exists"));
}

void TestLockerAux::noProcessorFailsFutures()
{
    BoardRig rig;
    // Without a processor, each call logs and fails with "No command processor"; detection fails
    // the same way, logging once more and ending in ERROR.
    auto device = LockerAux::create(nullptr, QStringLiteral("i2c"), 33, 0);
    QTest::ignoreMessage(QtCriticalMsg, "[LockerAux] no command processor for \"lockeraux:33/0\"");
    QCOMPARE(failure(device->activate_async(0, 250ms)), QStringLiteral("No command processor"));
    QTest::ignoreMessage(QtCriticalMsg, "[LockerAux] no command processor for \"lockeraux:33/0\"");
    QCOMPARE(failure(device->get_reed_async(0, 100)), QStringLiteral("No command processor"));
    QTest::ignoreMessage(QtCriticalMsg, "[LockerAux] no command processor for \"lockeraux:33/0\"");
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), IDevice::State::ERROR, 10000);
}

void TestLockerAux::withoutBoardControllerTheDeviceIsNotListed()
{
    // No BoardRig exists in this test, so g_board is null and creation logs that the device is not
    // listed.
    QVERIFY(!KV::HardwareInterface::g_board);
    QTest::ignoreMessage(QtCriticalMsg,
                         "[IDevice] no board controller: device \"lockeraux:40/0\" is not listed");
    auto device = LockerAux::create(nullptr, QStringLiteral("i2c"), 40, 0);
    QTest::ignoreMessage(QtCriticalMsg, "[LockerAux] no command processor for \"lockeraux:40/0\"");
    // Detection still runs and, with no processor, ends in ERROR.
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), IDevice::State::ERROR, 10000);
    device.reset();
    // Releasing the device empties the registry even without a board controller.
    QVERIFY(LockerAux::g_devices_locker_aux.empty());
}

QTEST_GUILESS_MAIN(TestLockerAux)
#include "tst_lockeraux.moc"
