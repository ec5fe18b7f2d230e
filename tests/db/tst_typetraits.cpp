/*
 * Tests the DB type-trait layer that turns QVariant values into SQL literal text, reads and writes
 * QDateTime as JSON and as stored text, and maps enumerations to and from names. A test
 * enumeration with gaps between its values gets an enum_traits table and an EnumTypeTraits-based
 * TypeTraits so the generic code can handle it. Data-driven slots pair a Render lambda, which
 * wraps the call under test and returns std::string, with the expected text or exception message,
 * and the matching slot runs the lambda and compares. main sets TZ before creating the
 * application, so any conversion that goes through local time gives results that differ from UTC.
 */
#include "db/enumtraits.h"
#include "db/typetraits.h"

#include <QPoint>
#include <QtTest>

#include <array>
#include <functional>

namespace DB {
// Values 1, 2 and 4 leave gaps, so 0 and 3 can be used below as values that are not members.
enum class TestColour
{
    Red = 1,
    Green = 2,
    Blue = 4
};

// values and names are parallel arrays: index i of one pairs with index i of the other, so Green
// at index 1 pairs with "GREEN". The enumTables test shows that name lookup is case-sensitive.
template <> struct enum_traits<TestColour>
{
    static constexpr std::array<TestColour, 3> values{TestColour::Red, TestColour::Green, TestColour::Blue};
    static constexpr std::array<const char*, 3> names{"RED", "GREEN", "BLUE"};
};

// The body is empty, so every conversion comes from EnumTypeTraits over the table above.
template <> struct TypeTraits<TestColour> : EnumTypeTraits<TestColour>
{};
} // namespace DB

// Registers the enumeration with Qt's metatype system so QVariant::fromValue can hold it.
Q_DECLARE_METATYPE(DB::TestColour)

using Render = std::function<std::string()>;
// A QTest data column needs a metatype, so Render is registered before addColumn<Render> and
// QFETCH can use it.
Q_DECLARE_METATYPE(Render)

namespace {

// Builds a UTC QDateTime. ms defaults to 0, so most expected values are whole seconds.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// offsetSeconds is added east of UTC. For example, 16:07:09 at 7200 is the same instant as
// 14:07:09 UTC.
QDateTime withOffset(int y, int mo, int d, int h, int mi, int s, int offsetSeconds)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::OffsetFromUTC, offsetSeconds);
}

} // namespace

// Each slot ending in _data adds rows to the slot of the same name without the suffix, and QtTest
// runs that slot once per row.
class tst_TypeTraits : public QObject
{
    Q_OBJECT

private slots:
    void literals_data();
    void literals();
    void conversionErrors_data();
    void conversionErrors();
    void unsupportedHeldTypeLogsAndThrows();
    void jsonDateTime_data();
    void jsonDateTime();
    void jsonDateTimeErrors_data();
    void jsonDateTimeErrors();
    void toJson();
    void normalizedDropsMillisecondsAndZone();
    void storedTextReadsBack_data();
    void storedTextReadsBack();
    void enumTables();
};

// Each row defers its call into a lambda, so the conversion runs inside literals() and not while
// the table is built. The rows pin the formats: floats get six decimals, quotes are doubled, a
// null QString or QDateTime gives '' rather than NULL, and a null QByteArray gives NULL.
void tst_TypeTraits::literals_data()
{
    using namespace DB;
    QTest::addColumn<Render>("render");
    QTest::addColumn<QString>("expected");

    QTest::newRow("int") << Render([] { return TypeTraits<int>::toSqlLiteral(QVariant(42)); }) << "42";
    QTest::newRow("negative int") << Render([] { return TypeTraits<int>::toSqlLiteral(QVariant(-7)); })
                                  << "-7";
    QTest::newRow("int from numeric text")
        << Render([] { return TypeTraits<int>::toSqlLiteral(QVariant(QStringLiteral("12"))); }) << "12";
    // Text that is not a number becomes 0 and does not throw, unlike the QPoint rows in
    // conversionErrors_data.
    QTest::newRow("int from text that is no number falls back to 0")
        << Render([] { return TypeTraits<int>::toSqlLiteral(QVariant(QStringLiteral("abc"))); }) << "0";
    // 1 << 40 = 1099511627776, which is beyond the int range, so the long long path must keep all
    // the bits.
    QTest::newRow("long long") << Render([] {
        return TypeTraits<long long>::toSqlLiteral(QVariant(qlonglong(1) << 40));
    }) << "1099511627776";
    QTest::newRow("float with six decimals")
        << Render([] { return TypeTraits<float>::toSqlLiteral(QVariant(3.5f)); }) << "3.500000";
    QTest::newRow("float 0.1") << Render([] { return TypeTraits<float>::toSqlLiteral(QVariant(0.1f)); })
                               << "0.100000";
    QTest::newRow("bool true") << Render([] { return TypeTraits<bool>::toSqlLiteral(QVariant(true)); })
                               << "1";
    QTest::newRow("bool false") << Render([] { return TypeTraits<bool>::toSqlLiteral(QVariant(false)); })
                                << "0";
    QTest::newRow("quote doubled") << Render([] {
        return TypeTraits<QString>::toSqlLiteral(QStringLiteral("O'Brien"));
    }) << "'O''Brien'";
    // Each of the two input quotes is doubled to make four, and the enclosing pair brings the
    // total to six.
    QTest::newRow("only quotes") << Render([] {
        return TypeTraits<QString>::toSqlLiteral(QStringLiteral("''"));
    }) << "''''''";
    QTest::newRow("empty string") << Render([] { return TypeTraits<QString>::toSqlLiteral(QString("")); })
                                  << "''";
    QTest::newRow("null string") << Render([] { return TypeTraits<QString>::toSqlLiteral(QString()); })
                                 << "''";
    QTest::newRow("UTF-8 text") << Render([] {
        return TypeTraits<QString>::toSqlLiteral(QVariant(QString::fromUtf8("ção")));
    }) << QString::fromUtf8("'ção'");
    QTest::newRow("backslash is not escaped")
        << Render([] { return TypeTraits<QString>::toSqlLiteral(QStringLiteral("a\\b")); }) << "'a\\b'";
    QTest::newRow("bytes") << Render([] {
        return TypeTraits<QByteArray>::toSqlLiteral(QByteArray::fromHex("01ab"));
    }) << "X'01ab'";
    // A null QByteArray gives NULL, but the empty one in the next row gives X''.
    QTest::newRow("null bytes") << Render([] { return TypeTraits<QByteArray>::toSqlLiteral(QByteArray()); })
                                << "NULL";
    QTest::newRow("empty bytes") << Render([] {
        return TypeTraits<QByteArray>::toSqlLiteral(QByteArray(""));
    }) << "X''";
    QTest::newRow("UTC date-time") << Render([] {
        return TypeTraits<QDateTime>::toSqlLiteral(QVariant(utc(2024, 3, 5, 14, 7, 9)));
    }) << "'2024-03-05T14:07:09Z'";
    // The 999 ms are dropped and not rounded, so the second stays at 09.
    QTest::newRow("date-time with milliseconds keeps whole seconds")
        << Render([] { return TypeTraits<QDateTime>::toSqlLiteral(utc(2024, 3, 5, 14, 7, 9, 999)); })
        << "'2024-03-05T14:07:09Z'";
    // 16:07:09 at +7200 seconds is shifted back two hours to 14:07:09Z.
    QTest::newRow("date-time with an offset is written in UTC")
        << Render([] { return TypeTraits<QDateTime>::toSqlLiteral(withOffset(2024, 3, 5, 16, 7, 9, 7200)); })
        << "'2024-03-05T14:07:09Z'";
    QTest::newRow("null date-time") << Render([] { return TypeTraits<QDateTime>::toSqlLiteral(QDateTime()); })
                                    << "''";
    QTest::newRow("empty optional int") << Render([] {
        return TypeTraits<optional<int>>::toSqlLiteral(QVariant::fromValue(optional<int>()));
    }) << "NULL";
    QTest::newRow("optional int holding 7") << Render([] {
        return TypeTraits<optional<int>>::toSqlLiteral(QVariant::fromValue(optional<int>(7)));
    }) << "7";
    // An optional column accepts a bare int as well as a wrapped optional<int>.
    QTest::newRow("plain int in an optional column")
        << Render([] { return TypeTraits<optional<int>>::toSqlLiteral(QVariant(7)); }) << "7";
    QTest::newRow("null QVariant in an optional column")
        << Render([] { return TypeTraits<optional<int>>::toSqlLiteral(QVariant()); }) << "NULL";
    QTest::newRow("optional float") << Render([] {
        return TypeTraits<optional<float>>::toSqlLiteral(QVariant::fromValue(optional<float>(2.5f)));
    }) << "2.500000";
    QTest::newRow("typed empty optional float")
        << Render([] { return TypeTraits<optional<float>>::toSqlLiteral(optional<float>()); }) << "NULL";
    QTest::newRow("enumeration held")
        << Render([] { return TypeTraits<TestColour>::toSqlLiteral(QVariant::fromValue(TestColour::Green)); })
        << "2";
    // 5 is not in values (1, 2, 4), yet it is written as given.
    QTest::newRow("enumeration from a plain number, not checked")
        << Render([] { return TypeTraits<TestColour>::toSqlLiteral(QVariant(5)); }) << "5";

    // QVariant(QVariant::Int) is a null variant of type Int, and TypeUtils writes NULL for it.
    QTest::newRow("utils: null of any type")
        << Render([] { return TypeUtils::toSqlLiteral(QVariant(QVariant::Int)); }) << "NULL";
    QTest::newRow("utils: bool") << Render([] { return TypeUtils::toSqlLiteral(QVariant(true)); }) << "1";
    QTest::newRow("utils: int") << Render([] { return TypeUtils::toSqlLiteral(QVariant(-3)); }) << "-3";
    // 4000000000 is above the signed int maximum, so this row shows the unsigned value is printed
    // without wrapping.
    QTest::newRow("utils: unsigned int")
        << Render([] { return TypeUtils::toSqlLiteral(QVariant(4000000000u)); }) << "4000000000";
    QTest::newRow("utils: long long")
        << Render([] { return TypeUtils::toSqlLiteral(QVariant(qlonglong(-9000000000LL))); })
        << "-9000000000";
    QTest::newRow("utils: unsigned long long")
        << Render([] { return TypeUtils::toSqlLiteral(QVariant(qulonglong(18000000000000000000ULL))); })
        << "18000000000000000000";
    QTest::newRow("utils: float") << Render([] { return TypeUtils::toSqlLiteral(QVariant(0.1f)); })
                                  << "0.100000";
    // Doubles also get six decimals, even when the value is a whole number.
    QTest::newRow("utils: double 2") << Render([] { return TypeUtils::toSqlLiteral(QVariant(2.0)); })
                                     << "2.000000";
    QTest::newRow("utils: bytes") << Render([] {
        return TypeUtils::toSqlLiteral(QVariant(QByteArray::fromHex("00ff10")));
    }) << "X'00ff10'";
    QTest::newRow("utils: date-time")
        << Render([] { return TypeUtils::toSqlLiteral(QVariant(utc(2024, 3, 5, 14, 7, 9))); })
        << "'2024-03-05T14:07:09Z'";
    QTest::newRow("utils: string with quote")
        << Render([] { return TypeUtils::toSqlLiteral(QVariant(QStringLiteral("it's"))); }) << "'it''s'";
}

void tst_TypeTraits::literals()
{
    QFETCH(Render, render);
    QFETCH(QString, expected);
    // render() runs here, so an unexpected exception fails only this row.
    QCOMPARE(QString::fromStdString(render()), expected);
}

void tst_TypeTraits::conversionErrors_data()
{
    using namespace DB;
    QTest::addColumn<Render>("render");
    QTest::addColumn<QString>("message");

    // QPoint converts to none of the target types. It is captured by value into each lambda, so
    // every row owns a copy.
    const QVariant point(QPoint(1, 2));
    QTest::newRow("int") << Render([point] { return TypeTraits<int>::toSqlLiteral(point); })
                         << "Invalid QVariant, can not convert to 'int'";
    QTest::newRow("long long") << Render([point] { return TypeTraits<long long>::toSqlLiteral(point); })
                               << "Invalid QVariant, can not convert to 'long long int'";
    QTest::newRow("float") << Render([point] { return TypeTraits<float>::toSqlLiteral(point); })
                           << "Invalid QVariant, can not convert to 'float'";
    QTest::newRow("bool") << Render([point] { return TypeTraits<bool>::toSqlLiteral(point); })
                          << "Invalid QVariant, can not convert to 'bool'";
    QTest::newRow("QString") << Render([point] { return TypeTraits<QString>::toSqlLiteral(point); })
                             << "Invalid QVariant, can not convert to 'QString'";
    // An int does not convert to QDateTime, so this row uses 5 instead of the point.
    QTest::newRow("QDateTime") << Render([] { return TypeTraits<QDateTime>::toSqlLiteral(QVariant(5)); })
                               << "Invalid QVariant, can not convert to 'QDateTime'";
    QTest::newRow("null QVariant as int") << Render([] { return TypeTraits<int>::toSqlLiteral(QVariant()); })
                                          << "Invalid QVariant, can not convert to 'int'";
    // The message names 'optional<T>' and not the held int type.
    QTest::newRow("optional") << Render([point] { return TypeTraits<optional<int>>::toSqlLiteral(point); })
                              << "Invalid QVariant, can not convert to 'optional<T>'";
    QTest::newRow("enumeration") << Render([point] { return TypeTraits<TestColour>::toSqlLiteral(point); })
                                 << "Invalid QVariant, can not convert to 'DB::TestColour'";
}

// If render returns normally, QFAIL ends the row. An exception of another type escapes the catch
// and QtTest reports it as a failure.
void tst_TypeTraits::conversionErrors()
{
    QFETCH(Render, render);
    QFETCH(QString, message);
    try {
        render();
        QFAIL("nothing thrown");
    } catch (const std::invalid_argument& error) {
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
}

void tst_TypeTraits::unsupportedHeldTypeLogsAndThrows()
{
    // ignoreMessage must come before the call. It expects exactly one critical log that names the
    // held type, while the thrown text leaves the name out.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^\\[DB\\] Invalid QVariant type QDate$"));
    try {
        DB::TypeUtils::toSqlLiteral(QVariant(QDate(2024, 3, 5)));
        QFAIL("nothing thrown");
    } catch (const std::runtime_error& error) {
        QCOMPARE(QByteArray(error.what()), QByteArray("Invalid QVariant type"));
    }

    // Optional values and enumerations are meta-types of their own here.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^\\[DB\\] Invalid QVariant type"));
    // TypeUtils rejects a QVariant holding optional<int>, even though TypeTraits<optional<int>>
    // accepts one. The regular expression before it has no end anchor, so any type name may
    // follow.
    QVERIFY_EXCEPTION_THROWN(DB::TypeUtils::toSqlLiteral(QVariant::fromValue(DB::optional<int>(3))),
                             std::runtime_error);
}

// The rows show that fromJson accepts a blank or a T separator and a trailing Z, ignores
// milliseconds, and sets missing time fields to zero.
void tst_TypeTraits::jsonDateTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");

    const QDateTime full = utc(2024, 3, 5, 14, 7, 9);
    QTest::newRow("blank separator") << "2024-03-05 14:07:09" << full;
    QTest::newRow("ISO with T and Z") << "2024-03-05T14:07:09Z" << full;
    QTest::newRow("milliseconds ignored") << "2024-03-05 14:07:09.123" << full;
    QTest::newRow("hours and minutes") << "2024-03-05 14:07" << utc(2024, 3, 5, 14, 7, 0);
    QTest::newRow("hours only") << "2024-03-05 14" << utc(2024, 3, 5, 14, 0, 0);
    QTest::newRow("date only is midnight") << "2024-03-05" << utc(2024, 3, 5, 0, 0, 0);
}

void tst_TypeTraits::jsonDateTime()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const QDateTime parsed = DB::TypeTraits<QDateTime>::fromJson(QJsonValue(text));
    QCOMPARE(parsed, expected);
    // QCOMPARE on QDateTime compares instants, so the time spec needs its own check to prove the
    // result is UTC.
    QCOMPARE(parsed.timeSpec(), Qt::UTC);
}

// Errors are split by part. "2024-03-05 " has a valid date but an empty time, 30 February fails on
// the date, and values that are not strings fail before any parsing.
void tst_TypeTraits::jsonDateTimeErrors_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("message");

    QTest::newRow("date and one blank")
        << QJsonValue("2024-03-05 ") << "could not decode string as datetime, format error on time part";
    QTest::newRow("time part no time")
        << QJsonValue("2024-03-05 xx:yy") << "could not decode string as datetime, format error on time part";
    QTest::newRow("day first") << QJsonValue("05-03-2024")
                               << "could not decode string as datetime, format error on date part";
    QTest::newRow("impossible date") << QJsonValue("2024-02-30 10:00:00")
                                     << "could not decode string as datetime, format error on date part";
    QTest::newRow("empty text") << QJsonValue("")
                                << "could not decode string as datetime, format error on date part";
    QTest::newRow("number") << QJsonValue(20240305) << "could not decode value as string";
    QTest::newRow("boolean") << QJsonValue(true) << "could not decode value as string";
    QTest::newRow("absent entry") << QJsonValue(QJsonValue::Undefined) << "could not decode value as string";
}

void tst_TypeTraits::jsonDateTimeErrors()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, message);
    try {
        DB::TypeTraits<QDateTime>::fromJson(value);
        QFAIL("nothing thrown");
    } catch (const std::invalid_argument& error) {
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
}

// The JSON form uses a blank separator and no Z, unlike the SQL literal form. A null QDateTime
// maps to JSON null, and JSON null maps back to a null QDateTime.
void tst_TypeTraits::toJson()
{
    using Traits = DB::TypeTraits<QDateTime>;
    QCOMPARE(Traits::toJson(utc(2024, 3, 5, 14, 7, 9)), QJsonValue("2024-03-05 14:07:09"));
    QCOMPARE(Traits::toJson(withOffset(2024, 3, 5, 16, 7, 9, 7200)), QJsonValue("2024-03-05 14:07:09"));
    QVERIFY(Traits::toJson(QDateTime()).isNull());
    QVERIFY(Traits::fromJson(QJsonValue(QJsonValue::Null)).isNull());
    // What goes out comes back.
    QCOMPARE(Traits::fromJson(Traits::toJson(utc(1999, 12, 31, 23, 59, 59))), utc(1999, 12, 31, 23, 59, 59));
}

void tst_TypeTraits::normalizedDropsMillisecondsAndZone()
{
    using Traits = DB::TypeTraits<QDateTime>;
    // At an offset of -3600, 10:30 is 11:30 UTC. The 750 ms added afterwards are removed by
    // normalized.
    const QDateTime value = Traits::normalized(withOffset(2024, 3, 5, 10, 30, 0, -3600).addMSecs(750));
    QCOMPARE(value, utc(2024, 3, 5, 11, 30, 0));
    QCOMPARE(value.timeSpec(), Qt::UTC);
    QCOMPARE(value.time().msec(), 0);
    QVERIFY(Traits::normalized(QDateTime()).isNull());
}

// fromSqlValue accepts text with or without milliseconds and reads text with no zone as UTC.
void tst_TypeTraits::storedTextReadsBack_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QDateTime>("expected");

    QTest::newRow("stored form") << QVariant("2024-03-05T14:07:09Z") << utc(2024, 3, 5, 14, 7, 9);
    QTest::newRow("Qt's bound form with milliseconds")
        << QVariant("2024-03-05T14:07:09.000Z") << utc(2024, 3, 5, 14, 7, 9);
    QTest::newRow("text without zone is UTC") << QVariant("2024-03-05T14:07:09") << utc(2024, 3, 5, 14, 7, 9);
    // A typed null string yields a null QDateTime.
    QTest::newRow("NULL") << QVariant(QVariant::String) << QDateTime();
}

void tst_TypeTraits::storedTextReadsBack()
{
    QFETCH(QVariant, stored);
    QFETCH(QDateTime, expected);
    const QDateTime value = DB::TypeTraits<QDateTime>::fromSqlValue(stored);
    QCOMPARE(value, expected);
    // Every valid row is the same instant, so one fixed text checks that toSqlText drops the
    // milliseconds Qt adds when binding.
    if (expected.isValid()) {
        QCOMPARE(value.timeSpec(), Qt::UTC);
        QCOMPARE(DB::TypeTraits<QDateTime>::toSqlText(value), QStringLiteral("2024-03-05T14:07:09Z"));
    }
}

// enum_check throws DB::BaseError, while the JSON helpers throw std::invalid_argument.
void tst_TypeTraits::enumTables()
{
    using DB::TestColour;
    QVERIFY(DB::enum_is_valid(TestColour::Blue));
    // 3 is the bits of Red and Green combined, but it is not a listed value, so it is invalid.
    QVERIFY(!DB::enum_is_valid(static_cast<TestColour>(3)));
    QVERIFY_EXCEPTION_THROWN(DB::enum_check(static_cast<TestColour>(0)), DB::BaseError);
    QCOMPARE(DB::enum_to_json(TestColour::Green), QJsonValue("GREEN"));
    QCOMPARE(DB::enum_from_json<TestColour>(QJsonValue("BLUE")), TestColour::Blue);

    try {
        DB::enum_check(static_cast<TestColour>(0));
        QFAIL("nothing thrown");
    } catch (const DB::BaseError& error) {
        QCOMPARE(QByteArray(error.what()), QByteArray("Invalid enum value"));
    }
    try {
        DB::enum_to_json(static_cast<TestColour>(0));
        QFAIL("nothing thrown");
    } catch (const std::invalid_argument& error) {
        QCOMPARE(QByteArray(error.what()), QByteArray("Could not find enum name with the provided value"));
    }
    try {
        // Lower-case "green" fails because names are matched exactly.
        DB::enum_from_json<TestColour>(QJsonValue("green"));
        QFAIL("nothing thrown");
    } catch (const std::invalid_argument& error) {
        QCOMPARE(QByteArray(error.what()), QByteArray("Could not find enum value with the provided name"));
    }
    try {
        // JSON null fails the string decode before any name lookup.
        DB::enum_from_json<TestColour>(QJsonValue(QJsonValue::Null));
        QFAIL("nothing thrown");
    } catch (const std::invalid_argument& error) {
        QCOMPARE(QByteArray(error.what()), QByteArray("could not decode value as string"));
    }
}

int main(int argc, char** argv)
{
    // A local zone away from UTC, as on a locker in the field: a conversion
    // that leans on local time shows here.
    qputenv("TZ", "LCK-3");
    // TZ is set before the application object exists. qExec then runs each private slot in
    // declaration order, calling its _data slot first when there is one.
    QCoreApplication application(argc, argv);
    tst_TypeTraits test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_typetraits.moc"
