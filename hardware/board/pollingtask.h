#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace KV {
namespace HardwareInterface {

// Paces a repeated polling job so that a new cycle never starts while polls
// of the previous one are outstanding. On make_poll() the user starts the
// polls of one cycle, calling increment() once per poll, and decrement()
// exactly once when each of them completes, whatever its outcome.
class PollingTask : public QObject
{
    Q_OBJECT
public:
    enum class Mode
    {
        PERIODIC = 0,
        SLEEP = 1,
    };
    Q_ENUM(Mode)

    PollingTask(Mode mode, std::chrono::milliseconds interval, QObject* parent = nullptr);

    void increment();
    void decrement();

    Mode mode() const { return m_mode; }
    std::chrono::milliseconds interval() const { return m_interval; }
    bool enabled() const { return m_enabled; }
    int outstanding() const { return m_outstanding; }
    bool timerActive() const { return m_timer.isActive(); }
    bool startPending() const { return m_startTimer.isActive(); }

signals:
    void make_poll();

public slots:
    // Also cancels a start still pending.
    void stop();
    void start();
    // Starts once `timeout` has passed, or sooner when an earlier call asked
    // for that.
    void start(std::chrono::milliseconds timeout);

private:
    void on_timeout_periodic();
    void on_timeout_sleep();

    const Mode m_mode;
    const std::chrono::milliseconds m_interval;
    bool m_enabled = false;
    QTimer m_timer;
    QTimer m_startTimer;
    int m_outstanding = 0;
};

// Turns the pressed and released reports of the service button into a long
// press: detected() when the button has been held for the timeout, active()
// when it is released after that.
class Button : public QObject
{
    Q_OBJECT
public:
    explicit Button(QObject* parent = nullptr);

    void set_timeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds timeout() const { return std::chrono::milliseconds(m_timer.interval()); }
    bool longPress() const { return m_longPress; }
    bool timerActive() const { return m_timer.isActive(); }

signals:
    void detected();
    void active();

public slots:
    void pressed();
    void released();

private:
    QTimer m_timer;
    bool m_longPress = false;
};

} // namespace HardwareInterface
} // namespace KV
