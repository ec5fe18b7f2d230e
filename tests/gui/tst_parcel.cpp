// A parcel on the real door manager and board controller: its doors sorted
// and viewed by temperature class, the state and payment changes with their
// history rows, the removal and deletion of doors, the door temperatures,
// and the opening of its doors by position.

#include "frontendrig.h"

#include "db/records/parcelpickuptemperaturelog.h"
#include "doors/door.h"
#include "gui/access.h"
#include "gui/parcel.h"
#include "gui/parceldoor.h"
#include "support/messagecapture.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace FrontEndTest;
using DoorTest::aux;
using DoorTest::DoorRow;

namespace {

// The table name is inserted into the SQL text, so only fixed names from this file are passed.
int rowCount(TestSupport::TestDatabase& database, const char* table)
{
    return database.scalar(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))).toInt();
}

// True if any captured message contains the text anywhere, not only at its start.
bool logged(const TestSupport::MessageCapture& capture, const QString& text)
{
    for (const QString& message : capture.messages()) {
        if (message.contains(text))
            return true;
    }
    return false;
}

// Parcel positions are 1-based, from 1 to getAssociatedDoors().
QStringList numbers(const Parcel& parcel)
{
    QStringList result;
    for (uint i = 1; i <= parcel.getAssociatedDoors(); ++i)
        result << parcel.getDoor(int(i))->getNumber();
    return result;
}

QStringList numbers(QAbstractItemModel* model)
{
    QStringList result;
    for (int row = 0; row < model->rowCount(); ++row) {
        // A row whose item is not a ParcelDoor shows as "?", so a wrong entry makes the comparison
        // fail instead of crashing.
        auto* door = qobject_cast<ParcelDoor*>(
            model->data(model->index(row, 0), QmlListModelWrapper::ItemRole).value<QObject*>());
        result << (door ? door->getNumber() : QStringLiteral("?"));
    }
    return result;
}

bool readTemperature(Door* door)
{
    // The sensor is read asynchronously; this waits up to 20 seconds for the read to finish.
    return TestRig::waitDone(door->getTemperatureSensor()->get_temp_async(), 20000);
}

// Parcel P1 with an ambient door (board 5, sensor), a cooled door (board 6,
// no sensor) and a frozen door (board 7, sensor), assigned in that order,
// and a courier with access 17.
struct Fixture
{
    explicit Fixture(PickupRow row = PickupRow("P1"))
    {
        ambientId = rig.addDoor(DoorRow("A1", DB::DoorType::Internal, {aux(5)}).withSensor(aux(5)));
        cooledId = rig.addDoor(DoorRow("C1", DB::DoorType::Internal, {aux(6)}).climate(DB::TemperatureType::Cold));
        frozenId = rig.addDoor(
            DoorRow("F1", DB::DoorType::Internal, {aux(7)}).withSensor(aux(7)).climate(DB::TemperatureType::Frozen));
        pickupId = addPickup(row);
        // Kept in assignment order, so index 0 is A1, 1 is C1 and 2 is F1 in the checks below.
        assignments = {assign(pickupId, ambientId), assign(pickupId, cooledId), assign(pickupId, frozenId)};
        addCourier(17, QStringLiteral("1001"), QStringLiteral("4321"));
    }

    bool start() { return rig.start(); }

    // 0 selects the fixture's own pickup. The pickup row and its doors model are both moved into
    // the Parcel.
    std::unique_ptr<Parcel> parcel(int id = 0)
    {
        std::unique_ptr<DB::ParcelPickup> pickup = DB::ParcelPickup::findByPk(id ? id : pickupId);
        std::unique_ptr<QmlListModelWrapper> doors = rig.parcels->getParcelDoors(pickup.get());
        return std::make_unique<Parcel>(std::move(pickup), std::move(doors));
    }

    FrontEndRig rig;
    int ambientId = 0;
    int cooledId = 0;
    int frozenId = 0;
    int pickupId = 0;
    QList<int> assignments;
};

} // namespace

class TestParcel : public QObject
{
    Q_OBJECT

private slots:
    void doorsSortedAndViewed();
    void properties_data();
    void properties();
    void setState_data();
    void setState();
    void setStateRefused();
    void setPaid();
    void removeDoor();
    void setStateDeletingDoors();
    void setStateDeletingDoorsRefused();
    void storeDoorTemperatures();
    void storeDoorTemperaturesWithoutHistory();
    void openDoorByPosition();
    void positionsOutsideTheList_data();
    void positionsOutsideTheList();
    void qmlMadeParcel();
};

void TestParcel::doorsSortedAndViewed()
{
    Fixture f;
    QVERIFY(f.start());
    const auto parcel = f.parcel();
    QCOMPARE(parcel->getAssociatedDoors(), 3u);
    // Sorted frozen, cooled, ambient, the reverse of the order in which the doors were assigned.
    QCOMPARE(numbers(*parcel), (QStringList{"F1", "C1", "A1"}));
    QCOMPARE(numbers(parcel->getFrozenDoors()), QStringList{"F1"});
    QCOMPARE(numbers(parcel->getCooledDoors()), QStringList{"C1"});
    QCOMPARE(numbers(parcel->getAmbientDoors()), QStringList{"A1"});
    // The parcel is the parent of the doors model.
    QCOMPARE(parcel->getDoors()->parent(), parcel.get());

    // A door added later is not sorted in: the list puts it at its head.
    const int second = f.rig.addDoor(DoorRow("A2", DB::DoorType::Internal, {aux(8)}));
    QStringList order;
    connect(parcel.get(), &Parcel::associatedDoorsChanged, this, [&] { order << "associatedDoorsChanged"; });
    connect(parcel.get(), &Parcel::doorsModelChanged, this, [&] { order << "doorsModelChanged"; });
    auto* added = new ParcelDoor(assignmentRow(assign(f.pickupId, second)), nullptr);
    parcel->addDoor(added);
    // Adding a door emits the count change before the model change. removeDoor emits them the
    // other way round.
    QCOMPARE(order, (QStringList{"associatedDoorsChanged", "doorsModelChanged"}));
    // addDoor makes the parcel the door's parent, so the parcel deletes it.
    QCOMPARE(added->parent(), parcel.get());
    QCOMPARE(numbers(*parcel), (QStringList{"A2", "F1", "C1", "A1"}));
    QCOMPARE(numbers(parcel->getAmbientDoors()), (QStringList{"A2", "A1"}));

    // Its signals reach the parcel's.
    QSignalSpy failed(parcel.get(), &Parcel::doorError);
    // A2 was added after the rig started. Opening it fails, and the failure reaches the parcel's
    // doorError with the door as its argument.
    added->open();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).value<ParcelDoor*>(), added);
}

void TestParcel::properties_data()
{
    QTest::addColumn<bool>("unpaid");
    QTest::addColumn<int>("paymentStatus");
    QTest::addColumn<QString>("amount");
    // With no payment status the parcel reads 1 and an empty amount. A pending payment reads 2
    // with its amount.
    QTest::newRow("no payment status reads paid") << false << 1 << QString();
    QTest::newRow("pending") << true << 2 << QStringLiteral("7.20");
}

void TestParcel::properties()
{
    QFETCH(bool, unpaid);
    QFETCH(int, paymentStatus);
    QFETCH(QString, amount);
    PickupRow row = PickupRow("P1").inState(DB::ParcelPickupState::Modified);
    if (unpaid)
        row.unpaid(amount);
    Fixture f(row);
    QVERIFY(f.start());
    const auto parcel = f.parcel();
    QCOMPARE(parcel->property("number").toString(), QStringLiteral("P1"));
    // The state Modified reads back as 4.
    QCOMPARE(parcel->property("state").toInt(), 4);
    QCOMPARE(parcel->property("paymentStatus").toInt(), paymentStatus);
    QCOMPARE(parcel->property("paymentAmount").toString(), amount);
    QCOMPARE(parcel->property("associatedDoors").toUInt(), 3u);
}

void TestParcel::setState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("agent");
    QTest::addColumn<QVariant>("accessId");
    // Columns are the new state, the agent type and the access id the history row should keep. 17
    // is always passed, but the client (3) and source (1) rows store no access id.
    QTest::newRow("ready by a courier") << 3 << 2 << QVariant(17);
    QTest::newRow("picked up by the client") << 7 << 3 << QVariant();
    QTest::newRow("deleted by a payment code") << 5 << 4 << QVariant(17);
    QTest::newRow("finished by the source") << 6 << 1 << QVariant();
}

void TestParcel::setState()
{
    QFETCH(int, state);
    QFETCH(int, agent);
    QFETCH(QVariant, accessId);
    // The fixture's pickup starts with one history row, so a successful setState makes two.
    Fixture f(PickupRow("P1").inState(DB::ParcelPickupState::Loading));
    QVERIFY(f.start());
    const auto parcel = f.parcel();
    QSignalSpy changed(parcel.get(), &Parcel::parcelStateChanged);
    parcel->setState(state, agent, 17);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(parcel->getState(), state);
    QCOMPARE(int(DB::ParcelPickup::findByPk(f.pickupId)->getState()), state);
    const auto history = historyOf(f.pickupId);
    QCOMPARE(history.size(), std::size_t(2));
    QCOMPARE(int(history.back()->getState()), state);
    QCOMPARE(int(history.back()->getAgentType()), agent);
    QCOMPARE(bool(history.back()->getAccessId()), accessId.isValid());
    if (accessId.isValid())
        QCOMPARE(*history.back()->getAccessId(), accessId.toInt());
    // The pickup's last history now points at the row just written.
    QCOMPARE(parcel->pickup()->getLastHistory()->getId(), history.back()->getId());
}

void TestParcel::setStateRefused()
{
    Fixture f(PickupRow("P1").inState(DB::ParcelPickupState::New));
    QVERIFY(f.start());
    const auto parcel = f.parcel();
    QSignalSpy changed(parcel.get(), &Parcel::parcelStateChanged);
    TestSupport::MessageCapture capture;

    // A number outside the enumeration.
    parcel->setState(9, 2, 17);
    // The agent type is checked as well: 7 is refused the same way, with no state change.
    parcel->setState(2, 7, 17);
    QCOMPARE(changed.count(), 0);
    QVERIFY(logged(capture, QStringLiteral("[Parcel::setState] failed: Invalid enum value")));

    // The store refuses the history row: the pickup row goes back with it,
    // and the parcel keeps what the store has.
    f.rig.database.exec("CREATE TRIGGER refuse_history BEFORE INSERT ON ParcelPickupHistory "
                        "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    // The trigger makes the history insert fail. The pickup stays in New, which reads 1, in the
    // parcel and in the store alike.
    parcel->setState(2, 2, 17);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(parcel->getState(), 1);
    QCOMPARE(int(DB::ParcelPickup::findByPk(f.pickupId)->getState()), 1);
    QCOMPARE(historyOf(f.pickupId).size(), std::size_t(1));

    f.rig.database.exec("DROP TRIGGER refuse_history");
    // With the trigger gone, the same call succeeds and stores the access id 17.
    parcel->setState(2, 2, 17);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(int(DB::ParcelPickup::findByPk(f.pickupId)->getState()), 2);
    QCOMPARE(*historyOf(f.pickupId).back()->getAccessId(), 17);
}

void TestParcel::setPaid()
{
    Fixture f(PickupRow("P1").unpaid("3.00"));
    // Access 31 is a security pin that the payment call below is made with.
    addSecurityPin(31, QStringLiteral("907733"));
    QVERIFY(f.start());
    const auto parcel = f.parcel();
    QSignalSpy payment(parcel.get(), &Parcel::parcelPaymentStatusChanged);
    QSignalSpy state(parcel.get(), &Parcel::parcelStateChanged);
    TestSupport::MessageCapture capture;

    // Without an Access the call is refused and no history row is written.
    parcel->setPaid(1, nullptr);
    QVERIFY(logged(capture, QStringLiteral("[Parcel::setPaid] refused")));
    QCOMPARE(historyOf(f.pickupId).size(), std::size_t(1));

    Access guard(DB::Access::findByPk(31));
    // The pickup is stored as Paid and a history row is added with PaymentPassword, access 31 and
    // state Ready, yet neither the payment signal nor the state signal fires.
    parcel->setPaid(1, &guard);
    QCOMPARE(payment.count(), 0);
    QCOMPARE(state.count(), 0);
    QCOMPARE(*DB::ParcelPickup::findByPk(f.pickupId)->getPaymentStatus(), DB::PaymentStatus::Paid);
    const auto history = historyOf(f.pickupId);
    QCOMPARE(history.size(), std::size_t(2));
    QCOMPARE(history.back()->getAgentType(), DB::ParcelPickupAgentType::PaymentPassword);
    QCOMPARE(*history.back()->getAccessId(), 31);
    QCOMPARE(*history.back()->getPaymentStatus(), DB::PaymentStatus::Paid);
    QCOMPARE(history.back()->getState(), DB::ParcelPickupState::Ready);

    // A status outside the enumeration is refused.
    parcel->setPaid(5, &guard);
    QCOMPARE(historyOf(f.pickupId).size(), std::size_t(2));
}

void TestParcel::removeDoor()
{
    Fixture f;
    const int otherPickup = addPickup(PickupRow("P2"));
    const int otherDoor = f.rig.addDoor(DoorRow("X1", DB::DoorType::Internal, {aux(9)}));
    assign(otherPickup, otherDoor);
    QVERIFY(f.start());
    const auto parcel = f.parcel();
    const auto other = f.parcel(otherPickup);
    // Position 2 in the sorted list is C1. The QPointer shows the door is still alive after it is
    // removed.
    QPointer<ParcelDoor> cooled = parcel->getDoor(2);
    QCOMPARE(cooled->getNumber(), QStringLiteral("C1"));

    QStringList order;
    connect(parcel.get(), &Parcel::associatedDoorsChanged, this, [&] { order << "associatedDoorsChanged"; });
    connect(parcel.get(), &Parcel::doorsModelChanged, this, [&] { order << "doorsModelChanged"; });
    QSignalSpy deleted(cooled.data(), &ParcelDoor::deletedChanged);
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    parcel->removeDoor(cooled);
    // On removal the model changes first and the count second, the reverse of addDoor.
    QCOMPARE(order, (QStringList{"doorsModelChanged", "associatedDoorsChanged"}));
    QCOMPARE(deleted.count(), 1);
    QVERIFY(cooled);
    QCOMPARE(cooled->isDeleted(), true);
    QCOMPARE(parcel->getAssociatedDoors(), 2u);
    QCOMPARE(numbers(*parcel), (QStringList{"F1", "A1"}));
    QCOMPARE(numbers(parcel->getCooledDoors()), QStringList());
    const auto stored = assignmentRow(f.assignments.at(1));
    QCOMPARE(stored->getIsDeleted(), true);
    // One second of margin before the call allows for the stored time being rounded.
    QVERIFY(stored->getDeletedAt() >= before);

    // The door of another parcel is not this parcel's to remove.
    TestSupport::MessageCapture capture;
    // A door of P2 and a null door are both refused. Neither changes the order list, which stays
    // at its two entries.
    parcel->removeDoor(other->getDoor(1));
    parcel->removeDoor(nullptr);
    QCOMPARE(other->getDoor(1)->isDeleted(), false);
    QCOMPARE(order.size(), 2);
    QVERIFY(logged(capture, QStringLiteral("[Parcel::removeDoor] refused")));
}

// The end of a collection: the doors emptied and the new state are stored
// together.
void TestParcel::setStateDeletingDoors()
{
    Fixture f;
    const int otherPickup = addPickup(PickupRow("P2"));
    const int otherDoor = f.rig.addDoor(DoorRow("X1", DB::DoorType::Internal, {aux(9)}));
    assign(otherPickup, otherDoor);
    QVERIFY(f.start());
    const auto parcel = f.parcel();
    const auto other = f.parcel(otherPickup);
    // Positions 1 and 3 are F1 and A1.
    ParcelDoor* frozen = parcel->getDoor(1);
    ParcelDoor* ambient = parcel->getDoor(3);
    QSignalSpy frozenDeleted(frozen, &ParcelDoor::deletedChanged);
    QSignalSpy state(parcel.get(), &Parcel::parcelStateChanged);

    // F1 is listed twice and a door of P2 is included. F1 is deleted only once, as its single
    // deletedChanged shows, and P2's door is skipped.
    parcel->setStateDeletingDoors(5, 2, 17,
                                  QVariantList{QVariant::fromValue<QObject*>(frozen),
                                               QVariant::fromValue<QObject*>(ambient),
                                               QVariant::fromValue<QObject*>(frozen),
                                               QVariant::fromValue<QObject*>(other->getDoor(1))});
    QCOMPARE(state.count(), 1);
    QCOMPARE(frozenDeleted.count(), 1);
    QCOMPARE(parcel->getState(), 5);
    QVERIFY(frozen->isDeleted() && ambient->isDeleted());
    QVERIFY(!parcel->getDoor(2)->isDeleted());
    QVERIFY(!other->getDoor(1)->isDeleted());
    // Unlike removeDoor, the doors are only marked deleted and stay in the list, so the count is
    // still 3.
    QCOMPARE(parcel->getAssociatedDoors(), 3u);
    // Assignment rows 0 (A1) and 2 (F1) are deleted with a time set. Row 1 (C1) is left as it was.
    QVERIFY(assignmentRow(f.assignments.at(0))->getIsDeleted());
    QVERIFY(assignmentRow(f.assignments.at(0))->getDeletedAt().isValid());
    QVERIFY(!assignmentRow(f.assignments.at(1))->getIsDeleted());
    QVERIFY(assignmentRow(f.assignments.at(2))->getIsDeleted());
    QCOMPARE(int(DB::ParcelPickup::findByPk(f.pickupId)->getState()), 5);
    QCOMPARE(*historyOf(f.pickupId).back()->getAccessId(), 17);
}

void TestParcel::setStateDeletingDoorsRefused()
{
    Fixture f;
    QVERIFY(f.start());
    const auto parcel = f.parcel();
    ParcelDoor* frozen = parcel->getDoor(1);
    QSignalSpy deleted(frozen, &ParcelDoor::deletedChanged);
    QSignalSpy state(parcel.get(), &Parcel::parcelStateChanged);
    // The journal row count before the call, so the check after it can show that nothing was
    // added.
    const int journal = rowCount(f.rig.database, "MainJournal");

    f.rig.database.exec("CREATE TRIGGER refuse_history BEFORE INSERT ON ParcelPickupHistory "
                        "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    // The failing history insert takes everything with it: no door is deleted, no journal row is
    // written, and the state stays 3.
    parcel->setStateDeletingDoors(5, 2, 17, QVariantList{QVariant::fromValue<QObject*>(frozen)});
    QCOMPARE(state.count(), 0);
    QCOMPARE(deleted.count(), 0);
    QCOMPARE(frozen->isDeleted(), false);
    QVERIFY(!assignmentRow(f.assignments.at(2))->getIsDeleted());
    QCOMPARE(rowCount(f.rig.database, "MainJournal"), journal);
    QCOMPARE(parcel->getState(), 3);

    // A state outside the enumeration refuses the deletions as well.
    f.rig.database.exec("DROP TRIGGER refuse_history");
    // State 0 is refused before any door is touched.
    parcel->setStateDeletingDoors(0, 2, 17, QVariantList{QVariant::fromValue<QObject*>(frozen)});
    QVERIFY(!assignmentRow(f.assignments.at(2))->getIsDeleted());
    QCOMPARE(frozen->isDeleted(), false);
}

void TestParcel::storeDoorTemperatures()
{
    Fixture f;
    // Board 5 reports 5.5 degrees; board 7 is given the raw reply below.
    f.rig.setTemperature(5, 5.5);
    f.rig.hmi.auxTemp[7] = {"fd7f"};
    QVERIFY(f.start());
    // Both sensors are read before the parcel is made, so their values are available to
    // storeDoorTemperatures.
    QVERIFY(readTemperature(f.rig.door("A1")));
    QVERIFY(readTemperature(f.rig.door("F1")));
    const auto parcel = f.parcel();
    // Adds the history row that the stored temperatures attach to.
    parcel->setState(7, 3, 0);
    parcel->storeDoorTemperatures();

    const int historyId = historyOf(f.pickupId).back()->getId();
    std::map<int, float> temperatures;
    DB::ParcelPickupTemperatureLog::getAll([&](std::unique_ptr<DB::ParcelPickupTemperatureLog> row) {
        // Every temperature row must point at the newest history row.
        QCOMPARE(row->getParcelPickupHistoryId(), historyId);
        temperatures[row->getDoorAssignmentId()] = row->getTemperature();
    });
    // The frozen door's sensor is in error: no row for it.
    QCOMPARE(temperatures.size(), std::size_t(2));
    QCOMPARE(temperatures.at(f.assignments.at(0)), 5.5f);
    // C1 has no sensor and still gets a row, with -999.9.
    QCOMPARE(temperatures.at(f.assignments.at(1)), -999.9f);
}

void TestParcel::storeDoorTemperaturesWithoutHistory()
{
    Fixture f(PickupRow("P1").withoutHistory());
    QVERIFY(f.start());
    const auto parcel = f.parcel();
    TestSupport::MessageCapture capture;
    parcel->storeDoorTemperatures();
    // With no history row the call only logs, and no temperature rows are written.
    QVERIFY(logged(capture, QStringLiteral("[Parcel::storeDoorTemperatures] there's no history event... should not happen")));
    QCOMPARE(rowCount(f.rig.database, "ParcelPickupTemperatureLog"), 0);
}

void TestParcel::openDoorByPosition()
{
    Fixture f;
    QVERIFY(f.start());
    const auto parcel = f.parcel();
    QStringList order;
    connect(parcel.get(), &Parcel::doorOpening, this, [&](ParcelDoor* door) { order << "opening " + door->getNumber(); });
    connect(parcel.get(), &Parcel::doorOpened, this, [&](ParcelDoor* door) { order << "opened " + door->getNumber(); });
    QSignalSpy opened(parcel.get(), &Parcel::doorOpened);
    // doorOpening is emitted during the call; doorOpened comes later, once the board has answered.
    parcel->openDoor(2);
    QCOMPARE(order, QStringList{"opening C1"});
    QVERIFY(opened.wait(20000));
    QCOMPARE(order, (QStringList{"opening C1", "opened C1"}));
    // Only board 6, C1's, is activated, and only once.
    QCOMPARE(f.rig.activations(6), 1);
    QCOMPARE(f.rig.activations(5) + f.rig.activations(7), 0);
}

void TestParcel::positionsOutsideTheList_data()
{
    QTest::addColumn<int>("position");
    // Positions are 1-based and there are three doors, so 0, 4 and -1 are all outside the list.
    QTest::newRow("0") << 0;
    QTest::newRow("one past the end") << 4;
    QTest::newRow("negative") << -1;
}

void TestParcel::positionsOutsideTheList()
{
    QFETCH(int, position);
    Fixture f;
    QVERIFY(f.start());
    const auto parcel = f.parcel();
    QSignalSpy opening(parcel.get(), &Parcel::doorOpening);
    TestSupport::MessageCapture capture;
    QCOMPARE(parcel->getDoor(position), nullptr);
    parcel->openDoor(position, 1000);
    QCOMPARE(opening.count(), 0);
    QVERIFY(logged(capture, QStringLiteral("[Parcel::openDoor] refused")));
    // Waits until the rig is idle, so any late activation would be counted below.
    QVERIFY(f.rig.waitIdle());
    QCOMPARE(f.rig.activations(5) + f.rig.activations(6) + f.rig.activations(7), 0);
}

void TestParcel::qmlMadeParcel()
{
    TestSupport::TestDatabase database;
    QVERIFY2(database.isValid(), qPrintable(database.errorString()));
    TestSupport::MessageCapture capture;
    {
        // Made with no pickup, as QML would make it. Every getter returns an empty value, and the
        // doors models exist but have no rows.
        Parcel parcel;
        QCOMPARE(parcel.getNumber(), QString());
        QCOMPARE(parcel.getState(), 0);
        QCOMPARE(parcel.getAssociatedDoors(), 0u);
        QVERIFY(parcel.getDoors());
        QCOMPARE(parcel.getAmbientDoors()->rowCount(), 0);
        QSignalSpy changed(&parcel, &Parcel::parcelStateChanged);
        // Each of these calls is refused for want of a pickup. No state signal fires and no
        // history row is written.
        parcel.setState(3, 2, 17);
        parcel.setStateDeletingDoors(3, 2, 17, {});
        parcel.storeDoorTemperatures();
        parcel.openDoor(1);
        QCOMPARE(changed.count(), 0);
    }
    QVERIFY(logged(capture, QStringLiteral("[Parcel::setState] refused: a parcel without pickup")));
    QCOMPARE(rowCount(database, "ParcelPickupHistory"), 0);
}

QTEST_MAIN(TestParcel)
#include "tst_parcel.moc"
