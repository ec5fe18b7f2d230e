/*
 * Turns repeated reload requests into one call of the stored function through a single-shot timer.
 */
#include "app/devicereload.h"

#include <utility>

DeviceReloader::DeviceReloader(std::function<void()> reload, QObject* parent)
    : QObject(parent), m_reload(std::move(reload))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_reload(); });
}

DeviceReloader::~DeviceReloader() = default;

void DeviceReloader::request(std::chrono::milliseconds delay)
{
    // An active timer keeps its first deadline; a shorter later delay does not bring it forward.
    if (m_timer.isActive())
        return;
    m_timer.start(delay);
}
