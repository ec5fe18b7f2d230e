#pragma once

// Every interval of the services over the master link, in one place so that
// tests can shorten them.

#include <chrono>

namespace Services {

struct Timings
{
    // From a wake-up of an idle push (records of its kind committed, or the
    // link it follows authenticated) to the run it starts. Commits that come
    // meanwhile join that run.
    std::chrono::milliseconds wakeUpDelay{1000};
    // The time-out of one push call to the master.
    std::chrono::milliseconds pushTimeout{20000};
    // From a failed push (error reply, time-out, lost link, records that
    // could not be read or updated) to the next try.
    std::chrono::milliseconds retryDelay{60000};
};

} // namespace Services
