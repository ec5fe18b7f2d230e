// The built locker-controller program, started as a child process on real
// parts: a database file made from the schema, the board simulator on a
// pseudo-terminal, the test master on loopback, a private D-Bus daemon. What
// it logs at start and in which order, what it says to the board, the
// master and the bus, the closing of picked-up parcels, the last safety net
// of the event dispatch, and its end. The tests that only watch an ordinary
// start share one; the others each start the program as they need it.

#include "lockerprocess.h"
#include "simulatedboard.h"

#include "app/windowstart.h"

#include "db/records/door.h"
#include "db/records/doorlock.h"
#include "db/records/language.h"
#include "db/records/parceldoorassignment.h"
#include "db/records/parcelpickup.h"
#include "support/cluster/testmaster.h"
#include "support/dbus/privatebus.h"
#include "support/testdatabase.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

using DB::ParcelPickupState;

namespace {

constexpr int kStart = 90000; // ms: a sanitized program on a loaded machine
const QString kSerialCode = QStringLiteral("TEST-LOCKER-7");
// Logged by the window as its greeting page becomes the current page.
const QString kPagesLine = QStringLiteral("user has been logged out");
// Printed on standard output when LOCKER_ANNOUNCE_FIRST_FRAME is set.
const QString kFirstFrameLine = QStringLiteral("locker-controller: first frame shown");
const QString kGetJournalId = QStringLiteral("DatabaseSynchronization::get_sync_journal_id");
const QString kSyncJournal = QStringLiteral("DatabaseSynchronization::sync_journal");

// The program on that database, board and master; `replaced` gives options
// in pairs, each replacing the option's value or added.
QStringList programArguments(const QString& database, const SimulatedBoard& board,
                             const TestSupport::TestMaster& master, const QStringList& replaced = {})
{
    QStringList arguments{"--serial-code", kSerialCode,
                          "--database",    database,
                          "--hmi-port",    board.path(),
                          "--master-host", master.host(),
                          "--master-port", QString::number(master.port()),
                          "--master-ssl",  "n"};
    for (int i = 0; i + 1 < replaced.size(); i += 2) {
        const int at = arguments.indexOf(replaced.at(i));
        if (at >= 0)
            arguments[at + 1] = replaced.at(i + 1);
        else
            arguments << replaced.at(i) << replaced.at(i + 1);
    }
    return arguments;
}

// Runs statements of the test's own on a database file, on a connection of
// their own: no record layer in this process needs to hold the file.
bool execOnFile(const QString& path, const QStringList& statements)
{
    const QString connection = QStringLiteral("test-statements");
    bool done = false;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        database.setDatabaseName(path);
        done = database.open();
        for (const QString& statement : statements)
            done = done && QSqlQuery(database).exec(statement);
    }
    QSqlDatabase::removeDatabase(connection);
    return done;
}

struct Rig
{
    TestSupport::TestDatabase database;
    SimulatedBoard board;
    TestSupport::TestMaster master;
    LockerProcess locker;

    QString problems()
    {
        QStringList found;
        if (!database.isValid())
            found << database.errorString();
        if (!master.isValid())
            found << master.failures();
        return found.join('\n');
    }

    QStringList arguments(const QStringList& replaced = {}) const
    {
        return programArguments(database.path(), board, master, replaced);
    }

    // A normal door with the lock (and reed) of that locker board.
    void door(int board)
    {
        auto door = DB::Door::create();
        door->setNumber(QString::number(board));
        door->setType(DB::DoorType::Internal);
        door->setTemperature(DB::TemperatureType::Ambient);
        door->setSize(DB::DoorSize::Small);
        door->setIsInhibited(false);
        door->save();
        auto lock = DB::DoorLock::create();
        lock->setDoorId(door->getId());
        lock->setPhysicalAddress(QStringLiteral("/i2c/lockeraux:%1/0").arg(board));
        lock->save();
    }

    // The master's calls that take the locker into operation, once it has
    // asked to be accepted.
    bool putIntoOperation()
    {
        if (!master.waitForRequest("ClusterNetwork.notify_is_accepted", 1, kStart))
            return false;
        master.callAndWait("ClusterNetwork.notify_is_accepted");
        master.callAndWait("LockerController::signal_manager_is_ready");
        if (!master.waitForRequest("LockerController::signal_locker_is_ready", 1, 30000))
            return false;
        return master.callAndWait("LockerController::signal_locker_is_authenticated").contains("result");
    }

    int pickup(ParcelPickupState state, int age)
    {
        static int parcel = 1;
        auto pickup = DB::ParcelPickup::create();
        pickup->setParcelId(parcel);
        pickup->setNumber(QStringLiteral("P-%1").arg(parcel++));
        pickup->setState(state);
        pickup->setAgentType(DB::ParcelPickupAgentType::Transporter);
        pickup->setUpdatedAt(QDateTime::currentDateTimeUtc().addSecs(-age));
        pickup->save();
        auto assignment = DB::ParcelDoorAssignment::create();
        assignment->setDoorId(1);
        assignment->setParcelPickupId(pickup->getId());
        assignment->save();
        return pickup->getId();
    }
};

// One start of the program as it runs every day, watched by the tests that
// only look at it (its log at start, its first frame and page, what the
// board and the master see of it) and ended by endsCleanly: a start of the
// sanitized program costs seconds. It holds no record layer in this
// process, so the tests with a rig of their own run beside it.
struct SharedRun
{
    SimulatedBoard board;
    TestSupport::TestMaster master;
    LockerProcess locker;

    QString database() const { return locker.path("locker.sqlite3"); }

    // Empty when it started.
    QString start()
    {
        if (!master.isValid())
            return master.failures().join('\n');
        QString error;
        if (!TestSupport::createDatabaseFile(database(), &error))
            return error;
        if (!execOnFile(database(), {"INSERT INTO Language (Filename, Label, `Order`) VALUES ('en.qm', 'English', 1)",
                                     "INSERT INTO Language (Filename, Label, `Order`) "
                                     "VALUES ('pt.qm', 'Português', 2)"}))
            return QStringLiteral("the languages cannot be stored");
        locker.setEnvironment("LOGS_DIRECTORY", locker.path("logs") + ":" + locker.path("more-logs"));
        locker.setEnvironment("CONFIGURATION_DIRECTORY", locker.path("configuration") + ":/etc/Velquor");
        locker.setEnvironment("LOCKER_ANNOUNCE_FIRST_FRAME", "1");
        locker.start(programArguments(database(), board, master, {"--theme", "Purple"}));
        return QString();
    }
};

// The program went down in order, as a clean exit does.
#define QVERIFY_CLEAN_EXIT(locker, signal)                                                                   \
    do {                                                                                                     \
        const int status = (locker).terminate(signal);                                                       \
        QVERIFY2(status == 0, qPrintable(QStringLiteral("exit %1\n%2").arg(status).arg((locker).log())));    \
        QVERIFY2(!(locker).sanitizerReported(), qPrintable((locker).log()));                                 \
    } while (false)

} // namespace

class TestLockerProgram : public QObject
{
    Q_OBJECT

private slots:
    // On the shared run, which endsCleanly ends: declared first, so that it
    // does not run on beside the others.
    void startsInOrder();
    void showsTheGreetingPage();
    void boardSeesTheFirstFrame();
    void completesTheHandshakeWithTheMaster();
    void endsCleanly_data();
    void endsCleanly();

    void aSecondSignalWhileGoingDownIsAbsorbed();
    void journalsADoorChangeToTheMaster();
    void answersOnTheSystemBus();
    void goesOnWhenTheNameIsTaken();
    void goesOnWithoutBusOrBoard();
    void closesPickedUpParcels();
    void exceptionInAnEventIsLoggedAndTheProgramGoesOn();
    void commandLineAnsweredByTheParser_data();
    void commandLineAnsweredByTheParser();
    void refusesADatabaseItCannotUse_data();
    void refusesADatabaseItCannotUse();
    void endsInOneLineWithoutAWindow_data();
    void endsInOneLineWithoutAWindow();

private:
    // The shared run, started by the first test that asks for it; null,
    // with the test failed, when it cannot start.
    SharedRun* sharedRun();

    std::unique_ptr<SharedRun> m_shared;
};

SharedRun* TestLockerProgram::sharedRun()
{
    if (!m_shared) {
        m_shared = std::make_unique<SharedRun>();
        const QString problem = m_shared->start();
        if (!problem.isEmpty()) {
            m_shared.reset();
            QTest::qFail(qPrintable("the shared run cannot start: " + problem), __FILE__, __LINE__);
            return nullptr;
        }
    }
    return m_shared.get();
}

void TestLockerProgram::startsInOrder()
{
    SharedRun* run = sharedRun();
    QVERIFY(run);
    LockerProcess& locker = run->locker;
    // The last lines looked for below, in either order: the order is checked
    // once all have come.
    for (const QString& last : {QStringLiteral("Lock: lockeraux:1/0 is operational"),
                                 QStringLiteral("Lock: lockeraux:20/0 is operational")})
        QVERIFY2(locker.waitForLine(last, kStart), qPrintable(locker.log()));

    // Each step's lines come after every line of the step before. The
    // boards' lines come in the order of the board controller's set of
    // devices, which is the order of the drivers' addresses in memory, not
    // of the boards' numbers: within their step they may come in any order.
    const QList<QStringList> expected{
        {":: Velquor -  - 4.8.7.14"},
        {":: Using config file: " + locker.path("configuration") + "/settings.conf"},
        {":: RuntimeDirectory: " + locker.path("runtime")},
        {":: StateDirectory: " + locker.path("state")},
        {":: CacheDirectory: " + locker.path("cache")},
        {":: LogsDirectory: " + locker.path("logs")},
        {":: ConfigurationDirectory: " + locker.path("configuration")},
        {":: WorkingDirectory: " + locker.directory()},
        {"Unable to connect to the D-Bus system bus."},
        {":: serial code: " + kSerialCode},
        {":: database file: " + run->database()},
        {":: master host address: 127.0.0.1"},
        {":: master host port:    " + QString::number(run->master.port())},
        {":: master ssl:          no"},
        {":: configuring reed interval value to  2 seconds"},
        {":: configuring temperature sampling interval value to  60 seconds"},
        {"language found:  \"Português\""},
        {"language found:  \"English\""},
        {kPagesLine},
        {":: board controller has been started, version: 0.0.0"},
        {"device number: lockeraux:1/0 index 0 state: closed", "device number: lockeraux:20/0 index 0 state: closed"},
        {"board controller started successfully: with version  \"0.0.0\""},
        {"Lock: lockeraux:1/0 is operational, fw version: ", "Lock: lockeraux:20/0 is operational, fw version: "},
    };
    int previous = -1;
    for (const QStringList& step : expected) {
        int last = previous;
        for (const QString& line : step) {
            const int at = locker.indexOf(line, previous + 1);
            QVERIFY2(at > previous, qPrintable(QStringLiteral("'%1' not after line %2:\n%3")
                                                   .arg(line)
                                                   .arg(previous)
                                                   .arg(locker.log())));
            last = std::max(last, at);
        }
        previous = last;
    }
}

void TestLockerProgram::showsTheGreetingPage()
{
    SharedRun* run = sharedRun();
    QVERIFY(run);
    LockerProcess& locker = run->locker;
    QVERIFY2(QTest::qWaitFor([&] { return locker.standardOutput().contains(kFirstFrameLine); }, kStart),
             qPrintable(locker.log()));
    // The window's first page is the greeting page ...
    // (said on standard error, which may be read after standard output)
    QVERIFY2(locker.waitForLine(kPagesLine, kStart), qPrintable(locker.log()));
    // ... and nothing the pages use at their start is missing (nor, as
    // endsCleanly sees, at their end).
    const QStringList complaints = locker.lines().filter("qrc:/qml/");
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints.join('\n')));
}

void TestLockerProgram::boardSeesTheFirstFrame()
{
    SharedRun* run = sharedRun();
    QVERIFY(run);
    SimulatedBoard& board = run->board;
    QVERIFY2(board.waitForFrames(1, kStart), qPrintable(run->locker.log()));
    // The firmware version is asked for first, then the boards behind it.
    QVERIFY2(board.frames().first().startsWith("$0,4,"), board.frames().first());
    QVERIFY(board.waitForFrame(QRegularExpression("^\\$0,2,\\d+,0,9#$"), kStart));
}

void TestLockerProgram::completesTheHandshakeWithTheMaster()
{
    SharedRun* run = sharedRun();
    QVERIFY(run);
    TestSupport::TestMaster& master = run->master;
    QVERIFY2(master.waitForRequest("ClusterNetwork.notify_is_accepted", 1, kStart),
             qPrintable(run->locker.log()));
    QCOMPARE(master.callAndWait("ClusterNetwork.get_serial_code").value("result").toString(), kSerialCode);
    QVERIFY(master.callAndWait("ClusterNetwork.notify_is_accepted").contains("result"));
    QVERIFY(master.callAndWait("LockerController::signal_manager_is_ready").contains("result"));
    QVERIFY2(master.waitForRequest("LockerController::signal_locker_is_ready", 1, 30000),
             qPrintable(run->locker.log()));
}

void TestLockerProgram::journalsADoorChangeToTheMaster()
{
    Rig rig;
    QVERIFY2(rig.problems().isEmpty(), qPrintable(rig.problems()));
    rig.door(1);
    // The master has every entry so far: what it receives comes later.
    const int known = rig.database.scalar("SELECT COALESCE(MAX(Id), 0) FROM MainJournal").toInt();
    rig.master.answer(kGetJournalId, known);
    rig.master.answer(kSyncJournal, QJsonValue(QJsonValue::Null));
    rig.locker.start(rig.arguments());
    QVERIFY2(rig.putIntoOperation(), qPrintable(rig.locker.log()));
    QVERIFY2(rig.master.waitForRequest(kGetJournalId, 1, kStart), qPrintable(rig.locker.log()));
    // The doors are made at the end of the board's discovery.
    QVERIFY2(rig.locker.waitForLine("system reports 0 doors open", kStart), qPrintable(rig.locker.log()));
    QVERIFY(rig.master.requestsFor(kSyncJournal).isEmpty());

    // Opened once the reeds are polled (a while after the discovery), the
    // door is seen open at once; it closes again by itself, sooner than on
    // the simulator's default.
    QVERIFY2(rig.board.waitForFrame(QRegularExpression("^\\$0,2,\\d+,1,3#$"), kStart), qPrintable(rig.locker.log()));
    rig.board.setDoorCloseDelay(std::chrono::milliseconds(2500));
    rig.board.openDoor(1);
    QVERIFY2(rig.locker.waitForLine(":: door number 1 is opened", kStart), qPrintable(rig.locker.log()));
    const int opened = rig.locker.indexOf(":: door number 1 is opened");
    // The two lines are written together but may be read apart.
    QTRY_VERIFY2_WITH_TIMEOUT(rig.locker.indexOf("system reports 1 door open", opened) == opened + 1,
                              qPrintable(rig.locker.log()), 10000);
    QVERIFY2(rig.master.waitForRequest(kSyncJournal, 1, kStart), qPrintable(rig.locker.log()));
    const QJsonObject entry = rig.master.requestsFor(kSyncJournal).first().params.toObject();
    QCOMPARE(entry.value("id").toInt(), known + 1);
    const QJsonArray rows = entry.value("DoorAccessLog").toArray();
    QVERIFY2(rows.size() == 1, qPrintable(QJsonDocument(entry).toJson()));

    // The simulator closes the door again by itself.
    QVERIFY2(rig.locker.waitForLine(":: door number 1 is closed", kStart), qPrintable(rig.locker.log()));
    const int closed = rig.locker.indexOf(":: door number 1 is closed");
    QTRY_VERIFY2_WITH_TIMEOUT(rig.locker.indexOf("system reports 0 doors open", closed) == closed + 1,
                              qPrintable(rig.locker.log()), 10000);
    QVERIFY_CLEAN_EXIT(rig.locker, SIGTERM);
}

void TestLockerProgram::answersOnTheSystemBus()
{
    Rig rig;
    QVERIFY2(rig.problems().isEmpty(), qPrintable(rig.problems()));
    TestSupport::PrivateBus bus;
    QVERIFY2(bus.isValid(), qPrintable(bus.errorString()));
    rig.locker.setEnvironment("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    rig.locker.start(rig.arguments());
    QVERIFY2(rig.locker.waitForLine(kPagesLine, kStart), qPrintable(rig.locker.log()));

    const auto list = bus.send({"--dest=nordaxis.Velquor", "/devices", "nordaxis.Velquor.manager1.list"});
    QVERIFY2(list.ok(), qPrintable(list.error));
    QVERIFY2(list.output.contains("array ["), qPrintable(list.output));
    const auto open =
        bus.send({"--dest=nordaxis.Velquor", "/devices", "nordaxis.Velquor.manager1.open", "int32:3"});
    QVERIFY2(open.ok(), qPrintable(open.error));
    QVERIFY2(open.output.contains("boolean false"), qPrintable(open.output));

    // "/log" at once, "/theme" a second after start.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const auto nodes =
                bus.send({"--dest=nordaxis.Velquor", "/", "org.freedesktop.DBus.Introspectable.Introspect"});
            return nodes.output.contains("<node name=\"log\"/>") &&
                   nodes.output.contains("<node name=\"devices\"/>") &&
                   nodes.output.contains("<node name=\"theme\"/>");
        },
        30000));
    QVERIFY(!rig.locker.log().contains("dbus error"));
    QVERIFY(!rig.locker.log().contains("Failed to expose object"));
    QVERIFY_CLEAN_EXIT(rig.locker, SIGTERM);
}

void TestLockerProgram::goesOnWhenTheNameIsTaken()
{
    Rig rig;
    QVERIFY2(rig.problems().isEmpty(), qPrintable(rig.problems()));
    TestSupport::PrivateBus bus;
    QVERIFY2(bus.isValid(), qPrintable(bus.errorString()));
    QDBusConnection holder = bus.connect("holder");
    QVERIFY(holder.registerService("nordaxis.Velquor"));
    rig.locker.setEnvironment("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    rig.locker.start(rig.arguments());
    QVERIFY2(rig.locker.waitForLine("board controller started successfully", kStart),
             qPrintable(rig.locker.log()));
    // Refused at configuration and again by the entry, which then exposes nothing.
    QCOMPARE(rig.locker.lines().filter(":: dbus error message:").size(), 2);
    QCOMPARE(holder.interface()->serviceOwner("nordaxis.Velquor").value(), holder.baseService());
    QVERIFY_CLEAN_EXIT(rig.locker, SIGTERM);
    QDBusConnection::disconnectFromBus("holder");
}

void TestLockerProgram::goesOnWithoutBusOrBoard()
{
    Rig rig;
    QVERIFY2(rig.problems().isEmpty(), qPrintable(rig.problems()));
    rig.locker.start(rig.arguments({"--hmi-port", rig.locker.path("no-such-port")}));
    QVERIFY2(rig.locker.waitForLine(kPagesLine, kStart), qPrintable(rig.locker.log()));
    const QString noBus = QStringLiteral("Unable to connect to the D-Bus system bus.");
    // Said by the configuration and by the entry before the pages load ...
    QCOMPARE(rig.locker.lines().mid(0, rig.locker.indexOf(kPagesLine)).filter(noBus).size(), 2);
    // ... and by the theme object a second after start.
    QTRY_COMPARE_WITH_TIMEOUT(rig.locker.lines().filter(noBus).size(), 3, kStart);
    // Discovery fails on the dead line and is tried again.
    QVERIFY2(rig.locker.waitForLine("WW: error initializing the board", kStart),
             qPrintable(rig.locker.log()));
    QVERIFY2(rig.master.waitForRequest("ClusterNetwork.notify_is_accepted", 1, kStart),
             qPrintable(rig.locker.log()));
    QCOMPARE(rig.master.callAndWait("ClusterNetwork.get_serial_code").value("result").toString(),
             kSerialCode);
    QVERIFY_CLEAN_EXIT(rig.locker, SIGTERM);
}

void TestLockerProgram::closesPickedUpParcels()
{
    Rig rig;
    QVERIFY2(rig.problems().isEmpty(), qPrintable(rig.problems()));
    const int expired = rig.pickup(ParcelPickupState::PickedUp, 700);
    const int expiredWithError = rig.pickup(ParcelPickupState::PickedUpError, 700);
    const int recent = rig.pickup(ParcelPickupState::PickedUp, 60);
    const int waiting = rig.pickup(ParcelPickupState::Ready, 86400);
    rig.locker.start(rig.arguments());

    // The first closing comes a second after start.
    const auto state = [](int id) {
        return DB::ParcelPickup::findByPk(id)->getState();
    };
    QTRY_COMPARE_WITH_TIMEOUT(state(expiredWithError), ParcelPickupState::Finished, kStart);
    QTRY_COMPARE_WITH_TIMEOUT(state(expired), ParcelPickupState::Finished, kStart);
    QCOMPARE(state(recent), ParcelPickupState::PickedUp);
    QCOMPARE(state(waiting), ParcelPickupState::Ready);
    QCOMPARE(rig.database
                 .scalar(QStringLiteral("SELECT COUNT(*) FROM DoorAssignment A JOIN ParcelDoorAssignment P "
                                        "ON P.RefDoorAssignmentId = A.Id WHERE P.ParcelPickupId IN (%1, %2) "
                                        "AND A.IsDeleted = 1 AND A.DeletedAt IS NOT NULL")
                             .arg(expired)
                             .arg(expiredWithError))
                 .toInt(),
             2);
    QVERIFY_CLEAN_EXIT(rig.locker, SIGTERM);
}

void TestLockerProgram::exceptionInAnEventIsLoggedAndTheProgramGoesOn()
{
    Rig rig;
    QVERIFY2(rig.problems().isEmpty(), qPrintable(rig.problems()));
    // The closing of picked-up parcels cannot even list them.
    rig.database.exec("DROP TABLE ParcelPickup");
    rig.locker.start(rig.arguments());
    QVERIFY2(rig.locker.waitForLine(QRegularExpression("^EXCEPTION Oops: DB::\\w+ \\( .+ \\)$"), kStart),
             qPrintable(rig.locker.log()));
    // Still serving.
    QVERIFY2(rig.master.waitForRequest("ClusterNetwork.notify_is_accepted", 1, kStart),
             qPrintable(rig.locker.log()));
    QCOMPARE(rig.master.callAndWait("ClusterNetwork.get_serial_code").value("result").toString(),
             kSerialCode);
    QVERIFY(rig.locker.isRunning());
    QVERIFY_CLEAN_EXIT(rig.locker, SIGTERM);
}

void TestLockerProgram::endsCleanly_data()
{
    QTest::addColumn<int>("signal");
    // The shared run ends here.
    QTest::newRow("terminated") << int(SIGTERM);
    QTest::newRow("interrupted") << int(SIGINT);
}

void TestLockerProgram::endsCleanly()
{
    QFETCH(int, signal);
    std::unique_ptr<Rig> rig;
    LockerProcess* locker = nullptr;
    if (signal == SIGTERM) {
        SharedRun* run = sharedRun();
        QVERIFY(run);
        locker = &run->locker;
    } else {
        rig = std::make_unique<Rig>();
        QVERIFY2(rig->problems().isEmpty(), qPrintable(rig->problems()));
        locker = &rig->locker;
        locker->start(rig->arguments());
    }
    QVERIFY2(locker->waitForLine("board controller started successfully", kStart), qPrintable(locker->log()));
    const int before = locker->lines().size();
    QVERIFY_CLEAN_EXIT(*locker, signal);
    // The device drivers say goodbye from their destructors, still through
    // the program's own log.
    const QStringList after = locker->lines().mid(before);
    QCOMPARE(after.filter("[BoardController] Del Device::LockerAux").size(), 20);
    // Nothing the pages use is missing as they go down either.
    QVERIFY2(locker->lines().filter("qrc:/qml/").isEmpty(), qPrintable(locker->log()));
    if (signal == SIGTERM)
        m_shared.reset();
}

void TestLockerProgram::aSecondSignalWhileGoingDownIsAbsorbed()
{
    Rig rig;
    QVERIFY2(rig.problems().isEmpty(), qPrintable(rig.problems()));
    rig.locker.start(rig.arguments());
    QVERIFY2(rig.locker.waitForLine("board controller started successfully", kStart),
             qPrintable(rig.locker.log()));
    // Ctrl-C in a terminal reaches the program and the script that started
    // it, which passes a TERM on: the second comes during the tear-down.
    const int before = rig.locker.lines().size();
    rig.locker.sendSignal(SIGINT);
    QVERIFY(QTest::qWaitFor(
        [&] { return rig.locker.lines().mid(before).filter("Del Device::LockerAux").size() > 0; }, kStart));
    QVERIFY_CLEAN_EXIT(rig.locker, SIGTERM);
    QCOMPARE(rig.locker.lines().mid(before).filter("[BoardController] Del Device::LockerAux").size(), 20);
}

void TestLockerProgram::commandLineAnsweredByTheParser_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("said");
    // Without a display and without Qt's platform chosen, as on a machine
    // that a maintainer reaches over ssh.
    QTest::addColumn<bool>("noDisplay");

    QTest::newRow("help") << QStringList{"--help"} << 0
                          << QStringList{"Velquor - ",
                                         "--config <config>",
                                         "--serial-code <serial-code>",
                                         "--database <database>",
                                         "--master-host <master-host>",
                                         "--master-port <master-port>",
                                         "--master-ssl <master-ssl>",
                                         "--hmi-port <hmi-port>",
                                         "--theme <theme>",
                                         "--barcode-scanner <barcode-scanner>",
                                         "Locker manager ssl flag"}
                          << false;
    QTest::newRow("version") << QStringList{"--version"} << 0 << QStringList{"Velquor 4.8.7.14"} << false;
    QTest::newRow("unknown option") << QStringList{"--master-tls", "y"} << 1
                                    << QStringList{"Unknown option 'master-tls'."} << false;
    QTest::newRow("help without display") << QStringList{"--database", "x", "-h"} << 0
                                          << QStringList{"--hmi-port <hmi-port>"} << true;
    QTest::newRow("version without display") << QStringList{"--version"} << 0
                                             << QStringList{"Velquor 4.8.7.14"} << true;
}

void TestLockerProgram::commandLineAnsweredByTheParser()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QStringList, said);
    QFETCH(bool, noDisplay);

    LockerProcess locker;
    if (noDisplay)
        locker.setEnvironment("QT_QPA_PLATFORM", QString());
    // Qt's parser ends the process with exit() while the application and its
    // QML engine live, as it does in every Qt program; what Qt's statics then
    // leave behind is no leak of the program's. Memory errors are still caught.
    locker.setEnvironment("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0");
    QVERIFY(locker.runToEnd(arguments));
    QCOMPARE(locker.exitStatus(), QProcess::NormalExit);
    QCOMPARE(locker.exitCode(), status);
    const QString everything = locker.standardOutput() + locker.log();
    for (const QString& text : said)
        QVERIFY2(everything.contains(text), qPrintable(text + " in:\n" + everything));
    QVERIFY2(!everything.contains(":: serial code:"), "nothing is configured");
}

// Each is refused at start, before anything is built on it: none is created,
// and none opened for reading only, with every save failing later.
void TestLockerProgram::refusesADatabaseItCannotUse_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("said");
    QTest::newRow("folder missing") << "missing/locker.sqlite3" << "it does not exist";
    QTest::newRow("file missing") << "mistyped.sqlite3" << "it does not exist";
    QTest::newRow("no tables") << "empty.sqlite3" << "";
    QTest::newRow("a folder") << "folder" << "it is not a regular file";
    QTest::newRow("read-only file") << "read-only.sqlite3" << "it cannot be written (Permission denied)";
    QTest::newRow("read-only folder") << "read-only/locker.sqlite3" << "its folder";
}

void TestLockerProgram::refusesADatabaseItCannotUse()
{
    QFETCH(QString, file);
    QFETCH(QString, said);
    LockerProcess locker;
    QFile empty(locker.path("empty.sqlite3"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    QVERIFY(QDir(locker.directory()).mkpath("folder"));
    QVERIFY(QDir(locker.directory()).mkpath("read-only"));
    for (const char* name : {"read-only.sqlite3", "read-only/locker.sqlite3"}) {
        QString error;
        QVERIFY2(TestSupport::createDatabaseFile(locker.path(name), &error), qPrintable(error));
        // Opened before: nothing is written at the next start.
        QVERIFY(execOnFile(locker.path(name), {"INSERT INTO DatabaseManagerSettings (`Key`, Value) "
                                               "VALUES ('DatabaseKey', '{6d1f0c3a}')"}));
    }
    const auto readAndExecute = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
    QVERIFY(QFile::setPermissions(locker.path("read-only.sqlite3"), QFileDevice::ReadOwner));
    QVERIFY(QFile::setPermissions(locker.path("read-only"), readAndExecute));
    // Root may write whatever the modes say: the program runs without that
    // privilege here, as a service user would.
    locker.dropFileAccessOverride();

    QVERIFY(locker.runToEnd({"--serial-code", kSerialCode, "--database", locker.path(file)}));
    QCOMPARE(locker.exitStatus(), QProcess::CrashExit);
    QVERIFY2(locker.log().contains(":: failed to open connection with database. aborting"),
             qPrintable(locker.log()));
    QVERIFY2(locker.log().contains(":: database file cannot be used: " + said), qPrintable(locker.log()));
    QVERIFY2(!locker.log().contains(":: master host address:"), qPrintable(locker.log()));
    QCOMPARE(QFileInfo::exists(locker.path("mistyped.sqlite3")), false);
    QVERIFY(QFile::setPermissions(locker.path("read-only"), readAndExecute | QFileDevice::WriteOwner));
}

// Where Qt cannot make the window, it would abort the program (a core dump
// at every start of the service); the program says which platform, what
// failed and which setting to change, and exits.
void TestLockerProgram::endsInOneLineWithoutAWindow_data()
{
    // Qt's platform, with the variables each row adds to the environment
    // (by pairs; a null value removes one; "<folder>" is the program's).
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("said");
    // The platform fails while the application object is made, before
    // anything of the program is configured.
    QTest::addColumn<bool>("beforeConfiguring");
    // What Qt warns of on the way that is not why the window did not start:
    // in the log, never in the line.
    QTest::addColumn<QStringList>("unsaid");

    // As shipped for the board, on a machine without the board's display
    // (its DRM device named, so that a machine with a display of its own
    // fails too).
    QTest::newRow("eglfs without its DRM device")
        << QStringList{"QT_QPA_PLATFORM", "eglfs", "QT_QUICK_BACKEND", QString(), "QT_QPA_EGLFS_INTEGRATION",
                       "eglfs_kms", "QT_QPA_EGLFS_KMS_CONFIG", "<folder>/kms.json"}
        << QStringList{"Qt platform \"eglfs\" did not start: Could not open DRM device.", "QT_QPA_PLATFORM"}
        << true << QStringList{};
    // A runtime folder Qt cannot make (a service may be started without
    // one): Qt warns of it before the platform starts.
    QTest::newRow("linuxfb without its frame buffer")
        << QStringList{"QT_QPA_PLATFORM", "linuxfb:fb=<folder>/no-fb0", "XDG_RUNTIME_DIR",
                       "<folder>/no-such/xdg"}
        << QStringList{"Qt platform \"linuxfb\" did not start: it has no screen (Failed to open framebuffer "
                       "<folder>/no-fb0 (No such file or directory)",
                       "QT_QPA_PLATFORM"}
        << true << QStringList{"runtime directory"};
    QTest::newRow("a platform not installed")
        << QStringList{"QT_QPA_PLATFORM", "no-such-platform"}
        << QStringList{"Qt platform \"no-such-platform\" did not start: This application failed to start "
                       "because no Qt platform plugin could be initialized",
                       "QT_QPA_PLATFORM"}
        << true << QStringList{};
    const QStringList noOpenGL{"the scene graph got no OpenGL context on Qt platform \"offscreen\": Failed to "
                               "create OpenGL context",
                               "QT_QUICK_BACKEND=software"};
    QTest::newRow("offscreen with the OpenGL scene graph")
        << QStringList{"QT_QPA_PLATFORM", "offscreen", "QT_QUICK_BACKEND", QString()} << noOpenGL << false
        << QStringList{};
    // The scene graph drawn on the event loop's thread, as on boards whose
    // driver cannot draw from another: Qt goes on drawing without a
    // context once told of the failure.
    QTest::newRow("offscreen with the OpenGL scene graph, basic render loop")
        << QStringList{"QT_QPA_PLATFORM", "offscreen", "QT_QUICK_BACKEND", QString(), "QSG_RENDER_LOOP", "basic"}
        << noOpenGL << false << QStringList{};
}

void TestLockerProgram::endsInOneLineWithoutAWindow()
{
    QFETCH(QStringList, environment);
    QFETCH(QStringList, said);
    QFETCH(bool, beforeConfiguring);
    QFETCH(QStringList, unsaid);

    Rig rig;
    QVERIFY2(rig.problems().isEmpty(), qPrintable(rig.problems()));
    QFile kms(rig.locker.path("kms.json"));
    QVERIFY(kms.open(QIODevice::WriteOnly));
    kms.write(QJsonDocument(QJsonObject{{"device", rig.locker.path("no-dri/card0")}}).toJson());
    kms.close();
    const auto inFolder = [&](QString text) { return text.replace("<folder>", rig.locker.directory()); };
    for (int i = 0; i + 1 < environment.size(); i += 2) {
        const QString value = environment.at(i + 1);
        rig.locker.setEnvironment(environment.at(i), value.isNull() ? value : inFolder(value));
    }

    QVERIFY2(rig.locker.runToEnd(rig.arguments(), kStart), qPrintable(rig.locker.log()));
    // Not killed by a signal: no core dump, and systemd sees a failure that
    // its restart limit stops.
    QVERIFY2(rig.locker.exitStatus() == QProcess::NormalExit, qPrintable(rig.locker.log()));
    QCOMPARE(rig.locker.exitCode(), kNoWindowExitStatus);
    const QStringList lines = rig.locker.lines().filter(":: cannot show the window: ");
    QVERIFY2(lines.size() == 1, qPrintable(rig.locker.log()));
    for (const QString& text : said)
        QVERIFY2(lines.first().contains(inFolder(text)), qPrintable(inFolder(text) + " in:\n" + lines.first()));
    // Said, but on a line of its own.
    for (const QString& text : unsaid) {
        QVERIFY2(rig.locker.log().contains(text), qPrintable(text + " in:\n" + rig.locker.log()));
        QVERIFY2(!lines.first().contains(text), qPrintable(text + " not in:\n" + lines.first()));
    }
    // Read at a glance: the platform, Qt's reason and the setting, without
    // the OpenGL format Qt asked for, field by field. The platforms this
    // machine has, which Qt may list, are not counted.
    QString measured = lines.first();
    measured.replace(rig.locker.directory(), "<folder>")
        .remove(QRegularExpression("Available platform plugins are: [^.]*\\."));
    QVERIFY2(measured.size() <= 450,
             qPrintable(QString::number(measured.size()) + " characters:\n" + measured));
    QCOMPARE(rig.locker.log().contains(":: serial code:"), !beforeConfiguring);
    QVERIFY2(!rig.locker.sanitizerReported(), qPrintable(rig.locker.log()));
}

QTEST_GUILESS_MAIN(TestLockerProgram)
#include "tst_lockerprogram.moc"
