#pragma once

// The program's own single-threaded future. It never blocks: a result is
// consumed only through a continuation, and a continuation always runs from
// the Qt event loop on a later pass, never inside the call that completes the
// promise or attaches the continuation. Only the void form exists.

#include <QMetaType>

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <utility>
#include <vector>

template <typename T> class QtFutureSharedState;
template <typename T> class QtFuture;
template <typename T> class QtPromise;

template <> class QtFutureSharedState<void> : public std::enable_shared_from_this<QtFutureSharedState<void>>
{
public:
    using Continuation = std::function<void(QtFuture<void>)>;

    enum Status : std::int32_t
    {
        Pending = 0,
        Value = 1,
        Exception = 2,
    };

    QtFutureSharedState() = default;
    QtFutureSharedState(const QtFutureSharedState&) = delete;
    QtFutureSharedState& operator=(const QtFutureSharedState&) = delete;

    // Posts every continuation not posted yet once the state is complete;
    // each one is posted exactly once, in the order it was attached.
    void check();

    void set_value();
    void set_exception(std::exception_ptr exception);
    void add_continuation(Continuation continuation);

    std::int32_t status() const { return m_status; }
    std::exception_ptr exception() const { return m_exception; }

private:
    void throw_if_completed() const;

    std::vector<Continuation> m_continuations;
    std::size_t m_posted = 0;
    std::int32_t m_status = Pending;
    std::exception_ptr m_exception;
};

template <> class QtFuture<void>
{
public:
    QtFuture() = default;
    explicit QtFuture(std::shared_ptr<QtFutureSharedState<void>> state) : m_state(std::move(state)) {}

    // Attaches a continuation; it runs on a later pass of the event loop once
    // the promise is completed. Throws std::future_error(no_state) on a
    // default-constructed future.
    template <typename F> void then(F&& continuation) const
    {
        if (!m_state)
            throw std::future_error(std::future_errc::no_state);
        m_state->add_continuation(QtFutureSharedState<void>::Continuation(std::forward<F>(continuation)));
    }

    bool valid() const { return bool(m_state); }
    bool is_pending() const { return !m_state || m_state->status() == QtFutureSharedState<void>::Pending; }
    bool has_value() const { return m_state && m_state->status() == QtFutureSharedState<void>::Value; }
    bool has_exception() const
    {
        return m_state && m_state->status() == QtFutureSharedState<void>::Exception;
    }
    std::exception_ptr exception() const { return m_state ? m_state->exception() : std::exception_ptr(); }

    // Rethrows the stored exception, if any; a convenience for callers that
    // want the failure text.
    void rethrow_if_failed() const
    {
        if (has_exception())
            std::rethrow_exception(m_state->exception());
    }

private:
    std::shared_ptr<QtFutureSharedState<void>> m_state;
};

template <> class QtPromise<void>
{
public:
    // A promise made by a producer owns a fresh state.
    QtPromise() : m_state(std::make_shared<QtFutureSharedState<void>>()) {}
    explicit QtPromise(std::shared_ptr<QtFutureSharedState<void>> state) : m_state(std::move(state)) {}

    // A promise without state, for the rare caller that needs one.
    static QtPromise without_state() { return QtPromise(std::shared_ptr<QtFutureSharedState<void>>()); }

    QtFuture<void> get_future() const { return QtFuture<void>(m_state); }

    void set_value()
    {
        if (!m_state)
            throw std::future_error(std::future_errc::no_state);
        m_state->set_value();
    }

    void set_exception(std::exception_ptr exception)
    {
        if (!m_state)
            throw std::future_error(std::future_errc::no_state);
        m_state->set_exception(std::move(exception));
    }

    template <typename E, typename... Args> void make_exception(Args&&... args)
    {
        if (!m_state)
            throw std::future_error(std::future_errc::no_state);
        if (m_state->status() != QtFutureSharedState<void>::Pending)
            throw std::future_error(std::future_errc::promise_already_satisfied);
        m_state->set_exception(std::make_exception_ptr(E(std::forward<Args>(args)...)));
    }

private:
    std::shared_ptr<QtFutureSharedState<void>> m_state;
};

// A future that has already failed with a std::runtime_error carrying `what`.
QtFuture<void> make_failed_future(const char* what);

// Device operations return futures through the meta-object too.
Q_DECLARE_METATYPE(QtFuture<void>)
