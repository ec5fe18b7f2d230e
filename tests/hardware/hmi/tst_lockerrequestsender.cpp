/*
 * Checks sendModbusLockerRequest against a scripted peer in the Rig: each test registers the exact
 * request frame it expects and the frames to reply with, then checks the typed reply handed to the
 * callback. Replies are built as Modbus RTU application data units wrapped in the peer's text
 * framing. A callback must run exactly once, with a null pointer when the reply is rejected, of
 * another type, undecodable or missing before the time-out. Expected critical log lines are
 * declared before sending so Qt Test does not fail on them.
 */
#include "processorrig.h"

#include "hardware/hmi/lockerrequestsender.h"

#include <QRegularExpression>
#include <QTest>

using namespace HmiTest;
using namespace KV::HardwareInterface::HMI;
namespace Locker = KV::HardwareInterface::Modbus::Locker;
namespace RTU = KV::HardwareInterface::Modbus;

namespace {

// The peer answers at once; the time-out only has to outlast a slow machine.
constexpr std::chrono::milliseconds AnswerComes = 5000ms;

// Builds a full RTU unit from an address, a function code and a hex payload, so the tests can
// state answers as raw bytes.
QByteArray adu(uint8_t addr, uint8_t func, const char* hexData)
{
    return RTU::encode_request_aplication_data_unit(RTU::Request{addr, func, QByteArray::fromHex(hexData)});
}

// Wraps an answer unit in the peer's unsolicited frame, with the unit in upper-case hex between
// the header and '#'.
QByteArray asyncAnswer(const QByteArray& answerAdu)
{
    return "$0,99,0,20," + answerAdu.toHex().toUpper() + "#";
}

// Gives the exact text the processor should send for a request with a given sequence number; the
// peer matches sent frames against it.
QByteArray requestFrame(int sequence, const Locker::Request& request)
{
    const RTU::Request modbus = request.to_modbus_request();
    return "$0,20," + QByteArray::number(sequence) + "," +
           RTU::encode_request_aplication_data_unit(modbus).toHex().toUpper() + "#";
}

} // namespace

class TestLockerRequestSender : public QObject
{
    Q_OBJECT

private slots:
    void lockReply_data();
    void lockReply();
    void replyOfAnotherType();
    void noAnswerEndsAtTimeout();
    void undecodablePayloadEndsAtTimeout();
};

// Each row pairs a raw answer with the callback's rendering ("none" for a null reply) and the
// critical message expected, empty when nothing should be logged.
void TestLockerRequestSender::lockReply_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("logged");

    const QString prefix = "[CommandProcessor::setModbusLockerRequest] response error: ";
    // The slave address in the reply unit is not checked: the row after this one with address 9
    // gives the same result.
    QTest::newRow("lock acknowledged") << adu(1, 100, "00010220") << "WRITE_LOCK 0102" << QString();
    QTest::newRow("lock acknowledged, other slave address")
        << adu(9, 100, "00010220") << "WRITE_LOCK 0102" << QString();
    // The locker address in the payload, 0103, differs from the request's 0102, so the reply is
    // dropped.
    QTest::newRow("another board answers")
        << adu(1, 100, "00010320") << "none" << prefix + "Invalid Modbus::Locker address received 0103";
    // 228 is function 100 with the high bit set, the Modbus exception form; its single data byte
    // becomes the logged e_code.
    QTest::newRow("exception reply") << adu(1, 228, "04") << "none" << prefix + "received Modbus e_code: 4";
    QTest::newRow("another function")
        << adu(1, 3, "00010220") << "none" << prefix + "invalid Modbus func received: 3";
}

void TestLockerRequestSender::lockReply()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, result);
    QFETCH(QString, logged);

    Rig rig;
    const Locker::WriteLockRequest request(1, 2, 3, Locker::WriteLockRequest::UNLOCK_AUTO_LOCK, 2);
    // The frame carries address 1, function 100 and the payload 00 01 02 20 03 02 02.
    QCOMPARE(requestFrame(1, request),
             QByteArray("$0,20,1,") + adu(1, 100, "00010220030202").toHex().toUpper() + "#");
    // A fresh Rig starts sequences at 1; the peer first sends "$0,20,1,0#", then the unsolicited
    // answer.
    rig.peer.expect(requestFrame(1, request), {"$0,20,1,0#", asyncAnswer(answer)});
    if (!logged.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(logged));

    QStringList seen;
    sendModbusLockerRequest<Locker::WriteLockRequest>(
        *rig.processor, AnswerComes, request,
        [&](std::unique_ptr<Locker::WriteLockResponse> reply) {
            // Renders a reply as its type name plus both address bytes in two-digit hex, so a good
            // reply reads "WRITE_LOCK 0102".
            seen << (reply ? QStringLiteral("%1 %2%3")
                                 .arg(Locker::tofName(reply->tof))
                                 .arg(reply->address_high, 2, 16, QChar('0'))
                                 .arg(reply->address_low, 2, 16, QChar('0'))
                           : QStringLiteral("none"));
        },
        20);
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, 5000);
    QCOMPARE(seen.first(), result);
    // Waiting 50 ms with no traffic and then checking the count again shows the callback is not
    // run a second time.
    QVERIFY(rig.peer.staysSilent(50));
    QCOMPARE(seen.size(), 1);
    QVERIFY2(rig.peer.failures().isEmpty(), qPrintable(rig.peer.failures().join('\n')));
}

void TestLockerRequestSender::replyOfAnotherType()
{
    Rig rig;
    const Locker::ReadDoorRequest request(1, 2, 0);
    // Function 100 with locker address 0102 passes the checks, but the payload decodes as another
    // response type, so the typed callback gets null.
    rig.peer.expect(requestFrame(1, request), {asyncAnswer(adu(1, 100,
                                                               "0001023101"
                                                               "0000000000000000"
                                                               "0190"))});
    QTest::ignoreMessage(QtCriticalMsg,
                         "[CommandProcessor::setModbusLockerRequest] response error: received "
                         "Modbus::Locker::Response is not the expected derived type, tof = 49");
    int calls = 0;
    bool empty = false;
    sendModbusLockerRequest<Locker::ReadDoorRequest>(
        *rig.processor, AnswerComes, request,
        [&](std::unique_ptr<Locker::ReadDoorResponse> reply) {
            ++calls;
            empty = !reply;
        },
        100);
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 5000);
    QVERIFY(empty);
}

void TestLockerRequestSender::noAnswerEndsAtTimeout()
{
    Rig rig;
    const Locker::ReadTemperatureRequest request(1, 2, 0);
    // Only the first frame arrives and no answer follows, so the callback must wait for the 200 ms
    // time-out.
    rig.peer.expect(requestFrame(1, request), {"$0,20,1,0#"});
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("command timeout"));
    int calls = 0;
    bool empty = false;
    QElapsedTimer clock;
    clock.start();
    sendModbusLockerRequest<Locker::ReadTemperatureRequest>(
        *rig.processor, 200ms, request,
        [&](std::unique_ptr<Locker::ReadTemperatureResponse> reply) {
            ++calls;
            empty = !reply;
        },
        100);
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 5000);
    QVERIFY(empty);
    // 190 rather than 200 allows for the timer's coarse accuracy.
    QVERIFY(clock.elapsed() >= 190);
    QVERIFY(rig.peer.staysSilent(100));
    QCOMPARE(calls, 1);
}

void TestLockerRequestSender::undecodablePayloadEndsAtTimeout()
{
    Rig rig;
    const Locker::GetFirmwareVersionRequest request(1, 2);
    // A locker payload of 3 bytes cannot be decoded.
    rig.peer.expect(requestFrame(1, request), {asyncAnswer(adu(1, 100, "000102"))});
    // The nested request takes sequence 2, which shows it is sent only after the first one ends.
    rig.peer.expect(requestFrame(2, Locker::GetHardwareVersionRequest(1, 2)),
                    {asyncAnswer(adu(1, 100, "00010210010203"))});
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("modbus payload size too small"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("command timeout"));
    QStringList seen;
    // The three-byte payload is only logged; the first callback runs when the 1000 ms time-out
    // fires, and that callback then sends the hardware request.
    sendModbusLockerRequest<Locker::GetFirmwareVersionRequest>(
        *rig.processor, 1000ms, request,
        [&](std::unique_ptr<Locker::GetFirmwareVersionResponse> reply) {
            seen << (reply ? "firmware" : "firmware: none");
            // Detection sends its second request from the first one's callback.
            sendModbusLockerRequest<Locker::GetHardwareVersionRequest>(
                *rig.processor, AnswerComes, Locker::GetHardwareVersionRequest(1, 2),
                [&](std::unique_ptr<Locker::GetHardwareVersionResponse> hw) {
                    seen << (hw ? QStringLiteral("hardware %1.%2").arg(hw->major).arg(hw->minor)
                                : "hardware: none");
                },
                0);
        },
        0);
    // The order is fixed: the firmware callback must finish with null before the hardware reply,
    // decoded as 2.3, is recorded.
    QTRY_COMPARE_WITH_TIMEOUT(seen, (QStringList{"firmware: none", "hardware 2.3"}), 5000);
    QVERIFY2(rig.peer.failures().isEmpty(), qPrintable(rig.peer.failures().join('\n')));
}

QTEST_GUILESS_MAIN(TestLockerRequestSender)
#include "tst_lockerrequestsender.moc"
