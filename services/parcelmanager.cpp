/*
 * Serves the master's parcel calls through the locker controller. The LockerComponent constructor
 * registers each handler by name; a handler reads its request's params, changes the parcel tables
 * and answers through the request. do_init_reset and do_init_data are the master's reset and
 * restore: the first empties ParcelOTP with one statement, and the second writes pickups and their
 * related records inside one transaction. new_parcel_pickup, update_parcel and try_cancel_parcel
 * each act on one parcel. A repeat of any of these three calls leaves the tables as the first call
 * left them. No state is kept between calls; everything lives in the database.
 */
#include "services/parcelmanager.h"

#include "services/wholenumber.h"

#include "cluster/jsonaccessors.h"
#include "cluster/lockercontroller.h"
#include "db/common.h"
#include "db/keys.h"
#include "db/records/parceldoorassignment.h"
#include "db/records/parcelotp.h"
#include "db/records/parcelpickup.h"
#include "db/records/parcelpickuphistory.h"
#include "db/records/parcelpickuptemperaturelog.h"
#include "db/records/support.h"
#include "db/sqlquery.h"
#include "db/transaction.h"
#include "db/typetraits.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>

#include <exception>
#include <memory>
#include <stdexcept>

namespace ParcelManager {

namespace {

using Request = std::shared_ptr<LockerController::MethodRequest>;

// These are the keys of update_parcel's and try_cancel_parcel's params. Whether update_parcel
// touches the code at all depends on kOtp being present, not on its value.
const QString kParcel = QStringLiteral("Parcel");
const QString kOtp = QStringLiteral("OTP");

void do_init_reset(const Request& request)
{
    // Every one-time code goes, whatever parcel it belongs to. The statement is logged before it
    // runs, so the reset shows in the log even when it fails.
    const char statement[] = "DELETE FROM `ParcelOTP`";
    qCritical() << "[ParcelManager::INIT]" << statement;
    try {
        DB::SqlQuery("ParcelManager::do_init_reset").exec(QString::fromLatin1(statement));
    } catch (const std::exception&) {
        qCritical() << "[ParcelManager::INIT] Failed to delete records";
        // A failure answers error code 0 and returns before the null result, so the master gets
        // one answer or the other, never both.
        request->send_error(0, QStringLiteral("Error while deleting records"));
        return;
    }
    request->send_result(QJsonValue(QJsonValue::Null));
}

// The entry's value under key; a key that is missing counts as null.
QJsonValue optional_value(const QJsonObject& entry, const char* key)
{
    const QJsonValue value = entry.value(QLatin1String(key));
    // For example, {"Number": "A1"} gives null for "PaymentStatus", exactly as an explicit null
    // would, so the callers treat a missing field and a null field alike.
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

// A pickup as the master keeps it: its Id and times stay, and it gets no
// history row and no journal entry of its own.
void restore_pickup(const QJsonObject& entry)
{
    // Id, ParcelId and State are read through getValue; the other fields are read through
    // optional_value, which turns a missing key into null.
    const int id = DB::Records::json_to_int(DB::common::getValue(entry, QStringLiteral("Id")));
    const int parcelId = DB::Records::json_to_int(DB::common::getValue(entry, QStringLiteral("ParcelId")));
    const QString number = DB::Records::json_to_string(optional_value(entry, "Number"));
    const DB::ParcelPickupState state =
        DB::enum_from_json<DB::ParcelPickupState>(DB::common::getValue(entry, QStringLiteral("State")));
    const QJsonValue paymentStatusJson = optional_value(entry, "PaymentStatus");
    // The status is converted only when present, so a null status is never passed to
    // enum_from_json and the optional stays empty.
    DB::optional<DB::PaymentStatus> paymentStatus;
    if (!paymentStatusJson.isNull())
        paymentStatus = DB::enum_from_json<DB::PaymentStatus>(paymentStatusJson);
    const QString paymentAmount = DB::Records::json_to_string(optional_value(entry, "PaymentAmount"));
    const QDateTime createdAt = DB::TypeTraits<QDateTime>::fromJson(optional_value(entry, "CreatedAt"));
    const QDateTime updatedAt = DB::TypeTraits<QDateTime>::fromJson(optional_value(entry, "UpdatedAt"));

    // Binding Id explicitly keeps the master's key instead of letting the table choose one.
    DB::SqlQuery query("parcel_pickup_restore");
    query
        .prepare(QStringLiteral("INSERT INTO `ParcelPickup` (`Id`, `ParcelId`, `Number`, `State`, `PaymentStatus`, "
                                "`PaymentAmount`, `CreatedAt`, `UpdatedAt`) VALUES (:Id, :ParcelId, :Number, :State, "
                                ":PaymentStatus, :PaymentAmount, :CreatedAt, :UpdatedAt)"))
        .bindValue(QStringLiteral(":Id"), id)
        .bindValue(QStringLiteral(":ParcelId"), parcelId)
        .bindValue(QStringLiteral(":Number"), number)
        .bindValue(QStringLiteral(":State"), state)
        .bindValue(QStringLiteral(":PaymentStatus"), paymentStatus)
        .bindValue(QStringLiteral(":PaymentAmount"), paymentAmount)
        .bindValue(QStringLiteral(":CreatedAt"), createdAt)
        .bindValue(QStringLiteral(":UpdatedAt"), updatedAt)
        .exec();
}

// Saved through the record like a local change, journal entry included.
template <typename Record> void restore_record(const QJsonValue& entry)
{
    auto record = Record::create();
    record->setPropertiesFromJson(entry.toObject());
    record->save();
}

// The entries under key; anything but an array means none.
QJsonArray entries(const QJsonObject& params, const char* key)
{
    return params.value(QLatin1String(key)).toArray();
}

void do_init_data(const Request& request)
{
    // Everything the call restores shares this transaction. An exception from any entry leaves
    // commit unreached, and this handler then sends no result.
    DB::Transaction transaction("module_init_data_parcelmanager");
    const QJsonObject params = request->get_params().toObject();
    // Pickups go first, by raw insert; the other three kinds follow in this fixed order, each
    // saved through its record. A key that is absent or holds a non-array restores nothing of that
    // kind, so {} commits an empty transaction and answers null.
    for (const QJsonValue& entry : entries(params, "ParcelPickup"))
        restore_pickup(entry.toObject());
    for (const QJsonValue& entry : entries(params, "ParcelPickupHistory"))
        restore_record<DB::ParcelPickupHistory>(entry);
    for (const QJsonValue& entry : entries(params, "ParcelDoorAssignment"))
        restore_record<DB::ParcelDoorAssignment>(entry);
    for (const QJsonValue& entry : entries(params, "ParcelPickupTemperatureLog"))
        restore_record<DB::ParcelPickupTemperatureLog>(entry);
    transaction.commit();
    request->send_result(QJsonValue(QJsonValue::Null));
}

// The parcel a call names, {"Parcel": {"Id": <parcel identifier>}}, its
// identifier read whole: one with a fraction names no parcel of the master's.
DB::ParcelPk parcel_key(const QJsonObject& params)
{
    return DB::ParcelPk(Services::whole_int(getObject(params.value(kParcel)), QStringLiteral("Id")));
}

// The one-time-code digest of "OTP": the base64 text of a SHA-512 digest, the
// form the codes are looked up by. Anything else could never match a code,
// and is refused rather than stored as a few bytes that lock the parcel out.
QByteArray otp_digest(const QJsonValue& otp)
{
    // For example, 88 base64 characters decode to the 64 bytes of a SHA-512 digest and pass. A
    // SHA-256 digest decodes to 32 bytes and fails the length check, and a stray character aborts
    // the decode.
    const QByteArray text = getString(otp).toUtf8();
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != QCryptographicHash::hashLength(QCryptographicHash::Sha512))
        throw std::invalid_argument("could not decode value as a base64 SHA-512 digest");
    return decoded.decoded;
}

void new_parcel_pickup(const Request& request)
{
    const QJsonObject params = getObject(request->get_params());
    const int parcelId = Services::whole_int(params, QStringLiteral("ParcelId"));
    // A repeated announcement changes nothing and answers the same pickup.
    if (auto existing = DB::ParcelPickup::getRecordViaIndexParcel(parcelId)) {
        request->send_result(existing->getId());
        return;
    }
    // Only the first announcement of a ParcelId gets here. The pickup starts as New with agent
    // type SourceCode, and the id its save gives it is the answer.
    auto pickup = DB::ParcelPickup::create();
    pickup->setNumberFromJson(getValue(params, QStringLiteral("Number")));
    pickup->setParcelId(parcelId);
    pickup->setPaymentStatusFromJson(getValue(params, QStringLiteral("PaymentStatus")));
    pickup->setPaymentAmountFromJson(getValue(params, QStringLiteral("PaymentAmount")));
    pickup->setAgentType(DB::ParcelPickupAgentType::SourceCode);
    pickup->setState(DB::ParcelPickupState::New);
    pickup->save();
    request->send_result(pickup->getId());
}

void update_parcel(const Request& request)
{
    const QJsonObject params = getObject(request->get_params());
    const DB::ParcelPk parcel = parcel_key(params);
    // Without an OTP key the call changes nothing and still answers null. With null it
    // hard-removes the parcel's code if there is one; with a string it creates or overwrites the
    // single row keyed by the parcel's Id.
    if (params.contains(kOtp)) {
        const QJsonValue otp = params.value(kOtp);
        auto row = DB::ParcelOTP::findByPk(parcel.Id);
        if (otp.isNull()) {
            if (row)
                row->remove(DB::RemoveMode::HARD);
        } else {
            // The digest is checked before any row is made, so a refused value leaves an existing
            // code as it was.
            const QByteArray digest = otp_digest(otp);
            if (!row) {
                row = DB::ParcelOTP::create();
                row->setParcelPk(parcel);
            }
            row->setValue(digest);
            row->save();
        }
    }
    request->send_result(QJsonValue(QJsonValue::Null));
}

void try_cancel_parcel(const Request& request)
{
    const QJsonObject params = getObject(request->get_params());
    const DB::ParcelPk parcel = parcel_key(params);
    // Each outcome below is answered as a result text rather than an error: ParcelPickupNotFound,
    // OK, NotAllowedInvalidState, HasAssignments or Error.
    auto pickup = DB::ParcelPickup::getRecordViaIndexParcel(parcel.Id);
    if (!pickup) {
        request->send_result(QStringLiteral("ParcelPickupNotFound"));
        return;
    }
    switch (pickup->getState()) {
    // An already cancelled pickup answers OK again without saving, so a repeated cancel changes
    // nothing. The three delivered states refuse the cancel.
    case DB::ParcelPickupState::Deleted: request->send_result(QStringLiteral("OK")); return;
    case DB::ParcelPickupState::Finished:
    case DB::ParcelPickupState::PickedUp:
    case DB::ParcelPickupState::PickedUpError: request->send_result(QStringLiteral("NotAllowedInvalidState")); return;
    case DB::ParcelPickupState::New:
    case DB::ParcelPickupState::Loading:
    case DB::ParcelPickupState::Ready:
    case DB::ParcelPickupState::Modified: break;
    }
    // The callback only notes that an assignment exists, so a single door assignment of the pickup
    // is enough to block the cancel.
    bool assigned = false;
    pickup->getAllParcelDoorAssignmentViaParcelPickup(
        [&assigned](std::unique_ptr<DB::ParcelDoorAssignment>) { assigned = true; });
    if (assigned) {
        request->send_result(QStringLiteral("HasAssignments"));
        return;
    }
    // The row stays, with its State set to Deleted. Only an exception from these steps is caught
    // here, and it is reported as Error.
    try {
        pickup->setState(DB::ParcelPickupState::Deleted);
        pickup->setAgentType(DB::ParcelPickupAgentType::SourceCode);
        pickup->save();
    } catch (const std::exception&) {
        request->send_result(QStringLiteral("Error"));
        return;
    }
    request->send_result(QStringLiteral("OK"));
}

} // namespace

LockerComponent::LockerComponent(LockerController::LockerComponent&)
{
    // The two init handlers pass nullptr as the third argument, where the three parcel calls pass
    // a name.
    LockerController::register_method_handler(QStringLiteral("ParcelManager::do_init_reset"), do_init_reset, nullptr);
    LockerController::register_method_handler(QStringLiteral("ParcelManager::do_init_data"), do_init_data, nullptr);
    LockerController::register_method_handler(QStringLiteral("ParcelManager::new_parcel_pickup"), new_parcel_pickup,
                                              "ParcelManager::RPC::Method::new_parcel_pickup");
    LockerController::register_method_handler(QStringLiteral("ParcelManager::update_parcel"), update_parcel,
                                              "ParcelsManager::RPC::Method::update_parcel");
    LockerController::register_method_handler(QStringLiteral("ParcelManager::try_cancel_parcel"), try_cancel_parcel,
                                              "ParcelsManager::RPC::Method::try_cancel_parcel");
}

} // namespace ParcelManager
