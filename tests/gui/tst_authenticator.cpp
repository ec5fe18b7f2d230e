// The authenticator on the real door manager and board controller, with a
// clock the test moves: the six ways in, the attempt limits per kind and per
// courier, the login state, the access-log rows it writes with the context
// of the login, and the master's remote pickup over a real link on loopback.

#include "frontendrig.h"

#include "db/records/access.h"
#include "db/records/dooraccesslog.h"
#include "doors/door.h"
#include "gui/access.h"
#include "gui/authenticator.h"
#include "gui/parcel.h"
#include "gui/parcelmanager.h"
#include "gui/qmlregistration.h"
#include "support/messagecapture.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <set>

using namespace FrontEndTest;
using DoorTest::aux;
using DoorTest::DoorRow;

namespace {

// The remote pickup method that the master calls. Every remote test sends it through the test
// master's call, which does not block, or callAndWait, which does.
const QString kRemoteLogin = QStringLiteral("ParcelManager::request_client_login_with_parcel_pickup");

// Puts the pickup's Id inside a ParcelPickup object, e.g. 7 gives {"ParcelPickup": {"Id": 7}}.
// remoteLoginMalformed sends shapes that differ from this one.
QJsonObject remoteLoginParams(int pickupId)
{
    return QJsonObject{{"ParcelPickup", QJsonObject{{"Id", pickupId}}}};
}

// Door 1 (board 5, no sensor), door 2 (board 6, with sensor); parcel P1
// with code 123456 in door 1, parcel P2 (code 654321) in door 2; couriers
// 1001 (access 17, PIN 4321) and 99999999 (access 18, PIN 0000), the
// maintenance PIN 1234 (access 21) and the security PIN 907733 (access 31).
struct Fixture
{
    // The rows are stored before start(), so the door manager and the authenticator find them when
    // they are made. addDoor returns the door's Id, which assign then uses. Courier 99999999 with
    // access 18 is the one the tests treat as the customer-deposit courier.
    Fixture()
    {
        door1 = rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
        door2 = rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(6)}).withSensor(aux(6)));
        pickup1 = addPickup(PickupRow("P1").withCode("123456"));
        pickup2 = addPickup(PickupRow("P2").withCode("654321"));
        assignment1 = assign(pickup1, door1);
        assignment2 = assign(pickup2, door2);
        addCourier(17, QStringLiteral("1001"), QStringLiteral("4321"));
        addCourier(18, QStringLiteral("99999999"), QStringLiteral("0000"));
        addMaintenancePin(21, QStringLiteral("1234"));
        addSecurityPin(31, QStringLiteral("907733"));
    }

    // The cabinet running and the authenticator on it; with the master when
    // asked for.
    bool start(bool withMaster = false)
    {
        // False when the rig's database is invalid or the door manager does not start. The
        // caller's QVERIFY stops the test there.
        if (!rig.start())
            return false;
        // The master link is made only on request, and after the rig, because the link uses the
        // rig's database. Without it the authenticator gets a null link.
        if (withMaster) {
            master = std::make_unique<MasterLink>();
            if (!master->connect())
                return false;
        }
        // The clock lambda reads the fixture's now, so a test moves the limiters' time by changing
        // f.now. The authenticator is declared after rig, master and now, so it is destroyed
        // before everything it refers to.
        auth = std::make_unique<Authenticator>(*rig.parcels, master ? master->link.get() : nullptr, nullptr, nullptr,
                                               [this] { return now; });
        // Each signal becomes one text event in emission order, so the tests can compare whole
        // sequences, e.g. {"failed", "tooManyRetries 30"}.
        connect(&Authenticator::authenticatedParcel, [this](Parcel* parcel) { events << "parcel " + parcel->getNumber(); });
        connect(&Authenticator::authenticated, [this] { events << "courier"; });
        connect(&Authenticator::authenticatedMaintenace, [this] { events << "maintenance"; });
        connect(&Authenticator::authenticationFailed, [this] { events << "failed"; });
        connect(&Authenticator::requestClientLogin, [this](const QString& number) { events << "remote " + number; });
        connect(&Authenticator::tooManyRetries,
                [this](qlonglong seconds) { events << QStringLiteral("tooManyRetries %1").arg(seconds); });
        // The door manager's own rows are announced; the authenticator's are not.
        QObject::connect(rig.manager.get(), &DoorManager::doorAccessLogOccurred, auth.get(),
                         [this](int id) { managerRows.insert(id); });
        // The door manager's announced rows are recorded only from here on, so authenticatorRows
        // can tell whose rows are whose only for openings that happen after start().
        return true;
    }

    // One attempt at a kind of login ("parcel", "maintenance", "courier",
    // "payment"), with the right or a wrong code; an accepted payment code
    // shows among the events as "payment".
    void attempt(const QString& kind, bool right)
    {
        // The right codes match the fixture's stored rows: code 123456 belongs to P1, PIN 1234 to
        // maintenance, 4321 to courier 1001. Any other kind is taken as a payment code, where
        // 907733 is the stored security PIN.
        if (kind == "parcel") {
            auth->authenticateParcel(right ? QStringLiteral("123456") : QStringLiteral("999999"));
        } else if (kind == "maintenance") {
            auth->authenticateMaintenance(right ? QStringLiteral("1234") : QStringLiteral("0000"));
        } else if (kind == "courier") {
            auth->authenticateCourier(QStringLiteral("1001"), right ? QStringLiteral("4321") : QStringLiteral("0"));
        } else {
            // paymentCode hands the caller an Access, or null on refusal. Refusals emit no
            // "failed", so an accepted payment code shows only through this event.
            const std::unique_ptr<Access> access(
                auth->paymentCode(right ? QStringLiteral("907733") : QStringLiteral("0")));
            if (access)
                events << "payment";
        }
    }

    // The slot's context object is auth itself, so each connection ends when the authenticator is
    // destroyed.
    template <typename Signal, typename Slot> void connect(Signal signal, Slot slot)
    {
        QObject::connect(auth.get(), signal, auth.get(), slot);
    }

    // Swapping with an empty list returns everything since the last take and clears the list. Each
    // check therefore sees only the events of the steps since the one before.
    QStringList takeEvents()
    {
        QStringList taken;
        taken.swap(events);
        return taken;
    }

    // The rows the authenticator wrote, in order.
    std::vector<std::unique_ptr<DB::DoorAccessLog>> authenticatorRows() const
    {
        // Reads every access-log row in Id order and keeps those whose Id the door manager never
        // announced. What is left is the rows the authenticator wrote.
        std::vector<std::unique_ptr<DB::DoorAccessLog>> rows;
        DB::DoorAccessLog::getAll(
            [&](std::unique_ptr<DB::DoorAccessLog> row) {
                if (!managerRows.count(row->getId()))
                    rows.push_back(std::move(row));
            },
            {DB::OrderByField("Id")}, -1, 0);
        return rows;
    }

    // Opens the door on request and waits until it has settled open.
    bool openDoor(const QString& number)
    {
        // The spy has to exist before open() is called, because the signal can come during the
        // opening. wait returns false if no state change comes within 20 s.
        QSignalSpy settled(rig.manager.get(), &DoorManager::doorStateChanged);
        rig.door(number)->open();
        return settled.wait(20000);
    }

    // The board is the aux board given in DoorRow; door 1 sits on board 5. Here the spy is on the
    // door itself, so only its own state change ends the wait.
    bool closeDoor(int board, const QString& number)
    {
        QSignalSpy settled(rig.door(number), &Door::doorStateChanged);
        rig.closeByHand(board);
        return settled.wait(20000);
    }

    // Declared first, so the rig's database exists when the constructor stores rows, and the rig
    // is destroyed last.
    FrontEndRig rig;
    std::unique_ptr<MasterLink> master;
    // Starts at real UTC time because the access-log rows are checked against the wall clock; the
    // limiters see only the moves the tests add.
    QDateTime now = QDateTime::currentDateTimeUtc();
    std::unique_ptr<Authenticator> auth;
    QStringList events;
    // Ids of the rows the door manager announced through doorAccessLogOccurred.
    std::set<int> managerRows;
    // Ids of the stored rows, filled in by the constructor; the tests compare log rows against
    // them.
    int door1 = 0;
    int door2 = 0;
    int pickup1 = 0;
    int pickup2 = 0;
    int assignment1 = 0;
    int assignment2 = 0;
};

} // namespace

class TestAuthenticator : public QObject
{
    Q_OBJECT

private slots:
    // The QML types are registered once for the whole run, before the first test. Both the
    // property read as Parcel* and the QML test depend on them.
    void initTestCase() { Gui::registerQmlTypes(); }

    void parcelCode_data();
    void parcelCode();
    void parcelCodesMeetAGrowingDelay();
    void emptyParcelCodeIsNoGuess();
    void parcelCountStartsAfreshAfterAQuietSpell();
    void maintenanceLocksAfterThreeFailures();
    void lockRunsOut();
    void successResetsTheCount();
    void limitSettings_data();
    void limitSettings();
    void kindsCountApart_data();
    void kindsCountApart();
    void courierLocksPerIdentifier();
    void courierWithoutPin_data();
    void courierWithoutPin();
    void customerDepositOutlivesWrongPins_data();
    void customerDepositOutlivesWrongPins();
    void paymentCode();
    void loginsKeepEachOther();
    void accessLogOfAParcelLogin();
    void accessLogOfCourierAndMaintenance();
    void accessLogOfAFailedOpening_data();
    void accessLogOfAFailedOpening();
    void accessLogTemperature_data();
    void accessLogTemperature();
    void remoteLoginAnswers();
    void remoteLoginAccepted();
    void remoteLoginOccupied();
    void remoteLoginMalformed();
    void qmlReadsWhatTheAuthenticatorKeeps();
};

// An empty number means the code must fail. P3 is stored only by parcelCode, as Finished with code
// 111111, and it still logs in by code.
void TestAuthenticator::parcelCode_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("number");
    QTest::newRow("code of P1") << "123456" << "P1";
    QTest::newRow("code of a finished parcel") << "111111" << "P3";
    QTest::newRow("unknown code") << "999999" << "";
    QTest::newRow("empty code") << "" << "";
}

void TestAuthenticator::parcelCode()
{
    QFETCH(QString, code);
    QFETCH(QString, number);
    Fixture f;
    // Stored before start() like the fixture's rows.
    addPickup(PickupRow("P3").inState(DB::ParcelPickupState::Finished).withCode("111111"));
    QVERIFY(f.start());
    // A parcel logged in before is dropped whatever the outcome.
    f.auth->authenticateParcel(QStringLiteral("654321"));
    // P2 is logged in first, so each row also shows what happens to an earlier parcel.
    QCOMPARE(f.auth->getParcel()->getNumber(), QStringLiteral("P2"));
    f.takeEvents();

    f.auth->authenticateParcel(code);
    // A failed code leaves no parcel at all: P2 is dropped too.
    if (number.isEmpty()) {
        QCOMPARE(f.takeEvents(), QStringList{"failed"});
        QCOMPARE(f.auth->getParcel(), nullptr);
        return;
    }
    QCOMPARE(f.takeEvents(), QStringList{"parcel " + number});
    Parcel* parcel = f.auth->getParcel();
    QVERIFY(parcel);
    QCOMPARE(parcel->getNumber(), number);
    QCOMPARE(f.auth->property("parcel").value<Parcel*>(), parcel);
    // Only P1 has an assignment, to door 1. P3 has none, so it reports 0 associated doors.
    QCOMPARE(parcel->getAssociatedDoors(), number == "P1" ? 1u : 0u);
    QVERIFY(!f.auth->isRemoteLogin());
}

// Four wrong codes are free; from the fifth on each failure delays the next
// check, twice as long each time, and the right code within a delay is not
// checked. The right code after it resets the count.
void TestAuthenticator::parcelCodesMeetAGrowingDelay()
{
    // Worked through: the fifth failure locks for 30 s. At 20 s the right code is refused
    // unchecked, with 10 s left. At 30 s a failure locks for 60, after 60 more another locks for
    // 120. After those 120 s the right code logs in and the count goes back to 0.
    Fixture f;
    QVERIFY(f.start());
    for (int i = 0; i < 4; ++i)
        f.attempt("parcel", false);
    QCOMPARE(f.takeEvents(), (QStringList{"failed", "failed", "failed", "failed"}));
    f.attempt("parcel", false);
    QCOMPARE(f.takeEvents(), (QStringList{"failed", "tooManyRetries 30"}));

    f.now = f.now.addSecs(20);
    f.attempt("parcel", true);
    QCOMPARE(f.takeEvents(), QStringList{"tooManyRetries 10"});
    QCOMPARE(f.auth->getParcel(), nullptr);

    f.now = f.now.addSecs(10);
    f.attempt("parcel", false);
    QCOMPARE(f.takeEvents(), (QStringList{"failed", "tooManyRetries 60"}));
    f.now = f.now.addSecs(60);
    f.attempt("parcel", false);
    QCOMPARE(f.takeEvents(), (QStringList{"failed", "tooManyRetries 120"}));

    f.now = f.now.addSecs(120);
    f.attempt("parcel", true);
    QCOMPARE(f.takeEvents(), QStringList{"parcel P1"});
    QCOMPARE(f.auth->parcelEntry().attempts, 0);
    f.attempt("parcel", false);
    QCOMPARE(f.takeEvents(), QStringList{"failed"});
}

// Confirm on an empty field is refused, but it is no wrong code: the fifth
// wrong code still comes after four.
void TestAuthenticator::emptyParcelCodeIsNoGuess()
{
    // A null QString and an empty literal are both refused without being counted: the attempts
    // stay at 4 after them.
    Fixture f;
    QVERIFY(f.start());
    for (int i = 0; i < 4; ++i)
        f.attempt("parcel", false);
    f.takeEvents();
    f.auth->authenticateParcel(QString());
    f.auth->authenticateParcel(QStringLiteral(""));
    QCOMPARE(f.takeEvents(), (QStringList{"failed", "failed"}));
    QCOMPARE(f.auth->parcelEntry().attempts, 4);
    f.attempt("parcel", false);
    QCOMPARE(f.takeEvents(), (QStringList{"failed", "tooManyRetries 30"}));
}

// Long after a lock, a wrong code costs no one a doubled wait: once no code
// has failed for longer than the longest delay, the count starts afresh.
void TestAuthenticator::parcelCountStartsAfreshAfterAQuietSpell()
{
    // Had the count gone on from 5, the sixth failure would lock for 60 s. After 14 quiet minutes
    // four failures lock nothing, so the count started again from zero.
    Fixture f;
    QVERIFY(f.start());
    for (int i = 0; i < 5; ++i)
        f.attempt("parcel", false);
    QCOMPARE(f.takeEvents().last(), QStringLiteral("tooManyRetries 30"));

    f.now = f.now.addSecs(14 * 60);
    for (int i = 0; i < 4; ++i)
        f.attempt("parcel", false);
    QCOMPARE(f.takeEvents(), (QStringList{"failed", "failed", "failed", "failed"}));
    f.attempt("parcel", true);
    QCOMPARE(f.takeEvents(), QStringList{"parcel P1"});
}

// The third wrong PIN fails and locks; within the lock even the right PIN
// is not checked.
void TestAuthenticator::maintenanceLocksAfterThreeFailures()
{
    // By default maintenance allows three tries and locks for 600 s. After 100 s of the lock, 500
    // s remain, and the right PIN leaves no maintenance login.
    Fixture f;
    QVERIFY(f.start());
    f.auth->authenticateMaintenance(QStringLiteral("1111"));
    f.auth->authenticateMaintenance(QStringLiteral("2222"));
    QCOMPARE(f.takeEvents(), (QStringList{"failed", "failed"}));
    f.auth->authenticateMaintenance(QStringLiteral("3333"));
    QCOMPARE(f.takeEvents(), (QStringList{"failed", "tooManyRetries 600"}));

    f.now = f.now.addSecs(100);
    f.auth->authenticateMaintenance(QStringLiteral("1234"));
    QCOMPARE(f.takeEvents(), QStringList{"tooManyRetries 500"});
    QCOMPARE(f.auth->getMaintenance(), nullptr);
}

void TestAuthenticator::lockRunsOut()
{
    // At exactly 600 s the lock is over. Two failures after it do not lock, which shows the count
    // was back at 0, and the right PIN then logs in.
    Fixture f;
    QVERIFY(f.start());
    for (int i = 0; i < 3; ++i)
        f.auth->authenticateMaintenance(QStringLiteral("0000"));
    f.now = f.now.addSecs(600);
    f.takeEvents();
    // Unlocked with the count at 0: three more failures lock again.
    f.auth->authenticateMaintenance(QStringLiteral("0000"));
    f.auth->authenticateMaintenance(QStringLiteral("0000"));
    QCOMPARE(f.takeEvents(), (QStringList{"failed", "failed"}));
    f.auth->authenticateMaintenance(QStringLiteral("1234"));
    QCOMPARE(f.takeEvents(), QStringList{"maintenance"});
    QCOMPARE(f.auth->getMaintenance()->getId(), 21);
    QCOMPARE(f.auth->maintenanceEntry().attempts, 0);
}

// Had the success not reset the count, the two failures after it would have been the fourth and
// fifth and would have locked.
void TestAuthenticator::successResetsTheCount()
{
    Fixture f;
    QVERIFY(f.start());
    f.auth->authenticateCourier(QStringLiteral("1001"), QStringLiteral("1"));
    f.auth->authenticateCourier(QStringLiteral("1001"), QStringLiteral("2"));
    f.auth->authenticateCourier(QStringLiteral("1001"), QStringLiteral("4321"));
    QCOMPARE(f.takeEvents(), (QStringList{"failed", "failed", "courier"}));
    QCOMPARE(f.auth->courierEntry(QStringLiteral("1001")).attempts, 0);
    f.auth->authenticateCourier(QStringLiteral("1001"), QStringLiteral("1"));
    f.auth->authenticateCourier(QStringLiteral("1001"), QStringLiteral("2"));
    QCOMPARE(f.takeEvents(), (QStringList{"failed", "failed"}));
}

// Each row stores the kind's n_tries and timeout settings. A value that is not a number acts like
// 0: "three" locks at the first failure, "soon" locks for 0 s, and after a 0 s lock the right PIN
// is accepted. Payment refusals emit no "failed", so only the lock shows.
void TestAuthenticator::limitSettings_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("tries");
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<QStringList>("firstFailure");
    QTest::addColumn<QStringList>("rightPinAfterIt");
    QTest::newRow("no tries") << "maintenance" << "0" << "600" << QStringList{"failed", "tooManyRetries 600"}
                              << QStringList{"tooManyRetries 600"};
    QTest::newRow("tries no number") << "maintenance" << "three" << "60"
                                     << QStringList{"failed", "tooManyRetries 60"}
                                     << QStringList{"tooManyRetries 60"};
    QTest::newRow("one try, no time-out") << "maintenance" << "1" << "0"
                                          << QStringList{"failed", "tooManyRetries 0"}
                                          << QStringList{"maintenance"};
    QTest::newRow("time-out no number") << "maintenance" << "1" << "soon"
                                        << QStringList{"failed", "tooManyRetries 0"}
                                        << QStringList{"maintenance"};
    QTest::newRow("five tries") << "maintenance" << "5" << "600" << QStringList{"failed"}
                                << QStringList{"maintenance"};
    // Each kind reads its own keys: with the defaults the first failure
    // would lock nothing.
    QTest::newRow("payment keys") << "payment" << "1" << "45" << QStringList{"tooManyRetries 45"}
                                  << QStringList{"tooManyRetries 45"};
    // For the parcel kind the timeout key sets the length of the first lock of its growing delay:
    // 45 here.
    QTest::newRow("courier keys") << "courier" << "1" << "45" << QStringList{"failed", "tooManyRetries 45"}
                                  << QStringList{"tooManyRetries 45"};
    QTest::newRow("parcel keys") << "parcel" << "1" << "45" << QStringList{"failed", "tooManyRetries 45"}
                                 << QStringList{"tooManyRetries 45"};
}

// The settings are stored before the authenticator is made.
void TestAuthenticator::limitSettings()
{
    QFETCH(QString, kind);
    QFETCH(QString, tries);
    QFETCH(QString, timeout);
    QFETCH(QStringList, firstFailure);
    QFETCH(QStringList, rightPinAfterIt);
    Fixture f;
    DB::Settings::setValue(QStringLiteral("Authenticator::%1::n_tries").arg(kind), tries);
    DB::Settings::setValue(QStringLiteral("Authenticator::%1::timeout").arg(kind), timeout);
    QVERIFY(f.start());
    f.attempt(kind, false);
    QCOMPARE(f.takeEvents(), firstFailure);
    f.attempt(kind, true);
    QCOMPARE(f.takeEvents(), rightPinAfterIt);
}

// A kind locked by its failures leaves every other kind free.
void TestAuthenticator::kindsCountApart_data()
{
    // Five failures lock every kind: payment and maintenance lock at their third failure, parcel
    // codes at their fifth. The right attempt after them is expected to meet the lock.
    QTest::addColumn<QString>("locked");
    QTest::addColumn<QString>("other");
    QTest::addColumn<QString>("accepted");
    QTest::newRow("payment codes, then maintenance") << "payment" << "maintenance" << "maintenance";
    QTest::newRow("maintenance PINs, then a payment code") << "maintenance" << "payment" << "payment";
    QTest::newRow("one-time codes, then maintenance") << "parcel" << "maintenance" << "maintenance";
    QTest::newRow("maintenance PINs, then a one-time code") << "maintenance" << "parcel" << "parcel P1";
}

void TestAuthenticator::kindsCountApart()
{
    QFETCH(QString, locked);
    QFETCH(QString, other);
    QFETCH(QString, accepted);
    Fixture f;
    QVERIFY(f.start());
    for (int i = 0; i < 5; ++i)
        f.attempt(locked, false);
    f.attempt(locked, true);
    QVERIFY2(f.takeEvents().last().startsWith("tooManyRetries"), "the first kind is locked");
    f.attempt(other, true);
    QCOMPARE(f.takeEvents(), QStringList{accepted});
}

// One count per courier identifier, shared by the PIN logins and the
// refused logins without PIN.
void TestAuthenticator::courierLocksPerIdentifier()
{
    // Two wrong PINs and one refused login without PIN make three failures for 1001, and with that
    // the lock for 600 s.
    Fixture f;
    QVERIFY(f.start());
    f.auth->authenticateCourier(QStringLiteral("1001"), QStringLiteral("1"));
    f.auth->authenticateCourier(QStringLiteral("1001"), QStringLiteral("2"));
    f.auth->authenticateCourierWithoutPin(QStringLiteral("1001"));
    QCOMPARE(f.takeEvents(), (QStringList{"failed", "failed", "failed", "tooManyRetries 600"}));
    f.auth->authenticateCourier(QStringLiteral("1001"), QStringLiteral("4321"));
    QCOMPARE(f.takeEvents(), QStringList{"tooManyRetries 600"});
    QCOMPARE(f.auth->getTransporter(), nullptr);

    // Every other identifier is free; so are the other kinds.
    f.auth->authenticateCourier(QStringLiteral("99999999"), QStringLiteral("0000"));
    f.auth->authenticateMaintenance(QStringLiteral("1234"));
    QCOMPARE(f.takeEvents(), (QStringList{"courier", "maintenance"}));
    QCOMPARE(f.auth->getTransporter()->getId(), 18);
    // An identifier that was never tried reports a count of 0.
    QCOMPARE(f.auth->courierEntry(QStringLiteral("1002")).attempts, 0);
}

// Without PIN only the customer-deposit courier logs in; any other
// identifier, stored courier or not, is a failed courier login.
void TestAuthenticator::courierWithoutPin_data()
{
    // The identifier is matched exactly: the deposit number with a trailing blank is refused, and
    // so is the empty identifier. An access of 0 means the login must fail.
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<int>("access");
    QTest::newRow("customer-deposit courier") << "99999999" << 18;
    QTest::newRow("a stored courier") << "1001" << 0;
    QTest::newRow("an unknown courier") << "2002" << 0;
    QTest::newRow("the deposit courier with a blank") << "99999999 " << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestAuthenticator::courierWithoutPin()
{
    QFETCH(QString, identifier);
    QFETCH(int, access);
    Fixture f;
    QVERIFY(f.start());
    f.auth->authenticateCourierWithoutPin(identifier);
    if (access) {
        QCOMPARE(f.takeEvents(), QStringList{"courier"});
        QCOMPARE(f.auth->getTransporter()->getId(), access);
    } else {
        QCOMPARE(f.takeEvents(), QStringList{"failed"});
        QCOMPARE(f.auth->getTransporter(), nullptr);
        // Each refusal is counted under the identifier exactly as typed, the empty one included.
        QCOMPARE(f.auth->courierEntry(identifier).attempts, 1);
    }
}

// Wrong PINs typed under the customer-deposit identifier lock its PIN
// logins, but the deposit login checks no PIN: it goes on letting customers
// in. Without the account it is refused, and counted nowhere.
void TestAuthenticator::customerDepositOutlivesWrongPins_data()
{
    // With the account removed, the deposit login has nothing to log in.
    QTest::addColumn<bool>("accountStored");
    QTest::newRow("the account stored") << true;
    QTest::newRow("no such account") << false;
}

void TestAuthenticator::customerDepositOutlivesWrongPins()
{
    // Access 18, the deposit courier's account, is removed for good before start() when the row
    // asks for it.
    QFETCH(bool, accountStored);
    Fixture f;
    if (!accountStored)
        DB::Access::findByPk(18)->remove(DB::RemoveMode::HARD);
    QVERIFY(f.start());
    // Three wrong PINs under the deposit identifier lock its PIN logins for 600 s.
    for (const char* pin : {"1", "2", "3"})
        f.auth->authenticateCourier(Authenticator::kCustomerDepositCourier, QString::fromLatin1(pin));
    QCOMPARE(f.takeEvents(), (QStringList{"failed", "failed", "failed", "tooManyRetries 600"}));

    // Each deposit login goes through the lock. With the account it logs in; without it, it fails.
    // In both cases the count stays at the three wrong PINs.
    for (int i = 0; i < 3; ++i) {
        f.auth->authenticateCourierWithoutPin(Authenticator::kCustomerDepositCourier);
        QCOMPARE(f.takeEvents(), QStringList{accountStored ? "courier" : "failed"});
    }
    if (accountStored)
        QCOMPARE(f.auth->getTransporter()->getId(), 18);
    else
        QCOMPARE(f.auth->getTransporter(), nullptr);
    QCOMPARE(f.auth->courierEntry(Authenticator::kCustomerDepositCourier).attempts, 3);
    // Its PIN logins stay locked.
    f.auth->authenticateCourier(Authenticator::kCustomerDepositCourier, QStringLiteral("0000"));
    QCOMPARE(f.takeEvents(), QStringList{"tooManyRetries 600"});
}

// A payment code produces no events on success, and the returned Access has no parent, so the
// caller owns it; here the unique_ptr does.
void TestAuthenticator::paymentCode()
{
    Fixture f;
    QVERIFY(f.start());
    const std::unique_ptr<Access> accepted(f.auth->paymentCode(QStringLiteral("907733")));
    QVERIFY(accepted);
    QCOMPARE(accepted->getId(), 31);
    QCOMPARE(accepted->parent(), nullptr);
    QCOMPARE(f.takeEvents(), QStringList());

    // Refusals show only as a null result, until the lock.
    QCOMPARE(f.auth->paymentCode(QStringLiteral("1")), nullptr);
    QCOMPARE(f.auth->paymentCode(QStringLiteral("2")), nullptr);
    QCOMPARE(f.takeEvents(), QStringList());
    // The third refusal reaches the default limit of three and locks for 600 s. Within the lock
    // even 907733 returns null.
    QCOMPARE(f.auth->paymentCode(QStringLiteral("3")), nullptr);
    QCOMPARE(f.takeEvents(), QStringList{"tooManyRetries 600"});
    QCOMPARE(f.auth->paymentCode(QStringLiteral("907733")), nullptr);
    QCOMPARE(f.takeEvents(), QStringList{"tooManyRetries 600"});
    // A maintenance PIN is no payment code.
    f.now = f.now.addSecs(600);
    // Once the lock is over, the maintenance PIN is refused as a payment code and does not log
    // maintenance in either.
    QCOMPARE(f.auth->paymentCode(QStringLiteral("1234")), nullptr);
    QCOMPARE(f.auth->getMaintenance(), nullptr);
}

// The parcel, maintenance and courier logins are kept side by side.
void TestAuthenticator::loginsKeepEachOther()
{
    Fixture f;
    QVERIFY(f.start());
    f.auth->authenticateParcel(QStringLiteral("123456"));
    f.auth->authenticateMaintenance(QStringLiteral("1234"));
    f.auth->authenticateCourier(QStringLiteral("1001"), QStringLiteral("4321"));
    QVERIFY(f.auth->getParcel());
    QCOMPARE(f.auth->getMaintenance()->getId(), 21);
    QCOMPARE(f.auth->getTransporter()->getId(), 17);
    // A failed login of one kind leaves the others.
    f.auth->authenticateCourier(QStringLiteral("1001"), QStringLiteral("0"));
    QCOMPARE(f.auth->getTransporter()->getId(), 17);

    // logout clears all three logins but leaves the limiter counts: courier 1001 still has its one
    // failure.
    f.auth->logout();
    QCOMPARE(f.auth->getParcel(), nullptr);
    QCOMPARE(f.auth->getMaintenance(), nullptr);
    QCOMPARE(f.auth->getTransporter(), nullptr);
    QCOMPARE(f.auth->courierEntry(QStringLiteral("1001")).attempts, 1);
}

// The customer opens the door: the authenticator's row next to the door
// manager's; the closing brings a row of the manager's only.
void TestAuthenticator::accessLogOfAParcelLogin()
{
    // After the state change, the latest history row of P1 is the one the log row must name.
    Fixture f;
    QVERIFY(f.start());
    f.auth->authenticateParcel(QStringLiteral("123456"));
    Parcel* parcel = f.auth->getParcel();
    parcel->setState(7, 3, 0);
    const int historyId = historyOf(f.pickup1).back()->getId();

    // One second of margin on each side, since the stored time may be cut to whole seconds.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    QVERIFY(f.openDoor(QStringLiteral("1")));
    QVERIFY(f.closeDoor(5, QStringLiteral("1")));
    auto rows = f.authenticatorRows();
    QCOMPARE(rows.size(), std::size_t(1));
    // The door manager writes one row for the opening and one for the closing; the authenticator
    // writes one, for the opening only.
    QCOMPARE(f.managerRows.size(), std::size_t(2));
    const DB::DoorAccessLog& row = *rows[0];
    QCOMPARE(row.getDoorId(), f.door1);
    QVERIFY(row.getWhen() >= before && row.getWhen() <= QDateTime::currentDateTimeUtc().addSecs(1));
    QCOMPARE(row.getWasRequested(), true);
    QCOMPARE(row.getDidOpen(), true);
    // Door 1 has no temperature sensor, and its row carries the value -999.9. In
    // accessLogTemperature a sensor in error leaves no value at all.
    QCOMPARE(*row.getDoorTemperature(), -999.9f);
    QCOMPARE(*row.getDoorAssignmentId(), f.assignment1);
    QCOMPARE(row.getParcelOTP(), true);
    QCOMPARE(row.getRemoteLogin(), false);
    QCOMPARE(*row.getParcelPickupStateId(), historyId);
    // A customer's code login carries no access Id.
    QVERIFY(!row.getAccessId());
}

// With both logged in the courier's access counts, and the pickup the
// courier last searched names the history row.
void TestAuthenticator::accessLogOfCourierAndMaintenance()
{
    // The first opening happens with only maintenance logged in: access 21, door 1's assignment,
    // no pickup state and no one-time code. Then the courier logs in with maintenance still logged
    // in, searches P2 and opens door 1 again. That row has the courier's access 17 and P2's latest
    // history, though door 1 holds P1.
    Fixture f;
    QVERIFY(f.start());
    f.auth->authenticateMaintenance(QStringLiteral("1234"));
    QVERIFY(f.openDoor(QStringLiteral("1")));
    QVERIFY(f.closeDoor(5, QStringLiteral("1")));
    f.auth->authenticateCourier(QStringLiteral("1001"), QStringLiteral("4321"));
    // The search result is owned by the caller and freed at the end of the test.
    const std::unique_ptr<QObject> searched(f.rig.parcels->search(QStringLiteral("P2")));
    QVERIFY(searched);
    const int historyId = historyOf(f.pickup2).back()->getId();
    QVERIFY(f.openDoor(QStringLiteral("1")));

    auto rows = f.authenticatorRows();
    QCOMPARE(rows.size(), std::size_t(2));
    QCOMPARE(*rows[0]->getAccessId(), 21);
    QVERIFY(!rows[0]->getParcelPickupStateId());
    QCOMPARE(*rows[0]->getDoorAssignmentId(), f.assignment1);
    QCOMPARE(rows[0]->getParcelOTP(), false);
    QCOMPARE(*rows[1]->getAccessId(), 17);
    QCOMPARE(*rows[1]->getParcelPickupStateId(), historyId);
}

void TestAuthenticator::accessLogOfAFailedOpening_data()
{
    // Door 3 is the one added without boards. A silent board is tested on door 1.
    QTest::addColumn<QString>("door");
    QTest::addColumn<bool>("silentBoard");
    QTest::newRow("a door that stays shut") << "1" << false;
    // No reed can say it opened: it did not.
    QTest::newRow("a door without locks and reeds") << "3" << false;
    // Read open before its board fell silent, and shut meanwhile: the old
    // reading says nothing of the door now.
    QTest::newRow("a door read open before its board fell silent") << "1" << true;
}

void TestAuthenticator::accessLogOfAFailedOpening()
{
    QFETCH(QString, door);
    QFETCH(bool, silentBoard);
    Fixture f;
    // Door 3 is stored before start() so the door manager loads it.
    const int withoutReeds = f.rig.addDoor(DoorRow("3", DB::DoorType::Internal));
    // Board 5's door stays shut when activated, so an opening of door 1 never gets to open.
    f.rig.auxDoors[5].opensOnActivation = false;
    QVERIFY(f.start());
    // Door 1 is opened by hand until its reeds read open. Board 5's answers are then silenced
    // through the rig's filter, and the test waits for the device's reedError, which says the
    // board no longer answers.
    if (silentBoard) {
        f.rig.openByHand(5);
        QTRY_VERIFY_WITH_TIMEOUT(f.rig.door(door)->reedsReadOpen(), 10000);
        QSignalSpy unanswered(f.rig.device(5), &KV::HardwareInterface::Devices::IDevice::reedError);
        f.rig.hmi.silence = [](const TestRig::Frame& frame) { return frame.number(3) == 5; };
        f.rig.setReedUnseen(5, false);
        QVERIFY(unanswered.wait(10000));
    }
    // Counted before the opening, so only the row of the failed opening is checked.
    const std::size_t rowsBefore = f.authenticatorRows().size();
    QSignalSpy failed(f.rig.manager.get(), &DoorManager::doorOpenError);
    f.rig.door(door)->open();
    // The count check covers an error emitted while open() was still running, which a later wait
    // would not see.
    QVERIFY(failed.count() > 0 || failed.wait(30000));
    auto rows = f.authenticatorRows();
    QCOMPARE(rows.size(), rowsBefore + 1);
    QCOMPARE(rows.back()->getDidOpen(), false);
    QCOMPARE(rows.back()->getWasRequested(), true);
    QCOMPARE(rows.back()->getDoorId(), door == "1" ? f.door1 : withoutReeds);
}

void TestAuthenticator::accessLogTemperature_data()
{
    QTest::addColumn<QByteArray>("reading");
    QTest::addColumn<QVariant>("logged");
    // The second row is a reading of a sensor in error, which leaves the row's temperature empty.
    QTest::newRow("a reading") << QByteArray("4801") << QVariant(20.5f);
    QTest::newRow("a sensor in error") << QByteArray("fd7f") << QVariant();
}

void TestAuthenticator::accessLogTemperature()
{
    QFETCH(QByteArray, reading);
    QFETCH(QVariant, logged);
    Fixture f;
    // The board's answer is set before start(), so door 2's sensor reads it from the start.
    f.rig.hmi.auxTemp[6] = {reading};
    QVERIFY(f.start());
    // A temperature read is awaited before the opening, so the log row can carry it.
    QVERIFY(TestRig::waitDone(f.rig.door("2")->getTemperatureSensor()->get_temp_async(), 20000));
    QVERIFY(f.openDoor(QStringLiteral("2")));
    auto rows = f.authenticatorRows();
    QCOMPARE(rows.size(), std::size_t(1));
    // The value's presence is compared first, then the value itself only when one is expected.
    QCOMPARE(bool(rows[0]->getDoorTemperature()), logged.isValid());
    if (logged.isValid())
        QCOMPARE(*rows[0]->getDoorTemperature(), logged.toFloat());
}

// New, Loading, Deleted and Finished pickups are refused; PickedUpError is accepted. A Finished
// parcel refused here can still log in by code in parcelCode.
void TestAuthenticator::remoteLoginAnswers()
{
    Fixture f;
    const int fresh = addPickup(PickupRow("N1").inState(DB::ParcelPickupState::New));
    const int loading = addPickup(PickupRow("L1").inState(DB::ParcelPickupState::Loading));
    const int collected = addPickup(PickupRow("D1").inState(DB::ParcelPickupState::Deleted));
    const int finished = addPickup(PickupRow("F1").inState(DB::ParcelPickupState::Finished));
    const int picked = addPickup(PickupRow("K1").inState(DB::ParcelPickupState::PickedUpError));
    QVERIFY(f.start(true));
    TestSupport::TestMaster& master = f.master->master;
    const auto answer = [&](int id) { return master.callAndWait(kRemoteLogin, remoteLoginParams(id)).value("result"); };

    // Id 9999 matches no pickup and gets NotFound.
    QCOMPARE(answer(9999), QJsonValue(QStringLiteral("NotFound")));
    for (int id : {fresh, loading, collected, finished})
        QCOMPARE(answer(id), QJsonValue(QStringLiteral("InvalidState")));
    // Refused requests raise no signals.
    QCOMPARE(f.takeEvents(), QStringList());

    // A valid request waits for the greeting page; another one meanwhile is
    // answered at once, and leaves the first as it was.
    QSignalSpy asked(f.auth.get(), &Authenticator::requestClientLogin);
    // call does not block, and its Id lets the reply be awaited later.
    const int first = master.call(kRemoteLogin, remoteLoginParams(picked));
    QVERIFY(asked.wait(10000));
    QCOMPARE(f.takeEvents(), QStringList{"remote K1"});
    QVERIFY(f.auth->hasPendingLoginRequest());
    // The second request is refused with PreviousRequestStillPending and emits nothing.
    QCOMPARE(answer(f.pickup1), QJsonValue(QStringLiteral("PreviousRequestStillPending")));
    QCOMPARE(f.takeEvents(), QStringList());
    // 300 ms pass without a reply, so the first request is still waiting.
    QVERIFY(master.waitForReply(first, 300).isEmpty());

    // Accepting answers the first call with OK and logs K1 in as a remote parcel.
    f.auth->requestClientLoginResponse(true);
    QCOMPARE(master.waitForReply(first).value("result"), QJsonValue(QStringLiteral("OK")));
    QVERIFY(!f.auth->hasPendingLoginRequest());
    QCOMPARE(f.auth->getParcel()->getNumber(), QStringLiteral("K1"));
    // An answer with nothing pending changes nothing.
    f.auth->requestClientLoginResponse(false);
    QCOMPARE(f.auth->getParcel()->getNumber(), QStringLiteral("K1"));
    QVERIFY(f.auth->isRemoteLogin());
}

// "OK": the remote parcel becomes the current one and its door openings are
// logged as a remote login.
void TestAuthenticator::remoteLoginAccepted()
{
    // The answer is given from inside the signal, so callAndWait gets OK within the same call.
    Fixture f;
    QVERIFY(f.start(true));
    TestSupport::TestMaster& master = f.master->master;
    // The greeting page answers while the signal is delivered.
    QObject::connect(f.auth.get(), &Authenticator::requestClientLogin, f.auth.get(),
                     [&] { f.auth->requestClientLoginResponse(true); });
    QCOMPARE(master.callAndWait(kRemoteLogin, remoteLoginParams(f.pickup2)).value("result"),
             QJsonValue(QStringLiteral("OK")));
    QVERIFY(f.auth->isRemoteLogin());
    QCOMPARE(f.auth->getParcel()->getNumber(), QStringLiteral("P2"));

    // The opening is logged as remote and not as a one-time code.
    QVERIFY(f.openDoor(QStringLiteral("2")));
    auto rows = f.authenticatorRows();
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0]->getRemoteLogin(), true);
    QCOMPARE(rows[0]->getParcelOTP(), false);

    // A code typed afterwards is a code login again.
    f.auth->authenticateParcel(QStringLiteral("123456"));
    QVERIFY(!f.auth->isRemoteLogin());
}

// "Occupied": the customer at the screen keeps the parcel.
void TestAuthenticator::remoteLoginOccupied()
{
    // P1 is logged in by code before the master asks for P2.
    Fixture f;
    QVERIFY(f.start(true));
    TestSupport::TestMaster& master = f.master->master;
    f.auth->authenticateParcel(QStringLiteral("123456"));
    Parcel* customers = f.auth->getParcel();
    QSignalSpy asked(f.auth.get(), &Authenticator::requestClientLogin);
    const int call = master.call(kRemoteLogin, remoteLoginParams(f.pickup2));
    QVERIFY(asked.wait(10000));
    // While the request is pending, the customer's parcel stays current.
    QCOMPARE(f.auth->getParcel(), customers);

    // Refusing answers the master with Occupied and leaves P1 and its code login as they were.
    f.auth->requestClientLoginResponse(false);
    QCOMPARE(master.waitForReply(call).value("result"), QJsonValue(QStringLiteral("Occupied")));
    QCOMPARE(f.auth->getParcel(), customers);
    QCOMPARE(customers->getNumber(), QStringLiteral("P1"));
    QVERIFY(!f.auth->isRemoteLogin());
    QVERIFY(f.openDoor(QStringLiteral("1")));
    // The first authenticator row is the opening of door 1, still logged as a one-time-code login.
    QCOMPARE(f.authenticatorRows().at(0)->getParcelOTP(), true);

    // The next request is served again.
    QObject::connect(f.auth.get(), &Authenticator::requestClientLogin, f.auth.get(),
                     [&] { f.auth->requestClientLoginResponse(true); });
    QCOMPARE(master.callAndWait(kRemoteLogin, remoteLoginParams(f.pickup2)).value("result"),
             QJsonValue(QStringLiteral("OK")));
}

// Three malformed shapes: no ParcelPickup, a ParcelPickup that is no object, and an Id that is a
// string. Each gets an error object with code -32000 in place of a result, leaves nothing pending
// and raises no signal.
void TestAuthenticator::remoteLoginMalformed()
{
    Fixture f;
    QVERIFY(f.start(true));
    TestSupport::TestMaster& master = f.master->master;
    for (const QJsonValue& params : {QJsonValue(QJsonObject{}), QJsonValue(QJsonObject{{"ParcelPickup", 3}}),
                                     QJsonValue(QJsonObject{{"ParcelPickup", QJsonObject{{"Id", "three"}}}})}) {
        const QJsonObject reply = master.callAndWait(kRemoteLogin, params);
        QCOMPARE(reply.value("error").toObject().value("code").toInt(), -32000);
    }
    QVERIFY(!f.auth->hasPendingLoginRequest());
    QCOMPARE(f.takeEvents(), QStringList());
}

// QML reads the kept objects through properties and slots and never frees
// them; the payment code's access is QML's own.
void TestAuthenticator::qmlReadsWhatTheAuthenticatorKeeps()
{
    // The engine lives only inside the block. Garbage collection and the deferred deletes run
    // before it ends, so any kept object that QML took as its own would be gone before the checks
    // after the block.
    Fixture f;
    QVERIFY(f.start());
    f.auth->authenticateCourier(QStringLiteral("1001"), QStringLiteral("4321"));
    f.auth->authenticateParcel(QStringLiteral("123456"));
    {
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("authenticator"), f.auth.get());
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQml 2.0
            QtObject {
                function read() {
                    return [authenticator.transporter.id, authenticator.getTransporter().id,
                            authenticator.getParcel().number, authenticator.parcel.associatedDoors,
                            authenticator.paymentCode("907733").id]
                }
            })",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QVariant values;
        QVERIFY(QMetaObject::invokeMethod(object.get(), "read", Q_RETURN_ARG(QVariant, values)));
        // 17 twice for the property and the slot, P1, P1's one door, and 31 for the payment code's
        // access.
        QCOMPARE(values.toList(), (QVariantList{17, 17, QStringLiteral("P1"), 1, 31}));
        engine.collectGarbage();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCOMPARE(f.auth->getTransporter()->getId(), 17);
    QCOMPARE(f.auth->getParcel()->getNumber(), QStringLiteral("P1"));
}

QTEST_MAIN(TestAuthenticator)
#include "tst_authenticator.moc"
