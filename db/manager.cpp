#include "db/manager.h"

#include "db/connection.h"

#include <QSqlDatabase>

#include <stdexcept>

namespace DB {

Manager* Manager::m_instance = nullptr;

std::unique_ptr<Manager> Manager::construct()
{
    if (m_instance)
        throw std::logic_error("Reconstructing an instance already constructed");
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
    if (QSqlDatabase::contains(name) &&
        QSqlDatabase::database(name, false).driverName() == QLatin1String("QSQLITE"))
        Internal::g_connection.database = QSqlDatabase::database(name, false);
    else
        Internal::g_connection.database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
}

Manager::~Manager()
{
    Internal::g_connection.database.close();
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
    return Internal::g_connection.database.open();
}

} // namespace DB
