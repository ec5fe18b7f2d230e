#pragma once

// A real serial line for tests: a pseudo-terminal pair and a scripted peer
// on its master side. The code under test opens `slavePath()` as a serial
// port (QSerialPort works on it); the peer records every byte it writes, cuts
// the bytes into "$...#" frames and answers each frame as the script says.
//
//     TestSupport::ScriptedPeer peer;
//     RS232 transport(peer.slavePath(), ...);
//     peer.expect("$0,4,1,0#", {"$0,4,1,0,1.2.3#"});   // exact frame, answer
//     peer.expect("$0,2,2,17,3#");                      // exact frame, silence
//     peer.respond([](const QByteArray& payload) {      // then, for every frame
//         return QList<QByteArray>{"$0,1," + TestSupport::field(payload, 2) + ",0#"};
//     });
//     QVERIFY(peer.waitForFrames(3));
//     QVERIFY2(peer.failures().isEmpty(), qPrintable(peer.failures().join('\n')));
//
// Each answer is a list of chunks written 10 ms apart, so a test can
// split a frame across reads or glue several frames into one. Answers can be
// delayed (late replies); `send` writes bytes at any time (noise,
// unsolicited frames); `hangUp` makes the peer go away, as a board link that
// drops. Everything runs on the test's thread and event loop; header-only
// and without Q_OBJECT, so a test only includes it.
//
// A line that comes back under the same name, as a USB serial adapter that
// re-enumerates:
//
//     TestSupport::PortName port;                 // a name of its own for this test
//     TestSupport::ScriptedPeer peer;
//     port.pointTo(peer.slavePath());
//     RS232 transport(port.path(), ...);
//     peer.hangUp();                              // the line is gone ...
//     port.unplug();                              // ... and so is its name
//     peer.plugIn();                              // the same peer on a new line
//     port.pointTo(peer.slavePath());             // behind the same name

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace TestSupport {

// Field `index` (0-based) of a frame payload, "" when missing.
inline QByteArray field(const QByteArray& payload, int index)
{
    return payload.split(',').value(index);
}

// Writes all bytes to a line's end; stops where nobody reads the line any
// more (or it is full).
inline void writeAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, p, size_t(left));
        if (written <= 0)
            return;
        p += written;
        left -= written;
    }
}

// A pseudo-terminal pair in raw mode. Both ends stay open for the pair's
// lifetime, so the master never sees a hang-up while the code under test
// opens and closes the slave; the slave sees one only when the master is
// closed on purpose.
class PtyPair
{
public:
    PtyPair()
    {
        char name[256] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        termios raw{};
        ::tcgetattr(m_slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(m_slave, TCSANOW, &raw);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        // A program the test starts must not inherit either end: a copy of
        // the master in it keeps the line up after the test closed its own.
        ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
        ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
        m_path = QString::fromLocal8Bit(name);
    }
    ~PtyPair()
    {
        closeMaster();
        ::close(m_slave);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int masterFd() const { return m_master; }
    QString slavePath() const { return m_path; }

    // Hangs the line up: whoever has the slave open now reads end-of-file and
    // fails to write.
    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
};

class ScriptedPeer
{
public:
    // Answers to one frame (given without "$" and "#"): chunks of raw bytes.
    using Responder = std::function<QList<QByteArray>(const QByteArray& payload)>;

    ScriptedPeer()
    {
        m_clock.start();
        plugIn();
    }

    QString slavePath() const { return m_pty->slavePath(); }

    // The next frame must be exactly `frame` ("$...#"); the chunks are
    // written back after `delayMs` (0: at once). No chunks: silence.
    void expect(QByteArray frame, QList<QByteArray> answer = {}, int delayMs = 0)
    {
        m_script.push_back(Step{std::move(frame), nullptr, std::move(answer), delayMs});
    }
    // The next frame, whatever it is, is answered by `responder`.
    void expectAny(Responder responder, int delayMs = 0)
    {
        m_script.push_back(Step{QByteArray(), std::move(responder), {}, delayMs});
    }
    // Answers every frame that arrives after the script has run out. Without
    // it such frames are failures.
    void respond(Responder responder) { m_fallback = std::move(responder); }

    // The peer goes away: its end of the line is closed, and what it would
    // still answer is dropped.
    void hangUp()
    {
        m_notifier->setEnabled(false);
        m_pty->closeMaster();
    }

    // The peer stands behind a new line (a new pseudo-terminal, at a new
    // `slavePath()`), its script, answers and record going on: a line that
    // was hung up comes back, as a re-plugged adapter does.
    void plugIn()
    {
        // The old line's answers still waiting go with it.
        m_notifier.reset();
        m_pty = std::make_unique<PtyPair>();
        m_notifier = std::make_unique<QSocketNotifier>(m_pty->masterFd(), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readAvailable(); });
    }

    // Writes raw bytes to the code under test now. When the line is full,
    // the event loop runs until the reader on this thread has made room.
    void send(const QByteArray& bytes)
    {
        if (m_pty->masterFd() < 0)
            return;
        const char* p = bytes.constData();
        qsizetype left = bytes.size();
        QDeadlineTimer deadline(5000);
        while (left > 0) {
            const ssize_t written = ::write(m_pty->masterFd(), p, size_t(left));
            if (written < 0) {
                if ((errno == EAGAIN || errno == EINTR) && !deadline.hasExpired()) {
                    QTest::qWait(1);
                    continue;
                }
                m_failures << QStringLiteral("write to the pty failed");
                return;
            }
            p += written;
            left -= written;
        }
    }

    // Everything received, every frame's payload, and the time of each frame
    // (ms since the peer was made).
    QByteArray received() const { return m_received; }
    QList<QByteArray> frames() const { return m_frames; }
    QList<qint64> frameTimes() const { return m_frameTimes; }
    QStringList failures() const { return m_failures; }
    int pendingSteps() const { return int(m_script.size()); }

    bool waitForFrames(int count, int timeoutMs = 5000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (m_frames.size() < count && !deadline.hasExpired())
            QTest::qWait(5);
        return m_frames.size() >= count;
    }

    // Lets the event loop run for `ms` and reports whether no further frame
    // came (for tests that check silence).
    bool staysSilent(int ms)
    {
        const int before = m_frames.size();
        QTest::qWait(ms);
        return m_frames.size() == before;
    }

private:
    struct Step
    {
        QByteArray frame;
        Responder responder;
        QList<QByteArray> answer;
        int delayMs = 0;
    };

    void readAvailable()
    {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(m_pty->masterFd(), chunk, sizeof chunk);
            if (n <= 0)
                break;
            m_received.append(chunk, int(n));
            m_pending.append(chunk, int(n));
        }
        for (;;) {
            const int start = m_pending.indexOf('$');
            if (start < 0) {
                m_pending.clear();
                break;
            }
            const int end = m_pending.indexOf('#', start);
            if (end < 0) {
                m_pending.remove(0, start);
                break;
            }
            const QByteArray payload = m_pending.mid(start + 1, end - start - 1);
            m_pending.remove(0, end + 1);
            onFrame(payload);
        }
    }

    void onFrame(const QByteArray& payload)
    {
        m_frames << payload;
        m_frameTimes << m_clock.elapsed();
        const QByteArray frame = '$' + payload + '#';
        QList<QByteArray> answer;
        int delayMs = 0;
        if (!m_script.empty()) {
            Step step = std::move(m_script.front());
            m_script.pop_front();
            delayMs = step.delayMs;
            if (step.responder) {
                answer = step.responder(payload);
            } else {
                if (step.frame != frame)
                    m_failures << QStringLiteral("expected %1, got %2")
                                      .arg(QString::fromLatin1(step.frame), QString::fromLatin1(frame));
                answer = step.answer;
            }
        } else if (m_fallback) {
            answer = m_fallback(payload);
        } else {
            m_failures << QStringLiteral("unexpected frame %1").arg(QString::fromLatin1(frame));
        }
        // Chunks go out 10 ms apart, so that each reaches the reader as a read
        // of its own.
        for (int i = 0; i < answer.size(); ++i) {
            const int at = delayMs + 10 * i;
            if (at <= 0)
                send(answer.at(i));
            else
                QTimer::singleShot(at, m_notifier.get(), [this, chunk = answer.at(i)] { send(chunk); });
        }
    }

    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QElapsedTimer m_clock;
    std::deque<Step> m_script;
    Responder m_fallback;
    QByteArray m_received;
    QByteArray m_pending;
    QList<QByteArray> m_frames;
    QList<qint64> m_frameTimes;
    QStringList m_failures;
};

// A port name of the test's own, a symbolic link that can be pointed at
// one line after another: in a folder of its own, or at a path in a folder
// the caller keeps.
class PortName
{
public:
    PortName() : m_dir(std::make_unique<QTemporaryDir>()), m_path(m_dir->filePath(QStringLiteral("hmi"))) {}
    explicit PortName(QString path) : m_path(std::move(path)) {}

    QString path() const { return m_path; }

    void pointTo(const QString& line)
    {
        unplug();
        if (::symlink(QFile::encodeName(line).constData(), QFile::encodeName(path()).constData()) != 0)
            throw std::runtime_error("symlink failed");
    }
    // The name leads nowhere. (A line hung up would otherwise leave it on a
    // pseudo-terminal number that another test may be given next.)
    void unplug() { ::unlink(QFile::encodeName(path()).constData()); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

} // namespace TestSupport
