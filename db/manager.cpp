/*
 * Implements the database manager singleton. construct() records the one instance in m_instance,
 * and the destructor clears it, so another can be built afterwards. The constructor binds
 * g_connection to the SQLite default connection and arms a single-shot timer. Each firing reads
 * auto_cleanup_age_days, re-arms the timer and, when clean-up is enabled, starts a stepped job
 * that calls cleanUpStep until it reports no more work. autoCleanUp runs the same steps
 * synchronously.
 */
#include "db/manager.h"

#include "db/connection.h"
#include "db/keyvalue.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QUuid>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace DB {

namespace {

// Both keys are rows of DatabaseManagerSettings.
const QString kDatabaseKey = QStringLiteral("DatabaseKey");
const QString kAutoCleanUpAgeDays = QStringLiteral("auto_cleanup_age_days");

} // namespace

Manager* Manager::m_instance = nullptr;

std::unique_ptr<Manager> Manager::construct()
{
    if (m_instance)
        throw std::logic_error("Reconstructing an instance already constructed");
    // This uses new rather than make_unique because the constructor is private.
    std::unique_ptr<Manager> manager(new Manager());
    m_instance = manager.get();
    return manager;
}

Manager& Manager::instance()
{
    if (!m_instance)
        throw std::logic_error("Using an instance not instantiated");
    return *m_instance;
}

Manager::Manager()
{
    // The Qt registration of the default connection outlives a manager; a
    // later manager takes it up again rather than replacing it.
    const QString name = QLatin1String(QSqlDatabase::defaultConnection);
    // The false argument takes the existing handle without opening it; open() does that later.
    if (QSqlDatabase::contains(name) &&
        QSqlDatabase::database(name, false).driverName() == QLatin1String("QSQLITE"))
        Internal::g_connection.database = QSqlDatabase::database(name, false);
    else
        Internal::g_connection.database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));

    m_cleanUpTimer.setSingleShot(true);
    // The timer itself is the context object, so the connection ends with the timer, a member of
    // this manager.
    QObject::connect(&m_cleanUpTimer, &QTimer::timeout, &m_cleanUpTimer, [this] { runCleanUpTimer(); });
    // The timer is single-shot, so every later interval comes from a start call in runCleanUpTimer
    // or setCleanUpSchedule.
    m_cleanUpTimer.start(m_schedule.first);
}

Manager::~Manager()
{
    Internal::g_connection.database.close();
    // Resets the shared handle so no later query uses the connection this manager set up.
    Internal::g_connection.database = QSqlDatabase();
    m_instance = nullptr;
}

void Manager::setDatabaseName(const QString& name)
{
    Internal::g_connection.database.setDatabaseName(name);
}

void Manager::setHostName(const QString& host)
{
    Internal::g_connection.database.setHostName(host);
}

void Manager::setUserName(const QString& user)
{
    Internal::g_connection.database.setUserName(user);
}

void Manager::setPassword(const QString& password)
{
    Internal::g_connection.database.setPassword(password);
}

bool Manager::open()
{
    if (!Internal::g_connection.database.open())
        return false;
    // The key identifies this database to the master from its first open on.
    if (DatabaseManagerSettings::getValue(kDatabaseKey, QString()).isEmpty())
        renewDatabaseKey();
    return true;
}

QString Manager::getDatabaseKey() const
{
    return DatabaseManagerSettings::getValue(kDatabaseKey);
}

QString Manager::renewDatabaseKey() const
{
    const QString key = QUuid::createUuid().toString();
    DatabaseManagerSettings::setValue(kDatabaseKey, key);
    return key;
}

void Manager::autoCleanUp(QDateTime cutoff)
{
    // Steps repeat until one reports no further work.
    while (cleanUpStep(cutoff)) {
    }
}

bool Manager::cleanUpStep(const QDateTime& cutoff)
{
    if (!m_cleanUp)
        throw std::logic_error("No clean-up of door assignments installed in DB::Manager");
    // The limit is clamped to at least 1, so a rowsPerStep of 0 or below still removes rows.
    const int limit = std::max(1, m_schedule.rowsPerStep);
    // A full step means more rows may remain. With a limit of 200, removing 200 returns true and
    // another step follows; removing 57 returns false and the run ends.
    return m_cleanUp(cutoff, limit) >= limit;
}

void Manager::setAutoCleanUpFunction(CleanUpFunction cleanUp)
{
    m_cleanUp = std::move(cleanUp);
}

void Manager::setCleanUpSchedule(const CleanUpSchedule& schedule)
{
    m_schedule = schedule;
    // Restarting the timer replaces any pending timeout.
    m_cleanUpTimer.start(m_schedule.first);
}

void Manager::runCleanUpTimer()
{
    // This runs in the timer's slot: nothing may unwind into Qt's signal
    // code, and the timer is re-armed whatever happens, so a failure never
    // ends the clean-up for good.
    int days = 0;
    try {
        // The text is converted in base 10; text that is not a number gives 0 and so counts as
        // disabled.
        days = DatabaseManagerSettings::getValue(kAutoCleanUpAgeDays, QStringLiteral("0")).toInt(nullptr, 10);
    } catch (const std::exception& error) {
        m_cleanUpTimer.start(m_schedule.whileDisabled);
        qCritical() << "[DB::Manager] Could not read auto_cleanup_age_days:" << error.what();
        return;
    }
    if (days == 0) {
        m_cleanUpTimer.start(m_schedule.whileDisabled);
        return;
    }
    m_cleanUpTimer.start(m_schedule.afterRun);
    // A run still under way goes on; the next one comes after the interval.
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addDays(-days);
    // The cut-off is captured by value, so every step of one run uses the same instant. For
    // example, 30 days gives 30 days before the moment the timer fired, in UTC.
    m_cleanUpJob.start([this, cutoff] { return cleanUpStep(cutoff); },
                       [](std::exception_ptr failure) {
                           // A null exception pointer means the run finished without error.
                           if (!failure)
                               return;
                           try {
                               // Rethrowing the stored exception is how what() becomes reachable
                               // for the log.
                               std::rethrow_exception(failure);
                           } catch (const std::exception& error) {
                               qCritical() << "[DB::Manager] Automatic clean-up failed:" << error.what();
                           }
                       });
}

} // namespace DB
