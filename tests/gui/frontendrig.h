#pragma once

// The touch interface's objects on a cabinet: the door rig of tests/doors (a
// fresh database from the schema, the real board controller over a pty with
// the scripted board, the door manager) with the parcel manager over its
// door manager, and the rows the master would store: parcels with their
// one-time codes and volume labels, door assignments, PIN records.
//
//     FrontEndTest::FrontEndRig rig;
//     const int door = rig.addDoor(DoorTest::DoorRow("1", DB::DoorType::Internal, {DoorTest::aux(5)}));
//     const int pickup = FrontEndTest::addPickup(FrontEndTest::PickupRow("P1").withCode("123456"));
//     FrontEndTest::assign(pickup, door);
//     QVERIFY(rig.start());                          // door manager loaded, parcel manager made
//     rig.parcels->search("P1");
//
// MasterLink (at the end) is a real master on loopback with the locker's
// link to it, for the master's calls.

#include "doors/doorrig.h"

#include "cluster/clusternetwork.h"
#include "db/guards.h"
#include "db/keyvalue.h"
#include "db/records/access.h"
#include "db/records/parceldoorassignment.h"
#include "db/records/parcelotp.h"
#include "db/records/parcelpickup.h"
#include "db/records/parcelpickuphistory.h"
#include "db/records/parcelvolume.h"
#include "gui/parceldoor.h"
#include "gui/parcelmanager.h"
#include "services/bcrypt.h"
#include "services/useraccounts.h"
#include "support/accessrecords.h"
#include "support/cluster/testmaster.h"
#include "support/linkintervals.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QTest>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace FrontEndTest {

using namespace std::chrono_literals;

const QByteArray kOtpSalt = "salt of the one-time codes";
const QString kMaintenanceSalt = QStringLiteral("$2y$04$Q9ntXvYbOHpW3cLd1sJk2u");
const QString kSecuritySalt = QStringLiteral("$2y$04$R7aXzLq0VbN4mTe8wYhG5e");
// Couriers hash their PINs under salts of their own.
const QString kCourierSalt = QStringLiteral("$2y$04$T2bYuNw1XcO5pQf9zAiH6f");

// A parcel as the master announces it: PickupRow("P1").inState(Ready).withCode("123456").
struct PickupRow
{
    explicit PickupRow(QString number) : number(std::move(number)) {}
    PickupRow& inState(DB::ParcelPickupState value)
    {
        state = value;
        return *this;
    }
    PickupRow& withCode(QByteArray code)
    {
        otp = std::move(code);
        return *this;
    }
    PickupRow& withVolume(QString label)
    {
        volumes << std::move(label);
        return *this;
    }
    PickupRow& unpaid(QString amount)
    {
        payment = DB::PaymentStatus::Pending;
        paymentAmount = std::move(amount);
        return *this;
    }
    PickupRow& withoutHistory()
    {
        history = false;
        return *this;
    }

    QString number;
    DB::ParcelPickupState state = DB::ParcelPickupState::Ready;
    DB::optional<DB::PaymentStatus> payment;
    QString paymentAmount;
    QByteArray otp;
    QStringList volumes;
    // A pickup the master made carries no history of the locker's.
    bool history = true;
};

inline int nextParcelId()
{
    static int id = 500;
    return ++id;
}

// Stores the pickup with its code digest and volume labels; its Id.
inline int addPickup(const PickupRow& row)
{
    const int parcelId = nextParcelId();
    auto pickup = DB::ParcelPickup::create();
    pickup->setParcelId(parcelId);
    pickup->setNumber(row.number);
    pickup->setState(row.state);
    pickup->setPaymentStatus(row.payment);
    if (!row.paymentAmount.isNull())
        pickup->setPaymentAmount(row.paymentAmount);
    pickup->setAgentType(DB::ParcelPickupAgentType::SourceCode);
    {
        DB::DBSync sync(!row.history);
        pickup->save();
    }
    if (!row.otp.isNull()) {
        auto otp = DB::ParcelOTP::create();
        otp->setParcelPk(DB::ParcelPk(parcelId));
        const QByteArray digest = QCryptographicHash::hash(row.otp + kOtpSalt, QCryptographicHash::Sha512);
        otp->setValueFromJson(QString::fromLatin1(digest.toBase64()));
        otp->save();
    }
    for (const QString& label : row.volumes) {
        auto volume = DB::ParcelVolume::create();
        volume->setPropertiesFromJson(QJsonObject{{"ParcelId", parcelId}, {"Volume", label}});
        volume->save();
    }
    return pickup->getId();
}

// Gives the door to the pickup; the assignment's Id.
inline int assign(int pickupId, int doorId, bool deleted = false)
{
    auto assignment = DB::ParcelDoorAssignment::create();
    assignment->setDoorId(doorId);
    assignment->setParcelPickupId(pickupId);
    assignment->setIsDeleted(deleted);
    assignment->save();
    return assignment->getId();
}

inline QString bcryptHash(const QString& pin, const QString& salt)
{
    char hash[BCRYPT_HASHSIZE] = {};
    if (bcrypt_hashpw(pin.toUtf8().constData(), salt.toUtf8().constData(), hash) != 0)
        throw std::runtime_error("test hash refused");
    return QString::fromLatin1(hash);
}

inline void addCourier(int id, const QString& number, const QString& pin)
{
    TestSupport::storeAccess(QStringLiteral("LockerTransporterPin"), id, bcryptHash(pin, kCourierSalt), number);
}

inline void addMaintenancePin(int id, const QString& pin)
{
    TestSupport::storeAccess(QStringLiteral("LockerMaintenancePin"), id, bcryptHash(pin, kMaintenanceSalt));
}

inline void addSecurityPin(int id, const QString& pin)
{
    TestSupport::storeAccess(QStringLiteral("LockerSecurityPin"), id, bcryptHash(pin, kSecuritySalt));
}

inline std::vector<std::unique_ptr<DB::ParcelPickupHistory>> historyOf(int pickupId)
{
    std::vector<std::unique_ptr<DB::ParcelPickupHistory>> rows;
    DB::ParcelPickupHistory::getAll(
        [&](std::unique_ptr<DB::ParcelPickupHistory> row) {
            if (row->getParcelPickupId() == pickupId)
                rows.push_back(std::move(row));
        },
        {DB::OrderByField("Id")}, -1, 0);
    return rows;
}

inline std::unique_ptr<DB::ParcelDoorAssignment> assignmentRow(int id)
{
    return DB::ParcelDoorAssignment::findByPk(id, DB::Flag::IncludeDeleted);
}

// The parcel door timings of the tests: a confirmation check soon enough to
// wait for.
inline ParcelDoorTimings fastParcelDoorTimings()
{
    ParcelDoorTimings timings;
    timings.openConfirm = 1500ms;
    return timings;
}

class FrontEndRig : public DoorTest::DoorRig
{
public:
    FrontEndRig()
    {
        if (!database.isValid())
            return;
        setting(QStringLiteral("parcel.otp_salt"), QString::fromLatin1(kOtpSalt));
        setting(QString::fromLatin1(UserAccounts::kMaintenanceSaltKey), kMaintenanceSalt);
        setting(QString::fromLatin1(UserAccounts::kSecuritySaltKey), kSecuritySalt);
    }
    ~FrontEndRig() override { parcels.reset(); }

    // The door manager loaded from the store, and the parcel manager on it.
    bool start()
    {
        if (!database.isValid() || !startManager())
            return false;
        parcels = std::make_unique<Kelvora::GUI::ParcelManager>(*manager, nullptr, parcelDoorTimings);
        return true;
    }

    ParcelDoorTimings parcelDoorTimings = fastParcelDoorTimings();
    std::unique_ptr<Kelvora::GUI::ParcelManager> parcels;
};

// A real master on loopback and the locker's link to it, both sides
// accepted. Made after the rig, whose database the link uses.
class MasterLink
{
public:
    bool connect(int timeoutMs = 10000)
    {
        if (!master.isValid())
            return false;
        // The program's own intervals, as the doors of the rig run: the
        // master's calls are answered long before any of them ends.
        const TestSupport::LinkIntervals intervals;
        link = std::make_unique<ClusterNetwork::Manager>(QStringLiteral("SERIAL-1"), master.host(), master.port(),
                                                         false, intervals.link);
        link->enable_master_connect();
        if (!master.waitForRequest(QStringLiteral("ClusterNetwork.notify_is_accepted"), 1, timeoutMs))
            return false;
        master.callAndWait(QStringLiteral("ClusterNetwork.notify_is_accepted"));
        QDeadlineTimer deadline(timeoutMs);
        while (link->getState() != ClusterNetwork::Manager::AUTHENTICATED && !deadline.hasExpired())
            QTest::qWait(5);
        return link->getState() == ClusterNetwork::Manager::AUTHENTICATED;
    }

    TestSupport::TestMaster master;
    std::unique_ptr<ClusterNetwork::Manager> link;
};

} // namespace FrontEndTest
