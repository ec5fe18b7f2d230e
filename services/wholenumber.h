#pragma once

// The whole numbers the master sends as parameters: sequence values, counts,
// ids.

#include <QJsonValue>
#include <QtGlobal>

#include <limits>

namespace Services {

// True, with the number, for a JSON number without fraction that a 64-bit
// integer holds exactly (at most 2^53 either way); false for anything else.
bool whole_number(const QJsonValue& value, qint64& number);

// Whether a sequence value of a table lies in the range of the key column
// whose ids it counts, Key being the key's type (decltype(DB::EventPk::Id)).
// A sequence past it makes SQLite assign ids the records cannot hold.
template <typename Key> bool within_key_range(qint64 sequence)
{
    return sequence >= std::numeric_limits<Key>::min() && sequence <= std::numeric_limits<Key>::max();
}

} // namespace Services
