#pragma once

#include "hardware/board/qtfuture.h"
#include "hardware/hmi/claim.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

namespace KV {
namespace HardwareInterface {
namespace HMI {
class CommandProcessor;
}
namespace Devices {

// The contract between a locker-board driver and its users. A driver object
// stands for one board and one unit; it offers every lock, reed and
// temperature sensor of the board by index 0..n-1. Every read and command is
// asynchronous: the driver stores the outcome, announces it with a signal
// carrying the index and completes the returned future.
//
// Devices are owned through shared pointers; while one lives it is listed in
// the board controller implementation's set of live devices.
class IDevice : public QObject, public std::enable_shared_from_this<IDevice>
{
    Q_OBJECT
    Q_PROPERTY(QString bus READ bus CONSTANT)
    Q_PROPERTY(QString address READ address CONSTANT)
    Q_PROPERTY(State state READ state)
    Q_PROPERTY(QString firmwareVersion READ firmwareVersion NOTIFY firmwareVersionChanged)

public:
    enum class State
    {
        DETECTING = 0,
        OPERATIONAL = 1,
        ERROR = 2,
    };
    Q_ENUM(State)

    enum class ReedError
    {
        NO_ERROR = 0,
        REED_COMMAND_FAILED = 1,
    };
    Q_ENUM(ReedError)

    enum class TempError
    {
        NO_ERROR = 0,
        TEMP_COMMAND_FAILED = 1,
        TEMP_NO_SENSOR = 2,
        TEMP_READ_ERROR = 3,
    };
    Q_ENUM(TempError)

    IDevice(QString bus, QString address, std::uint8_t unit);
    ~IDevice() override = 0;

    QString bus() const { return m_bus; }
    QString address() const { return m_address; }
    State state() const { return m_state; }
    QString firmwareVersion() const { return m_firmwareVersion; }
    std::uint8_t unit() const { return m_unit; }

signals:
    void stateChanged();
    void firmwareVersionChanged();
    void openedUpdated(int index);
    void openedError(int index);
    void reedChanged(int index);
    void reedUpdated(int index);
    void reedError(int index);
    void tempChanged(int index);
    void tempUpdated(int index);
    void tempError(int index);

public slots:
    virtual void reload_async() = 0;
    virtual unsigned get_n_locks() = 0;
    virtual unsigned get_n_reeds() = 0;
    virtual unsigned get_n_temps() = 0;
    virtual QtFuture<void>
    activate_async(int index, std::chrono::milliseconds lock_timeout = std::chrono::milliseconds(100),
                   HMI::Claim claim = {}) = 0;
    virtual QtFuture<void> unlock_async(int index, std::chrono::milliseconds lock_timeout) = 0;
    virtual QtFuture<void> get_reed_async(int index, int priority = 100) = 0;
    virtual bool get_reed_value(int index) = 0;
    virtual QDateTime get_reed_when(int index) = 0;
    virtual KV::HardwareInterface::Devices::IDevice::ReedError get_reed_error(int index) = 0;
    // Whether the stored reading of the reed still says how the door
    // stands: read since the board last restarted and since the line to it
    // last opened, and not failed since. Before either the board could not
    // be heard, and a door shut or opened meanwhile went unseen; a failed
    // read leaves only what an earlier one said. False for a reed never read
    // and for an index out of the table.
    virtual bool get_reed_holds(int index) = 0;
    virtual QtFuture<void> get_temp_async(int index, int priority = 100) = 0;
    virtual double get_temp_value(int index) = 0;
    virtual QDateTime get_temp_when(int index) = 0;
    virtual KV::HardwareInterface::Devices::IDevice::TempError get_temp_error(int index) = 0;

protected:
    // Every stored reading lapses: from now on none holds until it is read
    // anew.
    void readings_lapse() { ++m_readingRound; }
    // The readings lapse whenever the board restarts or the line to it is
    // lost, as the command processor tells.
    void follow_line(HMI::CommandProcessor* processor);

    // Whether one stored reed reading (fields error and round) holds.
    template <typename Stored> bool holds(const Stored& stored) const
    {
        return stored.error == ReedError::NO_ERROR && stored.round == m_readingRound;
    }

    // Emits stateChanged() on a change; entering ERROR arms one reload after
    // the board controller's error-reload delay (10 s in operation), which
    // holds only a weak reference to the device.
    void set_state(State new_state);

    // The storing rule every driver follows for one reed or temperature
    // result. An error replaces only the stored error and emits the error
    // signal; a good result clears the error, stores a changed value with its
    // time stamp and emits the changed signal, then the updated signal in
    // every case. `Stored` has the fields value, when and error; a reed
    // reading also the round in which it was read, which says whether it
    // holds.
    template <typename Stored> void store_reed(Stored& stored, const Stored& result, int index)
    {
        if (result.error == ReedError::NO_ERROR)
            stored.round = m_readingRound;
        store_result(stored, result, index, &IDevice::reedChanged, &IDevice::reedUpdated,
                     &IDevice::reedError);
    }
    template <typename Stored> void store_temp(Stored& stored, const Stored& result, int index)
    {
        store_result(stored, result, index, &IDevice::tempChanged, &IDevice::tempUpdated,
                     &IDevice::tempError);
    }

    // Drivers write the version directly and emit firmwareVersionChanged().
    QString m_firmwareVersion;

    // The shared pointer this device lives under, or none while it is being
    // built or destroyed.
    std::shared_ptr<IDevice> strong_self();

private:
    using IndexSignal = void (IDevice::*)(int);
    template <typename Stored>
    void store_result(Stored& stored, const Stored& result, int index, IndexSignal changed,
                      IndexSignal updated, IndexSignal error)
    {
        using Error = decltype(result.error);
        if (result.error != Error::NO_ERROR) {
            stored.error = result.error;
            emit(this->*error)(index);
            return;
        }
        stored.error = Error::NO_ERROR;
        if (result.value != stored.value) {
            stored.value = result.value;
            stored.when = result.when;
            emit(this->*changed)(index);
        }
        emit(this->*updated)(index);
    }

    const QString m_bus;
    const QString m_address;
    State m_state = State::DETECTING;
    // Counts the lapses of the readings; a reading holds while it was read
    // in the current round. Readings start in round 0, never read.
    std::uint64_t m_readingRound = 1;
    const std::uint8_t m_unit;
};

} // namespace Devices
} // namespace HardwareInterface
} // namespace KV
