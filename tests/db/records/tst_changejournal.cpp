// The change journal and its door link rows: ids, walking, defaults, the
// removal cascade over the link tables, and the sequence reset.

#include "recordtestsupport.h"

#include "db/errors.h"
#include "db/records/door.h"
#include "db/records/mainjournal.h"
#include "db/records/mainjournaldoor.h"
#include "db/transaction.h"

#include <QJsonObject>
#include <QtTest>

#include <memory>

using DB::MainJournal;
using DB::MainJournalDoor;

// Each test gets a new test database and empty after-commit lists, so journal ids start at 1 and
// only that test's commits are seen.
class TestChangeJournal : public QObject
{
    Q_OBJECT

private:
    // Saves a new journal entry and returns its key. An id of 0 leaves the key to the database, so
    // three calls on a fresh database return 1, 2 and 3; walkingSkipsRemovedIds depends on that.
    long long addEntry(long long id = 0)
    {
        auto entry = MainJournal::create();
        if (id)
            entry->setId(id);
        entry->save();
        return entry->getId();
    }

    // Writes one link row joining a journal entry to a door number. The number need not be a
    // stored door, as the link to door 77 below shows.
    void link(long long entry, int door)
    {
        auto row = MainJournalDoor::create();
        row->setRefMainJournalPk(DB::MainJournalPk(entry));
        row->setRefDoorId(door);
        row->save();
    }

private slots:
    // The after-commit lists outlive the database, so they are emptied here; otherwise they would
    // still hold commits from an earlier test.
    void init()
    {
        m_database = std::make_unique<TestSupport::TestDatabase>();
        QVERIFY2(m_database->isValid(), qPrintable(m_database->errorString()));
        RecordTest::afterCommits<MainJournal>().clear();
        RecordTest::afterCommits<MainJournalDoor>().clear();
    }
    void cleanup() { m_database.reset(); }

    // On an empty table the id helpers answer 0 and the finders answer nothing. getMinimumPk has
    // no key to return, so it logs a critical message and throws.
    void emptyJournal()
    {
        QCOMPARE(MainJournal::getMinimumId(), 0LL);
        QCOMPARE(MainJournal::getMaximumId(), 0LL);
        QCOMPARE(MainJournal::getRecordsCount(), 0LL);
        QVERIFY(!MainJournal::findNext());
        QVERIFY(!MainJournal::findNextByPk(0));
        QTest::ignoreMessage(QtCriticalMsg,
                             "[DB::MainJournal::getMinimumPk] SQL returned 0 rows, 1 row was expected");
        QVERIFY_EXCEPTION_THROWN(MainJournal::getMinimumPk(), DB::SqlQueryError);
    }

    void newEntryGetsTheTimeInWholeSeconds()
    {
        // One second back because the stored time drops its milliseconds: a save at 10:00:00.700
        // is stored as 10:00:00, which is earlier than an unrounded now.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        auto entry = MainJournal::create();
        entry->save();
        QVERIFY(entry->getId() > 0);
        auto loaded = MainJournal::findByPk(entry->getId());
        QCOMPARE(loaded->getCreatedAt().time().msec(), 0);
        QVERIFY(loaded->getCreatedAt() >= before);
        QCOMPARE(loaded->getCreatedAt().timeSpec(), Qt::UTC);

        auto explicitTime = MainJournal::create();
        explicitTime->setCreatedAt(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 750), Qt::UTC));
        explicitTime->save();
        // The 750 ms given are dropped when stored, and the JSON form puts a space between the
        // date and the time.
        QCOMPARE(MainJournal::findByPk(explicitTime->getId())->getCreatedAtAsJson().toString(),
                 QStringLiteral("2024-03-05 14:07:09"));
        // A stored entry refuses a null time and any change of its key.
        QVERIFY_EXCEPTION_THROWN(explicitTime->setCreatedAt(QDateTime()), DB::NotNullPropertyError);
        QVERIFY_EXCEPTION_THROWN(explicitTime->setId(99), DB::PrimaryKeyModifiedError);
    }

    void walkingSkipsRemovedIds()
    {
        for (int i = 0; i < 5; ++i)
            addEntry();
        // Of entries 1 to 5, 2 and 3 go. The minimum and maximum ids are then still 1 and 5, and
        // the next key after 1 is 4.
        MainJournal::findByPk(2)->remove();
        MainJournal::findByPk(3)->remove();
        QCOMPARE(MainJournal::getMinimumId(), 1LL);
        QCOMPARE(MainJournal::getMaximumId(), 5LL);
        QCOMPARE(MainJournal::findNextByPk(1)->getId(), 4LL);
        QVERIFY(!MainJournal::findNextByPk(MainJournal::getMaximumId()));
        QCOMPARE(MainJournal::getMaximumPk().Id, 5LL);

        std::vector<long long> walked;
        // Starting from key 0, each step asks for the next stored key after the current one, which
        // gives 1, 4 and 5. The walk ends when no key lies above 5.
        for (auto entry = MainJournal::findNextByPk(0); entry;
             entry = MainJournal::findNextByPk(entry->getPk()))
            walked.push_back(entry->getId());
        QCOMPARE(walked, (std::vector<long long>{1, 4, 5}));
    }

    void idsAreNeverReusedUntilTheSequenceIsReset()
    {
        addEntry();
        addEntry();
        MainJournal::findByPk(2)->remove();
        // Removing 2 does not free its id, so the next entry gets 3.
        QCOMPARE(addEntry(), 3LL);
        m_database->exec("DELETE FROM MainJournal");
        // Emptying the table leaves the sequence at its highest value, so the next id is still 4.
        QCOMPARE(addEntry(), 4LL);
        m_database->exec("DELETE FROM MainJournal");
        // Only setting the table's sqlite_sequence row back to 0 lets ids start again from 1.
        m_database->exec("UPDATE sqlite_sequence SET seq = 0 WHERE name='MainJournal'");
        QCOMPARE(addEntry(), 1LL);
    }

    void explicitIdWithInsertOrIgnore()
    {
        auto first = MainJournal::create();
        first->setId(7);
        first->setCreatedAt(QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC));
        first->save();
        auto again = MainJournal::create();
        again->setId(7);
        // InsertOrIgnore on an existing key writes nothing, and the first row keeps its time. The
        // object still counts as not dirty afterwards.
        again->save(DB::SaveType::InsertOrIgnore);
        QCOMPARE(MainJournal::getRecordsCount(), 1LL);
        QCOMPARE(MainJournal::findByPk(7)->getCreatedAt().date(), QDate(2024, 1, 1));
        QVERIFY(!again->dirty());
        auto plain = MainJournal::create();
        plain->setId(7);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("\\[DB::MainJournal::save\\] SQL Error:.*"));
        // A plain insert with the same key fails, logs the SQL error and stays dirty, so its
        // values are not lost.
        QVERIFY_EXCEPTION_THROWN(plain->save(), DB::SqlQueryError);
        QVERIFY(plain->dirty());
    }

    void removingAnEntryRemovesItsLinksOnly()
    {
        // A stored door, to show that removing an entry takes its link rows but not the door they
        // name.
        auto door = DB::Door::create();
        door->setNumber("1");
        door->setTemperature(DB::TemperatureType::Ambient);
        door->setSize(DB::DoorSize::Small);
        door->save();
        const long long entry = addEntry();
        const long long other = addEntry();
        link(entry, door->getId());
        link(entry, 77);
        link(other, door->getId());

        std::vector<int> doors;
        // The links come through the callback in no promised order, hence the sort before
        // comparing.
        MainJournal::findByPk(entry)->getAllMainJournalDoorViaRefMainJournal(
            [&](std::unique_ptr<MainJournalDoor> row) { doors.push_back(row->getRefDoorId()); });
        std::sort(doors.begin(), doors.end());
        QCOMPARE(doors, (std::vector<int>{door->getId(), 77}));

        // Cleared so that only the cascade's commits are counted: one for each removed link, two
        // here.
        RecordTest::afterCommits<MainJournalDoor>().clear();
        MainJournal::findByPk(entry)->remove();
        QVERIFY(!MainJournal::findByPk(entry));
        // Only the other entry's link to the door remains.
        QCOMPARE(RecordTest::count(*m_database, "MainJournalDoor"), 1LL);
        QVERIFY(DB::Door::findByPk(door->getId()));
        QCOMPARE(RecordTest::afterCommits<MainJournalDoor>().size(), std::size_t(2));
        QVERIFY(RecordTest::afterCommits<MainJournalDoor>().front().removed);
    }

    void linkRowsInKeyOrder()
    {
        const long long entry = addEntry();
        const long long next = addEntry();
        link(entry, 7);
        // Door 7 is linked before door 3, yet key order within an entry goes by door: the minimum
        // is 3 and the maximum is 7.
        link(entry, 3);
        link(next, 1);
        QCOMPARE(MainJournalDoor::getMinimumPk(entry).RefDoorId, 3);
        QCOMPARE(MainJournalDoor::getMaximumPk(entry).RefDoorId, 7);
        auto after3 = MainJournalDoor::findNextByPk(entry, 3);
        QCOMPARE(after3->getRefDoorId(), 7);
        // The next key after (entry, 7) crosses into the next entry's first link, door 1. After
        // (next, 1) there is nothing.
        auto after7 = MainJournalDoor::findNextByPk(DB::MainJournalDoorPk(entry, 7));
        QCOMPARE(after7->getRefMainJournalId(), next);
        QCOMPARE(after7->getRefDoorId(), 1);
        QVERIFY(!MainJournalDoor::findNextByPk(next, 1));
        QVERIFY(MainJournalDoor::findByMainJournal(DB::MainJournalPk(entry)));
        QVERIFY(!MainJournalDoor::findByMainJournal(DB::MainJournalPk(next + 5)));
        QCOMPARE(MainJournalDoor::findByPk(entry, 3)->getMainJournal()->getId(), entry);
        // A key can also be given as a JSON object. The journal id goes in as a double, as JSON
        // numbers are.
        QCOMPARE(MainJournalDoor::findByPk(QJsonObject{{"RefMainJournalId", double(entry)}, {"RefDoorId", 7}})
                     ->getRefDoorId(),
                 7);
        int rows = 0;
        auto result = MainJournalDoor::getAllViaRefMainJournalAssociation(entry);
        while (result.next())
            ++rows;
        QCOMPARE(rows, 2);
    }

    void storedLinkRowIsFixed()
    {
        const long long entry = addEntry();
        link(entry, 3);
        auto row = MainJournalDoor::findByPk(entry, 3);
        // Key fields cannot be set on a stored row. Setting them from JSON skips them without an
        // error, so the row is unchanged and its save starts no outermost transaction.
        QVERIFY_EXCEPTION_THROWN(row->setRefDoorId(4), DB::PrimaryKeyModifiedError);
        row->setPropertiesFromJson(QJsonObject{{"RefDoorId", 4}});
        QCOMPARE(row->getRefDoorId(), 3);
        const int transactions = RecordTest::outermostTransactions();
        row->save();
        QCOMPARE(RecordTest::outermostTransactions(), transactions);

        // A link without its journal id is refused before anything is written, so the table still
        // holds only the one link.
        auto incomplete = MainJournalDoor::create();
        incomplete->setRefDoorId(1);
        try {
            incomplete->save();
            QFAIL("saved without its journal id");
        } catch (const DB::BaseError& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("Missing primary key field values during save"));
        }
        QCOMPARE(RecordTest::count(*m_database, "MainJournalDoor"), 1LL);
    }

    void linkCommitRecordsOrderAndMerge()
    {
        {
            // Within one transaction, (5, 9) is created and then removed, which yields one merged
            // commit record with both created and removed set. Records come in key order, so (5,
            // 9) comes before (6, 2) even though it was written second.
            DB::Transaction transaction("test_links");
            link(6, 2);
            link(5, 9);
            MainJournalDoor::findByPk(5, 9)->remove();
            transaction.commit();
        }
        const auto& seen = RecordTest::afterCommits<MainJournalDoor>();
        QCOMPARE(seen.size(), std::size_t(2));
        QCOMPARE(seen[0].RefMainJournalId, 5LL);
        QCOMPARE(seen[0].RefDoorId, 9);
        QVERIFY(seen[0].created && seen[0].removed);
        QCOMPARE(seen[1].RefMainJournalId, 6LL);
        QVERIFY(seen[1].created && !seen[1].removed);
    }

    void keyJson()
    {
        // A fractional id is cut to 12, and a JSON value that is not an object throws
        // invalid_argument.
        QCOMPARE(DB::MainJournalPk::fromJson(QJsonObject{{"Id", 12.9}}).Id, 12LL);
        QVERIFY_EXCEPTION_THROWN(DB::MainJournalPk::fromJson(QJsonArray()), std::invalid_argument);
        QTest::ignoreMessage(QtCriticalMsg, "[DB::MainJournal::getAll] Invalid Order By Field: When");
        // Ordering by a field the record lacks logs the name and throws.
        QVERIFY_EXCEPTION_THROWN(MainJournal::getAll({{"When", DB::order::ASC}}, -1, 0), DB::BaseError);
    }

private:
    std::unique_ptr<TestSupport::TestDatabase> m_database;
};

QTEST_GUILESS_MAIN(TestChangeJournal)
#include "tst_changejournal.moc"
