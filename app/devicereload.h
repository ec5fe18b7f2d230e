#pragma once

// Delayed reloads of the board's devices. A board error asks for a reload
// twice (the application's handler and the program entry's), and a reload
// that fails raises the next error: were each request a reload of its own, a
// board that keeps failing would see their number double with every round. A
// request made while a reload is pending joins that one instead.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

class DeviceReloader : public QObject
{
    Q_OBJECT
public:
    explicit DeviceReloader(std::function<void()> reload, QObject* parent = nullptr);
    ~DeviceReloader() override;

    // Reloads after the delay, unless a reload is pending: then the request
    // is served by that one, at its own time.
    void request(std::chrono::milliseconds delay);
    bool isPending() const { return m_timer.isActive(); }

private:
    std::function<void()> m_reload;
    QTimer m_timer;
};
