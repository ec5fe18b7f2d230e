#include "hardware/hmi/serialframetransport.h"

#include "support/hardware/ptypeer.h"
#include "support/messagecapture.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

using namespace std::chrono_literals;
using KV::HardwareInterface::HMI::FrameBuffer;
using KV::HardwareInterface::HMI::ITransport;
using KV::HardwareInterface::HMI::Transport::RS232;

namespace {

std::unique_ptr<RS232> openTransport(const QString& path, const RS232::Timing& timing = RS232::Timing())
{
    return std::make_unique<RS232>(path, QSerialPort::Baud115200, QSerialPort::Data8,
                                   QSerialPort::NoFlowControl, QSerialPort::OneStop, QSerialPort::NoParity,
                                   timing);
}

// The line that a port which failed to open logs: its name and the system's
// reason, as Qt words an errno.
QString openFailureLine(const QString& path, int errorCode)
{
    return QStringLiteral(":: failed to open serial port \"%1\": %2").arg(path, qt_error_string(errorCode));
}

// While it lives, this thread has none of root's powers over files and
// devices, so that a device's mode and another program's exclusive hold
// count for it as for the service's user. (Root opens a device of mode 000,
// and a terminal held exclusively, all the same.) Nothing changes for a test
// that does not run as root.
class WithoutRootPowers
{
public:
    WithoutRootPowers()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            throw std::runtime_error("capget failed");
        __user_cap_data_struct dropped[2] = {m_saved[0], m_saved[1]};
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_SYS_ADMIN})
            dropped[capability / 32].effective &= ~(1u << (capability % 32));
        if (::syscall(SYS_capset, &m_header, dropped) != 0)
            throw std::runtime_error("capset failed");
    }
    ~WithoutRootPowers() { ::syscall(SYS_capset, &m_header, m_saved); }
    WithoutRootPowers(const WithoutRootPowers&) = delete;
    WithoutRootPowers& operator=(const WithoutRootPowers&) = delete;

private:
    // Pid 0: the calling thread, which opens the port.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2] = {};
};

// Why a port does not open, made for real on a pseudo-terminal behind a port
// name; undone by free().
enum class Refusal { Missing, NoPermission, Busy };

int errorCodeOf(Refusal refusal)
{
    switch (refusal) {
    case Refusal::Missing:
        return ENOENT;
    case Refusal::NoPermission:
        return EACCES;
    case Refusal::Busy:
        break;
    }
    return EBUSY;
}

class RefusingLine
{
public:
    RefusingLine() { m_port.unplug(); }
    ~RefusingLine() { free(); }
    RefusingLine(const RefusingLine&) = delete;
    RefusingLine& operator=(const RefusingLine&) = delete;

    QString path() const { return m_port.path(); }
    TestSupport::ScriptedPeer& peer() { return m_peer; }

    // The name leads nowhere; the device is there but closed to its user (a
    // service user outside the device's group); another program holds the
    // line exclusively, as a serial program does (TIOCEXCL).
    void refuse(Refusal refusal)
    {
        free();
        const QByteArray device = QFile::encodeName(m_peer.slavePath());
        switch (refusal) {
        case Refusal::Missing:
            m_port.unplug();
            return;
        case Refusal::NoPermission:
            m_port.pointTo(m_peer.slavePath());
            QVERIFY(::chmod(device.constData(), 0) == 0);
            m_closed = true;
            return;
        case Refusal::Busy:
            m_port.pointTo(m_peer.slavePath());
            m_holder = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            QVERIFY(m_holder >= 0);
            QVERIFY(::ioctl(m_holder, TIOCEXCL) == 0);
            return;
        }
    }

    // The line as the program needs it.
    void free()
    {
        const QByteArray device = QFile::encodeName(m_peer.slavePath());
        if (m_closed)
            ::chmod(device.constData(), 0620);
        m_closed = false;
        if (m_holder >= 0) {
            ::ioctl(m_holder, TIOCNXCL);
            ::close(m_holder);
        }
        m_holder = -1;
        m_port.pointTo(m_peer.slavePath());
    }

private:
    TestSupport::ScriptedPeer m_peer;
    TestSupport::PortName m_port;
    bool m_closed = false;
    int m_holder = -1;
};

QList<QByteArray> payloads(const QSignalSpy& spy)
{
    QList<QByteArray> result;
    for (const auto& arguments : spy)
        result << arguments.at(0).toByteArray();
    return result;
}

// The frame rule in its most direct form, as a yardstick for FrameBuffer:
// drop what lies before the first "$"; a frame ends at the first "#"; a
// start that has no "#" within MaxFrameSize bytes is given up for the next
// "$" after it. It rescans the whole buffer on every pass, so it only suits
// small inputs.
QList<QByteArray> framesByTheRule(const QList<QByteArray>& reads)
{
    const int max = FrameBuffer::MaxFrameSize;
    QList<QByteArray> frames;
    QByteArray buffer;
    for (const QByteArray& read : reads) {
        buffer += read;
        for (;;) {
            const int start = buffer.indexOf('$');
            if (start < 0) {
                buffer.clear();
                break;
            }
            buffer.remove(0, start);
            const int end = buffer.indexOf('#');
            if (end >= 0 && end <= max) {
                frames << buffer.mid(1, end - 1);
                buffer.remove(0, end + 1);
                continue;
            }
            if (end < 0 && buffer.size() <= max)
                break;
            buffer.remove(0, 1);
        }
    }
    return frames;
}

QList<QByteArray> framesOf(FrameBuffer& buffer, const QList<QByteArray>& reads)
{
    QList<QByteArray> frames;
    for (const QByteArray& read : reads) {
        buffer.append(read);
        while (std::optional<QByteArray> frame = buffer.takeFrame())
            frames << *frame;
        if (buffer.size() > FrameBuffer::MaxFrameSize)
            frames << "held more than a frame";
    }
    return frames;
}

// CPU time this thread has used.
qint64 threadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

Q_DECLARE_METATYPE(Refusal)

class TestSerialFrameTransport : public QObject
{
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void writesWholeFramesToTheLine();
    void portThatFailsToOpenDropsWrites();
    void lostLineIsClosedAndOpenedAgain();
    void readinessThatFindsNothingKeepsTheLine_data();
    void readinessThatFindsNothingKeepsTheLine();
    void portMissingAtStartIsOpenedOnceThere();
    void openFailureNamesItsReason_data();
    void openFailureNamesItsReason();
    void endlessFrameIsGivenUp();
    void bufferDropsBytesBeforeTheStart();
    void bufferFollowsTheFrameRule_data();
    void bufferFollowsTheFrameRule();
    void floodThenGoodFrame_data();
    void floodThenGoodFrame();
    void debugLineGoesToSerialTxt();
};

void TestSerialFrameTransport::framing_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<QByteArray>>("expected");

    QTest::newRow("one frame in one read") << QList<QByteArray>{"$0,1,5,0#"} << QList<QByteArray>{"0,1,5,0"};
    QTest::newRow("one frame over three reads")
        << QList<QByteArray>{"$0,1", ",5,", "0#"} << QList<QByteArray>{"0,1,5,0"};
    QTest::newRow("junk and two frames in one read")
        << QList<QByteArray>{"xx$0,1,5,0#$0,2,6,0#"} << QList<QByteArray>{"0,1,5,0", "0,2,6,0"};
    QTest::newRow("end without start, then a frame")
        << QList<QByteArray>{"ab#cd", "$1#"} << QList<QByteArray>{"1"};
    QTest::newRow("start inside a frame does not restart it")
        << QList<QByteArray>{"$1$2#"} << QList<QByteArray>{"1$2"};
    QTest::newRow("empty frame") << QList<QByteArray>{"$#"} << QList<QByteArray>{""};
    QTest::newRow("noise between frames across reads")
        << QList<QByteArray>{"$0,1,5", ",0#noise\r\n", "more$0,2", ",6,0#tail"}
        << QList<QByteArray>{"0,1,5,0", "0,2,6,0"};
    QTest::newRow("no end yet: nothing") << QList<QByteArray>{"$0,1,5,0"} << QList<QByteArray>{};
}

void TestSerialFrameTransport::framing()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<QByteArray>, expected);

    TestSupport::ScriptedPeer peer;
    auto transport = openTransport(peer.slavePath());
    QSignalSpy spy(transport.get(), &ITransport::nextMessage);

    for (const QByteArray& chunk : reads) {
        peer.send(chunk);
        // Each chunk arrives as a read of its own.
        QTest::qWait(20);
    }
    if (!expected.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), expected.size(), 5000);
    QTest::qWait(30);
    QCOMPARE(payloads(spy), expected);
}

void TestSerialFrameTransport::writesWholeFramesToTheLine()
{
    TestSupport::ScriptedPeer peer;
    peer.expect("$0,4,1,0#");
    peer.expect("$0,2,2,17,3#");
    auto transport = openTransport(peer.slavePath());

    transport->writeMessage("$0,4,1,0#");
    transport->writeMessage("$0,2,2,17,3#");

    QVERIFY(peer.waitForFrames(2));
    QCOMPARE(peer.received(), QByteArray("$0,4,1,0#$0,2,2,17,3#"));
    QVERIFY2(peer.failures().isEmpty(), qPrintable(peer.failures().join('\n')));
}

void TestSerialFrameTransport::portThatFailsToOpenDropsWrites()
{
    // A name of this test's own: the serial port locks a device by its name
    // in the system's lock folder, and a fixed name would be locked by the
    // same test of another build's suite running beside this one.
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString missing = directory.filePath(QStringLiteral("no-folder/tty-of-no-board"));
    TestSupport::MessageCapture capture;
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(openFailureLine(missing, ENOENT)));
    auto transport = openTransport(missing);
    QCOMPARE(capture.messages(QtCriticalMsg).size(), 1);
    capture.clear();

    // Dropped without a word: a write to the closed port would warn.
    transport->writeMessage("$0,4,1,0#");
    transport->writeMessage("$0,2,2,17,3#");
    for (const QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg})
        QCOMPARE(capture.messages(type), QStringList());
}

// The peer goes away (a board link that drops, a USB adapter unplugged), and
// later a new line stands behind the same port name.
void TestSerialFrameTransport::lostLineIsClosedAndOpenedAgain()
{
    TestSupport::PortName port;
    auto first = std::make_unique<TestSupport::ScriptedPeer>();
    port.pointTo(first->slavePath());
    std::unique_ptr<RS232> transport = openTransport(port.path());
    // Set apart from the default, to show that the interval set is the one
    // that runs; the default one is portMissingAtStartIsOpenedOnceThere's.
    transport->setReopenInterval(200ms);
    QSignalSpy frames(transport.get(), &ITransport::nextMessage);
    QSignalSpy restored(transport.get(), &ITransport::lineRestored);
    TestSupport::MessageCapture log;
    log.setForwarding(false);
    // A frame, and the start of one that the loss cuts off.
    first->send("$1#$0,4,9");
    QVERIFY(frames.wait(5000));

    first->hangUp();
    port.unplug();
    // The command processor goes on writing a request now and then; the
    // line takes nothing.
    const qint64 cpuBefore = threadCpuMs();
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < 1000) {
        transport->writeMessage("$0,2,1,1,3#");
        QTest::qWait(20);
    }
    // Spinning on the failed line would take the whole second.
    const qint64 cpu = threadCpuMs() - cpuBefore;
    QVERIFY2(cpu < 250, qPrintable(QString::number(cpu)));
    QCOMPARE(transport->bytesToWrite(), 0);
    QCOMPARE(log.messages().filter("failed:").size(), 1);
    QVERIFY(restored.isEmpty());

    TestSupport::ScriptedPeer second;
    second.expect("$0,4,1,0#", {"$0,4,1,0,1.0#"});
    QElapsedTimer sincePlugged;
    sincePlugged.start();
    port.pointTo(second.slavePath());
    QVERIFY(restored.wait(5000));
    // On the interval set, not on the default one (three seconds from the
    // loss, two from here).
    QVERIFY2(sincePlugged.elapsed() < 1000, qPrintable(QString::number(sincePlugged.elapsed())));
    QCOMPARE(log.messages().filter("open again").size(), 1);
    transport->writeMessage("$0,4,1,0#");
    QTRY_COMPARE_WITH_TIMEOUT(payloads(frames), (QList<QByteArray>{"1", "0,4,1,0,1.0"}), 5000);
    QVERIFY2(second.failures().isEmpty(), qPrintable(second.failures().join('\n')));
    QCOMPARE(restored.count(), 1);
}

// The line says it has bytes, but by the time the port reads, they are gone:
// another reader of the same line took them, or the input was flushed. The
// port's read finds nothing, which Qt reports as a read error (with whatever
// errno a call before left: EAGAIN as a resource error, none as "Unknown
// error"). The line itself stands: it must stay open, say nothing, and go on
// carrying frames both ways.
enum class Vanish { TakenByAnotherReader, Flushed };
Q_DECLARE_METATYPE(Vanish)

void TestSerialFrameTransport::readinessThatFindsNothingKeepsTheLine_data()
{
    QTest::addColumn<Vanish>("vanish");
    QTest::addColumn<int>("errnoLeft");
    QTest::newRow("taken by another reader, EAGAIN left") << Vanish::TakenByAnotherReader << EAGAIN;
    QTest::newRow("taken by another reader, no errno") << Vanish::TakenByAnotherReader << 0;
    QTest::newRow("flushed, no errno") << Vanish::Flushed << 0;
    QTest::newRow("flushed, EAGAIN left") << Vanish::Flushed << EAGAIN;
}

void TestSerialFrameTransport::readinessThatFindsNothingKeepsTheLine()
{
    QFETCH(Vanish, vanish);
    QFETCH(int, errnoLeft);
    TestSupport::ScriptedPeer peer;
    peer.respond([](const QByteArray& payload) { return QList<QByteArray>{"$" + payload + ",ok#"}; });
    // A second opening of the line, watched before the port is opened, so
    // that it is told of each arrival first, in the same round as the port.
    // It acts only while armed, once; otherwise the port reads what comes.
    const int other = ::open(QFile::encodeName(peer.slavePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(other >= 0);
    bool armed = false;
    int vanished = 0;
    QSocketNotifier before(other, QSocketNotifier::Read);
    QObject::connect(&before, &QSocketNotifier::activated, [&] {
        if (!armed)
            return;
        armed = false;
        int waiting = 0;
        ::ioctl(other, FIONREAD, &waiting);
        if (vanish == Vanish::TakenByAnotherReader) {
            char chunk[256];
            while (::read(other, chunk, sizeof chunk) > 0) {}
        } else {
            ::tcflush(other, TCIFLUSH);
        }
        vanished += waiting > 0;
        errno = errnoLeft;
    });
    TestSupport::MessageCapture log;
    log.setForwarding(false);
    std::unique_ptr<RS232> transport = openTransport(peer.slavePath());
    QSignalSpy frames(transport.get(), &ITransport::nextMessage);
    QSignalSpy restored(transport.get(), &ITransport::lineRestored);

    QList<QByteArray> answers;
    for (int round = 1; round <= 3; ++round) {
        armed = true;
        peer.send("$0,4,1,0,1.0#");
        QTRY_COMPARE_WITH_TIMEOUT(vanished, round, 5000);
        // The line still carries a request out and its answer back.
        const QByteArray request = "0,2," + QByteArray::number(round) + ",5,3";
        transport->writeMessage("$" + request + "#");
        QVERIFY(peer.waitForFrames(round));
        answers << request + ",ok";
        QTRY_COMPARE_WITH_TIMEOUT(payloads(frames), answers, 5000);
        QVERIFY2(log.messages().isEmpty(), qPrintable(log.messages().join('\n')));
    }
    before.setEnabled(false);
    ::close(other);
    QVERIFY(restored.isEmpty());
    QVERIFY2(peer.failures().isEmpty(), qPrintable(peer.failures().join('\n')));
}

// The serial adapter is not there yet when the program starts: the port
// is opened on the default reopen interval once it is.
void TestSerialFrameTransport::portMissingAtStartIsOpenedOnceThere()
{
    TestSupport::PortName port;
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(openFailureLine(port.path(), ENOENT)));
    QElapsedTimer sinceStart;
    sinceStart.start();
    std::unique_ptr<RS232> transport = openTransport(port.path());
    QSignalSpy frames(transport.get(), &ITransport::nextMessage);
    QSignalSpy restored(transport.get(), &ITransport::lineRestored);

    TestSupport::ScriptedPeer peer;
    peer.expect("$0,4,1,0#", {"$0,4,1,0,1.0#"});
    port.pointTo(peer.slavePath());
    const qint64 interval = RS232::DefaultReopenInterval.count();
    QVERIFY(restored.wait(int(interval) + 5000));
    // Not sooner: a port tried in a tight loop would keep the processor busy.
    // (A coarse timer may fire up to 5% early.)
    QVERIFY2(sinceStart.elapsed() >= interval * 95 / 100, qPrintable(QString::number(sinceStart.elapsed())));
    transport->writeMessage("$0,4,1,0#");
    QTRY_COMPARE_WITH_TIMEOUT(payloads(frames), QList<QByteArray>{"0,4,1,0,1.0"}, 5000);
    QVERIFY2(peer.failures().isEmpty(), qPrintable(peer.failures().join('\n')));
}

void TestSerialFrameTransport::openFailureNamesItsReason_data()
{
    QTest::addColumn<QList<Refusal>>("refusals");

    QTest::newRow("no such file") << QList<Refusal>{Refusal::Missing};
    QTest::newRow("permission denied") << QList<Refusal>{Refusal::NoPermission};
    QTest::newRow("busy") << QList<Refusal>{Refusal::Busy};
    QTest::newRow("one reason after another")
        << QList<Refusal>{Refusal::Missing, Refusal::NoPermission, Refusal::Busy};
}

// The operator reads why the line does not open: each reason once as it
// comes, its repeats told in one line when the summary period ends; once
// the reason is gone the line opens.
void TestSerialFrameTransport::openFailureNamesItsReason()
{
    QFETCH(QList<Refusal>, refusals);

    // Every interval of the line a tenth of operation's, together: a try
    // every 300 ms, repeats summed up over 6 s.
    RS232::Timing timing;
    timing.reopenInterval /= 10;
    timing.repeatSummaryPeriod /= 10;
    const auto period = timing.repeatSummaryPeriod.count();

    RefusingLine line;
    TestSupport::MessageCapture log;
    log.setForwarding(false);
    const auto failures = [&] { return log.messages().filter("failed to open serial port"); };
    std::unique_ptr<RS232> transport;
    QStringList expected;
    {
        const WithoutRootPowers asTheServiceUser;
        for (const Refusal refusal : refusals) {
            line.refuse(refusal);
            if (!transport)
                transport = openTransport(line.path(), timing);
            // At once, not when a period ends.
            const QString reason = openFailureLine(line.path(), errorCodeOf(refusal));
            expected << reason;
            QTRY_VERIFY2_WITH_TIMEOUT(failures().endsWith(reason), qPrintable(failures().join('\n')), period / 2);
        }
        QCOMPARE(failures(), expected);

        // The last reason goes on: its repeats are counted, not logged, and
        // told when its period ends (after those of the earlier reasons
        // that came again before they changed).
        const QRegularExpression summary(QRegularExpression::escape(expected.last()) +
                                         QStringLiteral(R"( \[repeated (\d+) more times in 6 s\]$)"));
        const auto summaryAt = [&] { return failures().indexOf(summary); };
        QTRY_VERIFY_WITH_TIMEOUT(summaryAt() >= 0, period + 5000);
        const QStringList seen = failures().mid(0, summaryAt());
        QStringList logged;
        for (const QString& failure : seen) {
            if (!failure.contains(QLatin1String(" more times in ")))
                logged << failure;
        }
        QCOMPARE(logged, expected);
        const int repeats = summary.match(failures().at(summaryAt())).captured(1).toInt();
        QVERIFY2(repeats >= 2, qPrintable(failures().join('\n')));
    }

    QSignalSpy restored(transport.get(), &ITransport::lineRestored);
    QSignalSpy frames(transport.get(), &ITransport::nextMessage);
    line.peer().expect("$0,4,1,0#", {"$0,4,1,0,1.0#"});
    line.free();
    QVERIFY(restored.wait(5000));
    transport->writeMessage("$0,4,1,0#");
    QTRY_COMPARE_WITH_TIMEOUT(payloads(frames), QList<QByteArray>{"0,4,1,0,1.0"}, 5000);
    QVERIFY2(line.peer().failures().isEmpty(), qPrintable(line.peer().failures().join('\n')));
}

void TestSerialFrameTransport::endlessFrameIsGivenUp()
{
    TestSupport::ScriptedPeer peer;
    auto transport = openTransport(peer.slavePath());
    QSignalSpy spy(transport.get(), &ITransport::nextMessage);

    // A start that never ends, longer than any frame, then a good frame.
    peer.send("$" + QByteArray(3 * FrameBuffer::MaxFrameSize, 'x'));
    QTest::qWait(30);
    peer.send("$0,1,5,0#");
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
    QCOMPARE(spy.at(0).at(0).toByteArray(), QByteArray("0,1,5,0"));
    QVERIFY2(peer.failures().isEmpty(), qPrintable(peer.failures().join('\n')));
}

void TestSerialFrameTransport::bufferDropsBytesBeforeTheStart()
{
    FrameBuffer buffer;
    buffer.append(QByteArray(100000, 'n'));
    QCOMPARE(buffer.size(), 0);
    buffer.append("junk$0,1");
    QCOMPARE(buffer.size(), 4);
    QVERIFY(!buffer.takeFrame());
    buffer.append(",5,0#rest$1#");
    QCOMPARE(buffer.takeFrame().value(), QByteArray("0,1,5,0"));
    QCOMPARE(buffer.takeFrame().value(), QByteArray("1"));
    QVERIFY(!buffer.takeFrame());

    // An endless frame is cut back to its next start, never beyond the bound.
    buffer.append("$" + QByteArray(FrameBuffer::MaxFrameSize, 'x') + "$9");
    QVERIFY(!buffer.takeFrame());
    QVERIFY(buffer.size() <= FrameBuffer::MaxFrameSize);
    buffer.append("#");
    QCOMPARE(buffer.takeFrame().value(), QByteArray("9"));

    // The longest frame that fits is still delivered whole; one byte more is not.
    const QByteArray longest(FrameBuffer::MaxFrameSize - 1, 'y');
    buffer.append("$" + longest + "#$" + longest + "z#$1#");
    QCOMPARE(buffer.takeFrame().value(), longest);
    QCOMPARE(buffer.takeFrame().value(), QByteArray("1"));
    QVERIFY(!buffer.takeFrame());

    // Even when its end comes in the same read.
    buffer.append("$" + QByteArray(FrameBuffer::MaxFrameSize + 10, 'x') + "$0,2,6,0#");
    QCOMPARE(buffer.takeFrame().value(), QByteArray("0,2,6,0"));
    QVERIFY(!buffer.takeFrame());
}

void TestSerialFrameTransport::bufferFollowsTheFrameRule_data()
{
    QTest::addColumn<QByteArray>("alphabet");
    QTest::addColumn<int>("length");
    QTest::addColumn<quint32>("seed");

    // Random streams cut into random reads; the alphabets weigh starts, ends
    // and other bytes so that frames come out short, near the bound or never.
    QTest::newRow("as many starts as ends") << QByteArray("$#x") << 20000 << 1u;
    QTest::newRow("frames of a few bytes") << QByteArray("$#xxxxxxxx") << 20000 << 2u;
    QTest::newRow("rare ends: frames near the bound")
        << QByteArray("$$$$") + QByteArray(4000, 'x') + "#" << 40000 << 3u;
    QTest::newRow("rare starts and ends") << QByteArray(3000, 'x') + "$#" << 40000 << 4u;
    QTest::newRow("starts only, then one end") << QByteArray("$") << 20000 << 5u;
    QTest::newRow("noise without starts") << QByteArray("x#") << 20000 << 6u;
}

void TestSerialFrameTransport::bufferFollowsTheFrameRule()
{
    QFETCH(QByteArray, alphabet);
    QFETCH(int, length);
    QFETCH(quint32, seed);

    QRandomGenerator random(seed);
    for (int round = 0; round < 8; ++round) {
        QByteArray stream(length, '\0');
        for (char& byte : stream)
            byte = alphabet.at(random.bounded(alphabet.size()));
        stream += "#$end#";
        // Frames exactly at the bound and one past it, at random places.
        const QByteArray longest = "$" + QByteArray(FrameBuffer::MaxFrameSize - 1, 'y') + "#";
        stream.insert(random.bounded(stream.size()), longest);
        stream.insert(random.bounded(stream.size()), "#$z" + longest.mid(1));

        QList<QByteArray> reads;
        for (int at = 0; at < stream.size();) {
            const int size = round == 0 ? 1 : 1 + random.bounded(round % 2 ? 64 : 9000);
            reads << stream.mid(at, size);
            at += size;
        }
        FrameBuffer buffer;
        const QList<QByteArray> got = framesOf(buffer, reads);
        const QList<QByteArray> expected = framesByTheRule(reads);
        QVERIFY2(!expected.isEmpty() && expected.last() == "end", "the stream's last frame is missing");
        QCOMPARE(got.size(), expected.size());
        for (int i = 0; i < got.size(); ++i)
            QVERIFY2(got.at(i) == expected.at(i),
                     qPrintable(QString("round %1, frame %2: %3 bytes instead of %4")
                                    .arg(round)
                                    .arg(i)
                                    .arg(got.at(i).size())
                                    .arg(expected.at(i).size())));
    }
}

void TestSerialFrameTransport::floodThenGoodFrame_data()
{
    QTest::addColumn<QByteArray>("flood");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QList<QByteArray>>("expected");

    const int max = FrameBuffer::MaxFrameSize;
    const QByteArray starts(256 * 1024, '$');
    QTest::newRow("starts, an end, a good frame")
        << starts << QByteArray("#$0,1,5,0#") << QList<QByteArray>{QByteArray(max - 1, '$'), "0,1,5,0"};
    // A "$" inside a frame does not restart it: the good frame's end closes
    // a frame begun by the flood, as long as a frame may be.
    QTest::newRow("starts right before a good frame")
        << starts << QByteArray("$0,1,5,0#$0,2,6,0#")
        << QList<QByteArray>{QByteArray(max - 8, '$') + "0,1,5,0", "0,2,6,0"};
    QTest::newRow("a start, then noise, then a good frame")
        << "$" + QByteArray(256 * 1024, 'x') << QByteArray("$0,1,5,0#") << QList<QByteArray>{"0,1,5,0"};
    QTest::newRow("noise and ends, then a good frame")
        << QByteArray(256 * 1024, '#') << QByteArray("$0,1,5,0#") << QList<QByteArray>{"0,1,5,0"};
}

void TestSerialFrameTransport::floodThenGoodFrame()
{
    QFETCH(QByteArray, flood);
    QFETCH(QByteArray, after);
    QFETCH(QList<QByteArray>, expected);

    TestSupport::ScriptedPeer peer;
    auto transport = openTransport(peer.slavePath());
    QSignalSpy spy(transport.get(), &ITransport::nextMessage);

    peer.send(flood);
    peer.send(after);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), expected.size(), 20000);
    QTest::qWait(30);
    QCOMPARE(payloads(spy), expected);
    QVERIFY2(peer.failures().isEmpty(), qPrintable(peer.failures().join('\n')));
}

void TestSerialFrameTransport::debugLineGoesToSerialTxt()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(directory.path()));

    TestSupport::ScriptedPeer peer;
    auto transport = openTransport(peer.slavePath());
    transport->debug("tx", "$0,4,1,0#");
    transport->debug("rx", "0,4,1,0,1.2.3");
    QFile file(directory.filePath("serial.txt"));
    const bool opened = file.open(QIODevice::ReadOnly);
    const QByteArray text = file.readAll();
    QDir::setCurrent(previous);

    QVERIFY(opened);
    const QRegularExpression line(R"(^\[\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3}\]\[(tx|rx)\]: \S+\r\n)");
    const QList<QByteArray> lines = text.split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(line.match(QString::fromLatin1(lines.at(0) + '\n')).hasMatch(), lines.at(0).constData());
    QVERIFY(lines.at(0).endsWith("[tx]: $0,4,1,0#\r"));
    QVERIFY(lines.at(1).endsWith("[rx]: 0,4,1,0,1.2.3\r"));
}

QTEST_GUILESS_MAIN(TestSerialFrameTransport)
#include "tst_serialframetransport.moc"
