// The built locker-controller program left running for a while under a very
// busy week's traffic and every fault its peers and its power supply give
// it, compressed: the master announcing parcels, setting and cancelling
// their codes, hands opening and shutting doors; the board's line lost,
// boards busy, silent or slow, firmware restarts; the master dropping the
// link, resetting its events and reading slowly; the program killed with
// SIGKILL and started again. After every step the rules hold: the database
// file is sound and keeps its own rules (each row journaled, no parcel
// picked up twice), no lock pulse went out (nothing here asks for one: the
// pages are not driven, so every pulse would be one without a request),
// every journal row reached the master at most once (and, at the end,
// exactly once), and the program's memory and open files stay within
// bounds of what it held after its warm-up. It ends with a table.
//
//     SOAK_SECONDS=600 SOAK_SEED=1234 tst_soak
//
// SOAK_SECONDS defaults to 600; the seed, drawn when SOAK_SEED is not set,
// is printed at the start and with every failure: the same seed replays the
// same sequence of steps and durations (the program's own timing may differ).

#include "boardline.h"
#include "lockerledger.h"
#include "lockerprocess.h"
#include "masterpeer.h"

#include "support/testdatabase.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Bound of a wait for the program or its peers: only a step that never
// comes reaches it.
constexpr int kWait = 60000;
// The doors of the demo data hang on boards 1 to 6.
constexpr int kBoards = 6;
const QString kSerialCode = QStringLiteral("SOAK-LOCKER-1");

// Time a freshly started program is given to reach its working size
// (caches of its pages, the record layer, the master link's buffers)
// before its memory and open files are held to bounds.
constexpr qint64 kWarmUpMs = 20000;
// Growth allowed after warm-up: a fifth of the warm size, at least 8 MiB,
// for what the allocator keeps back and a push batch in flight.
constexpr qint64 kRssSlackKiB = 8 * 1024;
// The master's link and the board's port come and go under the faults:
// a few descriptors more than the warm count, never a steady climb.
constexpr int kFdSlack = 6;

qint64 env(const char* name, qint64 fallback)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok ? value : fallback;
}

// What /proc says of a process: resident memory (KiB) and open descriptors.
struct Usage
{
    qint64 rssKiB = -1;
    int fds = -1;
};

Usage usageOf(qint64 pid)
{
    Usage usage;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                usage.rssKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    if (fds.exists())
        usage.fds = int(fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
    return usage;
}

} // namespace

class TestSoak : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void soak();

private:
    struct Step
    {
        const char* name;
        bool fault;
        int weight;
        std::function<void()> run;
    };

    QStringList arguments() const;
    void startProgram();
    void killAndRestart();
    bool call(const QString& method, const QJsonValue& params, QJsonValue* result = nullptr);
    QString fail(const QString& what) const;
    void checkRules(const char* after);
    void settle();
    void printTable(qint64 elapsedMs);

    // ---- flows
    void announceParcel();
    void setCode();
    void cancelParcel();
    void handOnDoor();
    // ---- faults
    void loseLine();
    void boardBusy();
    void firmwareReset();
    void boardSilent();
    void boardSlow();
    void dropMaster();
    void resetEvents();
    void masterReadsSlowly();

    int pause(int fromMs, int toMs) { return fromMs + int(m_random.bounded(toMs - fromMs + 1)); }

    quint32 m_seed = 0;
    QRandomGenerator m_random;
    QTemporaryDir m_dir;
    BoardLine m_line;
    MasterPeer m_peer;
    std::optional<LockerProcess> m_locker;
    std::unique_ptr<LockerLedger> m_ledger;
    std::vector<Step> m_plan;

    QList<int> m_parcels; // announced, by parcel id
    int m_nextParcel = 5000;
    QHash<QString, int> m_counts; // per step name
    int m_steps = 0;
    int m_kills = 0;
    qint64 m_longestCallMs = 0;
    qint64 m_peakRssKiB = 0;
    int m_peakFds = 0;
    // This incarnation of the program: when it was in operation, and its
    // usage at the end of its warm-up (unset before).
    QElapsedTimer m_incarnation;
    Usage m_warm;
};

QString TestSoak::fail(const QString& what) const
{
    return QStringLiteral("soak seed %1 (replay: SOAK_SEED=%1), step %2: %3%4")
        .arg(m_seed)
        .arg(m_steps)
        .arg(what, m_locker && !m_locker->isRunning() ? QStringLiteral(" (the program has ended)") : QString());
}

QStringList TestSoak::arguments() const
{
    return {"--serial-code", kSerialCode,
            "--database",    m_dir.filePath("locker.sqlite3"),
            "--hmi-port",    m_line.path(),
            "--master-host", m_peer.master.host(),
            "--master-port", QString::number(m_peer.master.port()),
            "--master-ssl",  "n"};
}

void TestSoak::initTestCase()
{
    m_seed = quint32(env("SOAK_SEED", QRandomGenerator::system()->generate()));
    m_random.seed(m_seed);
    std::printf("soak: seed %u (replay with SOAK_SEED=%u)\n", m_seed, m_seed);
    std::fflush(stdout);

    QVERIFY2(m_peer.master.isValid(), qPrintable(m_peer.master.failures().join('\n')));
    const QString database = m_dir.filePath("locker.sqlite3");
    QString error;
    QVERIFY2(TestSupport::createDatabaseFile(database, &error), qPrintable(error));
    QProcess seeder;
    seeder.setWorkingDirectory(m_dir.path());
    seeder.start(QStringLiteral(SEED_DEMO), {"--database", database});
    QVERIFY(seeder.waitForFinished(120000));
    QCOMPARE(seeder.exitCode(), 0);
    m_ledger = std::make_unique<LockerLedger>(database);
    m_line.bringBack();
    startProgram();
}

void TestSoak::startProgram()
{
    m_locker.emplace();
    // Under AddressSanitizer freed memory waits in a quarantine of up to
    // 256 MiB before reuse, which would read as growth: a small one keeps
    // the resident size the program's own.
    QString asan = m_locker->environment().value(QStringLiteral("ASAN_OPTIONS"));
    m_locker->setEnvironment(QStringLiteral("ASAN_OPTIONS"),
                             (asan.isEmpty() ? QString() : asan + ':') + QStringLiteral("quarantine_size_mb=8"));
    m_locker->start(arguments());
    QVERIFY2(m_peer.operate(kWait), qPrintable(fail("the program did not come into operation\n" + m_locker->log())));
    m_incarnation.start();
    m_warm = Usage();
}

// A call of the master's; its round trip is the program's event loop
// answering, so the longest one bounds the longest stall seen.
bool TestSoak::call(const QString& method, const QJsonValue& params, QJsonValue* result)
{
    QElapsedTimer clock;
    clock.start();
    const QJsonObject reply = m_peer.master.callAndWait(method, params, kWait);
    if (!reply.contains(QStringLiteral("result")))
        return false;
    m_longestCallMs = std::max(m_longestCallMs, clock.elapsed());
    if (result)
        *result = reply.value(QStringLiteral("result"));
    return true;
}

// ---- flows -----------------------------------------------------------------

// The master announces a parcel for pickup.
void TestSoak::announceParcel()
{
    const int parcel = m_nextParcel++;
    const QJsonObject params{{"ParcelId", parcel},
                             {"Number", QStringLiteral("SOAK-%1").arg(parcel)},
                             {"PaymentStatus", "Paid"},
                             {"PaymentAmount", QJsonValue()}};
    QJsonValue id;
    QVERIFY2(call("ParcelManager::new_parcel_pickup", params, &id) && id.toInt() > 0,
             qPrintable(fail("the announcement was not answered with the pickup")));
    m_parcels << parcel;
}

// The master sets (or clears) the one-time code of an announced parcel.
void TestSoak::setCode()
{
    if (m_parcels.isEmpty())
        return announceParcel();
    const int parcel = m_parcels.at(int(m_random.bounded(m_parcels.size())));
    QJsonValue otp;
    if (m_random.bounded(4) != 0) {
        QCryptographicHash digest(QCryptographicHash::Sha512);
        digest.addData(QByteArray::number(m_random.generate()));
        otp = QString::fromLatin1(digest.result().toBase64());
    }
    QVERIFY2(call("ParcelManager::update_parcel", QJsonObject{{"Parcel", QJsonObject{{"Id", parcel}}}, {"OTP", otp}}),
             qPrintable(fail("the code was not set")));
}

// The master withdraws an announced parcel.
void TestSoak::cancelParcel()
{
    if (m_parcels.isEmpty())
        return announceParcel();
    const int parcel = m_parcels.takeAt(int(m_random.bounded(m_parcels.size())));
    QJsonValue answer;
    QVERIFY2(call("ParcelManager::try_cancel_parcel", QJsonObject{{"Parcel", QJsonObject{{"Id", parcel}}}}, &answer),
             qPrintable(fail("the withdrawal was not answered")));
    QVERIFY2(answer.toString() == QLatin1String("OK"),
             qPrintable(fail("parcel without doors not withdrawn: " + answer.toString())));
}

// Someone opens a door by hand (a bolt forced, a door left unlatched) and
// shuts it again a moment later.
void TestSoak::handOnDoor()
{
    const int board = 1 + int(m_random.bounded(kBoards));
    m_line.openByHand(board);
    // Pacing of the flow, not a wait for the program.
    QTest::qWait(pause(200, 3000));
    m_line.closeByHand(board);
}

// ---- faults ----------------------------------------------------------------

void TestSoak::loseLine()
{
    m_line.hangUp();
    QTest::qWait(pause(500, 6000));
    m_line.bringBack();
}

void TestSoak::boardBusy()
{
    m_line.answerBusy(1 + int(m_random.bounded(kBoards)), std::chrono::milliseconds(pause(500, 3000)));
}

void TestSoak::firmwareReset()
{
    m_line.firmwareReset();
}

void TestSoak::boardSilent()
{
    m_line.dropReplies(true);
    QTest::qWait(pause(300, 3000));
    m_line.dropReplies(false);
}

void TestSoak::boardSlow()
{
    m_line.holdReplies(true);
    QTest::qWait(pause(100, 1500));
    m_line.holdReplies(false);
}

void TestSoak::dropMaster()
{
    m_peer.master.dropLink();
    QVERIFY2(m_peer.operate(kWait), qPrintable(fail("the master link did not come back")));
}

// The master empties its events and sets their sequence anew.
void TestSoak::resetEvents()
{
    QVERIFY2(call("EventsManager::do_init_reset", QJsonValue(1000 + m_nextParcel)),
             qPrintable(fail("the events reset was not answered")));
    m_peer.forgetEvents();
}

// The master takes its time over the event pushes, then answers each.
void TestSoak::masterReadsSlowly()
{
    const int before = m_peer.master.requestsFor(MasterPeer::kEvents).size();
    m_peer.master.hold(MasterPeer::kEvents);
    m_line.openByHand(1 + int(m_random.bounded(kBoards)));
    QTest::qWait(pause(500, 4000));
    for (const TestSupport::TestMaster::Request& push : m_peer.master.requestsFor(MasterPeer::kEvents).mid(before))
        m_peer.master.release(MasterPeer::kEvents, m_peer.storeEvents(push.params));
    m_peer.answerAll();
    for (int board = 1; board <= kBoards; ++board)
        m_line.closeByHand(board);
}

void TestSoak::killAndRestart()
{
    ++m_kills;
    m_locker->terminate(SIGKILL, kWait);
    startProgram();
}

// ---- the rules -------------------------------------------------------------

void TestSoak::checkRules(const char* after)
{
    const QString step = QString::fromLatin1(after);
    QVERIFY2(m_locker->isRunning(), qPrintable(fail(step + ": the program ended\n" + m_locker->log())));
    QVERIFY2(!m_locker->sanitizerReported(), qPrintable(fail(step + "\n" + m_locker->log())));
    const QStringList broken = m_ledger->brokenRules();
    QVERIFY2(broken.isEmpty(), qPrintable(fail(step + ": " + broken.join("; "))));
    QVERIFY2(m_line.allPulses() == 0,
             qPrintable(fail(step + QStringLiteral(": %1 lock pulses, none asked for").arg(m_line.allPulses()))));
    QStringList twice;
    const QHash<qint64, int> journal = m_peer.journal();
    for (auto it = journal.begin(); it != journal.end(); ++it) {
        if (it.value() > 1)
            twice << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
    }
    QVERIFY2(twice.isEmpty(), qPrintable(fail(step + ": journal rows pushed again: " + twice.join(", "))));

    const Usage now = usageOf(m_locker->processId());
    QVERIFY2(now.rssKiB > 0 && now.fds > 0, qPrintable(fail(step + ": /proc of the program unreadable")));
    m_peakRssKiB = std::max(m_peakRssKiB, now.rssKiB);
    m_peakFds = std::max(m_peakFds, now.fds);
    if (m_incarnation.elapsed() < kWarmUpMs)
        return;
    if (m_warm.rssKiB < 0) {
        m_warm = now;
        return;
    }
    const qint64 rssBound = m_warm.rssKiB + std::max(kRssSlackKiB, m_warm.rssKiB / 5);
    QVERIFY2(now.rssKiB <= rssBound,
             qPrintable(fail(step + QStringLiteral(": resident memory %1 KiB, warm %2 KiB, bound %3 KiB")
                                        .arg(now.rssKiB)
                                        .arg(m_warm.rssKiB)
                                        .arg(rssBound))));
    QVERIFY2(now.fds <= m_warm.fds + kFdSlack,
             qPrintable(fail(step + QStringLiteral(": %1 open files, warm %2").arg(now.fds).arg(m_warm.fds))));
}

// The faults over, every journal row the database holds reaches the
// master, each once.
void TestSoak::settle()
{
    m_line.dropReplies(false);
    m_line.holdReplies(false);
    if (!m_line.isUp())
        m_line.bringBack();
    const auto missing = [this] {
        QStringList ids;
        const QHash<qint64, int> journal = m_peer.journal();
        for (const QVariant& id : m_ledger->journalIds()) {
            if (journal.value(id.toLongLong()) != 1)
                ids << id.toString();
        }
        return ids;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(missing().isEmpty(),
                              qPrintable(fail("journal rows not pushed exactly once: " + missing().join(", "))), kWait);
}

void TestSoak::printTable(qint64 elapsedMs)
{
    const auto row = [](const QString& what, const QString& value) {
        std::printf("soak: %-34s %s\n", qPrintable(what), qPrintable(value));
    };
    std::printf("soak: ---- seed %u, %.0f s ----\n", m_seed, elapsedMs / 1000.0);
    int flows = 0;
    int faults = 0;
    for (const Step& step : m_plan) {
        const int count = m_counts.value(QString::fromLatin1(step.name));
        row(QString::fromLatin1(step.name), QString::number(count));
        (step.fault ? faults : flows) += count;
    }
    row("flows run", QString::number(flows));
    row("faults run (incl. kill -9)", QString::number(faults));
    row("kill -9 and restart", QString::number(m_kills));
    row("lock pulses sent", QString::number(m_line.allPulses()));
    row("journal rows pushed", QString::number(m_peer.journal().size()));
    row("events pushed (since last reset)", QString::number(m_peer.events().size()));
    // A push cut off by SIGKILL before the program marked it sent is pushed
    // again after the restart: the master keeps events by their id.
    row("events pushed again", QString::number(m_peer.repeated().filter(QStringLiteral("event")).size()));
    row("peak resident memory", QStringLiteral("%1 MiB").arg(m_peakRssKiB / 1024.0, 0, 'f', 1));
    row("peak open files", QString::number(m_peakFds));
    row("longest event-loop stall (call RTT)", QStringLiteral("%1 ms").arg(m_longestCallMs));
    std::fflush(stdout);
}

void TestSoak::soak()
{
    const qint64 seconds = env("SOAK_SECONDS", 600);
    m_plan = {
        {"flow: parcel announced", false, 30, [this] { announceParcel(); }},
        {"flow: code set or cleared", false, 25, [this] { setCode(); }},
        {"flow: parcel withdrawn", false, 12, [this] { cancelParcel(); }},
        {"flow: door opened by hand", false, 15, [this] { handOnDoor(); }},
        {"fault: line lost and back", true, 2, [this] { loseLine(); }},
        {"fault: board busy", true, 3, [this] { boardBusy(); }},
        {"fault: firmware reset", true, 2, [this] { firmwareReset(); }},
        {"fault: board silent", true, 2, [this] { boardSilent(); }},
        {"fault: board slow", true, 2, [this] { boardSlow(); }},
        {"fault: master link dropped", true, 2, [this] { dropMaster(); }},
        {"fault: master resets events", true, 1, [this] { resetEvents(); }},
        {"fault: master reads slowly", true, 2, [this] { masterReadsSlowly(); }},
        {"fault: kill -9 and restart", true, 1, [this] { killAndRestart(); }},
    };
    int total = 0;
    for (const Step& step : m_plan)
        total += step.weight;

    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        int pick = int(m_random.bounded(total));
        const Step* step = &m_plan.front();
        for (const Step& candidate : m_plan) {
            if (pick < candidate.weight) {
                step = &candidate;
                break;
            }
            pick -= candidate.weight;
        }
        ++m_steps;
        ++m_counts[QString::fromLatin1(step->name)];
        step->run();
        if (QTest::currentTestFailed())
            return printTable(clock.elapsed());
        checkRules(step->name);
        if (QTest::currentTestFailed())
            return printTable(clock.elapsed());
    }
    settle();
    printTable(clock.elapsed());
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_locker->terminate(), 0);
}

int main(int argc, char** argv)
{
    // The soak function runs for SOAK_SECONDS and then lets the journal
    // settle: Qt Test's own five-minute bound on a test function would cut
    // every long run short. Ten minutes beyond the run are left for the
    // settling and a last restart.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number((env("SOAK_SECONDS", 600) + 600) * 1000));
    QCoreApplication application(argc, argv);
    TestSoak test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_soak.moc"
