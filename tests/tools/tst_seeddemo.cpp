// The demo seeding tool as a black box: run on a fresh database made from
// the schema, the pickup code and PINs it prints work with the program's own
// lookups; run again, it leaves the database as it is.

#include "db/manager.h"
#include "db/records/door.h"
#include "db/records/doorlock.h"
#include "db/records/parceldoorassignment.h"
#include "db/records/parcelpickup.h"
#include "services/useraccounts.h"
#include "support/testdatabase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {

// Tests the demo seeding tool as a separate process and checks its results from inside the test.
// SeededDemo makes a database file from the schema, runs the tool on it and only then opens the
// same file here, so the program's own lookups see what the tool wrote. The tests read the codes
// the tool printed with printed() and check them against those lookups. The last two tests run the
// tool on a database that already has a door and on a file that does not exist, and check what it
// leaves behind.
struct Run
{
    int status = -1;
    QString output;
};

// A null layout leaves out --layout entirely, while an empty but non-null string would still pass
// the flag. A timeout after 120 s or a crash leaves status at -1. The output is stdout followed by
// stderr, not interleaved.
Run seed(const QString& database, const QString& layout = QString())
{
    QProcess tool;
    QStringList arguments{"--database", database};
    if (!layout.isNull())
        arguments << "--layout" << layout;
    tool.start(SEED_DEMO, arguments);
    Run run;
    if (!tool.waitForFinished(120000) || tool.exitStatus() != QProcess::NormalExit)
        return run;
    run.status = tool.exitCode();
    run.output = QString::fromLocal8Bit(tool.readAllStandardOutput() + tool.readAllStandardError());
    return run;
}

QString printed(const QString& output, const QString& pattern)
{
    // Returns capture group 1 of the first match, or an empty string when nothing matches, which
    // is why callers test isEmpty.
    return QRegularExpression(pattern, QRegularExpression::MultilineOption).match(output).captured(1);
}

// A fresh database file made from the schema, seeded by the tool with the
// layout file beside it, and opened here afterwards.
struct SeededDemo
{
    QTemporaryDir dir;
    // These initializers use dir, which works only because members are initialized in declaration
    // order and dir is declared first.
    const QString file = dir.filePath("locker.sqlite3");
    const QString layout = dir.filePath("layout-spec.json");
    Run run;
    std::unique_ptr<DB::Manager> database;

    // False when the file could not be made, seeded or opened.
    bool make()
    {
        QString error;
        if (!TestSupport::createDatabaseFile(file, &error))
            return false;
        // The layout path makes the tool write layout-spec.json beside the database;
        // layoutOfTheDemoDoors reads it back.
        run = seed(file, layout);
        if (run.status != 0)
            return false;
        // The database is opened only after the tool has exited, so it reads a finished file
        // rather than sharing one that is still being written.
        database = DB::Manager::construct();
        database->setDatabaseName(file);
        return database->open();
    }
};

} // namespace

class TestSeedDemo : public QObject
{
    Q_OBJECT

private slots:
    void printedCodesWork();
    void customerDepositReady();
    void layoutOfTheDemoDoors();
    void leavesADatabaseInUseAlone();
    void refusesAMissingFile();
};

void TestSeedDemo::printedCodesWork()
{
    SeededDemo demo;
    QVERIFY2(demo.make(), qPrintable(demo.run.output));
    const Run& run = demo.run;
    // For a line such as "courier:   number 123, PIN 456", the two courier patterns yield "123"
    // and "456".
    const QString code = printed(run.output, "pickup code: +(\\S+)");
    const QString maintenancePin = printed(run.output, "maintenance PIN: +(\\S+)");
    const QString courier = printed(run.output, "courier: +number (\\S+),");
    const QString courierPin = printed(run.output, "courier: +number \\S+, PIN (\\S+)");
    QVERIFY2(!code.isEmpty() && !maintenancePin.isEmpty() && !courier.isEmpty() && !courierPin.isEmpty(),
             qPrintable(run.output));

    auto pickup = DB::ParcelPickup::findByOTP(code.toStdString());
    QVERIFY2(pickup, "the printed code finds the demo parcel");
    QCOMPARE(pickup->getState(), DB::ParcelPickupState::Ready);
    // A code with one extra digit must find nothing, so the lookup does not accept a code that
    // merely starts with the right one.
    QVERIFY(!DB::ParcelPickup::findByOTP((code + "0").toStdString()));

    // Behind a door whose lock is on one of the simulator's locker boards.
    int assignments = 0;
    pickup->getAllParcelDoorAssignmentViaParcelPickup(
        [&](std::unique_ptr<DB::ParcelDoorAssignment> assignment) {
            ++assignments;
            auto door = assignment->getDoor();
            QVERIFY(door);
            int locks = 0;
            door->getAllLocks([&](std::unique_ptr<DB::DoorLock> lock) {
                ++locks;
                // Accepts boards 1 to 20 on channel 0: "/i2c/lockeraux:7/0" passes, while ":0/0",
                // ":21/0" and ":7/1" fail.
                QVERIFY2(QRegularExpression("^/i2c/lockeraux:([1-9]|1[0-9]|20)/0$")
                             .match(lock->getPhysicalAddress())
                             .hasMatch(),
                         qPrintable(lock->getPhysicalAddress()));
            });
            QCOMPARE(locks, 1);
        });
    QCOMPARE(assignments, 1);

    QVERIFY(UserAccounts::authenticateByMaintenancePin(maintenancePin.toStdString()));
    QVERIFY(!UserAccounts::authenticateByMaintenancePin("0000"));
    QVERIFY(UserAccounts::authenticateByTransporterPin(courier.toStdString(), courierPin.toStdString()));
    QVERIFY(!UserAccounts::authenticateByTransporterPin(courier.toStdString(), "0000"));
}

// "Depósito" finds the announced parcel and logs in as the customer-deposit
// account, which takes no PIN and whose PIN nobody knows.
void TestSeedDemo::customerDepositReady()
{
    SeededDemo demo;
    QVERIFY2(demo.make(), qPrintable(demo.run.output));
    const QString number = printed(demo.run.output, "deposit: +parcel (\\S+),");
    // The deposit parcel number must be 1 to 8 digits.
    QVERIFY2(QRegularExpression("^[0-9]{1,8}$").match(number).hasMatch(), qPrintable(demo.run.output));
    auto parcel = DB::ParcelPickup::getRecordViaIndexNumber(number);
    QVERIFY(parcel);
    QCOMPARE(parcel->getState(), DB::ParcelPickupState::New);
    QVERIFY(UserAccounts::authenticateByTransporterNumber("99999999"));
    // The empty PIN and the account's own number are among those that must be refused.
    for (const char* pin : {"", "0000", "99999999", "2468"})
        QVERIFY(!UserAccounts::authenticateByTransporterPin("99999999", pin));
}

// Every demo door once, each in a column of the cabinet drawn.
void TestSeedDemo::layoutOfTheDemoDoors()
{
    SeededDemo demo;
    QVERIFY2(demo.make(), qPrintable(demo.run.output));
    QFile written(demo.layout);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QJsonValue cabinet = QJsonDocument::fromJson(written.readAll()).object().value("lockerSpec");
    QVERIFY(cabinet.isArray());
    QStringList numbers;
    for (const QJsonValue& column : cabinet.toArray()) {
        QVERIFY(column.isArray());
        for (const QJsonValue& cell : column.toArray()) {
            // Every cell needs a positive colSpan; only cells without "empty" add their door
            // number.
            QVERIFY(cell.toObject().value("colSpan").toDouble() > 0);
            if (!cell.toObject().contains("empty"))
                numbers << QString::number(cell.toObject().value("number").toInt());
        }
    }
    // Both lists are sorted as strings, so column order does not matter. A door drawn twice, or
    // one left out, makes the lists differ.
    std::sort(numbers.begin(), numbers.end());

    QStringList doors;
    DB::Door::getAll([&](std::unique_ptr<DB::Door> door) { doors << door->getNumber(); }, {}, -1, 0);
    std::sort(doors.begin(), doors.end());
    QCOMPARE(numbers, doors);
    QCOMPARE(doors.size(), 6);
}

// The database already holds a door, so the tool must write nothing: no layout file, no parcels
// and no OTP salt setting.
void TestSeedDemo::leavesADatabaseInUseAlone()
{
    TestSupport::TestDatabase database;
    QVERIFY2(database.isValid(), qPrintable(database.errorString()));
    auto door = DB::Door::create();
    door->setNumber("A1");
    door->setTemperature(DB::TemperatureType::Ambient);
    door->setSize(DB::DoorSize::Small);
    door->save();

    const QString layout = database.directory() + "/layout-spec.json";
    const Run run = seed(database.path(), layout);
    QCOMPARE(run.status, 0);
    QVERIFY2(run.output.contains("nothing written"), qPrintable(run.output));
    QVERIFY(!QFile::exists(layout));
    QCOMPARE(database.scalar("SELECT COUNT(*) FROM Door").toInt(), 1);
    QCOMPARE(database.scalar("SELECT COUNT(*) FROM ParcelPickup").toInt(), 0);
    // An invalid value means the query found no row for the salt key.
    QVERIFY(!database.scalar("SELECT Value FROM Settings WHERE Key = 'parcel.otp_salt'").isValid());
}

void TestSeedDemo::refusesAMissingFile()
{
    QTemporaryDir dir;
    const Run run = seed(dir.filePath("none.sqlite3"));
    QCOMPARE(run.status, 1);
    // The tool exits with 1 and must not create the missing file.
    QVERIFY(!QFile::exists(dir.filePath("none.sqlite3")));
}

QTEST_GUILESS_MAIN(TestSeedDemo)
#include "tst_seeddemo.moc"
