/*
 * Implements the Lock handle and its shared Impl. The handle's life cycle goes through HandleLink.
 * Activations go to the Impl, which calls the device driver with its own index, its lock time and
 * the handle's claim. The Impl passes the driver's lock signals on for its own index only.
 */
#include "hardware/devices/lock.h"

namespace KV {
namespace HardwareInterface {
namespace Interface {

Lock::Lock() = default;

Lock::Lock(std::shared_ptr<Impl> impl)
{
    HandleLink<Lock>::attach(*this, std::move(impl));
}

// QObject cannot be moved, so a fresh base is built and only the Impl is taken from other.
Lock::Lock(Lock&& other) : QObject()
{
    HandleLink<Lock>::moveConstruct(*this, other);
}

Lock& Lock::operator=(Lock&& other)
{
    return HandleLink<Lock>::moveAssign(*this, other);
}

Lock::~Lock()
{
    HandleLink<Lock>::detach(*this);
}

void Lock::forwardSignals()
{
    connect(m_impl.get(), &Impl::openedUpdated, this, &Lock::openedUpdated);
    connect(m_impl.get(), &Impl::openedError, this, &Lock::openedError);
}

QString Lock::address() const
{
    return m_impl ? m_impl->address() : QString();
}

void Lock::set_lock_timeout(std::chrono::milliseconds lock_timeout)
{
    if (m_impl)
        m_impl->set_lock_timeout(lock_timeout);
}

QtFuture<void> Lock::activate_async()
{
    if (!m_impl)
        return make_failed_future("No lock");
    return m_impl->activate_async(m_claim);
}

void Lock::withdraw()
{
    // Withdrawing the old claim drops this handle's unsent activations; the fresh claim keeps
    // later activations from being withdrawn with them.
    m_claim.withdraw();
    m_claim = HMI::Claim::make();
}

Lock::Impl::Impl(std::shared_ptr<Devices::IDevice> device, int index)
    : m_device(std::move(device)), m_index(index)
{
    forwardIndexSignal(m_device.get(), &Devices::IDevice::openedUpdated, this, &Impl::openedUpdated, m_index);
    forwardIndexSignal(m_device.get(), &Devices::IDevice::openedError, this, &Impl::openedError, m_index);
}

Lock::Impl::~Impl()
{
    m_device->disconnect(this);
}

void Lock::Impl::on_create(Lock* owner)
{
    m_owner = owner;
}

void Lock::Impl::on_delete() {}

QString Lock::Impl::address() const
{
    return m_device->address();
}

void Lock::Impl::set_lock_timeout(std::chrono::milliseconds lock_timeout)
{
    m_lockTime = lock_timeout;
}

QtFuture<void> Lock::Impl::activate_async(HMI::Claim claim)
{
    // Uses the time set through set_lock_timeout, which is 250 ms unless changed, not the driver's
    // 100 ms default.
    return m_device->activate_async(m_index, m_lockTime, std::move(claim));
}

} // namespace Interface
} // namespace HardwareInterface
} // namespace KV
