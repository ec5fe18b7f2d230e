// The built locker-controller program left running for a while under a very
// busy week's traffic and every fault its peers and its power supply give
// it, compressed: the master announcing parcels, setting and cancelling
// their codes; customers depositing announced parcels and picking them up
// with the code they were sent, scanned; couriers collecting parcels;
// maintenance opening doors; people leaving pages alone until they time
// out; hands opening and shutting doors; the board's line lost, boards busy,
// silent or slow, locks slow to answer and to open, firmware restarts; the
// master dropping the link, resetting its events and reading slowly; the
// program killed with SIGKILL, also in the middle of a customer's visit,
// and started again.
//
// The program draws on an X server of its own and is touched there, at the
// places its pages show on the large (1280 x 800) or the small (800 x 480)
// screen; each incarnation takes the other size. The soak sees it only as
// an outsider does: captures of the screen, the log, the database file,
// the board's line and the master's end of the link.
//
// After every step the rules hold: the database is sound and keeps its own
// rules (each row journaled, no parcel picked up twice, what each master
// call did is stored); no lock pulse without an opening asked for that
// door; each opening asked fired the door's locks once when it opened (a
// further try only when the board's answers made one due), never told a
// door opened that the line holds shut with no pulse since it was asked,
// and the screen said what happened; a door forced open switched the alarm
// relay on; every journal row, event and temperature reading reached the
// master at most once (a repeat is excused only for a push in flight when
// the soak killed the program) and, at the end, exactly once; the program's
// memory and open files stay within bounds of what it held after its
// warm-up. It ends with a table, whose fault counts must all be zero.
//
//     SOAK_SECONDS=600 SOAK_SEED=1234 tst_soak
//
// SOAK_SECONDS defaults to 600; the seed, drawn when SOAK_SEED is not set,
// is printed at the start and with every failure: the same seed replays the
// same sequence of steps and durations (the program's own timing may
// differ). SOAK_CAPTURES names a folder where each page learnt, and the
// screen when a page the soak waits for does not show, are saved with the
// program's log; SOAK_VERBOSE names each step as it starts.

#include "boardthread.h"
#include "lockerledger.h"
#include "lockerprocess.h"
#include "masterpeer.h"
#include "xscreen.h"

#include "support/input/eventfifo.h"
#include "support/testdatabase.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <limits>
#include <linux/input.h>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Bound of a wait for the program or its peers: only a step that never
// comes reaches it.
constexpr int kWait = 60000;
// The doors of the demo data, door n on locker board n.
constexpr int kBoards = 6;
const QString kSerialCode = QStringLiteral("SOAK-LOCKER-1");

// The demo data's accounts and salt (tools/seed-demo).
const char kOtpSalt[] = "demo-otp-salt";
const char kCourierNumber[] = "101";
const char kCourierPin[] = "2468";
const char kMaintenancePin[] = "9876";

// Time a freshly started program is given to reach its working size
// (caches of its pages, the record layer, the master link's buffers)
// before its memory and open files are held to bounds.
constexpr qint64 kWarmUpMs = 20000;
// Growth allowed after warm-up: a fifth of the warm size, at least 8 MiB,
// for what the allocator keeps back and a push batch in flight.
constexpr qint64 kRssSlackKiB = 8 * 1024;
// A master's call leaves nothing behind once the program is warm: the
// resident memory it adds, at the median of the calls made, stays under
// this. The bounds above hold one incarnation, which a kill -9 ends every
// minute or so, too soon for a leak of a call's worth to outgrow them; the
// calls' own growth adds up over the whole run. The median, of at least
// kCallSample calls, leaves out a call that happened to meet the program's
// other work growing (a page built, a push batch).
constexpr qint64 kCallGrowthKiB = 256;
constexpr int kCallSample = 5;
// The master's link and the board's port come and go under the faults:
// a few descriptors more than the warm count, never a steady climb.
constexpr int kFdSlack = 6;

// The page time-out of the theme's defaults, and what the soak allows
// beyond it for the fade back and a loaded machine.
constexpr int kPageTimeoutMs = 10000;
constexpr int kPageTimeoutSlackMs = 8000;

// A door forced open switches the alarm relay on within this bound: a reed
// poll and the relay request's turn on the line.
constexpr int kAlarmBoundMs = 5000;

// The program's timing as the board's line sees it, at its defaults: the
// command processor gives up on a command (a lock's, a reed read) 500 ms
// after sending it; a door's re-read of its reeds runs 250 ms
// (door.get_check_time) and its open time-out 500 ms
// (door.assumed_closed_time) after its lock's answer. Each runs on a coarse
// timer, which may fire up to 5% early.
constexpr qint64 kCommandTimeoutMs = 500;
constexpr qint64 kRereadMs = 250;
constexpr qint64 kOpenTimeoutMs = 500;
qint64 earliest(qint64 ms)
{
    return ms - ms / 20;
}
// An answer written to the program this soon after its frame came in time:
// the processor's time-out, as early as it may fire, less 25 ms for the
// frame's and the answer's way through the line and the two event loops.
// An answer written later may have come after the program gave up on it.
constexpr qint64 kAnsweredInTimeMs = kCommandTimeoutMs - kCommandTimeoutMs / 20 - 25;

// A journal row, event or temperature reading reaches the master within
// this bound of being stored, or of the link coming into operation after:
// the pushes start a tenth of a second (the journal) or a second (events,
// readings) after the commit and run one after another, and a link back
// after an outage has a backlog of a few dozen rows.
constexpr qint64 kPushBoundMs = 30000;
// The wait of the events' and readings' pushes after a push that failed.
constexpr qint64 kPushRetryMs = 60000;

// The stored parcel states (ParcelPickupState).
enum ParcelState { New = 1, Loading = 2, Ready = 3, Deleted = 5, Finished = 6, PickedUp = 7, PickedUpError = 8 };

qint64 env(const char* name, qint64 fallback)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok ? value : fallback;
}

// The last lines of a log.
QStringList tail(const QStringList& lines, int count)
{
    return lines.mid(std::max(0, int(lines.size()) - count));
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

// Where a finger touches to reach something a page shows, on the large
// screen and on the small one: the middle of the item, as the pages lay
// it out with the demo data's six doors.
struct Spot
{
    const char* name;
    QPoint large;
    QPoint small;
};

const Spot kSpots[] = {
    // The greeting: anywhere but its buttons starts a visit; the courier's
    // entrance, a tap or a long press for maintenance.
    {"greeting: start", {1000, 250}, {650, 200}},
    {"greeting: courier", {67, 67}, {67, 67}},
    // The close button of every page, where the login page's larger one
    // also lies.
    {"close", {60, 60}, {45, 45}},
    {"client menu: deposit", {325, 512}, {205, 295}},
    {"client menu: pickup", {955, 512}, {595, 295}},
    {"courier login: pin", {777, 455}, {494, 277}},
    {"courier login: confirm", {777, 545}, {494, 337}},
    {"maintenance login: confirm", {777, 505}, {494, 309}},
    {"search: confirm", {916, 545}, {567, 352}},
    // The door-kind buttons of the deposit, one kind per demo door.
    {"deposit: door 1", {451, 270}, {315, 176}},
    {"deposit: door 2", {661, 270}, {442, 176}},
    {"deposit: door 3", {871, 270}, {568, 176}},
    {"deposit: door 4", {1081, 270}, {695, 176}},
    {"deposit: door 5", {661, 385}, {442, 256}},
    {"deposit: door 6", {661, 500}, {442, 336}},
    {"deposit: accept", {722, 585}, {452, 358}},
    // The accept button of a question (pickup, collection) and of a message.
    {"question: accept", {722, 563}, {452, 343}},
    {"message: accept", {1200, 740}, {730, 430}},
    {"courier menu: collect", {1040, 464}, {650, 265}},
    {"collect menu: keyboard", {490, 440}, {299, 266}},
    // The first door of each temperature class's row.
    {"collect: ambient door", {415, 345}, {295, 213}},
    {"collect: cooled door", {415, 445}, {295, 278}},
    {"collect: frozen door", {415, 545}, {295, 343}},
    {"collect: finish", {1200, 740}, {745, 445}},
    {"maintenance menu: open doors", {240, 464}, {150, 275}},
    // The cabinet's drawing of the demo layout.
    {"cabinet: door 1", {226, 239}, {146, 159}},
    {"cabinet: door 2", {226, 384}, {146, 239}},
    {"cabinet: door 3", {226, 626}, {146, 372}},
    {"cabinet: door 4", {640, 384}, {400, 239}},
    {"cabinet: door 5", {640, 675}, {400, 398}},
    {"cabinet: door 6", {1053, 287}, {653, 186}},
};

// The keys of a keypad (the courier's and maintenance's login, the parcel
// search): the middle of key 1, and the step from one key to the next.
struct Keypad
{
    QPoint firstLarge;
    QPoint firstSmall;
    int stepLarge;
    int stepSmall;
};
const Keypad kLoginKeypad{{304, 309}, {161, 171}, 104, 74};
const Keypad kSearchKeypad{{304, 309}, {161, 171}, 104, 74};

// The temperature class of each demo door, for the row it is listed in
// when a courier collects it.
const char* const kDoorRow[kBoards + 1] = {"", "ambient", "ambient", "ambient", "ambient", "cooled", "frozen"};

// The code the master sends a customer, as the master stores its digest:
// SHA-512 of the code followed by the locker's salt, base64.
QString otpDigest(const QString& code)
{
    QCryptographicHash digest(QCryptographicHash::Sha512);
    digest.addData(code.toLatin1());
    digest.addData(kOtpSalt);
    return QString::fromLatin1(digest.result().toBase64());
}

// What a comparison that failed found.
template <typename Actual, typename Expected>
QString compared(const char* what, const Actual& actual, const Expected& expected)
{
    QString text;
    QDebug(&text).nospace() << what << " is " << actual << ", not " << expected;
    return text;
}

} // namespace

// Qt Test's checks, printing with what failed the seed and the step (the
// soak's fail()), and the check as written. A comparison evaluates its
// actual value again for the message.
#define SOAK_VERIFY(condition)                                                                                     \
    do {                                                                                                           \
        if (!QTest::qVerify(static_cast<bool>(condition), #condition,                                              \
                            qPrintable(fail(QStringLiteral(#condition " is false"))), __FILE__, __LINE__))         \
            return;                                                                                                \
    } while (false)
#define SOAK_COMPARE(actual, expected)                                                                             \
    do {                                                                                                           \
        if (!QTest::qVerify((actual) == (expected), #actual " == " #expected,                                     \
                            qPrintable(fail(compared(#actual, actual, expected))), __FILE__, __LINE__))            \
            return;                                                                                                \
    } while (false)
#define SOAK_TRY_COMPARE(actual, expected, timeout)                                                                \
    QTRY_VERIFY2_WITH_TIMEOUT((actual) == (expected), qPrintable(fail(compared(#actual, actual, expected))), timeout)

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

    // A parcel as the soak knows it: announced by the master, then perhaps
    // deposited behind a door, given a code, picked up, collected or
    // withdrawn.
    struct Parcel
    {
        int id = 0;
        QString number;
        QString code; // empty: none set
        int door = 0;
        int state = New;
        // Holds a door of a deposit cut short: left out of the visits.
        bool aside = false;
    };

    // An opening asked for a door by a touch, from the touch until the
    // soak saw its outcome and the door shut again (or the program died).
    struct Opening
    {
        int board = 0;
        qint64 from = 0;
        qint64 to = -1;
        QString outcome; // "opened", "failed", "killed", or empty while it stands
        QString fault;   // what the soak did to the line or the master as it was asked
        int logFrom = 0;    // the program's log from the touch on
        int accessRows = 0; // the door's access-log rows before the touch
    };

    // A fault drawn for a customer's visit, injected as its door is asked.
    enum class Midflow { None, Kill, LineLost, Busy, FirmwareReset, MasterDropped };

    QStringList arguments() const;
    void startProgram();
    void killAndRestart();
    void excusePushesInFlight();
    bool call(const QString& method, const QJsonValue& params, QJsonValue* result = nullptr);
    bool operateLink();
    QString fail(const QString& what) const;
    qint64 callGrowthKiB() const;
    void checkRules(const char* after);
    void checkOpenings(const QString& step);
    // A lock command as the line saw it: its first frame and its last
    // re-send (indices of the line's frames), and how many frames it took.
    struct Command
    {
        int first = 0;
        int last = 0;
        int frames = 0;
    };
    QList<Command> commandsOf(int board, const QList<BoardLine::Frame>& frames, const Opening& opening) const;
    QString undueTry(int board, const QList<BoardLine::Frame>& frames, const Opening& opening);
    QString openedUnseen(int board);
    void checkPushes(const QString& step);
    void settle();
    void printTable(qint64 elapsedMs);

    // ---- the screen
    bool large() const { return m_size == 1; }
    QPoint spot(const QString& name) const;
    QPoint key(const Keypad& keypad, QChar digit) const;
    void touch(const QString& spotName);
    void typeOn(const Keypad& keypad, const QString& digits);
    bool waitForPage(const QString& page, int timeoutMs = kWait);
    bool waitForMark(const QString& page, const ScreenPrint& unmarked);
    ScreenPrint printNow();
    ScreenPrint stablePrint(int timeoutMs, int stillMs = 250);
    // The page a print is nearest to, and how far the next page lies.
    struct Match
    {
        QString page;
        int distance = 0;
        int next = 0;
        bool shows(const QString& name) const;
    };
    Match recognise(const ScreenPrint& print) const;
    QString saveScreen(const QString& tag);
    bool backToGreeting();

    // ---- the customers' visits
    int freeDoor();
    Parcel* parcelIn(int state, bool withCode = false);
    Parcel* parcelIn(const QList<int>& states, bool withCode = false);
    Midflow drawMidflow();
    void beginOpening(int board);
    bool failedSince(int board);
    void endOpenings(const QString& outcome);
    void injectMidflow(Midflow fault, int board);
    void depositCutShort(Parcel& parcel);
    bool askForDoor(int board, const QString& spotName);
    bool waitUntilTold(int board);
    bool waitForOutcome(int board, const QString& openPage, bool* opened);
    bool shutDoor(int board);
    void deposit();
    void pickup();
    void collect();
    void maintenance();
    void pageTimeout();

    // ---- the master's calls
    void announceParcel();
    void setCode();
    void setCodeOf(Parcel& parcel, bool set);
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
    // The pace of each door's lock, drawn apart from the steps so that a
    // seed's steps and durations stay what they were.
    QRandomGenerator m_lockPace;
    int m_slowLocks = 0;
    // Context of the soak's own timers (a line brought back later).
    QObject m_timers;
    QTemporaryDir m_dir;
    // The boards answer from a thread of their own, so that the soak's own
    // work (captures compared, the database read) never holds an answer
    // back: the line's times are the boards'.
    BoardThread m_line{m_dir.filePath(QStringLiteral("hmi"))};
    MasterPeer m_peer;
    TestSupport::EventFifo m_scanner;
    XScreen m_screen;
    std::optional<LockerProcess> m_locker;
    std::unique_ptr<LockerLedger> m_ledger;
    std::vector<Step> m_plan;

    // The screen size of this incarnation (the theme's size: 1 large, 2
    // small), and the prints of each page seen at each size.
    int m_size = 1;
    QHash<QString, QList<ScreenPrint>> m_pages[3];
    // The page shown before the touch that leads to the next: a page seen
    // for the first time must differ from it by a page's worth.
    ScreenPrint m_before;
    // The farthest a page was recognised from its looks.
    int m_farthestLook = 0;
    QString m_farthestLookOf;

    QMap<int, Parcel> m_parcels; // by parcel id
    int m_nextParcel = 5000;
    QSet<QString> m_codes;
    QList<Opening> m_openings;
    int m_logMark = 0;
    QHash<QString, int> m_counts; // per step name
    QHash<QString, int> m_outcomes; // per "flow: outcome"
    int m_steps = 0;
    // SOAK_VERBOSE: each step named as it starts.
    const bool m_verbose = qEnvironmentVariableIsSet("SOAK_VERBOSE");
    int m_kills = 0;
    int m_midflowKills = 0;
    int m_forcedOpenings = 0;
    int m_alarmsSeen = 0;
    int m_timeouts = 0;
    qint64 m_longestCallMs = 0;
    int m_masterCalls = 0;
    // The resident memory each master's call to a warm program added.
    QVector<qint64> m_callGrowthKiB;
    qint64 m_peakRssKiB = 0;
    int m_peakFds = 0;
    // Pushes the master took whose answer the program had not yet stored
    // when the soak killed it or dropped its link: each may arrive once more.
    QSet<qint64> m_excusedEvents;
    QSet<qint64> m_excusedTemperatures;
    // When the soak first saw each journal row, event and temperature
    // reading stored (ms of the line's clock), and since when the master's
    // link has been in operation (-1: not now).
    QHash<qint64, qint64> m_journalSeen;
    QHash<qint64, qint64> m_eventSeen;
    QHash<qint64, qint64> m_readingSeen;
    qint64 m_linkSince = -1;
    // This incarnation of the program: when it was in operation, and its
    // usage at the end of its warm-up (unset before).
    QElapsedTimer m_incarnation;
    Usage m_warm;
};

QString TestSoak::fail(const QString& what) const
{
    return QStringLiteral("soak seed %1 (replay: SOAK_SEED=%1), step %2, %3 screen: %4%5")
        .arg(m_seed)
        .arg(m_steps)
        .arg(large() ? QStringLiteral("large") : QStringLiteral("small"))
        .arg(what, m_locker && !m_locker->isRunning() ? QStringLiteral(" (the program has ended)") : QString());
}

QStringList TestSoak::arguments() const
{
    return {"--serial-code",     kSerialCode,
            "--database",        m_dir.filePath("locker.sqlite3"),
            "--hmi-port",        m_line.path(),
            "--master-host",     m_peer.master.host(),
            "--master-port",     QString::number(m_peer.master.port()),
            "--master-ssl",      "n",
            "--barcode-scanner", m_scanner.path()};
}

void TestSoak::initTestCase()
{
    m_seed = quint32(env("SOAK_SEED", QRandomGenerator::system()->generate()));
    m_random.seed(m_seed);
    m_lockPace.seed(m_seed ^ 0x10c4u);
    std::printf("soak: seed %u (replay with SOAK_SEED=%u)\n", m_seed, m_seed);
    std::fflush(stdout);

    QVERIFY2(m_peer.master.isValid(), qPrintable(fail(m_peer.master.failures().join('\n'))));
    const QString database = m_dir.filePath("locker.sqlite3");
    QString error;
    QVERIFY2(TestSupport::createDatabaseFile(database, &error), qPrintable(fail(error)));
    QProcess seeder;
    seeder.setWorkingDirectory(m_dir.path());
    seeder.start(QStringLiteral(SEED_DEMO), {"--database", database, "--layout", "layout-spec.json"});
    SOAK_VERIFY(seeder.waitForFinished(120000));
    SOAK_COMPARE(seeder.exitCode(), 0);
    m_ledger = std::make_unique<LockerLedger>(database);
    // The installation's own choices: the screen size comes from a theme
    // file, and the door-alarm relay follows the doors' alarms only where
    // the guard is switched on, as on a cabinet wired to a siren.
    m_ledger->column("INSERT OR REPLACE INTO Settings (Key, Value) VALUES (?, ?)",
                     {QStringLiteral("theme.path"), m_dir.filePath("theme.ini")});
    m_ledger->column("INSERT OR REPLACE INTO Settings (Key, Value) VALUES (?, ?)",
                     {QStringLiteral("temperature.winguard"), QStringLiteral("1")});
    // Each door's board also reads its temperature, as on a cabinet with
    // sensors: the readings are stored and pushed to the master.
    m_ledger->column("UPDATE Door SET TemperatureSensorAddress = '/i2c/lockeraux:' || Number || '/0'");
    // The one interval the soak shortens: a picked-up parcel keeps its door
    // until it is closed, ten minutes after its pickup by default, and the
    // six doors of the demo cabinet would all hold picked-up parcels after a
    // few minutes of the compressed week. Closed after half a minute (at the
    // program's own once-a-minute check), they come free within the run.
    m_ledger->column("INSERT OR REPLACE INTO Settings (Key, Value) VALUES (?, ?)",
                     {QStringLiteral("parcel.pickup_timeout"), QStringLiteral("30")});
    // The demo parcel behind door 1, whose code seed-demo prints.
    const QString seeded = QString::fromLocal8Bit(seeder.readAllStandardOutput());
    const QRegularExpressionMatch code = QRegularExpression("pickup code:\\s+(\\d+)").match(seeded);
    QVERIFY2(code.hasMatch(), qPrintable(fail(seeded)));
    const QVariant demoId = m_ledger->scalar("SELECT ParcelId FROM ParcelPickup WHERE State = ?", {int(Ready)});
    SOAK_VERIFY(demoId.isValid());
    Parcel demo;
    demo.id = demoId.toInt();
    demo.number = m_ledger->scalar("SELECT Number FROM ParcelPickup WHERE ParcelId = ?", {demo.id}).toString();
    demo.code = code.captured(1);
    demo.door = 1;
    demo.state = Ready;
    m_parcels.insert(demo.id, demo);
    m_codes.insert(demo.code);

    m_size = 1 + int(m_random.bounded(2));
    m_line.bringBack();
    startProgram();
}

void TestSoak::startProgram()
{
    // The screen of this incarnation, and the theme that says its size.
    QFile theme(m_dir.filePath("theme.ini"));
    SOAK_VERIFY(theme.open(QIODevice::WriteOnly | QIODevice::Truncate));
    theme.write(QStringLiteral("[Theme]\nsize=%1\n").arg(m_size).toLatin1());
    theme.close();
    QVERIFY2(m_screen.start(large() ? QSize(1280, 800) : QSize(800, 480)), qPrintable(fail(m_screen.error())));

    m_locker.emplace();
    // Under AddressSanitizer freed memory waits in a quarantine of up to
    // 256 MiB before reuse, which would read as growth: a small one keeps
    // the resident size the program's own.
    QString asan = m_locker->environment().value(QStringLiteral("ASAN_OPTIONS"));
    m_locker->setEnvironment(QStringLiteral("ASAN_OPTIONS"),
                             (asan.isEmpty() ? QString() : asan + ':') + QStringLiteral("quarantine_size_mb=8"));
    m_locker->setEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_locker->setEnvironment(QStringLiteral("DISPLAY"), m_screen.display());
    m_locker->setEnvironment(QStringLiteral("XAUTHORITY"), QString());
    // The cabinet drawn on the maintenance pages, from the program's
    // working directory as on the board.
    SOAK_VERIFY(QFile::copy(m_dir.filePath("layout-spec.json"), m_locker->path("layout-spec.json")));
    m_locker->start(arguments());
    m_before = ScreenPrint();
    QVERIFY2(operateLink(), qPrintable(fail("the program did not come into operation\n" + m_locker->log())));
    QVERIFY2(waitForPage("greeting"), qPrintable(fail("the program did not show its greeting\n" + m_locker->log())));
    m_incarnation.start();
    m_warm = Usage();
}

// A call of the master's; its round trip is the program's event loop
// answering, so the longest one bounds the longest stall seen.
bool TestSoak::call(const QString& method, const QJsonValue& params, QJsonValue* result)
{
    QElapsedTimer clock;
    clock.start();
    ++m_masterCalls;
    const bool warm = m_incarnation.isValid() && m_incarnation.elapsed() >= kWarmUpMs;
    const qint64 before = warm ? usageOf(m_locker->processId()).rssKiB : -1;
    const QJsonObject reply = m_peer.master.callAndWait(method, params, kWait);
    if (!reply.contains(QStringLiteral("result")))
        return false;
    // The call is answered once the program has done it.
    const qint64 after = before > 0 ? usageOf(m_locker->processId()).rssKiB : -1;
    if (after > 0)
        m_callGrowthKiB << after - before;
    m_longestCallMs = std::max(m_longestCallMs, clock.elapsed());
    if (result)
        *result = reply.value(QStringLiteral("result"));
    return true;
}

// The link that came taken into operation: from then on the program pushes
// what it holds.
bool TestSoak::operateLink()
{
    // The master's three calls that take a link into operation.
    m_masterCalls += 3;
    if (!m_peer.operate(kWait))
        return false;
    m_linkSince = m_line.now();
    return true;
}

// ---- the screen ----------------------------------------------------------------

QPoint TestSoak::spot(const QString& name) const
{
    for (const Spot& s : kSpots) {
        if (name == QLatin1String(s.name))
            return large() ? s.large : s.small;
    }
    qFatal("no spot %s", qPrintable(name));
    return {};
}

QPoint TestSoak::key(const Keypad& keypad, QChar digit) const
{
    // Keys 1 to 9 in three rows, 0 in the middle of the fourth.
    const int index = digit == QLatin1Char('0') ? 10 : digit.digitValue() - 1;
    const int step = large() ? keypad.stepLarge : keypad.stepSmall;
    return (large() ? keypad.firstLarge : keypad.firstSmall) + QPoint(index % 3 * step, index / 3 * step);
}

void TestSoak::touch(const QString& spotName)
{
    m_screen.tap(spot(spotName));
}

void TestSoak::typeOn(const Keypad& keypad, const QString& digits)
{
    for (const QChar digit : digits) {
        m_screen.tap(key(keypad, digit));
        // A person's pace between keys.
        QTest::qWait(pause(60, 200));
    }
}

// A print of what the screen shows now, taken on a thread of its own: the
// test's event loop meanwhile answers the program's board, whose requests
// time out after half a second and are sent again (a lock fired twice).
ScreenPrint TestSoak::printNow()
{
    std::future<ScreenPrint> print =
        std::async(std::launch::async, [this] { return ScreenPrint(m_screen.capture()); });
    const bool taken =
        QTest::qWaitFor([&] { return print.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, kWait);
    // A capture that never ends (a server gone) is waited for by the
    // future itself, and reads as no print at all.
    return taken ? print.get() : ScreenPrint();
}

// How the soak tells pages apart, in cells of a print (4000 in all).
// Two prints of one page differ where its changing parts lie: a parcel's
// number, digits typed, the door kinds with a free door and their counters,
// a door marked emptied, the greeting's clock. Up to about 90 cells were
// seen (the door kinds). Two pages of the flows differ in far more: the two
// most alike, the courier's and maintenance's logins and the end messages
// of a pickup and of a collection, lie 235 cells apart.
//
// A screen is taken for a page when it lies within the first bound of one
// of the page's looks and every other page lies clearly farther.
constexpr int kSamePage = 120;
constexpr int kMargin = 40;
// A page seen for the first time is learnt only from a screen that lies
// clear of every page learnt before it...
constexpr int kOtherPage = 180;
// ...and that changed from the page before by a page's worth: from one page
// of a flow to the next, 490 cells or more change; what a touch changes on
// a page (a key pressed, a door kind taken), under 100.
constexpr int kPageChange = 200;
// Captures a moment apart that differ in no more cells than a ticking
// clock or a blinking caret changes show a screen standing still.
constexpr int kStill = 40;
// Looks kept of a page: a look recognised farther than this from every one
// kept joins them, so that a page's changing parts are followed as they
// change (the door kinds as doors fill and come free).
constexpr int kNewLook = kSamePage / 3;
constexpr int kLooks = 6;

// A print of the screen once it has stood still for a moment.
ScreenPrint TestSoak::stablePrint(int timeoutMs, int stillMs)
{
    QDeadlineTimer deadline(timeoutMs);
    ScreenPrint still = printNow();
    QElapsedTimer since;
    since.start();
    for (;;) {
        QTest::qWait(100);
        ScreenPrint now = printNow();
        if (now.distance(still) > kStill) {
            still = now;
            since.restart();
        } else if (since.elapsed() >= stillMs) {
            return now;
        }
        if (deadline.hasExpired())
            return now;
    }
}

// The learnt page nearest to a print at this screen size, and how far the
// next nearest lies.
TestSoak::Match TestSoak::recognise(const ScreenPrint& print) const
{
    Match match;
    match.distance = print.cellCount() + 1;
    match.next = match.distance;
    const QHash<QString, QList<ScreenPrint>>& pages = m_pages[m_size];
    for (auto it = pages.begin(); it != pages.end(); ++it) {
        int nearest = print.cellCount() + 1;
        for (const ScreenPrint& look : it.value())
            nearest = std::min(nearest, print.distance(look));
        if (nearest < match.distance) {
            match.next = match.distance;
            match.distance = nearest;
            match.page = it.key();
        } else if (nearest < match.next) {
            match.next = nearest;
        }
    }
    return match;
}

// A page's changing parts can move a screen of it beyond the first bound
// in one go (the door kinds with several kinds taken since the last visit):
// it still shows that page when every other page lies three times as far.
constexpr int kFarLook = 2 * kOtherPage;
constexpr int kFarRatio = 3;

bool TestSoak::Match::shows(const QString& name) const
{
    if (page != name || next - distance < kMargin)
        return false;
    return distance <= kSamePage || (distance <= kFarLook && next >= kFarRatio * distance);
}

// Cells a mark on a page changes (a door row marked emptied): more than a
// ticking clock or a caret, far fewer than a page.
constexpr int kMark = 60;

// Waits until the page shows with a mark its print before lacked: the page
// has taken in what happened meanwhile.
bool TestSoak::waitForMark(const QString& page, const ScreenPrint& unmarked)
{
    QDeadlineTimer deadline(kWait);
    int change = 0;
    for (;;) {
        const ScreenPrint print = stablePrint(std::max<qint64>(1000, deadline.remainingTime()));
        change = print.distance(unmarked);
        if (change >= kMark && recognise(print).shows(page)) {
            m_before = print;
            return true;
        }
        if (deadline.hasExpired())
            break;
    }
    QTest::qFail(qPrintable(fail(QStringLiteral("page \"%1\" shows no mark: %2 cells changed (saved in %3)\n%4")
                                     .arg(page)
                                     .arg(change)
                                     .arg(saveScreen(page + " unmarked"), tail(m_locker->lines(), 30).join('\n')))),
                 __FILE__, __LINE__);
    return false;
}

// Waits until the screen shows the page and stands still. A page seen for
// the first time at this size is learnt from the first still screen that
// changed from the page before by a page's worth and looks like no page
// learnt before it.
bool TestSoak::waitForPage(const QString& page, int timeoutMs)
{
    // The pulses are held to the openings asked at every page of a visit,
    // not only once it is over.
    checkOpenings(QStringLiteral("waiting for page \"%1\"").arg(page));
    if (QTest::currentTestFailed())
        return false;
    QHash<QString, QList<ScreenPrint>>& pages = m_pages[m_size];
    QDeadlineTimer deadline(timeoutMs);
    if (!pages.contains(page)) {
        ScreenPrint print;
        Match match;
        int change = 0;
        for (;;) {
            // A page learnt must have drawn all of itself: its pictures
            // load a moment after its frame.
            print = stablePrint(std::max<qint64>(1000, deadline.remainingTime()), 800);
            match = recognise(print);
            change = m_before.isNull() ? print.cellCount() : print.distance(m_before);
            if (m_verbose)
                std::printf("soak:   learning \"%s\": a still screen %d cells from the page before, like \"%s\" "
                            "(%d cells)\n",
                            qPrintable(page), change, qPrintable(match.page), match.distance),
                    std::fflush(stdout);
            // Still the page before (the door kinds with a kind taken, the
            // door page before the door is seen shut), nothing drawn yet,
            // or a page learnt before.
            const bool other = !match.page.isEmpty() && match.distance <= kOtherPage;
            if ((change >= kPageChange && !print.isBlank() && !other) || deadline.hasExpired())
                break;
        }
        if (change < kPageChange || print.isBlank()) {
            QTest::qFail(qPrintable(fail(QStringLiteral("page \"%1\", seen for the first time, does not show: the "
                                                        "screen changed in %2 cells from the page before (saved in "
                                                        "%3)\n%4")
                                             .arg(page)
                                             .arg(change)
                                             .arg(saveScreen(page), tail(m_locker->lines(), 30).join('\n')))),
                         __FILE__, __LINE__);
            return false;
        }
        if (!match.page.isEmpty() && match.distance <= kOtherPage) {
            QTest::qFail(qPrintable(fail(QStringLiteral("page \"%1\", seen for the first time, looks like \"%2\" "
                                                        "(%3 cells differ; screen saved in %4)\n%5")
                                             .arg(page, match.page)
                                             .arg(match.distance)
                                             .arg(saveScreen(page), tail(m_locker->lines(), 30).join('\n')))),
                         __FILE__, __LINE__);
            return false;
        }
        pages.insert(page, {print});
        m_before = print;
        saveScreen(QStringLiteral("learnt ") + page);
        return true;
    }
    Match match;
    for (;;) {
        const ScreenPrint print = stablePrint(std::max<qint64>(1000, deadline.remainingTime()));
        match = recognise(print);
        if (match.shows(page)) {
            QList<ScreenPrint>& looks = pages[page];
            if (match.distance > kNewLook && looks.size() < kLooks)
                looks << print;
            if (match.distance > m_farthestLook) {
                m_farthestLook = match.distance;
                m_farthestLookOf = page;
            }
            m_before = print;
            return true;
        }
        if (deadline.hasExpired())
            break;
    }
    QTest::qFail(qPrintable(fail(QStringLiteral("page \"%1\" does not show (the screen looks most like \"%2\", %3 "
                                                "cells, the next page %4 cells; saved in %5)\n%6")
                                     .arg(page, match.page)
                                     .arg(match.distance)
                                     .arg(match.next)
                                     .arg(saveScreen(page), tail(m_locker->lines(), 30).join('\n')))),
                 __FILE__, __LINE__);
    return false;
}

QString TestSoak::saveScreen(const QString& tag)
{
    const QString folder = qEnvironmentVariable("SOAK_CAPTURES");
    if (folder.isEmpty())
        return QStringLiteral("nothing (set SOAK_CAPTURES to a folder)");
    QDir().mkpath(folder);
    QString name = tag;
    name.replace(QRegularExpression("[^A-Za-z0-9]+"), "-");
    const QString path = QDir(folder).filePath(QStringLiteral("soak-%1-step%2-%3.png").arg(m_seed).arg(m_steps).arg(name));
    m_screen.capture().save(path);
    QFile log(path + QStringLiteral(".log"));
    if (m_locker && log.open(QIODevice::WriteOnly))
        log.write(m_locker->log().toUtf8());
    return path;
}

// A person closes page after page until the greeting shows.
bool TestSoak::backToGreeting()
{
    for (int closes = 0; closes < 6; ++closes) {
        const ScreenPrint print = stablePrint(5000);
        if (recognise(print).shows(QStringLiteral("greeting"))) {
            m_before = print;
            return true;
        }
        touch("close");
    }
    return waitForPage("greeting");
}

// ---- the customers' visits ---------------------------------------------------------

// A door no parcel holds and nobody inhibited, drawn at random; 0 when all
// are taken.
int TestSoak::freeDoor()
{
    QList<int> free;
    for (int door = 1; door <= kBoards; ++door) {
        const int held = m_ledger
                             ->scalar("SELECT COUNT(*) FROM DoorAssignment a JOIN Door d ON d.Id = a.DoorId "
                                      "WHERE d.Number = ? AND a.IsDeleted = 0",
                                      {QString::number(door)})
                             .toInt();
        if (held == 0 && !m_ledger->doorInhibited(QString::number(door)))
            free << door;
    }
    return free.isEmpty() ? 0 : free.at(int(m_random.bounded(free.size())));
}

// A parcel in that state drawn at random: one with a code to scan, or one
// whose number a keypad can type.
TestSoak::Parcel* TestSoak::parcelIn(int state, bool withCode)
{
    return parcelIn(QList<int>{state}, withCode);
}

// A parcel in one of those states drawn at random, as above.
TestSoak::Parcel* TestSoak::parcelIn(const QList<int>& states, bool withCode)
{
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    QList<int> ids;
    for (const Parcel& parcel : qAsConst(m_parcels)) {
        const bool reachable = withCode ? !parcel.code.isEmpty() : digits.match(parcel.number).hasMatch();
        if (states.contains(parcel.state) && reachable && !parcel.aside)
            ids << parcel.id;
    }
    return ids.isEmpty() ? nullptr : &m_parcels[ids.at(int(m_random.bounded(ids.size())))];
}

// Most visits go undisturbed; some meet one of the faults as their door is
// asked for.
TestSoak::Midflow TestSoak::drawMidflow()
{
    switch (m_random.bounded(12)) {
    case 0: return Midflow::Kill;
    case 1: return Midflow::LineLost;
    case 2: return Midflow::Busy;
    case 3: return Midflow::FirmwareReset;
    case 4: return Midflow::MasterDropped;
    default: return Midflow::None;
    }
}

void TestSoak::beginOpening(int board)
{
    m_logMark = m_locker->lines().size();
    Opening opening;
    opening.board = board;
    opening.from = m_line.now();
    opening.logFrom = m_logMark;
    opening.accessRows = int(m_ledger->accessLog(QString::number(board)).size());
    m_openings << opening;
}

// The program logged that it gave up opening the door, since the last
// opening was asked.
bool TestSoak::failedSince(int board)
{
    const QRegularExpression failed(
        QStringLiteral("(failed to open door number|could not open door with number) \"?%1\"?( |$)").arg(board));
    const QStringList lines = m_locker->lines().mid(m_logMark);
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return failed.match(line).hasMatch(); });
}

void TestSoak::endOpenings(const QString& outcome)
{
    for (Opening& opening : m_openings) {
        if (opening.to < 0) {
            opening.to = m_line.now();
            opening.outcome = outcome;
        }
    }
}

// A touch that asks for a door, and the fault drawn for that moment. A
// kill -9 ends the visit there: false then.
bool TestSoak::askForDoor(int board, const QString& spotName)
{
    const Midflow fault = drawMidflow();
    beginOpening(board);
    static const char* const names[] = {"none", "kill -9", "line lost", "board busy", "firmware reset", "master dropped"};
    m_openings.last().fault = QString::fromLatin1(names[int(fault)]);
    // Half the locks take their time: the board answers the lock command
    // only once the bolt has moved, within the program's time-out (up to
    // 400 ms of its 500), and the door swings open after the board's pause
    // between two writes (500 ms). A further try that the program starts
    // on the answer, rather than after its open time-out, then goes out
    // before any read can find the door open: the line shows it.
    const bool slow = m_lockPace.bounded(2) == 0;
    const int answerAfter = slow ? 100 + int(m_lockPace.bounded(301)) : 0;
    const int openAfter = slow ? 600 + int(m_lockPace.bounded(601)) : 0;
    m_line.slowLock(board, std::chrono::milliseconds(answerAfter), std::chrono::milliseconds(openAfter));
    if (slow) {
        ++m_slowLocks;
        m_openings.last().fault +=
            QStringLiteral(", a slow lock (answered after %1 ms, open after %2 ms)").arg(answerAfter).arg(openAfter);
    }
    if (fault == Midflow::Kill) {
        touch(spotName);
        QTest::qWait(pause(0, 3000));
        ++m_midflowKills;
        killAndRestart();
        return false;
    }
    injectMidflow(fault, board);
    touch(spotName);
    return true;
}

void TestSoak::injectMidflow(Midflow fault, int board)
{
    switch (fault) {
    case Midflow::None:
    case Midflow::Kill: break;
    case Midflow::LineLost:
        m_line.hangUp();
        ++m_counts[QStringLiteral("midflow: line lost")];
        QTimer::singleShot(pause(500, 6000), &m_timers, [this] {
            if (!m_line.isUp())
                m_line.bringBack();
        });
        break;
    case Midflow::Busy:
        ++m_counts[QStringLiteral("midflow: board busy")];
        m_line.answerBusy(board, std::chrono::milliseconds(pause(500, 3000)));
        break;
    case Midflow::FirmwareReset:
        ++m_counts[QStringLiteral("midflow: firmware reset")];
        m_line.firmwareReset();
        break;
    case Midflow::MasterDropped:
        ++m_counts[QStringLiteral("midflow: master link dropped")];
        m_peer.master.dropLink();
        excusePushesInFlight();
        m_linkSince = -1;
        break;
    }
}

// The program told the door it asked for opened while the line holds it
// shut and no pulse went out since it was asked: what it told came from a
// reading that no longer held (the door shut by hand while the program
// could not read it). Told by a row of the access log, requested and
// opened, since the ask. (Not by the screen: a page opening a door looks
// too much like the page of the door open to tell them apart, and an
// opening may take its time, the line lost.) Empty when it was not told.
QString TestSoak::openedUnseen(int board)
{
    const Opening& opening = m_openings.last();
    const QList<qint64> pulses = m_line.pulseTimes(board);
    if (m_line.isOpen(board) ||
        std::any_of(pulses.begin(), pulses.end(), [&](qint64 at) { return at >= opening.from; }))
        return QString();
    if (!m_ledger->accessLog(QString::number(board)).mid(opening.accessRows).contains(QStringLiteral("1/1")))
        return QString();
    // Read again: a pulse or the door's opening may have come meanwhile.
    if (m_line.isOpen(board) || m_line.pulses(board) != pulses.size())
        return QString();
    const QList<BoardLine::Reed> trail = m_line.reedTrail(board);
    return QStringLiteral("door %1 told opened with no pulse since it was asked at %2 ms, while the board's reed "
                          "reads it shut (since %3 ms): the access log holds a row requested and opened")
        .arg(board)
        .arg(opening.from)
        .arg(trail.isEmpty() ? 0 : trail.last().at);
}

// After a door was asked for: the line lets it go, or the program logs the
// failed opening. A door told opened that the line holds shut, with no
// pulse since the ask, fails the soak at once.
bool TestSoak::waitUntilTold(int board)
{
    QString unseen;
    const bool told = QTest::qWaitFor(
        [&] {
            if (m_line.isOpen(board) || failedSince(board))
                return true;
            unseen = openedUnseen(board);
            return !unseen.isEmpty();
        },
        3 * kWait);
    if (!unseen.isEmpty()) {
        QTest::qFail(qPrintable(fail(QStringLiteral("%1 (screen saved in %2)\n%3")
                                         .arg(unseen, saveScreen("opened unseen"),
                                              tail(m_locker->lines().mid(m_logMark), 60).join('\n')))),
                     __FILE__, __LINE__);
        return false;
    }
    if (!told) {
        QTest::qFail(qPrintable(fail(QStringLiteral("door %1 asked for neither opened nor failed (screen saved in %2)\n%3")
                                         .arg(board)
                                         .arg(saveScreen("neither opened nor failed"),
                                              tail(m_locker->lines().mid(m_logMark), 60).join('\n')))),
                     __FILE__, __LINE__);
        return false;
    }
    return true;
}

// After a door was asked for: it opens (the line lets it go and the page
// shows it open) or fails (the program logs the failed opening and the
// page says so). Either is an outcome; a request that never ends is not.
bool TestSoak::waitForOutcome(int board, const QString& openPage, bool* opened)
{
    if (!waitUntilTold(board))
        return false;
    *opened = m_line.isOpen(board);
    if (*opened)
        return waitForPage(openPage);
    // The page says the door could not be opened: it leaves the open
    // door's page for one of its own. The failure is logged before the page
    // hears of it, and a busy program can stand still a while in between.
    QDeadlineTimer deadline(kWait);
    ScreenPrint print;
    do
        print = stablePrint(std::max<qint64>(1000, deadline.remainingTime()));
    while (recognise(print).shows(openPage) && !deadline.hasExpired());
    m_before = print;
    if (recognise(print).shows(openPage)) {
        QTest::qFail(qPrintable(fail(QStringLiteral("door %1 failed, and the screen shows it open (saved in %2)")
                                         .arg(board)
                                         .arg(saveScreen("failed shown open")))),
                     __FILE__, __LINE__);
        return false;
    }
    return true;
}

// A person shuts the door once the program has seen it open, then the
// opening is over.
bool TestSoak::shutDoor(int board)
{
    // The volume goes in or comes out: a person's pace, not a wait for the
    // program.
    QTest::qWait(pause(200, 2500));
    m_line.closeByHand(board);
    return true;
}

// A customer deposits a parcel the master announced: the client menu, the
// parcel's number typed, a free door's kind chosen, the door opens, the
// volume goes in, the door is shut, the deposit confirmed. A parcel whose
// deposit was cut short before it held a door is deposited again.
void TestSoak::deposit()
{
    Parcel* parcel = parcelIn({New, Loading});
    const int board = freeDoor();
    if (!parcel || !board)
        return announceParcel();
    SOAK_VERIFY(backToGreeting());
    touch("greeting: start");
    SOAK_VERIFY(waitForPage("client menu"));
    touch("client menu: deposit");
    SOAK_VERIFY(waitForPage("deposit: search"));
    typeOn(kSearchKeypad, parcel->number);
    touch("search: confirm");
    SOAK_VERIFY(waitForPage("deposit: door kinds"));
    if (!askForDoor(board, QStringLiteral("deposit: door %1").arg(board)))
        return depositCutShort(*parcel);
    bool opened = false;
    SOAK_VERIFY(waitForOutcome(board, QStringLiteral("deposit: door open"), &opened));
    if (!opened) {
        ++m_outcomes[QStringLiteral("deposit: door failed")];
        endOpenings(QStringLiteral("failed"));
        // The message offers to try again; the visit ends there.
        touch("message: accept");
        SOAK_VERIFY(backToGreeting());
        return depositCutShort(*parcel);
    }
    shutDoor(board);
    SOAK_VERIFY(waitForPage("deposit: confirm"));
    endOpenings(QStringLiteral("opened"));
    touch("deposit: accept");
    SOAK_VERIFY(waitForPage("deposit: done"));
    SOAK_COMPARE(m_ledger->pickupState(parcel->number), int(Ready));
    SOAK_COMPARE(m_ledger->doors(parcel->number), QStringList{QString::number(board)});
    parcel->state = Ready;
    parcel->door = board;
    ++m_outcomes[QStringLiteral("deposit: done")];
    touch("message: accept");
    SOAK_VERIFY(backToGreeting());
}

// The parcel of a deposit cut short (the program killed, the door failed)
// as the program left it: loading from the first door asked for. One that
// holds a door still (doors asked for stay the parcel's) would go on to a
// second door at its next deposit, and the soak's visits know parcels of
// one door: it is left aside.
void TestSoak::depositCutShort(Parcel& parcel)
{
    parcel.state = m_ledger->pickupState(parcel.number);
    parcel.aside = !m_ledger->doors(parcel.number).isEmpty();
    if (parcel.aside)
        ++m_outcomes[QStringLiteral("deposit: cut short, parcel left aside with its door")];
}

// A customer picks a parcel up with the code the master sent: the client
// menu, the code scanned, the question answered, the door opens and is
// shut, the end confirmed.
void TestSoak::pickup()
{
    Parcel* parcel = parcelIn(Ready, true);
    if (!parcel) {
        // The master sends the code of a deposited parcel first.
        parcel = parcelIn(Ready);
        if (!parcel)
            return deposit();
        setCodeOf(*parcel, true);
        if (QTest::currentTestFailed())
            return;
    }
    const int board = parcel->door;
    SOAK_VERIFY(backToGreeting());
    touch("greeting: start");
    SOAK_VERIFY(waitForPage("client menu"));
    touch("client menu: pickup");
    SOAK_VERIFY(waitForPage("pickup: code"));
    // Nothing of an earlier incarnation may wait in the scanner's line.
    SOAK_TRY_COMPARE(m_scanner.unread(), 0, kWait);
    QByteArray keys;
    for (const QChar c : parcel->code + QLatin1Char('\n')) {
        const int code = c == QLatin1Char('\n') ? KEY_ENTER : c == QLatin1Char('0') ? KEY_0 : KEY_1 + c.digitValue() - 1;
        using TestSupport::EventFifo;
        keys += EventFifo::record(EV_KEY, code, 1) + EventFifo::record(EV_SYN, SYN_REPORT, 0) +
                EventFifo::record(EV_KEY, code, 0) + EventFifo::record(EV_SYN, SYN_REPORT, 0);
    }
    SOAK_VERIFY(m_scanner.raw(keys));
    SOAK_VERIFY(waitForPage("pickup: question"));
    if (!askForDoor(board, "question: accept"))
        return;
    bool opened = false;
    SOAK_VERIFY(waitForOutcome(board, QStringLiteral("pickup: door open"), &opened));
    if (opened) {
        shutDoor(board);
        SOAK_VERIFY(waitForPage("pickup: done"));
        endOpenings(QStringLiteral("opened"));
        SOAK_COMPARE(m_ledger->pickupState(parcel->number), int(PickedUp));
        ++m_outcomes[QStringLiteral("pickup: done")];
    } else {
        endOpenings(QStringLiteral("failed"));
        SOAK_TRY_COMPARE(m_ledger->pickupState(parcel->number), int(PickedUpError), kWait);
        ++m_outcomes[QStringLiteral("pickup: door failed")];
    }
    parcel->state = m_ledger->pickupState(parcel->number);
    touch("message: accept");
    SOAK_VERIFY(backToGreeting());
}

// A courier logs in, finds a parcel by its number, empties its door and
// confirms the collection: the door is given up.
void TestSoak::collect()
{
    Parcel* parcel = parcelIn(Ready);
    if (!parcel)
        return deposit();
    const int board = parcel->door;
    SOAK_VERIFY(backToGreeting());
    touch("greeting: courier");
    SOAK_VERIFY(waitForPage("courier: login"));
    typeOn(kLoginKeypad, kCourierNumber);
    touch("courier login: pin");
    typeOn(kLoginKeypad, kCourierPin);
    touch("courier login: confirm");
    SOAK_VERIFY(waitForPage("courier: menu"));
    touch("courier menu: collect");
    SOAK_VERIFY(waitForPage("collect: menu"));
    touch("collect menu: keyboard");
    SOAK_VERIFY(waitForPage("collect: search"));
    typeOn(kSearchKeypad, parcel->number);
    touch("search: confirm");
    SOAK_VERIFY(waitForPage("collect: doors"));
    const ScreenPrint unemptied = m_before;
    if (!askForDoor(board, QStringLiteral("collect: %1 door").arg(kDoorRow[board])))
        return;
    bool opened = false;
    SOAK_VERIFY(waitForOutcome(board, QStringLiteral("collect: door open"), &opened));
    if (!opened) {
        endOpenings(QStringLiteral("failed"));
        ++m_outcomes[QStringLiteral("collect: door failed")];
        touch("message: accept");
        SOAK_VERIFY(backToGreeting());
        return;
    }
    shutDoor(board);
    // The door emptied is marked so, and the collection may be finished.
    SOAK_VERIFY(waitForPage("collect: doors"));
    SOAK_VERIFY(waitForMark("collect: doors", unemptied));
    endOpenings(QStringLiteral("opened"));
    touch("collect: finish");
    SOAK_VERIFY(waitForPage("collect: question"));
    touch("question: accept");
    SOAK_VERIFY(waitForPage("collect: done"));
    SOAK_COMPARE(m_ledger->pickupState(parcel->number), int(Deleted));
    SOAK_COMPARE(m_ledger->doors(parcel->number), QStringList());
    parcel->state = Deleted;
    parcel->door = 0;
    ++m_outcomes[QStringLiteral("collect: done")];
    touch("message: accept");
    SOAK_VERIFY(backToGreeting());
}

// Maintenance logs in with a long press on the courier's entrance, opens a
// free door from the cabinet's drawing and shuts it again.
void TestSoak::maintenance()
{
    const int board = freeDoor();
    if (!board)
        return collect();
    SOAK_VERIFY(backToGreeting());
    // The press is held until the login shows, as a person holds it.
    m_screen.press(spot("greeting: courier"));
    const bool shown = waitForPage("maintenance: login");
    m_screen.release(spot("greeting: courier"));
    SOAK_VERIFY(shown);
    typeOn(kLoginKeypad, kMaintenancePin);
    touch("maintenance login: confirm");
    SOAK_VERIFY(waitForPage("maintenance: menu"));
    touch("maintenance menu: open doors");
    SOAK_VERIFY(waitForPage("maintenance: cabinet"));
    const QString door = QString::number(board);
    const int rowsBefore = m_ledger->accessLog(door).size();
    if (!askForDoor(board, QStringLiteral("cabinet: door %1").arg(board)))
        return;
    if (!waitUntilTold(board))
        return;
    if (m_line.isOpen(board)) {
        // The program saw it open on request before the hand shuts it.
        QTRY_VERIFY2_WITH_TIMEOUT(m_ledger->accessLog(door).mid(rowsBefore).contains("1/1"),
                                  qPrintable(fail("maintenance opening not logged as asked for")), kWait);
        shutDoor(board);
        QTRY_VERIFY2_WITH_TIMEOUT(m_ledger->accessLog(door).mid(rowsBefore).contains("1/0") ||
                                      m_ledger->accessLog(door).mid(rowsBefore).contains("0/0"),
                                  qPrintable(fail(QStringLiteral("maintenance: door %1 shut, its closing not logged")
                                                      .arg(board))),
                                  kWait);
        endOpenings(QStringLiteral("opened"));
        ++m_outcomes[QStringLiteral("maintenance: door opened")];
    } else {
        endOpenings(QStringLiteral("failed"));
        ++m_outcomes[QStringLiteral("maintenance: door failed")];
    }
    SOAK_VERIFY(backToGreeting());
}

// A person starts a visit and walks away: each page goes back to the
// greeting after the page time-out.
void TestSoak::pageTimeout()
{
    SOAK_VERIFY(backToGreeting());
    QString page;
    switch (m_random.bounded(4)) {
    case 0:
        touch("greeting: courier");
        page = QStringLiteral("courier: login");
        break;
    case 1:
        touch("greeting: start");
        page = QStringLiteral("client menu");
        break;
    default:
        touch("greeting: start");
        SOAK_VERIFY(waitForPage("client menu"));
        const bool pickup = m_random.bounded(2);
        touch(pickup ? "client menu: pickup" : "client menu: deposit");
        page = pickup ? QStringLiteral("pickup: code") : QStringLiteral("deposit: search");
        break;
    }
    SOAK_VERIFY(waitForPage(page));
    const int logLines = m_locker->lines().size();
    QVERIFY2(waitForPage("greeting", kPageTimeoutMs + kPageTimeoutSlackMs),
             qPrintable(fail(QStringLiteral("page \"%1\" did not time out back to the greeting").arg(page))));
    QVERIFY2(m_locker->indexOf("user has been logged out", logLines) >= 0,
             qPrintable(fail("back at the greeting without logging the user out")));
    ++m_timeouts;
}

// ---- the master's calls ---------------------------------------------------------------

// The master announces a parcel for pickup; it is stored as new.
void TestSoak::announceParcel()
{
    Parcel parcel;
    parcel.id = m_nextParcel++;
    parcel.number = QStringLiteral("7%1").arg(parcel.id, 7, 10, QLatin1Char('0'));
    const QJsonObject params{{"ParcelId", parcel.id},
                             {"Number", parcel.number},
                             {"PaymentStatus", "Paid"},
                             {"PaymentAmount", QJsonValue()}};
    QJsonValue id;
    QVERIFY2(call("ParcelManager::new_parcel_pickup", params, &id) && id.toInt() > 0,
             qPrintable(fail("the announcement was not answered with the pickup")));
    QVERIFY2(m_ledger->scalar("SELECT COUNT(*) FROM ParcelPickup WHERE ParcelId = ? AND Number = ? AND State = ?",
                              {parcel.id, parcel.number, int(New)})
                     .toInt() == 1,
             qPrintable(fail(QStringLiteral("announced parcel %1 answered, not stored").arg(parcel.number))));
    m_parcels.insert(parcel.id, parcel);
}

// The master sets (or clears) the one-time code of a parcel; the digest
// is what the database keeps.
void TestSoak::setCode()
{
    // Mostly the code of a parcel just deposited, which the master sends
    // its customer; now and then one of a parcel still to come, or a code
    // taken back.
    QList<int> ids;
    QList<int> deposited;
    for (const Parcel& parcel : qAsConst(m_parcels)) {
        if (parcel.state == New || parcel.state == Loading || parcel.state == Ready)
            ids << parcel.id;
        if (parcel.state == Ready && parcel.code.isEmpty())
            deposited << parcel.id;
    }
    if (ids.isEmpty())
        return announceParcel();
    if (!deposited.isEmpty() && m_random.bounded(4) != 0)
        ids = deposited;
    setCodeOf(m_parcels[ids.at(int(m_random.bounded(ids.size())))], m_random.bounded(5) != 0);
}

void TestSoak::setCodeOf(Parcel& parcel, bool set)
{
    QJsonValue otp;
    QString code;
    if (set) {
        do
            code = QString::number(100000 + m_random.bounded(900000));
        while (m_codes.contains(code));
        otp = otpDigest(code);
    }
    QVERIFY2(call("ParcelManager::update_parcel",
                  QJsonObject{{"Parcel", QJsonObject{{"Id", parcel.id}}}, {"OTP", otp}}),
             qPrintable(fail("the code was not set")));
    m_codes.remove(parcel.code);
    parcel.code = code;
    if (!code.isEmpty())
        m_codes.insert(code);
    const QVariantList stored = m_ledger->column("SELECT Value FROM ParcelOTP WHERE ParcelId = ?", {parcel.id});
    if (code.isEmpty())
        QVERIFY2(stored.isEmpty(), qPrintable(fail(QStringLiteral("code of %1 cleared, still stored").arg(parcel.number))));
    else
        QVERIFY2(stored.size() == 1 && stored.first().toByteArray().toBase64() == otp.toString().toLatin1(),
                 qPrintable(fail(QStringLiteral("code of %1 answered, not stored").arg(parcel.number))));
}

// The master withdraws a parcel: one that holds no door is withdrawn and
// stored as deleted; one behind a door, or gone, is refused and unchanged.
void TestSoak::cancelParcel()
{
    if (m_parcels.isEmpty())
        return announceParcel();
    const QList<int> ids = m_parcels.keys();
    Parcel& parcel = m_parcels[ids.at(int(m_random.bounded(ids.size())))];
    const int before = m_ledger->pickupState(parcel.number);
    const bool assigned = !m_ledger->doors(parcel.number).isEmpty();
    QString expected = QStringLiteral("OK");
    if (before == Finished || before == PickedUp || before == PickedUpError)
        expected = QStringLiteral("NotAllowedInvalidState");
    else if (before != Deleted && assigned)
        expected = QStringLiteral("HasAssignments");
    QJsonValue answer;
    QVERIFY2(call("ParcelManager::try_cancel_parcel", QJsonObject{{"Parcel", QJsonObject{{"Id", parcel.id}}}}, &answer),
             qPrintable(fail("the withdrawal was not answered")));
    QVERIFY2(answer.toString() == expected,
             qPrintable(fail(QStringLiteral("withdrawal of %1 (state %2) answered %3, not %4")
                                 .arg(parcel.number)
                                 .arg(before)
                                 .arg(answer.toString(), expected))));
    const int after = m_ledger->pickupState(parcel.number);
    if (expected == QLatin1String("OK")) {
        QVERIFY2(after == Deleted,
                 qPrintable(fail(QStringLiteral("withdrawal of %1 answered OK, stored state %2").arg(parcel.number).arg(after))));
        parcel.state = Deleted;
    } else {
        QVERIFY2(after == before, qPrintable(fail(QStringLiteral("refused withdrawal of %1 changed its state from %2 to %3")
                                                      .arg(parcel.number)
                                                      .arg(before)
                                                      .arg(after))));
    }
}

// Someone forces a door no opening stands for (a bolt forced, a door left
// unlatched) and shuts it again a moment later: the program logs the
// opening as unasked and the alarm relay goes on.
void TestSoak::handOnDoor()
{
    const int board = 1 + int(m_random.bounded(kBoards));
    const QString door = QString::number(board);
    const int rowsBefore = m_ledger->accessLog(door).size();
    const int framesBefore = m_line.frameCount();
    const auto relayOn = [&] {
        const QList<BoardLine::Frame> frames = m_line.frames().mid(framesBefore);
        for (const BoardLine::Frame& frame : frames) {
            // A relays request: door-alarm relay (2) on (1).
            const QList<QByteArray> fields = frame.payload.split(',');
            if (fields.value(1) == "16" && fields.value(4) == "2" && fields.value(5) == "1")
                return true;
        }
        return false;
    };
    // The relay is switched when the alarm changes: an alarm already on
    // (a door of the slow-reading fault still open) sends nothing new.
    const bool alreadyOn = [&] {
        const QList<BoardLine::Frame> frames = m_line.frames();
        for (int i = frames.size() - 1; i >= 0; --i) {
            const QList<QByteArray> fields = frames.at(i).payload.split(',');
            if (fields.value(1) == "16" && fields.value(4) == "2")
                return fields.value(5) == "1";
        }
        return false;
    }();
    m_line.openByHand(board);
    // Pacing of the flow, not a wait for the program.
    QTest::qWait(pause(200, 3000));
    const bool seen = m_ledger->accessLog(door).mid(rowsBefore).contains("0/1");
    if (seen && m_line.isUp()) {
        ++m_forcedOpenings;
        QTRY_VERIFY2_WITH_TIMEOUT(alreadyOn || relayOn(),
                                  qPrintable(fail(QStringLiteral("door %1 forced open, alarm relay not switched on")
                                                      .arg(board))),
                                  kAlarmBoundMs);
        if (relayOn())
            ++m_alarmsSeen;
    }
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
    excusePushesInFlight();
    m_linkSince = -1;
    QVERIFY2(operateLink(), qPrintable(fail("the master link did not come back")));
}

// The master empties its events and sets their sequence anew.
void TestSoak::resetEvents()
{
    QVERIFY2(call("EventsManager::do_init_reset", QJsonValue(1000 + m_nextParcel)),
             qPrintable(fail("the events reset was not answered")));
    m_peer.forgetEvents();
    m_excusedEvents.clear();
    m_eventSeen.clear();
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

// A push the master took and answered whose answer the program had not
// yet stored when the soak cut it off (killed it, or dropped its link) goes
// out again: those rows are still unsynced now.
void TestSoak::excusePushesInFlight()
{
    const QHash<qint64, int> events = m_peer.events();
    for (const QVariant& id : m_ledger->column("SELECT Id FROM Event WHERE IsSynced = 0")) {
        if (events.value(id.toLongLong()) > 0)
            m_excusedEvents.insert(id.toLongLong());
    }
    const QHash<qint64, int> temperatures = m_peer.temperatures();
    for (const QVariant& id : m_ledger->column("SELECT Id FROM DoorTemperature")) {
        if (temperatures.value(id.toLongLong()) > 0)
            m_excusedTemperatures.insert(id.toLongLong());
    }
}

void TestSoak::killAndRestart()
{
    ++m_kills;
    m_locker->terminate(SIGKILL, kWait);
    m_line.releaseKilledHold();
    m_linkSince = -1;
    endOpenings(QStringLiteral("killed"));
    // What the program wrote before it died may still be on its way: the
    // master has read all of it once it sees the link end.
    QTRY_VERIFY2_WITH_TIMEOUT(!m_peer.master.isConnected(), qPrintable(fail("the killed program's link stays")), kWait);
    excusePushesInFlight();
    // Whoever stood at the cabinet shuts what was left open; the line and
    // the master work again.
    for (int board = 1; board <= kBoards; ++board)
        m_line.closeByHand(board);
    if (!m_line.isUp())
        m_line.bringBack();
    m_peer.answerAll();
    m_screen.stop();
    m_size = 3 - m_size;
    startProgram();
}

// ---- the rules -------------------------------------------------------------

namespace {

// A command answered "done" in time: the program took it as fired.
bool firedInTime(const BoardLine::Frame& frame)
{
    return frame.status() == 0 && frame.answeredAt - frame.at < kAnsweredInTimeMs;
}

// When the program had a reed read's outcome: its answer, taken in time,
// or its time-out.
qint64 readDone(const BoardLine::Frame& frame)
{
    return frame.answeredAt >= 0 && frame.answeredAt - frame.at < kAnsweredInTimeMs
               ? frame.answeredAt
               : frame.at + earliest(kCommandTimeoutMs);
}

} // namespace

// Every pulse the boards acted on belongs to an opening asked for that
// door; each opening fired its door's lock once per try, and every try
// after the first was due by what the board's line shows (undueTry); a
// door that opened on its first try fired exactly once, and one told
// opened fired at all. The demo's doors have one lock each, on the board
// of the door's number: a board's lock commands are its door's.
void TestSoak::checkOpenings(const QString& step)
{
    const QList<BoardLine::Frame> frames = m_line.frames();
    for (int board = 1; board <= kBoards; ++board) {
        const QString door = QString::number(board);
        const QVariantList locks = m_ledger->column(
            "SELECT l.PhysicalAddress FROM DoorLock l JOIN Door d ON d.Id = l.DoorId WHERE d.Number = ?", {door});
        QVERIFY2(locks == QVariantList{QStringLiteral("/i2c/lockeraux:%1/0").arg(board)},
                 qPrintable(fail(QStringLiteral("%1: door %2 is not one lock on board %2").arg(step, door))));
        const QList<qint64> pulseTimes = m_line.pulseTimes(board);
        for (const qint64 at : pulseTimes) {
            const bool asked = std::any_of(m_openings.begin(), m_openings.end(), [&](const Opening& o) {
                return o.board == board && at >= o.from && (o.to < 0 || at <= o.to);
            });
            QVERIFY2(asked, qPrintable(fail(QStringLiteral("%1: door %2 fired at %3 ms, no opening asked for it")
                                                .arg(step, door)
                                                .arg(at))));
        }
        for (const Opening& opening : qAsConst(m_openings)) {
            if (opening.board != board)
                continue;
            const qint64 to = opening.to < 0 ? m_line.now() : opening.to;
            QStringList times;
            for (const qint64 at : pulseTimes) {
                if (at >= opening.from && at <= to)
                    times << QString::number(at);
            }
            const QString outcome = opening.outcome.isEmpty() ? QStringLiteral("asked") : opening.outcome;
            const QString what = QStringLiteral("%1: door %2 %3 on request (asked at %4 ms, %5), fired %6 times "
                                                "(pulses at %7 ms)")
                                     .arg(step, door, outcome)
                                     .arg(opening.from)
                                     .arg(opening.fault)
                                     .arg(times.size())
                                     .arg(times.join(", "));
            const QString undue = undueTry(board, frames, opening);
            QVERIFY2(undue.isEmpty(),
                     qPrintable(fail(what + ": " + undue + "\n" + tail(m_locker->lines(), 80).join('\n'))));
            if (opening.outcome == QLatin1String("opened"))
                QVERIFY2(!times.isEmpty(), qPrintable(fail(what + ": told opened, and the lock never fired")));
            // Opened on its first try: the first command fired in time and
            // a read answered in time told the door open before any other
            // command went out.
            const QList<Command> commands = commandsOf(board, frames, opening);
            if (opening.outcome == QLatin1String("opened") && !commands.isEmpty() &&
                firedInTime(frames.at(commands.first().last))) {
                const qint64 next = commands.size() > 1 ? frames.at(commands.at(1).first).at : to + 1;
                bool toldOpen = false;
                for (int i = commands.first().last; i < frames.size() && frames.at(i).at < next; ++i) {
                    const BoardLine::Frame& read = frames.at(i);
                    toldOpen = toldOpen || (read.isReedRead(board) && read.readOpen() &&
                                            read.answeredAt - read.at < kAnsweredInTimeMs && read.answeredAt < next);
                }
                QVERIFY2(!toldOpen || times.size() == 1,
                         qPrintable(fail(what + ": opened on its first try, and fired more than once")));
            }
        }
    }
}

// The door's lock commands in an opening, in order: each frame with the
// re-sends that the board's busy answers brought (up to four).
QList<TestSoak::Command> TestSoak::commandsOf(int board, const QList<BoardLine::Frame>& frames,
                                               const Opening& opening) const
{
    const qint64 to = opening.to < 0 ? std::numeric_limits<qint64>::max() : opening.to;
    QList<Command> commands;
    // The frames are in the order the line took them.
    const auto from = std::lower_bound(frames.begin(), frames.end(), opening.from,
                                       [](const BoardLine::Frame& frame, qint64 at) { return frame.at < at; });
    for (int i = int(from - frames.begin()); i < frames.size() && frames.at(i).at <= to; ++i) {
        const BoardLine::Frame& frame = frames.at(i);
        if (!frame.isLockCommand(board))
            continue;
        if (!commands.isEmpty() && frames.at(commands.last().last).status() == 240 && commands.last().frames < 5) {
            commands.last().last = i;
            ++commands.last().frames;
        } else {
            commands << Command{i, i, 1};
        }
    }
    return commands;
}

// Judges the tries of an opening from the board's line alone, never from
// what the program logs: its lock commands in order (a frame with the
// re-sends that the board's busy answers brought, up to four), each after
// the first due only
// - when the command before it failed: unanswered in time (a board silent,
//   or slow past the time-out, or restarting), or busy through its
//   re-sends;
// - when the line was lost since the command before it went out (what the
//   program sent meanwhile went nowhere);
// - when the open time-out found the door not open: the command before it
//   was answered in time and the open time-out has passed since that
//   answer, a re-read of the reed came back after the re-read was due (or
//   a second time-out passed, which judges without it), and no reed read
//   answered in time told the door open since the answer.
// A door that opened on its first try (its command fired in time, a read
// told it open) thereby fires exactly once. What makes the first undue try
// so, or empty.
QString TestSoak::undueTry(int board, const QList<BoardLine::Frame>& frames, const Opening& opening)
{
    const QList<Command> commands = commandsOf(board, frames, opening);
    for (int c = 1; c < commands.size(); ++c) {
        const BoardLine::Frame& before = frames.at(commands.at(c - 1).last);
        const qint64 at = frames.at(commands.at(c).first).at;
        if (!firedInTime(before) || m_line.lostBetween(frames.at(commands.at(c - 1).first).at, at))
            continue;
        const qint64 answered = before.answeredAt;
        const QString previous = QStringLiteral("its lock command at %1 ms was answered done at %2 ms; the next went "
                                                "out at %3 ms")
                                     .arg(before.at)
                                     .arg(answered)
                                     .arg(at);
        if (at < answered + earliest(kOpenTimeoutMs))
            return QStringLiteral("a try before it was due: %1, before the open time-out").arg(previous);
        bool reread = at >= answered + 2 * earliest(kOpenTimeoutMs);
        for (int i = commands.at(c - 1).last + 1; i < frames.size() && frames.at(i).at < at; ++i) {
            const BoardLine::Frame& read = frames.at(i);
            if (!read.isReedRead(board))
                continue;
            if (read.readOpen() && read.answeredAt - read.at < kAnsweredInTimeMs && read.answeredAt < at) {
                return QStringLiteral("a try after the door had opened: %1, and the board told the door open at "
                                      "%2 ms")
                    .arg(previous)
                    .arg(read.answeredAt);
            }
            if (read.at >= answered + earliest(kRereadMs) && readDone(read) <= at)
                reread = true;
        }
        if (!reread)
            return QStringLiteral("a try before its re-read: %1, and no read of the door's reed since %2 ms came "
                                  "back before it")
                .arg(previous)
                .arg(answered + earliest(kRereadMs));
    }
    return QString();
}

// No journal row, event or temperature reading reached the master twice,
// except a push the program could not know was taken when it was killed.
void TestSoak::checkPushes(const QString& step)
{
    QStringList twice;
    const QHash<qint64, int> journal = m_peer.journal();
    for (auto it = journal.begin(); it != journal.end(); ++it) {
        if (it.value() > 1)
            twice << QStringLiteral("journal row %1 x%2").arg(it.key()).arg(it.value());
    }
    const QHash<qint64, int> events = m_peer.events();
    for (auto it = events.begin(); it != events.end(); ++it) {
        if (it.value() > 1 + int(m_excusedEvents.contains(it.key())))
            twice << QStringLiteral("event %1 x%2").arg(it.key()).arg(it.value());
    }
    const QHash<qint64, int> temperatures = m_peer.temperatures();
    for (auto it = temperatures.begin(); it != temperatures.end(); ++it) {
        if (it.value() > 1 + int(m_excusedTemperatures.contains(it.key())))
            twice << QStringLiteral("temperature reading %1 x%2").arg(it.key()).arg(it.value());
    }
    QVERIFY2(twice.isEmpty(), qPrintable(fail(step + ": pushed again: " + twice.join(", "))));

    // Nor was any held back: what the program stores is pushed a moment
    // later (a journal row a tenth of a second after its commit, events and
    // readings a second after theirs), one push after another. Whatever the
    // soak has seen stored for longer than the bound while the link was in
    // operation all along must have reached the master.
    const qint64 now = m_line.now();
    if (!m_peer.master.isConnected() || m_peer.linkWaiting())
        m_linkSince = -1;
    QStringList late;
    const auto heldBack = [&](QHash<qint64, qint64>& seen, const QVariantList& stored,
                              const QHash<qint64, int>& pushed, const char* kind, qint64 afterLinkMs) {
        for (const QVariant& row : stored) {
            const qint64 id = row.toLongLong();
            const auto first = seen.constFind(id);
            if (first == seen.constEnd()) {
                seen.insert(id, now);
                continue;
            }
            if (pushed.value(id) == 0 && m_linkSince >= 0 &&
                now - std::max(*first, m_linkSince + afterLinkMs) > kPushBoundMs)
                late << QStringLiteral("%1 %2 (stored %3 s ago, the link in operation for %4 s)")
                            .arg(QLatin1String(kind))
                            .arg(id)
                            .arg((now - *first) / 1000)
                            .arg((now - m_linkSince) / 1000);
        }
    };
    // The journal's pushes start afresh with each link. A push of events or
    // readings that failed with the link before is tried again a minute
    // later, whatever link came meanwhile.
    heldBack(m_journalSeen, m_ledger->journalIds(), journal, "journal row", 0);
    heldBack(m_eventSeen, m_ledger->eventIds(), events, "event", kPushRetryMs);
    // Readings leave the database once pushed.
    heldBack(m_readingSeen, m_ledger->column("SELECT Id FROM DoorTemperature"), temperatures, "temperature reading",
             kPushRetryMs);
    QVERIFY2(late.isEmpty(), qPrintable(fail(step + ": not pushed: " + late.mid(0, 20).join(", "))));
}

// The median of the growth the master's calls to a warm program added.
qint64 TestSoak::callGrowthKiB() const
{
    if (m_callGrowthKiB.isEmpty())
        return 0;
    QVector<qint64> growth = m_callGrowthKiB;
    std::nth_element(growth.begin(), growth.begin() + growth.size() / 2, growth.end());
    return growth.at(growth.size() / 2);
}

void TestSoak::checkRules(const char* after)
{
    const QString step = QString::fromLatin1(after);
    QVERIFY2(m_locker->isRunning(), qPrintable(fail(step + ": the program ended\n" + m_locker->log())));
    QVERIFY2(!m_locker->sanitizerReported(), qPrintable(fail(step + "\n" + m_locker->log())));
    const QStringList broken = m_ledger->brokenRules();
    QVERIFY2(broken.isEmpty(), qPrintable(fail(step + ": " + broken.join("; "))));
    checkOpenings(step);
    if (QTest::currentTestFailed())
        return;
    checkPushes(step);
    if (QTest::currentTestFailed())
        return;

    const Usage now = usageOf(m_locker->processId());
    QVERIFY2(now.rssKiB > 0 && now.fds > 0, qPrintable(fail(step + ": /proc of the program unreadable")));
    m_peakRssKiB = std::max(m_peakRssKiB, now.rssKiB);
    m_peakFds = std::max(m_peakFds, now.fds);
    if (m_verbose)
        std::printf("soak:   at %.1f s: %lld KiB resident, %d files, %d master calls, up %.1f s\n",
                    m_line.now() / 1000.0, now.rssKiB, now.fds, m_masterCalls, m_incarnation.elapsed() / 1000.0),
            std::fflush(stdout);
    if (m_callGrowthKiB.size() >= kCallSample)
        QVERIFY2(callGrowthKiB() <= kCallGrowthKiB,
                 qPrintable(fail(step + QStringLiteral(": a master's call adds %1 KiB of resident memory (the median "
                                                       "of %2 calls; the last: %3 KiB)")
                                            .arg(callGrowthKiB())
                                            .arg(m_callGrowthKiB.size())
                                            .arg(m_callGrowthKiB.constLast()))));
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

// The faults over, every journal row the database holds, every event and
// every temperature reading the program stored reaches the master, each
// once.
void TestSoak::settle()
{
    m_line.dropReplies(false);
    m_line.holdReplies(false);
    if (!m_line.isUp())
        m_line.bringBack();
    m_peer.answerAll();
    if (m_peer.linkWaiting())
        QVERIFY2(operateLink(), qPrintable(fail("the master link did not come back")));
    const auto missing = [this] {
        QStringList ids;
        const QHash<qint64, int> journal = m_peer.journal();
        for (const QVariant& id : m_ledger->journalIds()) {
            if (journal.value(id.toLongLong()) != 1)
                ids << QStringLiteral("journal row %1").arg(id.toLongLong());
        }
        const QHash<qint64, int> events = m_peer.events();
        for (const QVariant& id : m_ledger->eventIds()) {
            const int n = events.value(id.toLongLong());
            if (n < 1 || n > 1 + int(m_excusedEvents.contains(id.toLongLong())))
                ids << QStringLiteral("event %1 x%2").arg(id.toLongLong()).arg(n);
        }
        // Readings are deleted once pushed; their ids are never used again.
        if (m_ledger->unpushedTemperatures() > 0)
            ids << QStringLiteral("%1 temperature readings unpushed").arg(m_ledger->unpushedTemperatures());
        const qint64 readings =
            m_ledger->scalar("SELECT seq FROM sqlite_sequence WHERE name = 'DoorTemperature'").toLongLong();
        const QHash<qint64, int> temperatures = m_peer.temperatures();
        for (qint64 id = 1; id <= readings; ++id) {
            const int n = temperatures.value(id);
            if (n < 1 || n > 1 + int(m_excusedTemperatures.contains(id)))
                ids << QStringLiteral("temperature reading %1 x%2").arg(id).arg(n);
        }
        return ids;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(missing().isEmpty(),
                              qPrintable(fail("not pushed exactly once: " + missing().mid(0, 40).join(", "))), kWait);
}

void TestSoak::printTable(qint64 elapsedMs)
{
    const auto row = [](const QString& what, const QString& value) {
        std::printf("soak: %-44s %s\n", qPrintable(what), qPrintable(value));
    };
    std::printf("soak: ---- seed %u, %.0f s ----\n", m_seed, elapsedMs / 1000.0);
    int flows = 0;
    int faults = 0;
    for (const Step& step : m_plan) {
        const int count = m_counts.value(QString::fromLatin1(step.name));
        row(QString::fromLatin1(step.name), QString::number(count));
        (step.fault ? faults : flows) += count;
    }
    for (const char* midflow : {"midflow: line lost", "midflow: board busy", "midflow: firmware reset",
                                "midflow: master link dropped"}) {
        const int count = m_counts.value(QString::fromLatin1(midflow));
        row(QString::fromLatin1(midflow), QString::number(count));
        faults += count;
    }
    row("midflow: kill -9", QString::number(m_midflowKills));
    faults += m_midflowKills;
    const QStringList outcomes = m_outcomes.keys();
    for (const QString& outcome : outcomes)
        row(QStringLiteral("outcome: ") + outcome, QString::number(m_outcomes.value(outcome)));
    row("pages timed out back to the greeting", QString::number(m_timeouts));
    row("flows run", QString::number(flows));
    row("faults run (incl. kill -9)", QString::number(faults));
    row("kill -9 and restart", QString::number(m_kills));
    for (int size = 1; size <= 2; ++size) {
        // How far apart the two most alike pages are: the margin of telling
        // pages apart.
        QString pair;
        int closest = ScreenPrint::kColumns * ScreenPrint::kRows;
        const QHash<QString, QList<ScreenPrint>>& pages = m_pages[size];
        for (auto a = pages.begin(); a != pages.end(); ++a) {
            for (auto b = std::next(a); b != pages.end(); ++b) {
                for (const ScreenPrint& lookA : a.value()) {
                    for (const ScreenPrint& lookB : b.value()) {
                        if (lookA.distance(lookB) < closest) {
                            closest = lookA.distance(lookB);
                            pair = a.key() + QStringLiteral(" ~ ") + b.key();
                        }
                    }
                }
            }
        }
        row(QStringLiteral("screens learnt (%1)").arg(size == 1 ? "large" : "small"),
            QStringLiteral("%1, closest %2 cells apart (%3)").arg(pages.size()).arg(closest).arg(pair));
    }
    row("farthest a page was recognised from its looks",
        QStringLiteral("%1 cells (%2), bound %3").arg(m_farthestLook).arg(m_farthestLookOf).arg(kSamePage));
    row("doors asked for", QString::number(m_openings.size()));
    row("of which with a slow lock", QString::number(m_slowLocks));
    row("lock pulses sent", QString::number(m_line.allPulses()));
    row("doors forced open, seen by the program", QString::number(m_forcedOpenings));
    row("door-alarm relay switched on", QString::number(m_alarmsSeen));
    row("journal rows pushed", QString::number(m_peer.journal().size()));
    row("events pushed (since last reset)", QString::number(m_peer.events().size()));
    row("temperature readings pushed", QString::number(m_peer.temperatures().size()));
    // A push taken by the master but not yet stored as taken when the soak
    // killed the program goes out again after the restart.
    int eventRepeats = 0;
    for (const int n : m_peer.events())
        eventRepeats += n - 1;
    int temperatureRepeats = 0;
    for (const int n : m_peer.temperatures())
        temperatureRepeats += n - 1;
    row("pushed again after a kill -9 or a dropped link (events, readings)",
        QStringLiteral("%1, %2").arg(eventRepeats).arg(temperatureRepeats));
    row("peak resident memory", QStringLiteral("%1 MiB").arg(m_peakRssKiB / 1024.0, 0, 'f', 1));
    row("resident memory a master's call adds (median)",
        QStringLiteral("%1 KiB of %2 calls, bound %3 KiB").arg(callGrowthKiB()).arg(m_callGrowthKiB.size()).arg(kCallGrowthKiB));
    row("peak open files", QString::number(m_peakFds));
    row("longest event-loop stall (call RTT)", QStringLiteral("%1 ms").arg(m_longestCallMs));
    std::fflush(stdout);
}

void TestSoak::soak()
{
    const qint64 seconds = env("SOAK_SECONDS", 600);
    m_plan = {
        {"flow: parcel announced", false, 24, [this] { announceParcel(); }},
        {"flow: code set or cleared", false, 16, [this] { setCode(); }},
        {"flow: parcel withdrawn", false, 8, [this] { cancelParcel(); }},
        {"flow: door opened by hand", false, 10, [this] { handOnDoor(); }},
        {"flow: customer deposit", false, 9, [this] { deposit(); }},
        {"flow: customer pickup", false, 9, [this] { pickup(); }},
        {"flow: courier collection", false, 4, [this] { collect(); }},
        {"flow: maintenance opening", false, 3, [this] { maintenance(); }},
        {"flow: page left to time out", false, 2, [this] { pageTimeout(); }},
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
        if (m_verbose)
            std::printf("soak: step %d at %.1f s: %s\n", m_steps, clock.elapsed() / 1000.0, step->name), std::fflush(stdout);
        step->run();
        if (QTest::currentTestFailed())
            return printTable(clock.elapsed());
        // A link the master dropped during a visit is taken into operation
        // again once the visit is over.
        if (m_peer.linkWaiting())
            QVERIFY2(operateLink(), qPrintable(fail("the master link did not come back")));
        checkRules(step->name);
        if (QTest::currentTestFailed())
            return printTable(clock.elapsed());
    }
    settle();
    printTable(clock.elapsed());
    if (QTest::currentTestFailed())
        return;
    // The program ends cleanly when told to (its sanitizers found nothing).
    const int programExitCode = m_locker->terminate();
    SOAK_COMPARE(programExitCode, 0);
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
