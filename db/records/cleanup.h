#pragma once

// The database manager's periodic clean-up of door assignments: its body
// needs the door assignment record, which the runtime library below the
// records cannot reach, so it lives here and whoever links both installs it
// into the manager (DB::Records::installAutoCleanUp).

#include <QDateTime>

namespace DB {
class Manager;
} // namespace DB

namespace DB::Records {

// Hard-removes, one by one and each in its own transaction, every door
// assignment with IsDeleted set and DeletedAt before the cut-off, in the
// order the query returns them. An assignment soft-deleted without a
// DeletedAt is never removed. An exception from a removal ends the run; the
// removals before it stay.
void autoCleanUpDoorAssignments(const QDateTime& cutoff);

// Makes the manager's clean-up timer (and DB::Manager::autoCleanUp) run
// autoCleanUpDoorAssignments.
void installAutoCleanUp(Manager& manager);

} // namespace DB::Records
