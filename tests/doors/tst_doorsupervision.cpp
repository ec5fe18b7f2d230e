// A door watching itself: openings nobody asked for (grouped, escalated,
// backed off), the door left open, the alarm flags and the inhibition.

#include "doorrig.h"

#include "db/records/inhibiteddoorevent.h"
#include "doors/door.h"
#include "support/messagecapture.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace DoorTest;

namespace {

using Reasons = std::vector<int>;
constexpr int Opened = int(DB::OpenDoorEventReason::DoorOpenEvent);
constexpr int Repeated = int(DB::OpenDoorEventReason::DoorOpenRepeatedlyEvent);
constexpr int LeftOpen = int(DB::OpenDoorEventReason::DoorLeftOpen);
constexpr int DidNotOpen = int(DB::OpenDoorEventReason::DoorDidNotOpen);

// The door of board 5 changes by hand and the door settles.
bool byHand(DoorRig& rig, Door* door, bool open)
{
    QSignalSpy settled(door, &Door::doorStateChanged);
    if (open)
        rig.openByHand(5);
    else
        rig.closeByHand(5);
    return settled.wait(20000) && door->isDoorOpened() == open;
}

bool contains(const QStringList& messages, const QString& text)
{
    return messages.contains(text);
}

int rowCount(TestSupport::TestDatabase& database, const QString& table)
{
    return database.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt();
}

} // namespace

Q_DECLARE_METATYPE(std::vector<int>)

class TestDoorSupervision : public QObject
{
    Q_OBJECT

private slots:
    void firstUnrequestedOpeningIsStoredAfterTheGrouping();
    void secondOpeningWithinTheGroupingStoresBothReasons();
    void openingSoonAfterAStoredEventEscalatesIt();
    void repeatedOpeningsWithinTheBackoffAddNoRow();
    void secondReedAfterARequest_data();
    void secondReedAfterARequest();
    void doorThatSettledClosedOpensUnrequested();
    void settingsThatAreNoIntervals_data();
    void settingsThatAreNoIntervals();
    void doorLeftOpen();
    void closingCancelsTheLeftOpenAlarm();
    void openingAfterAFailedRequest_data();
    void openingAfterAFailedRequest();
    void firmwareResetKeepsAStandingOpening();
    void temperatureAlarmFlag();
    void inhibitionWithItsEvent();
    void inhibitionRefusedByTheStoreChangesNothing();
};

void TestDoorSupervision::firstUnrequestedOpeningIsStoredAfterTheGrouping()
{
    DoorRig rig;
    const int id = rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    QVERIFY(rig.startManager());
    Door* door = rig.door("1");

    QSignalSpy alarm(door, &Door::doorAlarmChanged);
    rig.openByHand(5);
    // The flag follows the reeds at once, before the door settles.
    QVERIFY(alarm.wait(20000));
    QCOMPARE(alarm.at(0).at(0).toBool(), true);
    QCOMPARE(door->isAlarmed(), true);
    QCOMPARE(door->isOpenRequested(), false);
    QCOMPARE(DoorRig::openDoorEvents().size(), std::size_t(0));

    QTRY_COMPARE_WITH_TIMEOUT(DoorRig::openEventReasons(), Reasons{Opened},
                              int(rig.timings.eventGrouping.count()) + 20000);
    QCOMPARE(DoorRig::openDoorEvents().front().doorId, id);
    QVERIFY(byHand(rig, door, false));
    QCOMPARE(door->isAlarmed(), false);
}

void TestDoorSupervision::secondOpeningWithinTheGroupingStoresBothReasons()
{
    DoorRig rig;
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    QVERIFY(rig.startManager());
    Door* door = rig.door("1");

    QVERIFY(byHand(rig, door, true));
    QVERIFY(byHand(rig, door, false));
    QCOMPARE(DoorRig::openDoorEvents().size(), std::size_t(0));
    QVERIFY(byHand(rig, door, true));
    // The waiting event is stored as it was, and the new one at once as a
    // repeated opening.
    QCOMPARE(DoorRig::openEventReasons(), (Reasons{Opened, Repeated}));
}

void TestDoorSupervision::openingSoonAfterAStoredEventEscalatesIt()
{
    DoorRig::Options options;
    // Half a minute in operation; no other interval takes part in what this
    // shows, so the test waits 4 s instead.
    options.timings.eventGrouping = 4000ms;
    DoorRig rig(options);
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    QVERIFY(rig.startManager());
    Door* door = rig.door("1");

    QVERIFY(byHand(rig, door, true));
    QVERIFY(byHand(rig, door, false));
    QTRY_COMPARE_WITH_TIMEOUT(DoorRig::openEventReasons(), Reasons{Opened}, 20000);
    // Younger than the grouping interval: the stored row becomes a repeated
    // opening instead of a new row.
    QVERIFY(byHand(rig, door, true));
    QCOMPARE(DoorRig::openEventReasons(), Reasons{Repeated});
}

void TestDoorSupervision::repeatedOpeningsWithinTheBackoffAddNoRow()
{
    DoorRig rig;
    // An hour in operation; only the back-off takes part in what this
    // shows (openings within it, then one past it), so the test waits four
    // seconds instead.
    rig.setting("door.door_open_repeatedly_backoff", "4000");
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    QVERIFY(rig.startManager());
    Door* door = rig.door("1");

    for (int i = 0; i < 3; ++i) {
        QVERIFY(byHand(rig, door, true));
        QVERIFY(byHand(rig, door, false));
    }
    QCOMPARE(DoorRig::openEventReasons(), (Reasons{Opened, Repeated}));

    // Stored times keep whole seconds: a second more than the back-off.
    QDateTime created;
    DB::OpenDoorEvent::getAll([&created](std::unique_ptr<DB::OpenDoorEvent> event) {
        created = event->getCreatedAt();
    });
    QTest::qWait(qMax(0, int(QDateTime::currentDateTimeUtc().msecsTo(created.addMSecs(5000)))));
    QVERIFY(byHand(rig, door, true));
    QCOMPARE(DoorRig::openEventReasons(), (Reasons{Opened, Repeated, Repeated}));
}

void TestDoorSupervision::secondReedAfterARequest_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<Reasons>("stored");

    // The request failed with one bolt open; the other reed follows, within
    // or after the command validity (5 s).
    QTest::newRow("within the command validity: still the request") << 0 << Reasons{DidNotOpen};
    QTest::newRow("after the command validity: unrequested") << 6000 << Reasons{DidNotOpen, Opened};
}

void TestDoorSupervision::secondReedAfterARequest()
{
    QFETCH(int, delayMs);
    QFETCH(Reasons, stored);

    DoorRig rig;
    rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(5), aux(6)}));
    rig.auxDoors[6].opensOnActivation = false;
    QVERIFY(rig.startManager());
    Door* door = rig.door("2");

    QSignalSpy failed(door, &Door::doorError);
    door->open();
    QVERIFY(failed.wait(20000));
    QCOMPARE(door->isOpenRequested(), false);

    QTest::qWait(delayMs);
    QSignalSpy changed(door, &Door::rawDoorStateChanged);
    rig.openByHand(6);
    QVERIFY(changed.wait(20000));
    QCOMPARE(door->isDoorOpened(), true);
    // A new request stores whatever unrequested opening is waiting.
    door->open();
    QCOMPARE(DoorRig::openEventReasons(), stored);
}

void TestDoorSupervision::doorThatSettledClosedOpensUnrequested()
{
    DoorRig rig;
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    QVERIFY(rig.startManager());
    Door* door = rig.door("1");

    QSignalSpy settled(door, &Door::doorStateChanged);
    door->open();
    QVERIFY(settled.wait(20000));
    QCOMPARE(settled.at(0).at(0).toBool(), true);
    QCOMPARE(door->isAlarmed(), false);
    // Reed changes while the request lasts count as the request.
    QVERIFY(byHand(rig, door, false));
    QCOMPARE(DoorRig::openDoorEvents().size(), std::size_t(0));
    QCOMPARE(door->isOpenRequested(), false);

    // Right after closing, yet unrequested: the locks were not fired since.
    QVERIFY(byHand(rig, door, true));
    QCOMPARE(door->isAlarmed(), true);
    door->open();
    QCOMPARE(DoorRig::openEventReasons(), Reasons{Opened});
}

void TestDoorSupervision::settingsThatAreNoIntervals_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");

    QTest::newRow("validity at most the stability interval")
        << "doors.command_validity" << "400"
        << "[Door] open door validity time cannot be less than stability timer. Defaulting to  1000";
    QTest::newRow("validity that is no number")
        << "doors.command_validity" << "soon"
        << "[Door] failed to obtain setting: expected value as integer. Defaulting to  5000";
    QTest::newRow("back-off that is no number")
        << "door.door_open_repeatedly_backoff" << "1h"
        << "[Door] open door repeatedly backoff time incorrect value. Defaulting to  3600000";
}

void TestDoorSupervision::settingsThatAreNoIntervals()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, message);

    DoorRig rig;
    rig.setting(key, value);
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    QVERIFY(rig.startManager());
    Door* door = rig.door("1");

    TestSupport::MessageCapture log;
    QSignalSpy changed(door, &Door::rawDoorStateChanged);
    rig.openByHand(5);
    QVERIFY(changed.wait(20000));
    QVERIFY2(contains(log.messages(), message), qPrintable(log.messages().join('\n')));
    // The opening is judged with the default and recorded.
    door->open();
    QCOMPARE(DoorRig::openEventReasons(), Reasons{Opened});
}

void TestDoorSupervision::doorLeftOpen()
{
    DoorRig rig;
    // Three minutes in operation; the door left open is all that happens
    // here, so the alarm comes after 300 ms.
    rig.setting("door.open_exceed_time", "300");
    const int id = rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    QVERIFY(rig.startManager());
    Door* door = rig.door("1");
    QVERIFY(byHand(rig, door, true));

    // The door's own handler of doorOpenedAlarm runs before any observer of
    // it: its log line tells when it ran.
    TestSupport::MessageCapture log;
    QStringList order;
    Reasons storedAtAlarm;
    QSignalSpy openedAlarm(door, &Door::doorOpenedAlarm);
    connect(door, &Door::doorAlarmChanged, this, [&](bool alarmed) {
        if (contains(log.messages(), "[Door::doorOpenedAlarm]: triggered") && openedAlarm.count() == 0)
            order << "triggered";
        order << (alarmed ? "doorAlarmChanged(true)" : "doorAlarmChanged(false)");
    });
    connect(door, &Door::doorAlarm, this, [&] {
        order << "doorAlarm";
        storedAtAlarm = DoorRig::openEventReasons();
    });
    QSignalSpy alarm(door, &Door::doorAlarm);
    QVERIFY(alarm.wait(20000));
    QCOMPARE(openedAlarm.count(), 1);
    QCOMPARE(order, (QStringList{"triggered", "doorAlarmChanged(true)", "doorAlarm"}));
    QCOMPARE(storedAtAlarm, Reasons{LeftOpen});
    QCOMPARE(DoorRig::openDoorEvents().front().doorId, id);
    // Once per settling open.
    QVERIFY(!alarm.wait(1000));
}

void TestDoorSupervision::closingCancelsTheLeftOpenAlarm()
{
    DoorRig rig;
    // Three minutes in operation; here short, yet longer than the door
    // takes to settle closed again.
    rig.setting("door.open_exceed_time", "2000");
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    QVERIFY(rig.startManager());
    Door* door = rig.door("1");
    QSignalSpy alarm(door, &Door::doorAlarm);
    QSignalSpy openedAlarm(door, &Door::doorOpenedAlarm);
    QVERIFY(byHand(rig, door, true));
    QVERIFY(byHand(rig, door, false));

    QVERIFY(!alarm.wait(3000));
    QCOMPARE(openedAlarm.count(), 0);
    QCOMPARE(door->isAlarmed(), false);
    const Reasons stored = DoorRig::openEventReasons();
    QVERIFY(std::find(stored.begin(), stored.end(), LeftOpen) == stored.end());
}

void TestDoorSupervision::openingAfterAFailedRequest_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("unrequested");

    // The lock may have fired on its last try and the reed be slow to tell:
    // no alarm, no event, and the access log says it was asked for.
    QTest::newRow("right after the failure: still the request") << 0 << false;
    QTest::newRow("after the command validity: forced open") << 6000 << true;
}

// A door whose opening failed (every activation, then the time-out) and
// that opens later: once the command validity has passed, it was forced.
// Alarm, relay, event and access log all judge the opening alike.
void TestDoorSupervision::openingAfterAFailedRequest()
{
    QFETCH(int, delayMs);
    QFETCH(bool, unrequested);

    DoorRig rig;
    rig.setting("temperature.winguard", "1");
    const int id = rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    rig.auxDoors[5].opensOnActivation = false;
    QVERIFY(rig.startManager());
    Door* door = rig.door("1");

    QSignalSpy failed(door, &Door::doorError);
    door->open();
    QVERIFY(failed.wait(20000));
    QVERIFY(rig.waitIdle());
    QCOMPARE(rig.activations(5), 4);
    const std::size_t rowsBefore = DoorRig::accessLog().size();
    const int relayFrom = rig.frameCount();

    QTest::qWait(delayMs);
    QSignalSpy changed(door, &Door::rawDoorStateChanged);
    QSignalSpy settled(door, &Door::doorStateChanged);
    rig.openByHand(5);
    QVERIFY(changed.wait(20000));
    QCOMPARE(changed.at(0).at(0).toBool(), !unrequested);
    QCOMPARE(door->isAlarmed(), unrequested);
    // The grouping of unrequested openings is cut short by a new request.
    QVERIFY(settled.count() > 0 || settled.wait(20000));
    rig.closeByHand(5);
    QVERIFY(settled.wait(20000));
    door->open();

    const std::vector<OpenEventRow> events = DoorRig::openDoorEvents();
    QCOMPARE(events.size(), std::size_t(unrequested ? 2 : 1));
    QCOMPARE(events.front().reason, int(DB::OpenDoorEventReason::DoorDidNotOpen));
    if (unrequested) {
        QCOMPARE(events.back().reason, Opened);
        QCOMPARE(events.back().doorId, id);
    }
    QVERIFY(rig.waitIdle());
    QCOMPARE(rig.relay(2, relayFrom).contains(true), unrequested);
    const std::vector<AccessLogRow> rows = DoorRig::accessLog();
    QVERIFY(rows.size() > rowsBefore);
    const AccessLogRow& opened = rows[rowsBefore];
    QCOMPARE(opened.doorId, id);
    QCOMPARE(opened.didOpen, true);
    QCOMPARE(opened.wasRequested, !unrequested);
}

// A firmware reset of the control board reloads every board. A door that
// stands open meanwhile is still open: its alarm, the relay and its event
// stay as they are, and the opening is not announced again.
void TestDoorSupervision::firmwareResetKeepsAStandingOpening()
{
    DoorRig rig;
    rig.setting("temperature.winguard", "1");
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    QVERIFY(rig.startManager());
    QVERIFY(rig.waitForReedPoll(5));
    Door* door = rig.door("1");
    QVERIFY(byHand(rig, door, true));
    QCOMPARE(door->isAlarmed(), true);
    const std::size_t rowsBefore = DoorRig::accessLog().size();

    QSignalSpy settled(door, &Door::doorStateChanged);
    QSignalSpy alarm(door, &Door::doorAlarmChanged);
    QSignalSpy started(rig.controller.get(), &HW::BoardController::started);
    QTest::ignoreMessage(QtCriticalMsg, "\n\n[BoardController] detected a firmware reset!!!\n\n");
    rig.peer.send("$0,100,0,2,0#");
    QVERIFY(started.wait(20000));
    const int from = rig.frameCount();
    // The reload's own read of the reed, and the poll after it.
    QTRY_VERIFY_WITH_TIMEOUT(rig.framesWhere([](const Frame& f) { return f.isRead(5, 3); }, from).size() >= 3,
                             20000);
    QVERIFY(rig.waitIdle());

    QCOMPARE(settled.count(), 0);
    QCOMPARE(alarm.count(), 0);
    QCOMPARE(door->isAlarmed(), true);
    QCOMPARE(door->isDoorOpened(), true);
    QVERIFY(!rig.relay(2).mid(1).contains(false));
    QCOMPARE(DoorRig::accessLog().size(), rowsBefore);
    const Reasons stored = DoorRig::openEventReasons();
    QVERIFY(std::find(stored.begin(), stored.end(), Repeated) == stored.end());
}

void TestDoorSupervision::temperatureAlarmFlag()
{
    Door door;
    QSignalSpy alarm(&door, &Door::doorAlarmChanged);
    door.setTempAlarmed(true);
    door.setTempAlarmed(true);
    QCOMPARE(alarm.count(), 2);
    QCOMPARE(alarm.at(1).at(0).toBool(), true);
    QCOMPARE(door.property("tempAlarmed").toBool(), true);
    QCOMPARE(door.property("alarmed").toBool(), false);
}

void TestDoorSupervision::inhibitionWithItsEvent()
{
    DoorRig rig;
    const int id = rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    QVERIFY(rig.startManager());
    Door* door = rig.door("1");
    const int journal = rowCount(rig.database, "MainJournal");

    QStringList order;
    connect(door, &Door::doorInhibitedChanged, this, [&] { order << "doorInhibitedChanged"; });
    connect(door, &Door::doorStateChanged, this,
            [&](bool requested) { order << (requested ? "doorStateChanged(true)" : "doorStateChanged(false)"); });
    QSignalSpy doorsState(rig.manager.get(), &DoorManager::doorsStateChanged);
    QVERIFY(door->setInhibitedByMaintenance(true));
    QCOMPARE(order, (QStringList{"doorInhibitedChanged", "doorStateChanged(false)"}));
    QVERIFY(doorsState.count() >= 1);
    QCOMPARE(door->property("inhibited").toBool(), true);
    QCOMPARE(rig.database.scalar(QStringLiteral("SELECT IsInhibited FROM Door WHERE Id = %1").arg(id)).toInt(), 1);
    QCOMPARE(rowCount(rig.database, "MainJournal"), journal + 1);

    // By name, as QML and the touch interface call it; written also when the
    // value does not change.
    bool stored = false;
    QVERIFY(QMetaObject::invokeMethod(door, "setInhibited", Q_RETURN_ARG(bool, stored), Q_ARG(bool, false),
                                      Q_ARG(DB::InhibitedEventReason, DB::InhibitedEventReason::DoorInhibitedByClientEvent)));
    QVERIFY(stored);
    QVERIFY(door->setInhibited(false, DB::InhibitedEventReason::DoorInhibitedAutomaticallyClientEvent));
    QCOMPARE(door->isInhibited(), false);

    std::vector<std::pair<bool, int>> events;
    DB::InhibitedDoorEvent::getAll(
        [&](std::unique_ptr<DB::InhibitedDoorEvent> event) {
            QCOMPARE(event->getDoorId(), id);
            events.emplace_back(event->getInhibited(), int(event->getReason()));
        },
        {DB::OrderByField("Id")}, -1, 0);
    QCOMPARE(events, (std::vector<std::pair<bool, int>>{{true, 1}, {false, 9}, {false, 8}}));
}

void TestDoorSupervision::inhibitionRefusedByTheStoreChangesNothing()
{
    DoorRig rig;
    const int id = rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    QVERIFY(rig.startManager());
    Door* door = rig.door("1");
    const int journal = rowCount(rig.database, "MainJournal");
    rig.database.exec("CREATE TRIGGER refuse_event BEFORE INSERT ON InhibitedDoorEvent "
                      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");

    QSignalSpy inhibited(door, &Door::doorInhibitedChanged);
    QSignalSpy state(door, &Door::doorStateChanged);
    QCOMPARE(door->setInhibitedByMaintenance(true), false);
    QCOMPARE(inhibited.count(), 0);
    QCOMPARE(state.count(), 0);
    // The door update and its journal row went back with the event.
    QCOMPARE(rig.database.scalar(QStringLiteral("SELECT IsInhibited FROM Door WHERE Id = %1").arg(id)).toInt(), 0);
    QCOMPARE(rowCount(rig.database, "MainJournal"), journal);
    QCOMPARE(rowCount(rig.database, "Event"), 0);
    QCOMPARE(door->isInhibited(), false);

    // Once the store accepts again, the change goes through.
    rig.database.exec("DROP TRIGGER refuse_event");
    QVERIFY(door->setInhibitedByMaintenance(true));
    QCOMPARE(rig.database.scalar(QStringLiteral("SELECT IsInhibited FROM Door WHERE Id = %1").arg(id)).toInt(), 1);
}

QTEST_MAIN(TestDoorSupervision)
#include "tst_doorsupervision.moc"
