// The services built through their one entry, against a real master on
// loopback on a database made from the generated schema: every push starts
// on its own and every method of the master is served; only one set exists
// at a time, and a set that cannot be made leaves nothing behind.

#include "servicerecords.h"
#include "servicerig.h"

#include "services/databasesynchronization.h"
#include "services/synchronisationservices.h"

#include "services/eventsmanager.h"

#include "db/records/doortemperature.h"
#include "db/records/opendoorevent.h"
#include "db/transaction.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <memory>
#include <stdexcept>

using Services::SynchronisationServices;

namespace {

const QString kGetId = QStringLiteral("DatabaseSynchronization::get_sync_journal_id");

// One of each record the pushes send.
void addRecords()
{
    auto reading = DB::DoorTemperature::create();
    reading->setPhysicalAddress(QStringLiteral("1:0:3"));
    reading->setValue(4.5f);
    reading->setWhen(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC));
    reading->save();
    auto event = DB::OpenDoorEvent::create();
    event->setDoorId(1);
    event->setReason(DB::OpenDoorEventReason::DoorLeftOpen);
    event->save();
    ServiceRecords::addPickup(7001);
}

// count records of the kind a push sends ("events" or "temperatures"), in
// one commit; their Ids.
QList<int> addPushed(const QString& kind, int count)
{
    QList<int> ids;
    DB::Transaction transaction("test_pushed");
    for (int i = 0; i < count; ++i) {
        if (kind == "events") {
            auto event = DB::OpenDoorEvent::create();
            event->setDoorId(1 + i);
            event->setReason(DB::OpenDoorEventReason::DoorOpenEvent);
            event->save();
            ids << event->getId();
        } else {
            auto reading = DB::DoorTemperature::create();
            reading->setPhysicalAddress(QStringLiteral("1:0:%1").arg(i));
            reading->setValue(4.5f + float(i));
            reading->setWhen(QDateTime(QDate(2024, 5, 6), QTime(7, 8, i), Qt::UTC));
            reading->save();
            ids << reading->getId();
        }
    }
    transaction.commit();
    return ids;
}

// The records of the kind still waiting to reach the master.
QList<int> waiting(const QString& kind)
{
    QList<int> ids;
    if (kind == "events") {
        EventsManager::getAllEventsNotSynced([&ids](std::unique_ptr<DB::Event> event) { ids << event->getId(); });
    } else {
        DB::DoorTemperature::getAll([&ids](std::unique_ptr<DB::DoorTemperature> row) { ids << row->getId(); }, {},
                                    -1, 0);
    }
    return ids;
}

QList<int> idsOf(const QJsonValue& params)
{
    QList<int> ids;
    for (const QJsonValue& record : params.toArray())
        ids << record.toObject().value("Id").toInt();
    return ids;
}

// What the master answers to a push it takes whole: the Ids of the events,
// anything for the temperatures.
QJsonValue accepting(const QList<int>& ids)
{
    QJsonArray array;
    for (const int id : ids)
        array << id;
    return array;
}

} // namespace

class tst_SynchronisationServices : public QObject
{
    Q_OBJECT

private slots:
    // The pushes start by themselves: the temperatures on the link, the
    // events and the journal once the controller is AUTHENTICATED.
    void pushesStart()
    {
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        addRecords();
        rig.master.answer(kGetId, 0);
        rig.start();
        rig.makeController();
        SynchronisationServices services(*rig.link, *rig.controller, rig.timings);
        QVERIFY(rig.authenticate());
        QVERIFY(rig.master.waitForRequest("TemperatureSynchronization.push_temperatures"));
        QVERIFY(rig.master.requestsFor("EventSynchronization.push_events").isEmpty());
        QVERIFY(rig.master.requestsFor(kGetId).isEmpty());

        QVERIFY(rig.putIntoOperation());
        QVERIFY(rig.master.waitForRequest("EventSynchronization.push_events"));
        QVERIFY(rig.master.waitForRequest("DatabaseSynchronization::sync_journal"));
        QVERIFY(services.journal().device());
    }

    // Every method of the master the services serve answers: none is
    // unknown to the locker.
    void methodsServed_data()
    {
        QTest::addColumn<QString>("method");
        for (const char* method : {"DatabaseSynchronization::get_sync_journal_id",
                                   "DatabaseSynchronization::sync_journal",
                                   "DatabaseSynchronization::set_sync_journal_id",
                                   "DatabaseSynchronization::create_door",
                                   "DatabaseSynchronization::create_door_lock",
                                   "DatabaseSynchronization::create_locker_transporter_pin",
                                   "DatabaseSynchronization::create_locker_security_pin",
                                   "DatabaseSynchronization::create_locker_maintenance_pin",
                                   "DatabaseSynchronization::create_parcel_volume",
                                   "DatabaseSynchronization::do_init_reset",
                                   "EventsManager::do_init_reset",
                                   "ParcelManager::do_init_reset",
                                   "ParcelManager::do_init_data",
                                   "ParcelManager::new_parcel_pickup",
                                   "ParcelManager::update_parcel",
                                   "ParcelManager::try_cancel_parcel"})
            QTest::newRow(method) << QString::fromLatin1(method);
    }
    void methodsServed()
    {
        QFETCH(QString, method);
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(rig.connect());
        rig.makeController();
        SynchronisationServices services(*rig.link, *rig.controller, rig.timings);
        const QJsonObject reply = rig.master.callAndWait(method, QJsonValue(QJsonValue::Null));
        QVERIFY2(reply.contains("result") || reply.contains("error"), qPrintable(QJsonDocument(reply).toJson()));
        QVERIFY2(reply.value("error").toObject().value("code") != QJsonValue(-32601),
                 qPrintable(QJsonDocument(reply).toJson()));
    }

    // The master resets the events, or the locker's data with the
    // temperature readings, while a batch of them awaits its answer; the
    // records made after the reset take the Ids of the batch. The late
    // answer to the old batch changes nothing: the new records are neither
    // marked nor deleted unseen, and go to the master with the next batch.
    void resetEndsTheBatchInFlight_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("push");
        QTest::addColumn<QString>("reset");
        QTest::addColumn<QJsonValue>("resetParams");
        QTest::newRow("events") << "events" << "EventSynchronization.push_events" << "EventsManager::do_init_reset"
                                << QJsonValue(0);
        QTest::newRow("temperatures") << "temperatures" << "TemperatureSynchronization.push_temperatures"
                                      << "DatabaseSynchronization::do_init_reset" << QJsonValue(QJsonObject());
    }
    void resetEndsTheBatchInFlight()
    {
        QFETCH(QString, kind);
        QFETCH(QString, push);
        QFETCH(QString, reset);
        QFETCH(QJsonValue, resetParams);
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.master.answer(kGetId, 0);
        rig.master.answer("DatabaseSynchronization::sync_journal", QJsonValue());
        rig.master.hold(push);
        QVERIFY(rig.connect());
        rig.makeController();
        SynchronisationServices services(*rig.link, *rig.controller, rig.timings);
        QVERIFY(rig.putIntoOperation());
        const QList<int> before = addPushed(kind, 10);
        QVERIFY(rig.master.waitForRequest(push));
        QCOMPARE(idsOf(rig.master.requestsFor(push).first().params), before);

        QCOMPARE(rig.master.callAndWait(reset, resetParams).value("result"), QJsonValue());
        const QList<int> after = addPushed(kind, 3);
        QCOMPARE(after, (QList<int>{1, 2, 3}));
        QVERIFY(rig.master.release(push, accepting(before)));
        // The link keeps the order of messages: once this answer is back,
        // the locker has handled the late one.
        QVERIFY(rig.master.callAndWait("ClusterNetwork.get_serial_code").contains("result"));
        QCOMPARE(waiting(kind), after);

        QVERIFY(rig.master.waitForRequest(push, 2));
        QCOMPARE(idsOf(rig.master.requestsFor(push).at(1).params), after);
        QVERIFY(rig.master.release(push, accepting(after)));
        QTRY_COMPARE(waiting(kind), QList<int>());
    }

    // A second set while one exists throws and leaves the first serving;
    // once the first is gone a new one can be made.
    void oneSetAtATime()
    {
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(rig.connect());
        rig.makeController();
        auto first = std::make_unique<SynchronisationServices>(*rig.link, *rig.controller, rig.timings);
        QVERIFY_EXCEPTION_THROWN(SynchronisationServices(*rig.link, *rig.controller, rig.timings), std::logic_error);
        QCOMPARE(&DatabaseSynchronization::LockerComponent::instance(), &first->journal());
        QCOMPARE(rig.master.callAndWait(kGetId).value("result"), QJsonValue(-1));

        first.reset();
        QVERIFY_EXCEPTION_THROWN(DatabaseSynchronization::LockerComponent::instance(), std::logic_error);
        SynchronisationServices second(*rig.link, *rig.controller, rig.timings);
        QCOMPARE(&DatabaseSynchronization::LockerComponent::instance(), &second.journal());
        QCOMPARE(rig.master.callAndWait(kGetId).value("result"), QJsonValue(-1));
    }
};

QTEST_GUILESS_MAIN(tst_SynchronisationServices)
#include "tst_synchronisationservices.moc"
