/*
 * Builds and parses the payloads of a locker protocol carried in Modbus function 100. Every
 * request payload starts with the same four-byte header (version 0, address high, address low,
 * TOF), followed by that request's own fields, and goes to the Modbus slave given by its high
 * address byte; to_json renders the same fields as JSON. Response::parse checks the function code,
 * version, TOF and length, then reads the fields at fixed offsets into the matching response
 * subclass. Multi-byte fields are big-endian, and every parse failure throws std::runtime_error.
 */
#include "hardware/modbus/lockerprotocol.h"

#include <QString>

#include <stdexcept>
#include <string>

namespace KV::HardwareInterface::Modbus::Locker {

namespace {

// Function code of every locker request; a reply carries it, or the same code with the high bit
// set when the device reports an exception.
constexpr uint8_t LockerFunction = 100;
// 100 | 0x80 = 228, the exception form that parse rejects with its own message.
constexpr uint8_t LockerExceptionFunction = LockerFunction | 0x80;

// Zero-padded lower-case hex of at least `digits` digits; arg pads but never cuts, so hex(0x1A, 2)
// is "1a" while hex(0x123, 2) is "123".
QString hex(uint64_t value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0'));
}

// Four hex digits, high byte first: high 0x01 and low 0x2A give "012a". The masks keep each half
// to two digits when the responses' 16-bit address fields are passed in.
QString addressText(unsigned high, unsigned low)
{
    return hex(high & 0xFF, 2) + hex(low & 0xFF, 2);
}

// Appends the low `width` bytes of value, most significant first: value 0x1234 with width 2
// appends 12 34, and with width 4 it appends 00 00 12 34.
void appendBigEndian(QByteArray& bytes, uint64_t value, int width)
{
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        bytes.append(char((value >> shift) & 0xFF));
}

// Inverse of appendBigEndian. The caller must keep offset + width within the array; parse does so
// through minimumReplyLength. Each byte is cast to uint8_t so that bytes above 0x7F are not
// sign-extended into the higher bits.
uint64_t readBigEndian(const QByteArray& bytes, int offset, int width)
{
    uint64_t value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | uint8_t(bytes[offset + i]);
    return value;
}

// The Modbus slave address is the locker's high address byte; the low byte travels only inside the
// payload header.
KV::HardwareInterface::Modbus::Request modbusRequest(uint8_t slave, QByteArray payload)
{
    return KV::HardwareInterface::Modbus::Request{slave, LockerFunction, std::move(payload)};
}

// Smallest reply payload, header included, that parse may index for this TOF: discovery reads a
// 4-byte uid at 4..7, so 8; the version replies read 4..6, so 7; door and button read byte 4, so
// 5; temperature reads up to byte 14, so 15; every other TOF needs only the header.
int minimumReplyLength(TOF tof)
{
    switch (tof) {
    case TOF::ADDRESS_DISCOVERY:
        return 8;
    case TOF::GET_HARDWARE_VERSION:
    case TOF::GET_FIRMWARE_VERSION:
        return 7;
    case TOF::READ_DOOR:
    case TOF::READ_BUTTON:
        return 5;
    case TOF::READ_TEMPERATURE:
        return 15;
    default:
        return 4;
    }
}

// Every parse failure goes through here, so callers see one exception type whose message always
// begins with the same prefix.
[[noreturn]] void invalid(const std::string& why)
{
    throw std::runtime_error("Invalid Modbus Locker response message: " + why);
}

} // namespace

// Returns an empty string for any value outside the listed enumerators; isKnownTOF depends on
// that.
const char* tofName(TOF tof)
{
    switch (tof) {
    case TOF::ADDRESS_RESET:
        return "ADDRESS_RESET";
    case TOF::ADDRESS_BROADCAST:
        return "ADDRESS_BROADCAST";
    case TOF::ADDRESS_DISCOVERY:
        return "ADDRESS_DISCOVERY";
    case TOF::ADDRESS_REASSIGNMENT:
        return "ADDRESS_REASSIGNMENT";
    case TOF::GET_HARDWARE_VERSION:
        return "GET_HARDWARE_VERSION";
    case TOF::GET_FIRMWARE_VERSION:
        return "GET_FIRMWARE_VERSION";
    case TOF::WRITE_LOCK:
        return "WRITE_LOCK";
    case TOF::WRITE_LED:
        return "WRITE_LED";
    case TOF::READ_DOOR:
        return "READ_DOOR";
    case TOF::READ_TEMPERATURE:
        return "READ_TEMPERATURE";
    case TOF::READ_BUTTON:
        return "READ_BUTTON";
    }
    return "";
}

// True when tofName has a name for the byte; the empty string it returns otherwise starts with the
// terminating zero.
bool isKnownTOF(uint8_t value)
{
    return *tofName(TOF(value)) != '\0';
}

// ---- Requests -------------------------------------------------------------

QByteArray Request::header() const
{
    // The ten reserved bytes cover the longest payloads built here: reassignment and LED writes
    // are both 4 + 6 = 10 bytes.
    QByteArray bytes;
    bytes.reserve(10);
    bytes.append(char(0));
    bytes.append(char(address_high));
    bytes.append(char(address_low));
    bytes.append(char(tof));
    return bytes;
}

// "addr" is the four-digit form from addressText and "tof" the enumerator's name, shared by every
// request's JSON.
QJsonObject Request::jsonHeader() const
{
    return QJsonObject{{"addr", addressText(address_high, address_low)},
                       {"tof", QString::fromLatin1(tofName(tof))}};
}

AddressResetRequest::AddressResetRequest(uint8_t address_high, uint8_t address_low)
    : Request(address_high, address_low, TOF::ADDRESS_RESET)
{}

KV::HardwareInterface::Modbus::Request AddressResetRequest::to_modbus_request() const
{
    return modbusRequest(address_high, header());
}

QJsonObject AddressResetRequest::to_json() const
{
    return jsonHeader();
}

AddressBroadcastRequest::AddressBroadcastRequest(uint8_t address_high, uint8_t address_low, Force force,
                                                 uint8_t new_address_high, uint8_t new_address_low)
    : Request(address_high, address_low, TOF::ADDRESS_BROADCAST), force(force),
      new_address_high(new_address_high), new_address_low(new_address_low)
{}

KV::HardwareInterface::Modbus::Request AddressBroadcastRequest::to_modbus_request() const
{
    // Payload is header, force, new address high, new address low: 7 bytes.
    QByteArray payload = header();
    payload.append(char(force));
    payload.append(char(new_address_high));
    payload.append(char(new_address_low));
    return modbusRequest(address_high, payload);
}

QJsonObject AddressBroadcastRequest::to_json() const
{
    QJsonObject json = jsonHeader();
    // A force value that is neither name leaves the "force" key out of the JSON.
    if (force == NOT_FORCED)
        json.insert("force", "NOT_FORCED");
    else if (force == FORCED)
        json.insert("force", "FORCED");
    json.insert("new_addr", addressText(new_address_high, new_address_low));
    return json;
}

AddressDiscoveryRequest::AddressDiscoveryRequest(uint8_t address_high, uint8_t address_low)
    : Request(address_high, address_low, TOF::ADDRESS_DISCOVERY)
{}

KV::HardwareInterface::Modbus::Request AddressDiscoveryRequest::to_modbus_request() const
{
    return modbusRequest(address_high, header());
}

QJsonObject AddressDiscoveryRequest::to_json() const
{
    return jsonHeader();
}

AddressReassignmentRequest::AddressReassignmentRequest(uint8_t address_high, uint8_t address_low,
                                                       uint32_t target_uid, uint8_t new_address_high,
                                                       uint8_t new_address_low)
    : Request(address_high, address_low, TOF::ADDRESS_REASSIGNMENT), target_uid(target_uid),
      new_address_high(new_address_high), new_address_low(new_address_low)
{}

KV::HardwareInterface::Modbus::Request AddressReassignmentRequest::to_modbus_request() const
{
    // Payload is header, 4-byte uid, new address high and low: 10 bytes. A uid of 0x0A0B0C0D goes
    // out as 0A 0B 0C 0D.
    QByteArray payload = header();
    appendBigEndian(payload, target_uid, 4);
    payload.append(char(new_address_high));
    payload.append(char(new_address_low));
    return modbusRequest(address_high, payload);
}

QJsonObject AddressReassignmentRequest::to_json() const
{
    QJsonObject json = jsonHeader();
    // The uid is printed as eight hex digits, so 0x1F becomes "0000001f".
    json.insert("target_uid", hex(target_uid, 8));
    json.insert("new_addr", addressText(new_address_high, new_address_low));
    return json;
}

GetHardwareVersionRequest::GetHardwareVersionRequest(uint8_t address_high, uint8_t address_low)
    : Request(address_high, address_low, TOF::GET_HARDWARE_VERSION)
{}

KV::HardwareInterface::Modbus::Request GetHardwareVersionRequest::to_modbus_request() const
{
    return modbusRequest(address_high, header());
}

QJsonObject GetHardwareVersionRequest::to_json() const
{
    return jsonHeader();
}

GetFirmwareVersionRequest::GetFirmwareVersionRequest(uint8_t address_high, uint8_t address_low)
    : Request(address_high, address_low, TOF::GET_FIRMWARE_VERSION)
{}

KV::HardwareInterface::Modbus::Request GetFirmwareVersionRequest::to_modbus_request() const
{
    return modbusRequest(address_high, header());
}

QJsonObject GetFirmwareVersionRequest::to_json() const
{
    return jsonHeader();
}

WriteLockRequest::WriteLockRequest(uint8_t address_high, uint8_t address_low, uint8_t index, Status status,
                                   uint8_t timeout)
    : Request(address_high, address_low, TOF::WRITE_LOCK), index(index), status(status), timeout(timeout)
{}

KV::HardwareInterface::Modbus::Request WriteLockRequest::to_modbus_request() const
{
    // Payload is header, index, status and timeout, one byte each: 7 bytes.
    QByteArray payload = header();
    payload.append(char(index));
    payload.append(char(status));
    payload.append(char(timeout));
    return modbusRequest(address_high, payload);
}

QJsonObject WriteLockRequest::to_json() const
{
    QJsonObject json = jsonHeader();
    json.insert("index", int(index));
    switch (status) {
    case LOCK:
        json.insert("status", "LOCK");
        break;
    case UNLOCK:
        json.insert("status", "UNLOCK");
        break;
    case UNLOCK_AUTO_LOCK:
        json.insert("status", "UNLOCK_AUTO_LOCK");
        break;
    case UNLOCK_TIMEOUT:
        json.insert("status", "UNLOCK_TIMEOUT");
        break;
    }
    json.insert("timeout", int(timeout));
    return json;
}

WriteLedRequest::WriteLedRequest(uint8_t address_high, uint8_t address_low, uint8_t index, Status status,
                                 uint16_t t_on, uint16_t t_off)
    : Request(address_high, address_low, TOF::WRITE_LED), index(index), status(status), t_on(t_on),
      t_off(t_off)
{}

KV::HardwareInterface::Modbus::Request WriteLedRequest::to_modbus_request() const
{
    // Payload is header, index, status, then t_on and t_off as 16-bit big-endian: 10 bytes; t_on
    // 500 goes out as 01 F4.
    QByteArray payload = header();
    payload.append(char(index));
    payload.append(char(status));
    appendBigEndian(payload, t_on, 2);
    appendBigEndian(payload, t_off, 2);
    return modbusRequest(address_high, payload);
}

QJsonObject WriteLedRequest::to_json() const
{
    QJsonObject json = jsonHeader();
    json.insert("index", int(index));
    switch (status) {
    case LED_OFF:
        json.insert("status", "LED_OFF");
        break;
    case LED_ON:
        json.insert("status", "LED_ON");
        break;
    case BLINK:
        json.insert("status", "BLINK");
        break;
    }
    json.insert("t_on", int(t_on));
    json.insert("t_off", int(t_off));
    return json;
}

ReadDoorRequest::ReadDoorRequest(uint8_t address_high, uint8_t address_low, uint8_t index)
    : Request(address_high, address_low, TOF::READ_DOOR), index(index)
{}

KV::HardwareInterface::Modbus::Request ReadDoorRequest::to_modbus_request() const
{
    QByteArray payload = header();
    payload.append(char(index));
    return modbusRequest(address_high, payload);
}

QJsonObject ReadDoorRequest::to_json() const
{
    QJsonObject json = jsonHeader();
    json.insert("index", int(index));
    return json;
}

ReadTemperatureRequest::ReadTemperatureRequest(uint8_t address_high, uint8_t address_low, uint8_t index)
    : Request(address_high, address_low, TOF::READ_TEMPERATURE), index(index)
{}

KV::HardwareInterface::Modbus::Request ReadTemperatureRequest::to_modbus_request() const
{
    QByteArray payload = header();
    payload.append(char(index));
    return modbusRequest(address_high, payload);
}

QJsonObject ReadTemperatureRequest::to_json() const
{
    QJsonObject json = jsonHeader();
    json.insert("index", int(index));
    return json;
}

ReadButtonRequest::ReadButtonRequest(uint8_t address_high, uint8_t address_low, uint8_t index)
    : Request(address_high, address_low, TOF::READ_BUTTON), index(index)
{}

KV::HardwareInterface::Modbus::Request ReadButtonRequest::to_modbus_request() const
{
    QByteArray payload = header();
    payload.append(char(index));
    return modbusRequest(address_high, payload);
}

QJsonObject ReadButtonRequest::to_json() const
{
    QJsonObject json = jsonHeader();
    json.insert("index", int(index));
    return json;
}

// ---- Replies --------------------------------------------------------------

QJsonObject Response::jsonHeader() const
{
    return QJsonObject{{"addr", addressText(address_high, address_low)},
                       {"tof", QString::fromLatin1(tofName(tof))}};
}

std::unique_ptr<Response> Response::parse(const KV::HardwareInterface::Modbus::Response& response)
{
    // Masking the high bit lets both 100 and 228 pass here, so any other function fails with
    // "wrong 'func' code" while the exception form fails on the next check.
    if ((response.func & 0x7F) != LockerFunction)
        invalid("wrong 'func' code");
    if (response.func == LockerExceptionFunction)
        invalid("'func' error code received");
    const QByteArray& data = response.data;
    // Shorter than the four-byte header: no address or TOF can be read.
    if (data.size() < 4)
        invalid("modbus payload size too small");
    // Only version 0 is accepted, the same value every request header carries.
    if (data[0] != 0)
        invalid("version not supported");

    // Widened to 16 bits as the response fields are, but each still holds a single byte.
    const uint16_t high = uint8_t(data[1]);
    const uint16_t low = uint8_t(data[2]);
    const uint8_t tofByte = uint8_t(data[3]);
    // Checked before the byte is cast to TOF, so the switch below only sees named values.
    if (!isKnownTOF(tofByte))
        invalid("unknown TOF:" + hex(tofByte, 2).toStdString());
    const TOF tof = TOF(tofByte);
    // After this check every index read in the switch lies inside data.
    if (data.size() < minimumReplyLength(tof))
        invalid("modbus payload size less than required by TOF");

    switch (tof) {
    case TOF::ADDRESS_RESET:
        return std::make_unique<AddressResetResponse>(high, low, tof);
    case TOF::ADDRESS_BROADCAST:
        return std::make_unique<AddressBroadcastResponse>(high, low, tof);
    case TOF::ADDRESS_DISCOVERY:
        return std::make_unique<AddressDiscoveryResponse>(high, low, uint32_t(readBigEndian(data, 4, 4)));
    case TOF::ADDRESS_REASSIGNMENT:
        return std::make_unique<AddressReassignmentResponse>(high, low, tof);
    case TOF::GET_HARDWARE_VERSION: {
        const uint8_t type = uint8_t(data[4]);
        // Only the bytes 0, 1 and 3 are kept as hardware types; any other byte, 2 included,
        // becomes UNKNOWN.
        const auto hwType = (type == 0 || type == 1 || type == 3)
                                ? GetHardwareVersionResponse::HardwareType(type)
                                : GetHardwareVersionResponse::UNKNOWN;
        return std::make_unique<GetHardwareVersionResponse>(high, low, hwType, uint8_t(data[5]),
                                                            uint8_t(data[6]));
    }
    case TOF::GET_FIRMWARE_VERSION:
        return std::make_unique<GetFirmwareVersionResponse>(high, low, uint8_t(data[4]), uint8_t(data[5]),
                                                            uint8_t(data[6]));
    case TOF::WRITE_LOCK:
        return std::make_unique<WriteLockResponse>(high, low, tof);
    case TOF::WRITE_LED:
        return std::make_unique<WriteLedResponse>(high, low, tof);
    case TOF::READ_DOOR: {
        // Bytes 0 and 1 map straight onto the status values; any larger byte becomes ERROR.
        // READ_BUTTON below does the same.
        const uint8_t status = uint8_t(data[4]);
        return std::make_unique<ReadDoorResponse>(
            high, low, status <= 1 ? ReadDoorResponse::Status(status) : ReadDoorResponse::ERROR);
    }
    // Sensor index at byte 4, an 8-byte sensor address at 5..12, and a 16-bit raw value at 13..14
    // read as unsigned and then reinterpreted as signed: bytes FF F0 give -16.
    case TOF::READ_TEMPERATURE:
        return std::make_unique<ReadTemperatureResponse>(high, low, uint8_t(data[4]),
                                                         readBigEndian(data, 5, 8),
                                                         int16_t(uint16_t(readBigEndian(data, 13, 2))));
    case TOF::READ_BUTTON: {
        const uint8_t status = uint8_t(data[4]);
        return std::make_unique<ReadButtonResponse>(
            high, low, status <= 1 ? ReadButtonResponse::Status(status) : ReadButtonResponse::ERROR);
    }
    }
    // Reached only if a byte passes isKnownTOF but no case above handles its TOF.
    invalid("unknown TOF:" + hex(tofByte, 2).toStdString());
}

QJsonObject AddressResetResponse::to_json() const
{
    return jsonHeader();
}

QJsonObject AddressBroadcastResponse::to_json() const
{
    return jsonHeader();
}

AddressDiscoveryResponse::AddressDiscoveryResponse(uint16_t address_high, uint16_t address_low, uint32_t uid)
    : Response(address_high, address_low, TOF::ADDRESS_DISCOVERY), uid(uid)
{}

QJsonObject AddressDiscoveryResponse::to_json() const
{
    QJsonObject json = jsonHeader();
    json.insert("uid", hex(uid, 8));
    return json;
}

QJsonObject AddressReassignmentResponse::to_json() const
{
    return jsonHeader();
}

GetHardwareVersionResponse::GetHardwareVersionResponse(uint16_t address_high, uint16_t address_low,
                                                       HardwareType hw_type, uint8_t major, uint8_t minor)
    : Response(address_high, address_low, TOF::GET_HARDWARE_VERSION), hw_type(hw_type), major(major),
      minor(minor)
{}

QJsonObject GetHardwareVersionResponse::to_json() const
{
    QString type;
    switch (hw_type) {
    case LOCKER_PCB:
        type = "LOCKER_PCB";
        break;
    case MINI_LOCKER_PCB:
        type = "MINI_LOCKER_PCB";
        break;
    case MEGA_LOCKER_PCB:
        type = "MEGA_LOCKER_PCB";
        break;
    default:
        type = "UNKNOWN";
        break;
    }
    QJsonObject json = jsonHeader();
    json.insert("version", QJsonObject{{"major", int(major)}, {"minor", int(minor)}, {"hw_type", type}});
    return json;
}

GetFirmwareVersionResponse::GetFirmwareVersionResponse(uint16_t address_high, uint16_t address_low,
                                                       uint8_t major, uint8_t minor, uint8_t revision)
    : Response(address_high, address_low, TOF::GET_FIRMWARE_VERSION), major(major), minor(minor),
      revision(revision)
{}

QJsonObject GetFirmwareVersionResponse::to_json() const
{
    QJsonObject json = jsonHeader();
    json.insert("version",
                QJsonObject{{"major", int(major)}, {"minor", int(minor)}, {"revision", int(revision)}});
    return json;
}

QJsonObject WriteLockResponse::to_json() const
{
    return jsonHeader();
}

QJsonObject WriteLedResponse::to_json() const
{
    return jsonHeader();
}

ReadDoorResponse::ReadDoorResponse(uint16_t address_high, uint16_t address_low, Status status)
    : Response(address_high, address_low, TOF::READ_DOOR), status(status)
{}

QJsonObject ReadDoorResponse::to_json() const
{
    QJsonObject json = jsonHeader();
    json.insert("status", status == CLOSED ? "STATUS" : status == OPEN ? "OPEN" : "ERROR");
    return json;
}

ReadTemperatureResponse::ReadTemperatureResponse(uint16_t address_high, uint16_t address_low, uint8_t t_index,
                                                 uint64_t t_addr, int16_t t_val)
    : Response(address_high, address_low, TOF::READ_TEMPERATURE), t_index(t_index), t_addr(t_addr),
      t_val(t_val)
{}

QJsonObject ReadTemperatureResponse::to_json() const
{
    QJsonObject json = jsonHeader();
    json.insert("t_index", int(t_index));
    // The sensor address is printed with all 16 hex digits, one pair per byte read.
    json.insert("t_addr", hex(t_addr, 16));
    // A negative raw value prints as the 64-bit two's complement.
    json.insert("t_val", hex(uint64_t(int64_t(t_val)), 4));
    return json;
}

// Checks the raw value for the special codes first, then scales it: index 0 gives raw / 32 - 256,
// so 8960 gives 280 - 256 = 24.0; any other index gives raw / 16, so 400 gives 25.0 and -16 gives
// -1.0.
ReadTemperatureResponse::Temperature ReadTemperatureResponse::decode_temperature(uint8_t index, int16_t t_val)
{
    // 0x7FFF is tested before any scaling, so that value never yields a temperature; its result
    // carries 0.0.
    if (t_val == 0x7FFF)
        return {Temperature::NO_SENSOR, 0.0};
    if (t_val == 0x7FFD || t_val == 0x7FFE)
        return {Temperature::READ_ERROR, 0.0};
    // Only index 0 uses the offset form; every other index, whatever its value, uses the plain
    // 1/16 scale.
    if (index == 0)
        return {Temperature::VALUE, t_val / 32.0 - 256.0};
    return {Temperature::VALUE, t_val / 16.0};
}

ReadButtonResponse::ReadButtonResponse(uint16_t address_high, uint16_t address_low, Status status)
    : Response(address_high, address_low, TOF::READ_BUTTON), status(status)
{}

QJsonObject ReadButtonResponse::to_json() const
{
    QJsonObject json = jsonHeader();
    json.insert("status", status == PRESSED ? "PRESSED" : status == RELEASED ? "RELEASED" : "ERROR");
    return json;
}

} // namespace KV::HardwareInterface::Modbus::Locker
