// The door access log on a database made from the generated schema: its
// journal rows and link rows, all or nothing; its columns, relations and
// JSON; its journal link record and both query builders.

#include "recordtestsupport.h"

#include "db/errors.h"
#include "db/guards.h"
#include "db/records/access.h"
#include "db/records/door.h"
#include "db/records/dooraccesslog.h"
#include "db/records/lockertransporterpin.h"
#include "db/records/mainjournal.h"
#include "db/records/mainjournaldoor.h"
#include "db/records/mainjournaldooraccesslog.h"
#include "db/transaction.h"

#include <QJsonObject>
#include <QtTest>

#include <memory>

using DB::DoorAccessLog;
using DB::MainJournalDoorAccessLog;
using LogField = DB::DoorAccessLog::Field;

namespace {

// Builds an unsaved log with the four columns that save insists on, which are DoorId, When,
// WasRequested and DidOpen. The door defaults to 1 and the open flag to true, and the caller
// decides when to save.
std::unique_ptr<DoorAccessLog> newLog(int door = 1, bool open = true)
{
    auto log = DoorAccessLog::create();
    log->setDoorId(door);
    log->setWhen(QDateTime::currentDateTimeUtc());
    log->setWasRequested(true);
    log->setDidOpen(open);
    return log;
}

} // namespace

// Each test runs against a new TestDatabase made in init and dropped in cleanup, so no rows carry
// over from one test to the next.
class TestDoorAccessLog : public QObject
{
    Q_OBJECT

private:
    // Counts the rows of a table in the current test database. It is only usable between init and
    // cleanup, because cleanup resets m_database.
    long long rows(const QString& table) { return RecordTest::count(*m_database, table); }

    // Inserts a door under an explicit key, with the key as its number. The relations test uses
    // keys 1 and 2 so that the doors match the ids that newLog writes.
    void addDoor(int id)
    {
        auto door = DB::Door::create();
        door->setId(id);
        door->setNumber(QString::number(id));
        door->setTemperature(DB::TemperatureType::Ambient);
        door->setSize(DB::DoorSize::Small);
        door->save();
    }

    // The link insert fails while this trigger exists.
    void refuseLinks()
    {
        // RAISE(ABORT) fails every insert into the link table with the text 'link refused', which
        // the tests then match in the logged SQL error. The trigger is named so that a test can
        // drop it again.
        m_database->exec("CREATE TRIGGER refuse_link BEFORE INSERT ON MainJournalDoorAccessLog "
                         "BEGIN SELECT RAISE(ABORT, 'link refused'); END");
    }

private slots:
    // The afterCommits lists outlive a single database, so they are cleared here. Without that,
    // one test would see the commit records of the test before it.
    void init()
    {
        m_database = std::make_unique<TestSupport::TestDatabase>();
        QVERIFY2(m_database->isValid(), qPrintable(m_database->errorString()));
        RecordTest::afterCommits<DoorAccessLog>().clear();
        RecordTest::afterCommits<DB::MainJournal>().clear();
    }
    void cleanup() { m_database.reset(); }

    // A first save fills in the key, clears every dirty flag, writes exactly one journal row and
    // one link row, and leaves one commit record for the log and one for the journal.
    void newRowTakesItsKeyAndDefaults()
    {
        // Stored times lose their milliseconds, since read-back values show whole seconds. Taking
        // one second off keeps the later comparison true even when the journal's time is truncated
        // below the current moment.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        auto log = newLog();
        log->save();
        QVERIFY(log->getId() > 0);
        QVERIFY(!log->dirty());
        const auto loaded = DoorAccessLog::findByPk(log->getId());
        QVERIFY(loaded);
        QVERIFY(!loaded->getRemoteLogin());
        QVERIFY(!loaded->getParcelOTP());
        QVERIFY(!loaded->getDoorTemperature());
        QVERIFY(!loaded->getAccessId());
        // Booleans never set are written as false, empty ids as NULL.
        QCOMPARE(m_database
                     ->scalar("SELECT COUNT(*) FROM DoorAccessLog WHERE RemoteLogin = 0 AND ParcelOTP = 0 "
                              "AND AccessId IS NULL AND DoorTemperature IS NULL")
                     .toInt(),
                 1);

        // After one save the journal holds a single row, so this query needs no WHERE clause.
        const long long journalId = m_database->scalar("SELECT Id FROM MainJournal").toLongLong();
        QVERIFY(DB::MainJournal::findByPk(journalId)->getCreatedAt() >= before);
        QCOMPARE(m_database->scalar("SELECT RefMainJournalId FROM MainJournalDoorAccessLog").toLongLong(),
                 journalId);
        QCOMPARE(m_database->scalar("SELECT RefDoorAccessLogId FROM MainJournalDoorAccessLog").toInt(),
                 log->getId());
        QCOMPARE(RecordTest::afterCommits<DoorAccessLog>().size(), std::size_t(1));
        QVERIFY(RecordTest::afterCommits<DoorAccessLog>().front().created);
        QCOMPARE(RecordTest::afterCommits<DB::MainJournal>().size(), std::size_t(1));
        QCOMPARE(RecordTest::afterCommits<DB::MainJournal>().front().Id, journalId);
        // The journal's listeners look only at the new entry's key: its
        // commit record says neither created, updated nor removed.
        const auto& entry = RecordTest::afterCommits<DB::MainJournal>().front();
        QVERIFY(!entry.created && !entry.updated && !entry.removed);
    }

    // One journal row and one link row per stored change, none for a clean
    // save and none at all under the synchronisation guard.
    void journalRowsPerChange_data()
    {
        // The same sequence of calls runs once as plain local changes and once under a DBSync
        // guard.
        QTest::addColumn<bool>("fromMaster");
        QTest::newRow("local changes") << false;
        QTest::newRow("changes from the master") << true;
    }
    void journalRowsPerChange()
    {
        // The guard lives until the end of the function, so it covers both saves and the removal.
        QFETCH(bool, fromMaster);
        std::unique_ptr<DB::DBSync> sync;
        if (fromMaster)
            sync = std::make_unique<DB::DBSync>(true);
        auto log = newLog();
        log->save();
        log->setDidOpen(false);
        log->save();
        // This second save finds nothing dirty. Locally the sequence is therefore create, update,
        // clean save and remove, which gives 3 journal rows; under the guard it gives 0.
        log->save();
        log->remove();
        const long long journaled = fromMaster ? 0 : 3;
        QCOMPARE(rows("MainJournal"), journaled);
        QCOMPARE(rows("MainJournalDoorAccessLog"), journaled);
        // The link rows still name the log's key after the log row itself is gone, because the
        // removal keeps them.
        QCOMPARE(m_database
                     ->scalar("SELECT COUNT(*) FROM MainJournalDoorAccessLog WHERE RefDoorAccessLogId = " +
                              QString::number(log->getId()))
                     .toLongLong(),
                 journaled);
        QCOMPARE(rows("DoorAccessLog"), 0LL);
        // A removal adds no journal commit record.
        QCOMPARE(RecordTest::afterCommits<DB::MainJournal>().size(), std::size_t(fromMaster ? 0 : 2));
        // The guard stops journaling but not the log's own commit records. There are still three
        // of them, one each for create, update and remove, because the clean save adds none.
        const auto& commits = RecordTest::afterCommits<DoorAccessLog>();
        QCOMPARE(commits.size(), std::size_t(3));
        QVERIFY(commits[0].created && commits[1].updated && commits[2].removed);
    }

    // A save after a change writes only the changed columns, and leaves untouched the values that
    // another writer changed in between.
    void updateWritesOnlyDirtyColumns()
    {
        auto log = newLog();
        log->setRemoteLogin(true);
        log->save();
        // If the second save wrote every column, RemoteLogin would return to true and DoorId to 1.
        // The checks below would then fail.
        m_database->exec("UPDATE DoorAccessLog SET RemoteLogin = 0, DoorId = 9");
        log->setDidOpen(false);
        log->save();
        const auto loaded = DoorAccessLog::findByPk(log->getId());
        QVERIFY(!loaded->getDidOpen());
        QVERIFY(!loaded->getRemoteLogin());
        QCOMPARE(loaded->getDoorId(), 9);
    }

    // The log row, the journal row and the link row are written together. When the link insert
    // fails, none of them remains, and no commit records are produced.
    void failingLinkInsertWritesNothing()
    {
        refuseLinks();
        auto log = newLog();
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression("^\\[DB::DoorAccessLog::save\\] SQL Error:.*link refused.*"));
        QVERIFY_EXCEPTION_THROWN(log->save(), DB::SqlQueryError);
        QCOMPARE(rows("DoorAccessLog"), 0LL);
        QCOMPARE(rows("MainJournal"), 0LL);
        // The dirty flags survive the failure, so a retry writes the same values.
        QVERIFY(log->dirtyDoorId() && log->dirtyWhen() && log->dirtyDidOpen());
        QVERIFY(RecordTest::afterCommits<DoorAccessLog>().empty());
        QVERIFY(RecordTest::afterCommits<DB::MainJournal>().empty());

        // With the trigger gone, the same object saves without being set up again.
        m_database->exec("DROP TRIGGER refuse_link");
        log->save();
        QCOMPARE(rows("DoorAccessLog"), 1LL);
        const int id = log->getId();

        // An update and a removal are all or nothing too.
        refuseLinks();
        log->setDidOpen(false);
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression("^\\[DB::DoorAccessLog::save\\] SQL Error:.*"));
        QVERIFY_EXCEPTION_THROWN(log->save(), DB::SqlQueryError);
        // The stored row still has DidOpen true, while the object keeps its change pending.
        QVERIFY(DoorAccessLog::findByPk(id)->getDidOpen());
        QVERIFY(log->dirtyDidOpen());
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression("^\\[DB::DoorAccessLog::remove\\(HARD\\)\\] SQL Error:.*"));
        // A removal also writes a journal link, so the trigger makes it fail. The row stays, and
        // the journal holds only the one entry from the successful insert.
        QVERIFY_EXCEPTION_THROWN(log->remove(), DB::SqlQueryError);
        QVERIFY(DoorAccessLog::findByPk(id));
        QCOMPARE(rows("MainJournal"), 1LL);
        // The failed calls leave no transaction open behind them.
        QCOMPARE(DB::transactionStackDepth(), 0);
    }

    // `set` lists the columns that are given a value, and `field` names the column that the error
    // should report. The rows show the columns checked in the order DoorId, When, WasRequested,
    // DidOpen, with the first missing one named. In the last row both DoorId and DidOpen are
    // missing, and DoorId is the one reported.
    void missingColumns_data()
    {
        QTest::addColumn<QStringList>("set");
        QTest::addColumn<QString>("field");
        QTest::newRow("nothing set") << QStringList() << "DoorId";
        QTest::newRow("door only") << QStringList{"DoorId"} << "When";
        QTest::newRow("without WasRequested") << QStringList{"DoorId", "When", "DidOpen"} << "WasRequested";
        QTest::newRow("without DidOpen") << QStringList{"DoorId", "When", "WasRequested"} << "DidOpen";
        QTest::newRow("without DoorId and DidOpen") << QStringList{"When", "WasRequested"} << "DoorId";
    }
    void missingColumns()
    {
        QFETCH(QStringList, set);
        QFETCH(QString, field);
        auto log = DoorAccessLog::create();
        // Zero counts as a value, just as false does below.
        if (set.contains("DoorId"))
            log->setDoorId(0);
        if (set.contains("When"))
            log->setWhen(QDateTime::currentDateTimeUtc());
        // Setting false counts as setting.
        if (set.contains("WasRequested"))
            log->setWasRequested(false);
        if (set.contains("DidOpen"))
            log->setDidOpen(false);
        QTest::ignoreMessage(QtCriticalMsg,
                             qPrintable("[DB::DoorAccessLog::save] Missing field value for " + field));
        try {
            log->save();
            QFAIL("saved");
        } catch (const DB::NotNullValidationError& error) {
            // The message text names the table, while the error's field member carries the missing
            // column.
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("The field 'DoorAccessLog' can not be null"));
            QCOMPARE(QString::fromUtf8(error.field), field);
        }
        // Validation fails before anything is written, so there is no journal row either.
        QCOMPARE(rows("DoorAccessLog"), 0LL);
        QCOMPARE(rows("MainJournal"), 0LL);
    }

    // An explicit key set before the first save is stored as given. A second insert under that key
    // with InsertOrIgnore keeps the first row, which still has door 1 and not 7. It still adds a
    // journal link, which is why there are 2 link rows for key 500. Once the object is saved,
    // changing its key throws.
    void explicitKeyAndInsertOrIgnore()
    {
        auto first = newLog();
        first->setId(500);
        first->save();
        auto again = newLog(7);
        again->setId(500);
        again->save(DB::SaveType::InsertOrIgnore);
        QCOMPARE(DoorAccessLog::findByPk(500)->getDoorId(), 1);
        QCOMPARE(rows("DoorAccessLog"), 1LL);
        QCOMPARE(
            m_database->scalar("SELECT COUNT(*) FROM MainJournalDoorAccessLog WHERE RefDoorAccessLogId = 500")
                .toInt(),
            2);
        QVERIFY_EXCEPTION_THROWN(again->setId(501), DB::PrimaryKeyModifiedError);
    }

    void relations()
    {
        addDoor(1);
        addDoor(2);
        // The access row is stored as a LockerTransporterPin under key 30. getAccess later hands
        // back that same concrete type.
        auto access = DB::LockerTransporterPin::create();
        access->setId(30);
        access->setUserId(1);
        access->setNumber("C-1");
        access->setValue("hash");
        access->save();

        // A log without an access and without a door assignment returns null for those relations.
        // Its door key still converts to a JSON object holding Id.
        auto plain = newLog(1);
        plain->save();
        QVERIFY(!plain->getDoorAssignment());
        QVERIFY(!plain->getDoorAssignmentPk());
        QVERIFY(plain->getDoorAssignmentPkAsJson().isNull());
        QVERIFY(!plain->getAccess());
        QCOMPARE(plain->getDoor()->getId(), 1);
        QCOMPARE(plain->getDoorPkAsJson(), QJsonValue(QJsonObject{{"Id", 1}}));

        auto linked = newLog(2);
        linked->setAccessPk(DB::AccessPk(30));
        // A fractional JSON key is truncated, so 12.7 becomes 12.
        linked->setDoorAssignmentPkFromJson(QJsonObject{{"Id", 12.7}});
        QCOMPARE(*linked->getDoorAssignmentId(), 12);
        linked->save();
        QCOMPARE(linked->getAccessPkAsJson(), QJsonValue(QJsonObject{{"Id", 30}}));
        QVERIFY(qobject_cast<DB::LockerTransporterPin*>(linked->getAccess().get()));
        // The assignment is gone (or of a kind this build does not load).
        QVERIFY(!linked->getDoorAssignment(DB::Flag::IncludeDeleted));
        auto reloaded = DoorAccessLog::findByPk(linked->getId());
        // Setting the key it already holds leaves the record clean.
        reloaded->setDoorAssignmentPk(DB::DoorAssignmentPk(12));
        QVERIFY(!reloaded->dirty());
        QCOMPARE(*reloaded->getDoorAssignmentPk(), DB::DoorAssignmentPk(12));
        // JSON null clears the optional key and marks it dirty.
        reloaded->setDoorAssignmentPkFromJson(QJsonValue(QJsonValue::Null));
        QVERIFY(!reloaded->getDoorAssignmentId());
        QVERIFY(reloaded->dirtyDoorAssignmentId());

        // Only the linked log points at door 2 and at assignment 12, so each lookup returns that
        // log, and assignment 13 finds nothing.
        QCOMPARE(DoorAccessLog::findByDoor(DB::DoorPk(2))->getId(), linked->getId());
        QCOMPARE(DoorAccessLog::findByDoorAssignment(DB::DoorAssignmentPk(12))->getId(), linked->getId());
        QVERIFY(!DoorAccessLog::findByDoorAssignment(DB::DoorAssignmentPk(13)));
        // The result yields the one matching log and then null once it is exhausted.
        auto viaAccess = DoorAccessLog::getAllViaAccessAssociation(30);
        QCOMPARE(viaAccess.next()->getId(), linked->getId());
        QVERIFY(!viaAccess.next());

        QList<int> seen;
        // The same association, walked from the other side through a callback that receives each
        // log.
        DB::Access::findByPk(30)->getAllDoorAccessLogViaAccess(
            [&](std::unique_ptr<DoorAccessLog> log) { seen << log->getId(); });
        QCOMPARE(seen, QList<int>{linked->getId()});
        seen.clear();
        DB::Door::findByPk(1)->getAllDoorAccessLogViaDoor(
            [&](std::unique_ptr<DoorAccessLog> log) { seen << log->getId(); });
        QCOMPARE(seen, QList<int>{plain->getId()});

        // Nothing cascades onto the log: neither a door's nor an access's removal.
        DB::Door::findByPk(1)->remove();
        DB::Access::findByPk(30)->remove();
        QCOMPARE(rows("DoorAccessLog"), 2LL);
        // getDoor looks the door up on each call. It found door 1 earlier and now finds nothing.
        QVERIFY(!plain->getDoor());
        QVERIFY(!DoorAccessLog::findByPk(linked->getId())->getAccess());
    }

    void json()
    {
        auto log = newLog(3, false);
        // The milliseconds given here do not appear in the JSON, which shows When only to the
        // second.
        log->setWhen(QDateTime(QDate(2024, 3, 5), QTime(12, 34, 56, 789), Qt::UTC));
        log->setDoorTemperature(4.5f);
        log->save();
        const auto loaded = DoorAccessLog::findByPk(log->getId());
        const QJsonObject json = loaded->getPropertiesAsJson();
        // The JSON has one key for each of the 11 columns, including the unset optionals.
        QCOMPARE(json.keys().size(), 11);
        QCOMPARE(json.value("When").toString(), QStringLiteral("2024-03-05 12:34:56"));
        QCOMPARE(json.value("DoorTemperature").toDouble(), 4.5);
        // An optional that was never set appears as JSON null rather than being left out.
        QVERIFY(json.value("ParcelPickupStateId").isNull());
        QCOMPARE(json.value("DidOpen"), QJsonValue(false));

        auto copy = DoorAccessLog::create();
        // Reading the JSON into a new record takes every key, the Id included. It marks even the
        // null-valued columns as dirty.
        copy->setPropertiesFromJson(json);
        QCOMPARE(copy->getId(), log->getId());
        QCOMPARE(copy->getPropertiesAsJson(), json);
        QVERIFY(copy->dirtyParcelPickupStateId());
        // On a loaded record the Id in the JSON is ignored, while the other keys apply, so null
        // clears DoorTemperature.
        loaded->setPropertiesFromJson(QJsonObject{{"Id", 99}, {"DoorTemperature", QJsonValue::Null}});
        QCOMPARE(loaded->getId(), log->getId());
        QVERIFY(!loaded->getDoorTemperature());
        // The JSON setters check types strictly. A number for a boolean, null for a boolean that
        // must have a value, and a string for an integer column all throw.
        QVERIFY_EXCEPTION_THROWN(loaded->setDidOpenFromJson(QJsonValue(1)), std::invalid_argument);
        QVERIFY_EXCEPTION_THROWN(loaded->setRemoteLoginFromJson(QJsonValue(QJsonValue::Null)),
                                 std::invalid_argument);
        QVERIFY_EXCEPTION_THROWN(loaded->setDoorIdFromJson(QJsonValue("3")), std::invalid_argument);
        // The key object is truncated the same way, so Id + 0.9 finds Id. An object with no Id
        // throws.
        QCOMPARE(DoorAccessLog::findByPk(QJsonObject{{"Id", log->getId() + 0.9}})->getId(), log->getId());
        QVERIFY_EXCEPTION_THROWN(DoorAccessLog::findByPk(QJsonObject()), std::invalid_argument);
    }

    // The accepted forms are a space or T between date and time, an optional seconds part, and no
    // time at all, which means midnight. Each error names the part that failed, and any non-string
    // is rejected.
    void whenFromJson_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QDateTime>("expected");
        QTest::addColumn<QString>("error");
        const QDate day(2024, 3, 5);
        QTest::newRow("seconds") << QJsonValue("2024-03-05 07:08:09")
                                 << QDateTime(day, QTime(7, 8, 9), Qt::UTC) << QString();
        QTest::newRow("minutes after a T")
            << QJsonValue("2024-03-05T07:08") << QDateTime(day, QTime(7, 8), Qt::UTC) << QString();
        QTest::newRow("date only") << QJsonValue("2024-03-05") << QDateTime(day, QTime(0, 0), Qt::UTC)
                                   << QString();
        QTest::newRow("bad time") << QJsonValue("2024-03-05 xx") << QDateTime()
                                  << "could not decode string as datetime, format error on time part";
        QTest::newRow("bad date") << QJsonValue("2024-13-05 07:08:09") << QDateTime()
                                  << "could not decode string as datetime, format error on date part";
        QTest::newRow("number") << QJsonValue(5) << QDateTime() << "could not decode value as string";
    }
    void whenFromJson()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QDateTime, expected);
        QFETCH(QString, error);
        auto log = DoorAccessLog::create();
        // A value that is accepted both sets When and marks it dirty.
        if (error.isEmpty()) {
            log->setWhenFromJson(value);
            QCOMPARE(log->getWhen(), expected);
            QVERIFY(log->dirtyWhen());
            return;
        }
        try {
            log->setWhenFromJson(value);
            QFAIL("accepted");
        } catch (const std::invalid_argument& caught) {
            QCOMPARE(QString::fromUtf8(caught.what()), error);
        }
        // A rejected value leaves When untouched. Null is rejected with NotNullPropertyError
        // instead of invalid_argument.
        QVERIFY(!log->dirtyWhen());
        QVERIFY_EXCEPTION_THROWN(log->setWhenFromJson(QJsonValue(QJsonValue::Null)),
                                 DB::NotNullPropertyError);
    }

    void listing()
    {
        // Each log's When falls on the day equal to its door number, so sorting When descending
        // gives doors 3, 2, 1.
        for (int door : {3, 1, 2}) {
            auto log = newLog(door);
            log->setWhen(QDateTime(QDate(2024, 1, door), QTime(0, 0), Qt::UTC));
            log->save();
        }
        QList<int> doors;
        DoorAccessLog::getAll([&](std::unique_ptr<DoorAccessLog> log) { doors << log->getDoorId(); },
                              {{"When", DB::order::DESC}, {"Id", DB::order::ASC}}, -1, 5);
        QCOMPARE(doors, (QList<int>{3, 2, 1}));
        // Sorted by DoorId the doors are 1, 2, 3. Both numbers here are 1, and the one row
        // returned, after skipping one, is door 2.
        auto page = DoorAccessLog::getAll({{"DoorId", DB::order::ASC}}, 1, 1);
        QCOMPARE(page.next()->getDoorId(), 2);
        QVERIFY(!page.next());
        // Field names must match the column's case exactly. "when" is logged and rejected.
        QTest::ignoreMessage(QtCriticalMsg, "[DB::DoorAccessLog::getAll] Invalid Order By Field: when");
        QVERIFY_EXCEPTION_THROWN(DoorAccessLog::getAll({{"when", DB::order::ASC}}, -1, 0), DB::BaseError);
        QCOMPARE(DoorAccessLog::getRecordsCount(), 3LL);
        // Keys follow insertion order, which held doors 3, 1, 2. The row after the smallest key is
        // therefore door 1.
        QCOMPARE(DoorAccessLog::findNextByPk(DoorAccessLog::getMinimumPk())->getDoorId(), 1);
    }

    void builderTexts_data()
    {
        QTest::addColumn<QString>("built");
        QTest::addColumn<QString>("expected");
        const QString select =
            "SELECT `DoorAccessLog`.`Id`, `DoorAccessLog`.`DoorId`, `DoorAccessLog`.`When`, "
            "`DoorAccessLog`.`WasRequested`, `DoorAccessLog`.`DidOpen`, `DoorAccessLog`.`DoorTemperature`, "
            "`DoorAccessLog`.`DoorAssignmentId`, `DoorAccessLog`.`RemoteLogin`, `DoorAccessLog`.`ParcelOTP`, "
            "`DoorAccessLog`.`AccessId`, `DoorAccessLog`.`ParcelPickupStateId` FROM `DoorAccessLog`";
        // Renders a builder's SQL text so it can be compared as a string.
        auto text = [](const DB::DoorAccessLogQueryBuilder& builder) {
            return QString::fromStdString(builder.to_sql());
        };
        QTest::newRow("new builder") << text(DB::DoorAccessLogQueryBuilder()) << select;
        // The IncludeDeleted flag adds nothing to this table's text.
        QTest::newRow("association by access") << text(DB::DoorAccessLogQueryBuilder()
                                                           .where_eq(false, LogField::AccessId, 7)
                                                           .flags(DB::Flag::IncludeDeleted))
                                               << select + " WHERE `DoorAccessLog`.`AccessId` = 7";
        // The orders are joined in the order of the calls. An offset given without a limit leaves
        // no trace in the text.
        QTest::newRow("two orders, offset without limit")
            << text(DB::DoorAccessLogQueryBuilder()
                        .order(LogField::When, DB::order::DESC)
                        .order(LogField::Id, DB::order::ASC)
                        .offset(3))
            << select + " ORDER BY `DoorAccessLog`.`When` DESC, `DoorAccessLog`.`Id` ASC";
        // The first argument negates the condition. Conditions are joined with a lowercase "and",
        // and an empty list still renders as ().
        QTest::newRow("null tests and empty NOT IN")
            << text(DB::DoorAccessLogQueryBuilder()
                        .where_is_null(false, LogField::DoorTemperature)
                        .where_in(true, LogField::DoorId, {}))
            << select +
                   " WHERE `DoorAccessLog`.`DoorTemperature` IS NULL and `DoorAccessLog`.`DoorId` NOT IN ()";
        // An empty optional renders as NULL, true renders as 1, and the negated equality renders
        // as !=.
        QTest::newRow("empty optional is NULL, a boolean a number")
            << text(DB::DoorAccessLogQueryBuilder()
                        .where_eq(false, LogField::DoorAssignmentId, QVariant::fromValue(DB::optional<int>()))
                        .where_eq(true, LogField::ParcelOTP, true))
            << select +
                   " WHERE `DoorAccessLog`.`DoorAssignmentId` = NULL and `DoorAccessLog`.`ParcelOTP` != 1";
    }
    void builderTexts()
    {
        QFETCH(QString, built);
        QFETCH(QString, expected);
        QCOMPARE(built, expected);
    }

    // The journal's removal takes the link rows of every link table, the
    // door's first; the rows they name stay.
    void journalRemovalTakesTheLinkRows()
    {
        // The two saves give two journal entries, each with one link row. `first` is the entry
        // from the insert.
        auto log = newLog();
        log->save();
        log->setDidOpen(false);
        log->save();
        const long long first = DB::MainJournal::getMinimumId();
        // A door link is added to that same entry. It names door 4 without any door row existing.
        auto doorLink = DB::MainJournalDoor::create();
        doorLink->setRefMainJournalId(first);
        doorLink->setRefDoorId(4);
        doorLink->save();

        QList<int> journaled;
        // The entry's access-log links contain only the one for this log.
        DB::MainJournal::findByPk(first)->getAllDoorAccessLogList(
            [&](std::unique_ptr<MainJournalDoorAccessLog> link) {
                journaled << link->getRefDoorAccessLogId();
            });
        QCOMPARE(journaled, QList<int>{log->getId()});

        // The callbacks are registered once per process, so they cannot capture the local list.
        // They write through this pointer, which is set only while the remove below runs, so
        // removals in other tests are not recorded.
        static QStringList* removals = nullptr;
        static const bool registered = [] {
            DB::MainJournalDoor::add_callback_before_remove(
                [](DB::ObjectView<const DB::MainJournalDoor>, DB::RemoveMode, QDateTime) {
                    if (removals)
                        *removals << QStringLiteral("door link");
                });
            MainJournalDoorAccessLog::add_callback_before_remove(
                [](DB::ObjectView<const MainJournalDoorAccessLog>, DB::RemoveMode, QDateTime) {
                    if (removals)
                        *removals << QStringLiteral("access-log link");
                });
            return true;
        }();
        Q_UNUSED(registered);
        QStringList order;
        removals = &order;
        DB::MainJournal::findByPk(first)->remove();
        removals = nullptr;
        // The door link's callback runs before the access-log link's callback.
        QCOMPARE(order, (QStringList{"door link", "access-log link"}));
        // The link row that remains belongs to the second journal entry. The log row itself stays.
        QCOMPARE(rows("MainJournalDoorAccessLog"), 1LL);
        QCOMPARE(rows("MainJournalDoor"), 0LL);
        QCOMPARE(rows("DoorAccessLog"), 1LL);
    }

    void journalLinkRecord()
    {
        // The key is the pair (journal, row). Three links are stored, two of them under journal 5.
        for (const auto& [journal, row] :
             {std::make_pair(5LL, 1), std::make_pair(5LL, 2), std::make_pair(6LL, 1)}) {
            auto link = MainJournalDoorAccessLog::create();
            link->setMainJournalPk(DB::MainJournalPk(journal));
            link->setRefDoorAccessLogId(row);
            link->save();
        }
        // The largest key within journal 5 is (5, 2), and the key after it is (6, 1).
        QCOMPARE(MainJournalDoorAccessLog::getMaximumPk(5).RefDoorAccessLogId, 2);
        QCOMPARE(MainJournalDoorAccessLog::findNextByPk(5, 2)->getRefMainJournalId(), 6LL);
        QCOMPARE(MainJournalDoorAccessLog::findByMainJournal(DB::MainJournalPk(6))->getRefDoorAccessLogId(),
                 1);
        QCOMPARE(MainJournalDoorAccessLog::findByPk(5, 2)->getPropertiesAsJson(),
                 (QJsonObject{{"RefMainJournalId", 5}, {"RefDoorAccessLogId", 2}}));
        QCOMPARE(MainJournalDoorAccessLog::findByPk(5, 2)->getMainJournalPkAsJson(),
                 QJsonValue(QJsonObject{{"Id", 5}}));
        // Both columns are key columns, so setting one on a saved link throws, even to the same
        // value.
        QVERIFY_EXCEPTION_THROWN(MainJournalDoorAccessLog::findByPk(5, 2)->setRefDoorAccessLogId(2),
                                 DB::PrimaryKeyModifiedError);
        int ofFive = 0;
        auto result = MainJournalDoorAccessLog::getAllViaRefMainJournalAssociation(5);
        while (result.next())
            ++ofFive;
        QCOMPARE(ofFive, 2);

        using Field = MainJournalDoorAccessLog::Field;
        const std::string select =
            "SELECT `MainJournalDoorAccessLog`.`RefMainJournalId`, "
            "`MainJournalDoorAccessLog`.`RefDoorAccessLogId` FROM `MainJournalDoorAccessLog`";
        QCOMPARE(DB::MainJournalDoorAccessLogQueryBuilder().to_sql(), select);
        // This text leaves out the SELECT list. With a limit set, both LIMIT and OFFSET appear,
        // unlike the offset-only case on the log's builder.
        QCOMPARE(
            DB::MainJournalDoorAccessLogQueryBuilder()
                .where_eq(false, Field::RefMainJournalId, 42)
                .where_eq(true, Field::RefDoorAccessLogId, 7)
                .order(Field::RefMainJournalId, DB::order::ASC)
                .order(Field::RefDoorAccessLogId, DB::order::DESC)
                .limit(10)
                .offset(20)
                .to_from_where_order_sql(),
            " FROM `MainJournalDoorAccessLog` WHERE `MainJournalDoorAccessLog`.`RefMainJournalId` = 42 and "
            "`MainJournalDoorAccessLog`.`RefDoorAccessLogId` != 7 ORDER BY "
            "`MainJournalDoorAccessLog`.`RefMainJournalId` ASC, "
            "`MainJournalDoorAccessLog`.`RefDoorAccessLogId` "
            "DESC LIMIT 10 OFFSET 20");
        QCOMPARE(DB::MainJournalDoorAccessLogQueryBuilder()
                     .where_in(false, Field::RefDoorAccessLogId, {3, 4, 5})
                     .to_sql(),
                 select + " WHERE `MainJournalDoorAccessLog`.`RefDoorAccessLogId` IN (3, 4, 5)");
        // An invalid QVariant is refused while the condition is being built, before any SQL
        // exists.
        try {
            DB::MainJournalDoorAccessLogQueryBuilder().where_in(false, Field::RefDoorAccessLogId,
                                                                {QVariant()});
            QFAIL("an empty value was rendered");
        } catch (const std::invalid_argument& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("Invalid QVariant, can not convert to 'int'"));
        }
        // count runs the query, and journal 5 has two links.
        QCOMPARE(
            DB::MainJournalDoorAccessLogQueryBuilder().where_eq(false, Field::RefMainJournalId, 5).count(),
            2);
        QCOMPARE(DB::MainJournalDoorAccessLogQueryBuilder().where_eq(false, static_cast<Field>(2), 5).count(),
                 3);
    }

private:
    std::unique_ptr<TestSupport::TestDatabase> m_database;
};

QTEST_GUILESS_MAIN(TestDoorAccessLog)
#include "tst_dooraccesslog.moc"
