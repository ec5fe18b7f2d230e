/*
 * Forwards every typed JSON read to the DB::common accessor of the same shape, so the value,
 * member and position forms share one set of type checks and error messages with the database
 * layer. The value form of getString is the only one that adds a step of its own before
 * forwarding.
 */
#include "cluster/jsonaccessors.h"

#include "db/common.h"

// The typed forms read exactly as the database layer's accessors do, with
// the same messages; only the value form of getString differs.

QJsonValue getValue(const QJsonObject& object, const QString& key)
{
    return DB::common::getValue(object, key);
}

// The position is passed on unchanged: range checks, negative positions included, are left
// entirely to DB::common.
QJsonValue getValue(const QJsonArray& array, int position)
{
    return DB::common::getValue(array, position);
}

// clang-format off
bool getBool(const QJsonValue& value) { return DB::common::getBool(value); }
bool getBool(const QJsonObject& object, const QString& key) { return DB::common::getBool(object, key); }
bool getBool(const QJsonArray& array, int position) { return DB::common::getBool(array, position); }

int getInt(const QJsonValue& value) { return DB::common::getInt(value); }
int getInt(const QJsonObject& object, const QString& key) { return DB::common::getInt(object, key); }
int getInt(const QJsonArray& array, int position) { return DB::common::getInt(array, position); }

double getDouble(const QJsonValue& value) { return DB::common::getDouble(value); }
double getDouble(const QJsonObject& object, const QString& key) { return DB::common::getDouble(object, key); }
double getDouble(const QJsonArray& array, int position) { return DB::common::getDouble(array, position); }

// JSON null is answered here with a null QString and never reaches DB::common; any other value,
// including a number or a boolean, goes on to DB::common::getString and its check. The member and
// position forms below do not pass through this overload, so a member or array element holding
// null still goes straight to DB::common and is judged there.
QString getString(const QJsonValue& value) { return value.isNull() ? QString() : DB::common::getString(value); }
QString getString(const QJsonObject& object, const QString& key) { return DB::common::getString(object, key); }
QString getString(const QJsonArray& array, int position) { return DB::common::getString(array, position); }

QJsonObject getObject(const QJsonValue& value) { return DB::common::getObject(value); }
QJsonObject getObject(const QJsonObject& object, const QString& key) { return DB::common::getObject(object, key); }
QJsonObject getObject(const QJsonArray& array, int position) { return DB::common::getObject(array, position); }

QJsonArray getArray(const QJsonValue& value) { return DB::common::getArray(value); }
QJsonArray getArray(const QJsonObject& object, const QString& key) { return DB::common::getArray(object, key); }
QJsonArray getArray(const QJsonArray& array, int position) { return DB::common::getArray(array, position); }
// clang-format on
