// The generated record pattern, on the door record: setters and dirty bits,
// JSON, saving, journal rows, commit callbacks, rollback, finders and the
// query builder's texts.

#include "recordtestsupport.h"

#include "db/connection.h"
#include "db/errors.h"
#include "db/guards.h"
#include "db/records/door.h"
#include "db/records/dooraccesslog.h"
#include "db/records/mainjournal.h"
#include "db/records/mainjournaldoor.h"
#include "db/records/opendoorevent.h"
#include "db/transaction.h"
#include "diagnostics/debugengine.h"

#include <QJsonObject>
#include <QtTest>

#include <functional>
#include <memory>

using DB::Door;
using DB::DoorQueryBuilder;
using DoorField = DB::Door::Field;

namespace {

// Rollback snapshots held by the innermost open transaction.
std::size_t snapshotsHeld()
{
    // Reads the innermost context's snapshot map on the process-wide connection. It must only be
    // called while a transaction is open, because back() needs a non-empty stack.
    return DB::Internal::g_connection.context_stack.back()->restore_map.size();
}

// Fills the three NOT NULL columns (Number, Temperature and Size) plus Type and Priority, but does
// not save. Number is the unique index that the getRecordViaIndexNumber finder and InsertOrIgnore
// clashes rely on.
std::unique_ptr<Door> newDoor(const QString& number, int priority = 0)
{
    auto door = Door::create();
    door->setNumber(number);
    door->setType(DB::DoorType::Internal);
    door->setTemperature(DB::TemperatureType::Ambient);
    door->setSize(DB::DoorSize::Small);
    door->setPriority(priority);
    return door;
}

} // namespace

class TestRecordPattern : public QObject
{
    Q_OBJECT

private slots:
    // A fresh database per test. The Door and journal commit stores outlive it, so they are
    // emptied too.
    void init()
    {
        m_database = std::make_unique<TestSupport::TestDatabase>();
        QVERIFY2(m_database->isValid(), qPrintable(m_database->errorString()));
        RecordTest::afterCommits<Door>().clear();
        RecordTest::afterCommits<DB::MainJournal>().clear();
    }
    void cleanup() { m_database.reset(); }

    void newRecordMarksEveryAssignment()
    {
        auto door = Door::create();
        QVERIFY(!door->dirty());
        // On a new record every setter call marks its column, even when the value equals the
        // default 0.
        door->setPriority(0);
        QVERIFY(door->dirtyPriority());
        QVERIFY(door->dirty());
        // Clearing the only set bit makes dirty() false again, since dirty() reports whether any
        // column bit is set.
        door->dirtyPriority(false);
        QVERIFY(!door->dirty());
    }

    void loadedRecordMarksOnlyChanges()
    {
        newDoor("1")->save();
        auto door = Door::getRecordViaIndexNumber("1");
        QVERIFY(door);
        QVERIFY(!door->dirty());
        // On a loaded record, assigning the stored value leaves the bit clear; only a different
        // value sets it.
        door->setPriority(0);
        QVERIFY(!door->dirty());
        door->setNumber("1");
        QVERIFY(!door->dirty());
        door->setPriority(5);
        QVERIFY(door->dirtyPriority());
    }

    void notNullStringRefusesNull()
    {
        auto door = Door::create();
        // A null QString is refused before the bit is touched.
        QVERIFY_EXCEPTION_THROWN(door->setNumber(QString()), DB::NotNullPropertyError);
        QVERIFY(!door->dirtyNumber());
        // An empty string is not null: it is accepted and read back as non-null.
        door->setNumber(QLatin1String(""));
        QVERIFY(door->dirtyNumber());
        QVERIFY(!door->getNumber().isNull());
        try {
            door->setNumber(QString());
            QFAIL("null accepted");
        } catch (const DB::NotNullPropertyError& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral(
                         "Tried to set NULL in the field 'Number' from 'DB::Door' in a NOT NULL field"));
        }
    }

    // DoorType accepts 1 through 3. Both 0 and 4 are refused on a new record, whose setter checks
    // the value against the enumerators.
    void enumerationSetterChecksValues_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("zero is no enumerator") << 0 << false;
        QTest::newRow("first") << 1 << true;
        QTest::newRow("last") << 3 << true;
        QTest::newRow("past the table") << 4 << false;
    }
    void enumerationSetterChecksValues()
    {
        QFETCH(int, value);
        QFETCH(bool, accepted);
        auto door = Door::create();
        if (accepted) {
            door->setType(static_cast<DB::DoorType>(value));
            QCOMPARE(static_cast<int>(door->getType()), value);
        } else {
            try {
                door->setType(static_cast<DB::DoorType>(value));
                QFAIL("value accepted");
            } catch (const DB::BaseError& error) {
                // The refusal carries a fixed message and leaves the Type bit clear.
                QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Invalid enum value"));
            }
            QVERIFY(!door->dirtyType());
        }
    }

    void keyOfStoredRecordCannotChange()
    {
        newDoor("1")->save();
        auto door = Door::getRecordViaIndexNumber("1");
        // Even the key's own value is refused once the record is stored.
        QVERIFY_EXCEPTION_THROWN(door->setId(door->getId()), DB::PrimaryKeyModifiedError);
    }

    void jsonForms()
    {
        auto door = Door::create();
        // A JSON double is truncated for an optional int: 2.9 becomes 2. A JSON null empties the
        // optional.
        door->setExternalDoorIdFromJson(QJsonValue(2.9));
        QCOMPARE(*door->getExternalDoorId(), 2);
        door->setExternalDoorIdFromJson(QJsonValue(QJsonValue::Null));
        QVERIFY(!door->getExternalDoorId());
        // A non-optional enumeration refuses null, and enumerator names match only with their
        // exact case.
        QVERIFY_EXCEPTION_THROWN(door->setTypeFromJson(QJsonValue(QJsonValue::Null)), std::invalid_argument);
        QVERIFY_EXCEPTION_THROWN(door->setTypeFromJson(QJsonValue("internal")), std::invalid_argument);
        // Numeric strings and doubles outside int range, such as 1e300, throw
        // std::invalid_argument.
        QVERIFY_EXCEPTION_THROWN(door->setPriorityFromJson(QJsonValue("3")), std::invalid_argument);
        QVERIFY_EXCEPTION_THROWN(door->setPriorityFromJson(QJsonValue(1e300)), std::invalid_argument);
        door->setTypeFromJson(QJsonValue("Controller"));
        QCOMPARE(door->getType(), DB::DoorType::Controller);

        // Only the keys present in the object are set; the other columns keep their values.
        door->setPropertiesFromJson(QJsonObject{{"Id", 12}, {"Number", "A1"}, {"Size", "Large"}});
        QCOMPARE(door->getId(), 12);
        QCOMPARE(door->getNumber(), QStringLiteral("A1"));
        QCOMPARE(door->getSize(), DB::DoorSize::Large);
    }

    void propertiesOfDoorWithoutType()
    {
        // A door stored before its kind was known must still be readable as
        // JSON (the journal push sends it): no type is JSON null.
        auto door = Door::create();
        door->setNumber("7");
        door->setTemperature(DB::TemperatureType::Cold);
        door->setSize(DB::DoorSize::Medium);
        door->save();
        auto loaded = Door::findByPk(door->getId());
        QVERIFY(loaded);
        const QJsonObject json = loaded->getPropertiesAsJson();
        QVERIFY(json.value("Type").isNull());
        QCOMPARE(json.value("Temperature").toString(), QStringLiteral("Cold"));
        QCOMPARE(json.value("Size").toString(), QStringLiteral("Medium"));
        QVERIFY(json.value("TemperatureSensorAddress").isNull());
        QVERIFY(json.value("ExternalDoorId").isNull());
        // The nine keys are the nine columns in the select list of builderTexts_data, nulls
        // included.
        QCOMPARE(json.keys().size(), 9);
    }

    void insertRequiresNotNullColumnsInOrder_data()
    {
        QTest::addColumn<bool>("number");
        QTest::addColumn<bool>("temperature");
        QTest::addColumn<bool>("size");
        QTest::addColumn<QString>("field");
        // Missing NOT NULL columns are checked in the order Number, Temperature, Size, and the
        // first one missing is the one reported.
        QTest::newRow("nothing set names Number first") << false << false << false << "Number";
        QTest::newRow("number only") << true << false << false << "Temperature";
        QTest::newRow("size missing") << true << true << false << "Size";
    }
    void insertRequiresNotNullColumnsInOrder()
    {
        QFETCH(bool, number);
        QFETCH(bool, temperature);
        QFETCH(bool, size);
        QFETCH(QString, field);
        auto door = Door::create();
        if (number)
            door->setNumber("1");
        if (temperature)
            door->setTemperature(DB::TemperatureType::Ambient);
        if (size)
            door->setSize(DB::DoorSize::Big);
        // Packs the three bits into 0 to 7, with Number as 1, Temperature as 2 and Size as 4.
        // "size missing" gives 1 + 2 = 3. Recomparing after the failure shows the save left the
        // bits alone.
        const quint32 dirtyBefore =
            door->dirtyNumber() + door->dirtyTemperature() * 2 + door->dirtySize() * 4;
        QTest::ignoreMessage(
            QtCriticalMsg,
            qPrintable(QStringLiteral("[DB::Door::save] Missing field value for %1").arg(field)));
        try {
            door->save();
            QFAIL("saved");
        } catch (const DB::NotNullValidationError& error) {
            // what() names the table, while field names the column.
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("The field 'Door' can not be null"));
            QCOMPARE(QString::fromUtf8(error.field), field);
            QCOMPARE(error.kind(), DB::ValidationError::NotNull);
        }
        QCOMPARE(RecordTest::count(*m_database, "Door"), 0LL);
        // On an empty table findNext returns null.
        QVERIFY(!Door::findNext());
        QCOMPARE(door->dirtyNumber() + door->dirtyTemperature() * 2 + door->dirtySize() * 4, dirtyBefore);
    }

    void insertWithAndWithoutId()
    {
        auto first = newDoor("1");
        first->save();
        QVERIFY(first->getId() > 0);
        QVERIFY(!first->dirty());

        auto second = newDoor("2");
        second->setId(40);
        second->save();
        QCOMPARE(second->getId(), 40);
        QCOMPARE(Door::findByPk(40)->getNumber(), QStringLiteral("2"));

        // A door with the required columns but no type is stored with 0.
        auto third = Door::create();
        third->setNumber("3");
        third->setTemperature(DB::TemperatureType::Frozen);
        third->setSize(DB::DoorSize::Small);
        third->save();
        // The Type column holds 0 when the record never set it.
        QCOMPARE(m_database->scalar(QStringLiteral("SELECT Type FROM Door WHERE Id = %1").arg(third->getId()))
                     .toInt(),
                 0);
    }

    // A key the database assigns past what the record's key column holds
    // is refused: the save throws and rolls back whole, the record stays new
    // and no row names the key wrapped into 32 bits. Up to the column's
    // largest value the key is taken as it comes.
    void assignedKeyBeyondTheColumn_data()
    {
        QTest::addColumn<QString>("record");
        // The largest key stored before the insert: the row id SQLite
        // continues from, or the table's sequence.
        QTest::addColumn<qint64>("largest");
        QTest::addColumn<bool>("fits");
        // A Door row at 2147483647 makes SQLite's next row id 2147483648, one past int's maximum.
        // A row at 2147483646 gives 2147483647, which still fits.
        QTest::newRow("door, row id past 32 bits") << "Door" << 2147483647LL << false;
        QTest::newRow("door, last key of the column") << "Door" << 2147483646LL << true;
        QTest::newRow("access log, sequence past 32 bits") << "DoorAccessLog" << 2147483647LL << false;
        QTest::newRow("access log, far past 32 bits") << "DoorAccessLog" << 5000000000LL << false;
        QTest::newRow("access log, last key of the column") << "DoorAccessLog" << 2147483646LL << true;
        QTest::newRow("open-door event, its root's sequence") << "OpenDoorEvent" << 2147483647LL << false;
        QTest::newRow("open-door event, last key of the column") << "OpenDoorEvent" << 2147483646LL << true;
    }
    void assignedKeyBeyondTheColumn()
    {
        QFETCH(QString, record);
        QFETCH(qint64, largest);
        QFETCH(bool, fits);
        // Door takes its next key from its largest row id, so a row is inserted at that key. The
        // other records take theirs from sqlite_sequence, and the open-door event from its root
        // table Event.
        if (record == "Door")
            m_database->exec(QStringLiteral("INSERT INTO Door (Id, Number, Temperature, Size) VALUES (%1, 'top', 1, 1)")
                                 .arg(largest));
        else
            m_database->exec(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES ('%1', %2)")
                                 .arg(record == "OpenDoorEvent" ? "Event" : record)
                                 .arg(largest));
        const long long rowsBefore = RecordTest::count(*m_database, record);

        // The record types differ, so std::function wraps their save and key calls. saved owns the
        // record for the whole test, which keeps the raw pointers in the lambdas valid.
        std::unique_ptr<DB::Object> saved;
        std::function<void()> save;
        std::function<qint64()> key;
        if (record == "Door") {
            auto door = newDoor("new");
            save = [door = door.get()] { door->save(); };
            key = [door = door.get()] { return qint64(door->getId()); };
            saved = std::move(door);
        } else if (record == "DoorAccessLog") {
            auto log = DB::DoorAccessLog::create();
            log->setDoorId(1);
            log->setWhen(QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC));
            log->setWasRequested(true);
            log->setDidOpen(true);
            save = [log = log.get()] { log->save(); };
            key = [log = log.get()] { return qint64(log->getId()); };
            saved = std::move(log);
        } else {
            auto event = DB::OpenDoorEvent::create();
            event->setDoorId(1);
            event->setReason(DB::OpenDoorEventReason::DoorLeftOpen);
            save = [event = event.get()] { event->save(); };
            key = [event = event.get()] { return qint64(event->getId()); };
            saved = std::move(event);
        }

        if (fits) {
            save();
            // The key comes straight from the database: 2147483646 becomes 2147483647.
            QCOMPARE(key(), largest + 1);
            QCOMPARE(RecordTest::count(*m_database, record), rowsBefore + 1);
            QVERIFY(!saved->dirty());
            return;
        }
        try {
            save();
            QFAIL("a key past the column was taken");
        } catch (const DB::BaseError& error) {
            // The message quotes the full assigned key, for example 2147483648 or 5000000001,
            // before any narrowing.
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("[DB::%1::save] Key assigned by the database out of range: %2")
                         .arg(record)
                         .arg(largest + 1));
        }
        // The failed save leaves no transaction open and no row in the record's table, in Event or
        // in the journal tables. The key stays 0 and the record stays dirty, so it would insert
        // anew.
        QCOMPARE(DB::transactionStackDepth(), 0);
        QCOMPARE(RecordTest::count(*m_database, record), rowsBefore);
        QCOMPARE(RecordTest::count(*m_database, "Event"), 0LL);
        QCOMPARE(RecordTest::count(*m_database, "MainJournal"), 0LL);
        QCOMPARE(RecordTest::count(*m_database, "MainJournalDoorAccessLog"), 0LL);
        QCOMPARE(key(), 0LL);
        QVERIFY(saved->dirty());
    }

    // Journal keys are 64 bits wide: an entry past 32 bits links the row
    // it journals under its full key.
    void journalKeyBeyond32Bits()
    {
        // Seeds the journal sequence so that the next entry is 5000000001.
        m_database->exec("INSERT INTO sqlite_sequence (name, seq) VALUES ('MainJournal', 5000000000)");
        auto door = newDoor("1");
        // The door's insert writes no journal entry; the update below writes the first one.
        door->save();
        RecordTest::afterCommits<DB::MainJournal>().clear();
        door->setPriority(9);
        door->save();
        // The link row and the commit report carry the full 64-bit key, not one wrapped to 32
        // bits.
        QCOMPARE(m_database->scalar("SELECT RefMainJournalId FROM MainJournalDoor").toLongLong(), 5000000001LL);
        QCOMPARE(DB::MainJournal::getMaximumId(), 5000000001LL);
        QCOMPARE(RecordTest::afterCommits<DB::MainJournal>().size(), std::size_t(1));
        QCOMPARE(RecordTest::afterCommits<DB::MainJournal>().front().Id, 5000000001LL);
    }

    void insertOrIgnoreKeepsExistingRow()
    {
        auto stored = newDoor("1");
        stored->setId(5);
        stored->save();

        auto clash = newDoor("other");
        clash->setId(5);
        RecordTest::afterCommits<Door>().clear();
        // The clash on key 5 is skipped, and the stored row keeps Number "1".
        clash->save(DB::SaveType::InsertOrIgnore);
        QCOMPARE(Door::findByPk(5)->getNumber(), QStringLiteral("1"));
        QCOMPARE(RecordTest::count(*m_database, "Door"), 1LL);
        // With its key given, the record counts as stored and is reported
        // created all the same.
        QVERIFY(!clash->dirty());
        QCOMPARE(clash->getId(), 5);
        QCOMPARE(RecordTest::afterCommits<Door>().size(), std::size_t(1));
        QVERIFY(RecordTest::afterCommits<Door>().front().created);
        // The record is now taken as stored, so its key is locked like any loaded record's.
        QVERIFY_EXCEPTION_THROWN(clash->setId(6), DB::PrimaryKeyModifiedError);
    }

    void skippedInsertOrIgnoreLeavesIdUnset()
    {
        newDoor("1")->save();
        newDoor("2")->save();
        // Same unique number, no Id: SQLite skips the row. The record must not
        // take the id of whatever row was inserted last.
        auto clash = newDoor("1");
        clash->save(DB::SaveType::InsertOrIgnore);
        QCOMPARE(clash->getId(), 0);
        QVERIFY(clash->dirty());
        QCOMPARE(RecordTest::count(*m_database, "Door"), 2LL);
        // Only the two real inserts reached the listeners; the skipped row added no report.
        QVERIFY(RecordTest::afterCommits<Door>().size() == 2);
    }

    void updateWritesOnlyDirtyColumnsAndJournals()
    {
        auto door = newDoor("1");
        door->save();
        // Inserting a door writes no journal entry; only the update below does.
        QCOMPARE(RecordTest::count(*m_database, "MainJournal"), 0LL);

        // Changed behind the record's back: an update of Priority alone must not
        // write the number back.
        m_database->exec(
            QStringLiteral("UPDATE Door SET Number = 'outside' WHERE Id = %1").arg(door->getId()));
        door->setPriority(9);
        door->save();
        auto loaded = Door::findByPk(door->getId());
        QCOMPARE(loaded->getPriority(), 9);
        QCOMPARE(loaded->getNumber(), QStringLiteral("outside"));

        // One update writes one MainJournal row and one link row naming both the entry and the
        // door.
        QCOMPARE(RecordTest::count(*m_database, "MainJournal"), 1LL);
        QCOMPARE(RecordTest::count(*m_database, "MainJournalDoor"), 1LL);
        const long long journalId = m_database->scalar("SELECT Id FROM MainJournal").toLongLong();
        QCOMPARE(m_database->scalar("SELECT RefMainJournalId FROM MainJournalDoor").toLongLong(), journalId);
        QCOMPARE(m_database->scalar("SELECT RefDoorId FROM MainJournalDoor").toInt(), door->getId());
        QCOMPARE(RecordTest::afterCommits<DB::MainJournal>().size(), std::size_t(1));
        QCOMPARE(RecordTest::afterCommits<DB::MainJournal>().front().Id, journalId);
        // The journal's listener reports the new entry as created, with the same Id as the link
        // row.
        QVERIFY(RecordTest::afterCommits<DB::MainJournal>().front().created);
    }

    void updateUnderSyncGuardWritesNoJournal()
    {
        auto door = newDoor("1");
        door->save();
        {
            // Under the guard the update writes no journal row and leaves the journal's listeners
            // silent.
            DB::DBSync sync(true);
            door->setPriority(3);
            door->save();
        }
        QCOMPARE(RecordTest::count(*m_database, "MainJournal"), 0LL);
        QCOMPARE(RecordTest::count(*m_database, "MainJournalDoor"), 0LL);
        QVERIFY(RecordTest::afterCommits<DB::MainJournal>().empty());
        // The door's own listeners still get both the insert and the update.
        QCOMPARE(RecordTest::afterCommits<Door>().size(), std::size_t(2));
        QVERIFY(RecordTest::afterCommits<Door>().back().updated);
    }

    void cleanSaveOpensNoSavepoint()
    {
        // Callbacks stay registered for the whole process: the counter they
        // write lives as long.
        static int beforeUpdates = 0;
        // The static flag makes the registration happen once per process, whichever test reaches
        // it first.
        static const bool registered = [] {
            Door::add_callback_before_update([](DB::ObjectView<Door>) { ++beforeUpdates; });
            return true;
        }();
        Q_UNUSED(registered);
        auto door = newDoor("1");
        door->save();
        auto loaded = Door::findByPk(door->getId());
        beforeUpdates = 0;
        const int transactions = RecordTest::outermostTransactions();
        RecordTest::afterCommits<Door>().clear();
        // Saving an unchanged loaded record still runs the before-update callback once, but opens
        // no outermost transaction and writes neither a commit report nor a journal entry.
        loaded->save();
        QCOMPARE(RecordTest::outermostTransactions(), transactions);
        QCOMPARE(beforeUpdates, 1);
        QVERIFY(RecordTest::afterCommits<Door>().empty());
        QCOMPARE(RecordTest::count(*m_database, "MainJournal"), 0LL);
    }

    void commitCallbacksOncePerRecordInKeyOrder()
    {
        {
            // Inside the outer transaction, after-commit reports wait until the commit.
            DB::Transaction outer("test_outer");
            auto b = newDoor("b");
            b->setId(8);
            b->save();
            auto a = newDoor("a");
            a->setId(3);
            a->save();
            b->setPriority(4);
            b->save();
            QVERIFY(RecordTest::afterCommits<Door>().empty());
            outer.commit();
        }
        const auto& seen = RecordTest::afterCommits<Door>();
        // Three saves give two reports, one per record. They are ordered by key: 3 comes before 8,
        // although 8 was saved first.
        QCOMPARE(seen.size(), std::size_t(2));
        QCOMPARE(seen[0].Id, 3);
        QVERIFY(seen[0].created && !seen[0].updated && !seen[0].removed);
        QCOMPARE(seen[1].Id, 8);
        // Door 8's insert and its update merge into one report with both flags set.
        QVERIFY(seen[1].created && seen[1].updated && !seen[1].removed);
    }

    void insertedThenRemovedMergesIntoOneCall()
    {
        {
            DB::Transaction outer("test_outer");
            auto door = newDoor("1");
            door->save();
            door->remove();
            outer.commit();
        }
        const auto& seen = RecordTest::afterCommits<Door>();
        QCOMPARE(seen.size(), std::size_t(1));
        // An insert and a removal inside one transaction merge into a single report with created
        // and removed set.
        QVERIFY(seen[0].created && !seen[0].updated && seen[0].removed);
    }

    void beforeCommitRunsBeforeTheRelease()
    {
        static int beforeCommits = 0;
        static const bool registered = [] {
            Door::add_callback_before_commit([](const Door::CommitCallbackInfo&) { ++beforeCommits; });
            return true;
        }();
        Q_UNUSED(registered);
        beforeCommits = 0;
        {
            DB::Transaction outer("test_outer");
            newDoor("1")->save();
            newDoor("2")->save();
            // Before-commit callbacks run at the commit, not at each save: one per record, so 2.
            QCOMPARE(beforeCommits, 0);
            outer.commit();
        }
        QCOMPARE(beforeCommits, 2);
        QCOMPARE(RecordTest::afterCommits<Door>().size(), std::size_t(2));
    }

    void rollbackRestoresAndLaterSaveInsertsAgain()
    {
        auto door = newDoor("1");
        const int transactionsBefore = RecordTest::outermostTransactions();
        {
            // The transaction is destroyed without a commit, so it rolls back.
            DB::Transaction outer("test_outer");
            door->save();
            QVERIFY(!door->dirty());
        }
        // A transaction was begun and then rolled back: the row is gone and no listener was told.
        QVERIFY(RecordTest::outermostTransactions() > transactionsBefore);
        QVERIFY(RecordTest::afterCommits<Door>().empty());
        QCOMPARE(RecordTest::count(*m_database, "Door"), 0LL);
        // The rollback restored the record's dirty bits from its snapshot, so the next save
        // inserts it again.
        QVERIFY(door->dirtyNumber() && door->dirtySize() && door->dirtyTemperature());
        door->save();
        QCOMPARE(RecordTest::count(*m_database, "Door"), 1LL);
        QCOMPARE(Door::findByPk(door->getId())->getNumber(), QStringLiteral("1"));
        QCOMPARE(RecordTest::afterCommits<Door>().size(), std::size_t(1));
    }

    void innerCommitOuterRollbackReachesNoCallback()
    {
        auto door = newDoor("1");
        door->save();
        RecordTest::afterCommits<Door>().clear();
        {
            DB::Transaction outer("test_outer");
            {
                DB::Transaction inner("test_inner");
                door->setPriority(2);
                door->save();
                // The inner commit only folds into the outer transaction. When the outer one rolls
                // back, nothing reaches any listener and the Priority bit is restored.
                inner.commit();
            }
        }
        QVERIFY(RecordTest::afterCommits<Door>().empty());
        QVERIFY(RecordTest::afterCommits<DB::MainJournal>().empty());
        QCOMPARE(RecordTest::count(*m_database, "MainJournal"), 0LL);
        QVERIFY(door->dirtyPriority());
    }

    void removal()
    {
        auto unsaved = newDoor("x");
        // Removing a record that was never stored throws std::logic_error.
        QVERIFY_EXCEPTION_THROWN(unsaved->remove(), std::logic_error);
        auto door = newDoor("1");
        door->save();
        try {
            door->remove(DB::RemoveMode::SOFT);
            QFAIL("soft removal accepted");
        } catch (const DB::BaseError& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("DB::RemoveMode::SOFT not supported in this model"));
        }
        // An out-of-range mode is refused like SOFT.
        QVERIFY_EXCEPTION_THROWN(door->remove(static_cast<DB::RemoveMode>(7)), DB::BaseError);
        RecordTest::afterCommits<Door>().clear();
        door->remove();
        QVERIFY(!Door::findByPk(door->getId()));
        // Removing a door writes no journal entry, yet its listeners get one report with removed
        // set.
        QCOMPARE(RecordTest::count(*m_database, "MainJournal"), 0LL);
        QCOMPARE(RecordTest::afterCommits<Door>().size(), std::size_t(1));
        QVERIFY(RecordTest::afterCommits<Door>().front().removed);
    }

    void findersWalkTheTable()
    {
        QVERIFY(!Door::findNext());
        QTest::ignoreMessage(QtCriticalMsg,
                             "[DB::Door::getMinimumPk] SQL returned 0 rows, 1 row was expected");
        QVERIFY_EXCEPTION_THROWN(Door::getMinimumPk(), DB::SqlQueryError);
        for (int id : {4, 9, 2}) {
            // Priorities are id % 3: 4 gets 1, 9 gets 0 and 2 gets 2.
            auto door = newDoor(QString::number(id), id % 3);
            door->setId(id);
            door->save();
        }
        QCOMPARE(Door::getRecordsCount(), 3LL);
        QCOMPARE(Door::getMinimumPk().Id, 2);
        QCOMPARE(Door::getMaximumPk().Id, 9);
        QCOMPARE(Door::findNextByPk(2)->getId(), 4);
        QCOMPARE(Door::findNextByPk(DB::DoorPk(4))->getId(), 9);
        QVERIFY(!Door::findNextByPk(9));
        QVERIFY(!Door::getRecordViaIndexNumber("nope"));
        // A JSON double key is truncated (4.7 becomes 4), while a string key throws.
        QCOMPARE(Door::findByPk(QJsonObject{{"Id", 4.7}})->getId(), 4);
        QVERIFY_EXCEPTION_THROWN(Door::findByPk(QJsonObject{{"Id", "4"}}), std::invalid_argument);
        QCOMPARE(DB::DoorPk(9).findByPk()->getNumber(), QStringLiteral("9"));

        std::vector<int> ids;
        // Priority ascending, then Id descending, gives 9 (0), 4 (1), 2 (2). The offset of 5 is
        // ignored because the limit is -1.
        Door::getAll([&](std::unique_ptr<Door> door) { ids.push_back(door->getId()); },
                     {{"Priority", DB::order::ASC}, {"Id", DB::order::DESC}}, -1, 5);
        QCOMPARE(ids, (std::vector<int>{9, 4, 2}));
        ids.clear();
        // A limit of 0 returns no rows at all.
        Door::getAll([&](std::unique_ptr<Door> door) { ids.push_back(door->getId()); }, {}, 0, 0);
        QVERIFY(ids.empty());
        QTest::ignoreMessage(QtCriticalMsg, "[DB::Door::getAll] Invalid Order By Field: priority");
        QVERIFY_EXCEPTION_THROWN(
            Door::getAll([](std::unique_ptr<Door>) {}, {{"priority", DB::order::ASC}}, -1, 0), DB::BaseError);
        // Ids ascending are 2, 4, 9. A limit of 2 with offset 1 gives 4 and 9, and next() keeps
        // returning null after the end.
        auto result = Door::getAll({{"Id", DB::order::ASC}}, 2, 1);
        QCOMPARE(result.next()->getId(), 4);
        QCOMPARE(result.next()->getId(), 9);
        QVERIFY(!result.next());
        QVERIFY(!result.next());
    }

    void loadedNullsAndZeroType()
    {
        // Inserted directly with Type 0 and nulls in the optional columns, the row loads clean.
        m_database->exec("INSERT INTO Door (Id, Number, Type, Temperature, Size) VALUES (1, 'n', 0, 1, 1)");
        auto door = Door::findByPk(1);
        QVERIFY(door);
        QVERIFY(!door->dirty());
        QVERIFY(!door->getExternalDoorId());
        QVERIFY(door->getTemperatureSensorAddress().isNull());
        // On this loaded record, the 0 that a new record refuses is accepted without error because
        // it equals the stored value, and the record stays clean.
        door->setType(static_cast<DB::DoorType>(0));
        QVERIFY(!door->dirty());
    }

    void builderTexts_data()
    {
        QTest::addColumn<QString>("built");
        QTest::addColumn<QString>("expected");
        // Every select names the nine columns in this order, each qualified by its table.
        const QString select = QStringLiteral(
            "SELECT `Door`.`Id`, `Door`.`Number`, `Door`.`Type`, `Door`.`Temperature`, `Door`.`Size`, "
            "`Door`.`IsInhibited`, `Door`.`Priority`, `Door`.`TemperatureSensorAddress`, "
            "`Door`.`ExternalDoorId` "
            "FROM `Door`");
        auto text = [](const DoorQueryBuilder& builder) {
            return QString::fromStdString(builder.to_sql());
        };

        QTest::newRow("new builder") << text(DoorQueryBuilder()) << select;
        // An empty IN list is rendered as written, "IN ()".
        QTest::newRow("empty IN list") << text(DoorQueryBuilder().where_in(false, DoorField::Id, {}))
                                       << select + " WHERE `Door`.`Id` IN ()";
        QTest::newRow("NOT IN with values")
            << text(DoorQueryBuilder().where_in(true, DoorField::Priority, {1, 2}))
            << select + " WHERE `Door`.`Priority` NOT IN (1, 2)";
        // Single quotes inside strings are doubled.
        QTest::newRow("quote doubled")
            << text(DoorQueryBuilder().where_eq(false, DoorField::Number, "O'Brien"))
            << select + " WHERE `Door`.`Number` = 'O''Brien'";
        QTest::newRow("empty optional is NULL")
            << text(DoorQueryBuilder().where_eq(false, DoorField::ExternalDoorId,
                                                QVariant::fromValue(DB::optional<int>())))
            << select + " WHERE `Door`.`ExternalDoorId` = NULL";
        // An offset is written only together with a limit.
        QTest::newRow("offset without limit") << text(DoorQueryBuilder().offset(5)) << select;
        QTest::newRow("limit without offset") << text(DoorQueryBuilder().limit(3)) << select + " LIMIT 3";
        QTest::newRow("limit and offset")
            << text(DoorQueryBuilder().limit(2).offset(5)) << select + " LIMIT 2 OFFSET 5";
        QTest::newRow("two orders and conditions")
            << text(DoorQueryBuilder()
                        .where_is_null(true, DoorField::TemperatureSensorAddress)
                        .where_greater_eq(DoorField::Priority, 2)
                        .order(DoorField::Priority, DB::order::ASC)
                        .order(DoorField::Id, DB::order::DESC))
            << select + " WHERE `Door`.`TemperatureSensorAddress` IS NOT NULL and `Door`.`Priority` >= 2"
                        " ORDER BY `Door`.`Priority` ASC, `Door`.`Id` DESC";
        // Enumerations are rendered as their integer value.
        QTest::newRow("negated equality on an enumeration")
            << text(DoorQueryBuilder().where_eq(true, DoorField::Type,
                                                QVariant::fromValue(DB::DoorType::External)))
            << select + " WHERE `Door`.`Type` != 2";
        // Field 9 lies past the nine columns (0 to 8), so the condition adds nothing.
        QTest::newRow("field out of range adds nothing")
            << text(DoorQueryBuilder().where_eq(false, static_cast<DoorField>(9), 1)) << select;
        QTest::newRow("flags change nothing for the door")
            << text(DoorQueryBuilder().flags(DB::Flag::IncludeDeleted).include_deleted(false)) << select;
    }
    void builderTexts()
    {
        QFETCH(QString, built);
        QFETCH(QString, expected);
        QCOMPARE(built, expected);
    }

    void builderRunsAndCounts()
    {
        for (int i = 1; i <= 5; ++i)
            newDoor(QString::number(i), i)->save();
        DoorQueryBuilder builder;
        // Priorities 1 to 5 filtered by > 1 leave 4 rows, ordered 5, 4, 3, 2.
        builder.where_greater_than(DoorField::Priority, 1).order(DoorField::Priority, DB::order::DESC);
        QCOMPARE(builder.count(), 4);
        auto result = builder.exec();
        QCOMPARE(result.next()->getPriority(), 5);
        // The builder is a value: running it twice gives the same rows.
        QCOMPARE(builder.exec().next()->getPriority(), 5);

        // A limit or offset counts the page it selects.
        QCOMPARE(DoorQueryBuilder(builder).limit(3).count(), 3);
        // Copies of the builder apply their page to those 4 rows: offset 2 leaves 3 and 2, so a
        // limit of 3 counts 2. An offset of 10 counts 0.
        QCOMPARE(DoorQueryBuilder(builder).limit(3).offset(2).count(), 2);
        QCOMPARE(DoorQueryBuilder(builder).limit(0).count(), 0);
        QCOMPARE(DoorQueryBuilder(builder).limit(3).offset(10).count(), 0);
        // NOT IN () matches every row and IN () none.
        QCOMPARE(DoorQueryBuilder().where_in(true, DoorField::Id, {}).count(), 5);
        QCOMPARE(DoorQueryBuilder().where_in(false, DoorField::Id, {}).count(), 0);

        // Each exec of the prepared query opens its own cursor at the first row.
        auto prepared = DoorQueryBuilder().order(DoorField::Id, DB::order::ASC).prepare();
        auto one = prepared.exec();
        auto two = prepared.exec();
        QCOMPARE(one.next()->getPriority(), 1);
        QCOMPARE(one.next()->getPriority(), 2);
        QCOMPARE(two.next()->getPriority(), 1);

        // A QDate cannot be converted for the integer Id column, so std::invalid_argument is
        // thrown.
        QVERIFY_EXCEPTION_THROWN(
            DoorQueryBuilder().where_eq(false, DoorField::Id, QVariant(QDate(2024, 1, 1))),
            std::invalid_argument);
    }

    void copiesAreIndependent()
    {
        auto door = newDoor("1");
        door->save();
        door->setPriority(7);
        // The clone copies both the values and the dirty bits, shares no state with the original,
        // and has no parent.
        auto copy = door->clone();
        QVERIFY(copy->dirtyPriority());
        QCOMPARE(copy->getPriority(), 7);
        copy->setNumber("2");
        QCOMPARE(door->getNumber(), QStringLiteral("1"));
        QVERIFY(copy->parent() == nullptr);
    }

    void destroyedRecordIsNotRestored()
    {
        auto kept = newDoor("kept");
        {
            DB::Transaction outer("test_outer");
            kept->save();
            {
                auto gone = newDoor("gone");
                gone->save();
                // Both saved records hold a snapshot in the open transaction.
                QCOMPARE(snapshotsHeld(), std::size_t(2));
            }
            // The destroyed record left the transaction: its rollback reaches
            // only the record that still exists.
            QCOMPARE(snapshotsHeld(), std::size_t(1));
        }
        // The rollback restored only kept, which is again dirty and inserts on its next save.
        QVERIFY(kept->dirtyNumber());
        QCOMPARE(RecordTest::count(*m_database, "Door"), 0LL);
        kept->save();
        QCOMPARE(RecordTest::count(*m_database, "Door"), 1LL);
    }

    void lifeCycleMessages()
    {
        DebugEngine::Manager diagnostics;
        // Enables only the life_cycle category. Its messages arrive as critical output, which the
        // following ignoreMessage calls expect in order.
        diagnostics.set_default_enable_eval_function([](const DebugEngine::Manager::Context& context) {
            return DebugEngine::Bits(qstrcmp(context.category, "DB::Object::life_cycle") == 0 ? 1 : 0);
        });
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression("^\\[DB::Object::LifeCycle Door::create\\(\\)\\] "
                                                "DB::Door\\(0x[0-9a-f]+\\)$"));
        auto door = newDoor("1");
        door->save();
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression("^\\[DB::Object::LifeCycle Door::findByPk\\(\\)\\] "
                                                "DB::Door\\(0x[0-9a-f]+\\) Pk: Id = 1$"));
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression("^\\[DB::Object::LifeCycle Door::~Door\\] .*"));
        // The returned record is a temporary destroyed at the end of this statement, so its
        // findByPk message and its destructor message both come here.
        Door::findByPk(1);
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression("^\\[DB::Object::LifeCycle Door::~Door\\] .*"));
        // The last message is door's destructor.
        door.reset();
    }

    void keyDebugForms()
    {
        QString text;
        QDebug(&text) << DB::DoorPk(7);
        QCOMPARE(text.trimmed(), QStringLiteral("DB::DoorPk(7)"));
        text.clear();
        // A null key pointer prints as "(null)" instead of being dereferenced.
        QDebug(&text) << static_cast<const DB::DoorPk*>(nullptr);
        QCOMPARE(text.trimmed(), QStringLiteral("DB::DoorPk(null)"));
        QCOMPARE(DB::DoorPk(7).asJson(), (QJsonObject{{"Id", 7}}));
        // fromJson truncates a double key (3.9 becomes 3) and throws for a value that is not an
        // object.
        QCOMPARE(DB::DoorPk::fromJson(QJsonObject{{"Id", 3.9}}).Id, 3);
        QVERIFY_EXCEPTION_THROWN(DB::DoorPk::fromJson(QJsonValue(3)), std::invalid_argument);
    }

private:
    std::unique_ptr<TestSupport::TestDatabase> m_database;
};

QTEST_GUILESS_MAIN(TestRecordPattern)
#include "tst_recordpattern.moc"
