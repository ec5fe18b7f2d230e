#pragma once

// The one owner of the run-time doors. It builds a door for every stored
// door row, gives it its lock, reed and temperature-sensor handles from the
// board controller and its outer door, and rebuilds all of this when door or
// door-lock records are committed. It answers the touch interface's queries
// about the doors, writes a door access-log row for every reed change and
// every failed opening, drives the door-alarm relay, supervises the door
// temperatures (fresh readings, stored readings, the temperature-alarm
// relay) and builds the maintenance device list.

#include "doors/door.h"
#include "doors/doortimings.h"
// The whole type, not a declaration: the list properties' type must be known
// to be a QObject for the meta-object system to read it.
#include "doors/qmllistmodel.h"
#include "hardware/board/pollingtask.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_set>

namespace KV {
namespace HardwareInterface {
class BoardController;
namespace Interface {
class TemperatureSensor;
}
} // namespace HardwareInterface
} // namespace KV

// Paces the sensor poll: a new pass never starts while readings of the
// previous one are outstanding, and a pass that had to wait follows the slow
// one at once, after which the period holds again.
using PollingTempTask = KV::HardwareInterface::PollingTask;

class DoorManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool serviceDoorsOpened READ getServiceDoorsOpened NOTIFY serviceDoorsStateChanged)
    Q_PROPERTY(bool doorsOpened READ getDoorsOpened NOTIFY doorsStateChanged)
    Q_PROPERTY(bool externalDoorsOpened READ getExternalDoorsOpened NOTIFY externalDoorsStateChanged)
    Q_PROPERTY(int doorsAvailableCount READ doorsAvailableCount NOTIFY doorsAvailabilityChanged)
    Q_PROPERTY(QmlListModelWrapper* devices READ devicesForQml NOTIFY devicesChanged)
    Q_PROPERTY(QmlListModelWrapper* doors READ doorsForQml NOTIFY doorsChanged)
    Q_PROPERTY(QmlListModelWrapper* serviceDoors READ serviceDoorsForQml NOTIFY doorsChanged)
    Q_PROPERTY(QmlListModelWrapper* normalDoors READ normalDoorsForQml NOTIFY doorsChanged)
    Q_PROPERTY(QmlListModelWrapper* assignedDoors READ assignedDoorsForQml NOTIFY doorsChanged)

public:
    // The program runs the control board's temperature tool from here.
    static QString defaultBoardTemperatureTool();

    // No door exists until the first load, which the controller's `started`
    // (the end of every device discovery) brings. `boardTemperatureTool` is
    // the program the device list runs for the control board's temperature.
    explicit DoorManager(std::shared_ptr<KV::HardwareInterface::BoardController> board, QObject* parent = nullptr,
                         const DoorTimings& timings = DoorTimings(),
                         QString boardTemperatureTool = defaultBoardTemperatureTool());
    ~DoorManager() override;

    // The first normal door with that number; null for none. Outer and
    // service doors are never returned.
    Door* requestDoor(const QString& number) const;
    // Normal doors that read open, have a record and are not inhibited.
    int getTotalOpenInternalDoors() const;

    bool getServiceDoorsOpened() const;
    bool getDoorsOpened() const;
    bool getExternalDoorsOpened() const;
    int doorsAvailableCount() const;

    Q_INVOKABLE bool externalDoorHasOpenDoors(Door* externalDoor);

    // The interval of the temperature cycle as the last cycle set it.
    std::chrono::milliseconds temperatureCycleInterval() const;

signals:
    void doorAccessLogOccurred(int eventId);
    void devicesChanged();
    void doorsChanged();
    void externalDoorsStateChanged();
    void externalDoorStateChanged(Door* door);
    void serviceDoorsStateChanged();
    void doorsStateChanged();
    void doorStateChanged(Door* door, bool requested);
    void doorOpenError(Door* door, bool requested);
    void doorsAvailabilityChanged();

public slots:
    Door* getDoor(uint number);
    Door* getDoor(QString number);

    // Rebuilds the doors from the store and the discovered hardware.
    void load();

    // Each call builds a new list the caller owns (QML takes the lists its
    // calls return); the lists do not own the doors.
    QmlListModelWrapper* getAllDoors();
    QmlListModelWrapper* getAllServiceDoors();
    QmlListModelWrapper* getAllNormalDoors();
    QmlListModelWrapper* getAllAssignedDoors();
    // The maintenance device list: one entry per locker board and one for
    // the control board; the entries belong to the list.
    QmlListModelWrapper* getAllDevices();
    // The first door, by number, one of whose locks is on that board.
    Door* doorByAddress(QString address);

private:
    using DoorSet = std::unordered_set<Door*>;

    // The list properties: each read builds a list that the QML engine owns.
    QmlListModelWrapper* devicesForQml();
    QmlListModelWrapper* doorsForQml();
    QmlListModelWrapper* serviceDoorsForQml();
    QmlListModelWrapper* normalDoorsForQml();
    QmlListModelWrapper* assignedDoorsForQml();

    void loadDoors();
    void addDoor(std::unique_ptr<DB::Door> record);
    // The door kept under that number leaves the cabinet: its opening fails,
    // and the manager forgets it.
    void letGo(const QString& number);
    void setDoorHardware();
    void linkOuterDoors();
    bool wouldLoop(const Door* door, const Door* outer) const;
    bool anyOpened(const DoorSet& doors) const;

    void logFailedOpening(Door* door, bool requested);
    void logStateChange(Door* door, bool requested);
    void storeAccessLog(Door* door, bool requested, bool didOpen);
    void evaluateDoorAlarm();

    void pollSensors();
    void runTemperatureCycle();
    void onTemperatureReading(std::uint64_t cycle, QPointer<Door> door,
                              QPointer<KV::HardwareInterface::Interface::TemperatureSensor> sensor);
    void endCycleIfLast(std::uint64_t cycle);

    std::shared_ptr<KV::HardwareInterface::BoardController> m_board;
    std::map<QString, std::unique_ptr<Door>> m_doors;
    DoorSet m_serviceDoors;
    DoorSet m_externalDoors;
    DoorSet m_normalDoors;
    std::atomic<bool> m_startAlarm{false};
    std::atomic<int> m_counter{0};
    std::atomic<int> m_requested{0};
    // Readings carry the cycle that asked for them: a late reading of an
    // earlier cycle counts for none.
    std::atomic<std::uint64_t> m_cycle{0};
    QTimer m_persistenceTimer;
    std::unique_ptr<PollingTempTask> m_pollTask;
    QTimer m_reloadTimer;
    const DoorTimings m_timings;
    const QString m_boardTemperatureTool;
};
