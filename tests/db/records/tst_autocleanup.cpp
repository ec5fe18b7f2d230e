// The database manager's clean-up of old soft-deleted door assignments, with
// the record layer's body installed, on a database made from the generated
// schema.

#include "recordtestsupport.h"

#include "db/keyvalue.h"
#include "db/manager.h"
#include "db/records/cleanup.h"
#include "db/records/doorassignment.h"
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

        const QDateTime now = QDateTime::currentDateTimeUtc();
        addAssignment(1, true, now.addDays(-31));  // old enough
        addAssignment(2, true, now.addDays(-29));  // too young
        addAssignment(3, false, now.addDays(-40)); // not deleted
        addAssignment(4, true, QDateTime());       // deleted without a time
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

    // Until the parcel kind (ParcelDoorAssignment) is described, door
    // assignment rows are invisible to the record layer: the clean-up runs
    // its query and removes nothing. When the kind arrives, row 1 (and only
    // row 1) must go here.
    void rowsOfUndescribedKindsStay()
    {
        DB::Manager::instance().autoCleanUp(QDateTime::currentDateTimeUtc().addDays(-30));
        QCOMPARE(RecordTest::count(*m_database, "DoorAssignment"), 4LL);
        QVERIFY(!DB::DoorAssignment::findByPk(1, DB::Flag::IncludeDeleted));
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

        const QString cutoffText =
            QDateTime::currentDateTimeUtc().addDays(-30).toString("yyyy-MM-dd"); // date part suffices
        const QString line = cleanUpStatement(capture);
        QVERIFY2(line.contains("`DeletedAt` < '" + cutoffText + "T"), qPrintable(line));
        for (const QString& message : capture.messages())
            QVERIFY2(!message.startsWith("[DB::Manager]"), qPrintable(message));
    }

private:
    void addAssignment(int id, bool deleted, const QDateTime& deletedAt)
    {
        const QString created = QStringLiteral("'2026-01-01T00:00:00Z'");
        const QString at = deletedAt.isValid() ? "'" + deletedAt.toString("yyyy-MM-dd'T'hh:mm:ss'Z'") + "'"
                                               : QStringLiteral("NULL");
        m_database->exec(QStringLiteral("INSERT INTO DoorAssignment VALUES (%1, 3, 1, %2, %3, %3, %4)")
                             .arg(id)
                             .arg(deleted ? 1 : 0)
                             .arg(created, at));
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

    std::unique_ptr<DebugEngine::Manager> m_debug;
    std::unique_ptr<TestSupport::TestDatabase> m_database;
};

QTEST_GUILESS_MAIN(tst_AutoCleanUp)
#include "tst_autocleanup.moc"
