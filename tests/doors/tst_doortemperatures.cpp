// Door temperature supervision: the cycle that stores one reading per
// sensor and switches the temperature-alarm relay, its interval, readings
// that come late or find their door gone, and the pace of the sensor poll.

#include "doorrig.h"

#include "doors/door.h"
#include "doors/doormanager.h"
#include "support/messagecapture.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace DoorTest;

namespace {

int temperatureRows()
{
    return int(DoorRig::temperatures().size());
}

QList<qint64> temperatureReadTimes(const DoorRig& rig, int address)
{
    QList<qint64> times;
    const QList<QByteArray> frames = rig.peer.frames();
    const QList<qint64> at = rig.peer.frameTimes();
    for (int i = 0; i < frames.size(); ++i) {
        if (Frame(frames.at(i)).isRead(address, 11))
            times << at.at(i);
    }
    return times;
}

int count(const QStringList& messages, const QString& text)
{
    return int(messages.count(text));
}

bool anyStartsWith(const QStringList& messages, const QString& start)
{
    for (const QString& message : messages) {
        if (message.startsWith(start))
            return true;
    }
    return false;
}

// Answers wait this long and requests wait longer for them: a slow answer
// is what these tests are about, not a time-out of the line.
void slowTemperatureAnswers(DoorRig& rig, int address, int delayMs)
{
    auto timing = rig.controller->processor()->timing();
    timing.requestTimeout = std::chrono::milliseconds(delayMs * 4);
    rig.controller->processor()->setTiming(timing);
    rig.hmi.delayMs = [address, delayMs](const Frame& f) { return f.isRead(address, 11) ? delayMs : 0; };
}

} // namespace

class TestDoorTemperatures : public QObject
{
    Q_OBJECT

private slots:
    void cycleStoresOneRowPerSensor();
    void limitsOfTheTemperatureClasses_data();
    void limitsOfTheTemperatureClasses();
    void oneDoorAlarmingKeepsTheRelayOn();
    void failedReading_data();
    void failedReading();
    void noDoorHasASensor();
    void overlappingCyclesLeaveTheRelayOffOnceRecovered();
    void readingWhoseSensorIsGone_data();
    void readingWhoseSensorIsGone();
    void cycleInterval_data();
    void cycleInterval();
    void sensorPollKeepsItsPeriodAfterASlowPass();
};

void TestDoorTemperatures::cycleStoresOneRowPerSensor()
{
    DoorRig rig;
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}).withSensor(aux(5)).climate(DB::TemperatureType::Cold));
    rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(6)}).withSensor(aux(6)));
    rig.addDoor(DoorRow("3", DB::DoorType::Internal, {aux(7)}));
    rig.setTemperature(5, 40.0);
    rig.setTemperature(6, -18.5);
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    QVERIFY(rig.startManager());
    QTRY_COMPARE_WITH_TIMEOUT(temperatureRows(), 2, 20000);

    const auto rows = DoorRig::temperatures();
    QCOMPARE(rows[0]->getPhysicalAddress(), QStringLiteral("/i2c/lockeraux:5/0"));
    QCOMPARE(rows[0]->getValue(), 40.0f);
    QCOMPARE(rows[1]->getPhysicalAddress(), QStringLiteral("/i2c/lockeraux:6/0"));
    QCOMPARE(rows[1]->getValue(), -18.5f);
    for (const auto& row : rows)
        QVERIFY(row->getWhen() >= before && row->getWhen() <= QDateTime::currentDateTimeUtc().addSecs(1));
    QCOMPARE(rig.door("2")->getTemperature(), QStringLiteral("-18.5"));

    // Without "temperature.winguard" at 1 nothing is judged: the flags stay
    // as they are and the relay is only ever switched off.
    rig.door("2")->setTempAlarmed(true);
    QVERIFY(rig.reload());
    QTRY_COMPARE_WITH_TIMEOUT(temperatureRows(), 4, 20000);
    QVERIFY(rig.waitIdle());
    QCOMPARE(rig.door("1")->isTempAlarmed(), false);
    QCOMPARE(rig.door("2")->isTempAlarmed(), true);
    QCOMPARE(rig.temperatureRelay(), QList<bool>{false});
}

void TestDoorTemperatures::limitsOfTheTemperatureClasses_data()
{
    QTest::addColumn<DB::TemperatureType>("climate");
    QTest::addColumn<double>("celsius");
    QTest::addColumn<QString>("maxRef");
    QTest::addColumn<bool>("alarm");

    const auto cold = DB::TemperatureType::Cold;
    const auto frozen = DB::TemperatureType::Frozen;
    const auto ambient = DB::TemperatureType::Ambient;
    // Both limits belong to the alarm; the boards report sixteenths.
    QTest::newRow("cold at its upper limit") << cold << 9.0 << QString() << true;
    QTest::newRow("cold just below it") << cold << 8.875 << QString() << false;
    QTest::newRow("cold at its lower limit") << cold << -5.0 << QString() << true;
    QTest::newRow("cold just above it") << cold << -4.9375 << QString() << false;
    QTest::newRow("frozen at its lower limit") << frozen << -25.0 << QString() << true;
    QTest::newRow("frozen at its upper limit") << frozen << -8.0 << QString() << true;
    QTest::newRow("frozen just below it") << frozen << -8.0625 << QString() << false;
    QTest::newRow("ambient within") << ambient << 99.875 << QString() << false;
    QTest::newRow("ambient at 100") << ambient << 100.0 << QString() << true;
    QTest::newRow("ambient at -100") << ambient << -100.0 << QString() << true;
    QTest::newRow("cold limit that is no number counts as 0") << cold << 0.0 << "warm" << true;
    QTest::newRow("cold limit set lower") << cold << 8.0 << "7.5" << true;
}

void TestDoorTemperatures::limitsOfTheTemperatureClasses()
{
    QFETCH(DB::TemperatureType, climate);
    QFETCH(double, celsius);
    QFETCH(QString, maxRef);
    QFETCH(bool, alarm);

    DoorRig rig;
    rig.setting("temperature.winguard", "1");
    if (!maxRef.isNull())
        rig.setting("temperature.positive.maxRef", maxRef);
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}).withSensor(aux(5)).climate(climate));
    rig.setTemperature(5, celsius);
    TestSupport::MessageCapture log;
    QVERIFY(rig.startManager());
    QTRY_COMPARE_WITH_TIMEOUT(temperatureRows(), 1, 20000);
    QVERIFY(rig.waitIdle());

    QCOMPARE(rig.door("1")->isTempAlarmed(), alarm);
    QCOMPARE(anyStartsWith(log.messages(), "Temperature triggered device  \"/i2c/lockeraux:5/0\""), alarm);
    // Switched off when the manager starts; on by the reading, or off at
    // the end of a cycle that found nothing.
    QCOMPARE(rig.temperatureRelay(), (QList<bool>{false, alarm}));
}

void TestDoorTemperatures::oneDoorAlarmingKeepsTheRelayOn()
{
    DoorRig rig;
    rig.setting("temperature.winguard", "1");
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}).withSensor(aux(5)).climate(DB::TemperatureType::Cold));
    rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(6)}).withSensor(aux(6)).climate(DB::TemperatureType::Cold));
    rig.setTemperature(5, 20.0);
    rig.setTemperature(6, 4.0);
    QVERIFY(rig.startManager());
    QTRY_COMPARE_WITH_TIMEOUT(temperatureRows(), 2, 20000);
    QVERIFY(rig.waitIdle());
    QCOMPARE(rig.door("1")->isTempAlarmed(), true);
    QCOMPARE(rig.door("2")->isTempAlarmed(), false);
    QCOMPARE(rig.temperatureRelay(), (QList<bool>{false, true}));
}

void TestDoorTemperatures::failedReading_data()
{
    QTest::addColumn<int>("failing");
    QTest::addColumn<QList<bool>>("relay");

    // Door 1 (board 5) is read before door 2 (board 6).
    QTest::newRow("the last reading fails: no switch-off") << 6 << QList<bool>{false};
    QTest::newRow("an earlier reading fails: switched off at the end") << 5 << QList<bool>{false, false};
}

void TestDoorTemperatures::failedReading()
{
    QFETCH(int, failing);
    QFETCH(QList<bool>, relay);

    DoorRig rig;
    rig.setting("temperature.winguard", "1");
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}).withSensor(aux(5)));
    rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(6)}).withSensor(aux(6)));
    rig.setTemperature(5, 20.0);
    rig.setTemperature(6, 21.0);
    rig.hmi.auxTemp[failing] = {"ff7f"};
    TestSupport::MessageCapture log;
    QVERIFY(rig.startManager());
    const QString failure = QStringLiteral("Failed to get temperature from  \"/i2c/lockeraux:%1/0\"").arg(failing);
    QTRY_COMPARE_WITH_TIMEOUT(count(log.messages(), failure), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(temperatureRows(), 1, 20000);
    QVERIFY(rig.waitIdle());
    QCOMPARE(rig.temperatureRelay(), relay);
}

void TestDoorTemperatures::noDoorHasASensor()
{
    // The sensor poll, off in the rig, runs here from the start and often:
    // what this shows is that pass after pass reads nothing.
    DoorRig::Options options;
    options.timings.sensorPollStartDelay = 0ms;
    options.timings.sensorPollPeriod = 100ms;
    DoorRig rig(options);
    rig.setting("temperature.winguard", "1");
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}));
    TestSupport::MessageCapture log;
    QVERIFY(rig.startManager());
    QTRY_COMPARE_WITH_TIMEOUT(count(log.messages(), "Restart alarm  false"), 1, 20000);
    QVERIFY(rig.waitIdle());
    QCOMPARE(rig.temperatureRelay(), (QList<bool>{false, false}));
    // Several poll periods: nothing is read, nothing stored.
    QTest::qWait(600);
    QCOMPARE(rig.framesWhere([](const Frame& f) { return f.type() == 2 && f.number(4) == 11; }).size(), 0);
    QCOMPARE(temperatureRows(), 0);
}

void TestDoorTemperatures::overlappingCyclesLeaveTheRelayOffOnceRecovered()
{
    DoorRig rig;
    rig.setting("temperature.winguard", "1");
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}).withSensor(aux(5)).climate(DB::TemperatureType::Cold));
    rig.setTemperature(5, 20.0);
    slowTemperatureAnswers(rig, 5, 2500);
    TestSupport::MessageCapture log;
    QVERIFY(rig.startManager());
    // The first cycle's reading is on its way (answered with 20.0) when the
    // door cools down and a second cycle starts.
    QTRY_COMPARE_WITH_TIMEOUT(temperatureReadTimes(rig, 5).size(), 1, 20000);
    rig.setTemperature(5, 4.0);
    QVERIFY(rig.reload());
    QTRY_COMPARE_WITH_TIMEOUT(count(log.messages(), "Increment"), 2, 20000);
    QCOMPARE(temperatureRows(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(temperatureRows(), 2, 30000);
    QVERIFY(rig.waitIdle());
    const auto rows = DoorRig::temperatures();
    QCOMPARE(rows[0]->getValue(), 20.0f);
    QCOMPARE(rows[1]->getValue(), 4.0f);
    // The late reading raised the alarm; the second cycle's own reading
    // ended it.
    QCOMPARE(rig.temperatureRelay(), (QList<bool>{false, true, false}));
    QCOMPARE(rig.door("1")->isTempAlarmed(), false);
}

void TestDoorTemperatures::readingWhoseSensorIsGone_data()
{
    QTest::addColumn<bool>("doorRemoved");

    QTest::newRow("the door's sensor was removed") << false;
    QTest::newRow("the door was removed") << true;
}

void TestDoorTemperatures::readingWhoseSensorIsGone()
{
    QFETCH(bool, doorRemoved);

    DoorRig rig;
    rig.setting("temperature.winguard", "1");
    const int id = rig.addDoor(
        DoorRow("1", DB::DoorType::Internal, {aux(5)}).withSensor(aux(5)).climate(DB::TemperatureType::Cold));
    rig.setTemperature(5, 4.0);
    slowTemperatureAnswers(rig, 5, 2000);
    TestSupport::MessageCapture log;
    QVERIFY(rig.startManager());
    QTRY_COMPARE_WITH_TIMEOUT(temperatureReadTimes(rig, 5).size(), 1, 20000);
    QVERIFY(rig.reloadAfter([&] {
        auto record = DB::Door::findByPk(id);
        if (doorRemoved) {
            record->remove();
        } else {
            record->setTemperatureSensorAddress(QString());
            record->save();
        }
    }));
    QCOMPARE(doorRemoved, rig.door("1") == nullptr);

    QTRY_COMPARE_WITH_TIMEOUT(
        count(log.messages(), "[DoorManager] temperature reading of a door or sensor that is gone; nothing stored"), 1,
        20000);
    QVERIFY(rig.waitIdle());
    QCOMPARE(temperatureRows(), 0);
    QVERIFY(!anyStartsWith(log.messages(), "Temperature triggered device"));
    QVERIFY(!rig.temperatureRelay().contains(true));
}

void TestDoorTemperatures::cycleInterval_data()
{
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<qint64>("interval");

    QTest::newRow("unset") << QString() << qint64(240000);
    QTest::newRow("10 minutes") << "10" << qint64(600000);
    QTest::newRow("not a number") << "often" << qint64(240000);
    QTest::newRow("no time at all") << "0" << qint64(240000);
    QTest::newRow("less than no time") << "-3" << qint64(240000);
    QTest::newRow("longer than a timer holds") << "100000" << qint64(std::numeric_limits<int>::max());
}

void TestDoorTemperatures::cycleInterval()
{
    QFETCH(QString, minutes);
    QFETCH(qint64, interval);

    DoorRig rig;
    if (!minutes.isNull())
        rig.setting("temperature.persitency_interval_minutes", minutes);
    TestSupport::MessageCapture log;
    QVERIFY(rig.startManager());
    QTRY_COMPARE_WITH_TIMEOUT(count(log.messages(), "Restart alarm  false"), 1, 20000);
    QCOMPARE(qint64(rig.manager->temperatureCycleInterval().count()), interval);
}

void TestDoorTemperatures::sensorPollKeepsItsPeriodAfterASlowPass()
{
    // The sensor poll, off in the rig, runs here from the start, with a
    // period the slow pass below (1.5 s) outlasts twice over; the slow
    // answer must come as an answer, not as a time-out of the line.
    DoorRig::Options options;
    options.timings.sensorPollStartDelay = 0ms;
    options.timings.sensorPollPeriod = 600ms;
    DoorRig rig(options);
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(5)}).withSensor(aux(5)));
    auto timing = rig.controller->processor()->timing();
    timing.requestTimeout = 10000ms;
    rig.controller->processor()->setTiming(timing);
    bool slow = false;
    rig.hmi.delayMs = [&slow](const Frame& f) { return f.isRead(5, 11) && slow ? 1500 : 0; };
    QVERIFY(rig.startManager());
    // After the one cycle that the load brings, every read is the poll's.
    QTRY_COMPARE_WITH_TIMEOUT(temperatureRows(), 1, 20000);
    QVERIFY(rig.waitIdle());
    slow = true;
    const int base = temperatureReadTimes(rig, 5).size();
    QTRY_VERIFY_WITH_TIMEOUT(temperatureReadTimes(rig, 5).size() > base, 20000);
    slow = false;

    // The pass that had to wait follows the slow one at once; after it the
    // period holds again.
    QTRY_VERIFY_WITH_TIMEOUT(temperatureReadTimes(rig, 5).size() >= base + 4, 30000);
    const QList<qint64> times = temperatureReadTimes(rig, 5);
    for (int i = base + 2; i < base + 4; ++i)
        QVERIFY2(times.at(i) - times.at(i - 1) >= 500, qPrintable(QString::number(times.at(i) - times.at(i - 1))));
    // The poll stores nothing: one row, from the one cycle.
    QCOMPARE(temperatureRows(), 1);
}

QTEST_MAIN(TestDoorTemperatures)
#include "tst_doortemperatures.moc"
