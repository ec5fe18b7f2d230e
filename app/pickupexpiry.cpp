/*
 * Finishes parcel pickups that have stayed unchanged past a timeout from the settings, on a timer.
 * The timer fires first after firstRun; run then switches it to the period and makes one pass.
 * Each out-of-date pickup is closed in its own transaction, so a failure affects only that pickup.
 */
#include "app/pickupexpiry.h"

#include "db/keyvalue.h"
#include "db/records/parceldoorassignment.h"
#include "db/records/parcelpickup.h"
#include "db/transaction.h"

#include <QDateTime>
#include <QDebug>

#include <exception>
#include <memory>
#include <vector>

namespace {

constexpr int kDefaultPickupTimeout = 600;

void close(DB::ParcelPickup& pickup)
{
    DB::Transaction transaction("db_parcel_expired_task");
    // One timestamp for every assignment of the pickup.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::vector<std::unique_ptr<DB::ParcelDoorAssignment>> assignments;
    pickup.getAllParcelDoorAssignmentViaParcelPickup(
        [&assignments](std::unique_ptr<DB::ParcelDoorAssignment> assignment) {
            assignments.push_back(std::move(assignment));
        });
    for (const std::unique_ptr<DB::ParcelDoorAssignment>& assignment : assignments) {
        assignment->setIsDeleted(true);
        // The clean-up removes soft-deleted assignments by this time; without
        // it they would stay for ever.
        assignment->setDeletedAt(now);
        assignment->save(DB::SaveType::Default);
    }
    pickup.setState(DB::ParcelPickupState::Finished);
    pickup.setAgentType(DB::ParcelPickupAgentType::SourceCode);
    // The assignments are saved before the pickup, and none of it is committed unless every save
    // succeeds.
    pickup.save();
    transaction.commit();
}

} // namespace

int pickupTimeoutSeconds()
{
    bool ok = false;
    const int seconds = DB::Settings::getValue(QStringLiteral("parcel.pickup_timeout"),
                                               QString::number(kDefaultPickupTimeout))
                            .toInt(&ok);
    // "ten" fails the conversion and gives 600; "0" and negative numbers are taken as they are.
    return ok ? seconds : kDefaultPickupTimeout;
}

PickupExpiryRun closeExpiredPickups(int seconds)
{
    PickupExpiryRun run;
    DB::ParcelPickup::getAllParcelPickupOutOfDate(seconds, [&run](std::unique_ptr<DB::ParcelPickup> pickup) {
        // A null pickup is counted neither as closed nor as failed.
        if (!pickup)
            return;
        try {
            close(*pickup);
            ++run.closed;
        } catch (const std::exception& e) {
            // The transaction has been rolled back; the next run tries again.
            ++run.failed;
            qCritical() << "[PickupExpiry] failed to close parcel pickup" << pickup->getId() << ":"
                        << e.what();
        }
    });
    return run;
}

PickupExpiry::PickupExpiry(std::chrono::milliseconds firstRun, std::chrono::milliseconds period,
                           QObject* parent)
    : QObject(parent), m_period(period)
{
    connect(&m_timer, &QTimer::timeout, this, &PickupExpiry::run);
    // The timer repeats from the start, at the firstRun interval until run replaces it: with 1 s
    // and 60 s, the first run comes at 1 s and then one every 60 s.
    m_timer.start(firstRun);
}

PickupExpiry::~PickupExpiry() = default;

void PickupExpiry::run()
{
    // First, so that a run that fails as a whole keeps the period too rather
    // than trying again every second.
    m_timer.setInterval(m_period);
    closeExpiredPickups(pickupTimeoutSeconds());
}
