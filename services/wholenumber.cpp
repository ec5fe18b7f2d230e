/*
 * Reads whole numbers from the master's JSON without rounding them. whole_number accepts only a
 * JSON number with no fraction and a magnitude of at most 2^53. whole_int adds the int range check
 * and throws when either check fails.
 */
#include "services/wholenumber.h"

#include "cluster/jsonaccessors.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace Services {

bool whole_number(const QJsonValue& value, qint64& number)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // 2.5 is refused because trunc gives 2, and 2^53 + 1 is refused by the magnitude bound.
    if (std::trunc(d) != d || std::fabs(d) > 9007199254740992.0)
        return false;
    number = static_cast<qint64>(d);
    return true;
}

int whole_int(const QJsonObject& object, const QString& key)
{
    qint64 number = 0;
    // For example, 3000000000 passes whole_number but fails within_key_range<int>, so it throws
    // instead of naming another row.
    if (!whole_number(getValue(object, key), number) || !within_key_range<int>(number))
        throw std::invalid_argument(
            QStringLiteral("could not decode entry '%1' in object as int").arg(key).toStdString());
    return static_cast<int>(number);
}

} // namespace Services
