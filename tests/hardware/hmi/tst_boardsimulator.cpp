#include "hardware/hmi/boardsimulator.h"
#include "hardware/hmi/commandprocessor.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <limits>
#include <map>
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

// Runs the event loop for at least `time`, on a precise timer, so that
// every timer due before it has fired.
bool waitPast(std::chrono::milliseconds time)
{
    bool passed = false;
    QObject context;
    QTimer::singleShot(time, Qt::PreciseTimer, &context, [&passed] { passed = true; });
    return QTest::qWaitFor([&passed] { return passed; }, int(time.count()) + 5000);
}

} // namespace

class TestBoardSimulator : public QObject
{
    Q_OBJECT

private slots:
    void answeredAfter15ms_data();
    void answeredAfter15ms();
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
    void doorDelaysOfSecondsArePrecise();
    void closeDelayOutOfRangeThrows_data();
    void closeDelayOutOfRangeThrows();
    void openDelayOutOfRangeIsRefused_data();
    void openDelayOutOfRangeIsRefused();
};

void TestBoardSimulator::answeredAfter15ms_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("board information") << 4 << QByteArray("0,4,1,0,0.0.0");
    // As the board answers it: unanswered, it would hold the line for a
    // whole time-out before every demo opening.
    QTest::newRow("relays") << 16 << QByteArray("0,16,1,0");
}

void TestBoardSimulator::answeredAfter15ms()
{
    QFETCH(int, type);
    QFETCH(QByteArray, answer);

    SimulatedBoard board;
    QSignalSpy answers(board.transport, &ITransport::nextMessage);
    std::unique_ptr<Request> request;
    if (type == 4)
        request = std::make_unique<BoardInfoRequest>();
    else
        request = std::make_unique<RelaysRequest>(1, 2, 1, 0);
    QElapsedTimer clock;
    clock.start();
    auto reply = board.await([&](CommandProcessor::ResponseCallback done) {
        board.processor->sendRequest(std::move(request), std::move(done), 0, 500);
    });
    QVERIFY(clock.elapsed() >= 14);
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(0).toByteArray(), answer);
    QVERIFY(reply);
    QCOMPARE(reply->type, type);
    QCOMPARE(reply->status, 0);
    if (auto* info = dynamic_cast<BoardInfoResponse*>(reply.get()))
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
    // The door is shut twice its opening delay after the activation, not
    // after the simulator's five seconds: the test sees both changes.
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
    // The processor behind the transport cannot read such sequences: the
    // first answer is logged, the second only counted, and the count logged
    // as the processor ends.
    QTest::ignoreMessage(QtCriticalMsg, ":: invalid protocol message, unexpected argument value");
    QTest::ignoreMessage(QtCriticalMsg, ":: got invalid message, guilty message: \"0,2,%3,0,3,0\"");
    QTest::ignoreMessage(QtCriticalMsg, ":: invalid protocol message, unexpected argument value "
                                        "[repeated 1 more times in 60 s]");
    QTest::ignoreMessage(QtCriticalMsg,
                         ":: got invalid message, guilty message: [repeated 1 more times in 60 s]");
    board.transport->writeMessage("$0,2,%3,5,3#");
    board.transport->writeMessage("$0,4,%1x,0#");
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 2, 5000);
    QCOMPARE(answers.at(0).at(0).toByteArray(), QByteArray("0,2,%3,0,3,0"));
    QCOMPARE(answers.at(1).at(0).toByteArray(), QByteArray("0,4,%1x,0,0.0.0"));
    board.processor.reset();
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
    // The simulator goes first, with an answer and a door timer pending: the
    // answer still comes through the transport, the door timers die with the
    // simulator (one that fired into it would be a use after free, which the
    // sanitizers report), and the transport then only stops answering.
    {
        auto simulator = std::make_unique<CommandProcessorSimulator>();
        auto transport = simulator->get_transport();
        QSignalSpy answers(transport.get(), &ITransport::nextMessage);
        transport->writeMessage("$0,1,1,5,2,1#");
        simulator.reset();
        QVERIFY(answers.wait(2000));
        QCOMPARE(answers.at(0).at(0).toByteArray(), QByteArray("0,1,1,0"));
        QVERIFY(waitPast(150ms)); // the door would have opened by now
        transport->writeMessage("$0,4,2,0#");
        QVERIFY(waitPast(40ms));
        QCOMPARE(answers.count(), 1);
    }

    // The transport goes first, with an answer and a door timer pending: the
    // answer is dropped with it (delivered through the gone transport, it
    // would be a use after free), and the simulator lives on.
    CommandProcessorSimulator other;
    {
        auto line = other.get_transport();
        line->writeMessage("$0,1,1,5,2,1#");
    }
    QVERIFY(waitPast(150ms));
    other.setDoorCloseDelay(10ms);
    try {
        other.get_transport();
        QFAIL("a second transport was handed out");
    } catch (const std::runtime_error&) {
    }
}

void TestBoardSimulator::doorDelaysOfSecondsArePrecise()
{
    // Qt would pick coarse timers for these delays, which fire up to 5% early
    // or late: a door would read open before its delay, or a door opening
    // just after the close time would end closed.
    SimulatedBoard board;
    // Answered at once, so that a read tells the door as it was when it was
    // sent; the close time (two seconds, not five) just before the opening
    // delays, so that a door opening a little after it must stay open.
    board.simulator.setAnswerDelay(0ms);
    board.simulator.setDoorCloseDelay(2000ms);
    const std::map<int, int> openDelays = {{1, 2003}, {2, 2111}, {3, 2227}, {4, 2339}, {5, 2451}};
    for (const auto& [address, delay] : openDelays)
        QVERIFY(dynamic_cast<SetResponse*>(board.write(address, 4, QByteArray::number(delay)).get()));

    QElapsedTimer clock;
    clock.start();
    // Sent one after another, so every door's timers start after `clock`.
    for (const auto& [address, delay] : openDelays)
        QVERIFY(dynamic_cast<SetResponse*>(board.write(address, 2, "1").get()));

    std::map<int, qint64> openedAt;
    const QDeadlineTimer deadline(15000);
    while (openedAt.size() < openDelays.size() && !deadline.hasExpired()) {
        for (const auto& [address, delay] : openDelays) {
            if (openedAt.count(address))
                continue;
            const qint64 sent = clock.elapsed();
            if (board.readField(address, 3) == "1")
                openedAt[address] = sent;
        }
    }
    QCOMPARE(openedAt.size(), openDelays.size());
    for (const auto& [address, delay] : openDelays) {
        const qint64 at = openedAt[address];
        QVERIFY2(at >= delay,
                 qPrintable(QString("board %1 read open at %2 ms of %3").arg(address).arg(at).arg(delay)));
    }
    // Each door opened after the close time passed, so it stays open.
    for (const auto& [address, delay] : openDelays)
        QCOMPARE(board.readField(address, 3), QString("1"));
}

void TestBoardSimulator::closeDelayOutOfRangeThrows_data()
{
    QTest::addColumn<qint64>("delay");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("zero") << qint64(0) << true;
    QTest::newRow("largest int") << qint64(std::numeric_limits<int>::max()) << true;
    QTest::newRow("negative") << qint64(-1) << false;
    QTest::newRow("one past the largest int") << qint64(std::numeric_limits<int>::max()) + 1 << false;
    QTest::newRow("2^32 + 5000, which an int would read as 5000") << (qint64(1) << 32) + 5000 << false;
}

void TestBoardSimulator::closeDelayOutOfRangeThrows()
{
    QFETCH(qint64, delay);
    QFETCH(bool, accepted);

    SimulatedBoard board;
    board.simulator.setDoorCloseDelay(50ms);
    try {
        board.simulator.setDoorCloseDelay(std::chrono::milliseconds(delay));
        QVERIFY2(accepted, "an out-of-range delay was taken");
    } catch (const std::invalid_argument& e) {
        QVERIFY2(!accepted, e.what());
        QCOMPARE(QString(e.what()),
                 QString("door close delay of %1 ms is not between 0 and 2147483647 ms").arg(delay));
    }
    if (accepted)
        return;
    // The delay in force before the refusal still closes the door.
    QVERIFY(dynamic_cast<SetResponse*>(board.write(5, 4, "0").get()));
    QVERIFY(dynamic_cast<SetResponse*>(board.write(5, 2, "1").get()));
    QTRY_COMPARE_WITH_TIMEOUT(board.readField(5, 3), QString("0"), 5000);
}

void TestBoardSimulator::openDelayOutOfRangeIsRefused_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("zero") << QByteArray("0") << true;
    QTest::newRow("largest int") << QByteArray("2147483647") << true;
    QTest::newRow("not a number counts as 0") << QByteArray("soon") << true;
    QTest::newRow("negative") << QByteArray("-1") << false;
    QTest::newRow("one past the largest int") << QByteArray("2147483648") << false;
    QTest::newRow("2^32 + 50, which an int would read as 50") << QByteArray("4294967346") << false;
    QTest::newRow("beyond 64 bits") << QByteArray("99999999999999999999") << false;
}

void TestBoardSimulator::openDelayOutOfRangeIsRefused()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, accepted);

    SimulatedBoard board;
    QSignalSpy answers(board.transport, &ITransport::nextMessage);
    if (!accepted) {
        QTest::ignoreMessage(QtCriticalMsg, qPrintable("[SIMULATOR] refused opening delay \"" + data +
                                                       "\" of board 5 (not between 0 and 2147483647 ms)"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("command timeout"));
    }
    auto reply = board.write(5, 4, data);
    QCOMPARE(bool(dynamic_cast<SetResponse*>(reply.get())), accepted);
    QCOMPARE(answers.count(), accepted ? 1 : 0);
    if (accepted)
        return;
    // The delay in force before (100 ms) still opens the door.
    QVERIFY(dynamic_cast<SetResponse*>(board.write(5, 2, "1").get()));
    QTRY_COMPARE_WITH_TIMEOUT(board.readField(5, 3), QString("1"), 5000);
}

QTEST_GUILESS_MAIN(TestBoardSimulator)
#include "tst_boardsimulator.moc"
