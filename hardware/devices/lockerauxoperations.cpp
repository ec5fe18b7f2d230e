// Lock, reed and temperature operations of the locker-aux driver.

#include "hardware/devices/lockeraux.h"

#include "hardware/hmi/commandprocessor.h"

#include "diagnostics/repeatederrors.h"

#include <QDebug>

#include <stdexcept>

namespace KV {
namespace HardwareInterface {
namespace Devices {

namespace {

constexpr int LockCommandRegister = 2;
constexpr int ReedRegister = 3;
constexpr int LockTimeoutRegister = 4;
constexpr int TemperatureRegister = 11;
// Priority of lock and lock-time-out writes. A reed read asked at this same priority is treated as
// one that follows a lock command (see get_reed_async).
constexpr int LockPriority = 20;

const HMI::GetResponse* asGetResponse(const std::unique_ptr<HMI::Response>& reply)
{
    return dynamic_cast<const HMI::GetResponse*>(reply.get());
}

// The single data field of a good register-read reply, or nothing.
const QByteArray* singleDataField(const std::unique_ptr<HMI::Response>& reply)
{
    const HMI::GetResponse* get = asGetResponse(reply);
    if (!get || get->dataFields.size() != 1)
        return nullptr;
    return &get->dataFields.front();
}

// A board that stopped answering (a dead line) times out every poll: the
// command processor counts these with its own time-outs.
bool admitTimeout(const char* what, int address)
{
    // The key joins the message and the address, so each board's time-outs are counted apart.
    // Callers log only when this returns true.
    return DebugEngine::admit_repeated(QStringLiteral("%1 %2").arg(QLatin1String(what)).arg(address));
}

// A reply (or time-out) that comes after the driver object was destroyed,
// as when discovery dropped the board while the request waited.
void failDeviceGone(QtPromise<void>& promise, const char* operation, int address)
{
    qCritical() << operation << address << "] Device not longer exists";
    // The promise is failed so that whoever waits on the future sees an error instead of never
    // finishing.
    promise.make_exception<std::runtime_error>("Device not longer exists");
}

QtFuture<void> noProcessor(const QString& address)
{
    qCritical() << "[LockerAux] no command processor for" << address;
    return make_failed_future("No command processor");
}

} // namespace

QtFuture<void> LockerAux::activate_async(int index, std::chrono::milliseconds lock_timeout, HMI::Claim claim)
{
    if (index != 0) {
        qCritical() << "[LockerAux::activate_async] Invalid index" << index;
        return make_failed_future("Invalid index");
    }
    if (!m_processor)
        return noProcessor(address());

    QtPromise<void> promise;
    // Any time-out under 1 ms, zero or negative, means an untimed command: plain "1", with no
    // time-out write.
    const bool timed = lock_timeout >= std::chrono::milliseconds(1);
    if (timed && lock_timeout != m_lockTimeoutCache) {
        // The cache follows what was queued, not what the board confirmed.
        m_lockTimeoutCache = lock_timeout;
        // Whole seconds plus one, sent as decimal text: 100 ms gives 0+1 = 1, 1500 ms gives 2, and
        // 2000 ms gives 3.
        const QByteArray seconds = QByteArray::number(qlonglong(lock_timeout.count() / 1000 + 1));
        // Queued before the lock command at the same priority, and its reply is ignored. It is
        // sent only when the time-out differs from the cached one.
        m_processor->writeI2CRegister(m_address, LockTimeoutRegister,
                                      std::vector<char>(seconds.begin(), seconds.end()), LockPriority,
                                      [](std::unique_ptr<HMI::Response>) {});
    }
    // The command text depends only on whether a time-out applies: "1,1" when timed, "1"
    // otherwise.
    const std::vector<char> command = timed ? std::vector<char>{'1', ',', '1'} : std::vector<char>{'1'};

    std::weak_ptr<IDevice> weak = weak_from_this();
    const int address = m_address;
    m_processor->writeI2CRegister(
        m_address, LockCommandRegister, command, LockPriority,
        [this, weak, promise, address](std::unique_ptr<HMI::Response> reply) mutable {
            // Each path below settles the promise exactly once.
            const std::shared_ptr<IDevice> alive = weak.lock();
            if (!alive) {
                failDeviceGone(promise, "[Lock::activateAsync][addr = ", address);
                return;
            }
            // A null reply is a time-out: the promise fails and openedError(0) is emitted.
            if (!reply) {
                qCritical() << "[Lock::activateAsync][addr = " << address << "] open command timeout";
                promise.make_exception<std::runtime_error>("Timeout while LockerAux::activate_async");
                emit openedError(0);
                return;
            }
            // Any nonzero status is taken as a refused open.
            if (reply->status != 0) {
                qCritical() << "[Lock::activateAsync][addr = " << address << "] error opening locker";
                promise.make_exception<std::runtime_error>("Error while LockerAux::activate_async");
                emit openedError(0);
                return;
            }
            promise.set_value();
            // openedUpdated follows a status-0 reply alone; it does not wait for the reed to show
            // the door open.
            emit openedUpdated(0);
        },
        std::move(claim));
    return promise.get_future();
}

QtFuture<void> LockerAux::unlock_async(int, std::chrono::milliseconds)
{
    // A locker-aux board has no release command. The future fails at once so
    // that no caller counting outstanding operations waits for ever.
    qCritical() << "[LockerAux::unlock_async] not supported by" << address();
    return make_failed_future("Unlock not supported by LockerAux");
}

QtFuture<void> LockerAux::get_reed_async(int index, int priority)
{
    if (index != 0) {
        qCritical() << "[LockerAux::get_reed_async] Invalid index" << index;
        return make_failed_future("Invalid index");
    }
    if (!m_processor)
        return noProcessor(address());

    QtPromise<void> promise;
    // A read right after a lock command gives the board time to move the bolt.
    if (priority == LockPriority)
        m_processor->stall(LockPriority);

    std::weak_ptr<IDevice> weak = weak_from_this();
    const int address = m_address;
    m_processor->readI2CRegister(
        m_address, ReedRegister, priority,
        [this, weak, promise, address](std::unique_ptr<HMI::Response> reply) mutable {
            const std::shared_ptr<IDevice> alive = weak.lock();
            if (!alive) {
                failDeviceGone(promise, "[Lock::getReedAsync][addr = ", address);
                return;
            }
            // The result starts as a failure. Only a status-0 reply whose single field reads
            // exactly 0 or 1 clears the error, so every other path stores REED_COMMAND_FAILED.
            ReedValue result{false, QDateTime::currentDateTimeUtc(), ReedError::REED_COMMAND_FAILED};
            if (!reply) {
                // The time-out is logged only when admitTimeout lets it through; the failure is
                // stored either way.
                if (admitTimeout("[Lock::getReedAsync] get reed command timeout", address))
                    qCritical() << "[Lock::getReedAsync][addr = " << address << "] get reed command timeout";
            } else if (reply->status != 0) {
                qCritical() << "[Lock::getReedAsync][addr = " << address
                            << "] Invalid reed response, not a valid message";
            } else {
                const QByteArray* field = singleDataField(reply);
                bool ok = false;
                // Base-10 parse: "1" means open and "0" closed, while "2" or "x" is rejected.
                const int number = field ? field->toInt(&ok, 10) : 0;
                if (!field || !ok || (number != 0 && number != 1)) {
                    qCritical() << "[Lock::getReedAsync][addr = " << address
                                << "] Invalid reed response from procotol";
                } else {
                    result.value = number == 1;
                    result.error = ReedError::NO_ERROR;
                }
            }
            if (result.error == ReedError::NO_ERROR)
                promise.set_value();
            else
                promise.make_exception<std::runtime_error>("Timeout/Error while LockerAux::get_reed_async");
            // Every outcome, failures included, goes through update_reed_value, so the stored
            // error always follows the last read.
            update_reed_value(result);
        });
    return promise.get_future();
}

QtFuture<void> LockerAux::get_temp_async(int index, int)
{
    if (index != 0) {
        qCritical() << "[LockerAux::get_temp_async] Invalid index" << index;
        return make_failed_future("Invalid index");
    }
    QtPromise<void> promise;
    // Boards from 0x80 fail at once, with no bus traffic, and store TEMP_NO_SENSOR even before the
    // processor is checked.
    if (m_address >= 0x80) {
        promise.make_exception<std::runtime_error>("No Temperature Sensor");
        update_temp_value(TempValue{0.0, QDateTime::currentDateTimeUtc(), TempError::TEMP_NO_SENSOR});
        return promise.get_future();
    }
    if (!m_processor)
        return noProcessor(address());

    // Temperatures are always read at the default priority, whatever the
    // caller asked: they must not overtake lock commands and reed re-reads.
    std::weak_ptr<IDevice> weak = weak_from_this();
    const int address = m_address;
    m_processor->readI2CRegister(
        m_address, TemperatureRegister,
        [this, weak, promise, address](std::unique_ptr<HMI::Response> reply) mutable {
            const std::shared_ptr<IDevice> alive = weak.lock();
            if (!alive) {
                failDeviceGone(promise, "[Lock::getTemperatureAsync][addr = ", address);
                return;
            }
            // As with the reed, the result starts as TEMP_COMMAND_FAILED, and only a parsed value
            // or a recognised code changes it.
            TempValue result{0.0, QDateTime::currentDateTimeUtc(), TempError::TEMP_COMMAND_FAILED};
            if (!reply) {
                if (admitTimeout("[Lock::getTemperatureAsync] get temperature command timeout", address))
                    qCritical() << "[Lock::getTemperatureAsync][addr = " << address
                                << "] get temperature command timeout";
            } else if (reply->status != 0) {
                qCritical() << "[Lock::getTemperatureAsync][addr = " << address
                            << "] Invalid temperature response is not a valid message";
            } else {
                // Four hexadecimal characters, low byte first.
                const QByteArray* field = singleDataField(reply);
                bool ok = false;
                int raw = 0;
                // Shorter fields leave ok false, and longer ones are read by their first four
                // characters only. Example: "9001" becomes "0190" = 0x190 = 400, and 400 / 16 =
                // 25.0 degrees.
                if (field && field->size() >= 4)
                    raw = (field->mid(2, 2) + field->mid(0, 2)).toInt(&ok, 16);
                if (!ok) {
                    qCritical() << "[Lock::getTemperatureAsync][addr = " << address
                                << "] Invalid temperature response from procotol";
                } else if (raw & 0x8000) {
                    result.value = static_cast<std::int16_t>(raw & 0xffff) / 16.0;
                    result.error = TempError::NO_ERROR;
                } else if (raw == 0x7fff || raw == 0x7ffc) {
                    result.error = TempError::TEMP_NO_SENSOR;
                } else if (raw == 0x7ffd || raw == 0x7ffe) {
                    result.error = TempError::TEMP_READ_ERROR;
                } else {
                    // Any other raw value is sixteenths of a degree: 0x0008 gives 0.5.
                    result.value = raw / 16.0;
                    result.error = TempError::NO_ERROR;
                }
            }
            // The promise fails for the no-sensor and read-error codes as well, not only for
            // time-outs and bad replies.
            if (result.error == TempError::NO_ERROR)
                promise.set_value();
            else
                promise.make_exception<std::runtime_error>("Timeout/Error while LockerAux::get_temp_async");
            update_temp_value(result);
        });
    return promise.get_future();
}

} // namespace Devices
} // namespace HardwareInterface
} // namespace KV
