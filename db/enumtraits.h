#pragma once

// Database enumerations. Each record header specialises enum_traits for its
// enumerations with two arrays of equal length in one order:
//
//     template <> struct enum_traits<DB::DoorSize>
//     {
//         static constexpr std::array<DB::DoorSize, 4> values{...};
//         static constexpr std::array<const char*, 4> names{"SMALL", ...};
//     };
//
// Setters accept only listed values; JSON carries the names.

#include "db/errors.h"

#include <QJsonValue>
#include <QString>

#include <iterator>
#include <stdexcept>

namespace DB {

template <typename E> struct enum_traits;

// True when value is one of the enumeration's listed values.
template <typename E> bool enum_is_valid(E value)
{
    for (const auto& listed : enum_traits<E>::values) {
        if (listed == value)
            return true;
    }
    return false;
}

// The setter check of an enumeration column: "Invalid enum value".
template <typename E> void enum_check(E value)
{
    if (!enum_is_valid(value))
        throw BaseError("Invalid enum value");
}

// The name at the value's position in the names table.
template <typename E> const char* enum_name(E value)
{
    const auto& values = enum_traits<E>::values;
    const auto& names = enum_traits<E>::names;
    static_assert(std::size(enum_traits<E>::values) == std::size(enum_traits<E>::names),
                  "every enumeration value needs one name");
    for (std::size_t i = 0; i < std::size(values); ++i) {
        if (values[i] == value)
            return names[i];
    }
    throw std::invalid_argument("Could not find enum name with the provided value");
}

template <typename E> QJsonValue enum_to_json(E value)
{
    return QJsonValue(QString::fromUtf8(enum_name(value)));
}

// The value whose name equals the text, compared case-sensitively in table
// order. The whole text counts: one that only begins with a name, up to a
// NUL, names nothing.
template <typename E> E enum_from_name(const QString& name)
{
    const auto& values = enum_traits<E>::values;
    const auto& names = enum_traits<E>::names;
    for (std::size_t i = 0; i < std::size(values); ++i) {
        if (name == QString::fromUtf8(names[i]))
            return values[i];
    }
    throw std::invalid_argument("Could not find enum value with the provided name");
}

// An enumeration column accepts a JSON string only (null is refused too).
template <typename E> E enum_from_json(const QJsonValue& value)
{
    if (!value.isString())
        throw std::invalid_argument("could not decode value as string");
    return enum_from_name<E>(value.toString());
}

} // namespace DB
