// Hand-written members of DB::Event: the events the master has not
// acknowledged yet.

#include "db/records/event.h"

#include "db/sqlquery.h"

namespace DB {

void Event::getAllNotSynced(std::function<void(std::unique_ptr<Event>)> callback)
{
    SqlQuery query("DB::Event::getAllNotSynced");
    query.prepare("SELECT Id FROM Event WHERE IsSynced = 0").exec();
    // A row of a kind this build does not describe reaches the callback as an
    // empty pointer.
    while (query.next())
        callback(findByPk(query.value<int>(0)));
}

} // namespace DB
