#pragma once

// The singleton that registers the SQLite driver on the connection, opens the
// database file, keeps the database's identity key and runs the periodic
// clean-up of old soft-deleted door assignments. The application owns it
// through construct()'s pointer.
//
// A clean-up run removes its rows in steps of a bounded number of rows, each
// step in one transaction, and returns to the event loop between steps: a
// run over many rows does not stop the program from serving its doors and
// its master link meanwhile.
//
// The clean-up body needs the door assignment record, which lives in the
// record library above this one. Whoever links both hands it over:
//
//     auto manager = DB::Manager::construct();
//     DB::Records::installAutoCleanUp(*manager);   // db/records/cleanup.h

#include "db/steppedjob.h"

#include <QDateTime>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace DB {

class Manager
{
public:
    // Hard-removes at most limit rows old enough, before the cut-off
    // date-time (UTC), in one transaction; returns how many it removed.
    using CleanUpFunction = std::function<int(const QDateTime& cutoff, int limit)>;

    // When the clean-up timer fires. Tests shorten these.
    struct CleanUpSchedule
    {
        // From construction to the first check.
        std::chrono::milliseconds first{60000};
        // The next check while auto_cleanup_age_days is 0 (or unreadable).
        std::chrono::milliseconds whileDisabled{3600000};
        // The next check after a clean-up run.
        std::chrono::milliseconds afterRun{28800000};
        // The most rows one step of a run removes.
        int rowsPerStep{200};
    };

    // Throws std::logic_error "Reconstructing an instance already
    // constructed" when a manager exists. Starts the clean-up timer.
    static std::unique_ptr<Manager> construct();
    // Throws std::logic_error "Using an instance not instantiated" when none
    // exists.
    static Manager& instance();

    // Closes the connection and leaves an invalid handle in its place.
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    void setDatabaseName(const QString& name);
    void setHostName(const QString& host);
    void setUserName(const QString& user);
    void setPassword(const QString& password);

    // False when the file cannot be opened. On success makes sure the
    // database has a key; a failing settings query throws DB::SqlQueryError.
    bool open();

    // The stored DatabaseKey; std::runtime_error when it is absent.
    QString getDatabaseKey() const;
    // Stores a new random key ("{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}") and
    // returns it.
    QString renewDatabaseKey() const;

    // Runs the installed clean-up with the cut-off to its end, step after
    // step, without returning to the event loop (the timer's runs do).
    // Throws std::logic_error when none is installed, and what a step
    // throws; the steps before it stay done.
    void autoCleanUp(QDateTime cutoff);
    void setAutoCleanUpFunction(CleanUpFunction cleanUp);

    // Replaces the schedule and re-arms the timer with its first interval.
    void setCleanUpSchedule(const CleanUpSchedule& schedule);
    const QTimer& cleanUpTimer() const { return m_cleanUpTimer; }
    // A run of the timer is removing rows, between two of its steps.
    bool isCleaningUp() const { return m_cleanUpJob.isRunning(); }

private:
    Manager();
    void runCleanUpTimer();
    // One step of a run: true while more rows may be old enough.
    bool cleanUpStep(const QDateTime& cutoff);

    QTimer m_cleanUpTimer;
    CleanUpSchedule m_schedule;
    CleanUpFunction m_cleanUp;
    SteppedJob m_cleanUpJob;

    static Manager* m_instance;
};

} // namespace DB
