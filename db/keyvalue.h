#pragma once

// The two key/value tables of text settings. Each reader owns its keys and
// defaults; values are stored and read as text.

#include <QString>

namespace DB {

// Table Settings: every run-time setting of the system.
class Settings
{
public:
    static bool isSet(const QString& key);
    // The stored text (a NULL value reads as a null string); defaultValue
    // only when the key has no row.
    static QString getValue(const QString& key, const QString& defaultValue);
    // Throws std::runtime_error "Key '<key>' from KeyValue Model 'Settings'
    // not found" when the key has no row.
    static QString getValue(const QString& key);
    // Stores or replaces the key's row.
    static void setValue(const QString& key, const QString& value);
    // Removes the key's row; a missing key is no error.
    static void resetValue(const QString& key);
};

// Table DatabaseManagerSettings: the database manager's own settings.
class DatabaseManagerSettings
{
public:
    static bool isSet(const QString& key);
    static QString getValue(const QString& key, const QString& defaultValue);
    static QString getValue(const QString& key);
    static void setValue(const QString& key, const QString& value);
    static void resetValue(const QString& key);
};

} // namespace DB
