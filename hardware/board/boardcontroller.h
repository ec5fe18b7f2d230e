#pragma once

// The one object through which the rest of the system reaches the cabinet
// hardware: the HMI control board's firmware version, the two alarm relays,
// reset, buzzer and raw debug frames, the service button, RFID cards,
// firmware resets, periodic reed polling of every device, device discovery
// and the lock, reed and temperature-sensor handles made from hardware URIs.
// Its state lives in the process-wide BoardControllerImpl (g_board).

#include "hardware/board/boardcontrollerimpl.h"
#include "hardware/devices/lock.h"
#include "hardware/devices/reed.h"
#include "hardware/devices/temperaturesensor.h"
#include "hardware/hmi/replyframes.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace KV {
namespace HardwareInterface {

namespace HMI {
class ITransport;
class CommandProcessor;
} // namespace HMI

class BoardController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(uint doorsOpen READ getDoorsOpen NOTIFY doorsOpenChanged)
    Q_PROPERTY(bool operational READ getOperational NOTIFY operationalChanged)
    Q_PROPERTY(QString version READ version NOTIFY versionChanged)
    Q_PROPERTY(uint devicesCount READ getDevicesCount NOTIFY devicesChanged)

public:
    // Builds a new BoardControllerImpl in g_board (destroying an earlier
    // one). With a transport it creates the command processor, asks for the
    // firmware version and wires the board's messages; reed polling starts
    // after the poll start delay. Discovery waits for reloadDevices().
    explicit BoardController(std::unique_ptr<HMI::ITransport> transport, QObject* parent = nullptr,
                             const BoardTimings& timings = BoardTimings());
    ~BoardController() override;

    QString version() const;
    bool getOperational() const;
    // Devices whose reed 0 reads open.
    virtual uint getDoorsOpen() const;
    uint getDevicesCount() const;
    // A snapshot of the live devices; the pointers are not owned.
    std::vector<Devices::IDevice*> devices();
    std::shared_ptr<HMI::CommandProcessor> processor() const;

    // Relay 1; sent on every call.
    void setTemperatureAlarm(bool on);
    // Relay 2; sent only when the requested state differs from the last one.
    void setDoorAlarm(bool on);
    virtual void reset();
    Q_INVOKABLE void buzzer();
    // Hands a whole raw frame to the board unchanged.
    virtual void sendDebugCommand(QString text);

    // Handles from hardware URIs (/i2c/lockeraux:5/0, /modbus/locker:1-2/3);
    // throw std::runtime_error for a malformed URI.
    std::unique_ptr<Interface::Lock> get_lock_with_address(QString uri);
    std::unique_ptr<Interface::Reed> get_reed_with_address(QString uri);
    std::unique_ptr<Interface::TemperatureSensor> get_temp_with_address(QString uri);

    void add_i2c_lockeraux(std::uint8_t address, std::uint8_t unit);
    void del_i2c_lockeraux(std::uint8_t address, std::uint8_t unit);
    void add_modbus_locker(std::uint8_t high, std::uint8_t low, std::uint8_t unit);
    void del_modbus_locker(std::uint8_t high, std::uint8_t low, std::uint8_t unit);

signals:
    void started();
    void operationalChanged();
    void doorsOpenChanged();
    void firmwareReset();
    void error();
    void devicesChanged();
    void versionChanged();
    void incomingRFIDCard(qlonglong cardNumber);
    void temperatureChanged(QString address, float value, QDateTime when);
    void installationMenu();

public slots:
    // Device discovery: asks the HMI board (address 0, registers 9 and 10)
    // for its auxiliary boards and brings the registry up to date.
    virtual void reloadDevices();

protected slots:
    void onFirmwareReset();

private:
    void onButtonStatus(int button, HMI::AsyncButtonResponse::Status status);
    void onLongPress();
    void onMenu();
    void pollReeds();
    void applyDiscovery(const QList<QByteArray>& fields);
    void sendRelays(int relay, int state);
    bool hasProcessor(const char* operation) const;
    std::shared_ptr<Devices::IDevice> deviceFor(const QString& uri, int& index, const char* unknownText);

    bool m_doorAlarm = true;
};

} // namespace HardwareInterface
} // namespace KV
