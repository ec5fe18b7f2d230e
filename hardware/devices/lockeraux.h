#pragma once

#include "hardware/devices/idevice.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>

namespace KV {
namespace HardwareInterface {

namespace HMI {
class CommandProcessor;
}

namespace Devices {

// Driver of one auxiliary locker board on the I2C bus behind the HMI board:
// one lock, one reed switch and one temperature sensor, all at index 0,
// reached by register reads and writes through the command processor.
//
// Registers: 2 lock command (write), 3 reed (read), 4 lock time-out in
// seconds (write), 8 firmware version (read), 11 raw temperature (read).
// Boards at addresses 0x80 and above have no firmware register and no
// temperature sensor.
class LockerAux : public IDevice
{
    Q_OBJECT
public:
    struct BusAddress
    {
        std::uint8_t address = 0;
        std::uint8_t unit = 0;
        bool operator<(const BusAddress& other) const
        {
            return std::tie(address, unit) < std::tie(other.address, other.unit);
        }
        bool operator==(const BusAddress& other) const
        {
            return address == other.address && unit == other.unit;
        }
    };

    struct ReedValue
    {
        bool value = false; // true: door open
        QDateTime when;
        ReedError error = ReedError::NO_ERROR;
        // The round of readings it was read in (see get_reed_holds).
        std::uint64_t round = 0;
    };

    struct TempValue
    {
        double value = 0.0; // degrees Celsius
        QDateTime when;
        TempError error = TempError::NO_ERROR;
    };

    // Live driver objects by bus address; owns none of them. It is never
    // destroyed, so drivers that outlive static destruction can still leave it.
    static std::map<BusAddress, LockerAux*>& g_devices_locker_aux;

    // The live object of {address, unit}, or a new one. An empty pointer when
    // the registered object is being destroyed.
    static std::shared_ptr<LockerAux> create(std::shared_ptr<HMI::CommandProcessor> processor, QString bus,
                                             std::uint8_t address, std::uint8_t unit);

    ~LockerAux() override;

    std::uint8_t i2c_address() const { return m_address; }
    BusAddress bus_address() const { return {m_address, unit()}; }
    std::chrono::milliseconds lock_timeout_cache() const { return m_lockTimeoutCache; }

    // Store one result and emit the reed or temperature signals: an error
    // result replaces only the error; a good one clears the error, stores a
    // changed value with its time stamp and emits *Changed, then *Updated.
    void update_reed_value(const ReedValue& result);
    void update_temp_value(const TempValue& result);

public slots:
    void reload_async() override;
    unsigned get_n_locks() override { return 1; }
    unsigned get_n_reeds() override { return 1; }
    unsigned get_n_temps() override { return 1; }
    QtFuture<void>
    activate_async(int index, std::chrono::milliseconds lock_timeout = std::chrono::milliseconds(100),
                   HMI::Claim claim = {}) override;
    QtFuture<void> unlock_async(int index, std::chrono::milliseconds lock_timeout) override;
    QtFuture<void> get_reed_async(int index, int priority = 100) override;
    bool get_reed_value(int index) override;
    QDateTime get_reed_when(int index) override;
    KV::HardwareInterface::Devices::IDevice::ReedError get_reed_error(int index) override;
    bool get_reed_holds(int index) override;
    QtFuture<void> get_temp_async(int index, int priority = 100) override;
    double get_temp_value(int index) override;
    QDateTime get_temp_when(int index) override;
    KV::HardwareInterface::Devices::IDevice::TempError get_temp_error(int index) override;

private:
    LockerAux(std::shared_ptr<HMI::CommandProcessor> processor, QString bus, std::uint8_t address,
              std::uint8_t unit);

    void on_door_state(std::uint8_t address, int state);
    void detection_failed(bool malformed);

    std::shared_ptr<HMI::CommandProcessor> m_processor;
    const std::uint8_t m_address;
    std::chrono::milliseconds m_lockTimeoutCache{0};
    ReedValue m_reed;
    TempValue m_temp;
};

} // namespace Devices
} // namespace HardwareInterface
} // namespace KV
