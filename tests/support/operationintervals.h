#pragma once

// The intervals tests run at: the program's own, or all of them shortened
// by one factor together. The master link and the services have theirs in
// linkintervals.h, under the same rule (intervalfactor.h).

#include "doors/doortimings.h"
#include "hardware/board/boardcontroller.h"
#include "hardware/hmi/commandprocessor.h"
#include "hardware/hmi/serialframetransport.h"
#include "support/intervalfactor.h"

#include <QString>
#include <QtGlobal>

#include <chrono>

namespace TestSupport {

namespace HW = KV::HardwareInterface;

// The program's own intervals of doors, board controller, command processor
// and serial line, and the door settings' defaults, every one multiplied by one
// factor, so that their ratios stay those of operation: a mend that holds
// only at some other ratio of write gap, time-outs, poll and stability is
// no mend. Tests use the factor 1 unless they say otherwise.
struct Intervals
{
    explicit Intervals(double factor = 1.0)
        : factor(factor)
    {
        const auto scale = [factor](std::chrono::milliseconds& interval) { interval = scaled(interval, factor); };
        for (auto* interval : {&doors.stability, &doors.eventGrouping, &doors.commandValidityMargin,
                               &doors.innerAfterOuterNotClosed, &doors.innerAfterOuterOpened,
                               &doors.recordlessOpenTimeout, &doors.reloadAfterCommit,
                               &doors.sensorPollStartDelay, &doors.sensorPollPeriod, &doors.cycleAfterDoorsChanged})
            scale(*interval);
        for (auto* interval : {&board.reedPollInterval, &board.reedPollStartDelay, &board.deviceErrorReloadDelay,
                               &board.firmwareResetReloadDelay, &board.buttonLongPress, &board.modbusRequestTimeout})
            scale(*interval);
        for (auto* interval : {&processor.requestTimeout, &processor.writePause, &processor.stallPause,
                               &processor.retryPause, &processor.busyPause, &processor.mismatchWait})
            scale(*interval);
        scale(serial.reopenInterval);
        // The sensor poll reads every board's temperature now and then; the
        // door tests count frames, so it runs only where a test starts it.
        // It is no interval of an opening.
        doors.sensorPollStartDelay = std::chrono::hours(1);
    }

    // A door setting's default in milliseconds, scaled.
    QString setting(int defaultMs) const { return QString::number(qRound64(defaultMs * factor)); }

    double factor;
    DoorTimings doors;
    HW::BoardTimings board;
    HW::HMI::CommandProcessor::Timing processor;
    HW::HMI::Transport::RS232::Timing serial;
};

} // namespace TestSupport
