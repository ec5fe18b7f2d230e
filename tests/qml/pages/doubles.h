#pragma once

// Test doubles of the touch interface's back end, for the page suites until
// the real objects exist: the authenticator, the front-end parcel manager,
// the parcel, its doors and an accepted PIN, under the names, properties,
// invokables, signals and enumerations the pages use. They work on what the
// locker stores, as the real objects do: parcels are pickup rows with their
// door assignments, a state change or payment saves the pickup (which adds
// its history row), a door given to a parcel is a new assignment, PINs are
// checked by the user accounts' checks, and a parcel door drives the door
// manager's run-time door and inhibits it with its event. So a test seeds
// rows and reads rows, whichever objects stand between the pages and the
// store:
//
//     DoubleParcelManager parcels(doorManager);
//     DoubleAuthenticator authenticator(parcels);
//     QObject* parcel = parcels.search("P1");         // the stored pickup "P1"
//
// A property without a change signal here has none in the real object
// either, so a page that binds to it shows up as a QML warning.

#include "db/records/parceldoorassignment.h"
#include "db/records/parcelpickup.h"
#include "doors/door.h"
#include "doors/qmllistmodel.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantList>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class DoorManager;

namespace PageTest {

// The numbers the pages use for a pickup's state, payment and agent, as the
// record wrappers of "nordaxis.db" declare them.
class ParcelPickupEnums : public QObject
{
    Q_OBJECT
public:
    enum State
    {
        State_New = 1,
        State_Loading = 2,
        State_Ready = 3,
        State_Modified = 4,
        State_Deleted = 5,
        State_Finished = 6,
        State_PickedUp = 7,
        State_PickedUpError = 8,
    };
    Q_ENUM(State)
    enum PaymentStatus
    {
        PaymentStatus_Paid = 1,
        PaymentStatus_Pending = 2,
    };
    Q_ENUM(PaymentStatus)

    explicit ParcelPickupEnums(QObject* parent = nullptr) : QObject(parent) {}
};

class ParcelPickupHistoryEnums : public QObject
{
    Q_OBJECT
public:
    enum State
    {
        State_New = 1,
        State_Loading = 2,
        State_Ready = 3,
        State_Modified = 4,
        State_Deleted = 5,
        State_Finished = 6,
        State_PickedUp = 7,
        State_PickedUpError = 8,
    };
    Q_ENUM(State)
    enum PaymentStatus
    {
        PaymentStatus_Paid = 1,
        PaymentStatus_Pending = 2,
    };
    Q_ENUM(PaymentStatus)
    // Declared in this order, ParcelClient before Transporter.
    enum AgentType
    {
        AgentType_SourceCode = 1,
        AgentType_ParcelClient = 3,
        AgentType_Transporter = 2,
        AgentType_PaymentPassword = 4,
    };
    Q_ENUM(AgentType)

    explicit ParcelPickupHistoryEnums(QObject* parent = nullptr) : QObject(parent) {}
};

// An accepted PIN ("Access"): the Id of its access row.
class DoubleAccess : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int id READ id NOTIFY idChanged)
public:
    explicit DoubleAccess(int id = 0, QObject* parent = nullptr) : QObject(parent), m_id(id) {}
    int id() const { return m_id; }
signals:
    void idChanged();

private:
    const int m_id;
};

// One door of a parcel ("ParcelDoor"): its stored assignment and the
// run-time door of the door manager that it opens and inhibits.
class DoubleParcelDoor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString number READ number NOTIFY doorNumberChanged)
    Q_PROPERTY(bool modified READ modified WRITE setModified NOTIFY modifiedChanged)
    Q_PROPERTY(bool deleted READ deleted WRITE setDeleted NOTIFY deletedChanged)
    Q_PROPERTY(QString temperature READ temperature NOTIFY doorTemperatureChanged)
    Q_PROPERTY(bool inhibited READ inhibited NOTIFY doorInhibitedChanged)
    Q_PROPERTY(int type READ type)
    Q_PROPERTY(int size READ size)
    Q_PROPERTY(bool opened READ isOpened)
    Q_PROPERTY(Door* externalDoor READ externalDoor)

public:
    explicit DoubleParcelDoor(QObject* parent = nullptr);
    // The door may be null: its openings then fail.
    DoubleParcelDoor(std::unique_ptr<DB::ParcelDoorAssignment> assignment, Door* door, QObject* parent = nullptr);
    ~DoubleParcelDoor() override;

    QString number() const;
    bool modified() const { return m_modified; }
    void setModified(bool modified);
    bool deleted() const;
    // Stores the flag on the assignment.
    void setDeleted(bool deleted);
    QString temperature() const;
    bool inhibited() const;
    int type() const;
    int size() const;
    bool isOpened() const;
    Door* externalDoor() const;

    DB::ParcelDoorAssignment* assignment() const { return m_assignment.get(); }
    Door* door() const { return m_door.data(); }
    // Takes a saved copy of the assignment in place of its own.
    void adoptAssignment(std::unique_ptr<DB::ParcelDoorAssignment> assignment);

    // Opens the door; `timeout` milliseconds open (0: never) raise
    // openedTimeExceeded.
    Q_INVOKABLE void open(int timeout);
    Q_INVOKABLE void open() { open(0); }

signals:
    void doorTemperatureChanged();
    void doorTemperatureErrorChanged();
    void doorNumberChanged();
    void opened(PageTest::DoubleParcelDoor* parcelDoor);
    void closed(PageTest::DoubleParcelDoor* parcelDoor);
    void error(PageTest::DoubleParcelDoor* parcelDoor);
    void openedTimeExceeded(PageTest::DoubleParcelDoor* parcelDoor);
    void modifiedChanged();
    void deletedChanged();
    void doorInhibitedChanged();

public slots:
    void setInhibitedByClient(bool inhibited, bool automatic);
    void setInhibitedByCourierDeposit(bool inhibited, bool automatic);
    void setInhibitedByCourierModification(bool inhibited, bool automatic);
    void setInhibitedByCourierPickup(bool inhibited, bool automatic);
    void setInhibitedByMaintenance(bool inhibited);

private:
    std::unique_ptr<DB::Door> storedDoor() const;
    void onDoorStateChanged();
    void inhibit(bool inhibited, DB::InhibitedEventReason reason);

    std::unique_ptr<DB::ParcelDoorAssignment> m_assignment;
    QPointer<Door> m_door;
    bool m_modified = false;
    QTimer m_openedTooLong;
};

// One stored pickup with the list of its doors ("Parcel").
class DoubleParcel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString number READ number NOTIFY dbParcelChanged)
    Q_PROPERTY(int state READ state NOTIFY parcelStateChanged)
    Q_PROPERTY(int paymentStatus READ paymentStatus NOTIFY parcelPaymentStatusChanged)
    Q_PROPERTY(QString paymentAmount READ paymentAmount NOTIFY parcelPaymentAmountChanged)
    Q_PROPERTY(uint associatedDoors READ associatedDoors NOTIFY associatedDoorsChanged)
    Q_PROPERTY(QmlListModelWrapper* doors READ doors NOTIFY associatedDoorsChanged)
    Q_PROPERTY(QmlListModelProxy* ambientDoors READ ambientDoors NOTIFY associatedDoorsChanged)
    Q_PROPERTY(QmlListModelProxy* cooledDoors READ cooledDoors NOTIFY associatedDoorsChanged)
    Q_PROPERTY(QmlListModelProxy* frozenDoors READ frozenDoors NOTIFY associatedDoorsChanged)

public:
    explicit DoubleParcel(QObject* parent = nullptr);
    // Takes the pickup and its doors (children of the list), and becomes
    // the list's parent.
    DoubleParcel(std::unique_ptr<DB::ParcelPickup> pickup, std::unique_ptr<QmlListModelWrapper> doors,
                 QObject* parent = nullptr);
    ~DoubleParcel() override;

    QString number() const;
    int state() const;
    int paymentStatus() const;
    QString paymentAmount() const;
    uint associatedDoors() const { return uint(m_doors->size()); }
    QmlListModelWrapper* doors() const { return m_doors.get(); }
    QmlListModelProxy* ambientDoors() const { return m_ambient.get(); }
    QmlListModelProxy* cooledDoors() const { return m_cooled.get(); }
    QmlListModelProxy* frozenDoors() const { return m_frozen.get(); }

    DB::ParcelPickup* pickup() const { return m_pickup.get(); }
    // A door the parcel manager gave the parcel.
    void addDoor(DoubleParcelDoor* door);

    Q_INVOKABLE void removeDoor(PageTest::DoubleParcelDoor* door);
    Q_INVOKABLE void setState(int state, int agent, int transportId);
    // The state change and the deletion flags of the doors, stored together.
    Q_INVOKABLE void setStateDeletingDoors(int state, int agent, int transportId, const QVariantList& doors);
    Q_INVOKABLE void setPaid(int paid, PageTest::DoubleAccess* access);
    Q_INVOKABLE void storeDoorTemperatures();
    Q_INVOKABLE void openDoor(int doorIndex, uint timeout);
    Q_INVOKABLE void openDoor(int doorIndex) { openDoor(doorIndex, 0); }
    Q_INVOKABLE PageTest::DoubleParcelDoor* getDoor(int doorIndex) const;

signals:
    void dbParcelChanged();
    void parcelStateChanged();
    void parcelPaymentStatusChanged();
    void parcelPaymentAmountChanged();
    void doorOpenedTimeExceeded(PageTest::DoubleParcelDoor* parcelDoor);
    void doorOpening(PageTest::DoubleParcelDoor* parcelDoor);
    void doorOpened(PageTest::DoubleParcelDoor* parcelDoor);
    void doorClosed(PageTest::DoubleParcelDoor* parcelDoor);
    void doorError(PageTest::DoubleParcelDoor* parcelDoor);
    void associatedDoorsChanged();
    void doorsModelChanged();

private:
    void forward(DoubleParcelDoor* door);
    bool holds(const DoubleParcelDoor* door) const;
    // Saves a changed copy of the pickup and keeps it once stored.
    template <typename Change> bool storePickup(const char* where, Change change);

    std::unique_ptr<DB::ParcelPickup> m_pickup;
    std::unique_ptr<QmlListModelWrapper> m_doors;
    std::unique_ptr<QmlListModelProxy> m_ambient;
    std::unique_ptr<QmlListModelProxy> m_cooled;
    std::unique_ptr<QmlListModelProxy> m_frozen;
};

// The free doors and the stored parcels ("parcelManager").
class DoubleParcelManager : public QObject
{
    Q_OBJECT
    // clang-format off
    Q_PROPERTY(uint ambientSmallAvailable READ ambientSmallAvailable NOTIFY ambientSmallAvailableChanged)
    Q_PROPERTY(uint ambientMediumAvailable READ ambientMediumAvailable NOTIFY ambientMediumAvailableChanged)
    Q_PROPERTY(uint ambientLargeAvailable READ ambientLargeAvailable NOTIFY ambientLargeAvailableChanged)
    Q_PROPERTY(uint ambientExtraLargeAvailable READ ambientExtraLargeAvailable NOTIFY ambientExtraLargeAvailableChanged)
    Q_PROPERTY(uint cooledSmallAvailable READ cooledSmallAvailable NOTIFY cooledSmallAvailableChanged)
    Q_PROPERTY(uint cooledMediumAvailable READ cooledMediumAvailable NOTIFY cooledMediumAvailableChanged)
    Q_PROPERTY(uint cooledLargeAvailable READ cooledLargeAvailable NOTIFY cooledLargeAvailableChanged)
    Q_PROPERTY(uint cooledExtraLargeAvailable READ cooledExtraLargeAvailable NOTIFY cooledExtraLargeAvailableChanged)
    Q_PROPERTY(uint frozenSmallAvailable READ frozenSmallAvailable NOTIFY frozenSmallAvailableChanged)
    Q_PROPERTY(uint frozenMediumAvailable READ frozenMediumAvailable NOTIFY frozenMediumAvailableChanged)
    Q_PROPERTY(uint frozenLargeAvailable READ frozenLargeAvailable NOTIFY frozenLargeAvailableChanged)
    Q_PROPERTY(uint frozenExtraLargeAvailable READ frozenExtraLargeAvailable NOTIFY frozenExtraLargeAvailableChanged)
    // clang-format on

public:
    explicit DoubleParcelManager(DoorManager& doors, QObject* parent = nullptr);
    ~DoubleParcelManager() override;

    uint ambientSmallAvailable() const { return m_counters[0]; }
    uint ambientMediumAvailable() const { return m_counters[1]; }
    uint ambientLargeAvailable() const { return m_counters[2]; }
    uint ambientExtraLargeAvailable() const { return m_counters[3]; }
    uint cooledSmallAvailable() const { return m_counters[4]; }
    uint cooledMediumAvailable() const { return m_counters[5]; }
    uint cooledLargeAvailable() const { return m_counters[6]; }
    uint cooledExtraLargeAvailable() const { return m_counters[7]; }
    uint frozenSmallAvailable() const { return m_counters[8]; }
    uint frozenMediumAvailable() const { return m_counters[9]; }
    uint frozenLargeAvailable() const { return m_counters[10]; }
    uint frozenExtraLargeAvailable() const { return m_counters[11]; }

    // A new parcel, without parent, of the pickup with its doors.
    DoubleParcel* parcelOf(std::unique_ptr<DB::ParcelPickup> pickup) const;

    Q_INVOKABLE QObject* search(QString identifier);
    Q_INVOKABLE PageTest::DoubleParcelDoor* requestDoor(PageTest::DoubleParcel* parcel, uint size, uint temperature);
    Q_INVOKABLE Door* getDoor(uint number);
    Q_INVOKABLE void refreshDoorCounters();
    Q_INVOKABLE QVariant getParcelsForPickup();

signals:
    void ambientSmallAvailableChanged();
    void ambientMediumAvailableChanged();
    void ambientLargeAvailableChanged();
    void ambientExtraLargeAvailableChanged();
    void cooledSmallAvailableChanged();
    void cooledMediumAvailableChanged();
    void cooledLargeAvailableChanged();
    void cooledExtraLargeAvailableChanged();
    void frozenSmallAvailableChanged();
    void frozenMediumAvailableChanged();
    void frozenLargeAvailableChanged();
    void frozenExtraLargeAvailableChanged();

private:
    static std::optional<std::size_t> counterIndex(uint size, uint temperature);
    void setCounter(std::size_t index, uint value);
    std::unique_ptr<QmlListModelWrapper> doorsOf(const DB::ParcelPickup& pickup) const;

    DoorManager& m_doorManager;
    std::array<uint, 12> m_counters{};
};

// The logins ("authenticator"), with the user accounts' PIN checks and
// their attempt limits read from the settings.
class DoubleAuthenticator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(PageTest::DoubleParcel* parcel READ getParcel)
    Q_PROPERTY(PageTest::DoubleAccess* maintenance READ getMaintenance)
    Q_PROPERTY(PageTest::DoubleAccess* transporter READ getTransporter)

public:
    explicit DoubleAuthenticator(DoubleParcelManager& parcels, QObject* parent = nullptr);
    ~DoubleAuthenticator() override;

    // The master asks to start the pickup of the stored pickup of that
    // number; its answer is one of the master's words ("OK", "Occupied",
    // "NotFound", "InvalidState"), none while it waits.
    void requestLogin(const QString& number);
    QVariant loginResponse() const { return m_loginResponse; }

signals:
    void authenticatedParcel(PageTest::DoubleParcel* parcel);
    void authenticated();
    void authenticatedMaintenace();
    void authenticationFailed();
    void requestClientLogin(QString parcelNumber);
    void tooManyRetries(qlonglong secondsRemaining);

public slots:
    void authenticateParcel(QString otp);
    void authenticateMaintenance(QString code);
    void authenticateCourier(QString courierId, QString courierPin);
    void authenticateCourierWithoutPin(QString courierStr);
    PageTest::DoubleAccess* paymentCode(QString code);
    void requestClientLoginResponse(bool ok);
    void logout();
    PageTest::DoubleParcel* getParcel();
    PageTest::DoubleAccess* getMaintenance();
    PageTest::DoubleAccess* getTransporter();

private:
    struct Attempts
    {
        int attempts = 0;
        bool locked = false;
        QDateTime lockedUntil;
    };
    // One attempt of a kind ("payment", "maintenance", "courier") under a
    // key; the access that passed, or none.
    std::unique_ptr<DoubleAccess> attempt(const QString& kind, const QString& key, bool failedSignal,
                                          const std::function<std::unique_ptr<DoubleAccess>()>& check);

    DoubleParcelManager& m_parcels;
    QHash<QString, Attempts> m_attempts;
    std::unique_ptr<DoubleParcel> m_parcel;
    std::unique_ptr<DoubleAccess> m_maintenance;
    std::unique_ptr<DoubleAccess> m_transporter;
    bool m_loginPending = false;
    QVariant m_loginResponse;
};

} // namespace PageTest
