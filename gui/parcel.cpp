/*
 * Keeps a parcel's pickup and its door list in step with the store. The constructor forwards each
 * door's signals, builds three views filtered by temperature class and sorts the list by class,
 * highest first. Each write saves a clone of the pickup or a deletion copy of an assignment inside
 * Doors::guarded, and memory takes the copy only when guarded reports success.
 * setStateDeletingDoors stores its deletions and the new state in one transaction.
 */
#include "gui/parcel.h"

#include "db/records/parcelpickuphistory.h"
#include "db/records/parcelpickuptemperaturelog.h"
#include "db/transaction.h"
#include "doors/door.h"
#include "doors/guarded.h"
#include "gui/access.h"
#include "gui/parceldoor.h"
#include "hardware/devices/temperaturesensor.h"

#include <QDateTime>
#include <QDebug>

#include <algorithm>
#include <climits>
#include <map>
#include <utility>
#include <vector>

namespace {

// The stored door's temperature class (1-3) of a list item; 0 for an item
// that is no parcel door or whose stored door cannot be read.
int temperatureClass(QObject* item)
{
    // Any failure inside the guard leaves 0, so such an item matches none of the views and sorts
    // last.
    const auto* door = qobject_cast<ParcelDoor*>(item);
    if (!door)
        return 0;
    int temperature = 0;
    Doors::guarded("[Parcel] temperature class of a door", [&] {
        if (const std::unique_ptr<DB::Door> stored = door->storedDoor())
            temperature = int(stored->getTemperature());
    });
    return temperature;
}

std::unique_ptr<QmlListModelProxy> viewOf(QmlListModelWrapper* doors, DB::TemperatureType temperature)
{
    return std::make_unique<QmlListModelProxy>(
        doors, [temperature](QObject* item) { return temperatureClass(item) == int(temperature); });
}

// The temperature stored for a door without sensor.
constexpr float kNoSensorTemperature = -999.9f;

} // namespace

// Passing null for both makes the other constructor build an empty list, so m_doors is never null
// afterwards.
Parcel::Parcel(QObject* parent) : Parcel(nullptr, nullptr, parent) {}

Parcel::Parcel(std::unique_ptr<DB::ParcelPickup> pickup, std::unique_ptr<QmlListModelWrapper> doors,
               QObject* parent)
    : QObject(parent), m_pickup(std::move(pickup)),
      m_doors(doors ? std::move(doors) : std::make_unique<QmlListModelWrapper>())
{
    // The parcel is now both the list's QObject parent and, through m_doors, the owner that
    // deletes it.
    m_doors->setParent(this);
    m_ambientDoors = viewOf(m_doors.get(), DB::TemperatureType::Ambient);
    m_cooledDoors = viewOf(m_doors.get(), DB::TemperatureType::Cold);
    m_frozenDoors = viewOf(m_doors.get(), DB::TemperatureType::Frozen);

    std::map<const QObject*, int> temperatures;
    // Non-door items get no forwarding but still get class 0 in the map, so the sort can look
    // every item up.
    for (int i = 0; i < m_doors->size(); ++i) {
        QObject* item = m_doors->at(i);
        if (auto* door = qobject_cast<ParcelDoor*>(item))
            forward(door);
        temperatures[item] = temperatureClass(item);
    }
    // Read once before sorting: the order stays consistent whatever the
    // store does meanwhile.
    m_doors->sortByPred([&temperatures](const QObject* a, const QObject* b) {
        // Greater-than sorts by descending class: classes 1, 3, 0, 3 become 3, 3, 1, 0.
        return temperatures.at(a) > temperatures.at(b);
    });

    emit dbParcelChanged();
    emit associatedDoorsChanged();
    emit doorsModelChanged();
}

Parcel::~Parcel()
{
    // The views hold the list's raw pointer, so they are reset before the list.
    m_frozenDoors.reset();
    m_cooledDoors.reset();
    m_ambientDoors.reset();
    m_doors.reset();
    m_pickup.reset();
}

QString Parcel::getNumber() const
{
    return m_pickup ? m_pickup->getNumber() : QString();
}

int Parcel::getState() const
{
    return m_pickup ? int(m_pickup->getState()) : 0;
}

int Parcel::getPaymentStatus() const
{
    if (!m_pickup)
        return 0;
    const DB::optional<DB::PaymentStatus> status = m_pickup->getPaymentStatus();
    return status ? int(*status) : int(DB::PaymentStatus::Paid);
}

QString Parcel::getPaymentAmount() const
{
    return m_pickup ? m_pickup->getPaymentAmount() : QString();
}

uint Parcel::getAssociatedDoors() const
{
    return uint(m_doors->size());
}

void Parcel::forward(ParcelDoor* door)
{
    // Direct connections make each parcel signal fire inside the door's own emit, in the door's
    // thread, before that emit returns.
    connect(door, &ParcelDoor::openedTimeExceeded, this, [this, door] { emit doorOpenedTimeExceeded(door); },
            Qt::DirectConnection);
    connect(door, &ParcelDoor::opened, this, [this, door] { emit doorOpened(door); }, Qt::DirectConnection);
    connect(door, &ParcelDoor::closed, this, [this, door] { emit doorClosed(door); }, Qt::DirectConnection);
    connect(door, &ParcelDoor::error, this, [this, door] { emit doorError(door); }, Qt::DirectConnection);
    // openingChanged carries no door, so it maps straight onto the count signal and QML re-reads
    // getOpeningDoors.
    connect(door, &ParcelDoor::openingChanged, this, &Parcel::openingDoorsChanged, Qt::DirectConnection);
}

int Parcel::getOpeningDoors() const
{
    int opening = 0;
    for (int i = 0; i < m_doors->size(); ++i) {
        const auto* door = qobject_cast<ParcelDoor*>(m_doors->at(i));
        if (door && door->isOpening())
            ++opening;
    }
    return opening;
}

bool Parcel::holds(const ParcelDoor* door) const
{
    for (int i = 0; i < m_doors->size(); ++i) {
        if (m_doors->at(i) == door)
            return true;
    }
    return false;
}

void Parcel::addDoor(ParcelDoor* door)
{
    // A null door is ignored with no log and no signal.
    if (!door)
        return;
    forward(door);
    // As parent, the parcel now deletes the door along with itself.
    door->setParent(this);
    m_doors->append(door);
    emit associatedDoorsChanged();
    emit doorsModelChanged();
    emit openingDoorsChanged();
}

template <typename Change> bool Parcel::storePickup(const char* where, Change change)
{
    if (!m_pickup) {
        qCritical() << where << "refused: a parcel without pickup";
        return false;
    }
    // The copy is saved and only then replaces the pickup: a refused save
    // leaves the parcel as the store still has it.
    std::unique_ptr<DB::ParcelPickup> copy = m_pickup->clone();
    // The change also runs inside the guard, so a throwing setter is treated like a refused save
    // and the clone is dropped.
    if (!Doors::guarded(where, [&] {
            change(*copy);
            copy->save();
        }))
        return false;
    m_pickup = std::move(copy);
    return true;
}

namespace {

void applyState(DB::ParcelPickup& pickup, int state, int agent, int transportId)
{
    pickup.setState(static_cast<DB::ParcelPickupState>(state));
    const auto agentType = static_cast<DB::ParcelPickupAgentType>(agent);
    pickup.setAgentType(agentType);
    // The access id is written only for these two agent types.
    if (agentType == DB::ParcelPickupAgentType::Transporter
        || agentType == DB::ParcelPickupAgentType::PaymentPassword)
        pickup.setAccessId(DB::optional<int>(transportId));
}

} // namespace

void Parcel::removeDoor(ParcelDoor* door)
{
    if (!door || !holds(door)) {
        qCritical() << "[Parcel::removeDoor] refused: not a door of parcel" << getNumber();
        return;
    }
    // The copy is the door's assignment flagged deleted at the current time; a null copy ends the
    // call with nothing changed.
    std::unique_ptr<DB::DoorAssignment> copy = door->deletionCopy(true, QDateTime::currentDateTimeUtc());
    if (!copy || !Doors::guarded("[Parcel::removeDoor]", [&] { copy->save(); }))
        return;
    // Only after the save does the door take the stored copy and leave the list; a failed save
    // leaves both as they were.
    door->adoptAssignment(std::move(copy));
    m_doors->remove(door);
    emit doorsModelChanged();
    emit associatedDoorsChanged();
    emit openingDoorsChanged();
}

void Parcel::setState(int state, int agent, int transportId)
{
    if (storePickup("[Parcel::setState]",
                    [&](DB::ParcelPickup& pickup) { applyState(pickup, state, agent, transportId); }))
        emit parcelStateChanged();
}

void Parcel::setStateDeletingDoors(int state, int agent, int transportId, const QVariantList& doors)
{
    if (!m_pickup) {
        qCritical() << "[Parcel::setStateDeletingDoors] refused: a parcel without pickup";
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::vector<std::pair<ParcelDoor*, std::unique_ptr<DB::DoorAssignment>>> deletions;
    for (const QVariant& item : doors) {
        auto* door = qobject_cast<ParcelDoor*>(item.value<QObject*>());
        // An item that is not a door of this parcel is logged and skipped; the others still go
        // through.
        if (!door || !holds(door)) {
            qCritical() << "[Parcel::setStateDeletingDoors] skipped: not a door of parcel" << getNumber();
            continue;
        }
        const bool listed = std::any_of(deletions.begin(), deletions.end(),
                                        [door](const auto& deletion) { return deletion.first == door; });
        // Duplicates and doors without an assignment are left out: the list A, A, B with B
        // unassigned yields one deletion, for A.
        if (!listed && door->assignment())
            deletions.emplace_back(door, door->deletionCopy(true, now));
    }
    // All copies are made before the transaction, so memory changes only after it commits.
    std::unique_ptr<DB::ParcelPickup> pickup = m_pickup->clone();
    const bool stored = Doors::guarded("[Parcel::setStateDeletingDoors]", [&] {
        DB::Transaction transaction("cc_parcel_state");
        // The deletions are saved before the new state, inside the one transaction.
        for (const auto& deletion : deletions)
            deletion.second->save();
        applyState(*pickup, state, agent, transportId);
        pickup->save();
        transaction.commit();
    });
    if (!stored)
        return;
    m_pickup = std::move(pickup);
    for (auto& deletion : deletions)
        deletion.first->adoptAssignment(std::move(deletion.second));
    emit parcelStateChanged();
}

void Parcel::setPaid(int paid, Access* access)
{
    if (!access) {
        qCritical() << "[Parcel::setPaid] refused: no access for the payment of parcel" << getNumber();
        return;
    }
    const int accessId = access->getId();
    // Records the change as made by payment code with this access's id, replacing the pickup's
    // agent.
    storePickup("[Parcel::setPaid]", [&](DB::ParcelPickup& pickup) {
        pickup.setPaymentStatus(DB::optional<DB::PaymentStatus>(static_cast<DB::PaymentStatus>(paid)));
        pickup.setAgentType(DB::ParcelPickupAgentType::PaymentPassword);
        pickup.setAccessId(DB::optional<int>(accessId));
    });
}

void Parcel::storeDoorTemperatures()
{
    DB::ParcelPickupHistory* last = nullptr;
    if (m_pickup)
        Doors::guarded("[Parcel::storeDoorTemperatures]", [&] { last = m_pickup->getLastHistory(); });
    // A failure while reading the history is swallowed by the guard and handled like a missing
    // history.
    if (!last) {
        qCritical() << "[Parcel::storeDoorTemperatures] there's no history event... should not happen";
        return;
    }
    const int historyId = last->getId();
    for (int i = 0; i < m_doors->size(); ++i) {
        const auto* parcelDoor = qobject_cast<ParcelDoor*>(m_doors->at(i));
        // Each row is keyed by the assignment's id, so a door without an assignment gets none.
        if (!parcelDoor || !parcelDoor->assignment())
            continue;
        float temperature = kNoSensorTemperature;
        if (const Door* door = parcelDoor->door()) {
            if (const auto* sensor = door->getTemperatureSensor()) {
                // A sensor in error writes no row at all, not the no-sensor value.
                if (sensor->error() != KV::HardwareInterface::Interface::TemperatureSensor::Error::NO_ERROR)
                    continue;
                temperature = sensor->value();
            }
        }
        const int assignmentId = parcelDoor->assignment()->getId();
        // Each row has its own guard, so one failed save does not stop the other doors.
        Doors::guarded("[Parcel::storeDoorTemperatures] a door's temperature", [&] {
            auto row = DB::ParcelPickupTemperatureLog::create();
            row->setDoorAssignmentId(assignmentId);
            row->setTemperature(temperature);
            row->setParcelPickupHistoryId(historyId);
            row->save();
        });
    }
}

void Parcel::openDoor(int doorIndex, uint timeout)
{
    ParcelDoor* door = getDoor(doorIndex);
    if (!door) {
        qCritical() << "[Parcel::openDoor] refused: no door at position" << doorIndex << "of parcel" << getNumber();
        return;
    }
    emit doorOpening(door);
    // Clamped before narrowing: 4294967295 becomes 2147483647 instead of wrapping to -1.
    door->open(int(std::min<uint>(timeout, uint(INT_MAX))));
}

ParcelDoor* Parcel::getDoor(int doorIndex) const
{
    // Positions run from 1 to size: with 3 doors, 0 and 4 give null and 3 gives index 2; an item
    // that is not a ParcelDoor also gives null.
    if (doorIndex < 1 || doorIndex > m_doors->size())
        return nullptr;
    return qobject_cast<ParcelDoor*>(m_doors->at(doorIndex - 1));
}
