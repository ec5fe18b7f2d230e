#pragma once

// The intervals of the master link and of the services over it as tests run
// them: the program's own, or every one of both shortened by one factor
// together, by the rule of intervalfactor.h. A test of doors and the link
// together gives both this and operationintervals.h the same factor.
//
//     const TestSupport::LinkIntervals intervals(0.1);    // a tenth of operation's
//     ClusterNetwork::Manager link("serial", host, port, false, intervals.link);
//     EventsManager::LockerComponent events(controller, intervals.services);

#include "cluster/clusternetwork.h"
#include "services/timings.h"
#include "support/intervalfactor.h"

#include <chrono>

namespace TestSupport {

struct LinkIntervals
{
    explicit LinkIntervals(double factor = 1.0) : factor(factor)
    {
        // Counts and sizes (the back-off's cap, the pieces and bytes served
        // per turn, the clean-up's step) and the clock are no intervals:
        // they stay the program's.
        for (std::chrono::milliseconds* interval :
             {&link.ping, &link.watchdog, &link.firstAttempt, &link.backoffUnit, &link.remoteReconnectDelay,
              &link.defaultRpcTimeout, &link.unconnectedCallTimeout, &link.openTimeout, &link.repeatSummaryPeriod,
              &link.stableLink, &link.drainTimeout})
            *interval = scaled(*interval, factor);
        for (std::chrono::milliseconds* interval :
             {&services.wakeUpDelay, &services.pushTimeout, &services.retryDelay, &services.journalFirstPoll,
              &services.journalPollInterval, &services.journalFirstCleanup, &services.journalCleanupRetry,
              &services.journalCleanupInterval, &services.journalSignalDelay, &services.journalRetryDelay})
            *interval = scaled(*interval, factor);
    }

    double factor;
    ClusterNetwork::Timings link;
    Services::Timings services;
};

} // namespace TestSupport
