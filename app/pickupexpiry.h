#pragma once

// Closes parcels some time after they were picked up: a pickup in state
// PickedUp or PickedUpError that has not changed for `parcel.pickup_timeout`
// seconds (600 by default, read at every run) becomes Finished, changed by
// the source code, and its doors are given back (its door assignments are
// marked deleted, with the time, and left for the database clean-up).

#include <QObject>
#include <QTimer>

#include <chrono>

// The setting, or 600 when it is absent or no integer.
int pickupTimeoutSeconds();

struct PickupExpiryRun
{
    int closed = 0;
    int failed = 0;
};

// One pass over the pickups older than `seconds`, each in its own
// transaction "db_parcel_expired_task". A pickup that cannot be closed is
// logged and left as it was, and the pass goes on with the next. Finding the
// pickups can throw (a database that cannot be read).
PickupExpiryRun closeExpiredPickups(int seconds);

class PickupExpiry : public QObject
{
    Q_OBJECT
public:
    // Runs first after `firstRun`, then every `period`.
    PickupExpiry(std::chrono::milliseconds firstRun, std::chrono::milliseconds period,
                 QObject* parent = nullptr);
    ~PickupExpiry() override;

    const QTimer& timer() const { return m_timer; }

    // One run as the timer makes it.
    void run();

private:
    QTimer m_timer;
    const std::chrono::milliseconds m_period;
};
