#include "hardware/hmi/serialframetransport.h"

#include "support/hardware/ptypeer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using KV::HardwareInterface::HMI::FrameBuffer;
using KV::HardwareInterface::HMI::ITransport;
using KV::HardwareInterface::HMI::Transport::RS232;

namespace {

std::unique_ptr<RS232> openTransport(const QString& path)
{
    return std::make_unique<RS232>(path, QSerialPort::Baud115200, QSerialPort::Data8,
                                   QSerialPort::NoFlowControl, QSerialPort::OneStop, QSerialPort::NoParity);
}

QList<QByteArray> payloads(const QSignalSpy& spy)
{
    QList<QByteArray> result;
    for (const auto& arguments : spy)
        result << arguments.at(0).toByteArray();
    return result;
}

} // namespace

class TestSerialFrameTransport : public QObject
{
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void writesWholeFramesToTheLine();
    void portThatFailsToOpenDropsWrites();
    void endlessFrameIsGivenUp();
    void bufferDropsBytesBeforeTheStart();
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
    QTest::ignoreMessage(QtCriticalMsg, ":: failed to open serial port \"/nonexistent/tty-of-no-board\"");
    auto transport = openTransport("/nonexistent/tty-of-no-board");
    QSignalSpy spy(transport.get(), &ITransport::nextMessage);
    transport->writeMessage("$0,4,1,0#");
    QCOMPARE(spy.count(), 0);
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
