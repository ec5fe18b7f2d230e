// The master's resets of the locker's data and its restore of the parcels,
// through a real master on loopback on a database made from the generated
// schema: the journal component's reset empties its tables and sets their
// sequences, the parcel component's empties the one-time codes, both leave
// the statements done before a failure; the restore stores pickups as the
// master keeps them and the rest through the records, all or nothing.

#include "servicerecords.h"
#include "servicerig.h"

#include "services/databasesynchronization.h"
#include "services/parcelmanager.h"

#include "db/keyvalue.h"
#include "db/records/mainjournal.h"
#include "support/messagecapture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <map>
#include <memory>

// The sequences a reset sets, by table.
using Sequences = QMap<QString, int>;

namespace {

// The method names the master calls on the locker over the link. The journal component answers the
// first; the parcel component answers the other two.
const QString kJournalReset = QStringLiteral("DatabaseSynchronization::do_init_reset");
const QString kParcelReset = QStringLiteral("ParcelManager::do_init_reset");
const QString kRestore = QStringLiteral("ParcelManager::do_init_data");
// The error the tests expect when the new-pickup call or the restore fails. The resets fail with
// code 0 and their own messages instead.
const QJsonObject kServerError{{"code", -32000}, {"message", "Unknown Server Error"}};

// The tables the journal component's reset empties, in its order.
const QStringList kResetTables{
    "Door",
    "DoorLock",
    "DoorAssignment",
    "DoorTemperature",
    "DoorAccessLog",
    "Access",
    "LockerTransporterPin",
    "LockerSecurityPin",
    "LockerMaintenancePin",
    "ParcelVolume",
    "ParcelPickup",
    "ParcelPickupHistory",
    "ParcelPickupTemperatureLog",
    "ParcelDoorAssignment",
    "MainJournal",
    "MainJournalDoor",
    "MainJournalDoorAccessLog",
    "MainJournalParcelPickup",
    "MainJournalParcelPickupHistory",
    "MainJournalParcelPickupTemperatureLog",
    "MainJournalParcelDoorAssignment",
    "SyncJournal",
};

// Tables with a sequence of their own that the reset sets from its params.
const QStringList kSequenced{"DoorAssignment",  "DoorTemperature",     "DoorAccessLog",
                             "ParcelPickup",    "ParcelPickupHistory", "ParcelPickupTemperatureLog"};

// Tables the reset leaves alone.
const QStringList kKeptTables{"Event", "ParcelOTP", "SyncJournalDoor"};

// A pickup as the master restores it, with every column the table needs.
QJsonObject pickupEntry(int id, int parcelId, const QString& state = QStringLiteral("New"))
{
    // Fills every column the table needs: Number is N followed by the Id, the payment fields are
    // null and both times are fixed. So pickupEntry(45, 9045, "PickedUp") gives Number N45 with
    // state PickedUp.
    return QJsonObject{{"Id", id},
                       {"ParcelId", parcelId},
                       {"Number", QStringLiteral("N%1").arg(id)},
                       {"State", state},
                       {"PaymentStatus", QJsonValue()},
                       {"PaymentAmount", QJsonValue()},
                       {"CreatedAt", "2024-03-05 14:30:15"},
                       {"UpdatedAt", "2024-03-05 14:30:15"}};
}

// ServiceRig plus the two components whose methods the master calls in these tests.
struct ResetRig : ServiceRig
{
    // False when the rig could not be built or the link did not authenticate. The controller is
    // made before the components because both are built on it.
    bool ready()
    {
        if (!isValid() || !connect())
            return false;
        makeController();
        journal = std::make_unique<DatabaseSynchronization::LockerComponent>(*controller, timings);
        parcels = std::make_unique<ParcelManager::LockerComponent>(*controller);
        return true;
    }
    // The journal component goes first: before the parcel component, and before the base
    // destructor drops the controller it was built on.
    ~ResetRig() { journal.reset(); }

    int count(const QString& table)
    {
        // The table name is pasted into the SQL, so it takes only this file's fixed table names.
        return database.scalar(QStringLiteral("SELECT count(*) FROM `%1`").arg(table)).toInt();
    }
    // The table's sequence, or -1 when it has no sequence row.
    qint64 sequence(const QString& table)
    {
        // sqlite_sequence holds a row for an AUTOINCREMENT table once that table has handed out a
        // key. Without such a row the scalar is invalid and -1 comes back.
        const QVariant value = database.scalar(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = '%1'").arg(table));
        return value.isValid() ? value.toLongLong() : -1;
    }

    // A row in every table of the reset and in those it keeps; sequences
    // beyond 1 where the records count them.
    void fill()
    {
        const int door = ServiceRecords::addDoor(1);
        {
            // Saved a second time as inhibited, since a door writes a journal entry only when it
            // is updated.
            auto changed = DB::Door::findByPk(door);
            changed->setIsInhibited(true);
            changed->save();
        }
        // Two pickups and, below, two assignments push those sequences past 1.
        ServiceRecords::addPickup(7000);
        const int pickup = ServiceRecords::addPickup(7001);
        const int history = ServiceRecords::latestHistory(pickup);
        ServiceRecords::addAssignment(door, pickup);
        const int assignment = ServiceRecords::addAssignment(door, pickup);
        ServiceRecords::addAccessLog(door);
        ServiceRecords::addTemperatureLog(history, assignment, 4.5f);
        const QString when = QStringLiteral("'2024-01-01 00:00:00'");
        // Rows for the tables that have no record here, plus one in each kept table. The loop
        // after this fills the per-kind journal tables: the pattern needs a character after
        // MainJournal, so that table itself is left to the records, and INSERT OR IGNORE skips a
        // table where the records already used key 1.
        for (const QString& statement : {
                 QStringLiteral("INSERT INTO DoorLock VALUES (1, %1, 'L1')").arg(door),
                 QStringLiteral("INSERT INTO DoorTemperature (PhysicalAddress, Value, `When`) VALUES ('L1', 5, %1)").arg(when),
                 QStringLiteral("INSERT INTO Access VALUES (1, 1, 41, %1, %1)").arg(when),
                 QStringLiteral("INSERT INTO LockerTransporterPin VALUES (1, 'C1', 'h1')"),
                 QStringLiteral("INSERT INTO LockerSecurityPin VALUES (2, 'h2')"),
                 QStringLiteral("INSERT INTO LockerMaintenancePin VALUES (3, 'h3')"),
                 QStringLiteral("INSERT INTO ParcelVolume VALUES (7001, 'V1')"),
                 QStringLiteral("INSERT INTO SyncJournal VALUES (1, 12, NULL)"),
                 QStringLiteral("INSERT INTO Event (Type, CreatedAt, UpdatedAt) VALUES (1, %1, %1)").arg(when),
                 QStringLiteral("INSERT INTO ParcelOTP VALUES (7001, x'0102')"),
                 QStringLiteral("INSERT INTO SyncJournalDoor VALUES (1, %1)").arg(door),
             })
            database.exec(statement);
        // Whatever the records journal, every journal table holds a row.
        for (const QString& table : kResetTables.filter(QRegularExpression("^MainJournal.")))
            database.exec(QStringLiteral("INSERT OR IGNORE INTO `%1` VALUES (1, 1)").arg(table));
        // Set to 3 so the tests can see a reset write 0 here and a failed reset leave 3.
        DB::Settings::setValue(QStringLiteral("LastMainJournalId"), QStringLiteral("3"));
    }

    // Made by ready(), not by the constructor, so a test can fill the database before the journal
    // component reads it.
    std::unique_ptr<DatabaseSynchronization::LockerComponent> journal;
    std::unique_ptr<ParcelManager::LockerComponent> parcels;
};

} // namespace

class tst_DataReset : public QObject
{
    Q_OBJECT

private slots:
    // The journal component's reset empties its 22 tables and nothing else,
    // sets the sequences its params name (anything but a whole number counts
    // as 0) and restarts the journal, whose known bounds and accepted entry
    // go back to 0.
    void journalReset_data()
    {
        // Rows cover one named sequence, every sequence plus two that are set apart, values that
        // are not whole numbers, and params that are not an object. Sequences holds only what the
        // kSequenced tables end with; unnamed ones end at 0.
        QTest::addColumn<QJsonValue>("params");
        QTest::addColumn<Sequences>("sequences");
        QTest::newRow("empty") << QJsonValue(QJsonObject()) << Sequences{};
        QTest::newRow("pickups from 500") << QJsonValue(QJsonObject{{"ParcelPickup", 500}})
                                          << Sequences{{"ParcelPickup", 500}};
        QTest::newRow("every sequence")
            << QJsonValue(QJsonObject{{"DoorAssignment", 10},
                                      {"DoorTemperature", 20},
                                      {"DoorAccessLog", 30},
                                      {"ParcelPickup", 40},
                                      {"ParcelPickupHistory", 50},
                                      {"ParcelPickupTemperatureLog", 60},
                                      {"ParcelDoorAssignment", 70},
                                      {"MainJournal", 80}})
            << Sequences{{"DoorAssignment", 10},      {"DoorTemperature", 20},
                                  {"DoorAccessLog", 30},       {"ParcelPickup", 40},
                                  {"ParcelPickupHistory", 50}, {"ParcelPickupTemperatureLog", 60}};
        QTest::newRow("no whole numbers")
            << QJsonValue(QJsonObject{{"ParcelPickup", 2.5}, {"DoorAccessLog", "30"}, {"DoorAssignment", QJsonValue()}})
            << Sequences{};
        QTest::newRow("no object") << QJsonValue(QJsonArray{500}) << Sequences{};
        QTest::newRow("null") << QJsonValue() << Sequences{};
    }
    void journalReset()
    {
        QFETCH(QJsonValue, params);
        QFETCH(Sequences, sequences);
        ResetRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        // Before the component, which reads the journal's bounds once.
        rig.fill();
        QVERIFY(rig.ready());
        // Before the call, every table has a row and every counted sequence is above 0, so both
        // the emptying and the resetting can be seen.
        for (const QString& table : kResetTables + kKeptTables)
            QVERIFY2(rig.count(table) > 0, qPrintable(table));
        for (const QString& table : kSequenced)
            QVERIFY2(rig.sequence(table) > 0, qPrintable(table));
        // The journal component knows the entries.
        QVERIFY(rig.journal->bounds().largestKnown > 0);
        QCOMPARE(rig.journal->bounds().smallest, 1LL);

        // Captures messages from here on, so only the reset's messages are compared below.
        TestSupport::MessageCapture capture;
        const QJsonObject reply = rig.master.callAndWait(kJournalReset, params);
        QVERIFY2(reply.contains("result"), qPrintable(QJsonDocument(reply).toJson()));
        // A successful reset answers with a null result.
        QCOMPARE(reply.value("result"), QJsonValue());

        for (const QString& table : kResetTables)
            QVERIFY2(rig.count(table) == 0, qPrintable(table));
        for (const QString& table : kKeptTables)
            QVERIFY2(rig.count(table) == 1, qPrintable(table));
        // With value(table, 0), a table the params leave out, or name without a whole number, ends
        // at 0. With "pickups from 500", ParcelPickup ends at 500 and the other five at 0.
        for (const QString& table : kSequenced)
            QVERIFY2(rig.sequence(table) == sequences.value(table, 0), qPrintable(table));
        // Set apart: it has no sequence row of its own, and gets none.
        QCOMPARE(rig.sequence("ParcelDoorAssignment"), -1LL);
        // MainJournal keeps its sequence row, but at 0 whatever the params say, as the 80 in the
        // every-sequence row shows.
        QCOMPARE(rig.sequence("MainJournal"), 0LL);
        QCOMPARE(DB::Settings::getValue("LastMainJournalId", "absent"), QStringLiteral("0"));
        QCOMPARE(rig.journal->bounds().smallest, 0LL);
        QCOMPARE(rig.journal->bounds().largestKnown, 0LL);

        // Each statement logged before it ran; the journal's own sequence
        // quietly.
        QStringList statements;
        // The expected log is each DELETE in table order, followed by the UPDATE for the six
        // sequenced tables and for ParcelDoorAssignment. That makes 22 deletes and 7 updates, 29
        // messages in all, with none for MainJournal's sequence.
        for (const QString& table : kResetTables) {
            statements << QStringLiteral("[INIT] DELETE FROM `%1`").arg(table);
            if (kSequenced.contains(table) || table == "ParcelDoorAssignment")
                statements << "[INIT] UPDATE sqlite_sequence SET seq = :seq WHERE name = :name";
        }
        // Compared as a whole list, so both order and count matter.
        QCOMPARE(capture.messages(QtCriticalMsg), statements);

        // The master has applied no journal of the locker's; the next local
        // entries count from the master's numbers.
        QCOMPARE(rig.master.callAndWait("DatabaseSynchronization::get_sync_journal_id").value("result"), QJsonValue(-1));
        // The next pickup takes the next key: 501 after "pickups from 500", and 1 after a reset
        // that set no sequence. Its history row follows the same rule.
        const int pickup = ServiceRecords::addPickup(8000);
        QCOMPARE(pickup, sequences.value("ParcelPickup", 0) + 1);
        QCOMPARE(ServiceRecords::latestHistory(pickup), sequences.value("ParcelPickupHistory", 0) + 1);
        // The journal restarts at 1. The component catches up with the new entries in later turns
        // of the event loop, hence the waiting compare.
        QCOMPARE(DB::MainJournal::getMinimumId(), 1LL);
        QTRY_COMPARE(rig.journal->bounds().largestKnown, DB::MainJournal::getMaximumId());
    }

    // A statement that fails ends the reset with error 0; the tables emptied
    // before stay empty, the rest and the journal's bookkeeping stay as
    // they were.
    void journalResetFailure()
    {
        // Here the database is filled after the components exist, so the waiting check below lets
        // the journal component learn the entries before its bounds are taken.
        ResetRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        rig.fill();
        // Aborts every delete on ParcelPickup, which is the eleventh table of the reset.
        rig.database.exec("CREATE TRIGGER keep_pickups BEFORE DELETE ON ParcelPickup "
                          "BEGIN SELECT RAISE(ABORT, 'pickups kept'); END");
        QTRY_VERIFY(rig.journal->bounds().largestKnown > 0);
        const auto bounds = rig.journal->bounds();
        const qint64 pickupSequence = rig.sequence("ParcelPickup");

        const QJsonObject reply = rig.master.callAndWait(kJournalReset, QJsonObject{{"ParcelPickup", 500}});
        QCOMPARE(reply.value("error").toObject(), (QJsonObject{{"code", 0}, {"message", "Error deletting rows"}}));
        // failed is 10. The ten tables before ParcelPickup must be empty, while ParcelPickup and
        // the eleven tables after it must still hold rows, so the reset stopped at the failing
        // statement.
        const int failed = kResetTables.indexOf("ParcelPickup");
        for (int i = 0; i < kResetTables.size(); ++i) {
            const QString& table = kResetTables.at(i);
            QVERIFY2((rig.count(table) == 0) == (i < failed), qPrintable(table));
        }
        // The 500 that the params asked for was not applied to ParcelPickup's sequence.
        QCOMPARE(rig.sequence("ParcelPickup"), pickupSequence);
        QCOMPARE(DB::Settings::getValue("LastMainJournalId", "absent"), QStringLiteral("3"));
        QCOMPARE(rig.journal->bounds().smallest, bounds.smallest);
        QCOMPARE(rig.journal->bounds().largestKnown, bounds.largestKnown);

        // The master tries again once the cause is gone.
        rig.database.exec("DROP TRIGGER keep_pickups");
        // Emptying tables that are already empty succeeds, so the retry completes and then applies
        // the 500.
        QCOMPARE(rig.master.callAndWait(kJournalReset, QJsonObject{{"ParcelPickup", 500}}).value("result"), QJsonValue());
        for (const QString& table : kResetTables)
            QVERIFY2(rig.count(table) == 0, qPrintable(table));
        QCOMPARE(rig.sequence("ParcelPickup"), 500LL);
    }

    // A sequence value past the range of its table's key is refused with
    // the reset's error before anything is emptied. At the column's last
    // key the reset is taken, and the master's next parcel, which would
    // need the key past it, is refused and stores nothing.
    void journalResetBeyondTheKey_data()
    {
        QTest::addColumn<QJsonValue>("params");
        QTest::addColumn<bool>("refused");
        // 2147483647 is the largest signed 32-bit value and -2147483648 the smallest. The refused
        // rows step one past either end, or far past it, and the second row pairs a bad value with
        // a good one.
        QTest::newRow("pickups past 32 bits") << QJsonValue(QJsonObject{{"ParcelPickup", 2147483648.0}}) << true;
        QTest::newRow("access log far past 32 bits")
            << QJsonValue(QJsonObject{{"ParcelPickup", 10}, {"DoorAccessLog", 5000000000.0}}) << true;
        QTest::newRow("assignments below the column") << QJsonValue(QJsonObject{{"DoorAssignment", -2147483649.0}})
                                                      << true;
        QTest::newRow("pickups at the column's last key") << QJsonValue(QJsonObject{{"ParcelPickup", 2147483647.0}})
                                                          << false;
    }
    void journalResetBeyondTheKey()
    {
        QFETCH(QJsonValue, params);
        QFETCH(bool, refused);
        ResetRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.fill();
        QVERIFY(rig.ready());
        const qint64 pickupSequence = rig.sequence("ParcelPickup");

        TestSupport::MessageCapture capture;
        const QJsonObject reply = rig.master.callAndWait(kJournalReset, params);
        // Refused means one critical message and no DELETE logged, every table still full, and the
        // sequence and last journal Id unchanged. The range check therefore runs before the first
        // statement, even when another value is good.
        if (refused) {
            QCOMPARE(reply.value("error").toObject(), (QJsonObject{{"code", 0}, {"message", "Error deletting rows"}}));
            QCOMPARE(capture.messages(QtCriticalMsg).size(), 1);
            QVERIFY2(capture.messages(QtCriticalMsg).first().startsWith("[INIT] Sequence value out of the key range of "),
                     qPrintable(capture.messages(QtCriticalMsg).first()));
            for (const QString& table : kResetTables)
                QVERIFY2(rig.count(table) > 0, qPrintable(table));
            QCOMPARE(rig.sequence("ParcelPickup"), pickupSequence);
            QCOMPARE(DB::Settings::getValue("LastMainJournalId", "absent"), QStringLiteral("3"));
            return;
        }
        QCOMPARE(reply.value("result"), QJsonValue());
        QVERIFY(reply.contains("result"));
        // Accepted at the last key itself.
        QCOMPARE(rig.sequence("ParcelPickup"), 2147483647LL);

        // The next pickup would need key 2147483648. The call fails with the server error and
        // leaves no pickup, history or journal rows, all of which the reset had emptied.
        const QJsonObject announced = rig.master.callAndWait(
            QStringLiteral("ParcelManager::new_parcel_pickup"),
            QJsonObject{{"ParcelId", 7001}, {"Number", "N-7001"}, {"PaymentStatus", QJsonValue()}, {"PaymentAmount", QJsonValue()}});
        QCOMPARE(announced.value("error").toObject(), kServerError);
        for (const char* table : {"ParcelPickup", "ParcelPickupHistory", "MainJournal", "MainJournalParcelPickup"})
            QVERIFY2(rig.count(table) == 0, table);
    }

    // The parcel component's reset empties the one-time codes alone,
    // whatever its params.
    void parcelReset()
    {
        ResetRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        rig.fill();
        // A second code, so there are two rows to delete.
        rig.database.exec("INSERT INTO ParcelOTP VALUES (7002, x'03')");

        TestSupport::MessageCapture capture;
        // The params name ParcelOTP with a number; the reset ignores them.
        const QJsonObject reply = rig.master.callAndWait(kParcelReset, QJsonObject{{"ParcelOTP", 5}});
        QCOMPARE(reply.value("result"), QJsonValue());
        QVERIFY(reply.contains("result"));
        QCOMPARE(rig.count("ParcelOTP"), 0);
        // Every other table of the reset, and every kept table, still holds its rows.
        for (const QString& table : kResetTables + kKeptTables) {
            if (table != "ParcelOTP")
                QVERIFY2(rig.count(table) > 0, qPrintable(table));
        }
        // The component logs its one statement under its own prefix.
        QCOMPARE(capture.messages(QtCriticalMsg), QStringList{"[ParcelManager::INIT] DELETE FROM `ParcelOTP`"});
    }

    void parcelResetFailure()
    {
        ResetRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        rig.fill();
        // The trigger makes the delete fail, so the component answers with its own error and logs
        // the failure, and the one code from fill() stays.
        rig.database.exec("CREATE TRIGGER keep_codes BEFORE DELETE ON ParcelOTP "
                          "BEGIN SELECT RAISE(ABORT, 'codes kept'); END");
        TestSupport::MessageCapture capture;
        const QJsonObject reply = rig.master.callAndWait(kParcelReset);
        QCOMPARE(reply.value("error").toObject(),
                 (QJsonObject{{"code", 0}, {"message", "Error while deleting records"}}));
        QVERIFY(capture.messages(QtCriticalMsg).contains("[ParcelManager::INIT] Failed to delete records"));
        QCOMPARE(rig.count("ParcelOTP"), 1);
    }

    // The restore stores the pickups as the master keeps them, with their
    // Ids and times and nothing journaled; history rows, assignments and
    // temperature logs go through the records, journal entries included.
    void restore()
    {
        ResetRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        const int door = ServiceRecords::addDoor(1);
        // The journal is emptied before the call, so the counts below hold only what the restore
        // wrote.
        rig.database.exec("DELETE FROM MainJournal");
        // One pickup with every field set and one from pickupEntry. The history row, the
        // assignment and the temperature log all hang off pickup 41 and the door made above.
        const QJsonObject params{
            {"ParcelPickup",
             QJsonArray{QJsonObject{{"Id", 41},
                                    {"ParcelId", 9041},
                                    {"Number", "N41"},
                                    {"State", "Ready"},
                                    {"PaymentStatus", "Pending"},
                                    {"PaymentAmount", "12.50"},
                                    {"CreatedAt", "2024-03-05 14:30:15"},
                                    {"UpdatedAt", "2024-03-06 08:00:00"}},
                        pickupEntry(45, 9045, "PickedUp")}},
            {"ParcelPickupHistory",
             QJsonArray{QJsonObject{{"Id", 300},
                                    {"ParcelPickupId", 41},
                                    {"When", "2024-03-05 14:30:15"},
                                    {"State", "Ready"},
                                    {"PaymentStatus", "Pending"},
                                    {"AgentType", "SourceCode"},
                                    {"AccessId", QJsonValue()}}}},
            {"ParcelDoorAssignment",
             QJsonArray{QJsonObject{{"Id", 77},
                                    {"DoorId", door},
                                    {"IsDeleted", false},
                                    {"CreatedAt", "2024-03-05 14:30:15"},
                                    {"UpdatedAt", "2024-03-05 14:30:15"},
                                    {"DeletedAt", QJsonValue()},
                                    {"ParcelPickupId", 41}}}},
            {"ParcelPickupTemperatureLog",
             QJsonArray{QJsonObject{{"Id", 900}, {"ParcelPickupHistoryId", 300}, {"DoorAssignmentId", 77}, {"Temperature", 3.5}}}},
        };

        const QJsonObject reply = rig.master.callAndWait(kRestore, params);
        QVERIFY2(reply.contains("result"), qPrintable(QJsonDocument(reply).toJson()));
        QCOMPARE(reply.value("result"), QJsonValue());

        // Pickup 41 keeps the master's Id, fields and both times, which read back as UTC.
        const auto first = DB::ParcelPickup::findByPk(41);
        QVERIFY(first);
        QCOMPARE(first->getParcelId(), 9041);
        QCOMPARE(first->getNumber(), QStringLiteral("N41"));
        QCOMPARE(first->getState(), DB::ParcelPickupState::Ready);
        QCOMPARE(first->getPaymentStatus(), DB::optional<DB::PaymentStatus>(DB::PaymentStatus::Pending));
        QCOMPARE(first->getPaymentAmount(), QStringLiteral("12.50"));
        QCOMPARE(first->getCreatedAt(), QDateTime(QDate(2024, 3, 5), QTime(14, 30, 15), Qt::UTC));
        QCOMPARE(first->getUpdatedAt(), QDateTime(QDate(2024, 3, 6), QTime(8, 0), Qt::UTC));
        // PickedUp is stored as the number 7, and the null payment fields stay NULL.
        QCOMPARE(rig.database.scalar("SELECT State FROM ParcelPickup WHERE Id = 45").toInt(), 7);
        for (const char* column : {"PaymentStatus", "PaymentAmount"})
            QVERIFY2(rig.database.scalar(QStringLiteral("SELECT %1 FROM ParcelPickup WHERE Id = 45").arg(column)).isNull(),
                     column);

        QCOMPARE(rig.count("ParcelPickupHistory"), 1);
        QCOMPARE(rig.database.scalar("SELECT ParcelPickupId FROM ParcelPickupHistory WHERE Id = 300").toInt(), 41);
        // The assignment's Id 77 goes to DoorAssignment together with the door, and
        // ParcelDoorAssignment ties it to pickup 41 through RefDoorAssignmentId.
        QCOMPARE(rig.database.scalar("SELECT DoorId FROM DoorAssignment WHERE Id = 77").toInt(), door);
        QCOMPARE(rig.database.scalar("SELECT ParcelPickupId FROM ParcelDoorAssignment WHERE RefDoorAssignmentId = 77").toInt(),
                 41);
        QCOMPARE(rig.database.scalar("SELECT Temperature FROM ParcelPickupTemperatureLog WHERE Id = 900").toDouble(), 3.5);

        // Journaled like local changes, but not the pickups.
        QCOMPARE(rig.count("MainJournalParcelPickup"), 0);
        QCOMPARE(rig.count("MainJournalParcelPickupHistory"), 1);
        QCOMPARE(rig.count("MainJournalParcelPickupTemperatureLog"), 1);
        // At least one entry each for the history row and the temperature log; the assignment's
        // own entries are not counted exactly.
        QVERIFY(rig.count("MainJournal") >= 2);
    }

    // The times of a restored pickup: a date, then after any one character
    // a time of seconds, minutes or the hour alone; a date alone is
    // midnight. Any other text, or a value that is no text, fails the whole
    // restore.
    void restoredTimes_data()
    {
        QTest::addColumn<QJsonValue>("createdAt");
        QTest::addColumn<QDateTime>("stored");
        const QDate day(2024, 3, 5);
        // The last three rows have a null stored time, which marks a restore that must fail.
        QTest::newRow("date alone") << QJsonValue("2024-03-05") << QDateTime(day, QTime(0, 0), Qt::UTC);
        QTest::newRow("blank and hour") << QJsonValue("2024-03-05 14") << QDateTime(day, QTime(14, 0), Qt::UTC);
        QTest::newRow("T and hour") << QJsonValue("2024-03-05T14") << QDateTime(day, QTime(14, 0), Qt::UTC);
        QTest::newRow("minutes") << QJsonValue("2024-03-05 14:30") << QDateTime(day, QTime(14, 30), Qt::UTC);
        // The +02:00 offset is dropped, not applied: 14:30:15 is stored as 14:30:15 UTC.
        QTest::newRow("seconds, zone ignored")
            << QJsonValue("2024-03-05T14:30:15+02:00") << QDateTime(day, QTime(14, 30, 15), Qt::UTC);
        // Month and day must be two digits each.
        QTest::newRow("date not padded") << QJsonValue("2024-3-5 14:30") << QDateTime();
        QTest::newRow("no time after the date") << QJsonValue("2024-03-05 noon") << QDateTime();
        // A number is not text, even one that reads as a date.
        QTest::newRow("no text") << QJsonValue(20240305) << QDateTime();
    }
    void restoredTimes()
    {
        QFETCH(QJsonValue, createdAt);
        QFETCH(QDateTime, stored);
        ResetRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        // Only CreatedAt differs from a valid entry, so any failure comes from the time alone, and
        // it must leave no pickup row.
        QJsonObject pickup = pickupEntry(41, 9041);
        pickup.insert("CreatedAt", createdAt);
        const QJsonObject reply = rig.master.callAndWait(kRestore, QJsonObject{{"ParcelPickup", QJsonArray{pickup}}});
        if (stored.isNull()) {
            QCOMPARE(reply.value("error").toObject(), kServerError);
            QCOMPARE(rig.count("ParcelPickup"), 0);
            return;
        }
        QCOMPARE(reply.value("result"), QJsonValue());
        QVERIFY(reply.contains("result"));
        QCOMPARE(DB::ParcelPickup::findByPk(41)->getCreatedAt(), stored);
    }

    // One bad entry anywhere fails the whole restore: nothing of it stays,
    // neither rows nor journal entries.
    void restoreAllOrNothing_data()
    {
        QTest::addColumn<QJsonObject>("params");
        // Most rows put a good entry before the bad one, so a restore that stored entries as it
        // went would leave rows behind.
        const QJsonObject good = pickupEntry(41, 9041);
        const QJsonObject history{{"Id", 300},         {"ParcelPickupId", 41},   {"When", "2024-03-05 14:30:15"},
                                  {"State", "New"},     {"AgentType", "SourceCode"}};
        QJsonObject noId = good;
        noId.remove("Id");
        // noId otherwise differs from good only in ParcelId and Number, so the missing Id is the
        // only fault.
        noId.insert("ParcelId", 9042);
        noId.insert("Number", "N42");
        const QJsonObject unknownState = pickupEntry(42, 9042, "Lost");
        QJsonObject textId = pickupEntry(42, 9042);
        textId.insert("Id", "42");
        QJsonObject badHistory = history;
        // A State that is a number, and not a whole one.
        badHistory.insert("State", 2.5);

        QTest::newRow("pickup without Id") << QJsonObject{{"ParcelPickup", QJsonArray{good, noId}}};
        // Pickups 42 and 41 come before pickup 5, which the test has already stored.
        QTest::newRow("pickup Id already stored")
            << QJsonObject{{"ParcelPickup", QJsonArray{pickupEntry(42, 9042), good, pickupEntry(5, 9006)}}};
        QTest::newRow("unknown state") << QJsonObject{{"ParcelPickup", QJsonArray{good, unknownState}}};
        QTest::newRow("Id no number") << QJsonObject{{"ParcelPickup", QJsonArray{good, textId}}};
        QTest::newRow("history that is bad")
            << QJsonObject{{"ParcelPickup", QJsonArray{good}}, {"ParcelPickupHistory", QJsonArray{history, badHistory}}};
        // The pickup and history are good and get journal entries. The log is missing fields and
        // has a text temperature, so those entries must be undone too.
        QTest::newRow("temperature log after good history")
            << QJsonObject{{"ParcelPickup", QJsonArray{good}},
                           {"ParcelPickupHistory", QJsonArray{history}},
                           {"ParcelPickupTemperatureLog", QJsonArray{QJsonObject{{"Id", 1}, {"Temperature", "cold"}}}}};
    }
    void restoreAllOrNothing()
    {
        QFETCH(QJsonObject, params);
        ResetRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        // Pickup 5 stored already.
        ServiceRecords::addPickup(9005);
        // On the fresh database the pickup takes Id 1; the UPDATE then moves its only row to Id 5.
        QCOMPARE(DB::ParcelPickup::getRecordViaIndexParcel(9005)->getId(), 1);
        rig.database.exec("UPDATE ParcelPickup SET Id = 5");
        const QStringList tables{"ParcelPickup", "ParcelPickupHistory", "DoorAssignment", "ParcelPickupTemperatureLog",
                                 "MainJournal"};
        // Counts taken before the call, which include the history row and journal entries the
        // stored pickup made.
        std::map<QString, int> before;
        for (const QString& table : tables)
            before[table] = rig.count(table);

        const QJsonObject reply = rig.master.callAndWait(kRestore, params);
        QCOMPARE(reply.value("error").toObject(), kServerError);
        for (const QString& table : tables)
            QVERIFY2(rig.count(table) == before[table], qPrintable(table));
    }

    // Params that are no object, and kinds that hold no array, restore
    // nothing and succeed.
    void restoreNothing_data()
    {
        QTest::addColumn<QJsonValue>("params");
        QTest::newRow("null") << QJsonValue();
        // A pickup object where an array belongs, and a number for history, both count as no
        // array.
        QTest::newRow("array") << QJsonValue(QJsonArray{QJsonObject{{"Id", 41}}});
        QTest::newRow("empty") << QJsonValue(QJsonObject());
        QTest::newRow("kinds no arrays") << QJsonValue(QJsonObject{
            {"ParcelPickup", pickupEntry(41, 9041)},
            {"ParcelPickupHistory", 3}});
    }
    void restoreNothing()
    {
        QFETCH(QJsonValue, params);
        ResetRig rig;
        QVERIFY2(rig.ready(), qPrintable(rig.problems()));
        const QJsonObject reply = rig.master.callAndWait(kRestore, params);
        // Each case answers with a null result and stores no pickup or history.
        QVERIFY(reply.contains("result"));
        QCOMPARE(reply.value("result"), QJsonValue());
        QCOMPARE(rig.count("ParcelPickup"), 0);
        QCOMPARE(rig.count("ParcelPickupHistory"), 0);
    }
};

// Only a QCoreApplication is made; the link and database need no GUI.
QTEST_GUILESS_MAIN(tst_DataReset)
#include "tst_datareset.moc"
