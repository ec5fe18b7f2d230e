/*
 * Drives the cabinet's control board through the shared g_board state. The constructor builds that
 * state and, when given a transport, creates the command processor and routes the processor's and
 * button's signals to private handlers, while a periodic poller asks every live device for its
 * reed. Discovery is a chain of two register reads; in applyDiscovery the answer rebuilds the
 * locker-aux registry, reloads every device and marks the board operational. A firmware reset
 * clears that flag and stops polling, then after a delay re-sends the door relay and reruns
 * discovery. Relay, reset and debug frames go out only when a processor exists, and hardware URIs
 * become handles over shared device drivers.
 */
#include "hardware/board/boardcontroller.h"

#include "hardware/board/hardwareuri.h"
#include "hardware/hmi/commandprocessor.h"
#include "hardware/hmi/requestframes.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

#include <set>
#include <stdexcept>

namespace KV {
namespace HardwareInterface {

namespace {

constexpr std::uint8_t ControllerPriority = 0;
constexpr unsigned ControllerTimeout = 500;
constexpr int ReedPollPriority = 100;
constexpr int TemperatureAlarmRelay = 1;
constexpr int DoorAlarmRelay = 2;
// State codes passed in a RelaysRequest: 1 for on, 2 for off.
constexpr int RelayOn = 1;
constexpr int RelayOff = 2;

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// Strong references to every live device, so that signals emitted while the
// caller walks them cannot destroy one under its feet.
std::vector<std::shared_ptr<Devices::IDevice>> liveDevices()
{
    std::vector<std::shared_ptr<Devices::IDevice>> result;
    result.reserve(g_board->devices.size());
    for (Devices::IDevice* device : g_board->devices) {
        // A device not held by any shared_ptr fails to lock and is left out, so the result can be
        // shorter than the set.
        if (std::shared_ptr<Devices::IDevice> strong = device->weak_from_this().lock())
            result.push_back(std::move(strong));
    }
    return result;
}

} // namespace

BoardController::BoardController(std::unique_ptr<HMI::ITransport> transport, QObject* parent,
                                 const BoardTimings& timings)
    : QObject(parent)
{
    // Replacing g_board destroys any earlier BoardControllerImpl along with its registries and
    // poller. An older controller then finds a controller field that is not itself, and its
    // destructor does nothing.
    g_board = std::make_unique<BoardControllerImpl>(timings);
    g_board->controller = this;

    // Without a transport there is no processor and no board signal is wired. Every sender below
    // logs and drops its request, but reed polling still starts.
    if (transport)
        g_board->processor = std::make_shared<HMI::CommandProcessor>(std::move(transport));

    if (const std::shared_ptr<HMI::CommandProcessor>& processor = g_board->processor) {
        g_board->readPICVersion();
        connect(processor.get(), &HMI::CommandProcessor::newAsyncMessage, this,
                [](std::shared_ptr<HMI::AsyncResponse> message) {
                    if (message)
                        qWarning() << "[KV::CommandProcessor::newAsyncMessage] tof =" << message->type
                                   << "data =" << message->fields;
                });
        connect(processor.get(), &HMI::CommandProcessor::buttonStatusChanged, this,
                &BoardController::onButtonStatus);
        // Only button 0 reaches the Button object (see onButtonStatus); its detected signal runs
        // the long-press handler and active opens the menu.
        connect(&g_board->button, &Button::detected, this, &BoardController::onLongPress);
        connect(&g_board->button, &Button::active, this, &BoardController::onMenu);
        connect(processor.get(), &HMI::CommandProcessor::firmwareReset, this,
                &BoardController::onFirmwareReset);
        connect(processor.get(), &HMI::CommandProcessor::incomingRFIDCard, this,
                &BoardController::incomingRFIDCard);
        // A board behind a line that was lost may have changed meanwhile.
        connect(processor.get(), &HMI::CommandProcessor::lineRestored, this, &BoardController::reloadDevices);
    }

    connect(&g_board->reedPoller, &PollingTask::make_poll, this, &BoardController::pollReeds);
    connect(g_board.get(), &BoardControllerImpl::new_device, this,
            [] { g_board->reedPoller.start(g_board->timings.reedPollStartDelay); });
    g_board->reedPoller.start(g_board->timings.reedPollStartDelay);
}

BoardController::~BoardController()
{
    // A controller whose g_board was replaced by a newer one, or that is destroyed after g_board
    // is gone, must leave the newer state alone.
    if (!g_board || g_board->controller != this)
        return;
    g_board->button.disconnect(this);
    if (g_board->processor)
        g_board->processor->disconnect(this);
}

QString BoardController::version() const
{
    return g_board->version;
}

bool BoardController::getOperational() const
{
    return g_board->operational;
}

uint BoardController::getDoorsOpen() const
{
    uint open = 0;
    for (Devices::IDevice* device : g_board->devices) {
        // Reads raw pointers from the set, not liveDevices; only reed 0 of each device is counted.
        if (device->get_reed_value(0))
            ++open;
    }
    return open;
}

uint BoardController::getDevicesCount() const
{
    return static_cast<uint>(g_board->devices.size());
}

std::vector<Devices::IDevice*> BoardController::devices()
{
    // Copies in set order, which is pointer order, not creation order.
    return std::vector<Devices::IDevice*>(g_board->devices.begin(), g_board->devices.end());
}

std::shared_ptr<HMI::CommandProcessor> BoardController::processor() const
{
    return g_board->processor;
}

bool BoardController::hasProcessor(const char* operation) const
{
    if (g_board->processor)
        return true;
    qCritical() << "[BoardController] no command processor:" << operation << "not sent";
    return false;
}

void BoardController::sendRelays(int relay, int state)
{
    if (!hasProcessor("relays"))
        return;
    auto request = std::make_unique<HMI::RelaysRequest>(1, relay, state, 0);
    request->param1 = static_cast<short>(relay);
    request->param2 = 1;
    g_board->processor->sendRequest(std::move(request), {}, ControllerPriority, ControllerTimeout);
}

void BoardController::setTemperatureAlarm(bool on)
{
    qCritical() << "Temperature Alarm: " << boolText(on);
    sendRelays(TemperatureAlarmRelay, on ? RelayOn : RelayOff);
}

void BoardController::setDoorAlarm(bool on)
{
    qCritical() << "Door Alarm Trigger: " << boolText(on);
    // m_doorAlarm starts true, so a first setDoorAlarm(true) sends nothing while a first
    // setDoorAlarm(false) switches relay 2 off. The trigger line is logged on every call, the
    // second line only when a frame goes out.
    if (on == m_doorAlarm)
        return;
    qCritical() << "Door Alarm: " << boolText(on);
    sendRelays(DoorAlarmRelay, on ? RelayOn : RelayOff);
    // This is recorded even when sendRelays dropped the frame for want of a processor, so a later
    // identical request is not retried.
    m_doorAlarm = on;
}

void BoardController::reset()
{
    if (!hasProcessor("reset"))
        return;
    // Printed as "$0,5,<seq>,0,100#".
    g_board->processor->sendRequest(std::make_unique<HMI::Request>(0, 5, 0, 100, 0), {}, ControllerPriority,
                                    ControllerTimeout);
}

void BoardController::buzzer()
{
    sendDebugCommand(QStringLiteral("$0,7,9999,1#"));
}

void BoardController::sendDebugCommand(QString text)
{
    if (!hasProcessor("debug command"))
        return;
    g_board->processor->debugCommand(std::move(text), {});
}

void BoardController::onButtonStatus(int button, HMI::AsyncButtonResponse::Status status)
{
    // Any other button number is ignored, as is any status other than pressed or released.
    if (button != 0)
        return;
    if (status == HMI::AsyncButtonResponse::PRESSED)
        g_board->button.pressed();
    else if (status == HMI::AsyncButtonResponse::RELEASED)
        g_board->button.released();
}

void BoardController::onLongPress()
{
    qCritical() << "Button pressed";
    // This frame goes straight to the processor, so with no processor it is skipped silently,
    // while the relay frame below is logged as not sent.
    if (g_board->processor)
        g_board->processor->debugCommand(QStringLiteral("$0,7,0,2#"), {});
    sendRelays(TemperatureAlarmRelay, RelayOn);
}

void BoardController::onMenu()
{
    qCritical() << "Menu pressed";
    emit installationMenu();
    sendRelays(TemperatureAlarmRelay, RelayOff);
    for (const std::shared_ptr<Devices::IDevice>& device : liveDevices()) {
        qCritical() << "Device: "
                    << QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(device.get()), 0, 16);
        qCritical() << "Lock: " << device->address()
                    << " is operational, fw version: " << device->firmwareVersion();
        qCritical() << "Reed:" << boolText(device->get_reed_value(0));
        qCritical() << "Temp 0:" << device->get_temp_value(0);
    }
}

void BoardController::onFirmwareReset()
{
    qCritical() << "\n\n[BoardController] detected a firmware reset!!!\n\n";
    // Both flags change before the signals, so slots already see the board as not operational and
    // restarting.
    g_board->operational = false;
    g_board->restarting = true;
    emit firmwareReset();
    emit operationalChanged();
    g_board->reedPoller.stop();
    // Bound to this object: a controller destroyed meanwhile reloads nothing.
    QTimer::singleShot(g_board->timings.firmwareResetReloadDelay, this, [this] {
        // The door-alarm relay is only sent when the alarm changes: after a
        // reset the board's relay no longer follows what was last sent, and
        // an alarm under way would stay silent until it ended.
        sendRelays(DoorAlarmRelay, m_doorAlarm ? RelayOn : RelayOff);
        // reloadDevices only sends requests. The start right after it brings polling back even if
        // discovery fails and applyDiscovery never runs.
        reloadDevices();
        g_board->reedPoller.start(g_board->timings.reedPollStartDelay);
    });
}

void BoardController::pollReeds()
{
    PollingTask& poller = g_board->reedPoller;
    // The poller belongs to g_board, which a new controller can replace before a reply arrives;
    // the guard then drops the decrement.
    QPointer<PollingTask> guardedPoller(&poller);
    for (const std::shared_ptr<Devices::IDevice>& device : liveDevices()) {
        // The count goes up only once the continuation is attached, which
        // never runs inside then().
        try {
            device->get_reed_async(device->unit(), ReedPollPriority).then([guardedPoller](QtFuture<void>) {
                if (guardedPoller)
                    guardedPoller->decrement();
            });
            poller.increment();
        } catch (const std::exception& e) {
            qCritical() << "[BoardController] reed poll of" << device->address() << "failed:" << e.what();
        }
    }
}

void BoardController::reloadDevices()
{
    if (!hasProcessor("device discovery"))
        return;
    // Refreshes the firmware version alongside each discovery.
    g_board->readPICVersion();

    QPointer<BoardController> self(this);
    // The callbacks hold the processor only weakly and the controller through QPointer, so a reply
    // arriving after either is gone does nothing.
    std::weak_ptr<HMI::CommandProcessor> weakProcessor = g_board->processor;
    g_board->processor->readI2CRegister(0, 9, [self, weakProcessor](std::unique_ptr<HMI::Response> reply) {
        if (!self)
            return;
        // For register 9 only a missing reply counts as failure; its contents are not read, and it
        // only gates the read of register 10.
        if (!reply) {
            qCritical() << "[BoardController] error: unable to query number of locker aux devices";
            emit self->error();
            return;
        }
        const std::shared_ptr<HMI::CommandProcessor> processor = weakProcessor.lock();
        if (!processor)
            return;
        processor->readI2CRegister(0, 10, [self](std::unique_ptr<HMI::Response> reply) {
            if (!self)
                return;
            // A reply that is not a GetResponse, or no reply at all, is reported through error()
            // and leaves the registry untouched.
            const auto* list = dynamic_cast<const HMI::GetResponse*>(reply.get());
            if (!list) {
                qCritical() << "[BoardController] error: unable to query locker aux devices";
                emit self->error();
                return;
            }
            self->applyDiscovery(list->dataFields);
        });
    });
}

void BoardController::applyDiscovery(const QList<QByteArray>& fields)
{
    std::set<std::uint8_t> listed;
    for (const QByteArray& field : fields) {
        bool ok = false;
        // Fields are decimal and only the low byte is kept, so "261" gives address 5. Text that
        // does not parse, or that yields 0 as "256" does, is skipped.
        const int value = field.toInt(&ok, 10);
        const auto address = static_cast<std::uint8_t>(value & 0xff);
        if (!ok || address == 0)
            continue;
        listed.insert(address);
        // A repeated address is created again and overwrites the same map entry; discovered boards
        // are always unit 0.
        if (std::shared_ptr<Devices::LockerAux> device =
                Devices::LockerAux::create(g_board->processor, QStringLiteral("i2c"), address, 0))
            g_board->lockerAuxDevices[device->bus_address()] = std::move(device);
    }

    auto& registry = g_board->lockerAuxDevices;
    // Entries are kept by address whatever their unit. With 5 and 7 listed, (5,0) and a manually
    // added (5,1) stay while (9,0) is erased.
    for (auto entry = registry.begin(); entry != registry.end();) {
        if (listed.count(entry->first.address)) {
            ++entry;
            continue;
        }
        qCritical() << "[BoardController] lost reference to locker aux address " << int(entry->first.address);
        entry = registry.erase(entry);
    }

    g_board->restarting = false;
    // Every live device is reloaded, Modbus lockers and URI-created drivers included, not only the
    // discovered boards.
    for (const std::shared_ptr<Devices::IDevice>& device : liveDevices())
        device->reload_async();
    // Only a completed discovery sets operational; after a reset, any failure above leaves it
    // false.
    g_board->operational = true;
    emit started();
    emit operationalChanged();
    emit devicesChanged();
    g_board->reedPoller.start(g_board->timings.reedPollStartDelay);
}

std::shared_ptr<Devices::IDevice> BoardController::deviceFor(const QString& uri, int& index,
                                                             const char* unknownText)
{
    const HardwareUri parsed(uri);
    index = parsed.index_number();
    // The unit is the low byte of the index, while the handle gets the full index: index 260 gives
    // unit 4 but a handle index of 260.
    const auto unit = static_cast<std::uint8_t>(index & 0xff);
    std::shared_ptr<Devices::IDevice> device;
    switch (parsed.device_type) {
    case HardwareUri::DeviceType::LOCKER:
        device = Devices::ModbusLocker::create(g_board->processor, QStringLiteral("modbus"),
                                               parsed.locker_address_high, parsed.locker_address_low, unit);
        break;
    case HardwareUri::DeviceType::LOCKERAUX:
        device = Devices::LockerAux::create(g_board->processor, QStringLiteral("i2c"),
                                            parsed.lockeraux_address, unit);
        break;
    default:
        // Any other device type throws with the calling getter's text.
        throw std::runtime_error(unknownText);
    }
    // A null from create becomes an exception naming the URI, so callers never receive an empty
    // device.
    if (!device)
        throw std::runtime_error(
            QStringLiteral("Device of HW URI '%1' is being destroyed").arg(uri).toStdString());
    return device;
}

std::unique_ptr<Interface::Lock> BoardController::get_lock_with_address(QString uri)
{
    int index = 0;
    std::shared_ptr<Devices::IDevice> device = deviceFor(uri, index, "Unknown lock address given");
    auto impl = std::make_shared<Interface::Lock::Impl>(std::move(device), index);
    // Only the lock getter emits devicesChanged; the reed and sensor getters do not.
    emit devicesChanged();
    return std::make_unique<Interface::Lock>(std::move(impl));
}

std::unique_ptr<Interface::Reed> BoardController::get_reed_with_address(QString uri)
{
    int index = 0;
    std::shared_ptr<Devices::IDevice> device = deviceFor(uri, index, "Unknown reed address given");
    return std::make_unique<Interface::Reed>(
        std::make_shared<Interface::Reed::Impl>(std::move(device), index));
}

std::unique_ptr<Interface::TemperatureSensor> BoardController::get_temp_with_address(QString uri)
{
    int index = 0;
    std::shared_ptr<Devices::IDevice> device =
        deviceFor(uri, index, "Unknown temperature sensor address given");
    return std::make_unique<Interface::TemperatureSensor>(
        std::make_shared<Interface::TemperatureSensor::Impl>(std::move(device), index));
}

void BoardController::add_i2c_lockeraux(std::uint8_t address, std::uint8_t unit)
{
    if (std::shared_ptr<Devices::LockerAux> device =
            Devices::LockerAux::create(g_board->processor, QStringLiteral("i2c"), address, unit))
        g_board->lockerAuxDevices[device->bus_address()] = std::move(device);
}

void BoardController::del_i2c_lockeraux(std::uint8_t address, std::uint8_t unit)
{
    // Erasing an absent key does nothing. Erasing drops only the registry's reference, so the
    // driver lives on while any handle holds it.
    g_board->lockerAuxDevices.erase(Devices::LockerAux::BusAddress{address, unit});
}

void BoardController::add_modbus_locker(std::uint8_t high, std::uint8_t low, std::uint8_t unit)
{
    if (std::shared_ptr<Devices::ModbusLocker> device =
            Devices::ModbusLocker::create(g_board->processor, QStringLiteral("modbus"), high, low, unit))
        g_board->modbusLockers[device->bus_address()] = std::move(device);
}

void BoardController::del_modbus_locker(std::uint8_t high, std::uint8_t low, std::uint8_t unit)
{
    g_board->modbusLockers.erase(Devices::ModbusLocker::BusAddress{high, low, unit});
}

} // namespace HardwareInterface
} // namespace KV
