/*
 * Runs a job as a chain of single-shot timer shots. start stores the step and the end and arms the
 * timer; each shot runs one step and rearms the timer while the step returns true. The first false
 * or throw clears the step and passes the end null or the thrown exception.
 */
#include "db/steppedjob.h"

#include <QDebug>

#include <utility>

namespace DB {

SteppedJob::SteppedJob()
{
    m_next.setSingleShot(true);
    m_next.setInterval(0);
    // The timer is the connection's context object, so a shot still pending when the job is
    // destroyed goes with the timer and never calls runStep.
    QObject::connect(&m_next, &QTimer::timeout, &m_next, [this] { runStep(); });
}

SteppedJob::~SteppedJob() = default;

bool SteppedJob::start(Step step, End end)
{
    if (isRunning() || !step)
        return false;
    m_step = std::move(step);
    m_end = std::move(end);
    m_next.start();
    return true;
}

void SteppedJob::runStep() noexcept
{
    std::exception_ptr failure;
    try {
        if (m_step()) {
            m_next.start();
            return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Ended before the end is told, so that the end may start the next job.
    m_step = nullptr;
    const End end = std::exchange(m_end, nullptr);
    if (!end)
        return;
    try {
        end(failure);
    } catch (const std::exception& error) {
        qCritical() << "[DB::SteppedJob] The end of a job failed:" << error.what();
    } catch (...) {
        qCritical() << "[DB::SteppedJob] The end of a job failed";
    }
}

} // namespace DB
