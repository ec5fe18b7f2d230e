#include "cabinet.h"

#include "db/keyvalue.h"
#include "db/records/door.h"
#include "db/records/doorlock.h"

#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <cstdint>

namespace TestSupport {

using namespace std::chrono_literals;
namespace HW = KV::HardwareInterface;

namespace {

// How long an opening on request waits for the door to read open before
// the lock fires again ("door.assumed_closed_time"); the door reports an
// error after the third retry. The reeds are polled every 200 ms.
constexpr std::chrono::milliseconds kOpenTimeout = 500ms;

// The hardware address of the lock, reed and sensor of locker-aux board n.
QString auxAddress(int board)
{
    return QStringLiteral("/i2c/lockeraux:%1/0").arg(board);
}

// Short intervals; the sensors are read every half second.
DoorTimings cabinetTimings()
{
    DoorTimings timings;
    // Longer than the open time-out below: a door is reported open only
    // after the check that would fire its lock again has seen it open, so a
    // door closed as soon as it shows open is never re-opened.
    timings.stability = kOpenTimeout + 200ms;
    timings.eventGrouping = 3000ms;
    timings.innerAfterOuterNotClosed = 100ms;
    timings.innerAfterOuterOpened = 100ms;
    timings.reloadAfterCommit = 100ms;
    timings.sensorPollStartDelay = 100ms;
    timings.sensorPollPeriod = 500ms;
    timings.boardToolOutputWait = 5000ms;
    timings.boardToolFinishWait = 5000ms;
    return timings;
}

} // namespace

Cabinet::Cabinet()
{
    // Boards 1 to 20 answer the discovery, so tests may put a door or a
    // sensor on each.
    hmi.discoveryList.clear();
    for (int board = 1; board <= 20; ++board)
        hmi.discoveryList << QByteArray::number(board);
    peer.respond([this](const QByteArray& payload) { return reply(payload); });
    auto transport = std::make_unique<HW::HMI::Transport::RS232>(
        peer.slavePath(), QSerialPort::Baud115200, QSerialPort::Data8, QSerialPort::NoFlowControl,
        QSerialPort::OneStop, QSerialPort::NoParity);
    // The reeds are polled, as on the locker, so every door knows whether
    // it is open before anybody asks it to open.
    HW::BoardTimings board = TestRig::fastTimings();
    board.reedPollStartDelay = 100ms;
    board.reedPollInterval = 200ms;
    controller = std::make_shared<HW::BoardController>(std::move(transport), nullptr, board);
    // A loaded machine running the sanitizers must not turn a late answer
    // into a silent board.
    HW::HMI::CommandProcessor::Timing timing;
    timing.requestTimeout = 2000ms;
    timing.writePause = 20ms;
    timing.stallPause = 30ms;
    timing.retryPause = 20ms;
    timing.mismatchWait = 2000ms;
    controller->processor()->setTiming(timing);
}

Cabinet::~Cabinet()
{
    // The manager and the controller go before the line they talk on.
    manager.reset();
    controller.reset();
    HW::g_board.reset();
}

int Cabinet::storeDoor(const QVariantMap& fields)
{
    const QString type = fields.value(QStringLiteral("type"), QStringLiteral("internal")).toString();
    auto door = DB::Door::create();
    door->setNumber(fields.value(QStringLiteral("number")).toString());
    door->setType(type == QLatin1String("external")  ? DB::DoorType::External
                  : type == QLatin1String("service") ? DB::DoorType::Controller
                                                     : DB::DoorType::Internal);
    door->setTemperature(DB::TemperatureType(fields.value(QStringLiteral("temperature"), 1).toInt()));
    door->setSize(DB::DoorSize(fields.value(QStringLiteral("size"), 1).toInt()));
    door->setIsInhibited(fields.value(QStringLiteral("inhibited"), false).toBool());
    if (fields.contains(QStringLiteral("sensor")))
        door->setTemperatureSensorAddress(auxAddress(fields.value(QStringLiteral("sensor")).toInt()));
    if (fields.contains(QStringLiteral("behind")))
        door->setExternalDoorId(fields.value(QStringLiteral("behind")).toInt());
    door->save();
    if (fields.contains(QStringLiteral("board"))) {
        auto lock = DB::DoorLock::create();
        lock->setDoorId(door->getId());
        lock->setPhysicalAddress(auxAddress(fields.value(QStringLiteral("board")).toInt()));
        lock->save();
    }
    return door->getId();
}

bool Cabinet::start()
{
    DB::Settings::setValue(QStringLiteral("door.assumed_closed_time"), QString::number(kOpenTimeout.count()));
    manager = std::make_unique<DoorManager>(controller, nullptr, cabinetTimings(), QStringLiteral("/nonexistent/vcgencmd"));
    QSignalSpy loaded(manager.get(), &DoorManager::serviceDoorsStateChanged);
    controller->reloadDevices();
    return loaded.count() > 0 || loaded.wait(20000);
}

bool Cabinet::reload()
{
    // Only a load announces the service doors without one of them moving.
    QSignalSpy loaded(manager.get(), &DoorManager::serviceDoorsStateChanged);
    manager->load();
    return loaded.count() > 0 || loaded.wait(20000);
}

void Cabinet::setReed(int board, bool open)
{
    hmi.auxReed[board] = {open ? QByteArray("1") : QByteArray("0")};
    peer.send("$0,100,0,10," + QByteArray::number(board) + (open ? ",1#" : ",0#"));
}

void Cabinet::setTemperature(int board, double celsius)
{
    // Sixteenths of a degree, four hexadecimal digits, low byte first.
    const auto raw = static_cast<std::uint16_t>(static_cast<std::int16_t>(celsius * 16.0));
    hmi.auxTemp[board] = {QByteArray::number(raw & 0xff, 16).rightJustified(2, '0')
                          + QByteArray::number(raw >> 8, 16).rightJustified(2, '0')};
}

void Cabinet::setSensorFailing(int board, bool failing)
{
    if (failing)
        hmi.auxReadStatus[board] = 1;
    else
        hmi.auxReadStatus.erase(board);
}

int Cabinet::activations(int board) const
{
    int count = 0;
    for (const QByteArray& payload : peer.frames()) {
        if (TestRig::Frame(payload).isWrite(board, 2))
            ++count;
    }
    return count;
}

QList<QByteArray> Cabinet::reply(const QByteArray& payload)
{
    const TestRig::Frame frame(payload);
    const int board = frame.number(3);
    const bool stuck = std::find(stuckBoards.begin(), stuckBoards.end(), board) != stuckBoards.end();
    if (frame.isWrite(board, 2) && board != 0 && !stuck) {
        // The door opens once its lock has fired.
        QTimer::singleShot(0, &m_context, [this, board] { hmi.auxReed[board] = {"1"}; });
    }
    return hmi.answer(payload);
}

} // namespace TestSupport
