/*
 * Parses a slash-separated hardware URI into the fields of HardwareUri. The text is split on '/':
 * the first component is ignored, the second picks the bus, the third the device, and the fourth
 * is kept as the index text. Each bus allows one device kind: i2c takes a lockeraux address and
 * modbus takes a locker high-low pair. Any mismatch throws std::runtime_error through fail().
 */
#include "hardware/board/hardwareuri.h"

#include <QRegularExpression>
#include <QStringList>

#include <stdexcept>

namespace KV {
namespace HardwareInterface {

namespace {

// Compiled once for the life of the program; searched, not anchored.
const QRegularExpression& i2cBusPattern()
{
    static const QRegularExpression pattern(QStringLiteral("i2c(:([0-9]+)|)"));
    return pattern;
}

const QRegularExpression& modbusBusPattern()
{
    static const QRegularExpression pattern(QStringLiteral("modbus(:([0-9]+)|)"));
    return pattern;
}

const QRegularExpression& lockerAuxPattern()
{
    static const QRegularExpression pattern(QStringLiteral("lockeraux:([0-9]+)"));
    return pattern;
}

const QRegularExpression& lockerPattern()
{
    static const QRegularExpression pattern(QStringLiteral("locker:([0-9]+)-([0-9]+)"));
    return pattern;
}

[[noreturn]] void fail(const QString& uri, const char* reason)
{
    // Each reason starts with the closing quote, so the text reads Invalid HW URI '/x/y': unknown
    // bus.
    throw std::runtime_error(
        QStringLiteral("Invalid HW URI '%1%2").arg(uri, QLatin1String(reason)).toStdString());
}

// A decimal number; one too large for an int counts as 0, as does no number.
int decimal(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// Keeps only the low eight bits: 300 gives 300 & 0xff = 44, and -1 gives 255.
std::uint8_t byte(const QString& text)
{
    return static_cast<std::uint8_t>(decimal(text) & 0xff);
}

} // namespace

HardwareUri::HardwareUri(const QString& uri)
{
    // KeepEmptyParts keeps the empty text before the leading slash, so /i2c/lockeraux:5/0 splits
    // into "", i2c, lockeraux:5 and 0. Components past the fourth are ignored.
    const QStringList components = uri.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    // The first component, whatever it holds, is dropped; bus, device and
    // index must follow it.
    if (components.size() < 4)
        fail(uri, "': expected bus, device and index components");
    const QString& bus = components.at(1);
    const QString& device = components.at(2);

    if (bus.startsWith(QLatin1String("i2c"))) {
        const QRegularExpressionMatch busMatch = i2cBusPattern().match(bus);
        if (!busMatch.hasMatch())
            fail(uri, "': invalid i2c bus format");
        bus_type = BusType::I2C;
        const QString busNumber = busMatch.captured(2);
        // i2c:7 gives capture 2 = 7, while a bare i2c leaves it empty and means bus 0.
        i2c_bus = busNumber.isEmpty() ? 0 : decimal(busNumber);

        if (!device.startsWith(QLatin1String("lockeraux")))
            fail(uri, "': unknown device type");
        device_type = DeviceType::LOCKERAUX;
        const QRegularExpressionMatch deviceMatch = lockerAuxPattern().match(device);
        if (!deviceMatch.hasMatch())
            fail(uri, "': invalid lockeraux addr format");
        lockeraux_address = byte(deviceMatch.captured(1));
    } else if (bus.startsWith(QLatin1String("modbus"))) {
        const QRegularExpressionMatch busMatch = modbusBusPattern().match(bus);
        if (!busMatch.hasMatch())
            fail(uri, "': invalid modbus bus format");
        bus_type = BusType::MODBUS;
        // Capture 1 is the whole ':digits' part: modbus:2 gives 2, and modbus alone gives 0.
        modbus_bus = busMatch.captured(1).isEmpty() ? 0 : decimal(busMatch.captured(2));

        if (!device.startsWith(QLatin1String("locker")))
            fail(uri, "': unknown device type");
        device_type = DeviceType::LOCKER;
        const QRegularExpressionMatch deviceMatch = lockerPattern().match(device);
        if (!deviceMatch.hasMatch())
            fail(uri, "': invalid locker addr format");
        // locker:1-2 gives high 1 and low 2, each cut to a byte.
        locker_address_high = byte(deviceMatch.captured(1));
        locker_address_low = byte(deviceMatch.captured(2));
    } else {
        fail(uri, "': unknown bus");
    }

    // Stored as text; index_number() reads it as a number on demand.
    index = components.at(3);
}

int HardwareUri::index_number() const
{
    return decimal(index);
}

} // namespace HardwareInterface
} // namespace KV
