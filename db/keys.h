#pragma once

// Keys of parcels and users. Both live only on the master; the locker keeps
// their ids in its own records.

#include "db/types.h"

#include <QDebug>
#include <QJsonObject>
#include <QJsonValue>

namespace DB {

class ParcelPk
{
public:
    ParcelPk() = default;
    explicit ParcelPk(int id) : Id(id) {}

    // {"Id": n}
    QJsonObject asJson() const;
    // Throws std::invalid_argument "could not decode value as object" for a
    // value that is no object and "could not decode value as numeric" for an
    // "Id" that is no number. An object without "Id" gives the id 0.
    static ParcelPk fromJson(const QJsonValue& value);

    friend bool operator==(const ParcelPk& a, const ParcelPk& b) { return a.Id == b.Id; }
    friend bool operator!=(const ParcelPk& a, const ParcelPk& b) { return a.Id != b.Id; }
    friend bool operator<(const ParcelPk& a, const ParcelPk& b) { return a.Id < b.Id; }

    int Id = 0;
};

class UserPk
{
public:
    UserPk() = default;
    explicit UserPk(int id) : Id(id) {}

    QJsonObject asJson() const;
    static UserPk fromJson(const QJsonValue& value);

    friend bool operator==(const UserPk& a, const UserPk& b) { return a.Id == b.Id; }
    friend bool operator!=(const UserPk& a, const UserPk& b) { return a.Id != b.Id; }
    friend bool operator<(const UserPk& a, const UserPk& b) { return a.Id < b.Id; }

    int Id = 0;
};

// "DB::ParcelPk(7)"; a null pointer or an empty optional prints
// "DB::ParcelPk(null)".
QDebug operator<<(QDebug debug, const ParcelPk& key);
QDebug operator<<(QDebug debug, const ParcelPk* key);
QDebug operator<<(QDebug debug, const optional<ParcelPk>& key);
QDebug operator<<(QDebug debug, const UserPk& key);
QDebug operator<<(QDebug debug, const UserPk* key);
QDebug operator<<(QDebug debug, const optional<UserPk>& key);

namespace Internal {
// The id of a key read from its JSON form: "Id" truncated toward zero.
int key_id_from_json(const QJsonValue& value);
} // namespace Internal

} // namespace DB
