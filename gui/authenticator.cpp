/*
 * Logs people in for the QML pages and writes the door access log. Each login slot runs its store
 * lookup inside attempt(), which asks the kind's limiter first, then records the success or
 * failure and emits tooManyRetries with the seconds left of a lock. An accepted login keeps its
 * result in m_parcel, m_maintenance or m_transporter, set to C++ ownership so QML never frees it,
 * until logout or the next accepted login of that kind. The master's remote login comes through
 * the cluster method handler, waits with its parcel as the single pending request, and is answered
 * only when the greeting page calls requestClientLoginResponse. The door manager's open and error
 * signals each write an access-log row that carries whichever login is current.
 */
#include "gui/authenticator.h"

#include "db/keyvalue.h"
#include "db/records/dooraccesslog.h"
#include "db/records/doorassignment.h"
#include "db/records/parcelpickup.h"
#include "db/records/parcelpickuphistory.h"
#include "doors/door.h"
#include "doors/doormanager.h"
#include "doors/guarded.h"
#include "doors/qmllistmodel.h"
#include "gui/access.h"
#include "gui/parcel.h"
#include "gui/parcelmanager.h"
#include "hardware/devices/temperaturesensor.h"
#include "services/useraccounts.h"

#include <QDebug>
#include <QJsonObject>
#include <QPointer>
#include <QQmlEngine>

#include <exception>
#include <utility>

// authenticateCourierWithoutPin accepts only this identifier and counts none of its attempts.
const QString Authenticator::kCustomerDepositCourier = QStringLiteral("99999999");
// The name under which the constructor registers onRemoteLoginRequest on the master link.
const QString Authenticator::kRemoteLoginMethod = QStringLiteral("ParcelManager::request_client_login_with_parcel_pickup");

namespace {

// A limiter setting: its text as a decimal integer, 0 when it is no number.
std::function<int()> setting(const char* key, const char* defaultValue)
{
    // The setting is read at each call, not here, so a changed value takes effect at the limiter's
    // next use. The captured pointers must outlive the limiter, as the string literals passed in
    // do. Text that is no number gives 0: an n_tries of 0 locks at the first failure, and a
    // timeout of 0 locks for 0 seconds, which the next lockedFor lifts.
    return [key, defaultValue] {
        return DB::Settings::getValue(QString::fromLatin1(key), QString::fromLatin1(defaultValue)).toInt(nullptr, 10);
    };
}

// The temperature logged for a door without sensor.
constexpr float kNoSensorTemperature = -999.9f;

// Kept by the authenticator; QML must not free it.
template <typename T> T* keptByUs(T* object)
{
    // A null pointer passes through untouched.
    if (object)
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}

std::string utf8(const QString& text)
{
    // Codes and PINs reach the store as UTF-8 std::string.
    return text.toUtf8().toStdString();
}

} // namespace

// With the defaults, the fifth failed one-time code locks for 30 s, the sixth for 60, then 120,
// 240, 480, and from the tenth on 600, the ceiling. The other three limiters lock for 600 s after
// 3 failures. All four share the one clock `now`.
Authenticator::Authenticator(Kelvora::GUI::ParcelManager& parcelManager, ClusterNetwork::Manager* cluster,
                             UserAccounts::LockerComponent* accounts, QObject* parent, Clock now)
    : QObject(parent), m_parcelManager(parcelManager), m_cluster(cluster), m_accounts(accounts),
      m_parcelLimiter(AttemptsLimiter<QString>::growing(setting("Authenticator::parcel::n_tries", "5"),
                                                        setting("Authenticator::parcel::timeout", "30"),
                                                        setting("Authenticator::parcel::max_timeout", "600"),
                                                        now)),
      m_paymentLimiter(setting("Authenticator::payment::n_tries", "3"),
                       setting("Authenticator::payment::timeout", "600"), now),
      m_maintenanceLimiter(setting("Authenticator::maintenance::n_tries", "3"),
                           setting("Authenticator::maintenance::timeout", "600"), now),
      m_courierLimiter(setting("Authenticator::courier::n_tries", "3"),
                       setting("Authenticator::courier::timeout", "600"), now)
{
    if (m_cluster) {
        // The registration outlives nothing it refers to: a request that
        // arrives after the authenticator is gone is left unanswered.
        QPointer<Authenticator> self(this);
        ClusterNetwork::register_method_handler(
            kRemoteLoginMethod,
            [self](std::shared_ptr<ClusterNetwork::MethodRequest> request) {
                if (self)
                    self->onRemoteLoginRequest(std::move(request));
                else
                    qCritical() << "[Authenticator] remote login request after the authenticator has gone";
            },
            nullptr);
    } else {
        // Without a master link the method is never registered, so m_pendingLoginRequest stays
        // empty for the object's whole life.
        qCritical() << "[Authenticator] no master link: the master cannot start a pickup";
    }

    DoorManager& doors = m_parcelManager.doorManager();
    // Only a door that reads open after a state change gets a row; see onDoorOpened.
    connect(&doors, &DoorManager::doorStateChanged, this, &Authenticator::onDoorOpened);
    connect(&doors, &DoorManager::doorOpenError, this, &Authenticator::onDoorError);
}

Authenticator::~Authenticator() = default;

// ---- attempts ---------------------------------------------------------------

bool Authenticator::attempt(AttemptsLimiter<QString>& limiter, const QString& key, bool failedSignal,
                            const std::function<bool()>& check)
{
    // A running lock refuses before the check runs: nothing is looked up or counted, and only
    // tooManyRetries is emitted, not authenticationFailed.
    if (const std::optional<qint64> wait = limiter.lockedFor(key)) {
        emit tooManyRetries(*wait);
        return false;
    }
    if (check()) {
        limiter.succeeded(key);
        return true;
    }
    // This failure may be the one that locks; then both signals fire, authenticationFailed first.
    const std::optional<qint64> wait = limiter.failed(key);
    if (failedSignal)
        emit authenticationFailed();
    if (wait)
        emit tooManyRetries(*wait);
    return false;
}

// ---- the six ways in --------------------------------------------------------

std::unique_ptr<Parcel> Authenticator::parcelOf(std::unique_ptr<DB::ParcelPickup> pickup) const
{
    // The doors are fetched through the raw pointer before the pickup moves into the Parcel.
    std::unique_ptr<QmlListModelWrapper> doors = m_parcelManager.getParcelDoors(pickup.get());
    auto parcel = std::make_unique<Parcel>(std::move(pickup), std::move(doors));
    // QML must not collect an object the unique_ptr still owns.
    keptByUs(parcel.get());
    return parcel;
}

void Authenticator::setParcel(std::unique_ptr<Parcel> parcel)
{
    // The previous current parcel is deleted here.
    m_parcel = std::move(parcel);
}

void Authenticator::authenticateParcel(QString otp)
{
    // Cleared before the check, so a refused, failed or locked attempt leaves no parcel current
    // and no remote flag set.
    m_parcel.reset();
    m_isRemoteLogin = false;
    // No code is no guess: a touch of confirm on an empty field costs no
    // customer a wait.
    if (otp.isEmpty()) {
        emit authenticationFailed();
        return;
    }
    // Every code shares the empty key, so failures on different codes add up to one count.
    const bool accepted = attempt(m_parcelLimiter, QString(), true, [&] {
        Doors::guarded("[Authenticator::authenticateParcel]", [&] {
            if (std::unique_ptr<DB::ParcelPickup> pickup = DB::ParcelPickup::findByOTP(utf8(otp)))
                setParcel(parcelOf(std::move(pickup)));
        });
        // The lookup sets m_parcel only when a pickup matches, so an unknown code leaves it null
        // and counts as a failure.
        return bool(m_parcel);
    });
    if (accepted)
        emit authenticatedParcel(m_parcel.get());
}

Access* Authenticator::paymentCode(QString code)
{
    std::unique_ptr<DB::Access> record;
    // Failures emit no authenticationFailed; the caller sees only the null return and, when this
    // failure locks, tooManyRetries.
    attempt(m_paymentLimiter, QString(), false, [&] {
        Doors::guarded("[Authenticator::paymentCode]",
                       [&] { record = UserAccounts::authenticateBySecurityPin(utf8(code)); });
        return bool(record);
    });
    // The new Access has no parent and no C++ ownership mark, so its owner is the caller.
    return record ? new Access(std::move(record)) : nullptr;
}

void Authenticator::authenticateMaintenance(QString code)
{
    std::unique_ptr<DB::Access> record;
    const bool accepted = attempt(m_maintenanceLimiter, QString(), true, [&] {
        Doors::guarded("[Authenticator::authenticateMaintenance]",
                       [&] { record = UserAccounts::authenticateByMaintenancePin(utf8(code)); });
        return bool(record);
    });
    if (!accepted)
        return;
    // Replaced only on acceptance: a failed attempt keeps an earlier maintenance login.
    m_maintenance = std::make_shared<Access>(std::move(record));
    keptByUs(m_maintenance.get());
    emit authenticatedMaintenace();
}

void Authenticator::courierLogin(const QString& courierId, bool limited,
                                 const std::function<std::unique_ptr<DB::Access>()>& check)
{
    std::unique_ptr<DB::Access> record;
    const auto checked = [&] {
        Doors::guarded("[Authenticator] courier login", [&] { record = check(); });
        return bool(record);
    };
    bool accepted = false;
    // Courier counts are kept per identifier, so wrong PINs under one courier do not lock another.
    if (limited) {
        accepted = attempt(m_courierLimiter, courierId, true, checked);
    } else {
        // Unlimited logins are checked directly: a failure emits authenticationFailed but is never
        // counted and no lock refuses them.
        accepted = checked();
        if (!accepted)
            emit authenticationFailed();
    }
    if (!accepted)
        return;
    m_transporter = std::make_shared<Access>(std::move(record));
    keptByUs(m_transporter.get());
    emit authenticated();
}

void Authenticator::authenticateCourier(QString courierId, QString courierPin)
{
    // The lambda captures the arguments by reference; courierLogin calls it before returning.
    courierLogin(courierId, true,
                 [&] { return UserAccounts::authenticateByTransporterPin(utf8(courierId), utf8(courierPin)); });
}

void Authenticator::authenticateCourierWithoutPin(QString courierStr)
{
    // The customer-deposit login checks no secret, so there is nothing to
    // guess and no count to keep: wrong PINs typed under its identifier
    // must not shut customer deposits.
    const bool limited = courierStr != kCustomerDepositCourier;
    // Any other identifier goes through the courier limiter and the check returns null, so it
    // counts as a failure under that identifier.
    courierLogin(courierStr, limited, [&]() -> std::unique_ptr<DB::Access> {
        if (courierStr != kCustomerDepositCourier) {
            qCritical() << "[Authenticator::authenticateCourierWithoutPin] refused: only the customer-deposit "
                           "courier logs in without PIN";
            return {};
        }
        return UserAccounts::authenticateByTransporterNumber(utf8(courierStr));
    });
}

// Pending remote logins, the limiters and m_isRemoteLogin are untouched; the flag is read only
// while a parcel is current.
void Authenticator::logout()
{
    m_parcel.reset();
    m_maintenance.reset();
    m_transporter.reset();
}

// The pointer stays valid until logout or the next accepted parcel login.
Parcel* Authenticator::getParcel()
{
    return m_parcel.get();
}

Access* Authenticator::getMaintenance()
{
    return m_maintenance.get();
}

Access* Authenticator::getTransporter()
{
    return m_transporter.get();
}

// ---- the master's remote login ----------------------------------------------

void Authenticator::onRemoteLoginRequest(std::shared_ptr<ClusterNetwork::MethodRequest> request)
{
    // A malformed key throws to the remote-call layer, which answers with
    // its error for a failing method.
    const DB::ParcelPickupPk key =
        DB::ParcelPickupPk::fromJson(request->get_params().toObject().value(QStringLiteral("ParcelPickup")));
    std::unique_ptr<DB::ParcelPickup> pickup = key.findByPk();
    if (!pickup) {
        request->send_result(QStringLiteral("NotFound"));
        return;
    }
    // Only these four states may be started remotely; the order of tests means a missing pickup
    // answers NotFound even while a request is pending.
    switch (pickup->getState()) {
    case DB::ParcelPickupState::Ready:
    case DB::ParcelPickupState::Modified:
    case DB::ParcelPickupState::PickedUp:
    case DB::ParcelPickupState::PickedUpError:
        break;
    default:
        request->send_result(QStringLiteral("InvalidState"));
        return;
    }
    // One remote login at a time; only requestClientLoginResponse frees the slot.
    if (m_pendingLoginRequest) {
        request->send_result(QStringLiteral("PreviousRequestStillPending"));
        return;
    }
    // Read before the pickup moves into the pending parcel.
    const QString number = pickup->getNumber();
    // The customer at the screen keeps the current parcel until the
    // greeting page accepts the remote login.
    m_pendingParcel = parcelOf(std::move(pickup));
    m_pendingLoginRequest = std::move(request);
    emit requestClientLogin(number);
}

void Authenticator::requestClientLoginResponse(bool ok)
{
    // Both are taken out first, so an answer with no request pending changes nothing, and the slot
    // is free before the master is answered. On "Occupied" the pending parcel is freed on return.
    std::shared_ptr<ClusterNetwork::MethodRequest> request = std::move(m_pendingLoginRequest);
    m_pendingLoginRequest.reset();
    std::unique_ptr<Parcel> parcel = std::move(m_pendingParcel);
    if (!request)
        return;
    if (ok) {
        setParcel(std::move(parcel));
        // The access log then marks this parcel's openings as remote logins instead of one-time
        // codes.
        m_isRemoteLogin = true;
    }
    const QString answer = ok ? QStringLiteral("OK") : QStringLiteral("Occupied");
    Doors::guarded("[Authenticator::requestClientLoginResponse] answering the master",
                   [&] { request->send_result(answer); });
}

// ---- access log ---------------------------------------------------------------

void Authenticator::onDoorOpened(Door* door, bool requested)
{
    // A closed door is not logged; an open one uses the reed reading as the opened flag.
    if (!door || door->isDoorClosed())
        return;
    onDoorAccessLog(door, requested, door->reedsReadOpen());
}

void Authenticator::onDoorError(Door* door, bool requested)
{
    // A failed opening says the door stands open only on readings that
    // still hold: a reading from before the board fell silent or restarted
    // may be of a door shut since, whose lock never fired.
    if (door)
        onDoorAccessLog(door, requested, door->reedsHoldOpen());
}

void Authenticator::onDoorAccessLog(Door* door, bool requested, bool didOpen)
{
    Doors::guarded("[Authenticator] storing an access-log row", [&] {
        auto row = DB::DoorAccessLog::create();
        // A door without record is logged under door id 0.
        row->setDoorId(door->getDoorRecord() ? door->getDoorRecord()->getId() : 0);
        // The time of writing the row, not of the door event.
        row->setWhen(QDateTime::currentDateTimeUtc());
        row->setWasRequested(requested);
        row->setDidOpen(didOpen);
        if (const auto* sensor = door->getTemperatureSensor()) {
            // A sensor with an error leaves the temperature unset; only a door without sensor gets
            // the marker value.
            if (sensor->error() == KV::HardwareInterface::Interface::TemperatureSensor::Error::NO_ERROR)
                row->setDoorTemperature(DB::optional<float>(sensor->value()));
        } else {
            row->setDoorTemperature(DB::optional<float>(kNoSensorTemperature));
        }
        if (const std::unique_ptr<DB::DoorAssignment> assignment = door->getDoorAssignment())
            row->setDoorAssignmentId(DB::optional<int>(assignment->getId()));
        if (m_parcel && m_parcel->pickup()) {
            if (m_isRemoteLogin)
                row->setRemoteLogin(true);
            else
                row->setParcelOTP(true);
            if (const DB::ParcelPickupHistory* last = m_parcel->pickup()->getLastHistory())
                row->setParcelPickupStateId(DB::optional<int>(last->getId()));
        }
        // When both are logged in, the courier's access id below overwrites the maintenance one.
        if (m_maintenance)
            row->setAccessId(DB::optional<int>(m_maintenance->getId()));
        if (m_transporter) {
            row->setAccessId(DB::optional<int>(m_transporter->getId()));
            // For a courier, the searched pickup's last history replaces the current parcel's; a
            // searched pickup without history clears the field.
            if (const std::optional<int> searched = m_parcelManager.searchedPickupId()) {
                if (std::unique_ptr<DB::ParcelPickup> pickup = DB::ParcelPickup::findByPk(*searched)) {
                    const DB::ParcelPickupHistory* last = pickup->getLastHistory();
                    row->setParcelPickupStateId(last ? DB::optional<int>(last->getId()) : DB::optional<int>());
                }
            }
        }
        row->save();
    });
}
