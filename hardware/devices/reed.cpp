/*
 * Gives callers a movable QObject handle to one reed switch, backed by a shared Impl that pairs a
 * device driver with an index. The handle holds nothing itself: every getter and the read request
 * are passed through to the Impl, which reads the device's stored outcome for its index.
 * HandleLink manages attaching, moving and detaching the Impl. Signals travel from the device to
 * the Impl and on to the handle.
 */
#include "hardware/devices/reed.h"

namespace KV {
namespace HardwareInterface {
namespace Interface {

// An empty handle answers every getter with a default: empty address, closed door, null time and
// REED_COMMAND_FAILED.
Reed::Reed() = default;

Reed::Reed(std::shared_ptr<Impl> impl)
{
    HandleLink<Reed>::attach(*this, std::move(impl));
}

// QObject cannot be moved, so the base is built fresh and only the Impl link is taken from other.
Reed::Reed(Reed&& other) : QObject()
{
    HandleLink<Reed>::moveConstruct(*this, other);
}

Reed& Reed::operator=(Reed&& other)
{
    return HandleLink<Reed>::moveAssign(*this, other);
}

Reed::~Reed()
{
    HandleLink<Reed>::detach(*this);
}

void Reed::forwardSignals()
{
    // The handle re-emits the Impl's three signals as its own, so QML bindings on the handle
    // follow the device.
    connect(m_impl.get(), &Impl::valueChanged, this, &Reed::valueChanged);
    connect(m_impl.get(), &Impl::valueUpdated, this, &Reed::valueUpdated);
    connect(m_impl.get(), &Impl::errorChanged, this, &Reed::errorChanged);
}

QString Reed::address() const
{
    return m_impl ? m_impl->address() : QString();
}

bool Reed::value() const
{
    return m_impl ? m_impl->value() : false;
}

QDateTime Reed::when() const
{
    return m_impl ? m_impl->when() : QDateTime();
}

Reed::Error Reed::error() const
{
    // Without an Impl the handle reports a failure rather than NO_ERROR, so an empty handle never
    // looks like a good reading.
    return m_impl ? m_impl->error() : Error::REED_COMMAND_FAILED;
}

bool Reed::holds() const
{
    return m_impl && m_impl->holds();
}

void Reed::get_reed_async(int priority)
{
    // On an empty handle the request is dropped without any signal or error.
    if (m_impl)
        m_impl->get_reed_async(priority);
}

Reed::Impl::Impl(std::shared_ptr<Devices::IDevice> device, int index)
    : m_device(std::move(device)), m_index(index)
{
    forwardIndexSignal(m_device.get(), &Devices::IDevice::reedChanged, this, &Impl::valueChanged, m_index);
    forwardIndexSignal(m_device.get(), &Devices::IDevice::reedUpdated, this, &Impl::valueUpdated, m_index);
    forwardIndexSignal(m_device.get(), &Devices::IDevice::reedError, this, &Impl::errorChanged, m_index);
}

Reed::Impl::~Impl()
{
    // Removes every connection from the device to this Impl, so the device cannot call into it
    // after it is destroyed.
    m_device->disconnect(this);
}

void Reed::Impl::on_create(Reed* owner)
{
    m_owner = owner;
}

void Reed::Impl::on_delete() {}

QString Reed::Impl::address() const
{
    return m_device->address();
}

bool Reed::Impl::value() const
{
    return m_device->get_reed_value(m_index);
}

QDateTime Reed::Impl::when() const
{
    return m_device->get_reed_when(m_index);
}

Reed::Error Reed::Impl::error() const
{
    // The cast relies on Reed::Error using the same numbers as the device's reed error values.
    return static_cast<Reed::Error>(m_device->get_reed_error(m_index));
}

bool Reed::Impl::holds() const
{
    return m_device->get_reed_holds(m_index);
}

void Reed::Impl::get_reed_async(int priority)
{
    // The device's future is not kept; the outcome reaches the handle only through the forwarded
    // signals.
    m_device->get_reed_async(m_index, priority);
}

} // namespace Interface
} // namespace HardwareInterface
} // namespace KV
