/*
 * Declares the typed messages of the locker-board protocol: one Request subclass per type of
 * frame, each turning its fields into a Modbus function-100 message or a JSON object, and one
 * Response subclass per type of frame, which Response::parse builds from a decoded Modbus reply.
 * Every request names its reply class through ResponseType, so code that sends a request knows
 * which Response subclass to expect back. The fields of every request and reply class are const
 * and set only by constructors, so a message does not change once built. The shared header fields
 * and their JSON form live in the two base classes.
 */
#pragma once

// The application protocol of the Modbus locker boards, spoken inside Modbus
// function 100. Every payload starts with a four-byte header (version 0,
// board address high byte, board address low byte, type of frame); the
// fields of each type follow, multi-byte numbers most significant byte first.
// The board address high byte is also the Modbus slave address.

#include "hardware/modbus/rtuframing.h"

#include <QJsonObject>

#include <cstdint>
#include <memory>

namespace KV::HardwareInterface::Modbus::Locker {

// The high nibble groups the types: 0x0_ addressing, 0x1_ version queries, 0x2_ writes to locks
// and LEDs, 0x3_ reads.
enum class TOF : uint8_t
{
    ADDRESS_RESET = 0x00,
    ADDRESS_BROADCAST = 0x01,
    ADDRESS_DISCOVERY = 0x02,
    ADDRESS_REASSIGNMENT = 0x03,
    GET_HARDWARE_VERSION = 0x10,
    GET_FIRMWARE_VERSION = 0x11,
    WRITE_LOCK = 0x20,
    WRITE_LED = 0x21,
    READ_DOOR = 0x30,
    READ_TEMPERATURE = 0x31,
    READ_BUTTON = 0x32,
};

// The name of a type of frame ("WRITE_LOCK"), or an empty text for a byte
// that names none.
const char* tofName(TOF tof);
// Takes a raw byte rather than a TOF, since a byte read from a reply need not match any
// enumerator, and converting it to TOF first would hide that.
bool isKnownTOF(uint8_t value);

// ---- Requests -------------------------------------------------------------

class Request
{
public:
    // The const members leave Request and its subclasses copy-constructible but not
    // copy-assignable.
    Request(uint8_t address_high, uint8_t address_low, TOF tof)
        : address_high(address_high), address_low(address_low), tof(tof)
    {}
    // Virtual, so a request held through a Request pointer is destroyed as its subclass.
    virtual ~Request() = default;

    // The Modbus message carrying this request: slave address = address high
    // byte, function 100, data = the locker-board payload.
    virtual KV::HardwareInterface::Modbus::Request to_modbus_request() const = 0;
    virtual QJsonObject to_json() const = 0;

    const uint8_t address_high;
    const uint8_t address_low;
    const TOF tof;

protected:
    // Protected, for the subclasses to use when they build their payload and JSON from the shared
    // header fields.
    QByteArray header() const;
    QJsonObject jsonHeader() const;
};

// Forward declarations let each request name its reply class in ResponseType before the reply
// classes are defined below; an alias needs no complete type.
class AddressResetResponse;
class AddressBroadcastResponse;
class AddressDiscoveryResponse;
class AddressReassignmentResponse;
class GetHardwareVersionResponse;
class GetFirmwareVersionResponse;
class WriteLockResponse;
class WriteLedResponse;
class ReadDoorResponse;
class ReadTemperatureResponse;
class ReadButtonResponse;

class AddressResetRequest : public Request
{
public:
    using ResponseType = AddressResetResponse;
    AddressResetRequest(uint8_t address_high, uint8_t address_low);
    KV::HardwareInterface::Modbus::Request to_modbus_request() const override;
    QJsonObject to_json() const override;
};

class AddressBroadcastRequest : public Request
{
public:
    using ResponseType = AddressBroadcastResponse;
    // A plain enum with a uint8_t underlying type, so its values convert to a payload byte
    // implicitly.
    enum Force : uint8_t
    {
        NOT_FORCED = 0,
        FORCED = 1,
    };
    AddressBroadcastRequest(uint8_t address_high, uint8_t address_low, Force force, uint8_t new_address_high,
                            uint8_t new_address_low);
    KV::HardwareInterface::Modbus::Request to_modbus_request() const override;
    QJsonObject to_json() const override;

    const Force force;
    const uint8_t new_address_high;
    const uint8_t new_address_low;
};

class AddressDiscoveryRequest : public Request
{
public:
    using ResponseType = AddressDiscoveryResponse;
    AddressDiscoveryRequest(uint8_t address_high, uint8_t address_low);
    KV::HardwareInterface::Modbus::Request to_modbus_request() const override;
    QJsonObject to_json() const override;
};

class AddressReassignmentRequest : public Request
{
public:
    using ResponseType = AddressReassignmentResponse;
    AddressReassignmentRequest(uint8_t address_high, uint8_t address_low, uint32_t target_uid,
                               uint8_t new_address_high, uint8_t new_address_low);
    KV::HardwareInterface::Modbus::Request to_modbus_request() const override;
    QJsonObject to_json() const override;

    // Thirty-two bits wide, the same width as the uid in AddressDiscoveryResponse.
    const uint32_t target_uid;
    const uint8_t new_address_high;
    const uint8_t new_address_low;
};

class GetHardwareVersionRequest : public Request
{
public:
    using ResponseType = GetHardwareVersionResponse;
    GetHardwareVersionRequest(uint8_t address_high, uint8_t address_low);
    KV::HardwareInterface::Modbus::Request to_modbus_request() const override;
    QJsonObject to_json() const override;
};

class GetFirmwareVersionRequest : public Request
{
public:
    using ResponseType = GetFirmwareVersionResponse;
    GetFirmwareVersionRequest(uint8_t address_high, uint8_t address_low);
    KV::HardwareInterface::Modbus::Request to_modbus_request() const override;
    QJsonObject to_json() const override;
};

class WriteLockRequest : public Request
{
public:
    using ResponseType = WriteLockResponse;
    enum Status : uint8_t
    {
        LOCK = 0,
        UNLOCK = 1,
        UNLOCK_AUTO_LOCK = 2,
        UNLOCK_TIMEOUT = 3,
    };
    // `timeout` is in units of 100 ms.
    WriteLockRequest(uint8_t address_high, uint8_t address_low, uint8_t index, Status status,
                     uint8_t timeout);
    KV::HardwareInterface::Modbus::Request to_modbus_request() const override;
    QJsonObject to_json() const override;

    const uint8_t index;
    const Status status;
    // One byte in 100 ms units, so the longest timeout is 255 × 100 ms = 25.5 s.
    const uint8_t timeout;
};

class WriteLedRequest : public Request
{
public:
    using ResponseType = WriteLedResponse;
    enum Status : uint8_t
    {
        LED_OFF = 0,
        LED_ON = 1,
        BLINK = 2,
    };
    WriteLedRequest(uint8_t address_high, uint8_t address_low, uint8_t index, Status status, uint16_t t_on,
                    uint16_t t_off);
    KV::HardwareInterface::Modbus::Request to_modbus_request() const override;
    QJsonObject to_json() const override;

    const uint8_t index;
    const Status status;
    const uint16_t t_on;
    const uint16_t t_off;
};

class ReadDoorRequest : public Request
{
public:
    using ResponseType = ReadDoorResponse;
    ReadDoorRequest(uint8_t address_high, uint8_t address_low, uint8_t index);
    KV::HardwareInterface::Modbus::Request to_modbus_request() const override;
    QJsonObject to_json() const override;

    const uint8_t index;
};

class ReadTemperatureRequest : public Request
{
public:
    using ResponseType = ReadTemperatureResponse;
    ReadTemperatureRequest(uint8_t address_high, uint8_t address_low, uint8_t index);
    KV::HardwareInterface::Modbus::Request to_modbus_request() const override;
    QJsonObject to_json() const override;

    const uint8_t index;
};

class ReadButtonRequest : public Request
{
public:
    using ResponseType = ReadButtonResponse;
    ReadButtonRequest(uint8_t address_high, uint8_t address_low, uint8_t index);
    KV::HardwareInterface::Modbus::Request to_modbus_request() const override;
    QJsonObject to_json() const override;

    const uint8_t index;
};

// ---- Replies --------------------------------------------------------------

class Response
{
public:
    // Takes the address bytes as uint16_t, wider than Request's uint8_t; a byte taken from a
    // payload fits either way.
    Response(uint16_t address_high, uint16_t address_low, TOF tof)
        : address_high(address_high), address_low(address_low), tof(tof)
    {}
    virtual ~Response() = default;
    virtual QJsonObject to_json() const = 0;

    // Decodes a received Modbus reply into the reply class of its type of
    // frame. Throws std::runtime_error ("Invalid Modbus Locker response
    // message: ...") on a wrong function, an exception reply, a short or
    // unversioned payload, or an unknown type of frame. The board address is
    // not checked here: the sender compares it with its request.
    static std::unique_ptr<Response> parse(const KV::HardwareInterface::Modbus::Response& response);

    const uint16_t address_high;
    const uint16_t address_low;
    const TOF tof;

protected:
    QJsonObject jsonHeader() const;
};

// Inherits Response's constructor, so whoever builds it passes the address and the TOF.
class AddressResetResponse : public Response
{
public:
    using Response::Response;
    QJsonObject to_json() const override;
};

class AddressBroadcastResponse : public Response
{
public:
    using Response::Response;
    QJsonObject to_json() const override;
};

class AddressDiscoveryResponse : public Response
{
public:
    AddressDiscoveryResponse(uint16_t address_high, uint16_t address_low, uint32_t uid);
    QJsonObject to_json() const override;

    const uint32_t uid;
};

class AddressReassignmentResponse : public Response
{
public:
    using Response::Response;
    QJsonObject to_json() const override;
};

class GetHardwareVersionResponse : public Response
{
public:
    // No enumerator has the value 2.
    enum HardwareType : uint8_t
    {
        LOCKER_PCB = 0,
        MINI_LOCKER_PCB = 1,
        MEGA_LOCKER_PCB = 3,
        UNKNOWN = 255,
    };
    GetHardwareVersionResponse(uint16_t address_high, uint16_t address_low, HardwareType hw_type,
                               uint8_t major, uint8_t minor);
    QJsonObject to_json() const override;

    const HardwareType hw_type;
    const uint8_t major;
    const uint8_t minor;
};

class GetFirmwareVersionResponse : public Response
{
public:
    GetFirmwareVersionResponse(uint16_t address_high, uint16_t address_low, uint8_t major, uint8_t minor,
                               uint8_t revision);
    QJsonObject to_json() const override;

    const uint8_t major;
    const uint8_t minor;
    const uint8_t revision;
};

class WriteLockResponse : public Response
{
public:
    using Response::Response;
    QJsonObject to_json() const override;
};

class WriteLedResponse : public Response
{
public:
    using Response::Response;
    QJsonObject to_json() const override;
};

class ReadDoorResponse : public Response
{
public:
    enum Status : uint8_t
    {
        CLOSED = 0,
        OPEN = 1,
        ERROR = 255,
    };
    ReadDoorResponse(uint16_t address_high, uint16_t address_low, Status status);
    QJsonObject to_json() const override;

    const Status status;
};

class ReadTemperatureResponse : public Response
{
public:
    ReadTemperatureResponse(uint16_t address_high, uint16_t address_low, uint8_t t_index, uint64_t t_addr,
                            int16_t t_val);
    QJsonObject to_json() const override;

    // What a raw value means: 0x7FFF no sensor at that index, 0x7FFD and
    // 0x7FFE a read error, anything else degrees Celsius, t_val / 32 - 256 at
    // sensor index 0 and t_val / 16 at every other index.
    struct Temperature
    {
        enum Kind
        {
            VALUE,
            NO_SENSOR,
            READ_ERROR,
        };
        Kind kind = VALUE;
        double celsius = 0.0;
    };
    // Static, so a raw value can be decoded without a reply object. By the rule above, index 0
    // with t_val 8992 gives 8992 / 32 - 256 = 25 °C, index 2 with t_val 400 gives 400 / 16 = 25
    // °C, and 0x7FFF gives NO_SENSOR at any index.
    static Temperature decode_temperature(uint8_t index, int16_t t_val);

    const uint8_t t_index;
    const uint64_t t_addr;
    const int16_t t_val;
};

class ReadButtonResponse : public Response
{
public:
    // Here 0 is PRESSED and 1 RELEASED, while in ReadDoorResponse 0 is CLOSED and 1 OPEN, so the
    // active state is not the same number in both.
    enum Status : uint8_t
    {
        PRESSED = 0,
        RELEASED = 1,
        ERROR = 255,
    };
    ReadButtonResponse(uint16_t address_high, uint16_t address_low, Status status);
    QJsonObject to_json() const override;

    const Status status;
};

} // namespace KV::HardwareInterface::Modbus::Locker
