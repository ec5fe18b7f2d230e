// Hand-written members of DB::DoorTemperature: the bulk removal of readings
// the master has accepted.

#include "db/records/doortemperature.h"

#include "db/sqlquery.h"
#include "db/transaction.h"

namespace DB {

void DoorTemperature::remove(const std::vector<int>& ids)
{
    // No callbacks, snapshots or commit records: the temperature push must not
    // be woken by its own deletions.
    Transaction transaction("db_DoorTemperature_class_remove");
    {
        SqlQuery query("DB::DoorTemperature::remove");
        query.prepare("DELETE FROM DoorTemperature WHERE Id = :Id");
        for (const int id : ids)
            query.bindValue(":Id", id).exec();
        transaction.commit();
    }
}

} // namespace DB
