/*
 * Implements the literal renderers, date-time conversions and variant dispatcher declared in
 * typetraits.h. Each QVariant overload sends the value through variant_to, which throws on a type
 * Qt cannot convert, then passes the typed value to the typed overload or a format_ helper, so
 * both paths give the same text. Date-times are converted to UTC before they become stored text, a
 * literal or JSON, and reading from SQL or JSON gives UTC back. optional_literal serves the
 * nullable int and float columns, and TypeUtils::toSqlLiteral picks a renderer from the type the
 * variant holds.
 */
#include "db/typetraits.h"

#include <QDate>
#include <QDebug>
#include <QTime>

namespace DB {

namespace Internal {

void throw_cannot_convert(const char* typeName)
{
    throw std::invalid_argument(std::string("Invalid QVariant, can not convert to '") +
                                (typeName ? typeName : "") + "'");
}

std::string format_int(long long value)
{
    return std::to_string(value);
}

std::string format_unsigned(unsigned long long value)
{
    return std::to_string(value);
}

// The first snprintf call only measures: with a null buffer it returns the length without the
// terminator, for example 8 for 1.5 ("1.500000"). The second call gets size + 1 so the terminating
// null fits and no digit is cut off.
std::string format_double(double value)
{
    // "%f": six digits after the decimal point.
    const int length = std::snprintf(nullptr, 0, "%f", value);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(&text[0], text.size() + 1, "%f", value);
    return text;
}

} // namespace Internal

namespace {

const QString kSqlDateTimeFormat = QStringLiteral("yyyy-MM-dd'T'hh:mm:ss'Z'");
const QString kJsonDateTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

} // namespace

std::string TypeTraits<int>::toSqlLiteral(const QVariant& value)
{
    return Internal::format_int(Internal::variant_to<int>(value, "int"));
}

std::string TypeTraits<long long>::toSqlLiteral(const QVariant& value)
{
    return Internal::format_int(Internal::variant_to<qlonglong>(value, "long long int"));
}

std::string TypeTraits<float>::toSqlLiteral(const QVariant& value)
{
    return Internal::format_double(Internal::variant_to<float>(value, "float"));
}

std::string TypeTraits<bool>::toSqlLiteral(const QVariant& value)
{
    return toSqlLiteral(Internal::variant_to<bool>(value, "bool"));
}

std::string TypeTraits<QString>::toSqlLiteral(const QVariant& value)
{
    return toSqlLiteral(Internal::variant_to<QString>(value, "QString"));
}

// The loop works byte by byte over the UTF-8 form. A quote byte never occurs inside a multi-byte
// UTF-8 sequence, so only real quotes are doubled: it's becomes 'it''s'.
std::string TypeTraits<QString>::toSqlLiteral(const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    std::string literal;
    literal.reserve(static_cast<std::size_t>(utf8.size()) + 2);
    literal += '\'';
    for (const char c : utf8) {
        literal += c;
        if (c == '\'')
            literal += '\'';
    }
    literal += '\'';
    return literal;
}

std::string TypeTraits<QByteArray>::toSqlLiteral(const QVariant& value)
{
    return toSqlLiteral(Internal::variant_to<QByteArray>(value, "QByteArray"));
}

std::string TypeTraits<QByteArray>::toSqlLiteral(const QByteArray& value)
{
    // Only a null array gives NULL. An empty but non-null array gives X''.
    if (value.isNull())
        return "NULL";
    return "X'" + value.toHex().toStdString() + "'";
}

std::string TypeTraits<QDateTime>::toSqlLiteral(const QVariant& value)
{
    return toSqlLiteral(Internal::variant_to<QDateTime>(value, "QDateTime"));
}

// The literal is the stored text in quotes, so it compares equal to what a save wrote. A null
// date-time gives '' rather than NULL, because toSqlText returns a null QString and the QString
// renderer quotes it as empty.
std::string TypeTraits<QDateTime>::toSqlLiteral(const QDateTime& value)
{
    return TypeTraits<QString>::toSqlLiteral(toSqlText(value));
}

QDateTime TypeTraits<QDateTime>::normalized(const QDateTime& value)
{
    if (!value.isValid())
        return QDateTime();
    QDateTime utc = value.toUTC();
    const QTime time = utc.time();
    // The value is converted to UTC first, then its time is rebuilt from hours, minutes and
    // seconds only, so 10:15:30.750 becomes 10:15:30.
    utc.setTime(QTime(time.hour(), time.minute(), time.second()));
    return utc;
}

QString TypeTraits<QDateTime>::toSqlText(const QDateTime& value)
{
    if (!value.isValid())
        return QString();
    return value.toUTC().toString(kSqlDateTimeFormat);
}

QDateTime TypeTraits<QDateTime>::fromSqlValue(const QVariant& value)
{
    if (value.isNull())
        return QDateTime();
    // A driver that already returns a QDateTime skips parsing. Stored text is parsed as ISO with
    // optional milliseconds, and text that does not parse gives a null date-time instead of
    // throwing.
    if (value.userType() == QMetaType::QDateTime)
        return value.toDateTime().toUTC();
    const QString text = value.toString();
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return QDateTime();
    // A text without a zone was written as UTC.
    if (parsed.timeSpec() == Qt::LocalTime)
        parsed.setTimeSpec(Qt::UTC);
    return parsed.toUTC();
}

QJsonValue TypeTraits<QDateTime>::toJson(const QDateTime& value)
{
    // This form uses a blank separator and no zone suffix, so it differs from the stored text,
    // which has T and Z.
    if (!value.isValid())
        return QJsonValue(QJsonValue::Null);
    return QJsonValue(value.toUTC().toString(kJsonDateTimeFormat));
}

QDateTime TypeTraits<QDateTime>::fromJson(const QJsonValue& value)
{
    if (value.isNull())
        return QDateTime();
    if (!value.isString())
        throw std::invalid_argument("could not decode value as string");

    const QString text = value.toString();
    // The first ten characters must form a valid date, otherwise the call throws before any time
    // is tried.
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        throw std::invalid_argument("could not decode string as datetime, format error on date part");

    // The character after the date (a blank, a T or anything else) is
    // skipped; whatever follows the time is ignored.
    QTime time = QTime::fromString(text.mid(11, 8), QStringLiteral("hh:mm:ss"));
    // The time formats are tried from longest to shortest, and the first valid one is kept.
    if (!time.isValid())
        time = QTime::fromString(text.mid(11, 5), QStringLiteral("hh:mm"));
    if (!time.isValid())
        time = QTime::fromString(text.mid(11, 2), QStringLiteral("hh"));
    // A text of exactly ten characters is a bare date and gets midnight. A longer text whose time
    // part matches none of the three formats throws.
    if (!time.isValid()) {
        if (text.size() != 10)
            throw std::invalid_argument("could not decode string as datetime, format error on time part");
        time = QTime(0, 0);
    }
    return QDateTime(date, time, Qt::UTC);
}

namespace {

// The checks run in order: a null variant gives NULL; a variant holding optional<T> uses the typed
// renderer; one convertible to optional<T> is converted, giving NULL if the conversion fails; a
// plain T renders as its number; anything else throws.
template <typename T> std::string optional_literal(const QVariant& value, const char* plainName)
{
    if (value.isNull())
        return "NULL";
    const int optionalType = qMetaTypeId<optional<T>>();
    if (value.userType() == optionalType) {
        const optional<T> held = value.value<optional<T>>();
        return TypeTraits<optional<T>>::toSqlLiteral(held);
    }
    if (value.canConvert(optionalType)) {
        QVariant converted(value);
        if (!converted.convert(optionalType))
            return "NULL";
        return TypeTraits<optional<T>>::toSqlLiteral(converted.value<optional<T>>());
    }
    if (value.canConvert(qMetaTypeId<T>()))
        return TypeTraits<T>::toSqlLiteral(value);
    Q_UNUSED(plainName)
    Internal::throw_cannot_convert("optional<T>");
}

} // namespace

std::string TypeTraits<optional<int>>::toSqlLiteral(const QVariant& value)
{
    return optional_literal<int>(value, "int");
}

std::string TypeTraits<optional<float>>::toSqlLiteral(const QVariant& value)
{
    return optional_literal<float>(value, "float");
}

std::string TypeUtils::toSqlLiteral(const QVariant& value)
{
    // The null check comes before the switch, so a null variant of any type, even one the switch
    // does not list, renders as NULL.
    if (value.isNull())
        return "NULL";
    switch (static_cast<QMetaType::Type>(value.userType())) {
    case QMetaType::Bool:
        return TypeTraits<bool>::toSqlLiteral(Internal::variant_to<bool>(value, "bool"));
    case QMetaType::Int:
        return Internal::format_int(Internal::variant_to<int>(value, "int"));
    case QMetaType::UInt:
        // Unsigned values go through format_unsigned, so numbers above the signed range keep their
        // digits.
        return Internal::format_unsigned(Internal::variant_to<uint>(value, "unsigned int"));
    case QMetaType::LongLong:
        return Internal::format_int(Internal::variant_to<qlonglong>(value, "long long int"));
    case QMetaType::ULongLong:
        return Internal::format_unsigned(Internal::variant_to<qulonglong>(value, "unsigned long long int"));
    case QMetaType::Float:
        return Internal::format_double(Internal::variant_to<float>(value, "float"));
    case QMetaType::Double:
        return Internal::format_double(Internal::variant_to<double>(value, "double"));
    case QMetaType::QByteArray:
        return TypeTraits<QByteArray>::toSqlLiteral(Internal::variant_to<QByteArray>(value, "QByteArray"));
    case QMetaType::QDateTime:
        return TypeTraits<QDateTime>::toSqlLiteral(Internal::variant_to<QDateTime>(value, "QDateTime"));
    case QMetaType::QString:
        return TypeTraits<QString>::toSqlLiteral(Internal::variant_to<QString>(value, "QString"));
    // Types the switch does not list, including record enumerations and optionals, end up here and
    // throw. Those go through their own TypeTraits instead.
    default:
        break;
    }
    qCritical() << "[DB] Invalid QVariant type" << value.typeName();
    throw std::runtime_error("Invalid QVariant type");
}

} // namespace DB
