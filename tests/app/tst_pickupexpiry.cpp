// The closing of picked-up parcels on a database made from the schema: which
// pickups are old enough, what closing writes (the state, the history's
// agent, the assignments marked deleted with their time), a pickup that
// cannot be closed among others, and the timer's period.

#include "app/pickupexpiry.h"
#include "db/errors.h"
#include "db/keyvalue.h"
#include "db/records/cleanup.h"
#include "db/records/parceldoorassignment.h"
#include "db/records/parcelpickup.h"
#include "db/records/parcelpickuphistory.h"
#include "support/messagecapture.h"
#include "support/testdatabase.h"

#include <QtTest>

#include <memory>

using DB::ParcelPickupState;

namespace {

// Each test builds its own Fixture, so each starts from a fresh TestDatabase and nextParcel
// restarts at 1.
struct Fixture
{
    TestSupport::TestDatabase database;
    // Gives every pickup made through one Fixture its own parcel id and number: the first gets
    // parcel 1 and "P-1", the next parcel 2 and "P-2".
    int nextParcel = 1;

    // A pickup last changed `age` seconds ago, with one door assignment.
    int pickup(ParcelPickupState state, int age)
    {
        auto pickup = DB::ParcelPickup::create();
        pickup->setParcelId(nextParcel);
        pickup->setNumber(QStringLiteral("P-%1").arg(nextParcel));
        ++nextParcel;
        pickup->setState(state);
        pickup->setAgentType(DB::ParcelPickupAgentType::Transporter);
        // Setting the last change to now minus age puts the pickup just inside or outside the
        // timeout, as the 599 s and 601 s rows need.
        pickup->setUpdatedAt(QDateTime::currentDateTimeUtc().addSecs(-age));
        pickup->save();
        auto assignment = DB::ParcelDoorAssignment::create();
        // Using the pickup's own id as the door keeps each pickup's door distinct within one
        // Fixture.
        assignment->setDoorId(pickup->getId());
        assignment->setParcelPickupId(pickup->getId());
        assignment->save();
        return pickup->getId();
    }

    // Looks the pickup up again on every call, so checks made after closing, including the
    // repeated ones inside QTRY, read the stored state.
    ParcelPickupState state(int id) { return DB::ParcelPickup::findByPk(id)->getState(); }

    // The pickup's assignments, soft-deleted ones included.
    std::vector<std::unique_ptr<DB::ParcelDoorAssignment>> assignments(int id)
    {
        std::vector<std::unique_ptr<DB::ParcelDoorAssignment>> all;
        DB::ParcelPickup::findByPk(id)->getAllParcelDoorAssignmentViaParcelPickup(
            [&all](std::unique_ptr<DB::ParcelDoorAssignment> assignment) {
                all.push_back(std::move(assignment));
            },
            DB::Flags(DB::Flag::IncludeDeleted));
        return all;
    }
};

} // namespace

class TestPickupExpiry : public QObject
{
    Q_OBJECT

private slots:
    void whichAreClosed_data();
    void whichAreClosed();
    void timeoutSetting_data();
    void timeoutSetting();
    void closingGivesTheDoorsBack();
    void oneThatCannotBeClosedLeavesTheOthers();
    void timerKeepsItsPeriod();
    void timerKeepsItsPeriodWhenARunFails();
};

void TestPickupExpiry::whichAreClosed_data()
{
    QTest::addColumn<ParcelPickupState>("state");
    QTest::addColumn<int>("age");
    QTest::addColumn<bool>("closed");

    // With the 600 s timeout from pickupTimeoutSeconds() on a fresh database, 601 s is one second
    // past the limit and closes, while 599 s is one second short and does not.
    QTest::newRow("picked up 601 s ago") << ParcelPickupState::PickedUp << 601 << true;
    QTest::newRow("picked up 599 s ago") << ParcelPickupState::PickedUp << 599 << false;
    QTest::newRow("picked up with error 601 s ago") << ParcelPickupState::PickedUpError << 601 << true;
    QTest::newRow("picked up with error 599 s ago") << ParcelPickupState::PickedUpError << 599 << false;
    // States other than PickedUp and PickedUpError stay as they are even after a day, far beyond
    // any timeout.
    QTest::newRow("ready for a day") << ParcelPickupState::Ready << 86400 << false;
    QTest::newRow("new for a day") << ParcelPickupState::New << 86400 << false;
    QTest::newRow("deleted for a day") << ParcelPickupState::Deleted << 86400 << false;
    QTest::newRow("finished long ago") << ParcelPickupState::Finished << 86400 << false;
}

void TestPickupExpiry::whichAreClosed()
{
    QFETCH(ParcelPickupState, state);
    QFETCH(int, age);
    QFETCH(bool, closed);

    Fixture fixture;
    QVERIFY2(fixture.database.isValid(), qPrintable(fixture.database.errorString()));
    const int id = fixture.pickup(state, age);
    // No setting is written here, so the timeout is the 600 s fallback shown by the "absent" row.
    const PickupExpiryRun run = closeExpiredPickups(pickupTimeoutSeconds());
    QCOMPARE(run.closed, closed ? 1 : 0);
    QCOMPARE(run.failed, 0);
    // A pickup left open must keep exactly the state it was given, not merely be something other
    // than Finished.
    QCOMPARE(fixture.state(id), closed ? ParcelPickupState::Finished : state);
}

void TestPickupExpiry::timeoutSetting_data()
{
    // A null string means the key is never written, while the empty string in the last row is
    // written and still falls back to 600.
    QTest::addColumn<QString>("setting"); // null: absent
    QTest::addColumn<int>("seconds");

    QTest::newRow("absent") << QString() << 600;
    QTest::newRow("thirty") << "30" << 30;
    QTest::newRow("not a number") << "ten minutes" << 600;
    QTest::newRow("empty") << "" << 600;
}

void TestPickupExpiry::timeoutSetting()
{
    QFETCH(QString, setting);
    QFETCH(int, seconds);

    Fixture fixture;
    QVERIFY2(fixture.database.isValid(), qPrintable(fixture.database.errorString()));
    // isNull rather than isEmpty keeps the "absent" and "empty" rows apart.
    if (!setting.isNull())
        DB::Settings::setValue("parcel.pickup_timeout", setting);
    QCOMPARE(pickupTimeoutSeconds(), seconds);
}

void TestPickupExpiry::closingGivesTheDoorsBack()
{
    Fixture fixture;
    QVERIFY2(fixture.database.isValid(), qPrintable(fixture.database.errorString()));
    const int id = fixture.pickup(ParcelPickupState::PickedUp, 601);
    // A second assignment on another door shows that closing marks every assignment of the pickup,
    // not only the one the Fixture made.
    auto second = DB::ParcelDoorAssignment::create();
    second->setDoorId(77);
    second->setParcelPickupId(id);
    second->save();

    // One second of slack keeps the deleted times stamped during the call from comparing earlier
    // than this mark when clock readings are coarse.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    QCOMPARE(closeExpiredPickups(600).closed, 1);

    auto pickup = DB::ParcelPickup::findByPk(id);
    QCOMPARE(pickup->getState(), ParcelPickupState::Finished);
    const DB::ParcelPickupHistory* history = pickup->getLastHistory();
    QVERIFY(history);
    QCOMPARE(history->getState(), ParcelPickupState::Finished);
    QCOMPARE(history->getAgentType(), DB::ParcelPickupAgentType::SourceCode);

    // Marked deleted with their time, but still there.
    const auto assignments = fixture.assignments(id);
    QCOMPARE(assignments.size(), size_t(2));
    for (const auto& assignment : assignments) {
        QVERIFY(assignment->getIsDeleted());
        QVERIFY2(assignment->getDeletedAt().isValid(), "the clean-up removes by this time");
        QVERIFY(assignment->getDeletedAt() >= before);
    }
    // Raw SQL counts rows whatever their deleted flag, so both soft-deleted rows must still be
    // present.
    QCOMPARE(fixture.database.scalar("SELECT COUNT(*) FROM DoorAssignment").toInt(), 2);

    // ... so that the database's clean-up removes them once they are old enough.
    DB::Records::autoCleanUpDoorAssignments(QDateTime::currentDateTimeUtc().addSecs(1));
    QCOMPARE(fixture.database.scalar("SELECT COUNT(*) FROM DoorAssignment").toInt(), 0);
}

void TestPickupExpiry::oneThatCannotBeClosedLeavesTheOthers()
{
    Fixture fixture;
    QVERIFY2(fixture.database.isValid(), qPrintable(fixture.database.errorString()));
    const int first = fixture.pickup(ParcelPickupState::PickedUp, 700);
    const int refused = fixture.pickup(ParcelPickupState::PickedUp, 700);
    const int last = fixture.pickup(ParcelPickupState::PickedUpError, 700);
    // The trigger aborts only updates of the refused pickup's row, so its close fails inside its
    // own transaction while the other pickups' updates go through.
    fixture.database.exec(
        QStringLiteral("CREATE TRIGGER refuse_pickup BEFORE UPDATE ON ParcelPickup "
                       "WHEN OLD.Id = %1 BEGIN SELECT RAISE(ABORT, 'refused by the test'); END")
            .arg(refused));

    TestSupport::MessageCapture log;
    // Captured messages are kept out of the test output but can still be counted below.
    log.setForwarding(false);
    const PickupExpiryRun run = closeExpiredPickups(600);
    QCOMPARE(run.closed, 2);
    // The first and last pickups count as closed, and the refused one is the single failure, so
    // the run carries on past the failure instead of stopping.
    QCOMPARE(run.failed, 1);
    QCOMPARE(fixture.state(first), ParcelPickupState::Finished);
    QCOMPARE(fixture.state(last), ParcelPickupState::Finished);
    QCOMPARE(fixture.state(refused), ParcelPickupState::PickedUp);
    // Its transaction is undone: its door stays taken.
    for (const auto& assignment : fixture.assignments(refused))
        QVERIFY(!assignment->getIsDeleted());
    // Exactly one matching message shows the failure is logged once, with the refused pickup's id.
    QCOMPARE(log.messages().filter(QStringLiteral("failed to close parcel pickup %1").arg(refused)).size(),
             1);
}

void TestPickupExpiry::timerKeepsItsPeriod()
{
    Fixture fixture;
    QVERIFY2(fixture.database.isValid(), qPrintable(fixture.database.errorString()));
    const int id = fixture.pickup(ParcelPickupState::PickedUp, 601);
    // A 10 ms first delay lets the run happen quickly, after which the timer is expected to switch
    // to the one-minute period of 60000 ms.
    PickupExpiry expiry(std::chrono::milliseconds(10), std::chrono::minutes(1));
    QCOMPARE(expiry.timer().interval(), 10);
    // Allows up to 10 s for the first timed run to close the pickup before the interval is
    // checked.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.state(id), ParcelPickupState::Finished, 10000);
    QCOMPARE(expiry.timer().interval(), 60000);
    QVERIFY(expiry.timer().isActive());
}

void TestPickupExpiry::timerKeepsItsPeriodWhenARunFails()
{
    Fixture fixture;
    QVERIFY2(fixture.database.isValid(), qPrintable(fixture.database.errorString()));
    // Without the ParcelPickup table, any run fails with a database error.
    fixture.database.exec("DROP TABLE ParcelPickup");
    // A one-hour first delay keeps the timer from firing during the test, so run() is called
    // directly.
    PickupExpiry expiry(std::chrono::hours(1), std::chrono::minutes(1));
    QVERIFY_EXCEPTION_THROWN(expiry.run(), DB::BaseError);
    // Even though run() threw, the interval has already become the period and the timer stays
    // active, so a failed run does not stop later runs.
    QCOMPARE(expiry.timer().interval(), 60000);
    QVERIFY(expiry.timer().isActive());
}

QTEST_GUILESS_MAIN(TestPickupExpiry)
#include "tst_pickupexpiry.moc"
