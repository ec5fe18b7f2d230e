#pragma once

// The database manager's periodic clean-up of door assignments: its body
// needs the door assignment record, which the runtime library below the
// records cannot reach, so it lives here and the manager's timer calls it.

#include <QDateTime>

namespace DB::Records {

// Hard-removes, one by one and each in its own transaction, every door
// assignment with IsDeleted set and DeletedAt before the cut-off, in the
// order the query returns them. An assignment soft-deleted without a
// DeletedAt is never removed. An exception from a removal ends the run; the
// removals before it stay.
void autoCleanUpDoorAssignments(const QDateTime& cutoff);

} // namespace DB::Records
