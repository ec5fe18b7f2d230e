#include "doubles.h"

#include "doors/doormanager.h"

#include <QQmlEngine>

namespace PageTest {

namespace {

// Kept by the authenticator, whatever way QML reads it.
std::unique_ptr<DoubleAccess> keptAccess(int id)
{
    auto access = std::make_unique<DoubleAccess>(id);
    QQmlEngine::setObjectOwnership(access.get(), QQmlEngine::CppOwnership);
    return access;
}

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// ---- DoubleParcelDoor ------------------------------------------------------

DoubleParcelDoor::DoubleParcelDoor(QObject* parent) : QObject(parent) {}

DoubleParcelDoor::DoubleParcelDoor(CallLog* log, QString number, int type, int size, QObject* parent)
    : QObject(parent), m_log(log), m_number(std::move(number)), m_type(type), m_size(size)
{}

void DoubleParcelDoor::log(const QString& call)
{
    if (m_log)
        m_log->add(QStringLiteral("door %1: %2").arg(m_number, call));
}

void DoubleParcelDoor::setModified(bool modified)
{
    log(QStringLiteral("modified=%1").arg(flag(modified)));
    m_modified = modified;
    emit modifiedChanged();
}

void DoubleParcelDoor::setDeleted(bool deleted)
{
    log(QStringLiteral("deleted=%1").arg(flag(deleted)));
    m_deleted = deleted;
    emit deletedChanged();
}

void DoubleParcelDoor::emitOpened()
{
    m_opened = true;
    emit opened(this);
}

void DoubleParcelDoor::emitClosed()
{
    m_opened = false;
    emit closed(this);
}

void DoubleParcelDoor::emitError()
{
    emit error(this);
}

void DoubleParcelDoor::emitTimeExceeded()
{
    emit openedTimeExceeded(this);
}

void DoubleParcelDoor::open(int timeout)
{
    log(QStringLiteral("open(%1)").arg(timeout));
    m_lastOpenTimeout = timeout;
    ++m_openCount;
}

void DoubleParcelDoor::open()
{
    log(QStringLiteral("open()"));
    m_lastOpenTimeout = 0;
    ++m_openCount;
}

void DoubleParcelDoor::inhibit(const QString& call, bool inhibited)
{
    log(call);
    m_inhibited = inhibited;
    emit doorInhibitedChanged();
}

void DoubleParcelDoor::setInhibitedByClient(bool inhibited, bool automatic)
{
    inhibit(QStringLiteral("setInhibitedByClient(%1,%2)").arg(flag(inhibited), flag(automatic)), inhibited);
}

void DoubleParcelDoor::setInhibitedByCourierDeposit(bool inhibited, bool automatic)
{
    inhibit(QStringLiteral("setInhibitedByCourierDeposit(%1,%2)").arg(flag(inhibited), flag(automatic)), inhibited);
}

void DoubleParcelDoor::setInhibitedByCourierModification(bool inhibited, bool automatic)
{
    inhibit(QStringLiteral("setInhibitedByCourierModification(%1,%2)").arg(flag(inhibited), flag(automatic)),
            inhibited);
}

void DoubleParcelDoor::setInhibitedByCourierPickup(bool inhibited, bool automatic)
{
    inhibit(QStringLiteral("setInhibitedByCourierPickup(%1,%2)").arg(flag(inhibited), flag(automatic)), inhibited);
}

void DoubleParcelDoor::setInhibitedByMaintenance(bool inhibited)
{
    inhibit(QStringLiteral("setInhibitedByMaintenance(%1)").arg(flag(inhibited)), inhibited);
}

// ---- DoubleParcel ----------------------------------------------------------

namespace {

QmlListModelProxy::Filter ofClass(int type)
{
    return [type](QObject* item) {
        auto* door = qobject_cast<DoubleParcelDoor*>(item);
        return door && door->type() == type;
    };
}

} // namespace

DoubleParcel::DoubleParcel(QObject* parent) : DoubleParcel(nullptr, QString(), 0, 1, QString(), parent) {}

DoubleParcel::DoubleParcel(CallLog* log, QString number, int state, int paymentStatus, QString amount,
                           QObject* parent)
    : QObject(parent), m_log(log), m_number(std::move(number)), m_state(state), m_paymentStatus(paymentStatus),
      m_amount(std::move(amount)), m_doors(std::make_unique<QmlListModelWrapper>())
{
    m_ambient = std::make_unique<QmlListModelProxy>(m_doors.get(), ofClass(1));
    m_cooled = std::make_unique<QmlListModelProxy>(m_doors.get(), ofClass(2));
    m_frozen = std::make_unique<QmlListModelProxy>(m_doors.get(), ofClass(3));
}

DoubleParcel::~DoubleParcel()
{
    m_frozen.reset();
    m_cooled.reset();
    m_ambient.reset();
    m_doors.reset();
}

void DoubleParcel::log(const QString& call)
{
    if (m_log)
        m_log->add(QStringLiteral("parcel %1: %2").arg(m_number, call));
}

QList<DoubleParcelDoor*> DoubleParcel::doorList() const
{
    QList<DoubleParcelDoor*> doors;
    for (int i = 0; i < m_doors->size(); ++i)
        doors << qobject_cast<DoubleParcelDoor*>(m_doors->at(i));
    return doors;
}

void DoubleParcel::forward(DoubleParcelDoor* door)
{
    connect(door, &DoubleParcelDoor::opened, this, [this](DoubleParcelDoor* d) { emit doorOpened(d); });
    connect(door, &DoubleParcelDoor::closed, this, [this](DoubleParcelDoor* d) { emit doorClosed(d); });
    connect(door, &DoubleParcelDoor::error, this, [this](DoubleParcelDoor* d) { emit doorError(d); });
    connect(door, &DoubleParcelDoor::openedTimeExceeded, this,
            [this](DoubleParcelDoor* d) { emit doorOpenedTimeExceeded(d); });
}

DoubleParcelDoor* DoubleParcel::addDoor(const QString& number, int type, int size)
{
    auto* door = new DoubleParcelDoor(m_log, number, type, size, this);
    forward(door);
    // The list puts what it is given first: rebuilt from the end, it keeps
    // the doors in the order they came.
    QList<DoubleParcelDoor*> doors = doorList();
    doors << door;
    for (DoubleParcelDoor* d : doors)
        m_doors->remove(d);
    for (int i = doors.size() - 1; i >= 0; --i)
        m_doors->append(doors.at(i));
    emit associatedDoorsChanged();
    emit doorsModelChanged();
    return door;
}

DoubleParcelDoor* DoubleParcel::door(const QString& number) const
{
    for (DoubleParcelDoor* d : findChildren<DoubleParcelDoor*>()) {
        if (d->number() == number)
            return d;
    }
    return nullptr;
}

void DoubleParcel::removeDoor(DoubleParcelDoor* door)
{
    if (!door)
        return;
    log(QStringLiteral("removeDoor(%1)").arg(door->number()));
    m_doors->remove(door);
    emit doorsModelChanged();
    emit associatedDoorsChanged();
}

void DoubleParcel::setState(int state, int agent, int transportId)
{
    log(QStringLiteral("setState(%1,%2,%3)").arg(state).arg(agent).arg(transportId));
    m_state = state;
    emit parcelStateChanged();
}

void DoubleParcel::setPaid(int paid, DoubleAccess* access)
{
    log(QStringLiteral("setPaid(%1,%2)").arg(paid).arg(access ? access->id() : -1));
    m_paymentStatus = paid;
}

void DoubleParcel::storeDoorTemperatures()
{
    log(QStringLiteral("storeDoorTemperatures()"));
}

void DoubleParcel::openDoor(int doorIndex, uint timeout)
{
    log(QStringLiteral("openDoor(%1,%2)").arg(doorIndex).arg(timeout));
    DoubleParcelDoor* door = getDoor(doorIndex);
    if (!door)
        return;
    emit doorOpening(door);
    door->open(int(timeout));
}

void DoubleParcel::openDoor(int doorIndex)
{
    openDoor(doorIndex, 0);
}

DoubleParcelDoor* DoubleParcel::getDoor(int doorIndex)
{
    return qobject_cast<DoubleParcelDoor*>(m_doors->at(doorIndex - 1));
}

// ---- DoubleParcelManager ---------------------------------------------------

DoubleParcelManager::DoubleParcelManager(CallLog& log, DoorManager& doors, QObject* parent)
    : QObject(parent), m_log(log), m_doorManager(doors)
{}

DoubleParcelManager::~DoubleParcelManager() = default;

uint DoubleParcelManager::available(int size, int temperature) const
{
    const auto found = m_counters.find({size, temperature});
    return found == m_counters.end() ? 0 : found->second;
}

void DoubleParcelManager::announce(int size, int temperature)
{
    using Signal = void (DoubleParcelManager::*)();
    static const Signal changeSignals[3][4] = {
        {&DoubleParcelManager::ambientSmallAvailableChanged, &DoubleParcelManager::ambientMediumAvailableChanged,
         &DoubleParcelManager::ambientLargeAvailableChanged, &DoubleParcelManager::ambientExtraLargeAvailableChanged},
        {&DoubleParcelManager::cooledSmallAvailableChanged, &DoubleParcelManager::cooledMediumAvailableChanged,
         &DoubleParcelManager::cooledLargeAvailableChanged, &DoubleParcelManager::cooledExtraLargeAvailableChanged},
        {&DoubleParcelManager::frozenSmallAvailableChanged, &DoubleParcelManager::frozenMediumAvailableChanged,
         &DoubleParcelManager::frozenLargeAvailableChanged, &DoubleParcelManager::frozenExtraLargeAvailableChanged}};
    if (size >= 1 && size <= 4 && temperature >= 1 && temperature <= 3)
        emit(this->*changeSignals[temperature - 1][size - 1])();
}

DoubleParcel* DoubleParcelManager::addParcel(const QString& number, int state, int paymentStatus,
                                             const QString& amount)
{
    auto* parcel = new DoubleParcel(&m_log, number, state, paymentStatus, amount, this);
    m_parcels << parcel;
    return parcel;
}

void DoubleParcelManager::addVolume(const QString& label, DoubleParcel* parcel)
{
    m_volumes.insert(label, parcel);
}

void DoubleParcelManager::addFreeDoor(const QString& number, int size, int temperature)
{
    m_freeDoors[{size, temperature}] << number;
}

void DoubleParcelManager::setAvailable(int size, int temperature, uint count)
{
    m_counters[{size, temperature}] = count;
    announce(size, temperature);
}

QObject* DoubleParcelManager::search(QString identifier)
{
    m_log.add(QStringLiteral("parcelManager: search(%1)").arg(identifier));
    refreshDoorCounters();
    if (identifier.startsWith(QLatin1String("VO")))
        return m_volumes.value(identifier.toUpper(), nullptr);
    const QString number = identifier.toUpper();
    for (DoubleParcel* parcel : m_parcels) {
        if (parcel->number() == number)
            return parcel;
    }
    return nullptr;
}

DoubleParcelDoor* DoubleParcelManager::requestDoor(DoubleParcel* parcel, uint size, uint temperature)
{
    m_log.add(QStringLiteral("parcelManager: requestDoor(%1,%2,%3)")
                  .arg(parcel ? parcel->number() : QStringLiteral("null"))
                  .arg(size)
                  .arg(temperature));
    const Kind kind{int(size), int(temperature)};
    QStringList& free = m_freeDoors[kind];
    // The real manager throws here; its edge to QML answers null.
    if (!parcel || free.isEmpty())
        return nullptr;
    const QString number = free.takeFirst();
    if (available(kind.first, kind.second) > 0) {
        m_counters[kind] -= 1;
        announce(kind.first, kind.second);
    }
    return parcel->addDoor(number, int(temperature), int(size));
}

Door* DoubleParcelManager::getDoor(uint number)
{
    Door* door = m_doorManager.getDoor(number);
    return door ? door : new Door();
}

void DoubleParcelManager::refreshDoorCounters()
{
    m_log.add(QStringLiteral("parcelManager: refreshDoorCounters()"));
    // As the real refresh: kinds without a free door keep their counter.
    for (const auto& entry : m_freeDoors) {
        if (entry.second.isEmpty())
            continue;
        m_counters[entry.first] = uint(entry.second.size());
        announce(entry.first.first, entry.first.second);
    }
}

QVariant DoubleParcelManager::getParcelsForPickup()
{
    m_log.add(QStringLiteral("parcelManager: getParcelsForPickup()"));
    auto* list = new QmlListModelWrapper();
    // Appending puts an item first: from the end, the first parcel leads.
    for (int i = m_parcels.size() - 1; i >= 0; --i) {
        const int state = m_parcels.at(i)->state();
        if (state >= 1 && state <= 4)
            list->append(m_parcels.at(i));
    }
    return QVariant::fromValue(list);
}

// ---- DoubleAuthenticator ---------------------------------------------------

DoubleAuthenticator::DoubleAuthenticator(CallLog& log, QObject* parent) : QObject(parent), m_log(log) {}

DoubleAuthenticator::~DoubleAuthenticator() = default;

void DoubleAuthenticator::addCourier(const QString& id, const QString& pin, int accessId)
{
    m_couriers.insert(id, {pin, accessId});
}

void DoubleAuthenticator::setMaintenanceCode(const QString& code, int accessId)
{
    m_maintenanceCode = {code, accessId};
}

void DoubleAuthenticator::setSecurityCode(const QString& code, int accessId)
{
    m_securityCode = {code, accessId};
}

bool DoubleAuthenticator::locked()
{
    if (m_lockSeconds <= 0)
        return false;
    emit tooManyRetries(m_lockSeconds);
    return true;
}

void DoubleAuthenticator::requestLogin(const QString& number)
{
    m_loginResponse = QVariant();
    emit requestClientLogin(number);
}

void DoubleAuthenticator::authenticateParcel(QString otp)
{
    m_log.add(QStringLiteral("authenticator: authenticateParcel(%1)").arg(otp));
    m_parcel = m_otps.value(otp);
    if (m_parcel)
        emit authenticatedParcel(m_parcel);
    else
        emit authenticationFailed();
}

void DoubleAuthenticator::authenticateMaintenance(QString code)
{
    m_log.add(QStringLiteral("authenticator: authenticateMaintenance(%1)").arg(code));
    if (locked())
        return;
    if (!m_maintenanceCode.first.isEmpty() && code == m_maintenanceCode.first) {
        m_maintenance = keptAccess(m_maintenanceCode.second);
        emit authenticatedMaintenace();
    } else {
        emit authenticationFailed();
    }
}

void DoubleAuthenticator::authenticateCourier(QString courierId, QString courierPin)
{
    m_log.add(QStringLiteral("authenticator: authenticateCourier(%1,%2)").arg(courierId, courierPin));
    if (locked())
        return;
    const auto found = m_couriers.constFind(courierId);
    if (found != m_couriers.constEnd() && found->first == courierPin) {
        m_transporter = keptAccess(found->second);
        emit authenticated();
    } else {
        emit authenticationFailed();
    }
}

void DoubleAuthenticator::authenticateCourierWithoutPin(QString courierStr)
{
    m_log.add(QStringLiteral("authenticator: authenticateCourierWithoutPin(%1)").arg(courierStr));
    if (locked())
        return;
    const auto found = m_transporterNumbers.constFind(courierStr);
    if (found != m_transporterNumbers.constEnd()) {
        m_transporter = keptAccess(*found);
        emit authenticated();
    } else {
        emit authenticationFailed();
    }
}

DoubleAccess* DoubleAuthenticator::paymentCode(QString code)
{
    m_log.add(QStringLiteral("authenticator: paymentCode(%1)").arg(code));
    if (locked())
        return nullptr;
    if (m_securityCode.first.isEmpty() || code != m_securityCode.first)
        return nullptr;
    // Handed over without a parent: the caller's to keep.
    return new DoubleAccess(m_securityCode.second);
}

void DoubleAuthenticator::requestClientLoginResponse(bool ok)
{
    m_log.add(QStringLiteral("authenticator: requestClientLoginResponse(%1)").arg(flag(ok)));
    m_loginResponse = ok;
}

void DoubleAuthenticator::logout()
{
    m_log.add(QStringLiteral("authenticator: logout()"));
    m_parcel = nullptr;
    m_maintenance.reset();
    m_transporter.reset();
}

DoubleParcel* DoubleAuthenticator::getParcel()
{
    return m_parcel;
}

DoubleAccess* DoubleAuthenticator::getMaintenance()
{
    return m_maintenance.get();
}

DoubleAccess* DoubleAuthenticator::getTransporter()
{
    return m_transporter.get();
}

} // namespace PageTest
