// The database manager's clean-up of old soft-deleted door assignments, with
// the record layer's body installed, on a database made from the generated
// schema.

#include "recordtestsupport.h"

#include "db/errors.h"
#include "db/guards.h"
#include "db/keyvalue.h"
#include "db/manager.h"
#include "db/records/cleanup.h"
#include "db/records/doorassignment.h"
#include "db/records/parceldoorassignment.h"
#include "db/transaction.h"
#include "diagnostics/debugengine.h"
#include "support/messagecapture.h"

#include <QtTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

class tst_AutoCleanUp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Compose the statement log (answer 2) so the clean-up's query can be
        // read back; nothing installs the program's handler, so the capture
        // sees every composed line.
        m_debug = std::make_unique<DebugEngine::Manager>();
        m_debug->set_default_enable_eval_function([](const DebugEngine::Manager::Context& context) {
            return DebugEngine::Bits(qstrcmp(context.category, "DB::SqlQuery::stmt") == 0 ? 2 : 0);
        });
    }

    void init()
    {
        m_database = std::make_unique<TestSupport::TestDatabase>();
        QVERIFY2(m_database->isValid(), qPrintable(m_database->errorString()));
        DB::Records::installAutoCleanUp(DB::Manager::instance());

        addAssignment(1, true, kNow.addDays(-31));  // old enough
        addAssignment(2, true, kNow.addDays(-29));  // too young
        addAssignment(3, false, kNow.addDays(-40)); // not deleted
        addAssignment(4, true, QDateTime());        // deleted without a time
    }

    void cleanup() { m_database.reset(); }

    void queryNamesTheConditionsAsLiterals()
    {
        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        const QDateTime cutoff(QDate(2026, 11, 14), QTime(10, 20, 30), Qt::UTC);
        DB::Manager::instance().autoCleanUp(cutoff);

        const QString line = cleanUpStatement(capture);
        QVERIFY2(line.contains("`IsDeleted` = 1"), qPrintable(line));
        QVERIFY2(line.contains("`DeletedAt` < '2026-11-14T10:20:30Z'"), qPrintable(line));
        QVERIFY2(!line.contains("`IsDeleted` = 0"), qPrintable(line)); // soft-deleted rows admitted
    }

    // A run thirty days back from a fixed "now": only the assignment
    // soft-deleted before the cut-off goes, both of its rows, and its removal
    // is journaled; under the synchronisation guard it is not.
    void removesOnlyWhatWasSoftDeletedBeforeTheCutOff_data()
    {
        QTest::addColumn<bool>("synchronising");
        QTest::newRow("local") << false;
        QTest::newRow("under the synchronisation guard") << true;
    }

    void removesOnlyWhatWasSoftDeletedBeforeTheCutOff()
    {
        QFETCH(bool, synchronising);
        RecordTest::afterCommits<DB::ParcelDoorAssignment>().clear();
        {
            std::unique_ptr<DB::DBSync> guard;
            if (synchronising)
                guard = std::make_unique<DB::DBSync>(true);
            DB::Manager::instance().autoCleanUp(kNow.addDays(-30));
        }

        QCOMPARE(ids("DoorAssignment"), QStringLiteral("2,3,4"));
        QCOMPARE(ids("ParcelDoorAssignment"), QStringLiteral("2,3,4"));
        QVERIFY(!DB::DoorAssignment::findByPk(1, DB::Flag::IncludeDeleted));
        QVERIFY(DB::DoorAssignment::findByPk(2, DB::Flag::IncludeDeleted));
        QCOMPARE(RecordTest::afterCommits<DB::ParcelDoorAssignment>().size(), std::size_t(1));
        QCOMPARE(RecordTest::afterCommits<DB::ParcelDoorAssignment>().front().Id, 1);
        QVERIFY(RecordTest::afterCommits<DB::ParcelDoorAssignment>().front().removed);
        if (synchronising) {
            QCOMPARE(RecordTest::count(*m_database, "MainJournal"), 0LL);
            QCOMPARE(RecordTest::count(*m_database, "MainJournalParcelDoorAssignment"), 0LL);
        } else {
            QCOMPARE(RecordTest::count(*m_database, "MainJournal"), 1LL);
            QCOMPARE(
                m_database->scalar("SELECT RefParcelDoorAssignmentId FROM MainJournalParcelDoorAssignment")
                    .toInt(),
                1);
        }

        // The next run a day later finds the second one old enough.
        DB::Manager::instance().autoCleanUp(kNow.addDays(2 - 30));
        QCOMPARE(ids("DoorAssignment"), QStringLiteral("3,4"));
    }

    // A step of removals commits as one: a removal that fails ends the run
    // and rolls its step back, and the steps before it stay done.
    void failedRemovalEndsTheRun_data()
    {
        QTest::addColumn<int>("rowsPerStep");
        QTest::addColumn<QString>("left");
        // Rows come in key order: 1 goes before 5 is refused.
        QTest::newRow("one row a step: 1 stays removed") << 1 << "2,3,4,5";
        QTest::newRow("both in one step: 1 back too") << 10 << "1,2,3,4,5";
    }
    void failedRemovalEndsTheRun()
    {
        QFETCH(int, rowsPerStep);
        QFETCH(QString, left);
        DB::Manager::CleanUpSchedule schedule;
        schedule.first = 1h;
        schedule.rowsPerStep = rowsPerStep;
        DB::Manager::instance().setCleanUpSchedule(schedule);
        addAssignment(5, true, kNow.addDays(-50));
        static int refusedId = 0;
        static const bool registered = [] {
            DB::DoorAssignment::add_callback_before_remove(
                [](DB::ObjectView<const DB::DoorAssignment> assignment, DB::RemoveMode, QDateTime) {
                    if (assignment->getId() == refusedId)
                        throw DB::BaseError("assignment refuses");
                });
            return true;
        }();
        Q_UNUSED(registered);
        refusedId = 5;
        QVERIFY_EXCEPTION_THROWN(DB::Manager::instance().autoCleanUp(kNow.addDays(-30)), DB::BaseError);
        refusedId = 0;
        QCOMPARE(DB::transactionStackDepth(), 0);
        QCOMPARE(ids("DoorAssignment"), left);
        QCOMPARE(ids("ParcelDoorAssignment"), left);
    }

    // A run of the timer over many rows removes them a step at a time and
    // returns to the event loop between steps: a timer of the program fires
    // while the run is under way, and finds each step's assignments gone
    // whole, base rows with their parcel rows.
    void timerRunServesTheEventLoopBetweenSteps()
    {
        for (int id = 11; id <= 35; ++id)
            addAssignment(id, true, kNow.addDays(-40));
        DB::DatabaseManagerSettings::setValue("auto_cleanup_age_days", "1");
        const int before = int(RecordTest::count(*m_database, "DoorAssignment"));

        QList<QPair<int, int>> seen;
        QTimer other;
        other.setInterval(0);
        QObject::connect(&other, &QTimer::timeout, [&] {
            seen << qMakePair(int(RecordTest::count(*m_database, "DoorAssignment")),
                              int(RecordTest::count(*m_database, "ParcelDoorAssignment")));
        });
        other.start();

        DB::Manager& manager = DB::Manager::instance();
        DB::Manager::CleanUpSchedule schedule;
        schedule.first = 0ms;
        schedule.afterRun = 9000000ms;
        schedule.rowsPerStep = 10;
        manager.setCleanUpSchedule(schedule);
        QTRY_COMPARE_WITH_TIMEOUT(manager.cleanUpTimer().interval(), 9000000, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!manager.isCleaningUp(), 20000);
        other.stop();

        // A day back from now: 1, 2 and 11 to 35 went, in steps of 10, 10
        // and 7.
        QCOMPARE(ids("DoorAssignment"), QStringLiteral("3,4"));
        QCOMPARE(ids("ParcelDoorAssignment"), QStringLiteral("3,4"));
        QList<int> during;
        for (const auto& counts : seen) {
            QCOMPARE(counts.second, counts.first);
            if (counts.first < before && counts.first > 2 && !during.contains(counts.first))
                during << counts.first;
        }
        QVERIFY2(!during.isEmpty(), "nothing else ran while the clean-up was under way");
        for (const int count : during)
            QVERIFY2(count == before - 10 || count == before - 20, qPrintable(QString::number(count)));
    }

    void timerRunsTheInstalledCleanUp()
    {
        DB::DatabaseManagerSettings::setValue("auto_cleanup_age_days", "30");
        TestSupport::MessageCapture capture;
        capture.setForwarding(false);

        DB::Manager& manager = DB::Manager::instance();
        DB::Manager::CleanUpSchedule schedule;
        schedule.first = 0ms;
        schedule.afterRun = 9000000ms;
        manager.setCleanUpSchedule(schedule);
        QTRY_COMPARE_WITH_TIMEOUT(manager.cleanUpTimer().interval(), 9000000, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!manager.isCleaningUp(), 20000);

        const QString cutoffText =
            QDateTime::currentDateTimeUtc().addDays(-30).toString("yyyy-MM-dd"); // date part suffices
        const QString line = cleanUpStatement(capture);
        QVERIFY2(line.contains("`DeletedAt` < '" + cutoffText + "T"), qPrintable(line));
        for (const QString& message : capture.messages())
            QVERIFY2(!message.startsWith("[DB::Manager]"), qPrintable(message));
    }

private:
    // A parcel assignment of door 1, written as rows: the clean-up's run is
    // what the test looks at.
    void addAssignment(int id, bool deleted, const QDateTime& deletedAt)
    {
        const QString created = QStringLiteral("'2024-01-01T00:00:00Z'");
        const QString at = deletedAt.isValid() ? "'" + deletedAt.toString("yyyy-MM-dd'T'hh:mm:ss'Z'") + "'"
                                               : QStringLiteral("NULL");
        m_database->exec(QStringLiteral("INSERT INTO DoorAssignment VALUES (%1, 3, 1, %2, %3, %3, %4)")
                             .arg(id)
                             .arg(deleted ? 1 : 0)
                             .arg(created, at));
        m_database->exec(QStringLiteral("INSERT INTO ParcelDoorAssignment VALUES (%1, 70)").arg(id));
    }

    // The keys left in a table, in order, as "2,3,4".
    QString ids(const QString& table)
    {
        const QString key = table == QLatin1String("DoorAssignment") ? QStringLiteral("Id")
                                                                     : QStringLiteral("RefDoorAssignmentId");
        return m_database
            ->scalar(QStringLiteral("SELECT group_concat(`%1`) FROM (SELECT `%1` FROM `%2` ORDER BY 1)")
                         .arg(key, table))
            .toString();
    }

    static QString cleanUpStatement(const TestSupport::MessageCapture& capture)
    {
        for (const QString& message : capture.messages()) {
            if (message.startsWith("[DB::QueryResult<T>::exec] SQL:") &&
                message.contains("FROM `DoorAssignment`"))
                return message;
        }
        return QStringLiteral("<no clean-up statement logged>");
    }

    // The clean-up reads no clock: its cut-off is all it is given.
    const QDateTime kNow = QDateTime(QDate(2025, 3, 10), QTime(12, 0, 0), Qt::UTC);

    std::unique_ptr<DebugEngine::Manager> m_debug;
    std::unique_ptr<TestSupport::TestDatabase> m_database;
};

QTEST_GUILESS_MAIN(tst_AutoCleanUp)
#include "tst_autocleanup.moc"
