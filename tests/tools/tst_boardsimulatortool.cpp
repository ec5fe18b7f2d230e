// The board-simulator tool as a black box: started as a process, it names
// its pseudo-terminal, and a command processor on a real serial transport
// talks to it as to the HMI board.

#include "hardware/hmi/commandprocessor.h"
#include "support/childprocess.h"

#include <QProcess>
#include <QSerialPort>
#include <QTest>

using namespace KV::HardwareInterface::HMI;

namespace {
// The processor's request time-out. await() waits three times this long, 15000 ms, before it gives
// up on the callback ever running.
constexpr unsigned int AnswerComes = 5000; // ms
}

// init() starts a fresh tool and reads its port name for each test. cleanup() kills the tool if it
// is still running, so a test that ends the tool itself leaves cleanup nothing to do.
class TestBoardSimulatorTool : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void answersAsTheBoard();
    void servesTheLineAgainAfterTheLockerCloses();
    void answersAfterAFloodOfStarts();
    void stopsOnTerminate();

private:
    std::unique_ptr<CommandProcessor> connectProcessor();
    std::unique_ptr<Response> await(const std::function<void(CommandProcessor::ResponseCallback)>& send);

    TestSupport::ChildProcess m_tool;
    QString m_port;
};

void TestBoardSimulatorTool::init()
{
    // The tool's first line on standard output is the path of its pseudo-terminal. init() waits
    // for that line before anything opens the port.
    m_tool.start(BOARD_SIMULATOR, QStringList());
    QVERIFY2(m_tool.waitForStart(5000), qPrintable(m_tool.startError()));
    QVERIFY(QTest::qWaitFor([&] { return m_tool.canReadLine(); }, 10000));
    m_port = QString::fromLocal8Bit(m_tool.readLine()).trimmed();
    QVERIFY2(m_port.startsWith("/dev/"), qPrintable(m_port));
}

void TestBoardSimulatorTool::cleanup()
{
    if (m_tool.state() != QProcess::NotRunning) {
        m_tool.kill();
        m_tool.waitForFinished(5000);
    }
}

std::unique_ptr<CommandProcessor> TestBoardSimulatorTool::connectProcessor()
{
    // 115200 baud, 8 data bits, no parity, one stop bit, no flow control.
    auto processor = std::make_unique<CommandProcessor>(std::make_unique<Transport::RS232>(
        m_port, QSerialPort::Baud115200, QSerialPort::Data8, QSerialPort::NoFlowControl, QSerialPort::OneStop,
        QSerialPort::NoParity));
    // The tool answers within 15 ms; a long time-out keeps a loaded machine
    // from turning a late answer into none.
    CommandProcessor::Timing timing;
    timing.requestTimeout = std::chrono::milliseconds(AnswerComes);
    processor->setTiming(timing);
    return processor;
}

std::unique_ptr<Response>
TestBoardSimulatorTool::await(const std::function<void(CommandProcessor::ResponseCallback)>& send)
{
    bool done = false;
    std::unique_ptr<Response> result;
    send([&](std::unique_ptr<Response> reply) {
        result = std::move(reply);
        done = true;
    });
    // The callback holds references to done and result in this frame, so returning before it ran
    // would leave it pointing into a finished frame. qFatal ends the process instead.
    if (!QTest::qWaitFor([&] { return done; }, 3 * AnswerComes))
        qFatal("the simulated board never ended a request");
    return result;
}

void TestBoardSimulatorTool::answersAsTheBoard()
{
    auto processor = connectProcessor();

    auto info = await([&](auto done) {
        processor->sendRequest(std::make_unique<BoardInfoRequest>(), std::move(done), 0, AnswerComes);
    });
    QVERIFY(dynamic_cast<BoardInfoResponse*>(info.get()));
    QCOMPARE(static_cast<BoardInfoResponse*>(info.get())->version, QString("0.0.0"));

    // await returns the base Response, so each test checks the reply's type with dynamic_cast
    // before the static_cast reads its fields.
    auto count = await([&](auto done) { processor->readI2CRegister(0, 9, std::move(done)); });
    QVERIFY(dynamic_cast<GetResponse*>(count.get()));
    QCOMPARE(static_cast<GetResponse*>(count.get())->dataFields, QList<QByteArray>{"20"});

    auto temperature = await([&](auto done) { processor->readI2CRegister(3, 11, std::move(done)); });
    QVERIFY(dynamic_cast<GetResponse*>(temperature.get()));
    QCOMPARE(static_cast<GetResponse*>(temperature.get())->dataFields, QList<QByteArray>{"c0f9"});

    // The register read back may change only later, so the read is repeated until it gives "1" or
    // 3000 ms pass. Each attempt is a full request through await.
    auto activation = await([&](auto done) { processor->writeI2CRegister(4, 2, {'1'}, std::move(done)); });
    QVERIFY(dynamic_cast<SetResponse*>(activation.get()));
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            auto door = await([&](auto done) { processor->readI2CRegister(4, 3, std::move(done)); });
            auto* get = dynamic_cast<GetResponse*>(door.get());
            return get && get->dataFields == QList<QByteArray>{"1"};
        }(),
        3000);
}

void TestBoardSimulatorTool::servesTheLineAgainAfterTheLockerCloses()
{
    // Each round's processor is destroyed at the end of its iteration, closing the port. So the
    // second round shows the tool answering a new opener of the line.
    for (int round = 0; round < 2; ++round) {
        auto processor = connectProcessor();
        auto info = await([&](auto done) {
            processor->sendRequest(std::make_unique<BoardInfoRequest>(), std::move(done), 0, AnswerComes);
        });
        QVERIFY2(info, qPrintable(QString("round %1").arg(round)));
    }
}

void TestBoardSimulatorTool::answersAfterAFloodOfStarts()
{
    // Line noise of starts without an end, closed by one end: the tool cuts
    // it into one over-long frame it does not answer, then serves the line.
    {
        QSerialPort line(m_port);
        QVERIFY(line.open(QIODevice::WriteOnly));
        line.write(QByteArray(256 * 1024, '$') + '#');
        // Waits until the whole flood is written before the port closes at the end of the scope,
        // ahead of the processor opening the line.
        QVERIFY(QTest::qWaitFor([&] { return line.bytesToWrite() == 0; }, 10000));
    }
    auto processor = connectProcessor();

    auto info = await([&](auto done) {
        processor->sendRequest(std::make_unique<BoardInfoRequest>(), std::move(done), 0, AnswerComes);
    });
    QVERIFY(dynamic_cast<BoardInfoResponse*>(info.get()));
    QCOMPARE(static_cast<BoardInfoResponse*>(info.get())->version, QString("0.0.0"));
}

void TestBoardSimulatorTool::stopsOnTerminate()
{
    // A normal exit with code 0 shows the tool handled SIGTERM itself. Had the signal's default
    // action ended it, exitStatus would read CrashExit.
    QVERIFY(m_tool.sendSignal(SIGTERM));
    QVERIFY(m_tool.waitForFinished(5000));
    QCOMPARE(m_tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_tool.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestBoardSimulatorTool)
#include "tst_boardsimulatortool.moc"
