#pragma once

// The whole numbers the master sends as parameters: sequence values, counts,
// ids.

#include <QJsonValue>
#include <QtGlobal>

namespace Services {

// True, with the number, for a JSON number without fraction that a 64-bit
// integer holds exactly (at most 2^53 either way); false for anything else.
bool whole_number(const QJsonValue& value, qint64& number);

} // namespace Services
