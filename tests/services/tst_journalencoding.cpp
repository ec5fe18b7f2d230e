// Journal entries as the master receives them, on a database made from the
// generated schema: the entry's id, per kind the current content of each
// record it names with exactly the record's keys, deletion markers for
// records gone from their table, soft-deleted assignments with their
// content.

#include "servicerecords.h"

#include "services/journalencoding.h"

#include "db/records/mainjournal.h"
#include "support/testdatabase.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <algorithm>

namespace {

// Looks the entry up and encodes it as the master would receive it. A missing entry gives an
// object holding only "missing entry" and the id, so the comparison that follows fails and shows
// the id instead of dereferencing an empty result.
QJsonObject encode(long long journalId)
{
    const auto entry = DB::MainJournal::findByPk(journalId);
    if (!entry)
        return QJsonObject{{"missing entry", journalId}};
    return DatabaseSynchronization::MainJournal::encode_journal(DB::ObjectView<DB::MainJournal>(*entry)).toObject();
}

// The tests rely on each save writing journal entries with rising ids. So the largest id read
// right after a save or an insert is the entry that step wrote.
long long lastEntry()
{
    return DB::MainJournal::getMaximumId();
}

// Takes the list by value and sorts the copy. Both sides of a key comparison go through it, so the
// expected lists can be written in any order.
QStringList sorted(QStringList keys)
{
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The form a record gone from its table takes in an encoding: "_deleted" true and the id the link
// row still names.
QJsonObject marker(int id)
{
    return QJsonObject{{"_deleted", true}, {"Id", id}};
}

// The link table and its column of each kind.
struct Link
{
    // Name of the link table that joins a journal entry to records of this kind.
    const char* table;
    // Column of that table holding the record's id; the other column is always RefMainJournalId.
    const char* column;
};

// Any kind not matched above falls through to the assignment link. A misspelt kind therefore
// writes an assignment link rather than failing.
Link linkOf(const QString& kind)
{
    if (kind == "Door")
        return {"MainJournalDoor", "RefDoorId"};
    if (kind == "DoorAccessLog")
        return {"MainJournalDoorAccessLog", "RefDoorAccessLogId"};
    if (kind == "ParcelPickup")
        return {"MainJournalParcelPickup", "RefParcelPickupId"};
    if (kind == "ParcelPickupHistory")
        return {"MainJournalParcelPickupHistory", "RefParcelPickupHistoryId"};
    if (kind == "ParcelPickupTemperatureLog")
        return {"MainJournalParcelPickupTemperatureLog", "RefParcelPickupTemperatureLogId"};
    return {"MainJournalParcelDoorAssignment", "RefParcelDoorAssignmentId"};
}

// Writes the link row with plain SQL, bypassing the record classes. The record id need not exist,
// which is how gone records (4242, 999) are made.
void addLink(TestSupport::TestDatabase& database, long long journalId, const QString& kind, int recordId)
{
    const Link link = linkOf(kind);
    database.exec(QStringLiteral("INSERT INTO %1 (RefMainJournalId, %2) VALUES (%3, %4)")
                      .arg(link.table, link.column)
                      .arg(journalId)
                      .arg(recordId));
}

// Inserts a bare entry with a chosen id and a fixed CreatedAt, and with no links. It names nothing
// until addLink adds rows for it.
long long addEntry(TestSupport::TestDatabase& database, long long journalId)
{
    database.exec(QStringLiteral("INSERT INTO MainJournal (Id, CreatedAt) VALUES (%1, '2024-01-01T00:00:00Z')")
                      .arg(journalId));
    return journalId;
}

} // namespace

// Every slot builds its own TestDatabase, so entries and ids from one slot never reach another.
class tst_JournalEncoding : public QObject
{
    Q_OBJECT

private slots:
    // An entry written by one save names one record of its kind: the entry
    // holds "id" and that kind alone, the record with exactly its columns.
    void oneRecord_data()
    {
        // "kind" is both the key the records appear under in the encoding and the branch oneRecord
        // takes. "keys" is the exact column set the one record must carry.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("door") << "Door"
                              << QStringList{"Id", "Number", "Type", "Temperature", "Size", "IsInhibited", "Priority",
                                             "TemperatureSensorAddress", "ExternalDoorId"};
        QTest::newRow("access log") << "DoorAccessLog"
                                    << QStringList{"Id", "DoorId", "When", "WasRequested", "DidOpen",
                                                   "DoorTemperature", "DoorAssignmentId", "RemoteLogin", "ParcelOTP",
                                                   "AccessId", "ParcelPickupStateId"};
        QTest::newRow("pickup") << "ParcelPickup"
                                << QStringList{"Id", "ParcelId", "Number", "State", "PaymentStatus", "PaymentAmount",
                                               "CreatedAt", "UpdatedAt"};
        QTest::newRow("pickup history") << "ParcelPickupHistory"
                                        << QStringList{"Id", "ParcelPickupId", "When", "State", "PaymentStatus",
                                                       "AgentType", "AccessId"};
        QTest::newRow("temperature log")
            << "ParcelPickupTemperatureLog" << QStringList{"Id", "ParcelPickupHistoryId", "DoorAssignmentId", "Temperature"};
        QTest::newRow("assignment") << "ParcelDoorAssignment"
                                    << QStringList{"Id", "Type", "DoorId", "IsDeleted", "CreatedAt", "UpdatedAt",
                                                   "DeletedAt", "ParcelPickupId"};
    }
    void oneRecord()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, keys);
        TestSupport::TestDatabase database;
        QVERIFY2(database.isValid(), qPrintable(database.errorString()));
        // The setup order fixes the journal's tail: pickup entry, history entry, assignment entry.
        // After these four lines the assignment's entry is the last one.
        const int door = ServiceRecords::addDoor(1);
        const int pickup = ServiceRecords::addPickup(7001);
        const int history = ServiceRecords::latestHistory(pickup);
        const int assignment = ServiceRecords::addAssignment(door, pickup);

        long long entry = 0;
        QJsonObject expected;
        if (kind == "Door") {
            auto record = DB::Door::findByPk(door);
            // Saving the existing door writes a fresh entry that names only the door. Its earlier
            // creation entry is therefore not the one checked.
            record->setIsInhibited(true);
            record->save();
            entry = lastEntry();
            // Read again after the save, so the expected content is what the table now holds.
            expected = DB::Door::findByPk(door)->getPropertiesAsJson();
        } else if (kind == "DoorAccessLog") {
            // Added after the setup, so its entry is the newest.
            const int log = ServiceRecords::addAccessLog(door);
            entry = lastEntry();
            expected = DB::DoorAccessLog::findByPk(log)->getPropertiesAsJson();
        } else if (kind == "ParcelPickup") {
            // The pickup's entry comes before that of its history row.
            entry = lastEntry() - 2;
            expected = DB::ParcelPickup::findByPk(pickup)->getPropertiesAsJson();
        } else if (kind == "ParcelPickupHistory") {
            // The history row's entry sits between the pickup's (last − 2) and the assignment's
            // (last).
            entry = lastEntry() - 1;
            expected = DB::ParcelPickupHistory::findByPk(history)->getPropertiesAsJson();
        } else if (kind == "ParcelPickupTemperatureLog") {
            const int log = ServiceRecords::addTemperatureLog(history, assignment, 4.5f);
            entry = lastEntry();
            expected = DB::ParcelPickupTemperatureLog::findByPk(log)->getPropertiesAsJson();
        } else {
            // The assignment was created last in the setup, so its entry is already the newest.
            entry = lastEntry();
            expected = DB::ParcelDoorAssignment::findByPk(assignment)->getPropertiesAsJson();
        }

        const QJsonObject encoded = encode(entry);
        // Exactly two keys: the entry's id and the one kind it names, with no empty arrays for
        // other kinds.
        QCOMPARE(sorted(encoded.keys()), sorted(QStringList{"id", kind}));
        QCOMPARE(encoded.value("id"), QJsonValue(entry));
        const QJsonArray records = encoded.value(kind).toArray();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().toObject(), expected);
        // Checked apart from the line above, so a change in the columns getPropertiesAsJson
        // returns fails here too.
        QCOMPARE(sorted(records.first().toObject().keys()), sorted(keys));
    }

    // A record gone from its table is a deletion marker with its former id,
    // whatever its kind.
    void goneRecord_data()
    {
        QTest::addColumn<QString>("kind");
        // One row per kind, covering every table and column linkOf knows.
        for (const char* kind : {"Door", "DoorAccessLog", "ParcelPickup", "ParcelPickupHistory",
                                 "ParcelPickupTemperatureLog", "ParcelDoorAssignment"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void goneRecord()
    {
        QFETCH(QString, kind);
        TestSupport::TestDatabase database;
        QVERIFY2(database.isValid(), qPrintable(database.errorString()));
        const long long entry = addEntry(database, 40);
        addLink(database, entry, kind, 4242);
        // Record 4242 was never created. The encoding still lists it under its kind as a marker,
        // and the id is carried over from entry 40.
        QCOMPARE(encode(entry), (QJsonObject{{"id", 40}, {kind, QJsonArray{marker(4242)}}}));
    }

    // An access log hard-removed since: the entry of its creation and that
    // of its removal both carry the marker.
    void removedAccessLog()
    {
        TestSupport::TestDatabase database;
        QVERIFY2(database.isValid(), qPrintable(database.errorString()));
        const int log = ServiceRecords::addAccessLog(ServiceRecords::addDoor(1));
        const long long created = lastEntry();
        // The hard removal writes a second, later entry that names the same log.
        DB::DoorAccessLog::findByPk(log)->remove(DB::RemoveMode::HARD);
        const long long removed = lastEntry();
        QVERIFY(removed > created);
        // Both entries read the table as it is now, where the log is gone, so both give the
        // marker.
        for (const long long entry : {created, removed})
            QCOMPARE(encode(entry), (QJsonObject{{"id", entry}, {"DoorAccessLog", QJsonArray{marker(log)}}}));
    }

    // The records' content as it is now, not as it was when the entry was
    // written.
    void currentContent()
    {
        TestSupport::TestDatabase database;
        QVERIFY2(database.isValid(), qPrintable(database.errorString()));
        const int door = ServiceRecords::addDoor(1);
        auto record = DB::Door::findByPk(door);
        record->setIsInhibited(true);
        record->save();
        const long long first = lastEntry();
        // The second save changes both fields. The first entry's encoding must show the new
        // values, A-17 and false.
        record->setNumber(QStringLiteral("A-17"));
        record->setIsInhibited(false);
        record->save();
        QVERIFY(lastEntry() > first);

        const QJsonObject sent = encode(first).value("Door").toArray().first().toObject();
        QCOMPARE(sent.value("Number"), QJsonValue("A-17"));
        QCOMPARE(sent.value("IsInhibited"), QJsonValue(false));
    }

    // A soft-deleted assignment still exists: its content goes, IsDeleted
    // true and DeletedAt set, never a marker.
    void softDeletedAssignment()
    {
        TestSupport::TestDatabase database;
        QVERIFY2(database.isValid(), qPrintable(database.errorString()));
        const int assignment = ServiceRecords::addAssignment(ServiceRecords::addDoor(1), ServiceRecords::addPickup(7001));
        const long long created = lastEntry();
        // The default removal mode. findByPk finds it no longer, yet the encoding below still
        // reads the row.
        DB::ParcelDoorAssignment::findByPk(assignment)->remove();
        QVERIFY(!DB::ParcelDoorAssignment::findByPk(assignment));

        // The creation entry and the newest entry, which the removal wrote.
        for (const long long entry : {created, lastEntry()}) {
            const QJsonObject sent = encode(entry).value("ParcelDoorAssignment").toArray().first().toObject();
            QVERIFY(!sent.contains("_deleted"));
            QCOMPARE(sent.value("Id"), QJsonValue(assignment));
            QCOMPARE(sent.value("IsDeleted"), QJsonValue(true));
            QVERIFY(sent.value("DeletedAt").isString());
            QCOMPARE(sent.value("Type"), QJsonValue("ParcelDoorAssignment"));
        }
    }

    // Every link row counts, of one kind and of several: the records of a
    // kind in the order of its links, present and gone alike.
    void severalRecords()
    {
        TestSupport::TestDatabase database;
        QVERIFY2(database.isValid(), qPrintable(database.errorString()));
        const int door = ServiceRecords::addDoor(1);
        const int pickup = ServiceRecords::addPickup(7001);
        const int history = ServiceRecords::latestHistory(pickup);
        const int assignment = ServiceRecords::addAssignment(door, pickup);
        const int cold = ServiceRecords::addTemperatureLog(history, assignment, 4.5f);
        const int colder = ServiceRecords::addTemperatureLog(history, assignment, -18.0f);

        // Ten past the largest id, so the hand-made entry cannot collide with one the setup wrote.
        const long long entry = addEntry(database, lastEntry() + 10);
        addLink(database, entry, "ParcelPickupTemperatureLog", cold);
        addLink(database, entry, "ParcelPickupTemperatureLog", colder);
        addLink(database, entry, "Door", door);
        // No door has id 999, so the second Door element must be its marker.
        addLink(database, entry, "Door", 999);

        const QJsonObject encoded = encode(entry);
        // QString sorts uppercase before lowercase, so "id" comes after "Door" and
        // "ParcelPickupTemperatureLog".
        QCOMPARE(sorted(encoded.keys()), (QStringList{"Door", "ParcelPickupTemperatureLog", "id"}));
        const QJsonArray logs = encoded.value("ParcelPickupTemperatureLog").toArray();
        QCOMPARE(logs.size(), 2);
        // The first log linked comes first (4.5, then −18.0), regardless of the order the records
        // were created in.
        QCOMPARE(logs.at(0).toObject().value("Temperature").toDouble(), 4.5);
        QCOMPARE(logs.at(1).toObject().value("Temperature").toDouble(), -18.0);
        QCOMPARE(encoded.value("Door").toArray(),
                 (QJsonArray{DB::Door::findByPk(door)->getPropertiesAsJson(), marker(999)}));
    }

    // An entry that names nothing is its id alone, also beyond 32 bits.
    void idAlone_data()
    {
        QTest::addColumn<qlonglong>("id");
        QTest::newRow("small") << 1LL;
        // 3000000000 is above the 32-bit signed maximum of 2147483647, so an id truncated to int
        // would show here.
        QTest::newRow("beyond 32 bits") << 3000000000LL;
    }
    void idAlone()
    {
        QFETCH(qlonglong, id);
        TestSupport::TestDatabase database;
        QVERIFY2(database.isValid(), qPrintable(database.errorString()));
        addEntry(database, id);
        QCOMPARE(encode(id), (QJsonObject{{"id", id}}));
        // JSON numbers are doubles. 3e9 is below 2^53 and survives exactly, so the id must read
        // back unchanged.
        QCOMPARE(encode(id).value("id").toDouble(), double(id));
    }
};

// Runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(tst_JournalEncoding)
#include "tst_journalencoding.moc"
