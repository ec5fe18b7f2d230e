#pragma once

#include "hardware/devices/idevice.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace KV {
namespace HardwareInterface {

namespace HMI {
class CommandProcessor;
}

namespace Devices {

// Driver of one Modbus locker board behind the HMI board, addressed by two
// bytes. The board reports its hardware type, which fixes how many locks
// (each with the reed of its door) and temperature sensors it has; until the
// first hardware-version reply both tables are empty and every index is
// refused.
class ModbusLocker : public IDevice
{
    Q_OBJECT
public:
    struct BusAddress
    {
        std::uint8_t address_high = 0;
        std::uint8_t address_low = 0;
        std::uint8_t unit = 0;
        bool operator<(const BusAddress& other) const
        {
            return std::tie(address_high, address_low, unit) <
                   std::tie(other.address_high, other.address_low, other.unit);
        }
        bool operator==(const BusAddress& other) const
        {
            return address_high == other.address_high && address_low == other.address_low &&
                   unit == other.unit;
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

    // The time-out of every request to the board: the board controller's
    // Modbus request time-out (200 ms in operation).
    static std::chrono::milliseconds request_timeout();

    // Live driver objects by bus address; owns none of them. Never destroyed.
    static std::map<BusAddress, ModbusLocker*>& g_devices_modbus_locker;

    static std::shared_ptr<ModbusLocker> create(std::shared_ptr<HMI::CommandProcessor> processor, QString bus,
                                                std::uint8_t address_high, std::uint8_t address_low,
                                                std::uint8_t unit);

    ~ModbusLocker() override;

    std::uint8_t address_high() const { return m_addressHigh; }
    std::uint8_t address_low() const { return m_addressLow; }
    BusAddress bus_address() const { return {m_addressHigh, m_addressLow, unit()}; }

    // Store one result of an index inside the current table (unchecked).
    void update_reed_value(int index, const ReedValue& result);
    void update_temp_value(int index, const TempValue& result);

public slots:
    void reload_async() override;
    unsigned get_n_locks() override { return get_n_reeds(); }
    unsigned get_n_reeds() override { return static_cast<unsigned>(m_reeds.size()); }
    unsigned get_n_temps() override { return static_cast<unsigned>(m_temps.size()); }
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
    ModbusLocker(std::shared_ptr<HMI::CommandProcessor> processor, QString bus, std::uint8_t address_high,
                 std::uint8_t address_low, std::uint8_t unit);

    void request_hardware_version();
    void resize_tables(std::size_t reeds, std::size_t temps);
    QtFuture<void> send_lock(int index, std::chrono::milliseconds lock_timeout, bool autoLock, HMI::Claim claim);
    bool reed_index_valid(int index) const { return index >= 0 && std::size_t(index) < m_reeds.size(); }
    bool temp_index_valid(int index) const { return index >= 0 && std::size_t(index) < m_temps.size(); }

    std::shared_ptr<HMI::CommandProcessor> m_processor;
    const std::uint8_t m_addressHigh;
    const std::uint8_t m_addressLow;
    std::vector<ReedValue> m_reeds;
    std::vector<TempValue> m_temps;
};

} // namespace Devices
} // namespace HardwareInterface
} // namespace KV
