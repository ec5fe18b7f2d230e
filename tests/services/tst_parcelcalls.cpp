// The master's parcel calls through a real master on loopback, on a
// database made from the generated schema: a parcel announced once whatever
// the repeats, with its history row and journal entries; the one-time-code
// digest set, replaced and cleared; a parcel cancelled only while nothing
// holds it in a door.

#include "servicerecords.h"
#include "servicerig.h"

#include "services/parcelmanager.h"

#include "db/records/parcelotp.h"
#include "support/messagecapture.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {

// The master's method names for the three calls; each test sends one of them with callAndWait and
// the params built by the helpers below.
const QString kNew = QStringLiteral("ParcelManager::new_parcel_pickup");
const QString kUpdate = QStringLiteral("ParcelManager::update_parcel");
const QString kCancel = QStringLiteral("ParcelManager::try_cancel_parcel");
// Every refused call is expected to come back as exactly this object, so the tests compare the
// whole error object, not just the presence of an "error" key.
const QJsonObject kServerError{{"code", -32000}, {"message", "Unknown Server Error"}};

// Builds the params of a new_parcel_pickup call. Status and amount are QJsonValue so that a row
// can pass null, as the no-payment row of announce does, as well as text or a wrong type.
QJsonObject announcement(int parcelId, const QString& number, const QJsonValue& status, const QJsonValue& amount)
{
    return QJsonObject{{"ParcelId", parcelId}, {"Number", number}, {"PaymentStatus", status}, {"PaymentAmount", amount}};
}

// Params naming a parcel only by the master's Id. The cancel call takes them in this form, and
// update_parcel takes them as an update without an OTP key.
QJsonObject parcel(int parcelId)
{
    return QJsonObject{{"Parcel", QJsonObject{{"Id", parcelId}}}};
}

// Adds a controller and the ParcelManager component on it to ServiceRig. Every test calls ready()
// first and stops with the rig's problems if it fails.
struct ParcelRig : ServiceRig
{
    bool ready()
    {
        // The || stops at the first failure, so an invalid rig is never connected and a rig that
        // cannot connect never builds a controller or a component.
        if (!isValid() || !connect())
            return false;
        makeController();
        // The component takes the controller made on the line before, so it must come after
        // makeController. It is owned by the rig and goes with it.
        parcels = std::make_unique<ParcelManager::LockerComponent>(*controller);
        return true;
    }

    // Reads the single value the query returns as an int; every caller passes a count(*) query.
    int count(const QString& sql) { return database.scalar(sql).toInt(); }
    int historyRows(int pickupId)
    {
        return count(QStringLiteral("SELECT count(*) FROM ParcelPickupHistory WHERE ParcelPickupId = %1").arg(pickupId));
    }
    // Counts MainJournal rows only; the journal's link tables are counted with count() directly.
    int journalEntries() { return count("SELECT count(*) FROM MainJournal"); }
    // The stored digest, or "none".
    QByteArray otp(int parcelId)
    {
        // Looked up by the parcel Id, not a pickup Id: updateOtp stores digests for parcel 7001
        // without any ParcelPickup row.
        const auto row = DB::ParcelOTP::findByPk(parcelId);
        return row ? row->getValue() : QByteArray("none");
    }

    std::unique_ptr<ParcelManager::LockerComponent> parcels;
};

} // namespace

// Every slot makes its own ParcelRig and checks ready() before it calls the master.
class tst_ParcelCalls : public QObject
{
    Q_OBJECT

private slots:
    // A new parcel is stored in state New with its first history row (New,
    // by the master's own agent) and journal entries, and answered with its
    // Id.
    void announce_data()
    {
        QTest::addColumn<QJsonValue>("status");
        QTest::addColumn<QJsonValue>("amount");
        // The PaymentStatus column as announce reads it, with null read as 0 by ifnull: Paid is
        // stored as 1, Pending as 2, and no status leaves the column null.
        QTest::addColumn<int>("storedStatus");
        QTest::newRow("paid") << QJsonValue("Paid") << QJsonValue("0.00") << 1;
        QTest::newRow("pending") << QJsonValue("Pending") << QJsonValue("12.50") << 2;
        QTest::newRow("no payment") << QJsonValue() << QJsonValue() << 0;
    }
    void announce()
    {
        QFETCH(QJsonValue, status);
        QFETCH(QJsonValue, amount);
        QFETCH(int, storedStatus);
        ParcelRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        // One pickup for another parcel already exists. The expected Id 2 therefore shows that the
        // reply is the new pickup row's Id and not the parcel number 7001.
        ServiceRecords::addPickup(100);

        const QJsonObject reply = rig.master.callAndWait(kNew, announcement(7001, "N-7001", status, amount));
        // Checked as a number first, so a failed call prints the whole reply instead of a bare
        // mismatch with 2.
        QVERIFY2(reply.value("result").isDouble(), qPrintable(QJsonDocument(reply).toJson()));
        const int id = reply.value("result").toInt();
        QCOMPARE(id, 2);
        const auto pickup = DB::ParcelPickup::findByPk(id);
        QVERIFY(pickup);
        QCOMPARE(pickup->getParcelId(), 7001);
        QCOMPARE(pickup->getNumber(), QStringLiteral("N-7001"));
        QCOMPARE(pickup->getState(), DB::ParcelPickupState::New);
        QCOMPARE(rig.database.scalar(QStringLiteral("SELECT ifnull(PaymentStatus, 0) FROM ParcelPickup WHERE Id = %1").arg(id))
                     .toInt(),
                 storedStatus);
        // A missing amount must be stored as SQL null, read back as a null string QVariant.
        // Otherwise the text is stored as sent, for example "12.50" for the pending row.
        QCOMPARE(rig.database.scalar(QStringLiteral("SELECT PaymentAmount FROM ParcelPickup WHERE Id = %1").arg(id)),
                 amount.isNull() ? QVariant(QVariant::String) : QVariant(amount.toString()));

        // The announcement writes exactly one history row. Its latest state is New, and it is
        // written by agent type SourceCode.
        QCOMPARE(rig.historyRows(id), 1);
        const auto history = DB::ParcelPickupHistory::getLatestHistory(id);
        QCOMPARE(history->getState(), DB::ParcelPickupState::New);
        QCOMPARE(history->getAgentType(), DB::ParcelPickupAgentType::SourceCode);
        // One journal link for the pickup row and one for its history row.
        QCOMPARE(rig.count(QStringLiteral("SELECT count(*) FROM MainJournalParcelPickup WHERE RefParcelPickupId = %1").arg(id)),
                 1);
        QCOMPARE(rig.count(QStringLiteral("SELECT count(*) FROM MainJournalParcelPickupHistory "
                                          "WHERE RefParcelPickupHistoryId = %1")
                               .arg(history->getId())),
                 1);
    }

    // A repeated announcement answers the pickup already stored and changes
    // nothing of it, a cancelled one included.
    void announceAgain_data()
    {
        // Kept as int in the table and cast back with DB::ParcelPickupState(state) when the pickup
        // is stored.
        QTest::addColumn<int>("state");
        QTest::newRow("new") << int(DB::ParcelPickupState::New);
        QTest::newRow("cancelled") << int(DB::ParcelPickupState::Deleted);
        QTest::newRow("picked up") << int(DB::ParcelPickupState::PickedUp);
    }
    void announceAgain()
    {
        QFETCH(int, state);
        ParcelRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        // addPickup stores the number P7001, checked below. The repeats send "OTHER", Paid and
        // 9.99, so any change they made to the row would show.
        const int id = ServiceRecords::addPickup(7001, DB::ParcelPickupState(state));
        // Taken after the pickup is stored, so only entries written by the repeated calls could
        // change the count.
        const int journal = rig.journalEntries();

        // Two rounds: both the first repeat and the repeat of a repeat must answer the stored
        // pickup's Id.
        for (int i = 0; i < 2; ++i) {
            const QJsonObject reply = rig.master.callAndWait(kNew, announcement(7001, "OTHER", "Paid", "9.99"));
            QCOMPARE(reply.value("result"), QJsonValue(id));
        }
        const auto pickup = DB::ParcelPickup::findByPk(id);
        QCOMPARE(pickup->getNumber(), QStringLiteral("P7001"));
        QCOMPARE(int(pickup->getState()), state);
        // The stored pickup has no payment status, and the repeats' Paid must not reach it.
        QVERIFY(!pickup->getPaymentStatus());
        // Still one row, even when the stored pickup is cancelled or picked up: no second pickup
        // is made for parcel 7001.
        QCOMPARE(rig.count("SELECT count(*) FROM ParcelPickup"), 1);
        QCOMPARE(rig.historyRows(id), 1);
        QCOMPARE(rig.journalEntries(), journal);
    }

    // Malformed announcements fail with the server's error and store
    // nothing.
    void announceMalformed_data()
    {
        QTest::addColumn<QJsonValue>("params");
        // Each row is this valid announcement with one key removed or one value replaced, so each
        // refusal comes from that key alone.
        const QJsonObject good = announcement(7001, "N-7001", "Paid", "1.00");
        // Both helpers copy good before changing it, so no row affects another.
        const auto without = [&good](const char* key) {
            QJsonObject params = good;
            params.remove(key);
            return QJsonValue(params);
        };
        const auto with = [&good](const char* key, const QJsonValue& value) {
            QJsonObject params = good;
            params.insert(key, value);
            return QJsonValue(params);
        };
        QTest::newRow("no payment status") << without("PaymentStatus");
        QTest::newRow("no payment amount") << without("PaymentAmount");
        QTest::newRow("no number") << without("Number");
        QTest::newRow("no parcel") << without("ParcelId");
        QTest::newRow("unknown payment status") << with("PaymentStatus", "Free");
        // The amount must be text; the number 1.0 is refused even though it is a valid amount.
        QTest::newRow("amount a number") << with("PaymentAmount", 1.0);
        QTest::newRow("parcel a text") << with("ParcelId", "7001");
        // Neither 7001 nor 0: no parcel of the master's.
        QTest::newRow("parcel with a fraction") << with("ParcelId", 7001.5);
        // 4294974297 is 2^32 + 7001. Cut to 32 bits it would name parcel 7001, so the refusal
        // shows the value is not truncated.
        QTest::newRow("parcel past 32 bits") << with("ParcelId", 4294974297.0);
        // The whole text names the status, not the part before a NUL.
        QTest::newRow("payment status and more after a NUL")
            << with("PaymentStatus", QStringLiteral("Paid") + QChar(0) + QStringLiteral("junk"));
        // A valid announcement wrapped in an array: the params must be an object at the top.
        QTest::newRow("no object") << QJsonValue(QJsonArray{good});
    }
    void announceMalformed()
    {
        QFETCH(QJsonValue, params);
        ParcelRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        const QJsonObject reply = rig.master.callAndWait(kNew, params);
        QCOMPARE(reply.value("error").toObject(), kServerError);
        // Nothing was added before the call, so zero pickups, history rows and journal entries
        // show that the refused call stored nothing.
        QCOMPARE(rig.count("SELECT count(*) FROM ParcelPickup"), 0);
        QCOMPARE(rig.count("SELECT count(*) FROM ParcelPickupHistory"), 0);
        QCOMPARE(rig.journalEntries(), 0);
    }

    // The one-time-code digest of a parcel: set, replaced, cleared or left
    // as it is; the pickup itself is not needed. Anything but the base64
    // text of a SHA-512 digest (64 bytes) could never match a code and is
    // refused, the stored digest left as it was; so is a parcel key that
    // names no parcel of the master's.
    void updateOtp_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QJsonObject>("params");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QByteArray>("after");
        // The 64 raw bytes of a SHA-512 digest. Rows send it as base64 text of 88 characters and
        // expect the raw bytes back from otp(7001).
        const QByteArray digest = QCryptographicHash::hash("fresh", QCryptographicHash::Sha512);
        const auto otp = [](const QJsonValue& value) {
            return QJsonObject{{"Parcel", QJsonObject{{"Id", 7001}}}, {"OTP", value}};
        };
        const auto base64 = [](const QByteArray& bytes) { return QJsonValue(QString::fromLatin1(bytes.toBase64())); };
        const QJsonObject fresh = otp(base64(digest));
        // An OTP key with a null value clears the digest; a missing OTP key, as in the "no OTP
        // key" row, leaves it as it is.
        const QJsonObject cleared = otp(QJsonValue());
        // stored is the digest before the call, with "none" meaning no row; after is what
        // otp(7001) must read once the call is answered.
        QTest::newRow("set") << QByteArray("none") << fresh << true << digest;
        QTest::newRow("replaced") << QByteArray("old") << fresh << true << digest;
        QTest::newRow("cleared") << QByteArray("old") << cleared << true << QByteArray("none");
        QTest::newRow("cleared, none there") << QByteArray("none") << cleared << true << QByteArray("none");
        QTest::newRow("no OTP key") << QByteArray("old") << parcel(7001) << true << QByteArray("old");
        QTest::newRow("OTP no text") << QByteArray("old") << otp(12) << false << QByteArray("old");
        QTest::newRow("no parcel") << QByteArray("old") << QJsonObject{{"OTP", QJsonValue()}} << false
                                   << QByteArray("old");
        QTest::newRow("OTP a few bytes") << QByteArray("old") << otp(base64("fresh")) << false << QByteArray("old");
        // 63 and 65 bytes bracket the required 64. One byte short is tried with no digest stored,
        // so a refusal must not create a row.
        QTest::newRow("OTP one byte short") << QByteArray("none") << otp(base64(digest.left(63))) << false
                                            << QByteArray("none");
        QTest::newRow("OTP one byte long") << QByteArray("old") << otp(base64(digest + 'x')) << false
                                           << QByteArray("old");
        // The same length as a digest's base64, 88 characters, but no valid base64, so the length
        // alone is not enough.
        QTest::newRow("OTP no base64") << QByteArray("old") << otp(QString(88, QChar('!'))) << false
                                       << QByteArray("old");
        QTest::newRow("OTP with text around the base64")
            << QByteArray("old") << otp(QStringLiteral("code:") + base64(digest).toString()) << false << QByteArray("old");
        // The parcel Id must be a whole number, and the Parcel object must hold an Id, even when
        // only a clear is asked for.
        QTest::newRow("parcel with a fraction")
            << QByteArray("old") << QJsonObject{{"Parcel", QJsonObject{{"Id", 7001.5}}}, {"OTP", QJsonValue()}} << false
            << QByteArray("old");
        QTest::newRow("parcel without its Id") << QByteArray("old") << QJsonObject{{"Parcel", QJsonObject()}, {"OTP", QJsonValue()}}
                                               << false << QByteArray("old");
    }
    void updateOtp()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QJsonObject, params);
        QFETCH(bool, succeeds);
        QFETCH(QByteArray, after);
        ParcelRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        // The bytes are written as an SQL blob literal from their hex, so "old" is stored as three
        // raw bytes.
        if (stored != "none")
            rig.database.exec(QStringLiteral("INSERT INTO ParcelOTP VALUES (7001, x'%1')").arg(QString::fromLatin1(stored.toHex())));
        // Another parcel's digest stays whatever happens.
        rig.database.exec("INSERT INTO ParcelOTP VALUES (7002, x'99')");

        const QJsonObject reply = rig.master.callAndWait(kUpdate, params);
        if (succeeds) {
            // contains tells a missing result apart from a null one, since value() of a missing
            // key is undefined.
            QVERIFY(reply.contains("result"));
            QCOMPARE(reply.value("result"), QJsonValue());
        } else {
            QCOMPARE(reply.value("error").toObject(), kServerError);
        }
        QCOMPARE(rig.otp(7001), after);
        QCOMPARE(rig.otp(7002), QByteArray::fromHex("99"));
        // No pickup row is made, whether the digest is set, cleared or refused.
        QCOMPARE(rig.count("SELECT count(*) FROM ParcelPickup"), 0);
    }

    // A cancel by state and assignments: only a parcel not yet in a door
    // and not yet gone is cancelled, with a new history row; a cancelled
    // one is answered OK again without one.
    void cancel_data()
    {
        QTest::addColumn<int>("state");
        // "live", "soft-deleted" or "" for none.
        QTest::addColumn<QString>("assignment");
        // The text expected as the call's result, never an error object.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("stateAfter");
        // How many history rows the cancel adds.
        QTest::addColumn<int>("newHistoryRows");
        const int deleted = int(DB::ParcelPickupState::Deleted);
        QTest::newRow("new") << int(DB::ParcelPickupState::New) << "" << "OK" << deleted << 1;
        // A soft-removed assignment does not hold the parcel in a door, so this pickup in Loading
        // is cancelled. With a live assignment it is kept and answered HasAssignments.
        QTest::newRow("loading, assignment removed")
            << int(DB::ParcelPickupState::Loading) << "soft-deleted" << "OK" << deleted << 1;
        QTest::newRow("ready") << int(DB::ParcelPickupState::Ready) << "" << "OK" << deleted << 1;
        QTest::newRow("modified") << int(DB::ParcelPickupState::Modified) << "" << "OK" << deleted << 1;
        QTest::newRow("loading, in a door") << int(DB::ParcelPickupState::Loading) << "live" << "HasAssignments"
                                            << int(DB::ParcelPickupState::Loading) << 0;
        QTest::newRow("already cancelled") << deleted << "" << "OK" << deleted << 0;
        // Finished, PickedUp and PickedUpError each get a row named by their int value. All are
        // refused with NotAllowedInvalidState and left unchanged.
        for (const auto gone : {DB::ParcelPickupState::Finished, DB::ParcelPickupState::PickedUp,
                                DB::ParcelPickupState::PickedUpError}) {
            QTest::addRow("gone %d", int(gone)) << int(gone) << "" << "NotAllowedInvalidState" << int(gone) << 0;
        }
    }
    void cancel()
    {
        QFETCH(int, state);
        QFETCH(QString, assignment);
        QFETCH(QString, answer);
        QFETCH(int, stateAfter);
        QFETCH(int, newHistoryRows);
        ParcelRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        const int id = ServiceRecords::addPickup(7001, DB::ParcelPickupState(state));
        if (!assignment.isEmpty()) {
            // Adds one door and assigns this pickup to it; the soft-deleted case then removes that
            // assignment softly.
            const int assigned = ServiceRecords::addAssignment(ServiceRecords::addDoor(1), id);
            if (assignment == "soft-deleted")
                DB::ParcelDoorAssignment::findByPk(assigned)->remove(DB::RemoveMode::SOFT);
        }
        // Counted after the setup, so only rows written by the cancel change the comparison.
        const int history = rig.historyRows(id);

        // The cancel names the master's parcel Id 7001, not the pickup Id.
        QCOMPARE(rig.master.callAndWait(kCancel, parcel(7001)).value("result"), QJsonValue(answer));
        const auto pickup = DB::ParcelPickup::findByPk(id);
        QCOMPARE(int(pickup->getState()), stateAfter);
        QCOMPARE(rig.historyRows(id), history + newHistoryRows);
        if (newHistoryRows > 0) {
            const auto latest = DB::ParcelPickupHistory::getLatestHistory(id);
            QCOMPARE(latest->getState(), DB::ParcelPickupState::Deleted);
            QCOMPARE(latest->getAgentType(), DB::ParcelPickupAgentType::SourceCode);
            // Asked again: already cancelled.
            QCOMPARE(rig.master.callAndWait(kCancel, parcel(7001)).value("result"), QJsonValue("OK"));
            // The second cancel answers OK without adding a history row.
            QCOMPARE(rig.historyRows(id), history + newHistoryRows);
        }
    }

    // A parcel the locker does not know, a save that fails, and params the
    // call cannot read.
    void cancelOtherAnswers()
    {
        ParcelRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        // This pickup for parcel 7001 must stay New through every call below.
        const int id = ServiceRecords::addPickup(7001);
        // An unknown parcel is answered as a result, not an error, and pickup 7001 is untouched.
        QCOMPARE(rig.master.callAndWait(kCancel, parcel(7002)).value("result"), QJsonValue("ParcelPickupNotFound"));
        // A parcel key with a fraction names no parcel, not parcel 7001.
        QCOMPARE(rig.master.callAndWait(kCancel, QJsonObject{{"Parcel", QJsonObject{{"Id", 7001.5}}}})
                     .value("error")
                     .toObject(),
                 kServerError);
        QCOMPARE(DB::ParcelPickup::findByPk(id)->getState(), DB::ParcelPickupState::New);

        // The trigger aborts every UPDATE on ParcelPickup, so saving the Deleted state fails. The
        // call then answers Error, and no history row is left from the failed cancel.
        rig.database.exec("CREATE TRIGGER keep_pickups BEFORE UPDATE ON ParcelPickup "
                          "BEGIN SELECT RAISE(ABORT, 'pickups kept'); END");
        QCOMPARE(rig.master.callAndWait(kCancel, parcel(7001)).value("result"), QJsonValue("Error"));
        QCOMPARE(DB::ParcelPickup::findByPk(id)->getState(), DB::ParcelPickupState::New);
        QCOMPARE(rig.historyRows(id), 1);

        // An empty object, Parcel given as a number instead of an object, and an array: each is
        // refused with the server error.
        for (const QJsonValue& params : {QJsonValue(QJsonObject()), QJsonValue(QJsonObject{{"Parcel", 7001}}),
                                         QJsonValue(QJsonArray{parcel(7001)})})
            QCOMPARE(rig.master.callAndWait(kCancel, params).value("error").toObject(), kServerError);
    }
};

QTEST_GUILESS_MAIN(tst_ParcelCalls)
#include "tst_parcelcalls.moc"
