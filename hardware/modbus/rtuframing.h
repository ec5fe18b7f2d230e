#pragma once

// Modbus RTU application data units as they travel, hex-encoded, inside the
// HMI board's frames: a request to send and a decoded reply, the CRC-16 that
// guards both, and the checks made on a received unit.

#include <QByteArray>
#include <QJsonObject>

#include <cstdint>

namespace KV::HardwareInterface::Modbus {

// A Modbus message to send.
struct Request
{
    uint8_t addr = 0; // slave address
    uint8_t func = 0; // function number
    QByteArray data;  // at most 252 bytes

    QJsonObject to_json() const;
};

// A decoded Modbus reply. `func` keeps bit 7, which marks an exception reply;
// `e_code` is its exception code (0 in a normal reply), and `data` is empty
// in an exception reply.
struct Response
{
    uint8_t addr = 0;
    uint8_t func = 0;
    uint8_t e_code = 0;
    QByteArray data;

    QJsonObject to_json() const;
};

// CRC-16/MODBUS (reflected 0xA001, initial 0xFFFF, no final XOR) over
// [begin, end); an empty range gives 0xFFFF.
int calc_data_crc(const char* begin, const char* end);

// address, function, data, CRC low byte, CRC high byte. Throws
// std::logic_error when the data holds more than 252 bytes.
QByteArray encode_request_aplication_data_unit(const Request& request);

// Throws std::runtime_error on a unit shorter than 4 bytes, a wrong CRC, or
// an exception reply of other than 5 bytes.
Response decode_response_application_data_unit(const QByteArray& adu);

} // namespace KV::HardwareInterface::Modbus
