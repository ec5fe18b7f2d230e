#pragma once

// Database work too long for one turn of the event loop (the removal of
// thousands of old rows), done as a series of bounded steps with a return to
// the event loop between two of them, so that the program goes on serving
// its screen, serial line and master link, and recording its doors, while
// the work runs.
//
//     DB::SteppedJob job;
//     job.start([] { return removeSomeOldRows() == kRowsPerStep; },   // true: more may remain
//               [](std::exception_ptr failure) { ... });               // once, at the end
//
// A step that throws ends the job; what the steps before it did stays. The
// job ends early, without its end being called, when the object is
// destroyed.

#include <QTimer>

#include <exception>
#include <functional>

namespace DB {

class SteppedJob
{
public:
    // One step: true while there may be more to do.
    using Step = std::function<bool()>;
    // The end: null after the last step, or what a step threw.
    using End = std::function<void(std::exception_ptr failure)>;

    SteppedJob();
    ~SteppedJob();
    SteppedJob(const SteppedJob&) = delete;
    SteppedJob& operator=(const SteppedJob&) = delete;

    // Runs the first step from the event loop; false, and nothing started,
    // while a job is under way.
    bool start(Step step, End end);
    bool isRunning() const { return static_cast<bool>(m_step); }

private:
    void runStep() noexcept;

    Step m_step;
    End m_end;
    // Single-shot, no interval: the next step comes once the events that
    // are waiting have been served.
    QTimer m_next;
};

} // namespace DB
