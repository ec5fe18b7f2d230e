#pragma once

// The one object through which the pages log people in (authenticator in
// QML): a customer's one-time code, the security guard's payment code, a
// maintenance PIN, a courier with PIN, the customer-deposit courier without
// PIN, and the master's request to start a customer's pickup remotely.
// Failed codes and PINs are counted per kind (per identifier for couriers)
// and lock the kind for a configured time; failed one-time codes meet a
// delay that grows with each further failure, until a code is accepted or
// the failures stop for a while, so that the codes cannot be guessed at the
// screen. Neither the customer-deposit courier, whose login checks no
// secret, nor an empty one-time code is counted or refused by a lock. What a login produced (the
// current parcel, the maintenance and courier accesses) is kept until
// logout. Every door opening and failed opening is written to the access log
// with the context of the current login.
//
// Every QML entry catches what the store throws: a failure is logged and
// reported as a refused login.

#include "cluster/clusternetwork.h"
// The whole types: the meta-object system must know them to be QObjects.
#include "doors/door.h"
#include "gui/access.h"
#include "gui/attemptslimiter.h"
#include "gui/parcel.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace Kelvora {
namespace GUI {
class ParcelManager;
}
} // namespace Kelvora

namespace UserAccounts {
class LockerComponent;
}

namespace DB {
class Access;
class ParcelPickup;
} // namespace DB

class Authenticator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Parcel* parcel READ getParcel)
    Q_PROPERTY(Access* maintenance READ getMaintenance)
    Q_PROPERTY(Access* transporter READ getTransporter)

public:
    // The only courier that may log in without PIN: the account under which
    // customers deposit a parcel the master announced.
    static const QString kCustomerDepositCourier;

    // The method the master calls to start a customer's pickup.
    static const QString kRemoteLoginMethod;

    using Clock = AttemptsLimiter<QString>::Clock;

    // Registers the remote login on the master link when there is one
    // (cluster not null). `now` gives the current UTC time to the attempt
    // limits (tests move it).
    Authenticator(Kelvora::GUI::ParcelManager& parcelManager, ClusterNetwork::Manager* cluster,
                  UserAccounts::LockerComponent* accounts, QObject* parent = nullptr, Clock now = Clock());
    ~Authenticator() override;

    // The limiters' entries, as they stand.
    AttemptsLimiter<QString>::Entry parcelEntry() const { return m_parcelLimiter.entry(QString()); }
    AttemptsLimiter<QString>::Entry paymentEntry() const { return m_paymentLimiter.entry(QString()); }
    AttemptsLimiter<QString>::Entry maintenanceEntry() const { return m_maintenanceLimiter.entry(QString()); }
    AttemptsLimiter<QString>::Entry courierEntry(const QString& courierId) const
    {
        return m_courierLimiter.entry(courierId);
    }
    bool isRemoteLogin() const { return m_isRemoteLogin; }
    bool hasPendingLoginRequest() const { return bool(m_pendingLoginRequest); }

signals:
    void authenticatedParcel(Parcel* parcel);
    // A courier logged in.
    void authenticated();
    // Maintenance logged in (the name is spelled so).
    void authenticatedMaintenace();
    void authenticationFailed();
    // The master asks to start the pickup of that parcel: the greeting page
    // answers through requestClientLoginResponse.
    void requestClientLogin(QString parcelNumber);
    void tooManyRetries(qlonglong secondsRemaining);

public slots:
    void authenticateParcel(QString otp);
    void authenticateMaintenance(QString code);
    void authenticateCourier(QString courierId, QString courierPin);
    // Only the customer-deposit courier is accepted, whatever PIN logins
    // under its identifier did; any other identifier counts as a failed
    // courier login under that identifier.
    void authenticateCourierWithoutPin(QString courierStr);
    // The security guard's access, owned by the caller, or null.
    Access* paymentCode(QString code);
    // The greeting page's answer to the pending remote login: "OK" makes
    // the remote parcel current; "Occupied" drops it and leaves the
    // customer's current parcel as it is.
    void requestClientLoginResponse(bool ok);
    void logout();
    // Owned by the authenticator.
    Parcel* getParcel();
    Access* getMaintenance();
    Access* getTransporter();

protected slots:
    void onDoorOpened(Door* door, bool requested);
    void onDoorError(Door* door, bool requested);

private:
    void onDoorAccessLog(Door* door, bool requested, bool didOpen);
    void onRemoteLoginRequest(std::shared_ptr<ClusterNetwork::MethodRequest> request);
    std::unique_ptr<Parcel> parcelOf(std::unique_ptr<DB::ParcelPickup> pickup) const;
    void setParcel(std::unique_ptr<Parcel> parcel);
    // One attempt on a limiter: refused while locked, else checked and
    // counted. `failedSignal` says whether a failure emits
    // authenticationFailed. True when the check passed.
    bool attempt(AttemptsLimiter<QString>& limiter, const QString& key, bool failedSignal,
                 const std::function<bool()>& check);
    // `limited`: the login checks a secret, so its failures are counted
    // and a lock refuses it.
    void courierLogin(const QString& courierId, bool limited,
                      const std::function<std::unique_ptr<DB::Access>()>& check);

    Kelvora::GUI::ParcelManager& m_parcelManager;
    ClusterNetwork::Manager* m_cluster;
    UserAccounts::LockerComponent* m_accounts;
    std::unique_ptr<Parcel> m_parcel;
    std::shared_ptr<Access> m_maintenance;
    std::shared_ptr<Access> m_transporter;
    std::shared_ptr<ClusterNetwork::MethodRequest> m_pendingLoginRequest;
    // The parcel of the pending remote login, made current on "OK".
    std::unique_ptr<Parcel> m_pendingParcel;
    // One-time codes, all counted together: a guesser tries codes, not
    // parcels.
    AttemptsLimiter<QString> m_parcelLimiter;
    AttemptsLimiter<QString> m_paymentLimiter;
    AttemptsLimiter<QString> m_maintenanceLimiter;
    AttemptsLimiter<QString> m_courierLimiter;
    bool m_isRemoteLogin = false;
};
