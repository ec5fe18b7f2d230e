#include "db/sqlquery.h"

#include "db/connection.h"
#include "db/errors.h"
#include "diagnostics/debugengine.h"

#include <QDebug>
#include <QSqlError>

#include <algorithm>
#include <vector>

namespace DB {

namespace {

using Internal::g_connection;

QSqlDatabase& open_database(const char* tag)
{
    if (!g_connection.ensure_open()) {
        const QSqlError error = g_connection.database.lastError();
        throw SqlQueryError(tag, "Open", error.driverText().toUtf8().constData(),
                            error.databaseText().toUtf8().constData(),
                            error.nativeErrorCode().toUtf8().constData());
    }
    return g_connection.database;
}

// Placeholder names are made of letters, digits and underscores; a name
// found in the text counts only where the next byte cannot continue it, so
// ":Id" never matches inside ":IdDoor".
bool continues_name(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// One line with single blanks: line feeds become blanks and every run of
// blanks one blank. Leading and trailing blanks stay; tabs and carriage
// returns are left alone.
QByteArray flatten_statement(QByteArray text)
{
    text.replace('\n', ' ');
    QByteArray flat;
    flat.reserve(text.size());
    for (const char c : qAsConst(text)) {
        if (c == ' ' && flat.endsWith(' '))
            continue;
        flat.append(c);
    }
    return flat;
}

// Columns that hold credentials: the bcrypt hash of a PIN, which carries
// its salt, and the digest of a one-time code. A six-digit secret is found
// again from either in seconds to minutes, so the statement log never
// shows them. Statements bind such a column's value under the column's own
// name; a placeholder of that name counts as secret in every statement that
// names the table.
struct SecretColumn
{
    const char* table;
    const char* placeholder;
};

constexpr SecretColumn kSecretColumns[] = {
    {"LockerMaintenancePin", ":Value"},
    {"LockerSecurityPin", ":Value"},
    {"LockerTransporterPin", ":Value"},
    {"ParcelOTP", ":Value"},
};

constexpr char kRedacted[] = "<redacted>";

// Whether the text holds the name as a whole identifier.
bool names(const QByteArray& text, const QByteArray& name)
{
    for (int found = text.indexOf(name); found >= 0; found = text.indexOf(name, found + 1)) {
        const int end = found + name.size();
        const bool startsHere = found == 0 || !continues_name(text.at(found - 1));
        const bool endsHere = end == text.size() || !continues_name(text.at(end));
        if (startsHere && endsHere)
            return true;
    }
    return false;
}

bool is_secret(const QByteArray& statement, const QByteArray& placeholder)
{
    for (const SecretColumn& column : kSecretColumns) {
        if (placeholder == column.placeholder && names(statement, column.table))
            return true;
    }
    return false;
}

struct Occurrence
{
    int position;
    int length;
    QVariant value;
};

} // namespace

SqlQuery::SqlQuery(const char* tag) : m_tag(tag), m_query(open_database(tag))
{
    // Rows are read once, in order; first() after hasRecords() is served by
    // m_onFirstRow instead of a backward step.
    m_query.setForwardOnly(true);
}

SqlQuery::~SqlQuery() = default;

SqlQuery& SqlQuery::prepare(const QString& sql)
{
    m_onFirstRow = false;
    if (!m_query.prepare(sql)) {
        qCritical()
            << QStringLiteral("[%1] Prepare SQL Error:").arg(QString::fromUtf8(m_tag)).toUtf8().constData()
            << m_query.lastError() << "SQL:" << sql;
        const QSqlError error = m_query.lastError();
        throw SqlQueryError(m_tag, "prepare", error.driverText().toUtf8().constData(),
                            error.databaseText().toUtf8().constData(),
                            error.nativeErrorCode().toUtf8().constData());
    }
    return *this;
}

SqlQuery& SqlQuery::bindVariant(const QString& name, const QVariant& value)
{
    m_query.bindValue(name, value, QSql::In);
    return *this;
}

QVariant SqlQuery::toBindVariant(const QVariant& value)
{
    if (value.userType() == QMetaType::QDateTime)
        return TypeTraits<QDateTime>::toSqlText(value.toDateTime());
    return value;
}

SqlQuery& SqlQuery::exec()
{
    // Under a lost transaction the statement would run in autocommit and
    // persist on its own: refused before it is logged or run.
    Internal::Transaction::refuse_when_lost(m_tag);
    const auto label = DebugEngine::add_label(m_tag);
    if (auto info = DebugEngine::is_debug_enabled_for("DB::SqlQuery::stmt")) {
        auto context = info.set_context();
        writeStatementLog();
    }
    m_onFirstRow = false;
    if (!m_query.exec())
        fail("exec");
    return *this;
}

SqlQuery& SqlQuery::exec(const QString& sql)
{
    prepare(sql);
    return exec();
}

SqlQuery& SqlQuery::first()
{
    if (m_onFirstRow)
        return *this;
    if (m_query.at() == QSql::BeforeFirstRow && m_query.next()) {
        m_onFirstRow = true;
        return *this;
    }
    const QSqlError error = m_query.lastError();
    if (error.isValid())
        fail("first");
    qCritical() << QStringLiteral("[%1] SQL returned 0 rows, 1 row was expected")
                       .arg(QString::fromUtf8(m_tag))
                       .toUtf8()
                       .constData();
    throw SqlQueryError(m_tag, "first", error.driverText().toUtf8().constData(),
                        error.databaseText().toUtf8().constData(),
                        error.nativeErrorCode().toUtf8().constData());
}

bool SqlQuery::hasRecords()
{
    if (m_onFirstRow)
        return true;
    // Already past the first row: there were rows, and a forward-only query
    // cannot go back to them.
    if (m_query.at() >= 0)
        return true;
    if (m_query.at() != QSql::BeforeFirstRow)
        return false;
    if (m_query.next()) {
        m_onFirstRow = true;
        return true;
    }
    if (m_query.lastError().isValid())
        fail("next");
    return false;
}

bool SqlQuery::next()
{
    const bool found = m_query.next();
    m_onFirstRow = found && m_query.at() == 0;
    if (!found && m_query.lastError().isValid())
        fail("next");
    return found;
}

bool SqlQuery::isNull(int column) const
{
    return m_query.isNull(column);
}

QVariant SqlQuery::rawValue(int column) const
{
    return m_query.value(column);
}

int SqlQuery::size() const
{
    return m_query.size();
}

int SqlQuery::numRowsAffected() const
{
    return m_query.numRowsAffected();
}

QVariant SqlQuery::lastInsertId() const
{
    return m_query.lastInsertId();
}

void SqlQuery::writeStatementLog()
{
    QByteArray text = flatten_statement(m_query.lastQuery().toUtf8());

    std::vector<Occurrence> occurrences;
    const QMap<QString, QVariant> bound = m_query.boundValues();
    for (auto it = bound.cbegin(); it != bound.cend(); ++it) {
        const QByteArray name = it.key().toUtf8();
        if (name.isEmpty())
            continue;
        for (int found = text.indexOf(name); found >= 0; found = text.indexOf(name, found + 1)) {
            const int end = found + name.size();
            if (end < text.size() && continues_name(text.at(end)))
                continue;
            const Occurrence occurrence{found, name.size(), it.value()};
            occurrences.insert(std::upper_bound(occurrences.begin(), occurrences.end(), occurrence,
                                                [](const Occurrence& a, const Occurrence& b) {
                                                    return a.position < b.position;
                                                }),
                               occurrence);
        }
    }
    const QByteArray statement = text;
    for (auto it = occurrences.rbegin(); it != occurrences.rend(); ++it) {
        const QByteArray placeholder = statement.mid(it->position, it->length);
        if (is_secret(statement, placeholder)) {
            text.replace(it->position, it->length, kRedacted);
            continue;
        }
        const std::string literal = TypeUtils::toSqlLiteral(it->value);
        text.replace(it->position, it->length, QByteArray(literal.data(), static_cast<int>(literal.size())));
    }

    qCritical().noquote() << QStringLiteral("[%1] SQL:").arg(QString::fromUtf8(m_tag))
                          << QString::fromUtf8(text);
}

void SqlQuery::fail(const char* operation)
{
    const QSqlError error = m_query.lastError();
    qCritical() << QStringLiteral("[%1] SQL Error:").arg(QString::fromUtf8(m_tag)).toUtf8().constData()
                << error << "SQL:" << m_query.lastQuery();
    throw SqlQueryError(m_tag, operation, error.driverText().toUtf8().constData(),
                        error.databaseText().toUtf8().constData(),
                        error.nativeErrorCode().toUtf8().constData());
}

} // namespace DB
