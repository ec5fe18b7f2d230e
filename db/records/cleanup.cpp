#include "db/records/cleanup.h"

#include "db/manager.h"
#include "db/records/doorassignment.h"

namespace DB::Records {

void autoCleanUpDoorAssignments(const QDateTime& cutoff)
{
    auto result = DoorAssignmentQueryBuilder()
                      .where_eq(false, DoorAssignment::Field::IsDeleted, true)
                      .where_less_than(DoorAssignment::Field::DeletedAt, cutoff)
                      .include_deleted(true)
                      .exec();
    while (auto assignment = result.next())
        assignment->remove(RemoveMode::HARD);
}

void installAutoCleanUp(Manager& manager)
{
    manager.setAutoCleanUpFunction(&autoCleanUpDoorAssignments);
}

} // namespace DB::Records
