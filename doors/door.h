#pragma once

// The live object behind one compartment of the cabinet: its stored record,
// the lock, reed and temperature-sensor handles the board controller hands
// out for it, the opening sequence (outer door first, every lock, time-outs,
// retries), the settling of its state from the reeds, and its supervision
// (openings nobody asked for, a door left open, the alarm flags, inhibition
// with its event). QML knows it as LockerDoor.

#include "db/records/door.h"
#include "db/records/inhibiteddoorevent.h"
#include "doors/doortimings.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace DB {
class DoorAssignment;
class OpenDoorEvent;
} // namespace DB

namespace KV {
namespace HardwareInterface {
class BoardController;
namespace Interface {
class Lock;
class Reed;
class TemperatureSensor;
} // namespace Interface
} // namespace HardwareInterface
} // namespace KV

class Door : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString number READ getNumber NOTIFY doorNumberChanged)
    Q_PROPERTY(QString temperature READ getTemperature NOTIFY doorTemperatureChanged)
    Q_PROPERTY(Climatization climatization READ climatization NOTIFY climatizationChanged)
    Q_PROPERTY(bool temperatureError READ temperatureError NOTIFY doorTemperatureErrorChanged)
    Q_PROPERTY(Type type READ type NOTIFY typeChanged)
    Q_PROPERTY(bool inhibited READ isInhibited NOTIFY doorInhibitedChanged)
    Q_PROPERTY(bool opened READ isDoorOpened NOTIFY doorStateChanged)
    Q_PROPERTY(bool alarmed READ isAlarmed NOTIFY doorAlarmChanged)
    Q_PROPERTY(bool tempAlarmed READ isTempAlarmed NOTIFY doorAlarmChanged)
    Q_PROPERTY(State state READ getState NOTIFY doorStateChanged)
    Q_PROPERTY(bool assigned READ isAssigned NOTIFY doorAssignedChanged)
    Q_PROPERTY(Door* externalDoor READ externalDoor)

public:
    // Numbered from 0, unlike the stored enumerations.
    enum State
    {
        Opened = 0,
        Closed = 1,
        Error = 2,
    };
    Q_ENUM(State)

    enum Type
    {
        Internal = 0,
        External = 1,
        Controller = 2,
        Type_Unknown = 3,
    };
    Q_ENUM(Type)

    enum Climatization
    {
        Ambient = 0,
        Cold = 1,
        Frozen = 2,
        Climatization_Unknown = 3,
    };
    Q_ENUM(Climatization)

    // One lock of the door: the handle (owned) and the hardware address it
    // was made from. A failed opening of the lock retries the door's opening.
    class DoorLock
    {
    public:
        DoorLock(Door* door, QString address, std::unique_ptr<KV::HardwareInterface::Interface::Lock> lock);
        DoorLock(DoorLock&& other) noexcept;
        DoorLock& operator=(DoorLock&& other) noexcept;
        DoorLock(const DoorLock&) = delete;
        DoorLock& operator=(const DoorLock&) = delete;
        ~DoorLock();

        KV::HardwareInterface::Interface::Lock* handle() const { return m_lock.get(); }
        const QString& hardwareAddress() const { return m_address; }

    private:
        void release();

        Door* m_door;
        QString m_address;
        std::unique_ptr<KV::HardwareInterface::Interface::Lock> m_lock;
    };

    // One reed switch of the door; its changes drive the door's state.
    class DoorReed
    {
    public:
        DoorReed(Door* door, QString address, std::unique_ptr<KV::HardwareInterface::Interface::Reed> reed);
        DoorReed(DoorReed&& other) noexcept;
        DoorReed& operator=(DoorReed&& other) noexcept;
        DoorReed(const DoorReed&) = delete;
        DoorReed& operator=(const DoorReed&) = delete;
        ~DoorReed();

        KV::HardwareInterface::Interface::Reed* handle() const { return m_reed.get(); }
        const QString& hardwareAddress() const { return m_address; }

    private:
        void release();

        Door* m_door;
        QString m_address;
        std::unique_ptr<KV::HardwareInterface::Interface::Reed> m_reed;
    };

    // The door's temperature sensor, or none, and the hardware address it was
    // made from; its value and error changes are the door's own.
    class DoorTemp
    {
    public:
        DoorTemp() = default;
        DoorTemp(Door* door, QString address,
                 std::unique_ptr<KV::HardwareInterface::Interface::TemperatureSensor> sensor);
        DoorTemp(DoorTemp&& other) noexcept;
        DoorTemp& operator=(DoorTemp&& other) noexcept;
        DoorTemp(const DoorTemp&) = delete;
        DoorTemp& operator=(const DoorTemp&) = delete;
        ~DoorTemp();

        KV::HardwareInterface::Interface::TemperatureSensor* handle() const { return m_sensor.get(); }
        const QString& hardwareAddress() const { return m_address; }

    private:
        void release();

        Door* m_door = nullptr;
        QString m_address;
        std::unique_ptr<KV::HardwareInterface::Interface::TemperatureSensor> m_sensor;
    };

    // A door as QML creates it, or as the touch interface makes one for a
    // number the manager does not know: no record, no hardware, and an
    // opening that fails at once.
    explicit Door(QObject* parent = nullptr);
    // A stored door. Reads its three time settings now; the hardware and the
    // outer door come afterwards.
    Door(std::unique_ptr<DB::Door> record, QObject* parent, const DoorTimings& timings = DoorTimings());
    ~Door() override;

    // Every reed reads open (true without reeds).
    bool isDoorOpened() const;
    // The door has reeds and every one reads open: what counts a door as
    // open wherever doors are counted or awaited, since a door without reeds
    // cannot say it is closed again.
    bool reedsReadOpen() const;
    // The door has reeds and every one reads open on a reading that still
    // holds (Reed::holds): what a request is answered on. A reading from
    // before the board's restart or a lost line, or one whose last read
    // failed, may be of a door shut unseen since.
    bool reedsHoldOpen() const;
    // Every reed reads closed (true without reeds).
    bool isDoorClosed() const;
    State getState() const;

    // The oldest assignment of the door that is not deleted, or none.
    std::unique_ptr<DB::DoorAssignment> getDoorAssignment() const;
    // Whether the door has such an assignment. A store failure is logged and
    // reads as not assigned.
    bool isAssigned() const;

    // Reads the stored row again; the record becomes empty when the row is
    // gone. Announces what changed, and the assignment always. Store errors
    // reach the caller.
    void reloadFromDatabase();

    // Whether one of the lock handles reports that board address.
    bool containsLock(const QString& address) const;

    // Installs the handles for these hardware addresses, keeping the handle
    // of every address that is already installed. An address the board
    // controller refuses throws; the handles placed before it stay.
    void setLocks(KV::HardwareInterface::BoardController& board, const std::vector<QString>& addresses);
    void setReeds(KV::HardwareInterface::BoardController& board, const std::vector<QString>& addresses);
    // A null address removes the sensor; the sensor of an unchanged address
    // stays; any other is asked of the board controller, which may throw
    // (the previous sensor then stays).
    void setTemperatureSensor(KV::HardwareInterface::BoardController& board, const QString& address);
    // The outer door that must be open before this one; null for none. Not
    // owned: should it be destroyed, the link ends with it.
    void setExternalDoor(Door* door);
    Door* externalDoor() const;

    QString getNumber() const;
    QString getTemperature() const;
    QString getTemperatureAddress() const;
    Climatization climatization() const;
    bool temperatureError() const;
    Type type() const;
    bool isInhibited() const;
    bool isAlarmed() const { return m_alarmed; }
    bool isTempAlarmed() const { return m_tempAlarmed; }
    // A request stands: from open() until its opening failed, or until the
    // door that opened for it settled closed again.
    bool isOpenRequested() const { return m_opening != Opening::None; }

    DB::Door* getDoorRecord() const { return m_record.get(); }
    // Replaces the record (the previous one is deleted) without a signal.
    void setDoorRecord(std::unique_ptr<DB::Door> record);
    KV::HardwareInterface::Interface::TemperatureSensor* getTemperatureSensor() const;

    // Written by the temperature supervision; announced every time.
    void setTempAlarmed(bool alarmed);

    // The door leaves the cabinet: an opening under way fails now, with
    // its doorError, and nothing of it is left to fire.
    void retire();

signals:
    void openCommandIssued();
    void doorStateChanged(bool);
    void doorAlarmChanged(bool);
    void doorError(bool);
    void doorAlarm();
    void doorOpenedAlarm();
    void rawDoorStateChanged(bool);
    void doorAssignedChanged();
    void doorNumberChanged();
    void doorTemperatureChanged();
    void doorTemperatureErrorChanged();
    void climatizationChanged();
    void typeChanged();
    void doorInhibitedChanged();

public slots:
    // Opens the door: its outer door first where it has one, then every
    // lock. The outcome comes back as doorStateChanged or doorError.
    void open();
    // Removes every current assignment of the door.
    void terminate();
    // Changes the inhibition and stores an event saying why, in one
    // transaction. True when both were stored; false without a record or
    // when the store refused (logged; the door keeps its former inhibition).
    bool setInhibitedByMaintenance(bool inhibited);
    bool setInhibited(bool inhibited, DB::InhibitedEventReason reason);

protected slots:
    void onDoorOpenedChanged();
    void onOpenDoorTimeout();
    void onExternalDoorStateChanged();
    void onExternalDoorError(bool);

private:
    // Where the request of the last open() stands; see door.cpp for the
    // steps and what moves the opening from one to the next.
    enum class Opening
    {
        // No request stands.
        None,
        // open() checks what the door has.
        Asked,
        // The outer door was asked to open first.
        AwaitingOuterDoor,
        // The locks fire after a delay, once the outer door is out of the way.
        AwaitingActivation,
        // The lock commands of a try are queued; not all have gone out.
        Firing,
        // Every lock of the try fired; the re-read and the time-out run.
        Activated,
        // The door read open for the request; its settling tells it.
        Answered,
        // The door settled open on request; the request stands until the
        // door settles closed.
        StandsOpen,
    };
    // What happens to an opening. advance() alone changes its step, and
    // decides the outcome and the alarm; the last four it raises itself,
    // for what several events lead to.
    enum class OpeningEvent
    {
        Asked,
        OuterDoorSettled,
        OuterDoorFailed,
        OuterDoorReplaced,
        OuterDoorGone,
        ActivationDue,
        LockFired,
        LockFailed,
        OpenTimeout,
        ReedsChanged,
        SettledOpen,
        SettledClosed,
        ReedsDisagree,
        LocksRemoved,
        LocksChanged,
        LocksJoined,
        Retired,
        // A try of every lock is due.
        TryDue,
        // The try did not open the door: another, or the failure.
        TryFailed,
        // The opening under way fails, told now.
        Failed,
        // The same while the manager rebuilds its doors: told from the event
        // loop, or before whatever else the door tells first.
        FailedInCabinetChange,
    };

    void advance(OpeningEvent event);
    // Schedules the activation of the current opening's locks.
    void activateAfter(std::chrono::milliseconds delay);
    // Queues one lock command per lock for the current try; how many.
    int queueLockCommands();
    // Ends the current try: its timers stop, its delayed activation and the
    // outcomes of its lock commands are ignored, and its lock commands that
    // have not gone out are withdrawn.
    void endTry();
    // Tells a failure left to be told from the event loop, if it still is.
    void tellPendingFailure();
    bool openingUnderWay() const;
    bool awaitingOuterDoor() const;
    void onReedRecheck();
    void onReedRead(const QObject* reed);
    // Whether every reed was read (or failed to be) since the try's re-read
    // was asked.
    bool reread() const;
    void onStabilityTimeout();
    void onOpenedAlarm();
    void onLeftOpen();
    void analyseRawState(bool requested);
    qint64 commandValidity();
    void onGroupingTimeout();
    void onExternalDoorGone();
    int recordId() const;
    void storeOpenEvent(int reason);
    void savePendingEvent(const char* where);
    bool storeInhibition(bool inhibited, DB::InhibitedEventReason reason);

    std::vector<DoorLock> m_locks;
    std::vector<DoorReed> m_reeds;
    DoorTemp m_temperature;
    QPointer<Door> m_externalDoor;
    std::unique_ptr<DB::Door> m_record;
    std::uint32_t m_retryCount = 0;
    QTimer m_openTimeoutTimer;
    QTimer m_openExceedTimer;
    QTimer m_stabilityTimer;
    QTimer m_checkTimer;
    QDateTime m_lastActivation;
    QDateTime m_lastCommand;
    std::uint32_t m_unrequestedCount = 1;
    std::unique_ptr<DB::OpenDoorEvent> m_pendingOpenEvent;
    QTimer m_groupingTimer;
    bool m_alarmed = false;
    bool m_tempAlarmed = false;
    Opening m_opening = Opening::None;
    // Counts the tries, so that a delayed activation or a lock's outcome
    // acts only for the try that caused it, and only while it is current.
    std::uint32_t m_openingNumber = 0;
    // The lock commands of the current try that have not gone out yet.
    int m_locksToFire = 0;
    // The reeds read since the current try's re-read was asked, and
    // whether its time-out, come before that reading, waits for it.
    QSet<const QObject*> m_readSinceReread;
    bool m_timeoutWaits = false;
    // A failure decided during a change of the cabinet, not told yet.
    bool m_failurePending = false;
    DoorTimings m_timings;
};
