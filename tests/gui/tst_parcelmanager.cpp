// The front end's parcel manager on the real door manager and board
// controller: the twelve counters of free doors, the choice and assignment
// of a free door with the outer-door hint, the search by number and volume
// label, the lists it hands out and the doors it finds.

#include "frontendrig.h"

#include "db/records/mainjournalparceldoorassignment.h"
#include "doors/door.h"
#include "gui/parcel.h"
#include "gui/parceldoor.h"
#include "gui/parcelmanager.h"
#include "gui/qmlregistration.h"
#include "support/messagecapture.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace FrontEndTest;
using DoorTest::aux;
using DoorTest::DoorRow;

namespace {

// The counter property names, grouped by climate (ambient, cooled, frozen) and within each by size
// (small, medium, large, extra-large). counters() and CounterSignals walk them in this order, so
// index 6 of an expected list is cooledLargeAvailable and index 11 is frozenExtraLargeAvailable.
const char* const kCounters[12] = {
    "ambientSmallAvailable", "ambientMediumAvailable", "ambientLargeAvailable", "ambientExtraLargeAvailable",
    "cooledSmallAvailable",  "cooledMediumAvailable",  "cooledLargeAvailable",  "cooledExtraLargeAvailable",
    "frozenSmallAvailable",  "frozenMediumAvailable",  "frozenLargeAvailable",  "frozenExtraLargeAvailable",
};

// Builds a list of count copies of value; repeated(12, 0u) is the expected state when every
// counter reads zero.
template <typename T> QList<T> repeated(int count, T value)
{
    QList<T> list;
    for (int i = 0; i < count; ++i)
        list << value;
    return list;
}

// Reads each counter through the meta-object system, in kCounters order, so the result can be
// compared with a twelve-element literal in one QCOMPARE.
QList<uint> counters(const QObject& manager)
{
    QList<uint> values;
    for (const char* name : kCounters)
        values << manager.property(name).toUInt();
    return values;
}

// Every counter's change signal, counted.
struct CounterSignals
{
    // For each counter, finds the property's notify signal and spies on it. Prepending "2" to the
    // method signature gives the string form that SIGNAL() produces, which QSignalSpy's const
    // char* constructor expects.
    explicit CounterSignals(QObject& manager)
    {
        for (const char* name : kCounters) {
            const QMetaProperty property =
                manager.metaObject()->property(manager.metaObject()->indexOfProperty(name));
            // The spies live behind unique_ptr because QSignalSpy is a QObject and cannot be
            // copied or moved into the vector.
            spies.push_back(std::make_unique<QSignalSpy>(&manager, property.notifySignal().methodSignature().prepend("2")));
        }
    }
    // Emission counts in kCounters order, one entry per counter.
    QList<int> counts() const
    {
        QList<int> result;
        for (const auto& spy : spies)
            result << spy->count();
        return result;
    }
    std::vector<std::unique_ptr<QSignalSpy>> spies;
};

// Loads the door by primary key, stores the new priority and returns the same id, so a call can
// wrap rig.addDoor(...) in one expression.
int setPriority(int doorId, int priority)
{
    auto door = DB::Door::findByPk(doorId);
    door->setPriority(priority);
    door->save();
    return doorId;
}

// The table name is pasted into the SQL text as is; callers pass only fixed table names.
int rowCount(TestSupport::TestDatabase& database, const char* table)
{
    return database.scalar(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))).toInt();
}

// Takes ownership of what search() returns; qobject_cast gives null for a null result, so a failed
// search yields an empty pointer.
std::unique_ptr<Parcel> found(QObject* result)
{
    return std::unique_ptr<Parcel>(qobject_cast<Parcel*>(result));
}

} // namespace

class TestParcelManager : public QObject
{
    Q_OBJECT

private slots:
    // Registers the QML types once before any test; qmlTakesWhatItIsHanded imports the registered
    // module.
    void initTestCase() { Gui::registerQmlTypes(); }

    void countersOfFreeDoors();
    void refreshZeroesKindsWithoutFreeDoors();
    void refreshFailureKeepsTheCounters();
    void requestDoorStoresTheAssignment();
    void requestDoorWithStaleCounters();
    void requestDoorWhenNoneIsFree();
    void requestDoorPrefersTheLastOuterDoor();
    void search_data();
    void search();
    void searchStartsANewDeposit();
    void getDoor();
    void parcelDoorsOfAPickup();
    void parcelsForPickup();
    void qmlTakesWhatItIsHanded();
};

// Of seven doors, only free, uninhibited internal doors are counted: door 4 is inhibited, door 5
// is assigned and door 6 is external. The counters stay at zero after start() until the first
// refreshDoorCounters().
void TestParcelManager::countersOfFreeDoors()
{
    FrontEndRig rig;
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(1)}));
    rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(2)}));
    rig.addDoor(DoorRow("3", DB::DoorType::Internal, {aux(3)}).climate(DB::TemperatureType::Cold).sized(DB::DoorSize::Big));
    rig.addDoor(DoorRow("4", DB::DoorType::Internal, {aux(4)})
                    .climate(DB::TemperatureType::Frozen)
                    .sized(DB::DoorSize::Large)
                    .inhibitedDoor());
    const int taken = rig.addDoor(DoorRow("5", DB::DoorType::Internal, {aux(5)}).sized(DB::DoorSize::Medium));
    assign(addPickup(PickupRow("P1")), taken);
    rig.addDoor(DoorRow("6", DB::DoorType::External, {aux(6)}).sized(DB::DoorSize::Medium));
    rig.addDoor(DoorRow("7", DB::DoorType::Internal, {aux(7)}).climate(DB::TemperatureType::Frozen).sized(DB::DoorSize::Large));
    QVERIFY(rig.start());

    Kelvora::GUI::ParcelManager& manager = *rig.parcels;
    QCOMPARE(counters(manager), repeated(12, 0u));
    CounterSignals announced(manager);
    manager.refreshDoorCounters();
    // Doors 1 and 2 use the default climate and size and give ambientSmall 2. Cold Big door 3
    // lands at index 6 (cooledLarge), and frozen Large door 7 at index 11 (frozenExtraLarge).
    QCOMPARE(counters(manager), (QList<uint>{2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    // Every counter is announced, changed or not.
    QCOMPARE(announced.counts(), repeated(12, 1));
}

// A kind whose last free door went is shown as none, not as what it was.
void TestParcelManager::refreshZeroesKindsWithoutFreeDoors()
{
    // setFrozenMedium(4) plants a value for a kind with no doors at all. After the only door is
    // assigned, a refresh must bring every counter, that one included, back to zero.
    FrontEndRig rig;
    const int door = rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(1)}));
    QVERIFY(rig.start());
    rig.parcels->refreshDoorCounters();
    QCOMPARE(rig.parcels->ambientSmallAvailable(), 1u);
    rig.parcels->setFrozenMedium(4);
    assign(addPickup(PickupRow("P1")), door);
    rig.parcels->refreshDoorCounters();
    QCOMPARE(counters(*rig.parcels), repeated(12, 0u));
}

void TestParcelManager::refreshFailureKeepsTheCounters()
{
    FrontEndRig rig;
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(1)}));
    QVERIFY(rig.start());
    rig.parcels->refreshDoorCounters();
    // With the table renamed, the refresh's query fails. It is renamed back straight after the
    // call, so only that one refresh meets the missing table.
    rig.database.exec("ALTER TABLE Door RENAME TO DoorAway");
    CounterSignals announced(*rig.parcels);
    TestSupport::MessageCapture capture;
    rig.parcels->refreshDoorCounters();
    rig.database.exec("ALTER TABLE DoorAway RENAME TO Door");
    // The failed refresh keeps the earlier value 1, emits no change signal and logs at least one
    // message.
    QCOMPARE(rig.parcels->ambientSmallAvailable(), 1u);
    QCOMPARE(announced.counts(), repeated(12, 0));
    QVERIFY(!capture.messages().isEmpty());
}

// Door 2 gets priority 9 and door 1 keeps the default. Door 1 is handed out first and door 2 only
// once door 1 is taken.
void TestParcelManager::requestDoorStoresTheAssignment()
{
    FrontEndRig rig;
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(1)}));
    const int second = rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(2)}));
    setPriority(second, 9);
    const int pickupId = addPickup(PickupRow("P1").inState(DB::ParcelPickupState::New));
    QVERIFY(rig.start());
    Kelvora::GUI::ParcelManager& manager = *rig.parcels;
    const auto parcel = found(manager.search(QStringLiteral("P1")));
    QVERIFY(parcel);
    QCOMPARE(manager.ambientSmallAvailable(), 2u);

    // A successful request lowers the matching counter by one, announces that once, and announces
    // the parcel's door count change once.
    QSignalSpy lowered(&manager, &Kelvora::GUI::ParcelManager::ambientSmallAvailableChanged);
    QSignalSpy doors(parcel.get(), &Parcel::associatedDoorsChanged);
    // The returned ParcelDoor is parented to the parcel, so it is freed with it.
    ParcelDoor* door = manager.requestDoor(parcel.get(), 1, 1);
    QVERIFY(door);
    QCOMPARE(door->getNumber(), QStringLiteral("1"));
    QCOMPARE(door->door(), rig.door("1"));
    QCOMPARE(door->parent(), parcel.get());
    QCOMPARE(parcel->getAssociatedDoors(), 1u);
    QCOMPARE(doors.count(), 1);
    QCOMPARE(lowered.count(), 1);
    QCOMPARE(manager.ambientSmallAvailable(), 1u);

    // The assignment is read back from the store: it links this pickup to door 1's record, is not
    // marked deleted, and is the only row in the table.
    const auto stored = assignmentRow(door->assignment()->getId());
    QVERIFY(stored);
    QCOMPARE(stored->getParcelPickupId(), pickupId);
    QCOMPARE(stored->getDoorId(), rig.door("1")->getDoorRecord()->getId());
    QCOMPARE(stored->getIsDeleted(), false);
    QCOMPARE(rowCount(rig.database, "MainJournalParcelDoorAssignment"), 1);
    QVERIFY(rig.door("1")->isAssigned());

    // Door 1 is now assigned, so the same request gives door 2, and the counter goes from 1 to 0.
    ParcelDoor* next = manager.requestDoor(parcel.get(), 1, 1);
    QVERIFY(next);
    QCOMPARE(next->getNumber(), QStringLiteral("2"));
    QCOMPARE(manager.ambientSmallAvailable(), 0u);
    QCOMPARE(parcel->getAssociatedDoors(), 2u);
}

// Counters older than the store may say 0 for a kind that has a free door:
// the door is given and the counter stays at 0.
void TestParcelManager::requestDoorWithStaleCounters()
{
    // The door is still handed out although the counter says 0. The counter must stay 0 rather
    // than drop below it; unsigned arithmetic would wrap it to 4294967295.
    FrontEndRig rig;
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(1)}));
    addPickup(PickupRow("P1"));
    QVERIFY(rig.start());
    const auto parcel = found(rig.parcels->search(QStringLiteral("P1")));
    rig.parcels->setAmbientSmall(0);
    QVERIFY(rig.parcels->requestDoor(parcel.get(), 1, 1));
    QCOMPARE(rig.parcels->ambientSmallAvailable(), 0u);
}

void TestParcelManager::requestDoorWhenNoneIsFree()
{
    FrontEndRig rig;
    // Door 1 is inhibited and door 9 is Large. The counter is set to 3 and the journal size noted,
    // so the test can show that refused requests change neither.
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(1)}).inhibitedDoor());
    rig.addDoor(DoorRow("9", DB::DoorType::Internal, {aux(2)}).sized(DB::DoorSize::Large));
    addPickup(PickupRow("P1"));
    QVERIFY(rig.start());
    const auto parcel = found(rig.parcels->search(QStringLiteral("P1")));
    rig.parcels->setAmbientSmall(3);
    const int journal = rowCount(rig.database, "MainJournal");
    TestSupport::MessageCapture capture;
    // Three refusals: a kind with no free door, a null parcel, and 5 as the second argument. Each
    // returns null, assigns nothing and logs the quoted message.
    QCOMPARE(rig.parcels->requestDoor(parcel.get(), 1, 1), nullptr);
    QCOMPARE(rig.parcels->requestDoor(nullptr, 4, 1), nullptr);
    QCOMPARE(rig.parcels->requestDoor(parcel.get(), 5, 1), nullptr);
    QCOMPARE(rig.parcels->ambientSmallAvailable(), 3u);
    QCOMPARE(parcel->getAssociatedDoors(), 0u);
    QCOMPARE(rowCount(rig.database, "DoorAssignment"), 0);
    QCOMPARE(rowCount(rig.database, "MainJournal"), journal);
    QVERIFY(capture.messages().join('\n').contains(QStringLiteral("invalid door type or not available")));

    // A parcel that QML made has no pickup to assign a door to.
    Parcel empty;
    QCOMPARE(rig.parcels->requestDoor(&empty, 4, 1), nullptr);
}

// Within one deposit, the next door of a temperature class is looked for
// behind the outer door of the last one, even over doors of lower priority;
// other classes are not affected, and the next search forgets it.
void TestParcelManager::requestDoorPrefersTheLastOuterDoor()
{
    // Trace: C1 (priority 1, behind E7) is chosen first and sets the hint for class 2. A class-1
    // request still takes A2 (priority 1) over A1, which sits behind E7. The next cold door is C2
    // (priority 5, behind E7), ahead of C3 and C4 (priority 2).
    FrontEndRig rig;
    const int outer = rig.addDoor(DoorRow("E7", DB::DoorType::External, {aux(1)}));
    // Builds a cold internal door on the given board.
    const auto cold = [](const QString& number, int board) {
        return DoorRow(number, DB::DoorType::Internal, {aux(board)}).climate(DB::TemperatureType::Cold);
    };
    setPriority(rig.addDoor(cold("C1", 2).behind(outer)), 1);
    setPriority(rig.addDoor(cold("C2", 3).behind(outer)), 5);
    setPriority(rig.addDoor(cold("C3", 4)), 2);
    setPriority(rig.addDoor(cold("C4", 8)), 2);
    setPriority(rig.addDoor(DoorRow("A1", DB::DoorType::Internal, {aux(5)}).behind(outer)), 5);
    setPriority(rig.addDoor(DoorRow("A2", DB::DoorType::Internal, {aux(6)})), 1);
    addPickup(PickupRow("P1"));
    QVERIFY(rig.start());
    Kelvora::GUI::ParcelManager& manager = *rig.parcels;
    const auto parcel = found(manager.search(QStringLiteral("P1")));

    QCOMPARE(manager.requestDoor(parcel.get(), 1, 2)->getNumber(), QStringLiteral("C1"));
    QCOMPARE(manager.externalDoorHint(2), std::optional<int>(outer));
    QCOMPARE(manager.externalDoorHint(1), std::optional<int>());
    QCOMPARE(manager.requestDoor(parcel.get(), 1, 1)->getNumber(), QStringLiteral("A2"));
    QCOMPARE(manager.requestDoor(parcel.get(), 1, 2)->getNumber(), QStringLiteral("C2"));
    // Nothing left behind it: any free door, and the hint stays.
    const QString third = manager.requestDoor(parcel.get(), 1, 2)->getNumber();
    QVERIFY(third == QLatin1String("C3") || third == QLatin1String("C4"));
    QCOMPARE(manager.externalDoorHint(2), std::optional<int>(outer));

    // A search, even one that finds nothing, clears the hint.
    manager.search(QStringLiteral("nothing"));
    QCOMPARE(manager.externalDoorHint(2), std::optional<int>());
}

// The rows show matching by number ignoring case. An upper-case "VO-" prefix marks a volume label
// whose tail is matched ignoring case ("VO-abc" finds "VO-ABC"). Lower-case "vo-555" is taken as a
// number and finds the look-alike parcel. An empty identifier finds nothing.
void TestParcelManager::search_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("number");
    QTest::newRow("number") << "AB123" << "AB123";
    QTest::newRow("number in lower case") << "ab123" << "AB123";
    QTest::newRow("volume label") << "VO-555" << "AB123";
    QTest::newRow("volume label typed in lower case after VO") << "VO-abc" << "AB123";
    QTest::newRow("lower-case vo is a number") << "vo-555" << "VO-555";
    QTest::newRow("unknown number") << "ZZ999" << "";
    QTest::newRow("unknown volume label") << "VO-999" << "";
    QTest::newRow("empty") << "" << "";
}

// Both pickups exist in every row. A found parcel has no parent, so the caller owns it, and
// searchedPickupId() names the pickup it came from; no match clears it.
void TestParcelManager::search()
{
    QFETCH(QString, identifier);
    QFETCH(QString, number);
    FrontEndRig rig;
    const int pickupId = addPickup(PickupRow("AB123").withVolume("VO-555").withVolume("VO-ABC"));
    // A parcel whose number looks like a volume label.
    const int lookalike = addPickup(PickupRow("VO-555"));
    QVERIFY(rig.start());
    const auto parcel = found(rig.parcels->search(identifier));
    QCOMPARE(parcel ? parcel->getNumber() : QString(), number);
    if (parcel) {
        QCOMPARE(parcel->parent(), nullptr);
        QCOMPARE(rig.parcels->searchedPickupId(), std::optional<int>(number == "AB123" ? pickupId : lookalike));
    } else {
        QCOMPARE(rig.parcels->searchedPickupId(), std::optional<int>());
    }
}

// A search that finds nothing still ends the deposit. It clears the searched pickup and refreshes
// the counters: the planted 7 becomes the true 1, with one change signal.
void TestParcelManager::searchStartsANewDeposit()
{
    FrontEndRig rig;
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(1)}));
    addPickup(PickupRow("P1"));
    QVERIFY(rig.start());
    QVERIFY(found(rig.parcels->search(QStringLiteral("P1"))));
    QVERIFY(rig.parcels->searchedPickupId());
    rig.parcels->setAmbientSmall(7);
    QSignalSpy refreshed(rig.parcels.get(), &Kelvora::GUI::ParcelManager::ambientSmallAvailableChanged);
    QCOMPARE(rig.parcels->search(QStringLiteral("P2")), nullptr);
    QCOMPARE(rig.parcels->searchedPickupId(), std::optional<int>());
    QCOMPARE(refreshed.count(), 1);
    QCOMPARE(rig.parcels->ambientSmallAvailable(), 1u);
}

// Number 12 returns the rig's own door object. The external door 13 and the unknown 99 each get a
// new placeholder numbered "--", with no record and no parent, which the test deletes.
void TestParcelManager::getDoor()
{
    FrontEndRig rig;
    rig.addDoor(DoorRow("12", DB::DoorType::Internal, {aux(1)}));
    rig.addDoor(DoorRow("13", DB::DoorType::External, {aux(2)}));
    QVERIFY(rig.start());
    QCOMPARE(rig.parcels->getDoor(12), rig.door("12"));
    for (uint number : {13u, 99u}) {
        const std::unique_ptr<Door> stranger(rig.parcels->getDoor(number));
        QVERIFY(stranger);
        QVERIFY(stranger.get() != rig.door("13"));
        QCOMPARE(stranger->getNumber(), QStringLiteral("--"));
        QCOMPARE(stranger->getDoorRecord(), nullptr);
        QCOMPARE(stranger->parent(), nullptr);
    }
}

// Three assignments to one pickup; the one made with true is the deleted one.
void TestParcelManager::parcelDoorsOfAPickup()
{
    FrontEndRig rig;
    const int first = rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(1)}));
    const int second = rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(2)}));
    const int outer = rig.addDoor(DoorRow("E", DB::DoorType::External, {aux(3)}));
    const int pickupId = addPickup(PickupRow("P1"));
    assign(pickupId, first);
    assign(pickupId, second, true);
    assign(pickupId, outer);
    QVERIFY(rig.start());

    // A null pickup gives an empty list.
    QCOMPARE(rig.parcels->getParcelDoors(nullptr)->size(), 0);
    const auto pickup = DB::ParcelPickup::findByPk(pickupId);
    const auto doors = rig.parcels->getParcelDoors(pickup.get());
    QCOMPARE(doors->parent(), nullptr);
    // The deleted assignment is left out; a door the manager gives no
    // run-time door for (an outer door) has none.
    QCOMPARE(doors->size(), 2);
    QStringList numbers;
    for (int i = 0; i < doors->size(); ++i) {
        auto* door = qobject_cast<ParcelDoor*>(doors->at(i));
        QVERIFY(door);
        // Each ParcelDoor is parented to the list, so freeing the list frees them.
        QCOMPARE(door->parent(), doors.get());
        numbers << door->getNumber();
        // Only internal door 1 is paired with a run-time door; the outer door E gives null.
        QCOMPARE(door->door(), door->getNumber() == QLatin1String("1") ? rig.door("1") : nullptr);
    }
    numbers.sort();
    QCOMPARE(numbers, (QStringList{"1", "E"}));
}

// Eight pickups, one per state 1 to 8. Only S1 to S4 are listed, and only S3, which has an
// assignment, reports one associated door.
void TestParcelManager::parcelsForPickup()
{
    FrontEndRig rig;
    const int door = rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(1)}));
    for (int state = 1; state <= 8; ++state)
        addPickup(PickupRow(QStringLiteral("S%1").arg(state)).inState(DB::ParcelPickupState(state)));
    assign(DB::ParcelPickup::getRecordViaIndexNumber(QStringLiteral("S3"))->getId(), door);
    QVERIFY(rig.start());
    const QVariant result = rig.parcels->getParcelsForPickup();
    // The QVariant carries a raw wrapper pointer that the test takes over and deletes.
    const std::unique_ptr<QmlListModelWrapper> list(result.value<QmlListModelWrapper*>());
    QVERIFY(list);
    QStringList numbers;
    for (int i = 0; i < list->size(); ++i) {
        auto* parcel = qobject_cast<Parcel*>(list->at(i));
        QVERIFY(parcel);
        QCOMPARE(parcel->parent(), list.get());
        numbers << parcel->getNumber();
        QCOMPARE(parcel->getAssociatedDoors(), parcel->getNumber() == QLatin1String("S3") ? 1u : 0u);
    }
    numbers.sort();
    QCOMPARE(numbers, (QStringList{"S1", "S2", "S3", "S4"}));
}

// What QML receives from the manager's calls is freed by QML: the leak
// checker would report a list, parcel or door left behind.
void TestParcelManager::qmlTakesWhatItIsHanded()
{
    FrontEndRig rig;
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(1)}));
    addPickup(PickupRow("P1").inState(DB::ParcelPickupState::New));
    QVERIFY(rig.start());
    {
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("parcelManager"), rig.parcels.get());
        QQmlComponent component(&engine);
        // search("p1") finds P1 ignoring case, and getDoor(77) gives the "--" placeholder. The
        // requested binding assigns the only small door, so the small binding, which follows the
        // counter's change signal, ends at 0.
        component.setData(R"(
            import QtQml 2.0
            import nordaxis 1.0
            QtObject {
                property int listed: parcelManager.getParcelsForPickup().size
                property string number: parcelManager.search("p1").number
                property string stranger: parcelManager.getDoor(77).number
                property int requested: {
                    var parcel = parcelManager.search("P1")
                    var door = parcelManager.requestDoor(parcel, 1, 1)
                    return parcel.associatedDoors
                }
                property int small: parcelManager.ambientSmallAvailable
            })",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("listed").toInt(), 1);
        QCOMPARE(object->property("number").toString(), QStringLiteral("P1"));
        QCOMPARE(object->property("stranger").toString(), QStringLiteral("--"));
        QCOMPARE(object->property("requested").toInt(), 1);
        QCOMPARE(object->property("small").toInt(), 0);
        // Collecting garbage frees the parcels, lists and doors that QML took over.
        engine.collectGarbage();
    }
}

// QTEST_MAIN supplies main() and runs each private slot; the moc include is needed because the
// Q_OBJECT class is declared in this file.
QTEST_MAIN(TestParcelManager)
#include "tst_parcelmanager.moc"
