#include "doubles.h"

#include "db/keyvalue.h"
#include "db/records/door.h"
#include "db/records/parcelpickuphistory.h"
#include "db/records/parcelpickuptemperaturelog.h"
#include "db/records/parcelvolume.h"
#include "db/transaction.h"
#include "doors/doormanager.h"
#include "doors/guarded.h"
#include "hardware/devices/temperaturesensor.h"
#include "services/useraccounts.h"

#include <QDebug>
#include <QQmlEngine>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

namespace PageTest {

namespace {

// The temperature stored for a door without sensor.
constexpr float kNoSensorTemperature = -999.9f;

// Items that are not DoubleParcelDoor get class 0, which none of the views (1, 2, 3) matches.
int temperatureClass(QObject* item)
{
    const auto* door = qobject_cast<DoubleParcelDoor*>(item);
    return door ? door->type() : 0;
}

// The lambda captures the class by value, so each view stays fixed; type() reads the database on
// every call, so a door's class is not cached.
std::unique_ptr<QmlListModelProxy> viewOf(QmlListModelWrapper* doors, int temperature)
{
    return std::make_unique<QmlListModelProxy>(
        doors, [temperature](QObject* item) { return temperatureClass(item) == temperature; });
}

} // namespace

// ---- DoubleParcelDoor ------------------------------------------------------

DoubleParcelDoor::DoubleParcelDoor(QObject* parent) : QObject(parent)
{
    // Single-shot, so the time-exceeded signal fires at most once for each opening.
    m_openedTooLong.setSingleShot(true);
}

DoubleParcelDoor::DoubleParcelDoor(std::unique_ptr<DB::ParcelDoorAssignment> assignment, Door* door,
                                   QObject* parent)
    : QObject(parent), m_assignment(std::move(assignment)), m_door(door)
{
    m_openedTooLong.setSingleShot(true);
    connect(&m_openedTooLong, &QTimer::timeout, this, [this] { emit openedTimeExceeded(this); });
    // With no run-time door, no door signals are connected; the other members check m_door before
    // using it.
    if (!door)
        return;
    connect(door, &Door::doorError, this, [this] { emit error(this); });
    connect(door, &Door::doorStateChanged, this, &DoubleParcelDoor::onDoorStateChanged);
    connect(door, &Door::doorTemperatureChanged, this, &DoubleParcelDoor::doorTemperatureChanged);
    connect(door, &Door::doorNumberChanged, this, &DoubleParcelDoor::doorNumberChanged);
}

DoubleParcelDoor::~DoubleParcelDoor() = default;

// Re-reads the door record through the assignment on every call; if the read fails inside guarded,
// this returns null and callers fall back to an empty string or 0.
std::unique_ptr<DB::Door> DoubleParcelDoor::storedDoor() const
{
    std::unique_ptr<DB::Door> stored;
    if (m_assignment)
        Doors::guarded("[DoubleParcelDoor] stored door", [&] { stored = m_assignment->getDoor(); });
    return stored;
}

QString DoubleParcelDoor::number() const
{
    const std::unique_ptr<DB::Door> stored = storedDoor();
    return stored ? stored->getNumber() : QString();
}

int DoubleParcelDoor::type() const
{
    const std::unique_ptr<DB::Door> stored = storedDoor();
    // The stored temperature gives the class 1 to 3 that the DoubleParcel views filter on.
    return stored ? int(stored->getTemperature()) : 0;
}

int DoubleParcelDoor::size() const
{
    const std::unique_ptr<DB::Door> stored = storedDoor();
    return stored ? int(stored->getSize()) : 0;
}

void DoubleParcelDoor::setModified(bool modified)
{
    m_modified = modified;
    // Emits even when the value does not change.
    emit modifiedChanged();
}

bool DoubleParcelDoor::deleted() const
{
    // A door with no assignment counts as not deleted.
    return m_assignment && m_assignment->getIsDeleted();
}

void DoubleParcelDoor::setDeleted(bool deleted)
{
    if (!m_assignment)
        return;
    // Only the clone changes, so a failed save leaves deleted() at its old value; removeDoor
    // relies on this.
    std::unique_ptr<DB::ParcelDoorAssignment> copy = m_assignment->clone();
    copy->setIsDeleted(deleted);
    // Clearing the flag also clears the timestamp by setting a null QDateTime.
    copy->setDeletedAt(deleted ? QDateTime::currentDateTimeUtc() : QDateTime());
    if (Doors::guarded("[DoubleParcelDoor::setDeleted]", [&] { copy->save(); }))
        adoptAssignment(std::move(copy));
}

void DoubleParcelDoor::adoptAssignment(std::unique_ptr<DB::ParcelDoorAssignment> assignment)
{
    m_assignment = std::move(assignment);
    emit deletedChanged();
}

QString DoubleParcelDoor::temperature() const
{
    const auto* sensor = m_door ? m_door->getTemperatureSensor() : nullptr;
    // One decimal place, so a reading of -18.04 shows as "-18.0"; no sensor gives an empty string.
    return sensor ? QString::number(double(sensor->value()), 'f', 1) : QString();
}

bool DoubleParcelDoor::inhibited() const
{
    // A door with no run-time door counts as inhibited.
    return m_door ? m_door->isInhibited() : true;
}

bool DoubleParcelDoor::isOpened() const
{
    return m_door && m_door->isDoorOpened();
}

Door* DoubleParcelDoor::externalDoor() const
{
    return m_door ? m_door->externalDoor() : nullptr;
}

void DoubleParcelDoor::open(int timeout)
{
    if (!m_door) {
        emit error(this);
        return;
    }
    // The interval is stored here, but the timer starts only once the door reports itself opened;
    // a timeout of 0 keeps the timer off.
    m_openedTooLong.setInterval(timeout);
    m_door->open();
}

void DoubleParcelDoor::onDoorStateChanged()
{
    // Connected only when m_door is set, so it is not null here. A state that is neither opened
    // nor closed changes nothing.
    if (m_door->isDoorOpened()) {
        if (m_openedTooLong.interval() > 0)
            m_openedTooLong.start();
        emit opened(this);
    } else if (m_door->isDoorClosed()) {
        m_openedTooLong.stop();
        emit closed(this);
    }
}

void DoubleParcelDoor::inhibit(bool inhibited, DB::InhibitedEventReason reason)
{
    // Without a door record, inhibition is not stored, but the timer still stops and the signal
    // still fires.
    if (m_door && m_door->getDoorRecord())
        m_door->setInhibited(inhibited, reason);
    m_openedTooLong.stop();
    emit doorInhibitedChanged();
}

void DoubleParcelDoor::setInhibitedByClient(bool inhibited, bool automatic)
{
    // The automatic flag picks the automatic form of the client reason.
    inhibit(inhibited, automatic ? DB::InhibitedEventReason::DoorInhibitedAutomaticallyClientEvent
                                 : DB::InhibitedEventReason::DoorInhibitedByClientEvent);
}

void DoubleParcelDoor::setInhibitedByCourierDeposit(bool inhibited, bool automatic)
{
    inhibit(inhibited, automatic ? DB::InhibitedEventReason::DoorInhibitedAutomaticallyCourierAtDepositEvent
                                 : DB::InhibitedEventReason::DoorInhibitedByCourierAtDepositEvent);
}

void DoubleParcelDoor::setInhibitedByCourierModification(bool inhibited, bool automatic)
{
    inhibit(inhibited, automatic ? DB::InhibitedEventReason::DoorInhibitedAutomaticallyCourierAtModificationEvent
                                 : DB::InhibitedEventReason::DoorInhibitedByCourierAtModificationEvent);
}

void DoubleParcelDoor::setInhibitedByCourierPickup(bool inhibited, bool automatic)
{
    inhibit(inhibited, automatic ? DB::InhibitedEventReason::DoorInhibitedAutomaticallyCourierAtPickupEvent
                                 : DB::InhibitedEventReason::DoorInhibitedByCourierAtPickupEvent);
}

void DoubleParcelDoor::setInhibitedByMaintenance(bool inhibited)
{
    inhibit(inhibited, DB::InhibitedEventReason::DoorInhibitedByMaintenanceEvent);
}

// ---- DoubleParcel ----------------------------------------------------------

DoubleParcel::DoubleParcel(QObject* parent) : DoubleParcel(nullptr, nullptr, parent) {}

// A missing list is replaced by an empty one, so m_doors is never null. The views are built after
// it because each refers to it. Doors already in the list are wired here, and later ones in
// addDoor.
DoubleParcel::DoubleParcel(std::unique_ptr<DB::ParcelPickup> pickup, std::unique_ptr<QmlListModelWrapper> doors,
                           QObject* parent)
    : QObject(parent), m_pickup(std::move(pickup)),
      m_doors(doors ? std::move(doors) : std::make_unique<QmlListModelWrapper>())
{
    m_doors->setParent(this);
    m_ambient = viewOf(m_doors.get(), 1);
    m_cooled = viewOf(m_doors.get(), 2);
    m_frozen = viewOf(m_doors.get(), 3);
    for (int i = 0; i < m_doors->size(); ++i) {
        if (auto* door = qobject_cast<DoubleParcelDoor*>(m_doors->at(i)))
            forward(door);
    }
}

// The views are released before the list they filter.
DoubleParcel::~DoubleParcel()
{
    m_frozen.reset();
    m_cooled.reset();
    m_ambient.reset();
    m_doors.reset();
}

QString DoubleParcel::number() const
{
    return m_pickup ? m_pickup->getNumber() : QString();
}

int DoubleParcel::state() const
{
    return m_pickup ? int(m_pickup->getState()) : 0;
}

int DoubleParcel::paymentStatus() const
{
    if (!m_pickup)
        return 0;
    const DB::optional<DB::PaymentStatus> status = m_pickup->getPaymentStatus();
    // A pickup with no stored payment status reads as Paid.
    return status ? int(*status) : int(DB::PaymentStatus::Paid);
}

QString DoubleParcel::paymentAmount() const
{
    return m_pickup ? m_pickup->getPaymentAmount() : QString();
}

// Re-emits each door signal with the door pointer, so pages only need to listen to the parcel.
void DoubleParcel::forward(DoubleParcelDoor* door)
{
    connect(door, &DoubleParcelDoor::opened, this, [this, door] { emit doorOpened(door); });
    connect(door, &DoubleParcelDoor::closed, this, [this, door] { emit doorClosed(door); });
    connect(door, &DoubleParcelDoor::error, this, [this, door] { emit doorError(door); });
    connect(door, &DoubleParcelDoor::openedTimeExceeded, this, [this, door] { emit doorOpenedTimeExceeded(door); });
}

// Linear search that compares pointers.
bool DoubleParcel::holds(const DoubleParcelDoor* door) const
{
    for (int i = 0; i < m_doors->size(); ++i) {
        if (m_doors->at(i) == door)
            return true;
    }
    return false;
}

// The door is reparented to the parcel; adding the same door twice is not checked.
void DoubleParcel::addDoor(DoubleParcelDoor* door)
{
    forward(door);
    door->setParent(this);
    m_doors->append(door);
    emit associatedDoorsChanged();
    emit doorsModelChanged();
}

void DoubleParcel::removeDoor(DoubleParcelDoor* door)
{
    if (!door || !holds(door))
        return;
    // The door leaves the list only if its deleted flag was saved; if the save fails, it stays.
    door->setDeleted(true);
    if (!door->deleted())
        return;
    m_doors->remove(door);
    emit doorsModelChanged();
    emit associatedDoorsChanged();
}

// Returns false, and keeps the old record, when there is no pickup or when change or save throws
// inside guarded; only on success does the saved clone replace m_pickup.
template <typename Change> bool DoubleParcel::storePickup(const char* where, Change change)
{
    if (!m_pickup)
        return false;
    std::unique_ptr<DB::ParcelPickup> copy = m_pickup->clone();
    if (!Doors::guarded(where, [&] {
            change(*copy);
            copy->save();
        }))
        return false;
    m_pickup = std::move(copy);
    return true;
}

namespace {

// The access id is set only for Transporter and PaymentPassword agents; for other agents the
// stored access id is left as it was.
void applyState(DB::ParcelPickup& pickup, int state, int agent, int transportId)
{
    pickup.setState(static_cast<DB::ParcelPickupState>(state));
    const auto agentType = static_cast<DB::ParcelPickupAgentType>(agent);
    pickup.setAgentType(agentType);
    if (agentType == DB::ParcelPickupAgentType::Transporter || agentType == DB::ParcelPickupAgentType::PaymentPassword)
        pickup.setAccessId(DB::optional<int>(transportId));
}

} // namespace

void DoubleParcel::setState(int state, int agent, int transportId)
{
    // The state signal fires only when the write succeeded.
    if (storePickup("[DoubleParcel::setState]",
                    [&](DB::ParcelPickup& pickup) { applyState(pickup, state, agent, transportId); }))
        emit parcelStateChanged();
}

// First prepares deleted copies of the listed assignments, skipping non-members, doors with no
// assignment and repeats; nothing is saved yet.
void DoubleParcel::setStateDeletingDoors(int state, int agent, int transportId, const QVariantList& doors)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::vector<std::pair<DoubleParcelDoor*, std::unique_ptr<DB::ParcelDoorAssignment>>> deletions;
    for (const QVariant& item : doors) {
        auto* door = qobject_cast<DoubleParcelDoor*>(item.value<QObject*>());
        if (!door || !holds(door) || !door->assignment())
            continue;
        if (std::any_of(deletions.begin(), deletions.end(), [door](const auto& d) { return d.first == door; }))
            continue;
        std::unique_ptr<DB::ParcelDoorAssignment> copy = door->assignment()->clone();
        copy->setIsDeleted(true);
        copy->setDeletedAt(now);
        deletions.emplace_back(door, std::move(copy));
    }
    // The assignment saves and the pickup save all run inside one transaction, and commit comes
    // last, after every save.
    const bool stored = storePickup("[DoubleParcel::setStateDeletingDoors]", [&](DB::ParcelPickup& pickup) {
        DB::Transaction transaction("cc_parcel_state");
        for (const auto& deletion : deletions)
            deletion.second->save();
        applyState(pickup, state, agent, transportId);
        pickup.save();
        transaction.commit();
    });
    if (!stored)
        return;
    // Doors take on their new assignments only after the write succeeded. Unlike removeDoor, they
    // stay in the list and only their assignments are marked deleted.
    for (auto& deletion : deletions)
        deletion.first->adoptAssignment(std::move(deletion.second));
    emit parcelStateChanged();
}

// A null access does nothing, and no signal fires either way.
void DoubleParcel::setPaid(int paid, DoubleAccess* access)
{
    if (!access)
        return;
    const int accessId = access->id();
    storePickup("[DoubleParcel::setPaid]", [&](DB::ParcelPickup& pickup) {
        pickup.setPaymentStatus(DB::optional<DB::PaymentStatus>(static_cast<DB::PaymentStatus>(paid)));
        pickup.setAgentType(DB::ParcelPickupAgentType::PaymentPassword);
        pickup.setAccessId(DB::optional<int>(accessId));
    });
}

// Each row is logged against the pickup's latest history entry, so nothing is written when there
// is none.
void DoubleParcel::storeDoorTemperatures()
{
    if (!m_pickup)
        return;
    // A single guard covers the whole loop, so one failing save stops the rows after it.
    Doors::guarded("[DoubleParcel::storeDoorTemperatures]", [&] {
        const DB::ParcelPickupHistory* last = m_pickup->getLastHistory();
        if (!last)
            return;
        for (int i = 0; i < m_doors->size(); ++i) {
            const auto* parcelDoor = qobject_cast<DoubleParcelDoor*>(m_doors->at(i));
            if (!parcelDoor || !parcelDoor->assignment())
                continue;
            // Doors with no run-time door or no sensor log the placeholder value, while a sensor
            // in error skips that door entirely.
            float temperature = kNoSensorTemperature;
            if (const Door* door = parcelDoor->door()) {
                if (const auto* sensor = door->getTemperatureSensor()) {
                    if (sensor->error() != KV::HardwareInterface::Interface::TemperatureSensor::Error::NO_ERROR)
                        continue;
                    temperature = sensor->value();
                }
            }
            auto row = DB::ParcelPickupTemperatureLog::create();
            row->setDoorAssignmentId(parcelDoor->assignment()->getId());
            row->setTemperature(temperature);
            row->setParcelPickupHistoryId(last->getId());
            row->save();
        }
    });
}

void DoubleParcel::openDoor(int doorIndex, uint timeout)
{
    DoubleParcelDoor* door = getDoor(doorIndex);
    if (!door)
        return;
    emit doorOpening(door);
    // The uint timeout is clamped for the int interval, so 4294967295 becomes 2147483647.
    door->open(int(std::min<uint>(timeout, uint(INT_MAX))));
}

DoubleParcelDoor* DoubleParcel::getDoor(int doorIndex) const
{
    // The index is 1-based: 1 reads at(0), and 0 or anything above size() gives null.
    if (doorIndex < 1 || doorIndex > m_doors->size())
        return nullptr;
    return qobject_cast<DoubleParcelDoor*>(m_doors->at(doorIndex - 1));
}

// ---- DoubleParcelManager ---------------------------------------------------

namespace {

using CounterSignal = void (DoubleParcelManager::*)();
// Ordered by temperature first (ambient, cooled, frozen), then by size from small to extra large,
// to match counterIndex.
const std::array<CounterSignal, 12> kCounterSignals{
    &DoubleParcelManager::ambientSmallAvailableChanged, &DoubleParcelManager::ambientMediumAvailableChanged,
    &DoubleParcelManager::ambientLargeAvailableChanged, &DoubleParcelManager::ambientExtraLargeAvailableChanged,
    &DoubleParcelManager::cooledSmallAvailableChanged,  &DoubleParcelManager::cooledMediumAvailableChanged,
    &DoubleParcelManager::cooledLargeAvailableChanged,  &DoubleParcelManager::cooledExtraLargeAvailableChanged,
    &DoubleParcelManager::frozenSmallAvailableChanged,  &DoubleParcelManager::frozenMediumAvailableChanged,
    &DoubleParcelManager::frozenLargeAvailableChanged,  &DoubleParcelManager::frozenExtraLargeAvailableChanged,
};

} // namespace

DoubleParcelManager::DoubleParcelManager(DoorManager& doors, QObject* parent) : QObject(parent), m_doorManager(doors)
{}

DoubleParcelManager::~DoubleParcelManager() = default;

// Maps size 1..4 and temperature 1..3 to 0..11; size 2 with temperature 3 gives (3-1)*4+(2-1)=9,
// frozen medium. Any other value gives nullopt.
std::optional<std::size_t> DoubleParcelManager::counterIndex(uint size, uint temperature)
{
    if (size < 1 || size > 4 || temperature < 1 || temperature > 3)
        return std::nullopt;
    return std::size_t((temperature - 1) * 4 + (size - 1));
}

void DoubleParcelManager::setCounter(std::size_t index, uint value)
{
    // The index must be below 12, as counterIndex gives; the signal fires even when the value is
    // unchanged.
    m_counters[index] = value;
    emit(this->*kCounterSignals[index])();
}

std::unique_ptr<QmlListModelWrapper> DoubleParcelManager::doorsOf(const DB::ParcelPickup& pickup) const
{
    auto doors = std::make_unique<QmlListModelWrapper>();
    std::vector<std::unique_ptr<DB::ParcelDoorAssignment>> assignments;
    // Deleted assignments are left out.
    pickup.getAllParcelDoorAssignmentViaParcelPickup([&assignments](std::unique_ptr<DB::ParcelDoorAssignment> row) {
        if (!row->getIsDeleted())
            assignments.push_back(std::move(row));
    });
    // The list puts each item first: from the last, the first stored leads.
    for (auto it = assignments.rbegin(); it != assignments.rend(); ++it) {
        Door* door = nullptr;
        if (const std::unique_ptr<DB::Door> stored = (*it)->getDoor())
            door = m_doorManager.requestDoor(stored->getNumber());
        // Each door is parented to the list.
        doors->append(new DoubleParcelDoor(std::move(*it), door, doors.get()));
    }
    return doors;
}

DoubleParcel* DoubleParcelManager::parcelOf(std::unique_ptr<DB::ParcelPickup> pickup) const
{
    std::unique_ptr<QmlListModelWrapper> doors = doorsOf(*pickup);
    // The parcel has no parent, so whoever calls this holds it.
    return new DoubleParcel(std::move(pickup), std::move(doors));
}

// Counters are refreshed on every search. The "VO" prefix check is case-sensitive, so "vo12" takes
// the number lookup, uppercased to "VO12". Returns null when nothing is found or a lookup throws.
QObject* DoubleParcelManager::search(QString identifier)
{
    refreshDoorCounters();
    DoubleParcel* parcel = nullptr;
    Doors::guarded("[DoubleParcelManager::search]", [&] {
        std::unique_ptr<DB::ParcelPickup> pickup;
        if (identifier.startsWith(QLatin1String("VO"))) {
            const std::unique_ptr<DB::ParcelVolume> volume =
                DB::ParcelVolume::getRecordViaIndexVolume(identifier.toUpper());
            if (volume)
                pickup = DB::ParcelPickup::getRecordViaIndexParcel(volume->getParcelId());
        } else {
            pickup = DB::ParcelPickup::getRecordViaIndexNumber(identifier.toUpper());
        }
        if (pickup)
            parcel = parcelOf(std::move(pickup));
    });
    return parcel;
}

DoubleParcelDoor* DoubleParcelManager::requestDoor(DoubleParcel* parcel, uint size, uint temperature)
{
    if (!parcel || !parcel->pickup())
        return nullptr;
    std::unique_ptr<DB::ParcelDoorAssignment> assignment;
    if (!Doors::guarded("[DoubleParcelManager::requestDoor]", [&] {
            // The assignment is saved before the run-time door is looked up; if this block throws,
            // null is returned and the parcel is untouched.
            const int doorId = DB::Door::getFreeDoor(size, temperature);
            assignment = DB::ParcelDoorAssignment::create();
            assignment->setDoorId(doorId);
            assignment->setParcelPickupId(parcel->pickup()->getId());
            assignment->save();
        }))
        return nullptr;
    Door* door = nullptr;
    // A failed run-time lookup does not undo the saved assignment; the door simply stays null.
    Doors::guarded("[DoubleParcelManager::requestDoor] the run-time door", [&] {
        if (const std::unique_ptr<DB::Door> stored = assignment->getDoor())
            door = m_doorManager.requestDoor(stored->getNumber());
    });
    auto* parcelDoor = new DoubleParcelDoor(std::move(assignment), door);
    parcel->addDoor(parcelDoor);
    if (const std::optional<std::size_t> index = counterIndex(size, temperature))
        setCounter(*index, m_counters[*index] > 0 ? m_counters[*index] - 1 : 0);
    return parcelDoor;
}

Door* DoubleParcelManager::getDoor(uint number)
{
    Door* door = m_doorManager.requestDoor(QString::number(number));
    // An unknown number gives a new default Door rather than null.
    return door ? door : new Door();
}

void DoubleParcelManager::refreshDoorCounters()
{
    // Zero-initialised, so any size/temperature with no row reads 0. If the query fails, the old
    // counters and signals are left alone.
    std::array<uint, 12> counters{};
    if (!Doors::guarded("[DoubleParcelManager::refreshDoorCounters]", [&] {
            DB::Door::getAvailableDoors([&counters](uint size, uint temperature, uint count) {
                if (const std::optional<std::size_t> index = counterIndex(size, temperature))
                    counters[*index] = count;
            });
        }))
        return;
    for (std::size_t i = 0; i < counters.size(); ++i)
        setCounter(i, counters[i]);
}

QVariant DoubleParcelManager::getParcelsForPickup()
{
    auto parcels = std::make_unique<QmlListModelWrapper>();
    Doors::guarded("[DoubleParcelManager::getParcelsForPickup]", [&] {
        std::vector<std::unique_ptr<DB::ParcelPickup>> pickups;
        DB::ParcelPickup::getAllParcelForCourierPickup(
            [&pickups](std::unique_ptr<DB::ParcelPickup> pickup) { pickups.push_back(std::move(pickup)); });
        // Walked in reverse for the same reason as in doorsOf.
        for (auto it = pickups.rbegin(); it != pickups.rend(); ++it) {
            DoubleParcel* parcel = parcelOf(std::move(*it));
            parcel->setParent(parcels.get());
            parcels->append(parcel);
        }
    });
    // The list leaves unique_ptr control here, and the QVariant carries the raw pointer.
    return QVariant::fromValue(parcels.release());
}

// ---- DoubleAuthenticator ---------------------------------------------------

DoubleAuthenticator::DoubleAuthenticator(DoubleParcelManager& parcels, QObject* parent)
    : QObject(parent), m_parcels(parcels)
{}

DoubleAuthenticator::~DoubleAuthenticator() = default;

std::unique_ptr<DoubleAccess> DoubleAuthenticator::attempt(const QString& kind, const QString& key, bool failedSignal,
                                                           const std::function<std::unique_ptr<DoubleAccess>()>& check)
{
    // Keyed by kind and key, e.g. "courier/42"; maintenance and payment pass an empty key, so each
    // of those kinds shares one entry.
    Attempts& entry = m_attempts[kind + QLatin1Char('/') + key];
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Whole seconds left until the lock ends, from the difference of the two times in seconds.
    const auto remaining = [&entry, &now] {
        return qlonglong(entry.lockedUntil.toMSecsSinceEpoch() / 1000 - now.toMSecsSinceEpoch() / 1000);
    };
    // An expired lock is cleared, and its count reset, before the check runs.
    if (entry.locked && now >= entry.lockedUntil) {
        entry.attempts = 0;
        entry.locked = false;
    }
    if (entry.locked) {
        emit tooManyRetries(remaining());
        return {};
    }
    std::unique_ptr<DoubleAccess> access;
    // A check that throws counts as a failed attempt.
    Doors::guarded("[DoubleAuthenticator] PIN check", [&] { access = check(); });
    if (access) {
        // A success resets the count and the lock.
        entry = Attempts();
        return access;
    }
    entry.attempts += 1;
    const QString prefix = QStringLiteral("Authenticator::%1::").arg(kind);
    QString tries = QStringLiteral("3");
    QString timeout = QStringLiteral("600");
    // Limits come from "Authenticator::<kind>::n_tries" and "::timeout" on every failure,
    // defaulting to 3 tries and 600 s; with the defaults, the third failure locks for 600 s and
    // emits tooManyRetries(600).
    Doors::guarded("[DoubleAuthenticator] limits", [&] {
        tries = DB::Settings::getValue(prefix + QStringLiteral("n_tries"), tries);
        timeout = DB::Settings::getValue(prefix + QStringLiteral("timeout"), timeout);
    });
    // A setting that is not a number reads as 0, so any failure then locks.
    if (entry.attempts >= tries.toInt()) {
        entry.locked = true;
        entry.lockedUntil = now.addSecs(timeout.toInt());
    }
    // Payment checks pass false, so a wrong payment code emits only the lock signal.
    if (failedSignal)
        emit authenticationFailed();
    if (entry.locked)
        emit tooManyRetries(remaining());
    return {};
}

namespace {

// A null record gives null. C++ ownership keeps the QML engine from deleting an object that a
// unique_ptr here still holds.
std::unique_ptr<DoubleAccess> accessOf(std::unique_ptr<DB::Access> record)
{
    if (!record)
        return {};
    auto access = std::make_unique<DoubleAccess>(record->getId());
    QQmlEngine::setObjectOwnership(access.get(), QQmlEngine::CppOwnership);
    return access;
}

} // namespace

void DoubleAuthenticator::authenticateParcel(QString otp)
{
    // The previous parcel is dropped first, so a failed lookup leaves none.
    m_parcel.reset();
    Doors::guarded("[DoubleAuthenticator::authenticateParcel]", [&] {
        if (std::unique_ptr<DB::ParcelPickup> pickup = DB::ParcelPickup::findByOTP(otp.toStdString()))
            m_parcel.reset(m_parcels.parcelOf(std::move(pickup)));
    });
    if (m_parcel) {
        QQmlEngine::setObjectOwnership(m_parcel.get(), QQmlEngine::CppOwnership);
        emit authenticatedParcel(m_parcel.get());
    } else {
        emit authenticationFailed();
    }
}

void DoubleAuthenticator::authenticateMaintenance(QString code)
{
    auto access = attempt(QStringLiteral("maintenance"), QString(), true, [&] {
        return accessOf(UserAccounts::authenticateByMaintenancePin(code.toStdString()));
    });
    if (access) {
        m_maintenance = std::move(access);
        emit authenticatedMaintenace();
    }
}

void DoubleAuthenticator::authenticateCourier(QString courierId, QString courierPin)
{
    auto access = attempt(QStringLiteral("courier"), courierId, true, [&] {
        return accessOf(UserAccounts::authenticateByTransporterPin(courierId.toStdString(), courierPin.toStdString()));
    });
    if (access) {
        m_transporter = std::move(access);
        emit authenticated();
    }
}

void DoubleAuthenticator::authenticateCourierWithoutPin(QString courierStr)
{
    // Shares the "courier" entry of the PIN path, keyed by this string.
    auto access = attempt(QStringLiteral("courier"), courierStr, true, [&] {
        return accessOf(UserAccounts::authenticateByTransporterNumber(courierStr.toStdString()));
    });
    if (access) {
        m_transporter = std::move(access);
        emit authenticated();
    }
}

DoubleAccess* DoubleAuthenticator::paymentCode(QString code)
{
    auto access = attempt(QStringLiteral("payment"), QString(), false, [&] {
        return accessOf(UserAccounts::authenticateBySecurityPin(code.toStdString()));
    });
    if (!access)
        return nullptr;
    // The caller's to keep.
    QQmlEngine::setObjectOwnership(access.get(), QQmlEngine::JavaScriptOwnership);
    return access.release();
}

// The response is "NotFound" or "InvalidState" at once; otherwise it stays empty until
// requestClientLoginResponse. Only Ready, Modified, PickedUp and PickedUpError pickups are
// accepted, and the parcel is built before the client answers.
void DoubleAuthenticator::requestLogin(const QString& number)
{
    m_loginResponse = QVariant();
    std::unique_ptr<DB::ParcelPickup> pickup;
    Doors::guarded("[DoubleAuthenticator::requestLogin]",
                   [&] { pickup = DB::ParcelPickup::getRecordViaIndexNumber(number); });
    if (!pickup) {
        m_loginResponse = QStringLiteral("NotFound");
        return;
    }
    const auto state = pickup->getState();
    if (state != DB::ParcelPickupState::Ready && state != DB::ParcelPickupState::Modified
        && state != DB::ParcelPickupState::PickedUp && state != DB::ParcelPickupState::PickedUpError) {
        m_loginResponse = QStringLiteral("InvalidState");
        return;
    }
    m_loginPending = true;
    m_parcel.reset(m_parcels.parcelOf(std::move(pickup)));
    QQmlEngine::setObjectOwnership(m_parcel.get(), QQmlEngine::CppOwnership);
    emit requestClientLogin(number);
}

void DoubleAuthenticator::requestClientLoginResponse(bool ok)
{
    // The response is written only while a request is pending, but a refusal drops the parcel
    // either way.
    if (m_loginPending)
        m_loginResponse = ok ? QStringLiteral("OK") : QStringLiteral("Occupied");
    m_loginPending = false;
    if (!ok)
        m_parcel.reset();
}

void DoubleAuthenticator::logout()
{
    // Objects handed out by paymentCode are not held here and stay alive.
    m_parcel.reset();
    m_maintenance.reset();
    m_transporter.reset();
}

DoubleParcel* DoubleAuthenticator::getParcel()
{
    return m_parcel.get();
}

DoubleAccess* DoubleAuthenticator::getMaintenance()
{
    return m_maintenance.get();
}

DoubleAccess* DoubleAuthenticator::getTransporter()
{
    return m_transporter.get();
}

} // namespace PageTest
