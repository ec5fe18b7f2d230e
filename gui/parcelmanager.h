#pragma once

// The pages' access to parcels and free doors (parcelManager in QML): twelve
// counters of free doors per temperature class and size, the choice of a
// free door for a parcel with its assignment, the search of a parcel by
// number or volume label, the list of parcels a courier may collect, and the
// ParcelDoors of a stored pickup. Between calls of one deposit it remembers,
// per temperature class, the outer door behind which the last chosen door
// lies, and the pickup the last search found.
//
// Every QML entry catches what the store throws: a failure is logged and
// answered with null (or, for the counters, leaves them as they were).

// The whole types: the meta-object system must know them to be QObjects.
#include "doors/door.h"
#include "doors/qmllistmodel.h"
#include "gui/parcel.h"
#include "gui/parceldoor.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <array>
#include <map>
#include <memory>
#include <optional>

class DoorManager;

namespace DB {
class ParcelPickup;
}

namespace Kelvora {
namespace GUI {

class ParcelManager : public QObject
{
    Q_OBJECT
    // clang-format off
    Q_PROPERTY(uint ambientSmallAvailable READ ambientSmallAvailable NOTIFY ambientSmallAvailableChanged)
    Q_PROPERTY(uint ambientMediumAvailable READ ambientMediumAvailable NOTIFY ambientMediumAvailableChanged)
    Q_PROPERTY(uint ambientLargeAvailable READ ambientLargeAvailable NOTIFY ambientLargeAvailableChanged)
    Q_PROPERTY(uint ambientExtraLargeAvailable READ ambientExtraLargeAvailable NOTIFY ambientExtraLargeAvailableChanged)
    Q_PROPERTY(uint cooledSmallAvailable READ cooledSmallAvailable NOTIFY cooledSmallAvailableChanged)
    Q_PROPERTY(uint cooledMediumAvailable READ cooledMediumAvailable NOTIFY cooledMediumAvailableChanged)
    Q_PROPERTY(uint cooledLargeAvailable READ cooledLargeAvailable NOTIFY cooledLargeAvailableChanged)
    Q_PROPERTY(uint cooledExtraLargeAvailable READ cooledExtraLargeAvailable NOTIFY cooledExtraLargeAvailableChanged)
    Q_PROPERTY(uint frozenSmallAvailable READ frozenSmallAvailable NOTIFY frozenSmallAvailableChanged)
    Q_PROPERTY(uint frozenMediumAvailable READ frozenMediumAvailable NOTIFY frozenMediumAvailableChanged)
    Q_PROPERTY(uint frozenLargeAvailable READ frozenLargeAvailable NOTIFY frozenLargeAvailableChanged)
    Q_PROPERTY(uint frozenExtraLargeAvailable READ frozenExtraLargeAvailable NOTIFY frozenExtraLargeAvailableChanged)
    // clang-format on

public:
    // The counters stay 0 until the first refreshDoorCounters.
    explicit ParcelManager(DoorManager& doorManager, QObject* parent = nullptr,
                           const ParcelDoorTimings& timings = ParcelDoorTimings());
    ~ParcelManager() override;

    uint ambientSmallAvailable() const { return m_counters[0]; }
    uint ambientMediumAvailable() const { return m_counters[1]; }
    uint ambientLargeAvailable() const { return m_counters[2]; }
    uint ambientExtraLargeAvailable() const { return m_counters[3]; }
    uint cooledSmallAvailable() const { return m_counters[4]; }
    uint cooledMediumAvailable() const { return m_counters[5]; }
    uint cooledLargeAvailable() const { return m_counters[6]; }
    uint cooledExtraLargeAvailable() const { return m_counters[7]; }
    uint frozenSmallAvailable() const { return m_counters[8]; }
    uint frozenMediumAvailable() const { return m_counters[9]; }
    uint frozenLargeAvailable() const { return m_counters[10]; }
    uint frozenExtraLargeAvailable() const { return m_counters[11]; }

    // Each stores its counter and announces it, changed or not.
    void setAmbientSmall(uint value);
    void setAmbientMedium(uint value);
    void setAmbientLarge(uint value);
    void setAmbientExtraLarge(uint value);
    void setCooledSmall(uint value);
    void setCooledMedium(uint value);
    void setCooledLarge(uint value);
    void setCooledExtraLarge(uint value);
    void setFrozenSmall(uint value);
    void setFrozenMedium(uint value);
    void setFrozenLarge(uint value);
    void setFrozenExtraLarge(uint value);

    DoorManager& doorManager() const { return m_doorManager; }
    // The pickup the last successful search found, until the next search.
    std::optional<int> searchedPickupId() const { return m_searchedPickupId; }
    // The outer door (its stored Id) remembered for a temperature class.
    std::optional<int> externalDoorHint(uint temperature) const;

    // A new list, without parent, of the ParcelDoors of the pickup's
    // assignments that are not deleted, each a child of the list; empty
    // for a null pickup. Store errors reach the caller.
    std::unique_ptr<QmlListModelWrapper> getParcelDoors(DB::ParcelPickup* pickup) const;

signals:
    void ambientSmallAvailableChanged();
    void ambientMediumAvailableChanged();
    void ambientLargeAvailableChanged();
    void ambientExtraLargeAvailableChanged();
    void cooledSmallAvailableChanged();
    void cooledMediumAvailableChanged();
    void cooledLargeAvailableChanged();
    void cooledExtraLargeAvailableChanged();
    void frozenSmallAvailableChanged();
    void frozenMediumAvailableChanged();
    void frozenLargeAvailableChanged();
    void frozenExtraLargeAvailableChanged();

public slots:
    // The parcel whose number (or, for a text that begins with "VO", whose
    // volume label) is the identifier in upper case; null for none. Starts
    // a new deposit: forgets the outer doors and the searched pickup and
    // refreshes the counters first.
    QObject* search(QString identifier);
    // Assigns a free door of that size (1-4) and temperature class (1-3) to
    // the parcel, preferring one behind the outer door last used for that
    // class, adds it to the parcel and lowers its counter (never below 0).
    // Null when no such door is free.
    ParcelDoor* requestDoor(Parcel* parcel, uint size, uint temperature);
    // The normal door of that number, or a new door without record or
    // hardware (owned by the caller) when there is none; never null.
    Door* getDoor(uint number);
    // Sets every counter to the number of free doors of its kind (0 for a
    // kind with none); a failed query leaves the counters as they were.
    void refreshDoorCounters();
    // A new list, owned by the QML engine, of the parcels a courier may
    // collect, each a child of the list.
    QVariant getParcelsForPickup();

private:
    // The counter index of a (size, temperature) pair of the table; none
    // outside it.
    static std::optional<std::size_t> counterIndex(uint size, uint temperature);
    void setCounter(std::size_t index, uint value);

    DoorManager& m_doorManager;
    std::array<uint, 12> m_counters{};
    std::map<uint, int> m_externalDoorHints;
    std::optional<int> m_searchedPickupId;
    const ParcelDoorTimings m_timings;
};

} // namespace GUI
} // namespace Kelvora
