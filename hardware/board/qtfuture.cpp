/*
 * Implements the void shared state. Completing the state or attaching a continuation posts each
 * continuation not yet posted to the Qt event loop as a zero-delay timer, so none runs inside the
 * call that triggered it.
 */
#include "hardware/board/qtfuture.h"

#include <QDebug>
#include <QTimer>

#include <stdexcept>

namespace {

// One posted continuation: it keeps the state alive until it has run.
struct PostedContinuation
{
    QtFutureSharedState<void>::Continuation continuation;
    std::shared_ptr<QtFutureSharedState<void>> state;

    void operator()()
    {
        // An exception must not unwind through Qt's timer event: log it and
        // let the other posted continuations run.
        try {
            continuation(QtFuture<void>(std::move(state)));
        } catch (const std::exception& e) {
            qCritical() << "[QtFuture] exception in continuation:" << e.what();
        } catch (...) {
            qCritical() << "[QtFuture] unknown exception in continuation";
        }
    }
};

} // namespace

void QtFutureSharedState<void>::check()
{
    // m_posted counts the continuations already posted. Nothing is posted while the state is
    // pending, and a continuation attached after completion is posted by its own add_continuation
    // call.
    if (m_status == Pending || m_posted == m_continuations.size())
        return;
    for (; m_posted < m_continuations.size(); ++m_posted) {
        // The task copies the continuation and holds a shared pointer to the state, so the state
        // outlives every promise and future until the task runs.
        PostedContinuation task{m_continuations[m_posted], shared_from_this()};
        QTimer::singleShot(0, Qt::PreciseTimer, std::move(task));
    }
}

void QtFutureSharedState<void>::throw_if_completed() const
{
    // A second completion, by value or exception, throws promise_already_satisfied and leaves the
    // first outcome in place.
    if (m_status != Pending)
        throw std::future_error(std::future_errc::promise_already_satisfied);
}

void QtFutureSharedState<void>::set_value()
{
    throw_if_completed();
    m_status = Value;
    check();
}

void QtFutureSharedState<void>::set_exception(std::exception_ptr exception)
{
    throw_if_completed();
    m_exception = std::move(exception);
    m_status = Exception;
    check();
}

void QtFutureSharedState<void>::add_continuation(Continuation continuation)
{
    m_continuations.push_back(std::move(continuation));
    check();
}

QtFuture<void> make_failed_future(const char* what)
{
    QtPromise<void> promise;
    promise.make_exception<std::runtime_error>(what);
    return promise.get_future();
}
