#include "cabinet.h"

#include "support/operationintervals.h"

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

// The hardware address of the lock, reed and sensor of locker-aux board n.
QString auxAddress(int board)
{
    return QStringLiteral("/i2c/lockeraux:%1/0").arg(board);
}

// The program's own intervals, but for the sensor poll: the pages show
// temperatures, which are read every half second from the start instead of
// every 10 s after 2 s. It is no interval of an opening.
DoorTimings cabinetTimings()
{
    DoorTimings timings = Intervals().doors;
    timings.sensorPollStartDelay = 100ms;
    timings.sensorPollPeriod = 500ms;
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
    const Intervals intervals;
    controller = std::make_shared<HW::BoardController>(std::move(transport), nullptr, intervals.board);
    controller->processor()->setTiming(intervals.processor);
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
    QVariantList boards = fields.value(QStringLiteral("boards")).toList();
    if (fields.contains(QStringLiteral("board")))
        boards.prepend(fields.value(QStringLiteral("board")));
    for (const QVariant& board : boards) {
        auto lock = DB::DoorLock::create();
        lock->setDoorId(door->getId());
        lock->setPhysicalAddress(auxAddress(board.toInt()));
        lock->save();
    }
    return door->getId();
}

bool Cabinet::start()
{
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

void Cabinet::keepBusy(int board, std::chrono::milliseconds time)
{
    m_busyUntil[board] = QDeadlineTimer(time);
}

QList<QByteArray> Cabinet::reply(const QByteArray& payload)
{
    const TestRig::Frame frame(payload);
    const int board = frame.number(3);
    const auto busy = m_busyUntil.find(board);
    if (frame.type() == 1 && busy != m_busyUntil.end() && !busy->second.hasExpired())
        return {"$0,1," + frame.fields.value(2) + ",240#"};
    const bool stuck = std::find(stuckBoards.begin(), stuckBoards.end(), board) != stuckBoards.end();
    if (frame.isWrite(board, 2) && board != 0 && !stuck) {
        // The door opens once its lock has fired.
        QTimer::singleShot(0, &m_context, [this, board] { hmi.auxReed[board] = {"1"}; });
    }
    return hmi.answer(payload);
}

} // namespace TestSupport
