#pragma once

// The typed front end of the command processor for the Modbus locker boards:
// sends one locker-board request as a Modbus message and hands the caller the
// decoded reply, checked to come from the addressed board and to be of the
// request's ResponseType, or an empty pointer. The callback is called exactly
// once.
//
// A locker payload that cannot be decoded makes the reply handler throw; the
// processor logs it, the request stays in flight, and the callback gets the
// empty pointer when the request's time-out elapses.

#include "hardware/hmi/commandprocessor.h"
#include "hardware/modbus/lockerprotocol.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace KV::HardwareInterface::HMI {

namespace detail {
// The locker-board reply carried by `reply` when it is a function-100 answer
// from the board {addressHigh, addressLow}; otherwise logs why and returns an
// empty pointer. Throws std::runtime_error on an undecodable locker payload.
std::unique_ptr<Modbus::Locker::Response> lockerReplyFor(const ModbusResponse& reply, uint8_t addressHigh,
                                                         uint8_t addressLow);
void logUnexpectedLockerReply(const Modbus::Locker::Response& reply);
} // namespace detail

template <typename T>
void sendModbusLockerRequest(CommandProcessor& processor, std::chrono::milliseconds timeout, const T& request,
                             std::function<void(std::unique_ptr<typename T::ResponseType>)> callback,
                             uint8_t priority, Claim claim = {})
{
    using ResponseType = typename T::ResponseType;
    if (!callback)
        throw std::invalid_argument("sendModbusLockerRequest needs a callback");
    const Modbus::Request modbus = request.to_modbus_request();
    const uint8_t addressHigh = request.address_high;
    const uint8_t addressLow = request.address_low;
    processor.sendModbusRequest(
        modbus.addr, modbus.func, timeout, modbus.data,
        [callback = std::move(callback), addressHigh, addressLow](std::unique_ptr<ModbusResponse> reply) {
            if (!reply) {
                callback(nullptr);
                return;
            }
            std::unique_ptr<Modbus::Locker::Response> decoded =
                detail::lockerReplyFor(*reply, addressHigh, addressLow);
            if (!decoded) {
                callback(nullptr);
                return;
            }
            if (auto* typed = dynamic_cast<ResponseType*>(decoded.get())) {
                decoded.release();
                callback(std::unique_ptr<ResponseType>(typed));
                return;
            }
            detail::logUnexpectedLockerReply(*decoded);
            callback(nullptr);
        },
        priority, std::move(claim));
}

} // namespace KV::HardwareInterface::HMI
