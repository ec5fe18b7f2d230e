#pragma once

// Sends the local change journal to the master, one entry at a time, oldest
// first, from the entry after the last one the master reports to have. The
// journal component makes a device each time the locker controller becomes
// AUTHENTICATED and drops it when the controller leaves that state; every
// timer and reply of a device does nothing once it is gone.
//
//     auto device = std::make_shared<DatabaseSynchronization::Device>(bounds, timings);
//     device->start();                        // asks the master's journal id
//     device->signal_new_journal_record();    // new entries: push again soon
//
// A step asks the master's journal id once, then pushes the entry after it;
// each accepted entry is remembered in the setting LastMainJournalId and the
// next step follows at once. When the master's id lies before the oldest
// entry kept here, the master needs a full synchronisation, which the locker
// does not perform: the device stops.

#include "services/timings.h"

#include <QJsonValue>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>

namespace ClusterNetwork {
struct CallResult;
}

namespace DatabaseSynchronization {

// What the journal component knows of the local journal.
struct JournalBounds
{
    // The smallest journal id, read at start and after each clean-up; 0 for
    // an empty journal.
    qint64 smallest = 0;
    // The largest journal id seen so far; 0 for an empty journal.
    qint64 largestKnown = 0;
};

class Device : public std::enable_shared_from_this<Device>
{
public:
    // bounds belongs to the component that owns the device and outlives it.
    Device(const JournalBounds& bounds, const Services::Timings& timings);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The first step. Throws std::bad_weak_ptr unless a shared pointer owns
    // the device.
    void start();
    // The first step, with the master's journal id already known, so that
    // it is not asked: after the journal restarted at 1, the master has none
    // of its entries, whatever it reports of the journal before.
    void start_from(qint64 masterJournalId);
    // New entries in the journal: one step, a short delay after the last of
    // several signals.
    void signal_new_journal_record();
    // One step of the push; what fails is logged and tried again later.
    void logic() noexcept;

    // The device's state, for tests.
    bool is_synced() const { return m_synced; }
    qint64 remote_journal_id() const { return m_remoteJournalId; }
    // A push awaits its reply, or the device has stopped for good.
    bool is_pushing() const { return m_pushing; }
    bool is_requesting() const { return m_requesting; }

private:
    void request_journal_id();
    void push(qint64 journalId, const QJsonValue& entry);
    void on_journal_id(const ClusterNetwork::CallResult& outcome) noexcept;
    void on_pushed(qint64 journalId, const ClusterNetwork::CallResult& outcome) noexcept;
    void post(std::chrono::milliseconds delay) noexcept;

    const JournalBounds& m_bounds;
    const Services::Timings m_timings;
    // The master's journal id is known.
    bool m_synced = false;
    // The id of the last entry of this locker that the master has.
    qint64 m_remoteJournalId = 0;
    // A push awaits its reply; set for good once a full synchronisation is
    // needed.
    bool m_pushing = false;
    // The master's journal id is asked and not yet answered.
    bool m_requesting = false;
    QTimer m_trigger;
};

} // namespace DatabaseSynchronization
