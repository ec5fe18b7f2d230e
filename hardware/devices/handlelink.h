#pragma once

#include "hardware/devices/idevice.h"

#include <QObject>

#include <memory>

namespace KV {
namespace HardwareInterface {
namespace Interface {

// The life cycle shared by the hardware handles (Lock, Reed,
// TemperatureSensor): a movable QObject that holds a shared Impl, passes the
// Impl's signals on while it holds it, and tells the Impl when it takes hold
// of it and lets go. Only which signals are passed on differs; each handle
// says that in its private forwardSignals() and makes this class a friend.
template <typename Handle> class HandleLink
{
public:
    using Impl = typename Handle::Impl;

    static void attach(Handle& handle, std::shared_ptr<Impl> impl)
    {
        handle.m_impl = std::move(impl);
        if (!handle.m_impl)
            return;
        handle.forwardSignals();
        handle.m_impl->on_create(&handle);
    }

    static void detach(Handle& handle)
    {
        if (!handle.m_impl)
            return;
        handle.m_impl->on_delete();
        handle.m_impl->disconnect(&handle);
        handle.m_impl.reset();
    }

    static void moveConstruct(Handle& handle, Handle& other) { attach(handle, take(other)); }

    static Handle& moveAssign(Handle& handle, Handle& other)
    {
        if (&handle == &other)
            return handle;
        detach(handle);
        attach(handle, take(other));
        return handle;
    }

private:
    // The moved-from handle must stop receiving the Impl's signals; it does
    // not tell the Impl it lets go, since the Impl only changes hands.
    static std::shared_ptr<Impl> take(Handle& other)
    {
        std::shared_ptr<Impl> impl = std::move(other.m_impl);
        if (impl)
            impl->disconnect(&other);
        return impl;
    }
};

// Passes a device signal that names an index on as the Impl's own signal,
// for the Impl's index only.
template <typename Impl>
void forwardIndexSignal(Devices::IDevice* device, void (Devices::IDevice::*deviceSignal)(int), Impl* impl,
                        void (Impl::*ownSignal)(), int index)
{
    QObject::connect(device, deviceSignal, impl, [impl, ownSignal, index](int emitted) {
        if (emitted == index)
            emit(impl->*ownSignal)();
    });
}

} // namespace Interface
} // namespace HardwareInterface
} // namespace KV
