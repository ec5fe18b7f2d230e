/*
 * Builds and checks Modbus RTU units. A request is framed as address, function, data and a CRC
 * sent low byte first. A received unit is CRC-checked and split into address, function and either
 * an exception code or data. Both message types also render as JSON, with data in lower-case hex.
 */
#include "hardware/modbus/rtuframing.h"

#include <QString>

#include <stdexcept>

namespace KV::HardwareInterface::Modbus {

namespace {
// With the address, the function and the two CRC bytes, this keeps a unit within 256 bytes.
constexpr int MaxRequestData = 252;
}

QJsonObject Request::to_json() const
{
    return QJsonObject{
        {"addr", int(addr)},
        {"func", int(func)},
        {"data", QString::fromLatin1(data.toHex())},
    };
}

QJsonObject Response::to_json() const
{
    return QJsonObject{
        {"addr", int(addr)},
        {"func", int(func)},
        {"e_code", int(e_code)},
        {"data", QString::fromLatin1(data.toHex())},
    };
}

int calc_data_crc(const char* begin, const char* end)
{
    uint16_t crc = 0xFFFF;
    for (const char* p = begin; p != end; ++p) {
        crc ^= static_cast<uint8_t>(*p);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

QByteArray encode_request_aplication_data_unit(const Request& request)
{
    QByteArray adu;
    adu.reserve(4 + request.data.size());
    adu.append(char(request.addr));
    adu.append(char(request.func));
    if (request.data.size() > MaxRequestData)
        throw std::logic_error("Modbus request data size must be 252 or lower");
    adu.append(request.data);
    const int crc = calc_data_crc(adu.constData(), adu.constData() + adu.size());
    adu.append(char(crc & 0xFF));
    adu.append(char((crc >> 8) & 0xFF));
    return adu;
}

Response decode_response_application_data_unit(const QByteArray& adu)
{
    if (adu.size() < 4)
        throw std::runtime_error("Invalid Modbus ADU msg size, min 4 required");
    const int n = adu.size();
    // The CRC covers everything but its own two bytes, which arrive low byte first.
    const int crc = calc_data_crc(adu.constData(), adu.constData() + n - 2);
    const int received = uint8_t(adu[n - 2]) | (uint8_t(adu[n - 1]) << 8);
    if (crc != received)
        throw std::runtime_error("Invalid Modbus CRC value");

    Response response;
    response.addr = uint8_t(adu[0]);
    response.func = uint8_t(adu[1]);
    if (response.func & 0x80) {
        // An exception reply is the address, the function with bit 7 set, the exception code and
        // two CRC bytes.
        if (n != 5)
            throw std::runtime_error("Invalid Modbus Exception ADU msg size, 5 required");
        response.e_code = uint8_t(adu[2]);
    } else {
        // Drops the address, the function and the CRC, so a 7-byte unit gives 3 data bytes.
        response.data = adu.mid(2, n - 4);
    }
    return response;
}

} // namespace KV::HardwareInterface::Modbus
