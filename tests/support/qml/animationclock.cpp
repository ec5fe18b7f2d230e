/*
 * Drives Qt's animations from its own precise 16 ms timer and reports wall time multiplied by the
 * speed as animation time.
 */
#include "animationclock.h"

namespace TestSupport {

AnimationClock::AnimationClock(int speed, QObject* parent) : QAnimationDriver(parent), m_speed(speed)
{
    m_frames.setInterval(16);
    m_frames.setTimerType(Qt::PreciseTimer);
    connect(&m_frames, &QTimer::timeout, this, [this] { advance(); });
}

AnimationClock::~AnimationClock()
{
    // Qt's own destructor hands the animations back to Qt's clock.
    if (isRunning())
        stop();
}

qint64 AnimationClock::elapsed() const
{
    // Zero while stopped; at speed 10, 50 ms of wall time since start reads as 500 ms.
    return isRunning() ? m_wall.elapsed() * m_speed : 0;
}

void AnimationClock::start()
{
    // Restarted on every start, so animation time counts from this start.
    m_wall.start();
    QAnimationDriver::start();
    m_frames.start();
}

void AnimationClock::stop()
{
    m_frames.stop();
    QAnimationDriver::stop();
}

} // namespace TestSupport
