// Hand-written members of DB::ParcelPickupHistory: stepping through one
// pickup's history rows. Rows count as later by their Id alone.

#include "db/records/parcelpickuphistory.h"

#include "db/records/support.h"
#include "db/sqlquery.h"

namespace DB {

namespace {

// Loads the row whose Id the query selected, or returns an empty pointer when nothing was
// selected. An Id that was just selected but that findByPk cannot load is reported through
// Records::existing_object_not_found instead of being treated as no row.
std::unique_ptr<ParcelPickupHistory> loadFirst(SqlQuery& query)
{
    if (!query.hasRecords())
        return {};
    auto row = ParcelPickupHistory::findByPk(query.value<int>(0));
    if (!row)
        Records::existing_object_not_found();
    return row;
}

} // namespace

// With history rows 4, 9 and 12, this loads 12. A pickup without history gives an empty pointer.
std::unique_ptr<ParcelPickupHistory> ParcelPickupHistory::getLatestHistory(int parcelPickupId)
{
    SqlQuery query("DB::ParcelPickupHistory::getLatestHistory");
    query.prepare("\n"
                  "        SELECT `Id`        FROM `ParcelPickupHistory`\n"
                  "        WHERE `ParcelPickupId` = :Id        ORDER BY `Id` DESC        LIMIT 1\n"
                  "    ");
    query.bindValue(":Id", parcelPickupId).exec();
    return loadFirst(query);
}

// This takes the nearest smaller Id of the same pickup: from row 9 among 4, 9 and 12 it gives 4,
// and from 4 it gives an empty pointer.
std::unique_ptr<ParcelPickupHistory> ParcelPickupHistory::getPreviousHistory() const
{
    SqlQuery query("DB::ParcelPickupHistory::getPreviousHistory");
    query.prepare("SELECT Id                        FROM ParcelPickupHistory\n"
                  "                        WHERE (ParcelPickupId = :ParcelPickupId) and (Id < :Id)\n"
                  "                        ORDER BY Id DESC\n"
                  "                        LIMIT 1");
    query.bindValue(":ParcelPickupId", m_ParcelPickupId).bindValue(":Id", m_Id).exec();
    return loadFirst(query);
}

// This takes the nearest larger Id of the same pickup: from row 9 among 4, 9 and 12 it gives 12,
// and from the latest row it gives an empty pointer.
std::unique_ptr<ParcelPickupHistory> ParcelPickupHistory::getPosteriorHistory() const
{
    SqlQuery query("DB::ParcelPickupHistory::getPosteriorHistory");
    query.prepare("SELECT Id                       FROM ParcelPickupHistory\n"
                  "                       WHERE (ParcelPickupId = :ParcelPickupId) and (Id > :Id)\n"
                  "                       ORDER BY Id ASC\n"
                  "                       LIMIT 1");
    query.bindValue(":ParcelPickupId", m_ParcelPickupId).bindValue(":Id", m_Id).exec();
    return loadFirst(query);
}

} // namespace DB
