#pragma once

// Every interval of the services over the master link, the clock the
// journal's clean-up measures its month from and the size of its steps, in
// one place so that tests can shorten the one and set the others.

#include <QDateTime>

#include <chrono>
#include <functional>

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
    // could not be read or updated) to the next try. The journal push waits
    // this long after a journal entry it could not read.
    std::chrono::milliseconds retryDelay{60000};

    // The journal's own poll of its largest id, which finds entries that
    // reached the table without a commit of their own: the first after the
    // journal component is made, then each after the one before.
    std::chrono::milliseconds journalFirstPoll{300000};
    std::chrono::milliseconds journalPollInterval{60000};
    // The journal's clean-up of entries older than a month: the first after
    // the component is made, the next after a run that failed part-way, and
    // the next after a complete run.
    std::chrono::milliseconds journalFirstCleanup{60000};
    std::chrono::milliseconds journalCleanupRetry{3600000};
    std::chrono::milliseconds journalCleanupInterval{43200000};
    // The most entries one step of the clean-up removes, in one transaction
    // with their link rows; the event loop is served between two steps.
    int journalCleanupRowsPerStep = 200;
    // New journal entries signalled within this time lead to one push step,
    // this long after the last of them.
    std::chrono::milliseconds journalSignalDelay{100};
    // From a failed journal call to the master (its journal id asked, an
    // entry pushed), or a journal entry missing below the largest known id,
    // to the next try.
    std::chrono::milliseconds journalRetryDelay{300000};

    // The current UTC time, as the journal's clean-up reads it.
    std::function<QDateTime()> utcNow = &QDateTime::currentDateTimeUtc;
};

} // namespace Services
