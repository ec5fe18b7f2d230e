#include "processorrig.h"

#include "hardware/hmi/commandprocessor.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

using namespace HmiTest;
using namespace KV::HardwareInterface::HMI;

namespace {

// A board on an in-process line that answers every board-information request
// on the next pass of the event loop; for runs too long for a pty.
class LoopbackBoard : public ITransport
{
public:
    void write(const QByteArray& bytes) override
    {
        frames << bytes;
        if (frames.size() > 3)
            frames.removeFirst();
        const QByteArray sequence = bytes.mid(1, bytes.size() - 2).split(',').value(2);
        QTimer::singleShot(0, this, [this, sequence] { next("0,4," + sequence + ",0,1.0"); });
    }
    QList<QByteArray> frames; // the last three
};

QRegularExpression exactly(const QString& text)
{
    return QRegularExpression("^" + QRegularExpression::escape(text) + "$");
}

// Collects every message logged while it lives, in place of the test's own
// handler (so it cannot be combined with QTest::ignoreMessage).
class LogCapture
{
public:
    LogCapture() : m_previous(qInstallMessageHandler(&LogCapture::handle)) { s_lines = &lines; }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines;

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (s_lines)
            *s_lines << message;
    }
    static inline QStringList* s_lines = nullptr;
    QtMessageHandler m_previous;
};

// The passes of this thread's event loop, as a timer that ticks every few
// milliseconds sees them, on a clock of its own: a loaded machine that holds
// the process shows as a long gap between two ticks.
class LoopWatch
{
public:
    LoopWatch()
    {
        m_clock.start();
        m_ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticker, &QTimer::timeout, &m_ticker, [this] { m_ticks << m_clock.elapsed(); });
        m_ticker.start(5);
    }

    qint64 now() const { return m_clock.elapsed(); }

    // The longest stretch of [from, to] in which the loop made no pass.
    qint64 longestStill(qint64 from, qint64 to) const
    {
        qint64 longest = 0;
        qint64 last = from;
        for (const qint64 tick : m_ticks) {
            if (tick <= from)
                continue;
            if (tick >= to)
                break;
            longest = std::max(longest, tick - last);
            last = tick;
        }
        return std::max(longest, to - last);
    }

private:
    QElapsedTimer m_clock;
    QTimer m_ticker;
    QList<qint64> m_ticks;
};

void expectTimeoutLog(const QString& description)
{
    QTest::ignoreMessage(QtCriticalMsg,
                         exactly("[CommandProcessor] command timeout:  \"" + description + "\""));
}

} // namespace

class TestCommandProcessor : public QObject
{
    Q_OBJECT

private slots:
    void firstSequenceIsOne();
    void sequenceWrapsAfter65535();
    void priorityThenFifo();
    void eachOperationQueuesAtItsPriority();
    void writeGap_data();
    void writeGap();
    void readInTheGapDoesNotPutOffTheNextWrite();
    void stallHoldsTheLine();
    void stallKeepsItsPlaceBehindAWaitingWrite();
    void withdrawnRequestIsNeverSent_data();
    void withdrawnRequestIsNeverSent();
    void replyMatchingAPauseEndsItQuietly();
    void timeoutCallsBackOnceAndSendsNext();
    void entriesEndByTheirOwnTimeout();
    void lateReplyIsAMismatchAndRenewsTheWait();
    void replyWithNothingInFlight();
    void busyReplyIsResentAFewTimes_data();
    void busyReplyIsResentAFewTimes();
    void laterWriteNeverOvertakesABusyOne();
    void busyReadEndsWithoutReply();
    void failedReadIsRetriedFiveTimes_data();
    void failedReadIsRetriedFiveTimes();
    void failedWriteIsNotRetried();
    void wrongKindOfReplyToARead();
    void modbusDirectReplyDoesNotComplete();
    void modbusCompletedByAsynchronousAnswer();
    void asynchronousModbusAnswerWithoutModbusRequest();
    void asyncMessageLeavesRequestInFlight();
    void droppedFrameChangesNothing_data();
    void droppedFrameChangesNothing();
    void malformedFrameDoesNotBlockLaterFrames();
    void repeatedBadFramesSummarised_data();
    void repeatedBadFramesSummarised();
    void timeoutsOfADeadLineSummarised();
    void callbackThrowingOnTimeout();
    void callbackThrowingOnReply();
    void firmwareResetKeepsTheQueue();
    void firmwareResetDuringARetryPause();
    void debugCommand_data();
    void debugCommand();
    void requestsQueuedFromACallback();
    void requestQueuedBySignalReceiverWhileIdle();
    void requestThatCannotBeRendered();
};

void TestCommandProcessor::firstSequenceIsOne()
{
    Rig rig;
    rig.peer.expect("$0,4,1,0#", {"$0,4,1,0,1.2.3#"});
    Calls calls;
    rig.processor->sendRequest(std::make_unique<BoardInfoRequest>(), calls("info"), 0, 500);
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines, QStringList{"info: 4/1/0"}, 5000);
    auto* info = dynamic_cast<BoardInfoResponse*>(calls.replies.front().get());
    QVERIFY(info);
    QCOMPARE(info->version, QString("1.2.3"));
    QVERIFY2(rig.peer.failures().isEmpty(), qPrintable(rig.peer.failures().join('\n')));
    QTRY_VERIFY(rig.processor->isIdle());
}

void TestCommandProcessor::sequenceWrapsAfter65535()
{
    auto board = std::make_unique<LoopbackBoard>();
    LoopbackBoard* line = board.get();
    CommandProcessor processor(std::move(board));

    // Each reply queues the next request, so the queue stays short.
    constexpr int Requests = 65537;
    int answered = 0;
    QEventLoop loop;
    std::function<void(std::unique_ptr<Response>)> next = [&](std::unique_ptr<Response> reply) {
        if (!reply || ++answered == Requests) {
            loop.quit();
            return;
        }
        processor.sendRequest(std::make_unique<BoardInfoRequest>(), next, 0, 0);
    };
    processor.sendRequest(std::make_unique<BoardInfoRequest>(), next, 0, 0);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();

    QCOMPARE(answered, Requests);
    QCOMPARE(line->frames, (QList<QByteArray>{"$0,4,65535,0#", "$0,4,0,0#", "$0,4,1,0#"}));
}

void TestCommandProcessor::priorityThenFifo()
{
    Rig rig;
    rig.peer.respond(boardReply);
    Calls calls;
    rig.processor->readI2CRegister(1, 3, calls("first"));
    rig.processor->readI2CRegister(2, 3, 100, calls("A"));
    rig.processor->readI2CRegister(3, 3, 100, calls("B"));
    rig.processor->readI2CRegister(4, 3, 20, calls("C"));
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines.size(), 4, 5000);
    QCOMPARE(rig.peer.frames(), (QList<QByteArray>{"0,2,1,1,3", "0,2,2,4,3", "0,2,3,2,3", "0,2,4,3,3"}));
    QCOMPARE(calls.lines, (QStringList{"first: 2/1/0", "C: 2/2/0", "A: 2/3/0", "B: 2/4/0"}));
}

void TestCommandProcessor::eachOperationQueuesAtItsPriority()
{
    Rig rig;
    // A debug text carries its own sequence field: this board answers it
    // with the number the processor stamped, which it counts itself.
    int seen = 0;
    rig.peer.respond([&](const QByteArray& payload) {
        ++seen;
        if (TestSupport::field(payload, 1) == "9")
            return QList<QByteArray>{"$0,0," + QByteArray::number(seen) + ",0#"};
        return boardReply(payload);
    });
    Calls calls;
    rig.processor->readI2CRegister(1, 3, calls("first"));
    rig.processor->readI2CRegister(2, 3, 100, calls("A"));
    rig.processor->readI2CRegister(3, 3, 100, calls("B"));
    rig.processor->readI2CRegister(4, 3, 20, calls("C"));
    rig.processor->readI2CRegister(6, 3, 60, calls("G"));
    rig.processor->debugCommand("$0,9,0,0#", calls("debug"));     // 0
    rig.processor->writeI2CRegister(7, 2, {'1'}, calls("write")); // 100
    rig.processor->readI2CRegister(8, 3, calls("read"));          // 100
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines.size(), 8, 5000);
    QCOMPARE(rig.peer.frames(), (QList<QByteArray>{"0,2,1,1,3", "0,9,0,0", "0,2,3,4,3", "0,2,4,6,3",
                                                   "0,2,5,2,3", "0,2,6,3,3", "0,1,7,7,2,1", "0,2,8,8,3"}));
    QCOMPARE(calls.lines, (QStringList{"first: 2/1/0", "debug: 0/2/0", "C: 2/3/0", "G: 2/4/0", "A: 2/5/0",
                                       "B: 2/6/0", "write: 1/7/0", "read: 2/8/0"}));
}

void TestCommandProcessor::writeGap_data()
{
    // Each step: W or R (write to register 2 / read of register 3), then the
    // priority; queued while a first request is in flight. A write carries
    // its step's number as its data.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<QByteArray>>("frames");

    // Waiting uses up no sequence number.
    QTest::newRow("two writes") << QStringList{"W100", "W100"}
                                << QList<QByteArray>{"0,1,2,5,2,1", "0,1,3,5,2,2"};
    QTest::newRow("write then read") << QStringList{"W100", "R100"}
                                     << QList<QByteArray>{"0,1,2,5,2,1", "0,2,3,5,3"};
    QTest::newRow("read then write") << QStringList{"R100", "W100"}
                                     << QList<QByteArray>{"0,2,2,5,3", "0,1,3,5,2,2"};
    QTest::newRow("urgent write in front of a write")
        << QStringList{"W100", "W20"} << QList<QByteArray>{"0,1,2,5,2,2", "0,1,3,5,2,1"};
    QTest::newRow("write put before a read, behind a write")
        << QStringList{"R100", "W20", "W50"} << QList<QByteArray>{"0,1,2,5,2,2", "0,2,3,5,3", "0,1,4,5,2,3"};
    QTest::newRow("a read queued between two writes goes out between them")
        << QStringList{"W100", "W20", "R50"} << QList<QByteArray>{"0,1,2,5,2,2", "0,2,3,5,3", "0,1,4,5,2,1"};
    QTest::newRow("three writes") << QStringList{"W100", "W100", "W100"}
                                  << QList<QByteArray>{"0,1,2,5,2,1", "0,1,3,5,2,2", "0,1,4,5,2,3"};
    // A door's lock time and lock command: the reads of the poll go out
    // while the command waits for its gap.
    QTest::newRow("lock-time write and lock command in front of queued reads")
        << QStringList{"R100", "R100", "W20", "W20"}
        << QList<QByteArray>{"0,1,2,5,2,3", "0,2,3,5,3", "0,2,4,5,3", "0,1,5,5,2,4"};
    QTest::newRow("reads between two writes on the line")
        << QStringList{"W20", "R100", "R100", "W100"}
        << QList<QByteArray>{"0,1,2,5,2,1", "0,2,3,5,3", "0,2,4,5,3", "0,1,5,5,2,4"};
    QTest::newRow("writes keep their order behind a waiting write")
        << QStringList{"W20", "W20", "W20", "R100"}
        << QList<QByteArray>{"0,1,2,5,2,1", "0,2,3,5,3", "0,1,4,5,2,2", "0,1,5,5,2,3"};
}

// A register write goes out no sooner than the gap after the last one;
// nothing else waits for it.
void TestCommandProcessor::writeGap()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<QByteArray>, frames);

    Rig rig;
    const qint64 gap = rig.processor->timing().writePause.count();
    rig.peer.respond(boardReply);
    Calls calls;
    LogCapture log;
    rig.processor->sendRequest(std::make_unique<BoardInfoRequest>(), calls("in flight"), 0, 0);
    for (int i = 0; i < steps.size(); ++i) {
        const QString& step = steps.at(i);
        const int priority = step.mid(1).toInt();
        if (step.startsWith('W'))
            rig.processor->writeI2CRegister(5, 2, {char('1' + i)}, priority, calls(step));
        else
            rig.processor->readI2CRegister(5, 3, priority, calls(step));
    }
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines.size(), 1 + steps.size(), 5000);
    QCOMPARE(rig.peer.frames().mid(1), frames);
    QCOMPARE(log.lines, QStringList{});
    QList<qint64> writeTimes;
    QList<qint64> readWaits; // from the frame before each read
    const QList<qint64> times = rig.peer.frameTimes();
    for (int i = 1; i < rig.peer.frames().size(); ++i) {
        if (TestSupport::field(rig.peer.frames().at(i), 1) == "1")
            writeTimes << times.at(i);
        else
            readWaits << times.at(i) - times.at(i - 1);
    }
    // The gap is timed when a write is sent; the peer notes a frame when it
    // reads it, later by as much as a loaded machine delays it: a tenth of
    // the gap is allowed for that (without the gap, writes follow within a
    // millisecond or two).
    for (int i = 1; i < writeTimes.size(); ++i)
        QVERIFY2(writeTimes.at(i) - writeTimes.at(i - 1) >= gap - gap / 10,
                 qPrintable(QString::number(writeTimes.at(i) - writeTimes.at(i - 1))));
    // Nothing but a write waits for it.
    for (const qint64 wait : readWaits)
        QVERIFY2(wait < gap / 2, qPrintable(QString::number(wait)));
}

// The gap runs from the last write: a read sent while it runs does not
// start it again.
void TestCommandProcessor::readInTheGapDoesNotPutOffTheNextWrite()
{
    Rig rig;
    const qint64 gap = rig.processor->timing().writePause.count();
    rig.peer.respond(boardReply);
    Calls calls;
    rig.processor->writeI2CRegister(5, 2, {'1'}, 20, calls("lock time"));
    rig.processor->writeI2CRegister(5, 2, {'1'}, 20, calls("lock"));
    QTimer::singleShot(int(gap * 6 / 10), rig.processor.get(),
                       [&] { rig.processor->readI2CRegister(6, 3, calls("read")); });
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines.size(), 3, 5000);
    QCOMPARE(rig.peer.frames(), (QList<QByteArray>{"0,1,1,5,2,1", "0,2,2,6,3", "0,1,3,5,2,1"}));
    const QList<qint64> times = rig.peer.frameTimes();
    // Counted from the read, the second write would follow 1.6 gaps after the first.
    QVERIFY2(times.at(2) - times.at(0) < gap * 13 / 10, qPrintable(QString::number(times.at(2) - times.at(0))));
}

// A stall holds the line at its place: it does not go ahead of a write
// that waits for its gap, and nothing behind it goes first.
void TestCommandProcessor::stallKeepsItsPlaceBehindAWaitingWrite()
{
    Rig rig;
    rig.peer.respond(boardReply);
    Calls calls;
    expectTimeoutLog("stalling communication");
    rig.processor->writeI2CRegister(5, 2, {'1'}, 20, calls("first"));
    rig.processor->writeI2CRegister(5, 2, {'2'}, 20, calls("lock"));
    rig.processor->stall(20);
    rig.processor->readI2CRegister(5, 3, 20, calls("reed"));
    rig.processor->readI2CRegister(7, 3, 100, calls("poll"));
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines.size(), 4, 5000);
    QCOMPARE(rig.peer.frames(), (QList<QByteArray>{"0,1,1,5,2,1", "0,1,2,5,2,2", "0,2,4,5,3", "0,2,5,7,3"}));
    const QList<qint64> times = rig.peer.frameTimes();
    // A coarse timer may fire up to 5% early.
    QVERIFY2(times.at(2) - times.at(1) >= 570, qPrintable(QString::number(times.at(2) - times.at(1))));
}

void TestCommandProcessor::withdrawnRequestIsNeverSent_data()
{
    QTest::addColumn<QString>("request"); // "write" or "Modbus"
    QTest::addColumn<QString>("when");
    QTest::addColumn<int>("sent"); // frames of the withdrawn request on the line

    QTest::newRow("queued write") << "write" << "queued" << 0;
    QTest::newRow("queued Modbus request") << "Modbus" << "queued" << 0;
    QTest::newRow("write waiting for its gap") << "write" << "gap" << 0;
    QTest::newRow("write waiting to be re-sent after busy") << "write" << "busy" << 1;
    // The board announces its restart while the withdrawn write waits.
    QTest::newRow("queued write, then a firmware reset") << "write" << "reset" << 0;
}

// Withdrawn before it goes out, a request is dropped unsent and its callback
// is never called; the requests ahead of it and behind it go out and get the
// board's replies.
void TestCommandProcessor::withdrawnRequestIsNeverSent()
{
    QFETCH(QString, request);
    QFETCH(QString, when);
    QFETCH(int, sent);

    // A write that waits (for its gap, or to be re-sent after busy) is
    // withdrawn by the read that went out before it, whose callback runs while
    // the write still waits: none goes out while the read is in flight. A
    // loaded machine that holds this process, and the board answering from it,
    // past the write gap or the request time-out lets the write go out or
    // end before the read; such a run shows nothing of withdrawal and is
    // made again, a few times at most.
    const bool withdrawnByTheRead = when == "gap" || when == "busy";
    const QStringList neighbours = when == "busy" ? QStringList{"behind"} : QStringList{"ahead", "behind"};
    // Which request a frame on the line is: the one ahead (a board
    // information request, or the write to board 5), the read behind, or the
    // withdrawn one.
    const auto requestOf = [](const QByteArray& payload) {
        const QByteArray type = TestSupport::field(payload, 1);
        const QByteArray board = TestSupport::field(payload, 3);
        if (type == "4" || (type == "1" && board == "5"))
            return QStringLiteral("ahead");
        if (type == "2" && board == "6")
            return QStringLiteral("behind");
        return QStringLiteral("withdrawn");
    };
    for (int attempt = 1;; ++attempt) {
        Rig rig;
        LoopWatch watch;
        // When the board answered each request last, and when each ended.
        QHash<QString, qint64> answeredAt;
        QHash<QString, qint64> endedAt;
        rig.peer.respond([&](const QByteArray& payload) {
            answeredAt[requestOf(payload)] = watch.now();
            if (when == "busy" && TestSupport::field(payload, 3) == "9")
                return QList<QByteArray>{"$0,1," + TestSupport::field(payload, 2) + ",240#"};
            return boardReply(payload);
        });
        const Claim claim = Claim::make();
        int withdrawnCalls = 0;
        Calls calls;
        const auto ending = [&](const QString& tag) {
            return [&, tag, record = calls(tag)](std::unique_ptr<Response> reply) {
                endedAt[tag] = watch.now();
                record(std::move(reply));
            };
        };
        // The write still waits when the read ends unless it was called back
        // by then: one that went out before the read and was answered or
        // timed out ended before the read could go.
        bool withdrawnWhileWaiting = !withdrawnByTheRead;
        auto behind = [&, record = ending("behind")](std::unique_ptr<Response> reply) {
            if (withdrawnByTheRead && !claim.withdrawn()) {
                withdrawnWhileWaiting = withdrawnCalls == 0;
                claim.withdraw();
            }
            record(std::move(reply));
        };
        if (when == "gap")
            rig.processor->writeI2CRegister(5, 2, {'1'}, 20, ending("ahead"));
        else if (when == "queued" || when == "reset")
            rig.processor->sendRequest(std::make_unique<BoardInfoRequest>(), ending("ahead"), 0, 0);
        if (request == "write")
            rig.processor->writeI2CRegister(
                9, 2, {'1'}, 20, [&](std::unique_ptr<Response>) { ++withdrawnCalls; }, claim);
        else
            rig.processor->sendModbusRequest(
                1, 100, 200ms, {}, [&](std::unique_ptr<ModbusResponse>) { ++withdrawnCalls; }, 20, claim);
        rig.processor->readI2CRegister(6, 3, behind);

        QVERIFY(!rig.processor->isIdle());
        if (!withdrawnByTheRead)
            claim.withdraw();
        if (when == "reset") {
            QSignalSpy resets(rig.processor.get(), &CommandProcessor::firmwareReset);
            rig.peer.send("$0,100,0,2,0#");
            QVERIFY(resets.wait(5000));
        }

        // Both ended: the request ahead and the one behind.
        QTRY_COMPARE_WITH_TIMEOUT(calls.lines.size(), neighbours.size(), 5000);
        if (!withdrawnWhileWaiting) {
            QVERIFY2(attempt < 5, "the write never waited when the read ended");
            continue;
        }
        // Nothing left but the withdrawn write: the processor is idle as
        // soon as the read has ended.
        if (when == "gap")
            QVERIFY(rig.processor->isIdle());
        QVERIFY(rig.peer.staysSilent(int(rig.processor->timing().writePause.count()) + 200));
        QTRY_VERIFY(rig.processor->isIdle());
        int withdrawnFrames = 0;
        for (const QByteArray& frame : rig.peer.frames())
            withdrawnFrames += requestOf(frame) == "withdrawn";
        QCOMPARE(withdrawnFrames, sent);
        QCOMPARE(withdrawnCalls, 0);

        // The requests ahead and behind went out and were answered, each
        // once. One of them may end without the reply only when the board,
        // which answers from this process, could not have been heard in
        // time: it answered after the request had ended, or the process was
        // held between the answer and the end, so that the loop made no pass
        // in which the answer could be read before the time-out came due.
        // Such a hold stills the loop for half that time or more at a
        // stretch (the time-out fires in the first pass after it); a loop
        // that kept running through more than half of it shows a processor
        // that let the answer go.
        for (const QString& tag : neighbours) {
            const QStringList ends = calls.lines.filter(QRegularExpression("^" + tag + ": "));
            QVERIFY2(ends.size() == 1, qPrintable(calls.lines.join(", ")));
            QVERIFY2(answeredAt.contains(tag), qPrintable(tag + " was never sent: " + ends.front()));
            if (!ends.front().endsWith(": none"))
                continue;
            const qint64 answered = answeredAt.value(tag);
            const qint64 ended = endedAt.value(tag);
            const qint64 still = watch.longestStill(answered, ended);
            QVERIFY2(ended <= answered || 2 * still >= ended - answered,
                     qPrintable(QStringLiteral("%1 ended without the reply %2 ms after the board answered, "
                                               "the loop never still for more than %3 ms")
                                    .arg(tag)
                                    .arg(ended - answered)
                                    .arg(still)));
        }
        return;
    }
}

void TestCommandProcessor::stallHoldsTheLine()
{
    Rig rig;
    rig.peer.respond(boardReply);
    Calls calls;
    expectTimeoutLog("stalling communication");
    rig.processor->sendRequest(std::make_unique<BoardInfoRequest>(), calls("in flight"), 0, 0);
    rig.processor->readI2CRegister(5, 3, 100, calls("read"));
    rig.processor->stall(20);
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines.size(), 2, 5000);
    QCOMPARE(rig.peer.frames(), (QList<QByteArray>{"0,4,1,0", "0,2,3,5,3"}));
    const QList<qint64> times = rig.peer.frameTimes();
    // A coarse timer may fire up to 5% early.
    QVERIFY2(times.at(1) - times.at(0) >= 570, qPrintable(QString::number(times.at(1) - times.at(0))));
}

void TestCommandProcessor::replyMatchingAPauseEndsItQuietly()
{
    Rig rig;
    rig.peer.respond(boardReply);
    Calls calls;
    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    rig.processor->stall(0); // in flight at once, with sequence 1
    rig.processor->readI2CRegister(5, 3, calls("read"));
    // A reply carrying the pause's number ends it without its time-out line,
    // but the line stays quiet until the pause has run its course.
    rig.peer.send("$0,1,1,0#");
    QVERIFY(rig.peer.waitForFrames(1));
    const qint64 readSent = clock.elapsed();
    QVERIFY2(readSent >= 570, qPrintable(QString::number(readSent)));
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines, QStringList{"read: 2/2/0"}, 5000);
    QCOMPARE(log.lines.filter("command timeout"), QStringList{});
}

void TestCommandProcessor::timeoutCallsBackOnceAndSendsNext()
{
    Rig rig;
    rig.peer.expect("$0,2,1,17,3#");
    rig.peer.expect("$0,1,2,5,2,1#", {"$0,1,2,0#"});
    Calls calls;
    expectTimeoutLog("bytes $0,2,1,17,3#");
    rig.processor->readI2CRegister(17, 3, calls("silent read"));
    rig.processor->writeI2CRegister(5, 2, {'1'}, calls("write"));
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines.size(), 2, 5000);
    QCOMPARE(calls.lines, (QStringList{"silent read: none", "write: 1/2/0"}));
    QVERIFY(rig.peer.staysSilent(300));
    QCOMPARE(calls.lines.size(), 2);
    QVERIFY2(rig.peer.failures().isEmpty(), qPrintable(rig.peer.failures().join('\n')));
}

void TestCommandProcessor::entriesEndByTheirOwnTimeout()
{
    CommandProcessor::Timing timing;
    timing.requestTimeout = 60s; // far beyond the test's patience: each entry's own time-out ends it
    Rig rig(timing);
    rig.peer.expect("$0,4,1,0#");
    rig.peer.expect("$0,20,2,016401CB#");
    Calls calls;
    int modbusCalls = 0;
    bool modbusEmpty = false;
    // The second time-out is only counted (see timeoutsOfADeadLineSummarised).
    expectTimeoutLog("bytes $0,4,1,0#");
    rig.processor->sendRequest(std::make_unique<BoardInfoRequest>(), calls("info"), 0, 150);
    rig.processor->sendModbusRequest(
        1, 100, 200ms, {},
        [&](std::unique_ptr<ModbusResponse> reply) {
            ++modbusCalls;
            modbusEmpty = !reply;
        },
        0);
    QTRY_COMPARE_WITH_TIMEOUT(modbusCalls, 1, 5000);
    QVERIFY(modbusEmpty);
    QCOMPARE(calls.lines, QStringList{"info: none"});
    QVERIFY2(rig.peer.failures().isEmpty(), qPrintable(rig.peer.failures().join('\n')));
}

void TestCommandProcessor::lateReplyIsAMismatchAndRenewsTheWait()
{
    // The two intervals set apart, so that the test can tell which of them
    // ended the request (in operation both are 500 ms).
    CommandProcessor::Timing timing;
    timing.requestTimeout = 250ms;
    timing.mismatchWait = 600ms;
    Rig rig(timing);
    // The first read times out unanswered; its late reply comes right after
    // the second read is sent, while that one is in flight and never answered.
    QElapsedTimer clock;
    clock.start();
    qint64 secondSent = -1;
    qint64 secondEnded = -1;
    rig.peer.expect("$0,2,1,17,3#");
    rig.peer.expectAny([&](const QByteArray&) {
        secondSent = clock.elapsed();
        return QList<QByteArray>{"$0,2,1,0,3,1#"};
    });
    Calls calls;
    expectTimeoutLog("bytes $0,2,1,17,3#");
    QTest::ignoreMessage(QtCriticalMsg,
                         exactly("[CommandProcessor::onNextMessage] ERROR: response mismatch sequence, got 1 "
                                 "\"expected 2\""));
    rig.processor->readI2CRegister(17, 3, calls("first"));
    rig.processor->readI2CRegister(18, 3, [&](std::unique_ptr<Response> reply) {
        secondEnded = clock.elapsed();
        calls("second")(std::move(reply));
    });
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines.size(), 2, 5000);
    QCOMPARE(calls.lines, (QStringList{"first: none", "second: none"}));
    QCOMPARE(rig.peer.frames(), (QList<QByteArray>{"0,2,1,17,3", "0,2,2,18,3"}));
    // Its own 250 ms would have ended it; the late reply renewed the wait to
    // 600 ms from then (a coarse timer may fire up to 5% early).
    QVERIFY2(secondEnded - secondSent >= 570, qPrintable(QString::number(secondEnded - secondSent)));
}

void TestCommandProcessor::replyWithNothingInFlight()
{
    Rig rig;
    QTest::ignoreMessage(
        QtCriticalMsg,
        exactly("[CommandProcessor::onNextMessage] ERROR: request/response message timeout, no "
                "longer applicable. Message:  \"0,1,9,0\""));
    // Frames are handled in order: the card behind the reply marks its end.
    QSignalSpy cards(rig.processor.get(), &CommandProcessor::incomingRFIDCard);
    rig.peer.send("$0,1,9,0#$0,99,0,15,3030303031413242#");
    QTRY_COMPARE_WITH_TIMEOUT(cards.count(), 1, 5000);
    QVERIFY(rig.processor->isIdle());
    QCOMPARE(rig.processor->lastSequence(), uint16_t(0));
}

void TestCommandProcessor::busyReplyIsResentAFewTimes_data()
{
    QTest::addColumn<QByteArray>("kind"); // "write" (register write) or "relays"
    QTest::addColumn<int>("busyReplies");
    QTest::addColumn<QStringList>("calls");

    // The read queued behind goes out in the first pause, with sequence 2.
    QTest::newRow("write busy twice, then done")
        << QByteArray("write") << 2 << QStringList{"read: 2/2/0", "busy: 1/4/0"};
    QTest::newRow("relays busy twice, then done")
        << QByteArray("relays") << 2 << QStringList{"read: 2/2/0", "busy: 16/4/0"};
    // Sent five times in all, then given up as timed out.
    QTest::newRow("write busy for ever") << QByteArray("write") << 1000 << QStringList{"read: 2/2/0", "busy: none"};
    QTest::newRow("relays busy for ever")
        << QByteArray("relays") << 1000 << QStringList{"read: 2/2/0", "busy: none"};
}

// The board answering busy: the request goes out again after a pause (for a
// register write, the write gap), a few times at most. The pause holds
// nothing else: a request queued behind goes out meanwhile.
void TestCommandProcessor::busyReplyIsResentAFewTimes()
{
    QFETCH(QByteArray, kind);
    QFETCH(int, busyReplies);
    QFETCH(QStringList, calls);

    Rig rig;
    const QByteArray type = kind == "write" ? "1" : "16";
    int busy = 0;
    rig.peer.respond([&](const QByteArray& payload) {
        if (TestSupport::field(payload, 1) == type && busy < busyReplies) {
            ++busy;
            return QList<QByteArray>{"$0," + type + "," + TestSupport::field(payload, 2) + ",240#"};
        }
        return boardReply(payload);
    });
    Calls recorded;
    LogCapture log;
    if (kind == "write") {
        rig.processor->writeI2CRegister(5, 2, {'1'}, recorded("busy"));
    } else {
        rig.processor->sendRequest(std::make_unique<RelaysRequest>(1, 2, 1, 0), recorded("busy"), 0, 0);
    }
    rig.processor->readI2CRegister(17, 3, recorded("read"));
    QTRY_COMPARE_WITH_TIMEOUT(recorded.lines, calls, 10000);
    QVERIFY(rig.peer.staysSilent(200));
    QCOMPARE(recorded.lines, calls);

    const int sendings = std::min(busyReplies, 4) + 1;
    QList<qint64> times;
    QList<int> sequences;
    for (int i = 0; i < rig.peer.frames().size(); ++i) {
        if (TestSupport::field(rig.peer.frames().at(i), 1) == type) {
            times << rig.peer.frameTimes().at(i);
            sequences << TestSupport::field(rig.peer.frames().at(i), 2).toInt();
        }
    }
    QCOMPARE(rig.peer.frames().size(), sendings + 1);
    QCOMPARE(sequences.size(), sendings);
    QCOMPARE(sequences.front(), 1);
    for (int i = 1; i < sendings; ++i)
        QCOMPARE(sequences.at(i), i + 2);
    const qint64 pause = kind == "write" ? rig.processor->timing().writePause.count()
                                         : rig.processor->timing().busyPause.count();
    // A coarse timer may fire up to 5% early.
    for (int i = 1; i < times.size(); ++i)
        QVERIFY2(times.at(i) - times.at(i - 1) >= pause * 95 / 100,
                 qPrintable(QString::number(times.at(i) - times.at(i - 1))));
    QCOMPARE(log.lines.filter("pic is busy, retrying").size(), sendings - 1);
    QCOMPARE(log.lines.filter("command timeout").size(), busyReplies > 4 ? 1 : 0);
}

// A write re-sent after busy that waits longer than the gap: the writes
// behind it wait for it, the read goes out meanwhile.
void TestCommandProcessor::laterWriteNeverOvertakesABusyOne()
{
    CommandProcessor::Timing timing;
    // Longer than the gap, unlike operation: only then could the second
    // write be ready before the first one's re-sending.
    timing.busyPause = timing.writePause * 2;
    Rig rig(timing);
    bool busy = false;
    rig.peer.respond([&](const QByteArray& payload) {
        if (TestSupport::field(payload, 1) == "1" && !busy) {
            busy = true;
            return QList<QByteArray>{"$0,1," + TestSupport::field(payload, 2) + ",240#"};
        }
        return boardReply(payload);
    });
    Calls calls;
    LogCapture log;
    rig.processor->writeI2CRegister(5, 4, {'2'}, 20, calls("lock time"));
    rig.processor->writeI2CRegister(5, 2, {'1'}, 20, calls("lock"));
    rig.processor->readI2CRegister(6, 3, calls("read"));
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines.size(), 3, 10000);
    QCOMPARE(rig.peer.frames(),
             (QList<QByteArray>{"0,1,1,5,4,2", "0,2,2,6,3", "0,1,3,5,4,2", "0,1,4,5,2,1"}));
    QCOMPARE(calls.lines, (QStringList{"read: 2/2/0", "lock time: 1/3/0", "lock: 1/4/0"}));
}

void TestCommandProcessor::busyReadEndsWithoutReply()
{
    Rig rig;
    rig.peer.expect("$0,2,1,17,3#", {"$0,2,1,240,3#"});
    rig.peer.expect("$0,4,2,0#", {"$0,4,2,0,1.0#"});
    Calls calls;
    rig.processor->readI2CRegister(17, 3, calls("read"));
    rig.processor->sendRequest(std::make_unique<BoardInfoRequest>(), calls("next"), 100, 0);
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines, (QStringList{"read: none", "next: 4/2/0"}), 5000);
    QVERIFY2(rig.peer.failures().isEmpty(), qPrintable(rig.peer.failures().join('\n')));
}

void TestCommandProcessor::failedReadIsRetriedFiveTimes_data()
{
    QTest::addColumn<int>("requestTimeout");
    QTest::addColumn<int>("retryPause");

    QTest::newRow("intervals of operation") << 500 << 500;
    // Set apart from operation to show that the request's own time-out does
    // not cut the pause short.
    QTest::newRow("pause longer than the time-out") << 300 << 700;
}

void TestCommandProcessor::failedReadIsRetriedFiveTimes()
{
    QFETCH(int, requestTimeout);
    QFETCH(int, retryPause);
    CommandProcessor::Timing timing;
    timing.requestTimeout = std::chrono::milliseconds(requestTimeout);
    timing.retryPause = std::chrono::milliseconds(retryPause);
    Rig rig(timing);
    for (int sequence = 1; sequence <= 5; ++sequence) {
        const QByteArray s = QByteArray::number(sequence);
        rig.peer.expect("$0,2," + s + ",17,3#", {"$0,2," + s + ",1,3#"});
    }
    Calls calls;
    for (int sequence = 1; sequence <= 4; ++sequence)
        QTest::ignoreMessage(
            QtCriticalMsg, QRegularExpression("retrying last request because PIC is busy command: \"\\$0,2," +
                                              QString::number(sequence) + ",17,3#\" response:  \"0,2," +
                                              QString::number(sequence) + ",1,3\""));
    rig.processor->readI2CRegister(17, 3, calls("read"));
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines, QStringList{"read: 2/5/1"}, 10000);
    const QList<qint64> times = rig.peer.frameTimes();
    QCOMPARE(times.size(), 5);
    // A coarse timer may fire up to 5% early.
    for (int i = 1; i < times.size(); ++i)
        QVERIFY2(times.at(i) - times.at(i - 1) >= retryPause * 95 / 100,
                 qPrintable(QString::number(times.at(i) - times.at(i - 1))));
    QVERIFY2(rig.peer.failures().isEmpty(), qPrintable(rig.peer.failures().join('\n')));
}

void TestCommandProcessor::failedWriteIsNotRetried()
{
    Rig rig;
    rig.peer.expect("$0,1,1,5,2,1#", {"$0,1,1,1#"});
    Calls calls;
    rig.processor->writeI2CRegister(5, 2, {'1'}, calls("write"));
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines, QStringList{"write: 1/1/1"}, 5000);
    QVERIFY(rig.peer.staysSilent(250));
    QCOMPARE(calls.lines.size(), 1);
    QVERIFY2(rig.peer.failures().isEmpty(), qPrintable(rig.peer.failures().join('\n')));
}

void TestCommandProcessor::wrongKindOfReplyToARead()
{
    Rig rig;
    rig.peer.expect("$0,2,1,17,3#", {"$0,0,1,0,2#"});
    Calls calls;
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("unexpected reply to a register read"));
    rig.processor->readI2CRegister(17, 3, calls("read"));
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines, QStringList{"read: none"}, 5000);
    QVERIFY(rig.processor->isIdle());
}

void TestCommandProcessor::modbusDirectReplyDoesNotComplete()
{
    Rig rig;
    rig.peer.expect("$0,20,1,016401CB#", {"$0,20,1,0#"});
    int calls = 0;
    bool empty = false;
    expectTimeoutLog("bytes $0,20,1,016401CB#");
    rig.processor->sendModbusRequest(
        1, 100, 200ms, {},
        [&](std::unique_ptr<ModbusResponse> reply) {
            ++calls;
            empty = !reply;
        },
        0);
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 5000);
    QVERIFY(empty);
    QVERIFY(rig.peer.staysSilent(100));
    QCOMPARE(calls, 1);
}

void TestCommandProcessor::modbusCompletedByAsynchronousAnswer()
{
    Rig rig;
    rig.peer.expect("$0,20,1,016400010211E0AE#", {"$0,20,1,0#", "$0,99,0,20,0164000102110104002E96#"});
    rig.peer.expect("$0,2,2,17,3#", {"$0,2,2,0,3,0#"});
    std::unique_ptr<ModbusResponse> answer;
    int calls = 0;
    Calls reads;
    rig.processor->sendModbusRequest(
        1, 100, 5000ms, QByteArray::fromHex("00010211"),
        [&](std::unique_ptr<ModbusResponse> reply) {
            ++calls;
            answer = std::move(reply);
        },
        0);
    rig.processor->readI2CRegister(17, 3, reads("read"));
    QTRY_COMPARE_WITH_TIMEOUT(reads.lines, QStringList{"read: 2/2/0"}, 5000);
    QCOMPARE(calls, 1);
    QVERIFY(answer);
    QCOMPARE(int(answer->modbusResponse.addr), 1);
    QCOMPARE(int(answer->modbusResponse.func), 100);
    QCOMPARE(answer->modbusResponse.data, QByteArray::fromHex("00010211010400"));
    QVERIFY2(rig.peer.failures().isEmpty(), qPrintable(rig.peer.failures().join('\n')));
}

void TestCommandProcessor::asynchronousModbusAnswerWithoutModbusRequest()
{
    Rig rig;
    QTest::ignoreMessage(QtWarningMsg, "Received async modbus response for missing request");
    QSignalSpy cards(rig.processor.get(), &CommandProcessor::incomingRFIDCard);
    rig.peer.send("$0,99,0,20,0164000102110104002E96#$0,99,0,15,3030303031413242#");
    QTRY_COMPARE_WITH_TIMEOUT(cards.count(), 1, 5000);
    QVERIFY(rig.processor->isIdle());

    rig.peer.expect("$0,2,1,17,3#", {"$0,99,0,20,0164000102110104002E96#", "$0,2,1,0,3,1#"});
    Calls calls;
    QTest::ignoreMessage(QtWarningMsg, "Received async modbus response but pending request has wrong type");
    rig.processor->readI2CRegister(17, 3, calls("read"));
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines, QStringList{"read: 2/1/0"}, 5000);
}

void TestCommandProcessor::asyncMessageLeavesRequestInFlight()
{
    Rig rig;
    // The RFID message arrives between the request and its reply, in the same read.
    rig.peer.expect("$0,2,1,17,3#", {"$0,99,0,15,3030303031413242#$0,2,1,0,3,1#"});
    QSignalSpy cards(rig.processor.get(), &CommandProcessor::incomingRFIDCard);
    Calls calls;
    LogCapture log;
    rig.processor->readI2CRegister(17, 3, calls("read"));
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines, QStringList{"read: 2/1/0"}, 5000);
    QCOMPARE(cards.count(), 1);
    QCOMPARE(cards.at(0).at(0).toLongLong(), 6699);
    QCOMPARE(rig.processor->lastSequence(), uint16_t(1));
    // Not taken for a reply: no mismatch, so the time-out was not renewed either.
    QCOMPARE(log.lines, QStringList{});
}

void TestCommandProcessor::droppedFrameChangesNothing_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QStringList>("logged");

    QTest::newRow("version 1") << QByteArray("$1,2,1,0,3,1#")
                               << QStringList{":: unsupported CommandProcessor version: 1 , guilty message: "
                                              "\"1,2,1,0,3,1\""};
    QTest::newRow("type of frame 5") << QByteArray("$0,5,1,0#")
                                     << QStringList{
                                            ":: error parsing message, type of frame is not a valid integer",
                                            ":: type of frame not supported, guilty message: \"0,5,1,0\""};
    QTest::newRow("no comma") << QByteArray("$garbage#")
                              << QStringList{":: error parsing message, invalid message message format",
                                             ":: got invalid message, guilty message: \"garbage\""};
}

void TestCommandProcessor::droppedFrameChangesNothing()
{
    QFETCH(QByteArray, frame);
    QFETCH(QStringList, logged);

    Rig rig;
    rig.peer.expect("$0,2,1,17,3#", {frame, "$0,2,1,0,3,1#"});
    Calls calls;
    for (const QString& line : logged)
        QTest::ignoreMessage(QtCriticalMsg, exactly(line));
    rig.processor->readI2CRegister(17, 3, calls("read"));
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines, QStringList{"read: 2/1/0"}, 5000);
    QCOMPARE(rig.processor->lastSequence(), uint16_t(1));
}

void TestCommandProcessor::malformedFrameDoesNotBlockLaterFrames()
{
    Rig rig;
    // A corrupt Modbus answer and a malformed reply, glued to the good reply.
    rig.peer.expect("$0,2,1,17,3#", {"$0,99,0,20,0164000000#$0,2,x,0#$0,2,1,0,3,1#"});
    Calls calls;
    QTest::ignoreMessage(
        QtCriticalMsg,
        exactly("[CommandProcessor::onNextMessage] dropping message after error: Invalid Modbus CRC "
                "value , guilty message: \"0,99,0,20,0164000000\""));
    QTest::ignoreMessage(QtCriticalMsg, ":: invalid protocol message, unexpected argument value");
    QTest::ignoreMessage(QtCriticalMsg, exactly(":: got invalid message, guilty message: \"0,2,x,0\""));
    rig.processor->readI2CRegister(17, 3, calls("read"));
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines, QStringList{"read: 2/1/0"}, 5000);
}

void TestCommandProcessor::repeatedBadFramesSummarised_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<QStringList>("kinds");

    QTest::newRow("no comma") << QByteArray("$garbage#")
                              << QStringList{":: error parsing message, invalid message message format",
                                             ":: got invalid message, guilty message: \"garbage\""}
                              << QStringList{":: error parsing message, invalid message message format",
                                             ":: got invalid message, guilty message:"};
    QTest::newRow("version 1") << QByteArray("$1,2,1,0,3,1#")
                               << QStringList{":: unsupported CommandProcessor version: 1 , guilty message: "
                                              "\"1,2,1,0,3,1\""}
                               << QStringList{":: unsupported CommandProcessor version"};
    QTest::newRow("reply with nothing in flight")
        << QByteArray("$0,1,9,0#")
        << QStringList{"[CommandProcessor::onNextMessage] ERROR: request/response message timeout, no longer "
                       "applicable. Message:  \"0,1,9,0\""}
        << QStringList{"[CommandProcessor::onNextMessage] ERROR: request/response message timeout, no longer "
                       "applicable. Message: "};
    // A long frame is logged by its start only.
    const QByteArray noise(1000, 'x');
    QTest::newRow("long frame") << "$" + noise + "#"
                                << QStringList{":: error parsing message, invalid message message format",
                                               ":: got invalid message, guilty message: \"" + noise.left(96) +
                                                   "... (1000 bytes)\""}
                                << QStringList{":: error parsing message, invalid message message format",
                                               ":: got invalid message, guilty message:"};
}

// A babbling board: the same bad frame over and over is logged once, and
// the rest as one count per kind when the summary period ends.
void TestCommandProcessor::repeatedBadFramesSummarised()
{
    QFETCH(QByteArray, frame);
    QFETCH(QStringList, logged);
    QFETCH(QStringList, kinds);

    // The summary period alone is shortened: a minute is beyond the test's
    // patience, and no other interval runs against it here.
    CommandProcessor::Timing timing;
    timing.repeatSummaryPeriod = 1000ms;
    Rig rig(timing);
    LogCapture log;
    constexpr int Frames = 200;
    QByteArray babble;
    for (int i = 0; i < Frames; ++i)
        babble += frame;
    rig.peer.send(babble);

    QStringList expected = logged;
    for (const QString& kind : kinds)
        expected << kind + QStringLiteral(" [repeated %1 more times in 1 s]").arg(Frames - 1);
    QTRY_COMPARE_WITH_TIMEOUT(log.lines, expected, 10000);
    QVERIFY(rig.processor->isIdle());
}

// A dead line times out every request: the first time-out is logged, the
// others of the period counted, and so are their senders' complaints.
void TestCommandProcessor::timeoutsOfADeadLineSummarised()
{
    // The summary period alone is shortened: a minute is beyond the test's
    // patience, and no other interval runs against it here.
    CommandProcessor::Timing timing;
    timing.repeatSummaryPeriod = 3000ms;
    Rig rig(timing);
    Calls calls;
    LogCapture log;
    int complaints = 0;
    for (int i = 0; i < 4; ++i) {
        rig.processor->readI2CRegister(17, 3, [&](std::unique_ptr<Response> reply) {
            if (!reply && DebugEngine::admit_repeated(QStringLiteral("reader: no reed")))
                ++complaints;
            calls("read")(std::move(reply));
        });
    }
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines.size(), 4, 10000);
    QCOMPARE(complaints, 1);
    QTRY_COMPARE_WITH_TIMEOUT(log.lines,
                              (QStringList{"[CommandProcessor] command timeout:  \"bytes $0,2,1,17,3#\"",
                                           "[CommandProcessor] command timeout [repeated 3 more times in 3 s]",
                                           "reader: no reed [repeated 3 more times in 3 s]"}),
                              10000);
}

void TestCommandProcessor::callbackThrowingOnTimeout()
{
    Rig rig;
    rig.peer.expect("$0,2,1,17,3#");
    rig.peer.expect("$0,2,2,18,3#", {"$0,2,2,0,3,0#"});
    int thrown = 0;
    Calls calls;
    expectTimeoutLog("bytes $0,2,1,17,3#");
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("callback failed: handler broke"));
    rig.processor->readI2CRegister(17, 3, [&](std::unique_ptr<Response>) {
        ++thrown;
        throw std::runtime_error("handler broke");
    });
    rig.processor->readI2CRegister(18, 3, calls("next"));
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines, QStringList{"next: 2/2/0"}, 5000);
    QCOMPARE(thrown, 1);
}

void TestCommandProcessor::callbackThrowingOnReply()
{
    Rig rig;
    rig.peer.expect("$0,2,1,17,3#", {"$0,2,1,0,3,1#"});
    rig.peer.expect("$0,2,2,18,3#", {"$0,2,2,0,3,0#"});
    QStringList seen;
    Calls calls;
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("dropping message after error: handler broke"));
    expectTimeoutLog("bytes $0,2,1,17,3#");
    rig.processor->readI2CRegister(17, 3, [&](std::unique_ptr<Response> reply) {
        seen << (reply ? "reply" : "none");
        if (reply)
            throw std::runtime_error("handler broke");
    });
    rig.processor->readI2CRegister(18, 3, calls("next"));
    // The request stays in flight and ends by its time-out.
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines, QStringList{"next: 2/2/0"}, 5000);
    QCOMPARE(seen, (QStringList{"reply", "none"}));
}

// The board announces its restart: the request in flight, which it will
// not answer, ends by its time-out, and what waits in the queue goes out to
// the board as it is now; nothing is called back by the restart itself.
void TestCommandProcessor::firmwareResetKeepsTheQueue()
{
    Rig rig;
    rig.peer.expect("$0,2,1,17,3#");
    rig.peer.respond(boardReply);
    Calls calls;
    QSignalSpy resets(rig.processor.get(), &CommandProcessor::firmwareReset);
    expectTimeoutLog("bytes $0,2,1,17,3#");
    rig.processor->readI2CRegister(17, 3, calls("in flight"));
    rig.processor->readI2CRegister(18, 3, calls("queued 1"));
    rig.processor->writeI2CRegister(18, 2, {'1'}, calls("queued 2"));
    QVERIFY(rig.peer.waitForFrames(1));
    rig.peer.send("$0,100,0,2,0#");
    QVERIFY(resets.wait(5000));
    QCOMPARE(resets.count(), 1);
    QVERIFY(calls.lines.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines.size(), 3, 5000);
    QCOMPARE(calls.lines, (QStringList{"in flight: none", "queued 1: 2/2/0", "queued 2: 1/3/0"}));
    QVERIFY2(rig.peer.failures().isEmpty(), qPrintable(rig.peer.failures().join('\n')));
}

// A restart announced while a failed read waits for its second sending
// leaves it waiting: it goes out after its pause and gets its reply.
void TestCommandProcessor::firmwareResetDuringARetryPause()
{
    Rig rig;
    rig.peer.expect("$0,2,1,17,3#", {"$0,2,1,1,3#"});
    rig.peer.expect("$0,2,2,17,3#", {"$0,2,2,0,3,1#"});
    Calls calls;
    LogCapture log;
    QSignalSpy resets(rig.processor.get(), &CommandProcessor::firmwareReset);
    rig.processor->readI2CRegister(17, 3, calls("read"));
    // The read now waits at the head of the queue for its second sending.
    QTRY_VERIFY_WITH_TIMEOUT(!log.lines.filter("retrying last request because PIC is busy").isEmpty(), 5000);
    rig.peer.send("$0,100,0,2,0#");
    QVERIFY(resets.wait(5000));
    QVERIFY(calls.lines.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines, QStringList{"read: 2/2/0"}, 5000);
    QVERIFY(rig.processor->isIdle());
    QCOMPARE(rig.peer.frames().size(), 2);
    QVERIFY2(rig.peer.failures().isEmpty(), qPrintable(rig.peer.failures().join('\n')));
}

void TestCommandProcessor::debugCommand_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sent");

    QTest::newRow("one frame") << "$0,7,0,2#" << true;
    QTest::newRow("no envelope") << "0,7,0,2" << false;
    QTest::newRow("no end") << "$0,7,0,2" << false;
    QTest::newRow("two frames") << "$0,7,0,2#$0,5,0,0,100#" << false;
    QTest::newRow("start inside") << "$0,7$0,2#" << false;
    QTest::newRow("end inside") << "$0,7#0,2#" << false;
    QTest::newRow("control character") << "$0,7,0,\n2#" << false;
    QTest::newRow("not ASCII") << QString("$0,7,0,\u00e9#") << false;
    QTest::newRow("empty") << "" << false;
}

void TestCommandProcessor::debugCommand()
{
    QFETCH(QString, text);
    QFETCH(bool, sent);

    Rig rig;
    rig.peer.respond([](const QByteArray&) { return QList<QByteArray>{}; });
    Calls calls;
    if (sent) {
        expectTimeoutLog("bytes " + text);
    } else {
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression("^\\[CommandProcessor::debugCommand\\] refused"));
    }
    rig.processor->debugCommand(text, calls("debug"));
    if (sent) {
        QVERIFY(rig.peer.waitForFrames(1));
        QCOMPARE(rig.peer.received(), text.toLatin1());
        QTRY_COMPARE_WITH_TIMEOUT(calls.lines, QStringList{"debug: none"}, 5000);
    } else {
        QCOMPARE(calls.lines, QStringList{"debug: none"});
        QVERIFY(rig.peer.staysSilent(50));
        QVERIFY(rig.processor->isIdle());
    }
}

void TestCommandProcessor::requestsQueuedFromACallback()
{
    Rig rig;
    rig.peer.respond(boardReply);
    Calls calls;
    // Both from a reply and from a time-out, a request queued in a callback
    // goes out right after.
    rig.processor->readI2CRegister(17, 3, [&](std::unique_ptr<Response> reply) {
        QVERIFY(reply);
        rig.processor->sendRequest(
            std::make_unique<DebugRequest>("$0,9,0,0#"),
            [&](std::unique_ptr<Response>) {
                rig.processor->readI2CRegister(18, 3, calls("after time-out"));
                rig.processor->readI2CRegister(19, 3, calls("second after time-out"));
            },
            0, 100);
    });
    expectTimeoutLog("bytes $0,9,0,0#");
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines,
                              (QStringList{"after time-out: 2/3/0", "second after time-out: 2/4/0"}), 5000);
    QCOMPARE(rig.peer.frames(), (QList<QByteArray>{"0,2,1,17,3", "0,9,0,0", "0,2,3,18,3", "0,2,4,19,3"}));
}

void TestCommandProcessor::requestQueuedBySignalReceiverWhileIdle()
{
    Rig rig;
    rig.peer.respond(boardReply);
    Calls calls;
    // A card read while nothing is in flight: the receiver's request must
    // go out once the message has been handled, not wait for another frame.
    QObject::connect(rig.processor.get(), &CommandProcessor::incomingRFIDCard, rig.processor.get(),
                     [&](qlonglong) { rig.processor->readI2CRegister(17, 3, calls("after card")); });
    rig.peer.send("$0,99,0,15,3030303031413242#");
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines, QStringList{"after card: 2/1/0"}, 5000);
}

void TestCommandProcessor::requestThatCannotBeRendered()
{
    Rig rig;
    rig.peer.expect("$0,2,2,17,3#", {"$0,2,2,0,3,1#"});
    Calls calls;
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("dropping a request that cannot be sent: Modbus request "
                                            "data size must be 252 or lower"));
    rig.processor->sendRequest(
        std::make_unique<ModbusRequest>(KV::HardwareInterface::Modbus::Request{1, 100, QByteArray(253, 'x')}),
        calls("too long"), 0, 0);
    rig.processor->readI2CRegister(17, 3, calls("read"));
    QCOMPARE(calls.lines, QStringList{"too long: none"});
    QTRY_COMPARE_WITH_TIMEOUT(calls.lines, (QStringList{"too long: none", "read: 2/2/0"}), 5000);
    QVERIFY_EXCEPTION_THROWN(
        rig.processor->sendModbusRequest(
            1, 100, 200ms, QByteArray(253, 'x'), [](std::unique_ptr<ModbusResponse>) {}, 0),
        std::logic_error);
}

QTEST_GUILESS_MAIN(TestCommandProcessor)
#include "tst_commandprocessor.moc"
