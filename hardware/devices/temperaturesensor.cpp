/*
 * Gives callers a movable QObject handle to one temperature sensor, backed by a shared Impl that
 * pairs a device driver with a sensor index. Getters and reads are passed through to the Impl,
 * which asks the device for its stored value, time and error at that index. Besides relaying the
 * device's signals, the Impl tracks in m_failing whether the last outcome was a failure, so it can
 * emit errorChanged both when a read fails and when a later good read ends the failure.
 */
#include "hardware/devices/temperaturesensor.h"

#include <QDebug>

namespace KV {
namespace HardwareInterface {
namespace Interface {

// An empty handle reports empty address and bus, 0.0, a null time and TEMP_COMMAND_FAILED.
TemperatureSensor::TemperatureSensor() = default;

TemperatureSensor::TemperatureSensor(std::shared_ptr<Impl> impl)
{
    HandleLink<TemperatureSensor>::attach(*this, std::move(impl));
}

TemperatureSensor::TemperatureSensor(TemperatureSensor&& other) : QObject()
{
    HandleLink<TemperatureSensor>::moveConstruct(*this, other);
}

TemperatureSensor& TemperatureSensor::operator=(TemperatureSensor&& other)
{
    return HandleLink<TemperatureSensor>::moveAssign(*this, other);
}

TemperatureSensor::~TemperatureSensor()
{
    HandleLink<TemperatureSensor>::detach(*this);
}

void TemperatureSensor::forwardSignals()
{
    connect(m_impl.get(), &Impl::valueChanged, this, &TemperatureSensor::valueChanged);
    connect(m_impl.get(), &Impl::valueUpdated, this, &TemperatureSensor::valueUpdated);
    connect(m_impl.get(), &Impl::errorChanged, this, &TemperatureSensor::errorChanged);
}

QString TemperatureSensor::address() const
{
    return m_impl ? m_impl->address() : QString();
}

QString TemperatureSensor::getBus() const
{
    return m_impl ? m_impl->getBus() : QString();
}

float TemperatureSensor::value() const
{
    return m_impl ? m_impl->value() : 0.0f;
}

QDateTime TemperatureSensor::when() const
{
    return m_impl ? m_impl->when() : QDateTime();
}

TemperatureSensor::Error TemperatureSensor::error() const
{
    return m_impl ? m_impl->error() : Error::TEMP_COMMAND_FAILED;
}

QtFuture<void> TemperatureSensor::get_temp_async(int priority)
{
    // An empty handle returns a future that has already failed, so a caller waiting on it is never
    // left hanging.
    if (!m_impl) {
        qCritical() << "[TemperatureSensor] read on an empty handle";
        return make_failed_future("Empty temperature sensor handle");
    }
    return m_impl->get_temp_async(priority);
}

TemperatureSensor::Impl::Impl(std::shared_ptr<Devices::IDevice> device, int index)
    : m_device(std::move(device)), m_index(index)
{
    // Starts from the device's stored error, so the first good read after creation still announces
    // recovery if the sensor was failing.
    m_failing = m_device->get_temp_error(m_index) != Devices::IDevice::TempError::NO_ERROR;
    forwardIndexSignal(m_device.get(), &Devices::IDevice::tempChanged, this, &Impl::valueChanged, m_index);
    forwardIndexSignal(m_device.get(), &Devices::IDevice::tempUpdated, this, &Impl::valueUpdated, m_index);
    // Fires on every failed read for this index, not only on the first one, and marks the sensor
    // as failing.
    connect(m_device.get(), &Devices::IDevice::tempError, this, [this](int index) {
        if (index != m_index)
            return;
        m_failing = true;
        emit errorChanged();
    });
    // Only the first good update after a failure emits errorChanged; later updates find m_failing
    // false and return.
    connect(m_device.get(), &Devices::IDevice::tempUpdated, this, [this](int index) {
        if (index != m_index || !m_failing)
            return;
        m_failing = false;
        emit errorChanged();
    });
}

TemperatureSensor::Impl::~Impl()
{
    // Also removes the two lambda connections, since this Impl is their context object.
    m_device->disconnect(this);
}

void TemperatureSensor::Impl::on_create(TemperatureSensor* owner)
{
    m_owner = owner;
}

void TemperatureSensor::Impl::on_delete() {}

QString TemperatureSensor::Impl::address() const
{
    return m_device->address();
}

QString TemperatureSensor::Impl::getBus() const
{
    return m_device->bus();
}

float TemperatureSensor::Impl::value() const
{
    // The device keeps a double; the handle exposes it narrowed to float.
    return static_cast<float>(m_device->get_temp_value(m_index));
}

QDateTime TemperatureSensor::Impl::when() const
{
    return m_device->get_temp_when(m_index);
}

TemperatureSensor::Error TemperatureSensor::Impl::error() const
{
    // The cast relies on TemperatureSensor::Error using the same numbers as the device's
    // temperature error values.
    return static_cast<TemperatureSensor::Error>(m_device->get_temp_error(m_index));
}

QtFuture<void> TemperatureSensor::Impl::get_temp_async(int priority)
{
    return m_device->get_temp_async(m_index, priority);
}

} // namespace Interface
} // namespace HardwareInterface
} // namespace KV
