#pragma once

// A cabinet for door tests: a fresh database from the project's schema, the
// real board controller on a pseudo-terminal whose scripted peer plays the
// HMI board with its locker-aux boards, and a door manager running on both.
//
//     DoorTest::DoorRig rig;
//     const int id = rig.addDoor(DoorTest::DoorRow("1", DB::DoorType::Internal, {DoorTest::aux(5)}));
//     QVERIFY(rig.startManager());                   // discovery, then the first load
//     rig.manager->getDoor("1")->open();             // board 5 opens when its lock fires
//     rig.auxDoors[6].opensOnActivation = false;     // a door that never opens
//     rig.hmi.auxWriteStatus[7] = 1;                 // a lock the board refuses to fire
//     rig.hmi.silence = [](const Frame& f) { return f.isRead(8, 11); };   // no answer
//     rig.openByHand(5); rig.closeByHand(5);        // somebody opens the door by hand
//     rig.setReedUnseen(5, false);                   // ... shuts it while the board cannot tell
//     rig.restartBoard();                            // the board's reset frame
//     rig.loseLine(); rig.bringLineBack();           // the line gone, and back under its name
//     rig.setTemperature(5, -18.5);
//     DoorTest::DoorRig::assign(id);                 // the door given to a parcel
//
// Each simulated door reads closed until its lock fires, then open after
// `openDelayMs` (and closed again after `closeAfterMs`, if set); its state is
// read by reed reads, as the boards answer them. `hmi` is the board model of
// tests/hardware/devices/boardrig.h: firmware, reeds, temperatures, statuses,
// silence and late answers per frame, Modbus boards. SimulatorCabinet (at
// the end) runs the same manager against the board simulator program.
//
// A test of another folder uses it with
//     locker_add_test(NAME tst_x SOURCES tst_x.cpp
//         LIBRARIES locker_doors locker_testsupport Qt5::SerialPort)
// and, for SimulatorCabinet, the definition LOCKER_BOARD_SIMULATOR (the
// path of the board-simulator target) as tests/doors/CMakeLists.txt sets it.

#include "db/keyvalue.h"
#include "db/records/door.h"
#include "db/records/dooraccesslog.h"
#include "db/records/doorlock.h"
#include "db/records/doortemperature.h"
#include "db/records/inhibiteddoorevent.h"
#include "db/records/opendoorevent.h"
#include "db/records/parceldoorassignment.h"
#include "db/records/parcelpickup.h"
#include "doors/doormanager.h"
#include "hardware/devices/boardrig.h"
#include "support/operationintervals.h"
#include "support/testdatabase.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace DoorTest {

using TestSupport::Intervals;

using namespace std::chrono_literals;
namespace HW = KV::HardwareInterface;
using TestRig::Frame;

// The hardware address of the lock, reed and sensor of locker-aux board n.
inline QString aux(int address)
{
    return QStringLiteral("/i2c/lockeraux:%1/0").arg(address);
}

// The board address that door handles and device entries report for it.
inline QString auxBoard(int address)
{
    return QStringLiteral("lockeraux:%1/0").arg(address);
}

// How the door behind a locker-aux board behaves when its lock fires.
struct AuxDoor
{
    bool opensOnActivation = true;
    int openDelayMs = 0;
    // Closes again this long after opening; -1 keeps it open.
    int closeAfterMs = -1;
};

// A stored door: DoorRow("1", DB::DoorType::Internal, {aux(5)}).withSensor(aux(5)).behind(outerId),
// small unless .sized() says otherwise.
struct DoorRow
{
    DoorRow(QString number, DB::DoorType type = DB::DoorType::Internal, QStringList locks = {})
        : number(std::move(number)), type(type), locks(std::move(locks))
    {}
    DoorRow& withSensor(QString address)
    {
        sensor = std::move(address);
        return *this;
    }
    DoorRow& climate(DB::TemperatureType value)
    {
        temperature = value;
        return *this;
    }
    DoorRow& behind(int outerDoorId)
    {
        externalDoorId = outerDoorId;
        return *this;
    }
    DoorRow& inhibitedDoor()
    {
        inhibited = true;
        return *this;
    }
    DoorRow& sized(DB::DoorSize value)
    {
        size = value;
        return *this;
    }

    QString number;
    DB::DoorType type;
    QStringList locks;
    // A null text stores NULL: no sensor.
    QString sensor;
    DB::TemperatureType temperature = DB::TemperatureType::Ambient;
    DB::DoorSize size = DB::DoorSize::Small;
    std::optional<int> externalDoorId;
    bool inhibited = false;
};

// The program's serial line, tapped: every write is told to `written`
// before it goes out, so that a test knows when the program sent each
// frame, however late the board's end reads it.
class TappedLine : public HW::HMI::Transport::RS232
{
public:
    using RS232::RS232;
    void write(const QByteArray& bytes) override
    {
        if (written)
            written(bytes);
        RS232::write(bytes);
    }
    std::function<void(const QByteArray&)> written;
};

struct AccessLogRow
{
    int id;
    int doorId;
    bool wasRequested;
    bool didOpen;
    DB::optional<int> assignmentId;
    QDateTime when;
};

struct OpenEventRow
{
    int doorId;
    int reason;
};

// What every cabinet of the tests has: a fresh database, the board
// controller (made by the cabinet kind) and the door manager on both.
class Cabinet
{
public:
    Cabinet(const DoorTimings& timings, QString boardTemperatureTool)
        : timings(timings), boardTemperatureTool(std::move(boardTemperatureTool))
    {}
    virtual ~Cabinet() { shutDown(); }

    Cabinet(const Cabinet&) = delete;
    Cabinet& operator=(const Cabinet&) = delete;

    // ---- the store ----------------------------------------------------------

    static void setting(const QString& key, const QString& value) { DB::Settings::setValue(key, value); }

    // Stores a door and its locks; returns the door's Id.
    static int addDoor(const DoorRow& row)
    {
        auto door = DB::Door::create();
        door->setNumber(row.number);
        door->setType(row.type);
        door->setTemperature(row.temperature);
        door->setSize(row.size);
        door->setIsInhibited(row.inhibited);
        if (!row.sensor.isNull())
            door->setTemperatureSensorAddress(row.sensor);
        if (row.externalDoorId)
            door->setExternalDoorId(*row.externalDoorId);
        door->save();
        for (const QString& address : row.locks) {
            auto lock = DB::DoorLock::create();
            lock->setDoorId(door->getId());
            lock->setPhysicalAddress(address);
            lock->save();
        }
        return door->getId();
    }

    // Gives the door to a new parcel pickup of its own; the assignment's Id.
    static int assign(int doorId, bool deleted = false)
    {
        static int parcel = 7000;
        auto pickup = DB::ParcelPickup::create();
        pickup->setParcelId(++parcel);
        pickup->setNumber(QStringLiteral("PARCEL%1").arg(parcel));
        pickup->setState(DB::ParcelPickupState::Ready);
        pickup->setAgentType(DB::ParcelPickupAgentType::SourceCode);
        pickup->save();
        auto assignment = DB::ParcelDoorAssignment::create();
        assignment->setDoorId(doorId);
        assignment->setParcelPickupId(pickup->getId());
        assignment->setIsDeleted(deleted);
        assignment->save();
        return assignment->getId();
    }

    static std::vector<AccessLogRow> accessLog()
    {
        std::vector<AccessLogRow> rows;
        DB::DoorAccessLog::getAll(
            [&rows](std::unique_ptr<DB::DoorAccessLog> row) {
                rows.push_back(AccessLogRow{row->getId(), row->getDoorId(), row->getWasRequested(),
                                            row->getDidOpen(), row->getDoorAssignmentId(), row->getWhen()});
            },
            {DB::OrderByField("Id")}, -1, 0);
        return rows;
    }

    static std::vector<OpenEventRow> openDoorEvents()
    {
        std::vector<OpenEventRow> rows;
        DB::OpenDoorEvent::getAll(
            [&rows](std::unique_ptr<DB::OpenDoorEvent> row) {
                rows.push_back(OpenEventRow{row->getDoorId(), int(row->getReason())});
            },
            {DB::OrderByField("Id")}, -1, 0);
        return rows;
    }

    static std::vector<int> openEventReasons()
    {
        std::vector<int> reasons;
        for (const OpenEventRow& row : openDoorEvents())
            reasons.push_back(row.reason);
        return reasons;
    }

    static std::vector<std::unique_ptr<DB::DoorTemperature>> temperatures()
    {
        std::vector<std::unique_ptr<DB::DoorTemperature>> rows;
        DB::DoorTemperature::getAll(
            [&rows](std::unique_ptr<DB::DoorTemperature> row) { rows.push_back(std::move(row)); },
            {DB::OrderByField("Id")}, -1, 0);
        return rows;
    }

    // ---- the manager --------------------------------------------------------

    // Builds the manager and runs a device discovery, whose end loads the
    // doors. False when the first load did not come.
    bool startManager()
    {
        manager = std::make_unique<DoorManager>(controller, nullptr, timings, boardTemperatureTool);
        return reloadAfter([this] { controller->reloadDevices(); });
    }

    // Runs `trigger` and waits for the load it brings.
    template <typename Trigger> bool reloadAfter(Trigger trigger, int timeoutMs = 20000)
    {
        // Only a load announces the service doors without one of them moving.
        QSignalSpy loaded(manager.get(), &DoorManager::serviceDoorsStateChanged);
        trigger();
        return loaded.count() > 0 || loaded.wait(timeoutMs);
    }

    bool reload()
    {
        return reloadAfter([this] { manager->load(); });
    }

    Door* door(const QString& number) const { return manager->getDoor(number); }

    const DoorTimings timings;
    const QString boardTemperatureTool;
    TestSupport::TestDatabase database;
    std::shared_ptr<HW::BoardController> controller;
    std::unique_ptr<DoorManager> manager;

protected:
    // The manager and the controller go before the line they talk on.
    void shutDown()
    {
        manager.reset();
        controller.reset();
        HW::g_board.reset();
    }
};

class DoorRig : public Cabinet
{
public:
    struct Options
    {
        explicit Options(const Intervals& intervals = Intervals())
            : intervals(intervals), timings(intervals.doors), board(intervals.board)
        {}
        Intervals intervals;
        DoorTimings timings;
        HW::BoardTimings board;
        // Missing unless a test points it at a fixture.
        QString boardTemperatureTool = QStringLiteral("/nonexistent/vcgencmd");
    };

    DoorRig() : DoorRig(Options()) {}
    explicit DoorRig(const Options& options) : Cabinet(options.timings, options.boardTemperatureTool), options(options)
    {
        peer.respond([this](const QByteArray& payload) { return reply(payload); });
        port.pointTo(peer.slavePath());
        auto transport = std::make_unique<TappedLine>(port.path(), QSerialPort::Baud115200, QSerialPort::Data8,
                                                      QSerialPort::NoFlowControl, QSerialPort::OneStop,
                                                      QSerialPort::NoParity, options.intervals.serial);
        line = transport.get();
        controller = std::make_shared<HW::BoardController>(std::move(transport), nullptr, options.board);
        controller->processor()->setTiming(options.intervals.processor);
        if (options.intervals.factor != 1.0) {
            setting("door.assumed_closed_time", options.intervals.setting(500));
            setting("door.get_check_time", options.intervals.setting(250));
            setting("doors.command_validity", options.intervals.setting(5000));
        }
    }

    ~DoorRig() override { shutDown(); }

    // ---- the cabinet --------------------------------------------------------

    // Somebody opens or closes the door of board n by hand; the HMI board
    // announces it and later reed reads agree.
    void openByHand(int address) { setReed(address, true); }
    void closeByHand(int address) { setReed(address, false); }

    void setReed(int address, bool open)
    {
        hmi.auxReed[address] = {open ? QByteArray("1") : QByteArray("0")};
        peer.send("$0,100,0,10," + QByteArray::number(address) + (open ? ",1#" : ",0#"));
    }

    // The door of board n moves while nobody can tell the program: the
    // board answers its next reed read with it, and no door-state message
    // comes.
    void setReedUnseen(int address, bool open) { hmi.auxReed[address] = {open ? QByteArray("1") : QByteArray("0")}; }

    // The board restarts: it sends its reset frame. False when the program
    // did not hear it.
    bool restartBoard()
    {
        QSignalSpy restarted(controller->processor().get(), &HW::HMI::CommandProcessor::firmwareReset);
        peer.send("$0,100,0,2,0#");
        return restarted.wait(5000);
    }

    // The line to the board is lost (its far end gone, its name with it;
    // false when the program did not notice), and comes back under the same
    // name: the program opens it again on its own.
    bool loseLine()
    {
        QSignalSpy lost(controller->processor().get(), &HW::HMI::CommandProcessor::lineLost);
        peer.hangUp();
        port.unplug();
        return lost.wait(5000);
    }
    void bringLineBack()
    {
        peer.plugIn();
        port.pointTo(peer.slavePath());
    }

    // The board answers its sensor in sixteenths of a degree, low byte first.
    void setTemperature(int address, double celsius)
    {
        const auto raw = static_cast<std::uint16_t>(static_cast<std::int16_t>(celsius * 16.0));
        hmi.auxTemp[address] = {QByteArray::number(raw & 0xff, 16).rightJustified(2, '0')
                                + QByteArray::number(raw >> 8, 16).rightJustified(2, '0')};
    }

    QList<Frame> frames() const
    {
        QList<Frame> result;
        for (const QByteArray& payload : peer.frames())
            result << Frame(payload);
        return result;
    }

    template <typename Pred> QList<Frame> framesWhere(Pred pred, int from = 0) const
    {
        QList<Frame> result;
        const QList<Frame> all = frames();
        for (int i = from; i < all.size(); ++i) {
            if (pred(all.at(i)))
                result << all.at(i);
        }
        return result;
    }

    int frameCount() const { return peer.frames().size(); }

    // The board controller's device of locker-aux board n, or null.
    HW::Devices::IDevice* device(int address) const
    {
        for (HW::Devices::IDevice* device : controller->devices()) {
            if (device->address() == auxBoard(address))
                return device;
        }
        return nullptr;
    }

    // Lock commands sent to board n since frame `from`.
    int activations(int address, int from = 0) const
    {
        return framesWhere([address](const Frame& f) { return f.isWrite(address, 2); }, from).size();
    }

    // The temperature-alarm relay frames since frame `from`: true on, false off.
    QList<bool> temperatureRelay(int from = 0) const { return relay(1, from); }

    QList<bool> relay(int number, int from = 0) const
    {
        QList<bool> states;
        for (const Frame& f : framesWhere([](const Frame& f) { return f.type() == 16; }, from)) {
            if (f.number(4) == number)
                states << (f.number(5) == 1);
        }
        return states;
    }

    // Waits until the board controller's reed poll reads board n, as it
    // does on a locker that has been running for a few seconds.
    bool waitForReedPoll(int address, int timeoutMs = 20000)
    {
        const int from = frameCount();
        return QTest::qWaitFor([&] { return framesWhere([&](const Frame& f) { return f.isRead(address, 3); }, from).size() >= 2; },
                               timeoutMs);
    }

    bool waitIdle(int timeoutMs = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!controller->processor()->isIdle() && clock.elapsed() < timeoutMs)
            QTest::qWait(5);
        return controller->processor()->isIdle();
    }

    const Options options;
    TestSupport::ScriptedPeer peer;
    // The program's end of the line (owned by its command processor).
    TappedLine* line = nullptr;
    // The name the program opens the line by, so that it can come back.
    TestSupport::PortName port;
    TestRig::HmiModel hmi;
    // Per board; boards not listed open when their lock fires.
    std::map<int, AuxDoor> auxDoors;
    // Per board, the lock commands the board took and fired (answered with
    // a good status), as against those it was sent.
    std::map<int, int> pulses;

    int pulseCount() const
    {
        int count = 0;
        for (const auto& [board, fired] : pulses)
            count += fired;
        return count;
    }

private:
    QObject m_context; // bounds the simulated doors and late answers to the rig's life

    QList<QByteArray> reply(const QByteArray& payload)
    {
        const Frame frame(payload);
        const bool silent = hmi.silence && hmi.silence(frame);
        if (frame.isWrite(frame.number(3), 2) && frame.number(3) != 0 && !silent
            && hmi.auxWriteStatus[frame.number(3)] == 0)
            lockFired(frame.number(3));
        QList<QByteArray> chunks = hmi.answer(payload);
        const int delay = hmi.delayMs ? hmi.delayMs(frame) : 0;
        if (delay <= 0 || chunks.isEmpty())
            return chunks;
        QTimer::singleShot(delay, &m_context, [this, chunks] {
            for (const QByteArray& chunk : chunks)
                peer.send(chunk);
        });
        return {};
    }

    void lockFired(int address)
    {
        ++pulses[address];
        const AuxDoor behaviour = auxDoors[address];
        if (!behaviour.opensOnActivation)
            return;
        const auto swingOpen = [this, address, behaviour] {
            hmi.auxReed[address] = {"1"};
            if (behaviour.closeAfterMs >= 0)
                QTimer::singleShot(behaviour.closeAfterMs, &m_context,
                                   [this, address] { hmi.auxReed[address] = {"0"}; });
        };
        // A bolt that opens at once has opened by the time the board answers.
        if (behaviour.openDelayMs <= 0)
            swingOpen();
        else
            QTimer::singleShot(behaviour.openDelayMs, &m_context, swingOpen);
    }
};

#ifdef LOCKER_BOARD_SIMULATOR
// The board simulator program on a pseudo-terminal of its own, as the
// locker runs without hardware: locker-aux boards 1 to 20, each door opening
// right after its lock fires and closing again 5 s later, every sensor
// reading -100.0. The board controller polls the reeds, so doors are seen
// to close.
//
//     DoorTest::SimulatorCabinet cabinet;
//     QVERIFY(cabinet.isRunning());
//     cabinet.addDoor(DoorTest::DoorRow("1", DB::DoorType::Internal, {DoorTest::aux(3)}));
//     QVERIFY(cabinet.startManager());
class SimulatorCabinet : public Cabinet
{
public:
    explicit SimulatorCabinet(const DoorTimings& timings = Intervals().doors,
                              const QString& program = QStringLiteral(LOCKER_BOARD_SIMULATOR))
        : Cabinet(timings, QStringLiteral("/nonexistent/vcgencmd"))
    {
        simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        simulator.start(program, QStringList());
        if (!simulator.waitForStarted(10000))
            return;
        const QDeadlineTimer deadline(20000);
        while (!simulator.canReadLine() && !deadline.hasExpired())
            simulator.waitForReadyRead(100);
        port = QString::fromLocal8Bit(simulator.readLine()).trimmed();
        if (!port.startsWith(QLatin1String("/dev/")))
            return;
        auto transport = std::make_unique<HW::HMI::Transport::RS232>(
            port, QSerialPort::Baud115200, QSerialPort::Data8, QSerialPort::NoFlowControl, QSerialPort::OneStop,
            QSerialPort::NoParity);
        const Intervals intervals;
        controller = std::make_shared<HW::BoardController>(std::move(transport), nullptr, intervals.board);
        controller->processor()->setTiming(intervals.processor);
    }

    ~SimulatorCabinet() override
    {
        shutDown();
        simulator.terminate();
        simulator.waitForFinished(5000);
    }

    bool isRunning() const { return bool(controller); }

    QProcess simulator;
    QString port;
};
#endif

} // namespace DoorTest
