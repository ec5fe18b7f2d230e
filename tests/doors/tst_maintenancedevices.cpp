// The maintenance device list: its order, the locker-board entries read from
// their drivers, and the control-board entry with the board computer's
// temperature tool (a fixture script here).

#include "doorrig.h"

#include "doors/boardtemperaturetool.h"
#include "doors/door.h"
#include "doors/doormanager.h"
#include "doors/maintenancedevices.h"
#include "support/messagecapture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace DoorTest;

namespace {

// Takes ownership of the list getAllDevices returns, so each test frees the list, and the entries
// parented to it, when the pointer goes out of scope.
std::unique_ptr<QmlListModelWrapper> devicesOf(DoorManager& manager)
{
    return std::unique_ptr<QmlListModelWrapper>(manager.getAllDevices());
}

// Reads each row's number in row order; the cast assumes every row holds a Device.
QStringList numbersOf(QmlListModelWrapper& list)
{
    QStringList numbers;
    for (int i = 0; i < list.size(); ++i)
        numbers << static_cast<Device*>(list.at(i))->getNumber();
    return numbers;
}

// Linear search for the first row with this number; gives nullptr when none matches.
Device* entryFor(QmlListModelWrapper& list, const QString& number)
{
    for (int i = 0; i < list.size(); ++i) {
        auto* device = static_cast<Device*>(list.at(i));
        if (device->getNumber() == number)
            return device;
    }
    return nullptr;
}

// Finds the controller's driver at this address string, or nullptr, as boardEntryWhoseDriverIsGone
// expects once the board is deleted.
HW::Devices::IDevice* driver(DoorRig& rig, const QString& address)
{
    for (HW::Devices::IDevice* device : rig.controller->devices()) {
        if (device->address() == address)
            return device;
    }
    return nullptr;
}

// A stand-in for the board computer's tool: answers "measure_temp" with the
// content of a file the test writes.
class ToolFixture
{
public:
    // Writes a shell script at path that exits with status 2 unless its first argument is
    // measure_temp, and otherwise prints whatever answerPath holds; only the owner may read, write
    // and run it. The empty answer written last makes the answer file exist from the start, so cat
    // has something to read even if a test sets no answer.
    ToolFixture() : path(dir.filePath(QStringLiteral("vcgencmd"))), answerPath(dir.filePath(QStringLiteral("answer")))
    {
        QFile script(path);
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\n[ \"$1\" = measure_temp ] || exit 2\ncat '" + answerPath.toLocal8Bit() + "'\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        answer(QByteArray());
    }

    // Truncates and rewrites the answer; the script reads the file each time it runs, so the next
    // measurement prints the new text.
    void answer(const QByteArray& text)
    {
        QFile file(answerPath);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text);
    }

    // dir must stay declared before path and answerPath: members are initialised in declaration
    // order, and both paths are built from dir in the constructor's initialiser list.
    QTemporaryDir dir;
    const QString path;
    const QString answerPath;
};

} // namespace

class TestMaintenanceDevices : public QObject
{
    Q_OBJECT

private slots:
    void addressOrder_data();
    void addressOrder();
    void listRowsInAddressOrder();
    void boardEntry();
    void boardEntryWithoutDoorFiresLockZero();
    void boardEntryWhoseDoorIsGone();
    void boardEntryWhoseDriverIsGone();
    void boardTemperatureState_data();
    void boardTemperatureState();
    void controlBoardTemperature_data();
    void controlBoardTemperature();
    void controlBoardKeepsItsStateOnAnUnreadableAnswer();
    void controlBoardToolThatDoesNotEnd();
    void controlBoardEntry();
};

// Each row is (a, b, whether a sorts before b). Digit runs compare as numbers, so 9 precedes 10;
// locker: precedes lockeraux: whatever the numbers; 'L' precedes 'l'; the empty string precedes
// anything; a shorter token list precedes a longer one; a digit run too long to read counts as 0,
// so 99999999999 precedes 1. Equal strings, and a word against a number in either order, give
// false both ways.
void TestMaintenanceDevices::addressOrder_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("before");

    QTest::newRow("numbers as numbers") << "lockeraux:1/9" << "lockeraux:1/10" << true;
    QTest::newRow("numbers as numbers, reversed") << "lockeraux:1/10" << "lockeraux:1/9" << false;
    QTest::newRow("Modbus boards first") << "locker:9-9/9" << "lockeraux:1/1" << true;
    QTest::newRow("Modbus boards first, reversed") << "lockeraux:1/1" << "locker:9-9/9" << false;
    QTest::newRow("inner numbers") << "locker:1-2/3" << "locker:1-10/3" << true;
    QTest::newRow("equal") << "lockeraux:1/9" << "lockeraux:1/9" << false;
    QTest::newRow("letters are case-sensitive") << "Locker:1" << "locker:1" << true;
    QTest::newRow("empty before anything") << "" << "a" << true;
    QTest::newRow("nothing before empty") << "a" << "" << false;
    QTest::newRow("word against number") << "a1" << "1a" << false;
    QTest::newRow("number against word") << "1a" << "a1" << false;
    QTest::newRow("a number too long counts as 0") << "lockeraux:99999999999/0" << "lockeraux:1/0" << true;
    QTest::newRow("fewer tokens first") << "locker:1" << "locker:1/0" << true;
}

void TestMaintenanceDevices::addressOrder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, before);
    QCOMPARE(addressSortsBefore(a, b), before);
}

// Boards are added out of address order and the manager is built directly, without startManager.
// The logged count covers the three boards only, while the list has four rows because the
// control-board entry is added as well.
void TestMaintenanceDevices::listRowsInAddressOrder()
{
    DoorRig rig;
    rig.controller->add_i2c_lockeraux(1, 10);
    rig.controller->add_modbus_locker(1, 1, 1);
    rig.controller->add_i2c_lockeraux(1, 9);
    DoorManager manager(rig.controller, nullptr, Intervals().doors, rig.options.boardTemperatureTool);
    TestSupport::MessageCapture log;
    const auto list = devicesOf(manager);
    QVERIFY(log.messages().contains("Device count:  3"));
    // Each entry goes to row 0: the control board first, then the boards
    // from the last in address order to the first.
    QCOMPARE(numbersOf(*list), (QStringList{"HMI", "lockeraux:1/10", "lockeraux:1/9", "locker:1-1/1"}));
    // Each entry has the list as its QObject parent, so deleting the list through devicesOf's
    // pointer deletes the entries with it.
    for (int i = 0; i < list->size(); ++i)
        QCOMPARE(list->at(i)->parent(), list.get());
}

// Door 12 sits on aux board 5: the entry takes its name from the door and its version from the
// board's driver, while aux board 1, which has no door, shows -- as its name.
void TestMaintenanceDevices::boardEntry()
{
    DoorRig rig;
    rig.addDoor(DoorRow("12", DB::DoorType::Internal, {aux(5)}));
    QVERIFY(rig.startManager());
    QVERIFY(rig.waitIdle());
    const auto list = devicesOf(*rig.manager);
    Device* entry = entryFor(*list, auxBoard(5));
    QVERIFY(entry);
    QCOMPARE(entry->property("name").toString(), QStringLiteral("12"));
    QCOMPARE(entry->property("version").toString(), QStringLiteral("2.1"));
    QCOMPARE(entry->property("opened").toBool(), false);
    QCOMPARE(entryFor(*list, auxBoard(1))->property("name").toString(), QStringLiteral("--"));

    // The entry tells QML to read it again after each good read.
    QSignalSpy opened(entry, &Device::openedChanged);
    // openByHand acts on the simulated board; the spy waits up to 20 s for the entry to see the
    // change.
    rig.openByHand(5);
    QVERIFY(opened.wait(20000));
    QCOMPARE(entry->property("opened").toBool(), true);

    // The temperature is set before the spies exist, and the read is driven by hand through the
    // driver's get_temp_async for sensor 0, so exactly one change signal of each kind follows; a
    // good reading gives state 0.
    rig.setTemperature(5, -18.5);
    QSignalSpy temperature(entry, &Device::temperatureChanged);
    QSignalSpy state(entry, &Device::temperatureStateChanged);
    QVERIFY(TestRig::waitDone(driver(rig, auxBoard(5))->get_temp_async(0, 100), 20000));
    QCOMPARE(temperature.count(), 1);
    QCOMPARE(state.count(), 1);
    QCOMPARE(entry->property("temperature").toFloat(), -18.5f);
    QCOMPARE(entry->property("temperatureState").toInt(), 0);

    // Touching the row opens the door, through the door's own opening.
    QSignalSpy issued(rig.door("12"), &Door::openCommandIssued);
    // The count is checked with no wait, so activate emits openCommandIssued before it returns.
    entry->activate();
    QCOMPARE(issued.count(), 1);
}

// No door is added, yet the list has an entry for aux board 2, and activating it still operates
// the board.
void TestMaintenanceDevices::boardEntryWithoutDoorFiresLockZero()
{
    DoorRig rig;
    QVERIFY(rig.startManager());
    QVERIFY(rig.waitIdle());
    const auto list = devicesOf(*rig.manager);
    Device* entry = entryFor(*list, auxBoard(2));
    QVERIFY(entry);
    // Frames are counted from here, so only the writes caused by activate are checked; the
    // sequence field is dropped so the comparison does not depend on it.
    const int from = rig.frameCount();
    entry->activate();
    // A lock time of 100 ms: the board's time-out register gets one second.
    QTRY_COMPARE_WITH_TIMEOUT(rig.activations(2, from), 1, 20000);
    const QList<Frame> writes = rig.framesWhere([](const Frame& f) { return f.type() == 1; }, from);
    QCOMPARE(writes.size(), 2);
    QCOMPARE(writes.at(0).withoutSequence(), QByteArray("0,1,_,2,4,1"));
    QCOMPARE(writes.at(1).withoutSequence(), QByteArray("0,1,_,2,2,1,1"));
}

// The door row is deleted from the database and reloaded while the entry stays alive; the entry
// keeps its old name, but activating it only logs a critical message and sends no activation to
// board 5.
void TestMaintenanceDevices::boardEntryWhoseDoorIsGone()
{
    DoorRig rig;
    const int id = rig.addDoor(DoorRow("12", DB::DoorType::Internal, {aux(5)}));
    rig.controller->add_i2c_lockeraux(5, 0);
    QVERIFY(rig.startManager());
    const auto list = devicesOf(*rig.manager);
    Device* entry = entryFor(*list, auxBoard(5));
    QVERIFY(rig.reloadAfter([&] { DB::Door::findByPk(id)->remove(); }));
    QCOMPARE(rig.door("12"), nullptr);
    QVERIFY(rig.waitIdle());

    const int from = rig.frameCount();
    // ignoreMessage must come before activate, since it only covers messages logged after it.
    QTest::ignoreMessage(QtCriticalMsg, "[LockDevice] the door of \"12\" is gone; nothing opened");
    entry->activate();
    QVERIFY(rig.waitIdle());
    QCOMPARE(rig.activations(5, from), 0);
    QCOMPARE(entry->getName(), QStringLiteral("12"));
}

// The entry is built on a weak reference to the driver, and then the driver is deleted. Every
// getter falls back: -- for the texts, not opened, temperature 3.0 with state 3, and activate
// sends nothing.
void TestMaintenanceDevices::boardEntryWhoseDriverIsGone()
{
    DoorRig rig;
    rig.controller->add_i2c_lockeraux(7, 0);
    HW::Devices::IDevice* device = driver(rig, auxBoard(7));
    QVERIFY(device);
    LockDevice entry(nullptr, device->weak_from_this(), nullptr);
    rig.controller->del_i2c_lockeraux(7, 0);
    QCOMPARE(driver(rig, auxBoard(7)), nullptr);

    QCOMPARE(entry.getName(), QStringLiteral("--"));
    QCOMPARE(entry.getNumber(), QStringLiteral("--"));
    QCOMPARE(entry.getVersion(), QStringLiteral("--"));
    QCOMPARE(entry.getOpened(), false);
    QCOMPARE(entry.getTemperature(), 3.0f);
    QCOMPARE(entry.getTemperatureState(), 3);
    const int from = rig.frameCount();
    entry.activate();
    QVERIFY(rig.waitIdle());
    QCOMPARE(rig.activations(7, from), 0);
}

// Worked numbers: 8320 / 32 - 256 = 4.0 for sensor 0, and 64 / 16 = 4.0 for sensor 1. The first
// sensor that reads gives the value, with state 0. With no sensors the state is 4. When every
// sensor fails, the value is 0 and the state, 3, comes from the last sensor's error.
void TestMaintenanceDevices::boardTemperatureState_data()
{
    QTest::addColumn<int>("hardwareType");
    QTest::addColumn<QList<int>>("raw");
    QTest::addColumn<int>("state");
    QTest::addColumn<float>("temperature");

    const int locker = 0;
    const int unknown = 9;
    // Sensor 0 is read as t / 32 - 256, the others as t / 16; 0x7fff is no
    // sensor, 0x7ffd a read error.
    QTest::newRow("no sensors") << unknown << QList<int>{} << 4 << 0.0f;
    QTest::newRow("first sensor reads") << locker << QList<int>{8320, 0x7fff, 0x7fff} << 0 << 4.0f;
    QTest::newRow("first fails, second reads") << locker << QList<int>{0x7fff, 64, 0x7ffd} << 0 << 4.0f;
    QTest::newRow("all fail: the last one's error") << locker << QList<int>{0x7fff, 0x7fff, 0x7ffd} << 3 << 0.0f;
}

// Builds a simulated Modbus board with these raw readings and waits until its driver is
// OPERATIONAL and reports one sensor per raw value. It then reads every sensor once before making
// the entry, whose getters report from the driver.
void TestMaintenanceDevices::boardTemperatureState()
{
    QFETCH(int, hardwareType);
    QFETCH(QList<int>, raw);
    QFETCH(int, state);
    QFETCH(float, temperature);

    DoorRig rig;
    TestRig::ModbusBoard board;
    board.hwType = std::uint8_t(hardwareType);
    for (int i = 0; i < raw.size(); ++i)
        board.temps[i] = std::int16_t(raw.at(i));
    rig.hmi.modbus[{1, 2}] = board;
    rig.controller->add_modbus_locker(1, 2, 0);
    HW::Devices::IDevice* device = driver(rig, QStringLiteral("locker:1-2/0"));
    QVERIFY(device);
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), HW::Devices::IDevice::State::OPERATIONAL, 20000);
    QCOMPARE(int(device->get_n_temps()), raw.size());
    for (int i = 0; i < raw.size(); ++i)
        TestRig::waitDone(device->get_temp_async(i, 100), 20000);

    LockDevice entry(nullptr, device->weak_from_this(), nullptr);
    QCOMPARE(entry.getTemperatureState(), state);
    QCOMPARE(entry.getTemperature(), temperature);
}

// A missing tool gives state 2, and a value after '=' that is not a number gives state 3. An
// answer with no '=', with two, or empty gives 0.0 with state 0 on a fresh entry.
void TestMaintenanceDevices::controlBoardTemperature_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<float>("temperature");
    QTest::addColumn<int>("state");

    QTest::newRow("tool missing") << false << QByteArray() << 0.0f << 2;
    QTest::newRow("label=number'unit") << true << QByteArray("temp=47.2'C\n") << 47.2f << 0;
    QTest::newRow("value not a number") << true << QByteArray("temp=hot'C\n") << 0.0f << 3;
    QTest::newRow("no '='") << true << QByteArray("47.2'C\n") << 0.0f << 0;
    QTest::newRow("two '='") << true << QByteArray("temp=47=2'C\n") << 0.0f << 0;
    QTest::newRow("no answer") << true << QByteArray() << 0.0f << 0;
}

void TestMaintenanceDevices::controlBoardTemperature()
{
    QFETCH(bool, installed);
    QFETCH(QByteArray, answer);
    QFETCH(float, temperature);
    QFETCH(int, state);

    ToolFixture tool;
    tool.answer(answer);
    // When not installed, the path names a file in the fixture's directory that is never written.
    HMIDevice entry(nullptr, BoardTemperatureTool(installed ? tool.path : tool.dir.filePath("missing")), nullptr);
    QCOMPARE(entry.getTemperature(), temperature);
    QCOMPARE(entry.getTemperatureState(), state);
}

void TestMaintenanceDevices::controlBoardKeepsItsStateOnAnUnreadableAnswer()
{
    ToolFixture tool;
    HMIDevice entry(nullptr, BoardTemperatureTool(tool.path), nullptr);
    tool.answer("temp=hot'C\n");
    QCOMPARE(entry.property("temperature").toFloat(), 0.0f);
    QCOMPARE(entry.property("temperatureState").toInt(), 3);
    tool.answer("unreadable\n");
    QCOMPARE(entry.property("temperature").toFloat(), 0.0f);
    QCOMPARE(entry.property("temperatureState").toInt(), 3);
    tool.answer("temp=36.6'C\n");
    QCOMPARE(entry.property("temperature").toFloat(), 36.6f);
    QCOMPARE(entry.property("temperatureState").toInt(), 0);
}

// The tool sleeps 30 s and prints nothing, yet measure still returns, with outcome Unreadable and
// value 0.
void TestMaintenanceDevices::controlBoardToolThatDoesNotEnd()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vcgencmd"));
    QFile script(path);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexec sleep 30\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    const BoardTemperatureTool tool(path, 200ms, 200ms);
    const BoardTemperatureTool::Reading reading = tool.measure();
    QCOMPARE(reading.outcome, BoardTemperatureTool::Outcome::Unreadable);
    QCOMPARE(reading.value, 0.0f);
}

// The tool path reaches the manager through DoorRig's options. Row 0 is the control-board entry,
// as in listRowsInAddressOrder; its version 1.2.3 comes from the rig and its temperature from the
// fixture's answer.
void TestMaintenanceDevices::controlBoardEntry()
{
    ToolFixture tool;
    tool.answer("temp=51.0'C\n");
    DoorRig::Options options;
    options.boardTemperatureTool = tool.path;
    DoorRig rig(options);
    QVERIFY(rig.startManager());
    QVERIFY(rig.waitIdle());
    const auto list = devicesOf(*rig.manager);
    auto* entry = static_cast<Device*>(list->at(0));
    QCOMPARE(entry->property("name").toString(), QStringLiteral("HMI"));
    QCOMPARE(entry->property("number").toString(), QStringLiteral("HMI"));
    QCOMPARE(entry->property("version").toString(), QStringLiteral("1.2.3"));
    QCOMPARE(entry->property("opened").toBool(), false);
    QCOMPARE(entry->property("temperature").toFloat(), 51.0f);
    QCOMPARE(entry->property("temperatureState").toInt(), 0);

    // Touching it sounds the buzzer.
    const int from = rig.frameCount();
    // Activating sends one frame to the peer, compared in full at the index counted just before.
    entry->activate();
    QVERIFY(rig.peer.waitForFrames(from + 1, 20000));
    QCOMPARE(rig.peer.frames().at(from), QByteArray("0,7,9999,1"));
}

QTEST_MAIN(TestMaintenanceDevices)
#include "tst_maintenancedevices.moc"
