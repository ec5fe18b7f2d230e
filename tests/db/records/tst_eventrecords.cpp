// The event record and its open-door and inhibited-door kinds on a database
// made from the generated schema: saving with database-assigned keys, the
// class a row loads as, validation of the kinds' columns, the events
// service's flag and query, the door's removal of its events, and the
// builders' texts.

#include "recordtestsupport.h"

#include "db/errors.h"
#include "db/records/door.h"
#include "db/records/doorlock.h"
#include "db/records/event.h"
#include "db/records/inhibiteddoorevent.h"
#include "db/records/opendoorevent.h"
#include "db/transaction.h"

#include <QJsonObject>
#include <QtTest>

#include <functional>
#include <memory>

using DB::Event;
using DB::InhibitedDoorEvent;
using DB::OpenDoorEvent;

namespace {

// Builds an unsaved event of the named kind with every column that kind's save requires. Any name
// other than "OpenDoorEvent" gives an inhibited-door event.
std::unique_ptr<Event> newEvent(const QString& kind, int door)
{
    if (kind == QLatin1String("OpenDoorEvent")) {
        auto event = OpenDoorEvent::create();
        event->setDoorId(door);
        event->setReason(DB::OpenDoorEventReason::DoorLeftOpen);
        return event;
    }
    auto event = InhibitedDoorEvent::create();
    event->setDoorId(door);
    event->setInhibited(true);
    event->setReason(DB::InhibitedEventReason::DoorInhibitedByMaintenanceEvent);
    return event;
}

// Saves a new event and returns the key the database gave it.
int saveEvent(const QString& kind, int door)
{
    auto event = newEvent(kind, door);
    event->save();
    return event->getId();
}

// What the callbacks registered on the events saw, in order; registered once
// for the process.
QStringList& seen()
{
    // Lives for the whole process: the callbacks below are registered once, and init only empties
    // the log between tests.
    static QStringList log;
    static const bool registered = [] {
        // The base Event and OpenDoorEvent both get commit callbacks, so an open-door commit logs
        // two lines and an inhibited-door commit logs one.
        Event::add_callback_after_commit(
            [](const Event::CommitCallbackInfo& info) { log << QStringLiteral("Event %1").arg(info.Id); });
        OpenDoorEvent::add_callback_after_commit([](const OpenDoorEvent::CommitCallbackInfo& info) {
            log << QStringLiteral("OpenDoorEvent %1").arg(info.Id);
        });
        // Prints the six info fields back to back with no separator.
        Event::add_callback_after_save([](DB::ObjectView<Event>, const Event::SaveCallbackInfo& info) {
            log << QStringLiteral("saved %1%2%3%4%5%6")
                       .arg(info.Id)
                       .arg(info.Type)
                       .arg(info.IsRead)
                       .arg(info.IsSynced)
                       .arg(info.CreatedAt)
                       .arg(info.UpdatedAt);
        });
        // Logging lock removals lets the door-removal test check that locks go before events.
        DB::DoorLock::add_callback_before_remove([](DB::ObjectView<const DB::DoorLock>, DB::RemoveMode,
                                                    QDateTime) { log << QStringLiteral("remove lock"); });
        // Logs the concrete class, id and removal mode, so a test can tell which kind a base
        // callback was run for.
        Event::add_callback_before_remove(
            [](DB::ObjectView<const Event> event, DB::RemoveMode mode, QDateTime) {
                log << QStringLiteral("remove %1 %2 %3")
                           .arg(event->metaObject()->className())
                           .arg(event->getId())
                           .arg(static_cast<int>(mode));
            });
        return true;
    }();
    Q_UNUSED(registered);
    return log;
}

} // namespace

class TestEventRecords : public QObject
{
    Q_OBJECT

private:
    // Counts the rows of a table in the test database.
    long long rows(const QString& table) { return RecordTest::count(*m_database, table); }

    // Writes an Event row with any Type straight to the database and adds kind rows only for the
    // names given. This builds rows the save path never writes: no kind row, rows in both kind
    // tables, or a kind row that disagrees with Type.
    void insertRaw(int id, int type, const QStringList& kinds, int door = 1, int synced = 0)
    {
        m_database->exec(
            QStringLiteral("INSERT INTO Event (Id, Type, IsRead, IsSynced, CreatedAt, UpdatedAt) "
                           "VALUES (%1, %2, 0, %3, '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z')")
                .arg(id)
                .arg(type)
                .arg(synced));
        if (kinds.contains("OpenDoorEvent"))
            m_database->exec(
                QStringLiteral("INSERT INTO OpenDoorEvent VALUES (%1, %2, 1)").arg(id).arg(door));
        if (kinds.contains("InhibitedDoorEvent"))
            m_database->exec(
                QStringLiteral("INSERT INTO InhibitedDoorEvent VALUES (%1, %2, 1, 1)").arg(id).arg(door));
    }

    // Saves a door with only the number, temperature and size set, the rest left at their
    // defaults.
    void addDoor(int id)
    {
        auto door = DB::Door::create();
        door->setId(id);
        door->setNumber(QString::number(id));
        door->setTemperature(DB::TemperatureType::Ambient);
        door->setSize(DB::DoorSize::Small);
        door->save();
    }

private slots:
    // Clearing the log here drops lines from saves in earlier tests, since the log outlives each
    // database.
    void init()
    {
        m_database = std::make_unique<TestSupport::TestDatabase>();
        QVERIFY2(m_database->isValid(), qPrintable(m_database->errorString()));
        seen().clear();
    }
    void cleanup() { m_database.reset(); }

    // keys counts the JSON properties of a loaded event. Six base columns plus DoorId and Reason
    // make 8 for the open-door kind, and Inhibited makes 9 for the other; RefEventId is never
    // among them.
    void newEventTakesItsKeyAndTimes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("keys");
        QTest::newRow("open door") << "OpenDoorEvent" << 1 << 8;
        QTest::newRow("inhibited door") << "InhibitedDoorEvent" << 2 << 9;
    }
    void newEventTakesItsKeyAndTimes()
    {
        QFETCH(QString, kind);
        QFETCH(int, type);
        QFETCH(int, keys);
        // A second of slack keeps the CreatedAt check from hinging on sub-second timing.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        const int first = saveEvent(kind, 4);
        const int second = saveEvent(kind, 4);
        QVERIFY(first > 0);
        // Consecutive saves take consecutive keys from the database.
        QCOMPARE(second, first + 1);
        QCOMPARE(rows("Event"), 2LL);
        QCOMPARE(rows(kind), 2LL);
        const auto loaded = Event::findByPk(first);
        // Loaded through the base class, the row comes back as its kind's class with that kind's
        // Type.
        QCOMPARE(QString::fromLatin1(loaded->metaObject()->className()), "DB::" + kind);
        QCOMPARE(static_cast<int>(loaded->getType()), type);
        QVERIFY(!loaded->getIsRead());
        QVERIFY(!loaded->getIsSynced());
        QVERIFY(loaded->getCreatedAt() >= before);
        QCOMPARE(loaded->getUpdatedAt(), loaded->getCreatedAt());
        const QJsonObject json = loaded->getPropertiesAsJson();
        QCOMPARE(json.keys().size(), keys);
        QCOMPARE(json.value("Type").toString(), kind);
        QCOMPARE(json.value("DoorId").toInt(), 4);
        QVERIFY(!json.contains("RefEventId"));
    }

    // A key set through JSON is kept on insert, and the JSON IsSynced is stored with it.
    void eventWithItsKeyGiven()
    {
        auto event = newEvent("OpenDoorEvent", 1);
        event->setPropertiesFromJson(QJsonObject{{"Id", 70}, {"IsSynced", true}});
        event->save();
        QCOMPARE(event->getId(), 70);
        QVERIFY(Event::findByPk(70)->getIsSynced());
        // The same key again, ignored: the stored event stays as it was.
        auto again = newEvent("InhibitedDoorEvent", 2);
        again->setId(70);
        // InsertOrIgnore on a taken key writes nothing to either table, yet the object still
        // reports the key it was given.
        again->save(DB::SaveType::InsertOrIgnore);
        QCOMPARE(again->getId(), 70);
        QCOMPARE(rows("InhibitedDoorEvent"), 0LL);
        QVERIFY(qobject_cast<OpenDoorEvent*>(Event::findByPk(70).get()));
    }

    // A row in both kind tables loads as the inhibited-door kind whatever its Type. With only the
    // inhibited row present, Type 1 still loads as that kind. Type 3 gives no object and is left
    // out of the builder count.
    void loadingPicksTheClassByItsRow_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QString>("loaded");
        QTest::newRow("rows in both tables")
            << 1 << QStringList{"OpenDoorEvent", "InhibitedDoorEvent"} << "DB::InhibitedDoorEvent";
        QTest::newRow("type of the other kind")
            << 1 << QStringList{"InhibitedDoorEvent"} << "DB::InhibitedDoorEvent";
        QTest::newRow("type outside the kinds") << 3 << QStringList{"OpenDoorEvent"} << "";
    }
    void loadingPicksTheClassByItsRow()
    {
        QFETCH(int, type);
        QFETCH(QStringList, kinds);
        QFETCH(QString, loaded);
        insertRaw(5, type, kinds);
        const auto event = Event::findByPk(5);
        // A missing event compares as an empty class name.
        QCOMPARE(event ? QString::fromLatin1(event->metaObject()->className()) : QString(), loaded);
        if (event)
            QCOMPARE(static_cast<int>(event->getType()), type);
        QCOMPARE(DB::EventQueryBuilder().count(), event ? 1 : 0);
    }

    // Event row 50 claims Type 1 but has no kind row: loading it logs a critical message and
    // throws.
    void rowWithoutItsKindRow()
    {
        const int before = saveEvent("OpenDoorEvent", 1);
        insertRaw(50, 1, {});
        QTest::ignoreMessage(QtCriticalMsg, "[DB::Event::findByPk] Error, found unknown concrete instance");
        QVERIFY_EXCEPTION_THROWN(Event::findByPk(50), DB::BaseError);
        // The listing hands over the rows before the broken one.
        QList<int> handed;
        QTest::ignoreMessage(QtCriticalMsg, "[DB::Event::getAll] Error, found unknown concrete instance");
        // Ordered by Id ascending, the saved event comes before row 50, so the callback gets it
        // before the throw.
        QVERIFY_EXCEPTION_THROWN(
            Event::getAll([&](std::unique_ptr<Event> event) { handed << event->getId(); },
                          {{"Id", DB::order::ASC}}, -1, 0),
            DB::BaseError);
        QCOMPARE(handed, QList<int>{before});
    }

    // Row 3 carries Type 3, which no kind claims. The count and the minimum key include it,
    // findByPk hides it, and both next-row finders throw.
    void typeOutsideTheKinds()
    {
        insertRaw(3, 3, {"OpenDoorEvent"});
        const int synced = saveEvent("OpenDoorEvent", 1);
        auto event = Event::findByPk(synced);
        event->setIsSynced(true);
        event->save();
        const int waiting = saveEvent("InhibitedDoorEvent", 1);

        QCOMPARE(Event::getRecordsCount(), 3LL);
        QCOMPARE(Event::getMinimumPk().Id, 3);
        QVERIFY(!Event::findByPk(3));
        QVERIFY_EXCEPTION_THROWN(Event::findNext(), DB::BaseError);
        QVERIFY_EXCEPTION_THROWN(OpenDoorEvent::findNext(), DB::BaseError);
        // Starting after key 3 skips the odd row and reaches the synced open-door event.
        QCOMPARE(Event::findNextByPk(3)->getId(), synced);

        QList<int> notSynced;
        // Row 3 reaches the callback as a null pointer, logged as 0; the synced event is left out.
        Event::getAllNotSynced(
            [&](std::unique_ptr<Event> event) { notSynced << (event ? event->getId() : 0); });
        // Sorted so the check does not rest on the order rows are handed over.
        std::sort(notSynced.begin(), notSynced.end());
        QCOMPARE(notSynced, (QList<int>{0, waiting}));
    }

    // The done event is marked synced, so the query yields the other two in key order.
    void eventsServiceQuery()
    {
        const int open = saveEvent("OpenDoorEvent", 1);
        const int done = saveEvent("OpenDoorEvent", 1);
        const int inhibited = saveEvent("InhibitedDoorEvent", 2);
        auto event = Event::findByPk(done);
        event->setIsSynced(true);
        event->save();

        using Field = Event::Field;
        const auto builder =
            DB::EventQueryBuilder().where_eq(false, Field::IsSynced, 0).order(Field::Id, DB::order::ASC);
        // The base builder LEFT JOINs every kind and keeps only Types 1 and 2, the values the
        // kinds use, ahead of the caller's filter.
        QCOMPARE(QString::fromStdString(builder.to_from_where_order_sql()),
                 QStringLiteral(
                     " FROM `Event` LEFT JOIN `OpenDoorEvent` ON `OpenDoorEvent`.`RefEventId` = `Event`.`Id` "
                     "LEFT JOIN `InhibitedDoorEvent` ON `InhibitedDoorEvent`.`RefEventId` = `Event`.`Id` "
                     "WHERE `Event`.`Type` in (1, 2) and `Event`.`IsSynced` = 0 ORDER BY `Event`.`Id` ASC"));
        auto result = builder.exec();
        QCOMPARE(result.next()->getId(), open);
        QCOMPARE(result.next()->getId(), inhibited);
        QVERIFY(!result.next());
    }

    // The events service marks an event: one UPDATE of Event, none of the
    // kind's table.
    void setIsSyncedUpdatesOnlyTheEventRow_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("open door") << "OpenDoorEvent";
        QTest::newRow("inhibited door") << "InhibitedDoorEvent";
    }
    void setIsSyncedUpdatesOnlyTheEventRow()
    {
        QFETCH(QString, kind);
        const int id = saveEvent(kind, 1);
        // Ageing UpdatedAt shows that the save refreshes it, and the trigger writes to Touched on
        // any UPDATE of the kind's table.
        m_database->exec("UPDATE Event SET UpdatedAt = '2020-01-01T00:00:00Z'");
        m_database->exec("CREATE TABLE Touched (What TEXT)");
        m_database->exec(QStringLiteral("CREATE TRIGGER kind_updated AFTER UPDATE ON %1 BEGIN "
                                        "INSERT INTO Touched VALUES ('%1'); END")
                             .arg(kind));
        seen().clear();
        auto event = Event::findByPk(id);
        event->setIsSynced(true);
        event->save();
        QCOMPARE(rows("Touched"), 0LL);
        const auto loaded = Event::findByPk(id);
        QVERIFY(loaded->getIsSynced());
        QVERIFY(loaded->getUpdatedAt().date() > QDate(2020, 1, 1));
        // The after-save line "saved 000101" has a 1 only for IsSynced and UpdatedAt, matching the
        // single Event UPDATE.
        QCOMPARE(seen().first(), QStringLiteral("saved 000101"));

        // Already synchronised: nothing to write.
        seen().clear();
        // Setting the stored value again leaves the object clean, and its save fires no callback.
        loaded->setIsSynced(true);
        QVERIFY(!loaded->dirty());
        loaded->save();
        QVERIFY(seen().isEmpty());
    }

    // field is the column the save reports; when several are missing, DoorId is named before the
    // kind's other columns.
    void missingColumns_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("set");
        QTest::addColumn<QString>("field");
        QTest::newRow("open without reason") << "OpenDoorEvent" << QStringList{"DoorId"} << "Reason";
        QTest::newRow("open without door and reason") << "OpenDoorEvent" << QStringList() << "DoorId";
        QTest::newRow("inhibited without Inhibited")
            << "InhibitedDoorEvent" << QStringList{"DoorId", "Reason"} << "Inhibited";
        QTest::newRow("inhibited without door and Inhibited")
            << "InhibitedDoorEvent" << QStringList{"Reason"} << "DoorId";
    }
    void missingColumns()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, set);
        QFETCH(QString, field);
        std::unique_ptr<Event> event;
        if (kind == QLatin1String("OpenDoorEvent")) {
            auto open = OpenDoorEvent::create();
            // 0 still counts as a value; only columns never set are missing.
            if (set.contains("DoorId"))
                open->setDoorId(0);
            if (set.contains("Reason"))
                open->setReason(DB::OpenDoorEventReason::DoorOpenEvent);
            event = std::move(open);
        } else {
            auto inhibited = InhibitedDoorEvent::create();
            if (set.contains("DoorId"))
                inhibited->setDoorId(0);
            if (set.contains("Reason"))
                inhibited->setReason(DB::InhibitedEventReason::DoorInhibitedByClientEvent);
            event = std::move(inhibited);
        }
        // The log names the kind and the column; the exception's text names the kind, while its
        // field member names the column.
        QTest::ignoreMessage(
            QtCriticalMsg,
            qPrintable(QStringLiteral("[DB::%1::save] Missing field value for %2").arg(kind, field)));
        try {
            event->save();
            QFAIL("saved");
        } catch (const DB::NotNullValidationError& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("The field '%1' can not be null").arg(kind));
            QCOMPARE(QString::fromUtf8(error.field), field);
        }
        // The refused save leaves no row in either table.
        QCOMPARE(rows("Event"), 0LL);
        QCOMPARE(rows(kind), 0LL);
    }

    // Inhibited reads false before it is set. Setting false explicitly is what lets the save pass,
    // and false is what gets stored.
    void inhibitedCountsOnlyOnceSet()
    {
        auto event = InhibitedDoorEvent::create();
        event->setDoorId(1);
        event->setReason(DB::InhibitedEventReason::DoorInhibitedByClientEvent);
        QVERIFY(!event->getInhibited());
        event->setInhibited(false);
        event->save();
        QVERIFY(!InhibitedDoorEvent::findByPk(event->getId())->getInhibited());
    }

    // stored is the Reason after the call, and the exact name gives 9. Letter case, text after a
    // NUL, a number and null are all refused and leave 0.
    void reasonValidation_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("error");
        QTest::newRow("a name") << QJsonValue("DoorInhibitedByClientEvent") << 9 << QString();
        QTest::newRow("a name in other letter case") << QJsonValue("doorinhibitedbyclientevent") << 0
                                                     << "Could not find enum value with the provided name";
        // The whole text counts, not the part up to a NUL.
        QTest::newRow("a name and more after a NUL")
            << QJsonValue(QStringLiteral("DoorInhibitedByClientEvent") + QChar(0) + QStringLiteral("junk")) << 0
            << "Could not find enum value with the provided name";
        QTest::newRow("the number") << QJsonValue(9) << 0 << "could not decode value as string";
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << 0 << "could not decode value as string";
    }
    void reasonValidation()
    {
        QFETCH(QJsonValue, value);
        QFETCH(int, stored);
        QFETCH(QString, error);
        auto event = InhibitedDoorEvent::create();
        try {
            event->setReasonFromJson(value);
            QVERIFY(error.isEmpty());
        } catch (const std::invalid_argument& caught) {
            QCOMPARE(QString::fromUtf8(caught.what()), error);
        }
        // A refused value leaves the reason at 0 and its dirty bit clear.
        QCOMPARE(static_cast<int>(event->getReason()), stored);
        QCOMPARE(event->dirtyReason(), stored != 0);
    }

    // A new open-door event holds reason 0, which has no name, so JSON export throws even though
    // nothing is dirty.
    void reasonOutsideItsValues()
    {
        auto open = OpenDoorEvent::create();
        QVERIFY(!open->dirty());
        try {
            open->getPropertiesAsJson();
            QFAIL("a reason 0 was named");
        } catch (const std::invalid_argument& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("Could not find enum name with the provided value"));
        }
        // 0 and 6 are both refused by the setter, and the reason's dirty bit stays clear.
        for (int reason : {0, 6}) {
            try {
                open->setReason(static_cast<DB::OpenDoorEventReason>(reason));
                QFAIL("an invalid reason was taken");
            } catch (const DB::BaseError& error) {
                QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Invalid enum value"));
            }
            QVERIFY(!open->dirtyReason());
        }
        // 10 is refused for the inhibited-door reason as well.
        QVERIFY_EXCEPTION_THROWN(
            InhibitedDoorEvent::create()->setReason(static_cast<DB::InhibitedEventReason>(10)),
            DB::BaseError);
        // A stored 0 set again changes nothing and is not refused.
        insertRaw(8, 1, {"OpenDoorEvent"});
        m_database->exec("UPDATE OpenDoorEvent SET Reason = 0");
        auto stored = OpenDoorEvent::findByPk(8);
        stored->setReason(static_cast<DB::OpenDoorEventReason>(0));
        QVERIFY(!stored->dirty());
        // Inhibited from JSON refuses a number.
        QVERIFY_EXCEPTION_THROWN(InhibitedDoorEvent::create()->setInhibitedFromJson(QJsonValue(1)),
                                 std::invalid_argument);
    }

    // Door 1 gets a lock, two open-door events and one inhibited-door event; door 2's two events
    // must survive its removal.
    void doorRemovalTakesItsEvents()
    {
        addDoor(1);
        addDoor(2);
        auto lock = DB::DoorLock::create();
        lock->setDoorId(1);
        lock->setPhysicalAddress("/i2c/lockeraux:5/0");
        lock->save();
        const int open1 = saveEvent("OpenDoorEvent", 1);
        const int inhibited1 = saveEvent("InhibitedDoorEvent", 1);
        const int open2 = saveEvent("OpenDoorEvent", 1);
        const int elsewhere = saveEvent("OpenDoorEvent", 2);
        const int inhibitedElsewhere = saveEvent("InhibitedDoorEvent", 2);

        QList<int> ofDoor;
        DB::Door::findByPk(1)->getAllOpenDoorEventViaDoor(
            [&](std::unique_ptr<OpenDoorEvent> e) { ofDoor << e->getId(); });
        DB::Door::findByPk(1)->getAllInhibitedDoorEventViaDoor(
            [&](std::unique_ptr<InhibitedDoorEvent> e) { ofDoor << e->getId(); });
        // Open-door events come first because that listing runs first.
        QCOMPARE(ofDoor, (QList<int>{open1, open2, inhibited1}));

        seen().clear();
        DB::Door::findByPk(1)->remove();
        // Locks first, then the open-door events, then the inhibited-door
        // events, each removed as the kind it is.
        QCOMPARE(seen().filter("remove"),
                 (QStringList{"remove lock", QStringLiteral("remove DB::OpenDoorEvent %1 1").arg(open1),
                              QStringLiteral("remove DB::OpenDoorEvent %1 1").arg(open2),
                              QStringLiteral("remove DB::InhibitedDoorEvent %1 1").arg(inhibited1)}));
        // Only door 2's events remain, each with its kind row.
        QCOMPARE(rows("Event"), 2LL);
        QCOMPARE(rows("OpenDoorEvent"), 1LL);
        QCOMPARE(rows("InhibitedDoorEvent"), 1LL);
        QVERIFY(Event::findByPk(elsewhere));
        QVERIFY(Event::findByPk(inhibitedElsewhere));
    }

    // An open-door commit logs the kind's line before the base one. The inhibited-door kind has no
    // commit callback here, so it logs only the base line.
    void commitCallbacksOfTheKindThenTheEvent()
    {
        const int open = saveEvent("OpenDoorEvent", 1);
        const int inhibited = saveEvent("InhibitedDoorEvent", 1);
        QCOMPARE(seen().filter("Event "), (QStringList{QStringLiteral("OpenDoorEvent %1").arg(open),
                                                       QStringLiteral("Event %1").arg(open),
                                                       QStringLiteral("Event %1").arg(inhibited)}));
    }

    // Type 2 with only an OpenDoorEvent row loads as that kind. Both removal paths then throw and
    // leave the Event and kind rows in place.
    void removalOfAnEventWhoseTypeNamesAnotherKind()
    {
        insertRaw(5, 2, {"OpenDoorEvent"});
        auto event = Event::findByPk(5);
        QVERIFY(qobject_cast<OpenDoorEvent*>(event.get()));
        const std::vector<std::function<void()>> removals{
            [&] {
                // remove_hard runs inside a transaction opened and committed here; the second path
                // uses the record's own remove.
                DB::Transaction transaction("test_dispatch");
                Event::remove_hard(*event, QDateTime::currentDateTimeUtc());
                transaction.commit();
            },
            [&] { event->remove(); },
        };
        for (const auto& remove : removals) {
            QVERIFY_EXCEPTION_THROWN(remove(), DB::BaseError);
            QCOMPARE(rows("Event"), 1LL);
            QCOMPARE(rows("OpenDoorEvent"), 1LL);
        }
    }

    // Kind finders stay within their kind: door 3's events are found, door 4 yields nothing, and
    // an inhibited key is not found as open-door.
    void kindFinders()
    {
        const int open = saveEvent("OpenDoorEvent", 3);
        const int inhibited = saveEvent("InhibitedDoorEvent", 3);
        QCOMPARE(OpenDoorEvent::findByDoor(DB::DoorPk(3))->getId(), open);
        QVERIFY(!OpenDoorEvent::findByDoor(DB::DoorPk(4)));
        QVERIFY(!InhibitedDoorEvent::getAllViaDoorAssociation(4).next());
        QVERIFY(!OpenDoorEvent::findByPk(inhibited));
        // A JSON Id of inhibited + 0.7 still finds the inhibited event.
        QCOMPARE(InhibitedDoorEvent::findByPk(QJsonObject{{"Id", inhibited + 0.7}})->getId(), inhibited);
        QCOMPARE(OpenDoorEvent::getRecordsCount(), 1LL);
        QCOMPARE(OpenDoorEvent::getMaximumPk().Id, open);
        // The open event is the last of its kind, so there is no next one.
        QVERIFY(!OpenDoorEvent::findNextByPk(open));
        QCOMPARE(InhibitedDoorEvent::findNext()->getDoorPk(), DB::DoorPk(3));
        // Order fields are matched by name, and the lower-case "reason" is refused with a logged
        // message.
        QTest::ignoreMessage(QtCriticalMsg,
                             "[DB::InhibitedDoorEvent::getAll] Invalid Order By Field: reason");
        QVERIFY_EXCEPTION_THROWN(InhibitedDoorEvent::getAll({{"reason", DB::order::ASC}}, -1, 0),
                                 DB::BaseError);
        int listed = 0;
        // With 0, 0 as the last two arguments, the listing hands over nothing.
        OpenDoorEvent::getAll([&](std::unique_ptr<OpenDoorEvent>) { ++listed; },
                              {{"DoorId", DB::order::DESC}}, 0, 0);
        QCOMPARE(listed, 0);
    }

    void builderTexts_data()
    {
        QTest::addColumn<QString>("built");
        QTest::addColumn<QString>("expected");
        // Every kind's SELECT starts with the six Event columns; each kind builder INNER JOINs its
        // own table and keeps only its own Type.
        const QString base = "SELECT `Event`.`Id`, `Event`.`Type`, `Event`.`IsRead`, `Event`.`IsSynced`, "
                             "`Event`.`CreatedAt`, `Event`.`UpdatedAt`, ";
        const QString open =
            base + "`OpenDoorEvent`.`RefEventId`, `OpenDoorEvent`.`DoorId`, `OpenDoorEvent`.`Reason` "
                   "FROM `Event` INNER JOIN `OpenDoorEvent` ON `OpenDoorEvent`.`RefEventId` = "
                   "`Event`.`Id` WHERE `Event`.`Type` in (1)";
        const QString inhibited =
            base + "`InhibitedDoorEvent`.`RefEventId`, `InhibitedDoorEvent`.`DoorId`, "
                   "`InhibitedDoorEvent`.`Inhibited`, "
                   "`InhibitedDoorEvent`.`Reason` FROM `Event` INNER JOIN `InhibitedDoorEvent` ON "
                   "`InhibitedDoorEvent`.`RefEventId` = `Event`.`Id` WHERE `Event`.`Type` in (2)";
        auto text = [](const auto& builder) {
            return QString::fromStdString(builder.to_sql());
        };
        using OpenField = OpenDoorEvent::Field;
        using InhibitedField = InhibitedDoorEvent::Field;
        QTest::newRow("new open-door builder") << text(DB::OpenDoorEventQueryBuilder()) << open;
        // ORDER BY terms follow the call order, and the Id field is written as the kind's
        // RefEventId column.
        QTest::newRow("open-door orders")
            << text(DB::OpenDoorEventQueryBuilder()
                        .order(OpenField::DoorId, DB::order::DESC)
                        .order(OpenField::Id, DB::order::ASC))
            << open + " ORDER BY `OpenDoorEvent`.`DoorId` DESC, `OpenDoorEvent`.`RefEventId` ASC";
        // An empty list is written as IN () as it stands.
        QTest::newRow("open-door empty IN")
            << text(DB::OpenDoorEventQueryBuilder().where_in(false, OpenField::DoorId, {}))
            << open + " and `OpenDoorEvent`.`DoorId` IN ()";
        // Enum values are written as their integers, not their names.
        QTest::newRow("open-door reason literal")
            << text(DB::OpenDoorEventQueryBuilder().where_eq(
                   false, OpenField::Reason, QVariant::fromValue(DB::OpenDoorEventReason::DoorLeftOpen)))
            << open + " and `OpenDoorEvent`.`Reason` = 4";
        QTest::newRow("inhibited reasons")
            << text(DB::InhibitedDoorEventQueryBuilder().where_in(
                   false, InhibitedField::Reason,
                   {QVariant::fromValue(
                        DB::InhibitedEventReason::DoorInhibitedAutomaticallyCourierAtDepositEvent),
                    QVariant::fromValue(DB::InhibitedEventReason::DoorInhibitedByCourierAtDepositEvent)}))
            << inhibited + " and `InhibitedDoorEvent`.`Reason` IN (2, 3)";
        // An offset with no limit adds no text, and true is written as 1.
        QTest::newRow("inhibited offset without limit")
            << text(DB::InhibitedDoorEventQueryBuilder().offset(4).where_eq(false, InhibitedField::Inhibited,
                                                                            true))
            << inhibited + " and `InhibitedDoorEvent`.`Inhibited` = 1";
        // A field value outside the enum adds no condition at all.
        QTest::newRow("field out of range")
            << text(DB::InhibitedDoorEventQueryBuilder().where_eq(false, static_cast<InhibitedField>(9), 1))
            << inhibited;
    }
    // Compares each built text with the expected one from its data row.
    void builderTexts()
    {
        QFETCH(QString, built);
        QFETCH(QString, expected);
        QCOMPARE(built, expected);
    }

    // The transaction goes out of scope without commit, so the insert is undone.
    void rollbackRestoresBothMasks()
    {
        auto event = newEvent("InhibitedDoorEvent", 1);
        auto* inhibited = qobject_cast<InhibitedDoorEvent*>(event.get());
        {
            DB::Transaction outer("test_outer");
            inhibited->save();
            // Inside the transaction the save clears every dirty bit.
            QVERIFY(!inhibited->dirty());
        }
        QCOMPARE(rows("Event"), 0LL);
        // After the rollback the column bits come back, so a later save writes those columns
        // again.
        QVERIFY(inhibited->dirtyDoorId() && inhibited->dirtyInhibited() && inhibited->dirtyReason());
        // The key taken from the rolled-back row stays, but its bit is clear:
        // the next save takes a new key.
        QVERIFY(!inhibited->dirtyId());
        // This save, outside any transaction, inserts the event under a new key.
        inhibited->save();
        QCOMPARE(rows("InhibitedDoorEvent"), 1LL);
        QVERIFY(InhibitedDoorEvent::findByPk(inhibited->getId()));
    }

private:
    std::unique_ptr<TestSupport::TestDatabase> m_database;
};

QTEST_GUILESS_MAIN(TestEventRecords)
#include "tst_eventrecords.moc"
