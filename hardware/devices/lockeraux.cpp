/*
 * Drives one auxiliary locker board. create() hands out one shared object per {address, unit}, and
 * the constructor registers it in g_devices_locker_aux and queues reload_async(). reload_async()
 * marks the temperature as having no sensor, rereads the reed and reads the firmware register,
 * which settles the state as OPERATIONAL or ERROR. Door-state signals from the command processor
 * and the replies of the asynchronous reads all end in update_reed_value or update_temp_value,
 * which keep one stored result each. The getters serve those results and accept only index 0, and
 * every reply callback holds a weak pointer so that it does nothing once the object is gone.
 */
#include "hardware/devices/lockeraux.h"

#include "hardware/board/boardcontrollerimpl.h"
#include "hardware/hmi/commandprocessor.h"

#include <QDebug>
#include <QTimer>

namespace KV {
namespace HardwareInterface {
namespace Devices {

std::map<LockerAux::BusAddress, LockerAux*>& LockerAux::g_devices_locker_aux =
    *new std::map<LockerAux::BusAddress, LockerAux*>();

std::shared_ptr<LockerAux> LockerAux::create(std::shared_ptr<HMI::CommandProcessor> processor, QString bus,
                                             std::uint8_t address, std::uint8_t unit)
{
    // The lookup ignores processor and bus, so a second call for the same {address, unit} returns
    // the existing object even when it is given another processor.
    const auto found = g_devices_locker_aux.find(BusAddress{address, unit});
    if (found != g_devices_locker_aux.end())
        return std::static_pointer_cast<LockerAux>(found->second->strong_self());
    // The constructor registers the new object itself; the shared pointer made here is its first
    // owner.
    return std::shared_ptr<LockerAux>(new LockerAux(std::move(processor), std::move(bus), address, unit));
}

LockerAux::LockerAux(std::shared_ptr<HMI::CommandProcessor> processor, QString bus, std::uint8_t address,
                     std::uint8_t unit)
    : IDevice(std::move(bus), QStringLiteral("lockeraux:%1/%2").arg(int(address)).arg(int(unit)), unit),
      m_processor(std::move(processor)), m_address(address)
{
    // Detection starts on the next pass of the event loop, once create() has
    // put the object under its shared pointer.
    QTimer::singleShot(0, this, &LockerAux::reload_async);
    // on_door_state filters by I2C address only, so every unit at that address takes the same door
    // state.
    if (m_processor)
        connect(m_processor.get(), &HMI::CommandProcessor::lockerAuxStateChanged, this,
                &LockerAux::on_door_state);
    follow_line(m_processor.get());
    g_devices_locker_aux[BusAddress{address, unit}] = this;
    qCritical() << "[BoardController] New Device::LockerAux" << IDevice::address() << this;
    if (g_board)
        emit g_board->new_device(this);
}

LockerAux::~LockerAux()
{
    qCritical() << "[BoardController] Del Device::LockerAux" << address() << this;
    const auto found = g_devices_locker_aux.find(bus_address());
    // Only this object's own entry is erased, so destroying it cannot drop another object
    // registered later under the same key.
    if (found != g_devices_locker_aux.end() && found->second == this)
        g_devices_locker_aux.erase(found);
    if (m_processor)
        m_processor->disconnect(this);
    m_processor.reset();
}

void LockerAux::reload_async()
{
    // The temperature is reset at every reload. For boards from 0x80 it stays so; other boards get
    // a value only when get_temp_async reads one.
    update_temp_value(TempValue{0.0, QDateTime::currentDateTimeUtc(), TempError::TEMP_NO_SENSOR});

    // Boards from 0x80 become operational at once with a fixed firmware text, with no bus traffic
    // and without a reed reread.
    if (m_address >= 0x80) {
        m_firmwareVersion = QStringLiteral("TOLVE");
        emit firmwareVersionChanged();
        set_state(State::OPERATIONAL);
        return;
    }
    if (!m_processor) {
        qCritical() << "[LockerAux] no command processor for" << address();
        detection_failed(false);
        return;
    }

    // The reed is not known again until the board tells it: it is read now,
    // and until the answer the doors keep what they last heard. Taking it
    // for closed would settle an open door closed (its alarm off) and make
    // the next read announce the same opening again.
    get_reed_async(0);
    std::weak_ptr<IDevice> weak = weak_from_this();
    m_processor->readI2CRegister(m_address, 8, [this, weak](std::unique_ptr<HMI::Response> reply) {
        // The callback may run after destruction. Holding the locked pointer keeps the object
        // alive until the callback returns.
        const std::shared_ptr<IDevice> alive = weak.lock();
        if (!alive)
            return;
        // No reply, as on a time-out, fails detection without the protocol log line.
        if (!reply) {
            detection_failed(false);
            return;
        }
        const auto* get = dynamic_cast<const HMI::GetResponse*>(reply.get());
        // A reply of another type, or one with other than exactly one field, counts as malformed.
        if (!get || get->dataFields.size() != 1) {
            detection_failed(true);
            return;
        }
        const QByteArray& field = get->dataFields.front();
        const int end = field.indexOf('\0');
        // Only the text before the first NUL is kept: a field "1.4\0\0" gives "1.4", and a field
        // without NUL is taken whole.
        m_firmwareVersion = QString::fromUtf8(end < 0 ? field : field.left(end));
        emit firmwareVersionChanged();
        set_state(State::OPERATIONAL);
    });
}

void LockerAux::detection_failed(bool malformed)
{
    // The firmware text "failed" is published before the state changes to ERROR.
    m_firmwareVersion = QStringLiteral("failed");
    emit firmwareVersionChanged();
    if (malformed)
        qCritical() << ":: [getFwVersionAsync][addr = " << int(m_address)
                    << "] error: unsuported protocol message";
    set_state(State::ERROR);
}

void LockerAux::on_door_state(std::uint8_t address, int state)
{
    if (address != m_address)
        return;
    // Any nonzero state counts as open.
    update_reed_value(ReedValue{state != 0, QDateTime::currentDateTimeUtc(), ReedError::NO_ERROR});
}

void LockerAux::update_reed_value(const ReedValue& result)
{
    store_reed(m_reed, result, 0);
}

void LockerAux::update_temp_value(const TempValue& result)
{
    store_temp(m_temp, result, 0);
}

bool LockerAux::get_reed_value(int index)
{
    // Only index 0 exists. Any other index is logged and gives closed, just as the other getters
    // give their own defaults.
    if (index != 0) {
        qCritical() << "[LockerAux::get_reed_value] Invalid index" << index;
        return false;
    }
    return m_reed.value;
}

QDateTime LockerAux::get_reed_when(int index)
{
    if (index != 0) {
        qCritical() << "[LockerAux::get_reed_when] Invalid index" << index;
        return QDateTime();
    }
    return m_reed.when;
}

IDevice::ReedError LockerAux::get_reed_error(int index)
{
    if (index != 0) {
        qCritical() << "[LockerAux::get_reed_error] Invalid index" << index;
        return ReedError::REED_COMMAND_FAILED;
    }
    return m_reed.error;
}

bool LockerAux::get_reed_holds(int index)
{
    // Any other index gives false, and no log line is written.
    return index == 0 && holds(m_reed);
}

double LockerAux::get_temp_value(int index)
{
    if (index != 0) {
        qCritical() << "[LockerAux::get_temp_value] Invalid index" << index;
        return 0.0;
    }
    return m_temp.value;
}

QDateTime LockerAux::get_temp_when(int index)
{
    if (index != 0) {
        qCritical() << "[LockerAux::get_temp_when] Invalid index" << index;
        return QDateTime();
    }
    return m_temp.when;
}

IDevice::TempError LockerAux::get_temp_error(int index)
{
    if (index != 0) {
        qCritical() << "[LockerAux::get_temp_error] Invalid index" << index;
        return TempError::TEMP_COMMAND_FAILED;
    }
    return m_temp.error;
}

} // namespace Devices
} // namespace HardwareInterface
} // namespace KV
