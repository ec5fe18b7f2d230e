#pragma once

// The one rule by which tests shorten the program's intervals: every one
// multiplied by the same factor, so that their ratios stay those of
// operation. The door side (operationintervals.h) and the master link's
// side (linkintervals.h) both follow it.

#include <QtGlobal>

#include <algorithm>
#include <chrono>

namespace TestSupport {

// Rounded to the millisecond, the timers' unit. An interval that waits at
// all still waits a millisecond: one of 0 would run on the next turn of the
// event loop, in another order of events than the program's.
inline std::chrono::milliseconds scaled(std::chrono::milliseconds interval, double factor)
{
    if (interval.count() <= 0)
        return interval;
    return std::chrono::milliseconds(std::max<qint64>(1, qRound64(double(interval.count()) * factor)));
}

} // namespace TestSupport
