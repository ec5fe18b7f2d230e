// Relations between records of different families, on a database made from
// the generated schema: the access log's pickup state, the pickup history's
// access record, and the assignment that access-log and temperature-log rows
// name. None of them cascades: the rows outlive what they name.

#include "recordtestsupport.h"

#include "db/records/access.h"
#include "db/records/dooraccesslog.h"
#include "db/records/doorassignment.h"
#include "db/records/lockertransporterpin.h"
#include "db/records/parceldoorassignment.h"
#include "db/records/parcelpickuphistory.h"
#include "db/records/parcelpickuptemperaturelog.h"

#include <QJsonObject>
#include <QtTest>

#include <memory>
#include <stdexcept>
#include <vector>

using DB::DoorAccessLog;
using DB::ParcelPickupHistory;

// Each test slot gets a fresh database in init and drops it in cleanup, so rows added by one test
// never reach the next.
class tst_RecordRelations : public QObject
{
    Q_OBJECT

private:
    // Writes the history row with raw SQL so that the access id goes in as SQL text: the default
    // literal NULL leaves the row without an access, while "30" names access record 30.
    void addHistory(int id, const QString& access = QStringLiteral("NULL"))
    {
        m_database->exec(
            QStringLiteral("INSERT INTO ParcelPickupHistory (Id, ParcelPickupId, `When`, State, AgentType, "
                           "AccessId) VALUES (%1, 5, '2024-01-01T00:00:00Z', 3, 2, %2)")
                .arg(id)
                .arg(access));
    }

    // Stores the access record as a LockerTransporterPin under the given id, so a later Access
    // lookup of that id is expected to hand back this subclass.
    static void addAccess(int id)
    {
        auto pin = DB::LockerTransporterPin::create();
        pin->setId(id);
        pin->setUserId(1);
        pin->setNumber(QStringLiteral("C-%1").arg(id));
        pin->setValue("hash");
        pin->save();
    }

    // Returns the log unsaved with only the fields the tests never vary, so each caller can set
    // its relation before saving.
    static std::unique_ptr<DoorAccessLog> newLog()
    {
        auto log = DoorAccessLog::create();
        log->setDoorId(1);
        log->setWhen(QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6), Qt::UTC));
        log->setWasRequested(true);
        log->setDidOpen(true);
        return log;
    }

    // The assignment's id is set by save, which is why callers read getId only after this returns.
    static std::unique_ptr<DB::ParcelDoorAssignment> assign(int pickup)
    {
        auto assignment = DB::ParcelDoorAssignment::create();
        assignment->setDoorId(1);
        assignment->setParcelPickupId(pickup);
        assignment->save();
        return assignment;
    }

private slots:
    void init()
    {
        m_database = std::make_unique<TestSupport::TestDatabase>();
        QVERIFY2(m_database->isValid(), qPrintable(m_database->errorString()));
    }
    void cleanup() { m_database.reset(); }

    // The access log names the pickup's history row current at the door.
    void accessLogNamesThePickupState()
    {
        addHistory(70);
        addHistory(71);
        auto log = newLog();
        // Before any pickup state is set, the object, the key and its JSON form all read as empty.
        QVERIFY(!log->getParcelPickupState());
        QVERIFY(!log->getParcelPickupStatePk());
        QVERIFY(log->getParcelPickupStatePkAsJson().isNull());
        // A JSON id of 70.8 is stored as 70, since the fraction is dropped, and setting it marks
        // the id column dirty.
        log->setParcelPickupStatePkFromJson(QJsonObject{{"Id", 70.8}});
        QCOMPARE(*log->getParcelPickupStateId(), 70);
        QVERIFY(log->dirtyParcelPickupStateId());
        log->save();

        auto other = newLog();
        other->setParcelPickupStatePk(DB::ParcelPickupHistoryPk(71));
        other->save();

        const auto loaded = DoorAccessLog::findByPk(log->getId());
        QCOMPARE(loaded->getParcelPickupState()->getId(), 70);
        QCOMPARE(*loaded->getParcelPickupStatePk(), DB::ParcelPickupHistoryPk(70));
        QCOMPARE(loaded->getParcelPickupStatePkAsJson(), QJsonValue(QJsonObject{{"Id", 70}}));
        // The association query is a cursor: next() yields the one log that names history 70 and
        // then null, so the log naming 71 is not included.
        auto via = DoorAccessLog::getAllViaParcelPickupStateAssociation(70);
        QCOMPARE(via.next()->getId(), log->getId());
        QVERIFY(!via.next());

        std::vector<int> listed;
        // The same relation, walked from the history side through a callback, finds only the log
        // that names 71.
        ParcelPickupHistory::findByPk(71)->getAllDoorAccessLogViaParcelPickupState(
            [&](std::unique_ptr<DoorAccessLog> row) { listed.push_back(row->getId()); });
        QCOMPARE(listed, std::vector<int>{other->getId()});

        // A JSON null clears the id, while a bare number that is not an object with an Id is
        // refused.
        loaded->setParcelPickupStatePkFromJson(QJsonValue(QJsonValue::Null));
        QVERIFY(!loaded->getParcelPickupStateId());
        QVERIFY_EXCEPTION_THROWN(loaded->setParcelPickupStatePkFromJson(QJsonValue(70)),
                                 std::invalid_argument);

        // The history row may go; the log keeps its number.
        m_database->exec("DELETE FROM ParcelPickupHistory WHERE Id = 71");
        // Deleting history 71 leaves the log readable: its id still reads 71, but resolving it
        // gives null.
        const auto orphan = DoorAccessLog::findByPk(other->getId());
        QCOMPARE(*orphan->getParcelPickupStateId(), 71);
        QVERIFY(!orphan->getParcelPickupState());
    }

    // The history names the access record whose PIN made the change.
    void historyNamesItsAccess()
    {
        addAccess(30);
        addHistory(70, QStringLiteral("30"));
        addHistory(71);
        const auto history = ParcelPickupHistory::findByPk(70);
        // The relation is typed as the base Access; the cast checks that the stored record comes
        // back as the PIN subclass.
        QVERIFY(qobject_cast<DB::LockerTransporterPin*>(history->getAccess().get()));
        QCOMPARE(*history->getAccessPk(), DB::AccessPk(30));
        QCOMPARE(history->getAccessPkAsJson(), QJsonValue(QJsonObject{{"Id", 30}}));

        const auto without = ParcelPickupHistory::findByPk(71);
        QVERIFY(!without->getAccess());
        QVERIFY(!without->getAccessPk());
        QVERIFY(without->getAccessPkAsJson().isNull());
        // Setting the key from JSON and then assigning an empty key shows the relation can be set
        // and cleared on a row loaded without one.
        without->setAccessPkFromJson(QJsonObject{{"Id", 30}});
        QCOMPARE(*without->getAccessId(), 30);
        without->setAccessPk({});
        QVERIFY(!without->getAccessId());

        // Only history 70 names access 30, so the cursor ends after one row, and the callback walk
        // from the access side agrees.
        auto via = ParcelPickupHistory::getAllViaAccessAssociation(30);
        QCOMPARE(via.next()->getId(), 70);
        QVERIFY(!via.next());
        std::vector<int> listed;
        DB::Access::findByPk(30)->getAllParcelPickupHistoryViaAccess(
            [&](std::unique_ptr<ParcelPickupHistory> row) { listed.push_back(row->getId()); });
        QCOMPARE(listed, std::vector<int>{70});

        // An access record's removal leaves the history as it was.
        DB::Access::findByPk(30)->remove();
        // After the access record is removed, the history keeps 30 as its id, but the relation
        // resolves to nothing.
        const auto kept = ParcelPickupHistory::findByPk(70);
        QCOMPARE(*kept->getAccessId(), 30);
        QVERIFY(!kept->getAccess());
    }

    // Access-log and temperature-log rows name an assignment, which the
    // root's loader hands out as its kind; soft-deleted ones when asked.
    void logsNameTheirAssignment()
    {
        addHistory(70);
        auto assignment = assign(7);
        auto log = newLog();
        log->setDoorAssignmentPk(DB::DoorAssignmentPk(assignment->getId()));
        log->save();
        auto temperature = DB::ParcelPickupTemperatureLog::create();
        temperature->setParcelPickupHistoryId(70);
        temperature->setDoorAssignmentPk(DB::DoorAssignmentPk(assignment->getId()));
        temperature->setTemperature(4.5f);
        temperature->save();

        // The log's relation is typed as the base DoorAssignment; the cast shows the loader
        // returns the ParcelDoorAssignment kind with its pickup id 7.
        auto named = DoorAccessLog::findByPk(log->getId())->getDoorAssignment();
        QCOMPARE(qobject_cast<DB::ParcelDoorAssignment*>(named.get())->getParcelPickupId(), 7);
        QCOMPARE(temperature->getDoorAssignment()->getId(), assignment->getId());
        QCOMPARE(DoorAccessLog::findByDoorAssignment(DB::DoorAssignmentPk(assignment->getId()))->getId(),
                 log->getId());

        // From the root type, each log family is listed through its own callback walk, and each
        // finds the one row saved above.
        const auto root = DB::DoorAssignment::findByPk(assignment->getId());
        std::vector<int> logs;
        root->getAllDoorAccessLogViaDoorAssignment(
            [&](std::unique_ptr<DoorAccessLog> row) { logs.push_back(row->getId()); });
        QCOMPARE(logs, std::vector<int>{log->getId()});
        std::vector<float> temperatures;
        root->getAllParcelPickupTemperatureLogViaDoorAssignment(
            [&](std::unique_ptr<DB::ParcelPickupTemperatureLog> row) {
                temperatures.push_back(row->getTemperature());
            });
        QCOMPARE(temperatures, std::vector<float>{4.5f});

        // The default removal hides the assignment from plain lookups, though IncludeDeleted still
        // finds it; a HARD removal makes it unreachable even with that flag.
        assignment->remove();
        QVERIFY(!log->getDoorAssignment());
        QVERIFY(log->getDoorAssignment(DB::Flag::IncludeDeleted));
        assignment->remove(DB::RemoveMode::HARD);
        QVERIFY(!log->getDoorAssignment(DB::Flag::IncludeDeleted));
        QVERIFY(!temperature->getDoorAssignment(DB::Flag::IncludeDeleted));
        // Both logs survive the hard removal and still hold the removed assignment's id.
        QCOMPARE(RecordTest::count(*m_database, "DoorAccessLog"), 1LL);
        QCOMPARE(RecordTest::count(*m_database, "ParcelPickupTemperatureLog"), 1LL);
        QCOMPARE(*DoorAccessLog::findByPk(log->getId())->getDoorAssignmentId(), assignment->getId());
    }

private:
    std::unique_ptr<TestSupport::TestDatabase> m_database;
};

QTEST_GUILESS_MAIN(tst_RecordRelations)
#include "tst_recordrelations.moc"
