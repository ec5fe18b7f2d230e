/*
 * Typed readers for Qt JSON values, object entries and array positions. Each getter looks the
 * value up by key or index, checks its JSON type with a small decode lambda that reports success
 * through a bool, and returns the converted value. On failure it throws std::invalid_argument with
 * a message naming the expected type and the key or index. A missing key or an index at or past
 * the end fails in the lookup, before any type check. The OrNull forms also accept an explicit
 * JSON null.
 */
#include "db/common.h"

#include <stdexcept>

namespace DB::common {

namespace {

// Every error in this file leaves through here, as UTF-8 text, because std::invalid_argument holds
// a narrow string.
[[noreturn]] void fail(const QString& message)
{
    throw std::invalid_argument(message.toUtf8().toStdString());
}

// The three wordings of a wrong-type error, for a value, an object entry
// and an array position.
[[noreturn]] void fail_value(const char* what)
{
    fail(QStringLiteral("could not decode value as %1").arg(QLatin1String(what)));
}

[[noreturn]] void fail_entry(const QString& key, const char* what)
{
    fail(QStringLiteral("could not decode entry '%1' in object as %2").arg(key, QLatin1String(what)));
}

[[noreturn]] void fail_position(int index, const char* what)
{
    // The chained arg calls fill %1 with the index first and then %2 with the type name. For
    // example, index 3 and "int" give "could not decode position '3' in array as int".
    fail(QStringLiteral("could not decode position '%1' in array as %2").arg(index).arg(QLatin1String(what)));
}

// Each typed accessor is one decoding function plus the name used in its
// messages; the three access forms share it.
template <typename Decode> auto on_value(const QJsonValue& value, const char* what, Decode decode)
{
    // ok starts false, so a decoder that never sets it counts as a failure.
    bool ok = false;
    auto result = decode(value, ok);
    if (!ok)
        fail_value(what);
    return result;
}

template <typename Decode>
auto on_entry(const QJsonObject& object, const QString& key, const char* what, Decode decode)
{
    bool ok = false;
    // getValue throws its own "unknown entry" error first, so a missing key never reaches the
    // decoder or the type message.
    auto result = decode(getValue(object, key), ok);
    if (!ok)
        fail_entry(key, what);
    return result;
}

template <typename Decode>
auto on_position(const QJsonArray& array, int index, const char* what, Decode decode)
{
    bool ok = false;
    auto result = decode(getValue(array, index), ok);
    if (!ok)
        fail_position(index, what);
    return result;
}

const auto decodeBool = [](const QJsonValue& value, bool& ok) {
    ok = value.isBool();
    return value.toBool();
};
// Any JSON number passes the check. The int conversion, with 0 as its fallback, is left to Qt.
const auto decodeInt = [](const QJsonValue& value, bool& ok) {
    ok = value.isDouble();
    return value.toInt(0);
};
const auto decodeDouble = [](const QJsonValue& value, bool& ok) {
    ok = value.isDouble();
    return value.toDouble();
};
const auto decodeString = [](const QJsonValue& value, bool& ok) {
    ok = value.isString();
    return value.toString();
};
const auto decodeObject = [](const QJsonValue& value, bool& ok) {
    ok = value.isObject();
    return value.toObject();
};
const auto decodeArray = [](const QJsonValue& value, bool& ok) {
    ok = value.isArray();
    return value.toArray();
};

// Wraps a decoder so that JSON null succeeds with an empty optional, and anything else goes to the
// wrapped decoder. The optional's type follows what that decoder returns, and so does its ok flag.
template <typename Decode> auto or_null(Decode decode)
{
    return [decode](const QJsonValue& value, bool& ok) {
        using Result = optional<decltype(decode(value, ok))>;
        if (value.isNull()) {
            ok = true;
            return Result();
        }
        return Result(decode(value, ok));
    };
}

// Kept apart from or_null because the result is a QString rather than an optional. JSON null comes
// back as a default-constructed QString.
const auto decodeStringOrNull = [](const QJsonValue& value, bool& ok) {
    if (value.isNull()) {
        ok = true;
        return QString();
    }
    return decodeString(value, ok);
};

// These names follow "as" in the error messages. For example, a wrong type in getIntOrNull reads
// "could not decode value as int or null".
constexpr const char* kBoolean = "boolean";
constexpr const char* kInt = "int";
constexpr const char* kDouble = "double";
constexpr const char* kString = "string";
constexpr const char* kObject = "object";
constexpr const char* kArray = "array";
constexpr const char* kBooleanOrNull = "boolean or null";
constexpr const char* kIntOrNull = "int or null";
constexpr const char* kDoubleOrNull = "double or null";
constexpr const char* kStringOrNull = "string or null";

} // namespace

QJsonValue getValue(const QJsonObject& object, const QString& key)
{
    // constFind tells an absent key from a key holding null. Without it, the key would reach the
    // decoder as an undefined value and get a type error instead.
    const auto found = object.constFind(key);
    if (found == object.constEnd())
        fail(QStringLiteral("unknown entry '%1' in object").arg(key));
    return found.value();
}

QJsonValue getValue(const QJsonArray& array, int index)
{
    // Only the upper bound is checked. With two elements, index 2 fails here with "unknown
    // position '2' in array".
    if (index >= array.size())
        fail(QStringLiteral("unknown position '%1' in array").arg(index));
    // A negative index gives an undefined value.
    return array.at(index);
}

// clang-format off
bool getBool(const QJsonValue& value) { return on_value(value, kBoolean, decodeBool); }
bool getBool(const QJsonObject& object, const QString& key) { return on_entry(object, key, kBoolean, decodeBool); }
bool getBool(const QJsonArray& array, int index) { return on_position(array, index, kBoolean, decodeBool); }

int getInt(const QJsonValue& value) { return on_value(value, kInt, decodeInt); }
int getInt(const QJsonObject& object, const QString& key) { return on_entry(object, key, kInt, decodeInt); }
int getInt(const QJsonArray& array, int index) { return on_position(array, index, kInt, decodeInt); }

double getDouble(const QJsonValue& value) { return on_value(value, kDouble, decodeDouble); }
double getDouble(const QJsonObject& object, const QString& key) { return on_entry(object, key, kDouble, decodeDouble); }
double getDouble(const QJsonArray& array, int index) { return on_position(array, index, kDouble, decodeDouble); }

QString getString(const QJsonValue& value) { return on_value(value, kString, decodeString); }
QString getString(const QJsonObject& object, const QString& key) { return on_entry(object, key, kString, decodeString); }
QString getString(const QJsonArray& array, int index) { return on_position(array, index, kString, decodeString); }

QJsonObject getObject(const QJsonValue& value) { return on_value(value, kObject, decodeObject); }
QJsonObject getObject(const QJsonObject& object, const QString& key) { return on_entry(object, key, kObject, decodeObject); }
QJsonObject getObject(const QJsonArray& array, int index) { return on_position(array, index, kObject, decodeObject); }

QJsonArray getArray(const QJsonValue& value) { return on_value(value, kArray, decodeArray); }
QJsonArray getArray(const QJsonObject& object, const QString& key) { return on_entry(object, key, kArray, decodeArray); }
QJsonArray getArray(const QJsonArray& array, int index) { return on_position(array, index, kArray, decodeArray); }

// Each call builds a fresh or_null wrapper around the plain decoder, so null handling is the same
// for all three access forms.
optional<bool> getBoolOrNull(const QJsonValue& value) { return on_value(value, kBooleanOrNull, or_null(decodeBool)); }
optional<bool> getBoolOrNull(const QJsonObject& object, const QString& key) { return on_entry(object, key, kBooleanOrNull, or_null(decodeBool)); }
optional<bool> getBoolOrNull(const QJsonArray& array, int index) { return on_position(array, index, kBooleanOrNull, or_null(decodeBool)); }

optional<int> getIntOrNull(const QJsonValue& value) { return on_value(value, kIntOrNull, or_null(decodeInt)); }
optional<int> getIntOrNull(const QJsonObject& object, const QString& key) { return on_entry(object, key, kIntOrNull, or_null(decodeInt)); }
optional<int> getIntOrNull(const QJsonArray& array, int index) { return on_position(array, index, kIntOrNull, or_null(decodeInt)); }

optional<double> getDoubleOrNull(const QJsonValue& value) { return on_value(value, kDoubleOrNull, or_null(decodeDouble)); }
optional<double> getDoubleOrNull(const QJsonObject& object, const QString& key) { return on_entry(object, key, kDoubleOrNull, or_null(decodeDouble)); }
optional<double> getDoubleOrNull(const QJsonArray& array, int index) { return on_position(array, index, kDoubleOrNull, or_null(decodeDouble)); }

QString getStringOrNull(const QJsonValue& value) { return on_value(value, kStringOrNull, decodeStringOrNull); }
QString getStringOrNull(const QJsonObject& object, const QString& key) { return on_entry(object, key, kStringOrNull, decodeStringOrNull); }
QString getStringOrNull(const QJsonArray& array, int index) { return on_position(array, index, kStringOrNull, decodeStringOrNull); }
// clang-format on

} // namespace DB::common
