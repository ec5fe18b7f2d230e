// The Modbus RTU reply decoder and the locker-board reply parser.
//
// Input: one byte choosing the way in, then the bytes.
//  - even: the bytes are a whole application data unit, CRC and all, as it
//    comes out of an asynchronous Modbus frame; what decodes goes on to the
//    locker-board parser;
//  - odd: the bytes are address, function, exception code and data of a
//    reply whose CRC already checked out, so that the search reaches the
//    locker-board parser without having to forge CRCs.

#include "fuzzsupport.h"

#include "hardware/modbus/lockerprotocol.h"
#include "hardware/modbus/rtuframing.h"

#include <QJsonDocument>

#include <cstdint>
#include <stdexcept>

namespace Modbus = KV::HardwareInterface::Modbus;

namespace {

void parseLocker(const Modbus::Response& response)
{
    try {
        std::unique_ptr<Modbus::Locker::Response> reply = Modbus::Locker::Response::parse(response);
        if (reply)
            (void)QJsonDocument(reply->to_json()).toJson();
    } catch (const std::runtime_error&) {
        // The documented refusal of a payload that is not a locker reply.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::initialise();
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));
    if (data[0] % 2 == 0) {
        Modbus::Response response;
        try {
            response = Modbus::decode_response_application_data_unit(bytes);
        } catch (const std::runtime_error&) {
            return 0; // short, corrupt or malformed exception reply
        }
        (void)QJsonDocument(response.to_json()).toJson();
        parseLocker(response);
        return 0;
    }
    if (bytes.size() < 3)
        return 0;
    Modbus::Response response;
    response.addr = uint8_t(bytes[0]);
    response.func = uint8_t(bytes[1]);
    response.e_code = uint8_t(bytes[2]);
    response.data = bytes.mid(3);
    parseLocker(response);
    return 0;
}
