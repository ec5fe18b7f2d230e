/*
 * Checks the Modbus RTU framing helpers: the CRC over a byte range, building a request frame from
 * address, function and data, parsing a reply frame, and the JSON views of both. Most checks are
 * data-driven, so one table row gives the raw hex frame and the expected result together. Failures
 * are checked by the exact text of the exception the helper throws.
 */
#include "hardware/modbus/rtuframing.h"

#include <QTest>

#include <stdexcept>

using namespace KV::HardwareInterface::Modbus;

class TestRtuFraming : public QObject
{
    Q_OBJECT

private slots:
    void crc_data();
    void crc();
    void encode_data();
    void encode();
    void dataSizeLimit();
    void decode_data();
    void decode();
    void json();
};

void TestRtuFraming::crc_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("crc");

    QTest::newRow("check string 123456789") << QByteArray("123456789") << 0x4B37;
    // An empty range must not fail; it yields 0xFFFF.
    QTest::newRow("empty range") << QByteArray() << 0xFFFF;
    // The CRC of this frame, 0x8776, comes back in the encode case below as its last two bytes 76
    // 87, low byte first.
    QTest::newRow("read holding registers") << QByteArray::fromHex("1103006B0003") << 0x8776;
    // Bytes with the high bit set cover values that are negative where char is signed.
    QTest::newRow("bytes above 0x7F") << QByteArray::fromHex("01E402") << 0xC1EA;
}

void TestRtuFraming::crc()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, crc);
    // The CRC is taken over a begin/end pointer pair, not over the array itself.
    QCOMPARE(calc_data_crc(bytes.constData(), bytes.constData() + bytes.size()), crc);
}

void TestRtuFraming::encode_data()
{
    QTest::addColumn<int>("addr");
    QTest::addColumn<int>("func");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("adu");

    QTest::newRow("read holding registers")
        << 0x11 << 3 << QByteArray::fromHex("006B0003") << QByteArray::fromHex("1103006B00037687");
    QTest::newRow("locker firmware version")
        << 1 << 100 << QByteArray::fromHex("00010211") << QByteArray::fromHex("016400010211E0AE");
    // With no data the frame holds only address, function and two CRC bytes: 01 64 then 01 CB.
    QTest::newRow("no data") << 1 << 100 << QByteArray() << QByteArray::fromHex("016401CB");
}

void TestRtuFraming::encode()
{
    QFETCH(int, addr);
    QFETCH(int, func);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, adu);
    // Comparing hex strings makes a mismatch print readable bytes.
    QCOMPARE(encode_request_aplication_data_unit(Request{uint8_t(addr), uint8_t(func), data}).toHex(),
             adu.toHex());
}

void TestRtuFraming::dataSizeLimit()
{
    // 252 data bytes plus address, function and two CRC bytes make 256, the largest frame
    // accepted.
    QCOMPARE(encode_request_aplication_data_unit(Request{1, 100, QByteArray(252, 'x')}).size(), 256);
    try {
        // One more byte must throw std::logic_error with this exact message; reaching QFAIL means
        // the size was accepted.
        encode_request_aplication_data_unit(Request{1, 100, QByteArray(253, 'x')});
        QFAIL("253 data bytes accepted");
    } catch (const std::logic_error& e) {
        QCOMPARE(QString(e.what()), QString("Modbus request data size must be 252 or lower"));
    }
}

void TestRtuFraming::decode_data()
{
    QTest::addColumn<QByteArray>("adu");
    QTest::addColumn<QString>("result");

    QTest::newRow("locker reply") << QByteArray::fromHex("0164000102110104002E96")
                                  << "addr=1 func=100 code=0 data=00010211010400";
    // Only the last byte differs from the reply above, so this shows the CRC is verified and not
    // just skipped.
    QTest::newRow("wrong CRC") << QByteArray::fromHex("0164000102110104002E97") << "Invalid Modbus CRC value";
    QTest::newRow("four bytes, no data") << QByteArray::fromHex("016401CB") << "addr=1 func=100 code=0 data=";
    // Fewer than four bytes cannot hold address, function and CRC, and the empty array fails the
    // same way.
    QTest::newRow("three bytes") << QByteArray::fromHex("016401")
                                 << "Invalid Modbus ADU msg size, min 4 required";
    QTest::newRow("empty") << QByteArray() << "Invalid Modbus ADU msg size, min 4 required";
    // Function 228 (0xE4) is 100 with the high bit set, which marks an exception reply; the third
    // byte becomes the code and data stays empty.
    QTest::newRow("exception reply") << QByteArray::fromHex("01E402EAC1") << "addr=1 func=228 code=2 data=";
    // An exception reply must be exactly five bytes, so one extra byte is rejected on size.
    QTest::newRow("exception reply of six bytes")
        << QByteArray::fromHex("01E40200408F") << "Invalid Modbus Exception ADU msg size, 5 required";
}

void TestRtuFraming::decode()
{
    QFETCH(QByteArray, adu);
    QFETCH(QString, result);
    QString got;
    // Success and failure fold into one string, so each row gives either the decoded fields or the
    // runtime_error text.
    try {
        const Response r = decode_response_application_data_unit(adu);
        got = QStringLiteral("addr=%1 func=%2 code=%3 data=%4")
                  .arg(r.addr)
                  .arg(r.func)
                  .arg(r.e_code)
                  .arg(QString::fromLatin1(r.data.toHex()));
    } catch (const std::runtime_error& e) {
        got = e.what();
    }
    QCOMPARE(got, result);
}

void TestRtuFraming::json()
{
    const Response exception = decode_response_application_data_unit(QByteArray::fromHex("01E402EAC1"));
    const QJsonObject json = exception.to_json();
    QCOMPARE(json.value("addr").toInt(), 1);
    QCOMPARE(json.value("func").toInt(), 228);
    QCOMPARE(json.value("e_code").toInt(), 2);
    // Data is rendered as a hex string, which is empty for this exception reply.
    QCOMPARE(json.value("data").toString(), QString(""));

    const QJsonObject request = Request{0x11, 3, QByteArray::fromHex("006B")}.to_json();
    QCOMPARE(request.value("addr").toInt(), 17);
    QCOMPARE(request.value("func").toInt(), 3);
    QCOMPARE(request.value("data").toString(), QString("006b"));
    // A request has no exception code, so the key is absent rather than zero.
    QVERIFY(!request.contains("e_code"));
}

QTEST_GUILESS_MAIN(TestRtuFraming)
#include "tst_rtuframing.moc"
