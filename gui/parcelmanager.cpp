/*
 * Keeps twelve free-door counters, indexed by temperature class and then by size, and builds
 * Parcel and ParcelDoor objects for QML from stored records. search starts a deposit: it clears
 * the outer-door hints and the searched pickup, then refreshes the counters. requestDoor then
 * picks a free door, preferring the outer door remembered for that class. It saves an assignment,
 * wraps it with the door manager's run-time door in a new ParcelDoor, and lowers the matching
 * counter. Store calls run inside Doors::guarded, and its boolean result decides whether any state
 * changes follow.
 */
#include "gui/parcelmanager.h"

#include "db/records/door.h"
#include "db/records/parceldoorassignment.h"
#include "db/records/parcelpickup.h"
#include "db/records/parcelvolume.h"
#include "doors/door.h"
#include "doors/doormanager.h"
#include "doors/guarded.h"
#include "doors/qmllistmodel.h"
#include "gui/parcel.h"

#include <QDebug>

#include <utility>

namespace Kelvora {
namespace GUI {

namespace {

// Each counter's change signal, in the order of the counters: ambient,
// cooled, frozen; Small, Medium, Large, ExtraLarge within each.
using Signal = void (ParcelManager::*)();
// The order must match counterIndex, which computes (temperature - 1) * 4 + (size - 1); swapping
// two entries would announce the wrong property.
const std::array<Signal, 12> kCounterSignals{
    &ParcelManager::ambientSmallAvailableChanged, &ParcelManager::ambientMediumAvailableChanged,
    &ParcelManager::ambientLargeAvailableChanged, &ParcelManager::ambientExtraLargeAvailableChanged,
    &ParcelManager::cooledSmallAvailableChanged,  &ParcelManager::cooledMediumAvailableChanged,
    &ParcelManager::cooledLargeAvailableChanged,  &ParcelManager::cooledExtraLargeAvailableChanged,
    &ParcelManager::frozenSmallAvailableChanged,  &ParcelManager::frozenMediumAvailableChanged,
    &ParcelManager::frozenLargeAvailableChanged,  &ParcelManager::frozenExtraLargeAvailableChanged,
};

} // namespace

ParcelManager::ParcelManager(DoorManager& doorManager, QObject* parent, const ParcelDoorTimings& timings)
    : QObject(parent), m_doorManager(doorManager), m_timings(timings)
{}

ParcelManager::~ParcelManager() = default;

std::optional<std::size_t> ParcelManager::counterIndex(uint size, uint temperature)
{
    if (size < 1 || size > 4 || temperature < 1 || temperature > 3)
        return std::nullopt;
    // Example: size 3 and temperature 2 give (2 - 1) * 4 + 2 = 6, which is cooledLarge in both
    // m_counters and kCounterSignals.
    return std::size_t((temperature - 1) * 4 + (size - 1));
}

void ParcelManager::setCounter(std::size_t index, uint value)
{
    // The index is not checked here; every caller passes a literal from 0 to 11, a loop index
    // below 12, or a value from counterIndex.
    m_counters[index] = value;
    emit(this->*kCounterSignals[index])();
}

void ParcelManager::setAmbientSmall(uint value)
{
    setCounter(0, value);
}

void ParcelManager::setAmbientMedium(uint value)
{
    setCounter(1, value);
}

void ParcelManager::setAmbientLarge(uint value)
{
    setCounter(2, value);
}

void ParcelManager::setAmbientExtraLarge(uint value)
{
    setCounter(3, value);
}

void ParcelManager::setCooledSmall(uint value)
{
    setCounter(4, value);
}

void ParcelManager::setCooledMedium(uint value)
{
    setCounter(5, value);
}

void ParcelManager::setCooledLarge(uint value)
{
    setCounter(6, value);
}

void ParcelManager::setCooledExtraLarge(uint value)
{
    setCounter(7, value);
}

void ParcelManager::setFrozenSmall(uint value)
{
    setCounter(8, value);
}

void ParcelManager::setFrozenMedium(uint value)
{
    setCounter(9, value);
}

void ParcelManager::setFrozenLarge(uint value)
{
    setCounter(10, value);
}

void ParcelManager::setFrozenExtraLarge(uint value)
{
    setCounter(11, value);
}

std::optional<int> ParcelManager::externalDoorHint(uint temperature) const
{
    const auto found = m_externalDoorHints.find(temperature);
    return found == m_externalDoorHints.end() ? std::nullopt : std::optional<int>(found->second);
}

void ParcelManager::refreshDoorCounters()
{
    // A kind without a free door has no row: every counter starts from 0,
    // and only a complete answer replaces the counters.
    std::array<uint, 12> counters{};
    const bool read = Doors::guarded("[ParcelManager::refreshDoorCounters]", [&] {
        DB::Door::getAvailableDoors([&counters](uint size, uint temperature, uint count) {
            // Rows outside the size 1-4 by temperature 1-3 table are skipped; a repeated row keeps
            // its last count.
            if (const std::optional<std::size_t> index = counterIndex(size, temperature))
                counters[*index] = count;
        });
    });
    if (!read)
        return;
    // All twelve signals fire, even for counters whose value did not change.
    for (std::size_t i = 0; i < counters.size(); ++i)
        setCounter(i, counters[i]);
}

ParcelDoor* ParcelManager::requestDoor(Parcel* parcel, uint size, uint temperature)
{
    // The assignment stores the pickup's Id, so a parcel without a pickup cannot be given a door.
    if (!parcel || !parcel->pickup()) {
        qCritical() << "[ParcelManager::requestDoor] refused: no parcel with a pickup";
        return nullptr;
    }
    std::unique_ptr<DB::ParcelDoorAssignment> assignment;
    Door* door = nullptr;
    const bool assigned = Doors::guarded("[ParcelManager::requestDoor]", [&] {
        const std::optional<int> hint = externalDoorHint(temperature);
        // With a hint, the query receives the remembered outer door's Id; without one, the plain
        // free-door query is used.
        const int doorId = hint ? DB::Door::getFreeDoorExternalDoorHint(size, temperature, *hint)
                                : DB::Door::getFreeDoor(size, temperature);
        assignment = DB::ParcelDoorAssignment::create();
        assignment->setDoorId(doorId);
        assignment->setParcelPickupId(parcel->pickup()->getId());
        assignment->save();
    });
    // A throw anywhere in the block, including during the save, yields no ParcelDoor and leaves
    // the counters untouched.
    if (!assigned)
        return nullptr;
    // The assignment is stored: a door that cannot be found now leaves a
    // parcel door without run-time door, which reports its openings as
    // failed.
    Doors::guarded("[ParcelManager::requestDoor] the run-time door", [&] {
        if (const std::unique_ptr<DB::Door> stored = assignment->getDoor())
            door = m_doorManager.requestDoor(stored->getNumber());
    });

    // The next door of this class in the same deposit is looked for behind
    // the same outer door.
    if (door && door->externalDoor()) {
        const DB::Door* outer = door->externalDoor()->getDoorRecord();
        m_externalDoorHints[temperature] = outer ? outer->getId() : 0;
    }

    // The door may be null here; ParcelDoor::open then emits error at once.
    auto* parcelDoor = new ParcelDoor(std::move(assignment), door, nullptr, m_timings);
    parcel->addDoor(parcelDoor);

    // Unsigned counters clamp at zero instead of wrapping: a count of 2 becomes 1, and a count of
    // 0 stays 0.
    if (const std::optional<std::size_t> index = counterIndex(size, temperature)) {
        const uint available = m_counters[*index];
        setCounter(*index, available > 0 ? available - 1 : 0);
    }
    return parcelDoor;
}

std::unique_ptr<QmlListModelWrapper> ParcelManager::getParcelDoors(DB::ParcelPickup* pickup) const
{
    auto doors = std::make_unique<QmlListModelWrapper>();
    if (!pickup)
        return doors;
    std::vector<std::unique_ptr<DB::ParcelDoorAssignment>> assignments;
    // Assignments are gathered first and turned into ParcelDoors only after the store's iteration
    // has ended; deleted ones are dropped.
    pickup->getAllParcelDoorAssignmentViaParcelPickup(
        [&assignments](std::unique_ptr<DB::ParcelDoorAssignment> assignment) {
            if (!assignment->getIsDeleted())
                assignments.push_back(std::move(assignment));
        });
    for (std::unique_ptr<DB::ParcelDoorAssignment>& assignment : assignments) {
        Door* door = nullptr;
        if (const std::unique_ptr<DB::Door> stored = assignment->getDoor())
            door = m_doorManager.requestDoor(stored->getNumber());
        // Each ParcelDoor is parented to the list, so destroying the list destroys them.
        doors->append(new ParcelDoor(std::move(assignment), door, doors.get(), m_timings));
    }
    return doors;
}

QObject* ParcelManager::search(QString identifier)
{
    // The reset happens before the lookup, so a search that finds nothing or fails still starts a
    // fresh deposit with refreshed counters.
    m_externalDoorHints.clear();
    m_searchedPickupId.reset();
    refreshDoorCounters();

    Parcel* parcel = nullptr;
    Doors::guarded("[ParcelManager::search]", [&] {
        std::unique_ptr<DB::ParcelPickup> pickup;
        // The prefix test is case-sensitive, so "vo..." takes the number route, while both lookups
        // use the upper-cased text.
        if (identifier.startsWith(QLatin1String("VO"))) {
            const std::unique_ptr<DB::ParcelVolume> volume =
                DB::ParcelVolume::getRecordViaIndexVolume(identifier.toUpper());
            if (!volume)
                return;
            pickup = DB::ParcelPickup::getRecordViaIndexParcel(volume->getParcelId());
        } else {
            pickup = DB::ParcelPickup::getRecordViaIndexNumber(identifier.toUpper());
        }
        if (!pickup)
            return;
        // The Id is read before the pickup is moved into the Parcel.
        const int id = pickup->getId();
        std::unique_ptr<QmlListModelWrapper> doors = getParcelDoors(pickup.get());
        parcel = new Parcel(std::move(pickup), std::move(doors));
        // This is set only after the Parcel exists, so a throw from getParcelDoors leaves no
        // searched pickup and returns null.
        m_searchedPickupId = id;
    });
    return parcel;
}

Door* ParcelManager::getDoor(uint number)
{
    Door* door = m_doorManager.requestDoor(QString::number(number));
    // The fallback door has no parent.
    return door ? door : new Door();
}

QVariant ParcelManager::getParcelsForPickup()
{
    auto parcels = std::make_unique<QmlListModelWrapper>();
    Doors::guarded("[ParcelManager::getParcelsForPickup]", [&] {
        std::vector<std::unique_ptr<DB::ParcelPickup>> pickups;
        DB::ParcelPickup::getAllParcelForCourierPickup(
            [&pickups](std::unique_ptr<DB::ParcelPickup> pickup) { pickups.push_back(std::move(pickup)); });
        for (std::unique_ptr<DB::ParcelPickup>& pickup : pickups) {
            std::unique_ptr<QmlListModelWrapper> doors = getParcelDoors(pickup.get());
            // A throw partway through is caught by guarded, and the list returns with the parcels
            // appended so far.
            parcels->append(new Parcel(std::move(pickup), std::move(doors), parcels.get()));
        }
    });
    // Inside a QVariant the list is not taken by the QML engine on its own.
    return QVariant::fromValue(parcels.release());
}

} // namespace GUI
} // namespace Kelvora
