#pragma once

// The clock of Qt's animations, run faster than the wall clock: the fades,
// page slides and list moves of the pages take a fraction of their time,
// while timers (page time-outs, door delays) keep theirs. Suites that test
// what the pages do, not how long they take to move, install it once:
//
//     auto* clock = new TestSupport::AnimationClock(10, app);   // ten times faster
//     clock->install();

#include <QAnimationDriver>
#include <QElapsedTimer>
#include <QTimer>

namespace TestSupport {

class AnimationClock : public QAnimationDriver
{
public:
    explicit AnimationClock(int speed, QObject* parent = nullptr);
    ~AnimationClock() override;

    // Milliseconds of animation time since the clock started.
    qint64 elapsed() const override;

protected:
    void start() override;
    void stop() override;

private:
    const int m_speed;
    QElapsedTimer m_wall;
    // One frame of a 60 Hz screen, as Qt's own driver ticks.
    QTimer m_frames;
};

} // namespace TestSupport
