#pragma once

#include "hardware/devices/handlelink.h"
#include "hardware/devices/idevice.h"

#include <QObject>

#include <chrono>
#include <memory>

namespace KV {
namespace HardwareInterface {
namespace Interface {

// Handle to one lock: one index on one device driver. The handle passes on
// the device's lock signals for its own index, without the index.
class Lock : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString address READ address CONSTANT)
public:
    class Impl;

    Lock();
    explicit Lock(std::shared_ptr<Impl> impl);
    Lock(Lock&& other);
    Lock& operator=(Lock&& other);
    ~Lock() override;

    explicit operator bool() const { return bool(m_impl); }

    QString address() const;

signals:
    void openedUpdated();
    void openedError();

public slots:
    void set_lock_timeout(std::chrono::milliseconds lock_timeout);
    // Opens the lock; the outcome comes back as openedUpdated() or
    // openedError() (a request refused before sending emits neither), and
    // as the returned future of this activation alone (failed at once for a
    // handle without a lock).
    QtFuture<void> activate_async();
    // Takes back every activation of this handle that has not gone out on
    // the line yet: it is never sent, and its future never completes.
    void withdraw();

private:
    friend class HandleLink<Lock>;
    void forwardSignals();

    std::shared_ptr<Impl> m_impl;
    HMI::Claim m_claim = HMI::Claim::make();
};

class Lock::Impl : public QObject
{
    Q_OBJECT
public:
    Impl(std::shared_ptr<Devices::IDevice> device, int index);
    ~Impl() override;

    void on_create(Lock* owner);
    void on_delete();

    QString address() const;
    int index() const { return m_index; }
    const std::shared_ptr<Devices::IDevice>& device() const { return m_device; }
    std::chrono::milliseconds lock_timeout() const { return m_lockTime; }

signals:
    void openedUpdated();
    void openedError();

public slots:
    void set_lock_timeout(std::chrono::milliseconds lock_timeout);
    QtFuture<void> activate_async(HMI::Claim claim = {});

private:
    Lock* m_owner = nullptr;
    std::shared_ptr<Devices::IDevice> m_device;
    std::chrono::milliseconds m_lockTime{250};
    int m_index;
};

} // namespace Interface
} // namespace HardwareInterface
} // namespace KV
