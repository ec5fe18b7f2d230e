/*
 * Tests the Modbus locker protocol in both directions with data-driven QTest cases. Each request
 * type is built, encoded into a function-100 Modbus frame and rendered as JSON, and hand-written
 * reply payloads are parsed back into typed responses. Every payload starts with version byte 00,
 * the two address bytes and a type-of-frame byte, followed by that type's fields. Further cases
 * pin down how out-of-range codes fold to 255, the exact error text for bad replies, temperature
 * scaling per sensor index, and which response type each request declares.
 */
#include "hardware/modbus/lockerprotocol.h"

#include <QJsonDocument>
#include <QTest>

#include <functional>
#include <stdexcept>

using namespace KV::HardwareInterface::Modbus::Locker;
namespace RTU = KV::HardwareInterface::Modbus;

using RequestFactory = std::function<std::unique_ptr<Request>()>;
// Lets a RequestFactory sit in a QTest data column. A std::function can be copied like any
// QVariant payload, which a unique_ptr to a request cannot.
Q_DECLARE_METATYPE(RequestFactory)

namespace {

// Captures the constructor arguments by value, so every call of the returned factory builds a new
// request of type T. The same row can therefore be fetched and encoded without sharing an object.
template <typename T, typename... Args> RequestFactory make(Args... args)
{
    return [=] {
        // Wraps the new object as a pointer to the Request base, so every factory has the same
        // type whatever T is.
        return std::unique_ptr<Request>(new T(args...));
    };
}

// Builds a reply as if slave 1 sent it, with the normal function code 100 unless a test overrides
// it. The hex text becomes the raw Modbus data that Response::parse reads.
RTU::Response reply(const char* hexPayload, uint8_t func = 100)
{
    RTU::Response response;
    response.addr = 1;
    response.func = func;
    response.data = QByteArray::fromHex(hexPayload);
    return response;
}

// QJsonObject keeps its keys sorted, so every expected JSON string below lists its keys
// alphabetically and without spaces.
QString compactJson(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

// Each slot ending in _data fills the rows that QTest feeds, one at a time, to the slot of the
// same name without that suffix.
class TestLockerProtocol : public QObject
{
    Q_OBJECT

private slots:
    void encode_data();
    void encode();
    void parse_data();
    void parse();
    void statusFolding_data();
    void statusFolding();
    void parseErrors_data();
    void parseErrors();
    void temperature_data();
    void temperature();
    void responseTypes();
};

// Rows give the factory, the Modbus slave address expected in the frame, the expected payload in
// hex and the expected JSON.
void TestLockerProtocol::encode_data()
{
    QTest::addColumn<RequestFactory>("factory");
    QTest::addColumn<int>("slave");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("json");

    // Bytes are version 00, address 01 02, then TOF 00. The slave is the first address byte, here
    // 1.
    QTest::newRow("address reset") << make<AddressResetRequest>(1, 2) << 1 << QByteArray("00010200")
                                   << R"({"addr":"0102","tof":"ADDRESS_RESET"})";
    // QByteArray::fromHex skips the space, so this is seven bytes: header, TOF 01, force 01, new
    // address 0A 01.
    QTest::newRow("address broadcast")
        << make<AddressBroadcastRequest>(1, 2, AddressBroadcastRequest::FORCED, 0x0A, 0x01) << 1
        << QByteArray("0001020101 0A01")
        << R"({"addr":"0102","force":"FORCED","new_addr":"0a01","tof":"ADDRESS_BROADCAST"})";
    // A force value of 7 still goes on the wire as 07, but has no name, so the "force" key is
    // absent from the JSON.
    QTest::newRow("address broadcast, unknown force left out")
        << make<AddressBroadcastRequest>(1, 2, AddressBroadcastRequest::Force(7), 0, 3) << 1
        << QByteArray("00010201070003") << R"({"addr":"0102","new_addr":"0003","tof":"ADDRESS_BROADCAST"})";
    // With address FF 00 the frame is sent to slave 255.
    QTest::newRow("address discovery")
        << make<AddressDiscoveryRequest>(0xFF, 0) << 255 << QByteArray("00FF0002")
        << R"({"addr":"ff00","tof":"ADDRESS_DISCOVERY"})";
    // The 32-bit target uid is written high byte first, DE AD BE EF, and shown in JSON as
    // lowercase hex.
    QTest::newRow("address reassignment")
        << make<AddressReassignmentRequest>(1, 2, 0xDEADBEEFu, 3, 4) << 1
        << QByteArray("00010203DEADBEEF0304")
        << R"({"addr":"0102","new_addr":"0304","target_uid":"deadbeef","tof":"ADDRESS_REASSIGNMENT"})";
    QTest::newRow("hardware version") << make<GetHardwareVersionRequest>(1, 2) << 1 << QByteArray("00010210")
                                      << R"({"addr":"0102","tof":"GET_HARDWARE_VERSION"})";
    QTest::newRow("firmware version") << make<GetFirmwareVersionRequest>(1, 2) << 1 << QByteArray("00010211")
                                      << R"({"addr":"0102","tof":"GET_FIRMWARE_VERSION"})";
    // Index 03, status 02, then the timeout of 50 as the single byte 0x32.
    QTest::newRow("lock, unlock with auto lock")
        << make<WriteLockRequest>(1, 2, 3, WriteLockRequest::UNLOCK_AUTO_LOCK, 50) << 1
        << QByteArray("00010220030232")
        << R"({"addr":"0102","index":3,"status":"UNLOCK_AUTO_LOCK","timeout":50,"tof":"WRITE_LOCK"})";
    // As with force, status 9 is encoded as 09 but leaves no "status" key in the JSON.
    QTest::newRow("lock, unknown status left out")
        << make<WriteLockRequest>(1, 2, 0, WriteLockRequest::Status(9), 0) << 1
        << QByteArray("00010220000900") << R"({"addr":"0102","index":0,"timeout":0,"tof":"WRITE_LOCK"})";
    // Status 02 is BLINK. t_on 500 and t_off 1000 go out as big-endian 16-bit words 01F4 and 03E8.
    QTest::newRow("LED")
        << make<WriteLedRequest>(1, 2, 1, WriteLedRequest::BLINK, 500, 1000) << 1
        << QByteArray("0001022101 0201F403E8")
        << R"({"addr":"0102","index":1,"status":"BLINK","t_off":1000,"t_on":500,"tof":"WRITE_LED"})";
    QTest::newRow("door") << make<ReadDoorRequest>(1, 2, 4) << 1 << QByteArray("0001023004")
                          << R"({"addr":"0102","index":4,"tof":"READ_DOOR"})";
    // The slave follows the first address byte, 7, not a fixed value.
    QTest::newRow("temperature") << make<ReadTemperatureRequest>(7, 9, 1) << 7 << QByteArray("0007093101")
                                 << R"({"addr":"0709","index":1,"tof":"READ_TEMPERATURE"})";
    QTest::newRow("button") << make<ReadButtonRequest>(1, 2, 0) << 1 << QByteArray("0001023200")
                            << R"({"addr":"0102","index":0,"tof":"READ_BUTTON"})";
}

void TestLockerProtocol::encode()
{
    QFETCH(RequestFactory, factory);
    QFETCH(int, slave);
    QFETCH(QByteArray, payload);
    QFETCH(QString, json);

    const auto request = factory();
    const RTU::Request modbus = request->to_modbus_request();
    QCOMPARE(int(modbus.addr), slave);
    QCOMPARE(int(modbus.func), 100);
    // Comparing hex strings gives a readable failure message. Round-tripping the expected text
    // through fromHex drops its spaces and lowers its case first.
    QCOMPARE(modbus.data.toHex(), QByteArray::fromHex(payload).toHex());
    QCOMPARE(compactJson(request->to_json()), json);
}

void TestLockerProtocol::parse_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("json");

    QTest::newRow("address reset") << QByteArray("00010200") << R"({"addr":"0102","tof":"ADDRESS_RESET"})";
    QTest::newRow("address broadcast")
        << QByteArray("00010201") << R"({"addr":"0102","tof":"ADDRESS_BROADCAST"})";
    // A discovery reply carries a 4-byte uid after the header, shown as eight lowercase hex
    // digits.
    QTest::newRow("address discovery")
        << QByteArray("00010202000000FF") << R"({"addr":"0102","tof":"ADDRESS_DISCOVERY","uid":"000000ff"})";
    QTest::newRow("address reassignment")
        << QByteArray("00010203") << R"({"addr":"0102","tof":"ADDRESS_REASSIGNMENT"})";
    QTest::newRow("hardware version, mega")
        << QByteArray("00010210030105")
        << R"({"addr":"0102","tof":"GET_HARDWARE_VERSION","version":{"hw_type":"MEGA_LOCKER_PCB","major":1,"minor":5}})";
    // Hardware type 02 has no name here and is reported as UNKNOWN, while 03 maps to
    // MEGA_LOCKER_PCB.
    QTest::newRow("hardware version, type 2 folds to unknown")
        << QByteArray("00010210020105")
        << R"({"addr":"0102","tof":"GET_HARDWARE_VERSION","version":{"hw_type":"UNKNOWN","major":1,"minor":5}})";
    QTest::newRow("firmware version")
        << QByteArray("0001021101040009")
        << R"({"addr":"0102","tof":"GET_FIRMWARE_VERSION","version":{"major":1,"minor":4,"revision":0}})";
    QTest::newRow("lock") << QByteArray("00010220") << R"({"addr":"0102","tof":"WRITE_LOCK"})";
    QTest::newRow("LED") << QByteArray("00010221") << R"({"addr":"0102","tof":"WRITE_LED"})";
    // Door status 00 is named STATUS in the JSON, and 01 is OPEN.
    QTest::newRow("door closed") << QByteArray("0001023000")
                                 << R"({"addr":"0102","status":"STATUS","tof":"READ_DOOR"})";
    QTest::newRow("door open") << QByteArray("0001023001")
                               << R"({"addr":"0102","status":"OPEN","tof":"READ_DOOR"})";
    QTest::newRow("door status 7 folds to error")
        << QByteArray("0001023007") << R"({"addr":"0102","status":"ERROR","tof":"READ_DOOR"})";
    // Index byte, 8-byte sensor address, then a signed 16-bit reading. 0xFF5E is negative, so
    // t_val shows it sign-extended to 64 bits.
    QTest::newRow("temperature")
        << QByteArray("0001023101"
                      "0102030405060708"
                      "FF5E")
        << R"({"addr":"0102","t_addr":"0102030405060708","t_index":1,"t_val":"ffffffffffffff5e","tof":"READ_TEMPERATURE"})";
    QTest::newRow("temperature, positive raw value")
        << QByteArray("0001023100"
                      "0000000000000001"
                      "2000")
        << R"({"addr":"0102","t_addr":"0000000000000001","t_index":0,"t_val":"2000","tof":"READ_TEMPERATURE"})";
    QTest::newRow("button pressed") << QByteArray("0001023200")
                                    << R"({"addr":"0102","status":"PRESSED","tof":"READ_BUTTON"})";
    QTest::newRow("button released") << QByteArray("0001023201")
                                     << R"({"addr":"0102","status":"RELEASED","tof":"READ_BUTTON"})";
    QTest::newRow("button status folds to error")
        << QByteArray("00010232FE") << R"({"addr":"0102","status":"ERROR","tof":"READ_BUTTON"})";
    // Bytes beyond what READ_DOOR needs are not rejected and do not change the result.
    QTest::newRow("extra bytes ignored")
        << QByteArray("0001023001FFFF") << R"({"addr":"0102","status":"OPEN","tof":"READ_DOOR"})";
}

void TestLockerProtocol::parse()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, json);
    const auto decoded = Response::parse(reply(payload));
    QCOMPARE(compactJson(decoded->to_json()), json);
}

// Hardware types 0, 1 and 3 survive, while 2 and 4 become 255. Door and button codes keep 1 but
// turn 2 and above into 255.
void TestLockerProtocol::statusFolding_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("value");

    QTest::newRow("hardware type 0 kept") << QByteArray("00010210000105") << 0;
    QTest::newRow("hardware type 1 kept") << QByteArray("00010210010105") << 1;
    QTest::newRow("hardware type 2 folds to 255") << QByteArray("00010210020105") << 255;
    QTest::newRow("hardware type 3 kept") << QByteArray("00010210030105") << 3;
    QTest::newRow("hardware type 4 folds to 255") << QByteArray("00010210040105") << 255;
    QTest::newRow("door status 1 kept") << QByteArray("0001023001") << 1;
    QTest::newRow("door status 2 folds to 255") << QByteArray("0001023002") << 255;
    QTest::newRow("door status 7 folds to 255") << QByteArray("0001023007") << 255;
    QTest::newRow("button status 1 kept") << QByteArray("0001023201") << 1;
    QTest::newRow("button status 2 folds to 255") << QByteArray("0001023202") << 255;
}

// The numbers themselves, which the drivers compare, not only their JSON names.
void TestLockerProtocol::statusFolding()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, value);
    const auto decoded = Response::parse(reply(payload));
    // Starts at -1 so that a reply parsed into any other response type fails the comparison.
    int got = -1;
    if (auto* hardware = dynamic_cast<GetHardwareVersionResponse*>(decoded.get()))
        got = int(hardware->hw_type);
    else if (auto* door = dynamic_cast<ReadDoorResponse*>(decoded.get()))
        got = int(door->status);
    else if (auto* button = dynamic_cast<ReadButtonResponse*>(decoded.get()))
        got = int(button->status);
    QCOMPARE(got, value);
}

void TestLockerProtocol::parseErrors_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("func");
    QTest::addColumn<QString>("error");

    // Every parse error message shares this prefix. Rows add the specific reason after it.
    const QString prefix = "Invalid Modbus Locker response message: ";
    // 228 is 100 with the high bit set, the Modbus exception form of the function code, so it gets
    // its own message apart from other wrong codes.
    QTest::newRow("exception function 228")
        << QByteArray("00010220") << 228 << prefix + "'func' error code received";
    QTest::newRow("function 101") << QByteArray("00010220") << 101 << prefix + "wrong 'func' code";
    QTest::newRow("function 229") << QByteArray("00010220") << 229 << prefix + "wrong 'func' code";
    // Three bytes are rejected for size before the version byte 01 is looked at.
    QTest::newRow("3 bytes, wrong version too")
        << QByteArray("010102") << 100 << prefix + "modbus payload size too small";
    QTest::newRow("version 1") << QByteArray("01010220") << 100 << prefix + "version not supported";
    // The unknown TOF is printed as two lowercase hex digits, so AB appears as "ab".
    QTest::newRow("unknown TOF 05") << QByteArray("00010205") << 100 << prefix + "unknown TOF:05";
    QTest::newRow("unknown TOF ab") << QByteArray("000102AB") << 100 << prefix + "unknown TOF:ab";
    // Each TOF has its own minimum length. Door needs 5 bytes, hardware version 7, discovery 8,
    // temperature 15, and one byte fewer fails.
    QTest::newRow("door reply of 4 bytes")
        << QByteArray("00010230") << 100 << prefix + "modbus payload size less than required by TOF";
    QTest::newRow("hardware version of 6 bytes")
        << QByteArray("000102100301") << 100 << prefix + "modbus payload size less than required by TOF";
    QTest::newRow("discovery of 7 bytes")
        << QByteArray("00010202000000") << 100 << prefix + "modbus payload size less than required by TOF";
    QTest::newRow("temperature of 14 bytes") << QByteArray("000102310100000000000000017F") << 100
                                             << prefix + "modbus payload size less than required by TOF";
}

void TestLockerProtocol::parseErrors()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, func);
    QFETCH(QString, error);
    // A parse that returns normally fails the row. The text of a thrown std::runtime_error must
    // match exactly.
    try {
        Response::parse(reply(payload, uint8_t(func)));
        QFAIL("parsed");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString(e.what()), error);
    }
}

void TestLockerProtocol::temperature_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("celsius");

    using T = ReadTemperatureResponse::Temperature;
    // 0xFF5E is -162 as a signed 16-bit value, and -162 / 16 = -10.125, so sensor 1 uses
    // sixteenths of a degree.
    QTest::newRow("sensor 1, FF5E") << 1 << QByteArray("FF5E") << int(T::VALUE) << -10.125;
    QTest::newRow("sensor 0, 2000") << 0 << QByteArray("2000") << int(T::VALUE) << 0.0;
    // For sensor 0 the rows fit an offset of 0x2000 and 32 steps per degree: 0x2320 - 0x2000 =
    // 800, and 800 / 32 = 25.
    QTest::newRow("sensor 0, 2320") << 0 << QByteArray("2320") << int(T::VALUE) << 25.0;
    // Sensor 2 reads 0x0190 = 400, and 400 / 16 = 25, the same scale as sensor 1.
    QTest::newRow("sensor 2, 0190") << 2 << QByteArray("0190") << int(T::VALUE) << 25.0;
    // 0x7FFF marks a missing sensor at any index, with 0.0 as the celsius value.
    QTest::newRow("no sensor, index 0") << 0 << QByteArray("7FFF") << int(T::NO_SENSOR) << 0.0;
    QTest::newRow("no sensor, index 3") << 3 << QByteArray("7FFF") << int(T::NO_SENSOR) << 0.0;
    // Both 0x7FFD and 0x7FFE report a read error rather than a temperature.
    QTest::newRow("read error 7FFD") << 1 << QByteArray("7FFD") << int(T::READ_ERROR) << 0.0;
    QTest::newRow("read error 7FFE") << 0 << QByteArray("7FFE") << int(T::READ_ERROR) << 0.0;
}

void TestLockerProtocol::temperature()
{
    QFETCH(int, index);
    QFETCH(QByteArray, raw);
    QFETCH(int, kind);
    QFETCH(double, celsius);

    // Through the wire form, so the signed 16-bit reading is covered too.
    const QByteArray payload = "000102310" + QByteArray::number(index) + "0000000000000000" + raw;
    // The index is appended as one decimal digit after the TOF nibble, so it only forms a valid
    // byte for 0 to 9. The 8-byte sensor address is zeros.
    const auto decoded = Response::parse(reply(payload));
    const auto* temperature = dynamic_cast<ReadTemperatureResponse*>(decoded.get());
    QVERIFY(temperature);
    QCOMPARE(int(temperature->t_index), index);
    // Decoding takes the index as well as the raw value, since the scale differs per sensor.
    const auto value = ReadTemperatureResponse::decode_temperature(temperature->t_index, temperature->t_val);
    QCOMPARE(int(value.kind), kind);
    QCOMPARE(value.celsius, celsius);
}

void TestLockerProtocol::responseTypes()
{
    // The extra parentheses stop the commas in the template arguments from splitting the QVERIFY
    // macro's argument.
    QVERIFY((std::is_same_v<WriteLockRequest::ResponseType, WriteLockResponse>));
    QVERIFY((std::is_same_v<ReadDoorRequest::ResponseType, ReadDoorResponse>));
    QVERIFY((std::is_same_v<ReadTemperatureRequest::ResponseType, ReadTemperatureResponse>));
    QVERIFY((std::is_same_v<GetFirmwareVersionRequest::ResponseType, GetFirmwareVersionResponse>));
    QVERIFY((std::is_same_v<GetHardwareVersionRequest::ResponseType, GetHardwareVersionResponse>));
}

// Runs the tests under a QCoreApplication without GUI. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestLockerProtocol)
#include "tst_lockerprotocol.moc"
