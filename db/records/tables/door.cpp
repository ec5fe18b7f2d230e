// Hand-written members of DB::Door: occupancy and the choice of a free door.

#include "db/records/door.h"

#include "db/sqlquery.h"

#include <QDebug>

#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

namespace DB {

namespace {

// The text ends with its WHERE conditions, so the optional hint line can be appended before the
// ORDER BY tail. A door counts as free when it is of Type 1, is not inhibited, and has no joined
// assignment with IsDeleted = 0.
const char kFreeDoorHead[] =
    "\n"
    "        SELECT D.Id, D.Priority\n"
    "        FROM Door D\n"
    "        LEFT JOIN DoorAssignment DA ON DA.DoorId = D.ID AND DA.IsDeleted = 0\n"
    "        WHERE D.Type = 1 AND D.Size = :size AND Temperature = :temperature AND DA.Id IS "
    "NULL AND D.IsInhibited = 0\n";
// Placed between head and tail, it narrows the search to doors behind one external door.
const char kFreeDoorHint[] = "             AND D.ExternalDoorId = :externalDoorId\n";
const char kFreeDoorTail[] = "        ORDER BY D.Priority ASC\n"
                             "    ";

// Every free door of the lowest free priority is a candidate; the rows come
// ordered by priority, so reading stops at the first higher one.
int chooseFreeDoor(SqlQuery& query)
{
    std::vector<std::pair<int, int>> candidates;
    while (query.next()) {
        const int id = query.value<int>(0);
        const int priority = query.value<int>(1);
        qDebug() << "Found free door with id " << id << " and priority " << priority;
        // The rows arrive in ascending priority. With priorities 2, 2 and 3, the first two are
        // collected and the third ends the reading.
        if (candidates.empty() || priority == candidates.front().second) {
            qDebug() << "Free door inserted";
            candidates.emplace_back(id, priority);
        } else if (priority > candidates.front().second) {
            qDebug() << "Priority extended";
            break;
        }
    }
    // getFreeDoorExternalDoorHint catches exactly this exception type to fall back to an
    // unrestricted search.
    if (candidates.empty())
        throw std::invalid_argument("invalid door type or not available");
    // random() picks uniformly among equal-priority doors. A draw of 7 with two candidates selects
    // index 1.
    const auto draw = static_cast<unsigned long>(::random());
    return candidates[draw % candidates.size()].first;
}

} // namespace

// Counts the assignments of this door that are not soft-deleted; any count above zero means the
// door is assigned.
bool Door::IsAssignedToParcel()
{
    SqlQuery query("DB::Door::IsAssignedToParcel");
    query.prepare("SELECT COUNT(*) FROM DoorAssignment WHERE DoorId = :id AND IsDeleted = 0");
    query.bindValue(":id", m_Id).exec();
    if (!query.hasRecords())
        return false;
    return query.value<int>(0) != 0;
}

// Free doors are counted per size and temperature pair, and the callback receives each group as
// size, temperature and count.
void Door::getAvailableDoors(std::function<void(unsigned int, unsigned int, unsigned int)> callback)
{
    SqlQuery query("DB::Door::getAvailableDoors");
    query.prepare("\n"
                  "        SELECT Door.Size, Door.Temperature, COUNT(*) as num\n"
                  "        FROM Door\n"
                  "        LEFT JOIN DoorAssignment ON Door.Id = DoorAssignment.DoorId\n"
                  "            AND DoorAssignment.IsDeleted = 0\n"
                  "        WHERE Door.Type = 1 AND Door.IsInhibited = 0 AND DoorAssignment.Id IS NULL\n"
                  "        GROUP BY Size, Temperature\n"
                  "    ");
    query.exec();
    while (query.next()) {
        callback(static_cast<unsigned int>(query.value<int>(0)),
                 static_cast<unsigned int>(query.value<int>(1)),
                 static_cast<unsigned int>(query.value<int>(2)));
    }
}

int Door::getFreeDoor(unsigned int size, unsigned int temperature)
{
    qDebug() << "Asking for free door with size " << size << " and temperature " << temperature;
    SqlQuery query("DB::Door::getFreeDoor");
    query.prepare(QString::fromUtf8(kFreeDoorHead) + QString::fromUtf8(kFreeDoorTail));
    query.bindValue(":size", size).bindValue(":temperature", temperature).exec();
    return chooseFreeDoor(query);
}

// If the hinted search finds nothing, the unrestricted search runs. If that also finds nothing,
// its invalid_argument reaches the caller. Exceptions of other types from the hinted query are not
// caught.
int Door::getFreeDoorExternalDoorHint(unsigned int size, unsigned int temperature, int externalDoorId)
{
    try {
        SqlQuery query("DB::Door::getFreeDoorExternalDoorHint");
        query.prepare(QString::fromUtf8(kFreeDoorHead) + QString::fromUtf8(kFreeDoorHint) +
                      QString::fromUtf8(kFreeDoorTail));
        query.bindValue(":size", size)
            .bindValue(":temperature", temperature)
            .bindValue(":externalDoorId", externalDoorId)
            .exec();
        return chooseFreeDoor(query);
    } catch (const std::invalid_argument&) {
        // Nothing free behind that outer door: any free door will do.
    }
    return getFreeDoor(size, temperature);
}

// The physical address is resolved through DoorLock to a door id. With no matching lock row, the
// result is an empty pointer.
std::unique_ptr<Door> Door::getDoorByAddress(int address)
{
    SqlQuery query("DB::Door::getDoorByAddress");
    query.prepare("SELECT DoorId FROM DoorLock WHERE PhysicalAddress = :address");
    query.bindValue(":address", address).exec();
    if (!query.hasRecords())
        return {};
    return findByPk(query.value<int>(0));
}

} // namespace DB
