// Doors against the board simulator program on its own pseudo-terminal: a
// door opens on request, settles, closes by itself and leaves its rows.

#include "doorrig.h"

#include "doors/door.h"
#include "doors/maintenancedevices.h"

#include <QSignalSpy>
#include <QTest>

using namespace DoorTest;

// Runs doors against the board simulator program on its own pseudo-terminal rather than the
// scripted rig, so the real manager loads the doors and talks to simulated boards. Each test
// builds a SimulatorCabinet, checks that the simulator is running, adds door rows, and only then
// starts the manager. The first test follows one requested opening through the state signal, the
// access log, the open-door events and the temperature cycle. The second test checks the order and
// names in the manager's device list.
class TestDoorsOnSimulator : public QObject
{
    Q_OBJECT

private slots:
    void doorOpensAndClosesByItself();
    void deviceListOfTheSimulatedCabinet();
};

void TestDoorsOnSimulator::doorOpensAndClosesByItself()
{
    SimulatorCabinet cabinet;
    QVERIFY(cabinet.isRunning());
    const int id = cabinet.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(3)}).withSensor(aux(3)));
    cabinet.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(4)}));
    QVERIFY(cabinet.startManager());
    Door* door = cabinet.door("1");
    QVERIFY(door);
    QCOMPARE(door->getState(), Door::Closed);

    QSignalSpy settled(door, &Door::doorStateChanged);
    door->open();
    // The same spy catches both settlings: first open, reported as requested (true), then closed
    // again without a close command.
    QVERIFY(settled.wait(30000));
    QCOMPARE(settled.at(0).at(0).toBool(), true);
    QCOMPARE(door->getState(), Door::Opened);
    QVERIFY(settled.wait(30000));
    QCOMPARE(door->getState(), Door::Closed);
    QCOMPARE(door->isOpenRequested(), false);
    QCOMPARE(cabinet.door("2")->getState(), Door::Closed);

    const std::vector<AccessLogRow> rows = Cabinet::accessLog();
    // Both rows come from the one request: first the opening, then a row with the request still
    // marked but no opening.
    QCOMPARE(rows.size(), std::size_t(2));
    QCOMPARE(rows[0].doorId, id);
    QCOMPARE(std::make_pair(rows[0].wasRequested, rows[0].didOpen), std::make_pair(true, true));
    QCOMPARE(std::make_pair(rows[1].wasRequested, rows[1].didOpen), std::make_pair(true, false));
    // A requested opening stores no open-door event.
    QCOMPARE(Cabinet::openDoorEvents().size(), std::size_t(0));

    // The cycle after the load read the one sensor.
    QTRY_COMPARE_WITH_TIMEOUT(Cabinet::temperatures().size(), std::size_t(1), 20000);
    QCOMPARE(Cabinet::temperatures().front()->getPhysicalAddress(), QStringLiteral("/i2c/lockeraux:3/0"));
    QCOMPARE(Cabinet::temperatures().front()->getValue(), -100.0f);
}

void TestDoorsOnSimulator::deviceListOfTheSimulatedCabinet()
{
    SimulatorCabinet cabinet;
    QVERIFY(cabinet.isRunning());
    cabinet.addDoor(DoorRow("7", DB::DoorType::Internal, {aux(10)}));
    QVERIFY(cabinet.startManager());
    const std::unique_ptr<QmlListModelWrapper> list(cabinet.manager->getAllDevices());
    // One HMI entry followed by the 20 aux boards.
    QCOMPARE(list->size(), 21);
    QCOMPARE(static_cast<Device*>(list->at(0))->getName(), QStringLiteral("HMI"));
    // The boards from lockeraux:20/0 down to lockeraux:1/0.
    for (int row = 1; row <= 20; ++row) {
        auto* entry = static_cast<Device*>(list->at(row));
        QCOMPARE(entry->getNumber(), auxBoard(21 - row));
        // Only board 10 carries a door, so it takes that door's name. For example, row 11 gives 21
        // - 11 = 10, which is "7".
        QCOMPARE(entry->getName(), 21 - row == 10 ? QStringLiteral("7") : QStringLiteral("--"));
        QTRY_COMPARE_WITH_TIMEOUT(entry->getVersion(), QStringLiteral("0.0.0"), 20000);
    }
}

QTEST_MAIN(TestDoorsOnSimulator)
#include "tst_doorsonsimulator.moc"
