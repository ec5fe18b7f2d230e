/*
 * Converts parcel and user keys to and from their JSON object form {"Id": n} and prints them to
 * QDebug. Both key types share one helper for reading the id and one for printing.
 */
#include "db/keys.h"

#include "db/common.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace DB {

namespace Internal {

int key_id_from_json(const QJsonValue& value)
{
    const QJsonObject object = common::getObject(value);
    const auto entry = object.constFind(QStringLiteral("Id"));
    // An object without "Id" yields the id 0.
    if (entry == object.constEnd())
        return 0;
    // Qt holds every JSON number as a double, so a string such as "7" is refused here.
    if (!entry.value().isDouble())
        throw std::invalid_argument("could not decode value as numeric");
    // Fractions are dropped toward zero: 7.9 gives 7 and -3.7 gives -3.
    const double number = std::trunc(entry.value().toDouble());
    // A number the id cannot hold is no id of the master's.
    if (!(number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max()))
        throw std::invalid_argument("could not decode value as numeric");
    // After the range check the cast cannot overflow: 2147483647.5 truncates to 2147483647 and
    // passes, while 3e9 was refused.
    return static_cast<int>(number);
}

} // namespace Internal

namespace {

template <typename Key> QDebug print_key(QDebug debug, const char* className, const Key* key)
{
    // The saver restores the stream's quoting and spacing on return, so the noquote and nospace
    // below do not leak into the caller's later output.
    QDebugStateSaver saver(debug);
    debug.noquote().nospace() << className << '(';
    if (key)
        debug << key->Id;
    else
        debug << "null";
    debug << ')';
    return debug;
}

} // namespace

QJsonObject ParcelPk::asJson() const
{
    return QJsonObject{{QStringLiteral("Id"), Id}};
}

ParcelPk ParcelPk::fromJson(const QJsonValue& value)
{
    return ParcelPk(Internal::key_id_from_json(value));
}

QJsonObject UserPk::asJson() const
{
    return QJsonObject{{QStringLiteral("Id"), Id}};
}

UserPk UserPk::fromJson(const QJsonValue& value)
{
    return UserPk(Internal::key_id_from_json(value));
}

QDebug operator<<(QDebug debug, const ParcelPk& key)
{
    return print_key(debug, "DB::ParcelPk", &key);
}

QDebug operator<<(QDebug debug, const ParcelPk* key)
{
    return print_key(debug, "DB::ParcelPk", key);
}

QDebug operator<<(QDebug debug, const optional<ParcelPk>& key)
{
    // An empty optional prints as a null pointer does.
    return print_key(debug, "DB::ParcelPk", key ? &*key : nullptr);
}

QDebug operator<<(QDebug debug, const UserPk& key)
{
    return print_key(debug, "DB::UserPk", &key);
}

QDebug operator<<(QDebug debug, const UserPk* key)
{
    return print_key(debug, "DB::UserPk", key);
}

QDebug operator<<(QDebug debug, const optional<UserPk>& key)
{
    return print_key(debug, "DB::UserPk", key ? &*key : nullptr);
}

} // namespace DB
