// The parcel-door assignment, the one kind of the door assignment, with its
// journal links, on a database made from the generated schema: its two rows,
// its soft and hard removals and their journal rows, the order of the root's
// and its own callbacks, loading through the root, the door's and the
// pickup's lists of assignments, and its query builders' texts.

#include "recordtestsupport.h"
#include "statementlog.h"

#include "db/errors.h"
#include "db/guards.h"
#include "db/records/door.h"
#include "db/records/doorassignment.h"
#include "db/records/mainjournal.h"
#include "db/records/mainjournalparceldoorassignment.h"
#include "db/records/parceldoorassignment.h"
#include "db/records/parcelpickup.h"
#include "db/transaction.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

using DB::DoorAssignment;
using DB::MainJournal;
using DB::MainJournalParcelDoorAssignment;
using DB::ParcelDoorAssignment;
using Field = DB::ParcelDoorAssignment::Field;
using RootField = DB::DoorAssignment::Field;

namespace {

// A fixed UTC time long before any run, used as a stored date that a later save's own time differs
// from.
const QDateTime kLongAgo(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);

// The tables the INSERT, UPDATE and DELETE statements of a log name, in order.
QStringList tablesWritten(const RecordTest::StatementLog& log)
{
    // Captures the opening verb and the table after it, with or without backticks; INSERT OR
    // IGNORE does not match INSERT INTO, so such statements are left out of the list.
    static const QRegularExpression target(QStringLiteral("^(?:INSERT INTO|DELETE FROM|UPDATE) `?(\\w+)`?"));
    QStringList tables;
    for (const QString& statement : log.statements()) {
        // Each log entry carries a prefix ending in ': ' before the SQL; it is cut off here.
        const QString text = statement.mid(statement.indexOf(QStringLiteral(": ")) + 2).trimmed();
        const auto match = target.match(text);
        // The first word plus the table, as in "INSERT DoorAssignment" or "DELETE
        // ParcelDoorAssignment".
        if (match.hasMatch())
            tables << text.section(' ', 0, 0) + ' ' + match.captured(1);
    }
    return tables;
}

// The events of the root's and the kind's callback lists, while recording.
struct CallbackTrace
{
    // Function-local statics hold the event list and the recording flag, so the callbacks
    // registered once below can reach them without an object.
    static std::vector<QString>& events()
    {
        static std::vector<QString> seen;
        return seen;
    }
    static bool& recording()
    {
        static bool on = false;
        return on;
    }
    static void note(const QString& event)
    {
        // Callbacks stay registered after a trace ends; the flag makes them drop events outside a
        // trace.
        if (recording())
            events().push_back(event);
    }

    CallbackTrace()
    {
        // Registered once per process; every later trace reuses the same callbacks.
        static const bool registered = [] {
            DoorAssignment::add_callback_before_save(
                [](DB::ObjectView<DoorAssignment>) { note("root before save"); });
            ParcelDoorAssignment::add_callback_before_save(
                [](DB::ObjectView<ParcelDoorAssignment>) { note("kind before save"); });
            DoorAssignment::add_callback_after_save(
                [](DB::ObjectView<DoorAssignment>, const DoorAssignment::SaveCallbackInfo& written) {
                    // The save info marks the columns written; the root's info covers root columns
                    // such as DoorId, and the kind's also covers ParcelPickupId.
                    note(QStringLiteral("root after save%1").arg(written.DoorId ? " DoorId" : ""));
                });
            ParcelDoorAssignment::add_callback_after_save(
                [](DB::ObjectView<ParcelDoorAssignment>,
                   const ParcelDoorAssignment::SaveCallbackInfo& written) {
                    note(QStringLiteral("kind after save%1%2")
                             .arg(written.DoorId ? " DoorId" : "")
                             .arg(written.ParcelPickupId ? " ParcelPickupId" : ""));
                });
            DoorAssignment::add_callback_before_remove(
                [](DB::ObjectView<const DoorAssignment>, DB::RemoveMode mode, QDateTime) {
                    // The mode prints as a number: soft removal shows 0 and hard removal 1, as the
                    // traces in the tests show.
                    note(QStringLiteral("root before remove %1").arg(static_cast<int>(mode)));
                });
            ParcelDoorAssignment::add_callback_before_remove(
                [](DB::ObjectView<const ParcelDoorAssignment>, DB::RemoveMode mode, QDateTime) {
                    note(QStringLiteral("kind before remove %1").arg(static_cast<int>(mode)));
                });
            DoorAssignment::add_callback_after_remove(
                [](DB::ObjectView<const DoorAssignment>, DB::RemoveMode mode, QDateTime) {
                    note(QStringLiteral("root after remove %1").arg(static_cast<int>(mode)));
                });
            ParcelDoorAssignment::add_callback_after_remove(
                [](DB::ObjectView<const ParcelDoorAssignment>, DB::RemoveMode mode, QDateTime) {
                    note(QStringLiteral("kind after remove %1").arg(static_cast<int>(mode)));
                });
            DoorAssignment::add_callback_after_commit([](const DoorAssignment::CommitCallbackInfo& info) {
                // One letter each for the created, updated and removed flags, so "u" marks an
                // update and "r" a removal.
                note(QStringLiteral("root commit %1%2%3")
                         .arg(info.created ? "c" : "")
                         .arg(info.updated ? "u" : "")
                         .arg(info.removed ? "r" : ""));
            });
            ParcelDoorAssignment::add_callback_after_commit(
                [](const ParcelDoorAssignment::CommitCallbackInfo& info) {
                    note(QStringLiteral("kind commit %1%2%3")
                             .arg(info.created ? "c" : "")
                             .arg(info.updated ? "u" : "")
                             .arg(info.removed ? "r" : ""));
                });
            return true;
        }();
        Q_UNUSED(registered);
        // A new trace starts empty and records until it is destroyed.
        events().clear();
        recording() = true;
    }
    ~CallbackTrace() { recording() = false; }
    // Copying is refused because every trace shares the same static list and flag.
    CallbackTrace(const CallbackTrace&) = delete;
    CallbackTrace& operator=(const CallbackTrace&) = delete;

    // Hands over the events so far and clears them, so a test can check its steps one batch after
    // another.
    QStringList taken()
    {
        QStringList list;
        for (const QString& event : events())
            list << event;
        events().clear();
        return list;
    }
};

} // namespace

// Each test runs on a fresh database holding doors 1 and 2 and pickups 7 and 8; the statement log
// is enabled once and read through tablesWritten().
class tst_ParcelDoorAssignment : public QObject
{
    Q_OBJECT

private:
    // Plain SQL, so no record code runs and no journal row appears; the missing-column test relies
    // on MainJournal being empty after init.
    void addDoor(int id)
    {
        m_database->exec(
            QStringLiteral("INSERT INTO Door (Id, Number, Temperature, Size) VALUES (%1, 'D%1', 1, 1)")
                .arg(id));
    }

    // Plain SQL again; the pickup's ParcelId equals its id and its number is 'P' followed by the
    // id.
    void addPickup(int id)
    {
        m_database->exec(
            QStringLiteral("INSERT INTO ParcelPickup (Id, ParcelId, Number, State, CreatedAt, UpdatedAt) "
                           "VALUES (%1, %1, 'P%1', 3, '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z')")
                .arg(id));
    }

    // Saves an assignment of the given door to the given pickup and returns it, now holding its
    // generated key.
    static std::unique_ptr<ParcelDoorAssignment> assign(int door, int pickup)
    {
        auto assignment = ParcelDoorAssignment::create();
        assignment->setDoorId(door);
        assignment->setParcelPickupId(pickup);
        assignment->save();
        return assignment;
    }

    // Row count of one table in the test database.
    long long rows(const QString& table) { return RecordTest::count(*m_database, table); }

private slots:
    // Enabled once for the whole run; each StatementLog object then gathers what runs while it
    // exists.
    void initTestCase() { RecordTest::StatementLog::enable(); }

    void init()
    {
        m_database = std::make_unique<TestSupport::TestDatabase>();
        QVERIFY2(m_database->isValid(), qPrintable(m_database->errorString()));
        // Commit records are cleared before the fixtures are added, and the raw inserts add none.
        RecordTest::afterCommits<MainJournal>().clear();
        RecordTest::afterCommits<ParcelDoorAssignment>().clear();
        addDoor(1);
        addDoor(2);
        addPickup(7);
        addPickup(8);
    }
    void cleanup() { m_database.reset(); }

    // The root's row, the kind's row under the same key, then the journal
    // entry and its link; two commit records, the journal's with no flag.
    void creationWritesBothRowsThenTheJournal()
    {
        // Started here, so the log holds only the statements of the save below.
        RecordTest::StatementLog log;
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        auto assignment = assign(1, 7);
        // The root row comes first because the kind's row takes the root's key; the journal entry
        // and its link row follow.
        QCOMPARE(tablesWritten(log),
                 (QStringList{"INSERT DoorAssignment", "INSERT ParcelDoorAssignment", "INSERT MainJournal",
                              "INSERT MainJournalParcelDoorAssignment"}));
        // The first key in a fresh table is 1.
        QCOMPARE(assignment->getId(), 1);
        QVERIFY(!assignment->dirty());
        // 3 is the number the builders write for this kind; on creation both dates are equal and
        // DeletedAt is NULL.
        QCOMPARE(
            m_database
                ->scalar("SELECT COUNT(*) FROM DoorAssignment JOIN ParcelDoorAssignment "
                         "ON RefDoorAssignmentId = Id WHERE Type = 3 AND IsDeleted = 0 AND DeletedAt IS NULL "
                         "AND CreatedAt = UpdatedAt AND DoorId = 1 AND ParcelPickupId = 7")
                .toInt(),
            1);
        QVERIFY(assignment->getCreatedAt() >= before);
        // The stored creation time carries no milliseconds.
        QCOMPARE(assignment->getCreatedAt().time().msec(), 0);

        QCOMPARE(m_database->scalar("SELECT RefParcelDoorAssignmentId FROM MainJournalParcelDoorAssignment")
                     .toInt(),
                 1);
        const auto& journal = RecordTest::afterCommits<MainJournal>();
        // The journal entry's commit record has none of the three flags set, while the
        // assignment's own record is marked created.
        QCOMPARE(journal.size(), std::size_t(1));
        QCOMPARE(journal.front().Id, m_database->scalar("SELECT Id FROM MainJournal").toLongLong());
        QVERIFY(!journal.front().created && !journal.front().updated && !journal.front().removed);
        const auto& own = RecordTest::afterCommits<ParcelDoorAssignment>();
        QCOMPARE(own.size(), std::size_t(1));
        QVERIFY(own.front().created && !own.front().updated);

        // A creation time given beforehand is the one stored.
        auto dated = ParcelDoorAssignment::create();
        dated->setDoorId(2);
        dated->setParcelPickupId(8);
        // UpdatedAt is still set by the save, so it ends up later than the given creation time.
        dated->setCreatedAt(kLongAgo);
        dated->save();
        const auto loaded = ParcelDoorAssignment::findByPk(dated->getId());
        QCOMPARE(loaded->getCreatedAt(), kLongAgo);
        QVERIFY(loaded->getUpdatedAt() > kLongAgo);
    }

    void missingColumnWritesNothing_data()
    {
        // Which of the two required columns get a value, and the column the error must name; with
        // neither set, DoorId is the one reported.
        QTest::addColumn<bool>("door");
        QTest::addColumn<bool>("pickup");
        QTest::addColumn<QByteArray>("missing");
        QTest::newRow("no pickup") << true << false << QByteArray("ParcelPickupId");
        QTest::newRow("no door") << false << true << QByteArray("DoorId");
        QTest::newRow("neither: the door first") << false << false << QByteArray("DoorId");
    }

    void missingColumnWritesNothing()
    {
        QFETCH(bool, door);
        QFETCH(bool, pickup);
        QFETCH(QByteArray, missing);
        auto assignment = ParcelDoorAssignment::create();
        if (door)
            assignment->setDoorId(1);
        if (pickup)
            assignment->setParcelPickupId(7);
        // The log starts after the object is built, so anything it catches comes from the failing
        // save.
        RecordTest::StatementLog log;
        try {
            assignment->save();
            QFAIL("saved without a NOT NULL column");
        } catch (const DB::NotNullValidationError& error) {
            // error.field names the column, while the message names the kind.
            QCOMPARE(error.field, missing);
            QCOMPARE(QString(error.what()),
                     QStringLiteral("The field 'ParcelDoorAssignment' can not be null"));
        }
        // others() holds the logged messages that are not statements.
        QVERIFY(log.others().contains("[DB::ParcelDoorAssignment::save] Missing field value for " + missing));
        // No statement touched any table, and neither the root table nor the journal got a row.
        QVERIFY(tablesWritten(log).isEmpty());
        QCOMPARE(rows("DoorAssignment") + rows("MainJournal"), 0LL);
        // It stays new with the bits it had: the automatic dates' are clear.
        QCOMPARE(assignment->dirtyDoorId(), door);
        QCOMPARE(assignment->dirtyParcelPickupId(), pickup);
        QVERIFY(!assignment->dirtyCreatedAt() && !assignment->dirtyUpdatedAt());
        // Given what it lacked, the same object saves.
        assignment->setDoorId(1);
        assignment->setParcelPickupId(7);
        assignment->save();
        QCOMPARE(rows("ParcelDoorAssignment"), 1LL);
    }

    // A root row that INSERT OR IGNORE skipped belongs to another record:
    // no kind row joins it, and the record takes no other row's id.
    void skippedRootRowTakesNothing()
    {
        auto first = assign(1, 7);
        auto taken = ParcelDoorAssignment::create();
        // With the stored record's key, the root's insert is ignored; one root row remains and the
        // kind row still names pickup 7, so nothing was overwritten.
        taken->setId(first->getId());
        taken->setDoorId(2);
        taken->setParcelPickupId(8);
        taken->save(DB::SaveType::InsertOrIgnore);
        QCOMPARE(rows("DoorAssignment"), 1LL);
        QCOMPARE(m_database->scalar("SELECT ParcelPickupId FROM ParcelDoorAssignment").toInt(), 7);

        // RAISE(IGNORE) in a BEFORE INSERT trigger makes SQLite skip any root insert with DoorId 2
        // without an error.
        m_database->exec("CREATE TRIGGER skip_door_two BEFORE INSERT ON DoorAssignment WHEN NEW.DoorId = 2 "
                         "BEGIN SELECT RAISE(IGNORE); END");
        auto skipped = ParcelDoorAssignment::create();
        skipped->setDoorId(2);
        skipped->setParcelPickupId(8);
        RecordTest::StatementLog log;
        skipped->save(DB::SaveType::InsertOrIgnore);
        // With the root row skipped, the kind's insert is never sent, the key stays 0 and the
        // save's transaction is closed.
        QVERIFY(log.matching("INSERT OR IGNORE INTO `ParcelDoorAssignment`").isEmpty());
        QCOMPARE(skipped->getId(), 0);
        QCOMPARE(rows("ParcelDoorAssignment"), 1LL);
        QCOMPARE(DB::transactionStackDepth(), 0);
    }

    // An update writes the table whose columns changed; UpdatedAt always.
    void updateWritesTheChangedTables()
    {
        // Stored long ago, so that the update's UpdatedAt differs.
        auto assignment = ParcelDoorAssignment::create();
        assignment->setDoorId(1);
        assignment->setParcelPickupId(7);
        // Keeping UpdatedAt far in the past ensures the update's own UpdatedAt is a new value that
        // must be written.
        assignment->setUpdatedAt(kLongAgo);
        assignment->save();
        CallbackTrace trace;
        RecordTest::StatementLog log;
        // A kind column changes, so both tables are updated, the root's for UpdatedAt.
        assignment->setParcelPickupId(8);
        assignment->save();
        QCOMPARE(tablesWritten(log),
                 (QStringList{"UPDATE DoorAssignment", "UPDATE ParcelDoorAssignment", "INSERT MainJournal",
                              "INSERT MainJournalParcelDoorAssignment"}));
        log.clear();
        // A root column changes, so only the root table is written; the save is still journaled.
        assignment->setDoorId(2);
        assignment->save();
        QCOMPARE(tablesWritten(log), (QStringList{"UPDATE DoorAssignment", "INSERT MainJournal",
                                                  "INSERT MainJournalParcelDoorAssignment"}));
        // The root's lists first at every save event, its own first at commit;
        // each reads only the bits of its own columns.
        QCOMPARE(trace.taken(),
                 (QStringList{"root before save", "kind before save", "root after save",
                              "kind after save ParcelPickupId", "kind commit u", "root commit u",
                              "root before save", "kind before save", "root after save DoorId",
                              "kind after save DoorId", "kind commit u", "root commit u"}));
        // Nothing changed: the before-callbacks run, nothing is written.
        log.clear();
        // With no change at all, only the before-save callbacks run; nothing is written and no
        // commit callback fires.
        assignment->save();
        QVERIFY(tablesWritten(log).isEmpty());
        QCOMPARE(trace.taken(), (QStringList{"root before save", "kind before save"}));
        // The row holds the door from the last real update.
        QCOMPARE(ParcelDoorAssignment::findByPk(assignment->getId())->getDoorId(), 2);
    }

    // remove() is soft: an update that marks the row, journaled as one; the
    // root's callback lists run before the kind's, commits the other way.
    void softRemovalIsAJournaledUpdate_data()
    {
        // Run once plainly and once under a DBSync guard, which keeps the journal entry from being
        // written.
        QTest::addColumn<bool>("synchronising");
        QTest::newRow("local") << false;
        QTest::newRow("under the synchronisation guard") << true;
    }

    void softRemovalIsAJournaledUpdate()
    {
        QFETCH(bool, synchronising);
        auto assignment = assign(1, 7);
        const long long journalBefore = rows("MainJournal");
        RecordTest::afterCommits<MainJournal>().clear();
        CallbackTrace trace;
        {
            // Held through a pointer so the guard exists only in the synchronising row and ends
            // right after the removal.
            std::unique_ptr<DB::DBSync> guard;
            if (synchronising)
                guard = std::make_unique<DB::DBSync>(true);
            assignment->remove();
        }
        // The removal runs as a save: the remove callbacks wrap the save callbacks, and the commit
        // is reported as an update, not a removal.
        QCOMPARE(trace.taken(),
                 (QStringList{"root before remove 0", "kind before remove 0", "root before save",
                              "kind before save", "root after save", "kind after save", "root after remove 0",
                              "kind after remove 0", "kind commit u", "root commit u"}));
        QVERIFY(assignment->getIsDeleted());
        QVERIFY(assignment->getDeletedAt().isValid());
        // The kind row stays, and the root row has IsDeleted set to 1.
        QCOMPARE(rows("ParcelDoorAssignment"), 1LL);
        QCOMPARE(m_database->scalar("SELECT IsDeleted FROM DoorAssignment").toInt(), 1);
        // Neither finder returns the row without the flag.
        QVERIFY(!ParcelDoorAssignment::findByPk(assignment->getId()));
        QVERIFY(!DoorAssignment::findByPk(assignment->getId()));
        QVERIFY(
            ParcelDoorAssignment::findByPk(assignment->getId(), DB::Flag::IncludeDeleted)->getIsDeleted());
        // The key range still reaches the removed row, while the count and findNext skip it.
        QCOMPARE(ParcelDoorAssignment::getMaximumPk().Id, assignment->getId());
        QCOMPARE(ParcelDoorAssignment::getRecordsCount(), 0LL);
        QVERIFY(!ParcelDoorAssignment::findNext());
        // One journal entry and one link row without the guard, none under it; journalBefore
        // serves both counts because each entry so far has exactly one link.
        QCOMPARE(rows("MainJournal"), journalBefore + (synchronising ? 0 : 1));
        QCOMPARE(rows("MainJournalParcelDoorAssignment"), journalBefore + (synchronising ? 0 : 1));
        QCOMPARE(RecordTest::afterCommits<MainJournal>().size(), std::size_t(synchronising ? 0 : 1));
    }

    // Mode 1 deletes the root's row, then the kind's, and journals the
    // removal outside the guard; only the kind's commit record is added.
    void hardRemovalIsJournaled_data()
    {
        QTest::addColumn<bool>("synchronising");
        QTest::newRow("local") << false;
        QTest::newRow("under the synchronisation guard") << true;
    }

    void hardRemovalIsJournaled()
    {
        QFETCH(bool, synchronising);
        auto assignment = assign(1, 7);
        // A second assignment that must stay in place.
        auto other = assign(2, 8);
        RecordTest::afterCommits<MainJournal>().clear();
        RecordTest::afterCommits<ParcelDoorAssignment>().clear();
        CallbackTrace trace;
        RecordTest::StatementLog log;
        {
            std::unique_ptr<DB::DBSync> guard;
            if (synchronising)
                guard = std::make_unique<DB::DBSync>(true);
            assignment->remove(DB::RemoveMode::HARD);
        }
        // Both deletes happen in either case; the journal insert and its link follow only without
        // the guard.
        QStringList expected{"DELETE DoorAssignment", "DELETE ParcelDoorAssignment"};
        if (!synchronising)
            expected << "INSERT MainJournal"
                     << "INSERT MainJournalParcelDoorAssignment";
        QCOMPARE(tablesWritten(log), expected);
        // No save callbacks run here, and the commit is reported as a removal.
        QCOMPARE(trace.taken(),
                 (QStringList{"root before remove 1", "kind before remove 1", "root after remove 1",
                              "kind after remove 1", "kind commit r", "root commit r"}));
        // Even when a journal entry is written, no MainJournal commit record is added.
        QVERIFY(RecordTest::afterCommits<MainJournal>().empty());
        QCOMPARE(RecordTest::afterCommits<ParcelDoorAssignment>().size(), std::size_t(1));
        QVERIFY(RecordTest::afterCommits<ParcelDoorAssignment>().front().removed);
        QVERIFY(!ParcelDoorAssignment::findByPk(assignment->getId(), DB::Flag::IncludeDeleted));
        QVERIFY(ParcelDoorAssignment::findByPk(other->getId()));
        // Link rows outlive the assignment: the creation's link remains, plus the removal's when
        // not synchronising.
        QCOMPARE(m_database
                     ->scalar(QStringLiteral("SELECT COUNT(*) FROM MainJournalParcelDoorAssignment "
                                             "WHERE RefParcelDoorAssignmentId = %1")
                                  .arg(assignment->getId()))
                     .toInt(),
                 synchronising ? 1 : 2);
    }

    void removalRefusals()
    {
        auto fresh = ParcelDoorAssignment::create();
        // A mode value other than soft (0) and hard (1): an unsaved record throws std::logic_error
        // and a saved one DB::BaseError, with the row kept and no transaction left open.
        QVERIFY_EXCEPTION_THROWN(fresh->remove(static_cast<DB::RemoveMode>(2)), std::logic_error);
        auto assignment = assign(1, 7);
        QVERIFY_EXCEPTION_THROWN(assignment->remove(static_cast<DB::RemoveMode>(2)), DB::BaseError);
        QCOMPARE(rows("ParcelDoorAssignment"), 1LL);
        QCOMPARE(DB::transactionStackDepth(), 0);
    }

    // The root's loaders build the kind whose row is joined.
    void loadingThroughTheRootPicksTheKind()
    {
        assign(1, 7);
        assign(2, 8);
        // Loading through the root yields the kind's object, with the kind's own column filled.
        const auto one = DoorAssignment::findByPk(1);
        auto* parcel = qobject_cast<ParcelDoorAssignment*>(one.get());
        QVERIFY(parcel);
        QCOMPARE(parcel->getParcelPickupId(), 7);
        QCOMPARE(one->getType(), DB::DoorAssignmentType::ParcelDoorAssignment);
        // A key object loads its own record.
        QCOMPARE(DB::DoorAssignmentPk(2).findByPk()->getDoorId(), 2);
        // The door index finder on the root also returns the kind's object.
        QCOMPARE(qobject_cast<ParcelDoorAssignment*>(DoorAssignment::getRecordViaIndexDoor(2).get())
                     ->getParcelPickupId(),
                 8);

        std::vector<int> pickups;
        // The walk over all rows yields pickups 7 then 8, each through the kind's object.
        DoorAssignment::getAll([&](std::unique_ptr<DoorAssignment> assignment) {
            pickups.push_back(qobject_cast<ParcelDoorAssignment*>(assignment.get())->getParcelPickupId());
        });
        QCOMPARE(pickups, (std::vector<int>{7, 8}));
        // A root builder's result yields the kind's object and ends after the single match.
        auto result = DB::DoorAssignmentQueryBuilder().where_eq(false, RootField::DoorId, 2).exec();
        QCOMPARE(qobject_cast<ParcelDoorAssignment*>(result.next().get())->getParcelPickupId(), 8);
        QVERIFY(!result.next());

        // A root row without its kind's row is refused, not handed out half.
        m_database->exec("DELETE FROM ParcelDoorAssignment WHERE RefDoorAssignmentId = 2");
        // The root lookup throws, while the kind lookup returns nothing because its INNER JOIN
        // finds no kind row.
        QVERIFY_EXCEPTION_THROWN(DoorAssignment::findByPk(2), DB::BaseError);
        QVERIFY(!ParcelDoorAssignment::findByPk(2));
    }

    // The door lists its assignments, the soft-deleted ones when asked; its
    // hard removal leaves them (and its access log) in place.
    void doorKeepsItsAssignments()
    {
        auto live = assign(1, 7);
        auto gone = assign(1, 8);
        gone->remove();
        // Lists the keys of a door's assignments through the door record; each entry must be the
        // kind's object.
        auto listed = [](int door, DB::Flags flags) {
            std::vector<int> ids;
            DB::Door::findByPk(door)->getAllDoorAssignmentViaDoor(
                [&](std::unique_ptr<DoorAssignment> assignment) {
                    QVERIFY(qobject_cast<ParcelDoorAssignment*>(assignment.get()));
                    ids.push_back(assignment->getId());
                },
                flags);
            return ids;
        };
        // Without flags only the live assignment is listed, with IncludeDeleted both; door 2 has
        // none.
        QCOMPARE(listed(1, {}), (std::vector<int>{live->getId()}));
        QCOMPARE(listed(1, DB::Flag::IncludeDeleted), (std::vector<int>{live->getId(), gone->getId()}));
        QCOMPARE(listed(2, DB::Flag::IncludeDeleted), std::vector<int>{});
        QCOMPARE(ParcelDoorAssignment::findByDoor(DB::DoorPk(1))->getId(), live->getId());
        // Once removed, the assignment is found by door only with the flag, and it still reaches
        // its door.
        live->remove();
        QVERIFY(!ParcelDoorAssignment::findByDoor(DB::DoorPk(1)));
        QVERIFY(ParcelDoorAssignment::findByDoor(DB::DoorPk(1), DB::Flag::IncludeDeleted));
        QCOMPARE(live->getDoor()->getId(), 1);

        // remove() on the door leaves its row in the table and keeps both assignments' rows.
        DB::Door::findByPk(1)->remove();
        QCOMPARE(rows("Door"), 1LL);
        QCOMPARE(rows("DoorAssignment"), 2LL);
        QCOMPARE(rows("ParcelDoorAssignment"), 2LL);
        const auto kept = ParcelDoorAssignment::findByPk(live->getId(), DB::Flag::IncludeDeleted);
        QVERIFY(kept);
        // After the door's removal, the assignment no longer returns its door.
        QVERIFY(!kept->getDoor());
    }

    // The pickup lists its assignments, the soft-deleted ones when asked.
    void pickupListsItsAssignments()
    {
        // first and second share pickup 7 and second is removed; the third belongs to pickup 8.
        auto first = assign(1, 7);
        auto second = assign(2, 7);
        assign(2, 8);
        second->remove();
        auto listed = [](DB::Flags flags) {
            std::vector<int> ids;
            DB::ParcelPickup::findByPk(7)->getAllParcelDoorAssignmentViaParcelPickup(
                [&](std::unique_ptr<ParcelDoorAssignment> assignment) { ids.push_back(assignment->getId()); },
                flags);
            return ids;
        };
        QCOMPARE(listed({}), (std::vector<int>{first->getId()}));
        QCOMPARE(listed(DB::Flag::IncludeDeleted), (std::vector<int>{first->getId(), second->getId()}));

        // Pickup 7's number is the 'P7' that addPickup wrote.
        QCOMPARE(first->getParcelPickup()->getNumber(), QStringLiteral("P7"));
        QCOMPARE(first->getParcelPickupPkAsJson(), QJsonValue(QJsonObject{{"Id", 7}}));
        // Without the flag the association cursor gives only the live assignment; with it, two and
        // then the end.
        auto byPickup = ParcelDoorAssignment::getAllViaParcelPickupAssociation(7);
        QCOMPARE(byPickup.next()->getId(), first->getId());
        QVERIFY(!byPickup.next());
        auto all = ParcelDoorAssignment::getAllViaParcelPickupAssociation(7, DB::Flag::IncludeDeleted);
        QVERIFY(all.next() && all.next() && !all.next());

        // A pickup key from a JSON object sets the column and marks it dirty; a bare number is
        // refused with std::invalid_argument.
        first->setParcelPickupPkFromJson(QJsonObject{{"Id", 8}});
        QCOMPARE(first->getParcelPickupId(), 8);
        QVERIFY(first->dirtyParcelPickupId());
        QVERIFY_EXCEPTION_THROWN(first->setParcelPickupPkFromJson(QJsonValue(8)), std::invalid_argument);
    }

    void json()
    {
        auto assignment = assign(1, 7);
        const QJsonObject json = ParcelDoorAssignment::findByPk(assignment->getId())->getPropertiesAsJson();
        // Eight keys: Type holds the kind's name, and DeletedAt is null for a live row.
        QCOMPARE(json.keys().size(), 8);
        QCOMPARE(json.value("Type"), QJsonValue("ParcelDoorAssignment"));
        QCOMPARE(json.value("ParcelPickupId"), QJsonValue(7));
        QVERIFY(json.value("DeletedAt").isNull());
        QCOMPARE(json.value("IsDeleted"), QJsonValue(false));

        auto copy = ParcelDoorAssignment::createFromJson(QJsonObject{{"Type", "ParcelDoorAssignment"}});
        QJsonObject moved = json;
        // The copy takes key 40 from the JSON; setPropertiesFromJson does not read the Type entry.
        moved.insert("Id", 40);
        moved.insert("Type", "SomethingElse"); // never read
        copy->setPropertiesFromJson(moved);
        copy->save();
        // Loaded through the root, the row is of the kind and holds the copied pickup.
        const auto stored = DoorAssignment::findByPk(40);
        QCOMPARE(stored->getType(), DB::DoorAssignmentType::ParcelDoorAssignment);
        QCOMPARE(qobject_cast<ParcelDoorAssignment*>(stored.get())->getParcelPickupId(), 7);
        // A fractional key of 40.6 is read as 40.
        QCOMPARE(ParcelDoorAssignment::findByPk(QJsonObject{{"Id", 40.6}})->getId(), 40);
        // The key as JSON is an object holding Id.
        QCOMPARE(assignment->getPkAsJson(), QJsonValue(QJsonObject{{"Id", assignment->getId()}}));
    }

    void createFromJsonNamesTheKind_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<QString>("message");
        // An empty message means creation must succeed; a numeric Type and a missing Type both
        // give the message with an empty name.
        QTest::newRow("its name") << QJsonObject{{"Type", "ParcelDoorAssignment"}} << QString();
        QTest::newRow("lower case") << QJsonObject{{"Type", "parceldoorassignment"}}
                                    << QStringLiteral("Unknown Type 'parceldoorassignment'");
        QTest::newRow("its number") << QJsonObject{{"Type", 3}} << QStringLiteral("Unknown Type ''");
        QTest::newRow("no type") << QJsonObject{} << QStringLiteral("Unknown Type ''");
    }

    void createFromJsonNamesTheKind()
    {
        QFETCH(QJsonObject, object);
        QFETCH(QString, message);
        // Each row is checked through the kind's factory and then through the root's.
        for (const bool throughRoot : {false, true}) {
            try {
                auto made =
                    throughRoot
                        ? DoorAssignment::createFromJson(object)
                        : std::unique_ptr<DoorAssignment>(ParcelDoorAssignment::createFromJson(object));
                QVERIFY(message.isEmpty());
                QVERIFY(qobject_cast<ParcelDoorAssignment*>(made.get()));
                // A made object starts clean.
                QVERIFY(!made->dirty());
            } catch (const DB::BaseError& error) {
                QCOMPARE(QString(error.what()), message);
            }
        }
    }

    // The kind's builder joins its own table and names its key column; the
    // root's joins every kind's; both keep soft-deleted rows out first.
    void builderTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The three shared pieces are the kind's INNER JOIN, the root's LEFT JOIN and the
        // soft-plus-type condition that leads every query without include_deleted.
        const QString kind = QStringLiteral(" FROM `DoorAssignment` INNER JOIN `ParcelDoorAssignment` ON "
                                            "`ParcelDoorAssignment`.`RefDoorAssignmentId` "
                                            "= `DoorAssignment`.`Id` WHERE ");
        const QString root = QStringLiteral(" FROM `DoorAssignment` LEFT JOIN `ParcelDoorAssignment` ON "
                                            "`ParcelDoorAssignment`.`RefDoorAssignmentId` "
                                            "= `DoorAssignment`.`Id` WHERE ");
        const QString live =
            QStringLiteral("`DoorAssignment`.`IsDeleted` = 0 and `DoorAssignment`.`Type` in (3)");
        // A fixed UTC time, to show how time literals are written into the SQL.
        const QDateTime cutoff(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
        auto text = [](const std::string& sql) {
            return QString::fromStdString(sql);
        };

        // to_from_where_order_sql() leaves out the select list; only the last row checks that
        // list.
        QTest::newRow("kind, new") << text(DB::ParcelDoorAssignmentQueryBuilder().to_from_where_order_sql())
                                   << kind + live;
        QTest::newRow("kind, soft-deleted admitted")
            << text(DB::ParcelDoorAssignmentQueryBuilder().include_deleted(true).to_from_where_order_sql())
            << kind + "`DoorAssignment`.`Type` in (3)";
        QTest::newRow("kind, by pickup, newest first")
            << text(DB::ParcelDoorAssignmentQueryBuilder()
                        .where_eq(false, Field::ParcelPickupId, 7)
                        .order(Field::CreatedAt, DB::order::DESC)
                        .to_from_where_order_sql())
            << kind + live +
                   " and `ParcelDoorAssignment`.`ParcelPickupId` = 7 ORDER BY `DoorAssignment`.`CreatedAt` "
                   "DESC";
        // Field::Id in the kind's builder names the kind's own key column, RefDoorAssignmentId.
        QTest::newRow("kind, key names its own column")
            << text(DB::ParcelDoorAssignmentQueryBuilder()
                        .where_in(false, Field::Id, {QVariant(1), QVariant(2)})
                        .to_from_where_order_sql())
            << kind + live + " and `ParcelDoorAssignment`.`RefDoorAssignmentId` IN (1, 2)";
        // true negates the condition: where_in becomes NOT IN and where_is_null becomes IS NOT
        // NULL; root columns are named by the root's table.
        QTest::newRow("kind, root columns by their table")
            << text(DB::ParcelDoorAssignmentQueryBuilder()
                        .where_in(true, Field::Type,
                                  {QVariant::fromValue(DB::DoorAssignmentType::ParcelDoorAssignment)})
                        .where_less_than(Field::DeletedAt, cutoff)
                        .where_is_null(true, Field::IsDeleted)
                        .to_from_where_order_sql())
            << kind + live +
                   " and `DoorAssignment`.`Type` NOT IN (3) and `DoorAssignment`.`DeletedAt` < "
                   "'2025-01-02T03:04:05Z' and `DoorAssignment`.`IsDeleted` IS NOT NULL";
        QTest::newRow("root, new") << text(DB::DoorAssignmentQueryBuilder().to_from_where_order_sql())
                                   << root + live;
        // include_deleted(true) comes last, yet the type filter still leads and no IsDeleted = 0
        // appears; the caller's true is written as 1.
        QTest::newRow("root, the clean-up's query")
            << text(DB::DoorAssignmentQueryBuilder()
                        .where_eq(false, RootField::IsDeleted, true)
                        .where_less_than(RootField::DeletedAt, cutoff)
                        .include_deleted(true)
                        .to_from_where_order_sql())
            << root + "`DoorAssignment`.`Type` in (3) and `DoorAssignment`.`IsDeleted` = 1 and "
                      "`DoorAssignment`.`DeletedAt` < '2025-01-02T03:04:05Z'";
        QTest::newRow("kind, select list")
            << text(DB::ParcelDoorAssignmentQueryBuilder().to_sql())
            << "SELECT `DoorAssignment`.`Id`, `DoorAssignment`.`Type`, `DoorAssignment`.`DoorId`, "
               "`DoorAssignment`.`IsDeleted`, `DoorAssignment`.`CreatedAt`, `DoorAssignment`.`UpdatedAt`, "
               "`DoorAssignment`.`DeletedAt`, `ParcelDoorAssignment`.`RefDoorAssignmentId`, "
               "`ParcelDoorAssignment`.`ParcelPickupId`" +
                   kind + live;
    }

    void builderTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);
    }

    // count() follows the same soft rule as the finders, and with the flag a query on pickup 8
    // returns the removed assignment.
    void builderRunsOnTheSchema()
    {
        assign(1, 7);
        assign(2, 8)->remove();
        QCOMPARE(DB::ParcelDoorAssignmentQueryBuilder().count(), 1);
        QCOMPARE(DB::ParcelDoorAssignmentQueryBuilder().include_deleted(true).count(), 2);
        auto result = DB::ParcelDoorAssignmentQueryBuilder()
                          .include_deleted(true)
                          .where_eq(false, Field::ParcelPickupId, 8)
                          .exec();
        QVERIFY(result.next()->getIsDeleted());
        QVERIFY(!result.next());
    }

    // The journal's lists and removal take the assignment's link rows; the
    // assignment they name stays.
    void journalLinks()
    {
        auto assignment = assign(1, 7);
        // The only journal entry is the one from the creation above.
        auto entry = MainJournal::findNext();
        std::vector<int> named;
        entry->getAllParcelDoorAssignmentList([&](std::unique_ptr<MainJournalParcelDoorAssignment> link) {
            named.push_back(link->getRefParcelDoorAssignmentId());
        });
        QCOMPARE(named, std::vector<int>{assignment->getId()});
        RecordTest::afterCommits<MainJournalParcelDoorAssignment>().clear();
        // Removing the entry deletes its link rows and the entry itself, never the assignment, and
        // adds one link commit record marked removed.
        entry->remove();
        QCOMPARE(rows("MainJournalParcelDoorAssignment"), 0LL);
        QCOMPARE(rows("MainJournal"), 0LL);
        QVERIFY(ParcelDoorAssignment::findByPk(assignment->getId()));
        QCOMPARE(RecordTest::afterCommits<MainJournalParcelDoorAssignment>().size(), std::size_t(1));
        QVERIFY(RecordTest::afterCommits<MainJournalParcelDoorAssignment>().front().removed);
    }

    // A link's copies start without dirty bits; assignment keeps the target's.
    void linkCopiesStartClean()
    {
        auto link = MainJournalParcelDoorAssignment::create();
        // A key past 32 bits, kept whole by the copy and by the lookups below.
        link->setRefMainJournalId(1LL << 40);
        link->setRefParcelDoorAssignmentId(3);
        QVERIFY(link->dirty());
        // clone() copies the values but no dirty bits, so its save finds no key columns to write
        // and throws.
        auto copy = link->clone();
        QVERIFY(!copy->dirty());
        QCOMPARE(copy->getRefMainJournalId(), 1LL << 40);
        try {
            copy->save();
            QFAIL("a clean copy saved");
        } catch (const DB::BaseError& error) {
            QCOMPARE(QString(error.what()), QStringLiteral("Missing primary key field values during save"));
        }
        // Copy assignment leaves the target clean too.
        MainJournalParcelDoorAssignment target;
        target = *link;
        QVERIFY(!target.dirty());
        link->save();
        QVERIFY(MainJournalParcelDoorAssignment::findByPk(1LL << 40, 3));
        // Given the first key part, the minimum returns the smallest second part, here 3.
        QCOMPARE(MainJournalParcelDoorAssignment::getMinimumPk(1LL << 40).RefParcelDoorAssignmentId, 3);
    }

private:
    // The running test's database, created in init() and reset in cleanup().
    std::unique_ptr<TestSupport::TestDatabase> m_database;
};

// Runs the tests with a QCoreApplication, without a GUI application.
QTEST_GUILESS_MAIN(tst_ParcelDoorAssignment)
#include "tst_parceldoorassignment.moc"
