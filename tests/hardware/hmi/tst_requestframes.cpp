/*
 * Checks the text that each Request subclass renders through bytes(): a "$", comma-separated
 * fields starting with version 0, frame type and sequence, then type-specific fields, and a "#". A
 * std::unique_ptr cannot sit in a test table, so each row holds a factory that builds a fresh
 * request inside frameText().
 */
#include "hardware/hmi/requestframes.h"

#include <QTest>

#include <functional>

using namespace KV::HardwareInterface::HMI;

using RequestFactory = std::function<std::unique_ptr<Request>()>;
// Registers the factory type with Qt's meta-type system so it can serve as a test-data column.
Q_DECLARE_METATYPE(RequestFactory)

namespace {

// Captures the constructor arguments by value, builds a T from them on each call, and only then
// sets the sequence.
template <typename T, typename... Args> RequestFactory make(int sequence, Args... args)
{
    return [=] {
        auto request = std::unique_ptr<Request>(new T(args...));
        request->sequence = sequence;
        return request;
    };
}

// Builds a plain Request with version 0. The data is left unset when the QByteArray is null, as {}
// makes it, so the frame then ends at the register field.
RequestFactory registerRequest(short type, short address, short reg, int sequence, QByteArray data)
{
    return [=] {
        auto request = std::make_unique<Request>(0, type, sequence, reg, address);
        if (!data.isNull())
            request->setData(data.constData(), data.size());
        return request;
    };
}

} // namespace

class TestRequestFrames : public QObject
{
    Q_OBJECT

private slots:
    void frameText_data();
    void frameText();
    void pauseIsNeverRendered();
};

void TestRequestFrames::frameText_data()
{
    QTest::addColumn<RequestFactory>("factory");
    QTest::addColumn<QString>("text");

    QTest::newRow("register write") << registerRequest(1, 5, 2, 7, "1") << "$0,1,7,5,2,1#";
    QTest::newRow("register write without data") << registerRequest(1, 5, 2, 7, {}) << "$0,1,7,5,2#";
    // Only the bytes before the first zero byte reach the frame: of "12", NUL, "34" the frame
    // carries just 12.
    QTest::newRow("register write, data cut at a zero byte") << registerRequest(1, 5, 4, 8,
                                                                                QByteArray("12\0"
                                                                                           "34",
                                                                                           5))
                                                             << "$0,1,8,5,4,12#";
    QTest::newRow("register read") << registerRequest(2, 17, 3, 42, {}) << "$0,2,42,17,3#";
    QTest::newRow("reset") << registerRequest(5, 0, 100, 9, {}) << "$0,5,9,0,100#";
    QTest::newRow("board information") << make<BoardInfoRequest>(300) << "$0,4,300,0#";
    // The four relay arguments appear in the frame in order, right after the sequence.
    QTest::newRow("relays") << make<RelaysRequest>(12, 1, 2, 2, 0) << "$0,16,12,1,2,2,0#";
    // The Modbus request's address, function and data are rendered as one field of hex digits
    // after the sequence.
    QTest::newRow("Modbus without data") << RequestFactory([] {
        auto request = std::make_unique<ModbusRequest>(KV::HardwareInterface::Modbus::Request{1, 100, {}});
        request->sequence = 3;
        return std::unique_ptr<Request>(std::move(request));
    }) << "$0,20,3,016401CB#";
    QTest::newRow("Modbus firmware-version request") << RequestFactory([] {
        auto request = std::make_unique<ModbusRequest>(
            KV::HardwareInterface::Modbus::Request{1, 100, QByteArray::fromHex("00010211")});
        // Sequence 65535 is written out in full, with no wrapping or truncation.
        request->sequence = 65535;
        return std::unique_ptr<Request>(std::move(request));
    }) << "$0,20,65535,016400010211E0AE#";
    // A DebugRequest renders its given text verbatim, so its own sequence 77 appears nowhere.
    QTest::newRow("debug text unchanged") << make<DebugRequest>(77, QString("$0,7,0,2#")) << "$0,7,0,2#";
    // As the expected texts show, a set flag renders as 0 and a clear one as 1, ahead of the text
    // in hex.
    QTest::newRow("display message, flag set")
        << make<DisplayMessageRequest>(4, short(30), 1, 2, QString("Hi"), true) << "$0,30,4,1,2,0,4869#";
    QTest::newRow("display message, flag clear")
        << make<DisplayMessageRequest>(4, short(30), 1, 2, QString("Hi"), false) << "$0,30,4,1,2,1,4869#";
    // Display content pads each of four lines to 16 characters with spaces (hex 20). One line "AB"
    // plus three absent ones therefore gives 2 + 14 + 48 = 64 hex pairs.
    QTest::newRow("display content, one short line")
        << make<DisplayContentRequest>(5, short(31), 9, QStringList{"AB"})
        << "$0,31,5,9,1,2," + QString("4142") + QString("20").repeated(14) + QString("20").repeated(48) + "#";
    // A line longer than 16 characters is cut to its first 16, and the empty lines before it still
    // take their 16 blanks each.
    QTest::newRow("display content, long line cut")
        << make<DisplayContentRequest>(5, short(31), 9, QStringList{"", "", "", "ABCDEFGHIJKLMNOPQ"})
        << "$0,31,5,9,1,2," + QString("20").repeated(48) + "4142434445464748494a4b4c4d4e4f50" + "#";
}

void TestRequestFrames::frameText()
{
    QFETCH(RequestFactory, factory);
    QFETCH(QString, text);
    QCOMPARE(factory()->bytes(), text);
}

// StallRequest is flagged noSend yet still renders a frame of type 0, while a generic Request with
// noSend set renders an empty string.
void TestRequestFrames::pauseIsNeverRendered()
{
    StallRequest stall;
    stall.sequence = 12;
    QVERIFY(stall.noSend);
    QCOMPARE(stall.bytes(), QString("$0,0,12,0#"));
    QCOMPARE(stall.type, short(0));

    Request generic(0, 2, 12, 3, 17);
    generic.noSend = true;
    QCOMPARE(generic.bytes(), QString());
}

QTEST_GUILESS_MAIN(TestRequestFrames)
#include "tst_requestframes.moc"
