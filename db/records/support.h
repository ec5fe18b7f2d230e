#pragma once

// Small helpers shared by every generated record: value comparison of the
// setter rule, the JSON decoding of a column, the life-cycle messages and the
// two loader failures. Generated code calls them so that a fault in one of
// these rules is mended here once.

#include "db/errors.h"
#include "db/types.h"

#include <QByteArray>
#include <QDateTime>
#include <QDebug>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QVariant>

#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace DB::Records {

// A record owned by another record's hand-written member: copying the owner
// gives the copy a clone of its own, or nothing when there is nothing. The
// owned type need only be complete where the owner is copied or destroyed.
template <typename T> class ClonedRecord
{
public:
    ClonedRecord() = default;
    explicit ClonedRecord(std::unique_ptr<T> record) : m_record(std::move(record)) {}
    ClonedRecord(const ClonedRecord& other) : m_record(other.m_record ? other.m_record->clone() : nullptr) {}
    ClonedRecord& operator=(const ClonedRecord& other)
    {
        if (this != &other)
            m_record = other.m_record ? other.m_record->clone() : nullptr;
        return *this;
    }
    ClonedRecord(ClonedRecord&&) noexcept = default;
    ClonedRecord& operator=(ClonedRecord&&) noexcept = default;
    ~ClonedRecord() = default;

    T* get() const { return m_record.get(); }
    T* operator->() const { return m_record.get(); }
    explicit operator bool() const { return static_cast<bool>(m_record); }
    void reset(std::unique_ptr<T> record) { m_record = std::move(record); }
    std::unique_ptr<T> take() { return std::move(m_record); }

private:
    std::unique_ptr<T> m_record;
};

// Equality of the setter rule: a null and an empty value differ; two nulls
// are equal. Numbers, enumerations and optionals compare by value.
template <typename T> bool same(const T& a, const T& b)
{
    return a == b;
}
bool same(const QString& a, const QString& b);
bool same(const QByteArray& a, const QByteArray& b);
bool same(const QDateTime& a, const QDateTime& b);

// JSON decoding of a column value. Numbers are truncated toward zero; a
// number outside the column's range, or not finite, is refused like any
// other wrong value ("could not decode value as numeric").
int json_to_int(const QJsonValue& value);
long long json_to_int64(const QJsonValue& value);
float json_to_float(const QJsonValue& value);
optional<int> json_to_optional_int(const QJsonValue& value);
optional<float> json_to_optional_float(const QJsonValue& value);
bool json_to_bool(const QJsonValue& value);
QString json_to_string(const QJsonValue& value);
QByteArray json_to_bytes(const QJsonValue& value);

// JSON encoding of a column value.
QJsonValue to_json(int value);
QJsonValue to_json(long long value);
QJsonValue to_json(float value);
QJsonValue to_json(bool value);
QJsonValue to_json(const QString& value);
QJsonValue to_json(const QByteArray& value);
QJsonValue to_json(const optional<int>& value);
QJsonValue to_json(const optional<float>& value);

// The key SQLite assigned to a new row of table (the connection's last
// inserted id), read in 64 bits. A key the record's key column cannot hold
// throws DB::BaseError "[DB::<Table>::save] Key assigned by the database out
// of range: <id>": wrapped into the column it would name another row, or
// none, in the journal links and kind rows written with it.
template <typename Key> Key assigned_key(const QVariant& lastInsertId, const char* table);
[[noreturn]] void assigned_key_out_of_range(const char* table, const QVariant& lastInsertId);

// Whether life-cycle messages ("DB::Object::life_cycle") are composed.
bool life_cycle_enabled();

// Writes one life-cycle message at critical level under its category: the
// text, the object and the further items, separated by blanks.
template <typename... Items> void life_cycle(const char* text, const QObject* object, const Items&... items);

// "<message>" at critical level, then DB::BaseError "Internal error: found
// unknown concrete instance".
[[noreturn]] void unknown_concrete_instance(const char* message);
// DB::BaseError "Internal error: existing object could not be found by
// primary key".
[[noreturn]] void existing_object_not_found();
// Critical "[DB::<Table>::save] Missing field value for <Column>", then
// DB::NotNullValidationError "The field '<Table>' can not be null" naming the
// column.
[[noreturn]] void missing_field_value(const char* table, const char* column);
// Critical "[DB::<Table>::getAll] Invalid Order By Field: <name>", then
// DB::BaseError "[DB::<Table>::getAll] Invalid Order By Field".
[[noreturn]] void invalid_order_by_field(const char* table, const std::string& name);
// The checks of remove(DB::RemoveMode) that come before any transaction.
void check_removable(bool persisted);
[[noreturn]] void soft_remove_not_supported();
[[noreturn]] void unknown_remove_mode();

// One column as a query builder names it: its qualified name and the
// literal rendering of its value type.
struct BuilderColumn
{
    const char* qualified;
    std::string (*literal)(const QVariant&);
};

// What every record's query builder holds and how it renders its SELECT; the
// generated builder adds its typed operations and its row loader. Operations
// given no column (a Field outside the record) add nothing, and a value that
// cannot be rendered throws before anything is added.
class QueryBuilderState
{
public:
    // softDeleteCondition: put before the caller's conditions unless the
    // include-deleted flag is set; empty for tables without soft delete.
    QueryBuilderState(std::vector<std::string> select, std::string table, std::vector<std::string> innerJoins,
                      std::vector<std::string> leftJoins, std::vector<std::string> conditions,
                      std::string softDeleteCondition);

    // "<column><comparison><literal>", comparison being " = ", " >= " ...
    void where_compare(const BuilderColumn* column, const char* comparison, const QVariant& value);
    void where_in(const BuilderColumn* column, bool negate, const std::vector<QVariant>& values);
    void where_is_null(const BuilderColumn* column, bool negate);
    void where_raw(const std::string& condition);
    void order(const BuilderColumn* column, DB::order direction);
    void set_limit(int n);
    void set_offset(int m);
    void add_flags(Flags added);
    void include_deleted(bool include);

    // The text from " FROM " on, and the whole SELECT.
    std::string from_where_order_sql() const;
    std::string select_sql() const;
    // The rows the conditions select; with a limit, the rows of that page.
    int count(const char* tag) const;

private:
    std::vector<std::string> m_select;
    std::string m_table;
    std::vector<std::string> m_innerJoins;
    std::vector<std::string> m_leftJoins;
    std::vector<std::string> m_conditions;
    std::string m_softDeleteCondition;
    std::vector<std::string> m_sortTerms;
    int m_limit = 0;
    bool m_limitSet = false;
    int m_offset = 0;
    bool m_offsetSet = false;
    Flags m_flags;
};

namespace Internal {
class LifeCycleContext
{
public:
    LifeCycleContext();
    ~LifeCycleContext();
    LifeCycleContext(const LifeCycleContext&) = delete;
    LifeCycleContext& operator=(const LifeCycleContext&) = delete;

private:
    struct Private;
    Private* d;
};
} // namespace Internal

template <typename Key> Key assigned_key(const QVariant& lastInsertId, const char* table)
{
    bool fits = false;
    const qlonglong id = lastInsertId.toLongLong(&fits);
    if constexpr (std::numeric_limits<Key>::digits < std::numeric_limits<qlonglong>::digits)
        fits = fits && id >= std::numeric_limits<Key>::min() && id <= std::numeric_limits<Key>::max();
    if (!fits)
        assigned_key_out_of_range(table, lastInsertId);
    return static_cast<Key>(id);
}

template <typename... Items> void life_cycle(const char* text, const QObject* object, const Items&... items)
{
    if (!life_cycle_enabled())
        return;
    Internal::LifeCycleContext context;
    QDebug stream = qCritical();
    stream << text << object;
    (void)std::initializer_list<int>{((void)(stream << items), 0)...};
}

} // namespace DB::Records
