#include "services/wholenumber.h"

#include <cmath>

namespace Services {

bool whole_number(const QJsonValue& value, qint64& number)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    if (std::trunc(d) != d || std::fabs(d) > 9007199254740992.0)
        return false;
    number = static_cast<qint64>(d);
    return true;
}

} // namespace Services
