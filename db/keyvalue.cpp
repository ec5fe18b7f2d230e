/*
 * Implements Settings and DatabaseManagerSettings over one set of helpers. Each table is described
 * by a KeyValueModel holding its statements and query tags, and the public static methods only
 * pick the model and forward to a helper. Every helper prepares one SqlQuery, binds :Key (and
 * :Value) and executes it, so each call is a single statement.
 */
#include "db/keyvalue.h"

#include "db/sqlquery.h"

#include <stdexcept>

namespace DB {

namespace {

// The statements and tags of one key/value table. Tags are kept as
// pointers by the queries, so they are literals.
struct KeyValueModel
{
    const char* name;
    const char* selectOne;
    const char* selectValue;
    const char* insertOrReplace;
    const char* deleteKey;
    const char* isSetTag;
    const char* getValueWithDefaultTag;
    const char* setValueTag;
    const char* resetValueTag;
};

// The two models differ only in the table name, inside the statements, the name and the tags. The
// positional VALUES (:Key, :Value) rely on the table's columns being Key, then Value.
const KeyValueModel kSettings{
    "Settings",
    "SELECT 1 FROM Settings WHERE `Key` = :Key",
    "SELECT Value FROM Settings WHERE `Key` = :Key",
    "INSERT OR REPLACE INTO Settings VALUES (:Key, :Value)",
    "DELETE FROM Settings WHERE `Key` = :Key",
    "DB::Settings::isSet",
    "DB::Settings::getValue(key, default)",
    "DB::Settings::setValue",
    "DB::Settings::resetValue",
};

const KeyValueModel kDatabaseManagerSettings{
    "DatabaseManagerSettings",
    "SELECT 1 FROM DatabaseManagerSettings WHERE `Key` = :Key",
    "SELECT Value FROM DatabaseManagerSettings WHERE `Key` = :Key",
    "INSERT OR REPLACE INTO DatabaseManagerSettings VALUES (:Key, :Value)",
    "DELETE FROM DatabaseManagerSettings WHERE `Key` = :Key",
    "DB::DatabaseManagerSettings::isSet",
    "DB::DatabaseManagerSettings::getValue(key, default)",
    "DB::DatabaseManagerSettings::setValue",
    "DB::DatabaseManagerSettings::resetValue",
};

bool is_set(const KeyValueModel& model, const QString& key)
{
    // Only whether a row exists matters, so the statement selects a constant.
    SqlQuery query(model.isSetTag);
    query.prepare(QString::fromUtf8(model.selectOne)).bindValue(QStringLiteral(":Key"), key).exec();
    return query.hasRecords();
}

// The stored value, or nothing when the key has no row.
optional<QString> find_value(const KeyValueModel& model, const char* tag, const QString& key)
{
    SqlQuery query(tag);
    query.prepare(QString::fromUtf8(model.selectValue)).bindValue(QStringLiteral(":Key"), key).exec();
    // Only a missing row counts as absent. A row whose Value is NULL is still present, and its
    // value is returned.
    if (!query.hasRecords())
        return {};
    return query.first().value<QString>(0);
}

QString get_value(const KeyValueModel& model, const QString& key, const QString& defaultValue)
{
    const optional<QString> value = find_value(model, model.getValueWithDefaultTag, key);
    // Example: with no row for "x", getValue("x", "5") gives "5". With a row storing an empty
    // text, it gives that text and the default is ignored.
    return value ? *value : defaultValue;
}

QString get_value(const KeyValueModel& model, const QString& key)
{
    // The strict form shares the tag of isSet.
    const optional<QString> value = find_value(model, model.isSetTag, key);
    if (!value) {
        // This gives, for example, "Key 'x' from KeyValue Model 'DatabaseManagerSettings' not
        // found"; model.name is used only here.
        throw std::runtime_error("Key '" + key.toStdString() + "' from KeyValue Model '" + model.name +
                                 "' not found");
    }
    return *value;
}

void set_value(const KeyValueModel& model, const QString& key, const QString& value)
{
    SqlQuery query(model.setValueTag);
    // A single statement both stores and replaces, so callers need not check isSet first.
    query.prepare(QString::fromUtf8(model.insertOrReplace))
        .bindValue(QStringLiteral(":Key"), key)
        .bindValue(QStringLiteral(":Value"), value)
        .exec();
}

void reset_value(const KeyValueModel& model, const QString& key)
{
    SqlQuery query(model.resetValueTag);
    // Deleting a key that has no row affects nothing and is no error.
    query.prepare(QString::fromUtf8(model.deleteKey)).bindValue(QStringLiteral(":Key"), key).exec();
}

} // namespace

// Each public method of both classes only forwards its model to the matching helper.
bool Settings::isSet(const QString& key)
{
    return is_set(kSettings, key);
}

QString Settings::getValue(const QString& key, const QString& defaultValue)
{
    return get_value(kSettings, key, defaultValue);
}

QString Settings::getValue(const QString& key)
{
    return get_value(kSettings, key);
}

void Settings::setValue(const QString& key, const QString& value)
{
    set_value(kSettings, key, value);
}

void Settings::resetValue(const QString& key)
{
    reset_value(kSettings, key);
}

bool DatabaseManagerSettings::isSet(const QString& key)
{
    return is_set(kDatabaseManagerSettings, key);
}

QString DatabaseManagerSettings::getValue(const QString& key, const QString& defaultValue)
{
    return get_value(kDatabaseManagerSettings, key, defaultValue);
}

QString DatabaseManagerSettings::getValue(const QString& key)
{
    return get_value(kDatabaseManagerSettings, key);
}

void DatabaseManagerSettings::setValue(const QString& key, const QString& value)
{
    set_value(kDatabaseManagerSettings, key, value);
}

void DatabaseManagerSettings::resetValue(const QString& key)
{
    reset_value(kDatabaseManagerSettings, key);
}

} // namespace DB
