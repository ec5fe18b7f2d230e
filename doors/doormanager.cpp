// Building the doors, the queries about them, the access log and the
// door-alarm relay. The temperature supervision is in doortemperatures.cpp,
// the device list in doordevices.cpp.

#include "doors/doormanager.h"

#include "db/keyvalue.h"
#include "db/records/doorassignment.h"
#include "db/records/dooraccesslog.h"
#include "db/records/doorlock.h"
#include "doors/boardtemperaturetool.h"
#include "doors/guarded.h"
#include "hardware/board/boardcontroller.h"

#include <QDebug>
#include <QStringList>

#include <set>
#include <utility>
#include <vector>

namespace {

// Gives "--" for a null door or for a door without a record. The number is compared as text by
// requestDoor and externalDoorHasOpenDoors, and is also used in log lines.
QString numberOf(const Door* door)
{
    return door && door->getDoorRecord() ? door->getDoorRecord()->getNumber() : QStringLiteral("--");
}

// A door counts only while it has a record that is not inhibited. The door itself must not be
// null, since it is dereferenced.
bool inService(const Door* door)
{
    return door->getDoorRecord() && !door->getDoorRecord()->getIsInhibited();
}

} // namespace

QString DoorManager::defaultBoardTemperatureTool()
{
    return BoardTemperatureTool::defaultProgram();
}

// The inner doors are built only when the board controller reports started, or when a commit arms
// the reload timer. Until then the door sets are empty.
DoorManager::DoorManager(std::shared_ptr<KV::HardwareInterface::BoardController> board, QObject* parent,
                         const DoorTimings& timings, QString boardTemperatureTool)
    : QObject(parent), m_board(std::move(board)),
      m_pollTask(std::make_unique<PollingTempTask>(PollingTempTask::Mode::PERIODIC, timings.sensorPollPeriod)),
      m_timings(timings), m_boardTemperatureTool(std::move(boardTemperatureTool))
{
    using KV::HardwareInterface::BoardController;
    // Qt calls slots in the order they were connected. On started, load therefore files the doors
    // before devicesChanged tells the device list to read them.
    connect(m_board.get(), &BoardController::started, this, &DoorManager::load);
    connect(m_board.get(), &BoardController::started, this, &DoorManager::devicesChanged);
    connect(m_board.get(), &BoardController::devicesChanged, this, &DoorManager::devicesChanged);

    // Commit callbacks live as long as the program; a manager destroyed
    // before it leaves them with nothing to do.
    QPointer<DoorManager> self(this);
    // A commit of a door or lock row only restarts the reload timer, so several commits in a row
    // lead to a single load.
    DB::Door::add_callback_after_commit([self](const DB::Door::CommitCallbackInfo&) {
        if (self)
            self->m_reloadTimer.start();
    });
    DB::DoorLock::add_callback_after_commit([self](const DB::DoorLock::CommitCallbackInfo&) {
        if (self)
            self->m_reloadTimer.start();
    });
    // A change of assignments needs no rebuild. It only changes which doors are free, so it is
    // just announced.
    DB::DoorAssignment::add_callback_after_commit([self](const DB::DoorAssignment::CommitCallbackInfo&) {
        if (self)
            emit self->doorsAvailabilityChanged();
    });

    // Both relays start switched off, so the board controller knows their
    // state and the first alarm reaches the relay.
    m_board->setTemperatureAlarm(false);
    m_board->setDoorAlarm(false);

    // Each commit restarts the single-shot timer. For example, three commits less than
    // reloadAfterCommit apart give one load, one interval after the last commit.
    m_reloadTimer.setSingleShot(true);
    m_reloadTimer.setInterval(int(m_timings.reloadAfterCommit.count()));
    connect(&m_reloadTimer, &QTimer::timeout, this, &DoorManager::load);

    // start() restarts a running timer. A burst of doorsChanged therefore postpones
    // runTemperatureCycle until cycleAfterDoorsChanged after the last of them.
    connect(this, &DoorManager::doorsChanged, this,
            [this] { m_persistenceTimer.start(int(m_timings.cycleAfterDoorsChanged.count())); });
    connect(m_pollTask.get(), &PollingTempTask::make_poll, this, &DoorManager::pollSensors);
    // Polling begins only after sensorPollStartDelay. Each make_poll of the task then reaches
    // pollSensors.
    m_pollTask->start(m_timings.sensorPollStartDelay);
    connect(&m_persistenceTimer, &QTimer::timeout, this, &DoorManager::runTemperatureCycle);
}

// Timers and the poll task stop first, so none fires into a half-destroyed manager. The sets of
// raw pointers are emptied before m_doors, which owns the doors, so no set ever holds a destroyed
// door.
DoorManager::~DoorManager()
{
    m_reloadTimer.stop();
    m_pollTask.reset();
    m_persistenceTimer.stop();
    m_serviceDoors.clear();
    m_externalDoors.clear();
    m_normalDoors.clear();
    m_doors.clear();
}

// ---- loading ----------------------------------------------------------------

void DoorManager::load()
{
    // The four announcements are made whether or not loadDoors finished, so listeners reread even
    // after a store error.
    Doors::guarded("[DoorManager::load]", [this] { loadDoors(); });
    emit serviceDoorsStateChanged();
    emit doorsStateChanged();
    emit doorsChanged();
    emit doorsAvailabilityChanged();
}

void DoorManager::loadDoors()
{
    qCritical() << "[DoorManager] updating doors internal configuration";
    qCritical() << "Devices available: " << m_board->devices().size();

    std::vector<std::unique_ptr<DB::Door>> rows;
    // Every stored door row is read in full before any door object changes.
    DB::Door::getAll([&rows](std::unique_ptr<DB::Door> record) { rows.push_back(std::move(record)); });

    // A door object stays bound to its row, whatever number the row has
    // now: its opening, the page that holds it and its access-log rows all
    // mean that compartment. A reload may swap numbers or hand one on to
    // another row, so a number says nothing of which object a row is.
    std::set<int> ids;
    for (const auto& row : rows)
        ids.insert(row->getId());
    std::vector<QString> gone;
    // Numbers are collected first and let go afterwards, because letGo erases from m_doors while
    // this loop walks it. A door without a record is let go as well.
    for (const auto& [number, door] : m_doors) {
        const DB::Door* record = door->getDoorRecord();
        if (!record || !ids.count(record->getId()))
            gone.push_back(number);
    }
    for (const QString& number : gone)
        letGo(number);

    // Every remaining door under its row's number now (numbers are unique
    // in the store); then a door for each new row, so that a store error
    // while one is built leaves every door filed.
    std::map<int, std::unique_ptr<Door>> byRow;
    // Every door left here has a record whose id is among the rows, so getDoorRecord() is not
    // null. Each of them finds its row in the next loop.
    for (auto& [number, door] : m_doors)
        byRow.emplace(door->getDoorRecord()->getId(), std::move(door));
    m_doors.clear();
    // Example: rows 1 and 2 were "01" and "02" and now read "02" and "01". The object of row 1 is
    // filed under "02" and keeps its opening and links. A row that was moved into its door is left
    // null, so the next loop skips it.
    for (auto& row : rows) {
        const auto bound = byRow.find(row->getId());
        if (bound == byRow.end())
            continue;
        const QString number = row->getNumber();
        bound->second->setDoorRecord(std::move(row));
        m_doors.emplace(number, std::move(bound->second));
    }
    for (auto& row : rows) {
        if (row)
            addDoor(std::move(row));
    }
    // With no doors, hardware and links are skipped. The announcements in load still go out.
    if (m_doors.empty())
        return;

    // Locks and reeds come before the outer-door links and the sensors.
    setDoorHardware();
    linkOuterDoors();
}

// The number and type are read before the record is moved into the Door.
void DoorManager::addDoor(std::unique_ptr<DB::Door> record)
{
    const QString number = record->getNumber();
    const DB::DoorType type = record->getType();
    auto owned = std::make_unique<Door>(std::move(record), this, m_timings);
    Door* door = owned.get();

    // Both handlers log every door type to the access log, whatever set the door joins below.
    connect(door, &Door::doorError, this, [this, door](bool requested) { logFailedOpening(door, requested); });
    connect(door, &Door::rawDoorStateChanged, this,
            [this, door](bool requested) { logStateChange(door, requested); });
    connect(door, &Door::doorAlarmChanged, this, &DoorManager::evaluateDoorAlarm);
    connect(door, &Door::doorAssignedChanged, this, &DoorManager::doorsChanged);
    m_doors[number] = std::move(owned);

    // The type decides which set the door joins and which manager signals it feeds. A door of
    // unknown type stays in m_doors, and so gets hardware and is found by address, but appears in
    // no list, count or set.
    switch (type) {
    case DB::DoorType::External:
        connect(door, &Door::doorStateChanged, this, [this, door] {
            emit externalDoorStateChanged(door);
            emit externalDoorsStateChanged();
        });
        m_externalDoors.insert(door);
        break;
    case DB::DoorType::Controller:
        connect(door, &Door::doorStateChanged, this, &DoorManager::serviceDoorsStateChanged);
        m_serviceDoors.insert(door);
        break;
    case DB::DoorType::Internal:
        connect(door, &Door::doorInhibitedChanged, this, &DoorManager::doorsStateChanged);
        connect(door, &Door::doorStateChanged, this, [this, door](bool requested) {
            emit doorStateChanged(door, requested);
            emit doorsStateChanged();
        });
        connect(door, &Door::doorError, this, [this, door](bool requested) { emit doorOpenError(door, requested); });
        m_normalDoors.insert(door);
        break;
    default:
        qCritical() << "[DoorManager] unknown and unhandle door type " << number;
        break;
    }
}

// An unknown number is ignored.
void DoorManager::letGo(const QString& number)
{
    const auto found = m_doors.find(number);
    if (found == m_doors.end())
        return;
    Door* door = found->second.get();
    // Its opening gets its outcome while the manager still hears it.
    door->retire();
    // This removes every connection from the door's signals to the manager, including the lambdas
    // that have the manager as context.
    door->disconnect(this);
    // The door leaves the sets before m_doors destroys it, so no set keeps a dangling pointer.
    m_serviceDoors.erase(door);
    m_externalDoors.erase(door);
    m_normalDoors.erase(door);
    // Inner doors linked to it lose the link with it.
    m_doors.erase(number);
}

// The same address list serves both locks and reeds. A door whose addresses are refused is given
// empty lists and keeps running without hardware.
void DoorManager::setDoorHardware()
{
    for (const auto& [number, door] : m_doors) {
        std::vector<QString> addresses;
        door->getDoorRecord()->getAllDoorLockViaDoor(
            [&addresses](std::unique_ptr<DB::DoorLock> lock) { addresses.push_back(lock->getPhysicalAddress()); });
        // Each lock row names a lock and the reed of that lock. An address the
        // board controller refuses leaves the door without hardware (it
        // cannot open) and the other doors untouched.
        // C++17 captures no structured binding by itself: door is named.
        const bool placed = Doors::guarded("[DoorManager] locks and reeds of a door", [&, &door = door] {
            door->setLocks(*m_board, addresses);
            door->setReeds(*m_board, addresses);
        });
        if (!placed) {
            qCritical() << "[DoorManager] door number" << number << "left without locks and reeds";
            door->setLocks(*m_board, {});
            door->setReeds(*m_board, {});
            continue;
        }
        if (addresses.empty())
            qCritical() << "[DoorManager] Warning, Door without locks/reeds, number =" << number;
    }
}

// The outer door is looked for among the External doors only, matched by record id. A candidate
// without a record compares as id 0.
void DoorManager::linkOuterDoors()
{
    for (const auto& [number, door] : m_doors) {
        const DB::optional<int> outerId = door->getDoorRecord()->getExternalDoorId();
        if (outerId) {
            Door* outer = nullptr;
            for (Door* candidate : m_externalDoors) {
                const int id = candidate->getDoorRecord() ? candidate->getDoorRecord()->getId() : 0;
                if (id == *outerId) {
                    outer = candidate;
                    break;
                }
            }
            // Links made earlier in this pass are already in place, so the loop check sees the
            // chain as it stands now.
            if (outer && wouldLoop(door.get(), outer))
                qCritical() << "[DoorManager] door number" << number << "cannot be behind door" << numberOf(outer)
                            << ": the outer doors would lead back to it";
            else if (outer)
                door->setExternalDoor(outer);
        }
        // Each sensor is placed in its own guarded call. A refused address affects only that door,
        // which keeps its previous sensor.
        Doors::guarded("[DoorManager] temperature sensor of a door", [&, &door = door] {
            door->setTemperatureSensor(*m_board, door->getDoorRecord()->getTemperatureSensorAddress());
        });
    }
}

// The walk follows the outer links from the proposed outer door. It reports a loop when it reaches
// the door itself or meets any door a second time. Example: A is behind B and B is behind C.
// Putting C behind A walks A, B, C, reaches C, and is refused.
bool DoorManager::wouldLoop(const Door* door, const Door* outer) const
{
    // Opening a door opens its outer door first: a chain that comes back to
    // the door would open for ever.
    std::unordered_set<const Door*> visited;
    for (const Door* step = outer; step; step = step->externalDoor()) {
        if (step == door || !visited.insert(step).second)
            return true;
    }
    return false;
}

// ---- queries ----------------------------------------------------------------

Door* DoorManager::getDoor(uint number)
{
    // The number is written in decimal without padding. For example, 7 finds only a door numbered
    // "7", not "07".
    return getDoor(QString::number(number));
}

Door* DoorManager::getDoor(QString number)
{
    const auto found = m_doors.find(number);
    return found == m_doors.end() ? nullptr : found->second.get();
}

// Unlike getDoor, this looks only at Internal doors, and compares the number held in each record.
Door* DoorManager::requestDoor(const QString& number) const
{
    for (Door* door : m_normalDoors) {
        if (numberOf(door) == number)
            return door;
    }
    return nullptr;
}

// This uses the reeds as last read, without rereading any record. A door without reeds is never
// counted.
int DoorManager::getTotalOpenInternalDoors() const
{
    int open = 0;
    for (Door* door : m_normalDoors) {
        if (door->reedsReadOpen() && inService(door))
            ++open;
    }
    return open;
}

// The loop does not stop at the first open door, so every door of the set is reread. A failed
// reread is logged, and the door is still judged on the record it has.
bool DoorManager::anyOpened(const DoorSet& doors) const
{
    bool opened = false;
    // Reading the records again announces each door's assignment, which
    // makes the door lists change: walk a copy.
    const std::vector<Door*> walk(doors.begin(), doors.end());
    for (Door* door : walk) {
        Doors::guarded("[DoorManager] rereading a door", [door] { door->reloadFromDatabase(); });
        if (inService(door) && door->reedsReadOpen())
            opened = true;
    }
    return opened;
}

bool DoorManager::getServiceDoorsOpened() const
{
    return anyOpened(m_serviceDoors);
}

bool DoorManager::getDoorsOpened() const
{
    return anyOpened(m_normalDoors);
}

bool DoorManager::getExternalDoorsOpened() const
{
    return anyOpened(m_externalDoors);
}

// isAssigned asks the store for each door. A door whose query fails counts as available.
int DoorManager::doorsAvailableCount() const
{
    int available = 0;
    for (Door* door : m_normalDoors) {
        if (!door->isAssigned())
            ++available;
    }
    return available;
}

// This returns the first door in m_doors whose lock handles report that address, or null.
Door* DoorManager::doorByAddress(QString address)
{
    for (const auto& [number, door] : m_doors) {
        if (door->containsLock(address))
            return door.get();
    }
    return nullptr;
}

// Doors are matched to the outer door by number, not by object.
bool DoorManager::externalDoorHasOpenDoors(Door* externalDoor)
{
    if (!externalDoor)
        return false;
    bool open = false;
    // The whole walk is one guarded call. A store error ends it, and the result is true only if an
    // open door was found before the error.
    Doors::guarded("[DoorManager::externalDoorHasOpenDoors]", [&] {
        const QString outerNumber = numberOf(externalDoor);
        const std::vector<Door*> walk(m_normalDoors.begin(), m_normalDoors.end());
        for (Door* door : walk) {
            door->reloadFromDatabase();
            if (!inService(door) || !door->externalDoor())
                continue;
            if (numberOf(door->externalDoor()) == outerNumber && door->reedsReadOpen()) {
                open = true;
                // This returns from the lambda only, which ends the walk.
                return;
            }
        }
    });
    return open;
}

// ---- lists ------------------------------------------------------------------

namespace {

// The order of an unordered_set is unspecified, so the order of a list may change between calls.
template <typename Pred> void appendDoors(QmlListModelWrapper& list, const std::unordered_set<Door*>& doors, Pred pred)
{
    for (Door* door : doors) {
        if (pred(door))
            list.append(door);
    }
}

bool everyDoor(Door*)
{
    return true;
}

} // namespace

// Internal doors come first, then Controller doors. External doors are left out of this list.
QmlListModelWrapper* DoorManager::getAllDoors()
{
    auto list = std::make_unique<QmlListModelWrapper>();
    appendDoors(*list, m_normalDoors, everyDoor);
    appendDoors(*list, m_serviceDoors, everyDoor);
    return list.release();
}

QmlListModelWrapper* DoorManager::getAllServiceDoors()
{
    auto list = std::make_unique<QmlListModelWrapper>();
    appendDoors(*list, m_serviceDoors, everyDoor);
    return list.release();
}

QmlListModelWrapper* DoorManager::getAllNormalDoors()
{
    auto list = std::make_unique<QmlListModelWrapper>();
    appendDoors(*list, m_normalDoors, everyDoor);
    return list.release();
}

QmlListModelWrapper* DoorManager::getAllAssignedDoors()
{
    auto list = std::make_unique<QmlListModelWrapper>();
    const auto assigned = [](Door* door) { return door->isAssigned(); };
    appendDoors(*list, m_normalDoors, assigned);
    appendDoors(*list, m_serviceDoors, assigned);
    return list.release();
}

QmlListModelWrapper* DoorManager::devicesForQml()
{
    return QmlListModelWrapper::handedToQml(getAllDevices());
}

QmlListModelWrapper* DoorManager::doorsForQml()
{
    return QmlListModelWrapper::handedToQml(getAllDoors());
}

QmlListModelWrapper* DoorManager::serviceDoorsForQml()
{
    return QmlListModelWrapper::handedToQml(getAllServiceDoors());
}

QmlListModelWrapper* DoorManager::normalDoorsForQml()
{
    return QmlListModelWrapper::handedToQml(getAllNormalDoors());
}

QmlListModelWrapper* DoorManager::assignedDoorsForQml()
{
    return QmlListModelWrapper::handedToQml(getAllAssignedDoors());
}

// ---- access log and door alarm ------------------------------------------------

void DoorManager::logFailedOpening(Door* door, bool requested)
{
    // A failed opening is always logged as not opened.
    storeAccessLog(door, requested, false);
}

void DoorManager::logStateChange(Door* door, bool requested)
{
    // The current reed reading is logged. isDoorOpened is true for a door without reeds.
    storeAccessLog(door, requested, door->isDoorOpened());
}

// A door without a record is logged under id 0. The assignment id is set only while the door has a
// current assignment. The signal carries the new row id, and fires only when the row was saved.
void DoorManager::storeAccessLog(Door* door, bool requested, bool didOpen)
{
    int id = 0;
    const bool stored = Doors::guarded("[DoorManager] storing an access-log row", [&] {
        auto row = DB::DoorAccessLog::create();
        row->setDoorId(door->getDoorRecord() ? door->getDoorRecord()->getId() : 0);
        row->setWasRequested(requested);
        row->setDidOpen(didOpen);
        if (const std::unique_ptr<DB::DoorAssignment> assignment = door->getDoorAssignment())
            row->setDoorAssignmentId(assignment->getId());
        row->setWhen(QDateTime::currentDateTimeUtc());
        row->save();
        id = row->getId();
    });
    if (stored)
        emit doorAccessLogOccurred(id);
}

// The relay is driven only when the setting "temperature.winguard" reads as the integer 1. When
// the setting is missing it defaults to "0", and a value that is not a number fails the parse; in
// both cases the relay is left as it is. Otherwise the relay is on while any door of any type is
// alarmed. For example, with the setting at 1 and one alarmed door, the relay turns on.
void DoorManager::evaluateDoorAlarm()
{
    Doors::guarded("[DoorManager] door alarm", [this] {
        bool ok = false;
        const int winguard = DB::Settings::getValue(QStringLiteral("temperature.winguard"), QStringLiteral("0"))
                                 .toInt(&ok, 10);
        if (!ok || winguard != 1)
            return;
        bool alarm = false;
        for (const auto& [number, door] : m_doors) {
            if (door->isAlarmed()) {
                alarm = true;
                break;
            }
        }
        m_board->setDoorAlarm(alarm);
    });
}
