#pragma once

// The singleton that registers the SQLite driver on the connection and opens
// the database file. The application owns it through construct()'s pointer.

#include <QString>

#include <memory>

namespace DB {

class Manager
{
public:
    // Throws std::logic_error "Reconstructing an instance already
    // constructed" when a manager exists.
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

    // False when the file cannot be opened.
    bool open();

private:
    Manager();

    static Manager* m_instance;
};

} // namespace DB
