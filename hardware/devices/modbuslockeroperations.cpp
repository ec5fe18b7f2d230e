// Lock, reed and temperature operations of the Modbus locker driver.

#include "hardware/devices/modbuslocker.h"

#include "hardware/hmi/commandprocessor.h"
#include "hardware/hmi/lockerrequestsender.h"
#include "hardware/modbus/lockerprotocol.h"

#include <QDebug>

#include <stdexcept>

namespace KV {
namespace HardwareInterface {
namespace Devices {

namespace Locker = Modbus::Locker;

namespace {

// Priority used for every lock write from send_lock; reads take the priority the caller passes.
constexpr std::uint8_t LockPriority = 20;

// A reply (or time-out) that comes after the driver object was destroyed.
void failDeviceGone(QtPromise<void>& promise, int addressHigh, int addressLow)
{
    qCritical() << "[" << addressHigh << "," << addressLow << "] Device not longer exists";
    // Failing the promise, rather than dropping it, lets whoever waits on the future see an
    // exception.
    promise.make_exception<std::runtime_error>("Device not longer exists");
}

// Each public operation checks m_processor before building a request and returns this
// already-failed future when there is none.
QtFuture<void> noProcessor(const QString& address)
{
    qCritical() << "[ModbusLocker] no command processor for" << address;
    return make_failed_future("No command processor");
}

} // namespace

// Activation sends UNLOCK_AUTO_LOCK; the lock index is checked against the same range as the reed
// indices.
QtFuture<void> ModbusLocker::activate_async(int index, std::chrono::milliseconds lock_timeout, HMI::Claim claim)
{
    if (!reed_index_valid(index)) {
        qCritical() << "[ModbusLocker::activate_async] Invalid index" << index;
        return make_failed_future("Invalid index");
    }
    // The claim is moved into the request, so the caller's claim is left empty.
    return send_lock(index, lock_timeout, true, std::move(claim));
}

QtFuture<void> ModbusLocker::unlock_async(int index, std::chrono::milliseconds lock_timeout)
{
    if (!reed_index_valid(index)) {
        qCritical() << index;
        return make_failed_future("Invalid index");
    }
    // A plain unlock sends UNLOCK and carries an empty claim.
    return send_lock(index, lock_timeout, false, {});
}

// Builds one lock write, sends it, and settles the returned future from the reply callback:
// success emits openedUpdated, a time-out emits openedError.
QtFuture<void> ModbusLocker::send_lock(int index, std::chrono::milliseconds lock_timeout, bool autoLock,
                                       HMI::Claim claim)
{
    if (!m_processor)
        return noProcessor(address());

    QtPromise<void> promise;
    // The board counts in units of 100 ms and takes one byte.
    const auto timeoutByte = static_cast<std::uint8_t>(lock_timeout.count() / 100);
    const auto status =
        autoLock ? Locker::WriteLockRequest::UNLOCK_AUTO_LOCK : Locker::WriteLockRequest::UNLOCK;
    // Both texts are string literals, so the pointer captured below stays valid after this method
    // returns.
    const char* timeoutText =
        autoLock ? "Timeout while ModbusLocker::activate_async" : "Timeout while ModbusLocker::unlock_async";

    // The callback captures this raw; it uses it only after this weak pointer shows the driver
    // still exists.
    std::weak_ptr<IDevice> weak = weak_from_this();
    HMI::sendModbusLockerRequest<Locker::WriteLockRequest>(
        *m_processor, request_timeout(),
        Locker::WriteLockRequest(m_addressHigh, m_addressLow, static_cast<std::uint8_t>(index), status,
                                 timeoutByte),
        [this, weak, promise, index, timeoutText, high = int(m_addressHigh),
         low = int(m_addressLow)](std::unique_ptr<Locker::WriteLockResponse> reply) mutable {
            if (!weak.lock()) {
                failDeviceGone(promise, high, low);
                return;
            }
            // A null reply means no answer in time; the caller's future fails and openedError is
            // emitted for the index.
            if (!reply) {
                promise.make_exception<std::runtime_error>(timeoutText);
                emit openedError(index);
                return;
            }
            // The future is settled before openedUpdated is emitted for the index.
            promise.set_value();
            emit openedUpdated(index);
        },
        LockPriority, std::move(claim));
    // Returned at once; it settles only when the callback runs.
    return promise.get_future();
}

// Reads one door, stores the outcome with update_reed_value whether it succeeded or failed, and
// settles the returned future to match.
QtFuture<void> ModbusLocker::get_reed_async(int index, int priority)
{
    if (!reed_index_valid(index)) {
        qCritical() << "[ModbusLocker::get_reed_async] Invalid index" << index;
        return make_failed_future("Invalid index");
    }
    if (!m_processor)
        return noProcessor(address());

    QtPromise<void> promise;
    std::weak_ptr<IDevice> weak = weak_from_this();
    HMI::sendModbusLockerRequest<Locker::ReadDoorRequest>(
        *m_processor, request_timeout(),
        Locker::ReadDoorRequest(m_addressHigh, m_addressLow, static_cast<std::uint8_t>(index)),
        [this, weak, promise, index, high = int(m_addressHigh),
         low = int(m_addressLow)](std::unique_ptr<Locker::ReadDoorResponse> reply) mutable {
            // Kept for the rest of the callback so the driver cannot be destroyed while it is
            // updated.
            const std::shared_ptr<IDevice> alive = weak.lock();
            if (!alive) {
                failDeviceGone(promise, high, low);
                return;
            }
            // A detection that ran meanwhile may have shrunk the table.
            if (!reed_index_valid(index)) {
                qCritical() << "[ModbusLocker::get_reed_async] Invalid index" << index;
                promise.make_exception<std::runtime_error>("Invalid index");
                return;
            }
            // Starts as a failure stamped with the current UTC time; only an OPEN or CLOSED reply
            // clears the error, so a null reply or any other status keeps value false and
            // REED_COMMAND_FAILED.
            ReedValue result{false, QDateTime::currentDateTimeUtc(), ReedError::REED_COMMAND_FAILED};
            if (reply && reply->status == Locker::ReadDoorResponse::OPEN) {
                result.value = true;
                result.error = ReedError::NO_ERROR;
            } else if (reply && reply->status == Locker::ReadDoorResponse::CLOSED) {
                result.error = ReedError::NO_ERROR;
            }
            if (result.error == ReedError::NO_ERROR)
                promise.set_value();
            else
                promise.make_exception<std::runtime_error>(
                    "Timeout/Error while ModbusLocker::get_reed_async");
            // Called for failures too, so the stored time and error reflect the latest attempt; it
            // runs after the promise is settled.
            update_reed_value(index, result);
        },
        static_cast<std::uint8_t>(priority));
    return promise.get_future();
}

// Reads one temperature, converts the raw reply to degrees, and stores the outcome with
// update_temp_value except when the reply names another index.
QtFuture<void> ModbusLocker::get_temp_async(int index, int priority)
{
    if (!temp_index_valid(index)) {
        qCritical() << "[ModbusLocker::get_temp_async] Invalid index" << index;
        return make_failed_future("Invalid index");
    }
    if (!m_processor)
        return noProcessor(address());

    QtPromise<void> promise;
    std::weak_ptr<IDevice> weak = weak_from_this();
    HMI::sendModbusLockerRequest<Locker::ReadTemperatureRequest>(
        *m_processor, request_timeout(),
        Locker::ReadTemperatureRequest(m_addressHigh, m_addressLow, static_cast<std::uint8_t>(index)),
        [this, weak, promise, index, high = int(m_addressHigh),
         low = int(m_addressLow)](std::unique_ptr<Locker::ReadTemperatureResponse> reply) mutable {
            const std::shared_ptr<IDevice> alive = weak.lock();
            if (!alive) {
                failDeviceGone(promise, high, low);
                return;
            }
            if (!temp_index_valid(index)) {
                qCritical() << "[ModbusLocker::get_temp_async] Invalid index" << index;
                promise.make_exception<std::runtime_error>("Invalid index");
                return;
            }
            // Starts as a failure at 0.0 with the current UTC time; the branches below decide the
            // final error.
            TempValue result{0.0, QDateTime::currentDateTimeUtc(), TempError::TEMP_COMMAND_FAILED};
            // A missing reply is stored as a failed command, keeping value 0.0.
            if (!reply) {
                promise.make_exception<std::runtime_error>(
                    "Timeout/Error while ModbusLocker::get_temp_async");
                update_temp_value(index, result);
                return;
            }
            // A reply for another sensor fails the future but stores nothing, so the stored
            // reading for this index stays as it was.
            if (reply->t_index != index) {
                promise.make_exception<std::runtime_error>("Error while ModbusLocker::get_temp_async");
                return;
            }
            const std::int16_t raw = reply->t_val;
            // The raw values 0x7fff, 0x7ffd and 0x7ffe are taken as error codes, not readings.
            if (raw == 0x7fff) {
                result.error = TempError::TEMP_NO_SENSOR;
            } else if (raw == 0x7ffd || raw == 0x7ffe) {
                result.error = TempError::TEMP_READ_ERROR;
            } else {
                // Sensor 0 is the board's own, with another scale.
                result.value = index == 0 ? raw * 0.03125 - 256 : raw * 0.0625;
                result.error = TempError::NO_ERROR;
            }
            if (result.error == TempError::NO_ERROR)
                promise.set_value();
            else
                promise.make_exception<std::runtime_error>(
                    "Timeout/Error while ModbusLocker::get_temp_async");
            // Stored also for the no-sensor and read-error outcomes, each with value 0.0.
            update_temp_value(index, result);
        },
        static_cast<std::uint8_t>(priority));
    return promise.get_future();
}

} // namespace Devices
} // namespace HardwareInterface
} // namespace KV
