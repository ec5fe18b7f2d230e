// The door record's own members: occupancy, the counts and the choice of free
// doors, the lookup by lock address, its locks and its removal cascade.

#include "recordtestsupport.h"

#include "db/errors.h"
#include "db/records/cleanup.h"
#include "db/records/door.h"
#include "db/records/doorassignment.h"
#include "db/records/doorlock.h"
#include "db/records/mainjournal.h"
#include "db/transaction.h"

#include <QtTest>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <tuple>

using DB::Door;
using DB::DoorLock;

namespace {

// Door columns in the order addDoor reads them, filled positionally as {id, type, size,
// temperature, priority, inhibited, externalDoorId}. Type, size and temperature are raw enum
// values, and an empty externalDoorId leaves that column unset.
struct DoorSpec
{
    int id;
    int type;
    int size;
    int temperature;
    int priority;
    bool inhibited;
    QVariant externalDoorId;
};

} // namespace

class TestDoorRecord : public QObject
{
    Q_OBJECT

private:
    // Saves a door whose number is its id as text. The integers are cast to their enums unchecked,
    // so each test picks kinds by raw value.
    void addDoor(const DoorSpec& spec)
    {
        auto door = Door::create();
        door->setId(spec.id);
        door->setNumber(QString::number(spec.id));
        door->setType(static_cast<DB::DoorType>(spec.type));
        door->setSize(static_cast<DB::DoorSize>(spec.size));
        door->setTemperature(static_cast<DB::TemperatureType>(spec.temperature));
        door->setPriority(spec.priority);
        door->setIsInhibited(spec.inhibited);
        if (spec.externalDoorId.isValid())
            door->setExternalDoorId(spec.externalDoorId.toInt());
        door->save();
    }

    // A parcel assignment written as rows, as the door's free-door queries
    // read them.
    void assign(int doorId, bool softDeleted)
    {
        // Writes the base DoorAssignment row with Type 3, then the ParcelDoorAssignment row that
        // takes its key from last_insert_rowid(). The two statements must run back to back on the
        // same connection, or the link row points at some other insert.
        m_database->exec(
            QStringLiteral("INSERT INTO DoorAssignment (Type, DoorId, IsDeleted, CreatedAt, UpdatedAt) "
                           "VALUES (3, %1, %2, '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z')")
                .arg(doorId)
                .arg(softDeleted ? 1 : 0));
        m_database->exec(QStringLiteral("INSERT INTO ParcelDoorAssignment VALUES (last_insert_rowid(), 1)"));
    }

    // Saves a lock on the door with its address as free text; lookups by number and by text both
    // read this column.
    void addLock(int doorId, const QString& address)
    {
        auto lock = DoorLock::create();
        lock->setDoorId(doorId);
        lock->setPhysicalAddress(address);
        lock->save();
    }

    // Calls getFreeDoor `times` times and counts how often each door id came back. An id missing
    // from the map was never chosen.
    std::map<int, int> draw(int times, unsigned size, unsigned temperature)
    {
        std::map<int, int> seen;
        for (int i = 0; i < times; ++i)
            ++seen[Door::getFreeDoor(size, temperature)];
        return seen;
    }

private slots:
    void initTestCase()
    {
        // The choice logs every row it reads at debug level.
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    }

    // A fresh database per test keeps rows from reaching later tests. The fixed seed for random()
    // makes any draw that uses it repeat from run to run.
    void init()
    {
        m_database = std::make_unique<TestSupport::TestDatabase>();
        QVERIFY2(m_database->isValid(), qPrintable(m_database->errorString()));
        ::srandom(12345);
    }
    void cleanup() { m_database.reset(); }

    // Only doors 1, 2 and 10 are candidates at the lowest priority, 1, and door 3 at priority 2
    // must never come up. The priority-0 doors show that a lower number counts only among
    // candidates.
    void freeDoorChoiceKeepsToLowestPriority()
    {
        addDoor({1, 1, 1, 1, 1, false, {}});
        addDoor({2, 1, 1, 1, 1, false, {}});
        addDoor({3, 1, 1, 1, 2, false, {}});
        // Never candidates: inhibited, other types, other size or class, taken.
        addDoor({4, 1, 1, 1, 0, true, {}});
        addDoor({5, 2, 1, 1, 0, false, {}});
        addDoor({6, 3, 1, 1, 0, false, {}});
        addDoor({7, 1, 2, 1, 0, false, {}});
        addDoor({8, 1, 1, 2, 0, false, {}});
        addDoor({9, 1, 1, 1, 0, false, {}});
        assign(9, false);
        // A door whose only assignment is soft-deleted is free.
        addDoor({10, 1, 1, 1, 1, false, {}});
        assign(10, true);

        // Three equal candidates over 300 draws average 100 each; requiring more than 50 apiece
        // shows the pick is spread among them, not fixed on one.
        const auto seen = draw(300, 1, 1);
        QCOMPARE(seen.size(), std::size_t(3));
        for (int id : {1, 2, 10}) {
            QVERIFY2(seen.count(id), qPrintable(QStringLiteral("door %1 never drawn").arg(id)));
            QVERIFY(seen.at(id) > 50);
        }
    }

    // The only matching door is taken, so no candidate is left.
    void noFreeDoorThrows()
    {
        addDoor({1, 1, 1, 1, 1, false, {}});
        assign(1, false);
        try {
            Door::getFreeDoor(1, 1);
            QFAIL("a taken door was chosen");
        } catch (const std::invalid_argument& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("invalid door type or not available"));
        }
        // Size 4 has no door at all and throws the same exception type.
        QVERIFY_EXCEPTION_THROWN(Door::getFreeDoor(4, 1), std::invalid_argument);
    }

    // Door 2 records door 1, of type 2, as its external door; door 3 is the other free candidate.
    void externalDoorHintFallsBack()
    {
        addDoor({1, 2, 1, 1, 0, false, {}}); // the outer door
        addDoor({2, 1, 1, 1, 5, false, 1});
        addDoor({3, 1, 1, 1, 0, false, {}});
        // The door behind the outer door wins despite its priority.
        QCOMPARE(Door::getFreeDoorExternalDoorHint(1, 1, 1), 2);
        // Once the door behind the outer door is taken, the choice falls back to the other free
        // door, and with none left it throws like getFreeDoor.
        assign(2, false);
        QCOMPARE(Door::getFreeDoorExternalDoorHint(1, 1, 1), 3);
        assign(3, false);
        QVERIFY_EXCEPTION_THROWN(Door::getFreeDoorExternalDoorHint(1, 1, 1), std::invalid_argument);
    }

    // Expected groups: size 1 with temperature 1 holds doors 1, 2 and 7, whose only assignment is
    // soft-deleted, giving 3. Size 2 with temperature 3 holds door 3 alone, since door 4 is taken.
    // The inhibited door 5 and the type-3 door 6 add nothing.
    void availableDoorsCountFreeOrdinaryDoors()
    {
        addDoor({1, 1, 1, 1, 0, false, {}});
        addDoor({2, 1, 1, 1, 0, false, {}});
        addDoor({3, 1, 2, 3, 0, false, {}});
        addDoor({4, 1, 2, 3, 0, false, {}});
        assign(4, false);
        addDoor({5, 1, 4, 2, 0, true, {}});
        addDoor({6, 3, 4, 2, 0, false, {}});
        addDoor({7, 1, 1, 1, 0, false, {}});
        assign(7, true);

        std::set<std::tuple<unsigned, unsigned, unsigned>> counts;
        Door::getAvailableDoors([&](unsigned size, unsigned temperature, unsigned count) {
            counts.insert(std::make_tuple(size, temperature, count));
        });
        const std::set<std::tuple<unsigned, unsigned, unsigned>> expected{std::make_tuple(1u, 1u, 3u),
                                                                          std::make_tuple(2u, 3u, 1u)};
        QVERIFY(counts == expected);

        // With every candidate taken the callback is not called at all: no group is reported with
        // a count of zero.
        assign(1, false);
        assign(2, false);
        assign(3, false);
        assign(7, false);
        int calls = 0;
        Door::getAvailableDoors([&](unsigned, unsigned, unsigned) { ++calls; });
        QCOMPARE(calls, 0);
    }

    // The same loaded door answers differently after each insert, so IsAssignedToParcel reads the
    // assignment rows on each call; a soft-deleted row does not count.
    void assignedToParcel()
    {
        addDoor({1, 1, 1, 1, 0, false, {}});
        auto door = Door::findByPk(1);
        QVERIFY(!door->IsAssignedToParcel());
        assign(1, true);
        QVERIFY(!door->IsAssignedToParcel());
        assign(1, false);
        QVERIFY(door->IsAssignedToParcel());
    }

    // Addresses are text: the numeric lookup matches "17" but nothing else, and a lock whose door
    // row does not exist yields no door.
    void doorByLockAddress()
    {
        addDoor({1, 1, 1, 1, 0, false, {}});
        addLock(1, "17");
        addLock(1, "/bus/3");
        QCOMPARE(Door::getDoorByAddress(17)->getId(), 1);
        QVERIFY(!Door::getDoorByAddress(18));
        m_database->exec("INSERT INTO DoorLock (DoorId, PhysicalAddress) VALUES (99, '5')");
        QVERIFY(!Door::getDoorByAddress(5));
    }

    // Both listings give door 1's two locks and leave out door 2's.
    void locksOfADoor()
    {
        addDoor({1, 1, 1, 1, 0, false, {}});
        addDoor({2, 1, 1, 1, 0, false, {}});
        addLock(1, "a");
        addLock(1, "b");
        addLock(2, "c");
        std::set<QString> addresses;
        Door::findByPk(1)->getAllDoorLockViaDoor(
            [&](std::unique_ptr<DoorLock> lock) { addresses.insert(lock->getPhysicalAddress()); });
        QVERIFY((addresses == std::set<QString>{"a", "b"}));
        int count = 0;
        Door::findByPk(1)->getAllLocks([&](std::unique_ptr<DoorLock>) { ++count; });
        QCOMPARE(count, 2);
        // findByDoor gives a door's lock, and null for a door with none.
        QCOMPARE(DoorLock::findByDoor(DB::DoorPk(2))->getPhysicalAddress(), QStringLiteral("c"));
        QVERIFY(!DoorLock::findByDoor(DB::DoorPk(3)));
        QCOMPARE(DoorLock::getRecordViaIndexPhysicalAddress("b")->getDoorId(), 1);
        QCOMPARE(DoorLock::findByPk(1)->getDoor()->getId(), 1);
    }

    // Removing a door takes its own locks only: the other door's lock, the assignment row and the
    // journal link row all stay.
    void removalTakesLocksAndKeepsTheRest()
    {
        addDoor({1, 1, 1, 1, 0, false, {}});
        addDoor({2, 1, 1, 1, 0, false, {}});
        addLock(1, "a");
        addLock(1, "b");
        addLock(2, "c");
        assign(1, false);
        auto door = Door::findByPk(1);
        door->setPriority(3);
        door->save(); // a journal row and its link row
        // Drops the commit records left by addLock's saves, so only the removal's two lock entries
        // are counted below.
        RecordTest::afterCommits<DoorLock>().clear();

        door->remove();
        QVERIFY(!Door::findByPk(1));
        QCOMPARE(RecordTest::count(*m_database, "DoorLock"), 1LL);
        QCOMPARE(DoorLock::findNext()->getPhysicalAddress(), QStringLiteral("c"));
        QCOMPARE(RecordTest::count(*m_database, "DoorAssignment"), 1LL);
        QCOMPARE(RecordTest::count(*m_database, "MainJournalDoor"), 1LL);
        QCOMPARE(RecordTest::afterCommits<DoorLock>().size(), std::size_t(2));
        for (const auto& info : RecordTest::afterCommits<DoorLock>())
            QVERIFY(info.removed);
    }

    // A throwing after-remove callback on lock b must undo the whole removal, door and locks
    // alike.
    void failingRemovalRollsBackWhole()
    {
        addDoor({1, 1, 1, 1, 0, false, {}});
        addLock(1, "a");
        addLock(1, "b");
        static bool failing = false;
        // The static initialiser registers the callback once per process, so a rerun of the test
        // adds no second copy. The static flag keeps it inert outside this test.
        static const bool registered = [] {
            DoorLock::add_callback_after_remove(
                [](DB::ObjectView<const DoorLock> lock, DB::RemoveMode, QDateTime) {
                    if (failing && lock->getPhysicalAddress() == QLatin1String("b"))
                        throw DB::BaseError("lock refuses");
                });
            return true;
        }();
        Q_UNUSED(registered);
        failing = true;
        auto door = Door::findByPk(1);
        QVERIFY_EXCEPTION_THROWN(door->remove(), DB::BaseError);
        // Cleared at once so the callback stays inert for the second removal here and for every
        // later test.
        failing = false;
        QVERIFY(Door::findByPk(1));
        QCOMPARE(RecordTest::count(*m_database, "DoorLock"), 2LL);
        QCOMPARE(DB::transactionStackDepth(), 0);
        // Nothing was taken from it: it can be removed later.
        door->remove();
        QCOMPARE(RecordTest::count(*m_database, "DoorLock"), 0LL);
    }

    // For a door with no locks or assignments, removal deletes its row and leaves the other door.
    void doorWithoutChildrenRemovesItsRowOnly()
    {
        addDoor({1, 1, 1, 1, 0, false, {}});
        addDoor({2, 1, 1, 1, 0, false, {}});
        Door::findByPk(1)->remove();
        QCOMPARE(RecordTest::count(*m_database, "Door"), 1LL);
    }

    void assignmentQueriesRunOnTheSchema()
    {
        // Valid statements on the real tables, whatever kinds this build knows.
        addDoor({1, 1, 1, 1, 0, false, {}});
        assign(1, false);
        int calls = 0;
        addDoor({2, 1, 1, 1, 0, false, {}});
        // Door 2 has no assignments, so the callback never runs.
        Door::findByPk(2)->getAllDoorAssignmentViaDoor([&](std::unique_ptr<DB::DoorAssignment>) { ++calls; });
        QCOMPARE(calls, 0);
        // Without the flag a soft-deleted assignment is not even looked up.
        addDoor({3, 1, 1, 1, 0, false, {}});
        assign(3, true);
        Door::findByPk(3)->getAllDoorAssignmentViaDoor([&](std::unique_ptr<DB::DoorAssignment>) { ++calls; });
        QCOMPARE(calls, 0);
        // Neither the builder count nor findByDoor finds anything for door 2.
        QCOMPARE(
            DB::DoorAssignmentQueryBuilder().where_eq(false, DB::DoorAssignment::Field::DoorId, 2).count(),
            0);
        QVERIFY(!DB::DoorAssignment::findByDoor(DB::DoorPk(2)));

        // The clean-up leaves live assignments alone, and soft-deleted ones
        // without a removal time.
        DB::Records::autoCleanUpDoorAssignments(QDateTime::currentDateTimeUtc().addDays(1));
        // Door 1's live row and door 3's soft-deleted row both remain despite a cut-off a day in
        // the future.
        QCOMPARE(RecordTest::count(*m_database, "DoorAssignment"), 2LL);
    }

private:
    // Owns the per-test database; init replaces it and cleanup drops it.
    std::unique_ptr<TestSupport::TestDatabase> m_database;
};

QTEST_GUILESS_MAIN(TestDoorRecord)
#include "tst_doorrecord.moc"
