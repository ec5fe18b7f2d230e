// Generated records under a lost transaction: once a failed nested rollback
// has closed the connection under an enclosing transaction, neither a door's
// save nor its removal nor a journal write may store anything on its own.

#include "recordtestsupport.h"

#include "db/errors.h"
#include "db/records/door.h"
#include "db/records/mainjournal.h"
#include "db/transaction.h"
#include "support/messagecapture.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>
#include <QtTest>

#include <functional>
#include <memory>

using DB::Door;

using DoorWork = std::function<void(Door& stored)>;
Q_DECLARE_METATYPE(DoorWork)

namespace {

// What another connection sees in the file, one text per row of the query.
QStringList observe(const QString& path, const QString& sql)
{
    const QString name = QStringLiteral("observer-") + QUuid::createUuid().toString();
    QStringList rows;
    {
        QSqlDatabase observer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        observer.setDatabaseName(path);
        if (!observer.open())
            return {QStringLiteral("<cannot open>")};
        QSqlQuery query(observer);
        if (!query.exec(sql))
            return {QStringLiteral("<query failed>")};
        while (query.next())
            rows << query.value(0).toString();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

} // namespace

class TestLostTransaction : public QObject
{
    Q_OBJECT

private:
    // The doors, their journal entries and link rows as one text per table.
    QStringList stored() const
    {
        const QString path = m_database->path();
        return {
            observe(path, "SELECT Id || ':' || Number || ':' || Priority FROM Door ORDER BY Id").join(' '),
            observe(path, "SELECT Id FROM MainJournal ORDER BY Id").join(' '),
            observe(path, "SELECT RefMainJournalId || '/' || RefDoorId FROM MainJournalDoor "
                          "ORDER BY RefMainJournalId")
                .join(' ')};
    }

private slots:
    void init()
    {
        m_database = std::make_unique<TestSupport::TestDatabase>();
        QVERIFY2(m_database->isValid(), qPrintable(m_database->errorString()));
    }
    void cleanup()
    {
        QCOMPARE(DB::transactionStackDepth(), 0);
        m_database.reset();
    }

    void nothingIsStored_data()
    {
        QTest::addColumn<DoorWork>("work");
        QTest::addColumn<QString>("refusedAs");

        QTest::newRow("update, which journals") << DoorWork([](Door& door) {
            door.setPriority(9);
            door.save();
        }) << "SAVEPOINT";
        QTest::newRow("insertion") << DoorWork([](Door&) {
            auto door = Door::create();
            door->setNumber("2");
            door->setTemperature(DB::TemperatureType::Ambient);
            door->setSize(DB::DoorSize::Small);
            door->save();
        }) << "SAVEPOINT";
        QTest::newRow("removal") << DoorWork([](Door& door) { door.remove(); }) << "SAVEPOINT";
        // The cascade entry point runs in the caller's transaction and opens
        // none of its own: its statements meet the refusal themselves.
        QTest::newRow("removal inside the lost unit")
            << DoorWork([](Door& door) { Door::remove_hard(door, QDateTime::currentDateTimeUtc()); })
            << "DB::Door::getAllLocks";
        QTest::newRow("journal entry")
            << DoorWork([](Door&) { DB::MainJournal::create()->save(); }) << "SAVEPOINT";
        QTest::newRow("lookup") << DoorWork([](Door&) { Door::findByPk(1); }) << "DB::Door::findByPk";
    }

    void nothingIsStored()
    {
        QFETCH(DoorWork, work);
        QFETCH(QString, refusedAs);

        {
            auto door = Door::create();
            door->setId(1);
            door->setNumber("1");
            door->setTemperature(DB::TemperatureType::Ambient);
            door->setSize(DB::DoorSize::Small);
            door->setPriority(1);
            door->save();
        }
        auto door = Door::findByPk(1);
        QVERIFY(door);
        const QStringList before = stored();
        QCOMPARE(before, (QStringList{"1:1:1", "", ""}));

        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        {
            DB::Transaction outer("outer");
            {
                DB::Transaction inner("inner");
                // Releasing the outer savepoint behind the runtime's back
                // makes the inner rollback fail and close the connection.
                m_database->exec("RELEASE SAVEPOINT outer_0");
            }
            try {
                work(*door);
                QFAIL("nothing thrown");
            } catch (const DB::TransactionError& error) {
                QVERIFY2(
                    QString::fromUtf8(error.what()).startsWith("TransactionError[" + refusedAs + "] = ("),
                    error.what());
            }
            QCOMPARE(stored(), before);
        }
        QCOMPARE(stored(), before);
        QCOMPARE(
            capture.messages(),
            QStringList{
                "[DB::Transaction] Could not ROLLBACK TO SAVEPOINT inner_1, closing database connection"});

        // Once the lost unit is closed, the same work goes through.
        door = Door::findByPk(1);
        door->setPriority(2);
        door->save();
        QCOMPARE(stored().at(2), QString("1/1"));
    }

private:
    std::unique_ptr<TestSupport::TestDatabase> m_database;
};

QTEST_GUILESS_MAIN(TestLostTransaction)
#include "tst_losttransaction.moc"
