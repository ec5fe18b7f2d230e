#include "hardware/devices/reed.h"

namespace KV {
namespace HardwareInterface {
namespace Interface {

Reed::Reed() = default;

Reed::Reed(std::shared_ptr<Impl> impl)
{
    attach(std::move(impl));
}

Reed::Reed(Reed&& other) : QObject()
{
    std::shared_ptr<Impl> impl = std::move(other.m_impl);
    if (impl)
        impl->disconnect(&other);
    attach(std::move(impl));
}

Reed& Reed::operator=(Reed&& other)
{
    if (this == &other)
        return *this;
    detach();
    std::shared_ptr<Impl> impl = std::move(other.m_impl);
    if (impl)
        impl->disconnect(&other);
    attach(std::move(impl));
    return *this;
}

Reed::~Reed()
{
    detach();
}

void Reed::attach(std::shared_ptr<Impl> impl)
{
    m_impl = std::move(impl);
    if (!m_impl)
        return;
    connect(m_impl.get(), &Impl::valueChanged, this, &Reed::valueChanged);
    connect(m_impl.get(), &Impl::valueUpdated, this, &Reed::valueUpdated);
    connect(m_impl.get(), &Impl::errorChanged, this, &Reed::errorChanged);
    m_impl->on_create(this);
}

void Reed::detach()
{
    if (!m_impl)
        return;
    m_impl->on_delete();
    m_impl->disconnect(this);
    m_impl.reset();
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
    return m_impl ? m_impl->error() : Error::REED_COMMAND_FAILED;
}

void Reed::get_reed_async(int priority)
{
    if (m_impl)
        m_impl->get_reed_async(priority);
}

Reed::Impl::Impl(std::shared_ptr<Devices::IDevice> device, int index)
    : m_device(std::move(device)), m_index(index)
{
    connect(m_device.get(), &Devices::IDevice::reedChanged, this, [this](int index) {
        if (index == m_index)
            emit valueChanged();
    });
    connect(m_device.get(), &Devices::IDevice::reedUpdated, this, [this](int index) {
        if (index == m_index)
            emit valueUpdated();
    });
    connect(m_device.get(), &Devices::IDevice::reedError, this, [this](int index) {
        if (index == m_index)
            emit errorChanged();
    });
}

Reed::Impl::~Impl()
{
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
    return static_cast<Reed::Error>(m_device->get_reed_error(m_index));
}

void Reed::Impl::get_reed_async(int priority)
{
    m_device->get_reed_async(m_index, priority);
}

} // namespace Interface
} // namespace HardwareInterface
} // namespace KV
