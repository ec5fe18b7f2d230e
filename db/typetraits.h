#pragma once

// Rendering of column values as SQL literals (query builders, statement
// log), and the stored and JSON forms of date-times.
//
// Date-times are kept in UTC with whole seconds everywhere: the text stored
// in a column, the SQL literal and the JSON text are all made from the value
// converted to UTC, so equality and range conditions compare like with like.

#include "db/types.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <cstdio>
#include <stdexcept>
#include <string>

Q_DECLARE_METATYPE(DB::optional<int>)
Q_DECLARE_METATYPE(DB::optional<float>)

namespace DB {

namespace Internal {

[[noreturn]] void throw_cannot_convert(const char* typeName);

// The conversion rule shared by every renderer: a QVariant that Qt cannot
// convert to T throws; one that holds T gives it; any other is converted,
// falling back to T's zero value when the conversion fails.
template <typename T> T variant_to(const QVariant& value, const char* typeName)
{
    const int typeId = qMetaTypeId<T>();
    if (!value.canConvert(typeId))
        throw_cannot_convert(typeName);
    if (value.userType() == typeId)
        return value.value<T>();
    QVariant converted(value);
    if (!converted.convert(typeId))
        return T{};
    return converted.value<T>();
}

std::string format_int(long long value);
std::string format_unsigned(unsigned long long value);
std::string format_double(double value);

} // namespace Internal

template <typename T> struct TypeTraits;

template <> struct TypeTraits<int>
{
    static std::string toSqlLiteral(const QVariant& value);
    static std::string toSqlLiteral(int value) { return Internal::format_int(value); }
};

template <> struct TypeTraits<long long>
{
    static std::string toSqlLiteral(const QVariant& value);
    static std::string toSqlLiteral(long long value) { return Internal::format_int(value); }
};

template <> struct TypeTraits<float>
{
    static std::string toSqlLiteral(const QVariant& value);
    static std::string toSqlLiteral(float value) { return Internal::format_double(value); }
};

template <> struct TypeTraits<bool>
{
    static std::string toSqlLiteral(const QVariant& value);
    static std::string toSqlLiteral(bool value) { return value ? "1" : "0"; }
};

template <> struct TypeTraits<QString>
{
    static std::string toSqlLiteral(const QVariant& value);
    // UTF-8 in single quotes, every single quote doubled; nothing else is
    // escaped. A null or empty string gives ''.
    static std::string toSqlLiteral(const QString& value);
};

template <> struct TypeTraits<QByteArray>
{
    static std::string toSqlLiteral(const QVariant& value);
    // NULL for a null array, otherwise X'<lower-case hex>'.
    static std::string toSqlLiteral(const QByteArray& value);
};

template <> struct TypeTraits<QDateTime>
{
    static std::string toSqlLiteral(const QVariant& value);
    static std::string toSqlLiteral(const QDateTime& value);

    // The value a record holds: converted to UTC, milliseconds dropped.
    // A null or invalid date-time stays null.
    static QDateTime normalized(const QDateTime& value);

    // The stored text, "yyyy-MM-ddThh:mm:ssZ" of the UTC value; a null
    // QString for a null date-time (binds as SQL NULL).
    static QString toSqlText(const QDateTime& value);

    // Reads a stored column value back as a UTC date-time; NULL gives a null
    // date-time.
    static QDateTime fromSqlValue(const QVariant& value);

    // JSON null for a null date-time, else "yyyy-MM-dd hh:mm:ss" in UTC.
    static QJsonValue toJson(const QDateTime& value);

    // JSON null gives a null date-time; a string "yyyy-MM-dd" optionally
    // followed by one separator and "hh:mm:ss", "hh:mm" or "hh" is read as
    // UTC. Throws std::invalid_argument otherwise.
    static QDateTime fromJson(const QJsonValue& value);
};

template <> struct TypeTraits<optional<int>>
{
    static std::string toSqlLiteral(const QVariant& value);
    static std::string toSqlLiteral(const optional<int>& value)
    {
        return value ? Internal::format_int(*value) : std::string("NULL");
    }
};

template <> struct TypeTraits<optional<float>>
{
    static std::string toSqlLiteral(const QVariant& value);
    static std::string toSqlLiteral(const optional<float>& value)
    {
        return value ? Internal::format_double(*value) : std::string("NULL");
    }
};

// The renderer of a database enumeration: its stored number in decimal. A
// record declares its enumeration as a Qt meta-type under the qualified name
// and derives its traits from this template:
//
//     Q_DECLARE_METATYPE(DB::DoorSize)
//     template <> struct TypeTraits<DB::DoorSize> : EnumTypeTraits<DB::DoorSize> {};
//
// The number is not checked against the enumeration's listed values.
template <typename E> struct EnumTypeTraits
{
    static std::string toSqlLiteral(const QVariant& value)
    {
        const int typeId = qMetaTypeId<E>();
        if (value.userType() == typeId)
            return toSqlLiteral(value.value<E>());
        if (!value.canConvert(typeId) || !value.canConvert<int>())
            Internal::throw_cannot_convert(QMetaType::typeName(typeId));
        bool ok = false;
        const int number = value.toInt(&ok);
        return Internal::format_int(ok ? number : 0);
    }
    static std::string toSqlLiteral(E value) { return Internal::format_int(static_cast<int>(value)); }
};

// The renderer of a nullable enumeration column, declared with the
// enumeration by the record:
//
//     Q_DECLARE_METATYPE(DB::optional<DB::PaymentStatus>)
//     template <> struct TypeTraits<optional<DB::PaymentStatus>> : OptionalEnumTypeTraits<DB::PaymentStatus> {};
//
// NULL for a null variant or an empty optional, otherwise the number of the
// optional's value or of the enumeration value the variant holds; a variant
// that is neither throws "Invalid QVariant, can not convert to 'optional<T>'".
template <typename E> struct OptionalEnumTypeTraits
{
    static std::string toSqlLiteral(const QVariant& value)
    {
        if (value.isNull())
            return "NULL";
        if (value.userType() == qMetaTypeId<optional<E>>())
            return toSqlLiteral(value.value<optional<E>>());
        if (!value.canConvert(qMetaTypeId<E>()) || !value.canConvert<int>())
            Internal::throw_cannot_convert("optional<T>");
        return EnumTypeTraits<E>::toSqlLiteral(value);
    }
    static std::string toSqlLiteral(const optional<E>& value)
    {
        return value ? EnumTypeTraits<E>::toSqlLiteral(*value) : std::string("NULL");
    }
};

struct TypeUtils
{
    // Renders by the type the QVariant holds; a null QVariant of any type is
    // NULL. An unsupported type logs "[DB] Invalid QVariant type" and throws
    // std::runtime_error "Invalid QVariant type".
    static std::string toSqlLiteral(const QVariant& value);
};

} // namespace DB
