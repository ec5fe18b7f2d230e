/*
 * Checks a Modbus reply that came back for a locker-board request before the typed sender in the
 * header passes it on. A function-100 answer is decoded and kept only when its two address bytes
 * match the request's board. An exception answer, or any other function code, is logged and
 * rejected as an empty pointer. The header's template calls lockerReplyFor first, then
 * logUnexpectedLockerReply when the decoded reply is not the class the request expects.
 */
#include "hardware/hmi/lockerrequestsender.h"

#include <QDebug>
#include <QString>

namespace KV::HardwareInterface::HMI::detail {

namespace {
constexpr uint8_t LockerFunction = 100;
// Setting the high bit gives 228, the function code of an exception answer to the locker function.
constexpr uint8_t LockerExceptionFunction = LockerFunction | 0x80;
} // namespace

std::unique_ptr<Modbus::Locker::Response> lockerReplyFor(const ModbusResponse& reply, uint8_t addressHigh,
                                                         uint8_t addressLow)
{
    const Modbus::Response& modbus = reply.modbusResponse;
    if (modbus.func == LockerFunction) {
        // parse is not guarded here, so an undecodable payload throws straight out of this
        // function.
        std::unique_ptr<Modbus::Locker::Response> decoded = Modbus::Locker::Response::parse(modbus);
        // Both bytes must match; a reply carrying another board's address is dropped rather than
        // handed to the caller.
        if (decoded->address_high == addressHigh && decoded->address_low == addressLow)
            return decoded;
        qCritical().noquote() << "[CommandProcessor::setModbusLockerRequest] response error: Invalid "
                                 "Modbus::Locker address received"
                              << QStringLiteral("%1%2")
                                     .arg(decoded->address_high & 0xFF, 2, 16, QLatin1Char('0'))
                                     .arg(decoded->address_low & 0xFF, 2, 16, QLatin1Char('0'));
        return nullptr;
    }
    if (modbus.func == LockerExceptionFunction) {
        qCritical() << "[CommandProcessor::setModbusLockerRequest] response error: received Modbus e_code:"
                    << int(modbus.e_code);
        return nullptr;
    }
    qCritical() << "[CommandProcessor::setModbusLockerRequest] response error: invalid Modbus func received:"
                << int(modbus.func);
    return nullptr;
}

void logUnexpectedLockerReply(const Modbus::Locker::Response& reply)
{
    qCritical()
        << "[CommandProcessor::setModbusLockerRequest] response error: received Modbus::Locker::Response is "
           "not the expected derived type, tof ="
        << int(reply.tof);
}

} // namespace KV::HardwareInterface::HMI::detail
