#pragma once

#include "hardware/devices/handlelink.h"
#include "hardware/devices/idevice.h"

#include <QDateTime>
#include <QObject>

#include <memory>

namespace KV {
namespace HardwareInterface {
namespace Interface {

// Handle to one temperature sensor: one index on one device driver.
class TemperatureSensor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString address READ address CONSTANT)
    Q_PROPERTY(float value READ value NOTIFY valueChanged)
    Q_PROPERTY(QDateTime when READ when NOTIFY valueChanged)
    Q_PROPERTY(Error error READ error NOTIFY errorChanged)
public:
    enum class Error
    {
        NO_ERROR = 0,
        TEMP_COMMAND_FAILED = 1,
        TEMP_NO_SENSOR = 2,
        TEMP_READ_ERROR = 3,
    };
    Q_ENUM(Error)

    class Impl;

    TemperatureSensor();
    explicit TemperatureSensor(std::shared_ptr<Impl> impl);
    TemperatureSensor(TemperatureSensor&& other);
    TemperatureSensor& operator=(TemperatureSensor&& other);
    ~TemperatureSensor() override;

    explicit operator bool() const { return bool(m_impl); }

    QString address() const;
    QString getBus() const;
    float value() const;
    QDateTime when() const;
    Error error() const;

signals:
    void valueChanged();
    void valueUpdated();
    // After every failed read, and after the good read that ends a failure.
    void errorChanged();

public slots:
    QtFuture<void> get_temp_async(int priority = 100);

private:
    friend class HandleLink<TemperatureSensor>;
    void forwardSignals();

    std::shared_ptr<Impl> m_impl;
};

class TemperatureSensor::Impl : public QObject
{
    Q_OBJECT
public:
    Impl(std::shared_ptr<Devices::IDevice> device, int index);
    ~Impl() override;

    void on_create(TemperatureSensor* owner);
    void on_delete();

    QString address() const;
    QString getBus() const;
    float value() const;
    QDateTime when() const;
    TemperatureSensor::Error error() const;
    int index() const { return m_index; }
    const std::shared_ptr<Devices::IDevice>& device() const { return m_device; }

signals:
    void valueChanged();
    void valueUpdated();
    void errorChanged();

public slots:
    QtFuture<void> get_temp_async(int priority = 100);

private:
    TemperatureSensor* m_owner = nullptr;
    std::shared_ptr<Devices::IDevice> m_device;
    int m_index;
    // Whether the last outcome announced was a failed read. The device says
    // nothing when a good read ends an error; the handle announces it, so a
    // sensor recovering with its old reading does not go on showing the
    // error.
    bool m_failing = false;
};

} // namespace Interface
} // namespace HardwareInterface
} // namespace KV
