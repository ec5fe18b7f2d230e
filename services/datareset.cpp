#include "services/datareset.h"

#include "services/databasesynchronization.h"
#include "services/wholenumber.h"

#include "cluster/lockercontroller.h"
#include "db/keyvalue.h"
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
};

const ResetTable kTables[] = {
    {"Door", nullptr},
    {"DoorLock", nullptr},
    {"DoorAssignment", "DoorAssignment"},
    {"DoorTemperature", "DoorTemperature"},
    {"DoorAccessLog", "DoorAccessLog"},
    {"Access", nullptr},
    {"LockerTransporterPin", nullptr},
    {"LockerSecurityPin", nullptr},
    {"LockerMaintenancePin", nullptr},
    {"ParcelVolume", nullptr},
    {"ParcelPickup", "ParcelPickup"},
    {"ParcelPickupHistory", "ParcelPickupHistory"},
    {"ParcelPickupTemperatureLog", "ParcelPickupTemperatureLog"},
    // Its rows take the ids of DoorAssignment, whose sequence is set above;
    // this table has no sequence row, and setting one that does not exist
    // changes nothing.
    {"ParcelDoorAssignment", "ParcelDoorAssignment"},
    {"MainJournal", nullptr},
    {"MainJournalDoor", nullptr},
    {"MainJournalDoorAccessLog", nullptr},
    {"MainJournalParcelPickup", nullptr},
    {"MainJournalParcelPickupHistory", nullptr},
    {"MainJournalParcelPickupTemperatureLog", nullptr},
    {"MainJournalParcelDoorAssignment", nullptr},
    {"SyncJournal", nullptr},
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

bool run_statements(const QJsonObject& params)
{
    try {
        for (const ResetTable& table : kTables) {
            const QString remove = QStringLiteral("DELETE FROM `%1`").arg(QLatin1String(table.name));
            qCritical().noquote() << "[INIT]" << remove;
            DB::SqlQuery(kTag).exec(remove);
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
        Internal::forget_journal_bounds();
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
