// A door of a parcel on the real door manager and board controller: the
// confirmation check and the open-too-long countdown, failed openings, the
// inhibitions with their events, the deleted flag, and what it reads of the
// stored and the run-time door.

#include "frontendrig.h"

#include "db/records/inhibiteddoorevent.h"
#include "doors/door.h"
#include "gui/parceldoor.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace FrontEndTest;
using DoorTest::aux;
using DoorTest::DoorRow;

namespace {

int rowCount(TestSupport::TestDatabase& database, const char* table)
{
    return database.scalar(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))).toInt();
}

// What a parcel door reports, in order, with the time of each report.
struct Reports
{
    explicit Reports(ParcelDoor& door)
    {
        clock.start();
        QObject::connect(&door, &ParcelDoor::opened, &door, [this] { add("opened"); });
        QObject::connect(&door, &ParcelDoor::closed, &door, [this] { add("closed"); });
        QObject::connect(&door, &ParcelDoor::error, &door, [this] { add("error"); });
        QObject::connect(&door, &ParcelDoor::openedTimeExceeded, &door, [this] { add("exceeded"); });
    }
    void add(const QString& what)
    {
        names << what;
        times << clock.elapsed();
    }
    bool waitFor(int count, int timeoutMs = 20000)
    {
        QElapsedTimer waited;
        waited.start();
        while (names.size() < count && waited.elapsed() < timeoutMs)
            QTest::qWait(10);
        return names.size() >= count;
    }

    QElapsedTimer clock;
    QStringList names;
    QList<qint64> times;
};

// One stored parcel with door 1 (board 5, with sensor) assigned to it, on a
// running cabinet.
struct Fixture
{
    Fixture()
    {
        doorId = rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)})
                                 .withSensor(aux(5))
                                 .climate(DB::TemperatureType::Frozen)
                                 .sized(DB::DoorSize::Big));
        pickupId = addPickup(PickupRow("P1"));
        assignmentId = assign(pickupId, doorId);
    }

    std::unique_ptr<ParcelDoor> parcelDoor(Door* door)
    {
        return std::make_unique<ParcelDoor>(assignmentRow(assignmentId), door, nullptr, rig.parcelDoorTimings);
    }

    // Outer doors E (board 7) and F (board 9), and door 2 of the parcel on
    // board 6: behind E, or with a second leaf on board 8 and no outer door.
    // The rig started, at the program's intervals; door 2's parcel door.
    std::unique_ptr<ParcelDoor> startWithDoor2(bool twoLeaves)
    {
        rig.parcelDoorTimings = ParcelDoorTimings();
        outerE = rig.addDoor(DoorRow("E", DB::DoorType::External, {aux(7)}));
        outerF = rig.addDoor(DoorRow("F", DB::DoorType::External, {aux(9)}));
        door2 = twoLeaves ? rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(6), aux(8)}))
                          : rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(6)}).behind(outerE));
        const int assignment = assign(pickupId, door2);
        if (!rig.start())
            return {};
        return std::make_unique<ParcelDoor>(assignmentRow(assignment), rig.door("2"), nullptr, rig.parcelDoorTimings);
    }

    // Puts door 2 behind outer door F and reloads the doors.
    void moveDoor2BehindF()
    {
        auto row = DB::Door::findByPk(door2);
        row->setExternalDoorId(outerF);
        row->save();
        rig.manager->load();
    }

    FrontEndRig rig;
    int doorId = 0;
    int pickupId = 0;
    int assignmentId = 0;
    int outerE = 0;
    int outerF = 0;
    int door2 = 0;
};

} // namespace

class TestParcelDoor : public QObject
{
    Q_OBJECT

private slots:
    void openWithoutTimeLimit();
    void openedTooLongAfterTheConfirmation();
    void closedWithinTheConfirmation();
    void failedOpening();
    void failedOpeningIsNotConfirmed_data();
    void failedOpeningIsNotConfirmed();
    void slowOpeningIsAwaited_data();
    void slowOpeningIsAwaited();
    void noOutcomeBeforeTheFailure_data();
    void noOutcomeBeforeTheFailure();
    void toldOnlyItsOwnOutcome_data();
    void toldOnlyItsOwnOutcome();
    void doorWithoutReedsIsAnswered();
    void doorThatLeavesEndsItsOpening_data();
    void doorThatLeavesEndsItsOpening();
    void shutBeforeItSettledOpen();
    void withoutRunTimeDoor();
    void inhibitions_data();
    void inhibitions();
    void inhibitionRefusedByTheStore();
    void inhibitionStopsTheCountdown();
    void readsTheStoredAndTheRunTimeDoor();
    void deletedIsStoredAtOnce();
    void modifiedStaysInMemory();
    void equalByNumber();
};

void TestParcelDoor::openWithoutTimeLimit()
{
    Fixture f;
    QVERIFY(f.rig.start());
    const auto door = f.parcelDoor(f.rig.door("1"));
    Reports reports(*door);
    door->open();
    QVERIFY(reports.waitFor(2));
    QCOMPARE(reports.names, (QStringList{"opened", "opened"}));
    // The confirmation restarts no countdown without a time limit.
    QSignalSpy exceeded(door.get(), &ParcelDoor::openedTimeExceeded);
    QVERIFY(!exceeded.wait(1000));
    QCOMPARE(door->isOpened(), true);
}

// The countdown starts at the opening and again at the confirmation, so the
// alarm comes its time after the confirmation.
void TestParcelDoor::openedTooLongAfterTheConfirmation()
{
    Fixture f;
    f.rig.parcelDoorTimings.openConfirm = std::chrono::milliseconds(1500);
    QVERIFY(f.rig.start());
    const auto door = f.parcelDoor(f.rig.door("1"));
    Reports reports(*door);
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    door->open(2000);
    QVERIFY(reports.waitFor(3, 30000));
    QCOMPARE(reports.names, (QStringList{"opened", "opened", "exceeded"}));
    // Qt's coarse timers may fire up to a twentieth early.
    QVERIFY2(reports.times.at(2) - reports.times.at(1) >= 1900 - 5, qPrintable(QString::number(reports.times.at(2))));
    QVERIFY(sinceOpen.elapsed() >= 1425 + 1900 - 5);
}

// The opening's outcome is told once: the confirmation check after a door
// that opened and was shut again tells nothing more.
void TestParcelDoor::closedWithinTheConfirmation()
{
    Fixture f;
    // Room for the opening and the closing on a loaded machine.
    const int confirmMs = 8000;
    f.rig.parcelDoorTimings.openConfirm = std::chrono::milliseconds(confirmMs);
    QVERIFY(f.rig.start());
    const auto door = f.parcelDoor(f.rig.door("1"));
    Reports reports(*door);
    connect(door.get(), &ParcelDoor::opened, this,
            [&] { QTimer::singleShot(1500, door.get(), [&] { f.rig.closeByHand(5); }); });
    door->open(60000);
    QVERIFY(reports.waitFor(2, 30000));
    QCOMPARE(reports.names, (QStringList{"opened", "closed"}));
    QVERIFY2(reports.clock.elapsed() < confirmMs, "the door was shut after the confirmation");
    QSignalSpy exceeded(door.get(), &ParcelDoor::openedTimeExceeded);
    QVERIFY(!exceeded.wait(int(confirmMs + 500 - reports.clock.elapsed())));
    QCOMPARE(reports.names, (QStringList{"opened", "closed"}));
}

void TestParcelDoor::failedOpening()
{
    Fixture f;
    f.rig.auxDoors[5].opensOnActivation = false;
    f.rig.parcelDoorTimings.openConfirm = std::chrono::milliseconds(60000);
    QVERIFY(f.rig.start());
    const auto door = f.parcelDoor(f.rig.door("1"));
    QSignalSpy error(door.get(), &ParcelDoor::error);
    door->open(1000);
    QVERIFY(error.wait(30000));
    QCOMPARE(error.at(0).at(0).value<ParcelDoor*>(), door.get());
}

void TestParcelDoor::failedOpeningIsNotConfirmed_data()
{
    QTest::addColumn<QString>("door");
    QTest::addColumn<QStringList>("reported");

    QTest::newRow("a door that does not open") << "jammed" << QStringList{"error"};
    QTest::newRow("a door whose lock rows are gone") << "no lock rows" << QStringList{"error"};
    QTest::newRow("a door without locks whose reed still reads") << "reed only" << QStringList{"error"};
}

// The confirmation after an opening repeats what the door reads; after a
// failed opening it has nothing to repeat: a failed opening never turns
// into "opened" (or "closed") later.
void TestParcelDoor::failedOpeningIsNotConfirmed()
{
    QFETCH(QString, door);
    QFETCH(QStringList, reported);

    // The program's own confirmation interval: it comes well after a
    // failed opening (four tries).
    const int confirmMs = int(ParcelDoorTimings().openConfirm.count());
    Fixture f;
    f.rig.parcelDoorTimings.openConfirm = std::chrono::milliseconds(confirmMs);
    f.rig.auxDoors[5].opensOnActivation = false;
    QVERIFY(f.rig.start());
    Door* runTimeDoor = f.rig.door("1");
    std::unique_ptr<Door> standalone;
    if (door == "no lock rows") {
        QVERIFY(f.rig.reloadAfter([&] {
            DB::Door::findByPk(f.doorId)->getAllDoorLockViaDoor(
                [](std::unique_ptr<DB::DoorLock> lock) { lock->remove(); });
        }));
    } else if (door == "reed only") {
        standalone = std::make_unique<Door>(DB::Door::findByPk(f.doorId), nullptr, DoorTest::Intervals().doors);
        standalone->setReeds(*f.rig.controller, {aux(5)});
        runTimeDoor = standalone.get();
    }
    const auto parcelDoor = f.parcelDoor(runTimeDoor);
    Reports reports(*parcelDoor);
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    parcelDoor->open(1000);
    QVERIFY(reports.waitFor(reported.size()));
    QVERIFY2(sinceOpen.elapsed() < confirmMs, "the failure came after the confirmation");
    QVERIFY(!reports.waitFor(int(reported.size()) + 1, int(confirmMs + 300 - sinceOpen.elapsed())));
    QCOMPARE(reports.names, reported);
}

void TestParcelDoor::slowOpeningIsAwaited_data()
{
    QTest::addColumn<int>("busyMs");
    QTest::addColumn<QStringList>("reported");

    // A first opening sends the lock time and then the lock command, each
    // re-sent while the board is busy, half a second apart: the tries take
    // some twelve seconds.
    QTest::newRow("board busy through every try, 12 s and more") << 15000 << QStringList{"error"};
    // The lock command gets through after eleven seconds, in the last try,
    // and the bolt moves at once.
    QTest::newRow("bolt opening at 11 s") << 11000 << QStringList{"opened", "closed"};
}

// At the program's intervals an opening can outlast the confirmation check
// (ten seconds after the request): the check never answers it in the door's
// place. What the parcel door tells is the opening's outcome, when it comes.
void TestParcelDoor::slowOpeningIsAwaited()
{
    QFETCH(int, busyMs);
    QFETCH(QStringList, reported);

    Fixture f;
    f.rig.parcelDoorTimings = ParcelDoorTimings();
    QVERIFY(f.rig.start());
    Door* door = f.rig.door("1");
    const auto parcelDoor = f.parcelDoor(door);
    Reports reports(*parcelDoor);
    // Every lock command of the door's tries is answered busy until then.
    f.rig.hmi.auxWriteStatus[5] = 240;
    QTimer::singleShot(busyMs, Qt::PreciseTimer, door, [&f] { f.rig.hmi.auxWriteStatus[5] = 0; });
    parcelDoor->open(0);
    const int confirmMs = int(ParcelDoorTimings().openConfirm.count());
    QVERIFY(reports.waitFor(1, confirmMs + 20000));
    QCOMPARE(reports.names.first(), reported.first());
    QVERIFY2(reports.times.first() > confirmMs,
             qPrintable(QStringLiteral("the outcome came after %1 ms, before the confirmation").arg(reports.times.first())));
    if (reported.contains("closed")) {
        QCOMPARE(reports.names, QStringList{"opened"});
        f.rig.closeByHand(5);
        QVERIFY(reports.waitFor(2));
    }
    // Nothing after the outcome.
    QVERIFY(!reports.waitFor(int(reported.size()) + 1, 1000));
    QCOMPARE(reports.names, reported);
}

void TestParcelDoor::noOutcomeBeforeTheFailure_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("a leaf pushed and let go while the opening waits") << "leaf";
    QTest::newRow("a failure left to the event loop after a closed settle") << "settle first";
}

// A state the door tells while the opening it was asked for waits, or after
// that opening ended before its failure is told, is no outcome of it: the
// parcel door tells the failure alone, once.
void TestParcelDoor::noOutcomeBeforeTheFailure()
{
    QFETCH(QString, what);

    Fixture f;
    const auto parcelDoorOf2 = f.startWithDoor2(what == "leaf");
    QVERIFY(parcelDoorOf2);
    ParcelDoor& parcelDoor = *parcelDoorOf2;
    Door* door = f.rig.door("2");
    Reports reports(parcelDoor);
    // Busy through every try: the opening waits, and fails in the end.
    for (int board : {6, 7, 8, 9})
        f.rig.hmi.auxWriteStatus[board] = 240;

    if (what == "leaf") {
        parcelDoor.open(0);
        QVERIFY(door->isOpenRequested());
        // One leaf of the two: the door reads neither open nor closed, and
        // then closed again, which it settles in with its opening under way.
        QSignalSpy settled(door, &Door::doorStateChanged);
        f.rig.openByHand(6);
        QTRY_VERIFY_WITH_TIMEOUT(door->getState() == Door::Error, 10000);
        f.rig.closeByHand(6);
        QVERIFY(settled.wait(10000));
        QCOMPARE(settled.at(0).at(0).toBool(), true);
        QVERIFY(door->isOpenRequested());
        QVERIFY(reports.waitFor(1, 30000));
    } else {
        // Pulled open and let go just before it is asked: its settle is
        // still to come while the opening waits for its outer door.
        f.rig.openByHand(6);
        QTRY_VERIFY_WITH_TIMEOUT(door->isDoorOpened(), 10000);
        QSignalSpy settled(door, &Door::doorStateChanged);
        QSignalSpy failed(door, &Door::doorError);
        bool asked = false;
        bool requested = false;
        // The reed change that reads the door shut starts the door's
        // stability timer; in that same turn the page asks, and the master
        // puts the door behind another outer door 50 ms later (a reload,
        // whose failure of the opening is left to the event loop).
        connect(door, &Door::rawDoorStateChanged, door, [&] {
            if (asked || !door->isDoorClosed())
                return;
            asked = true;
            parcelDoor.open(0);
            requested = door->isOpenRequested();
            QTimer::singleShot(50, door, [&f] { f.moveDoor2BehindF(); });
            // Holds the event loop on purpose; it waits for nothing. Both
            // timers fall due while it is held, so they fire in one pass of
            // the loop, the reload first, and the settle comes before the
            // failure the reload left to the loop (as on a loaded machine).
            // Without holding the loop the reload's failure is told before
            // the settle falls due, so no sleep-free way gives this order.
            QTest::qSleep(int(f.rig.timings.stability.count()) + 300);
        });
        f.rig.closeByHand(6);
        QTRY_VERIFY_WITH_TIMEOUT(asked, 10000);
        QVERIFY(requested);
        QTRY_VERIFY_WITH_TIMEOUT(failed.count() > 0, 10000);
        // (A door that keeps such a settle back until its failure is told
        // gives the parcel door nothing to mistake.)
        qInfo() << "settles before the failure:" << settled.count();
    }
    QVERIFY(reports.waitFor(1));
    // Nothing after it either.
    QVERIFY(!reports.waitFor(2, 1000));
    QCOMPARE(reports.names, QStringList{"error"});
}

void TestParcelDoor::toldOnlyItsOwnOutcome_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("the door opened and shut by hand after the outcome") << "by hand";
    QTest::newRow("the door asked by another and failing after the outcome") << "another";
    QTest::newRow("asked again while its last opening's failure is still to be told") << "again";
}

// Each open() is told its own outcome and nothing else: not what the door
// does after it, nor the failure of an opening it asked before, told as it
// asks again.
void TestParcelDoor::toldOnlyItsOwnOutcome()
{
    QFETCH(QString, what);

    Fixture f;
    const auto parcelDoorOf2 = f.startWithDoor2(false);
    QVERIFY(parcelDoorOf2);
    ParcelDoor& parcelDoor = *parcelDoorOf2;
    Door* door = f.rig.door("2");
    Reports reports(parcelDoor);
    QSignalSpy settled(door, &Door::doorStateChanged);

    if (what == "again") {
        // The outer door's board is busy: the opening waits for it. The
        // master puts the door behind another outer door, which fails the
        // opening; the failure is told from the event loop, and the page
        // asks again before that.
        f.rig.hmi.auxWriteStatus[7] = 240;
        parcelDoor.open(0);
        QVERIFY(door->isOpenRequested());
        f.moveDoor2BehindF();
        QVERIFY(!door->isOpenRequested());
        parcelDoor.open(0);
        // The failure is told; the board is free again. Busy, it would hold
        // the line with E's retries for some 9 of the confirmation's 10 s,
        // and the check's report of the door standing open would come on top
        // of the opening's own within one wait on a loaded machine.
        f.rig.hmi.auxWriteStatus[7] = 0;
    } else {
        parcelDoor.open(0);
    }
    QVERIFY(reports.waitFor(1, 30000));
    QCOMPARE(reports.names, QStringList{"opened"});
    f.rig.closeByHand(6);
    QVERIFY(reports.waitFor(2));
    QCOMPARE(reports.names, (QStringList{"opened", "closed"}));

    const int settles = settled.count();
    if (what == "by hand") {
        f.rig.openByHand(6);
        QTRY_COMPARE_WITH_TIMEOUT(settled.count(), settles + 1, 10000);
        f.rig.closeByHand(6);
        QTRY_COMPARE_WITH_TIMEOUT(settled.count(), settles + 2, 10000);
    } else if (what == "another") {
        QSignalSpy failed(door, &Door::doorError);
        f.rig.auxDoors[6].opensOnActivation = false;
        door->open();
        QVERIFY(failed.wait(30000));
    }
    QCOMPARE(reports.names, (QStringList{"opened", "closed"}));
}

void TestParcelDoor::doorThatLeavesEndsItsOpening_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<QStringList>("reported");
    QTest::newRow("its lock not yet fired") << "under way" << QStringList{"error"};
    QTest::newRow("read open, not settled") << "read open" << QStringList{"error"};
    QTest::newRow("standing open, told opened") << "told opened" << QStringList{"opened", "closed"};
}

// The master's re-layout removes the row of a door while its page's opening
// stands: whatever the opening still owed the page is said as the door
// leaves, so that the page can go on. One not yet told opened fails; one
// told opened ends as it would once shut.
void TestParcelDoor::doorThatLeavesEndsItsOpening()
{
    QFETCH(QString, when);
    QFETCH(QStringList, reported);

    Fixture f;
    f.rig.parcelDoorTimings = ParcelDoorTimings();
    if (when == "under way")
        f.rig.auxDoors[5].opensOnActivation = false;
    QVERIFY(f.rig.start());
    Door* door = f.rig.door("1");
    const auto parcelDoor = f.parcelDoor(door);
    Reports reports(*parcelDoor);
    QSignalSpy opening(parcelDoor.get(), &ParcelDoor::openingChanged);
    QSignalSpy readOpen(door, &Door::rawDoorStateChanged);
    parcelDoor->open(0);
    QVERIFY(parcelDoor->isOpening());
    if (when == "read open") {
        QTRY_VERIFY_WITH_TIMEOUT(!readOpen.isEmpty() && door->reedsReadOpen(), 20000);
        // Removed within the stability interval, before the door settles.
        QVERIFY(reports.names.isEmpty());
    } else if (when == "told opened") {
        QVERIFY(reports.waitFor(1));
        QCOMPARE(reports.names, QStringList{"opened"});
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(f.rig.activations(5) > 0, 20000);
    }

    auto row = DB::Door::findByPk(f.doorId);
    row->getAllDoorLockViaDoor([](std::unique_ptr<DB::DoorLock> lock) { lock->remove(); });
    row->remove();
    f.rig.manager->load();
    QVERIFY(!f.rig.door("1"));
    QVERIFY(reports.waitFor(reported.size()));
    QVERIFY(!parcelDoor->isOpening());
    QVERIFY(!opening.isEmpty());
    // Nothing after it.
    QVERIFY(!reports.waitFor(reported.size() + 1, 1000));
    QCOMPARE(reports.names, reported);
}

// A door with a lock and no reed cannot tell whether it opened or shut: its
// time-out, which finds it "open" (nothing says otherwise), answers its
// opening. That answer is the opening's outcome: the page is told "opened"
// once, before the confirmation, which never stands in for it. Nothing
// else would ever move the page on: it would show the door opening for
// ever. (The door cannot tell a shutting either: the page goes on through
// its open-too-long alarm.)
void TestParcelDoor::doorWithoutReedsIsAnswered()
{
    Fixture f;
    f.rig.parcelDoorTimings = ParcelDoorTimings();
    QVERIFY(f.rig.start());
    Door door(DB::Door::findByPk(f.doorId), nullptr, DoorTest::Intervals().doors);
    door.setLocks(*f.rig.controller, {aux(5)});
    const auto parcelDoor = f.parcelDoor(&door);
    Reports reports(*parcelDoor);
    parcelDoor->open(0);
    QVERIFY(door.isOpenRequested());
    const int confirmMs = int(ParcelDoorTimings().openConfirm.count());
    QVERIFY2(reports.waitFor(1, confirmMs - 1000), "no outcome before the confirmation");
    QCOMPARE(reports.names, QStringList{"opened"});
    // The door gave its request back with the outcome.
    QVERIFY(!door.isOpenRequested());
    // Nothing after the outcome but the confirmation's report of a door
    // standing open for its opening.
    // The confirmation's timer is a coarse one, which Qt may fire up to 5 %
    // early to share a wake-up.
    QVERIFY(reports.waitFor(2, int(confirmMs + 2000 - reports.clock.elapsed())));
    QVERIFY(reports.times.at(1) >= confirmMs * 95 / 100);
    QVERIFY(!reports.waitFor(3, 1500));
    QCOMPARE(reports.names, (QStringList{"opened", "opened"}));
}

// A door opened for its request and shut again before it settled open has
// given the request back: the page hears it shut, once.
void TestParcelDoor::shutBeforeItSettledOpen()
{
    Fixture f;
    f.rig.parcelDoorTimings = ParcelDoorTimings();
    QVERIFY(f.rig.start());
    Door* door = f.rig.door("1");
    const auto parcelDoor = f.parcelDoor(door);
    Reports reports(*parcelDoor);
    QSignalSpy settled(door, &Door::doorStateChanged);
    // The board is busy: the lock does not fire, and the door is opened by
    // hand while its opening waits, which answers it, and shut at once.
    f.rig.hmi.auxWriteStatus[5] = 240;
    parcelDoor->open(0);
    f.rig.openByHand(5);
    QTRY_VERIFY_WITH_TIMEOUT(door->isDoorOpened(), 10000);
    f.rig.closeByHand(5);
    QVERIFY(settled.wait(10000));
    QVERIFY(door->isDoorClosed());
    QCOMPARE(settled.count(), 1);
    QVERIFY(!door->isOpenRequested());
    QCOMPARE(reports.names, QStringList{"closed"});
    // Nothing after it.
    f.rig.hmi.auxWriteStatus[5] = 0;
    QVERIFY(!reports.waitFor(2, 1000));
    QCOMPARE(reports.names, QStringList{"closed"});
}

void TestParcelDoor::withoutRunTimeDoor()
{
    Fixture f;
    QVERIFY(f.rig.database.isValid());
    const auto door = f.parcelDoor(nullptr);
    QSignalSpy error(door.get(), &ParcelDoor::error);
    door->open(1000);
    QCOMPARE(error.count(), 1);
    QCOMPARE(door->isInhibited(), true);
    QCOMPARE(door->isOpened(), false);
    QCOMPARE(door->getTemperature(), QString());
    QCOMPARE(door->getExternalDoor(), nullptr);
    // The stored door is read all the same.
    QCOMPARE(door->getNumber(), QStringLiteral("1"));

    // Without anything to store, the page still hears of the inhibition.
    QSignalSpy inhibited(door.get(), &ParcelDoor::doorInhibitedChanged);
    door->setInhibitedByClient(true, false);
    QCOMPARE(inhibited.count(), 1);
    QCOMPARE(rowCount(f.rig.database, "InhibitedDoorEvent"), 0);

    // QML's own parcel door has nothing at all.
    ParcelDoor bare;
    QCOMPARE(bare.getNumber(), QString());
    QCOMPARE(bare.getType(), 0);
    QCOMPARE(bare.isDeleted(), false);
    bare.setDeleted(true);
    QCOMPARE(bare.isDeleted(), false);
}

void TestParcelDoor::inhibitions_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<int>("reason");
    QTest::newRow("deposit, automatic") << QByteArray("setInhibitedByCourierDeposit") << true << 2;
    QTest::newRow("deposit, by the courier") << QByteArray("setInhibitedByCourierDeposit") << false << 3;
    QTest::newRow("modification, automatic") << QByteArray("setInhibitedByCourierModification") << true << 4;
    QTest::newRow("modification, by the courier") << QByteArray("setInhibitedByCourierModification") << false << 5;
    QTest::newRow("collection, automatic") << QByteArray("setInhibitedByCourierPickup") << true << 6;
    QTest::newRow("collection, by the courier") << QByteArray("setInhibitedByCourierPickup") << false << 7;
    QTest::newRow("client, automatic") << QByteArray("setInhibitedByClient") << true << 8;
    QTest::newRow("client, by the client") << QByteArray("setInhibitedByClient") << false << 9;
    QTest::newRow("maintenance") << QByteArray("setInhibitedByMaintenance") << false << 1;
}

void TestParcelDoor::inhibitions()
{
    QFETCH(QByteArray, slot);
    QFETCH(bool, automatic);
    QFETCH(int, reason);
    Fixture f;
    QVERIFY(f.rig.start());
    Door* runTime = f.rig.door("1");
    const auto door = f.parcelDoor(runTime);

    QStringList order;
    connect(runTime, &Door::doorInhibitedChanged, this, [&] { order << "door inhibited"; });
    connect(runTime, &Door::doorStateChanged, this,
            [&](bool requested) { order << QStringLiteral("door state %1").arg(requested); });
    connect(door.get(), &ParcelDoor::doorInhibitedChanged, this, [&] { order << "parcel door inhibited"; });
    if (slot == "setInhibitedByMaintenance")
        QVERIFY(QMetaObject::invokeMethod(door.get(), slot.constData(), Q_ARG(bool, true)));
    else
        QVERIFY(QMetaObject::invokeMethod(door.get(), slot.constData(), Q_ARG(bool, true), Q_ARG(bool, automatic)));

    QCOMPARE(order, (QStringList{"door inhibited", "door state 0", "parcel door inhibited"}));
    QCOMPARE(door->isInhibited(), true);
    QCOMPARE(f.rig.database.scalar(QStringLiteral("SELECT IsInhibited FROM Door WHERE Id = %1").arg(f.doorId)).toInt(),
             1);
    std::vector<std::unique_ptr<DB::InhibitedDoorEvent>> events;
    DB::InhibitedDoorEvent::getAll([&](std::unique_ptr<DB::InhibitedDoorEvent> event) {
        events.push_back(std::move(event));
    });
    QCOMPARE(events.size(), std::size_t(1));
    QCOMPARE(events[0]->getDoorId(), f.doorId);
    QCOMPARE(events[0]->getInhibited(), true);
    QCOMPARE(int(events[0]->getReason()), reason);

    // Freed again, with an event of its own.
    door->setInhibitedByCourierPickup(false, false);
    QCOMPARE(door->isInhibited(), false);
    QCOMPARE(rowCount(f.rig.database, "InhibitedDoorEvent"), 2);
}

// The flag and the event are stored together or not at all.
void TestParcelDoor::inhibitionRefusedByTheStore()
{
    Fixture f;
    QVERIFY(f.rig.start());
    Door* runTime = f.rig.door("1");
    const auto door = f.parcelDoor(runTime);
    const int journal = rowCount(f.rig.database, "MainJournal");
    f.rig.database.exec("CREATE TRIGGER refuse_event BEFORE INSERT ON InhibitedDoorEvent "
                        "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    QSignalSpy doorState(runTime, &Door::doorStateChanged);
    QSignalSpy doorInhibited(runTime, &Door::doorInhibitedChanged);
    door->setInhibitedByCourierDeposit(true, true);
    QCOMPARE(doorState.count(), 0);
    QCOMPARE(doorInhibited.count(), 0);
    QCOMPARE(door->isInhibited(), false);
    QCOMPARE(f.rig.database.scalar(QStringLiteral("SELECT IsInhibited FROM Door WHERE Id = %1").arg(f.doorId)).toInt(),
             0);
    QCOMPARE(rowCount(f.rig.database, "MainJournal"), journal);
    QCOMPARE(rowCount(f.rig.database, "Event"), 0);
}

// The page has decided about a door it inhibits: its countdown stops, and
// nothing more of its opening is told, not even its shutting.
void TestParcelDoor::inhibitionStopsTheCountdown()
{
    Fixture f;
    f.rig.parcelDoorTimings.openConfirm = std::chrono::milliseconds(60000);
    QVERIFY(f.rig.start());
    const auto door = f.parcelDoor(f.rig.door("1"));
    Reports reports(*door);
    QSignalSpy opened(door.get(), &ParcelDoor::opened);
    door->open(1500);
    QVERIFY(opened.wait(20000));
    door->setInhibitedByClient(true, true);
    QSignalSpy exceeded(door.get(), &ParcelDoor::openedTimeExceeded);
    QVERIFY(!exceeded.wait(2500));
    QSignalSpy settled(f.rig.door("1"), &Door::doorStateChanged);
    f.rig.closeByHand(5);
    QVERIFY(settled.wait(10000));
    QCOMPARE(reports.names, QStringList{"opened"});
}

void TestParcelDoor::readsTheStoredAndTheRunTimeDoor()
{
    Fixture f;
    const int outerId = f.rig.addDoor(DoorRow("E", DB::DoorType::External, {aux(7)}));
    const int innerId = f.rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(6)})
                                          .behind(outerId)
                                          .climate(DB::TemperatureType::Cold)
                                          .sized(DB::DoorSize::Large));
    const int innerAssignment = assign(f.pickupId, innerId);
    f.rig.setTemperature(5, 69 / 16.0);
    QVERIFY(f.rig.start());
    const auto door = f.parcelDoor(f.rig.door("1"));
    QCOMPARE(door->property("number").toString(), QStringLiteral("1"));
    QCOMPARE(door->property("type").toInt(), 3);
    QCOMPARE(door->property("size").toInt(), 3);
    QCOMPARE(door->property("inhibited").toBool(), false);
    QCOMPARE(door->property("opened").toBool(), false);
    QCOMPARE(door->property("externalDoor").value<Door*>(), nullptr);

    QSignalSpy temperature(door.get(), &ParcelDoor::doorTemperatureChanged);
    QVERIFY(TestRig::waitDone(f.rig.door("1")->getTemperatureSensor()->get_temp_async(), 20000));
    QCOMPARE(temperature.count(), 1);
    QCOMPARE(door->property("temperature").toString(), QStringLiteral("4.3"));

    ParcelDoor inner(assignmentRow(innerAssignment), f.rig.door("2"));
    QCOMPARE(inner.getType(), 2);
    QCOMPARE(inner.getSize(), 4);
    QCOMPARE(inner.getExternalDoor(), f.rig.door("E"));
    QCOMPARE(inner.getTemperature(), QString());

    // A run-time door whose record is gone reads as inhibited.
    Door recordless;
    ParcelDoor orphan(assignmentRow(innerAssignment), &recordless);
    QCOMPARE(orphan.isInhibited(), true);

    // The stored door is read at each read: a door removed from the store
    // leaves nothing to read.
    DB::Door::findByPk(innerId)->remove(DB::RemoveMode::HARD);
    QCOMPARE(inner.getNumber(), QString());
    QCOMPARE(inner.getType(), 0);
}

void TestParcelDoor::deletedIsStoredAtOnce()
{
    Fixture f;
    QVERIFY(f.rig.start());
    const auto door = f.parcelDoor(f.rig.door("1"));
    QSignalSpy deleted(door.get(), &ParcelDoor::deletedChanged);
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    QVERIFY(door->setProperty("deleted", true));
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(door->property("deleted").toBool(), true);
    auto stored = assignmentRow(f.assignmentId);
    QCOMPARE(stored->getIsDeleted(), true);
    QVERIFY(stored->getDeletedAt() >= before && stored->getDeletedAt() <= QDateTime::currentDateTimeUtc().addSecs(1));
    QVERIFY(!f.rig.door("1")->isAssigned());

    // Cleared again, the deletion time goes with the flag.
    door->setDeleted(false);
    stored = assignmentRow(f.assignmentId);
    QCOMPARE(stored->getIsDeleted(), false);
    QVERIFY(stored->getDeletedAt().isNull());
    QCOMPARE(deleted.count(), 2);

    // A refused save changes nothing and announces nothing.
    f.rig.database.exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON DoorAssignment "
                        "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    door->setDeleted(true);
    QCOMPARE(door->isDeleted(), false);
    QCOMPARE(deleted.count(), 2);
    QCOMPARE(assignmentRow(f.assignmentId)->getIsDeleted(), false);
}

void TestParcelDoor::modifiedStaysInMemory()
{
    Fixture f;
    QVERIFY(f.rig.start());
    const auto door = f.parcelDoor(f.rig.door("1"));
    const int journal = rowCount(f.rig.database, "MainJournal");
    QSignalSpy modified(door.get(), &ParcelDoor::modifiedChanged);
    QVERIFY(door->setProperty("modified", true));
    QVERIFY(door->setProperty("modified", true));
    QCOMPARE(modified.count(), 2);
    QCOMPARE(door->property("modified").toBool(), true);
    QCOMPARE(rowCount(f.rig.database, "MainJournal"), journal);
}

void TestParcelDoor::equalByNumber()
{
    Fixture f;
    const int other = f.rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(6)}));
    const int secondPickup = addPickup(PickupRow("P2"));
    const int sameDoor = assign(secondPickup, f.doorId, true);
    const int otherDoor = assign(secondPickup, other);
    const auto door = f.parcelDoor(nullptr);
    QVERIFY(*door == ParcelDoor(assignmentRow(sameDoor), nullptr));
    QVERIFY(*door != ParcelDoor(assignmentRow(otherDoor), nullptr));
}

QTEST_MAIN(TestParcelDoor)
#include "tst_parceldoor.moc"
