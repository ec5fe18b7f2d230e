#pragma once

#include <QString>

#include <cstdint>

namespace KV {
namespace HardwareInterface {

// The parsed form of a hardware URI, the text that names one lock, reed
// switch or temperature sensor: /i2c/lockeraux:5/0, /modbus:2/locker:1-2/3.
// Construction throws std::runtime_error "Invalid HW URI '<uri>': <reason>"
// for a malformed text.
struct HardwareUri
{
    enum class BusType
    {
        I2C = 0,
        MODBUS = 1,
    };
    enum class DeviceType
    {
        LOCKERAUX = 0,
        LOCKER = 1,
    };

    explicit HardwareUri(const QString& uri);

    // The index component read as a decimal number; 0 when it is not one.
    int index_number() const;

    BusType bus_type = BusType::I2C;
    int modbus_bus = 0;
    int i2c_bus = 0;
    DeviceType device_type = DeviceType::LOCKERAUX;
    std::uint8_t lockeraux_address = 0;
    std::uint8_t locker_address_high = 0;
    std::uint8_t locker_address_low = 0;
    QString index;
};

} // namespace HardwareInterface
} // namespace KV
