#pragma once

// Test doubles of the touch interface's back end, for the page suites until
// the real objects exist: the authenticator, the front-end parcel manager,
// the parcel, its doors and an accepted PIN, under the names, properties,
// invokables, signals and enumerations the pages use. They keep their data
// in memory and write down every call the pages make, in order, in one
// shared log:
//
//     auto* parcel = backEnd.addParcel(...);          // what a search finds
//     parcel->door(1)->emitOpened();                  // the door reports
//     QCOMPARE(log.calls.last(), "parcel P1: setState(3,2,17)");
//
// A property without a change signal here has none in the real object
// either, so a page that binds to it shows up as a QML warning.

#include "doors/door.h"
#include "doors/qmllistmodel.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <utility>

class DoorManager;

namespace PageTest {

// Every call the pages make of the doubles, as one line each.
class CallLog
{
public:
    void add(const QString& call) { calls << call; }
    QStringList calls;
};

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

// An accepted PIN ("Access").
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

// One door of a parcel ("ParcelDoor"). Its openings happen when a test says
// so: emitOpened() and the like report as the door would.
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
    DoubleParcelDoor(CallLog* log, QString number, int type, int size, QObject* parent);

    QString number() const { return m_number; }
    bool modified() const { return m_modified; }
    void setModified(bool modified);
    bool deleted() const { return m_deleted; }
    void setDeleted(bool deleted);
    QString temperature() const { return m_temperature; }
    bool inhibited() const { return m_inhibited; }
    int type() const { return m_type; }
    int size() const { return m_size; }
    bool isOpened() const { return m_opened; }
    Door* externalDoor() const { return m_externalDoor; }

    // What a test does.
    Q_INVOKABLE void emitOpened();
    Q_INVOKABLE void emitClosed();
    Q_INVOKABLE void emitError();
    Q_INVOKABLE void emitTimeExceeded();
    Q_INVOKABLE void setExternalDoor(Door* door) { m_externalDoor = door; }
    // The timeout of the last open(), -1 before any.
    Q_INVOKABLE int lastOpenTimeout() const { return m_lastOpenTimeout; }
    Q_INVOKABLE int openCount() const { return m_openCount; }

    Q_INVOKABLE void open(int timeout);
    Q_INVOKABLE void open();

signals:
    void doorTemperatureChanged();
    void doorTemperatureErrorChanged();
    void doorNumberChanged();
    void opened(DoubleParcelDoor* parcelDoor);
    void closed(DoubleParcelDoor* parcelDoor);
    void error(DoubleParcelDoor* parcelDoor);
    void openedTimeExceeded(DoubleParcelDoor* parcelDoor);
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
    void log(const QString& call);
    void inhibit(const QString& call, bool inhibited);

    CallLog* m_log = nullptr;
    QString m_number;
    int m_type = 0;
    int m_size = 0;
    bool m_modified = false;
    bool m_deleted = false;
    bool m_inhibited = false;
    bool m_opened = false;
    QString m_temperature;
    QPointer<Door> m_externalDoor;
    int m_lastOpenTimeout = -1;
    int m_openCount = 0;
};

// One parcel pickup with its doors ("Parcel").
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
    DoubleParcel(CallLog* log, QString number, int state, int paymentStatus, QString amount, QObject* parent);
    ~DoubleParcel() override;

    QString number() const { return m_number; }
    int state() const { return m_state; }
    int paymentStatus() const { return m_paymentStatus; }
    QString paymentAmount() const { return m_amount; }
    uint associatedDoors() const { return uint(m_doors->size()); }
    QmlListModelWrapper* doors() const { return m_doors.get(); }
    QmlListModelProxy* ambientDoors() const { return m_ambient.get(); }
    QmlListModelProxy* cooledDoors() const { return m_cooled.get(); }
    QmlListModelProxy* frozenDoors() const { return m_frozen.get(); }

    // The doors in the order of the list, first at 1 as the pages count.
    QList<DoubleParcelDoor*> doorList() const;
    // A door the parcel comes with, or one a door request adds.
    DoubleParcelDoor* addDoor(const QString& number, int type, int size);
    Q_INVOKABLE DoubleParcelDoor* door(const QString& number) const;

    Q_INVOKABLE void removeDoor(DoubleParcelDoor* door);
    Q_INVOKABLE void setState(int state, int agent, int transportId);
    Q_INVOKABLE void setPaid(int paid, DoubleAccess* access);
    Q_INVOKABLE void storeDoorTemperatures();
    Q_INVOKABLE void openDoor(int doorIndex, uint timeout);
    Q_INVOKABLE void openDoor(int doorIndex);
    Q_INVOKABLE DoubleParcelDoor* getDoor(int doorIndex);

signals:
    void dbParcelChanged();
    void parcelStateChanged();
    void parcelPaymentStatusChanged();
    void parcelPaymentAmountChanged();
    void doorOpenedTimeExceeded(DoubleParcelDoor* parcelDoor);
    void doorOpening(DoubleParcelDoor* parcelDoor);
    void doorOpened(DoubleParcelDoor* parcelDoor);
    void doorClosed(DoubleParcelDoor* parcelDoor);
    void doorError(DoubleParcelDoor* parcelDoor);
    void associatedDoorsChanged();
    void doorsModelChanged();

private:
    void log(const QString& call);
    void forward(DoubleParcelDoor* door);

    CallLog* m_log = nullptr;
    QString m_number;
    int m_state = 0;
    int m_paymentStatus = 1;
    QString m_amount;
    std::unique_ptr<QmlListModelWrapper> m_doors;
    std::unique_ptr<QmlListModelProxy> m_ambient;
    std::unique_ptr<QmlListModelProxy> m_cooled;
    std::unique_ptr<QmlListModelProxy> m_frozen;
};

// The parcels and free doors of the locker ("parcelManager").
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
    DoubleParcelManager(CallLog& log, DoorManager& doors, QObject* parent = nullptr);
    ~DoubleParcelManager() override;

    uint ambientSmallAvailable() const { return available(1, 1); }
    uint ambientMediumAvailable() const { return available(2, 1); }
    uint ambientLargeAvailable() const { return available(3, 1); }
    uint ambientExtraLargeAvailable() const { return available(4, 1); }
    uint cooledSmallAvailable() const { return available(1, 2); }
    uint cooledMediumAvailable() const { return available(2, 2); }
    uint cooledLargeAvailable() const { return available(3, 2); }
    uint cooledExtraLargeAvailable() const { return available(4, 2); }
    uint frozenSmallAvailable() const { return available(1, 3); }
    uint frozenMediumAvailable() const { return available(2, 3); }
    uint frozenLargeAvailable() const { return available(3, 3); }
    uint frozenExtraLargeAvailable() const { return available(4, 3); }

    // What the locker holds, as a test sets it up. Parcels belong to the
    // manager; a search finds them by number or by a volume label.
    DoubleParcel* addParcel(const QString& number, int state, int paymentStatus, const QString& amount);
    void addVolume(const QString& label, DoubleParcel* parcel);
    QList<DoubleParcel*> parcels() const { return m_parcels; }
    // A free door of that kind; a door request takes the oldest. The
    // counter shows the free doors from the next refresh on.
    void addFreeDoor(const QString& number, int size, int temperature);
    // Sets a counter at once, whatever the free doors are.
    void setAvailable(int size, int temperature, uint count);

    Q_INVOKABLE QObject* search(QString identifier);
    Q_INVOKABLE DoubleParcelDoor* requestDoor(DoubleParcel* parcel, uint size, uint temperature);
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
    using Kind = std::pair<int, int>; // size, temperature
    uint available(int size, int temperature) const;
    void announce(int size, int temperature);

    CallLog& m_log;
    DoorManager& m_doorManager;
    QList<DoubleParcel*> m_parcels;
    QHash<QString, DoubleParcel*> m_volumes;
    std::map<Kind, QStringList> m_freeDoors;
    std::map<Kind, uint> m_counters;
};

// The logins ("authenticator"). Each kind accepts what a test gave it;
// while a lock is set, every PIN login reports it instead of checking.
class DoubleAuthenticator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(DoubleParcel* parcel READ getParcel)
    Q_PROPERTY(DoubleAccess* maintenance READ getMaintenance)
    Q_PROPERTY(DoubleAccess* transporter READ getTransporter)

public:
    DoubleAuthenticator(CallLog& log, QObject* parent = nullptr);
    ~DoubleAuthenticator() override;

    void addOtp(const QString& otp, DoubleParcel* parcel) { m_otps.insert(otp, parcel); }
    void addCourier(const QString& id, const QString& pin, int accessId);
    void addTransporterNumber(const QString& number, int accessId) { m_transporterNumbers.insert(number, accessId); }
    void setMaintenanceCode(const QString& code, int accessId);
    void setSecurityCode(const QString& code, int accessId);
    // Seconds every PIN login reports as left of a lock; 0 for none.
    void setLock(qlonglong seconds) { m_lockSeconds = seconds; }
    // The master's request; the answer the page gives, if any.
    void requestLogin(const QString& number);
    QVariant loginResponse() const { return m_loginResponse; }

signals:
    void authenticatedParcel(DoubleParcel* parcel);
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
    DoubleAccess* paymentCode(QString code);
    void requestClientLoginResponse(bool ok);
    void logout();
    DoubleParcel* getParcel();
    DoubleAccess* getMaintenance();
    DoubleAccess* getTransporter();

private:
    bool locked();

    CallLog& m_log;
    QHash<QString, QPointer<DoubleParcel>> m_otps;
    QHash<QString, std::pair<QString, int>> m_couriers;
    QHash<QString, int> m_transporterNumbers;
    std::pair<QString, int> m_maintenanceCode{QString(), 0};
    std::pair<QString, int> m_securityCode{QString(), 0};
    qlonglong m_lockSeconds = 0;
    QPointer<DoubleParcel> m_parcel;
    std::unique_ptr<DoubleAccess> m_maintenance;
    std::unique_ptr<DoubleAccess> m_transporter;
    QVariant m_loginResponse;
};

} // namespace PageTest
