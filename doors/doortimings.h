#pragma once

#include <chrono>

// The fixed intervals of door management. Operation uses the defaults; tests
// shorten them. Intervals that the operator sets through the settings table
// (open time-out, reed re-read, left-open alarm, command validity, repeated-
// opening back-off, temperature cycle) keep their defaults beside their keys.
struct DoorTimings
{
    // The reeds must stay quiet this long before a door counts as settled
    // open, closed or in disagreement.
    std::chrono::milliseconds stability{500};
    // An unrequested opening waits this long for further openings to join its
    // event before the event is stored. A stored event younger than this
    // takes the next unrequested opening in as a repeated opening.
    std::chrono::milliseconds eventGrouping{30000};
    // An opening still counts as requested this long after the last
    // requested reed change; a configured validity at or below the stability
    // interval is raised to the stability interval plus this margin.
    std::chrono::milliseconds commandValidityMargin{500};
    // An inner door behind an outer door that is not closed opens after this
    // delay; one behind an outer door that has just settled open, after
    // `innerAfterOuterOpened`. Both run on Qt's very coarse (whole-second)
    // timers.
    std::chrono::milliseconds innerAfterOuterNotClosed{500};
    std::chrono::milliseconds innerAfterOuterOpened{1000};
    // The open time-out of a door built without a stored record, as QML
    // creates it.
    std::chrono::milliseconds recordlessOpenTimeout{1300};

    // The doors are rebuilt this long after the last commit that touched a
    // door or door-lock record, so a burst of commits gives one reload.
    std::chrono::milliseconds reloadAfterCommit{1000};

    // The sensor poll keeps every door's temperature fresh: it starts this
    // long after the manager is built and then runs once per period.
    std::chrono::milliseconds sensorPollStartDelay{2000};
    std::chrono::milliseconds sensorPollPeriod{10000};
    // A temperature cycle (stored readings, temperature alarm) follows every
    // change of the door lists by this delay.
    std::chrono::milliseconds cycleAfterDoorsChanged{10};
    // The unit of the configured cycle interval
    // ("temperature.persitency_interval_minutes").
    std::chrono::milliseconds cycleIntervalUnit{60000};

    // The control board's temperature tool: how long to wait for its answer,
    // and then for it to end.
    std::chrono::milliseconds boardToolOutputWait{30000};
    std::chrono::milliseconds boardToolFinishWait{30000};
};
