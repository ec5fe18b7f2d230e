#include "hardware/hmi/boardsimulator.h"
#include "hardware/hmi/commandprocessor.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

using namespace std::chrono_literals;
using namespace KV::HardwareInterface::HMI;

namespace {

// A real command processor on the simulator's transport.
struct SimulatedBoard
{
    SimulatedBoard()
    {
        auto made = simulator.get_transport();
        transport = made.get();
        processor = std::make_unique<CommandProcessor>(std::move(made));
        // Every frame read here is answered within 15 ms; the long time-out
        // only keeps a slow, loaded machine from turning an answer into none.
        CommandProcessor::Timing timing;
        timing.requestTimeout = 2000ms;
        processor->setTiming(timing);
    }

    // Reads a register and waits for the end of the request.
    std::unique_ptr<Response> read(int address, int reg)
    {
        return await([&](CommandProcessor::ResponseCallback done) {
            processor->readI2CRegister(address, reg, std::move(done));
        });
    }
    std::unique_ptr<Response> write(int address, int reg, QByteArray data)
    {
        return await([&](CommandProcessor::ResponseCallback done) {
            processor->writeI2CRegister(address, reg, std::vector<char>(data.begin(), data.end()),
                                        std::move(done));
        });
    }
    QString readField(int address, int reg)
    {
        auto reply = read(address, reg);
        auto* get = dynamic_cast<GetResponse*>(reply.get());
        return get ? QString::fromLatin1(get->dataFields.join(',')) : QStringLiteral("no reply");
    }

    template <typename Send> std::unique_ptr<Response> await(Send send)
    {
        bool done = false;
        std::unique_ptr<Response> result;
        send([&](std::unique_ptr<Response> reply) {
            result = std::move(reply);
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, 5000))
            qFatal("the simulated board never ended a request");
        return result;
    }

    CommandProcessorSimulator simulator;
    SimulatorTransport* transport = nullptr;
    std::unique_ptr<CommandProcessor> processor;
};

} // namespace

class TestBoardSimulator : public QObject
{
    Q_OBJECT

private slots:
    void boardInformationAfter15ms();
    void registers_data();
    void registers();
    void boardCountAndAddresses();
    void unknownBoardJoinsTheMap();
    void doorOpensAndClosesAfterActivation();
    void doorOpensAfter100msByDefault();
    void temperatureReadsAsTheDriverDecodesIt();
    void framesWithoutAnswer_data();
    void framesWithoutAnswer();
    void sequenceFieldIsCopiedUnchanged();
    void oneTransportOnly();
    void eitherSideMayGoFirst();
};

void TestBoardSimulator::boardInformationAfter15ms()
{
    SimulatedBoard board;
    QSignalSpy answers(board.transport, &ITransport::nextMessage);
    QElapsedTimer clock;
    clock.start();
    auto reply = board.await([&](CommandProcessor::ResponseCallback done) {
        board.processor->sendRequest(std::make_unique<BoardInfoRequest>(), std::move(done), 0, 500);
    });
    QVERIFY(clock.elapsed() >= 14);
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(0).toByteArray(), QByteArray("0,4,1,0,0.0.0"));
    auto* info = dynamic_cast<BoardInfoResponse*>(reply.get());
    QVERIFY(info);
    QCOMPARE(info->version, QString("0.0.0"));
}

void TestBoardSimulator::registers_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("reg");
    QTest::addColumn<QString>("value");

    QTest::newRow("firmware version") << 7 << 8 << "0.0.0";
    QTest::newRow("door closed") << 7 << 3 << "0";
    QTest::newRow("temperature -100.0, low byte first") << 7 << 11 << "c0f9";
    QTest::newRow("board count") << 0 << 9 << "20";
}

void TestBoardSimulator::registers()
{
    QFETCH(int, address);
    QFETCH(int, reg);
    QFETCH(QString, value);
    SimulatedBoard board;
    QCOMPARE(board.readField(address, reg), value);
}

void TestBoardSimulator::boardCountAndAddresses()
{
    SimulatedBoard board;
    QStringList expected;
    for (int i = 1; i <= 20; ++i)
        expected << QString::number(i);
    QCOMPARE(board.readField(0, 10), expected.join(','));
}

void TestBoardSimulator::unknownBoardJoinsTheMap()
{
    SimulatedBoard board;
    QCOMPARE(board.readField(30, 3), QString("0"));
    QCOMPARE(board.readField(0, 9), QString("21"));
    QVERIFY(board.readField(0, 10).endsWith(",20,30"));
}

void TestBoardSimulator::doorOpensAndClosesAfterActivation()
{
    SimulatedBoard board;
    board.simulator.setDoorCloseDelay(1600ms);

    // Register 4 sets the opening delay, register 2 activates the lock.
    auto set = board.write(5, 4, "800");
    QVERIFY(dynamic_cast<SetResponse*>(set.get()));
    QElapsedTimer clock;
    clock.start();
    auto activation = board.write(5, 2, "1");
    QVERIFY(dynamic_cast<SetResponse*>(activation.get()));
    QCOMPARE(activation->status, 0);

    QCOMPARE(board.readField(5, 3), QString("0"));
    QTRY_COMPARE_WITH_TIMEOUT(board.readField(5, 3), QString("1"), 5000);
    QVERIFY2(clock.elapsed() >= 760, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(board.readField(6, 3), QString("0"));
    QTRY_COMPARE_WITH_TIMEOUT(board.readField(5, 3), QString("0"), 5000);
    QVERIFY2(clock.elapsed() >= 1520, qPrintable(QString::number(clock.elapsed())));
}

void TestBoardSimulator::doorOpensAfter100msByDefault()
{
    SimulatedBoard board;
    QElapsedTimer clock;
    clock.start();
    auto activation = board.write(9, 2, "1");
    QVERIFY(dynamic_cast<SetResponse*>(activation.get()));
    // The simulator answers from the state at the moment the read reaches it.
    // (QTRY_* would read again after the first success.)
    qint64 readSent = -1;
    QString state;
    const QDeadlineTimer deadline(5000);
    do {
        readSent = clock.elapsed();
        state = board.readField(9, 3);
    } while (state != "1" && !deadline.hasExpired());
    QCOMPARE(state, QString("1"));
    // A coarse timer may fire up to 5% early.
    QVERIFY2(readSent >= 95, qPrintable(QString::number(readSent)));
}

void TestBoardSimulator::temperatureReadsAsTheDriverDecodesIt()
{
    SimulatedBoard board;
    const QString field = board.readField(3, 11);
    // Low byte first: the driver swaps the two bytes back before reading them.
    bool ok = false;
    const int raw = (field.mid(2, 2) + field.left(2)).toInt(&ok, 16);
    QVERIFY(ok);
    QCOMPARE(int16_t(raw) / 16.0, -100.0);
}

void TestBoardSimulator::framesWithoutAnswer_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("logged");

    QTest::newRow("register write to address 0") << "$0,1,0,0,2,1#" << QString();
    QTest::newRow("register write to another register") << "$0,1,0,5,7,1#" << QString();
    QTest::newRow("register read of another register at address 0") << "$0,2,0,0,3#" << QString();
    QTest::newRow("register read of an unknown register")
        << "$0,2,0,5,99#"
        << R"(=============================> [SIMULATOR] Msg "" ("0", "2", "0", "5", "99"))";
    QTest::newRow("Modbus message")
        << "$0,20,0,016401CB#"
        << R"(DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD "" ("0", "20", "0", "016401CB"))";
    QTest::newRow("relays") << "$0,16,0,1,2,1,0#" << QString();
    QTest::newRow("frame without fields") << "$0#" << QString();
}

void TestBoardSimulator::framesWithoutAnswer()
{
    QFETCH(QString, frame);
    QFETCH(QString, logged);

    SimulatedBoard board;
    QSignalSpy answers(board.transport, &ITransport::nextMessage);
    if (!logged.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(logged));
    board.transport->writeMessage(frame.toLatin1());
    QTest::qWait(60);
    QCOMPARE(answers.count(), 0);
}

void TestBoardSimulator::sequenceFieldIsCopiedUnchanged()
{
    // Whatever a raw frame carries as its sequence comes back as it was.
    SimulatedBoard board;
    QSignalSpy answers(board.transport, &ITransport::nextMessage);
    // The processor behind the transport cannot read such sequences.
    for (const char* answer : {"\"0,2,%3,0,3,0\"", "\"0,4,%1x,0,0.0.0\""}) {
        QTest::ignoreMessage(QtCriticalMsg, ":: invalid protocol message, unexpected argument value");
        QTest::ignoreMessage(QtCriticalMsg,
                             qPrintable(QString(":: got invalid message, guilty message: ") + answer));
    }
    board.transport->writeMessage("$0,2,%3,5,3#");
    board.transport->writeMessage("$0,4,%1x,0#");
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 2, 5000);
    QCOMPARE(answers.at(0).at(0).toByteArray(), QByteArray("0,2,%3,0,3,0"));
    QCOMPARE(answers.at(1).at(0).toByteArray(), QByteArray("0,4,%1x,0,0.0.0"));
}

void TestBoardSimulator::oneTransportOnly()
{
    CommandProcessorSimulator simulator;
    auto first = simulator.get_transport();
    try {
        simulator.get_transport();
        QFAIL("a second transport was handed out");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString(e.what()), QString("cannot get multiple ITransport from a single simulator"));
    }
    // The transport keeps working after the refusal, and outlives nothing it needs.
    QSignalSpy answers(first.get(), &ITransport::nextMessage);
    first->writeMessage("$0,4,5,0#");
    QVERIFY(answers.wait(2000));
    QCOMPARE(answers.at(0).at(0).toByteArray(), QByteArray("0,4,5,0,0.0.0"));
}

void TestBoardSimulator::eitherSideMayGoFirst()
{
    // The simulator goes first: the transport it handed out only stops answering.
    auto simulator = std::make_unique<CommandProcessorSimulator>();
    auto transport = simulator->get_transport();
    QSignalSpy answers(transport.get(), &ITransport::nextMessage);
    simulator.reset();
    transport->writeMessage("$0,4,1,0#");
    QTest::qWait(40);
    QCOMPARE(answers.count(), 0);

    // The transport goes first, with an answer and a door timer pending.
    CommandProcessorSimulator other;
    {
        auto line = other.get_transport();
        line->writeMessage("$0,1,1,5,2,1#");
    }
    QTest::qWait(150);
}

QTEST_GUILESS_MAIN(TestBoardSimulator)
#include "tst_boardsimulator.moc"
