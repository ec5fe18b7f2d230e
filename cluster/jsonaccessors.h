#pragma once

// Typed reads of the JSON exchanged with the master. A missing member or
// position, or a value of the wrong JSON type, throws std::invalid_argument
// with a message naming it; remote method handlers let it escape, and the
// RPC server turns it into an error reply.
//
// Unlike the database layer's DB::common accessors, the value form of
// getString reads JSON null as a null string. Numbers are never parsed out
// of strings, and booleans and numbers never stand in for each other.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// "unknown entry '<key>' in object"; a member holding null is present.
QJsonValue getValue(const QJsonObject& object, const QString& key);
// "unknown position '<n>' in array" at or past the end; a negative position
// reads as undefined, which every typed form rejects.
QJsonValue getValue(const QJsonArray& array, int position);

bool getBool(const QJsonValue& value);
bool getBool(const QJsonObject& object, const QString& key);
bool getBool(const QJsonArray& array, int position);

// Any number is accepted; one with a fraction or outside the 32-bit range
// reads as 0, as Qt converts it.
int getInt(const QJsonValue& value);
int getInt(const QJsonObject& object, const QString& key);
int getInt(const QJsonArray& array, int position);

double getDouble(const QJsonValue& value);
double getDouble(const QJsonObject& object, const QString& key);
double getDouble(const QJsonArray& array, int position);

// The value form accepts null (a null string); the member and position
// forms do not.
QString getString(const QJsonValue& value);
QString getString(const QJsonObject& object, const QString& key);
QString getString(const QJsonArray& array, int position);

QJsonObject getObject(const QJsonValue& value);
QJsonObject getObject(const QJsonObject& object, const QString& key);
QJsonObject getObject(const QJsonArray& array, int position);

QJsonArray getArray(const QJsonValue& value);
QJsonArray getArray(const QJsonObject& object, const QString& key);
QJsonArray getArray(const QJsonArray& array, int position);
