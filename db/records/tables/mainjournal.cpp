// Hand-written members of DB::MainJournal: the bounds of the live journal.

#include "db/records/mainjournal.h"

#include "db/sqlquery.h"

namespace DB {

long long MainJournal::getMinimumId()
{
    SqlQuery query("DB::MainJournal::getMinimumId");
    query.prepare("SELECT min(Id) FROM `MainJournal`").exec().first();
    // min() of an empty table is NULL, which reads as 0.
    return query.value<long long>(0);
}

long long MainJournal::getMaximumId()
{
    SqlQuery query("DB::MainJournal::getMaximumId");
    query.prepare("SELECT max(Id) FROM `MainJournal`").exec().first();
    return query.value<long long>(0);
}

} // namespace DB
