// A process killed while it saves doors leaves a database in which every
// save is whole or absent: the door's new values, its journal entry and the
// entry's link row go together, and so do the saves of one transaction.
//
// The test runs itself again as a child that saves doors in a loop, and kills
// it with SIGKILL at random moments once it reports that it is saving. After
// each kill the file is opened as a restarted program would open it (SQLite
// rolls back what the killed process left half done) and checked.

#include "recordtestsupport.h"
#include "support/childprocess.h"

#include "db/connection.h"
#include "db/manager.h"
#include "db/records/door.h"
#include "db/transaction.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

using DB::Door;

namespace {

const char* const kChildEnv = "LOCKER_TST_CRASHCONSISTENCY_DATABASE";
const QByteArray kSavingLine = "saving\n";

// Doors 1 to 3 are saved together in one transaction, door 4 on its own
// right after.
constexpr std::array<int, 3> kBatchDoors{1, 2, 3};
constexpr int kLoneDoor = 4;

// Kills, in rounds: each round kills one child per lane, the lanes in
// parallel, each on a database file of its own that it keeps across rounds.
constexpr int kLanes = 5;
constexpr int kRounds = 6;
// The random moment of each kill, after the child reports that it is saving.
constexpr int kMaxKillDelayUs = 40000;
// Bounds for a slow machine (sanitizers, parallel tests).
constexpr int kStartMs = 30000;
// The child stops by itself after this long, should nobody kill it.
constexpr int kChildLifeMs = 60000;

std::unique_ptr<Door> newDoor(int id)
{
    auto door = Door::create();
    door->setId(id);
    door->setNumber(QString::number(id));
    door->setTemperature(DB::TemperatureType::Ambient);
    door->setSize(DB::DoorSize::Small);
    door->setPriority(0);
    return door;
}

void bump(Door& door)
{
    door.setPriority(door.getPriority() + 1);
    door.save();
}

// The child: saves the doors until it is killed. Every save of a stored door
// writes its journal entry and link row; the priority counts the saves.
int runChild(const QString& path)
{
    auto manager = DB::Manager::construct();
    manager->setDatabaseName(path);
    if (!manager->open())
        return 2;
    std::array<std::unique_ptr<Door>, 3> batch;
    for (std::size_t i = 0; i < batch.size(); ++i)
        batch[i] = Door::findByPk(kBatchDoors[i]);
    auto lone = Door::findByPk(kLoneDoor);
    for (const auto& door : batch) {
        if (!door)
            return 3;
    }
    if (!lone)
        return 3;

    std::fputs(kSavingLine.constData(), stdout);
    std::fflush(stdout);

    QElapsedTimer life;
    life.start();
    try {
        while (!life.hasExpired(kChildLifeMs)) {
            {
                DB::Transaction transaction("cc_batch");
                for (const auto& door : batch)
                    bump(*door);
                transaction.commit();
            }
            bump(*lone);
        }
    } catch (const std::exception& error) {
        // An ordinary exit, so that the test does not take it for its kill.
        std::fprintf(stderr, "save failed: %s\n", error.what());
        return 4;
    }
    return 0;
}

// Runs queries on a connection of its own, as a restarted program would.
class Observer
{
public:
    explicit Observer(const QString& path)
        : m_name(QStringLiteral("observer-") + QUuid::createUuid().toString())
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        database.setDatabaseName(path);
        m_open = database.open();
    }
    ~Observer() { QSqlDatabase::removeDatabase(m_name); }
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    bool isOpen() const { return m_open; }

    // The first column of the first row; an error text when the query fails.
    QVariant scalar(const QString& sql) const
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        if (!query.exec(sql))
            return QStringLiteral("<failed: %1>").arg(sql);
        return query.next() ? query.value(0) : QVariant();
    }

private:
    QString m_name;
    bool m_open = false;
};

// What a lane's file held after its last kill.
struct LaneProgress
{
    // Saves of the batch doors.
    qint64 batches = 0;
    // How many saves the lone door is behind them.
    qint64 lag = 0;
};

} // namespace

class TestCrashConsistency : public QObject
{
    Q_OBJECT

private slots:
    void killedWhileSavingLeavesWholeSaves();

private:
    void startChild(TestSupport::ChildProcess& child, const QString& path);
    void waitUntilSaving(TestSupport::ChildProcess& child, const QByteArray& where);
    void checkWholeSaves(const QString& path, const QByteArray& where, LaneProgress* progress);
};

void TestCrashConsistency::startChild(TestSupport::ChildProcess& child, const QString& path)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildEnv), path);
    child.setProcessEnvironment(environment);
    TestSupport::startBuiltProgram(child, QCoreApplication::applicationFilePath());
}

void TestCrashConsistency::waitUntilSaving(TestSupport::ChildProcess& child, const QByteArray& where)
{
    QVERIFY2(child.waitForStart(kStartMs), (where + ": " + child.startError().toUtf8()).constData());
    QByteArray output;
    const QDeadlineTimer deadline(kStartMs);
    while (!output.contains(kSavingLine) && !deadline.hasExpired() && child.state() == QProcess::Running) {
        child.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        output += child.readAllStandardOutput();
    }
    QVERIFY2(output.contains(kSavingLine),
             (where + ": the child never reported saving: " + child.readAllStandardError()).constData());
}

void TestCrashConsistency::checkWholeSaves(const QString& path, const QByteArray& where,
                                           LaneProgress* progress)
{
    Observer observer(path);
    QVERIFY2(observer.isOpen(), where.constData());
    const struct
    {
        const char* what;
        const char* sql;
        const char* expected;
    } checks[] = {
        {"integrity", "PRAGMA integrity_check", "ok"},
        {"journal entries without exactly one link row",
         "SELECT count(*) FROM MainJournal j "
         "WHERE (SELECT count(*) FROM MainJournalDoor l WHERE l.RefMainJournalId = j.Id) != 1",
         "0"},
        {"link rows without their journal entry",
         "SELECT count(*) FROM MainJournalDoor l "
         "WHERE NOT EXISTS (SELECT 1 FROM MainJournal j WHERE j.Id = l.RefMainJournalId)",
         "0"},
        {"journal entries without a time", "SELECT count(*) FROM MainJournal WHERE CreatedAt IS NULL", "0"},
        // Each door's priority counts its saves, and each save left one link.
        {"doors whose priority is not their number of link rows",
         "SELECT count(*) FROM Door d "
         "WHERE d.Priority != (SELECT count(*) FROM MainJournalDoor l WHERE l.RefDoorId = d.Id)",
         "0"},
        {"different priorities among the doors saved together",
         "SELECT count(DISTINCT Priority) FROM Door WHERE Id IN (1, 2, 3)", "1"},
    };
    for (const auto& check : checks) {
        const QString found = observer.scalar(QString::fromLatin1(check.sql)).toString();
        QVERIFY2(found == QLatin1String(check.expected),
                 (where + ": " + check.what + ": " + found.toUtf8() + " instead of " + check.expected)
                     .constData());
    }

    // The lone door is saved after the others, so each child leaves it as
    // far behind as it found it or one save further.
    const qint64 batched = observer.scalar("SELECT Priority FROM Door WHERE Id = 1").toLongLong();
    const qint64 lag = batched - observer.scalar("SELECT Priority FROM Door WHERE Id = 4").toLongLong();
    QVERIFY2(lag == progress->lag || lag == progress->lag + 1,
             qPrintable(QStringLiteral("%1: batch %2, lone door %3 behind, %4 before")
                            .arg(where.constData())
                            .arg(batched)
                            .arg(lag)
                            .arg(progress->lag)));
    // What was committed stays committed.
    QVERIFY2(batched >= progress->batches, where.constData());
    progress->batches = batched;
    progress->lag = lag;
}

void TestCrashConsistency::killedWhileSavingLeavesWholeSaves()
{
    QTemporaryDir lanes;
    QVERIFY(lanes.isValid());
    std::vector<QString> paths;
    {
        TestSupport::TestDatabase database;
        QVERIFY2(database.isValid(), qPrintable(database.errorString()));
        for (int id : kBatchDoors)
            newDoor(id)->save();
        newDoor(kLoneDoor)->save();
        DB::Internal::g_connection.database.close();
        for (int lane = 0; lane < kLanes; ++lane) {
            paths.push_back(lanes.filePath(QStringLiteral("lane-%1.sqlite3").arg(lane)));
            QVERIFY(QFile::copy(database.path(), paths.back()));
        }
    }

    const quint32 seed = QRandomGenerator::system()->generate();
    QRandomGenerator random(seed);
    const QByteArray context = "seed " + QByteArray::number(seed);

    int kills = 0;
    int killedMidWrite = 0;
    std::vector<LaneProgress> progress(kLanes);
    for (int round = 1; round <= kRounds; ++round) {
        std::vector<std::unique_ptr<TestSupport::ChildProcess>> children;
        for (int lane = 0; lane < kLanes; ++lane) {
            children.push_back(std::make_unique<TestSupport::ChildProcess>());
            startChild(*children.back(), paths[lane]);
        }
        for (int lane = 0; lane < kLanes; ++lane) {
            const QByteArray where =
                context + ", round " + QByteArray::number(round) + ", lane " + QByteArray::number(lane);
            TestSupport::ChildProcess& child = *children[lane];
            waitUntilSaving(child, where);
            if (QTest::currentTestFailed())
                return;
            // The moment of the kill is what the test draws at random; the
            // lanes waited for before this one have been saving for longer.
            std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(kMaxKillDelayUs)));
            QVERIFY2(child.sendSignal(SIGKILL),
                     (where + ": the child ended by itself: " + child.readAllStandardError()).constData());
            QVERIFY2(child.waitForFinished(kStartMs), where.constData());
            QVERIFY2(child.exitStatus() == QProcess::CrashExit,
                     (where + ": the child ended by itself: " + child.readAllStandardError()).constData());
            ++kills;
        }
        for (int lane = 0; lane < kLanes; ++lane) {
            const QByteArray where =
                context + ", round " + QByteArray::number(round) + ", lane " + QByteArray::number(lane);
            // A rollback journal left behind means the kill came inside a write.
            const QFileInfo journal(paths[lane] + "-journal");
            if (journal.exists() && journal.size() > 0)
                ++killedMidWrite;
            checkWholeSaves(paths[lane], where, &progress[lane]);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // The children did save: the checks did not pass on untouched files.
    qint64 saved = 0;
    for (const LaneProgress& lane : progress)
        saved += lane.batches;
    QVERIFY2(saved > 0, context.constData());
    // And kills came inside writes, which left rollback journals behind.
    QVERIFY2(killedMidWrite > 0, context.constData());
    qInfo("%d kills, %d inside a write, %lld batches saved", kills, killedMidWrite, saved);
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsSet(kChildEnv))
        return runChild(qEnvironmentVariable(kChildEnv));
    TestCrashConsistency test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashconsistency.moc"
