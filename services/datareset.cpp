#include "services/datareset.h"

#include "services/databasesynchronization.h"
#include "services/pushtask.h"
#include "services/wholenumber.h"

#include "cluster/lockercontroller.h"
#include "db/keyvalue.h"
#include "db/records/doorassignment.h"
#include "db/records/dooraccesslog.h"
#include "db/records/doortemperature.h"
#include "db/records/parceldoorassignment.h"
#include "db/records/parcelpickup.h"
#include "db/records/parcelpickuphistory.h"
#include "db/records/parcelpickuptemperaturelog.h"
#include "db/sqlquery.h"

#include <QDebug>
#include <QJsonObject>

#include <exception>
#include <memory>

namespace DatabaseSynchronization::ModuleInfo {

namespace {

struct ResetTable
{
    const char* name;
    // The key of the params holding the table's new sequence value; null
    // for a table whose ids are not counted by a sequence of its own.
    const char* sequenceKey;
    // Whether a sequence value fits the key column the sequence counts.
    bool (*withinKeyRange)(qint64 sequence);
};

template <typename Pk> constexpr auto keyRange = &Services::within_key_range<decltype(Pk::Id)>;

const ResetTable kTables[] = {
    {"Door", nullptr, nullptr},
    {"DoorLock", nullptr, nullptr},
    {"DoorAssignment", "DoorAssignment", keyRange<DB::DoorAssignmentPk>},
    {"DoorTemperature", "DoorTemperature", keyRange<DB::DoorTemperaturePk>},
    {"DoorAccessLog", "DoorAccessLog", keyRange<DB::DoorAccessLogPk>},
    {"Access", nullptr, nullptr},
    {"LockerTransporterPin", nullptr, nullptr},
    {"LockerSecurityPin", nullptr, nullptr},
    {"LockerMaintenancePin", nullptr, nullptr},
    {"ParcelVolume", nullptr, nullptr},
    {"ParcelPickup", "ParcelPickup", keyRange<DB::ParcelPickupPk>},
    {"ParcelPickupHistory", "ParcelPickupHistory", keyRange<DB::ParcelPickupHistoryPk>},
    {"ParcelPickupTemperatureLog", "ParcelPickupTemperatureLog", keyRange<DB::ParcelPickupTemperatureLogPk>},
    // Its rows take the ids of DoorAssignment, whose sequence is set above;
    // this table has no sequence row, and setting one that does not exist
    // changes nothing.
    {"ParcelDoorAssignment", "ParcelDoorAssignment", keyRange<DB::ParcelDoorAssignmentPk>},
    {"MainJournal", nullptr, nullptr},
    {"MainJournalDoor", nullptr, nullptr},
    {"MainJournalDoorAccessLog", nullptr, nullptr},
    {"MainJournalParcelPickup", nullptr, nullptr},
    {"MainJournalParcelPickupHistory", nullptr, nullptr},
    {"MainJournalParcelPickupTemperatureLog", nullptr, nullptr},
    {"MainJournalParcelDoorAssignment", nullptr, nullptr},
    {"SyncJournal", nullptr, nullptr},
};

const char kTag[] = "DatabaseSynchronization::do_init_reset";

// The integer under key; a missing key or anything but a whole number
// counts as 0.
qint64 sequence_value(const QJsonObject& params, const char* key)
{
    qint64 value = 0;
    if (!Services::whole_number(params.value(QLatin1String(key)), value))
        value = 0;
    return value;
}

// Every sequence value within its key column's range, before anything is
// emptied: a value past it is refused whole.
bool sequences_within_key_range(const QJsonObject& params)
{
    for (const ResetTable& table : kTables) {
        if (!table.sequenceKey)
            continue;
        const qint64 sequence = sequence_value(params, table.sequenceKey);
        if (!table.withinKeyRange(sequence)) {
            qCritical().noquote() << QStringLiteral("[INIT] Sequence value out of the key range of %1: %2")
                                         .arg(QLatin1String(table.name))
                                         .arg(sequence);
            return false;
        }
    }
    return true;
}

bool run_statements(const QJsonObject& params)
{
    if (!sequences_within_key_range(params))
        return false;
    try {
        for (const ResetTable& table : kTables) {
            const QString remove = QStringLiteral("DELETE FROM `%1`").arg(QLatin1String(table.name));
            qCritical().noquote() << "[INIT]" << remove;
            DB::SqlQuery(kTag).exec(remove);
            Services::PushTask::records_reset(QLatin1String(table.name));
            if (!table.sequenceKey)
                continue;
            const QString update = QStringLiteral("UPDATE sqlite_sequence SET seq = :seq WHERE name = :name");
            qCritical().noquote() << "[INIT]" << update;
            DB::SqlQuery query(kTag);
            query.prepare(update)
                .bindValue(QStringLiteral(":seq"), sequence_value(params, table.sequenceKey))
                .bindValue(QStringLiteral(":name"), QString::fromLatin1(table.name))
                .exec();
        }
        DB::SqlQuery(kTag).exec(QStringLiteral("UPDATE sqlite_sequence SET seq = 0 WHERE name='MainJournal'"));
        Internal::restart_journal();
        DB::Settings::setValue(QStringLiteral("LastMainJournalId"), QStringLiteral("0"));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void do_init_reset(const std::shared_ptr<LockerController::MethodRequest>& request)
{
    const QJsonObject params = request->get_params().toObject();
    if (!run_statements(params)) {
        request->send_error(0, QStringLiteral("Error deletting rows"));
        return;
    }
    request->send_result(QJsonValue(QJsonValue::Null));
}

} // namespace

void register_callbacks()
{
    LockerController::register_method_handler(QStringLiteral("DatabaseSynchronization::do_init_reset"),
                                              do_init_reset, nullptr);
}

} // namespace DatabaseSynchronization::ModuleInfo
