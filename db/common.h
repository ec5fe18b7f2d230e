#pragma once

// Typed access to Qt JSON values, object entries and array positions. A
// missing entry or a value of the wrong JSON type throws
// std::invalid_argument with a message that names the entry.

#include "db/types.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace DB::common {

// "unknown entry '<key>' in object"
QJsonValue getValue(const QJsonObject& object, const QString& key);
// "unknown position '<index>' in array" for an index at or past the end; a
// negative index yields an undefined value, which every typed form rejects.
QJsonValue getValue(const QJsonArray& array, int index);

bool getBool(const QJsonValue& value);
bool getBool(const QJsonObject& object, const QString& key);
bool getBool(const QJsonArray& array, int index);

int getInt(const QJsonValue& value);
int getInt(const QJsonObject& object, const QString& key);
int getInt(const QJsonArray& array, int index);

double getDouble(const QJsonValue& value);
double getDouble(const QJsonObject& object, const QString& key);
double getDouble(const QJsonArray& array, int index);

QString getString(const QJsonValue& value);
QString getString(const QJsonObject& object, const QString& key);
QString getString(const QJsonArray& array, int index);

QJsonObject getObject(const QJsonValue& value);
QJsonObject getObject(const QJsonObject& object, const QString& key);
QJsonObject getObject(const QJsonArray& array, int index);

QJsonArray getArray(const QJsonValue& value);
QJsonArray getArray(const QJsonObject& object, const QString& key);
QJsonArray getArray(const QJsonArray& array, int index);

// Only an explicit JSON null counts as null: a missing entry still throws
// the lookup error, and an undefined value is of the wrong type.
optional<bool> getBoolOrNull(const QJsonValue& value);
optional<bool> getBoolOrNull(const QJsonObject& object, const QString& key);
optional<bool> getBoolOrNull(const QJsonArray& array, int index);

optional<int> getIntOrNull(const QJsonValue& value);
optional<int> getIntOrNull(const QJsonObject& object, const QString& key);
optional<int> getIntOrNull(const QJsonArray& array, int index);

optional<double> getDoubleOrNull(const QJsonValue& value);
optional<double> getDoubleOrNull(const QJsonObject& object, const QString& key);
optional<double> getDoubleOrNull(const QJsonArray& array, int index);

// A null QString for JSON null.
QString getStringOrNull(const QJsonValue& value);
QString getStringOrNull(const QJsonObject& object, const QString& key);
QString getStringOrNull(const QJsonArray& array, int index);

} // namespace DB::common
