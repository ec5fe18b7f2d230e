/*
 * Table-driven tests of HardwareUri parsing. parses_data lists URI texts with the bus type, bus
 * number, device type, address bytes and index that each should yield. parses builds a HardwareUri
 * from each text and compares its fields, picking the I2C or Modbus fields by the parsed bus type.
 * rejects_data pairs malformed texts with an exact std::runtime_error message, and rejects checks
 * that the constructor throws it.
 */
#include "hardware/board/hardwareuri.h"

#include <QTest>

#include <stdexcept>

using KV::HardwareInterface::HardwareUri;

class TestHardwareUri : public QObject
{
    Q_OBJECT

private slots:
    void parses_data();
    void parses();
    void rejects_data();
    void rejects();
};

void TestHardwareUri::parses_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<int>("busType");
    QTest::addColumn<int>("busNumber");
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("addressLow");
    QTest::addColumn<QString>("index");
    QTest::addColumn<int>("indexNumber");

    const int i2c = int(HardwareUri::BusType::I2C);
    const int modbus = int(HardwareUri::BusType::MODBUS);
    const int aux = int(HardwareUri::DeviceType::LOCKERAUX);
    const int locker = int(HardwareUri::DeviceType::LOCKER);

    // With no bus number after i2c the number is 0, and the addressLow column is 0 on I2C rows
    // because parses never reads it there.
    QTest::newRow("aux board 5") << "/i2c/lockeraux:5/0" << i2c << 0 << aux << 5 << 0 << "0" << 0;
    QTest::newRow("i2c bus number recorded")
        << "/i2c:1/lockeraux:17/0" << i2c << 1 << aux << 17 << 0 << "0" << 0;
    QTest::newRow("modbus board 1-2 index 3")
        << "/modbus/locker:1-2/3" << modbus << 0 << locker << 1 << 2 << "3" << 3;
    QTest::newRow("modbus bus number recorded")
        << "/modbus:2/locker:0-7/0" << modbus << 2 << locker << 0 << 7 << "0" << 0;
    // The text before the first slash is not checked, so "hw" parses the same as the row above.
    QTest::newRow("any first component") << "hw/i2c/lockeraux:5/0" << i2c << 0 << aux << 5 << 0 << "0" << 0;
    // The bus is matched by its prefix, so "i2cX" still counts as I2C, and a colon with no digits
    // after it leaves the bus number at 0.
    QTest::newRow("i2c prefix with trailing text")
        << "/i2cX/lockeraux:3/0" << i2c << 0 << aux << 3 << 0 << "0" << 0;
    QTest::newRow("i2c colon without digits")
        << "/i2c:/lockeraux:3/0" << i2c << 0 << aux << 3 << 0 << "0" << 0;
    QTest::newRow("i2c bus 9") << "/i2c:9/lockeraux:3/0" << i2c << 9 << aux << 3 << 0 << "0" << 0;
    QTest::newRow("address with trailing text")
        << "/i2c/lockeraux:12abc/0" << i2c << 0 << aux << 12 << 0 << "0" << 0;
    // Only the low byte of the address is kept: 300 − 256 = 44.
    QTest::newRow("address modulo 256") << "/i2c/lockeraux:300/0" << i2c << 0 << aux << 44 << 0 << "0" << 0;
    // A number too large for an int is expected to give address 0.
    QTest::newRow("address too large for an int")
        << "/i2c/lockeraux:99999999999/0" << i2c << 0 << aux << 0 << 0 << "0" << 0;
    // Both bytes wrap the same way: 257 − 256 = 1 and 513 − 2 × 256 = 1.
    QTest::newRow("modbus bytes modulo 256")
        << "/modbus/locker:257-513/1" << modbus << 0 << locker << 1 << 1 << "1" << 1;
    // The index text is kept as written, while index_number() turns a non-numeric index into 0.
    QTest::newRow("non-numeric index counts as 0")
        << "/modbus/locker:1-2/x" << modbus << 0 << locker << 1 << 2 << "x" << 0;
    QTest::newRow("components after the index ignored")
        << "/i2c/lockeraux:5/2/extra" << i2c << 0 << aux << 5 << 0 << "2" << 2;
}

void TestHardwareUri::parses()
{
    QFETCH(QString, uri);
    QFETCH(int, busType);
    QFETCH(int, busNumber);
    QFETCH(int, deviceType);
    QFETCH(int, address);
    QFETCH(int, addressLow);
    QFETCH(QString, index);
    QFETCH(int, indexNumber);

    const HardwareUri parsed(uri);
    QCOMPARE(int(parsed.bus_type), busType);
    QCOMPARE(int(parsed.device_type), deviceType);
    // The busNumber and address columns are checked against the fields of whichever bus parsed, so
    // one table serves both buses; the low address byte exists only on Modbus.
    if (parsed.bus_type == HardwareUri::BusType::I2C) {
        QCOMPARE(parsed.i2c_bus, busNumber);
        QCOMPARE(int(parsed.lockeraux_address), address);
    } else {
        QCOMPARE(parsed.modbus_bus, busNumber);
        QCOMPARE(int(parsed.locker_address_high), address);
        QCOMPARE(int(parsed.locker_address_low), addressLow);
    }
    QCOMPARE(parsed.index, index);
    QCOMPARE(parsed.index_number(), indexNumber);
}

void TestHardwareUri::rejects_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("message");

    // Each message is compared whole, with the URI quoted and the failing check named, so
    // rewording any message breaks these rows.
    QTest::newRow("unknown bus") << "/usb/lockeraux:5/0"
                                 << "Invalid HW URI '/usb/lockeraux:5/0': unknown bus";
    QTest::newRow("locker on i2c") << "/i2c/locker:1-2/0"
                                   << "Invalid HW URI '/i2c/locker:1-2/0': unknown device type";
    // A lockeraux address on Modbus fails the locker address format check, not the device-type
    // check that relay fails below.
    QTest::newRow("lockeraux on modbus")
        << "/modbus/lockeraux:1/0"
        << "Invalid HW URI '/modbus/lockeraux:1/0': invalid locker addr format";
    QTest::newRow("other device on modbus") << "/modbus/relay:1-2/0"
                                            << "Invalid HW URI '/modbus/relay:1-2/0': unknown device type";
    QTest::newRow("lockeraux without number")
        << "/i2c/lockeraux:/0"
        << "Invalid HW URI '/i2c/lockeraux:/0': invalid lockeraux addr format";
    QTest::newRow("locker without dash")
        << "/modbus/locker:12/0"
        << "Invalid HW URI '/modbus/locker:12/0': invalid locker addr format";
    QTest::newRow("case-sensitive bus") << "/I2C/lockeraux:5/0"
                                        << "Invalid HW URI '/I2C/lockeraux:5/0': unknown bus";
    // A URI short of bus, device and index components gets the same message as the empty text.
    QTest::newRow("missing index")
        << "/i2c/lockeraux:5"
        << "Invalid HW URI '/i2c/lockeraux:5': expected bus, device and index components";
    QTest::newRow("empty text") << ""
                                << "Invalid HW URI '': expected bus, device and index components";
}

void TestHardwareUri::rejects()
{
    QFETCH(QString, uri);
    QFETCH(QString, message);
    // Only std::runtime_error and its subclasses are caught here; if the constructor returns
    // normally, QFAIL ends the row.
    try {
        HardwareUri parsed(uri);
        QFAIL("the URI must be rejected");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromStdString(e.what()), message);
    }
}

QTEST_GUILESS_MAIN(TestHardwareUri)
#include "tst_hardwareuri.moc"
