#pragma once

// Records the services' tests store through the record layer, each with the
// columns it must have and nothing else of interest; every function returns
// the new row's Id. Pickups, their history, assignments, access logs and
// temperature logs write journal entries; a door does when it is updated.
//
//     const int door = ServiceRecords::addDoor(1);
//     const int pickup = ServiceRecords::addPickup(7001);
//     ServiceRecords::addAssignment(door, pickup);

#include "db/records/door.h"
#include "db/records/dooraccesslog.h"
#include "db/records/parceldoorassignment.h"
#include "db/records/parcelpickup.h"
#include "db/records/parcelpickuphistory.h"
#include "db/records/parcelpickuptemperaturelog.h"

#include <QDateTime>
#include <QString>

namespace ServiceRecords {

inline int addDoor(int number)
{
    auto door = DB::Door::create();
    door->setNumber(QString::number(number));
    door->setType(DB::DoorType::Internal);
    door->setTemperature(DB::TemperatureType::Ambient);
    door->setSize(DB::DoorSize::Small);
    door->setIsInhibited(false);
    door->setPriority(number);
    door->save();
    return door->getId();
}

// Number "P<parcelId>"; one history row with the state, agent SourceCode.
inline int addPickup(int parcelId, DB::ParcelPickupState state = DB::ParcelPickupState::New)
{
    auto pickup = DB::ParcelPickup::create();
    pickup->setParcelId(parcelId);
    pickup->setNumber(QStringLiteral("P%1").arg(parcelId));
    pickup->setState(state);
    pickup->setAgentType(DB::ParcelPickupAgentType::SourceCode);
    pickup->save();
    return pickup->getId();
}

inline int latestHistory(int pickupId)
{
    return DB::ParcelPickupHistory::getLatestHistory(pickupId)->getId();
}

inline int addAssignment(int doorId, int pickupId)
{
    auto assignment = DB::ParcelDoorAssignment::create();
    assignment->setDoorId(doorId);
    assignment->setParcelPickupId(pickupId);
    assignment->save();
    return assignment->getId();
}

inline int addAccessLog(int doorId)
{
    auto log = DB::DoorAccessLog::create();
    log->setDoorId(doorId);
    log->setWhen(QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC));
    log->setWasRequested(true);
    log->setDidOpen(true);
    log->save();
    return log->getId();
}

inline int addTemperatureLog(int historyId, int assignmentId, float temperature)
{
    auto log = DB::ParcelPickupTemperatureLog::create();
    log->setParcelPickupHistoryId(historyId);
    log->setDoorAssignmentId(assignmentId);
    log->setTemperature(temperature);
    log->save();
    return log->getId();
}

} // namespace ServiceRecords
