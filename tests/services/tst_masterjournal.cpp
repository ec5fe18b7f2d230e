// The master's journal applied on a database made from the generated
// schema, through a real master on loopback: each journal in one
// transaction under the synchronisation guard (no journal rows of its own),
// the number of the last one remembered, a repeated journal harmless, an
// older one refused, a bad entry undoing the whole journal; the numbers read
// and set; the six create methods.

#include "servicerecords.h"
#include "servicerig.h"

#include "services/databasesynchronization.h"

#include "db/records/doorlock.h"
#include "db/records/lockermaintenancepin.h"
#include "db/records/lockersecuritypin.h"
#include "db/records/lockertransporterpin.h"
#include "db/records/parcelvolume.h"
#include "db/records/syncjournal.h"
#include "diagnostics/debugengine.h"
#include "support/messagecapture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <memory>

using DatabaseSynchronization::LockerComponent;

namespace {

const QString kSync = QStringLiteral("DatabaseSynchronization::sync_journal");
const QString kGet = QStringLiteral("DatabaseSynchronization::get_sync_journal_id");
const QString kSet = QStringLiteral("DatabaseSynchronization::set_sync_journal_id");
// The error object every failing journal, set or create call is expected to return; only a journal
// older than the stored number gets kRollback instead.
const QJsonObject kServerError{{"code", -32000}, {"message", "Unknown Server Error"}};
const QJsonObject kRollback{{"code", -1}, {"message", "Rollback detected. Received journal_id is lower than last one."}};

// A door as the master sends it, with every column a new door needs.
QJsonObject door(int id, const QString& number)
{
    // Priority takes the id, so door(4, "A4") carries Priority 4. The tests compare only these
    // keys, because a stored door may have more columns.
    return QJsonObject{{"Id", id},       {"Number", number}, {"Type", "Internal"}, {"Temperature", "Cold"},
                       {"Size", "Large"}, {"IsInhibited", false}, {"Priority", id}};
}

QJsonObject pin(int id, const QString& value)
{
    // UserId is 40 plus the id, so pin(3, ...) stores UserId 43, which appliesEveryTable checks.
    // Both timestamps are fixed so a stored row can be compared key for key.
    return QJsonObject{
        {"Id", id}, {"UserId", 40 + id}, {"CreatedAt", "2024-01-02 03:04:05"}, {"UpdatedAt", "2024-01-02 03:04:05"},
        {"Value", value}};
}

QJsonObject courierPin(int id, const QString& number)
{
    // The courier's Value is built from its id, so each courier PIN differs. The Number is added
    // on top of the common PIN columns.
    QJsonObject courier = pin(id, QStringLiteral("$2y$06$courier%1").arg(id));
    courier.insert("Number", number);
    return courier;
}

// The members of stored that sent names.
QJsonObject sentPart(const QJsonObject& stored, const QJsonObject& sent)
{
    // For a key that stored lacks, stored.value gives Undefined, and inserting Undefined into a
    // QJsonObject removes the key. A column that was not stored therefore drops out, and the
    // comparison with sent fails.
    QJsonObject part;
    for (auto it = sent.begin(); it != sent.end(); ++it)
        part.insert(it.key(), stored.value(it.key()));
    return part;
}

int count(ServiceRig& rig, const QString& table)
{
    // The table name goes straight into the SQL text. The tests pass only fixed table names.
    return rig.database.scalar(QStringLiteral("SELECT count(*) FROM %1").arg(table)).toInt();
}

int lastJournalId()
{
    // The bookkeeping row always has key 1. -1000 stands for "no row" and differs from every
    // number the tests store, -1 included.
    const auto row = DB::SyncJournal::findByPk(1LL);
    return row ? row->getLastJournalId() : -1000;
}

// The link authenticated, the controller made, the journal component
// serving.
struct MasterJournalRig : ServiceRig
{
    bool ready()
    {
        // The controller has to exist before the component, which is handed a reference to it. If
        // validation or connection fails, nothing further is made.
        if (!isValid() || !connect())
            return false;
        makeController();
        journal = std::make_unique<LockerComponent>(*controller, timings);
        return true;
    }
    // Releases the component in the destructor body, before any part of the ServiceRig base it
    // refers to is destroyed.
    ~MasterJournalRig() { journal.reset(); }

    // Returns the whole reply, so a test can check either its "result" or its "error" member.
    QJsonObject call(const QString& method, const QJsonValue& params) { return master.callAndWait(method, params); }

    // Stays null until ready() succeeds.
    std::unique_ptr<LockerComponent> journal;
};

} // namespace

class tst_MasterJournal : public QObject
{
    Q_OBJECT

private slots:
    // The first journal, id 0 on a locker that has applied none, stores the
    // bookkeeping row; every table of the journal is applied, nothing is
    // journaled.
    void appliesEveryTable()
    {
        MasterJournalRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        QVERIFY(!DB::SyncJournal::findByPk(1LL));
        // Taken one second early, so the SyncedAt check still holds if the stored time loses its
        // sub-second part.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);

        // One journal touches all six tables at once. Its id 0 is accepted on a locker with no
        // bookkeeping row.
        const QJsonObject journal{
            {"id", 0},
            {"Door", QJsonArray{door(3, "A3"), door(4, "A4")}},
            {"DoorLock", QJsonArray{QJsonObject{{"Id", 30}, {"DoorId", 3}, {"PhysicalAddress", "lock-3"}}}},
            {"LockerTransporterPin", QJsonArray{courierPin(1, "C-1")}},
            {"LockerSecurityPin", QJsonArray{pin(2, "$2y$06$security")}},
            {"LockerMaintenancePin", QJsonArray{pin(3, "$2y$06$maintenance")}},
            {"ParcelVolume", QJsonArray{QJsonObject{{"ParcelId", 7001}, {"Volume", "V-1"}}}},
        };
        // A journal that is applied answers with an empty object as its result.
        QCOMPARE(rig.call(kSync, journal).value("result"), QJsonValue(QJsonObject()));

        const auto row = DB::SyncJournal::findByPk(1LL);
        QVERIFY(row);
        QCOMPARE(row->getLastJournalId(), 0);
        QVERIFY(row->getSyncedAt() >= before);
        // Only the columns that were sent are compared; door 4 also carries Priority 4 from
        // door().
        QCOMPARE(sentPart(DB::Door::findByPk(4)->getPropertiesAsJson(), door(4, "A4")), door(4, "A4"));
        QCOMPARE(DB::Door::findByPk(3)->getNumber(), QStringLiteral("A3"));
        QCOMPARE(DB::DoorLock::findByPk(30)->getDoorId(), 3);
        QCOMPARE(DB::LockerTransporterPin::findByPk(1)->getNumber(), QStringLiteral("C-1"));
        QCOMPARE(DB::LockerSecurityPin::findByPk(2)->getValue(), QStringLiteral("$2y$06$security"));
        QCOMPARE(DB::LockerMaintenancePin::findByPk(3)->getUserId(), 43);
        QVERIFY(DB::ParcelVolume::findByPk(7001, QStringLiteral("V-1")));
        // No journal rows show that the master's changes went in under the guard.
        QCOMPARE(count(rig, "MainJournal"), 0);
    }

    // Each entry either deletes the row its key names (the presence of
    // "_deleted" decides, or IsDeleted true), creates it, or updates the
    // columns it carries; "_create" leaves an existing row alone.
    void entries_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<bool>("sevenExists");
        QTest::addColumn<QJsonObject>("sevenChanged");
        QTest::addColumn<bool>("eightExists");
        // Door 7 exists from journal 1, and each row sends journal 2 with its one entry. Here
        // "_deleted" is false, yet its mere presence deletes door 7.
        QTest::newRow("deletion marked false") << QJsonObject{{"Id", 7}, {"_deleted", false}} << false << QJsonObject()
                                               << false;
        QTest::newRow("deletion marked null") << QJsonObject{{"Id", 7}, {"_deleted", QJsonValue()}} << false
                                              << QJsonObject() << false;
        // Unlike "_deleted", IsDeleted is read by value.
        QTest::newRow("IsDeleted true") << QJsonObject{{"Id", 7}, {"IsDeleted", true}} << false << QJsonObject()
                                        << false;
        // IsDeleted false is a plain update. Only IsInhibited is expected to change, so IsDeleted
        // is not stored as a column.
        QTest::newRow("IsDeleted false updates") << QJsonObject{{"Id", 7}, {"IsDeleted", false}, {"IsInhibited", true}}
                                                 << true << QJsonObject{{"IsInhibited", true}} << false;
        QTest::newRow("one column") << QJsonObject{{"Id", 7}, {"IsInhibited", true}} << true
                                    << QJsonObject{{"IsInhibited", true}} << false;
        // The key only finds the row: Number becomes B7 while Id stays 7.
        QTest::newRow("key selects, never changes") << QJsonObject{{"Id", 7}, {"Number", "B7"}} << true
                                                    << QJsonObject{{"Number", "B7"}} << false;
        // "_create" on an existing door leaves its Number as it was, so nothing changes.
        QTest::newRow("create only, existing") << QJsonObject{{"Id", 7}, {"_create", true}, {"Number", "X"}} << true
                                               << QJsonObject() << false;
        QJsonObject eight = door(8, "A8");
        eight.insert("_create", true);
        // "_create" on a door that does not exist makes it.
        QTest::newRow("create only, new") << eight << true << QJsonObject() << true;
        QTest::newRow("new") << door(8, "A8") << true << QJsonObject() << true;
        // Deleting a missing door is no error: door 7 stays and the number still moves to 2.
        QTest::newRow("deleting what is not there") << QJsonObject{{"Id", 99}, {"_deleted", true}} << true
                                                    << QJsonObject() << false;
    }
    void entries()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(bool, sevenExists);
        QFETCH(QJsonObject, sevenChanged);
        QFETCH(bool, eightExists);
        MasterJournalRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        // Journal 1 lays down door 7; its snapshot below is the baseline for each row.
        QCOMPARE(rig.call(kSync, QJsonObject{{"id", 1}, {"Door", QJsonArray{door(7, "A7")}}}).value("result"),
                 QJsonValue(QJsonObject()));
        QJsonObject seven = DB::Door::findByPk(7)->getPropertiesAsJson();

        const QJsonObject reply = rig.call(kSync, QJsonObject{{"id", 2}, {"Door", QJsonArray{entry}}});
        QCOMPARE(reply.value("result"), QJsonValue(QJsonObject()));
        QCOMPARE(lastJournalId(), 2);
        const auto stored = DB::Door::findByPk(7);
        QCOMPARE(bool(stored), sevenExists);
        if (stored) {
            // Overlays the row's expected changes onto the snapshot, so the stored door must match
            // the snapshot with only those columns changed.
            for (auto it = sevenChanged.begin(); it != sevenChanged.end(); ++it)
                seven.insert(it.key(), it.value());
            QCOMPARE(stored->getPropertiesAsJson(), seven);
        }
        QCOMPARE(bool(DB::Door::findByPk(8)), eightExists);
        QCOMPARE(count(rig, "MainJournal"), 0);
    }

    // A journal applied before changes nothing again and answers with the
    // doors recorded against it.
    void repeatedJournal_data()
    {
        QTest::addColumn<QList<int>>("recorded");
        QTest::addColumn<QJsonObject>("result");
        QTest::newRow("no doors recorded") << QList<int>{} << QJsonObject();
        QTest::newRow("two doors recorded")
            << QList<int>{3, 5} << QJsonObject{{"Door", QJsonArray{QJsonObject{{"Id", 3}}, QJsonObject{{"Id", 5}}}}};
    }
    void repeatedJournal()
    {
        QFETCH(QList<int>, recorded);
        QFETCH(QJsonObject, result);
        MasterJournalRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        QCOMPARE(rig.call(kSync, QJsonObject{{"id", 4}, {"Door", QJsonArray{door(3, "A3")}}}).value("result"),
                 QJsonValue(QJsonObject()));
        // Inserts rows against bookkeeping row 1 directly, standing in for doors recorded against
        // journal 4.
        for (const int id : recorded)
            rig.database.exec(QStringLiteral("INSERT INTO SyncJournalDoor (SyncJournalId, DoorId) VALUES (1, %1)").arg(id));
        const QDateTime synced = DB::SyncJournal::findByPk(1LL)->getSyncedAt();

        // Same id 4 with a changed door 3 and a new door 9. Neither may be applied, and the reply
        // lists the recorded doors, e.g. {"Door":[{"Id":3},{"Id":5}]}.
        const QJsonObject again{{"id", 4}, {"Door", QJsonArray{door(3, "changed"), door(9, "A9")}}};
        QCOMPARE(rig.call(kSync, again).value("result"), QJsonValue(result));
        QCOMPARE(DB::Door::findByPk(3)->getNumber(), QStringLiteral("A3"));
        QVERIFY(!DB::Door::findByPk(9));
        QCOMPARE(count(rig, "SyncJournalDoor"), recorded.size());
        // An unchanged SyncedAt shows that the repeat left the bookkeeping row alone.
        QCOMPARE(DB::SyncJournal::findByPk(1LL)->getSyncedAt(), synced);

        // A newer journal clears the recorded doors.
        QCOMPARE(rig.call(kSync, QJsonObject{{"id", 5}}).value("result"), QJsonValue(QJsonObject()));
        // Journal 5 is newer than 4, so the recorded rows go.
        QCOMPARE(count(rig, "SyncJournalDoor"), 0);
        QCOMPARE(lastJournalId(), 5);
    }

    // An older journal is refused with its own error and changes nothing.
    void olderJournalRefused()
    {
        MasterJournalRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        QCOMPARE(rig.call(kSync, QJsonObject{{"id", 5}}).value("result"), QJsonValue(QJsonObject()));
        // A recorded door that must survive the refusal.
        rig.database.exec("INSERT INTO SyncJournalDoor (SyncJournalId, DoorId) VALUES (1, 2)");

        // Id 4 is below the stored 5, so the journal is refused before any of its entries is
        // applied.
        const QJsonObject reply = rig.call(kSync, QJsonObject{{"id", 4}, {"Door", QJsonArray{door(3, "A3")}}});
        QCOMPARE(reply.value("error").toObject(), kRollback);
        QVERIFY(!reply.contains("result"));
        QVERIFY(!DB::Door::findByPk(3));
        QCOMPARE(lastJournalId(), 5);
        // The refusal leaves the recorded door in place; only a newer or set number clears it.
        QCOMPARE(count(rig, "SyncJournalDoor"), 1);
    }

    // A journal that fails anywhere is undone whole: the tables before the
    // failing entry, the number and the recorded doors stay as they were.
    void badJournalUndoneWhole_data()
    {
        QTest::addColumn<QJsonValue>("journal");
        // A valid door 8 comes first in most rows, so the failure arrives after part of the
        // journal has already been applied and must be undone.
        const QJsonArray doors{door(8, "A8")};
        // DoorId is text where the lock needs a number.
        QTest::newRow("lock with a door that is no number")
            << QJsonValue(QJsonObject{{"id", 6}, {"Door", doors},
                                      {"DoorLock", QJsonArray{QJsonObject{{"Id", 1}, {"DoorId", "three"},
                                                                          {"PhysicalAddress", "lock-1"}}}}});
        // The lock entry has no Id, so no row can be selected.
        QTest::newRow("entry without its key")
            << QJsonValue(QJsonObject{{"id", 6}, {"Door", doors}, {"DoorLock", QJsonArray{QJsonObject{{"DoorId", 8}}}}});
        // The second door entry is the number 17, not an object.
        QTest::newRow("entry that is no object")
            << QJsonValue(QJsonObject{{"id", 6}, {"Door", QJsonArray{door(8, "A8"), 17}}});
        // IsDeleted is the integer 1, not a boolean.
        QTest::newRow("IsDeleted no boolean")
            << QJsonValue(QJsonObject{{"id", 6}, {"Door", QJsonArray{door(8, "A8"), QJsonObject{{"Id", 7}, {"IsDeleted", 1}}}}});
        // The ParcelVolume table comes as an object, not an array.
        QTest::newRow("table no array") << QJsonValue(QJsonObject{{"id", 6}, {"Door", doors}, {"ParcelVolume", QJsonObject()}});
        // The second entry updates the existing door 7 with a Temperature of "Hot"; door 7 must
        // come out unchanged.
        QTest::newRow("unknown name") << QJsonValue(QJsonObject{
            {"id", 6}, {"Door", QJsonArray{door(8, "A8"), QJsonObject{{"Id", 7}, {"Temperature", "Hot"}}}}});
        // Creating parcel 7002 with volume V-1, which parcel 7001 already holds from the first
        // journal, makes the whole journal fail.
        QTest::newRow("duplicate on creation")
            << QJsonValue(QJsonObject{{"id", 6},
                                      {"Door", doors},
                                      {"ParcelVolume", QJsonArray{QJsonObject{{"ParcelId", 7002}, {"Volume", "V-1"}}}}});
        // A new door that carries only its key, without the other columns a new door needs.
        QTest::newRow("new door without its columns")
            << QJsonValue(QJsonObject{{"id", 6}, {"Door", QJsonArray{door(8, "A8"), QJsonObject{{"Id", 9}}}}});
        // The journal has no id, so there is no number to check or store.
        QTest::newRow("no id") << QJsonValue(QJsonObject{{"Door", doors}});
        // The id is text, not a number.
        QTest::newRow("id no number") << QJsonValue(QJsonObject{{"id", "6"}, {"Door", doors}});
        // The id does not fit in 32 bits, so it is refused.
        QTest::newRow("id beyond 32 bits") << QJsonValue(QJsonObject{{"id", 5000000000.0}, {"Door", doors}});
        // The params are an array, not an object.
        QTest::newRow("no object") << QJsonValue(QJsonArray{QJsonObject{{"id", 6}}});
    }
    void badJournalUndoneWhole()
    {
        QFETCH(QJsonValue, journal);
        MasterJournalRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        // Journal 5 sets up the state every row must leave untouched: door 7, one parcel volume
        // and, below, one recorded door.
        const QJsonObject first{{"id", 5},
                                {"Door", QJsonArray{door(7, "A7")}},
                                {"ParcelVolume", QJsonArray{QJsonObject{{"ParcelId", 7001}, {"Volume", "V-1"}}}}};
        QCOMPARE(rig.call(kSync, first).value("result"), QJsonValue(QJsonObject()));
        rig.database.exec("INSERT INTO SyncJournalDoor (SyncJournalId, DoorId) VALUES (1, 7)");
        const QJsonObject seven = DB::Door::findByPk(7)->getPropertiesAsJson();

        TestSupport::MessageCapture capture;
        const QJsonObject reply = rig.call(kSync, journal);
        // Every bad journal in the table gets the generic server error, not the rollback error.
        QCOMPARE(reply.value("error").toObject(), kServerError);
        QCOMPARE(lastJournalId(), 5);
        QVERIFY(!DB::Door::findByPk(8));
        QCOMPARE(DB::Door::findByPk(7)->getPropertiesAsJson(), seven);
        QCOMPARE(count(rig, "SyncJournalDoor"), 1);
        QCOMPARE(count(rig, "ParcelVolume"), 1);
        QCOMPARE(count(rig, "DoorLock"), 0);
        QCOMPARE(count(rig, "MainJournal"), 0);
        // No transaction is left open after the failure.
        QCOMPARE(DB::transactionStackDepth(), 0);

        // The same journal, mended, goes through afterwards.
        QCOMPARE(rig.call(kSync, QJsonObject{{"id", 6}, {"Door", QJsonArray{door(8, "A8")}}}).value("result"),
                 QJsonValue(QJsonObject()));
        // Id 6 now goes through, which shows that the failed journal 6 never advanced the number.
        QVERIFY(DB::Door::findByPk(8));
        QCOMPARE(lastJournalId(), 6);
    }

    // A parcel volume is its key alone: an entry for one that exists
    // changes nothing, a deletion removes it.
    void parcelVolumes()
    {
        MasterJournalRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        const QJsonObject volume{{"ParcelId", 7001}, {"Volume", "V-1"}};
        // The same volume twice in one journal gives one row and no error.
        QCOMPARE(rig.call(kSync, QJsonObject{{"id", 1}, {"ParcelVolume", QJsonArray{volume, volume}}}).value("result"),
                 QJsonValue(QJsonObject()));
        QCOMPARE(count(rig, "ParcelVolume"), 1);
        QJsonObject gone = volume;
        // With "_deleted" present, the volume's two key columns are enough to remove it.
        gone.insert("_deleted", true);
        QCOMPARE(rig.call(kSync, QJsonObject{{"id", 2}, {"ParcelVolume", QJsonArray{gone}}}).value("result"),
                 QJsonValue(QJsonObject()));
        QCOMPARE(count(rig, "ParcelVolume"), 0);
    }

    // Removing a door takes what depends on it (its locks) along.
    void doorRemovedWithItsLocks()
    {
        MasterJournalRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        const QJsonObject journal{
            {"id", 1},
            {"Door", QJsonArray{door(3, "A3")}},
            {"DoorLock", QJsonArray{QJsonObject{{"Id", 30}, {"DoorId", 3}, {"PhysicalAddress", "lock-3"}}}}};
        QCOMPARE(rig.call(kSync, journal).value("result"), QJsonValue(QJsonObject()));
        QCOMPARE(count(rig, "DoorLock"), 1);
        // Deleting door 3 must also remove lock 30, which points to it.
        QCOMPARE(rig.call(kSync, QJsonObject{{"id", 2}, {"Door", QJsonArray{QJsonObject{{"Id", 3}, {"_deleted", true}}}}})
                     .value("result"),
                 QJsonValue(QJsonObject()));
        QCOMPARE(count(rig, "Door"), 0);
        // Zero locks shows that the deletion reached the row depending on the door.
        QCOMPARE(count(rig, "DoorLock"), 0);
    }

    // The number is read as stored (-1 before any), set to whatever the
    // master says, also lower, after which any higher journal goes again.
    void journalNumber()
    {
        MasterJournalRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        DebugEngine::Manager debug;
        // The evaluation function enables only the "log" category, so the component's log lines
        // reach the capture below.
        debug.set_default_enable_eval_function([](const DebugEngine::Manager::Context& context) {
            return DebugEngine::Bits(qstrcmp(context.category, "log") == 0 ? 1 : 0);
        });
        TestSupport::MessageCapture capture;
        // Before any journal the answer is -1, and reading it creates no bookkeeping row.
        QCOMPARE(rig.call(kGet, QJsonValue()).value("result"), QJsonValue(-1));
        QVERIFY(!DB::SyncJournal::findByPk(1LL));
        QVERIFY(capture.messages().contains("[DatabaseSynchronization::SyncJournal] Sent journal_id: -1"));

        QCOMPARE(rig.call(kSync, QJsonObject{{"id", 10}}).value("result"), QJsonValue(QJsonObject()));
        // A recorded door, which setting the number must clear.
        rig.database.exec("INSERT INTO SyncJournalDoor (SyncJournalId, DoorId) VALUES (1, 4)");
        QCOMPARE(rig.call(kGet, QJsonValue()).value("result"), QJsonValue(10));

        // Sets 3, below the stored 10; a lower number is taken as it is.
        const QJsonObject set = rig.call(kSet, 3);
        QVERIFY(set.contains("result"));
        // The reply carries a null result rather than none at all.
        QCOMPARE(set.value("result"), QJsonValue());
        QVERIFY(capture.messages().contains("[DatabaseSynchronization::SyncJournal] New journal_id: 3"));
        QCOMPARE(rig.call(kGet, QJsonValue()).value("result"), QJsonValue(3));
        QCOMPARE(count(rig, "SyncJournalDoor"), 0);
        // Journal 4 is accepted because it is above the set 3, even though it is below the earlier
        // 10.
        QCOMPARE(rig.call(kSync, QJsonObject{{"id", 4}}).value("result"), QJsonValue(QJsonObject()));
        QCOMPARE(lastJournalId(), 4);
    }

    // Anything but a whole number the column holds sets 0.
    void journalNumberSet_data()
    {
        QTest::addColumn<QJsonValue>("params");
        QTest::addColumn<int>("stored");
        // Each row first applies journal 50, then sets these params. A stored 0 thus shows that
        // the set replaced 50 rather than leaving it.
        QTest::newRow("whole") << QJsonValue(12) << 12;
        QTest::newRow("negative") << QJsonValue(-1) << -1;
        // 2.5 is not whole, so 0 is stored.
        QTest::newRow("fraction") << QJsonValue(2.5) << 0;
        QTest::newRow("text") << QJsonValue("12") << 0;
        QTest::newRow("null") << QJsonValue() << 0;
        // 5000000000 does not fit the column, so 0 is stored.
        QTest::newRow("beyond 32 bits") << QJsonValue(5000000000.0) << 0;
    }
    void journalNumberSet()
    {
        QFETCH(QJsonValue, params);
        QFETCH(int, stored);
        MasterJournalRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        QCOMPARE(rig.call(kSync, QJsonObject{{"id", 50}}).value("result"), QJsonValue(QJsonObject()));
        QCOMPARE(rig.call(kSet, params).value("result"), QJsonValue());
        QCOMPARE(lastJournalId(), stored);
    }

    // Each create method makes one new record as sent, under the
    // synchronisation guard, without looking at the journal number.
    void createMethods_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QJsonObject>("params");
        QTest::addColumn<QString>("table");
        QTest::newRow("door") << "create_door" << door(5, "A5") << "Door";
        QTest::newRow("lock") << "create_door_lock"
                              << QJsonObject{{"Id", 50}, {"DoorId", 5}, {"PhysicalAddress", "lock-5"}} << "DoorLock";
        QTest::newRow("courier PIN") << "create_locker_transporter_pin" << courierPin(6, "C-6")
                                     << "LockerTransporterPin";
        QTest::newRow("security PIN") << "create_locker_security_pin" << pin(7, "$2y$06$security")
                                      << "LockerSecurityPin";
        QTest::newRow("maintenance PIN") << "create_locker_maintenance_pin" << pin(8, "$2y$06$maintenance")
                                         << "LockerMaintenancePin";
        QTest::newRow("parcel volume") << "create_parcel_volume" << QJsonObject{{"ParcelId", 9}, {"Volume", "V-9"}}
                                       << "ParcelVolume";
    }
    void createMethods()
    {
        QFETCH(QString, method);
        QFETCH(QJsonObject, params);
        QFETCH(QString, table);
        MasterJournalRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        // The table rows name only the method; the master is called by its full name.
        const QString name = QStringLiteral("DatabaseSynchronization::%1").arg(method);

        const QJsonObject reply = rig.call(name, params);
        // Success is a present but null result, unlike the empty object that sync_journal returns.
        QVERIFY(reply.contains("result"));
        QCOMPARE(reply.value("result"), QJsonValue());
        QCOMPARE(count(rig, table), 1);
        QJsonObject stored;
        if (table == "Door")
            stored = DB::Door::findByPk(5)->getPropertiesAsJson();
        else if (table == "DoorLock")
            stored = DB::DoorLock::findByPk(50)->getPropertiesAsJson();
        else if (table == "LockerTransporterPin")
            stored = DB::LockerTransporterPin::findByPk(6)->getPropertiesAsJson();
        else if (table == "LockerSecurityPin")
            stored = DB::LockerSecurityPin::findByPk(7)->getPropertiesAsJson();
        else if (table == "LockerMaintenancePin")
            stored = DB::LockerMaintenancePin::findByPk(8)->getPropertiesAsJson();
        else
            stored = DB::ParcelVolume::findByPk(9, QStringLiteral("V-9"))->getPropertiesAsJson();
        QCOMPARE(sentPart(stored, params), params);
        // Create methods neither read nor write the bookkeeping row.
        QVERIFY(!DB::SyncJournal::findByPk(1LL));
        QCOMPARE(count(rig, "MainJournal"), 0);

        // The same record again: the key is taken, the first stays.
        QJsonObject changed = params;
        // Only non-key columns are altered, so the second call reuses the key. A parcel volume has
        // none of these columns and is sent unchanged.
        if (changed.contains("Number"))
            changed.insert("Number", "other");
        if (changed.contains("Value"))
            changed.insert("Value", "other");
        if (changed.contains("PhysicalAddress"))
            changed.insert("PhysicalAddress", "other");
        // The key is taken, so the call fails, the first record stays and nothing is journaled.
        QCOMPARE(rig.call(name, changed).value("error").toObject(), kServerError);
        QCOMPARE(count(rig, table), 1);
        QCOMPARE(count(rig, "MainJournal"), 0);
    }

    // Params that are no object fail a create method.
    void createNeedsAnObject()
    {
        MasterJournalRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        // The door wrapped in an array is refused; an object is required.
        QCOMPARE(rig.call("DatabaseSynchronization::create_door", QJsonArray{door(5, "A5")}).value("error").toObject(),
                 kServerError);
        QCOMPARE(count(rig, "Door"), 0);
    }

    // Outside the synchronisation guard the same door update is journaled:
    // the guard is what keeps the master's changes from going back.
    void guardKeepsTheJournalEmpty()
    {
        MasterJournalRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        QCOMPARE(rig.call(kSync, QJsonObject{{"id", 1}, {"Door", QJsonArray{door(7, "A7")}}}).value("result"),
                 QJsonValue(QJsonObject()));
        // An update through the master under the guard: still no journal rows.
        QCOMPARE(rig.call(kSync, QJsonObject{{"id", 2}, {"Door", QJsonArray{QJsonObject{{"Id", 7}, {"IsInhibited", true}}}}})
                     .value("result"),
                 QJsonValue(QJsonObject()));
        QCOMPARE(count(rig, "MainJournal"), 0);
        auto local = DB::Door::findByPk(7);
        // The same kind of change made locally, outside the guard.
        local->setIsInhibited(false);
        local->save();
        // That local save writes one journal row, which shows the guard is what kept the count at
        // 0.
        QCOMPARE(count(rig, "MainJournal"), 1);
    }
};

// Runs the tests under a core application without a GUI, which the event-driven rig calls still
// need.
QTEST_GUILESS_MAIN(tst_MasterJournal)
#include "tst_masterjournal.moc"
