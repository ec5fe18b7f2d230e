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

    FrontEndRig rig;
    int doorId = 0;
    int pickupId = 0;
    int assignmentId = 0;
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

void TestParcelDoor::closedWithinTheConfirmation()
{
    Fixture f;
    // Room for the opening and the closing on a loaded machine.
    f.rig.parcelDoorTimings.openConfirm = std::chrono::milliseconds(8000);
    QVERIFY(f.rig.start());
    const auto door = f.parcelDoor(f.rig.door("1"));
    Reports reports(*door);
    connect(door.get(), &ParcelDoor::opened, this,
            [&] { QTimer::singleShot(1500, door.get(), [&] { f.rig.closeByHand(5); }); });
    door->open(60000);
    QVERIFY(reports.waitFor(3, 30000));
    QCOMPARE(reports.names, (QStringList{"opened", "closed", "closed"}));
    QSignalSpy exceeded(door.get(), &ParcelDoor::openedTimeExceeded);
    QVERIFY(!exceeded.wait(500));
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
    // Its opening has no outcome the door can tell: the confirmation cannot
    // tell one either.
    QTest::newRow("a door with a lock and no reed") << "lock only" << QStringList{};
}

// The confirmation after an opening repeats what the door reads; after a
// failed opening, or for a door whose reeds cannot tell, it has nothing to
// repeat: a failed opening never turns into "opened" (or "closed") later.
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
    } else if (door != "jammed") {
        standalone = std::make_unique<Door>(DB::Door::findByPk(f.doorId), nullptr, DoorTest::Intervals().doors);
        if (door == "reed only")
            standalone->setReeds(*f.rig.controller, {aux(5)});
        else
            standalone->setLocks(*f.rig.controller, {aux(5)});
        runTimeDoor = standalone.get();
    }
    const auto parcelDoor = f.parcelDoor(runTimeDoor);
    Reports reports(*parcelDoor);
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    parcelDoor->open(1000);
    QVERIFY(reports.waitFor(reported.size()));
    QVERIFY2(sinceOpen.elapsed() < confirmMs, "the failure came after the confirmation");
    QTest::qWait(int(confirmMs + 300 - sinceOpen.elapsed()));
    QCOMPARE(reports.names, reported);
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

void TestParcelDoor::inhibitionStopsTheCountdown()
{
    Fixture f;
    f.rig.parcelDoorTimings.openConfirm = std::chrono::milliseconds(60000);
    QVERIFY(f.rig.start());
    const auto door = f.parcelDoor(f.rig.door("1"));
    QSignalSpy opened(door.get(), &ParcelDoor::opened);
    door->open(1500);
    QVERIFY(opened.wait(20000));
    door->setInhibitedByClient(true, true);
    QSignalSpy exceeded(door.get(), &ParcelDoor::openedTimeExceeded);
    QVERIFY(!exceeded.wait(2500));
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
