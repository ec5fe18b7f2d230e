/*
 * Implements the record helpers declared in the header. Values compare with null kept apart from
 * empty, and column values convert to and from JSON, with integers range-checked after truncation.
 * Error reporters log where needed and then throw. Life-cycle logging is gated by one debug
 * category. QueryBuilderState gathers conditions, sort terms, limit, offset and flags, and renders
 * them in a fixed order into either the SELECT text or a count query.
 */
#include "db/records/support.h"

#include "db/sqlquery.h"
#include "diagnostics/debugengine.h"

#include <QJsonValue>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace DB::Records {

namespace {

// Shared by life_cycle_enabled and LifeCycleContext, so the check and the logging context use the
// same debug switch.
constexpr const char* kLifeCycleCategory = "DB::Object::life_cycle";

[[noreturn]] void not_numeric()
{
    throw std::invalid_argument("could not decode value as numeric");
}

// Truncates toward zero, refusing what the integer type cannot hold.
template <typename Int> Int truncate_number(const QJsonValue& value)
{
    // A QJsonValue number always reports isDouble, so strings, booleans, null and undefined values
    // are refused here.
    if (!value.isDouble())
        not_numeric();
    const double number = std::trunc(value.toDouble());
    // The lower bound, min, is a power of two and exact as a double; the upper bound is -min,
    // exclusive, because max of a 64-bit type is not exact as a double. For int, 2147483647.9
    // truncates to 2147483647 and passes, while 2147483648.0 is refused, so the cast below always
    // fits.
    if (!std::isfinite(number) || number < static_cast<double>(std::numeric_limits<Int>::min()) ||
        number >= -static_cast<double>(std::numeric_limits<Int>::min()))
        not_numeric();
    return static_cast<Int>(number);
}

} // namespace

// QString treats null and empty as equal under ==, so nulls are checked first. A null against ""
// gives false, and two nulls give true.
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

// Same null-first rule as for strings, so a null date-time equals only another null one.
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

// Unlike the integer decoders, the value is not truncated; it is only narrowed to float precision.
float json_to_float(const QJsonValue& value)
{
    if (!value.isDouble())
        not_numeric();
    return static_cast<float>(value.toDouble());
}

// Only JSON null gives an empty optional. An undefined value, for example a missing key, goes on
// to json_to_int and throws.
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

// Only JSON true and false are accepted; the numbers 0 and 1 are refused.
bool json_to_bool(const QJsonValue& value)
{
    if (!value.isBool())
        throw std::invalid_argument("could not decode value as boolean");
    return value.toBool();
}

// Null decodes to a null QString, matching to_json, which encodes a null string as JSON null. Null
// and "" therefore stay distinct across a round trip.
QString json_to_string(const QJsonValue& value)
{
    if (value.isNull())
        return QString();
    if (!value.isString())
        throw std::invalid_argument("could not decode value as string");
    return value.toString();
}

// Bytes travel as base64 text. JSON null gives a null array, mirroring to_json(QByteArray).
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

// Base64 output is plain ASCII, so Latin-1 decoding carries it into the string unchanged.
QJsonValue to_json(const QByteArray& value)
{
    return value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(QString::fromLatin1(value.toBase64()));
}

// An empty optional encodes as JSON null, the one value json_to_optional_int turns back into an
// empty optional.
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

// info is declared before context, so it is constructed first and set_context() can be called on
// it. Destruction runs in reverse, ending the context before info.
struct Internal::LifeCycleContext::Private
{
    DebugEngine::LogInfo info;
    DebugEngine::LogInfo::Context context;

    Private() : info(DebugEngine::is_debug_enabled_for(kLifeCycleCategory)), context(info.set_context()) {}
};

// The raw pointer is owned alone; copying is deleted, so the destructor's single delete cannot run
// twice.
Internal::LifeCycleContext::LifeCycleContext() : d(new Private) {}

Internal::LifeCycleContext::~LifeCycleContext()
{
    delete d;
}

// The detailed message reaches the log before the generic exception replaces it.
void unknown_concrete_instance(const char* message)
{
    qCritical().noquote() << message;
    throw BaseError("Internal error: found unknown concrete instance");
}

// The rejected id is rendered with QVariant::toString, so even a value that did not convert to a
// number shows in the message.
void assigned_key_out_of_range(const char* table, const QVariant& lastInsertId)
{
    throw BaseError(QStringLiteral("[DB::%1::save] Key assigned by the database out of range: %2")
                        .arg(QString::fromUtf8(table), lastInsertId.toString())
                        .toStdString());
}

void existing_object_not_found()
{
    throw BaseError("Internal error: existing object could not be found by primary key");
}

// The table is logged and named in the error text, and the error's field member carries the column
// for callers that inspect it.
void missing_field_value(const char* table, const char* column)
{
    qCritical().noquote() << QStringLiteral("[DB::%1::save] Missing field value for %2")
                                 .arg(QString::fromUtf8(table), QString::fromUtf8(column));
    NotNullValidationError error(std::string("The field '") + table + "' can not be null");
    error.field = QByteArray(column);
    throw error;
}

// The prefix is built once, so the log line and the exception text start the same.
void invalid_order_by_field(const char* table, const std::string& name)
{
    const std::string prefix = std::string("[DB::") + table + "::getAll] Invalid Order By Field";
    qCritical().noquote() << QString::fromStdString(prefix + ":") << QString::fromStdString(name);
    throw BaseError(prefix);
}

QueryBuilderState::QueryBuilderState(std::vector<std::string> select, std::string table,
                                     std::vector<std::string> innerJoins, std::vector<std::string> leftJoins,
                                     std::vector<std::string> conditions, std::string softDeleteCondition)
    : m_select(std::move(select)), m_table(std::move(table)), m_innerJoins(std::move(innerJoins)),
      m_leftJoins(std::move(leftJoins)), m_conditions(std::move(conditions)),
      m_softDeleteCondition(std::move(softDeleteCondition))
{}

// A null column adds nothing. If literal() throws, push_back never runs and the conditions stay as
// they were. For example, column Door.Size with " = " gives "Door.Size = " followed by the
// rendered value.
void QueryBuilderState::where_compare(const BuilderColumn* column, const char* comparison,
                                      const QVariant& value)
{
    if (column)
        m_conditions.push_back(column->qualified + std::string(comparison) + column->literal(value));
}

void QueryBuilderState::where_in(const BuilderColumn* column, bool negate,
                                 const std::vector<QVariant>& values)
{
    if (!column)
        return;
    // Render every literal first: a value that fails leaves the builder as it was.
    std::string condition = column->qualified + std::string(negate ? " NOT IN (" : " IN (");
    // Items after the first are preceded by ", ", so values a and b render as "col IN (a, b)".
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            condition += ", ";
        condition += column->literal(values[i]);
    }
    m_conditions.push_back(condition + ")");
}

void QueryBuilderState::where_is_null(const BuilderColumn* column, bool negate)
{
    if (column)
        m_conditions.push_back(column->qualified + std::string(negate ? " IS NOT NULL" : " IS NULL"));
}

// The text is taken as complete SQL and later joined to the others with " and ".
void QueryBuilderState::where_raw(const std::string& condition)
{
    m_conditions.push_back(condition);
}

// Sort terms keep call order, so the first call gives the primary sort key.
void QueryBuilderState::order(const BuilderColumn* column, DB::order direction)
{
    if (column)
        m_sortTerms.push_back(column->qualified + std::string(is_ascending(direction) ? " ASC" : " DESC"));
}

// The separate flag lets set_limit(0) render " LIMIT 0" instead of meaning no limit.
void QueryBuilderState::set_limit(int n)
{
    m_limit = n;
    m_limitSet = true;
}

// An offset is rendered only when a limit is also set.
void QueryBuilderState::set_offset(int m)
{
    m_offset = m;
    m_offsetSet = true;
}

// The added flags are merged by bitwise or into those already set.
void QueryBuilderState::add_flags(Flags added)
{
    m_flags |= added;
}

void QueryBuilderState::include_deleted(bool include)
{
    if (include)
        m_flags.set(Flag::IncludeDeleted);
    else
        m_flags.clear();
}

std::string QueryBuilderState::from_where_order_sql() const
{
    std::string sql;
    sql.reserve(1024);
    sql += " FROM ";
    sql += m_table;
    for (const auto& join : m_innerJoins)
        sql += " INNER JOIN " + join;
    for (const auto& join : m_leftJoins)
        sql += " LEFT JOIN " + join;
    // The soft-delete condition, when it applies, comes first. With soft condition S and
    // conditions C1 and C2, the text is " WHERE S and C1 and C2"; with neither, no WHERE is
    // written.
    const bool softCondition = !m_softDeleteCondition.empty() && !m_flags.test(Flag::IncludeDeleted);
    const char* separator = " WHERE ";
    if (softCondition) {
        sql += separator + m_softDeleteCondition;
        separator = " and ";
    }
    for (const auto& condition : m_conditions) {
        sql += separator + condition;
        separator = " and ";
    }
    // The first term opens with " ORDER BY " and the rest follow after ", ".
    for (std::size_t i = 0; i < m_sortTerms.size(); ++i)
        sql += (i == 0 ? " ORDER BY " : ", ") + m_sortTerms[i];
    // With limit 10 and offset 20, this appends " LIMIT 10 OFFSET 20"; an offset without a limit
    // is dropped.
    if (m_limitSet) {
        sql += " LIMIT " + std::to_string(m_limit);
        if (m_offsetSet)
            sql += " OFFSET " + std::to_string(m_offset);
    }
    return sql;
}

// Select items are joined with ", ", so items a and b give "SELECT a, b FROM ...".
std::string QueryBuilderState::select_sql() const
{
    std::string sql = "SELECT";
    for (std::size_t i = 0; i < m_select.size(); ++i)
        sql += (i == 0 ? " " : ", ") + m_select[i];
    return sql + from_where_order_sql();
}

int QueryBuilderState::count(const char* tag) const
{
    // With a limit the count is that of the page the limit and offset select,
    // which only a sub-select can give.
    const std::string sql = m_limitSet ? "SELECT count(*) FROM (SELECT 1" + from_where_order_sql() + ")"
                                       : "SELECT count(*)" + from_where_order_sql();
    SqlQuery query(tag);
    // first() moves onto the single row that count(*) returns, so that value(0) can be read.
    query.prepare(QString::fromStdString(sql)).exec().first();
    return query.value<int>(0);
}

// A record that was never saved has no row to delete, so it is refused before any transaction
// opens.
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
