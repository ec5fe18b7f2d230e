// The event push against a real master on loopback, on a database made from
// the generated schema: batches by ascending Id while the locker controller
// is authenticated, marking of exactly what the master acknowledged of each
// batch, tries after failures, and the master's reset of the event tables.

#include "servicerig.h"

#include "services/eventsmanager.h"
#include "services/pushtask.h"

#include "db/errors.h"
#include "db/records/door.h"
#include "db/records/event.h"
#include "db/records/inhibiteddoorevent.h"
#include "db/records/opendoorevent.h"
#include "db/transaction.h"
#include "support/messagecapture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <stdexcept>

using EventsManager::LockerComponent;

namespace {

const QString kPush = QStringLiteral("EventSynchronization.push_events");
const QString kReset = QStringLiteral("EventsManager::do_init_reset");
const char kPushFailure[] = "[EventSynchronization RPC call push_events] Error, got exception:";

// Open-door events on even positions, inhibited-door events on odd ones.
int addEvent(int position = 0)
{
    if (position % 2 == 0) {
        auto event = DB::OpenDoorEvent::create();
        event->setDoorId(1 + position % 7);
        event->setReason(DB::OpenDoorEventReason::DoorLeftOpen);
        event->save();
        return event->getId();
    }
    auto event = DB::InhibitedDoorEvent::create();
    event->setDoorId(1 + position % 7);
    event->setInhibited(position % 4 == 1);
    event->setReason(DB::InhibitedEventReason::DoorInhibitedByCourierAtPickupEvent);
    event->save();
    return event->getId();
}

// In one commit.
QList<int> addEvents(int count)
{
    QList<int> ids;
    DB::Transaction transaction("test_events");
    for (int i = 0; i < count; ++i)
        ids << addEvent(i);
    transaction.commit();
    return ids;
}

QList<int> unsynced()
{
    QList<int> ids;
    EventsManager::getAllEventsNotSynced([&ids](std::unique_ptr<DB::Event> event) { ids << event->getId(); });
    return ids;
}

QList<int> idsOf(const QJsonValue& params)
{
    QList<int> ids;
    for (const QJsonValue& event : params.toArray())
        ids << event.toObject().value("Id").toInt();
    return ids;
}

QJsonArray asJson(const QList<int>& ids)
{
    QJsonArray array;
    for (const int id : ids)
        array.append(id);
    return array;
}

QList<int> range(int first, int last)
{
    QList<int> ids;
    for (int id = first; id <= last; ++id)
        ids << id;
    return ids;
}

// The link authenticated and the controller taken into operation.
bool operating(ServiceRig& rig)
{
    if (!rig.connect())
        return false;
    rig.makeController();
    return rig.putIntoOperation();
}

} // namespace

class tst_EventsManager : public QObject
{
    Q_OBJECT

private slots:
    // 100 events go as 41, 41 and 18 by ascending Id, each batch sent once
    // the one before is answered and marked; then the push sleeps until the
    // next event wakes it.
    void batchesOneAfterAnother()
    {
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(operating(rig));
        QCOMPARE(addEvents(100), range(1, 100));

        QList<QList<int>> batches;
        QList<int> unsyncedAtArrival;
        rig.master.answerWith(kPush, [&](const QJsonValue& params) {
            batches << idsOf(params);
            unsyncedAtArrival << unsynced().size();
            return QJsonValue(asJson(idsOf(params)));
        });
        LockerComponent events(*rig.controller, rig.timings);

        QVERIFY(rig.master.waitForRequest(kPush, 3, ServiceRig::kManyCommitsMs));
        QTRY_VERIFY_WITH_TIMEOUT(events.task().is_idle(), ServiceRig::kManyCommitsMs);
        QCOMPARE(batches, (QList<QList<int>>{range(1, 41), range(42, 82), range(83, 100)}));
        QCOMPARE(unsyncedAtArrival, (QList<int>{100, 59, 18}));
        QCOMPARE(unsynced(), QList<int>());

        const int late = addEvent();
        QVERIFY(!events.task().is_idle());
        QVERIFY(rig.master.waitForRequest(kPush, 4));
        QCOMPARE(batches.last(), QList<int>{late});
        QTRY_COMPARE(unsynced(), QList<int>());
        QTRY_VERIFY(events.task().is_idle());
        QCOMPARE(rig.master.requestsFor(kPush).size(), 4);
    }

    // Each event as the master receives it: the record's own JSON, of
    // either kind.
    void eventsAsSent()
    {
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(operating(rig));
        rig.master.hold(kPush);
        const QList<int> ids = addEvents(2);
        LockerComponent events(*rig.controller, rig.timings);
        QVERIFY(rig.master.waitForRequest(kPush));
        // An event stored meanwhile waits for the answer.
        addEvent();
        QVERIFY(!events.task().is_scheduled());

        const QJsonArray sent = rig.master.requestsFor(kPush).first().params.toArray();
        QCOMPARE(sent.size(), 2);
        const QJsonObject open = sent.at(0).toObject();
        const QJsonObject inhibited = sent.at(1).toObject();
        QCOMPARE(open, DB::Event::findByPk(ids.at(0))->getPropertiesAsJson());
        QCOMPARE(inhibited, DB::Event::findByPk(ids.at(1))->getPropertiesAsJson());
        QCOMPARE(open.value("Type"), QJsonValue("OpenDoorEvent"));
        QCOMPARE(open.value("Reason"), QJsonValue("DoorLeftOpen"));
        QCOMPARE(open.value("IsSynced"), QJsonValue(false));
        QCOMPARE(inhibited.value("Type"), QJsonValue("InhibitedDoorEvent"));
        QCOMPARE(inhibited.value("Inhibited"), QJsonValue(true));
        QCOMPARE(inhibited.value("Reason"), QJsonValue("DoorInhibitedByCourierAtPickupEvent"));
        QCOMPARE(QStringList(inhibited.keys()).size(), 9);
    }

    // Only the events of the batch that the master names are marked; the
    // rest go again with the run that follows, at once when the master
    // stored some of the batch, after the retry delay when it stored none.
    void acknowledgement_data()
    {
        QTest::addColumn<int>("pending");
        QTest::addColumn<QJsonValue>("reply");
        QTest::addColumn<QList<int>>("markedFirst");
        QTest::newRow("all") << 3 << QJsonValue(QJsonArray{1, 2, 3}) << QList<int>{1, 2, 3};
        QTest::newRow("some") << 3 << QJsonValue(QJsonArray{3, 1}) << QList<int>{1, 3};
        QTest::newRow("none") << 3 << QJsonValue(QJsonArray{}) << QList<int>{};
        QTest::newRow("no array") << 3 << QJsonValue(QJsonObject{{"1", true}}) << QList<int>{};
        QTest::newRow("null") << 3 << QJsonValue() << QList<int>{};
        QTest::newRow("unknown Id") << 3 << QJsonValue(QJsonArray{2, 9999}) << QList<int>{2};
        QTest::newRow("no whole numbers") << 3 << QJsonValue(QJsonArray{"1", 2.5, true, QJsonValue()})
                                          << QList<int>{};
        QTest::newRow("twice") << 3 << QJsonValue(QJsonArray{2, 2}) << QList<int>{2};
        // Event 42 was not in the batch: the master cannot have stored it.
        QTest::newRow("Id outside the batch") << 42 << QJsonValue(asJson(range(1, 42))) << range(1, 41);
    }
    void acknowledgement()
    {
        QFETCH(int, pending);
        QFETCH(QJsonValue, reply);
        QFETCH(QList<int>, markedFirst);
        // The link tests' tenth of operation's intervals: the next try after
        // a push that marked nothing comes 6 s later. No smaller factor: the
        // link's watchdog shrinks with it (2.4 s at a fiftieth) while what
        // the locker does in one turn does not (42 events stored, 41
        // marked, each its own commit), nor a loaded machine's pauses; a
        // link dropped by such a pause stays down for the rest of the test.
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(operating(rig));
        const QList<int> ids = addEvents(pending);

        // The first batch gets the reply under test, every later one its
        // own Ids; what the second batch finds shows the first's marking.
        QList<int> unsyncedAtSecond;
        int calls = 0;
        rig.master.answerWith(kPush, [&](const QJsonValue& params) {
            if (++calls == 1)
                return reply;
            if (calls == 2)
                unsyncedAtSecond = unsynced();
            return QJsonValue(asJson(idsOf(params)));
        });
        LockerComponent events(*rig.controller, rig.timings);
        QVERIFY(rig.master.waitForRequest(kPush));

        QList<int> remaining = ids;
        for (const int id : markedFirst)
            remaining.removeOne(id);
        if (remaining.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(events.task().is_idle(), ServiceRig::kManyCommitsMs);
            QCOMPARE(rig.master.requestsFor(kPush).size(), 1);
        } else {
            QVERIFY(rig.master.waitForRequest(kPush, 2, ServiceRig::kManyCommitsMs));
            QCOMPARE(unsyncedAtSecond, remaining);
            QCOMPARE(idsOf(rig.master.requestsFor(kPush).at(1).params), remaining);
        }
        QTRY_COMPARE_WITH_TIMEOUT(unsynced(), QList<int>(), ServiceRig::kManyCommitsMs);
    }

    // A reply that marks none of the batch is a failed push: the same events
    // go again once the retry delay has passed, not at once and over and
    // over as fast as the master answers.
    void acknowledgingNothingWaitsTheRetryDelay_data()
    {
        QTest::addColumn<QJsonValue>("reply");
        QTest::newRow("empty list") << QJsonValue(QJsonArray{});
        QTest::newRow("true") << QJsonValue(true);
        QTest::newRow("null") << QJsonValue();
        QTest::newRow("only an Id outside the batch") << QJsonValue(QJsonArray{9999});
    }
    void acknowledgingNothingWaitsTheRetryDelay()
    {
        QFETCH(QJsonValue, reply);
        // The link tests' tenth of operation's intervals (see
        // acknowledgement): the retry delay is 6 s.
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(operating(rig));
        const QList<int> ids = addEvents(3);

        QElapsedTimer clock;
        QList<qint64> arrivals;
        rig.master.answerWith(kPush, [&](const QJsonValue& params) {
            arrivals << clock.elapsed();
            return arrivals.size() == 1 ? reply : QJsonValue(asJson(idsOf(params)));
        });
        TestSupport::MessageCapture capture;
        clock.start();
        LockerComponent events(*rig.controller, rig.timings);
        QVERIFY(rig.master.waitForRequest(kPush, 2, ServiceRig::kManyCommitsMs));
        // The timer of the retry may fire up to 5 % early.
        const qint64 waited = arrivals.at(1) - arrivals.at(0);
        QVERIFY2(waited >= rig.timings.retryDelay.count() * 95 / 100,
                 qPrintable(QStringLiteral("the same events again after %1 ms").arg(waited)));
        QCOMPARE(idsOf(rig.master.requestsFor(kPush).at(1).params), ids);
        QCOMPARE(capture.messages(QtCriticalMsg).filter(kPushFailure).size(), 1);
        QTRY_COMPARE(unsynced(), QList<int>());
        QTRY_VERIFY(events.task().is_idle());
        QCOMPARE(rig.master.requestsFor(kPush).size(), 2);
    }

    // A failed push marks nothing, is logged, and is tried again after the
    // retry delay with the same events.
    void failedPushIsTriedAgain_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("error reply") << "error" << "full";
        QTest::newRow("no reply") << "ignore" << "Timeout happened";
        QTest::newRow("marking fails") << "mark" << "";
    }
    void failedPushIsTriedAgain()
    {
        QFETCH(QString, failure);
        QFETCH(QString, text);
        // The link tests' tenth of operation's intervals (see
        // acknowledgement): a push that gets no answer times out after 2 s,
        // and the next try comes 6 s after a failure. At a fiftieth the
        // link's watchdog (2.4 s) is shorter than a loaded machine's pause.
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(operating(rig));
        const QList<int> ids = addEvents(3);
        if (failure == "error") {
            rig.master.answerError(kPush, 3, "full");
        } else if (failure == "ignore") {
            rig.master.ignore(kPush);
        } else {
            rig.master.answer(kPush, asJson(ids));
            rig.database.exec("CREATE TRIGGER keep_events BEFORE UPDATE ON Event "
                              "BEGIN SELECT RAISE(ABORT, 'events kept'); END");
        }

        TestSupport::MessageCapture capture;
        LockerComponent events(*rig.controller, rig.timings);
        QVERIFY(rig.master.waitForRequest(kPush));
        if (text.isEmpty())
            QTRY_VERIFY(!capture.messages(QtCriticalMsg).filter(kPushFailure).isEmpty());
        else
            QTRY_VERIFY(capture.messages(QtCriticalMsg).contains(QStringLiteral("%1 %2").arg(kPushFailure, text)));
        QCOMPARE(unsynced(), ids);
        QVERIFY(!events.task().is_idle());

        if (failure == "mark")
            rig.database.exec("DROP TRIGGER keep_events");
        rig.master.answer(kPush, asJson(ids));
        // Past the retry delay.
        QVERIFY(rig.master.waitForRequest(kPush, 2, ServiceRig::kManyCommitsMs));
        QCOMPARE(idsOf(rig.master.requestsFor(kPush).at(1).params), ids);
        QTRY_COMPARE(unsynced(), QList<int>());
    }

    // Events wait for the controller's authentication, not the link's: an
    // event stored meanwhile goes a wake-up delay after the master's
    // authentication call.
    void waitsForTheAuthenticatedController()
    {
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(rig.connect());
        rig.makeController();
        rig.master.answerWith(kPush, [](const QJsonValue& params) { return QJsonValue(asJson(idsOf(params))); });
        LockerComponent events(*rig.controller, rig.timings);
        QTRY_VERIFY(events.task().is_idle());

        const int id = addEvent();
        QVERIFY(!events.task().is_idle());
        QTRY_VERIFY(events.task().is_idle());
        QCOMPARE(rig.master.callAndWait("LockerController::signal_manager_is_ready").value("result"), QJsonValue());
        QCOMPARE(rig.controller->getState(), LockerController::LockerComponent::READY);
        QCOMPARE(rig.master.requestsFor(kPush).size(), 0);

        rig.master.callAndWait("LockerController::signal_locker_is_authenticated");
        QVERIFY(rig.master.waitForRequest(kPush));
        QCOMPARE(idsOf(rig.master.requestsFor(kPush).first().params), QList<int>{id});
        QTRY_COMPARE(unsynced(), QList<int>());
    }

    // The master's acknowledgement after the component is gone marks nothing.
    void answerAfterTheEndIsDropped()
    {
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(operating(rig));
        rig.master.hold(kPush);
        const QList<int> ids = addEvents(2);
        {
            LockerComponent events(*rig.controller, rig.timings);
            QVERIFY(rig.master.waitForRequest(kPush));
        }
        QVERIFY(rig.master.release(kPush, asJson(ids)));
        // The link keeps the order of messages: once this answer is back, the
        // locker has handled the push's reply.
        QVERIFY(rig.master.callAndWait("ClusterNetwork.get_serial_code").contains("result"));
        QCOMPARE(unsynced(), ids);
        addEvent();
        QCOMPARE(unsynced().size(), 3);
    }

    void oneComponent()
    {
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.make();
        rig.makeController();
        {
            LockerComponent events(*rig.controller, rig.timings);
            try {
                LockerComponent second(*rig.controller, rig.timings);
                QFAIL("a second component was made");
            } catch (const std::logic_error& e) {
                QCOMPARE(QString(e.what()), "Reconstructing singleton EventsManager::LockerComponent");
            }
            QVERIFY(!events.task().is_idle());
        }
        LockerComponent again(*rig.controller, rig.timings);
    }

    // The master's reset empties the event tables and sets the sequence of
    // their Ids to the number it sends; anything but a whole number counts
    // as 0.
    void reset_data()
    {
        QTest::addColumn<QJsonValue>("params");
        QTest::addColumn<int>("nextId");
        QTest::newRow("1000") << QJsonValue(1000) << 1001;
        QTest::newRow("0") << QJsonValue(0) << 1;
        QTest::newRow("null") << QJsonValue() << 1;
        QTest::newRow("text") << QJsonValue("1000") << 1;
        QTest::newRow("fraction") << QJsonValue(12.5) << 1;
        QTest::newRow("last key of the column") << QJsonValue(2147483646.0) << 2147483647;
    }
    void reset()
    {
        QFETCH(QJsonValue, params);
        QFETCH(int, nextId);
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(rig.connect());
        rig.makeController();
        addEvents(5);
        QCOMPARE(rig.database.scalar("SELECT seq FROM sqlite_sequence WHERE name = 'Event'").toInt(), 5);
        LockerComponent events(*rig.controller, rig.timings);

        TestSupport::MessageCapture capture;
        const QJsonObject reply = rig.master.callAndWait(kReset, params);
        QVERIFY(reply.contains("result"));
        QCOMPARE(reply.value("result"), QJsonValue());
        for (const char* table : {"Event", "OpenDoorEvent", "InhibitedDoorEvent"})
            QCOMPARE(rig.database.scalar(QStringLiteral("SELECT count(*) FROM %1").arg(table)).toInt(), 0);
        QCOMPARE(capture.messages(QtCriticalMsg),
                 (QStringList{"[EventsManager::INIT] DELETE FROM `Event`",
                              "[EventsManager::INIT] DELETE FROM `OpenDoorEvent`",
                              "[EventsManager::INIT] DELETE FROM `InhibitedDoorEvent`",
                              "[EventsManager::INIT] UPDATE sqlite_sequence SET seq = :seq WHERE name = :name"}));
        QCOMPARE(addEvent(), nextId);
    }

    // A sequence past the range of the event key is refused with the
    // reset's error before anything is emptied. At the column's last key
    // the reset is taken, and the event that would need the key past it is
    // refused in turn: nothing is stored under a key wrapped into 32 bits,
    // and the push has nothing it cannot read.
    void resetBeyondTheKey_data()
    {
        QTest::addColumn<QJsonValue>("params");
        QTest::addColumn<bool>("refused");
        QTest::newRow("past 32 bits") << QJsonValue(2147483648.0) << true;
        QTest::newRow("far past 32 bits") << QJsonValue(5000000000.0) << true;
        QTest::newRow("2^53") << QJsonValue(9007199254740992.0) << true;
        QTest::newRow("below the column") << QJsonValue(-2147483649.0) << true;
        QTest::newRow("the column's last key") << QJsonValue(2147483647.0) << false;
    }
    void resetBeyondTheKey()
    {
        QFETCH(QJsonValue, params);
        QFETCH(bool, refused);
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(operating(rig));
        addEvents(4);
        rig.master.answerWith(kPush, [](const QJsonValue& params) { return QJsonValue(asJson(idsOf(params))); });
        LockerComponent events(*rig.controller, rig.timings);
        QTRY_COMPARE_WITH_TIMEOUT(unsynced(), QList<int>(), ServiceRig::kManyCommitsMs);
        QTRY_VERIFY(events.task().is_idle());

        TestSupport::MessageCapture capture;
        const QJsonObject reply = rig.master.callAndWait(kReset, params);
        if (refused) {
            QCOMPARE(reply.value("error").toObject(), (QJsonObject{{"code", 0}, {"message", "Error setting autoinc"}}));
            QCOMPARE(capture.messages(QtCriticalMsg), QStringList{"[EventsManager::INIT] Failed to set autoinc"});
            QCOMPARE(rig.database.scalar("SELECT count(*) FROM Event").toInt(), 4);
            QCOMPARE(rig.database.scalar("SELECT seq FROM sqlite_sequence WHERE name = 'Event'").toInt(), 4);
            QCOMPARE(addEvent(), 5);
            QVERIFY(rig.master.waitForRequest(kPush, 2));
            QTRY_COMPARE(unsynced(), QList<int>());
            return;
        }
        QCOMPARE(reply.value("result"), QJsonValue());
        QVERIFY(reply.contains("result"));
        try {
            addEvent();
            QFAIL("an event was stored under a key past its column");
        } catch (const DB::BaseError& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("[DB::OpenDoorEvent::save] Key assigned by the database out of range: 2147483648"));
        }
        for (const char* table : {"Event", "OpenDoorEvent", "InhibitedDoorEvent"})
            QCOMPARE(rig.database.scalar(QStringLiteral("SELECT count(*) FROM %1").arg(table)).toInt(), 0);
        QCOMPARE(capture.messages(QtCriticalMsg).filter(kPushFailure), QStringList());
        // Nothing was in flight: the push sleeps on.
        QVERIFY(events.task().is_idle());
        QVERIFY(!events.task().is_scheduled());
    }

    // A statement that fails ends the reset with error 0; the statements
    // before it stay done.
    void resetFailure()
    {
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(rig.connect());
        rig.makeController();
        addEvents(4);
        rig.database.exec("CREATE TRIGGER keep_open BEFORE DELETE ON OpenDoorEvent "
                          "BEGIN SELECT RAISE(ABORT, 'open-door events kept'); END");
        LockerComponent events(*rig.controller, rig.timings);

        TestSupport::MessageCapture capture;
        const QJsonObject reply = rig.master.callAndWait(kReset, 100);
        QCOMPARE(reply.value("error").toObject(),
                 (QJsonObject{{"code", 0}, {"message", "Error while deleting records"}}));
        QVERIFY(capture.messages(QtCriticalMsg).contains("[EventsManager::INIT] Failed to delete records"));
        QCOMPARE(rig.database.scalar("SELECT count(*) FROM Event").toInt(), 0);
        QCOMPARE(rig.database.scalar("SELECT count(*) FROM OpenDoorEvent").toInt(), 2);
        QCOMPARE(rig.database.scalar("SELECT count(*) FROM InhibitedDoorEvent").toInt(), 2);
        QCOMPARE(rig.database.scalar("SELECT seq FROM sqlite_sequence WHERE name = 'Event'").toInt(), 4);
    }

    // The query the push reads: the events not yet synchronised, each loaded
    // as its own kind.
    void notSynced()
    {
        TestSupport::TestDatabase database;
        QVERIFY2(database.isValid(), qPrintable(database.errorString()));
        const QList<int> ids = addEvents(4);
        for (const int synced : {ids.at(1), ids.at(2)}) {
            auto event = DB::Event::findByPk(synced);
            event->setIsSynced(true);
            event->save();
        }
        QList<QString> kinds;
        EventsManager::getAllEventsNotSynced([&kinds](std::unique_ptr<DB::Event> event) {
            kinds << QStringLiteral("%1 %2").arg(event->metaObject()->className()).arg(event->getId());
        });
        QCOMPARE(kinds, (QList<QString>{QStringLiteral("DB::OpenDoorEvent %1").arg(ids.at(0)),
                                        QStringLiteral("DB::InhibitedDoorEvent %1").arg(ids.at(3))}));
    }
};

QTEST_GUILESS_MAIN(tst_EventsManager)
#include "tst_eventsmanager.moc"
