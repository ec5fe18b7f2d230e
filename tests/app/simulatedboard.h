#pragma once

// The board simulator on a real pseudo-terminal, inside the test process, so
// that a test sees every frame the program writes to its serial line:
//
//     SimulatedBoard board;                         // 20 locker boards, as the tool serves
//     locker.start({"--hmi-port", board.path(), ...});
//     QVERIFY(board.waitForFrames(1, 30000));
//     QVERIFY(board.frames().first().startsWith("$0,4,"));   // the board information request
//     board.openDoor(1);                            // someone opens the door of locker board 1
//     board.setDoorCloseDelay(2500ms);              // and it closes again sooner than after 5 s

#include "hardware/hmi/boardsimulator.h"
#include "hardware/hmi/serialframetransport.h"
#include "support/hardware/ptypeer.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTest>

#include <chrono>

#include <memory>

class SimulatedBoard
{
public:
    // A line of its own, or one made before the test's application existed.
    explicit SimulatedBoard(
        std::unique_ptr<TestSupport::PtyPair> pty = std::make_unique<TestSupport::PtyPair>())
        : m_pty(std::move(pty)), m_notifier(m_pty->masterFd(), QSocketNotifier::Read)
    {
        m_board = m_simulator.get_transport();
        QObject::connect(m_board.get(), &KV::HardwareInterface::HMI::ITransport::nextMessage,
                         [this](const QByteArray& answer) {
                             if (!answer.startsWith(kOwnWriteAck))
                                 write('$' + answer + '#');
                         });
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { readAvailable(); });
    }

    QString path() const { return m_pty->slavePath(); }

    // How long after an activation a door reads closed again (the
    // simulator's 5000 ms unless shortened). A test that waits for the
    // closing shortens it, keeping it well above the time the program needs
    // to see the door settle open.
    void setDoorCloseDelay(std::chrono::milliseconds delay) { m_simulator.setDoorCloseDelay(delay); }
    // Every whole frame received, "$...#", in order.
    QList<QByteArray> frames() const { return m_frames; }

    bool waitForFrames(int count, int timeoutMs)
    {
        return QTest::qWaitFor([&] { return m_frames.size() >= count; }, timeoutMs);
    }

    // Until a frame received matches the whole pattern.
    bool waitForFrame(const QRegularExpression& pattern, int timeoutMs)
    {
        return QTest::qWaitFor(
            [&] {
                for (const QByteArray& frame : qAsConst(m_frames)) {
                    if (pattern.match(QString::fromLatin1(frame)).hasMatch())
                        return true;
                }
                return false;
            },
            timeoutMs);
    }

    // The door of that locker board reads open, as when its lock is
    // activated, and closed again after the simulator's close delay. The
    // activation is the simulator's own: the program sees only the reed.
    void openDoor(int address)
    {
        m_board->writeMessage(QByteArray(kOwnWrite).replace("%1", QByteArray::number(address)));
    }

    // Raw bytes from the board to the program: an unsolicited frame, noise.
    void send(const QByteArray& bytes) { write(bytes); }

private:
    // A register write of the lock (register 2) under a sequence the program
    // never uses, and the answer to it, which is kept off the line.
    static constexpr char kOwnWrite[] = "$0,1,test,%1,2,1#";
    static constexpr char kOwnWriteAck[] = "0,1,test,";

    void readAvailable()
    {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(m_pty->masterFd(), chunk, sizeof chunk);
            if (n <= 0)
                break;
            m_received.append(QByteArray(chunk, int(n)));
            while (std::optional<QByteArray> payload = m_received.takeFrame()) {
                const QByteArray frame = '$' + *payload + '#';
                m_frames << frame;
                m_board->writeMessage(frame);
            }
        }
    }

    void write(const QByteArray& bytes) { TestSupport::writeAll(m_pty->masterFd(), bytes); }

    std::unique_ptr<TestSupport::PtyPair> m_pty;
    KV::HardwareInterface::HMI::CommandProcessorSimulator m_simulator;
    std::unique_ptr<KV::HardwareInterface::HMI::SimulatorTransport> m_board;
    KV::HardwareInterface::HMI::FrameBuffer m_received;
    QList<QByteArray> m_frames;
    QSocketNotifier m_notifier;
};
