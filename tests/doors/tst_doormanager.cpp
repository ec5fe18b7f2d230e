// The door manager: doors built from the store and the discovered hardware,
// reloads on commits, the queries and lists, the access log and the
// door-alarm relay.

#include "doorrig.h"

#include "db/records/parceldoorassignment.h"
#include "db/transaction.h"
#include "doors/door.h"
#include "doors/doormanager.h"
#include "support/messagecapture.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QSignalSpy>
#include <QTest>

using namespace DoorTest;

namespace {

// Exercises the door manager through a DoorRig fixture: each test stores door rows, starts the
// manager, then changes the store, the simulated reeds or the boards, and checks the manager's
// lists, queries, signals, access-log rows and relay writes. The helpers in the anonymous
// namespace take ownership of each list wrapper the manager returns and read it as door numbers,
// or apply one named change to the stored cabinet of an inner door. Reloads, lock pulses and reed
// changes arrive through the event loop, so most checks wait on Door::doorStateChanged or
// DoorManager::doorOpenError with a QSignalSpy and a generous time-out. The _data slots feed rows
// to the slot of the same name, as Qt Test pairs them.
std::unique_ptr<QmlListModelWrapper> owned(QmlListModelWrapper* list)
{
    return std::unique_ptr<QmlListModelWrapper>(list);
}

// Reads the numbers in list order and deletes the wrapper when owner leaves scope; every item is
// cast to Door without a check, so only lists of doors may be passed.
QStringList numbers(QmlListModelWrapper* list)
{
    const auto owner = owned(list);
    QStringList result;
    for (int i = 0; i < owner->size(); ++i)
        result << static_cast<Door*>(owner->at(i))->getNumber();
    return result;
}

// Takes the list by value, so the caller's copy keeps its order; used wherever the manager's order
// among doors of one kind is not part of the check.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Matches whole messages only, so every expected text must carry the exact spacing and quoting of
// the logged line.
bool contains(const QStringList& messages, const QString& text)
{
    return messages.contains(text);
}

// Changes the stored cabinet under an inner door: "outer door removed",
// "outer door replaced" (by `otherOuterId`), "locks removed" or "size".
void changeTheStore(const QString& change, int innerId, int outerId, int otherOuterId)
{
    if (change == "outer door removed") {
        DB::Door::findByPk(outerId)->remove();
    } else if (change == "locks removed") {
        DB::Door::findByPk(innerId)->getAllDoorLockViaDoor([](std::unique_ptr<DB::DoorLock> lock) { lock->remove(); });
    } else {
        // Every change text not matched above lands here: "size" sets the size, and any other
        // text, "outer door replaced" among them, moves the door behind otherOuterId.
        auto record = DB::Door::findByPk(innerId);
        if (change == "size")
            record->setSize(DB::DoorSize::Big);
        else
            record->setExternalDoorId(otherOuterId);
        record->save();
    }
}

// True when the door reports a state change within 20 seconds after change() returns; false on
// time-out, which every caller turns into a failed QVERIFY.
bool settlesAfter(Door* door, const std::function<void()>& change)
{
    QSignalSpy settled(door, &Door::doorStateChanged);
    change();
    return settled.wait(20000);
}

} // namespace

// Each private slot is one test; Qt Test creates the object once and calls the slots in
// declaration order, with a _data slot run before its partner.
class TestDoorManager : public QObject
{
    Q_OBJECT

private slots:
    void emptyDoorTable();
    void doorsSortedByStoredType();
    void burstOfCommitsReloadsOnce();
    void deletedAndRenumberedDoors();
    void changedTypeKeepsTheDoorsSet();
    void accessLogRowPerReedChange();
    void accessLogRowPerFailedOpening();
    void doorAlarmRelay_data();
    void doorAlarmRelay();
    void refusedHardwareAddressSkipsOnlyThatDoor();
    void outerDoorDestroyedByAReload();
    void cabinetChangedUnderAnOpening_data();
    void cabinetChangedUnderAnOpening();
    void doorRebuiltUnderItsOpening_data();
    void doorRebuiltUnderItsOpening();
    void openingKeepsToItsRow_data();
    void openingKeepsToItsRow();
    void openingGoesOnThroughWhatItDoesNotNeed_data();
    void openingGoesOnThroughWhatItDoesNotNeed();
    void outerDoorsThatLeadBack();
    void externalDoorHasOpenDoors();
    void openedQueries();
    void doorsWithoutReedsAreNotOpen();
    void qmlReadsTheListsWithoutLeaking();
    void accessLogNamesTheAssignment();
    void assignmentCommitsAnnounceAvailability();
    void doorsOpenedBindsWithoutLoop();
};

void TestDoorManager::emptyDoorTable()
{
    DoorRig rig;
    TestSupport::MessageCapture log;
    // Even with no door rows, starting logs the configuration pass and the device count the rig's
    // hardware reports.
    QVERIFY(rig.startManager());
    QVERIFY(contains(log.messages(), "[DoorManager] updating doors internal configuration"));
    QVERIFY(contains(log.messages(), "Devices available:  2"));

    QStringList order;
    DoorManager* manager = rig.manager.get();
    connect(manager, &DoorManager::serviceDoorsStateChanged, this, [&] { order << "service"; });
    connect(manager, &DoorManager::doorsStateChanged, this, [&] { order << "doors"; });
    connect(manager, &DoorManager::doorsChanged, this, [&] { order << "lists"; });
    connect(manager, &DoorManager::doorsAvailabilityChanged, this, [&] { order << "availability"; });
    // One reload must emit its four signals in this order: service doors, doors, the lists, then
    // availability.
    QVERIFY(rig.reload());
    QCOMPARE(order, (QStringList{"service", "doors", "lists", "availability"}));

    // With no rows every list is empty, every count is zero, every opened flag is false and a
    // lookup by number gives null.
    QCOMPARE(numbers(manager->getAllDoors()), QStringList());
    QCOMPARE(numbers(manager->getAllAssignedDoors()), QStringList());
    QCOMPARE(manager->doorsAvailableCount(), 0);
    QCOMPARE(manager->getTotalOpenInternalDoors(), 0);
    QCOMPARE(manager->property("doorsOpened").toBool(), false);
    QCOMPARE(manager->property("serviceDoorsOpened").toBool(), false);
    QCOMPARE(manager->property("externalDoorsOpened").toBool(), false);
    QCOMPARE(manager->getDoor(QStringLiteral("1")), nullptr);
}

void TestDoorManager::doorsSortedByStoredType()
{
    DoorRig rig;
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(6)}));
    rig.addDoor(DoorRow("E", DB::DoorType::External, {aux(7)}));
    rig.addDoor(DoorRow("S", DB::DoorType::Controller, {aux(8)}));
    // Written with raw SQL because the Type value is one the manager does not handle, as the log
    // line checked below shows; the door is still built.
    rig.database.exec("INSERT INTO Door (Number, Type, Temperature, Size) VALUES ('X', 7, 1, 1)");
    TestSupport::MessageCapture log;
    QVERIFY(rig.startManager());
    QVERIFY(contains(log.messages(), "[DoorManager] unknown and unhandle door type  \"X\""));
    DoorManager* manager = rig.manager.get();

    // Only the two internal doors are normal doors, and their order in that list is not asserted.
    QCOMPARE(sorted(numbers(manager->getAllNormalDoors())), (QStringList{"1", "2"}));
    QCOMPARE(numbers(manager->getAllServiceDoors()), QStringList{"S"});
    // Appending puts each door first: the service doors come out ahead.
    const QStringList all = numbers(manager->getAllDoors());
    QCOMPARE(all.size(), 3);
    QCOMPARE(all.first(), QStringLiteral("S"));
    QCOMPARE(sorted(all.mid(1)), (QStringList{"1", "2"}));
    // Only the two internal doors count as available; the outer, service and unknown-type doors do
    // not.
    QCOMPARE(manager->doorsAvailableCount(), 2);

    // The unsigned overload of getDoor resolves to the same object requestDoor("1") hands out, and
    // that object is not null.
    QCOMPARE(manager->requestDoor("1"), manager->getDoor(1u));
    QVERIFY(manager->requestDoor("1"));
    // requestDoor hands out internal doors only: the outer, service and unknown-type doors give
    // null, though getDoor by number still finds all three.
    QCOMPARE(manager->requestDoor("E"), nullptr);
    QCOMPARE(manager->requestDoor("S"), nullptr);
    QCOMPARE(manager->requestDoor("X"), nullptr);
    for (const char* number : {"E", "S", "X"})
        QVERIFY(manager->getDoor(QString::fromLatin1(number)));
    // Numbers are compared as text, so "01" does not find door "1".
    QCOMPARE(manager->getDoor(QStringLiteral("01")), nullptr);
    // doorByAddress finds the door that holds a lock at the board address; an address no door uses
    // gives null.
    QCOMPARE(manager->doorByAddress(auxBoard(7)), manager->getDoor(QStringLiteral("E")));
    QCOMPARE(manager->doorByAddress(auxBoard(9)), nullptr);
}

void TestDoorManager::burstOfCommitsReloadsOnce()
{
    DoorRig rig;
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    QVERIFY(rig.startManager());

    // serviceDoorsStateChanged comes first in a reload (see emptyDoorTable), so counting it counts
    // reloads.
    QSignalSpy loads(rig.manager.get(), &DoorManager::serviceDoorsStateChanged);
    // A door and its lock: two commits within the reload delay.
    rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(6)}));
    // One reload within 20 seconds and none in the following second: the two commits were merged
    // into a single reload.
    QVERIFY(loads.wait(20000));
    QVERIFY(!loads.wait(1000));
    QCOMPARE(loads.count(), 1);
    Door* added = rig.door("2");
    QVERIFY(added);
    // The lock of the second commit is on the rebuilt door, so the one reload ran after both
    // commits.
    QVERIFY(added->containsLock(auxBoard(6)));
}

void TestDoorManager::deletedAndRenumberedDoors()
{
    DoorRig rig;
    const int first = rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    const int second = rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(6)}));
    QVERIFY(rig.startManager());
    // QPointer turns null when the Door object is destroyed, which tells a deleted door from one
    // merely dropped from the lists.
    QPointer<Door> deleted = rig.door("1");
    QPointer<Door> renumbered = rig.door("2");

    QVERIFY(rig.reloadAfter([&] { DB::Door::findByPk(first)->remove(); }));
    // The removed row's door object is destroyed by the reload, not kept aside.
    QVERIFY(deleted.isNull());
    QCOMPARE(rig.door("1"), nullptr);
    QCOMPARE(numbers(rig.manager->getAllNormalDoors()), QStringList{"2"});

    // A renumbered row is the same door under its new number, and no
    // longer under its old one, also when the door read its record again
    // before the reload.
    QVERIFY(rig.reloadAfter([&] {
        auto record = DB::Door::findByPk(second);
        record->setNumber(QStringLiteral("3"));
        record->save();
        renumbered->reloadFromDatabase();
    }));
    // The same object survives the renumbering, still holding its lock on board 6.
    QVERIFY(renumbered);
    QCOMPARE(rig.door("3"), renumbered.data());
    QCOMPARE(rig.door("2"), nullptr);
    QVERIFY(rig.door("3"));
    QCOMPARE(numbers(rig.manager->getAllNormalDoors()), QStringList{"3"});
    QVERIFY(rig.door("3")->containsLock(auxBoard(6)));
}

void TestDoorManager::changedTypeKeepsTheDoorsSet()
{
    DoorRig rig;
    const int id = rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    QVERIFY(rig.startManager());
    Door* door = rig.door("1");
    QVERIFY(rig.reloadAfter([&] {
        auto record = DB::Door::findByPk(id);
        record->setType(DB::DoorType::Controller);
        record->save();
    }));
    // Changing the stored type keeps the same Door object and changes its type in place; it is not
    // moved into the service list, and requestDoor still hands it out.
    QCOMPARE(rig.door("1"), door);
    QCOMPARE(door->type(), Door::Controller);
    QCOMPARE(rig.manager->requestDoor("1"), door);
    QCOMPARE(numbers(rig.manager->getAllServiceDoors()), QStringList());
}

void TestDoorManager::accessLogRowPerReedChange()
{
    DoorRig rig;
    const int id = rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    QVERIFY(rig.startManager());
    Door* door = rig.door("1");
    QSignalSpy announced(rig.manager.get(), &DoorManager::doorAccessLogOccurred);

    // Each stored time must fall inside these bounds, widened by a second on each side.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    QVERIFY(settlesAfter(door, [&] { rig.openByHand(5); }));
    QVERIFY(settlesAfter(door, [&] { rig.closeByHand(5); }));
    QVERIFY(settlesAfter(door, [&] { door->open(); }));
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);

    const std::vector<AccessLogRow> rows = DoorRig::accessLog();
    QCOMPARE(rows.size(), std::size_t(3));
    // Expected (wasRequested, didOpen) per row: opened by hand is unrequested and opened, closed
    // by hand is unrequested and not opened, open() is requested and opened.
    const std::vector<std::pair<bool, bool>> expected{{false, true}, {false, false}, {true, true}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].doorId, id);
        QCOMPARE(std::make_pair(rows[i].wasRequested, rows[i].didOpen), expected[i]);
        QVERIFY(!rows[i].assignmentId);
        QVERIFY(rows[i].when >= before && rows[i].when <= after);
        // Each announcement carries the id of the row stored for the same event, in the same
        // order.
        QCOMPARE(announced.at(int(i)).at(0).toInt(), rows[i].id);
    }
    QCOMPARE(announced.count(), 3);
}

void TestDoorManager::accessLogRowPerFailedOpening()
{
    DoorRig rig;
    const int id = rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(6)}));
    // Door 3 has no lock rows at all.
    rig.addDoor(DoorRow("3", DB::DoorType::Internal));
    // Board 6 never opens when pulsed, so door 2's request can only end in failure.
    rig.auxDoors[6].opensOnActivation = false;
    QVERIFY(rig.startManager());

    // The row is stored before the manager announces the failure.
    std::vector<AccessLogRow> rowsAtError;
    // Connected before the spy, this reads the log at the moment of emission, which shows the row
    // is already stored when the failure is announced.
    connect(rig.manager.get(), &DoorManager::doorOpenError, this, [&](Door*, bool requested) {
        QVERIFY(requested);
        rowsAtError = DoorRig::accessLog();
    });
    QSignalSpy failed(rig.manager.get(), &DoorManager::doorOpenError);
    rig.door("2")->open();
    QVERIFY(failed.wait(30000));
    QCOMPARE(failed.at(0).at(0).value<Door*>(), rig.door("2"));
    QCOMPARE(rowsAtError.size(), std::size_t(1));
    QCOMPARE(rowsAtError[0].doorId, id);
    QCOMPARE(rowsAtError[0].wasRequested, true);
    QCOMPARE(rowsAtError[0].didOpen, false);
    QVERIFY(!rowsAtError[0].assignmentId);

    // A door without locks fails at once, and is logged the same way.
    rig.door("3")->open();
    // Counted without waiting: the failure of the lockless door is emitted inside open() itself.
    QCOMPARE(failed.count(), 2);
    QCOMPARE(DoorRig::accessLog().size(), std::size_t(2));
}

void TestDoorManager::doorAlarmRelay_data()
{
    QTest::addColumn<QString>("winguard");
    QTest::addColumn<bool>("driven");

    // A missing setting, "0" and a value that is not a number all leave the relay alone; only "1"
    // drives it.
    QTest::newRow("unset") << QString() << false;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("not a number") << "on" << false;
    QTest::newRow("1") << "1" << true;
}

void TestDoorManager::doorAlarmRelay()
{
    QFETCH(QString, winguard);
    QFETCH(bool, driven);

    DoorRig rig;
    // A null QString means the setting is not written at all, which is distinct from writing an
    // empty value.
    if (!winguard.isNull())
        rig.setting("temperature.winguard", winguard);
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(6)}));
    QVERIFY(rig.startManager());
    // Switched off at start, so the relay's state is known before any alarm.
    QVERIFY(rig.waitIdle());
    // rig.relay(2) lists the states written to that relay in order; at this point only the false
    // written at start.
    QCOMPARE(rig.relay(2), QList<bool>{false});

    TestSupport::MessageCapture log;
    // Opening door 1 by hand, without a request, sets the trigger when the relay is driven.
    QVERIFY(settlesAfter(rig.door("1"), [&] { rig.openByHand(5); }));
    QCOMPARE(contains(log.messages(), "Door Alarm Trigger:  true"), driven);
    QVERIFY(rig.waitIdle());
    QCOMPARE(rig.relay(2), driven ? (QList<bool>{false, true}) : QList<bool>{false});
    // Any door's alarm change weighs every door's flag.
    log.clear();
    // Door 1 is still alarmed, so clearing door 2's flag logs the trigger as true again.
    rig.door("2")->setTempAlarmed(false);
    QCOMPARE(contains(log.messages(), "Door Alarm Trigger:  true"), driven);
    log.clear();
    QVERIFY(settlesAfter(rig.door("1"), [&] { rig.closeByHand(5); }));
    QCOMPARE(contains(log.messages(), "Door Alarm Trigger:  false"), driven);
    QVERIFY(rig.waitIdle());
    // Driven, the relay saw false at start, true on the alarm and false once the door closed;
    // undriven, only the start value.
    QCOMPARE(rig.relay(2), driven ? (QList<bool>{false, true, false}) : QList<bool>{false});
}

void TestDoorManager::refusedHardwareAddressSkipsOnlyThatDoor()
{
    DoorRig rig;
    // Door 1 mixes a good address with one the hardware refuses: the whole door is left without
    // locks and reeds, not just the bad entry.
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5), QStringLiteral("/i2c/nowhere")}));
    rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(6)}).withSensor(aux(6)));
    // A refused sensor address drops only the sensor: door 3 keeps its lock, while door 2 gets
    // both lock and sensor on board 6.
    rig.addDoor(DoorRow("3", DB::DoorType::Internal, {aux(7)}).withSensor(QStringLiteral("/modbus/nowhere")));
    TestSupport::MessageCapture log;
    QVERIFY(rig.startManager());
    QVERIFY(contains(log.messages(), "[DoorManager] door number \"1\" left without locks and reeds"));

    // The door with the refused address cannot open; the others are whole.
    Door* refused = rig.door("1");
    QVERIFY(!refused->containsLock(auxBoard(5)));
    QSignalSpy failed(refused, &Door::doorError);
    refused->open();
    // Counted without waiting: a door without locks reports its error inside open().
    QCOMPARE(failed.count(), 1);
    QVERIFY(rig.door("2")->containsLock(auxBoard(6)));
    QVERIFY(rig.door("2")->getTemperatureSensor());
    QVERIFY(rig.door("3")->containsLock(auxBoard(7)));
    QCOMPARE(rig.door("3")->getTemperatureSensor(), nullptr);
}

void TestDoorManager::outerDoorDestroyedByAReload()
{
    DoorRig rig;
    const int outerId = rig.addDoor(DoorRow("E", DB::DoorType::External, {aux(5)}));
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(6)}).behind(outerId));
    QVERIFY(rig.startManager());
    Door* inner = rig.door("1");
    QCOMPARE(inner->externalDoor(), rig.door("E"));

    QVERIFY(rig.reloadAfter([&] { DB::Door::findByPk(outerId)->remove(); }));
    QCOMPARE(rig.door("E"), nullptr);
    // Both the getter and the QML property read null once the outer door object is gone.
    QCOMPARE(inner->externalDoor(), nullptr);
    QCOMPARE(inner->property("externalDoor").value<Door*>(), nullptr);
    // Without its outer door the door opens its own locks.
    QVERIFY(settlesAfter(inner, [&] { inner->open(); }));
    // rig.activations(n) counts the pulses on board n: only the inner door's own lock fired.
    QCOMPARE(rig.activations(6), 1);
    QCOMPARE(rig.activations(5), 0);
}

void TestDoorManager::cabinetChangedUnderAnOpening_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("behindOuterDoor");

    // Rows where behindOuterDoor is false: with "outer door replaced" the inner door still starts
    // behind E, which stands open, so its own pulse waits for a delay; with "locks removed" it has
    // no outer door and its own locks are firing.
    QTest::newRow("its outer door removed") << "outer door removed" << true;
    QTest::newRow("moved behind another outer door") << "outer door replaced" << true;
    QTest::newRow("moved while its activation waits") << "outer door replaced" << false;
    QTest::newRow("its locks removed while it waits for the outer door") << "locks removed" << true;
    QTest::newRow("its locks removed while they fire") << "locks removed" << false;
}

// A reload changes the cabinet under an opening that is still under way:
// the opening fails at once, is logged as such, and nothing of it fires
// later, whatever the new outer door does.
void TestDoorManager::cabinetChangedUnderAnOpening()
{
    QFETCH(QString, change);
    QFETCH(bool, behindOuterDoor);
    // True only for the third row, where the inner door's pulse is held back by the delay instead
    // of waiting for E's pulse.
    const bool waitsForTheDelay = change == "outer door replaced" && !behindOuterDoor;

    DoorRig::Options options;
    // Two to three seconds on Qt's very coarse timers: the reload comes
    // first.
    options.timings.innerAfterOuterNotClosed = 3000ms;
    DoorRig rig(options);
    const int outerId = rig.addDoor(DoorRow("E", DB::DoorType::External, {aux(5)}));
    const int otherOuterId = rig.addDoor(DoorRow("F", DB::DoorType::External, {aux(7)}));
    DoorRow innerRow("1", DB::DoorType::Internal, {aux(6)});
    if (behindOuterDoor || waitsForTheDelay)
        innerRow.behind(outerId);
    const int innerId = rig.addDoor(innerRow);
    // The doors never open: no time-out may end the opening before the
    // reload does.
    rig.setting("door.assumed_closed_time", "60000");
    // Neither board opens when pulsed, so the opening stays pending until the reload.
    rig.auxDoors[5].opensOnActivation = false;
    rig.auxDoors[6].opensOnActivation = false;
    QVERIFY(rig.startManager());
    Door* inner = rig.door("1");
    QElapsedTimer sinceAsked;
    // E is opened by hand first, so the inner door's request goes to the delayed activation
    // instead of pulsing E.
    if (waitsForTheDelay) {
        // The outer door stands open: the inner locks fire after a delay.
        QSignalSpy outerSettled(rig.door("E"), &Door::doorStateChanged);
        rig.openByHand(5);
        QVERIFY(outerSettled.wait(20000));
    }

    QSignalSpy failed(rig.manager.get(), &DoorManager::doorOpenError);
    sinceAsked.start();
    inner->open();
    // Otherwise the first pulse must come before the reload: E's board 5 when behind an outer
    // door, else the inner door's own board 6.
    if (!waitsForTheDelay)
        QTRY_COMPARE_WITH_TIMEOUT(rig.activations(behindOuterDoor ? 5 : 6), 1, 20000);
    QCOMPARE(failed.count(), 0);
    QVERIFY(rig.reloadAfter([&] { changeTheStore(change, innerId, outerId, otherOuterId); }));
    // The failure may already have been counted during reloadAfter, so the count is checked before
    // waiting.
    QVERIFY(failed.count() > 0 || failed.wait(20000));
    if (waitsForTheDelay)
        QVERIFY2(sinceAsked.elapsed() < 2000, "the reload came after the delayed activation was due");
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).value<Door*>(), inner);
    // The second argument is true because the failed opening was requested.
    QCOMPARE(failed.at(0).at(1).toBool(), true);
    QCOMPARE(inner->isOpenRequested(), false);
    // The last access-log row records this opening as requested and not opened.
    QCOMPARE(DoorRig::accessLog().back().wasRequested, true);
    QCOMPARE(DoorRig::accessLog().back().didOpen, false);
    if (change == "outer door removed")
        QCOMPARE(inner->externalDoor(), nullptr);

    // The new outer door opens for somebody else: the inner door stays shut.
    if (change == "outer door replaced") {
        Door* otherOuter = rig.door("F");
        QCOMPARE(inner->externalDoor(), otherOuter);
        QSignalSpy otherSettled(otherOuter, &Door::doorStateChanged);
        rig.openByHand(7);
        QVERIFY(otherSettled.wait(20000));
        // An inner door follows its outer door within a second when asked to.
        QVERIFY(!QTest::qWaitFor([&] { return rig.activations(6) > 0; }, waitsForTheDelay ? 3000 : 1500));
    }
    // Board 6 fires only in the "its locks removed while they fire" row: the door has no outer
    // door there, and its own lock pulsed before the reload.
    QCOMPARE(rig.activations(6), behindOuterDoor || waitsForTheDelay ? 0 : 1);
    QCOMPARE(failed.count(), 1);
}

void TestDoorManager::doorRebuiltUnderItsOpening_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("its row removed") << "removed";
    QTest::newRow("its row renumbered") << "renumbered";
}

// A reload while a door's opening runs: a door whose row is gone fails its
// opening (told, logged, nothing fired afterwards); a renumbered door is the
// same door under its new number, and its opening goes on to open it, on
// request and unalarmed.
void TestDoorManager::doorRebuiltUnderItsOpening()
{
    QFETCH(QString, change);

    DoorRig rig;
    const int id = rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(6)}));
    // The bolt opens well after the reload, which comes with the lock's
    // first pulse.
    rig.auxDoors[6].openDelayMs = change == "removed" ? 0 : 1500;
    rig.auxDoors[6].opensOnActivation = change != "removed";
    QVERIFY(rig.startManager());
    QVERIFY(rig.waitIdle());
    QPointer<Door> door = rig.door("1");
    QSignalSpy failed(rig.manager.get(), &DoorManager::doorOpenError);
    QSignalSpy alarm(door.data(), &Door::doorAlarmChanged);
    door->open();
    QTRY_COMPARE_WITH_TIMEOUT(rig.activations(6), 1, 20000);
    QVERIFY(rig.reloadAfter([&] {
        if (change == "removed") {
            // Lock rows are deleted before the door row, with raw SQL, and load() is then called
            // directly.
            rig.database.exec(QStringLiteral("DELETE FROM DoorLock WHERE DoorId = %1").arg(id));
            rig.database.exec(QStringLiteral("DELETE FROM Door WHERE Id = %1").arg(id));
            rig.manager->load();
        } else {
            auto row = DB::Door::findByPk(id);
            row->setNumber(QStringLiteral("101"));
            row->save();
        }
    }));

    if (change == "removed") {
        QVERIFY(failed.count() > 0 || failed.wait(5000));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(1).toBool(), true);
        // The door object of the removed row has been destroyed.
        QVERIFY(!door);
        QCOMPARE(DoorRig::accessLog().back().doorId, id);
        QCOMPARE(DoorRig::accessLog().back().wasRequested, true);
        QCOMPARE(DoorRig::accessLog().back().didOpen, false);
        // No second pulse on board 6 within two seconds of the failure.
        QVERIFY(!QTest::qWaitFor([&] { return rig.activations(6) > 1; }, 2000));
        return;
    }
    QVERIFY(door);
    QCOMPARE(rig.door("101"), door.data());
    QCOMPARE(rig.door("1"), nullptr);
    QSignalSpy settled(door.data(), &Door::doorStateChanged);
    QVERIFY(settled.wait(20000));
    // The first state report after the reload says open, and the opening is not failed.
    QCOMPARE(settled.at(0).at(0).toBool(), true);
    QVERIFY(door->isDoorOpened());
    QCOMPARE(failed.count(), 0);
    // Every doorAlarmChanged emitted during the opening must carry false.
    for (const QList<QVariant>& flag : alarm)
        QVERIFY2(!flag.at(0).toBool(), "the requested opening was alarmed");
    QVERIFY(DoorRig::accessLog().back().wasRequested);
}

void TestDoorManager::openingKeepsToItsRow_data()
{
    QTest::addColumn<QString>("change");
    // Where the door that was opening ends up, by number; empty: gone.
    QTest::addColumn<QString>("openingDoorAfter");
    // Which door then stands under number 1: "opening" or "other".
    QTest::addColumn<QString>("numberOneAfter");

    // For example "numbers swapped": the asked door keeps its row and ends as number 2, while
    // number 1 now names the other door.
    QTest::newRow("numbers swapped") << "swap" << "2" << "other";
    QTest::newRow("removed, its number given to the other") << "remove and renumber" << "" << "other";
    QTest::newRow("the other door's lock moved to it") << "lock moved in" << "1" << "opening";
    QTest::newRow("the two doors' locks exchanged") << "locks exchanged" << "1" << "opening";
}

// A master re-layout in one batch changes the rows under door 1 while it
// opens with its bolt stuck. The door object is bound to its row: it never
// fires a lock of the other row, its request gets one outcome (the failure
// of its own bolt, or of its row gone, or of locks it was not asked with),
// and every access-log row names the door that was asked.
void TestDoorManager::openingKeepsToItsRow()
{
    QFETCH(QString, change);
    QFETCH(QString, openingDoorAfter);
    QFETCH(QString, numberOneAfter);

    DoorRig rig;
    const int id = rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    const int otherId = rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(6)}));
    // Door 1's bolt is stuck: its opening never succeeds on its own.
    rig.auxDoors[5].opensOnActivation = false;
    QVERIFY(rig.startManager());
    QVERIFY(rig.waitIdle());
    QPointer<Door> opening = rig.door("1");
    QPointer<Door> other = rig.door("2");
    QSignalSpy failed(rig.manager.get(), &DoorManager::doorOpenError);
    QSignalSpy settled(opening.data(), &Door::doorStateChanged);
    // Exactly one new access-log row is expected, so the count before the opening is kept.
    const std::size_t rowsBefore = DoorRig::accessLog().size();
    opening->open();
    QTRY_COMPARE_WITH_TIMEOUT(rig.activations(5), 1, 20000);

    QVERIFY(rig.reloadAfter([&] {
        // One transaction, so the whole layout is committed at once, followed by an explicit
        // load().
        DB::Transaction transaction("relayout");
        auto row = DB::Door::findByPk(id);
        auto otherRow = DB::Door::findByPk(otherId);
        if (change == "swap") {
            // The numbers are unique: one goes through a third on the way.
            row->setNumber(QStringLiteral("swapping"));
            row->save();
            otherRow->setNumber(QStringLiteral("1"));
            otherRow->save();
            row->setNumber(QStringLiteral("2"));
            row->save();
        } else if (change == "remove and renumber") {
            row->getAllDoorLockViaDoor([](std::unique_ptr<DB::DoorLock> lock) { lock->remove(); });
            row->remove();
            otherRow->setNumber(QStringLiteral("1"));
            otherRow->save();
        } else {
            // Door 1's own locks are collected before the other door's locks are moved onto it, so
            // only the original locks go to the other door in the exchange.
            std::vector<std::unique_ptr<DB::DoorLock>> own;
            row->getAllDoorLockViaDoor([&own](std::unique_ptr<DB::DoorLock> lock) { own.push_back(std::move(lock)); });
            otherRow->getAllDoorLockViaDoor([id](std::unique_ptr<DB::DoorLock> lock) {
                lock->setDoorId(id);
                lock->save();
            });
            for (const auto& lock : own) {
                if (change == "locks exchanged") {
                    lock->setDoorId(otherId);
                    lock->save();
                }
            }
        }
        transaction.commit();
        rig.manager->load();
    }));

    // Waits for either outcome of the opening: a failure or a state report.
    QTRY_VERIFY_WITH_TIMEOUT(failed.count() + settled.count() > 0, 30000);
    // Nothing of the opening outlives its outcome, and nothing more is told.
    QVERIFY(!QTest::qWaitFor([&] { return rig.activations(5) > 4 || failed.count() > 1; }, 3000));
    // Board 6 belongs to the other row at the start; it is never pulsed, even where its lock moved
    // to door 1's row.
    QCOMPARE(rig.activations(6), 0);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(1).toBool(), true);
    QCOMPARE(settled.count(), 0);
    // An empty openingDoorAfter means the row was removed and the door object destroyed.
    if (openingDoorAfter.isEmpty()) {
        QVERIFY(!opening);
    } else {
        QVERIFY(opening);
        QCOMPARE(failed.at(0).at(0).value<Door*>(), opening.data());
        // The door object stays bound to its row id, whatever number that row now has.
        QCOMPARE(opening->getDoorRecord()->getId(), id);
        QCOMPARE(opening->getNumber(), openingDoorAfter);
        QCOMPARE(rig.door(openingDoorAfter), opening.data());
        QCOMPARE(opening->isOpenRequested(), false);
    }
    QVERIFY(other);
    QCOMPARE(other->getDoorRecord()->getId(), otherId);
    QCOMPARE(other->isOpenRequested(), false);
    QCOMPARE(rig.door("1"), numberOneAfter == "opening" ? opening.data() : other.data());

    const std::vector<AccessLogRow> rows = DoorRig::accessLog();
    // One row, for the id of the door that was asked, requested and not opened.
    QCOMPARE(rows.size(), rowsBefore + 1);
    QCOMPARE(rows.back().doorId, id);
    QCOMPARE(rows.back().wasRequested, true);
    QCOMPARE(rows.back().didOpen, false);
}

void TestDoorManager::openingGoesOnThroughWhatItDoesNotNeed_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("outerDoorOpenBefore");

    // A size change touches nothing the opening needs.
    QTest::newRow("a reload that changes nothing of the opening") << "size" << false;
    QTest::newRow("moved behind another outer door once its locks fired") << "outer door replaced" << true;
    QTest::newRow("its outer door removed once its locks fired") << "outer door removed" << true;
    QTest::newRow("its outer door in trouble once its locks fired") << "outer door reeds disagree" << true;
}

// A change that leaves the opening what it needs lets it go on: the door
// opens and settles open on request, and nothing fails.
void TestDoorManager::openingGoesOnThroughWhatItDoesNotNeed()
{
    QFETCH(QString, change);
    QFETCH(bool, outerDoorOpenBefore);

    DoorRig rig;
    // E has two locks, boards 5 and 8; in the "reeds disagree" row board 8 is closed by hand while
    // 5 stays open, which makes E report an error.
    const int outerId = rig.addDoor(DoorRow("E", DB::DoorType::External, {aux(5), aux(8)}));
    const int otherOuterId = rig.addDoor(DoorRow("F", DB::DoorType::External, {aux(7)}));
    const int innerId = rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(6)}).behind(outerId));
    // The bolts are slow: the time-out must not retry while the change is
    // made, which is what this is about.
    rig.setting("door.assumed_closed_time", "60000");
    // Slow enough for the change to come while the door waits for them.
    for (int board : {5, 6, 8})
        rig.auxDoors[board].openDelayMs = 1500;
    QVERIFY(rig.startManager());
    // The reeds are polled: the doors are seen to open whenever they do.
    QVERIFY(rig.waitForReedPoll(5));
    Door* outer = rig.door("E");
    Door* inner = rig.door("1");
    // In every row but the first, E is opened by hand beforehand, so the inner door pulses its own
    // board 6 at once; in the first row E's board 5 is pulsed first.
    if (outerDoorOpenBefore) {
        QSignalSpy outerSettled(outer, &Door::doorStateChanged);
        rig.openByHand(5);
        rig.openByHand(8);
        QTRY_VERIFY_WITH_TIMEOUT(outerSettled.count() > 0 && outer->isDoorOpened(), 20000);
    }

    QSignalSpy failed(inner, &Door::doorError);
    QSignalSpy settled(inner, &Door::doorStateChanged);
    inner->open();
    QTRY_COMPARE_WITH_TIMEOUT(rig.activations(outerDoorOpenBefore ? 6 : 5), 1, 20000);
    if (change == "outer door reeds disagree") {
        QSignalSpy outerFailed(outer, &Door::doorError);
        rig.closeByHand(8);
        QVERIFY(outerFailed.wait(20000));
    } else {
        // The other rows change the store through changeTheStore and wait for the reload.
        QVERIFY(rig.reloadAfter([&] { changeTheStore(change, innerId, outerId, otherOuterId); }));
    }
    QVERIFY(settled.wait(20000));
    QCOMPARE(settled.at(0).at(0).toBool(), true);
    QCOMPARE(inner->isDoorOpened(), true);
    // The inner lock fired exactly once and no door error was raised.
    QCOMPARE(rig.activations(6), 1);
    QCOMPARE(failed.count(), 0);
}

void TestDoorManager::outerDoorsThatLeadBack()
{
    DoorRig rig;
    const int a = rig.addDoor(DoorRow("A", DB::DoorType::External, {aux(5)}));
    const int b = rig.addDoor(DoorRow("B", DB::DoorType::External, {aux(6)}).behind(a));
    const int c = rig.addDoor(DoorRow("C", DB::DoorType::External, {aux(7)}));
    // After creation, A is set behind B and C behind itself; B was already stored behind A.
    for (const auto& [id, outer] : {std::make_pair(a, b), std::make_pair(c, c)}) {
        auto record = DB::Door::findByPk(id);
        record->setExternalDoorId(outer);
        record->save();
    }
    // Linked in the order of the numbers: A behind B is taken, and then B
    // behind A would close the circle.
    TestSupport::MessageCapture log;
    QVERIFY(rig.startManager());
    // A behind B is kept, B's link back to A and C's link to itself are dropped, and each dropped
    // link is logged.
    QCOMPARE(rig.door("A")->externalDoor(), rig.door("B"));
    QCOMPARE(rig.door("B")->externalDoor(), nullptr);
    QCOMPARE(rig.door("C")->externalDoor(), nullptr);
    QVERIFY(contains(log.messages(),
                     "[DoorManager] door number \"B\" cannot be behind door \"A\" : the outer doors would lead back to it"));
    QVERIFY(contains(log.messages(),
                     "[DoorManager] door number \"C\" cannot be behind door \"C\" : the outer doors would lead back to it"));

    // A opens B first; B and C have no outer door.
    QVERIFY(settlesAfter(rig.door("B"), [&] { rig.door("A")->open(); }));
    QVERIFY(settlesAfter(rig.door("C"), [&] { rig.door("C")->open(); }));
    // Board 6, B's lock, fired once, from A's request.
    QCOMPARE(rig.activations(6), 1);
}

void TestDoorManager::externalDoorHasOpenDoors()
{
    DoorRig rig;
    const int outerId = rig.addDoor(DoorRow("E", DB::DoorType::External, {aux(5)}));
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(6)}).behind(outerId));
    rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(7)}).behind(outerId));
    rig.addDoor(DoorRow("3", DB::DoorType::Internal, {aux(8)}));
    QVERIFY(rig.startManager());
    DoorManager* manager = rig.manager.get();
    Door* outer = rig.door("E");

    // A null outer door gives false.
    QCOMPARE(manager->externalDoorHasOpenDoors(nullptr), false);
    QCOMPARE(manager->externalDoorHasOpenDoors(outer), false);
    // Door 3 is not behind E, so its open reed does not count.
    QVERIFY(settlesAfter(rig.door("3"), [&] { rig.setReed(8, true); }));
    QCOMPARE(manager->externalDoorHasOpenDoors(outer), false);
    QVERIFY(settlesAfter(rig.door("1"), [&] { rig.setReed(6, true); }));
    QCOMPARE(manager->externalDoorHasOpenDoors(outer), true);
    // A door inhibited by maintenance stops counting as open though its reed stays open; the
    // setter returns whether it took effect.
    QVERIFY(rig.door("1")->setInhibitedByMaintenance(true));
    QCOMPARE(manager->externalDoorHasOpenDoors(outer), false);
}

void TestDoorManager::openedQueries()
{
    DoorRig rig;
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    // Door 2 is inhibited from the start.
    rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(6)}).inhibitedDoor());
    rig.addDoor(DoorRow("S", DB::DoorType::Controller, {aux(7)}));
    QVERIFY(rig.startManager());
    DoorManager* manager = rig.manager.get();

    QVERIFY(settlesAfter(rig.door("2"), [&] { rig.openByHand(6); }));
    // The inhibited door, though opened by hand, does not count as an open internal door.
    QCOMPARE(manager->getTotalOpenInternalDoors(), 0);
    // The spy starts after the opening, so the emissions counted below come from the property read
    // alone.
    QSignalSpy lists(manager, &DoorManager::doorsChanged);
    QCOMPARE(manager->property("doorsOpened").toBool(), false);
    // Every door of the set is read again, and each says its assignment
    // may have changed.
    QCOMPARE(lists.count(), 2);

    QVERIFY(settlesAfter(rig.door("1"), [&] { rig.openByHand(5); }));
    QCOMPARE(manager->getTotalOpenInternalDoors(), 1);
    QCOMPARE(manager->property("doorsOpened").toBool(), true);
    QCOMPARE(manager->property("serviceDoorsOpened").toBool(), false);
    QVERIFY(settlesAfter(rig.door("S"), [&] { rig.openByHand(7); }));
    QCOMPARE(manager->property("serviceDoorsOpened").toBool(), true);
    // No outer door exists here, so the outer flag stays false.
    QCOMPARE(manager->property("externalDoorsOpened").toBool(), false);
}

// A door without reeds (no lock rows yet, or an address the board refused)
// cannot say it is open: it does not hold up the pages that wait for the
// cabinet to be closed.
void TestDoorManager::doorsWithoutReedsAreNotOpen()
{
    DoorRig rig;
    // No lock rows: doors E, 1 and S have no reeds.
    const int outerId = rig.addDoor(DoorRow("E", DB::DoorType::External));
    rig.addDoor(DoorRow("1", DB::DoorType::Internal).behind(outerId));
    // Door 2 has only an address the board refuses.
    rig.addDoor(DoorRow("2", DB::DoorType::Internal, {QStringLiteral("/i2c/nowhere")}));
    rig.addDoor(DoorRow("S", DB::DoorType::Controller));
    QVERIFY(rig.startManager());
    DoorManager* manager = rig.manager.get();

    QCOMPARE(manager->property("doorsOpened").toBool(), false);
    QCOMPARE(manager->property("externalDoorsOpened").toBool(), false);
    QCOMPARE(manager->property("serviceDoorsOpened").toBool(), false);
    QCOMPARE(manager->getTotalOpenInternalDoors(), 0);
    QCOMPARE(manager->externalDoorHasOpenDoors(rig.door("E")), false);
    // A door that cannot open and was not asked to has failed nothing.
    QVERIFY(rig.reload());
    // Lets queued events run before the log is read.
    QTest::qWait(0);
    QCOMPARE(DoorRig::accessLog().size(), std::size_t(0));
}

void TestDoorManager::qmlReadsTheListsWithoutLeaking()
{
    DoorRig rig;
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    rig.addDoor(DoorRow("S", DB::DoorType::Controller, {aux(6)}));
    QVERIFY(rig.startManager());
    {
        // The engine lives in an inner scope so it is destroyed, with every list it read, before
        // the test ends.
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("doorManager"), rig.manager.get());
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick 2.0
            QtObject {
                property int normal: doorManager.normalDoors.size
                property string first: doorManager.normalDoors.at(0).number
                property int all: doorManager.doors.size
                property int service: doorManager.serviceDoors.size
                property int assigned: doorManager.assignedDoors.size
                property int devices: doorManager.devices.size
                property string control: doorManager.devices.at(0).name
                property int called: doorManager.getAllDoors().size
                property int available: doorManager.doorsAvailableCount
            })",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("normal").toInt(), 1);
        QCOMPARE(object->property("first").toString(), QStringLiteral("1"));
        QCOMPARE(object->property("all").toInt(), 2);
        QCOMPARE(object->property("service").toInt(), 1);
        QCOMPARE(object->property("assigned").toInt(), 0);
        // The devices list holds one entry more than the controller reports, and its first entry
        // is named HMI.
        QCOMPARE(object->property("devices").toInt(), int(rig.controller->devices().size()) + 1);
        QCOMPARE(object->property("control").toString(), QStringLiteral("HMI"));
        QCOMPARE(object->property("called").toInt(), 2);
        QCOMPARE(object->property("available").toInt(), 1);
        // The bindings are evaluated again: every read makes a new list.
        emit rig.manager->doorsChanged();
        emit rig.manager->devicesChanged();
        QCOMPARE(object->property("all").toInt(), 2);
    }
    // Whatever the engine did not free is reported by the leak checker.
}

// The rows of an assigned door name its current assignment.
void TestDoorManager::accessLogNamesTheAssignment()
{
    DoorRig rig;
    const int id = rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(6)}));
    // Door 1 gets two assignments; its log rows must name the one returned by the second call.
    DoorRig::assign(id, true);
    const int assignment = DoorRig::assign(id);
    // Board 6 never opens, so door 2's request fails and its row names no assignment.
    rig.auxDoors[6].opensOnActivation = false;
    QVERIFY(rig.startManager());

    QVERIFY(settlesAfter(rig.door("1"), [&] { rig.door("1")->open(); }));
    QSignalSpy failed(rig.manager.get(), &DoorManager::doorOpenError);
    rig.door("2")->open();
    QVERIFY(failed.wait(30000));
    const std::vector<AccessLogRow> rows = DoorRig::accessLog();
    QCOMPARE(rows.size(), std::size_t(2));
    QCOMPARE(rows[0].doorId, id);
    // Dereferenced: the row of door 1 carries an assignment id.
    QCOMPARE(*rows[0].assignmentId, assignment);
    QVERIFY(!rows[1].assignmentId);
}

// Every committed change of an assignment announces that the free doors may
// have changed, once per assignment at the commit; a rolled-back one
// announces nothing; a manager that is gone is not reached.
void TestDoorManager::assignmentCommitsAnnounceAvailability()
{
    DoorRig rig;
    const int first = rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    const int second = rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(6)}));
    QVERIFY(rig.startManager());
    DoorManager* manager = rig.manager.get();
    QSignalSpy availability(manager, &DoorManager::doorsAvailabilityChanged);
    QCOMPARE(manager->doorsAvailableCount(), 2);

    const int assignment = DoorRig::assign(first);
    // One committed assignment announces once, and the free count drops from two to one.
    QCOMPARE(availability.count(), 1);
    QCOMPARE(manager->doorsAvailableCount(), 1);
    QCOMPARE(numbers(manager->getAllAssignedDoors()), QStringList{"1"});
    QCOMPARE(rig.door("1")->property("assigned").toBool(), true);

    {
        DB::Transaction transaction("test_two_changes");
        auto row = DB::ParcelDoorAssignment::findByPk(assignment);
        row->setIsDeleted(true);
        row->save();
        auto other = DB::ParcelDoorAssignment::create();
        other->setDoorId(second);
        other->setParcelPickupId(row->getParcelPickupId());
        other->save();
        // Nothing is announced while the transaction is open.
        QCOMPARE(availability.count(), 1);
        transaction.commit();
    }
    // The commit announces once per changed assignment: 1 + 2 = 3.
    QCOMPARE(availability.count(), 3);
    QCOMPARE(numbers(manager->getAllAssignedDoors()), QStringList{"2"});

    {
        // Left without commit(), this transaction is rolled back, so no announcement comes and the
        // free count stays at one.
        DB::Transaction transaction("test_rolled_back");
        auto row = DB::ParcelDoorAssignment::create();
        row->setDoorId(first);
        // IncludeDeleted is needed because that assignment was marked deleted above.
        row->setParcelPickupId(DB::ParcelDoorAssignment::findByPk(assignment, DB::Flag::IncludeDeleted)->getParcelPickupId());
        row->save();
    }
    QCOMPARE(availability.count(), 3);
    QCOMPARE(manager->doorsAvailableCount(), 1);

    // The manager is destroyed first; the commit that follows must not reach it.
    rig.manager.reset();
    DoorRig::assign(first);
}

// Reading the manager's "doors opened" reads every door again: bound in
// QML, it must not notify itself while it is read.
void TestDoorManager::doorsOpenedBindsWithoutLoop()
{
    DoorRig rig;
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(6)}).inhibitedDoor());
    rig.addDoor(DoorRow("E", DB::DoorType::External, {aux(7)}));
    QVERIFY(rig.startManager());
    QQmlEngine engine;
    QStringList warnings;
    // Collects the engine's warnings so the test can demand there are none.
    connect(&engine, &QQmlEngine::warnings, this, [&](const QList<QQmlError>& errors) {
        for (const QQmlError& error : errors)
            warnings << error.toString();
    });
    TestSupport::MessageCapture capture;
    engine.rootContext()->setContextProperty(QStringLiteral("doorManager"), rig.manager.get());
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQml 2.0
        QtObject {
            property bool doors: doorManager.doorsOpened
            property bool outer: doorManager.externalDoorsOpened
            property bool service: doorManager.serviceDoorsOpened
            property int reads: 0
            onDoorsChanged: reads = reads + 1
        })",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    QCOMPARE(object->property("doors").toBool(), false);

    QVERIFY(settlesAfter(rig.door("1"), [&] { rig.openByHand(5); }));
    // QTRY because the binding may only see the change through the event loop.
    QTRY_COMPARE(object->property("doors").toBool(), true);
    QVERIFY(settlesAfter(rig.door("1"), [&] { rig.closeByHand(5); }));
    QTRY_COMPARE(object->property("doors").toBool(), false);
    // Door 2's reed was never opened here, so lifting its inhibition leaves the flag false.
    QVERIFY(rig.door("2")->setInhibitedByMaintenance(false));
    QCOMPARE(object->property("doors").toBool(), false);

    // No QML warning was raised, and no captured warning mentions a binding loop.
    QCOMPARE(warnings, QStringList());
    for (const QString& message : capture.messages(QtWarningMsg))
        QVERIFY2(!message.contains(QStringLiteral("Binding loop")), qPrintable(message));
}

// QTEST_MAIN creates the application and runs every slot; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestDoorManager)
#include "tst_doormanager.moc"
