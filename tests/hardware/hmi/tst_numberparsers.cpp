/*
 * Checks the number parsers that turn decimal or hexadecimal text, given as a QString or as
 * Latin-1 bytes, into 32- and 64-bit signed and unsigned integers. It also checks the hex-pair
 * decoder and the texts of the protocol exceptions. Each data-driven test feeds one table row
 * through both input forms. A row's valid flag says whether to expect the tabled value or an
 * std::invalid_argument with a fixed message.
 */
#include "hardware/hmi/numberparsers.h"
#include "hardware/hmi/protocolerrors.h"

#include <QTest>

#include <limits>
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

// Rows give text, base, whether it must parse and the value. Base 0 lets a 0x prefix choose
// hexadecimal, so "0x10" gives 16. Blanks around the number are accepted but trailing letters are
// not, and 2147483648 is rejected as one past the int maximum.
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

    // Each row runs twice, once through the QString overload and once through the QByteArray one
    // fed by toLatin1(), so both forms must agree on every row.
    for (const bool asBytes : {false, true}) {
        try {
            const int got = asBytes ? getInt32(text.toLatin1(), base) : getInt32(text, base);
            // Reaching this line on a row marked invalid means the parser accepted text it should
            // have refused, and QVERIFY2 fails with that message.
            QVERIFY2(valid, "accepted text that should fail");
            QCOMPARE(got, value);
        } catch (const std::invalid_argument& e) {
            QVERIFY2(!valid, e.what());
            // Each rejection in the table carries the same message, whether the cause is overflow,
            // empty text or stray letters.
            QCOMPARE(QString(e.what()), QString("not a valid integer"));
        }
    }
}

// getUInt32 accepts the same range as getInt32 and reinterprets the result: "-1" comes back as
// 0xFFFFFFFF. 4294967295, above the int maximum, is rejected even though it fits in 32 unsigned
// bits.
void TestNumberParsers::uint32AcceptsWhatInt32Accepts()
{
    QCOMPARE(getUInt32(QString("-1"), 10), 0xFFFFFFFFu);
    QCOMPARE(getUInt32(QByteArray("7"), 10), 7u);
    QVERIFY_EXCEPTION_THROWN(getUInt32(QString("4294967295"), 10), std::invalid_argument);
    QVERIFY_EXCEPTION_THROWN(getUInt32(QByteArray("4294967295"), 10), std::invalid_argument);
}

// Each row holds separate expectations for the signed and the unsigned 64-bit parser. The
// boundaries split them: 2^63 and 2^64 - 1 fit only unsigned, -2^63 and -1 only signed, and 2^64
// fits neither.
void TestNumberParsers::int64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("base");
    QTest::addColumn<bool>("signedValid");
    QTest::addColumn<qint64>("signedValue");
    QTest::addColumn<bool>("unsignedValid");
    QTest::addColumn<quint64>("unsignedValue");

    const qint64 int64Max = std::numeric_limits<qint64>::max();
    const qint64 int64Min = std::numeric_limits<qint64>::min();
    QTest::newRow("decimal") << "42" << 10 << true << qint64(42) << true << quint64(42);
    QTest::newRow("blanks") << " 7 " << 10 << true << qint64(7) << true << quint64(7);
    QTest::newRow("beyond 32 bits") << "4294967296" << 10 << true << (qint64(1) << 32) << true
                                    << (quint64(1) << 32);
    QTest::newRow("hex with prefix") << "0x1F" << 16 << true << qint64(31) << true << quint64(31);
    QTest::newRow("base from prefix") << "0x10" << 0 << true << qint64(16) << true << quint64(16);
    QTest::newRow("2^63 - 1") << "9223372036854775807" << 10 << true << int64Max << true << quint64(int64Max);
    QTest::newRow("2^63") << "9223372036854775808" << 10 << false << qint64(0) << true << (quint64(1) << 63);
    QTest::newRow("-2^63") << "-9223372036854775808" << 10 << true << int64Min << false << quint64(0);
    QTest::newRow("-1") << "-1" << 10 << true << qint64(-1) << false << quint64(0);
    QTest::newRow("2^64 - 1") << "18446744073709551615" << 10 << false << qint64(0) << true
                              << std::numeric_limits<quint64>::max();
    QTest::newRow("2^64") << "18446744073709551616" << 10 << false << qint64(0) << false << quint64(0);
    QTest::newRow("not a number") << "z" << 10 << false << qint64(0) << false << quint64(0);
    QTest::newRow("empty") << "" << 10 << false << qint64(0) << false << quint64(0);
    QTest::newRow("trailing text") << "12ab" << 10 << false << qint64(0) << false << quint64(0);
}

void TestNumberParsers::int64()
{
    QFETCH(QString, text);
    QFETCH(int, base);
    QFETCH(bool, signedValid);
    QFETCH(qint64, signedValue);
    QFETCH(bool, unsignedValid);
    QFETCH(quint64, unsignedValue);

    for (const bool asBytes : {false, true}) {
        try {
            // A failure in the signed parse is caught by its own try, so the unsigned parse below
            // still runs for the same text and the same form.
            const int64_t got = asBytes ? getInt64(text.toLatin1(), base) : getInt64(text, base);
            QVERIFY2(signedValid, "accepted text that should fail");
            QCOMPARE(qint64(got), signedValue);
        } catch (const std::invalid_argument& e) {
            QVERIFY2(!signedValid, e.what());
            // Both 64-bit parsers reject with "not a valid long integer", a different message from
            // the 32-bit one.
            QCOMPARE(QString(e.what()), QString("not a valid long integer"));
        }
        try {
            const uint64_t got = asBytes ? getUInt64(text.toLatin1(), base) : getUInt64(text, base);
            QVERIFY2(unsignedValid, "accepted text that should fail");
            QCOMPARE(quint64(got), unsignedValue);
        } catch (const std::invalid_argument& e) {
            QVERIFY2(!unsignedValid, e.what());
            QCOMPARE(QString(e.what()), QString("not a valid long integer"));
        }
    }
}

// Each pair of hex digits becomes one character after a "0x" prefix: two pairs give two
// characters, three give three, and empty input gives just "0x". The pair "zz" yields a NUL
// character rather than an exception.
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

// UnsupportedVersionException puts its version number into its text and also keeps it in the
// version field. TOFNotSupported shares its text with InvalidMessageStructure. NoEnoughData and
// MessageTypeNotSupported are only required to have a non-empty text.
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

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestNumberParsers)
#include "tst_numberparsers.moc"
