// The run-time door: its opening sequence (locks in order, confirmation by
// the reeds, retries, the outer door first), its state from the reeds, its
// hardware handles and its record.

#include "doorrig.h"

#include "db/records/mainjournalparceldoorassignment.h"
#include "db/records/parceldoorassignment.h"
#include "db/transaction.h"
#include "doors/door.h"
#include "support/messagecapture.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace DoorTest;

namespace {

// The lock commands and reed reads among the frames since `from`, as "W5"
// (lock of board 5 fired) and "R5" (reed of board 5 read).
QStringList lockAndReedFrames(const DoorRig& rig, int from)
{
    QStringList labels;
    for (const Frame& frame : rig.framesWhere([](const Frame&) { return true; }, from)) {
        if (frame.type() == 1 && frame.number(4) == 2)
            labels << QStringLiteral("W%1").arg(frame.number(3));
        else if (frame.type() == 2 && frame.number(4) == 3)
            labels << QStringLiteral("R%1").arg(frame.number(3));
    }
    return labels;
}

QStringList matching(const QStringList& messages, const QString& start)
{
    QStringList found;
    for (const QString& message : messages) {
        if (message.startsWith(start))
            found << message;
    }
    return found;
}

// A door built from a stored row without a manager, on the rig's controller.
std::unique_ptr<Door> standaloneDoor(int id)
{
    return std::make_unique<Door>(DB::Door::findByPk(id), nullptr, Intervals().doors);
}

} // namespace

class TestDoor : public QObject
{
    Q_OBJECT

private slots:
    void doorWithoutRecord();
    void openingAtTheProgramsIntervals_data();
    void openingAtTheProgramsIntervals();
    void doorJudgedOnAReadingAfterItsPulse_data();
    void doorJudgedOnAReadingAfterItsPulse();
    void retriesCountedAfreshForEachRequest();
    void requestAskedAgainWhileItsPulseWaits();
    void askedAgainJustAfterItWasShut();
    void outerDoorShutBeforeItSettled();
    void openingFiresLocksInOrderAndConfirmsByReedPriority();
    void doorThatDoesNotOpen_data();
    void doorThatDoesNotOpen();
    void outerDoor_data();
    void outerDoor();
    void failedOpeningDoesNotOpenLater();
    void doorThatOpenedIsNotFiredAgain_data();
    void doorThatOpenedIsNotFiredAgain();
    void outerDoorAskedAgainLeavesTheOpenInnerDoor_data();
    void outerDoorAskedAgainLeavesTheOpenInnerDoor();
    void delayedActivationBelongsToItsOpening_data();
    void delayedActivationBelongsToItsOpening();
    void reedsThatDisagreeEndTheRequest();
    void failureToldBeforeAnythingElse_data();
    void failureToldBeforeAnythingElse();
    void leafShutBeforeTheOpeningWasTold();
    void doorStandingOpenIsAnsweredAsItStands_data();
    void doorStandingOpenIsAnsweredAsItStands();
    void doorAnsweredOnlyOnAReadingThatHolds_data();
    void doorAnsweredOnlyOnAReadingThatHolds();
    void outerDoorReadOpenBeforeARestartIsOpenedFirst();
    void leafShutUnseenIsFiredAsTheOtherOpens();
    void settleOnAReadingThatNoLongerHoldsAnswersNothing();
    void failedLockOfSomebodyElsesOpeningIsNotRetried();
    void doorWithoutReeds_data();
    void doorWithoutReeds();
    void setLocksKeepsHandlesOfUnchangedAddresses();
    void temperatureText_data();
    void temperatureText();
    void sensorRecoveringWithTheSameReading();
    void timeSettingsThatAreNoIntervals_data();
    void timeSettingsThatAreNoIntervals();
    void reloadAfterTheRowWasDeleted();
    void reloadAnnouncesWhatChanged_data();
    void reloadAnnouncesWhatChanged();
    void terminateWithoutAssignments();
    void assignmentsOfTheDoor();
    void terminateRemovesEveryCurrentAssignment();
};

void TestDoor::doorWithoutRecord()
{
    Door door;
    QCOMPARE(door.getNumber(), QStringLiteral("--"));
    QCOMPARE(door.property("number").toString(), QStringLiteral("--"));
    QCOMPARE(door.property("inhibited").toBool(), true);
    QCOMPARE(door.property("type").toInt(), int(Door::Type_Unknown));
    QCOMPARE(door.property("climatization").toInt(), int(Door::Climatization_Unknown));
    QCOMPARE(door.property("assigned").toBool(), false);
    QCOMPARE(door.property("temperature").toString(), QString());
    QCOMPARE(door.property("temperatureError").toBool(), false);
    QCOMPARE(door.property("state").toInt(), int(Door::Error));
    QCOMPARE(door.property("opened").toBool(), true);
    QCOMPARE(door.externalDoor(), nullptr);

    QSignalSpy issued(&door, &Door::openCommandIssued);
    QSignalSpy failed(&door, &Door::doorError);
    QTest::ignoreMessage(QtCriticalMsg, "[Door::open] Open Requested:  true");
    QTest::ignoreMessage(QtCriticalMsg, "[Door::open]: invalid door configuration, check database");
    door.open();
    QCOMPARE(issued.count(), 1);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toBool(), true);
    QCOMPARE(door.isOpenRequested(), false);

    QSignalSpy inhibited(&door, &Door::doorInhibitedChanged);
    QCOMPARE(door.setInhibitedByMaintenance(true), false);
    QCOMPARE(inhibited.count(), 0);
}

void TestDoor::openingAtTheProgramsIntervals_data()
{
    QTest::addColumn<QStringList>("locks");
    QTest::addColumn<int>("boltMs"); // -1: the bolt never opens
    QTest::addColumn<int>("busyMs"); // -1: busy until the opening has failed
    QTest::addColumn<int>("mostPulses");

    const QStringList one{aux(5)};
    const QStringList two{aux(5), aux(6)};
    QTest::newRow("bolt opens at once") << one << 0 << 0 << 1;
    QTest::newRow("bolt opens after 300 ms") << one << 300 << 0 << 1;
    QTest::newRow("bolt needs 700 ms, past the time-out") << one << 700 << 0 << 2;
    QTest::newRow("two locks, bolts at once") << two << 0 << 0 << 1;
    QTest::newRow("two locks, bolts after 300 ms") << two << 300 << 0 << 1;
    QTest::newRow("board busy for a while first") << one << 0 << 2000 << 1;
    QTest::newRow("board busy through the whole opening") << one << 0 << -1 << 0;
    QTest::newRow("bolt never opens") << one << -1 << 0 << 4;
}

// At the program's own intervals (write gap, open time-out, re-read, reed
// poll, stability), a door gets one pulse per lock and try, its time to open
// counting from the pulse on the line; it is answered open with no error,
// or fails once, and nothing is fired after the outcome.
void TestDoor::openingAtTheProgramsIntervals()
{
    QFETCH(QStringList, locks);
    QFETCH(int, boltMs);
    QFETCH(int, busyMs);
    QFETCH(int, mostPulses);
    const bool fails = boltMs < 0 || busyMs < 0;

    DoorRig rig;
    rig.addDoor(DoorRow("3", DB::DoorType::Internal, locks));
    for (int board : {5, 6}) {
        rig.auxDoors[board].opensOnActivation = boltMs >= 0;
        rig.auxDoors[board].openDelayMs = std::max(0, boltMs);
    }
    QVERIFY(rig.startManager());
    QVERIFY(rig.waitForReedPoll(5));
    Door* door = rig.door("3");
    if (busyMs != 0) {
        // Busy through every re-send of a lock command: its try fails, and
        // the next one goes out once the board is free again.
        rig.hmi.auxWriteStatus[5] = 240;
        if (busyMs > 0)
            QTimer::singleShot(busyMs, door, [&rig] { rig.hmi.auxWriteStatus[5] = 0; });
    }

    QSignalSpy failed(door, &Door::doorError);
    QSignalSpy settled(door, &Door::doorStateChanged);
    QSignalSpy alarmed(door, &Door::doorAlarmChanged);
    door->open();
    if (fails) {
        QVERIFY(failed.wait(30000));
        QCOMPARE(failed.at(0).at(0).toBool(), true);
        // The board is free again: nothing of the failed opening may reach it.
        rig.hmi.auxWriteStatus[5] = 0;
    } else {
        QVERIFY(settled.wait(20000));
        QCOMPARE(settled.at(0).at(0).toBool(), true);
        QVERIFY(door->isDoorOpened());
        QCOMPARE(failed.count(), 0);
    }
    const int pulses = rig.pulseCount();
    QVERIFY2(pulses >= (busyMs < 0 ? 0 : locks.size()) && pulses <= mostPulses * locks.size(),
             qPrintable(QStringLiteral("%1 pulses").arg(pulses)));
    for (const QList<QVariant>& flag : alarmed)
        QVERIFY2(!flag.at(0).toBool(), "a requested opening was alarmed");
    // Nothing of the opening outlives its outcome.
    QVERIFY(!QTest::qWaitFor([&] { return rig.pulseCount() > pulses; }, 3000));
    QCOMPARE(failed.count(), fails ? 1 : 0);
}

void TestDoor::doorJudgedOnAReadingAfterItsPulse_data()
{
    QTest::addColumn<int>("opensAtPulse"); // 0: the bolt never opens
    QTest::addColumn<int>("heldMs");
    QTest::addColumn<int>("heldPulses");
    QTest::addColumn<int>("pulses");

    QTest::newRow("program not held") << 1 << 0 << 0 << 1;
    QTest::newRow("program held past the time-out") << 1 << 700 << 1 << 1;
    QTest::newRow("program held past the time-out, bolt never opens") << 0 << 700 << 1 << 4;
    QTest::newRow("program held past the time-out at two tries, bolt opens at the second")
        << 2 << 700 << 2 << 2;
}

// The door is judged on the reeds as read once it had its time to open: a
// reading taken right after the pulse, as the bolt still moves, says
// nothing of it. When the program is held past the re-read and the time-out
// alike (a loaded machine, a slow disk), the time-out waits for the
// re-read's reading, each try afresh: a door that opened has had its one
// pulse, and one that did not is tried again as before.
void TestDoor::doorJudgedOnAReadingAfterItsPulse()
{
    QFETCH(int, opensAtPulse);
    QFETCH(int, heldMs);
    QFETCH(int, heldPulses);
    QFETCH(int, pulses);

    DoorRig rig;
    rig.addDoor(DoorRow("3", DB::DoorType::Internal, {aux(5)}));
    rig.auxDoors[5].opensOnActivation = opensAtPulse == 1;
    // The simulated bolt lets go after the reading that follows the pulse
    // (the board's behaviour; the program's intervals are its own).
    rig.auxDoors[5].openDelayMs = 80;
    QVERIFY(rig.startManager());
    QVERIFY(rig.waitForReedPoll(5));
    // Shortly after each held pulse, the program's thread is held,
    // the door's re-read and time-out both falling due meanwhile.
    int fired = 0;
    QObject holding;
    rig.hmi.delayMs = [&](const Frame& frame) {
        if (frame.isWrite(5, 2)) {
            ++fired;
            rig.auxDoors[5].opensOnActivation = opensAtPulse == fired + 1;
            if (fired <= heldPulses)
                QTimer::singleShot(100, &holding, [heldMs] { QThread::msleep(ulong(heldMs)); });
        }
        return 0;
    };
    Door* door = rig.door("3");
    QSignalSpy failed(door, &Door::doorError);
    QSignalSpy settled(door, &Door::doorStateChanged);
    door->open();
    if (opensAtPulse > 0) {
        QVERIFY(settled.wait(20000));
        QCOMPARE(settled.at(0).at(0).toBool(), true);
    } else {
        QVERIFY(failed.wait(30000));
    }
    QCOMPARE(rig.pulseCount(), pulses);
    QCOMPARE(failed.count(), opensAtPulse > 0 ? 0 : 1);
}

// Every request has its own tries: one after a request that used them all
// still opens a door whose bolt needs a retry.
void TestDoor::retriesCountedAfreshForEachRequest()
{
    DoorRig rig;
    rig.addDoor(DoorRow("3", DB::DoorType::Internal, {aux(5)}));
    rig.auxDoors[5].opensOnActivation = false;
    QVERIFY(rig.startManager());
    QVERIFY(rig.waitForReedPoll(5));
    Door* door = rig.door("3");
    QSignalSpy failed(door, &Door::doorError);
    QSignalSpy settled(door, &Door::doorStateChanged);
    door->open();
    QVERIFY(failed.wait(30000));
    QCOMPARE(rig.pulses[5], 4);

    rig.auxDoors[5] = AuxDoor{true, 700, -1};
    door->open();
    QVERIFY(settled.wait(30000));
    QCOMPARE(settled.at(0).at(0).toBool(), true);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(rig.pulses[5], 6);
}

// A page asks again while the lock command of its first request still waits
// for a board that answers busy: the new request takes the old one's place,
// and the waiting command is withdrawn. Once the board is free, the door gets
// one pulse and one answer.
void TestDoor::requestAskedAgainWhileItsPulseWaits()
{
    DoorRig rig;
    rig.addDoor(DoorRow("3", DB::DoorType::Internal, {aux(5)}));
    QVERIFY(rig.startManager());
    QVERIFY(rig.waitForReedPoll(5));
    Door* door = rig.door("3");
    rig.hmi.auxWriteStatus[5] = 240;
    QSignalSpy settled(door, &Door::doorStateChanged);
    QSignalSpy failed(door, &Door::doorError);
    door->open();
    QTRY_VERIFY_WITH_TIMEOUT(rig.activations(5) >= 1, 10000);
    door->open();
    rig.hmi.auxWriteStatus[5] = 0;
    QVERIFY(settled.wait(20000));
    QCOMPARE(settled.at(0).at(0).toBool(), true);
    QVERIFY(!QTest::qWaitFor([&] { return rig.pulseCount() > 1; }, 3000));
    QCOMPARE(rig.pulseCount(), 1);
    QCOMPARE(failed.count(), 0);
}

// The door stood open for its request and the customer shut it; the page
// asks again before the door settles closed. The new request opens it: no
// alarm, no relay, no unrequested event, and the access log says requested.
void TestDoor::askedAgainJustAfterItWasShut()
{
    DoorRig rig;
    const int id = rig.addDoor(DoorRow("8", DB::DoorType::Internal, {aux(5)}));
    QVERIFY(rig.startManager());
    QVERIFY(rig.waitIdle());
    Door* door = rig.door("8");
    QSignalSpy settled(door, &Door::doorStateChanged);
    door->open();
    QVERIFY(settled.wait(20000));
    QVERIFY(door->isDoorOpened());

    QSignalSpy alarmed(door, &Door::doorAlarmChanged);
    QSignalSpy failed(door, &Door::doorError);
    const int logBefore = int(DoorRig::accessLog().size());
    // This time the bolt takes longer than the stability interval: the
    // door settles closed while the new request's opening runs.
    rig.auxDoors[5].openDelayMs = 700;
    rig.closeByHand(5);
    QTRY_VERIFY_WITH_TIMEOUT(door->isDoorClosed(), 5000);
    settled.clear();
    door->open();
    QTRY_VERIFY_WITH_TIMEOUT(!settled.isEmpty() && door->isDoorOpened() && settled.last().at(0).toBool(), 10000);
    QCOMPARE(failed.count(), 0);
    for (const QList<QVariant>& flag : alarmed)
        QVERIFY2(!flag.at(0).toBool(), "the requested opening was alarmed");
    QCOMPARE(rig.relay(0), QList<bool>());
    QCOMPARE(DoorRig::openDoorEvents().size(), std::size_t(0));
    const std::vector<AccessLogRow> log = DoorRig::accessLog();
    for (std::size_t i = std::size_t(logBefore); i < log.size(); ++i) {
        QCOMPARE(log[i].doorId, id);
        QVERIFY2(log[i].wasRequested, "an access-log row of the request says unrequested");
    }
}

// The outer door opened for an inner door's request and was shut before
// it settled: the inner opening fails, nothing of it stands, and a later
// opening of the outer door fires nothing of the inner door; forcing the
// compartment open afterwards is an unrequested opening.
void TestDoor::outerDoorShutBeforeItSettled()
{
    DoorRig rig;
    const int outerId = rig.addDoor(DoorRow("E", DB::DoorType::External, {aux(5)}));
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(6)}).behind(outerId));
    rig.auxDoors[5].opensOnActivation = false;
    QVERIFY(rig.startManager());
    QVERIFY(rig.waitIdle());
    Door* outer = rig.door("E");
    Door* inner = rig.door("1");
    QSignalSpy failed(inner, &Door::doorError);
    inner->open();
    // Once its lock fired, the outer door is pushed open and shut at once.
    QTRY_COMPARE_WITH_TIMEOUT(rig.pulses[5], 1, 20000);
    rig.openByHand(5);
    rig.closeByHand(5);
    QVERIFY(failed.wait(20000));
    QCOMPARE(failed.at(0).at(0).toBool(), true);
    QCOMPARE(inner->isOpenRequested(), false);
    QCOMPARE(rig.activations(6), 0);

    // Somebody opens the outer door by hand, then forces the compartment.
    QSignalSpy outerSettled(outer, &Door::doorStateChanged);
    rig.openByHand(5);
    QVERIFY(outerSettled.wait(20000));
    QVERIFY(!QTest::qWaitFor([&] { return rig.activations(6) > 0; }, 2500));
    QSignalSpy alarmed(inner, &Door::doorAlarmChanged);
    rig.openByHand(6);
    QTRY_VERIFY_WITH_TIMEOUT(inner->isAlarmed(), 10000);
}

void TestDoor::openingFiresLocksInOrderAndConfirmsByReedPriority()
{
    // The order of the door's own lock commands and re-reads is the point
    // here: the board controller's reed poll, which would read between
    // them, stays off.
    DoorRig::Options options;
    options.board.reedPollStartDelay = std::chrono::hours(1);
    DoorRig rig(options);
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5), aux(6)}));
    // The line is held for 2 s below: the time-out must not retry meanwhile.
    rig.setting("door.assumed_closed_time", "20000");
    QVERIFY(rig.startManager());
    QVERIFY(rig.waitIdle());
    Door* door = rig.door("1");
    QVERIFY(door);

    // Once both locks fired, the line is held while the door queues its
    // re-reads behind reads queued earlier at priorities 21, 22 and 23
    // (boards 9, 10, 11): where they fall among them shows their priorities.
    auto processor = rig.controller->processor();
    auto timing = processor->timing();
    timing.stallPause = 2000ms;
    processor->setTiming(timing);
    const int from = rig.frameCount();
    QSignalSpy settled(door, &Door::doorStateChanged);
    door->open();
    QTRY_VERIFY_WITH_TIMEOUT(rig.pulses[6] == 1, 20000);
    processor->stall(0);
    const auto ignore = [](std::unique_ptr<HW::HMI::Response>) {};
    processor->readI2CRegister(9, 3, 21, ignore);
    processor->readI2CRegister(10, 3, 22, ignore);
    processor->readI2CRegister(11, 3, 23, ignore);
    QVERIFY(settled.wait(30000));
    QCOMPARE(settled.at(0).at(0).toBool(), true);
    QCOMPARE(door->getState(), Door::Opened);
    QCOMPARE(lockAndReedFrames(rig, from), (QStringList{"W5", "W6", "R9", "R5", "R10", "R6", "R11"}));
}

void TestDoor::doorThatDoesNotOpen_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QStringList>("retryLog");

    QTest::newRow("the door stays shut") << "shut" << QStringList{"0", "1", "2", "3"};
    // A refused lock retries at once, each try after the one before it.
    QTest::newRow("the board refuses the lock") << "refused" << QStringList{"0", "1", "2", "3"};
    QTest::newRow("the board does not answer the lock") << "silent" << QStringList{"0", "1", "2", "3"};
}

void TestDoor::doorThatDoesNotOpen()
{
    QFETCH(QString, failure);
    QFETCH(QStringList, retryLog);

    DoorRig rig;
    const int id = rig.addDoor(DoorRow("4", DB::DoorType::Internal, {aux(5)}));
    rig.auxDoors[5].opensOnActivation = false;
    if (failure == "refused")
        rig.hmi.auxWriteStatus[5] = 1;
    if (failure == "silent")
        rig.hmi.silence = [](const Frame& f) { return f.isWrite(5, 2); };
    QVERIFY(rig.startManager());
    Door* door = rig.door("4");
    QVERIFY(door);

    TestSupport::MessageCapture log;
    QSignalSpy failed(door, &Door::doorError);
    door->open();
    QVERIFY(failed.wait(30000));
    QCOMPARE(failed.at(0).at(0).toBool(), true);
    // Every queued activation reaches the board, and no more follow.
    QTRY_COMPARE_WITH_TIMEOUT(rig.activations(5), 4, 30000);
    QVERIFY(rig.waitIdle());
    QCOMPARE(rig.activations(5), 4);
    QCOMPARE(failed.count(), 1);

    QStringList retries;
    for (const QString& line : matching(log.messages(), "Door Retries: "))
        retries << line.section(' ', -1);
    QCOMPARE(retries, retryLog);
    QVERIFY(!matching(log.messages(), "[Door::onOpenDoorTimeout] Error, could not open door with number \"4\"")
                 .isEmpty());

    const std::vector<OpenEventRow> events = DoorRig::openDoorEvents();
    QCOMPARE(events.size(), std::size_t(1));
    QCOMPARE(events.front().doorId, id);
    QCOMPARE(events.front().reason, int(DB::OpenDoorEventReason::DoorDidNotOpen));
    // The failure ends the request: nothing of it may open the door later.
    QCOMPARE(door->isOpenRequested(), false);
}

void TestDoor::outerDoor_data()
{
    QTest::addColumn<bool>("outerOpenBefore");
    QTest::addColumn<bool>("outerOpens");
    QTest::addColumn<int>("outerActivations");
    QTest::addColumn<bool>("innerOpens");

    QTest::newRow("outer door closed: it opens first") << false << true << 1 << true;
    QTest::newRow("outer door already open: the inner door alone") << true << true << 0 << true;
    QTest::newRow("outer door that never opens: the inner door fails") << false << false << 4 << false;
}

void TestDoor::outerDoor()
{
    QFETCH(bool, outerOpenBefore);
    QFETCH(bool, outerOpens);
    QFETCH(int, outerActivations);
    QFETCH(bool, innerOpens);

    DoorRig rig;
    const int outerId = rig.addDoor(DoorRow("E", DB::DoorType::External, {aux(5)}));
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(6)}).behind(outerId));
    rig.auxDoors[5].opensOnActivation = outerOpens;
    QVERIFY(rig.startManager());
    Door* outer = rig.door("E");
    Door* inner = rig.door("1");
    QVERIFY(outer && inner);
    QCOMPARE(inner->externalDoor(), outer);
    if (outerOpenBefore) {
        QSignalSpy outerSettled(outer, &Door::doorStateChanged);
        rig.openByHand(5);
        QVERIFY(outerSettled.wait(10000));
        QVERIFY(outer->isDoorOpened());
    }

    // Whether the inner lock had fired when the outer door settled open.
    int innerFiredBeforeOuterSettled = -1;
    connect(outer, &Door::doorStateChanged, this, [&] { innerFiredBeforeOuterSettled = rig.activations(6); });
    QSignalSpy settled(inner, &Door::doorStateChanged);
    QSignalSpy failed(inner, &Door::doorError);
    inner->open();
    if (innerOpens) {
        QVERIFY(settled.wait(30000));
        QCOMPARE(settled.at(0).at(0).toBool(), true);
        QCOMPARE(rig.activations(6), 1);
        QCOMPARE(failed.count(), 0);
    } else {
        QVERIFY(failed.wait(30000));
        QCOMPARE(failed.at(0).at(0).toBool(), true);
        QCOMPARE(rig.activations(6), 0);
        QCOMPARE(inner->isOpenRequested(), false);
    }
    QVERIFY(rig.waitIdle());
    QCOMPARE(rig.activations(5), outerActivations);
    if (outerActivations == 1)
        QCOMPARE(innerFiredBeforeOuterSettled, 0);
}

// Door 1 fails because its outer door is jammed. Once the outer door is
// mended, a second customer opens door 2 behind it: door 1 must stay shut.
void TestDoor::failedOpeningDoesNotOpenLater()
{
    DoorRig rig;
    const int outerId = rig.addDoor(DoorRow("E", DB::DoorType::External, {aux(5)}));
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(6)}).behind(outerId));
    rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(7)}).behind(outerId));
    rig.auxDoors[5].opensOnActivation = false;
    QVERIFY(rig.startManager());
    Door* first = rig.door("1");
    Door* second = rig.door("2");

    QSignalSpy failed(first, &Door::doorError);
    first->open();
    QVERIFY(failed.wait(30000));
    QCOMPARE(failed.at(0).at(0).toBool(), true);
    QCOMPARE(first->isOpenRequested(), false);
    QVERIFY(rig.waitIdle());

    rig.auxDoors[5].opensOnActivation = true;
    QSignalSpy secondSettled(second, &Door::doorStateChanged);
    second->open();
    QVERIFY(secondSettled.wait(30000));
    QCOMPARE(secondSettled.at(0).at(0).toBool(), true);
    QCOMPARE(rig.activations(7), 1);
    // An inner door follows its outer door within a second when asked to.
    QVERIFY(!QTest::qWaitFor([&] { return rig.activations(6) > 0; }, 1500));
    QCOMPARE(failed.count(), 1);
}

void TestDoor::doorThatOpenedIsNotFiredAgain_data()
{
    QTest::addColumn<QString>("shut");
    QTest::addColumn<int>("stabilityMs");
    QTest::addColumn<QString>("openTimeout");
    QTest::addColumn<int>("activations");

    QTest::newRow("shut after it settled open") << "settled" << 200 << "2000" << 1;
    // The time-out comes before the door settles closed again.
    QTest::newRow("shut as soon as it reads open") << "read open" << 2000 << "800" << 1;
    // The page asks again for a door that stands open on request: the door
    // answers the request as it stands, and nothing is fired.
    QTest::newRow("asked again while it stands open") << "asked again" << 2000 << "800" << 1;
}

// A customer who shuts the door before the open time-out has run: the
// time-out of the finished opening must not fire the lock again.
void TestDoor::doorThatOpenedIsNotFiredAgain()
{
    QFETCH(QString, shut);
    QFETCH(int, stabilityMs);
    QFETCH(QString, openTimeout);
    QFETCH(int, activations);

    // What this shows lies in the order of the door's settling, its open
    // time-out and the customer's hand, so each row sets the first two in
    // the order it needs (the rows say which); the re-read comes soon after
    // the pulse, so that the door reads open before either.
    DoorRig::Options options;
    options.timings.stability = std::chrono::milliseconds(stabilityMs);
    DoorRig rig(options);
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    rig.setting("door.assumed_closed_time", openTimeout);
    rig.setting("door.get_check_time", "50");
    QVERIFY(rig.startManager());
    Door* door = rig.door("1");

    QSignalSpy settled(door, &Door::doorStateChanged);
    QSignalSpy changed(door, &Door::rawDoorStateChanged);
    QSignalSpy failed(door, &Door::doorError);
    door->open();
    if (shut == "read open") {
        QVERIFY(changed.wait(20000));
        QVERIFY(door->isDoorOpened());
    } else {
        QVERIFY(settled.wait(20000));
        QCOMPARE(settled.at(0).at(0).toBool(), true);
    }
    if (shut == "asked again") {
        door->open();
        QCOMPARE(door->isOpenRequested(), true);
    }
    rig.closeByHand(5);
    QVERIFY(settled.wait(20000));
    QCOMPARE(door->isDoorClosed(), true);

    QVERIFY(!QTest::qWaitFor([&] { return rig.activations(5) > activations; }, 1500));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(door->isAlarmed(), false);
    QCOMPARE(DoorRig::openDoorEvents().size(), std::size_t(0));
}

void TestDoor::outerDoorAskedAgainLeavesTheOpenInnerDoor_data()
{
    QTest::addColumn<bool>("outerOpens");
    QTest::newRow("the outer door opens again") << true;
    QTest::newRow("the outer door jams") << false;
}

// The customer's compartment stands open on request behind the outer door.
// The customer shuts the outer door and the page opens it again: whatever
// the outer door does then, the open compartment's request stands answered.
void TestDoor::outerDoorAskedAgainLeavesTheOpenInnerDoor()
{
    QFETCH(bool, outerOpens);

    DoorRig rig;
    const int outerId = rig.addDoor(DoorRow("E", DB::DoorType::External, {aux(5)}));
    const int innerId = rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(6)}).behind(outerId));
    QVERIFY(rig.startManager());
    Door* outer = rig.door("E");
    Door* inner = rig.door("1");

    QSignalSpy innerSettled(inner, &Door::doorStateChanged);
    inner->open();
    QVERIFY(innerSettled.wait(20000));
    QVERIFY(inner->isDoorOpened() && outer->isDoorOpened());
    QCOMPARE(rig.activations(6), 1);

    QSignalSpy innerFailed(inner, &Door::doorError);
    QSignalSpy managerFailed(rig.manager.get(), &DoorManager::doorOpenError);
    QSignalSpy outerSettled(outer, &Door::doorStateChanged);
    QSignalSpy outerFailed(outer, &Door::doorError);
    rig.closeByHand(5);
    QVERIFY(outerSettled.wait(20000));
    QVERIFY(outer->isDoorClosed());
    const std::size_t rowsBefore = DoorRig::accessLog().size();
    rig.auxDoors[5].opensOnActivation = outerOpens;
    outer->open();
    if (outerOpens)
        QVERIFY(outerSettled.wait(20000));
    else
        QVERIFY(outerFailed.wait(20000));
    QCOMPARE(outer->isDoorOpened(), outerOpens);

    // An inner door follows its outer door within a second when asked to.
    QVERIFY(!QTest::qWaitFor([&] { return rig.activations(6) > 1 || !innerFailed.isEmpty(); }, 1500));
    QCOMPARE(managerFailed.count(), 0);
    QCOMPARE(inner->isOpenRequested(), true);
    QCOMPARE(inner->isAlarmed(), false);
    for (const AccessLogRow& row : DoorRig::accessLog()) {
        if (row.id > int(rowsBefore))
            QVERIFY2(row.doorId != innerId, "a row for the inner door");
    }
}

void TestDoor::delayedActivationBelongsToItsOpening_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<int>("activations");

    QTest::newRow("asked twice before the activation") << "asked again" << 1;
    QTest::newRow("open when asked, then shut") << "shut" << 0;
}

// Behind an outer door that stands open the locks fire after a delay. That
// activation belongs to the opening that scheduled it: a second request
// takes its place (one activation, not two). A door that stands open when
// asked is answered as it is, fires nothing, and gives the request back
// once shut.
void TestDoor::delayedActivationBelongsToItsOpening()
{
    QFETCH(QString, meanwhile);
    QFETCH(int, activations);

    DoorRig::Options options;
    // One to two seconds on Qt's very coarse timers, so that the door shut
    // by hand settles before the activation is due.
    options.timings.innerAfterOuterNotClosed = 2000ms;
    DoorRig rig(options);
    const int outerId = rig.addDoor(DoorRow("E", DB::DoorType::External, {aux(5)}));
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(6)}).behind(outerId));
    QVERIFY(rig.startManager());
    Door* outer = rig.door("E");
    Door* inner = rig.door("1");
    QSignalSpy outerSettled(outer, &Door::doorStateChanged);
    rig.openByHand(5);
    QVERIFY(outerSettled.wait(20000));
    QSignalSpy innerSettled(inner, &Door::doorStateChanged);
    if (meanwhile == "shut") {
        rig.openByHand(6);
        QVERIFY(innerSettled.wait(20000));
    }

    inner->open();
    if (meanwhile == "asked again") {
        inner->open();
    } else {
        rig.closeByHand(6);
        QVERIFY(innerSettled.wait(20000));
        QVERIFY(inner->isDoorClosed());
        QCOMPARE(inner->isOpenRequested(), false);
    }
    QTRY_COMPARE_WITH_TIMEOUT(rig.activations(6), activations, 10000);
    QVERIFY(!QTest::qWaitFor([&] { return rig.activations(6) > activations; }, 3000));
}

// One bolt of a two-lock door opens, the other does not: while the opening
// runs, the reeds disagreeing is no outcome (a second bolt may follow the
// first by a write gap); the retries fire both locks again, and the opening
// fails once, with nothing fired after it. A door that opened for its
// request has had its outcome: one leaf shut is no failure, and the request
// stands until the door is shut.
void TestDoor::reedsThatDisagreeEndTheRequest()
{
    DoorRig rig;
    rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(5), aux(6)}));
    rig.auxDoors[6].opensOnActivation = false;
    QVERIFY(rig.startManager());
    Door* door = rig.door("2");

    QSignalSpy failed(door, &Door::doorError);
    QSignalSpy settled(door, &Door::doorStateChanged);
    door->open();
    QVERIFY(failed.wait(30000));
    QCOMPARE(failed.at(0).at(0).toBool(), true);
    QCOMPARE(settled.count(), 0);
    QCOMPARE(door->getState(), Door::Error);
    QCOMPARE(door->isOpenRequested(), false);
    QCOMPARE(rig.pulses[6], 4);
    QCOMPARE(DoorRig::openEventReasons(), std::vector<int>{int(DB::OpenDoorEventReason::DoorDidNotOpen)});
    // The failed opening fires nothing more.
    const int pulses = rig.pulseCount();
    QVERIFY(!QTest::qWaitFor([&] { return rig.pulseCount() > pulses; }, 2000));
    QCOMPARE(failed.count(), 1);

    // Both reeds open, the request answered; then one reads closed.
    rig.auxDoors[6].opensOnActivation = true;
    door->open();
    QVERIFY(settled.wait(20000));
    QCOMPARE(settled.last().at(0).toBool(), true);
    QSignalSpy changed(door, &Door::rawDoorStateChanged);
    rig.closeByHand(6);
    QVERIFY(changed.wait(20000));
    QVERIFY(!failed.wait(2000));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(door->isOpenRequested(), true);
    rig.closeByHand(5);
    QVERIFY(settled.wait(20000));
    QCOMPARE(door->getState(), Door::Closed);
    QCOMPARE(door->isOpenRequested(), false);
}

void TestDoor::failureToldBeforeAnythingElse_data()
{
    QTest::addColumn<QString>("scenario");
    // The reload that fails the opening also gives the door a lock whose
    // compartment stands open: its reeds change within the same reload.
    QTest::newRow("its reeds changed by the same reload") << "reeds";
    // The door's reeds moved just before; their stability interval runs out
    // while the reload that fails the opening runs.
    QTest::newRow("settled while the reload ran") << "settled";
    // A page inhibits the door as soon as the reload is over.
    QTest::newRow("inhibited right after the reload") << "inhibited";
}

// A reload fails an opening while the manager is rebuilding its doors, so
// the failure is told once the reload is over. Whatever else the door has
// to tell meanwhile comes after it: a page that waits for the opening's
// outcome hears the failure first, and never a state of the door that
// looks like an outcome.
void TestDoor::failureToldBeforeAnythingElse()
{
    QFETCH(QString, scenario);

    DoorRig rig;
    QStringList told;
    Door* door = nullptr;
    const auto record = [&told](Door* watched, QObject* context) {
        connect(watched, &Door::doorError, context,
                [&told](bool requested) { told << QStringLiteral("failed %1").arg(requested); });
        connect(watched, &Door::doorStateChanged, context,
                [&told](bool requested) { told << QStringLiteral("settled %1").arg(requested); });
        connect(watched, &Door::rawDoorStateChanged, context,
                [&told](bool requested) { told << QStringLiteral("reeds %1").arg(requested); });
        connect(watched, &Door::doorAlarmChanged, context,
                [&told](bool alarmed) { told << QStringLiteral("alarm %1").arg(alarmed); });
    };
    QObject context;

    if (scenario == "reeds") {
        // The outer door opened for door 1, whose locks wait for their
        // delay; the outer door's row goes, and door 3's lock, whose
        // compartment stands open, is given to door 1.
        const int outerId = rig.addDoor(DoorRow("E", DB::DoorType::External, {aux(5)}));
        const int innerId = rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(6)}).behind(outerId));
        const int standingId = rig.addDoor(DoorRow("3", DB::DoorType::Internal, {aux(8)}));
        rig.hmi.auxReed[8] = {"1"};
        QVERIFY(rig.startManager());
        QTRY_VERIFY_WITH_TIMEOUT(rig.door("3")->reedsReadOpen(), 20000);
        door = rig.door("1");
        QSignalSpy outerSettled(rig.door("E"), &Door::doorStateChanged);
        door->open();
        QVERIFY(outerSettled.wait(20000));
        QVERIFY(door->isOpenRequested());
        record(door, &context);
        QVERIFY(rig.reloadAfter([&] {
            DB::Transaction transaction("relayout");
            auto outer = DB::Door::findByPk(outerId);
            outer->getAllDoorLockViaDoor([](std::unique_ptr<DB::DoorLock> lock) { lock->remove(); });
            outer->remove();
            DB::Door::findByPk(standingId)
                ->getAllDoorLockViaDoor([innerId](std::unique_ptr<DB::DoorLock> lock) {
                    lock->setDoorId(innerId);
                    lock->save();
                });
            transaction.commit();
            rig.manager->load();
        }));
    } else {
        const int id = rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(5), aux(6)}));
        rig.auxDoors[5].opensOnActivation = false;
        rig.auxDoors[6].opensOnActivation = false;
        QVERIFY(rig.startManager());
        QVERIFY(rig.waitIdle());
        door = rig.door("2");
        door->open();
        QTRY_COMPARE_WITH_TIMEOUT(rig.activations(6), 1, 20000);
        if (scenario == "inhibited") {
            record(door, &context);
            bool inhibited = false;
            QVERIFY(rig.reloadAfter([&] {
                rig.database.exec(QStringLiteral("DELETE FROM DoorLock WHERE DoorId = %1").arg(id));
                rig.manager->load();
                inhibited = door->setInhibitedByMaintenance(true);
            }));
            QVERIFY(inhibited);
        }
    }
    if (scenario == "settled") {
        // One leaf pushed open and shut again: the door reads closed, its
        // opening goes on, and it settles one stability interval later.
        QSignalSpy changed(door, &Door::rawDoorStateChanged);
        rig.openByHand(5);
        QVERIFY(changed.wait(20000));
        rig.closeByHand(5);
        QVERIFY(changed.wait(20000));
        QVERIFY(door->isDoorClosed());
        QVERIFY(door->isOpenRequested());
        // The door's locks go; the reload that sees it is due at once, but
        // the event loop is held past the stability interval, as a slow
        // store holds it: the reload and the settling fall due in the same
        // turn of the loop, the reload first.
        const int id = door->getDoorRecord()->getId();
        rig.database.exec(QStringLiteral("DELETE FROM DoorLock WHERE DoorId = %1").arg(id));
        QTimer::singleShot(1, rig.manager.get(), [&rig] { rig.manager->load(); });
        record(door, &context);
        QThread::msleep(static_cast<unsigned long>(rig.timings.stability.count()) + 200);
    }

    QTRY_VERIFY_WITH_TIMEOUT(told.contains(QStringLiteral("failed 1")), 20000);
    QVERIFY2(told.first() == QStringLiteral("failed 1"), qPrintable(told.join(", ")));
    QCOMPARE(door->isOpenRequested(), false);
    // One outcome, and no state that says the door opened for it.
    QVERIFY(!QTest::qWaitFor(
        [&] {
            return told.count(QStringLiteral("failed 1")) > 1 || told.contains(QStringLiteral("settled 1"));
        },
        2000));
    QVERIFY2(!told.contains(QStringLiteral("settled 1")), qPrintable(told.join(", ")));
}

// A two-lock door reads open for its request, and one leaf is shut again
// before the door settled: the request has had no outcome yet, and the
// reeds that disagree when the door settles tell its failure, once.
void TestDoor::leafShutBeforeTheOpeningWasTold()
{
    DoorRig rig;
    rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(5), aux(6)}));
    QVERIFY(rig.startManager());
    QVERIFY(rig.waitIdle());
    Door* door = rig.door("2");
    QSignalSpy failed(door, &Door::doorError);
    QSignalSpy settled(door, &Door::doorStateChanged);
    bool shut = false;
    connect(door, &Door::rawDoorStateChanged, this, [&] {
        if (!shut && door->reedsReadOpen()) {
            shut = true;
            rig.closeByHand(6);
        }
    });
    door->open();
    QVERIFY(failed.wait(20000));
    QVERIFY(shut);
    QCOMPARE(failed.at(0).at(0).toBool(), true);
    QCOMPARE(settled.count(), 0);
    QCOMPARE(door->getState(), Door::Error);
    QCOMPARE(door->isOpenRequested(), false);
    // Nothing of the opening is left to fire or to tell.
    QVERIFY(!QTest::qWaitFor([&] { return rig.pulseCount() > 2 || failed.count() > 1; }, 2000));
    QCOMPARE(settled.count(), 0);
}

void TestDoor::doorStandingOpenIsAnsweredAsItStands_data()
{
    QTest::addColumn<bool>("behindOuterDoor");
    QTest::newRow("a door of its own") << false;
    QTest::newRow("behind an outer door that is shut") << true;
}

// A door forced open is asked to open while it stands open: it is answered
// as it stands, nothing is fired (nor its outer door opened), and the door
// settles at once so that its request's outcome is told, with no reed
// moving to tell it.
void TestDoor::doorStandingOpenIsAnsweredAsItStands()
{
    QFETCH(bool, behindOuterDoor);

    DoorRig rig;
    const int outerId = rig.addDoor(DoorRow("E", DB::DoorType::External, {aux(5)}));
    DoorRow row("1", DB::DoorType::Internal, {aux(6)});
    if (behindOuterDoor)
        row.behind(outerId);
    rig.addDoor(row);
    QVERIFY(rig.startManager());
    QVERIFY(rig.waitIdle());
    Door* door = rig.door("1");
    QSignalSpy settled(door, &Door::doorStateChanged);
    rig.openByHand(6);
    QVERIFY(settled.wait(20000));
    QVERIFY(door->isDoorOpened());
    QCOMPARE(settled.at(0).at(0).toBool(), false);

    QSignalSpy failed(door, &Door::doorError);
    door->open();
    QVERIFY(settled.wait(20000));
    QCOMPARE(settled.count(), 2);
    QCOMPARE(settled.at(1).at(0).toBool(), true);
    QCOMPARE(door->isOpenRequested(), true);
    QVERIFY(rig.waitIdle());
    QCOMPARE(rig.activations(6), 0);
    QCOMPARE(rig.activations(5), 0);
    QCOMPARE(failed.count(), 0);
}

void TestDoor::doorAnsweredOnlyOnAReadingThatHolds_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("opens");
    // -1: the door's four tries.
    QTest::addColumn<int>("pulses");

    QTest::newRow("nothing: the reading holds") << "" << true << 0;
    QTest::newRow("board restarted, door shut unseen") << "restart" << true << 1;
    QTest::newRow("board restarted, then told the door stands open") << "restart, told open" << true << 0;
    QTest::newRow("board restarted, then told the door was shut") << "restart, told shut" << true << 1;
    QTest::newRow("line lost, door shut unseen, line back") << "line lost and back" << true << 1;
    QTest::newRow("line lost, door shut unseen, asked while it is down") << "line lost" << false << 0;
    QTest::newRow("board silent to reads, door shut unseen") << "reads unanswered" << false << -1;
}

// A door opened by hand and seen open is asked to open. On a reading that
// still holds it is answered as it stands, with no pulse. After the board
// restarted or the line was lost, or once the board leaves its reads
// unanswered, the door may have been shut unseen: its locks fire, and it
// is told open only on a reading after the pulse, or its opening fails.
// Never is it told open with no pulse while it stands shut.
void TestDoor::doorAnsweredOnlyOnAReadingThatHolds()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, opens);
    QFETCH(int, pulses);

    DoorRig rig;
    rig.addDoor(DoorRow("3", DB::DoorType::Internal, {aux(5)}));
    QVERIFY(rig.startManager());
    QVERIFY(rig.waitForReedPoll(5));
    Door* door = rig.door("3");
    QSignalSpy settled(door, &Door::doorStateChanged);
    rig.openByHand(5);
    QVERIFY(settled.wait(20000));
    QVERIFY(door->reedsReadOpen());
    settled.clear();

    HW::Devices::IDevice* board = rig.device(5);
    QVERIFY(board);
    if (meanwhile.startsWith("restart")) {
        QVERIFY(rig.restartBoard());
        if (meanwhile == "restart") {
            rig.setReedUnseen(5, false);
        } else {
            // The board's door-state message, once the program has it.
            QSignalSpy told(board, &HW::Devices::IDevice::reedUpdated);
            rig.setReed(5, meanwhile.endsWith("open"));
            QVERIFY(told.wait(5000));
        }
    } else if (meanwhile.startsWith("line lost")) {
        QVERIFY(rig.loseLine());
        rig.setReedUnseen(5, false);
        if (meanwhile.endsWith("back")) {
            QSignalSpy back(rig.controller->processor().get(), &HW::HMI::CommandProcessor::lineRestored);
            rig.bringLineBack();
            QVERIFY(back.wait(10000));
        }
    } else if (meanwhile == "reads unanswered") {
        rig.hmi.silence = [](const Frame& frame) { return frame.isRead(5, 3); };
        rig.setReedUnseen(5, false);
        // The program has heard the board leave a read unanswered.
        QSignalSpy unanswered(board, &HW::Devices::IDevice::reedError);
        QVERIFY(unanswered.wait(5000));
    }
    // Whether the door stood open on the board when the request came.
    const bool standsOpen = rig.hmi.auxReed[5] == QList<QByteArray>{"1"};

    // The pulses the board had taken when the door was told open.
    int pulsesWhenTold = -1;
    QObject::connect(door, &Door::doorStateChanged, door, [&](bool requested) {
        if (requested && door->isDoorOpened() && pulsesWhenTold < 0)
            pulsesWhenTold = rig.pulseCount();
    });
    QSignalSpy failed(door, &Door::doorError);
    door->open();
    if (opens) {
        QVERIFY(QTest::qWaitFor([&] { return pulsesWhenTold >= 0 || !failed.isEmpty(); }, 30000));
        QCOMPARE(failed.count(), 0);
        QCOMPARE(pulsesWhenTold, pulses);
    } else {
        QVERIFY(failed.wait(30000));
        QCOMPARE(pulsesWhenTold, -1);
        QCOMPARE(rig.pulseCount(), pulses < 0 ? 4 : pulses);
    }
    QVERIFY2(standsOpen || pulsesWhenTold != 0, "a door shut on the board was told open with no pulse");
    if (meanwhile == "line lost")
        rig.bringLineBack();
}

// An inner door behind an outer door that read open before the board
// restarted is asked: the outer door may have been shut unseen, so it is
// opened first, and the inner door's lock fires only once the outer door
// has opened for it.
void TestDoor::outerDoorReadOpenBeforeARestartIsOpenedFirst()
{
    DoorRig rig;
    const int outerId = rig.addDoor(DoorRow("E", DB::DoorType::External, {aux(5)}));
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(6)}).behind(outerId));
    QVERIFY(rig.startManager());
    QVERIFY(rig.waitForReedPoll(5));
    Door* outer = rig.door("E");
    Door* inner = rig.door("1");
    QSignalSpy outerSettled(outer, &Door::doorStateChanged);
    rig.openByHand(5);
    QVERIFY(outerSettled.wait(20000));
    QVERIFY(outer->reedsReadOpen());

    QVERIFY(rig.restartBoard());
    rig.setReedUnseen(5, false);
    // When the inner door's lock fires, whether the outer door stands open.
    QList<bool> outerOpenAtInnerPulse;
    rig.hmi.delayMs = [&](const Frame& frame) {
        if (frame.isWrite(6, 2))
            outerOpenAtInnerPulse << (rig.hmi.auxReed[5] == QList<QByteArray>{"1"});
        return 0;
    };
    QSignalSpy innerSettled(inner, &Door::doorStateChanged);
    QSignalSpy innerFailed(inner, &Door::doorError);
    inner->open();
    QVERIFY(innerSettled.wait(30000));
    QCOMPARE(innerSettled.at(0).at(0).toBool(), true);
    QCOMPARE(innerFailed.count(), 0);
    QCOMPARE(rig.pulses[5], 1);
    QCOMPARE(outerOpenAtInnerPulse, QList<bool>{true});
}

// A door of two leaves stood open and was seen so; the board restarted and
// one leaf was shut unseen, the other shut and seen. Asked to open, the
// door fires both locks in turn; the seen leaf is pushed open as its lock
// fires. The door reads open then only on the shut leaf's old reading: it
// is not answered by that, and the shut leaf's lock still fires.
void TestDoor::leafShutUnseenIsFiredAsTheOtherOpens()
{
    DoorRig rig;
    rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(5), aux(6)}));
    QVERIFY(rig.startManager());
    QVERIFY(rig.waitForReedPoll(5));
    Door* door = rig.door("2");
    QSignalSpy settled(door, &Door::doorStateChanged);
    rig.openByHand(5);
    rig.openByHand(6);
    QVERIFY(settled.wait(20000));
    QVERIFY(door->reedsReadOpen());

    QVERIFY(rig.restartBoard());
    rig.setReedUnseen(6, false);
    rig.closeByHand(5);
    QTRY_VERIFY_WITH_TIMEOUT(door->getState() == Door::Error, 5000);

    // The first leaf's bolt does nothing; a hand pushes it open as its lock
    // fires, in the write gap before the second lock's command.
    rig.auxDoors[5].opensOnActivation = false;
    QObject context;
    rig.hmi.delayMs = [&](const Frame& frame) {
        if (frame.isWrite(5, 2))
            QTimer::singleShot(0, &context, [&rig] { rig.openByHand(5); });
        return 0;
    };
    bool shutLeafOpenWhenTold = false;
    int leafPulsesWhenTold = -1;
    QObject::connect(door, &Door::doorStateChanged, &context, [&](bool requested) {
        if (requested && door->isDoorOpened() && leafPulsesWhenTold < 0) {
            leafPulsesWhenTold = rig.pulses[6];
            shutLeafOpenWhenTold = rig.hmi.auxReed[6] == QList<QByteArray>{"1"};
        }
    });
    QSignalSpy failed(door, &Door::doorError);
    door->open();
    QVERIFY(QTest::qWaitFor([&] { return leafPulsesWhenTold >= 0 || !failed.isEmpty(); }, 30000));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(leafPulsesWhenTold, 1);
    QVERIFY2(shutLeafOpenWhenTold, "the door was told open while a leaf stood shut");
}

// The door was opened by hand and read open, and the board restarted
// before it settled; it was shut unseen, and asked at once while its board
// answers lock commands busy. The settling that falls due meanwhile finds
// it open only on the reading from before the restart: that tells the
// opening nothing. It is told open once the pulse has gone out.
void TestDoor::settleOnAReadingThatNoLongerHoldsAnswersNothing()
{
    DoorRig rig;
    rig.addDoor(DoorRow("3", DB::DoorType::Internal, {aux(5)}));
    QVERIFY(rig.startManager());
    QVERIFY(rig.waitForReedPoll(5));
    Door* door = rig.door("3");
    QSignalSpy changed(door, &Door::rawDoorStateChanged);
    QSignalSpy settled(door, &Door::doorStateChanged);
    rig.openByHand(5);
    QVERIFY(changed.wait(5000));
    QVERIFY(settled.isEmpty());

    QVERIFY(rig.restartBoard());
    rig.setReedUnseen(5, false);
    // Busy for longer than the stability interval: the first try's command
    // waits through its re-sends.
    rig.hmi.auxWriteStatus[5] = 240;
    QObject context;
    QTimer::singleShot(int(rig.timings.stability.count()) * 3, &context, [&rig] { rig.hmi.auxWriteStatus[5] = 0; });
    int pulsesWhenTold = -1;
    QObject::connect(door, &Door::doorStateChanged, &context, [&](bool requested) {
        if (requested && door->isDoorOpened() && pulsesWhenTold < 0)
            pulsesWhenTold = rig.pulseCount();
    });
    QSignalSpy failed(door, &Door::doorError);
    QVERIFY2(settled.isEmpty(), "the door settled before it was asked");
    door->open();
    QVERIFY(QTest::qWaitFor([&] { return pulsesWhenTold >= 0 || !failed.isEmpty(); }, 30000));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(pulsesWhenTold, 1);
}

void TestDoor::failedLockOfSomebodyElsesOpeningIsNotRetried()
{
    DoorRig rig;
    rig.addDoor(DoorRow("9", DB::DoorType::Internal, {aux(5)}));
    rig.hmi.auxWriteStatus[5] = 1;
    QVERIFY(rig.startManager());
    QVERIFY(rig.waitIdle());
    HW::Devices::IDevice* board = rig.device(5);
    QVERIFY(board);

    // The board refuses a lock command that the door did not send.
    QSignalSpy refused(board, &HW::Devices::IDevice::openedError);
    board->activate_async(0, 100ms);
    QVERIFY(refused.wait(20000));
    QVERIFY(rig.waitIdle());
    QCOMPARE(rig.activations(5), 1);
    QCOMPARE(rig.door("9")->isOpenRequested(), false);
}

void TestDoor::doorWithoutReeds_data()
{
    QTest::addColumn<bool>("refused");
    // The board answers the lock late, yet well inside the command's
    // time-out: the lock fired. The door's time-out, counted from that
    // answer, finds the door open: no retry, no state, no error.
    QTest::newRow("lock answered late") << false;
    // A lock the board refuses is no answer: the door tries again, and
    // fails once its tries are spent.
    QTest::newRow("lock refused") << true;
}

void TestDoor::doorWithoutReeds()
{
    QFETCH(bool, refused);

    DoorRig rig;
    const int id = rig.addDoor(DoorRow("3", DB::DoorType::Internal, {}));
    QVERIFY(rig.waitIdle());
    const auto door = standaloneDoor(id);
    door->setLocks(*rig.controller, {aux(5)});
    QCOMPARE(door->isDoorOpened(), true);
    QCOMPARE(door->isDoorClosed(), true);
    QCOMPARE(door->getState(), Door::Error);

    // The late answer comes halfway into the command's time-out, so that
    // neither a slow scheduler nor a fast one moves it across. Behind the
    // write gap after the lock's time-out register, it still comes well
    // after the door's time-out would have run out had it counted from the
    // queueing, not from the answer. The time-out, counted from the lock's
    // late answer, finds the door open: no retry, no error. No reed will
    // tell it, so the door settles once, on the request, and gives the
    // request back: its outcome.
    const Intervals intervals;
    const int lateMs = int(intervals.processor.requestTimeout.count()) / 2;
    if (refused)
        rig.hmi.auxWriteStatus[5] = 1;
    else
        rig.hmi.delayMs = [lateMs](const Frame& f) { return f.isWrite(5, 2) ? lateMs : 0; };
    QSignalSpy failed(door.get(), &Door::doorError);
    QSignalSpy settled(door.get(), &Door::doorStateChanged);
    door->open();
    if (refused) {
        QVERIFY(failed.wait(30000));
        QCOMPARE(failed.at(0).at(0).toBool(), true);
        QCOMPARE(door->isOpenRequested(), false);
    } else {
        // No failure for as long as all four tries of a door that took the
        // late answer for none could last: each a write gap, the command's
        // time-out and the open time-out's default.
        const auto tryLasts = intervals.processor.writePause + intervals.processor.requestTimeout + 500ms;
        QVERIFY(!failed.wait(int(4 * tryLasts.count())));
    }
    QVERIFY(rig.waitIdle());
    QCOMPARE(rig.activations(5), refused ? 4 : 1);
    QCOMPARE(failed.count(), refused ? 1 : 0);
    if (refused) {
        QCOMPARE(settled.count(), 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(settled.count(), 1, 20000);
    QCOMPARE(settled.at(0).at(0).toBool(), true);
    QCOMPARE(door->isOpenRequested(), false);
    QVERIFY(!settled.wait(1500));
}

void TestDoor::setLocksKeepsHandlesOfUnchangedAddresses()
{
    DoorRig rig;
    const int id = rig.addDoor(DoorRow("5", DB::DoorType::Internal, {}));
    const auto door = standaloneDoor(id);
    // Every handle the controller makes for a lock announces a change of its
    // devices.
    QSignalSpy made(rig.controller.get(), &HW::BoardController::devicesChanged);
    door->setLocks(*rig.controller, {aux(5), aux(6)});
    QCOMPARE(made.count(), 2);
    door->setLocks(*rig.controller, {aux(5), aux(6)});
    QCOMPARE(made.count(), 2);
    door->setLocks(*rig.controller, {aux(6), aux(7)});
    QCOMPARE(made.count(), 3);
    QVERIFY(door->containsLock(auxBoard(6)));
    QVERIFY(door->containsLock(auxBoard(7)));
    QVERIFY(!door->containsLock(auxBoard(5)));

    // A refused address throws; the locks placed before it stay.
    QVERIFY_EXCEPTION_THROWN(door->setLocks(*rig.controller, {aux(7), QStringLiteral("/i2c/nothing")}),
                             std::runtime_error);
    QVERIFY(door->containsLock(auxBoard(7)));
    QVERIFY(!door->containsLock(auxBoard(6)));
}

void TestDoor::temperatureText_data()
{
    QTest::addColumn<double>("celsius");
    QTest::addColumn<QString>("text");

    // The boards report sixteenths of a degree.
    QTest::newRow("rounded up") << 4.4375 << "4.4";
    QTest::newRow("half up") << 4.5625 << "4.6";
    QTest::newRow("below zero") << -18.0625 << "-18.1";
    QTest::newRow("whole") << 25.0 << "25.0";
}

void TestDoor::temperatureText()
{
    QFETCH(double, celsius);
    QFETCH(QString, text);

    DoorRig rig;
    const int id = rig.addDoor(DoorRow("6", DB::DoorType::Internal, {}));
    rig.setTemperature(5, celsius);
    const auto door = standaloneDoor(id);
    door->setTemperatureSensor(*rig.controller, aux(5));
    QVERIFY(door->getTemperatureSensor());
    QCOMPARE(door->getTemperatureAddress(), auxBoard(5));

    QSignalSpy changed(door.get(), &Door::doorTemperatureChanged);
    const QtFuture<void> reading = door->getTemperatureSensor()->get_temp_async(100);
    QVERIFY(TestRig::waitDone(reading, 20000));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(door->property("temperature").toString(), text);
    QCOMPARE(door->property("temperatureError").toBool(), false);

    // A sensor the board does not find is an error; a null address no sensor.
    rig.hmi.auxTemp[5] = {"ff7f"};
    QSignalSpy failed(door.get(), &Door::doorTemperatureErrorChanged);
    QVERIFY(TestRig::waitDone(door->getTemperatureSensor()->get_temp_async(100), 20000));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(door->property("temperatureError").toBool(), true);
    door->setTemperatureSensor(*rig.controller, QString());
    QCOMPARE(door->getTemperatureSensor(), nullptr);
    QCOMPARE(door->property("temperature").toString(), QString());
    QCOMPARE(door->property("temperatureError").toBool(), false);
}

// The screen shows a sensor error until a good reading comes, also when the
// good reading equals the one before the error.
void TestDoor::sensorRecoveringWithTheSameReading()
{
    DoorRig rig;
    const int id = rig.addDoor(DoorRow("6", DB::DoorType::Internal, {}));
    rig.setTemperature(5, 4.5);
    const auto door = standaloneDoor(id);
    door->setTemperatureSensor(*rig.controller, aux(5));
    const auto read = [&] { return TestRig::waitDone(door->getTemperatureSensor()->get_temp_async(100), 20000); };
    QVERIFY(read());
    QCOMPARE(door->property("temperature").toString(), QStringLiteral("4.5"));

    QSignalSpy errorChanged(door.get(), &Door::doorTemperatureErrorChanged);
    rig.hmi.auxTemp[5] = {"ff7f"};
    QVERIFY(read());
    QCOMPARE(door->property("temperatureError").toBool(), true);
    QCOMPARE(errorChanged.count(), 1);

    rig.setTemperature(5, 4.5);
    QVERIFY(read());
    QCOMPARE(door->property("temperatureError").toBool(), false);
    QCOMPARE(errorChanged.count(), 2);
    QCOMPARE(door->property("temperature").toString(), QStringLiteral("4.5"));
    // A further good reading changes nothing the screen shows.
    QVERIFY(read());
    QCOMPARE(errorChanged.count(), 2);
}

void TestDoor::timeSettingsThatAreNoIntervals_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");

    const QString openTimeout = "[Door]: failed to get setting door.get_closed_timeout: expects integer";
    const QString check = "[Door]: failed to get setting door.get_check_timeout: expects integer";
    const QString exceed = "[Door]: failed to get setting door.open_exceed_time: expects integer";
    QTest::newRow("open time-out of zero") << "door.assumed_closed_time" << "0" << openTimeout;
    QTest::newRow("negative open time-out") << "door.assumed_closed_time" << "-300" << openTimeout;
    QTest::newRow("open time-out that is no number") << "door.assumed_closed_time" << "1s" << openTimeout;
    QTest::newRow("re-read of zero") << "door.get_check_time" << "0" << check;
    QTest::newRow("negative re-read") << "door.get_check_time" << "-1" << check;
    QTest::newRow("left-open time of zero") << "door.open_exceed_time" << "0" << exceed;
    QTest::newRow("negative left-open time") << "door.open_exceed_time" << "-180000" << exceed;
}

// A time that is not a positive number of milliseconds is refused like text
// that is no number, and the door works on the default: with the open
// time-out's, an opening that never comes still ends in a failure.
void TestDoor::timeSettingsThatAreNoIntervals()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, message);

    DoorRig rig;
    const int id = rig.addDoor(DoorRow("4", DB::DoorType::Internal, {aux(5)}));
    rig.setting(key, value);
    rig.auxDoors[5].opensOnActivation = false;
    TestSupport::MessageCapture log;
    const auto door = standaloneDoor(id);
    QVERIFY2(log.messages().contains(message), qPrintable(log.messages().join('\n')));
    if (key != "door.assumed_closed_time")
        return;
    door->setLocks(*rig.controller, {aux(5)});
    door->setReeds(*rig.controller, {aux(5)});

    QSignalSpy failed(door.get(), &Door::doorError);
    door->open();
    QVERIFY(failed.wait(30000));
    QTRY_COMPARE_WITH_TIMEOUT(rig.activations(5), 4, 30000);
}

void TestDoor::reloadAfterTheRowWasDeleted()
{
    TestSupport::TestDatabase database;
    QVERIFY2(database.isValid(), qPrintable(database.errorString()));
    const int id = DoorRig::addDoor(DoorRow("7", DB::DoorType::Controller).climate(DB::TemperatureType::Frozen));
    const auto door = standaloneDoor(id);
    QCOMPARE(door->type(), Door::Controller);
    QCOMPARE(door->climatization(), Door::Frozen);

    QStringList order;
    for (auto signal : {&Door::typeChanged, &Door::doorNumberChanged, &Door::doorAssignedChanged,
                        &Door::doorInhibitedChanged, &Door::climatizationChanged}) {
        const QMetaMethod method = QMetaMethod::fromSignal(signal);
        connect(door.get(), signal, this, [&order, method] { order << QString::fromLatin1(method.name()); });
    }
    DB::Door::findByPk(id)->remove();
    door->reloadFromDatabase();
    QCOMPARE(order, (QStringList{"typeChanged", "doorNumberChanged", "doorAssignedChanged", "doorInhibitedChanged",
                                 "climatizationChanged"}));
    QCOMPARE(door->getDoorRecord(), nullptr);
    QCOMPARE(door->getNumber(), QStringLiteral("--"));
    QCOMPARE(door->isInhibited(), true);
    QCOMPARE(door->type(), Door::Type_Unknown);
}

void TestDoor::terminateWithoutAssignments()
{
    TestSupport::TestDatabase database;
    QVERIFY2(database.isValid(), qPrintable(database.errorString()));
    const int id = DoorRig::addDoor(DoorRow("8", DB::DoorType::Internal, {}));
    const auto door = standaloneDoor(id);
    QCOMPARE(door->isAssigned(), false);
    QCOMPARE(door->getDoorAssignment(), nullptr);
    QSignalSpy assigned(door.get(), &Door::doorAssignedChanged);
    door->terminate();
    QCOMPARE(assigned.count(), 1);
}

// A reload announces what the row changed, and the assignment always; a
// reload that changes nothing announces no inhibition, so the manager's
// "doors opened" readers do not re-notify themselves.
void TestDoor::reloadAnnouncesWhatChanged_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("announced");
    QTest::newRow("nothing changed") << QString() << QString() << QStringList{"doorAssignedChanged"};
    QTest::newRow("inhibited") << "IsInhibited" << "1" << QStringList{"doorAssignedChanged", "doorInhibitedChanged"};
    QTest::newRow("renumbered") << "Number" << "'71'" << QStringList{"doorNumberChanged", "doorAssignedChanged"};
    QTest::newRow("another type") << "Type" << "3" << QStringList{"typeChanged", "doorAssignedChanged"};
    QTest::newRow("another class") << "Temperature" << "2" << QStringList{"doorAssignedChanged", "climatizationChanged"};
    QTest::newRow("another size") << "Size" << "4" << QStringList{"doorAssignedChanged"};
}

void TestDoor::reloadAnnouncesWhatChanged()
{
    QFETCH(QString, column);
    QFETCH(QString, value);
    QFETCH(QStringList, announced);
    TestSupport::TestDatabase database;
    QVERIFY2(database.isValid(), qPrintable(database.errorString()));
    const int id = DoorRig::addDoor(DoorRow("7", DB::DoorType::Internal));
    const auto door = standaloneDoor(id);
    if (!column.isEmpty())
        database.exec(QStringLiteral("UPDATE Door SET %1 = %2 WHERE Id = %3").arg(column, value).arg(id));

    QStringList order;
    for (auto signal : {&Door::typeChanged, &Door::doorNumberChanged, &Door::doorAssignedChanged,
                        &Door::doorInhibitedChanged, &Door::climatizationChanged}) {
        const QMetaMethod method = QMetaMethod::fromSignal(signal);
        connect(door.get(), signal, this, [&order, method] { order << QString::fromLatin1(method.name()); });
    }
    door->reloadFromDatabase();
    QCOMPARE(order, announced);
    // A second reload finds nothing new.
    order.clear();
    door->reloadFromDatabase();
    QCOMPARE(order, QStringList{"doorAssignedChanged"});
}

// The door's current assignment is its oldest one that is not deleted.
void TestDoor::assignmentsOfTheDoor()
{
    TestSupport::TestDatabase database;
    QVERIFY2(database.isValid(), qPrintable(database.errorString()));
    const int id = DoorRig::addDoor(DoorRow("8", DB::DoorType::Internal));
    const int other = DoorRig::addDoor(DoorRow("9", DB::DoorType::Internal));
    DoorRig::assign(id, true);
    const int first = DoorRig::assign(id);
    DoorRig::assign(id);
    DoorRig::assign(other, true);
    const auto door = standaloneDoor(id);
    const auto free = standaloneDoor(other);

    QCOMPARE(door->isAssigned(), true);
    QCOMPARE(door->property("assigned").toBool(), true);
    const std::unique_ptr<DB::DoorAssignment> current = door->getDoorAssignment();
    QVERIFY(current);
    QCOMPARE(current->getId(), first);
    QCOMPARE(current->getDoorId(), id);
    QVERIFY(dynamic_cast<DB::ParcelDoorAssignment*>(current.get()));
    QCOMPARE(free->isAssigned(), false);
    QCOMPARE(free->getDoorAssignment(), nullptr);

    // A store that cannot be read says "not assigned", and says why.
    database.exec("ALTER TABLE DoorAssignment RENAME TO DoorAssignmentAway");
    TestSupport::MessageCapture capture;
    QCOMPARE(door->isAssigned(), false);
    QVERIFY(!matching(capture.messages(), QStringLiteral("[Door::isAssigned] failed")).isEmpty());
    database.exec("ALTER TABLE DoorAssignmentAway RENAME TO DoorAssignment");
}

// Every current assignment is soft-removed (flag, time and journal rows);
// deleted ones and other doors' are left alone.
void TestDoor::terminateRemovesEveryCurrentAssignment()
{
    TestSupport::TestDatabase database;
    QVERIFY2(database.isValid(), qPrintable(database.errorString()));
    const int id = DoorRig::addDoor(DoorRow("8", DB::DoorType::Internal));
    const int other = DoorRig::addDoor(DoorRow("9", DB::DoorType::Internal));
    const int old = DoorRig::assign(id, true);
    const QList<int> current{DoorRig::assign(id), DoorRig::assign(id)};
    const int elsewhere = DoorRig::assign(other);
    const auto door = standaloneDoor(id);
    const long long journal = DB::MainJournalParcelDoorAssignment::getRecordsCount();
    QSignalSpy assigned(door.get(), &Door::doorAssignedChanged);

    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    door->terminate();
    QCOMPARE(assigned.count(), 1);
    QCOMPARE(door->isAssigned(), false);
    for (int assignment : current) {
        const auto row = DB::ParcelDoorAssignment::findByPk(assignment, DB::Flag::IncludeDeleted);
        QCOMPARE(row->getIsDeleted(), true);
        QVERIFY(row->getDeletedAt() >= before);
    }
    QVERIFY(DB::ParcelDoorAssignment::findByPk(old, DB::Flag::IncludeDeleted)->getDeletedAt().isNull());
    QCOMPARE(DB::ParcelDoorAssignment::findByPk(elsewhere)->getIsDeleted(), false);
    QCOMPARE(DB::MainJournalParcelDoorAssignment::getRecordsCount(), journal + 2);
}

QTEST_MAIN(TestDoor)
#include "tst_door.moc"
