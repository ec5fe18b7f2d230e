#pragma once

// One entry of the local change journal as the master receives it: its id
// and, per kind of record the entry names, the records' current content, or
// a deletion marker {"_deleted": true, "Id": n} for a record gone from its
// table. A soft-deleted record still exists and goes with its content.
//
//     const QJsonValue params = DatabaseSynchronization::MainJournal::encode_journal(DB::ObjectView<DB::MainJournal>(*entry));
//     // {"id": 12, "ParcelPickup": [{...}], "ParcelPickupHistory": [{...}]}

#include "db/records/mainjournal.h"
#include "db/types.h"

#include <QJsonValue>

namespace DatabaseSynchronization::MainJournal {

// Reads the database and changes nothing; database errors throw. A kind the
// entry names no record of has no key.
QJsonValue encode_journal(DB::ObjectView<DB::MainJournal> entry);

} // namespace DatabaseSynchronization::MainJournal
