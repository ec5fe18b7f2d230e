/*
 * Builds the JSON a journal entry is pushed as: an object with the entry's id and, for each of six
 * record kinds, an array of the records that the entry's link rows name. Each record is looked up
 * including soft-deleted rows; one not found at all becomes a placeholder with _deleted and its
 * Id. Kinds without links are left out. Example: entry 7 linking door 3 and a missing access log 9
 * gives id 7, a Door array with door 3's properties and a DoorAccessLog array holding {_deleted:
 * true, Id: 9}.
 */
#include "services/journalencoding.h"

#include "db/records/door.h"
#include "db/records/dooraccesslog.h"
#include "db/records/mainjournaldoor.h"
#include "db/records/mainjournaldooraccesslog.h"
#include "db/records/mainjournalparceldoorassignment.h"
#include "db/records/mainjournalparcelpickup.h"
#include "db/records/mainjournalparcelpickuphistory.h"
#include "db/records/mainjournalparcelpickuptemperaturelog.h"
#include "db/records/parceldoorassignment.h"
#include "db/records/parcelpickup.h"
#include "db/records/parcelpickuphistory.h"
#include "db/records/parcelpickuptemperaturelog.h"

#include <QJsonArray>
#include <QJsonObject>

#include <functional>
#include <memory>

namespace DatabaseSynchronization::MainJournal {

namespace {

// The object a record is pushed as. An assignment answers through the
// virtual of its root, so that every kind of assignment would give its own.
template <typename Record> QJsonObject properties(const Record& record)
{
    return record.getPropertiesAsJson();
}
QJsonObject properties(const DB::ParcelDoorAssignment& record)
{
    // The non-template overload wins for an exact ParcelDoorAssignment, so this cast is the path
    // every such record takes.
    return static_cast<const DB::DoorAssignment&>(record).getPropertiesAsJson();
}

// The records of one link table: loaded with soft-deleted rows, in the
// order the link rows come.
template <typename Link, typename Record>
void encode_kind(const DB::MainJournal& entry, QJsonObject& encoded, const QString& key,
                 void (DB::MainJournal::*links)(std::function<void(std::unique_ptr<Link>)>, DB::Flags) const,
                 int (Link::*referenced)() const)
{
    QJsonArray records;
    (entry.*links)(
        [&records, referenced](std::unique_ptr<Link> link) {
            // The pointer to member picks the referenced id from this kind's link row.
            const int id = ((*link).*referenced)();
            // A soft-deleted record is still sent with its full properties; only a row absent from
            // the table gets the placeholder.
            if (auto record = Record::findByPk(id, DB::Flags(DB::Flag::IncludeDeleted)))
                records.append(properties(*record));
            else
                records.append(QJsonObject{{QStringLiteral("_deleted"), true}, {QStringLiteral("Id"), id}});
        },
        DB::Flags());
    // A kind with no link rows adds no key, rather than an empty array.
    if (!records.isEmpty())
        encoded.insert(key, records);
}

} // namespace

QJsonValue encode_journal(DB::ObjectView<DB::MainJournal> entry)
{
    const DB::MainJournal& journal = *entry;
    // Every entry carries its id, even one with no links, which encodes as just this key.
    QJsonObject encoded{{QStringLiteral("id"), journal.getId()}};
    encode_kind<DB::MainJournalDoor, DB::Door>(journal, encoded, QStringLiteral("Door"),
                                               &DB::MainJournal::getAllMainJournalDoorViaRefMainJournal,
                                               &DB::MainJournalDoor::getRefDoorId);
    encode_kind<DB::MainJournalDoorAccessLog, DB::DoorAccessLog>(
        journal, encoded, QStringLiteral("DoorAccessLog"),
        &DB::MainJournal::getAllMainJournalDoorAccessLogViaRefMainJournal,
        &DB::MainJournalDoorAccessLog::getRefDoorAccessLogId);
    encode_kind<DB::MainJournalParcelPickup, DB::ParcelPickup>(
        journal, encoded, QStringLiteral("ParcelPickup"),
        &DB::MainJournal::getAllMainJournalParcelPickupViaRefMainJournal,
        &DB::MainJournalParcelPickup::getRefParcelPickupId);
    encode_kind<DB::MainJournalParcelPickupHistory, DB::ParcelPickupHistory>(
        journal, encoded, QStringLiteral("ParcelPickupHistory"),
        &DB::MainJournal::getAllMainJournalParcelPickupHistoryViaRefMainJournal,
        &DB::MainJournalParcelPickupHistory::getRefParcelPickupHistoryId);
    encode_kind<DB::MainJournalParcelPickupTemperatureLog, DB::ParcelPickupTemperatureLog>(
        journal, encoded, QStringLiteral("ParcelPickupTemperatureLog"),
        &DB::MainJournal::getAllMainJournalParcelPickupTemperatureLogViaRefMainJournal,
        &DB::MainJournalParcelPickupTemperatureLog::getRefParcelPickupTemperatureLogId);
    encode_kind<DB::MainJournalParcelDoorAssignment, DB::ParcelDoorAssignment>(
        journal, encoded, QStringLiteral("ParcelDoorAssignment"),
        &DB::MainJournal::getAllMainJournalParcelDoorAssignmentViaRefMainJournal,
        &DB::MainJournalParcelDoorAssignment::getRefParcelDoorAssignmentId);
    // Database errors are not caught here; the device's step catches them and retries.
    return encoded;
}

} // namespace DatabaseSynchronization::MainJournal
