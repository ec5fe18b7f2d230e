// Seeded random interleavings around a cabinet's doors: requests from two
// pages, reeds moved by hand, an outer door pushed open and shut, reloads
// that renumber or remove doors and move or remove their locks, firmware
// resets, a board answering busy, a line that goes silent and comes back,
// a line lost and plugged in again, a board that stops answering, doors
// opened and shut by hand while the boards cannot tell, and time passing; and a door asked to open whose rows a re-layout changes
// in one batch while it opens: numbers swapped, a removed door's number
// given to another, locks moved from one door to another. After every step
// the rules of an opening are checked:
//   - every request ends exactly once: the door reported open for it, or a
//     failure, or a new request of the same door, or the door gone (which
//     must tell a failure);
//   - no lock pulse goes out for a door without an opening under way, nor
//     on a lock its door did not have when it was asked; a door that reads
//     open on readings that still hold when asked is answered as it stands,
//     with no pulse, and any other is fired (a reading holds once read
//     without failure since the board's last restart and the line's last
//     loss, as the boards' answers and the program's devices tell);
//   - a door is told open for a request only on readings that hold: each
//     of its boards read open, without failure, since it was asked, or
//     when it was answered as it stood;
//   - each try of an opening sends at most one pulse per lock, and a lock
//     pulsed again for the same request had cause, as the board saw it: a
//     lock command of the door failed or went unanswered, a reed of the
//     door read not open, failed or went unanswered once the door had its
//     time to re-read, a hand shut it, or the board restarted, the line
//     was lost or the cabinet was laid out anew since;
//   - every reed change is told requested or forced as the test expects:
//     requested while a request stands, and after it within the command
//     validity from its last requested change or its failure (its locks
//     having fired, the door not settled closed since); forced otherwise;
//   - a forced opening raises the alarm, an opening on request leaves it as
//     it was, and a door that reads closed clears it;
//   - every access-log row says what happened.
// Now and then a door whose bolt sticks is asked, fails, and is opened by
// hand on purpose just inside or just past the command validity from its
// failure, so that both verdicts near the validity's end are judged.
//
// Each sequence is replayed by its seed:
//     DOOR_SEED=17 tst_dooropenings           one sequence, told step by step
//     DOOR_SEQUENCES=5000 tst_dooropenings    seeds 1 to 5000 (from DOOR_FIRST_SEED)
//     DOOR_TIME_FACTOR=1 ...                  at the program's own intervals

#include "doorrig.h"

#include "db/transaction.h"
#include "support/messagecapture.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QTest>

#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

using namespace DoorTest;

namespace {

// Every interval of operation is multiplied by this, so that a few hundred
// sequences fit in the test run and their ratios stay those of operation.
// Shorter still, the test's own turns of the event loop on a loaded machine
// become as long as the program's intervals.
constexpr double DefaultTimeFactor = 0.2;
constexpr int DefaultSequences = 200;
constexpr int StepsPerSequence = 12;

// The cabinet: an outer door in front of a one-lock door, and a two-lock
// and a one-lock door of their own. Board 6 is free for locks moved by a
// reload.
constexpr int OuterBoard = 1;
const std::vector<int> Boards{1, 2, 3, 4, 5, 6};

// The door settings of the opening at their defaults, scaled as the rig
// scales them.
int scaledMs(const Intervals& intervals, int defaultMs)
{
    return int(qRound64(defaultMs * intervals.factor));
}

// A frame the program wrote: its place among the program's writes, and
// when it was written.
struct Sent
{
    quint64 write = 0;
    qint64 at = 0;
};

// One request of a door, from a page or from an inner door asking its
// outer door.
struct Request
{
    int id = 0;
    QString door;
    QString caller;
    // The door read open for it on readings that hold since it was asked,
    // or stood open so when asked (it is answered as it stands, and nothing
    // is fired for it).
    bool readOpen = false;
    // The boards of the door whose last reading since the ask (or at it,
    // when answered as it stood) held and said open.
    std::set<int> heldOpen;
    // Per board, the program's write that the board last took as a pulse
    // for it; and what since may call for another: each placed among the
    // program's writes (a read by its own, with the time it was sent, as it
    // counts only once the door had its time to re-read after a pulse).
    std::map<int, Sent> lastPulse;
    std::vector<quint64> causes;
    std::vector<Sent> readCauses;
    // The boards of the door's locks when it was asked: its opening fires
    // no other.
    std::set<int> boardsWhenAsked;
    // It stands until it failed, or until the door it opened settled closed.
    bool standing = true;
    QStringList outcomes;
};

// One try of an opening: the door's locks fired once each.
struct Try
{
    Door* door = nullptr;
    QString label;
    // The processor's last frame before the try began: its lock commands
    // go out after it.
    quint16 after = 0;
    std::set<int> boards;
    // Pulses the boards took in this try.
    std::map<int, int> pulses;
};

// What the test knows of one door object.
struct DoorModel
{
    QPointer<Door> door;
    // The door objects in the order they were built.
    int object = 0;
    QString label;
    // The request standing, or the last one; -1 for none.
    int request = -1;
    // The locks fired for a request, and the door has not settled closed
    // with no request since: an opening after the request can still be its.
    bool activated = false;
    // An opening with no request standing counts as requested within the
    // command validity after this: the last reed change on request, or that
    // left the door not open, or the request's failure. -1: since the last
    // try began, none (the opening is requested).
    qint64 lastCommandAt = -1;
    // The door read its own clock for that word at or after this: the test
    // hears of it only after the manager's handlers, which on a loaded
    // machine can take long.
    qint64 lastCommandFrom = -1;
    // The alarm as the openings so far raised and cleared it.
    bool alarmed = false;
    // Every reed read open at the last reed change.
    bool readOpen = false;
};

class Sequence
{
public:
    // The steps as a seed draws them: those of the test's first version,
    // or also the re-layouts under an opening added since, or also the
    // openings near the end of the command validity added after those, or
    // also the restarts, lost lines and silent boards with doors moved by
    // hand unseen added last.
    enum class Steps
    {
        FirstDrawn,
        WithRelayouts,
        WithOpeningsNearTheValidityEnd,
        WithReadingsThatLapse,
    };

    Sequence(quint32 seed, const Intervals& intervals, bool tell, Steps steps);
    ~Sequence();
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;

    // Runs the sequence; what it saw broken, each with its step, then the
    // steps.
    QStringList run();
    const std::set<QString>& rulesBroken() const { return m_rules; }
    // Openings that came too close to the end of the command validity for
    // the test to say which they were; told, not judged.
    int unjudged() const { return m_unjudged; }

private:
    // ---- the cabinet --------------------------------------------------------
    bool build();
    void attachDoors();
    void attach(Door* door);
    QString labelOf(Door* door) const;

    // ---- the steps ----------------------------------------------------------
    void step();
    void request();
    void byHand();
    void pushOuterDoor();
    void reload();
    void firmwareReset();
    void busyBoard();
    void lineLost();
    void changeBolt();
    void relayoutUnderAnOpening();
    void openingNearTheValidityEnd();
    void readingsLapse();
    void restartUnseen();
    void lineDropped();
    void boardSilent();
    void bringLineBack();
    void setReed(int board, bool open);
    // Whether the board can tell the program of its door now.
    bool boardHeard(int board) const;
    void passTime(int unscaledMs);
    void clearOfTheValidityEnd();
    void drain();

    // ---- the rules ----------------------------------------------------------
    void onOpenCommand(Door* door);
    void onRawState(Door* door, bool requested);
    void onSettled(Door* door, bool requested);
    void onError(Door* door, bool requested);
    void onGone(Door* door);
    void onFrame(const Frame& frame);
    void onTryBegun(const QString& number);
    void watchDevice(HW::Devices::IDevice* device);
    void onReading(int board, bool failed, bool open);
    void onReadingsLapse(const QString& why);
    // Something that may make a door be fired again: for the standing
    // requests of doors with that board (any board: 0).
    // (A read that may call for it: the read frame as the program sent it.)
    void cause(int board, const QString& what, std::optional<Sent> read = std::nullopt);
    // When and in which of its writes the program sent that frame.
    Sent sent(const Frame& frame) const;
    void onWritten(const QByteArray& bytes);
    // The boards of the door, and whether every one of them stands open on
    // readings that hold.
    std::set<int> boardsOf(Door* door) const;
    bool holdsOpen(Door* door) const;
    static void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);
    void outcome(DoorModel& model, const QString& what);
    void endRequest(DoorModel& model);
    void recomputeCoverage();
    // The access-log row the manager wrote for the door's signal just now.
    void checkRow(Door* door, const QString& signal, std::optional<bool> wasRequested, bool didOpen);
    // A rule broken; `rule` names it in the summary of a run.
    void violation(const QString& rule, const QString& text);

    qint64 now() const { return m_clock.elapsed(); }
    // An interval of operation in milliseconds, scaled.
    int ms(int defaultMs) const { return scaledMs(m_intervals, defaultMs); }
    // The command validity, and how near its end an opening is too close
    // to call: the door reads its clock a handler or two before the test.
    qint64 validity() const { return ms(5000); }
    // A door re-reads its reeds this long after its locks fired (the
    // setting's default, its timer firing as much as 5 % early): a reading
    // before that says nothing of whether the pulse opened it.
    qint64 rereadAfter() const { return ms(250) * 95 / 100; }
    qint64 openTimeout() const { return ms(500); }
    qint64 tooClose() const { return std::max<qint64>(50, validity() / 50); }
    int draw(int bound) { return int(m_random.bounded(quint32(bound))); }
    // The steps added since the first version draw from a stream of their
    // own: a seed draws the first version's steps as it always did.
    int drawAdded(int bound) { return int(m_added.bounded(quint32(bound))); }
    // The lapsing readings added last, from a stream of their own again.
    int drawLapse(int bound) { return int(m_lapses.bounded(quint32(bound))); }
    template <typename T> const T& pick(const std::vector<T>& items) { return items.at(size_t(draw(int(items.size())))); }
    void log(const QString& text);

    QRandomGenerator m_random;
    QRandomGenerator m_added;
    QRandomGenerator m_lapses;
    const Steps m_drawn;
    const Intervals m_intervals;
    const bool m_tell;
    DoorRig m_rig;
    // Bounds the test's own timers (busy boards, a silent line) to the run.
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
    QElapsedTimer m_clock;
    int m_stepNumber = 0;
    QStringList m_steps;
    QStringList m_violations;
    std::set<QString> m_rules;

    std::map<Door*, DoorModel> m_doors;
    std::vector<Request> m_requests;
    QString m_caller;
    // Per board: from which processor sequence on an opening was under way
    // for a door with a lock on it (true) or not (false).
    std::map<int, std::vector<std::pair<quint16, bool>>> m_coverage;
    std::vector<int> m_accessLogIds;
    std::vector<Try> m_tries;
    bool m_lineLost = false;
    // The line hung up (until it is plugged in again), and the boards that
    // answer nothing.
    bool m_lineDown = false;
    bool m_programHasTheLine = true;
    std::set<int> m_silentBoards;
    // Per board, what the program's last reading of its reed was, and
    // whether it still holds.
    struct Reading
    {
        bool holds = false;
        bool open = false;
    };
    std::map<int, Reading> m_readings;
    std::set<HW::Devices::IDevice*> m_watched;
    // The program's writes so far, and the last of each sequence number.
    quint64 m_writes = 0;
    std::map<quint16, Sent> m_sent;
    int m_renumbered = 0;
    int m_objects = 0;
    int m_unjudged = 0;
    // When the door last logged, and when it last began to judge a reed
    // change: its clock readings come after these.
    qint64 m_doorSpokeAt = -1;
    qint64 m_judgingAt = -1;
    QtMessageHandler m_previousHandler = nullptr;
    static Sequence* s_current;
};

Sequence* Sequence::s_current = nullptr;

Sequence::Sequence(quint32 seed, const Intervals& intervals, bool tell, Steps steps)
    : m_random(seed), m_added(seed ^ 0x9e3779b9u), m_lapses(seed ^ 0x85ebca6bu), m_drawn(steps),
      m_intervals(intervals), m_tell(tell),
      m_rig(DoorRig::Options(intervals))
{
    // The doors log each try of their locks; that is how the test knows
    // where a try begins.
    s_current = this;
    m_previousHandler = qInstallMessageHandler(&Sequence::onMessage);
}

Sequence::~Sequence()
{
    qInstallMessageHandler(m_previousHandler);
    s_current = nullptr;
}

void Sequence::onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Sequence* sequence = s_current;
    if (sequence && sequence->m_previousHandler)
        sequence->m_previousHandler(type, context, message);
    static const QRegularExpression tryBegun(QStringLiteral("^\\[Door::open\\] opening door +\"(.*)\"$"));
    static const QRegularExpression doorSpeaks(QStringLiteral("^(\\[Door(::|\\])|Door Retries)"));
    if (!sequence || type != QtCriticalMsg)
        return;
    if (doorSpeaks.match(message).hasMatch())
        sequence->m_doorSpokeAt = sequence->now();
    if (message.startsWith(QLatin1String("[Door::onDoorOpenedChanged]")))
        sequence->m_judgingAt = sequence->now();
    const QRegularExpressionMatch match = tryBegun.match(message);
    if (match.hasMatch())
        sequence->onTryBegun(match.captured(1));
}

void Sequence::log(const QString& text)
{
    const QString line = QStringLiteral("%1 ms, step %2: %3").arg(now()).arg(m_stepNumber).arg(text);
    m_steps << line;
    if (m_tell)
        qInfo().noquote() << line;
}

void Sequence::violation(const QString& rule, const QString& text)
{
    log(QStringLiteral("BROKEN: ") + text);
    m_violations << QStringLiteral("step %1 (%2 ms): %3").arg(m_stepNumber).arg(now()).arg(text);
    m_rules.insert(rule);
}

QStringList Sequence::run()
{
    if (!build()) {
        m_rules.insert(QStringLiteral("the cabinet does not start"));
        return {QStringLiteral("the cabinet did not start")};
    }
    for (m_stepNumber = 1; m_stepNumber <= StepsPerSequence && m_violations.size() < 20; ++m_stepNumber)
        step();
    drain();
    if (!m_violations.isEmpty())
        return m_violations + QStringList{QStringLiteral("steps:")} + m_steps;
    return {};
}

bool Sequence::build()
{
    m_clock.start();
    m_rig.hmi.discoveryList.clear();
    for (int board : Boards)
        m_rig.hmi.discoveryList << QByteArray::number(board);
    // The line is observed where it arrives: every frame, in order.
    m_rig.hmi.silence = [this](const Frame& frame) {
        return m_lineLost || m_silentBoards.count(frame.number(3)) > 0;
    };
    // What the program reads of each board, as its devices store it, and
    // when its readings lapse. Watched from each device's making on, before
    // any door's handle on it: the model knows of a reading before the door
    // acts on it.
    QObject::connect(HW::g_board.get(), &HW::BoardControllerImpl::new_device, m_context.get(),
                     [this](HW::Devices::IDevice* device) { watchDevice(device); });
    HW::HMI::CommandProcessor* processor = m_rig.controller->processor().get();
    QObject::connect(processor, &HW::HMI::CommandProcessor::firmwareReset, m_context.get(),
                     [this] { onReadingsLapse(QStringLiteral("the board's restart")); });
    QObject::connect(processor, &HW::HMI::CommandProcessor::lineLost, m_context.get(), [this] {
        m_programHasTheLine = false;
        onReadingsLapse(QStringLiteral("the lost line"));
    });
    QObject::connect(processor, &HW::HMI::CommandProcessor::lineRestored, m_context.get(),
                     [this] { m_programHasTheLine = true; });
    m_rig.hmi.delayMs = [this](const Frame& frame) {
        onFrame(frame);
        return 0;
    };
    // ... and where it leaves the program, however late the board's end
    // reads it.
    m_rig.line->written = [this](const QByteArray& bytes) { onWritten(bytes); };
    // Each bolt opens at once, after a while, later than the open time-out,
    // or not at all; some doors swing shut again by themselves.
    for (int board : Boards) {
        AuxDoor& bolt = m_rig.auxDoors[board];
        bolt.opensOnActivation = draw(6) != 0;
        bolt.openDelayMs = pick(std::vector<int>{0, 0, ms(300), ms(700)});
        bolt.closeAfterMs = draw(4) == 0 ? ms(200 + draw(3000)) : -1;
    }

    const int outer = m_rig.addDoor(DoorRow("9", DB::DoorType::External, {aux(1)}));
    m_rig.addDoor(DoorRow("1", DB::DoorType::Internal, {aux(2)}).behind(outer));
    m_rig.addDoor(DoorRow("2", DB::DoorType::Internal, {aux(3), aux(4)}));
    m_rig.addDoor(DoorRow("3", DB::DoorType::Internal, {aux(5)}));

    m_rig.manager = std::make_unique<DoorManager>(m_rig.controller, nullptr, m_rig.timings,
                                                  m_rig.boardTemperatureTool);
    QObject::connect(m_rig.manager.get(), &DoorManager::doorAccessLogOccurred, m_context.get(),
                     [this](int id) { m_accessLogIds.push_back(id); });
    // The end of every load, whoever started it: doors built by it are
    // watched before they can do anything.
    QObject::connect(m_rig.manager.get(), &DoorManager::doorsChanged, m_context.get(), [this] { attachDoors(); });
    // As the shell does: the board's devices are discovered again 2 s and
    // 1.5 s after a board error (a discovery that went unanswered).
    QObject::connect(m_rig.controller.get(), &HW::BoardController::error, m_context.get(), [this] {
        for (int delay : {2000, 1500})
            QTimer::singleShot(ms(delay), m_context.get(), [this] { m_rig.controller->reloadDevices(); });
    });
    if (!m_rig.reloadAfter([this] { m_rig.controller->reloadDevices(); }))
        return false;
    log(QStringLiteral("cabinet: outer door 9 on board 1 in front of 1 (board 2); 2 (boards 3, 4); 3 (board 5)"));
    QStringList bolts;
    for (int board : Boards) {
        const AuxDoor& bolt = m_rig.auxDoors[board];
        bolts << QStringLiteral("%1:%2").arg(board).arg(
            bolt.opensOnActivation ? QStringLiteral("%1ms%2").arg(bolt.openDelayMs).arg(
                                         bolt.closeAfterMs >= 0 ? QStringLiteral("/shuts %1ms").arg(bolt.closeAfterMs)
                                                                : QString())
                                   : QStringLiteral("stuck"));
    }
    log(QStringLiteral("bolts ") + bolts.join(' '));
    return true;
}

void Sequence::attachDoors()
{
    for (Door* door : m_rig.manager->findChildren<Door*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!m_doors.count(door))
            attach(door);
    }
    // A door given other locks by the load tries again with those.
    for (const auto& [door, model] : m_doors) {
        if (!model.door || model.request < 0)
            continue;
        Request& r = m_requests[size_t(model.request)];
        const std::set<int> boards = boardsOf(door);
        if (r.standing && boards != r.boardsWhenAsked && !r.lastPulse.empty() &&
            (r.causes.empty() || r.causes.back() != m_writes)) {
            r.causes.push_back(m_writes);
            log(QStringLiteral("request %1: its door's locks changed").arg(r.id));
        }
    }
    recomputeCoverage();
}

void Sequence::attach(Door* door)
{
    DoorModel& model = m_doors[door];
    model.door = door;
    model.object = ++m_objects;
    model.label = labelOf(door);
    model.readOpen = door->reedsReadOpen();
    QObject* context = m_context.get();
    QObject::connect(door, &Door::openCommandIssued, context, [this, door] { onOpenCommand(door); });
    QObject::connect(door, &Door::rawDoorStateChanged, context,
                     [this, door](bool requested) { onRawState(door, requested); });
    QObject::connect(door, &Door::doorStateChanged, context,
                     [this, door](bool requested) { onSettled(door, requested); });
    QObject::connect(door, &Door::doorError, context, [this, door](bool requested) { onError(door, requested); });
    QObject::connect(door, &QObject::destroyed, context, [this, door] { onGone(door); });
}

QString Sequence::labelOf(Door* door) const
{
    const auto found = m_doors.find(door);
    const int object = found == m_doors.end() ? 0 : found->second.object;
    return QStringLiteral("door %1 (object %2)").arg(door->getNumber()).arg(object);
}

// ---- the steps ----------------------------------------------------------------

void Sequence::step()
{
    m_accessLogIds.clear();
    clearOfTheValidityEnd();
    // Each kind of step with its weight; the rest of the draws only let
    // time pass.
    using Kind = void (Sequence::*)();
    static const std::vector<std::pair<int, Kind>> kinds{
        {8, &Sequence::request},       {6, &Sequence::byHand},    {2, &Sequence::pushOuterDoor},
        {3, &Sequence::reload},        {1, &Sequence::firmwareReset}, {2, &Sequence::busyBoard},
        {1, &Sequence::lineLost},      {1, &Sequence::changeBolt}, {6, nullptr}};
    int drawn = draw(30);
    for (const auto& [weight, kind] : kinds) {
        if (drawn < weight) {
            if (kind)
                (this->*kind)();
            else if (m_drawn >= Steps::WithReadingsThatLapse && drawLapse(3) == 0)
                readingsLapse();
            else if (m_drawn != Steps::FirstDrawn && drawAdded(2) == 0)
                relayoutUnderAnOpening();
            else if (m_drawn >= Steps::WithOpeningsNearTheValidityEnd)
                openingNearTheValidityEnd();
            break;
        }
        drawn -= weight;
    }
    // Time passes after every step, sometimes hardly at all, sometimes
    // longer than a whole opening with its retries.
    passTime(pick(std::vector<int>{0, 0, 50, 200, 500, 1000, 2000, 6000}));
}

void Sequence::request()
{
    // In the order of their numbers, so that a seed draws the same door
    // whatever the addresses of the objects.
    std::vector<Door*> doors;
    for (const auto& [door, model] : m_doors) {
        if (model.door)
            doors.push_back(door);
    }
    std::sort(doors.begin(), doors.end(), [](Door* a, Door* b) { return a->getNumber() < b->getNumber(); });
    // Mostly the compartments; now and then the outer door itself.
    const bool outer = draw(5) == 0;
    doors.erase(std::remove_if(doors.begin(), doors.end(),
                               [outer](Door* door) { return (door->type() == Door::External) != outer; }),
                doors.end());
    if (doors.empty())
        return;
    Door* door = pick(doors);
    m_caller = draw(2) ? QStringLiteral("page A") : QStringLiteral("page B");
    log(QStringLiteral("%1 asks %2").arg(m_caller, labelOf(door)));
    door->open();
    m_caller.clear();
}

void Sequence::byHand()
{
    const int board = pick(Boards);
    const bool open = draw(2) == 0;
    log(QStringLiteral("board %1 %2 by hand").arg(board).arg(open ? "opened" : "closed"));
    setReed(board, open);
}

void Sequence::pushOuterDoor()
{
    const int held = pick(std::vector<int>{50, 300, 700, 1500});
    log(QStringLiteral("outer door pushed open and shut after %1 (unscaled) ms").arg(held));
    setReed(OuterBoard, true);
    passTime(held);
    setReed(OuterBoard, false);
}

void Sequence::reload()
{
    std::vector<std::unique_ptr<DB::Door>> rows;
    DB::Door::getAll([&rows](std::unique_ptr<DB::Door> row) { rows.push_back(std::move(row)); });
    std::vector<std::unique_ptr<DB::DoorLock>> locks;
    DB::DoorLock::getAll([&locks](std::unique_ptr<DB::DoorLock> lock) { locks.push_back(std::move(lock)); });
    std::set<QString> used;
    for (const auto& lock : locks)
        used.insert(lock->getPhysicalAddress());
    std::vector<int> freeBoards;
    for (int board : Boards) {
        if (!used.count(aux(board)))
            freeBoards.push_back(board);
    }

    const int change = draw(6);
    if (change == 0 && !rows.empty()) {
        DB::Door& row = *rows.at(size_t(draw(int(rows.size()))));
        const QString number = QStringLiteral("%1").arg(20 + ++m_renumbered);
        log(QStringLiteral("door %1 renumbered %2").arg(row.getNumber(), number));
        row.setNumber(number);
        row.save();
    } else if (change == 1 && rows.size() > 1) {
        DB::Door& row = *rows.at(size_t(draw(int(rows.size()))));
        log(QStringLiteral("door %1 removed").arg(row.getNumber()));
        row.getAllDoorLockViaDoor([](std::unique_ptr<DB::DoorLock> lock) { lock->remove(); });
        row.remove();
    } else if (change == 2 && !locks.empty() && !freeBoards.empty()) {
        DB::DoorLock& lock = *locks.at(size_t(draw(int(locks.size()))));
        const int board = pick(freeBoards);
        log(QStringLiteral("lock %1 moved to board %2").arg(lock.getPhysicalAddress()).arg(board));
        lock.setPhysicalAddress(aux(board));
        lock.save();
    } else if (change == 3 && !locks.empty() && !rows.empty()) {
        DB::DoorLock& lock = *locks.at(size_t(draw(int(locks.size()))));
        DB::Door& row = *rows.at(size_t(draw(int(rows.size()))));
        log(QStringLiteral("lock %1 given to door %2").arg(lock.getPhysicalAddress(), row.getNumber()));
        lock.setDoorId(row.getId());
        lock.save();
    } else if (change == 4 && !locks.empty()) {
        DB::DoorLock& lock = *locks.at(size_t(draw(int(locks.size()))));
        log(QStringLiteral("lock %1 removed").arg(lock.getPhysicalAddress()));
        lock.remove();
    } else if (!freeBoards.empty()) {
        const int board = pick(freeBoards);
        const QString number = QStringLiteral("%1").arg(40 + ++m_renumbered);
        log(QStringLiteral("door %1 added on board %2").arg(number).arg(board));
        m_rig.addDoor(DoorRow(number, DB::DoorType::Internal, {aux(board)}));
    } else {
        log(QStringLiteral("nothing to change in the store"));
    }
    // The manager's own reload after the commit, or one at once.
    if (draw(2) == 0) {
        log(QStringLiteral("reload now"));
        m_rig.reload();
    }
}

void Sequence::firmwareReset()
{
    if (m_lineLost || m_lineDown)
        return;
    log(QStringLiteral("firmware reset"));
    m_rig.peer.send("$0,100,0,2,0#");
    cause(0, QStringLiteral("the board restarted"));
}

void Sequence::busyBoard()
{
    const int board = pick(Boards);
    const bool writes = draw(2) == 0;
    const int lasting = ms(pick(std::vector<int>{200, 1000, 3000}));
    log(QStringLiteral("board %1 answers its %2 busy for %3 ms").arg(board).arg(writes ? "writes" : "reads").arg(lasting));
    std::map<int, int>& status = writes ? m_rig.hmi.auxWriteStatus : m_rig.hmi.auxReadStatus;
    status[board] = 240;
    QTimer::singleShot(lasting, m_context.get(), [&status, board] { status.erase(board); });
}

void Sequence::lineLost()
{
    const int lasting = ms(pick(std::vector<int>{300, 1000, 4000}));
    log(QStringLiteral("the line goes silent for %1 ms").arg(lasting));
    m_lineLost = true;
    QTimer::singleShot(lasting, m_context.get(), [this] { m_lineLost = false; });
}

void Sequence::changeBolt()
{
    const int board = pick(Boards);
    AuxDoor& bolt = m_rig.auxDoors[board];
    bolt.opensOnActivation = !bolt.opensOnActivation;
    log(QStringLiteral("bolt of board %1 %2").arg(board).arg(bolt.opensOnActivation ? "mended" : "stuck"));
}

// The program's readings of the doors stop holding, and hands move doors
// meanwhile where no board can tell: the board restarts, the line is lost
// for a while, or one board stops answering for a while.
void Sequence::readingsLapse()
{
    switch (drawLapse(3)) {
    case 0:
        restartUnseen();
        break;
    case 1:
        lineDropped();
        break;
    default:
        boardSilent();
        break;
    }
    // Somebody opens or shuts a door as it happens.
    if (drawLapse(2) == 0) {
        const int board = Boards.at(size_t(drawLapse(int(Boards.size()))));
        const bool open = drawLapse(2) == 0;
        log(QStringLiteral("board %1 %2 by hand").arg(board).arg(open ? "opened" : "closed"));
        setReed(board, open);
    }
}

// The board restarts; while it does, a door moves by hand and the board
// tells nothing of it.
void Sequence::restartUnseen()
{
    if (m_lineLost || m_lineDown)
        return;
    const int board = Boards.at(size_t(drawLapse(int(Boards.size()))));
    const bool open = drawLapse(2) == 0;
    log(QStringLiteral("firmware reset; board %1 %2 by hand, unseen").arg(board).arg(open ? "opened" : "closed"));
    if (!m_rig.restartBoard())
        violation(QStringLiteral("a restart goes unnoticed"), QStringLiteral("the program did not hear the board restart"));
    m_rig.setReedUnseen(board, open);
    cause(0, QStringLiteral("the board restarted"));
}

// The line's far end goes, and comes back a while later under the same
// name; the program opens it again on its own.
void Sequence::lineDropped()
{
    // (A line plugged in again is opened by the program only on its next
    // try.)
    if (m_lineDown || !m_programHasTheLine)
        return;
    const int lasting = ms(std::vector<int>{300, 1000, 4000}.at(size_t(drawLapse(3))));
    log(QStringLiteral("the line is lost for %1 ms").arg(lasting));
    m_lineDown = true;
    cause(0, QStringLiteral("the line was lost"));
    // The program tells the loss as it reads the hang-up, on its next turn.
    if (!m_rig.loseLine())
        violation(QStringLiteral("a lost line goes unnoticed"), QStringLiteral("the program did not notice the lost line"));
    QTimer::singleShot(lasting, m_context.get(), [this] { bringLineBack(); });
}

void Sequence::bringLineBack()
{
    if (!m_lineDown)
        return;
    log(QStringLiteral("the line is plugged in again"));
    m_rig.bringLineBack();
    m_lineDown = false;
}

// One board answers nothing for a while: neither reads nor lock commands,
// nor does it tell of its door.
void Sequence::boardSilent()
{
    const int board = Boards.at(size_t(drawLapse(int(Boards.size()))));
    const int lasting = ms(std::vector<int>{300, 1000, 4000}.at(size_t(drawLapse(3))));
    log(QStringLiteral("board %1 answers nothing for %2 ms").arg(board).arg(lasting));
    m_silentBoards.insert(board);
    QTimer::singleShot(lasting, m_context.get(), [this, board] { m_silentBoards.erase(board); });
}

// A page asks a compartment to open, and while it opens a re-layout
// changes its row and another's in one batch.
void Sequence::relayoutUnderAnOpening()
{
    std::vector<Door*> doors;
    for (const auto& [door, model] : m_doors) {
        if (model.door && door->getDoorRecord())
            doors.push_back(door);
    }
    std::sort(doors.begin(), doors.end(), [](Door* a, Door* b) { return a->getNumber() < b->getNumber(); });
    std::vector<Door*> compartments;
    for (Door* door : doors) {
        if (door->type() != Door::External)
            compartments.push_back(door);
    }
    if (compartments.empty() || doors.size() < 2)
        return;
    QPointer<Door> door = compartments.at(size_t(drawAdded(int(compartments.size()))));
    doors.erase(std::find(doors.begin(), doors.end(), door.data()));
    Door* other = doors.at(size_t(drawAdded(int(doors.size()))));
    const int doorId = door->getDoorRecord()->getId();
    const int otherId = other->getDoorRecord()->getId();
    m_caller = drawAdded(2) ? QStringLiteral("page A") : QStringLiteral("page B");
    log(QStringLiteral("%1 asks %2").arg(m_caller, labelOf(door)));
    door->open();
    m_caller.clear();
    passTime(std::vector<int>{0, 50, 200, 500, 1000}.at(size_t(drawAdded(5))));

    auto row = DB::Door::findByPk(doorId);
    auto otherRow = DB::Door::findByPk(otherId);
    if (!row || !otherRow)
        return;
    const auto locksOf = [](DB::Door& of) {
        std::vector<std::unique_ptr<DB::DoorLock>> locks;
        of.getAllDoorLockViaDoor(
            [&locks](std::unique_ptr<DB::DoorLock> lock) { locks.push_back(std::move(lock)); });
        return locks;
    };
    const auto giveLocks = [](const std::vector<std::unique_ptr<DB::DoorLock>>& locks, int toDoorId) {
        for (const auto& lock : locks) {
            lock->setDoorId(toDoorId);
            lock->save();
        }
    };
    const auto removeAndHandOn = [&](DB::Door& gone, DB::Door& heir) {
        log(QStringLiteral("re-layout: door %1 removed, its number given to door %2")
                .arg(gone.getNumber(), heir.getNumber()));
        for (const auto& lock : locksOf(gone))
            lock->remove();
        const QString number = gone.getNumber();
        gone.remove();
        heir.setNumber(number);
        heir.save();
    };
    const QString number = row->getNumber();
    const QString otherNumber = otherRow->getNumber();
    DB::Transaction batch("relayout");
    switch (drawAdded(5)) {
    case 0:
        log(QStringLiteral("re-layout: doors %1 and %2 swap their numbers").arg(number, otherNumber));
        // The numbers are unique: one goes through a third on the way.
        row->setNumber(QStringLiteral("swapping"));
        row->save();
        otherRow->setNumber(number);
        otherRow->save();
        row->setNumber(otherNumber);
        row->save();
        break;
    case 1:
        removeAndHandOn(*row, *otherRow);
        break;
    case 2:
        removeAndHandOn(*otherRow, *row);
        break;
    case 3:
        log(QStringLiteral("re-layout: the locks of door %1 given to door %2").arg(otherNumber, number));
        giveLocks(locksOf(*otherRow), doorId);
        break;
    default: {
        log(QStringLiteral("re-layout: doors %1 and %2 swap their locks").arg(number, otherNumber));
        const auto mine = locksOf(*row);
        giveLocks(locksOf(*otherRow), doorId);
        giveLocks(mine, otherId);
        break;
    }
    }
    batch.commit();
    if (drawAdded(2) == 0) {
        log(QStringLiteral("reload now"));
        m_rig.reload();
    }
}

// A one-leaf compartment whose bolt sticks is asked and fails; its bolt is
// mended and the door opened by hand a few times the judging margin inside
// or past the command validity from the failure: requested, and the alarm
// left as it was, or forced and alarmed. (A door of two leaves would read
// not open at its first leaf, and the validity would count from there.)
void Sequence::openingNearTheValidityEnd()
{
    if (!boardHeard(0))
        return;
    std::vector<Door*> doors;
    for (const auto& [door, model] : m_doors) {
        const Request* r = model.request >= 0 ? &m_requests[size_t(model.request)] : nullptr;
        if (model.door && door->getDoorRecord() && door->type() != Door::External && !door->externalDoor() &&
            door->isDoorClosed() && !(r && r->standing))
            doors.push_back(door);
    }
    std::sort(doors.begin(), doors.end(), [](Door* a, Door* b) { return a->getNumber() < b->getNumber(); });
    if (doors.empty())
        return;
    QPointer<Door> door = doors.at(size_t(drawAdded(int(doors.size()))));
    const bool inside = drawAdded(2) == 0;
    std::vector<int> boards;
    for (int board : Boards) {
        if (door->containsLock(auxBoard(board)))
            boards.push_back(board);
    }
    if (boards.size() != 1)
        return;
    const int board = boards.front();
    log(QStringLiteral("the bolt of %1 sticks; it is asked, and opened by hand once it failed, %2 the command validity")
            .arg(labelOf(door), inside ? "just inside" : "just past"));
    const bool opens = m_rig.auxDoors[board].opensOnActivation;
    m_rig.auxDoors[board].opensOnActivation = false;
    m_caller = QStringLiteral("page A");
    door->open();
    m_caller.clear();
    const int request = m_doors[door].request;
    const bool ended = request >= 0 && QTest::qWaitFor([&] {
        return !door || !m_requests[size_t(request)].outcomes.isEmpty();
    }, ms(40000) + 3000);
    m_rig.auxDoors[board].opensOnActivation = opens;
    if (!ended || !door || m_requests[size_t(request)].outcomes != QStringList{QStringLiteral("failed")} ||
        !door->containsLock(auxBoard(board)) || !boardHeard(board))
        return;
    const qint64 at = inside ? validity() - 4 * tooClose() : validity() + 4 * tooClose();
    const qint64 since = now() - m_doors[door].lastCommandAt;
    if (since < at)
        QTest::qWait(int(at - since));
    log(QStringLiteral("%1 opened by hand %2 ms after its failure").arg(labelOf(door)).arg(now() - m_doors[door].lastCommandAt));
    setReed(board, true);
}

bool Sequence::boardHeard(int board) const
{
    return !m_lineLost && !m_lineDown && !m_silentBoards.count(board);
}

void Sequence::setReed(int board, bool open)
{
    // A silent board tells nothing; its reed is read once it answers again.
    if (!boardHeard(board)) {
        m_rig.setReedUnseen(board, open);
        return;
    }
    m_rig.setReed(board, open);
    // Read shut: a door asked may have to be fired again.
    if (!open)
        cause(board, QStringLiteral("board %1 told shut").arg(board));
}

void Sequence::passTime(int unscaledMs)
{
    if (unscaledMs > 0)
        QTest::qWait(ms(unscaledMs));
    else
        QCoreApplication::processEvents();
}

// The faults end; every opening under way must come to its end within all
// its tries, and the doors are then shut by hand.
void Sequence::drain()
{
    m_stepNumber = StepsPerSequence + 1;
    log(QStringLiteral("drain"));
    m_lineLost = false;
    m_silentBoards.clear();
    bringLineBack();
    m_rig.hmi.auxWriteStatus.clear();
    m_rig.hmi.auxReadStatus.clear();
    // Four tries of the outer door, then four of the inner one, with their
    // write gaps, time-outs and busy re-sends, a firmware reset's reload and
    // the whole-second timers of the outer door.
    const int bound = ms(40000) + 3000;
    const auto unanswered = [this] {
        return std::count_if(m_requests.begin(), m_requests.end(), [](const Request& r) {
            return r.standing && !r.readOpen && r.outcomes.isEmpty();
        });
    };
    QElapsedTimer waited;
    waited.start();
    while (unanswered() > 0 && waited.elapsed() < bound)
        QTest::qWait(ms(100) + 1);
    for (const Request& r : m_requests) {
        if (r.standing && !r.readOpen && r.outcomes.isEmpty())
            violation(QStringLiteral("a request never ends"), QStringLiteral("request %1 of %2 (%3) still under way after %4 ms")
                          .arg(r.id)
                          .arg(r.door, r.caller)
                          .arg(bound));
    }
    log(QStringLiteral("every door shut by hand"));
    for (int board : Boards) {
        m_rig.auxDoors[board].opensOnActivation = false;
        m_rig.setReed(board, false);
    }
    // Room for every lock command still queued to go out, one per write gap.
    QTest::qWait(int(m_intervals.processor.writePause.count()) * 8);
    // A request whose door read open just before the hands shut it is told
    // by the door's settling: once its reeds are read shut and have kept
    // still for the stability interval. On a loaded machine that can come
    // after the room above, so it is waited for within the drain's bound.
    const bool allEnded = QTest::qWaitFor(
        [this] {
            return std::none_of(m_requests.begin(), m_requests.end(),
                                [](const Request& r) { return r.outcomes.isEmpty(); });
        },
        bound);
    if (allEnded)
        return;
    for (const Request& r : m_requests) {
        if (r.outcomes.size() == 0)
            violation(QStringLiteral("a request never ends"), QStringLiteral("request %1 of %2 (%3) never ended").arg(r.id).arg(r.door, r.caller));
    }
}

// ---- the rules ----------------------------------------------------------------

void Sequence::onOpenCommand(Door* door)
{
    DoorModel& model = m_doors[door];
    if (model.request >= 0) {
        Request& before = m_requests[size_t(model.request)];
        if (before.standing && before.outcomes.isEmpty())
            outcome(model, QStringLiteral("replaced"));
        before.standing = false;
    }
    Request r;
    r.id = int(m_requests.size()) + 1;
    r.door = labelOf(door);
    r.caller = m_caller.isEmpty() ? QStringLiteral("an inner door") : m_caller;
    m_requests.push_back(r);
    model.request = int(m_requests.size()) - 1;
    // Answered as it stands, with no pulse, only on readings that hold.
    const bool readsOpen = door->reedsReadOpen();
    const bool standsOpen = holdsOpen(door);
    Request& asked = m_requests.back();
    asked.readOpen = standsOpen;
    asked.boardsWhenAsked = boardsOf(door);
    if (standsOpen)
        asked.heldOpen = asked.boardsWhenAsked;
    log(QStringLiteral("request %1: %2 asked by %3%4")
            .arg(r.id)
            .arg(r.door, r.caller,
                 standsOpen  ? QStringLiteral(" (it stands open on readings that hold)")
                 : readsOpen ? QStringLiteral(" (it reads open on readings that no longer hold)")
                             : QString()));
    recomputeCoverage();
}

void Sequence::outcome(DoorModel& model, const QString& what)
{
    Request& r = m_requests[size_t(model.request)];
    r.outcomes << what;
    log(QStringLiteral("request %1 of %2: %3").arg(r.id).arg(r.door, what));
    if (r.outcomes.size() > 1)
        violation(QStringLiteral("a request ends twice"), QStringLiteral("request %1 of %2 ended twice: %3").arg(r.id).arg(r.door, r.outcomes.join(", then ")));
    recomputeCoverage();
}

void Sequence::endRequest(DoorModel& model)
{
    if (model.request < 0)
        return;
    m_requests[size_t(model.request)].standing = false;
    recomputeCoverage();
}

void Sequence::onRawState(Door* door, bool requested)
{
    DoorModel& model = m_doors[door];
    Request* r = model.request >= 0 ? &m_requests[size_t(model.request)] : nullptr;
    const bool standing = r && r->standing;
    const bool open = door->reedsReadOpen();
    const bool opening = open && !model.readOpen;
    model.readOpen = open;
    if (opening && standing && !r->readOpen && holdsOpen(door)) {
        log(QStringLiteral("request %1: %2 reads open").arg(r->id).arg(r->door));
        r->readOpen = true;
        recomputeCoverage();
    }

    // What the door must tell: requested while a request stands; for an
    // opening after it, requested within the validity from the request's
    // last word, if its locks fired and the door has not settled closed
    // since; forced otherwise. Any other change with no request is no
    // request's.
    // The door judged between its log line on the reed change and this
    // handler; it had read its clock for its last word between the two
    // times the model keeps. So the door's time since that word lies
    // between these two; on a loaded machine they lie far apart.
    const qint64 judgedFrom = m_judgingAt >= 0 ? m_judgingAt : now();
    std::optional<bool> expected = standing;
    QString why;
    if (!standing && open) {
        const qint64 sinceAtLeast = judgedFrom - model.lastCommandAt;
        const qint64 sinceAtMost = now() - model.lastCommandFrom;
        const auto nearTheEnd = [this](qint64 since) { return std::abs(since - validity()) <= tooClose(); };
        if (!model.activated) {
            expected = false;
            why = QStringLiteral("no locks fired since it settled closed");
        } else if (model.lastCommandAt < 0) {
            expected = true;
            why = QStringLiteral("its locks fired, and no word since");
        } else if (nearTheEnd(sinceAtLeast) || nearTheEnd(sinceAtMost) ||
                   (sinceAtLeast <= validity()) != (sinceAtMost <= validity())) {
            expected = std::nullopt;
            ++m_unjudged;
            log(QStringLiteral(
                    "%1 opened %2 to %3 ms after its last command, too close to the validity's end to judge; "
                    "told %4")
                    .arg(model.label)
                    .arg(sinceAtLeast)
                    .arg(sinceAtMost)
                    .arg(requested ? "requested" : "forced"));
        } else {
            expected = sinceAtMost <= validity();
            why = QStringLiteral("%1 to %2 ms after its last command").arg(sinceAtLeast).arg(sinceAtMost);
        }
    }
    if (expected && requested != *expected) {
        if (*expected)
            violation(open ? QStringLiteral("a requested opening is told as forced")
                           : QStringLiteral("a reed change on request is told as unrequested"),
                      QStringLiteral("%1 reads %2 (%3), told unrequested")
                          .arg(model.label, open ? "open" : "not open",
                               standing ? QStringLiteral("request %1 stands").arg(r->id) : why));
        else
            violation(QStringLiteral("a forced opening is told as requested"),
                      QStringLiteral("%1 reads %2 with no request (%3), told requested")
                          .arg(model.label, open ? "open" : "not open", why.isEmpty() ? "not open" : why));
    }

    // The alarm follows what the door told: raised by a forced opening,
    // left as it was by one on request, cleared when the door reads closed.
    if (open && !requested)
        model.alarmed = true;
    else if (door->isDoorClosed())
        model.alarmed = false;
    if (door->isAlarmed() != model.alarmed) {
        violation(model.alarmed ? QStringLiteral("a forced opening is not alarmed")
                                : QStringLiteral("a requested opening is alarmed"),
                  QStringLiteral("%1 reads %2, told %3, and is %4alarmed")
                      .arg(model.label, open ? "open" : (door->isDoorClosed() ? "closed" : "neither"),
                           requested ? "requested" : "unrequested", door->isAlarmed() ? "" : "not "));
        model.alarmed = door->isAlarmed();
    }

    // The request's latest word: a change while it stands, or one that
    // leaves the door not open.
    if (standing || !open) {
        model.lastCommandFrom = judgedFrom;
        model.lastCommandAt = now();
    }
    checkRow(door, QStringLiteral("reed change"), requested, door->isDoorOpened());
}

void Sequence::onSettled(Door* door, bool requested)
{
    DoorModel& model = m_doors[door];
    Request* r = model.request >= 0 ? &m_requests[size_t(model.request)] : nullptr;
    const bool standing = r && r->standing;
    if (door->isDoorClosed() || door->reedsReadOpen()) {
        if (requested != standing)
            violation(QStringLiteral("a settled state is told with the wrong request"), QStringLiteral("%1 settled %2 told %3 while %4")
                          .arg(model.label)
                          .arg(door->isDoorClosed() ? "closed" : "open")
                          .arg(requested ? "requested" : "unrequested")
                          .arg(standing ? QStringLiteral("request %1 stands").arg(r->id)
                                        : QStringLiteral("no request stands")));
    }
    // Answered with no reed change seen to answer it (at its time-out, on a
    // re-read that found it as it was): told open, or given back as the
    // door read closed before it settled open. Only on readings that held
    // since it was asked. (One the test saw read open was judged then.) The
    // boards judged are those it was asked with that are still its own: a
    // lock moved away meanwhile answers nothing of it.
    const bool answered = requested && (door->reedsReadOpen() || (door->isDoorClosed() && !door->isOpenRequested()));
    if (standing && !r->readOpen && r->outcomes.isEmpty() && answered) {
        QStringList unheld;
        const std::set<int> boards = boardsOf(door);
        for (int board : r->boardsWhenAsked) {
            if (boards.count(board) && !r->heldOpen.count(board))
                unheld << QString::number(board);
        }
        if (!unheld.isEmpty())
            violation(QStringLiteral("a door is told open on a reading that no longer holds"),
                      QStringLiteral("%1 answered request %2 while board %3 read open on no reading that holds "
                                     "since it was asked")
                          .arg(model.label)
                          .arg(r->id)
                          .arg(unheld.join(", ")));
        r->readOpen = true;
        recomputeCoverage();
    }
    if (standing && r->readOpen) {
        if (r->outcomes.isEmpty())
            outcome(model, QStringLiteral("opened"));
        if (door->isDoorClosed())
            endRequest(model);
    }
    // Settled closed with no request standing: the last one is over, and
    // an opening from now on is forced.
    if (door->isDoorClosed() && !(r && r->standing)) {
        model.activated = false;
        model.lastCommandAt = -1;
        model.lastCommandFrom = -1;
    }
}

void Sequence::onError(Door* door, bool requested)
{
    DoorModel& model = m_doors[door];
    Request* r = model.request >= 0 ? &m_requests[size_t(model.request)] : nullptr;
    const bool standing = r && r->standing;
    checkRow(door, QStringLiteral("failure"), requested, false);
    if (!standing) {
        if (requested)
            violation(QStringLiteral("a failure is told for no request"), QStringLiteral("%1 failed, told as requested, with no request standing").arg(model.label));
        return;
    }
    if (!requested)
        violation(QStringLiteral("a failed request is told as unrequested"), QStringLiteral("%1 failed request %2, told as unrequested").arg(model.label).arg(r->id));
    if (r->outcomes.isEmpty()) {
        outcome(model, QStringLiteral("failed"));
    } else {
        // Told apart: a door whose leaves disagree after it opened, from an
        // opening that went on after the door read open.
        const bool disagree = !door->isDoorOpened() && !door->isDoorClosed();
        violation(disagree ? QStringLiteral("a failure is told when the leaves of a door opened on request disagree")
                           : QStringLiteral("a failure is told after the door opened for its request"),
                  QStringLiteral("%1 failed request %2 after it was %3").arg(model.label).arg(r->id).arg(r->outcomes.join(", ")));
        r->outcomes << QStringLiteral("failed");
    }
    endRequest(model);
    // The door counts the validity from its failure, which it takes after
    // its last log line.
    model.lastCommandFrom = m_doorSpokeAt >= 0 ? m_doorSpokeAt : now();
    model.lastCommandAt = now();
}

void Sequence::onGone(Door* door)
{
    const auto found = m_doors.find(door);
    if (found == m_doors.end())
        return;
    DoorModel model = found->second;
    m_doors.erase(found);
    log(QStringLiteral("%1 is gone").arg(model.label));
    if (model.request >= 0) {
        Request& r = m_requests[size_t(model.request)];
        if (r.standing && r.outcomes.isEmpty()) {
            // A door that read open for the request did what was asked.
            if (!r.readOpen)
                violation(QStringLiteral("a door goes without telling its request"),
                          QStringLiteral("%1 went with request %2 under way and told no failure").arg(model.label).arg(r.id));
            r.outcomes << QStringLiteral("gone");
        }
        r.standing = false;
    }
    recomputeCoverage();
}

void Sequence::recomputeCoverage()
{
    const quint16 sent = m_rig.controller->processor()->lastSequence();
    for (int board : Boards) {
        bool covered = false;
        for (const auto& [door, model] : m_doors) {
            if (!model.door || model.request < 0)
                continue;
            const Request& r = m_requests[size_t(model.request)];
            if (r.standing && !r.readOpen && r.outcomes.isEmpty() && r.boardsWhenAsked.count(board) &&
                door->containsLock(auxBoard(board)))
                covered = true;
        }
        auto& timeline = m_coverage[board];
        if (timeline.empty() || timeline.back().second != covered)
            timeline.emplace_back(sent, covered);
    }
}

void Sequence::onFrame(const Frame& frame)
{
    // A reed read of a door's board that will say "not open", or fail, or
    // go unanswered: the door may be tried again on it, once it had its time
    // to re-read after a pulse.
    if (frame.type() == 2 && frame.number(4) == 3 && frame.number(3) != 0) {
        const int board = frame.number(3);
        // (Looked up without operator[], which would give the board an
        // empty answer.)
        const auto& status = m_rig.hmi.auxReadStatus;
        const auto& reed = m_rig.hmi.auxReed;
        const bool answered = boardHeard(board) && (!status.count(board) || status.at(board) == 0);
        if (!answered || !reed.count(board) || reed.at(board) != QList<QByteArray>{"1"})
            cause(board, QStringLiteral("board %1 read %2").arg(board).arg(answered ? "not open" : "without answer"),
                  sent(frame));
        return;
    }
    if (frame.type() != 1 || frame.number(4) != 2 || frame.number(3) == 0)
        return;
    const int board = frame.number(3);
    const auto sequence = quint16(frame.sequence());
    // Sent after the last change of the board's cover that came before it.
    bool covered = false;
    for (const auto& [since, value] : m_coverage[board]) {
        if (since >= sequence)
            break;
        covered = value;
    }
    log(QStringLiteral("pulse on board %1 (sequence %2)").arg(board).arg(sequence));
    if (!covered) {
        QStringList owners;
        for (const auto& [door, model] : m_doors) {
            if (model.door && door->containsLock(auxBoard(board)))
                owners << model.label;
        }
        violation(QStringLiteral("a lock pulse with no opening under way"), QStringLiteral("lock pulse on board %1 (sequence %2) with no opening under way for it (%3)")
                      .arg(board)
                      .arg(sequence)
                      .arg(owners.isEmpty() ? QStringLiteral("no door has it") : owners.join(", ")));
    }
    // A pulse the board took belongs to the last try, begun before the
    // frame went out, of the door that had the lock then.
    const bool fired = boardHeard(board) && (!m_rig.hmi.auxWriteStatus.count(board) || m_rig.hmi.auxWriteStatus.at(board) == 0);
    if (!fired) {
        cause(board, QStringLiteral("the lock of board %1 failed").arg(board));
        return;
    }
    // Pulsed again for the same request: only with cause since its last
    // pulse, as the board saw it. (Its own command's failure calls for the
    // next, not for itself.)
    const Sent pulse = sent(frame);
    for (auto& r : m_requests) {
        if (!r.standing || r.readOpen || !r.outcomes.isEmpty() || !r.boardsWhenAsked.count(board))
            continue;
        const auto last = r.lastPulse.find(board);
        if (last != r.lastPulse.end()) {
            const Sent before = last->second;
            const bool caused = std::any_of(r.causes.begin(), r.causes.end(), [&](quint64 write) {
                return write >= before.write && write < pulse.write;
            });
            const bool readCaused = std::any_of(r.readCauses.begin(), r.readCauses.end(), [&](const Sent& read) {
                return read.write > before.write && read.write < pulse.write && read.at >= before.at + rereadAfter();
            });
            // A door whose re-read is held up (behind a silent board's reads
            // on the one line) judges once its time-out has run twice, on
            // what it has: the reading from before its pulse.
            const bool judgedWithoutItsReread = pulse.at - before.at >= 2 * openTimeout() * 95 / 100;
            if (!caused && !readCaused && !judgedWithoutItsReread)
                violation(QStringLiteral("a lock is pulsed again without cause"),
                          QStringLiteral("lock pulse on board %1 (sequence %2) for request %3 of %4 again %5 ms after "
                                         "its last, with nothing since that calls for it")
                              .arg(board)
                              .arg(sequence)
                              .arg(r.id)
                              .arg(r.door)
                              .arg(pulse.at - before.at));
        }
        r.lastPulse[board] = pulse;
    }
    for (auto it = m_tries.rbegin(); it != m_tries.rend(); ++it) {
        if (!it->boards.count(board) || it->after >= sequence)
            continue;
        if (++it->pulses[board] > 1)
            violation(QStringLiteral("a try sends a lock more than one pulse"),
                      QStringLiteral("lock pulse %1 on board %2 (sequence %3) in one try of %4")
                          .arg(it->pulses[board])
                          .arg(board)
                          .arg(sequence)
                          .arg(it->label));
        return;
    }
}

std::set<int> Sequence::boardsOf(Door* door) const
{
    std::set<int> boards;
    for (int board : Boards) {
        if (door->containsLock(auxBoard(board)))
            boards.insert(board);
    }
    return boards;
}

bool Sequence::holdsOpen(Door* door) const
{
    const std::set<int> boards = boardsOf(door);
    return !boards.empty() && std::all_of(boards.begin(), boards.end(), [this](int board) {
        const auto found = m_readings.find(board);
        return found != m_readings.end() && found->second.holds && found->second.open;
    });
}

void Sequence::watchDevice(HW::Devices::IDevice* device)
{
    if (!m_watched.insert(device).second)
        return;
    int board = 0;
    for (int b : Boards) {
        if (device->address() == auxBoard(b))
            board = b;
    }
    if (board == 0)
        return;
    // A changed reading is told before the reading itself, and a door acts
    // on the change: both are heard, the change first.
    for (auto read : {&HW::Devices::IDevice::reedChanged, &HW::Devices::IDevice::reedUpdated})
        QObject::connect(device, read, m_context.get(),
                         [this, device, board] { onReading(board, false, device->get_reed_value(0)); });
    QObject::connect(device, &HW::Devices::IDevice::reedError, m_context.get(),
                     [this, board] { onReading(board, true, false); });
    // A lock command that failed as the program saw it: refused, busy to
    // the end, unanswered, or answered only after its time-out (the board
    // answered in time, but a loaded machine held the program past it).
    QObject::connect(device, &HW::Devices::IDevice::openedError, m_context.get(),
                     [this, board] { cause(board, QStringLiteral("the lock of board %1 failed").arg(board)); });
    QObject::connect(device, &QObject::destroyed, m_context.get(), [this, device] { m_watched.erase(device); });
}

void Sequence::onReading(int board, bool failed, bool open)
{
    Reading& reading = m_readings[board];
    reading.holds = !failed;
    if (!failed)
        reading.open = open;
    // What a standing request's door was read since it was asked.
    for (const auto& [door, model] : m_doors) {
        if (!model.door || model.request < 0 || !door->containsLock(auxBoard(board)))
            continue;
        Request& r = m_requests[size_t(model.request)];
        if (!r.standing)
            continue;
        if (!failed && open)
            r.heldOpen.insert(board);
        else if (!failed)
            r.heldOpen.erase(board);
    }
}

void Sequence::onReadingsLapse(const QString& why)
{
    log(QStringLiteral("the program's readings lapse: %1").arg(why));
    for (auto& [board, reading] : m_readings)
        reading.holds = false;
}

void Sequence::cause(int board, const QString& what, std::optional<Sent> read)
{
    for (Request& r : m_requests) {
        if (!r.standing || r.readOpen || !r.outcomes.isEmpty() || (board != 0 && !r.boardsWhenAsked.count(board)))
            continue;
        if (r.lastPulse.empty())
            continue;
        // Told once after each pulse.
        const quint64 lastPulse =
            std::max_element(r.lastPulse.begin(), r.lastPulse.end(), [](const auto& a, const auto& b) {
                return a.second.write < b.second.write;
            })->second.write;
        const bool told = read ? !r.readCauses.empty() && r.readCauses.back().write > lastPulse
                               : !r.causes.empty() && r.causes.back() >= lastPulse;
        if (!told)
            log(QStringLiteral("request %1 may be fired again: %2").arg(r.id).arg(what));
        if (read)
            r.readCauses.push_back(*read);
        else
            r.causes.push_back(m_writes);
    }
}

Sent Sequence::sent(const Frame& frame) const
{
    const auto found = m_sent.find(quint16(frame.sequence()));
    return found != m_sent.end() ? found->second : Sent{m_writes, now()};
}

void Sequence::onWritten(const QByteArray& bytes)
{
    // Whole frames, one or more per write.
    for (const QByteArray& part : bytes.split('#')) {
        const int start = part.indexOf('$');
        if (start < 0)
            continue;
        const Frame frame(part.mid(start + 1));
        m_sent[quint16(frame.sequence())] = Sent{++m_writes, now()};
    }
}

void Sequence::onTryBegun(const QString& number)
{
    for (auto& [door, model] : m_doors) {
        if (!model.door || door->getNumber() != number)
            continue;
        Try attempt;
        attempt.door = door;
        attempt.label = model.label;
        attempt.after = m_rig.controller->processor()->lastSequence();
        for (int board : Boards) {
            if (door->containsLock(auxBoard(board)))
                attempt.boards.insert(board);
        }
        m_tries.push_back(attempt);
        // The door counts the validity of a later opening from the locks'
        // activation on.
        model.activated = true;
        model.lastCommandAt = -1;
        model.lastCommandFrom = -1;
        return;
    }
    violation(QStringLiteral("a try of no door"),
              QStringLiteral("door %1 began a try, and no door has that number").arg(number));
}

// The test makes no opening of its own too close to the end of a door's
// command validity: there it could not say which the door must tell.
void Sequence::clearOfTheValidityEnd()
{
    for (int round = 0; round < 8; ++round) {
        qint64 wait = 0;
        for (const auto& [door, model] : m_doors) {
            const Request* r = model.request >= 0 ? &m_requests[size_t(model.request)] : nullptr;
            if (!model.door || (r && r->standing) || !model.activated || model.lastCommandAt < 0)
                continue;
            for (const qint64 from : {model.lastCommandAt, model.lastCommandFrom}) {
                const qint64 since = now() - from;
                if (std::abs(since - validity()) <= tooClose())
                    wait = std::max(wait, validity() + tooClose() - since + 1);
            }
        }
        if (wait == 0)
            return;
        QTest::qWait(int(wait));
    }
}

void Sequence::checkRow(Door* door, const QString& signal, std::optional<bool> wasRequested, bool didOpen)
{
    const DoorModel& model = m_doors[door];
    const int recordId = door->getDoorRecord() ? door->getDoorRecord()->getId() : 0;
    // The row of this door written last: a failure told on to an inner
    // door writes the inner door's row before this handler runs.
    std::unique_ptr<DB::DoorAccessLog> row;
    for (auto it = m_accessLogIds.rbegin(); it != m_accessLogIds.rend(); ++it) {
        std::unique_ptr<DB::DoorAccessLog> candidate = DB::DoorAccessLog::findByPk(*it);
        if (candidate && candidate->getDoorId() == recordId) {
            row = std::move(candidate);
            m_accessLogIds.erase(std::next(it).base());
            break;
        }
    }
    if (!row) {
        violation(QStringLiteral("an access-log row is missing"), QStringLiteral("%1 %2: no access-log row").arg(model.label, signal));
        return;
    }
    if (row->getDidOpen() != didOpen || (wasRequested && row->getWasRequested() != *wasRequested))
        violation(QStringLiteral("an access-log row says what did not happen"), QStringLiteral("%1 %2: access-log row says WasRequested %3 DidOpen %4, expected WasRequested %5 "
                                 "DidOpen %6")
                      .arg(model.label, signal)
                      .arg(row->getWasRequested())
                      .arg(row->getDidOpen())
                      .arg(wasRequested ? (*wasRequested ? "1" : "0") : "either")
                      .arg(didOpen));
}

int environmentNumber(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

double timeFactor()
{
    bool ok = false;
    const double factor = qEnvironmentVariable("DOOR_TIME_FACTOR").toDouble(&ok);
    return ok && factor > 0 ? factor : DefaultTimeFactor;
}

// Runs the sequences of seeds first .. first + count - 1; a failure of the
// test function names every seed that broke a rule, by rule, and tells the
// first one's steps.
void runSequences(int first, int count, bool tell, Sequence::Steps steps = Sequence::Steps::WithReadingsThatLapse)
{
    const double factor = timeFactor();
    const Intervals intervals(factor);
    QStringList failed;
    QString firstReport;
    std::map<QString, QStringList> seedsByRule;
    int unjudged = 0;
    for (int seed = first; seed < first + count; ++seed) {
        QStringList broken;
        {
            // The doors log every step; only the rules broken are of interest.
            TestSupport::MessageCapture quiet;
            quiet.setForwarding(tell);
            Sequence sequence(quint32(seed), intervals, tell, steps);
            broken = sequence.run();
            unjudged += sequence.unjudged();
            for (const QString& rule : sequence.rulesBroken())
                seedsByRule[rule] << QString::number(seed);
        }
        if (broken.isEmpty())
            continue;
        failed << QString::number(seed);
        qWarning().noquote() << QStringLiteral("DOOR_SEED=%1 DOOR_TIME_FACTOR=%2 replays:\n  %3")
                                    .arg(seed)
                                    .arg(factor)
                                    .arg(broken.mid(0, broken.indexOf(QStringLiteral("steps:"))).join("\n  "));
        if (firstReport.isEmpty())
            firstReport = broken.join("\n  ");
    }
    if (unjudged > 0)
        qInfo().noquote() << QStringLiteral(
                                 "%1 openings came too close to the end of the command validity to judge")
                                 .arg(unjudged);
    if (failed.isEmpty())
        return;
    QStringList rules;
    for (const auto& [rule, seeds] : seedsByRule)
        rules << QStringLiteral("%1: %2 (seeds %3)").arg(rule).arg(seeds.size()).arg(seeds.join(' '));
    QFAIL(qPrintable(QStringLiteral("%1 of %2 sequences broke a rule (DOOR_SEED=n replays one):\n  %3\nthe first:\n  %4")
                         .arg(failed.size())
                         .arg(count)
                         .arg(rules.join("\n  "), firstReport)));
}

} // namespace

class TestDoorOpenings : public QObject
{
    Q_OBJECT

private slots:
    void randomInterleavings();
    void replayedSeeds_data();
    void replayedSeeds();
};

void TestDoorOpenings::randomInterleavings()
{
    const bool one = qEnvironmentVariableIsSet("DOOR_SEED");
    const int first = one ? environmentNumber("DOOR_SEED", 1) : environmentNumber("DOOR_FIRST_SEED", 1);
    const int count = one ? 1 : environmentNumber("DOOR_SEQUENCES", DefaultSequences);
    runSequences(first, count, one);
}

// Seeds that once broke a rule, each replayed on every run with what it
// showed.
void TestDoorOpenings::replayedSeeds_data()
{
    QTest::addColumn<int>("seed");
    // Each replayed with the steps drawn as they were when it was found.
    QTest::addColumn<int>("steps");
    const int first = int(Sequence::Steps::FirstDrawn);
    const int relayouts = int(Sequence::Steps::WithRelayouts);
    const int nearTheEnd = int(Sequence::Steps::WithOpeningsNearTheValidityEnd);
    // A two-leaf door forced open and never read closed since: its alarm
    // stands through a later opening on request (the test took it for the
    // request's alarm).
    QTest::newRow("13065: alarm of a forced opening under a request") << 13065 << first;
    QTest::newRow("10150: alarm of a forced opening under a request") << 10150 << first;
    // An outer door opened by hand 1.4 s after its failure, on a loaded
    // machine: the test judged it when the door's own handlers had written
    // their rows, long after the door had read its clock, and took a
    // requested opening for a forced one.
    QTest::newRow("176: opening judged long after the door read its clock") << 176 << relayouts;
    // A door opened by hand just inside the command validity after its
    // failure: requested, and not alarmed.
    QTest::newRow("10: opened inside the validity after a failure") << 10 << nearTheEnd;
    QTest::newRow("56: opened inside the validity after a failure") << 56 << nearTheEnd;
    QTest::newRow("113: opened inside the validity after a failure") << 113 << nearTheEnd;
    const int lapses = int(Sequence::Steps::WithReadingsThatLapse);
    // A door read open before the board restarted, asked with no reading
    // since: fired, and told open only on the reading after its pulse.
    QTest::newRow("10: asked on a reading from before the board's restart") << 10 << lapses;
    // A door whose bolt opens at once, pulsed once for its request: its
    // lock is pulsed again only with cause.
    QTest::newRow("7: one pulse for a door that opened at its first") << 7 << lapses;
}

void TestDoorOpenings::replayedSeeds()
{
    QFETCH(int, seed);
    QFETCH(int, steps);
    runSequences(seed, 1, false, Sequence::Steps(steps));
}

int main(int argc, char** argv)
{
    // Qt Test's own five-minute bound on a test function would cut a run of
    // many sequences short: the run is bounded by its sequences instead,
    // each with every step and the drain at their longest and then some.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT")) {
        const qint64 sequences = qEnvironmentVariableIsSet("DOOR_SEED")
                                     ? 1
                                     : std::max(environmentNumber("DOOR_SEQUENCES", DefaultSequences), 1);
        const qint64 perSequence = qRound64(200000 * timeFactor()) + 10000;
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(sequences * perSequence));
    }
    QCoreApplication application(argc, argv);
    TestDoorOpenings test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dooropenings.moc"
