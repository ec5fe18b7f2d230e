#pragma once

// The only way the system runs SQL: one Qt query on the global connection,
// with a tag that names the caller (in the statement log, in errors and as
// the debug label pushed while the statement runs) and exceptions instead of
// boolean results. The statement log shows the bound values, but never a
// credential (a PIN's hash, a one-time code's digest): those read
// <redacted>.
//
//     DB::SqlQuery query("DB::Settings::isSet");
//     query.prepare("SELECT 1 FROM Settings WHERE `Key` = :Key").bindValue(":Key", key).exec();
//     return query.hasRecords();

#include "db/typetraits.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <type_traits>

namespace DB {

class SqlQuery
{
public:
    // tag must outlive the query (callers pass string literals). Opens the
    // connection when it is closed; throws DB::SqlQueryError "Open" when that
    // fails.
    explicit SqlQuery(const char* tag);
    ~SqlQuery();
    SqlQuery(const SqlQuery&) = delete;
    SqlQuery& operator=(const SqlQuery&) = delete;

    SqlQuery& prepare(const QString& sql);

    // Binds the value to a named placeholder such as ":Key". Date-times bind
    // as their stored UTC text, enumerations as their number, an empty
    // optional as a null of the number type.
    template <typename T> SqlQuery& bindValue(const QString& name, const T& value)
    {
        return bindVariant(name, toBindVariant(value));
    }

    SqlQuery& exec();
    SqlQuery& exec(const QString& sql);

    // Moves to the first row; throws DB::SqlQueryError "first" when there is
    // none. Calling it after hasRecords() stays on that first row.
    SqlQuery& first();
    // Moves to the first row; false when there is none. On a row already
    // (called again, or after next()) it moves nothing and returns true.
    bool hasRecords();
    // Moves to the next row; false at the end. A driver error while stepping
    // throws DB::SqlQueryError "next" rather than ending the rows.
    bool next();

    bool isNull(int column) const;

    template <typename T> T value(int column) const
    {
        return fromColumn(rawValue(column), static_cast<T*>(nullptr));
    }

    int size() const;
    // Rows changed by the last INSERT, UPDATE or DELETE; 0 after an
    // "INSERT OR IGNORE" that SQLite skipped, whose lastInsertId() would name
    // an unrelated row.
    int numRowsAffected() const;
    QVariant lastInsertId() const;

    const char* tag() const { return m_tag; }

private:
    SqlQuery& bindVariant(const QString& name, const QVariant& value);
    QVariant rawValue(int column) const;
    void writeStatementLog();
    [[noreturn]] void fail(const char* operation);

    template <typename T> static QVariant toBindVariant(const T& value)
    {
        if constexpr (std::is_enum<T>::value)
            return QVariant(static_cast<int>(value));
        else
            return QVariant::fromValue(value);
    }
    static QVariant toBindVariant(const QVariant& value);
    static QVariant toBindVariant(const QDateTime& value) { return TypeTraits<QDateTime>::toSqlText(value); }
    template <typename T> static QVariant toBindVariant(const optional<T>& value)
    {
        if (value)
            return toBindVariant(*value);
        // An empty optional binds a null of its number type.
        if constexpr (std::is_enum<T>::value)
            return QVariant(QVariant::Int);
        else
            return QVariant(static_cast<QVariant::Type>(qMetaTypeId<T>()));
    }

    template <typename T> static T fromColumn(const QVariant& value, T*)
    {
        if constexpr (std::is_enum<T>::value)
            return static_cast<T>(value.toInt());
        else
            return value.value<T>();
    }
    static QString fromColumn(const QVariant& value, QString*) { return value.toString(); }
    static QDateTime fromColumn(const QVariant& value, QDateTime*)
    {
        return TypeTraits<QDateTime>::fromSqlValue(value);
    }
    template <typename T> static optional<T> fromColumn(const QVariant& value, optional<T>*)
    {
        if (value.isNull())
            return {};
        return fromColumn(value, static_cast<T*>(nullptr));
    }

    const char* m_tag;
    QSqlQuery m_query;
    // Whether the query stands on its first row, so that first() after
    // hasRecords() needs no backward step on a forward-only query.
    bool m_onFirstRow = false;
};

} // namespace DB
