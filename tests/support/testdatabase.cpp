/*
 * Builds each test's SQLite file and then opens DB::Manager on it. The schema script is split into
 * single statements, which run in one transaction on a connection of their own. splitStatements
 * drops comments, copies quoted text unchanged and keeps trigger bodies whole, and
 * createDatabaseFile hands its output to the driver one statement at a time. The TestDatabase
 * constructor runs these steps in order and stops at the first failure, leaving m_valid false and
 * the reason in m_error. exec and scalar run raw SQL on DB::Internal::g_connection's database.
 */
#include "testdatabase.h"

#include "db/connection.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <stdexcept>

#ifndef LOCKER_SCHEMA_FILE
#error "LOCKER_SCHEMA_FILE must name the schema file"
#endif

namespace TestSupport {

QString schemaFile()
{
    return QStringLiteral(LOCKER_SCHEMA_FILE);
}

QStringList splitStatements(const QString& script)
{
    QStringList statements;
    QString current;
    // Keeps the semicolons inside a CREATE TRIGGER from ending the statement; finish() resets it
    // for the next statement.
    bool inTrigger = false;
    int i = 0;
    const int n = script.size();

    auto finish = [&] {
        const QString statement = current.trimmed();
        if (!statement.isEmpty())
            statements << statement;
        current.clear();
        inTrigger = false;
    };

    while (i < n) {
        const QChar c = script.at(i);
        // A line comment is dropped up to its newline but not including it. The next pass copies
        // the newline, so the words on either side of the comment stay apart.
        if (c == QLatin1Char('-') && i + 1 < n && script.at(i + 1) == QLatin1Char('-')) {
            while (i < n && script.at(i) != QLatin1Char('\n'))
                ++i;
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && script.at(i + 1) == QLatin1Char('*')) {
            const int end = script.indexOf(QLatin1String("*/"), i + 2);
            // An unclosed block comment swallows the rest of the script.
            i = end < 0 ? n : end + 2;
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`') ||
            c == QLatin1Char('[')) {
            // A quoted string or name, [bracketed] names included, is copied through its closing
            // mark without looking inside, so a ';' or '--' within it splits nothing. A doubled
            // quote, as in 'it''s', is just two quoted runs back to back. An unclosed quote runs
            // to the end of the script.
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            int end = script.indexOf(close, i + 1);
            end = end < 0 ? n - 1 : end;
            current += script.mid(i, end - i + 1);
            i = end + 1;
            continue;
        }
        if (c == QLatin1Char(';')) {
            current += c;
            // Whitespace is collapsed and case is ignored for the checks below. Only the text
            // before the first '(' is searched for TRIGGER, so a CREATE TABLE whose column list
            // uses the word does not start trigger mode. Example: CREATE TRIGGER t AFTER INSERT ON
            // a BEGIN UPDATE b SET n = 1; END; — the first ';' sets inTrigger and does not end in
            // " END;", the second does, and one statement results.
            const QString simplified = current.simplified().toUpper();
            if (!inTrigger && simplified.startsWith(QLatin1String("CREATE")) &&
                simplified.section(QLatin1Char('('), 0, 0).contains(QLatin1String(" TRIGGER "))) {
                inTrigger = true;
            }
            // A trigger body holds semicolons of its own; it ends with END;
            if (!inTrigger || simplified.endsWith(QLatin1String(" END;")))
                finish();
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    // Picks up a last statement that has no closing semicolon. An empty or comment-only tail adds
    // nothing.
    finish();
    return statements;
}

bool createDatabaseFile(const QString& path, QString* error, const QString& schema)
{
    QFile file(schema);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error =
                QStringLiteral("cannot read schema file %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    const QStringList statements = splitStatements(QString::fromUtf8(file.readAll()));

    // Each call registers its own connection name, so databases made at the same time in one
    // process do not take each other's connection.
    const QString connectionName = QStringLiteral("schema-") + QUuid::createUuid().toString();
    bool ok = true;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        database.setDatabaseName(path);
        if (!database.open()) {
            ok = false;
            if (error)
                *error = database.lastError().text();
        }
        // One transaction: the file is written and synced once, not once
        // per statement, which on a busy disk makes every test wait.
        if (ok && !database.transaction()) {
            ok = false;
            if (error)
                *error = database.lastError().text();
        }
        // After the first failure the loop stops, so error holds that statement's message and the
        // transaction is never committed.
        for (const QString& statement : statements) {
            if (!ok)
                break;
            QSqlQuery query(database);
            if (!query.exec(statement)) {
                ok = false;
                if (error)
                    *error = QStringLiteral("%1 in: %2").arg(query.lastError().text(), statement);
            }
        }
        if (ok && !database.commit()) {
            ok = false;
            if (error)
                *error = database.lastError().text();
        }
        database.close();
    }
    // The QSqlDatabase handle went out of scope at the closing brace above, so no copy still
    // refers to the connection when it is removed.
    QSqlDatabase::removeDatabase(connectionName);
    return ok;
}

TestDatabase::TestDatabase(const QString& schema)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot create a temporary directory");
        return;
    }
    // The file lives inside m_dir, so it goes with the temporary directory when the TestDatabase
    // is destroyed.
    m_path = m_dir.filePath(QStringLiteral("locker-test.sqlite3"));
    if (!createDatabaseFile(m_path, &m_error, schema))
        return;
    // The manager is made only once the file holds the whole schema, so it never opens a
    // half-built database.
    m_manager = DB::Manager::construct();
    m_manager->setDatabaseName(m_path);
    if (!m_manager->open()) {
        m_error = QStringLiteral("DB::Manager could not open %1").arg(m_path);
        return;
    }
    m_valid = true;
}

TestDatabase::~TestDatabase() = default;

void TestDatabase::exec(const QString& sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    if (!query.exec(sql))
        throw std::runtime_error((query.lastError().text() + QStringLiteral(" in: ") + sql).toStdString());
}

QVariant TestDatabase::scalar(const QString& sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    if (!query.exec(sql))
        throw std::runtime_error((query.lastError().text() + QStringLiteral(" in: ") + sql).toStdString());
    // A statement that returns no rows, such as an UPDATE, also gives an invalid QVariant. Rows
    // after the first are never read.
    return query.next() ? query.value(0) : QVariant();
}

} // namespace TestSupport
