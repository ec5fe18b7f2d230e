/*
 * Runs one clean-up step and the full clean-up. A step selects soft-deleted door assignments whose
 * DeletedAt is before the cut-off, lowest Id first and at most limit rows, and hard-removes them
 * in one transaction through removeInOneStep. The full run repeats steps until one removes fewer
 * than the limit. installAutoCleanUp hands the single step to the manager.
 */
#include "db/records/cleanup.h"

#include "db/manager.h"
#include "db/records/doorassignment.h"

namespace DB::Records {

int removeOldDoorAssignments(const QDateTime& cutoff, int limit)
{
    // include_deleted(true) is needed here: without it the builder would put the table's
    // soft-delete condition in front of these conditions.
    return removeInOneStep(DoorAssignmentQueryBuilder()
                               .where_eq(false, DoorAssignment::Field::IsDeleted, true)
                               .where_less_than(DoorAssignment::Field::DeletedAt, cutoff)
                               .include_deleted(true)
                               .order(DoorAssignment::Field::Id, order::ASC)
                               .limit(limit)
                               .exec(),
                           "db_DoorAssignment_auto_clean_up");
}

void autoCleanUpDoorAssignments(const QDateTime& cutoff)
{
    const int limit = Manager::CleanUpSchedule().rowsPerStep;
    // A step that removed a full limit may have left more rows behind, so the loop continues; with
    // a limit of 300, steps removing 300, 300 and 120 stop after the third.
    while (removeOldDoorAssignments(cutoff, limit) >= limit) {
    }
}

void installAutoCleanUp(Manager& manager)
{
    manager.setAutoCleanUpFunction(&removeOldDoorAssignments);
}

} // namespace DB::Records
