/*
 * Drives one Modbus locker board addressed by two bytes. create() shares one object per {high,
 * low, unit}, and the constructor registers it and queues reload_async(). reload_async() rereads
 * the known reeds, marks the temperatures as having no sensor, then asks for the firmware version
 * and, only after a reply, the hardware version. The board type in that second reply sizes the
 * reed and temperature tables and makes the device OPERATIONAL, while a failed request at either
 * step sets ERROR. Results are kept per index in m_reeds and m_temps, and the getters check each
 * index against the current table sizes.
 */
#include "hardware/devices/modbuslocker.h"

#include "hardware/board/boardcontrollerimpl.h"
#include "hardware/hmi/commandprocessor.h"
#include "hardware/hmi/lockerrequestsender.h"
#include "hardware/modbus/lockerprotocol.h"

#include <QDebug>
#include <QTimer>

namespace KV {
namespace HardwareInterface {
namespace Devices {

namespace Locker = Modbus::Locker;

namespace {

// Both detection requests go at this fixed priority, whatever priority other callers use.
constexpr std::uint8_t DetectionPriority = 0;

struct BoardKind
{
    const char* logText;
    std::size_t reeds;
    std::size_t temps;
};

// Maps the reported type to log text and table sizes; a mega board has 18 reeds and 12 sensors. An
// unknown type gives 0 and 0, so every index is then refused.
BoardKind boardKind(Locker::GetHardwareVersionResponse::HardwareType type)
{
    switch (type) {
    case Locker::GetHardwareVersionResponse::LOCKER_PCB:
        return {"] Is locker", 2, 3};
    case Locker::GetHardwareVersionResponse::MINI_LOCKER_PCB:
        return {"] Is minilocker", 1, 3};
    case Locker::GetHardwareVersionResponse::MEGA_LOCKER_PCB:
        return {"] Is megalocker", 18, 12};
    default:
        return {"] Is unknown", 0, 0};
    }
}

} // namespace

std::chrono::milliseconds ModbusLocker::request_timeout()
{
    // Without a board controller, the value of a default-constructed BoardTimings is used.
    return g_board ? g_board->timings.modbusRequestTimeout : BoardTimings().modbusRequestTimeout;
}

std::map<ModbusLocker::BusAddress, ModbusLocker*>& ModbusLocker::g_devices_modbus_locker =
    *new std::map<ModbusLocker::BusAddress, ModbusLocker*>();

std::shared_ptr<ModbusLocker> ModbusLocker::create(std::shared_ptr<HMI::CommandProcessor> processor,
                                                   QString bus, std::uint8_t address_high,
                                                   std::uint8_t address_low, std::uint8_t unit)
{
    // As in the locker-aux registry, the lookup ignores processor and bus.
    const auto found = g_devices_modbus_locker.find(BusAddress{address_high, address_low, unit});
    if (found != g_devices_modbus_locker.end())
        return std::static_pointer_cast<ModbusLocker>(found->second->strong_self());
    return std::shared_ptr<ModbusLocker>(
        new ModbusLocker(std::move(processor), std::move(bus), address_high, address_low, unit));
}

ModbusLocker::ModbusLocker(std::shared_ptr<HMI::CommandProcessor> processor, QString bus,
                           std::uint8_t address_high, std::uint8_t address_low, std::uint8_t unit)
    : IDevice(std::move(bus),
              QStringLiteral("locker:%1-%2/%3").arg(int(address_high)).arg(int(address_low)).arg(int(unit)),
              unit),
      m_processor(std::move(processor)), m_addressHigh(address_high), m_addressLow(address_low)
{
    // The key is built from the constant address bytes and the unit, so it matches what the
    // destructor looks up.
    g_devices_modbus_locker[bus_address()] = this;
    follow_line(m_processor.get());
    // Runs on a later event-loop pass, after create() has wrapped the object in its shared
    // pointer, so weak_from_this() in reload_async sees that owner.
    QTimer::singleShot(0, this, &ModbusLocker::reload_async);
    qCritical() << "[BoardController] New Device::ModbusLocker" << address() << this;
    if (g_board)
        emit g_board->new_device(this);
}

ModbusLocker::~ModbusLocker()
{
    qCritical() << "[BoardController] Del Device::ModbusLocker" << address() << this;
    const auto found = g_devices_modbus_locker.find(bus_address());
    // Only this object's own entry is erased, so destroying it cannot drop another object
    // registered under the same key.
    if (found != g_devices_modbus_locker.end() && found->second == this)
        g_devices_modbus_locker.erase(found);
    m_reeds.clear();
    m_temps.clear();
    m_processor.reset();
}

void ModbusLocker::reload_async()
{
    // One time stamp is shared by every temperature reset of this reload.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The reeds are read again rather than taken for closed: until the
    // board answers, the doors keep what they last heard.
    if (m_processor) {
        // At the first reload the tables are still empty and nothing is read. Later reloads reread
        // each known reed at the default priority.
        for (std::size_t i = 0; i < m_reeds.size(); ++i)
            get_reed_async(int(i));
    }
    for (std::size_t i = 0; i < m_temps.size(); ++i)
        update_temp_value(int(i), TempValue{0.0, now, TempError::TEMP_NO_SENSOR});
    // The firmware text is cleared first, so listeners see an empty version until a reply arrives.
    m_firmwareVersion.clear();
    emit firmwareVersionChanged();

    if (!m_processor) {
        qCritical() << "[ModbusLocker] no command processor for" << address();
        set_state(State::ERROR);
        return;
    }

    std::weak_ptr<IDevice> weak = weak_from_this();
    HMI::sendModbusLockerRequest<Locker::GetFirmwareVersionRequest>(
        *m_processor, request_timeout(), Locker::GetFirmwareVersionRequest(m_addressHigh, m_addressLow),
        [this, weak](std::unique_ptr<Locker::GetFirmwareVersionResponse> reply) {
            const std::shared_ptr<IDevice> alive = weak.lock();
            if (!alive)
                return;
            // With no reply, the version stays empty, the hardware version is never asked for, and
            // the tables keep their old size.
            if (!reply) {
                m_firmwareVersion.clear();
                emit firmwareVersionChanged();
                set_state(State::ERROR);
                return;
            }
            m_firmwareVersion = QStringLiteral("%1.%2.%3")
                                    .arg(int(reply->major))
                                    .arg(int(reply->minor))
                                    .arg(int(reply->revision));
            emit firmwareVersionChanged();
            // The hardware version is asked for only from here, so m_processor is known to be
            // non-null when request_hardware_version uses it.
            request_hardware_version();
        },
        DetectionPriority);
}

void ModbusLocker::request_hardware_version()
{
    std::weak_ptr<IDevice> weak = weak_from_this();
    HMI::sendModbusLockerRequest<Locker::GetHardwareVersionRequest>(
        *m_processor, request_timeout(), Locker::GetHardwareVersionRequest(m_addressHigh, m_addressLow),
        [this, weak](std::unique_ptr<Locker::GetHardwareVersionResponse> reply) {
            const std::shared_ptr<IDevice> alive = weak.lock();
            if (!alive)
                return;
            if (!reply) {
                set_state(State::ERROR);
                return;
            }
            const BoardKind kind = boardKind(reply->hw_type);
            qCritical() << "[" << int(m_addressHigh) << "," << int(m_addressLow) << "] hw value "
                        << int(reply->hw_type);
            qCritical() << "[" << int(m_addressHigh) << "," << int(m_addressLow) << kind.logText;
            // Resizing keeps existing results, so a board that reports another type after a reload
            // keeps the results of every index that still fits.
            resize_tables(kind.reeds, kind.temps);
            set_state(State::OPERATIONAL);
        },
        DetectionPriority);
}

void ModbusLocker::resize_tables(std::size_t reeds, std::size_t temps)
{
    // Elements within the new size keep their results; no signal marks the
    // change of size.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // New elements start as closed, with no error and the current time.
    m_reeds.resize(reeds, ReedValue{false, now, ReedError::NO_ERROR});
    m_temps.resize(temps, TempValue{0.0, now, TempError::NO_ERROR});
}

void ModbusLocker::update_reed_value(int index, const ReedValue& result)
{
    // The index is not checked here, so callers must pass one within the current table.
    store_reed(m_reeds[std::size_t(index)], result, index);
}

void ModbusLocker::update_temp_value(int index, const TempValue& result)
{
    store_temp(m_temps[std::size_t(index)], result, index);
}

bool ModbusLocker::get_reed_value(int index)
{
    // Until the hardware-version reply the table is empty, so every index ends up here.
    if (!reed_index_valid(index)) {
        qCritical() << "[ModbusLocker::get_reed_value] Invalid index" << index;
        return false;
    }
    return m_reeds[std::size_t(index)].value;
}

QDateTime ModbusLocker::get_reed_when(int index)
{
    if (!reed_index_valid(index)) {
        qCritical() << "[ModbusLocker::get_reed_when] Invalid index" << index;
        return QDateTime();
    }
    return m_reeds[std::size_t(index)].when;
}

IDevice::ReedError ModbusLocker::get_reed_error(int index)
{
    if (!reed_index_valid(index)) {
        qCritical() << "Get Reed Error " << index;
        return ReedError::REED_COMMAND_FAILED;
    }
    return m_reeds[std::size_t(index)].error;
}

bool ModbusLocker::get_reed_holds(int index)
{
    // An out-of-range index gives false, and no log line is written.
    return reed_index_valid(index) && holds(m_reeds[std::size_t(index)]);
}

double ModbusLocker::get_temp_value(int index)
{
    if (!temp_index_valid(index)) {
        qCritical() << "[ModbusLocker::get_temp_value] Invalid index" << index;
        return 0.0;
    }
    return m_temps[std::size_t(index)].value;
}

QDateTime ModbusLocker::get_temp_when(int index)
{
    if (!temp_index_valid(index)) {
        qCritical() << "[ModbusLocker::get_temp_when] Invalid index" << index;
        return QDateTime();
    }
    return m_temps[std::size_t(index)].when;
}

IDevice::TempError ModbusLocker::get_temp_error(int index)
{
    if (!temp_index_valid(index)) {
        qCritical() << "[ModbusLocker::get_temp_error] Invalid index" << index;
        return TempError::TEMP_COMMAND_FAILED;
    }
    return m_temps[std::size_t(index)].error;
}

} // namespace Devices
} // namespace HardwareInterface
} // namespace KV
