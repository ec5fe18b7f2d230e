/*
 * Keeps each live device in the board controller's set from construction to destruction. Stored
 * readings are tied to the command processor's line events, and any entry into ERROR is turned
 * into a delayed reload.
 */
#include "hardware/devices/idevice.h"

#include "hardware/board/boardcontrollerimpl.h"
#include "hardware/hmi/commandprocessor.h"

#include <QDebug>
#include <QTimer>

namespace KV {
namespace HardwareInterface {
namespace Devices {

IDevice::IDevice(QString bus, QString address, std::uint8_t unit)
    : m_bus(std::move(bus)), m_address(std::move(address)), m_unit(unit)
{
    if (g_board)
        g_board->devices.insert(this);
    else
        qCritical() << "[IDevice] no board controller: device" << m_address << "is not listed";
}

IDevice::~IDevice()
{
    if (g_board)
        g_board->devices.erase(this);
}

std::shared_ptr<IDevice> IDevice::strong_self()
{
    // Empty when no shared pointer owns the object, as in the constructor or destructor.
    return weak_from_this().lock();
}

void IDevice::follow_line(HMI::CommandProcessor* processor)
{
    if (!processor)
        return;
    // Nothing is read while the line is down: a reading taken since it was
    // lost was taken on the line opened again.
    for (auto lapse : {&HMI::CommandProcessor::firmwareReset, &HMI::CommandProcessor::lineLost})
        connect(processor, lapse, this, [this] { readings_lapse(); });
}

void IDevice::set_state(State new_state)
{
    // A repeated ERROR returns here and arms no second reload; only a change into ERROR does.
    if (new_state == m_state)
        return;
    m_state = new_state;
    emit stateChanged();
    if (new_state != State::ERROR)
        return;

    const std::chrono::milliseconds delay =
        g_board ? g_board->timings.deviceErrorReloadDelay : BoardTimings().deviceErrorReloadDelay;
    // The timer holds only a weak pointer, so a device destroyed before the delay is neither
    // reloaded nor kept alive.
    std::weak_ptr<IDevice> weak = weak_from_this();
    QTimer::singleShot(delay, [weak] {
        if (std::shared_ptr<IDevice> device = weak.lock())
            device->reload_async();
    });
}

} // namespace Devices
} // namespace HardwareInterface
} // namespace KV
