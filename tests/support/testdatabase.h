#pragma once

// A fresh SQLite database for one test: a file in its own temporary
// directory, made from the project's schema, with DB::Manager constructed
// and opened on it. Tests run in parallel, so nothing is shared between
// them.
//
//     TestSupport::TestDatabase database;
//     QVERIFY2(database.isValid(), qPrintable(database.errorString()));

#include "db/manager.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

namespace TestSupport {

// The project's generated schema, which every test database is made from
// unless a test names a schema of its own.
QString schemaFile();

// The statements of an SQL script, split at the semicolons that end them
// (quotes, comments and trigger bodies are respected).
QStringList splitStatements(const QString& script);

// Makes a database file at path from a schema file. False, with the
// reason in error, when a statement fails.
bool createDatabaseFile(const QString& path, QString* error, const QString& schema = schemaFile());

class TestDatabase
{
public:
    explicit TestDatabase(const QString& schema = schemaFile());
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    bool isValid() const { return m_valid; }
    QString errorString() const { return m_error; }
    QString path() const { return m_path; }
    QString directory() const { return m_dir.path(); }

    // Runs a statement of the test's own (a fixture table, a raw check)
    // directly on the connection; throws std::runtime_error on failure.
    void exec(const QString& sql);
    // The first column of the first row of a raw SELECT, or an invalid
    // QVariant when there is no row.
    QVariant scalar(const QString& sql);

private:
    QTemporaryDir m_dir;
    QString m_path;
    std::unique_ptr<DB::Manager> m_manager;
    bool m_valid = false;
    QString m_error;
};

} // namespace TestSupport
