#pragma once

// The whole numbers the master sends as parameters: sequence values, counts,
// ids.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QtGlobal>

#include <limits>

namespace Services {

// True, with the number, for a JSON number without fraction that a 64-bit
// integer holds exactly (at most 2^53 either way); false for anything else.
bool whole_number(const QJsonValue& value, qint64& number);

// The member key of object as an int, for ids the master names: a JSON
// number without fraction within the 32-bit range. A fraction is not
// dropped nor a number past 32 bits read as 0 (the JSON accessors' getInt):
// either would name another row. Throws std::invalid_argument "unknown
// entry '<key>' in object" when the member is missing and "could not decode
// entry '<key>' in object as int" for anything else.
int whole_int(const QJsonObject& object, const QString& key);

// Whether a sequence value of a table lies in the range of the key column
// whose ids it counts, Key being the key's type (decltype(DB::EventPk::Id)).
// A sequence past it makes SQLite assign ids the records cannot hold.
template <typename Key> bool within_key_range(qint64 sequence)
{
    return sequence >= std::numeric_limits<Key>::min() && sequence <= std::numeric_limits<Key>::max();
}

} // namespace Services
