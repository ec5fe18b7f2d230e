#pragma once

// The scheme every push of stored records to the master follows. A task
// sleeps (idle) until records of its kind are committed or the link it
// follows becomes authenticated; it then runs a second later. A run sends one
// batch of at most 41 records and waits for the reply: an accepted batch is
// followed at once by the next run, a failure by a new try a minute later. A
// reply that accepts none of the batch is a failure too: the same records
// would otherwise go again at once, and again, as fast as the master
// answers. A
// run that finds the link down or nothing to send puts the task back to
// sleep. Wake-ups that come while a run is scheduled, under way or waiting
// for its reply are dropped; that run, or the one after it, picks their
// records up. The task never polls.
//
// A reset of the table a task pushes (the master's, which empties it and
// restarts its ids) ends the batch in flight: the keys of that batch now
// name other records, made after the reset, which the master has never
// seen. Its answer, whenever it comes, changes nothing; the task runs again
// as after a wake-up. Whoever empties such a table says so:
//
//     Services::PushTask::records_reset("Event");
//
//     class Private : public Services::PushTask {
//         bool link_ready() const override { ... }
//         Batch collect() override { ... }        // at most kBatchSize records
//         void send(const QJsonArray& records, std::chrono::milliseconds timeout, Reply reply) override;
//         int accept(const Batch& batch, const QJsonValue& result) override { ... }
//     };
//     auto task = std::make_shared<Private>(...);
//     Record::add_callback_after_commit(Services::PushTask::data_wake_up(task));
//     task->proc_start();
//
// Every entry point catches what the component's hooks throw: nothing
// unwinds into the timer, the commit or the link's signal that called it.

#include "services/timings.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace Services {

class PushTask : public std::enable_shared_from_this<PushTask>
{
public:
    // The most records one push carries.
    static constexpr int kBatchSize = 41;

    // One push: the records as the master receives them and, in the same
    // order, their keys.
    struct Batch
    {
        QJsonArray records;
        std::vector<int> ids;
    };

    // The outcome of the push call: a result, or an exception.
    using Reply = std::function<void(const QJsonValue& result, std::exception_ptr error)>;

    // The texts of a component; all are static strings.
    struct Texts
    {
        // Pushed as a diagnostics label while a run or a reply handler works.
        const char* label;
        // Logged before the exception's text when a push fails.
        const char* pushFailure;
        // Logged before the exception's text when the records could not be read.
        const char* collectFailure;
        // The table whose records the task pushes, as records_reset names it.
        const char* table;
    };

    PushTask(const Texts& texts, const Timings& timings);
    virtual ~PushTask();
    PushTask(const PushTask&) = delete;
    PushTask& operator=(const PushTask&) = delete;

    // The first run, from the event loop once the constructor is done.
    void proc_start();
    // Records of the task's kind were committed.
    void proc_new_data_notif() noexcept;
    // The link the task follows became authenticated.
    void proc_network_connected() noexcept;
    // One run; its failures are logged and tried again later.
    void proc_logic() noexcept;

    // The table was emptied and its ids restarted: every task that pushes
    // its records and awaits the answer to a batch gives it up and runs
    // again soon.
    static void records_reset(const QString& table) noexcept;

    // A commit callback that wakes the task while it lives, and does nothing
    // once it is gone.
    template <typename CommitInfo>
    static std::function<void(const CommitInfo&)> data_wake_up(const std::shared_ptr<PushTask>& task)
    {
        std::weak_ptr<PushTask> weak = task;
        return [weak](const CommitInfo&) {
            if (auto live = weak.lock())
                live->proc_new_data_notif();
        };
    }

    // A connection context that lives as long as the task: a link's signal
    // connected to the task through it is cut when the task goes.
    QObject* context() { return &m_timer; }

    bool is_idle() const { return m_idle; }
    // Whether a run is waiting for its time.
    bool is_scheduled() const { return m_timer.isActive(); }

protected:
    // Whether the link is in the state the task needs to push.
    virtual bool link_ready() const = 0;
    // The records to push next, at most kBatchSize; empty when none wait.
    virtual Batch collect() = 0;
    // Makes the call; the reply reaches reply once, from the event loop.
    virtual void send(const QJsonArray& records, std::chrono::milliseconds timeout, Reply reply) = 0;
    // What the master's acceptance of the batch does locally; returns how
    // many records of the batch it took. Throwing, or taking none, counts as
    // a failed push.
    virtual int accept(const Batch& batch, const QJsonValue& result) = 0;

private:
    void wake_up() noexcept;
    void end_batch_in_flight() noexcept;
    void on_reply(quint64 number, const Batch& batch, const QJsonValue& result, std::exception_ptr error) noexcept;
    void schedule(std::chrono::milliseconds delay) noexcept;

    const Texts m_texts;
    const Timings m_timings;
    // Asleep: only a wake-up starts the next run.
    bool m_idle = false;
    // The number of the batch whose answer is awaited, 0 when none is (or
    // a reset of the table ended it). Every batch sent gets the next
    // number; an answer to another changes nothing.
    quint64 m_inFlight = 0;
    quint64 m_lastBatch = 0;
    // The one run that may be scheduled at a time.
    QTimer m_timer;
};

} // namespace Services
