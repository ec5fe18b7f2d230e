#pragma once

// A SELECT over a record table, from its text to its records:
// PreparedQuery<T> holds a text ready to run, QueryResult<T> a running query
// that hands out one new record per row. Statements are prepared lazily, at
// exec(), and a result steps a single statement without reading ahead.

#include "db/sqlquery.h"

#include <QString>

#include <functional>
#include <memory>
#include <utility>

namespace DB {

// Steps the query to its next row and returns a new record built from it,
// or an empty pointer when no row is left.
template <typename T> using RowLoader = std::function<std::unique_ptr<T>(SqlQuery&)>;

template <typename T> class QueryResult
{
public:
    struct Private
    {
        RowLoader<T> loader;
        std::unique_ptr<SqlQuery> query;
    };

    explicit QueryResult(std::unique_ptr<Private> d) : d(std::move(d)) {}
    QueryResult(RowLoader<T> loader, std::unique_ptr<SqlQuery> query)
        : d(new Private{std::move(loader), std::move(query)})
    {}
    QueryResult(QueryResult&&) noexcept = default;
    QueryResult& operator=(QueryResult&&) noexcept = default;
    ~QueryResult() = default;

    // The next row as a new record owned by the caller; empty once no row is
    // left, and from then on.
    std::unique_ptr<T> next()
    {
        if (!d || !d->loader || !d->query)
            return {};
        return d->loader(*d->query);
    }

private:
    std::unique_ptr<Private> d;
};

template <typename T> class PreparedQuery
{
public:
    struct Private
    {
        QString sql;
        RowLoader<T> loader;
        std::unique_ptr<SqlQuery> query;
    };

    explicit PreparedQuery(std::unique_ptr<Private> d) : d(std::move(d)) {}
    PreparedQuery(QString sql, RowLoader<T> loader)
        : d(new Private{std::move(sql), std::move(loader), nullptr})
    {}
    PreparedQuery(PreparedQuery&&) noexcept = default;
    PreparedQuery& operator=(PreparedQuery&&) noexcept = default;
    ~PreparedQuery() = default;

    // Runs the statement; the result takes the query object over, so a
    // second exec() prepares a new one and the two results step
    // independently.
    QueryResult<T> exec()
    {
        if (!d->query) {
            d->query = std::make_unique<SqlQuery>("DB::QueryResult<T>::exec");
            d->query->prepare(d->sql);
        }
        d->query->exec();
        return QueryResult<T>(d->loader, std::move(d->query));
    }

    const QString& sql() const { return d->sql; }

private:
    std::unique_ptr<Private> d;
};

} // namespace DB
