// The temperature push against a real master on loopback, on a database made
// from the generated schema: batches one after another, deletion of exactly
// what the master accepted, tries after failures of every kind, and the
// wake-ups of a sleeping push.

#include "servicerig.h"

#include "services/pushtask.h"
#include "services/temperaturesynchronization.h"

#include "db/records/doortemperature.h"
#include "db/transaction.h"
#include "support/messagecapture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

using TemperatureSynchronization::Manager;

namespace {

const QString kPush = QStringLiteral("TemperatureSynchronization.push_temperatures");
const char kPushFailure[] = "[TemperatureSynchronization RPC call push_temperatures] Error, got exception:";

int addReading(const QString& address = QStringLiteral("1:0:3"), float value = 4.5f,
               const QDateTime& when = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC))
{
    auto reading = DB::DoorTemperature::create();
    reading->setPhysicalAddress(address);
    reading->setValue(value);
    reading->setWhen(when);
    reading->save();
    return reading->getId();
}

// In one commit.
QList<int> addReadings(int count)
{
    QList<int> ids;
    DB::Transaction transaction("test_readings");
    for (int i = 0; i < count; ++i)
        ids << addReading(QStringLiteral("1:0:%1").arg(i), float(i) / 4);
    transaction.commit();
    return ids;
}

QList<int> storedIds()
{
    QList<int> ids;
    DB::DoorTemperature::getAll([&ids](std::unique_ptr<DB::DoorTemperature> row) { ids << row->getId(); });
    return ids;
}

QList<int> idsOf(const QJsonValue& params)
{
    QList<int> ids;
    for (const QJsonValue& reading : params.toArray())
        ids << reading.toObject().value("Id").toInt();
    return ids;
}

QList<int> range(int first, int last)
{
    QList<int> ids;
    for (int id = first; id <= last; ++id)
        ids << id;
    return ids;
}

bool logged(const TestSupport::MessageCapture& capture, const QString& line)
{
    return capture.messages(QtCriticalMsg).contains(line);
}

} // namespace

class tst_TemperatureSynchronization : public QObject
{
    Q_OBJECT

private slots:
    // 100 readings go as 41, 41 and 18, each batch sent only once the one
    // before was answered and deleted; then the push sleeps until the next
    // reading wakes it.
    void batchesOneAfterAnother()
    {
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(rig.connect());
        const QList<int> ids = addReadings(100);
        QCOMPARE(ids, range(1, 100));

        QList<QList<int>> batches;
        QList<long long> storedAtArrival;
        rig.master.answerWith(kPush, [&](const QJsonValue& params) {
            batches << idsOf(params);
            storedAtArrival << DB::DoorTemperature::getRecordsCount();
            return QJsonValue(QJsonValue::Null);
        });
        Manager temperatures(rig.link.get(), rig.timings);

        QVERIFY(rig.master.waitForRequest(kPush, 3, ServiceRig::kManyCommitsMs));
        QTRY_VERIFY_WITH_TIMEOUT(temperatures.task().is_idle(), ServiceRig::kManyCommitsMs);
        QCOMPARE(batches, (QList<QList<int>>{range(1, 41), range(42, 82), range(83, 100)}));
        QCOMPARE(storedAtArrival, (QList<long long>{100, 59, 18}));
        QCOMPARE(storedIds(), QList<int>());

        const int late = addReading();
        QVERIFY(!temperatures.task().is_idle());
        QVERIFY(rig.master.waitForRequest(kPush, 4));
        QCOMPARE(batches.last(), QList<int>{late});
        QTRY_COMPARE(storedIds(), QList<int>());
        QTRY_VERIFY(temperatures.task().is_idle());
        QCOMPARE(rig.master.requestsFor(kPush).size(), 4);
    }

    // Each reading as the master receives it: the four columns under their
    // names, the time as stored text.
    void readingAsSent_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<float>("value");
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QJsonObject>("expected");
        QTest::newRow("cold") << "3:1:7" << 4.5f << QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC)
                              << QJsonObject{{"Id", 1}, {"PhysicalAddress", "3:1:7"}, {"Value", 4.5},
                                             {"When", "2024-05-06 07:08:09"}};
        QTest::newRow("frozen, milliseconds dropped")
            << "0:2" << -18.25f << QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59, 999), Qt::UTC)
            << QJsonObject{{"Id", 1}, {"PhysicalAddress", "0:2"}, {"Value", -18.25},
                           {"When", "2023-12-31 23:59:59"}};
    }
    void readingAsSent()
    {
        QFETCH(QString, address);
        QFETCH(float, value);
        QFETCH(QDateTime, when);
        QFETCH(QJsonObject, expected);
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(rig.connect());
        rig.master.answer(kPush, QJsonValue(QJsonValue::Null));
        addReading(address, value, when);
        Manager temperatures(rig.link.get(), rig.timings);
        QVERIFY(rig.master.waitForRequest(kPush));
        QCOMPARE(rig.master.requestsFor(kPush).first().params, QJsonValue(QJsonArray{expected}));
    }

    // A reading committed while a batch waits for its answer starts no run
    // of its own and stays stored when that batch is deleted; the next batch,
    // right after the answer, carries it.
    void readingDuringCallGoesWithTheNextBatch()
    {
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(rig.connect());
        rig.master.hold(kPush);
        Manager temperatures(rig.link.get(), rig.timings);
        QTRY_VERIFY(temperatures.task().is_idle());

        const int first = addReading();
        QVERIFY(rig.master.waitForRequest(kPush));
        const int second = addReading();
        QVERIFY(!temperatures.task().is_scheduled());
        QVERIFY(!temperatures.task().is_idle());
        QCOMPARE(storedIds(), (QList<int>{first, second}));

        QVERIFY(rig.master.release(kPush, QJsonValue(QJsonValue::Null)));
        QVERIFY(rig.master.waitForRequest(kPush, 2));
        QCOMPARE(storedIds(), QList<int>{second});
        QCOMPARE(idsOf(rig.master.requestsFor(kPush).at(0).params), QList<int>{first});
        QCOMPARE(idsOf(rig.master.requestsFor(kPush).at(1).params), QList<int>{second});

        QVERIFY(rig.master.release(kPush, QJsonValue(QJsonValue::Null)));
        QTRY_COMPARE(storedIds(), QList<int>());
        QTRY_VERIFY(temperatures.task().is_idle());
        QCOMPARE(rig.master.requestsFor(kPush).size(), 2);
    }

    // Readings committed together while the push sleeps go in one run, a
    // wake-up delay after the first of them.
    void burstOfCommitsMakesOneRun()
    {
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(rig.connect());
        rig.master.answer(kPush, QJsonValue(QJsonValue::Null));
        Manager temperatures(rig.link.get(), rig.timings);
        QTRY_VERIFY(temperatures.task().is_idle());

        QList<int> ids;
        for (int i = 0; i < 5; ++i)
            ids << addReading();
        QVERIFY(rig.master.waitForRequest(kPush));
        QCOMPARE(idsOf(rig.master.requestsFor(kPush).first().params), ids);
        QTRY_VERIFY(temperatures.task().is_idle());
        QCOMPARE(rig.master.requestsFor(kPush).size(), 1);
    }

    // A failed push deletes nothing, is logged, and is tried again after the
    // retry delay with the same readings, without any wake-up.
    void failedPushIsTriedAgain_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("error reply") << "error" << "busy";
        QTest::newRow("no reply") << "ignore" << "Timeout happened";
        QTest::newRow("reply lost with the link") << "drop" << "Timeout happened";
    }
    void failedPushIsTriedAgain()
    {
        QFETCH(QString, failure);
        QFETCH(QString, text);
        // A fiftieth of operation's intervals: a push that gets no answer
        // times out after 400 ms, and the next try comes 1.2 s after a
        // failure.
        ServiceRig rig(1.0 / 50);
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(rig.connect());
        if (failure == "error")
            rig.master.answerError(kPush, 7, "busy");
        else
            rig.master.ignore(kPush);
        const QList<int> ids = addReadings(2);

        TestSupport::MessageCapture capture;
        Manager temperatures(rig.link.get(), rig.timings);
        QVERIFY(rig.master.waitForRequest(kPush));
        if (failure == "drop") {
            rig.master.dropLink();
            QVERIFY(rig.master.waitForConnections(2));
            QVERIFY(rig.authenticate());
        }
        QTRY_VERIFY(logged(capture, QStringLiteral("%1 %2").arg(kPushFailure, text)));
        QCOMPARE(storedIds(), ids);
        QVERIFY(!temperatures.task().is_idle());

        rig.master.answer(kPush, QJsonValue(QJsonValue::Null));
        QVERIFY(rig.master.waitForRequest(kPush, 2));
        QCOMPARE(idsOf(rig.master.requestsFor(kPush).at(1).params), ids);
        QTRY_COMPARE(storedIds(), QList<int>());
    }

    // Readings the master accepted but that could not be deleted stay, and
    // go again after the retry delay: the master may see them twice, but
    // none is lost.
    void failedDeletionIsTriedAgain()
    {
        // A fiftieth of operation's intervals: the next try comes 1.2 s
        // after a failure.
        ServiceRig rig(1.0 / 50);
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(rig.connect());
        rig.database.exec("CREATE TRIGGER keep_readings BEFORE DELETE ON DoorTemperature "
                          "BEGIN SELECT RAISE(ABORT, 'readings kept'); END");
        rig.master.answer(kPush, QJsonValue(QJsonValue::Null));
        const QList<int> ids = addReadings(3);

        TestSupport::MessageCapture capture;
        Manager temperatures(rig.link.get(), rig.timings);
        QVERIFY(rig.master.waitForRequest(kPush));
        QTRY_VERIFY(!capture.messages(QtCriticalMsg).filter(kPushFailure).isEmpty());
        QCOMPARE(storedIds(), ids);

        rig.database.exec("DROP TRIGGER keep_readings");
        QVERIFY(rig.master.waitForRequest(kPush, 2));
        QCOMPARE(idsOf(rig.master.requestsFor(kPush).at(1).params), ids);
        QTRY_COMPARE(storedIds(), QList<int>());
    }

    // A run that cannot read the readings is logged and runs again after
    // the retry delay: the push does not stop for good.
    void failedReadingIsTriedAgain()
    {
        // A fiftieth of operation's intervals: the next run comes 1.2 s
        // after a failure.
        ServiceRig rig(1.0 / 50);
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(rig.connect());
        rig.master.answer(kPush, QJsonValue(QJsonValue::Null));
        const QList<int> ids = addReadings(2);
        rig.database.exec("ALTER TABLE DoorTemperature RENAME TO DoorTemperatureAway");

        TestSupport::MessageCapture capture;
        Manager temperatures(rig.link.get(), rig.timings);
        QTRY_VERIFY(!capture.messages(QtCriticalMsg)
                         .filter("[TemperatureSynchronization::Task::sync] Could not read the temperature readings")
                         .isEmpty());
        QVERIFY(!temperatures.task().is_idle());
        QCOMPARE(rig.master.requestsFor(kPush).size(), 0);

        rig.database.exec("ALTER TABLE DoorTemperatureAway RENAME TO DoorTemperature");
        QVERIFY(rig.master.waitForRequest(kPush));
        QCOMPARE(idsOf(rig.master.requestsFor(kPush).first().params), ids);
        QTRY_COMPARE(storedIds(), QList<int>());
    }

    // Without an authenticated link a commit still wakes the push, whose run
    // sends nothing and sleeps again; the authentication wakes it and the
    // readings go. The locker controller's state plays no part.
    void waitsForTheAuthenticatedLink()
    {
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.master.hold("ClusterNetwork.notify_is_accepted");
        rig.master.answer(kPush, QJsonValue(QJsonValue::Null));
        rig.start();
        rig.makeController();
        QVERIFY(rig.master.waitForRequest("ClusterNetwork.notify_is_accepted"));

        TestSupport::MessageCapture capture;
        Manager temperatures(rig.link.get(), rig.timings);
        QTRY_VERIFY(temperatures.task().is_idle());
        const int id = addReading();
        QVERIFY(!temperatures.task().is_idle());
        QTRY_VERIFY(temperatures.task().is_idle());
        QCOMPARE(rig.master.requestsFor(kPush).size(), 0);

        QVERIFY(rig.master.release("ClusterNetwork.notify_is_accepted", QJsonValue(QJsonValue::Null)));
        QVERIFY(rig.authenticate());
        QCOMPARE(rig.controller->getState(), LockerController::LockerComponent::CONNECTING);
        QVERIFY(rig.master.waitForRequest(kPush));
        QCOMPARE(idsOf(rig.master.requestsFor(kPush).first().params), QList<int>{id});
        QTRY_COMPARE(storedIds(), QList<int>());
        QVERIFY(capture.messages(QtCriticalMsg).filter(kPushFailure).isEmpty());
    }

    // An answer that comes after the push is gone changes nothing.
    void answerAfterTheEndIsDropped()
    {
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(rig.connect());
        rig.master.hold(kPush);
        const QList<int> ids = addReadings(2);
        {
            Manager temperatures(rig.link.get(), rig.timings);
            QVERIFY(rig.master.waitForRequest(kPush));
        }
        QVERIFY(rig.master.release(kPush, QJsonValue(QJsonValue::Null)));
        // The link keeps the order of messages: once this answer is back, the
        // locker has handled the push's reply.
        QVERIFY(rig.master.callAndWait("ClusterNetwork.get_serial_code").contains("result"));
        QCOMPARE(storedIds(), ids);
        // Nor does a later commit reach it.
        const int late = addReading();
        QCOMPARE(storedIds(), ids + QList<int>{late});
    }
};

QTEST_GUILESS_MAIN(tst_TemperatureSynchronization)
#include "tst_temperaturesynchronization.moc"
