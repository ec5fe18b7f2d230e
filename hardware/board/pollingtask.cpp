#include "hardware/board/pollingtask.h"

#include <QDebug>

namespace KV {
namespace HardwareInterface {

PollingTask::PollingTask(Mode mode, std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), m_mode(mode), m_interval(interval)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(static_cast<int>(interval.count()));
    if (mode == Mode::PERIODIC) {
        m_timer.setSingleShot(false);
        connect(&m_timer, &QTimer::timeout, this, &PollingTask::on_timeout_periodic);
    } else {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &PollingTask::on_timeout_sleep);
    }
    m_startTimer.setTimerType(Qt::PreciseTimer);
    m_startTimer.setSingleShot(true);
    connect(&m_startTimer, &QTimer::timeout, this, qOverload<>(&PollingTask::start));
}

void PollingTask::start()
{
    // A catch-up tick may have left the timer at zero; every regular start
    // runs on the configured interval again.
    m_timer.start(static_cast<int>(m_interval.count()));
    m_enabled = true;
}

void PollingTask::start(std::chrono::milliseconds timeout)
{
    // Of several starts pending, the earliest runs: a later call does not
    // put off polling that is due sooner.
    if (m_startTimer.isActive() && m_startTimer.remainingTime() <= timeout.count())
        return;
    m_startTimer.start(static_cast<int>(timeout.count()));
}

void PollingTask::stop()
{
    m_enabled = false;
    m_timer.stop();
    m_startTimer.stop();
}

void PollingTask::increment()
{
    ++m_outstanding;
}

void PollingTask::decrement()
{
    if (m_outstanding == 0) {
        qCritical() << "[PollingTask] trying to decrement below 0";
        return;
    }
    --m_outstanding;
    if (m_outstanding != 0 || !m_enabled)
        return;

    if (m_mode == Mode::SLEEP) {
        m_timer.start(static_cast<int>(m_interval.count()));
        return;
    }
    if (m_timer.isActive())
        return;
    // The tick that found polls outstanding stopped the timer: the skipped
    // cycle follows at once, once. on_timeout_periodic() then puts the
    // configured interval back, so a slow cycle never leaves the task
    // spinning on a zero interval.
    m_timer.start(0);
}

void PollingTask::on_timeout_periodic()
{
    if (m_outstanding != 0) {
        m_timer.stop();
        return;
    }
    const int configured = static_cast<int>(m_interval.count());
    if (m_timer.interval() != configured)
        m_timer.start(configured);
    emit make_poll();
}

void PollingTask::on_timeout_sleep()
{
    emit make_poll();
}

Button::Button(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(2000);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_longPress = true;
        emit detected();
    });
}

void Button::set_timeout(std::chrono::milliseconds timeout)
{
    m_timer.setInterval(static_cast<int>(timeout.count()));
}

void Button::pressed()
{
    m_longPress = false;
    m_timer.start();
}

void Button::released()
{
    // A release before the long-press time cancels the detection: otherwise a
    // short press would switch relay 1 on with no menu action to switch it
    // off again.
    m_timer.stop();
    if (m_longPress)
        emit active();
    m_longPress = false;
}

} // namespace HardwareInterface
} // namespace KV
