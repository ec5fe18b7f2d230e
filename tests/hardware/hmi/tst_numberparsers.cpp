#include "hardware/hmi/numberparsers.h"
#include "hardware/hmi/protocolerrors.h"

#include <QTest>

#include <stdexcept>

class TestNumberParsers : public QObject
{
    Q_OBJECT

private slots:
    void int32_data();
    void int32();
    void uint32AcceptsWhatInt32Accepts();
    void int64_data();
    void int64();
    void hexToAscii_data();
    void hexToAscii();
    void protocolErrorTexts();
};

void TestNumberParsers::int32_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("base");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    QTest::newRow("decimal") << "42" << 10 << true << 42;
    QTest::newRow("blanks and sign") << " -17 " << 10 << true << -17;
    QTest::newRow("hex with prefix") << "0x1A" << 16 << true << 26;
    QTest::newRow("base from prefix") << "0x10" << 0 << true << 16;
    QTest::newRow("largest") << "2147483647" << 10 << true << 2147483647;
    QTest::newRow("one past the largest") << "2147483648" << 10 << false << 0;
    QTest::newRow("not a number") << "x" << 10 << false << 0;
    QTest::newRow("empty") << "" << 10 << false << 0;
    QTest::newRow("trailing text") << "12ab" << 10 << false << 0;
}

void TestNumberParsers::int32()
{
    QFETCH(QString, text);
    QFETCH(int, base);
    QFETCH(bool, valid);
    QFETCH(int, value);

    for (const bool asBytes : {false, true}) {
        try {
            const int got = asBytes ? getInt32(text.toLatin1(), base) : getInt32(text, base);
            QVERIFY2(valid, "accepted text that should fail");
            QCOMPARE(got, value);
        } catch (const std::invalid_argument& e) {
            QVERIFY2(!valid, e.what());
            QCOMPARE(QString(e.what()), QString("not a valid integer"));
        }
    }
}

void TestNumberParsers::uint32AcceptsWhatInt32Accepts()
{
    QCOMPARE(getUInt32(QString("-1"), 10), 0xFFFFFFFFu);
    QCOMPARE(getUInt32(QByteArray("7"), 10), 7u);
    QVERIFY_EXCEPTION_THROWN(getUInt32(QString("4294967295"), 10), std::invalid_argument);
    QVERIFY_EXCEPTION_THROWN(getUInt32(QByteArray("4294967295"), 10), std::invalid_argument);
}

void TestNumberParsers::int64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("signedValid");
    QTest::addColumn<bool>("unsignedValid");

    QTest::newRow("2^63 - 1") << "9223372036854775807" << true << true;
    QTest::newRow("2^63") << "9223372036854775808" << false << true;
    QTest::newRow("2^64") << "18446744073709551616" << false << false;
    QTest::newRow("not a number") << "z" << false << false;
}

void TestNumberParsers::int64()
{
    QFETCH(QString, text);
    QFETCH(bool, signedValid);
    QFETCH(bool, unsignedValid);

    const auto check = [](auto parse, bool valid) {
        try {
            parse();
            return valid;
        } catch (const std::invalid_argument& e) {
            return !valid && QString(e.what()) == "not a valid long integer";
        }
    };
    QVERIFY(check([&] { return getInt64(text, 10); }, signedValid));
    QVERIFY(check([&] { return getInt64(text.toLatin1(), 10); }, signedValid));
    QVERIFY(check([&] { return getUInt64(text, 10); }, unsignedValid));
    QVERIFY(check([&] { return getUInt64(text.toLatin1(), 10); }, unsignedValid));
    if (unsignedValid && !signedValid && text == "9223372036854775808")
        QCOMPARE(getUInt64(text, 10), uint64_t(1) << 63);
}

void TestNumberParsers::hexToAscii_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QString>("text");

    QTest::newRow("two pairs") << QByteArray("3141") << QString("0x1A");
    QTest::newRow("three pairs") << QByteArray("303132") << QString("0x012");
    QTest::newRow("not hexadecimal") << QByteArray("zz") << QString("0x") + QChar(0);
    QTest::newRow("empty") << QByteArray() << QString("0x");
}

void TestNumberParsers::hexToAscii()
{
    QFETCH(QByteArray, hex);
    QFETCH(QString, text);
    QCOMPARE(::hexToAscii(hex), text);
}

void TestNumberParsers::protocolErrorTexts()
{
    QCOMPARE(QString(KV::nax::UnsupportedVersionException(3).what()),
             QString("unsupported CommandProcessor version: 3"));
    QCOMPARE(KV::nax::UnsupportedVersionException(3).version, 3);
    QCOMPARE(QString(KV::nax::InvalidMessageStructure().what()),
             QString("message is not properly formatted"));
    QCOMPARE(QString(KV::nax::TOFNotSupported().what()), QString("message is not properly formatted"));
    QVERIFY(*KV::nax::NoEnoughData().what());
    QVERIFY(*KV::nax::MessageTypeNotSupported().what());
}

QTEST_GUILESS_MAIN(TestNumberParsers)
#include "tst_numberparsers.moc"
