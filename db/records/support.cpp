#include "db/records/support.h"

#include "diagnostics/debugengine.h"

#include <QJsonValue>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace DB::Records {

namespace {

constexpr const char* kLifeCycleCategory = "DB::Object::life_cycle";

[[noreturn]] void not_numeric()
{
    throw std::invalid_argument("could not decode value as numeric");
}

// Truncates toward zero, refusing what the integer type cannot hold.
template <typename Int> Int truncate_number(const QJsonValue& value)
{
    if (!value.isDouble())
        not_numeric();
    const double number = std::trunc(value.toDouble());
    if (!std::isfinite(number) || number < static_cast<double>(std::numeric_limits<Int>::min()) ||
        number >= -static_cast<double>(std::numeric_limits<Int>::min()))
        not_numeric();
    return static_cast<Int>(number);
}

} // namespace

bool same(const QString& a, const QString& b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    return a == b;
}

bool same(const QByteArray& a, const QByteArray& b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    return a == b;
}

bool same(const QDateTime& a, const QDateTime& b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    return a == b;
}

int json_to_int(const QJsonValue& value)
{
    return truncate_number<int>(value);
}

long long json_to_int64(const QJsonValue& value)
{
    return truncate_number<long long>(value);
}

float json_to_float(const QJsonValue& value)
{
    if (!value.isDouble())
        not_numeric();
    return static_cast<float>(value.toDouble());
}

optional<int> json_to_optional_int(const QJsonValue& value)
{
    if (value.isNull())
        return {};
    return json_to_int(value);
}

optional<float> json_to_optional_float(const QJsonValue& value)
{
    if (value.isNull())
        return {};
    return json_to_float(value);
}

bool json_to_bool(const QJsonValue& value)
{
    if (!value.isBool())
        throw std::invalid_argument("could not decode value as boolean");
    return value.toBool();
}

QString json_to_string(const QJsonValue& value)
{
    if (value.isNull())
        return QString();
    if (!value.isString())
        throw std::invalid_argument("could not decode value as string");
    return value.toString();
}

QByteArray json_to_bytes(const QJsonValue& value)
{
    if (value.isNull())
        return QByteArray();
    if (!value.isString())
        throw std::invalid_argument("could not decode value as string");
    return QByteArray::fromBase64(value.toString().toUtf8());
}

QJsonValue to_json(int value)
{
    return QJsonValue(value);
}

QJsonValue to_json(long long value)
{
    return QJsonValue(static_cast<qint64>(value));
}

QJsonValue to_json(float value)
{
    return QJsonValue(static_cast<double>(value));
}

QJsonValue to_json(bool value)
{
    return QJsonValue(value);
}

QJsonValue to_json(const QString& value)
{
    return value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

QJsonValue to_json(const QByteArray& value)
{
    return value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(QString::fromLatin1(value.toBase64()));
}

QJsonValue to_json(const optional<int>& value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue to_json(const optional<float>& value)
{
    return value ? QJsonValue(static_cast<double>(*value)) : QJsonValue(QJsonValue::Null);
}

bool life_cycle_enabled()
{
    return static_cast<bool>(DebugEngine::is_debug_enabled_for(kLifeCycleCategory));
}

struct Internal::LifeCycleContext::Private
{
    DebugEngine::LogInfo info;
    DebugEngine::LogInfo::Context context;

    Private() : info(DebugEngine::is_debug_enabled_for(kLifeCycleCategory)), context(info.set_context()) {}
};

Internal::LifeCycleContext::LifeCycleContext() : d(new Private) {}

Internal::LifeCycleContext::~LifeCycleContext()
{
    delete d;
}

void unknown_concrete_instance(const char* message)
{
    qCritical().noquote() << message;
    throw BaseError("Internal error: found unknown concrete instance");
}

void existing_object_not_found()
{
    throw BaseError("Internal error: existing object could not be found by primary key");
}

void missing_field_value(const char* table, const char* column)
{
    qCritical().noquote() << QStringLiteral("[DB::%1::save] Missing field value for %2")
                                 .arg(QString::fromUtf8(table), QString::fromUtf8(column));
    NotNullValidationError error(std::string("The field '") + table + "' can not be null");
    error.field = QByteArray(column);
    throw error;
}

void invalid_order_by_field(const char* table, const std::string& name)
{
    const std::string prefix = std::string("[DB::") + table + "::getAll] Invalid Order By Field";
    qCritical().noquote() << QString::fromStdString(prefix + ":") << QString::fromStdString(name);
    throw BaseError(prefix);
}

void check_removable(bool persisted)
{
    if (!persisted)
        throw std::logic_error("DB::Object have not been persisted so it can not be deleted");
}

void soft_remove_not_supported()
{
    throw BaseError("DB::RemoveMode::SOFT not supported in this model");
}

void unknown_remove_mode()
{
    throw BaseError("Unknown DB::RemoveMode");
}

} // namespace DB::Records
