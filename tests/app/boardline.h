#pragma once

// The board simulator behind a line the test controls, for the whole program:
// the simulator frames and acknowledges what the program writes, and this
// line stands between them as the cabinet's wiring and people do. It keeps
// every frame, counts the lock pulses each board acted on, holds each door's
// reed as bolts and hands leave it, and fails in named ways:
//
//     BoardLine line;                          // a port name of its own: line.path()
//     line.bringBack();                        // the line plugged in (once the Qt application exists)
//     line.hangUp();  line.bringBack();        // the line lost, then back under its name
//     line.answerBusy(2, 2000ms);              // board 2 answers busy for 2 s
//     line.dropReplies(true);                  // frames taken, nothing answered
//     line.silence(3, true);                   // board 3 takes its frames, acts on none, answers none
//     line.slowLock(4, 300ms, 800ms);          // board 4 answers a lock command after 300 ms, its door opens after 800
//     line.holdReplies(true); line.holdReplies(false);   // answers kept, then sent in order
//     line.firmwareReset();                    // the board announces a restart
//     line.closeByHand(1); line.openByHand(1); line.keepClosed(1);   // hands on door 1
//     QCOMPARE(line.pulses(1), 1);             // lock of board 1 fired once
//     line.frames().last().answeredAt;         // when the program was sent its answer (-1: never)
//
// A pulse acted on releases the bolt: the door reads open after the
// opening delay the program wrote to the board (register 4), unless a hand
// keeps it shut or has moved the door since the pulse. Doors close only by
// hand. Header-only, no Q_OBJECT; runs
// on the test's thread and event loop.

#include "hardware/hmi/boardsimulator.h"
#include "hardware/hmi/serialframetransport.h"
#include "support/hardware/ptypeer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

class BoardLine
{
public:
    struct Frame
    {
        qint64 at = 0;       // ms since the line was made
        QByteArray payload;  // without "$" and "#"
        // The board's answer as it was written to the program: when (-1:
        // never, the board silent or the line lost before it went out), and
        // the answer itself.
        qint64 answeredAt = -1;
        QByteArray answer;
        // A lock command the board acted on: its bolt let go.
        bool pulse = false;

        int type() const { return TestSupport::field(payload, 1).toInt(); }
        int board() const { return TestSupport::field(payload, 3).toInt(); }
        int reg() const { return TestSupport::field(payload, 4).toInt(); }
        bool isLockCommand(int onBoard) const { return type() == 1 && board() == onBoard && reg() == 2; }
        bool isReedRead(int onBoard) const { return type() == 2 && board() == onBoard && reg() == 3; }
        // The status the board answered (0: done, 240: busy), -1 unanswered.
        int status() const { return answeredAt < 0 ? -1 : TestSupport::field(answer, 3).toInt(); }
        // A reed read answered with the door open.
        bool readOpen() const { return status() == 0 && answer.endsWith(",1"); }
    };

    // A door's reed as the line held it from a moment on.
    struct Reed
    {
        qint64 at = 0;
        bool open = false;
    };

    // The port's name in a folder of the line's own, or at `portPath`.
    explicit BoardLine(const QString& portPath = QString())
        : m_timers(std::make_unique<QObject>()),
          m_port(portPath.isEmpty() ? TestSupport::PortName() : TestSupport::PortName(portPath))
    {
        m_clock.start();
        m_board = m_simulator.get_transport();
        QObject::connect(m_board.get(), &KV::HardwareInterface::HMI::ITransport::nextMessage, m_timers.get(),
                         [this](const QByteArray& answer) { fromSimulator(answer); });
    }

    // The port name the program opens.
    QString path() const { return m_port.path(); }

    // ---- the line
    void hangUp()
    {
        if (m_pty)
            m_outages << Outage{now(), -1};
        m_notifier.reset();
        m_pty.reset();
        m_port.unplug();
        m_held.clear();
    }
    void bringBack()
    {
        if (!m_outages.isEmpty() && m_outages.last().to < 0)
            m_outages.last().to = now();
        m_notifier.reset();
        m_pty = std::make_unique<TestSupport::PtyPair>();
        m_port.pointTo(m_pty->slavePath());
        m_notifier = std::make_unique<QSocketNotifier>(m_pty->masterFd(), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_timers.get(), [this] { readAvailable(); });
    }
    bool isUp() const { return m_pty != nullptr; }
    // The program that had the line open was killed: the line is free for
    // the next, as a serial port is once its user has died.
    void releaseKilledHold()
    {
        if (m_pty)
            m_pty->releaseExclusiveHold();
    }

    // Frames for that board are answered busy (status 240) for so long.
    void answerBusy(int board, std::chrono::milliseconds during) { m_busyUntil[board] = now() + during.count(); }
    void dropReplies(bool drop) { m_drop = drop; }
    // One board no longer answers (hung, or its wiring cut): what is sent to
    // it is neither acted on nor answered; the other boards go on.
    void silence(int board, bool silent)
    {
        if (silent)
            m_silent.insert(board);
        else
            m_silent.remove(board);
    }
    void holdReplies(bool hold)
    {
        m_hold = hold;
        if (!hold) {
            const QList<QPair<QByteArray, int>> held = std::exchange(m_held, {});
            for (const auto& [answer, frame] : held)
                answerFrame(answer, frame);
        }
    }
    void firmwareReset()
    {
        if (m_pty)
            m_resets << now();
        write("$0,100,0,2,0#");
    }

    // A lock that takes its time: the board answers its lock command only
    // once the bolt has moved, so long after taking it, and the door swings
    // open so long after the pulse (whatever opening delay the program
    // wrote). Zero for both: the simulator's own pace again.
    void slowLock(int board, std::chrono::milliseconds answerAfter, std::chrono::milliseconds openAfter)
    {
        m_doors[board].answerAfter = answerAfter.count();
        m_doors[board].boltDelay = openAfter.count();
    }

    // ---- the doors
    void openByHand(int board) { byHand(board, true); }
    void closeByHand(int board) { byHand(board, false); }
    // A door whose bolt never lets go: pulses leave it shut.
    void keepClosed(int board, bool stuck = true) { m_doors[board].stuck = stuck; }
    bool isOpen(int board) const { return m_doors.count(board) && m_doors.at(board).open; }

    // ---- what went over the line
    QList<Frame> frames() const { return m_frames; }
    int frameCount() const { return m_frames.size(); }
    // Lock pulses the board acted on (a register-2 write it took), and when.
    int pulses(int board) const { return m_pulses.value(board).size(); }
    QList<qint64> pulseTimes(int board) const { return m_pulses.value(board); }
    int allPulses() const
    {
        int n = 0;
        for (const QList<qint64>& times : m_pulses)
            n += times.size();
        return n;
    }
    qint64 now() const { return m_clock.elapsed(); }
    // Every change of a door's reed, in order (a door never changed reads
    // shut from the start).
    QList<Reed> reedTrail(int board) const { return m_reedTrail.value(board); }
    // Whether the line was lost at some moment between those two.
    bool lostBetween(qint64 from, qint64 to) const
    {
        return std::any_of(m_outages.begin(), m_outages.end(),
                           [&](const Outage& o) { return o.from <= to && (o.to < 0 || o.to >= from); });
    }
    // When the board announced each restart to the program.
    QList<qint64> resets() const { return m_resets; }

private:
    struct Outage
    {
        qint64 from = 0;
        qint64 to = -1; // -1: still lost
    };

    struct Door
    {
        bool open = false;
        bool stuck = false;
        qint64 openDelay = 100; // the simulator's, until the program writes its own
        // A slow lock's (slowLock): 0 for none.
        qint64 answerAfter = 0;
        qint64 boltDelay = 0;
        qint64 handAt = -1; // when a hand last moved the door
    };

    static QByteArray field(const QByteArray& payload, int index) { return TestSupport::field(payload, index); }

    void readAvailable()
    {
        if (!m_pty)
            return;
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(m_pty->masterFd(), chunk, sizeof chunk);
            if (n <= 0)
                break;
            m_received.append(QByteArray(chunk, int(n)));
            while (std::optional<QByteArray> payload = m_received.takeFrame())
                fromProgram(*payload);
        }
    }

    void fromProgram(const QByteArray& payload)
    {
        Frame frame;
        frame.at = now();
        frame.payload = payload;
        m_frames << frame;
        const int index = m_frames.size() - 1;
        const int type = field(payload, 1).toInt();
        const QByteArray sequence = field(payload, 2);
        const int board = field(payload, 3).toInt();
        const int reg = field(payload, 4).toInt();
        if (m_drop || m_silent.contains(board))
            return;
        if (board != 0 && (type == 1 || type == 2) && now() < m_busyUntil.value(board, -1)) {
            toProgram(type == 1 ? "0,1," + sequence + ",240" : "0,2," + sequence + ",240," + QByteArray::number(reg),
                      index);
            return;
        }
        if (type == 1 && board != 0 && reg == 2) {
            m_frames[index].pulse = true;
            pulse(board);
        }
        if (type == 1 && board != 0 && reg == 4)
            m_doors[board].openDelay = field(payload, 5).toLongLong();
        if (type == 2 && board != 0 && reg == 3)
            m_reedReads.insert(sequence, board);
        // The simulator answers under the frame's sequence number.
        m_asked.insert(sequence, index);
        m_board->writeMessage('$' + payload + '#');
    }

    void pulse(int board)
    {
        m_pulses[board] << now();
        Door& door = m_doors[board];
        const qint64 delay = door.boltDelay > 0 ? door.boltDelay : door.openDelay;
        const qint64 at = now();
        QTimer::singleShot(std::chrono::milliseconds(delay), Qt::PreciseTimer, m_timers.get(), [this, board, at] {
            // A hand that shut the door after the pulse holds it shut.
            if (!m_doors[board].stuck && m_doors[board].handAt < at)
                setOpen(board, true);
        });
    }

    void fromSimulator(QByteArray answer)
    {
        // A reed read is answered with the door as the line holds it.
        if (answer.startsWith("0,2,") && field(answer, 4) == "3") {
            const int board = m_reedReads.take(field(answer, 2));
            if (board) {
                answer.truncate(answer.lastIndexOf(',') + 1);
                answer += isOpen(board) ? '1' : '0';
            }
        }
        const QByteArray sequence = field(answer, 2);
        const int frame = m_asked.contains(sequence) ? m_asked.take(sequence) : -1;
        // A slow lock answers its command once its bolt has moved.
        const qint64 answerAfter =
            frame >= 0 && m_frames.at(frame).pulse ? m_doors[m_frames.at(frame).board()].answerAfter : 0;
        if (answerAfter > 0) {
            const qint64 left = std::max<qint64>(0, m_frames.at(frame).at + answerAfter - now());
            QTimer::singleShot(std::chrono::milliseconds(left), Qt::PreciseTimer, m_timers.get(),
                               [this, answer, frame] { toProgram(answer, frame); });
            return;
        }
        toProgram(answer, frame);
    }

    // An answer to the frame of that index (-1: none of the program's).
    void toProgram(const QByteArray& answer, int frame)
    {
        if (m_drop)
            return;
        if (m_hold)
            m_held << qMakePair(answer, frame);
        else
            answerFrame(answer, frame);
    }

    void answerFrame(const QByteArray& answer, int frame)
    {
        if (frame >= 0 && m_pty) {
            m_frames[frame].answeredAt = now();
            m_frames[frame].answer = answer;
        }
        write('$' + answer + '#');
    }

    void byHand(int board, bool open)
    {
        m_doors[board].handAt = now();
        setOpen(board, open);
    }

    void setOpen(int board, bool open)
    {
        Door& door = m_doors[board];
        if (door.open != open)
            m_reedTrail[board] << Reed{now(), open};
        door.open = open;
    }

    void write(const QByteArray& bytes)
    {
        if (m_pty)
            TestSupport::writeAll(m_pty->masterFd(), bytes);
    }

    std::unique_ptr<QObject> m_timers;
    QElapsedTimer m_clock;
    TestSupport::PortName m_port;
    std::unique_ptr<TestSupport::PtyPair> m_pty;
    std::unique_ptr<QSocketNotifier> m_notifier;
    KV::HardwareInterface::HMI::CommandProcessorSimulator m_simulator;
    std::unique_ptr<KV::HardwareInterface::HMI::SimulatorTransport> m_board;
    KV::HardwareInterface::HMI::FrameBuffer m_received;
    QList<Frame> m_frames;
    QHash<int, QList<qint64>> m_pulses;
    QHash<QByteArray, int> m_reedReads;
    QHash<int, qint64> m_busyUntil;
    QSet<int> m_silent;
    std::map<int, Door> m_doors;
    bool m_drop = false;
    bool m_hold = false;
    QList<QPair<QByteArray, int>> m_held;
    // The frames whose answer the simulator owes, by sequence number.
    QHash<QByteArray, int> m_asked;
    QHash<int, QList<Reed>> m_reedTrail;
    QList<Outage> m_outages;
    QList<qint64> m_resets;
};
