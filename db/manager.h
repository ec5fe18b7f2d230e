#pragma once

// The singleton that registers the SQLite driver on the connection, opens the
// database file, keeps the database's identity key and runs the periodic
// clean-up of old soft-deleted door assignments. The application owns it
// through construct()'s pointer.
//
// The clean-up body needs the door assignment record, which lives in the
// record library above this one. Whoever links both hands it over:
//
//     auto manager = DB::Manager::construct();
//     DB::Records::installAutoCleanUp(*manager);   // db/records/cleanup.h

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
    // Hard-removes what is old enough; given the cut-off date-time (UTC).
    using CleanUpFunction = std::function<void(const QDateTime& cutoff)>;

    // When the clean-up timer fires. Tests shorten these.
    struct CleanUpSchedule
    {
        // From construction to the first check.
        std::chrono::milliseconds first{60000};
        // The next check while auto_cleanup_age_days is 0 (or unreadable).
        std::chrono::milliseconds whileDisabled{3600000};
        // The next check after a clean-up run.
        std::chrono::milliseconds afterRun{28800000};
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

    // Runs the installed clean-up with the cut-off. Throws std::logic_error
    // when none is installed.
    void autoCleanUp(QDateTime cutoff);
    void setAutoCleanUpFunction(CleanUpFunction cleanUp);

    // Replaces the schedule and re-arms the timer with its first interval.
    void setCleanUpSchedule(const CleanUpSchedule& schedule);
    const QTimer& cleanUpTimer() const { return m_cleanUpTimer; }

private:
    Manager();
    void runCleanUpTimer();

    QTimer m_cleanUpTimer;
    CleanUpSchedule m_schedule;
    CleanUpFunction m_cleanUp;

    static Manager* m_instance;
};

} // namespace DB
