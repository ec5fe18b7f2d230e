// Hand-written members of DB::ParcelPickup: the history row every change
// leaves, the latest history row, and the finders by one-time code, for the
// courier and for expiry.

#include "db/records/parcelpickup.h"

#include "db/errors.h"
#include "db/guards.h"
#include "db/keyvalue.h"
#include "db/records/parcelpickuphistory.h"
#include "db/sqlquery.h"

#include <QCryptographicHash>

#include <cstring>
#include <utility>
#include <vector>

namespace DB {

namespace {

// The salt the master appends to a one-time code before digesting it. It is
// a shared secret of the deployment: kept in the settings, never in the
// program, and never logged.
const char kOtpSaltKey[] = "parcel.otp_salt";

QByteArray otpSalt()
{
    // A NULL value counts as no value: no digest is made with a salt that
    // was never set.
    const QString salt = Settings::getValue(QString::fromLatin1(kOtpSaltKey), QString());
    if (salt.isNull())
        throw BaseError("[DB::ParcelPickup::findByOTP] No one-time-code salt is configured (setting parcel.otp_salt)");
    return salt.toUtf8();
}

// SHA-512 of the code's bytes, up to its first NUL, followed by the salt.
QByteArray otpDigest(const std::string& code)
{
    QCryptographicHash hash(QCryptographicHash::Sha512);
    hash.addData(code.c_str(), static_cast<int>(std::strlen(code.c_str())));
    hash.addData(otpSalt());
    return hash.result();
}

// Loads the pickups of the selected ids after the statement has been read
// to its end, so that a callback may change and save the pickups it gets.
void loadEach(SqlQuery& query, const std::function<void(std::unique_ptr<ParcelPickup>)>& callback)
{
    std::vector<int> ids;
    while (query.next())
        ids.push_back(query.value<int>(0));
    for (const int id : ids)
        callback(ParcelPickup::findByPk(id));
}

} // namespace

void ParcelPickup::writeHistory()
{
    // Changes that come from the master carry their own history.
    if (in_dbsync())
        return;
    ParcelPickupHistory& history = *m_pendingHistory.get();
    history.setParcelPickupId(m_Id);
    history.setWhen(m_UpdatedAt);
    history.setState(m_State);
    history.setPaymentStatus(m_PaymentStatus);
    history.save();
    m_lastHistory = std::move(m_pendingHistory);
    m_pendingHistory.reset(ParcelPickupHistory::create());
}

void ParcelPickup::setAgentType(ParcelPickupAgentType value)
{
    m_pendingHistory->setAgentType(value);
}

void ParcelPickup::setAgentTypeFromJson(const QJsonValue& value)
{
    m_pendingHistory->setAgentTypeFromJson(value);
}

void ParcelPickup::setAccessId(const optional<int>& value)
{
    m_pendingHistory->setAccessId(value);
}

void ParcelPickup::setAccessIdFromJson(const QJsonValue& value)
{
    m_pendingHistory->setAccessIdFromJson(value);
}

ParcelPickupAgentType ParcelPickup::getAgentType() const
{
    return m_pendingHistory->getAgentType();
}

QJsonValue ParcelPickup::getAgentTypeAsJson() const
{
    return m_pendingHistory->getAgentTypeAsJson();
}

optional<int> ParcelPickup::getAccessId() const
{
    return m_pendingHistory->getAccessId();
}

QJsonValue ParcelPickup::getAccessIdAsJson() const
{
    return m_pendingHistory->getAccessIdAsJson();
}

ParcelPickupHistory* ParcelPickup::getLastHistory()
{
    if (!m_lastHistoryLoaded) {
        m_lastHistory.reset(ParcelPickupHistory::getLatestHistory(m_Id));
        m_lastHistoryLoaded = true;
    }
    return m_lastHistory.get();
}

std::unique_ptr<ParcelPickup> ParcelPickup::findByOTP(const std::string& code)
{
    const QByteArray digest = otpDigest(code);
    SqlQuery query("DB::ParcelPickup::findByOTP");
    query.prepare("\n"
                  "        SELECT otp.ParcelId\n"
                  "        FROM ParcelOTP otp\n"
                  "        WHERE otp.Value = :Value\n"
                  "        LIMIT 1\n"
                  "    ");
    query.bindValue(":Value", digest).exec();
    if (!query.hasRecords())
        return {};
    return getRecordViaIndexParcel(query.value<int>(0));
}

void ParcelPickup::getAllParcelForCourierPickup(std::function<void(std::unique_ptr<ParcelPickup>)> callback)
{
    SqlQuery query("DB::ParcelPickup::getAllParcelForCourierPickup");
    query.prepare("SELECT Id FROM ParcelPickup WHERE State >= 1 AND State < 5 ORDER BY CreatedAt ASC").exec();
    loadEach(query, callback);
}

void ParcelPickup::getAllParcelPickupOutOfDate(int seconds,
                                               std::function<void(std::unique_ptr<ParcelPickup>)> callback)
{
    // In 64 bits: ages of more than about 24.8 days overflow a 32-bit count
    // of milliseconds.
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addMSecs(-1000LL * seconds);
    SqlQuery query("DB::ParcelPickup::getAllParcelPickupOutOfDate");
    query.prepare("\n"
                  "        SELECT P.Id FROM ParcelPickup P\n"
                  "        WHERE State IN (7, 8) AND datetime(P.UpdatedAt) < datetime(:dateTime)\n"
                  "    ");
    query.bindValue(":dateTime", cutoff).exec();
    loadEach(query, callback);
}

} // namespace DB
