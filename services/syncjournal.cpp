/*
 * Serves the master's journal calls; register_callbacks binds each handler by name to the
 * controller. Row 1 of SyncJournal holds the number of the last journal applied, and
 * SyncJournalDoor holds door keys. get_sync_journal_id reads that number; set_sync_journal_id
 * overwrites it and clears the doors. sync_journal compares the master's number with the stored
 * one to answer, refuse or apply a journal; applying stores the new number first, then creates,
 * updates or hard-deletes rows of six tables inside one transaction. The create_ handlers insert
 * single records outside this bookkeeping.
 */
#include "services/syncjournal.h"

#include "cluster/jsonaccessors.h"
#include "cluster/lockercontroller.h"
#include "db/guards.h"
#include "db/records/door.h"
#include "db/records/doorlock.h"
#include "db/records/lockermaintenancepin.h"
#include "db/records/lockersecuritypin.h"
#include "db/records/lockertransporterpin.h"
#include "db/records/parcelvolume.h"
#include "db/records/syncjournal.h"
#include "db/records/syncjournaldoor.h"
#include "db/transaction.h"
#include "diagnostics/debugengine.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace DatabaseSynchronization::SyncJournal {

namespace {

using Request = std::shared_ptr<LockerController::MethodRequest>;

// The row that holds the number of the last journal applied.
constexpr long long kRow = 1;

// These are the entry markers. "_deleted", or an IsDeleted that is true, makes an entry a
// deletion; "_create" makes it a creation that does not overwrite an existing row.
const QString kDeleted = QStringLiteral("_deleted");
const QString kIsDeleted = QStringLiteral("IsDeleted");
const QString kCreate = QStringLiteral("_create");

// Row 1, or a new one that has applied no journal yet; the new one is
// stored only when saved.
std::unique_ptr<DB::SyncJournal> journal_row()
{
    // A missing row is built with last id -1, so a first journal numbered 0 or above is applied
    // rather than taken as a repeat.
    auto row = DB::SyncJournal::findByPk(kRow);
    if (!row) {
        row = DB::SyncJournal::create();
        row->setId(kRow);
        row->setLastJournalId(-1);
    }
    return row;
}

std::vector<std::unique_ptr<DB::SyncJournalDoor>> recorded_doors()
{
    std::vector<std::unique_ptr<DB::SyncJournalDoor>> doors;
    DB::SyncJournalDoor::getAll([&doors](std::unique_ptr<DB::SyncJournalDoor> door) { doors.push_back(std::move(door)); },
                                {}, -1, 0);
    return doors;
}

void remove_recorded_doors()
{
    // Every recorded door row is hard-removed each time a new journal number is stored.
    for (const auto& door : recorded_doors())
        door->remove(DB::RemoveMode::HARD);
}

// The journal number the master sends. The column holds 32 bits: a number
// beyond them is refused rather than converted into an undefined value.
double journal_id_of(const QJsonObject& params)
{
    // For example, 2147483647 passes and -2147483649 is refused. A NaN fails both comparisons, so
    // the negated test refuses it too.
    const double id = getDouble(params, QStringLiteral("id"));
    if (!(id > static_cast<double>(std::numeric_limits<int>::min()) - 1.0 &&
          id < static_cast<double>(std::numeric_limits<int>::max()) + 1.0))
        throw std::invalid_argument("journal id out of range");
    return id;
}

bool is_deletion(const QJsonObject& entry)
{
    // The presence of "_deleted" decides, whatever it holds.
    if (entry.contains(kDeleted))
        return true;
    // An IsDeleted that is false, or absent, leaves the entry to be created or updated.
    return entry.contains(kIsDeleted) && getBool(entry, kIsDeleted);
}

template <typename Record> void update(Record& row, const QJsonObject& entry)
{
    row.setPropertiesFromJson(entry);
    row.save();
}

void update(DB::Door& door, const QJsonObject& entry)
{
    // The copy is taken before the entry's values are set, so check_update_Door receives the door
    // both as it is about to be saved and as it was before.
    const std::unique_ptr<DB::Door> before = door.clone();
    door.setPropertiesFromJson(entry);
    check_update_Door(&door, before.get());
    door.save();
}

// One entry: a deletion, a creation, or an update of the row its key names.
// An entry without its key fields throws.
template <typename Record> void apply_entry(const QJsonObject& entry)
{
    // Deleting a row that is already gone does nothing, so a replayed deletion changes nothing.
    if (is_deletion(entry)) {
        if (auto row = Record::findByPk(entry))
            row->remove(DB::RemoveMode::HARD);
        return;
    }
    if (auto row = Record::findByPk(entry)) {
        // An existing row is left untouched when the entry carries _create; without _create, the
        // row takes the entry's values.
        if (!entry.contains(kCreate))
            update(*row, entry);
        return;
    }
    // When no row has this key, the entry creates one, whether or not it carries _create.
    auto row = Record::create();
    row->setPropertiesFromJson(entry);
    row->save();
}

template <typename Record> void apply_table(const QJsonObject& params, const QString& table)
{
    // A table absent from params is skipped; a present one is applied entry by entry, in array
    // order.
    if (!params.contains(table))
        return;
    for (const QJsonValue& entry : getArray(params, table))
        apply_entry<Record>(entry.toObject());
}

void get_sync_journal_id(const Request& request)
{
    const auto row = DB::SyncJournal::findByPk(kRow);
    // Nothing is created here: a locker with no row reports -1, the same value journal_row starts
    // from.
    const int journalId = row ? row->getLastJournalId() : -1;
    if (auto info = DebugEngine::is_debug_enabled_for("log")) {
        auto context = info.set_context();
        qCritical() << "[DatabaseSynchronization::SyncJournal] Sent journal_id:" << journalId;
    }
    request->send_result(journalId);
}

void sync_journal(const Request& request)
{
    DB::Transaction transaction("db_sync_rpc_sync_journal");
    DB::DBSync sync(true);
    const QJsonObject params = getObject(request->get_params());
    const double journalId = journal_id_of(params);
    auto row = journal_row();
    const int last = row->getLastJournalId();

    // The same journal again writes nothing and answers with the recorded doors' keys as {"Door":
    // [...]}, or {} when none are recorded. For example, with a stored last of 5, id 5 answers
    // this way, id 4 is refused as a rollback and id 6 is applied.
    if (journalId == last) {
        QJsonArray doors;
        for (const auto& door : recorded_doors())
            doors.append(door->getDoorPkAsJson());
        QJsonObject result;
        if (!doors.isEmpty())
            result.insert(QStringLiteral("Door"), doors);
        request->send_result(result);
        return;
    }
    if (journalId < last) {
        request->send_error(-1, QStringLiteral("Rollback detected. Received journal_id is lower than last one."));
        return;
    }

    // The new number, the cleared doors and the sync time are saved before any table is applied.
    // All of it shares the transaction, so a failing entry leaves commit unreached.
    row->setLastJournalId(static_cast<int>(journalId));
    remove_recorded_doors();
    row->setSyncedAt(QDateTime::currentDateTimeUtc());
    row->save();

    // The tables are applied in a fixed order: Door first, then DoorLock, the three PIN kinds and
    // ParcelVolume.
    apply_table<DB::Door>(params, QStringLiteral("Door"));
    apply_table<DB::DoorLock>(params, QStringLiteral("DoorLock"));
    apply_table<DB::LockerTransporterPin>(params, QStringLiteral("LockerTransporterPin"));
    apply_table<DB::LockerSecurityPin>(params, QStringLiteral("LockerSecurityPin"));
    apply_table<DB::LockerMaintenancePin>(params, QStringLiteral("LockerMaintenancePin"));
    apply_table<DB::ParcelVolume>(params, QStringLiteral("ParcelVolume"));

    transaction.commit();
    request->send_result(QJsonObject());
}

void set_sync_journal_id(const Request& request)
{
    DB::Transaction transaction("db_sync_rpc_set_sync_journal");
    // A whole number the column holds; anything else reads as 0.
    const QJsonValue params = request->get_params();
    int journalId = 0;
    // For example, 7 gives 7, while 7.5, 3e9 and any params that are not a number give 0.
    if (params.isDouble()) {
        const double value = params.toDouble();
        if (std::trunc(value) == value && value >= std::numeric_limits<int>::min() &&
            value <= std::numeric_limits<int>::max())
            journalId = static_cast<int>(value);
    }
    auto row = journal_row();
    // Setting the number drops the recorded doors, just as applying a new journal does.
    remove_recorded_doors();
    row->setLastJournalId(journalId);
    row->setSyncedAt(QDateTime::currentDateTimeUtc());
    row->save();
    if (auto info = DebugEngine::is_debug_enabled_for("log")) {
        auto context = info.set_context();
        qCritical() << "[DatabaseSynchronization::SyncJournal] New journal_id:" << journalId;
    }
    transaction.commit();
    request->send_result(QJsonValue(QJsonValue::Null));
}

// A single record of the master's, created as it is sent: no look for an
// existing row, no journal bookkeeping.
template <typename Record> void create_record(const Request& request)
{
    // Unlike sync_journal, this handler opens no transaction of its own and leaves the journal
    // number and the recorded doors alone.
    DB::DBSync sync(true);
    const QJsonObject params = getObject(request->get_params());
    auto row = Record::create();
    row->setPropertiesFromJson(params);
    row->save();
    request->send_result(QJsonValue(QJsonValue::Null));
}

} // namespace

namespace Internal {

void register_callbacks()
{
    // Nine handlers are registered: the three journal calls, which name a third argument, and one
    // create_ call per table that sync_journal applies, each with nullptr.
    LockerController::register_method_handler(QStringLiteral("DatabaseSynchronization::get_sync_journal_id"),
                                              get_sync_journal_id,
                                              "DatabaseSynchronization::SyncJournal::RPC::Method::get_sync_journal");
    LockerController::register_method_handler(QStringLiteral("DatabaseSynchronization::sync_journal"), sync_journal,
                                              "DatabaseSynchronization::SyncJournal::RPC::Method::sync_journal");
    LockerController::register_method_handler(QStringLiteral("DatabaseSynchronization::set_sync_journal_id"),
                                              set_sync_journal_id,
                                              "DatabaseSynchronization::SyncJournal::RPC::Method::set_sync_journal");
    LockerController::register_method_handler(QStringLiteral("DatabaseSynchronization::create_door"),
                                              create_record<DB::Door>, nullptr);
    LockerController::register_method_handler(QStringLiteral("DatabaseSynchronization::create_door_lock"),
                                              create_record<DB::DoorLock>, nullptr);
    LockerController::register_method_handler(QStringLiteral("DatabaseSynchronization::create_locker_transporter_pin"),
                                              create_record<DB::LockerTransporterPin>, nullptr);
    LockerController::register_method_handler(QStringLiteral("DatabaseSynchronization::create_locker_security_pin"),
                                              create_record<DB::LockerSecurityPin>, nullptr);
    LockerController::register_method_handler(
        QStringLiteral("DatabaseSynchronization::create_locker_maintenance_pin"),
        create_record<DB::LockerMaintenancePin>, nullptr);
    LockerController::register_method_handler(QStringLiteral("DatabaseSynchronization::create_parcel_volume"),
                                              create_record<DB::ParcelVolume>, nullptr);
}

} // namespace Internal

// Returns false whatever the two doors hold.
bool check_update_Door(DB::Door*, const DB::Door*)
{
    return false;
}

} // namespace DatabaseSynchronization::SyncJournal
