// The door lock and door temperature records: what they add to the pattern
// and the temperature's bulk removal.

#include "recordtestsupport.h"

#include "db/errors.h"
#include "db/records/doorlock.h"
#include "db/records/doortemperature.h"
#include "db/transaction.h"

#include <QJsonObject>
#include <QtTest>

#include <memory>

using DB::DoorLock;
using DB::DoorTemperature;

// Door locks and temperature readings, each tested on a fresh TestDatabase with their commit lists
// cleared.
class TestDoorHardware : public QObject
{
    Q_OBJECT

private:
    // Stores a reading at 12:00:00.750 and returns its key. Reading it back shows 12:00:00,
    // because the milliseconds are not kept.
    int addReading(const QString& address, float value)
    {
        auto reading = DoorTemperature::create();
        reading->setPhysicalAddress(address);
        reading->setValue(value);
        reading->setWhen(QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0, 750), Qt::UTC));
        reading->save();
        return reading->getId();
    }

private slots:
    void init()
    {
        m_database = std::make_unique<TestSupport::TestDatabase>();
        QVERIFY2(m_database->isValid(), qPrintable(m_database->errorString()));
        RecordTest::afterCommits<DoorTemperature>().clear();
        RecordTest::afterCommits<DoorLock>().clear();
    }
    void cleanup() { m_database.reset(); }

    // A lock can be saved and updated. It writes no journal rows, and its second commit record is
    // an update.
    void lockSaveAndUpdate()
    {
        auto lock = DoorLock::create();
        lock->setDoorId(0); // set counts, even to 0
        lock->setPhysicalAddress("/i2c/4");
        lock->save();
        QVERIFY(lock->getId() > 0);
        lock->setPhysicalAddress("/i2c/5");
        lock->save();
        QCOMPARE(DoorLock::findByPk(lock->getId())->getPhysicalAddress(), QStringLiteral("/i2c/5"));
        QCOMPARE(RecordTest::count(*m_database, "MainJournal"), 0LL);
        const auto& seen = RecordTest::afterCommits<DoorLock>();
        QCOMPARE(seen.size(), std::size_t(2));
        QVERIFY(seen[1].updated && !seen[1].created);

        auto onlyAddress = DoorLock::create();
        onlyAddress->setPhysicalAddress("x");
        QTest::ignoreMessage(QtCriticalMsg, "[DB::DoorLock::save] Missing field value for DoorId");
        QVERIFY_EXCEPTION_THROWN(onlyAddress->save(), DB::NotNullValidationError);

        // A second lock at the address already stored is refused by the database and stays dirty.
        auto clash = DoorLock::create();
        clash->setDoorId(1);
        clash->setPhysicalAddress("/i2c/5");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("\\[DB::DoorLock::save\\] SQL Error:.*"));
        QVERIFY_EXCEPTION_THROWN(clash->save(), DB::SqlQueryError);
        QVERIFY(clash->dirty());
    }

    void lockJson()
    {
        auto lock = DoorLock::create();
        // An unset address shows as JSON null.
        QVERIFY(lock->getPropertiesAsJson().value("PhysicalAddress").isNull());
        lock->setPropertiesFromJson(QJsonObject{{"Id", 4}, {"DoorId", 2}, {"PhysicalAddress", "a"}});
        lock->save();
        QCOMPARE(lock->getId(), 4);
        auto loaded = DoorLock::findByPk(4);
        // A loaded record ignores Id in the JSON and, with nothing else given, stays clean.
        loaded->setPropertiesFromJson(QJsonObject{{"Id", 9}});
        QCOMPARE(loaded->getId(), 4);
        QVERIFY(!loaded->dirty());
        QVERIFY_EXCEPTION_THROWN(loaded->setPhysicalAddressFromJson(QJsonValue(QJsonValue::Null)),
                                 DB::NotNullPropertyError);
        QCOMPARE(loaded->getDoorPkAsJson().toObject(), (QJsonObject{{"Id", 2}}));
        int count = 0;
        // Door 2 has one lock and door 3 has none. Both the callback form and the result form are
        // used.
        DoorLock::getAllViaIndexDoor(2, [&](std::unique_ptr<DoorLock>) { ++count; });
        QCOMPARE(count, 1);
        QVERIFY(!DoorLock::getAllViaIndexDoor(3).next());
        // Removing twice reports the removal twice and deletes nothing more.
        loaded->remove();
        loaded->remove();
        QCOMPARE(RecordTest::afterCommits<DoorLock>().back().removed, true);
    }

    void temperatureReadings()
    {
        const int id = addReading("/bus/1", 21.3f);
        auto loaded = DoorTemperature::findByPk(id);
        QCOMPARE(loaded->getValue(), 21.3f);
        // The float 21.3 widens to the double 21.299999237060547.
        QCOMPARE(loaded->getValueAsJson().toDouble(), 21.299999237060547);
        QCOMPARE(loaded->getWhen(), QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC));
        QCOMPARE(loaded->getWhenAsJson().toString(), QStringLiteral("2024-05-01 12:00:00"));
        // The new time differs from the stored 12:00:00 only in milliseconds, and Value is
        // unchanged, so nothing becomes dirty.
        loaded->setWhen(QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0, 400), Qt::UTC));
        loaded->setValue(21.3f);
        QVERIFY(!loaded->dirty());
        QVERIFY_EXCEPTION_THROWN(loaded->setValueFromJson(QJsonValue(QJsonValue::Null)),
                                 std::invalid_argument);

        auto noValue = DoorTemperature::create();
        // An empty address is accepted. The save still fails until Value is set, and 0.0 counts as
        // a value.
        noValue->setPhysicalAddress("");
        noValue->setWhen(QDateTime::currentDateTimeUtc());
        QTest::ignoreMessage(QtCriticalMsg, "[DB::DoorTemperature::save] Missing field value for Value");
        QVERIFY_EXCEPTION_THROWN(noValue->save(), DB::NotNullValidationError);
        noValue->setValue(0.0f);
        noValue->save();
        QCOMPARE(DoorTemperature::getRecordsCount(), 2LL);
        // The float 3.5 renders with six decimals.
        QCOMPARE(
            QString::fromStdString(DB::DoorTemperatureQueryBuilder()
                                       .where_is_null(true, DB::DoorTemperature::Field::When)
                                       .where_less_than(DB::DoorTemperature::Field::Value, 3.5f)
                                       .to_sql()),
            QStringLiteral("SELECT `DoorTemperature`.`Id`, `DoorTemperature`.`PhysicalAddress`, "
                           "`DoorTemperature`.`Value`, `DoorTemperature`.`When` FROM `DoorTemperature` WHERE "
                           "`DoorTemperature`.`When` IS NOT NULL and `DoorTemperature`.`Value` < 3.500000"));
    }

    void bulkRemovalRunsNoCallback()
    {
        const int a = addReading("a", 1);
        const int b = addReading("b", 2);
        const int c = addReading("c", 3);
        RecordTest::afterCommits<DoorTemperature>().clear();
        // Duplicate and unknown keys are allowed, so only a and b go, and no commit records
        // appear. An empty list does nothing.
        DoorTemperature::remove(std::vector<int>{a, b, b, 999});
        QCOMPARE(DoorTemperature::getRecordsCount(), 1LL);
        QVERIFY(RecordTest::afterCommits<DoorTemperature>().empty());
        DoorTemperature::remove(std::vector<int>{});

        {
            // The outer transaction ends without a commit, so this removal is undone and c
            // remains.
            DB::Transaction outer("test_outer");
            DoorTemperature::remove(std::vector<int>{c});
        }
        QCOMPARE(DoorTemperature::getRecordsCount(), 1LL);

        // Removing a single record does give one commit record, marked removed.
        DoorTemperature::findByPk(c)->remove();
        QCOMPARE(RecordTest::afterCommits<DoorTemperature>().size(), std::size_t(1));
        QVERIFY(RecordTest::afterCommits<DoorTemperature>().front().removed);
    }

private:
    std::unique_ptr<TestSupport::TestDatabase> m_database;
};

QTEST_GUILESS_MAIN(TestDoorHardware)
#include "tst_doorhardware.moc"
