#pragma once

#include "hardware/devices/handlelink.h"
#include "hardware/devices/idevice.h"

#include <QDateTime>
#include <QObject>

#include <memory>

namespace KV {
namespace HardwareInterface {
namespace Interface {

// Handle to one reed switch (door open or closed): one index on one device
// driver. value(), when() and error() read the device's stored outcome at the
// time of the call; holds() whether that outcome still says how the door
// stands.
class Reed : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString address READ address CONSTANT)
    Q_PROPERTY(bool value READ value NOTIFY valueChanged)
    Q_PROPERTY(QDateTime when READ when NOTIFY valueChanged)
    Q_PROPERTY(Error error READ error NOTIFY errorChanged)
public:
    enum class Error
    {
        NO_ERROR = 0,
        REED_COMMAND_FAILED = 1,
    };
    Q_ENUM(Error)

    class Impl;

    Reed();
    explicit Reed(std::shared_ptr<Impl> impl);
    Reed(Reed&& other);
    Reed& operator=(Reed&& other);
    ~Reed() override;

    explicit operator bool() const { return bool(m_impl); }

    QString address() const;
    // True means the door is open.
    bool value() const;
    QDateTime when() const;
    Error error() const;
    // The device's word on its stored reading (IDevice::get_reed_holds):
    // read since the board's last restart and the line's last opening, and
    // not failed since. False without a device.
    bool holds() const;

signals:
    void valueChanged();
    void valueUpdated();
    void errorChanged();

public slots:
    void get_reed_async(int priority = 100);

private:
    friend class HandleLink<Reed>;
    void forwardSignals();

    std::shared_ptr<Impl> m_impl;
};

class Reed::Impl : public QObject
{
    Q_OBJECT
public:
    Impl(std::shared_ptr<Devices::IDevice> device, int index);
    ~Impl() override;

    void on_create(Reed* owner);
    void on_delete();

    QString address() const;
    bool value() const;
    QDateTime when() const;
    Reed::Error error() const;
    bool holds() const;
    int index() const { return m_index; }
    const std::shared_ptr<Devices::IDevice>& device() const { return m_device; }

signals:
    void valueChanged();
    void valueUpdated();
    void errorChanged();

public slots:
    void get_reed_async(int priority = 100);

private:
    Reed* m_owner = nullptr;
    std::shared_ptr<Devices::IDevice> m_device;
    int m_index;
};

} // namespace Interface
} // namespace HardwareInterface
} // namespace KV
