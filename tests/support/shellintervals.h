#pragma once

// The shell's own intervals as a test runs them: the program's, or all of
// them shortened by one factor together (see operationintervals.h for those
// of the doors, the board and the line).
//
//     ShellSetup setup;
//     setup.timings = TestSupport::shellIntervals(0.1);   // every one a tenth

#include "app/shellsetup.h"

#include <QtGlobal>

#include <chrono>

namespace TestSupport {

// Every interval of ShellTimings multiplied by `factor`, so that their
// ratios stay those of operation (the entry's board-error reload before the
// application's, both well before the reload after a firmware reset).
inline ShellTimings shellIntervals(double factor = 1.0)
{
    // An interval added to the shell is scaled here too, or this fails.
    static_assert(sizeof(ShellTimings) == 6 * sizeof(std::chrono::milliseconds),
                  "every interval of ShellTimings is scaled below");
    ShellTimings timings;
    for (std::chrono::milliseconds* interval :
         {&timings.pickupExpiryFirstRun, &timings.pickupExpiryPeriod, &timings.themeRegistrationDelay,
          &timings.boardErrorReload, &timings.entryBoardErrorReload, &timings.firmwareResetReload})
        *interval = std::chrono::milliseconds(qRound64(double(interval->count()) * factor));
    return timings;
}

} // namespace TestSupport
