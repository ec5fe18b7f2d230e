/*
 * Drives BoardController, and the BoardControllerImpl it keeps in the global g_board, mostly
 * through a BoardRig. The rig pairs a controller with a scripted peer that answers from an HMI
 * model, whose fields each case tunes: silenced or delayed frames, the discovery list, reply
 * statuses and Modbus boards. Cases then check the frames sent, filtered by type, address and
 * register, along with signal order, log lines and the device registries. Discovery reads
 * registers 9 and 10 of address 0. Handles made from hardware URIs keep their drivers alive
 * outside discovery.
 */
#include "hardware/devices/boardrig.h"

#include "hardware/board/boardcontroller.h"
#include "hardware/hmi/boardsimulator.h"
#include "support/childprocess.h"
#include "support/messagecapture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <map>

using namespace TestRig;
using KV::HardwareInterface::BoardController;
using KV::HardwareInterface::BoardTimings;
using KV::HardwareInterface::g_board;
using KV::HardwareInterface::Devices::IDevice;
using KV::HardwareInterface::Devices::LockerAux;
using KV::HardwareInterface::Devices::ModbusLocker;

namespace {

QList<int> registryAddresses()
{
    // Only boards in the lockerAuxDevices registry are listed; that registry is filled by
    // discovery and by add_i2c_lockeraux. Drivers kept alive solely by a handle never appear here.
    QList<int> result;
    for (const auto& entry : g_board->lockerAuxDevices)
        result << entry.first.address;
    return result;
}

// Records the controller's signals in order.
QStringList* recordSignals(BoardController& controller, QObject* context)
{
    // The caller owns the list. Each handler appends its own signal's name, so a case can compare
    // whole sequences such as started, operationalChanged, devicesChanged.
    auto* order = new QStringList;
    QObject::connect(&controller, &BoardController::started, context, [order] { *order << "started"; });
    QObject::connect(&controller, &BoardController::operationalChanged, context,
                     [order] { *order << "operationalChanged"; });
    QObject::connect(&controller, &BoardController::devicesChanged, context,
                     [order] { *order << "devicesChanged"; });
    QObject::connect(&controller, &BoardController::firmwareReset, context,
                     [order] { *order << "firmwareReset"; });
    QObject::connect(&controller, &BoardController::error, context, [order] { *order << "error"; });
    return order;
}

QList<QByteArray> relayFrames(const BoardRig& rig, int from)
{
    QList<QByteArray> result;
    // Only type 16 frames, those the alarm and button cases expect, from index from on. The third
    // field is shown as _, so comparisons hold whatever sequence number was used.
    for (const Frame& f : rig.framesWhere([](const Frame& f) { return f.type() == 16; }, from))
        result << f.withoutSequence();
    return result;
}

// Every interval of operation, the reed poll's included.
BoardTimings pollingTimings()
{
    // These equal the values operationalIntervals checks, so the timing bounds below, such as 1900
    // ms or 95% of 10000 ms, rest on them.
    return BoardTimings();
}

} // namespace

class TestBoardController : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void operationalIntervals();
    void firstFrameAsksForTheVersion();
    void missingVersionReplyIsLogged();
    void discoveryAddsAndDropsBoards();
    void discoveryFailure_data();
    void discoveryFailure();
    void emptyListWithErrorStatusDropsEveryBoard();
    void discoveryList_data();
    void discoveryList();
    void discoveryRedetectsEveryLiveDevice();

    void relayFramesPerAlarm();
    void resetBuzzerAndDebugFrames();
    void longPressThenMenu();
    void shortPressAndOtherButtonsDoNothing();
    void otherButtonStatusDoesNotRelease();
    void firmwareResetStopsPollingAndReloads();
    void firmwareResetResumesPollingEvenWhenTheReloadFails();
    void firmwareResetRestoresTheDoorAlarmRelay_data();
    void firmwareResetRestoresTheDoorAlarmRelay();

    void reedPollReadsEveryDeviceAtItsUnit();
    void reedPollNeverOverlapsItsCycles();
    void reedPollReadsAtPriority100_data();
    void reedPollReadsAtPriority100();
    void reedPollWithoutDevicesKeepsTicking();
    void newDeviceRestartsReedPolling();
    void discoveryRestartsReedPolling();
    void busyBoardDoesNotStopTheReedPoll();
    void deadLineLogsEachComplaintOnce();
    void discoveryRunsAgainOnceALostLineIsBack();

    void handlesFromHardwareUris();
    void malformedUriThrows();
    void doorsOpenCountsReed0();
    void withoutTransportNothingIsSent();
    void againstTheBoardSimulator();
#ifdef LOCKER_BOARD_SIMULATOR
    void againstTheBoardSimulatorProgram();
#endif
};

void TestBoardController::cleanup()
{
    // Runs after every case. Any case that builds a BoardController outside a BoardRig must reset
    // g_board itself, and no driver may outlive its case in either global registry.
    QVERIFY(!g_board);
    QVERIFY(LockerAux::g_devices_locker_aux.empty());
    QVERIFY(ModbusLocker::g_devices_modbus_locker.empty());
}

void TestBoardController::operationalIntervals()
{
    // Tests shorten the intervals; operation runs on these.
    const BoardTimings timings;
    QCOMPARE(timings.reedPollInterval, 100ms);
    QCOMPARE(timings.reedPollStartDelay, 2000ms);
    QCOMPARE(timings.deviceErrorReloadDelay, 10000ms);
    QCOMPARE(timings.firmwareResetReloadDelay, 10000ms);
    QCOMPARE(timings.buttonLongPress, 2000ms);
    QCOMPARE(timings.modbusRequestTimeout, 200ms);
    {
        // Constructing a controller applies the default timings to g_board's reed poller, its
        // button and the Modbus request timeout.
        BoardController controller(nullptr);
        QCOMPARE(g_board->reedPoller.mode(), KV::HardwareInterface::PollingTask::Mode::PERIODIC);
        QCOMPARE(g_board->reedPoller.interval(), 100ms);
        QCOMPARE(g_board->button.timeout(), 2000ms);
        QCOMPARE(ModbusLocker::request_timeout(), 200ms);
    }
    // g_board outlives the controller destroyed at the end of the block, so it is reset here to
    // satisfy cleanup.
    g_board.reset();
}

void TestBoardController::firstFrameAsksForTheVersion()
{
    BoardRig rig;
    QSignalSpy versionChanged(rig.controller.get(), &BoardController::versionChanged);
    QVERIFY(rig.peer.waitForFrames(1));
    // The very first frame on the line is the version request, type 4.
    QCOMPARE(rig.peer.frames().first(), QByteArray("0,4,1,0"));
    QTRY_COMPARE_WITH_TIMEOUT(versionChanged.count(), 1, 10000);
    QCOMPARE(rig.controller->version(), QStringLiteral("1.2.3"));
    QCOMPARE(rig.controller->property("version").toString(), QStringLiteral("1.2.3"));

    // The same text again still notifies.
    g_board->readPICVersion();
    QTRY_COMPARE_WITH_TIMEOUT(versionChanged.count(), 2, 10000);
    QCOMPARE(rig.controller->version(), QStringLiteral("1.2.3"));
}

void TestBoardController::missingVersionReplyIsLogged()
{
    BoardRig rig;
    QTRY_COMPARE_WITH_TIMEOUT(rig.controller->version(), QStringLiteral("1.2.3"), 10000);
    // The model drops every answer to a type 4 frame, so the version request goes unanswered.
    rig.hmi.silence = [](const Frame& f) {
        return f.type() == 4;
    };
    QSignalSpy versionChanged(rig.controller.get(), &BoardController::versionChanged);
    QSignalSpy error(rig.controller.get(), &BoardController::error);
    QTest::ignoreMessage(QtCriticalMsg, "[BoardController] error: unable to get firmware version");
    g_board->readPICVersion();
    QVERIFY(rig.waitIdle());
    QCOMPARE(versionChanged.count(), 0);
    // A missing version is only logged: no error signal, and the earlier version stays.
    QCOMPARE(error.count(), 0);
    QCOMPARE(rig.controller->version(), QStringLiteral("1.2.3"));
}

void TestBoardController::discoveryAddsAndDropsBoards()
{
    BoardRig rig;
    rig.waitIdle();
    std::unique_ptr<QStringList> order(recordSignals(*rig.controller, this));
    QSignalSpy newDevice(g_board.get(), &KV::HardwareInterface::BoardControllerImpl::new_device);

    // 0 and abc are skipped. 261 leaves 5 after the modulo 256 that discoveryList pins, so board 5
    // is listed twice but added once.
    rig.hmi.discoveryList = {"5", "0", "abc", "261"};
    const int before = rig.frameCount();
    rig.controller->reloadDevices();
    QTRY_COMPARE_WITH_TIMEOUT(*order, QStringList({"started", "operationalChanged", "devicesChanged"}),
                              10000);
    QVERIFY(rig.controller->getOperational());
    QCOMPARE(registryAddresses(), QList<int>{5});
    QCOMPARE(rig.controller->getDevicesCount(), 1u);
    // new_device fires once, for the single new board.
    QCOMPARE(newDevice.count(), 1);
    QCOMPARE(rig.controller->devices().front()->address(), QStringLiteral("lockeraux:5/0"));

    // Discovery asks registers 9 then 10 of address 0; the new board is then
    // queried twice, by its constructor and by the reload of every device.
    QVERIFY(rig.waitIdle());
    const QList<Frame> sent = rig.framesWhere([](const Frame& f) { return f.type() == 2; }, before);
    QVERIFY(sent.size() >= 4);
    QCOMPARE(sent.at(0).withoutSequence(), QByteArray("0,2,_,0,9"));
    QCOMPARE(sent.at(1).withoutSequence(), QByteArray("0,2,_,0,10"));
    QCOMPARE(rig.framesWhere([](const Frame& f) { return f.isRead(5, 8); }).size(), 2);
    // Exactly one version request is sent from the reload on.
    QCOMPARE(rig.framesWhere([](const Frame& f) { return f.type() == 4; }, before).size(), 1);

    // A door keeps a handle on board 5; the next list no longer has it.
    auto reed = rig.controller->get_reed_with_address(QStringLiteral("/i2c/lockeraux:5/0"));
    IDevice* board5 = rig.controller->devices().front();
    order->clear();
    rig.hmi.discoveryList = {"7"};
    // The logged text has two spaces before the address.
    QTest::ignoreMessage(QtCriticalMsg, "[BoardController] lost reference to locker aux address  5");
    rig.controller->reloadDevices();
    QTRY_COMPARE_WITH_TIMEOUT(*order, QStringList({"started", "operationalChanged", "devicesChanged"}),
                              10000);
    QCOMPARE(registryAddresses(), QList<int>{7});
    // Two drivers: board 7, and board 5, which is kept by the reed handle although no longer
    // listed.
    QCOMPARE(rig.controller->getDevicesCount(), 2u);
    QVERIFY(g_board->devices.count(board5));
    QCOMPARE(reed->address(), QStringLiteral("lockeraux:5/0"));

    // The handle still works on the same driver object: a read through it
    // tells the board's new reed. (An update of a read answered before the
    // reed changed may still be on its way when the line is idle.)
    rig.hmi.auxReed[5] = {"1"};
    QVERIFY(rig.waitIdle());
    QSignalSpy reedUpdated(reed.get(), &KV::HardwareInterface::Interface::Reed::valueUpdated);
    reed->get_reed_async();
    QTRY_VERIFY_WITH_TIMEOUT(reedUpdated.count() >= 1 && reed->value(), 10000);

    // Dropping the last handle destroys the driver, which leaves the list.
    reed.reset();
    // The count drops as soon as the last handle goes, with no pass of the event loop in between.
    QCOMPARE(rig.controller->getDevicesCount(), 1u);
    QVERIFY(!g_board->devices.count(board5));
}

void TestBoardController::discoveryFailure_data()
{
    QTest::addColumn<int>("silentRegister");
    QTest::addColumn<QString>("logLine");
    // Each row silences the reply to one discovery register of address 0.
    QTest::newRow("no count") << 9 << "[BoardController] error: unable to query number of locker aux devices";
    QTest::newRow("no list") << 10 << "[BoardController] error: unable to query locker aux devices";
}

void TestBoardController::discoveryFailure()
{
    QFETCH(int, silentRegister);
    QFETCH(QString, logLine);

    BoardRig rig;
    rig.waitIdle();
    rig.hmi.discoveryList = {"3"};
    std::unique_ptr<QStringList> order(recordSignals(*rig.controller, this));
    rig.controller->reloadDevices();
    // A successful first discovery records three signals; they are cleared before the failing one.
    QTRY_COMPARE_WITH_TIMEOUT(order->size(), 3, 10000);
    QVERIFY(rig.waitIdle());
    order->clear();

    rig.hmi.discoveryList = {"4"};
    rig.hmi.silence = [silentRegister](const Frame& f) {
        return f.isRead(0, silentRegister);
    };
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(logLine));
    rig.controller->reloadDevices();
    // A failed query emits only error: no started, operationalChanged or devicesChanged.
    QTRY_COMPARE_WITH_TIMEOUT(*order, QStringList({"error"}), 10000);
    // The boards found before are kept, and the controller stays operational.
    QCOMPARE(registryAddresses(), QList<int>{3});
    QVERIFY(rig.controller->getOperational());
}

void TestBoardController::emptyListWithErrorStatusDropsEveryBoard()
{
    BoardRig rig;
    rig.waitIdle();
    rig.hmi.discoveryList = {"1", "2"};
    std::unique_ptr<QStringList> order(recordSignals(*rig.controller, this));
    rig.controller->reloadDevices();
    QTRY_COMPARE_WITH_TIMEOUT(registryAddresses(), (QList<int>{1, 2}), 10000);
    QVERIFY(rig.waitIdle());
    order->clear();

    rig.hmi.discoveryList = {};
    // The list reply carries status 3 and no boards. Unlike a missing reply, this counts as an
    // empty result: boards 1 and 2 are dropped with the usual three signals.
    rig.hmi.discoveryStatus = 3;
    QTest::ignoreMessage(QtCriticalMsg, "[BoardController] lost reference to locker aux address  1");
    QTest::ignoreMessage(QtCriticalMsg, "[BoardController] lost reference to locker aux address  2");
    rig.controller->reloadDevices();
    QTRY_COMPARE_WITH_TIMEOUT(*order, QStringList({"started", "operationalChanged", "devicesChanged"}),
                              10000);
    QCOMPARE(registryAddresses(), QList<int>());
    QCOMPARE(rig.controller->getDevicesCount(), 0u);
}

void TestBoardController::discoveryList_data()
{
    QTest::addColumn<QList<QByteArray>>("fields");
    QTest::addColumn<int>("countStatus");
    QTest::addColumn<QList<int>>("boards");

    QTest::newRow("261 is board 5") << QList<QByteArray>{"261"} << 0 << QList<int>{5};
    // Addresses are taken modulo 256. 256 and 512 become 0, which is skipped, and 265 becomes 9, a
    // duplicate that is added once.
    QTest::newRow("256 is 0 and skipped") << QList<QByteArray>{"256", "3"} << 0 << QList<int>{3};
    QTest::newRow("512 and 0 skipped") << QList<QByteArray>{"512", "0"} << 0 << QList<int>();
    // 4294967301 is 2^32 + 5; cut to 32 bits it would read as board 5. Instead the whole field is
    // refused and only 8 is added.
    QTest::newRow("text and number too large for an int skipped")
        << QList<QByteArray>{"x7", "4294967301", "8"} << 0 << QList<int>{8};
    QTest::newRow("one board listed twice") << QList<QByteArray>{"9", "265"} << 0 << QList<int>{9};
    // A non-zero status on the count reply does not stop the list from being read.
    QTest::newRow("count reply with an error status still reads the list")
        << QList<QByteArray>{"4"} << 3 << QList<int>{4};
}

void TestBoardController::discoveryList()
{
    QFETCH(QList<QByteArray>, fields);
    QFETCH(int, countStatus);
    QFETCH(QList<int>, boards);

    BoardRig rig;
    rig.waitIdle();
    rig.hmi.discoveryList = fields;
    rig.hmi.countStatus = countStatus;
    std::unique_ptr<QStringList> order(recordSignals(*rig.controller, this));
    rig.controller->reloadDevices();
    QTRY_COMPARE_WITH_TIMEOUT(*order, QStringList({"started", "operationalChanged", "devicesChanged"}),
                              10000);
    QCOMPARE(registryAddresses(), boards);
    // getDevicesCount is unsigned, so it is cast before comparing with the list's int size.
    QCOMPARE(int(rig.controller->getDevicesCount()), boards.size());
    QVERIFY(rig.waitIdle());
}

void TestBoardController::discoveryRedetectsEveryLiveDevice()
{
    BoardRig rig;
    rig.hmi.discoveryList = {"5"};
    QSignalSpy started(rig.controller.get(), &BoardController::started);
    rig.controller->reloadDevices();
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 10000);
    // Board 5 lives on through a door's handle after it leaves the list; a
    // Modbus locker board is never listed by a discovery.
    auto auxReed = rig.controller->get_reed_with_address(QStringLiteral("/i2c/lockeraux:5/0"));
    // A Modbus board at 1-2, known to the model and reached only through a handle.
    rig.hmi.modbus[{1, 2}] = ModbusBoard();
    auto modbusReed = rig.controller->get_reed_with_address(QStringLiteral("/modbus/locker:1-2/0"));
    // Matches type 20 frames whose locker payload holds 1 and 2 in its second and third bytes and
    // 0x11 in its fourth, the request this case counts for board 1-2.
    const auto firmwareAsked = [](const Frame& f) {
        const QByteArray request = f.lockerPayload();
        return f.type() == 20 && request.size() >= 4 && request.at(1) == 1 && request.at(2) == 2 &&
               request.at(3) == 0x11;
    };
    // The new Modbus board identifies itself first.
    QTRY_COMPARE_WITH_TIMEOUT(rig.framesWhere(firmwareAsked).size(), 1, 10000);
    QVERIFY(rig.waitIdle());
    const int before = rig.frameCount();
    rig.hmi.discoveryList = {"7"};
    QTest::ignoreMessage(QtCriticalMsg, "[BoardController] lost reference to locker aux address  5");
    rig.controller->reloadDevices();
    // The second discovery lists only 7; board 5 and the Modbus board are still alive through
    // their handles.
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 2, 10000);
    QVERIFY(rig.waitIdle());

    // The new board: by its constructor and by the reload of every device.
    QCOMPARE(rig.framesWhere([](const Frame& f) { return f.isRead(7, 8); }, before).size(), 2);
    // Board 5 is no longer listed but still alive, so it is read only once, by the reload of every
    // device.
    QCOMPARE(rig.framesWhere([](const Frame& f) { return f.isRead(5, 8); }, before).size(), 1);
    // The Modbus board, never listed, is asked again by that same reload.
    QCOMPARE(rig.framesWhere(firmwareAsked, before).size(), 1);
}

void TestBoardController::relayFramesPerAlarm()
{
    BoardRig rig;
    rig.waitIdle();
    const int from = rig.frameCount();

    QTest::ignoreMessage(QtCriticalMsg, "Door Alarm Trigger:  true");
    rig.controller->setDoorAlarm(true); // starts true: nothing sent
    QTest::ignoreMessage(QtCriticalMsg, "Door Alarm Trigger:  false");
    QTest::ignoreMessage(QtCriticalMsg, "Door Alarm:  false");
    // The door relay is sent only when its state changes: the first false sends, the second does
    // not, and true sends again.
    rig.controller->setDoorAlarm(false);
    rig.controller->setDoorAlarm(false);
    rig.controller->setDoorAlarm(true);
    QTest::ignoreMessage(QtCriticalMsg, "Temperature Alarm:  false");
    // The temperature relay is sent on every call, repeats included.
    rig.controller->setTemperatureAlarm(false);
    rig.controller->setTemperatureAlarm(false);
    rig.controller->setTemperatureAlarm(true);
    QVERIFY(rig.waitIdle());
    // Five frames in call order: door false, door true, temperature false twice, temperature true.
    QCOMPARE(relayFrames(rig, from), (QList<QByteArray>{"0,16,_,1,2,2,0", "0,16,_,1,2,1,0", "0,16,_,1,1,2,0",
                                                        "0,16,_,1,1,2,0", "0,16,_,1,1,1,0"}));
}

void TestBoardController::resetBuzzerAndDebugFrames()
{
    BoardRig rig;
    rig.waitIdle();
    const int from = rig.frameCount();
    rig.controller->reset();
    QVERIFY(rig.waitIdle());
    rig.controller->buzzer();
    QVERIFY(rig.waitIdle());
    QVERIFY(QMetaObject::invokeMethod(rig.controller.get(), "buzzer"));
    QVERIFY(rig.waitIdle());
    rig.controller->sendDebugCommand(QStringLiteral("$0,7,0,5#"));
    QVERIFY(rig.waitIdle());
    QList<QByteArray> sent;
    for (const Frame& f : rig.framesWhere([](const Frame&) { return true; }, from))
        sent << f.payload;
    // Exactly four frames: the reset, the buzzer twice (directly and through the meta-object, so
    // buzzer is invokable), and the debug command with its $ and # removed.
    QCOMPARE(sent.size(), 4);
    QCOMPARE(Frame(sent.at(0)).withoutSequence(), QByteArray("0,5,_,0,100"));
    // The buzzer frames are compared raw; both carry 9999 in their third field.
    QCOMPARE(sent.at(1), QByteArray("0,7,9999,1"));
    QCOMPARE(sent.at(2), QByteArray("0,7,9999,1"));
    QCOMPARE(sent.at(3), QByteArray("0,7,0,5"));
}

void TestBoardController::longPressThenMenu()
{
    BoardRig rig;
    rig.waitIdle();
    const int from = rig.frameCount();
    QSignalSpy menu(rig.controller.get(), &BoardController::installationMenu);

    // The long press is timed by the button timer at the operational 2000 ms.
    QCOMPARE(g_board->button.timeout(), 2000ms);
    QTest::ignoreMessage(QtCriticalMsg, "Button pressed");
    QElapsedTimer held;
    held.start();
    // A press of button 0 (status 1): nothing may be sent until the long-press time runs out.
    rig.peer.send("$0,99,0,17,0,1#");
    // Detected at the long-press time: the buzzer frame with argument 2,
    // then relay 1 on.
    QTRY_COMPARE_WITH_TIMEOUT(relayFrames(rig, from).size(), 1, 10000);
    // 1900 ms leaves 100 ms of slack below the 2000 ms time-out.
    QVERIFY2(held.elapsed() >= 1900, qPrintable(QString::number(held.elapsed())));
    QCOMPARE(relayFrames(rig, from), QList<QByteArray>{"0,16,_,1,1,1,0"});
    QCOMPARE(rig.framesWhere([](const Frame& f) { return f.payload == "0,7,0,2"; }, from).size(), 1);
    // The menu waits for the release.
    QCOMPARE(menu.count(), 0);

    QTest::ignoreMessage(QtCriticalMsg, "Menu pressed");
    // Status 0 for the same button is the release: the menu signal fires and a second relay frame
    // follows.
    rig.peer.send("$0,99,0,17,0,0#");
    QTRY_COMPARE_WITH_TIMEOUT(menu.count(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(relayFrames(rig, from).size(), 2, 10000);
    QCOMPARE(relayFrames(rig, from).last(), QByteArray("0,16,_,1,1,2,0"));
}

void TestBoardController::shortPressAndOtherButtonsDoNothing()
{
    BoardRig rig;
    rig.waitIdle();
    const int from = rig.frameCount();
    QSignalSpy menu(rig.controller.get(), &BoardController::installationMenu);
    rig.peer.send("$0,99,0,17,0,1#");
    rig.peer.send("$0,99,0,17,0,0#");
    rig.peer.send("$0,99,0,17,1,1#"); // another button
    rig.peer.send("$0,99,0,17,0,5#"); // another status
    // Well past the long-press time: no long-press frames, no menu.
    QVERIFY(rig.peer.staysSilent(2500));
    QCOMPARE(rig.frameCount(), from);
    QCOMPARE(menu.count(), 0);
    // The short press left no timer running.
    QVERIFY(!g_board->button.timerActive());
}

void TestBoardController::otherButtonStatusDoesNotRelease()
{
    BoardRig rig;
    rig.waitIdle();
    const int from = rig.frameCount();
    QSignalSpy menu(rig.controller.get(), &BoardController::installationMenu);
    QTest::ignoreMessage(QtCriticalMsg, "Button pressed");
    rig.peer.send("$0,99,0,17,0,1#");
    rig.peer.send("$0,99,0,17,0,5#"); // neither pressed nor released
    rig.peer.send("$0,99,0,17,1,0#"); // another button released
    // The press still runs to its long-press time.
    QTRY_COMPARE_WITH_TIMEOUT(relayFrames(rig, from), QList<QByteArray>{"0,16,_,1,1,1,0"}, 10000);
    // The other messages did not cancel the press. The long-press frame came, and the menu still
    // waits for this button's release.
    QCOMPARE(menu.count(), 0);
    QTest::ignoreMessage(QtCriticalMsg, "Menu pressed");
    rig.peer.send("$0,99,0,17,0,0#");
    QTRY_COMPARE_WITH_TIMEOUT(menu.count(), 1, 10000);
}

// A firmware reset soon after a discovery, while polling has not resumed
// yet: the reeds are polled again only after the reload that follows the
// reset, not when the discovery's start delay runs out.
void TestBoardController::firmwareResetStopsPollingAndReloads()
{
    const BoardTimings timings = pollingTimings();
    BoardRig rig(timings);
    rig.waitIdle();
    rig.hmi.discoveryList = {"1"};
    std::unique_ptr<QStringList> order(recordSignals(*rig.controller, this));
    rig.controller->reloadDevices();
    QTRY_VERIFY_WITH_TIMEOUT(rig.controller->getOperational(), 10000);
    order->clear();

    // Every make_poll from here on is counted; none may come before the reload.
    QSignalSpy polls(&g_board->reedPoller, &KV::HardwareInterface::PollingTask::make_poll);
    const int before = rig.frameCount();
    QTest::ignoreMessage(QtCriticalMsg, "\n\n[BoardController] detected a firmware reset!!!\n\n");
    QElapsedTimer sinceReset;
    sinceReset.start();
    rig.peer.send("$0,100,0,2,0#");
    QTRY_COMPARE_WITH_TIMEOUT(*order, QStringList({"firmwareReset", "operationalChanged"}), 10000);
    QVERIFY(!rig.controller->getOperational());
    QVERIFY(!g_board->reedPoller.enabled());
    // Both the poller's flag and its timer are off, so no pending start can fire.
    QVERIFY(!g_board->reedPoller.timerActive());

    // The reload follows after the firmware-reset delay, and nothing was
    // polled before it (a coarse timer may fire up to 5% early).
    const qint64 reloadDelay = timings.firmwareResetReloadDelay.count();
    // The reload shows as the first read of register 9 at address 0 after the reset.
    QTRY_VERIFY_WITH_TIMEOUT(
        !rig.framesWhere([](const Frame& f) { return f.isRead(0, 9); }, before).isEmpty(), 20000);
    // With the 10000 ms delay, the bound is 9500 ms.
    QVERIFY2(sinceReset.elapsed() >= reloadDelay * 95 / 100, qPrintable(QString::number(sinceReset.elapsed())));
    QCOMPARE(polls.count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(rig.controller->getOperational(), 10000);
    QCOMPARE(order->mid(0, 2), QStringList({"firmwareReset", "operationalChanged"}));
    // Polling resumes one start delay after the reload.
    QVERIFY(polls.wait(10000));
    // At least 9500 + 2000 = 11500 ms after the reset.
    QVERIFY2(sinceReset.elapsed() >= reloadDelay * 95 / 100 + timings.reedPollStartDelay.count(),
             qPrintable(QString::number(sinceReset.elapsed())));
}

void TestBoardController::firmwareResetResumesPollingEvenWhenTheReloadFails()
{
    BoardRig rig(pollingTimings());
    rig.waitIdle();
    QTRY_VERIFY_WITH_TIMEOUT(g_board->reedPoller.enabled(), 10000);
    QSignalSpy error(rig.controller.get(), &BoardController::error);
    // Silencing register 9 makes the reload after the reset fail with the count query's error.
    rig.hmi.silence = [](const Frame& f) {
        return f.isRead(0, 9);
    };
    QTest::ignoreMessage(QtCriticalMsg, "\n\n[BoardController] detected a firmware reset!!!\n\n");
    QTest::ignoreMessage(QtCriticalMsg,
                         "[BoardController] error: unable to query number of locker aux devices");
    rig.peer.send("$0,100,0,2,0#");
    QTRY_VERIFY_WITH_TIMEOUT(!g_board->reedPoller.enabled(), 10000);
    // The reload fails, yet polling resumes once the start delay after the
    // reload has run out.
    QTRY_COMPARE_WITH_TIMEOUT(error.count(), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(g_board->reedPoller.enabled(), 10000);
    // Polling is back although the controller is still not operational.
    QVERIFY(!rig.controller->getOperational());
}

// A reset board no longer holds the relay as it was last sent; the door
// alarm, sent only when it changes, is sent again.
void TestBoardController::firmwareResetRestoresTheDoorAlarmRelay_data()
{
    QTest::addColumn<bool>("alarm");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("alarm under way") << true << QByteArray("0,16,_,1,2,1,0");
    QTest::newRow("no alarm") << false << QByteArray("0,16,_,1,2,2,0");
}

void TestBoardController::firmwareResetRestoresTheDoorAlarmRelay()
{
    QFETCH(bool, alarm);
    QFETCH(QByteArray, frame);
    BoardRig rig;
    rig.waitIdle();
    QTest::ignoreMessage(QtCriticalMsg, "Door Alarm Trigger:  false");
    QTest::ignoreMessage(QtCriticalMsg, "Door Alarm:  false");
    // The door alarm starts true, so setting false first sends a frame; the true row then sets it
    // back, sending a second.
    rig.controller->setDoorAlarm(false);
    if (alarm) {
        QTest::ignoreMessage(QtCriticalMsg, "Door Alarm Trigger:  true");
        QTest::ignoreMessage(QtCriticalMsg, "Door Alarm:  true");
        rig.controller->setDoorAlarm(true);
    }
    QVERIFY(rig.waitIdle());

    const int before = rig.frameCount();
    QTest::ignoreMessage(QtCriticalMsg, "\n\n[BoardController] detected a firmware reset!!!\n\n");
    rig.peer.send("$0,100,0,2,0#");
    // After the reset exactly one relay frame follows, carrying the current alarm state, without
    // any new setDoorAlarm call.
    QTRY_COMPARE_WITH_TIMEOUT(relayFrames(rig, before), QList<QByteArray>{frame}, 20000);
}

void TestBoardController::reedPollReadsEveryDeviceAtItsUnit()
{
    BoardRig rig(pollingTimings());
    rig.waitIdle();
    rig.hmi.discoveryList = {"1", "2"};
    rig.hmi.modbus[{3, 4}] = ModbusBoard();
    // Door 1 of the Modbus board reports 1, which the reed handle at unit 1 must come to show.
    rig.hmi.modbus[{3, 4}].doors[1] = 1;
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("hw value"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Is locker"));
    // A device held only by a handle; its unit (1) is the reed the poll reads.
    auto reed = rig.controller->get_reed_with_address(QStringLiteral("/modbus/locker:3-4/1"));
    QSignalSpy reedChanged(reed.get(), &KV::HardwareInterface::Interface::Reed::valueChanged);
    rig.controller->reloadDevices();
    QTRY_VERIFY_WITH_TIMEOUT(rig.framesWhere([](const Frame& f) { return f.isRead(1, 3); }).size() >= 3,
                             10000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.framesWhere([](const Frame& f) { return f.isRead(2, 3); }).size() >= 3,
                             10000);
    QTRY_COMPARE_WITH_TIMEOUT(reedChanged.count(), 1, 10000);
    QCOMPARE(reed->value(), true);
    // Besides the poll at its unit, the discovery's reload of the board reads
    // each of its reeds once.
    const auto doorReads = [&rig] {
        // Counts each distinct type 20 read whose fourth payload byte is 0x30, keyed by its
        // payload in hex. For board 3-4, unit 1 gives 0003043001 and unit 0 gives 0003043000; the
        // two differ only in the last byte.
        std::map<QByteArray, int> reads;
        for (const Frame& f : rig.framesWhere([](const Frame& f) { return f.type() == 20; })) {
            const QByteArray payload = f.lockerPayload();
            if (payload.size() >= 5 && std::uint8_t(payload[3]) == 0x30)
                ++reads[payload.toHex()];
        }
        return reads;
    };
    // The poll reads unit 1 repeatedly.
    QTRY_VERIFY_WITH_TIMEOUT(doorReads()["0003043001"] >= 3, 10000);
    std::map<QByteArray, int> reads = doorReads();
    QCOMPARE(reads.size(), std::size_t(2));
    // Only two distinct reads exist, and unit 0 is read once, by the reload; the poll never reads
    // it.
    QCOMPARE(reads["0003043000"], 1);
}

void TestBoardController::reedPollNeverOverlapsItsCycles()
{
    BoardRig rig(pollingTimings());
    rig.waitIdle();
    rig.hmi.discoveryList = {"1", "2"};
    // Every type 2 read of register 3, the reed read, is answered 120 ms late.
    rig.hmi.delayMs = [](const Frame& f) {
        return f.type() == 2 && f.number(4) == 3 ? 120 : 0;
    };
    // The discovery's reload reads each reed once too, at its own time: only
    // the reads sent from the first poll on are the poll's.
    int firstPollFrame = -1;
    // Records where the first poll began; reads before it belong to the reload.
    QObject::connect(&g_board->reedPoller, &KV::HardwareInterface::PollingTask::make_poll, this, [&] {
        if (firstPollFrame < 0)
            firstPollFrame = rig.frameCount();
    });
    rig.controller->reloadDevices();
    const auto pollReadsOfBoard1 = [&] {
        return firstPollFrame < 0
                   ? 0
                   : rig.framesWhere([](const Frame& f) { return f.isRead(1, 3); }, firstPollFrame).size();
    };
    QTRY_VERIFY_WITH_TIMEOUT(pollReadsOfBoard1() >= 4, 15000);

    // Each cycle waits for both slow reads (about 240 ms) although the poll
    // interval is 100 ms, and the catch-up after a slow cycle does not spin.
    const QList<qint64> times = rig.peer.frameTimes();
    const QList<QByteArray> frames = rig.peer.frames();
    QList<qint64> board1;
    for (int i = firstPollFrame; i < frames.size(); ++i) {
        if (Frame(frames.at(i)).isRead(1, 3))
            board1 << times.at(i);
    }
    // 200 ms sits a little below the two 120 ms delays of one cycle, yet far above the 100 ms
    // interval a non-waiting poll would keep.
    for (int i = 1; i < board1.size(); ++i)
        QVERIFY2(board1.at(i) - board1.at(i - 1) >= 200,
                 qPrintable(QString::number(board1.at(i) - board1.at(i - 1))));
    // A cycle counts both of its reads while they are out.
    QTRY_COMPARE_WITH_TIMEOUT(g_board->reedPoller.outstanding(), 2, 10000);

    // No backlog builds up behind the slow reads: once polling stops, at
    // most the reads of the cycle under way are still sent.
    g_board->reedPoller.stop();
    const int stoppedAt = rig.frameCount();
    QVERIFY(rig.waitIdle());
    // After stop, at most two register 3 reads may still go out: those of the cycle under way.
    QVERIFY2(rig.framesWhere([](const Frame& f) { return f.number(4) == 3; }, stoppedAt).size() <= 2,
             qPrintable(QString::number(rig.frameCount() - stoppedAt)));
    // The last reads count down in continuations that run on a later pass
    // of the event loop than the one that left the processor idle.
    QTRY_COMPARE_WITH_TIMEOUT(g_board->reedPoller.outstanding(), 0, 5000);
}

void TestBoardController::reedPollReadsAtPriority100_data()
{
    // The other read's priority, just below 100 or just above it.
    QTest::addColumn<int>("otherPriority");
    QTest::addColumn<bool>("otherFirst");
    QTest::newRow("a read at 99 goes first") << 99 << true;
    QTest::newRow("a read at 101 waits") << 101 << false;
}

void TestBoardController::reedPollReadsAtPriority100()
{
    QFETCH(int, otherPriority);
    QFETCH(bool, otherFirst);

    BoardRig rig;
    // Board 1 enters the registry directly, without a discovery.
    rig.controller->add_i2c_lockeraux(1, 0);
    QTRY_COMPARE_WITH_TIMEOUT(rig.controller->devices().front()->state(), IDevice::State::OPERATIONAL, 10000);
    QVERIFY(rig.waitIdle());
    // Holding the temperature read, register 11 of board 1, for 100 ms keeps the line busy while
    // the two other requests queue.
    rig.hmi.delayMs = [](const Frame& f) {
        return f.isRead(1, 11) ? 100 : 0;
    };
    const int from = rig.frameCount();
    // With a temperature read in flight, the other read and then one poll
    // cycle are queued; the queue serves them by priority.
    const QtFuture<void> temperature = rig.controller->devices().front()->get_temp_async(0);
    // The other read, register 8 at address 9, queued first with the row's priority.
    rig.processor()->readI2CRegister(9, 8, otherPriority,
                                     [](std::unique_ptr<KV::HardwareInterface::HMI::Response>) {});
    emit g_board->reedPoller.make_poll();
    QVERIFY(waitDone(temperature));
    QVERIFY(rig.waitIdle());
    QList<QByteArray> order;
    for (const Frame& f :
         rig.framesWhere([](const Frame& f) { return f.isRead(9, 8) || f.isRead(1, 3); }, from))
        order << f.withoutSequence();
    // A lower number is served first: 99 overtakes the poll's read of board 1, while 101 waits
    // behind it. The poll therefore reads at 100.
    QCOMPARE(order, otherFirst ? (QList<QByteArray>{"0,2,_,9,8", "0,2,_,1,3"})
                               : (QList<QByteArray>{"0,2,_,1,3", "0,2,_,9,8"}));
}

void TestBoardController::reedPollWithoutDevicesKeepsTicking()
{
    QElapsedTimer sinceConstruction;
    sinceConstruction.start();
    BoardRig rig(pollingTimings());
    QSignalSpy polls(&g_board->reedPoller, &KV::HardwareInterface::PollingTask::make_poll);
    // Polling begins only once the start delay after construction has run out...
    QTRY_VERIFY_WITH_TIMEOUT(!polls.isEmpty(), 10000);
    // 1900 ms leaves 100 ms of slack below the 2000 ms start delay.
    QVERIFY2(sinceConstruction.elapsed() >= 1900, qPrintable(QString::number(sinceConstruction.elapsed())));
    // ...then ticks on its interval (100 ms) although there is nothing to
    // poll, without spinning.
    QTRY_VERIFY_WITH_TIMEOUT(polls.count() >= 3, 10000);
    const int before = polls.count();
    QTest::qWait(500);
    const int ticks = polls.count() - before;
    // At 100 ms per tick, 500 ms holds about five ticks. A range of 1 to 7 allows for timer slack
    // yet fails on a stall or a spin.
    QVERIFY2(ticks >= 1 && ticks <= 7, qPrintable(QString::number(ticks)));
    // With no device, no read is ever outstanding.
    QCOMPARE(g_board->reedPoller.outstanding(), 0);
}

void TestBoardController::newDeviceRestartsReedPolling()
{
    const BoardTimings timings = pollingTimings();
    BoardRig rig(timings);
    rig.waitIdle();
    QTRY_VERIFY_WITH_TIMEOUT(g_board->reedPoller.enabled(), 10000);
    // Stopped by hand, so only the new device can start it again.
    g_board->reedPoller.stop();

    // A new driver object schedules polling again, one start delay later.
    rig.hmi.silence = [](const Frame& f) {
        return f.type() == 20;
    };
    // The Modbus board's type 20 requests go unanswered above, so the restart cannot rest on any
    // reply from it.
    QElapsedTimer clock;
    clock.start();
    auto reed = rig.controller->get_reed_with_address(QStringLiteral("/modbus/locker:1-2/0"));
    // Not at once: the restart waits for the start delay.
    QVERIFY(!g_board->reedPoller.enabled());
    QTRY_VERIFY_WITH_TIMEOUT(g_board->reedPoller.enabled(), 10000);
    QVERIFY2(clock.elapsed() >= timings.reedPollStartDelay.count(), qPrintable(QString::number(clock.elapsed())));
}

void TestBoardController::discoveryRestartsReedPolling()
{
    BoardRig rig(pollingTimings());
    rig.waitIdle();
    rig.hmi.discoveryList = {"3"};
    rig.controller->reloadDevices();
    QTRY_COMPARE_WITH_TIMEOUT(registryAddresses(), QList<int>{3}, 10000);
    QVERIFY(rig.waitIdle());
    // Stopped with the starts of construction and of the new board pending.
    g_board->reedPoller.stop();

    // A discovery that finds no new board still resumes polling.
    QSignalSpy started(rig.controller.get(), &BoardController::started);
    rig.controller->reloadDevices();
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(g_board->reedPoller.enabled(), 10000);
}

// A board that answers every write with "busy": the lock gives up, and the
// other board's reed is read all the while, between the lock's re-sendings.
void TestBoardController::busyBoardDoesNotStopTheReedPoll()
{
    BoardRig rig(pollingTimings());
    rig.waitIdle();
    rig.hmi.discoveryList = {"1", "2"};
    rig.controller->reloadDevices();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.framesWhere([](const Frame& f) { return f.isRead(2, 3); }).isEmpty(), 10000);

    // Board 1 answers every write with status 240, the busy answer of the heading.
    rig.hmi.auxWriteStatus[1] = 240;
    auto lock = rig.controller->get_lock_with_address(QStringLiteral("/i2c/lockeraux:1/0"));
    QSignalSpy failed(lock.get(), &KV::HardwareInterface::Interface::Lock::openedError);
    const int from = rig.frameCount();
    lock->activate_async();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
    // The lock gives up after five sendings.
    QCOMPARE(rig.framesWhere([](const Frame& f) { return f.isWrite(1, 2); }, from).size(), 5);
    // Between two sendings of the lock (a write gap), the poll reads board
    // 2 every cycle.
    int reads = -1; // none counted before the first sending
    int gaps = 0;
    for (const Frame& f : rig.framesWhere([](const Frame& f) { return f.isWrite(1, 2) || f.isRead(2, 3); }, from)) {
        if (f.isWrite(1, 2)) {
            // A gap counts only when at least one read of board 2 fell between two sendings. Five
            // sendings leave four gaps, so each must hold a read; for W R W R R W R W R W the
            // count is 4.
            gaps += reads > 0;
            reads = 0;
        } else if (reads >= 0) {
            ++reads;
        }
    }
    QCOMPARE(gaps, 4);
}

// The board stops answering while the reeds are polled: every poll times
// out, yet each complaint is logged once (and later counted), not a few
// lines a second.
void TestBoardController::deadLineLogsEachComplaintOnce()
{
    BoardRig rig(pollingTimings());
    rig.waitIdle();
    rig.hmi.discoveryList = {"1", "2"};
    const auto reedRead = [](const Frame& f) { return f.isRead(1, 3) || f.isRead(2, 3); };
    rig.controller->reloadDevices();
    QTRY_VERIFY_WITH_TIMEOUT(rig.framesWhere(reedRead).size() >= 6, 10000);

    TestSupport::MessageCapture log;
    log.setForwarding(false);
    // From here on the model answers nothing.
    rig.hmi.silence = [](const Frame&) { return true; };
    const int from = rig.frameCount();
    // Each read waits out its time-out: a dozen take six seconds.
    QTRY_VERIFY_WITH_TIMEOUT(rig.framesWhere(reedRead, from).size() >= 12, 20000);
    const QStringList lines = log.messages(QtCriticalMsg);
    // Exactly three critical lines over a dozen timed-out reads: one from the command processor,
    // and one per board from the reed read.
    QCOMPARE(lines.filter("[CommandProcessor] command timeout").size(), 1);
    QCOMPARE(lines.filter("get reed command timeout").size(), 2);
    QVERIFY2(lines.size() == 3, qPrintable(lines.join('\n')));
}

// The line to the board is lost and later comes back behind the same port
// name (a USB adapter re-enumerated): the boards are discovered again.
void TestBoardController::discoveryRunsAgainOnceALostLineIsBack()
{
    {
        // port.path() keeps one name while pointTo changes the pty behind it, so the controller
        // can reopen the same name.
        TestSupport::PortName port;
        HmiModel hmi;
        // Both peers answer from the same model, so the second discovery finds the same boards.
        const auto answer = [&hmi](const QByteArray& payload) { return hmi.answer(payload); };
        auto first = std::make_unique<TestSupport::ScriptedPeer>();
        first->respond(answer);
        port.pointTo(first->slavePath());
        auto transport = std::make_unique<KV::HardwareInterface::HMI::Transport::RS232>(
            port.path(), QSerialPort::Baud115200, QSerialPort::Data8, QSerialPort::NoFlowControl,
            QSerialPort::OneStop, QSerialPort::NoParity);
        // Built directly over an RS232 transport, outside BoardRig, so g_board is reset by hand
        // after the block.
        BoardController controller(std::move(transport), nullptr, operationTimings());
        QSignalSpy started(&controller, &BoardController::started);
        controller.reloadDevices();
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(controller.processor()->isIdle(), 10000);

        // The first peer hangs up and the name is unplugged before a second peer takes it over.
        first->hangUp();
        port.unplug();
        TestSupport::ScriptedPeer second;
        second.respond(answer);
        port.pointTo(second.slavePath());
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 2, 15000);
        QList<QByteArray> asked;
        for (const QByteArray& payload : second.frames()) {
            const Frame frame(payload);
            if (frame.isRead(0, 9) || frame.isRead(0, 10))
                asked << frame.withoutSequence();
        }
        // The reconnect ran the discovery once more: exactly one count query and one list query
        // reached the second peer.
        QCOMPARE(asked, (QList<QByteArray>{"0,2,_,0,9", "0,2,_,0,10"}));
    }
    g_board.reset();
}

void TestBoardController::handlesFromHardwareUris()
{
    BoardRig rig;
    rig.waitIdle();
    // Modbus devices get no answer here, so only address handling is examined.
    rig.hmi.silence = [](const Frame& f) {
        return f.type() == 20;
    };
    QSignalSpy devicesChanged(rig.controller.get(), &BoardController::devicesChanged);

    auto lock = rig.controller->get_lock_with_address(QStringLiteral("/i2c/lockeraux:5/0"));
    auto lockAgain = rig.controller->get_lock_with_address(QStringLiteral("/i2c:9/lockeraux:5/0"));
    // The two locks write the bus differently (/i2c/ and /i2c:9/) but resolve to the same board.
    QCOMPARE(devicesChanged.count(), 2);
    auto reed = rig.controller->get_reed_with_address(QStringLiteral("/i2c/lockeraux:5/0"));
    auto sensor = rig.controller->get_temp_with_address(QStringLiteral("/i2c/lockeraux:5/0"));
    // Reed and temperature handles on the same board add no driver and emit no devicesChanged.
    QCOMPARE(devicesChanged.count(), 2);
    QCOMPARE(rig.controller->getDevicesCount(), 1u);
    QCOMPARE(lock->address(), QStringLiteral("lockeraux:5/0"));
    QCOMPARE(sensor->getBus(), QStringLiteral("i2c"));
    // Handles do not enter the discovery registry.
    QVERIFY(g_board->lockerAuxDevices.empty());

    // The unit is the index modulo 256, the handle keeps the index itself:
    // index 256 reaches board 5's unit-0 object, where it is out of range.
    auto wrapped = rig.controller->get_reed_with_address(QStringLiteral("/i2c/lockeraux:5/256"));
    QCOMPARE(wrapped->address(), QStringLiteral("lockeraux:5/0"));
    QCOMPARE(rig.controller->getDevicesCount(), 1u);
    QTest::ignoreMessage(QtCriticalMsg, "[LockerAux::get_reed_value] Invalid index 256");
    // The out-of-range index is logged, and the reed reads false.
    QCOMPARE(wrapped->value(), false);

    // The index chooses the driver object (its unit) and the index within it.
    auto modbusReed = rig.controller->get_reed_with_address(QStringLiteral("/modbus:2/locker:1-2/3"));
    auto modbusIndexX = rig.controller->get_temp_with_address(QStringLiteral("/modbus/locker:1-2/x"));
    QCOMPARE(modbusReed->address(), QStringLiteral("locker:1-2/3"));
    // x is not a number and falls back to unit 0, which is a driver of its own beside unit 3.
    QCOMPARE(modbusIndexX->address(), QStringLiteral("locker:1-2/0"));
    // Board 5's unit 0, plus the Modbus units 3 and 0.
    QCOMPARE(rig.controller->getDevicesCount(), 3u);
    std::vector<IDevice*> snapshot = rig.controller->devices();
    modbusIndexX.reset();
    // devices() answers a vector by value: the snapshot keeps three entries after the handle is
    // dropped.
    QCOMPARE(snapshot.size(), std::size_t(3));
    QCOMPARE(rig.controller->getDevicesCount(), 2u);

    // add/del keep a board in the registries without a handle.
    rig.controller->add_modbus_locker(1, 2, 3);
    QCOMPARE(g_board->modbusLockers.size(), std::size_t(1));
    modbusReed.reset();
    // The registry keeps unit 3 alive after its last handle goes.
    QCOMPARE(rig.controller->getDevicesCount(), 2u);
    rig.controller->del_modbus_locker(1, 2, 3);
    // Removing it from the registry, with no handle left, destroys the driver.
    QCOMPARE(rig.controller->getDevicesCount(), 1u);
    rig.controller->add_i2c_lockeraux(9, 0);
    QCOMPARE(registryAddresses(), QList<int>{9});
    rig.controller->del_i2c_lockeraux(9, 0);
    QCOMPARE(registryAddresses(), QList<int>());
}

void TestBoardController::malformedUriThrows()
{
    BoardRig rig;
    const int devices = int(rig.controller->getDevicesCount());
    QSignalSpy devicesChanged(rig.controller.get(), &BoardController::devicesChanged);
    try {
        rig.controller->get_lock_with_address(QStringLiteral("/usb/lockeraux:5/0"));
        QFAIL("must throw");
    } catch (const std::runtime_error& e) {
        // The message names the URI and the reason.
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Invalid HW URI '/usb/lockeraux:5/0': unknown bus"));
    }
    // A Modbus-style locker name on the i2c bus is refused too.
    QVERIFY_EXCEPTION_THROWN(rig.controller->get_temp_with_address(QStringLiteral("/i2c/locker:1-2/0")),
                             std::runtime_error);
    QCOMPARE(int(rig.controller->getDevicesCount()), devices);
    // A refused URI adds no device and emits nothing.
    QCOMPARE(devicesChanged.count(), 0);
}

void TestBoardController::doorsOpenCountsReed0()
{
    BoardRig rig;
    rig.waitIdle();
    rig.hmi.discoveryList = {"1", "2", "3"};
    rig.controller->reloadDevices();
    QTRY_COMPARE_WITH_TIMEOUT(registryAddresses(), (QList<int>{1, 2, 3}), 10000);
    QVERIFY(rig.waitIdle());
    // Reports naming boards 1 and 3; doorsOpen must then reach 2, while the device count stays at
    // 3.
    rig.peer.send("$0,100,0,10,1,1#");
    rig.peer.send("$0,100,0,10,3,1#");
    QTRY_COMPARE_WITH_TIMEOUT(rig.controller->getDoorsOpen(), 2u, 10000);
    QCOMPARE(rig.controller->getDevicesCount(), 3u);
    QCOMPARE(rig.controller->property("doorsOpen").toUInt(), 2u);
}

void TestBoardController::withoutTransportNothingIsSent()
{
    {
        // A null transport leaves the controller without a command processor; each sending call
        // below only logs.
        BoardController controller(nullptr, nullptr, operationTimings());
        QVERIFY(!controller.processor());
        QTest::ignoreMessage(QtCriticalMsg, "[BoardController] no command processor: relays not sent");
        controller.setTemperatureAlarm(true);
        QTest::ignoreMessage(QtCriticalMsg,
                             "[BoardController] no command processor: device discovery not sent");
        controller.reloadDevices();
        QTest::ignoreMessage(QtCriticalMsg, "[BoardController] no command processor: debug command not sent");
        // buzzer goes through the debug-command path, so its log line names the debug command.
        controller.buzzer();
        QTest::ignoreMessage(QtCriticalMsg, "[BoardController] no command processor: reset not sent");
        controller.reset();

        auto lock = controller.get_lock_with_address(QStringLiteral("/modbus/locker:1-2/0"));
        auto reed = controller.get_reed_with_address(QStringLiteral("/i2c/lockeraux:4/0"));
        QTest::ignoreMessage(QtCriticalMsg, "[LockerAux] no command processor for \"lockeraux:4/0\"");
        QTest::ignoreMessage(QtCriticalMsg, "[ModbusLocker] no command processor for \"locker:1-2/0\"");
        // Handles still create both drivers, each logging the missing processor.
        QTRY_COMPARE_WITH_TIMEOUT(g_board->devices.size(), std::size_t(2), 10000);
        QTest::qWait(20);
        // Every driver ends in the ERROR state.
        for (IDevice* device : controller.devices())
            QCOMPARE(device->state(), IDevice::State::ERROR);
    }
    g_board.reset();
}

void TestBoardController::againstTheBoardSimulator()
{
    {
        KV::HardwareInterface::HMI::CommandProcessorSimulator simulator;
        // The simulated door is shut 400 ms after its activation rather than
        // five seconds: the test waits to see it closed again.
        simulator.setDoorCloseDelay(400ms);
        BoardController controller(simulator.get_transport(), nullptr, operationTimings());
        QSignalSpy started(&controller, &BoardController::started);
        controller.reloadDevices();
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 10000);
        QCOMPARE(controller.version(), QStringLiteral("0.0.0"));
        // The simulator lists 20 boards, all found by one discovery.
        QCOMPARE(g_board->lockerAuxDevices.size(), std::size_t(20));
        QTRY_VERIFY_WITH_TIMEOUT(controller.processor()->isIdle(), 10000);
        // All are operational and report the simulator's firmware version.
        for (IDevice* device : controller.devices()) {
            QCOMPARE(device->state(), IDevice::State::OPERATIONAL);
            QCOMPARE(device->firmwareVersion(), QStringLiteral("0.0.0"));
        }

        auto lock = controller.get_lock_with_address(QStringLiteral("/i2c/lockeraux:5/0"));
        auto reed = controller.get_reed_with_address(QStringLiteral("/i2c/lockeraux:5/0"));
        auto sensor = controller.get_temp_with_address(QStringLiteral("/i2c/lockeraux:5/0"));
        QSignalSpy opened(lock.get(), &KV::HardwareInterface::Interface::Lock::openedUpdated);
        lock->activate_async();
        QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 10000);
        IDevice* board5 = nullptr;
        for (IDevice* device : controller.devices()) {
            if (device->address() == QLatin1String("lockeraux:5/0"))
                board5 = device;
        }
        QVERIFY(board5);
        // Reads board 5's reed through the driver rather than the handle, waiting for each read,
        // so the retried checks see fresh values.
        auto readReed = [board5] {
            waitDone(board5->get_reed_async(0, 21));
            return board5->get_reed_value(0);
        };
        // The simulated door opens right after the activation and closes
        // again 400 ms later.
        QTRY_VERIFY_WITH_TIMEOUT(readReed(), 10000);
        // The handle's value follows the driver's read.
        QCOMPARE(reed->value(), true);
        QTRY_VERIFY_WITH_TIMEOUT(!readReed(), 10000);
        QCOMPARE(reed->value(), false);

        const QtFuture<void> temperature = sensor->get_temp_async();
        QVERIFY(waitDone(temperature));
        QCOMPARE(failure(temperature), QString());
        // The simulator's temperature answer reads as -100.
        QCOMPARE(sensor->value(), -100.0f);
    }
    g_board.reset();
}

#ifdef LOCKER_BOARD_SIMULATOR
void TestBoardController::againstTheBoardSimulatorProgram()
{
    // The developer tool that serves the simulated board on a pty of its own.
    TestSupport::ChildProcess simulator;
    // Separate channels keep standard error out of the line read as the port path.
    simulator.setProcessChannelMode(QProcess::SeparateChannels);
    TestSupport::startBuiltProgram(simulator, QStringLiteral(LOCKER_BOARD_SIMULATOR));
    QVERIFY2(simulator.waitForStart(5000), qPrintable(simulator.startError()));
    QTRY_VERIFY_WITH_TIMEOUT(simulator.canReadLine(), 10000);
    // The first line the program prints is its pty path.
    const QString port = QString::fromLocal8Bit(simulator.readLine()).trimmed();
    QVERIFY(port.startsWith(QLatin1String("/dev/")));
    {
        auto transport = std::make_unique<KV::HardwareInterface::HMI::Transport::RS232>(
            port, QSerialPort::Baud115200, QSerialPort::Data8, QSerialPort::NoFlowControl,
            QSerialPort::OneStop, QSerialPort::NoParity);
        BoardController controller(std::move(transport), nullptr, operationTimings());
        QSignalSpy started(&controller, &BoardController::started);
        controller.reloadDevices();
        // The real serial line gets a longer wait than the in-process simulator.
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 20000);
        QCOMPARE(controller.version(), QStringLiteral("0.0.0"));
        QCOMPARE(g_board->lockerAuxDevices.size(), std::size_t(20));

        auto sensor = controller.get_temp_with_address(QStringLiteral("/i2c/lockeraux:3/0"));
        const QtFuture<void> temperature = sensor->get_temp_async();
        QVERIFY(waitDone(temperature, 10000));
        QCOMPARE(failure(temperature), QString());
        QCOMPARE(sensor->value(), -100.0f);
    }
    g_board.reset();
    // The controller is already gone when the program is asked to stop with SIGTERM.
    QVERIFY(simulator.sendSignal(SIGTERM));
    QVERIFY(simulator.waitForFinished(5000));
}
#endif

QTEST_GUILESS_MAIN(TestBoardController)
#include "tst_boardcontroller.moc"
