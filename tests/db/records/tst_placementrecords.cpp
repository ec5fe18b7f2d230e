// The per-parcel temperature log with its journal links, and the parcel
// volumes, on a database made from the generated schema.

#include "recordtestsupport.h"
#include "statementlog.h"

#include "db/errors.h"
#include "db/guards.h"
#include "db/records/mainjournal.h"
#include "db/records/mainjournaldoor.h"
#include "db/records/mainjournalparcelpickup.h"
#include "db/records/mainjournalparcelpickuphistory.h"
#include "db/records/mainjournalparcelpickuptemperaturelog.h"
#include "db/records/parcelpickuphistory.h"
#include "db/records/parcelpickuptemperaturelog.h"
#include "db/records/parcelvolume.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <memory>
#include <vector>

using DB::MainJournal;
using DB::MainJournalParcelPickupTemperatureLog;
using DB::ParcelPickupTemperatureLog;
using DB::ParcelVolume;

namespace {

// The journal's commit records and the log's, as their listeners get them.
struct Commits
{
    // Each field binds a reference to the commit store that RecordTest::afterCommits keeps for its
    // record type, so a Commits made at the start of a test sees every entry recorded after that
    // point. init empties both stores so that counts start at zero.
    std::vector<MainJournal::CommitCallbackInfo>& journal = RecordTest::afterCommits<MainJournal>();
    std::vector<ParcelPickupTemperatureLog::CommitCallbackInfo>& log =
        RecordTest::afterCommits<ParcelPickupTemperatureLog>();
};

// The Volume bit of every after-update callback of a volume.
std::vector<bool>& volumeUpdates()
{
    // The vector and the registration flag are function statics. The lambda below runs once, on
    // the first call, and the callback it adds keeps pushing into seen for the rest of the
    // process. init only empties seen; the callback stays registered from test to test.
    static std::vector<bool> seen;
    static const bool registered = [] {
        ParcelVolume::add_callback_after_update(
            [](DB::ObjectView<ParcelVolume>, const ParcelVolume::SaveCallbackInfo& written) {
                // Records one bool per after-update callback: whether the save info marks the
                // Volume column as written. storedVolumeKeepsItsKey uses this to tell a forced key
                // write from none at all.
                seen.push_back(written.Volume);
            });
        return true;
    }();
    (void)registered;
    return seen;
}

} // namespace

class tst_PlacementRecords : public QObject
{
    Q_OBJECT

private:
    // Saves a log that points at pickup history 3 and door assignment 8. On the fresh database
    // that init gives each test, the first call yields Id 1, which the tests then load with
    // findByPk(1).
    static std::unique_ptr<ParcelPickupTemperatureLog> newLog(float temperature)
    {
        auto log = ParcelPickupTemperatureLog::create();
        log->setParcelPickupHistoryId(3);
        log->setDoorAssignmentId(8);
        log->setTemperature(temperature);
        log->save();
        return log;
    }

    // Saves a volume under the key (ParcelId, Volume). The key columns are exactly what
    // findByPk(parcel, label) needs later to load it again.
    static void addVolume(int parcel, const QString& label)
    {
        auto volume = ParcelVolume::create();
        volume->setParcelPk(DB::ParcelPk(parcel));
        volume->setVolume(label);
        volume->save();
    }

private slots:
    void initTestCase() { RecordTest::StatementLog::enable(); }

    // Every test gets a new database, so keys, journal rows and counts restart. The callback
    // stores outlive the database, so they are emptied here as well.
    void init()
    {
        m_database = std::make_unique<TestSupport::TestDatabase>();
        QVERIFY2(m_database->isValid(), qPrintable(m_database->errorString()));
        Commits commits;
        commits.journal.clear();
        commits.log.clear();
        volumeUpdates().clear();
    }
    void cleanup() { m_database.reset(); }

    // Creation, update and removal each write one journal entry and one
    // link row naming the log; only the saves tell the journal's listeners.
    void everyChangeIsJournaled()
    {
        Commits commits;
        RecordTest::StatementLog statements;
        auto log = newLog(4.5f);
        QCOMPARE(log->getId(), 1);
        // The CreatedAt value is the save time, so only the prefix up to its opening quote is
        // matched. That prefix matches exactly one journal insert per save.
        QCOMPARE(statements.matching("INSERT INTO MainJournal (CreatedAt) VALUES ('").size(), 1);
        // The link row pairs the first journal entry (1) with the first log (1), and it is written
        // as its own insert after the journal row.
        QCOMPARE(statements.matching("INSERT INTO MainJournalParcelPickupTemperatureLog"),
                 QStringList{"INSERT INTO MainJournalParcelPickupTemperatureLog (`RefMainJournalId`, "
                             "`RefParcelPickupTemperatureLogId`) VALUES (1, 1)"});

        // The statement log is emptied so that only the update's own statements are compared
        // below.
        statements.clear();
        auto loaded = ParcelPickupTemperatureLog::findByPk(1);
        loaded->setTemperature(5.25f);
        loaded->save();
        // Only the dirty Temperature column is written, with the float rendered to six decimals:
        // 5.25 becomes 5.250000.
        QCOMPARE(statements.matching("UPDATE"),
                 QStringList{"UPDATE `ParcelPickupTemperatureLog` SET `Temperature` = 5.250000 WHERE `Id` = 1"});
        QCOMPARE(statements.matching("INSERT INTO MainJournal (CreatedAt)").size(), 1);

        loaded->remove();
        // The insert, the update and the removal each left one MainJournal row, so 3.
        QCOMPARE(MainJournal::getRecordsCount(), 3LL);
        // The journal's listeners were told twice, by the two saves. Neither report carries a
        // created, updated or removed flag. The log's own listeners saw all three changes.
        QCOMPARE(commits.journal.size(), std::size_t(2));
        for (const auto& entry : commits.journal)
            QVERIFY(!entry.created && !entry.updated && !entry.removed);
        QCOMPARE(commits.log.size(), std::size_t(3));

        // The link rows outlive the log, and still load.
        for (long long journal : {1LL, 2LL, 3LL}) {
            // A link row's key is the pair (journal id, log id). Each of journals 1 to 3 still
            // resolves to log 1 after that log is gone.
            auto link = MainJournalParcelPickupTemperatureLog::findByPk(journal, 1);
            QVERIFY(link);
            QCOMPARE(link->getRefParcelPickupTemperatureLogId(), 1);
        }
    }

    void synchronisationWritesTheLogOnly()
    {
        Commits commits;
        {
            // While this guard lives, the save and the removal write no MainJournal row, no link
            // row and no journal callback. The guard's scope ends before the counts are checked.
            DB::DBSync sync(true);
            auto log = newLog(4.5f);
            log->remove();
        }
        QCOMPARE(MainJournal::getRecordsCount(), 0LL);
        QCOMPARE(RecordTest::count(*m_database, "MainJournalParcelPickupTemperatureLog"), 0LL);
        QVERIFY(commits.journal.empty());
        // The log's listeners still get both the creation and the removal under the guard.
        QCOMPARE(commits.log.size(), std::size_t(2));
    }

    void missingTemperatureWritesNothing()
    {
        auto log = ParcelPickupTemperatureLog::create();
        log->setParcelPickupHistoryId(3);
        log->setDoorAssignmentId(8);
        // The failing save logs this exact critical message. Declaring it beforehand keeps QtTest
        // from reporting it as unexpected output.
        QTest::ignoreMessage(QtCriticalMsg, "[DB::ParcelPickupTemperatureLog::save] Missing field value for Temperature");
        try {
            log->save();
            QFAIL("a log without its temperature was stored");
        } catch (const DB::NotNullValidationError& error) {
            // The error names the column that was left unset, not the record.
            QCOMPARE(QByteArray(error.field), QByteArray("Temperature"));
        }
        QCOMPARE(RecordTest::count(*m_database, "ParcelPickupTemperatureLog"), 0LL);
        // The failed save left no log row and no journal entry.
        QCOMPARE(MainJournal::getRecordsCount(), 0LL);
        // Zero is a real value once set. The same record now saves and takes Id 1, since the
        // failed attempt stored no row.
        log->setTemperature(0.0f);
        log->save();
        QCOMPARE(log->getId(), 1);
    }

    // A float goes to JSON widened to double: -999.9 comes out as the double
    // nearest the float.
    void temperaturesInJson_data()
    {
        QTest::addColumn<float>("temperature");
        // -999.9 and 3.7 have no exact float form, so the double read back differs from the
        // decimal literal. -18.5 is exact in both widths.
        QTest::newRow("no sensor") << -999.9f;
        QTest::newRow("cold") << 3.7f;
        QTest::newRow("exact") << -18.5f;
    }

    void temperaturesInJson()
    {
        QFETCH(float, temperature);
        newLog(temperature);
        const QJsonObject json = ParcelPickupTemperatureLog::findByPk(1)->getPropertiesAsJson();
        // The comparison is against the widened float, not the decimal literal, because the JSON
        // holds the double nearest the float.
        QCOMPARE(json.value("Temperature").toDouble(), static_cast<double>(temperature));
        QCOMPARE(json, (QJsonObject{{"Id", 1},
                                    {"ParcelPickupHistoryId", 3},
                                    {"DoorAssignmentId", 8},
                                    {"Temperature", static_cast<double>(temperature)}}));

        // The JSON is fed back under Id 7. Narrowing its double to float on the way in gives back
        // the original float exactly, and the explicit Id makes the insert use key 7.
        auto restored = ParcelPickupTemperatureLog::create();
        QJsonObject again = json;
        again["Id"] = 7;
        restored->setPropertiesFromJson(again);
        restored->save();
        QCOMPARE(ParcelPickupTemperatureLog::findByPk(7)->getTemperature(), temperature);
    }

    void temperatureLogColumns()
    {
        auto log = ParcelPickupTemperatureLog::create();
        // A JSON string is refused for the float column with std::invalid_argument, even when it
        // reads as a number.
        QVERIFY_EXCEPTION_THROWN(log->setPropertiesFromJson(QJsonObject{{"Temperature", "4.5"}}), std::invalid_argument);
        // Foreign keys can be set from a key object ({"Id": 3}) or a key struct. An unsaved
        // record's own key reports Id 0.
        log->setParcelPickupHistoryPkFromJson(QJsonObject{{"Id", 3}});
        log->setDoorAssignmentPk(DB::DoorAssignmentPk(8));
        QCOMPARE(log->getDoorAssignmentPkAsJson(), QJsonValue(QJsonObject{{"Id", 8}}));
        QCOMPARE(log->getPkAsJson(), QJsonValue(QJsonObject{{"Id", 0}}));

        // History 3 must exist for the relation from a log to resolve. The two newLog rows point
        // at it; the third log points at history 9.
        auto history = DB::ParcelPickupHistory::create();
        history->setId(3);
        history->setParcelPickupId(1);
        history->setWhen(QDateTime::currentDateTimeUtc());
        history->setState(DB::ParcelPickupState::PickedUp);
        history->setAgentType(DB::ParcelPickupAgentType::ParcelClient);
        history->save();
        newLog(1.0f);
        newLog(2.0f);
        auto other = ParcelPickupTemperatureLog::create();
        other->setParcelPickupHistoryId(9);
        other->setDoorAssignmentId(8);
        other->setTemperature(3.0f);
        other->save();
        QCOMPARE(ParcelPickupTemperatureLog::findByPk(1)->getParcelPickupHistory()->getId(), 3);
        int logs = 0;
        // The reverse relation calls the callback once per log whose ParcelPickupHistoryId is 3,
        // so two of the three logs.
        DB::ParcelPickupHistory::findByPk(3)->getAllParcelPickupTemperatureLogViaParcelPickupHistory(
            [&](std::unique_ptr<ParcelPickupTemperatureLog>) { ++logs; });
        QCOMPARE(logs, 2);
        // All three logs share door assignment 8. The association result is drained with next()
        // until it yields nothing, counting 3 rows.
        auto byAssignment = ParcelPickupTemperatureLog::getAllViaDoorAssignmentAssociation(8);
        int rows = 0;
        while (byAssignment.next())
            ++rows;
        QCOMPARE(rows, 3);

        std::vector<float> ordered;
        // A limit of -1 with offset 0 returns every row. Ordering by Temperature descending gives
        // 3, 2, 1.
        ParcelPickupTemperatureLog::getAll(
            [&](std::unique_ptr<ParcelPickupTemperatureLog> row) { ordered.push_back(row->getTemperature()); },
            {{"Temperature", DB::order::DESC}}, -1, 0);
        QCOMPARE(ordered, (std::vector<float>{3.0f, 2.0f, 1.0f}));
        // Order-by names are matched case-sensitively. "temperature" is refused with a critical
        // message and a DB::BaseError.
        QTest::ignoreMessage(QtCriticalMsg, "[DB::ParcelPickupTemperatureLog::getAll] Invalid Order By Field: temperature");
        QVERIFY_EXCEPTION_THROWN(ParcelPickupTemperatureLog::getAll({{"temperature", DB::order::ASC}}, -1, 0),
                                 DB::BaseError);
        // Passing true to where_is_null negates it into IS NOT NULL. Conditions are joined with a
        // lowercase "and", the float bound is rendered to six decimals, and
        // to_from_where_order_sql leaves out the select list.
        QCOMPARE(DB::ParcelPickupTemperatureLogQueryBuilder()
                     .where_greater_eq(ParcelPickupTemperatureLog::Field::Temperature, 4.5)
                     .where_is_null(true, ParcelPickupTemperatureLog::Field::ParcelPickupHistoryId)
                     .to_from_where_order_sql(),
                 std::string(" FROM `ParcelPickupTemperatureLog` WHERE `ParcelPickupTemperatureLog`.`Temperature` >= "
                             "4.500000 and `ParcelPickupTemperatureLog`.`ParcelPickupHistoryId` IS NOT NULL"));
    }

    // The journal's removal takes the link rows of every described link
    // table, in their order, before its own row.
    void journalRemovalWalksTheLinkTablesInOrder()
    {
        // A journal entry with Id 5 gets one link row (5, 1) in each of four link tables, inserted
        // positionally and bypassing the record classes.
        m_database->exec("INSERT INTO MainJournal (Id, CreatedAt) VALUES (5, '2024-01-01T00:00:00Z')");
        for (const char* table : {"MainJournalParcelPickupTemperatureLog", "MainJournalParcelPickupHistory",
                                  "MainJournalParcelPickup", "MainJournalDoor"})
            m_database->exec(QStringLiteral("INSERT INTO %1 VALUES (5, 1)").arg(table));
        RecordTest::StatementLog statements;
        MainJournal::findByPk(5)->remove();
        QStringList deleted;
        // In "DELETE FROM `Table` ...", section('`', 1, 1) keeps the text between the first two
        // backticks, which is the table name.
        for (const QString& text : statements.matching("DELETE FROM"))
            deleted << text.section('`', 1, 1);
        // The deletes come in the reverse of the order the link rows were inserted above, so the
        // order is fixed by the journal's removal, not by the data. The journal's own row goes
        // last.
        QCOMPARE(deleted, (QStringList{"MainJournalDoor", "MainJournalParcelPickup", "MainJournalParcelPickupHistory",
                                       "MainJournalParcelPickupTemperatureLog", "MainJournal"}));
    }

    void volumeNeedsBothKeys()
    {
        auto volume = ParcelVolume::create();
        volume->setVolume("VO1");
        // Without ParcelId the save throws, even though Volume is set.
        QVERIFY_EXCEPTION_THROWN(volume->save(), DB::BaseError);
        // Once set, a ParcelId of 0 is accepted as a value.
        volume->setParcelId(0);
        volume->save();
        QCOMPARE(ParcelVolume::getRecordViaIndexVolume("VO1")->getParcelId(), 0);

        auto empty = ParcelVolume::create();
        empty->setParcelId(1);
        // An empty label is not null and saves.
        empty->setVolume("");
        empty->save();
        // A null QString and a JSON null are both refused at the setter, before any save.
        QVERIFY_EXCEPTION_THROWN(ParcelVolume::create()->setVolume(QString()), DB::NotNullPropertyError);
        QVERIFY_EXCEPTION_THROWN(ParcelVolume::create()->setPropertiesFromJson(QJsonObject{{"Volume", QJsonValue()}}),
                                 DB::NotNullPropertyError);
    }

    void volumeLabelBelongsToOneParcel()
    {
        addVolume(1, "VO1");
        auto clash = ParcelVolume::create();
        clash->setParcelId(2);
        // The label VO1 already belongs to parcel 1, so the plain insert for parcel 2 fails in SQL
        // with the critical message declared below.
        clash->setVolume("VO1");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^\\[DB::ParcelVolume::save\\] SQL Error:"));
        QVERIFY_EXCEPTION_THROWN(clash->save(), DB::SqlQueryError);
        // The failed save leaves the record dirty.
        QVERIFY(clash->dirty());
        // InsertOrIgnore skips the clashing row, yet marks the record clean. The stored label
        // stays with parcel 1.
        clash->save(DB::SaveType::InsertOrIgnore);
        QVERIFY(!clash->dirty());
        QCOMPARE(ParcelVolume::getRecordViaIndexVolume("VO1")->getParcelId(), 1);

        // Removing the row frees the label for another parcel.
        ParcelVolume::findByPk(1, "VO1")->remove();
        addVolume(2, "VO1"); // the label is free again
        QCOMPARE(ParcelVolume::getRecordViaIndexVolume("VO1")->getParcelId(), 2);
    }

    void storedVolumeKeepsItsKey()
    {
        addVolume(1, "VO1");
        auto volume = ParcelVolume::findByPk(1, "VO1");
        // On a stored record, setting a key column throws even when the value is unchanged.
        QVERIFY_EXCEPTION_THROWN(volume->setVolume("VO1"), DB::PrimaryKeyModifiedError);
        // Key values arriving in JSON are left alone on a stored record without an error, as the
        // unchanged properties below show.
        volume->setPropertiesFromJson(QJsonObject{{"ParcelId", 5}, {"Volume", "VO9"}});
        QCOMPARE(volume->getPropertiesAsJson(), (QJsonObject{{"ParcelId", 1}, {"Volume", "VO1"}}));
        QCOMPARE(volume->getParcelPkAsJson(), QJsonValue(QJsonObject{{"Id", 1}}));

        RecordTest::StatementLog statements;
        // A clean record's save issues no statement and triggers no after-update callback.
        volume->save();
        QVERIFY(statements.statements().isEmpty());
        QVERIFY(volumeUpdates().empty());
        // Forcing the key column dirty makes the update repeat the key in SET, match both key
        // columns in WHERE, and report Volume as written to the callback.
        volume->dirtyVolume(true);
        volume->save();
        QCOMPARE(statements.matching("UPDATE"),
                 QStringList{"UPDATE `ParcelVolume` SET `Volume` = 'VO1' WHERE `ParcelId` = 1 and `Volume` = 'VO1'"});
        QCOMPARE(volumeUpdates(), std::vector<bool>{true});
    }

    void volumeFinders()
    {
        // Inserted out of key order. Walking with findNextByPk follows (ParcelId, Volume): (1,A),
        // (1,B), (2,C).
        addVolume(2, "C");
        addVolume(1, "B");
        addVolume(1, "A");
        std::vector<QString> walked;
        for (auto row = ParcelVolume::findByPk(1, "A"); row; row = ParcelVolume::findNextByPk(row->getPk()))
            walked.push_back(row->getVolume());
        QCOMPARE(walked, (std::vector<QString>{"A", "B", "C"}));
        // With ParcelId 1 given, the minimum and maximum stay inside that parcel, so A and B
        // rather than C.
        QCOMPARE(ParcelVolume::getMinimumPk(1).Volume, QStringLiteral("A"));
        QCOMPARE(ParcelVolume::getMaximumPk(1).Volume, QStringLiteral("B"));
        // A JSON ParcelId of 2.9 is cut to 2. A null Volume finds nothing, while a string ParcelId
        // or a missing Volume throws.
        QCOMPARE(ParcelVolume::findByPk(QJsonObject{{"ParcelId", 2.9}, {"Volume", "C"}})->getVolume(), QStringLiteral("C"));
        QVERIFY(!ParcelVolume::findByPk(QJsonObject{{"ParcelId", 2}, {"Volume", QJsonValue()}}));
        QVERIFY_EXCEPTION_THROWN(ParcelVolume::findByPk(QJsonObject{{"ParcelId", "2"}, {"Volume", "C"}}),
                                 std::invalid_argument);
        QVERIFY_EXCEPTION_THROWN(ParcelVolume::findByPk(QJsonObject{{"ParcelId", 2}}), std::invalid_argument);

        {
            RecordTest::StatementLog statements;
            // Parcel 1 has two volumes; the finder returns one of them.
            auto one = ParcelVolume::findByParcel(DB::ParcelPk(1));
            QVERIFY(one && one->getParcelId() == 1);
            QVERIFY(statements.statements().first().startsWith("DB::DoorAssignment::findByParcel: "));
        }
        // Parcel 3 has no volume, so the finder returns null.
        QVERIFY(!ParcelVolume::findByParcel(DB::ParcelPk(3)));
        // The order-by name must match the column's case.
        QTest::ignoreMessage(QtCriticalMsg, "[DB::ParcelVolume::getAll] Invalid Order By Field: volume");
        QVERIFY_EXCEPTION_THROWN(ParcelVolume::getAll({{"volume", DB::order::ASC}}, -1, 0), DB::BaseError);
    }

private:
    std::unique_ptr<TestSupport::TestDatabase> m_database;
};

QTEST_GUILESS_MAIN(tst_PlacementRecords)
#include "tst_placementrecords.moc"
