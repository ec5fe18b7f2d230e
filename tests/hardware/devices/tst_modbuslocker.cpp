/*
 * Tests ModbusLocker against a BoardRig whose simulated HMI holds Modbus boards keyed by bus
 * address and can silence or delay replies to chosen frames. Each test builds a rig and creates a
 * locker through the static create call. The locker then runs its detection chain: a firmware
 * request, then a hardware request that sets the sizes of the reed and temperature tables. Tests
 * then check the frames sent, the futures' failure strings, the signals emitted and the stored
 * values. Objects are shared per bus address in a global registry that must be empty before each
 * test, and expected critical log lines are announced with ignoreMessage before the code logs
 * them.
 */
#include "hardware/devices/boardrig.h"

#include "hardware/devices/modbuslocker.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace TestRig;
using KV::HardwareInterface::Devices::IDevice;
using KV::HardwareInterface::Devices::ModbusLocker;

namespace {

// Type codes found at byte 3 of a locker payload, one per request kind; isLocker matches frames by
// them.
constexpr std::uint8_t TofHardware = 0x10;
constexpr std::uint8_t TofFirmware = 0x11;
constexpr std::uint8_t TofLock = 0x20;
constexpr std::uint8_t TofDoor = 0x30;
constexpr std::uint8_t TofTemperature = 0x31;

// True only for a type-20 frame whose locker payload has at least four bytes and carries the given
// type code at byte 3; the size check keeps the byte read in range, and shorter payloads never
// match.
bool isLocker(const Frame& frame, std::uint8_t tof)
{
    const QByteArray payload = frame.lockerPayload();
    return frame.type() == 20 && payload.size() >= 4 && std::uint8_t(payload[3]) == tof;
}

// Creates, or fetches from the registry, the locker for bus "modbus" at high 1, low 2, unit 0 by
// default, the address every board in these tests is stored under.
std::shared_ptr<ModbusLocker> makeLocker(BoardRig& rig, std::uint8_t high = 1, std::uint8_t low = 2,
                                         std::uint8_t unit = 0)
{
    return ModbusLocker::create(rig.processor(), QStringLiteral("modbus"), high, low, unit);
}

// A board of the given kind that has finished its first detection.
std::shared_ptr<ModbusLocker> detectedLocker(BoardRig& rig, std::uint8_t hwType)
{
    ModbusBoard board;
    board.hwType = hwType;
    rig.hmi.modbus[{1, 2}] = board;
    rig.waitIdle();
    auto device = makeLocker(rig);
    QElapsedTimer clock;
    clock.start();
    // Polls every 5 ms for up to 10 s; on timeout the object is returned still DETECTING, and the
    // caller's later checks fail rather than this helper.
    while (device->state() == IDevice::State::DETECTING && clock.elapsed() < 10000)
        QTest::qWait(5);
    // Waiting idle again lets detection traffic finish, so a caller's frameCount baseline taken
    // next excludes it.
    rig.waitIdle();
    return device;
}

// Each detection logs two critical lines, the hw value and the board kind, and both must be
// announced before the detection that logs them; unknown boards log hw value 255.
void ignoreKindLines(int hwValue, const char* kind)
{
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("[ 1 , 2 ] hw value  %1").arg(hwValue)));
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("[ 1 , 2 %1").arg(QLatin1String(kind))));
}

} // namespace

// Qt Test calls init before each test slot and runs each test that has a same-named _data slot
// once per row.
class TestModbusLocker : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void detectionChain_data();
    void detectionChain();
    void noFirmwareReplyRetriesOnce();
    void noHardwareReplyKeepsTheFirmware();
    void createPerBusAddress();
    void emptyTablesRefuseEveryIndex();

    void lockFrames_data();
    void lockFrames();
    void lockWithoutReply();
    void invalidLockIndexSendsNothing();
    void interfaceDefaultLockTime();
    void operationsCanBeInvokedByName();

    void reedRead_data();
    void reedRead();
    void readPriorityIsItsLowByte();
    void lockCommandsOvertakeQueuedReads();
    void temperatureRead_data();
    void temperatureRead();
    void temperatureReplyForAnotherSensor();

    void reloadOfIdentifiedBoard();
    void shrinkingDetectionDropsLateReply_data();
    void shrinkingDetectionDropsLateReply();
    void unknownKindEmptiesTables();
    void destroyedWhileQueuedFailsTheFuture();
};

void TestModbusLocker::init()
{
    // The registry of live lockers must be empty here, so a device kept alive by an earlier test
    // fails the next one at this check.
    QVERIFY(ModbusLocker::g_devices_modbus_locker.empty());
}

void TestModbusLocker::detectionChain_data()
{
    QTest::addColumn<int>("wireType");
    QTest::addColumn<int>("hwValue");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("reeds");
    QTest::addColumn<int>("temps");

    // Rows map the hardware type byte the board sends to the logged hw value, kind line and table
    // sizes: wire type 3 gives 18 reeds and 12 sensors, while 2 and 7 both log 255 and leave both
    // tables empty.
    QTest::newRow("locker") << 0 << 0 << "] Is locker" << 2 << 3;
    QTest::newRow("minilocker") << 1 << 1 << "] Is minilocker" << 1 << 3;
    QTest::newRow("megalocker") << 3 << 3 << "] Is megalocker" << 18 << 12;
    QTest::newRow("unknown byte 7") << 7 << 255 << "] Is unknown" << 0 << 0;
    QTest::newRow("unknown byte 2") << 2 << 255 << "] Is unknown" << 0 << 0;
}

void TestModbusLocker::detectionChain()
{
    QFETCH(int, wireType);
    QFETCH(int, hwValue);
    QFETCH(QString, kind);
    QFETCH(int, reeds);
    QFETCH(int, temps);

    BoardRig rig;
    ModbusBoard board;
    board.hwType = std::uint8_t(wireType);
    rig.hmi.modbus[{1, 2}] = board;
    rig.waitIdle();
    const int before = rig.frameCount();
    // Announced before creation because detection starts with create and logs these lines while
    // the test waits.
    ignoreKindLines(hwValue, qPrintable(kind));

    auto device = makeLocker(rig);
    // The address string is built from high, low and unit as "locker:high-low/unit".
    QCOMPARE(device->address(), QStringLiteral("locker:1-2/0"));
    QCOMPARE(device->bus(), QStringLiteral("modbus"));
    QCOMPARE(device->state(), IDevice::State::DETECTING);
    // No locks are known until the hardware reply sizes the tables.
    QCOMPARE(device->get_n_locks(), 0u);
    // The spy is made after create, so it counts only transitions out of DETECTING; exactly one,
    // to OPERATIONAL, is expected.
    QSignalSpy stateChanged(device.get(), &IDevice::stateChanged);

    QTRY_COMPARE_WITH_TIMEOUT(device->state(), IDevice::State::OPERATIONAL, 10000);
    QCOMPARE(stateChanged.count(), 1);
    QCOMPARE(device->firmwareVersion(), QStringLiteral("1.4.0"));
    // In every row the lock count equals the reed count.
    QCOMPARE(int(device->get_n_locks()), reeds);
    QCOMPARE(int(device->get_n_reeds()), reeds);
    QCOMPARE(int(device->get_n_temps()), temps);

    const QList<Frame> sent = rig.framesWhere([](const Frame& f) { return f.type() == 20; }, before);
    // Only the two detection requests go out, firmware first and hardware second, as the
    // TofFirmware and TofHardware codes at byte 3 show.
    QCOMPARE(sent.size(), 2);
    // The firmware request byte for byte: ADU 01 64 00 01 02 11 E0 AE.
    QCOMPARE(sent.at(0).withoutSequence(), QByteArray("0,20,_,016400010211E0AE"));
    QCOMPARE(sent.at(1).lockerPayload().toHex(), QByteArray("00010210"));

    // Fresh tables start closed with no reed error, and with every sensor at 0.0 with no error.
    for (int i = 0; i < reeds; ++i) {
        QCOMPARE(device->get_reed_value(i), false);
        QCOMPARE(device->get_reed_error(i), IDevice::ReedError::NO_ERROR);
    }
    for (int i = 0; i < temps; ++i) {
        QCOMPARE(device->get_temp_value(i), 0.0);
        QCOMPARE(device->get_temp_error(i), IDevice::TempError::NO_ERROR);
    }
}

void TestModbusLocker::noFirmwareReplyRetriesOnce()
{
    BoardRig rig(shortErrorReload());
    rig.hmi.modbus[{1, 2}] = ModbusBoard();
    rig.hmi.silence = [](const Frame& f) {
        return isLocker(f, TofFirmware);
    };
    rig.waitIdle();
    auto device = makeLocker(rig);
    // With the firmware request unanswered the object reaches ERROR and the firmware version stays
    // empty.
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), IDevice::State::ERROR, 10000);
    QCOMPARE(device->firmwareVersion(), QString());
    auto firmwareRequests = [&] {
        return rig.framesWhere([](const Frame& f) { return isLocker(f, TofFirmware); }).size();
    };
    // At ERROR only the first firmware request has gone out and no hardware request, so the chain
    // stops at its first unanswered step.
    QCOMPARE(firmwareRequests(), 1);
    QCOMPARE(rig.framesWhere([](const Frame& f) { return isLocker(f, TofHardware); }).size(), 0);
    // Exactly one retry follows; the 2 s pause checks that no third request comes after it.
    QTRY_COMPARE_WITH_TIMEOUT(firmwareRequests(), 2, 10000);
    QTest::qWait(2000);
    QCOMPARE(firmwareRequests(), 2);
}

void TestModbusLocker::noHardwareReplyKeepsTheFirmware()
{
    BoardRig rig;
    rig.hmi.modbus[{1, 2}] = ModbusBoard();
    rig.hmi.silence = [](const Frame& f) {
        return isLocker(f, TofHardware);
    };
    rig.waitIdle();
    auto device = makeLocker(rig);
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), IDevice::State::ERROR, 10000);
    // The firmware from the answered first step is kept in ERROR, while the reed table stays
    // empty.
    QCOMPARE(device->firmwareVersion(), QStringLiteral("1.4.0"));
    QCOMPARE(device->get_n_reeds(), 0u);
}

void TestModbusLocker::createPerBusAddress()
{
    BoardRig rig;
    rig.hmi.modbus[{1, 2}] = ModbusBoard();
    rig.waitIdle();
    // Two objects detect here, so each log line is announced twice; the regular expressions match
    // whatever hw value is logged.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("hw value"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Is locker"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("hw value"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Is locker"));
    auto first = makeLocker(rig, 1, 2, 0);
    // The same bus and address returns the same object from the registry; a different unit gives a
    // new one.
    QCOMPARE(makeLocker(rig, 1, 2, 0).get(), first.get());
    auto second = makeLocker(rig, 1, 2, 3);
    QVERIFY(second.get() != first.get());
    QCOMPARE(second->address(), QStringLiteral("locker:1-2/3"));
    QTRY_VERIFY_WITH_TIMEOUT(first->state() == IDevice::State::OPERATIONAL &&
                                 second->state() == IDevice::State::OPERATIONAL,
                             10000);
    // Each object identifies the board by itself.
    QCOMPARE(rig.framesWhere([](const Frame& f) { return isLocker(f, TofFirmware); }).size(), 2);

    // Dropping the last owner removes the key {high, low, unit} from the registry; the temporary
    // from the comparison above is already gone, so first was the only owner.
    first.reset();
    QCOMPARE(ModbusLocker::g_devices_modbus_locker.count({1, 2, 0}), std::size_t(0));
    auto again = makeLocker(rig, 1, 2, 0);
    // A new object for the freed key starts detection again instead of taking over the old
    // object's state.
    QCOMPARE(again->state(), IDevice::State::DETECTING);
    // Every frame is left unanswered from here, so the new object's detection gets no reply for
    // the rest of the test.
    rig.hmi.silence = [](const Frame&) {
        return true;
    };
}

void TestModbusLocker::emptyTablesRefuseEveryIndex()
{
    // No board is stored and every locker frame is silenced, so the object stays in detection with
    // empty tables.
    BoardRig rig;
    rig.waitIdle();
    rig.hmi.silence = [](const Frame& f) {
        return f.type() == 20;
    };
    auto device = makeLocker(rig);
    QTest::ignoreMessage(QtCriticalMsg, "[ModbusLocker::get_reed_async] Invalid index 0");
    // With empty tables index 0 is already out of range: each async call fails with "Invalid
    // index", and each getter logs a line and returns its default of false, REED_COMMAND_FAILED or
    // 0.0.
    QCOMPARE(failure(device->get_reed_async(0, 100)), QStringLiteral("Invalid index"));
    QTest::ignoreMessage(QtCriticalMsg, "[ModbusLocker::get_temp_async] Invalid index 0");
    QCOMPARE(failure(device->get_temp_async(0, 100)), QStringLiteral("Invalid index"));
    QTest::ignoreMessage(QtCriticalMsg, "0");
    QCOMPARE(failure(device->unlock_async(0, 1000ms)), QStringLiteral("Invalid index"));
    QTest::ignoreMessage(QtCriticalMsg, "[ModbusLocker::get_reed_value] Invalid index 0");
    QCOMPARE(device->get_reed_value(0), false);
    QTest::ignoreMessage(QtCriticalMsg, "Get Reed Error  0");
    QCOMPARE(device->get_reed_error(0), IDevice::ReedError::REED_COMMAND_FAILED);
    QTest::ignoreMessage(QtCriticalMsg, "[ModbusLocker::get_temp_value] Invalid index 0");
    QCOMPARE(device->get_temp_value(0), 0.0);
}

void TestModbusLocker::lockFrames_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("unlock");
    QTest::addColumn<QByteArray>("payload");

    // After 00 01 02 the payload holds type code 20, the lock index, then 02 for activate or 01
    // for unlock, and finally a time byte. The rows fit the time in ms divided by 100 and kept to
    // its low byte: 250 gives 2, 99 gives 0, 5000 gives 50 (0x32), and 30000 gives 300, whose low
    // byte is 44 (0x2c).
    QTest::newRow("activate 1 for 250 ms") << 1 << 250 << false << QByteArray("00010220010202");
    QTest::newRow("30000 ms is byte 44") << 0 << 30000 << false << QByteArray("0001022000022c");
    QTest::newRow("99 ms is byte 0") << 0 << 99 << false << QByteArray("00010220000200");
    QTest::newRow("unlock for 1000 ms") << 0 << 1000 << true << QByteArray("0001022000010a");
    QTest::newRow("lock 17 of a megalocker") << 17 << 5000 << false << QByteArray("00010220110232");
}

void TestModbusLocker::lockFrames()
{
    QFETCH(int, index);
    QFETCH(int, timeoutMs);
    QFETCH(bool, unlock);
    QFETCH(QByteArray, payload);

    BoardRig rig;
    // A megalocker is detected so that index 17 is in range; its two log lines are announced
    // before the detection logs them.
    ignoreKindLines(3, "] Is megalocker");
    auto device = detectedLocker(rig, 3);
    // The baseline is taken after detection, so only the lock frame is counted.
    const int before = rig.frameCount();
    QSignalSpy updated(device.get(), &IDevice::openedUpdated);
    QSignalSpy failed(device.get(), &IDevice::openedError);

    const QtFuture<void> future = unlock
                                      ? device->unlock_async(index, std::chrono::milliseconds(timeoutMs))
                                      : device->activate_async(index, std::chrono::milliseconds(timeoutMs));
    // On success exactly one frame goes out and openedUpdated reports the index once, with no
    // openedError.
    QVERIFY(waitDone(future));
    QCOMPARE(failure(future), QString());
    const QList<Frame> sent = rig.framesWhere([](const Frame& f) { return f.type() == 20; }, before);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().lockerPayload().toHex(), payload);
    QCOMPARE(updated.count(), 1);
    QCOMPARE(updated.first().first().toInt(), index);
    QCOMPARE(failed.count(), 0);
}

void TestModbusLocker::lockWithoutReply()
{
    BoardRig rig;
    ignoreKindLines(0, "] Is locker");
    auto device = detectedLocker(rig, 0);
    // Only lock commands go unanswered, since detection has already finished.
    rig.hmi.silence = [](const Frame& f) {
        return isLocker(f, TofLock);
    };
    QSignalSpy updated(device.get(), &IDevice::openedUpdated);
    QSignalSpy failed(device.get(), &IDevice::openedError);
    const QtFuture<void> future = device->activate_async(1, 250ms);
    QVERIFY(waitDone(future));
    // A lock with no reply fails its future with the timeout text and emits openedError once with
    // the lock index, never openedUpdated.
    QCOMPARE(failure(future), QStringLiteral("Timeout while ModbusLocker::activate_async"));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toInt(), 1);
    QCOMPARE(updated.count(), 0);
}

void TestModbusLocker::invalidLockIndexSendsNothing()
{
    BoardRig rig;
    ignoreKindLines(0, "] Is locker");
    auto device = detectedLocker(rig, 0);
    const int before = rig.frameCount();
    QSignalSpy updated(device.get(), &IDevice::openedUpdated);
    QSignalSpy failed(device.get(), &IDevice::openedError);
    // A plain locker has two locks, so 3 and -1 are both out of range; each logs one line and
    // fails without sending a frame.
    QTest::ignoreMessage(QtCriticalMsg, "[ModbusLocker::activate_async] Invalid index 3");
    QCOMPARE(failure(device->activate_async(3, 250ms)), QStringLiteral("Invalid index"));
    QTest::ignoreMessage(QtCriticalMsg, "[ModbusLocker::activate_async] Invalid index -1");
    QCOMPARE(failure(device->activate_async(-1, 250ms)), QStringLiteral("Invalid index"));
    // Waits 40 ms for any late frame before the frame count is compared.
    QVERIFY(rig.peer.staysSilent(40));
    QCOMPARE(rig.frameCount(), before);
    QCOMPARE(updated.count() + failed.count(), 0);
}

void TestModbusLocker::interfaceDefaultLockTime()
{
    BoardRig rig;
    ignoreKindLines(0, "] Is locker");
    auto device = detectedLocker(rig, 0);
    const int before = rig.frameCount();
    // Calling through the interface with only the index uses its default duration, which shows up
    // as time byte 01.
    IDevice* through = device.get();
    QVERIFY(waitDone(through->activate_async(0)));
    const QList<Frame> sent = rig.framesWhere([](const Frame& f) { return f.type() == 20; }, before);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().lockerPayload().toHex(), QByteArray("00010220000201"));
}

void TestModbusLocker::operationsCanBeInvokedByName()
{
    BoardRig rig;
    ignoreKindLines(0, "] Is locker");
    auto device = detectedLocker(rig, 0);
    const int before = rig.frameCount();

    QtFuture<void> unlock;
    // The operations are reachable through the meta-object by name, with a
    // std::chrono::milliseconds argument passed in and the future returned.
    QVERIFY(QMetaObject::invokeMethod(device.get(), "unlock_async", Qt::DirectConnection,
                                      Q_RETURN_ARG(QtFuture<void>, unlock), Q_ARG(int, 1),
                                      Q_ARG(std::chrono::milliseconds, 1000ms)));
    QVERIFY(waitDone(unlock));
    QCOMPARE(failure(unlock), QString());

    QtFuture<void> reed;
    QVERIFY(QMetaObject::invokeMethod(device.get(), "get_reed_async", Qt::DirectConnection,
                                      Q_RETURN_ARG(QtFuture<void>, reed), Q_ARG(int, 0)));
    QVERIFY(waitDone(reed));
    // get_n_temps is invokable as well; a plain locker reports three sensors.
    unsigned temps = 0;
    QVERIFY(QMetaObject::invokeMethod(device.get(), "get_n_temps", Qt::DirectConnection,
                                      Q_RETURN_ARG(unsigned, temps)));
    QCOMPARE(temps, 3u);

    const QList<Frame> sent = rig.framesWhere([](const Frame& f) { return f.type() == 20; }, before);
    QCOMPARE(sent.size(), 2);
    // The unlock of lock 1 for 1000 ms gives time byte 0a; the reed read is type code 30 with the
    // reed index as its only argument.
    QCOMPARE(sent.at(0).lockerPayload().toHex(), QByteArray("0001022001010a"));
    QCOMPARE(sent.at(1).lockerPayload().toHex(), QByteArray("0001023000"));
}

void TestModbusLocker::reedRead_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("open");
    QTest::addColumn<QStringList>("signalOrder");

    // Rows set the door status the board reports for reed 1: 1 opens it, so reedChanged precedes
    // reedUpdated; 0 leaves it closed, so only reedUpdated fires; status 7 and a missing reply
    // both give reedError alone.
    QTest::newRow("status 1 opens") << false << 1 << true << QStringList{"changed 1", "updated 1"};
    QTest::newRow("status 0 unchanged") << false << 0 << false << QStringList{"updated 1"};
    QTest::newRow("status 7 is an error") << false << 7 << false << QStringList{"error 1"};
    QTest::newRow("no reply") << true << 0 << false << QStringList{"error 1"};
}

void TestModbusLocker::reedRead()
{
    QFETCH(bool, silent);
    QFETCH(int, status);
    QFETCH(bool, open);
    QFETCH(QStringList, signalOrder);

    BoardRig rig;
    ignoreKindLines(0, "] Is locker");
    auto device = detectedLocker(rig, 0);
    rig.hmi.modbus[{1, 2}].doors[1] = char(status);
    if (silent)
        rig.hmi.silence = [](const Frame& f) {
            return isLocker(f, TofDoor);
        };
    // Kept to check that a failed read leaves the stored time stamp as it was.
    const QDateTime storedWhen = device->get_reed_when(1);
    const int before = rig.frameCount();

    QStringList order;
    bool valueInsideChanged = false;
    // The handler reads the value back, to check that it is already stored when reedChanged fires.
    connect(device.get(), &IDevice::reedChanged, this, [&](int i) {
        order << QStringLiteral("changed %1").arg(i);
        valueInsideChanged = device->get_reed_value(1);
    });
    connect(device.get(), &IDevice::reedUpdated, this,
            [&](int i) { order << QStringLiteral("updated %1").arg(i); });
    connect(device.get(), &IDevice::reedError, this,
            [&](int i) { order << QStringLiteral("error %1").arg(i); });

    // 300 is the read's priority argument; only its low byte counts, as readPriorityIsItsLowByte
    // shows.
    const QtFuture<void> future = device->get_reed_async(1, 300);
    QVERIFY(waitDone(future));
    QCOMPARE(order, signalOrder);
    QCOMPARE(device->get_reed_value(1), open);
    // A row is good when its last signal is reedUpdated; then the future succeeds and NO_ERROR is
    // stored, otherwise the future carries the timeout/error text and REED_COMMAND_FAILED is
    // stored.
    const bool good = signalOrder.last().startsWith(QLatin1String("updated"));
    QCOMPARE(failure(future),
             good ? QString() : QStringLiteral("Timeout/Error while ModbusLocker::get_reed_async"));
    QCOMPARE(device->get_reed_error(1),
             good ? IDevice::ReedError::NO_ERROR : IDevice::ReedError::REED_COMMAND_FAILED);
    if (!good)
        QCOMPARE(device->get_reed_when(1), storedWhen);
    QVERIFY(!open || valueInsideChanged);

    // Exactly one door read is sent whatever the outcome, so a failed read is not retried inside
    // the call.
    const QList<Frame> sent = rig.framesWhere([](const Frame& f) { return isLocker(f, TofDoor); }, before);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().lockerPayload().toHex(), QByteArray("0001023001"));
}

void TestModbusLocker::readPriorityIsItsLowByte()
{
    BoardRig rig;
    ignoreKindLines(0, "] Is locker");
    auto device = detectedLocker(rig, 0);
    const int before = rig.frameCount();
    // Temperature replies are held 80 ms, so the filler read stays in flight while both reed reads
    // wait in the queue.
    rig.hmi.delayMs = [](const Frame& f) {
        return isLocker(f, TofTemperature) ? 80 : 0;
    };
    // With a read in flight, a reed read asked at 300 (queued at 44) is
    // served before one asked at 50, although queued after it.
    const QtFuture<void> filler = device->get_temp_async(0, 100);
    const QtFuture<void> at50 = device->get_reed_async(1, 50);
    const QtFuture<void> at300 = device->get_reed_async(0, 300);
    QVERIFY(waitDone(filler) && waitDone(at300) && waitDone(at50));
    const QList<Frame> reads = rig.framesWhere([](const Frame& f) { return isLocker(f, TofDoor); }, before);
    QCOMPARE(reads.size(), 2);
    // Lower values are served first, and 300 has low byte 44 (300 - 256), so reed 0 goes out
    // first.
    QCOMPARE(reads.at(0).lockerPayload().toHex(), QByteArray("0001023000"));
    QCOMPARE(reads.at(1).lockerPayload().toHex(), QByteArray("0001023001"));
}

void TestModbusLocker::lockCommandsOvertakeQueuedReads()
{
    BoardRig rig;
    ignoreKindLines(0, "] Is locker");
    auto device = detectedLocker(rig, 0);
    const int before = rig.frameCount();
    // The same 80 ms hold keeps the reed read and the lock command waiting in the queue together.
    rig.hmi.delayMs = [](const Frame& f) {
        return isLocker(f, TofTemperature) ? 80 : 0;
    };
    // With a read in flight, a lock command (priority 20) passes a reed read
    // queued before it at 21, the priority of a door's first re-read.
    const QtFuture<void> filler = device->get_temp_async(0, 100);
    const QtFuture<void> reed = device->get_reed_async(0, 21);
    const QtFuture<void> opened = device->activate_async(1, 250ms);
    QVERIFY(waitDone(filler) && waitDone(reed) && waitDone(opened));
    QList<QByteArray> order;
    for (const Frame& f :
         rig.framesWhere([](const Frame& f) { return isLocker(f, TofDoor) || isLocker(f, TofLock); }, before))
        order << f.lockerPayload().toHex();
    // The lock frame comes before the door read although it was requested after it.
    QCOMPARE(order, (QList<QByteArray>{"00010220010202", "0001023000"}));
}

void TestModbusLocker::temperatureRead_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("raw");
    QTest::addColumn<int>("error");
    QTest::addColumn<double>("celsius");

    const int ok = int(IDevice::TempError::NO_ERROR);
    // The rows fit sensor 0 as raw / 32 - 256, so 8992 / 32 = 281 gives 25.0 and 8192 gives 0.0.
    // Sensors 1 and 2 fit raw / 16, so 400 gives 25.0 and -162 gives -10.125. A raw 32767 stores
    // TEMP_NO_SENSOR, while 32765 and 32766 store TEMP_READ_ERROR.
    QTest::newRow("sensor 0: 8992 is 25.0") << 0 << (256 + 25) * 32 << ok << 25.0;
    QTest::newRow("sensor 0: 8192 is 0.0") << 0 << 256 * 32 << ok << 0.0;
    QTest::newRow("sensor 1: 400 is 25.0") << 1 << 400 << ok << 25.0;
    QTest::newRow("sensor 2: -162 is -10.125") << 2 << -162 << ok << -10.125;
    QTest::newRow("32767 no sensor") << 1 << 32767 << int(IDevice::TempError::TEMP_NO_SENSOR) << 0.0;
    QTest::newRow("32765 read error") << 0 << 32765 << int(IDevice::TempError::TEMP_READ_ERROR) << 0.0;
    QTest::newRow("32766 read error") << 2 << 32766 << int(IDevice::TempError::TEMP_READ_ERROR) << 0.0;
}

void TestModbusLocker::temperatureRead()
{
    QFETCH(int, index);
    QFETCH(int, raw);
    QFETCH(int, error);
    QFETCH(double, celsius);

    BoardRig rig;
    ignoreKindLines(0, "] Is locker");
    auto device = detectedLocker(rig, 0);
    // temps[index] is the raw signed 16-bit value the board answers for that sensor.
    rig.hmi.modbus[{1, 2}].temps[index] = std::int16_t(raw);
    QSignalSpy changed(device.get(), &IDevice::tempChanged);
    QSignalSpy updated(device.get(), &IDevice::tempUpdated);
    QSignalSpy failedSignal(device.get(), &IDevice::tempError);
    const int before = rig.frameCount();

    const QtFuture<void> future = device->get_temp_async(index, 100);
    QVERIFY(waitDone(future));
    QCOMPARE(int(device->get_temp_error(index)), error);
    if (error == int(IDevice::TempError::NO_ERROR)) {
        QCOMPARE(failure(future), QString());
        QCOMPARE(device->get_temp_value(index), celsius);
        QCOMPARE(updated.count(), 1);
        // Stored values start at 0.0, so only a nonzero reading emits tempChanged, while every
        // good reply emits tempUpdated.
        QCOMPARE(changed.count(), celsius != 0.0 ? 1 : 0);
    } else {
        // An error value fails the future and emits tempError with the sensor index.
        QCOMPARE(failure(future), QStringLiteral("Timeout/Error while ModbusLocker::get_temp_async"));
        QCOMPARE(failedSignal.count(), 1);
        QCOMPARE(failedSignal.first().first().toInt(), index);
    }
    const QList<Frame> sent =
        rig.framesWhere([](const Frame& f) { return isLocker(f, TofTemperature); }, before);
    QCOMPARE(sent.size(), 1);
    // The request is type code 31 followed by the sensor index as one byte.
    QCOMPARE(sent.first().lockerPayload().toHex(),
             QByteArray("00010231") + QByteArray::number(index, 16).rightJustified(2, '0'));
}

void TestModbusLocker::temperatureReplyForAnotherSensor()
{
    BoardRig rig;
    ignoreKindLines(0, "] Is locker");
    auto device = detectedLocker(rig, 0);
    rig.hmi.modbus[{1, 2}].temperatureIndexOffset = 1;
    rig.hmi.modbus[{1, 2}].temps[1] = 400;
    QSignalSpy changed(device.get(), &IDevice::tempChanged);
    QSignalSpy updated(device.get(), &IDevice::tempUpdated);
    QSignalSpy failedSignal(device.get(), &IDevice::tempError);
    const QtFuture<void> future = device->get_temp_async(0, 100);
    QVERIFY(waitDone(future));
    // This reply fails the future with a text lacking the Timeout prefix, emits none of the three
    // signals and leaves the stored NO_ERROR in place.
    QCOMPARE(failure(future), QStringLiteral("Error while ModbusLocker::get_temp_async"));
    QCOMPARE(changed.count() + updated.count() + failedSignal.count(), 0);
    QCOMPARE(device->get_temp_error(0), IDevice::TempError::NO_ERROR);

    // No reply at all stores TEMP_COMMAND_FAILED.
    rig.hmi.silence = [](const Frame& f) {
        return isLocker(f, TofTemperature);
    };
    const QtFuture<void> silent = device->get_temp_async(0, 100);
    QVERIFY(waitDone(silent));
    QCOMPARE(failure(silent), QStringLiteral("Timeout/Error while ModbusLocker::get_temp_async"));
    QCOMPARE(device->get_temp_error(0), IDevice::TempError::TEMP_COMMAND_FAILED);
}

void TestModbusLocker::reloadOfIdentifiedBoard()
{
    BoardRig rig;
    ignoreKindLines(0, "] Is locker");
    auto device = detectedLocker(rig, 0);
    // Values are stored by hand with a past time stamp: reed 1 open and sensor 2 at 18.5.
    const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(-5);
    device->update_reed_value(1, {true, when, IDevice::ReedError::NO_ERROR});
    device->update_temp_value(2, {18.5, when, IDevice::TempError::NO_ERROR});

    QStringList order;
    connect(device.get(), &IDevice::reedChanged, this,
            [&](int i) { order << QStringLiteral("reedChanged %1").arg(i); });
    connect(device.get(), &IDevice::reedUpdated, this,
            [&](int i) { order << QStringLiteral("reedUpdated %1").arg(i); });
    connect(device.get(), &IDevice::tempError, this,
            [&](int i) { order << QStringLiteral("tempError %1").arg(i); });
    connect(device.get(), &IDevice::tempChanged, this,
            [&](int i) { order << QStringLiteral("tempChanged %1").arg(i); });

    // Reed 0 was read during detection; its time stamp is kept to compare after the reload.
    const QDateTime reed0When = device->get_reed_when(0);
    QSignalSpy firmwareChanged(device.get(), &IDevice::firmwareVersionChanged);
    rig.hmi.modbus[{1, 2}].hwType = 1; // now a minilocker
    ignoreKindLines(1, "] Is minilocker");
    // The checks below run without waiting, so the sensor errors, the cleared version and these
    // signals are all set inside the call itself.
    device->reload_async();
    // The reeds are read again, not taken for closed: until the board
    // answers they keep what they were.
    QCOMPARE(order, (QStringList{"tempError 0", "tempError 1", "tempError 2"}));
    QCOMPARE(device->get_reed_value(1), true);
    // The version is cleared until the board answers again.
    QCOMPARE(device->firmwareVersion(), QString());
    QCOMPARE(firmwareChanged.count(), 1);
    // During the reload each sensor is marked TEMP_NO_SENSOR while keeping its last value.
    QCOMPARE(device->get_temp_error(2), IDevice::TempError::TEMP_NO_SENSOR);
    QCOMPARE(device->get_temp_value(2), 18.5);

    order.clear();
    // The minilocker answer shrinks the reed table to one entry; waitIdle then lets the reload's
    // reed read finish.
    QTRY_COMPARE_WITH_TIMEOUT(device->get_n_reeds(), 1u, 10000);
    rig.waitIdle();
    // Reed 0 keeps its stored result, time stamp included: read again, it
    // is what it was.
    QVERIFY(!order.contains(QStringLiteral("reedChanged 0")));
    QCOMPARE(device->get_reed_when(0), reed0When);
    QCOMPARE(device->firmwareVersion(), QStringLiteral("1.4.0"));
    // A minilocker still has three sensors, and sensor 2 keeps both the value and the mark it had
    // during the reload.
    QCOMPARE(device->get_n_temps(), 3u);
    QCOMPARE(device->get_temp_value(2), 18.5);
    QCOMPARE(device->get_temp_error(2), IDevice::TempError::TEMP_NO_SENSOR);
}

void TestModbusLocker::shrinkingDetectionDropsLateReply_data()
{
    QTest::addColumn<bool>("temperature");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("newType");
    QTest::addColumn<int>("hwValue");
    QTest::addColumn<QString>("kind");

    // Reed 1 is out of range once the board is a minilocker with one reed; sensor 2 is out of
    // range once an unknown board empties the sensor table.
    QTest::newRow("reed 1, now a minilocker") << false << 1 << 1 << 1 << "] Is minilocker";
    QTest::newRow("sensor 2, now unknown") << true << 2 << 9 << 255 << "] Is unknown";
}

void TestModbusLocker::shrinkingDetectionDropsLateReply()
{
    QFETCH(bool, temperature);
    QFETCH(int, index);
    QFETCH(int, newType);
    QFETCH(int, hwValue);
    QFETCH(QString, kind);

    BoardRig rig;
    ignoreKindLines(0, "] Is locker");
    auto device = detectedLocker(rig, 0);
    rig.hmi.modbus[{1, 2}].hwType = std::uint8_t(newType);
    rig.hmi.modbus[{1, 2}].doors[1] = 1;
    rig.hmi.modbus[{1, 2}].temps[2] = 400;
    // Announced before reload_async, whose detection logs these lines.
    ignoreKindLines(hwValue, qPrintable(kind));

    // Detection requests (priority 0) overtake the queued read, whose reply
    // then finds a table too small for its index.
    device->reload_async();
    // The spies start after reload_async, so signals emitted inside that call are not counted.
    QSignalSpy reedUpdated(device.get(), &IDevice::reedUpdated);
    QSignalSpy reedErrors(device.get(), &IDevice::reedError);
    QSignalSpy tempUpdated(device.get(), &IDevice::tempUpdated);
    QSignalSpy tempErrors(device.get(), &IDevice::tempError);
    const char* line = temperature ? "[ModbusLocker::get_temp_async] Invalid index"
                                   : "[ModbusLocker::get_reed_async] Invalid index";
    // The out-of-range read logs one line naming its index.
    QTest::ignoreMessage(QtCriticalMsg,
                         qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(line)).arg(index)));
    const QtFuture<void> future =
        temperature ? device->get_temp_async(index, 100) : device->get_reed_async(index, 100);
    QVERIFY(waitDone(future));
    QCOMPARE(failure(future), QStringLiteral("Invalid index"));
    if (temperature)
        QCOMPARE(device->get_n_temps(), 0u);
    else
        QCOMPARE(device->get_n_reeds(), 1u);
    // The reload reads its reeds again as well; nothing comes for the index
    // the late reply was for.
    int forTheIndex = 0;
    for (const QSignalSpy* spy : {&reedUpdated, &reedErrors, &tempUpdated, &tempErrors}) {
        for (const QList<QVariant>& emitted : *spy)
            forTheIndex += emitted.at(0).toInt() == index ? 1 : 0;
    }
    QCOMPARE(forTheIndex, 0);
    // Lets the reload's remaining traffic finish before the rig and the device are destroyed.
    rig.waitIdle();
}

void TestModbusLocker::unknownKindEmptiesTables()
{
    BoardRig rig;
    ignoreKindLines(0, "] Is locker");
    auto device = detectedLocker(rig, 0);
    QCOMPARE(device->get_n_reeds(), 2u);
    // Wire type 9 is not a known kind, so the next detection logs hw value 255.
    rig.hmi.modbus[{1, 2}].hwType = 9;
    ignoreKindLines(255, "] Is unknown");
    device->reload_async();
    QTRY_COMPARE_WITH_TIMEOUT(device->get_n_reeds(), 0u, 10000);
    QCOMPARE(device->get_n_temps(), 0u);
    // The object stays OPERATIONAL with empty tables, so an unknown kind does not lead to the
    // ERROR state.
    QCOMPARE(device->state(), IDevice::State::OPERATIONAL);
    QTest::ignoreMessage(QtCriticalMsg, "[ModbusLocker::get_reed_value] Invalid index 0");
    QCOMPARE(device->get_reed_value(0), false);
}

void TestModbusLocker::destroyedWhileQueuedFailsTheFuture()
{
    BoardRig rig;
    ignoreKindLines(0, "] Is locker");
    auto device = detectedLocker(rig, 0);
    // Queued right after detection; dropping the only owner next destroys the object before the
    // read is served.
    const QtFuture<void> future = device->get_reed_async(0, 100);
    device.reset();
    // Announced after the reset, which is early enough only because the line is logged while
    // waitDone processes events, not during the reset itself.
    QTest::ignoreMessage(QtCriticalMsg, "[ 1 , 2 ] Device not longer exists");
    QVERIFY(waitDone(future));
    QCOMPARE(failure(future), QStringLiteral("Device not longer exists"));
}

// Runs the tests without a GUI application; the moc include supplies the meta-object code for the
// Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(TestModbusLocker)
#include "tst_modbuslocker.moc"
