#pragma once

// The database manager's periodic clean-up of door assignments: its body
// needs the door assignment record, which the runtime library below the
// records cannot reach, so it lives here and whoever links both installs it
// into the manager (DB::Records::installAutoCleanUp).

#include "db/queryresult.h"
#include "db/transaction.h"
#include "db/types.h"

#include <QDateTime>

#include <memory>
#include <vector>

namespace DB {
class Manager;
} // namespace DB

namespace DB::Records {

// One step of a clean-up: the rows a query selects (its limit bounds the
// step), read to the end, then hard-removed, each with what its removal
// takes along, in one transaction named transactionName; how many. A
// removal that throws rolls the whole step back.
template <typename Record> int removeInOneStep(QueryResult<Record> rows, const char* transactionName)
{
    std::vector<std::unique_ptr<Record>> selected;
    while (auto row = rows.next())
        selected.push_back(std::move(row));
    Transaction transaction(transactionName);
    for (const auto& row : selected)
        row->remove(RemoveMode::HARD);
    transaction.commit();
    return static_cast<int>(selected.size());
}

// Hard-removes at most limit door assignments with IsDeleted set and
// DeletedAt before the cut-off, lowest Id first, in one transaction; returns
// how many it removed. An assignment soft-deleted without a DeletedAt is
// never removed. An exception from a removal rolls the whole step back.
int removeOldDoorAssignments(const QDateTime& cutoff, int limit);

// All of them, a step of a few hundred after another, without returning to
// the event loop. An exception ends the run; the steps before it stay.
void autoCleanUpDoorAssignments(const QDateTime& cutoff);

// Makes the manager's clean-up timer (and DB::Manager::autoCleanUp) run
// removeOldDoorAssignments.
void installAutoCleanUp(Manager& manager);

} // namespace DB::Records
