/*
 * Tests the DB::common JSON accessors and the ParcelPk and UserPk key types. It covers typed reads
 * from plain values, object entries and array positions, the exact std::invalid_argument messages
 * for wrong types or missing entries, and the OrNull variants. It also checks key JSON round trips
 * and the QDebug output of keys. Failure cases are table-driven: each row holds a lambda as an
 * Access plus the expected message, and errors and keysJsonErrors run that lambda through
 * messageOf and compare the texts.
 */
#include "db/common.h"
#include "db/keys.h"

#include <QtTest>

#include <functional>

using Access = std::function<void()>;
// Registers the lambda wrapper type so QTest data columns can hold it.
Q_DECLARE_METATYPE(Access)

namespace {

// Returns the message of an std::invalid_argument thrown by call, or a fixed marker when nothing
// is thrown, so a missing throw fails the comparison. Exceptions of any other type propagate out
// of the test.
template <typename Call> QString messageOf(Call call)
{
    try {
        call();
    } catch (const std::invalid_argument& error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<nothing thrown>");
}

// Runs print against a QDebug writing into a string, so the tests see the spacing and quoting that
// QDebug adds, such as the space after each item.
QString printed(const std::function<void(QDebug&)>& print)
{
    QString text;
    QDebug debug(&text);
    print(debug);
    return text;
}

} // namespace

class tst_DbCommon : public QObject
{
    Q_OBJECT

private slots:
    void values();
    void errors_data();
    void errors();
    void nullForms();
    void keysJson();
    void keysJsonErrors_data();
    void keysJsonErrors();
    void keysPrint();
};

void tst_DbCommon::values()
{
    using namespace DB::common;
    const QJsonObject object{{"n", 42},
                             {"d", 2.5},
                             {"b", true},
                             {"s", "text"},
                             {"o", QJsonObject{{"x", 1}}},
                             {"a", QJsonArray{1, 2}}};
    const QJsonArray array{false, 7, "seven", QJsonArray{}, QJsonObject{}};

    QCOMPARE(getInt(QJsonValue(42)), 42);
    // Qt's conversion: a number with a fraction is no int and gives the default.
    QCOMPARE(getInt(QJsonValue(42.9)), 0);
    // An int value also reads as the double 42.0.
    QCOMPARE(getDouble(QJsonValue(42)), 42.0);
    QCOMPARE(getInt(object, "n"), 42);
    QCOMPARE(getDouble(object, "d"), 2.5);
    QCOMPARE(getBool(object, "b"), true);
    QCOMPARE(getString(object, "s"), QString("text"));
    QCOMPARE(getObject(object, "o"), (QJsonObject{{"x", 1}}));
    QCOMPARE(getArray(object, "a"), (QJsonArray{1, 2}));
    QCOMPARE(getBool(array, 0), false);
    QCOMPARE(getInt(array, 1), 7);
    QCOMPARE(getString(array, 2), QString("seven"));
    // Position 3 holds an empty array and position 4 an empty object; both reads succeed and give
    // empty results.
    QVERIFY(getArray(array, 3).isEmpty());
    QVERIFY(getObject(array, 4).isEmpty());
    QCOMPARE(getValue(object, "n"), QJsonValue(42));
    QCOMPARE(getValue(array, 1), QJsonValue(7));
}

void tst_DbCommon::errors_data()
{
    using namespace DB::common;
    QTest::addColumn<Access>("access");
    QTest::addColumn<QString>("message");

    const QJsonObject object{{"k", 1}, {"t", true}};
    const QJsonArray pair{"a", "b"};

    QTest::newRow("int of true") << Access([] { getInt(QJsonValue(true)); })
                                 << "could not decode value as int";
    // Text made of digits is still not a number; no conversion from string happens.
    QTest::newRow("int of numeric text")
        << Access([] { getInt(QJsonValue("42")); }) << "could not decode value as int";
    QTest::newRow("missing entry") << Access([] { getBool(QJsonObject(), "k"); })
                                   << "unknown entry 'k' in object";
    QTest::newRow("bool of a number entry")
        << Access([object] { getBool(object, "k"); }) << "could not decode entry 'k' in object as boolean";
    // Position 2 is one past the end of a two-element array and is reported as unknown. A negative
    // position is instead reported as a decode failure.
    QTest::newRow("position past the end")
        << Access([pair] { getString(pair, 2); }) << "unknown position '2' in array";
    QTest::newRow("negative position")
        << Access([pair] { getString(pair, -1); }) << "could not decode position '-1' in array as string";
    QTest::newRow("double of text") << Access([] { getDouble(QJsonValue("x")); })
                                    << "could not decode value as double";
    QTest::newRow("string of number")
        << Access([] { getString(QJsonValue(1)); }) << "could not decode value as string";
    QTest::newRow("object of array") << Access([] { getObject(QJsonValue(QJsonArray())); })
                                     << "could not decode value as object";
    QTest::newRow("array of object") << Access([] { getArray(QJsonValue(QJsonObject())); })
                                     << "could not decode value as array";
    QTest::newRow("int entry of bool")
        << Access([object] { getInt(object, "t"); }) << "could not decode entry 't' in object as int";
    QTest::newRow("double entry of bool")
        << Access([object] { getDouble(object, "t"); }) << "could not decode entry 't' in object as double";
    QTest::newRow("array entry") << Access([object] { getArray(object, "k"); })
                                 << "could not decode entry 'k' in object as array";
    QTest::newRow("object position") << Access([pair] { getObject(pair, 0); })
                                     << "could not decode position '0' in array as object";
    QTest::newRow("bool position") << Access([pair] { getBool(pair, 1); })
                                   << "could not decode position '1' in array as boolean";
    QTest::newRow("int position") << Access([pair] { getInt(pair, 0); })
                                  << "could not decode position '0' in array as int";
    QTest::newRow("bool or null of text")
        << Access([] { getBoolOrNull(QJsonValue("x")); }) << "could not decode value as boolean or null";
    QTest::newRow("int or null entry") << Access([object] { getIntOrNull(object, "t"); })
                                       << "could not decode entry 't' in object as int or null";
    // A missing entry is reported as unknown even by the OrNull form; only an explicit null is
    // accepted.
    QTest::newRow("int or null on empty object")
        << Access([] { getIntOrNull(QJsonObject(), "k"); }) << "unknown entry 'k' in object";
    QTest::newRow("double or null position") << Access([pair] { getDoubleOrNull(pair, 0); })
                                             << "could not decode position '0' in array as double or null";
    // Undefined is not treated as null by any of the OrNull forms.
    QTest::newRow("int or null of undefined")
        << Access([] { getIntOrNull(QJsonValue(QJsonValue::Undefined)); })
        << "could not decode value as int or null";
    QTest::newRow("bool or null, negative position")
        << Access([pair] { getBoolOrNull(pair, -1); })
        << "could not decode position '-1' in array as boolean or null";
    QTest::newRow("double or null of undefined")
        << Access([] { getDoubleOrNull(QJsonValue(QJsonValue::Undefined)); })
        << "could not decode value as double or null";
    QTest::newRow("string or null of undefined")
        << Access([] { getStringOrNull(QJsonValue(QJsonValue::Undefined)); })
        << "could not decode value as string or null";
    QTest::newRow("string or null, negative position")
        << Access([pair] { getStringOrNull(pair, -1); })
        << "could not decode position '-1' in array as string or null";
    // The quote inside the key appears in the message as-is, without escaping.
    QTest::newRow("key with quote in message")
        << Access([] { getValue(QJsonObject(), "it's"); }) << "unknown entry 'it's' in object";
}

void tst_DbCommon::errors()
{
    QFETCH(Access, access);
    QFETCH(QString, message);
    QCOMPARE(messageOf(access), message);
}

void tst_DbCommon::nullForms()
{
    using namespace DB::common;
    const QJsonObject object{{"n", QJsonValue::Null}, {"v", 3}};
    QVERIFY(!getIntOrNull(object, "n"));
    QCOMPARE(*getIntOrNull(object, "v"), 3);
    QVERIFY(!getBoolOrNull(QJsonValue(QJsonValue::Null)));
    QCOMPARE(*getBoolOrNull(QJsonValue(false)), false);
    QVERIFY(!getDoubleOrNull(QJsonArray{QJsonValue::Null}, 0));
    QCOMPARE(*getDoubleOrNull(QJsonArray{1.5}, 0), 1.5);
    // A JSON null gives a null QString, while an empty JSON string gives an empty but non-null
    // one, so callers can tell the two apart.
    QVERIFY(getStringOrNull(QJsonValue(QJsonValue::Null)).isNull());
    const QString empty = getStringOrNull(QJsonValue(""));
    QVERIFY(empty.isEmpty());
    QVERIFY(!empty.isNull());
}

void tst_DbCommon::keysJson()
{
    QCOMPARE(DB::ParcelPk(7).asJson(), (QJsonObject{{"Id", 7}}));
    QCOMPARE(DB::UserPk(-3).asJson(), (QJsonObject{{"Id", -3}}));
    // A fractional id is truncated toward zero: 7.9 gives 7 and -7.9 gives -7, unlike getInt,
    // which returns the default for fractions.
    QCOMPARE(DB::ParcelPk::fromJson(QJsonObject{{"Id", 7.9}}).Id, 7);
    QCOMPARE(DB::ParcelPk::fromJson(QJsonObject{{"Id", -7.9}}).Id, -7);
    QCOMPARE(DB::UserPk::fromJson(DB::UserPk(12).asJson()), DB::UserPk(12));
    // An object with no Id entry yields an Id of 0 rather than an error.
    QCOMPARE(DB::ParcelPk::fromJson(QJsonObject{}).Id, 0);
}

void tst_DbCommon::keysJsonErrors_data()
{
    QTest::addColumn<QJsonValue>("json");
    QTest::addColumn<QString>("message");
    QTest::newRow("text id") << QJsonValue(QJsonObject{{"Id", "7"}}) << "could not decode value as numeric";
    QTest::newRow("null id") << QJsonValue(QJsonObject{{"Id", QJsonValue::Null}})
                             << "could not decode value as numeric";
    // 2^32 does not fit in the key and is rejected with the same numeric message as text or null.
    QTest::newRow("id beyond 32 bits")
        << QJsonValue(QJsonObject{{"Id", 4294967296.0}}) << "could not decode value as numeric";
    QTest::newRow("number, not object") << QJsonValue(7) << "could not decode value as object";
}

void tst_DbCommon::keysJsonErrors()
{
    QFETCH(QJsonValue, json);
    QFETCH(QString, message);
    // Each row runs against both key types, which must report identical messages.
    QCOMPARE(messageOf([json] { DB::ParcelPk::fromJson(json); }), message);
    QCOMPARE(messageOf([json] { DB::UserPk::fromJson(json); }), message);
}

void tst_DbCommon::keysPrint()
{
    const DB::ParcelPk parcel(7);
    // A null key pointer and an empty optional both print as the type name followed by null.
    const DB::UserPk* noUser = nullptr;
    QCOMPARE(printed([&](QDebug& d) { d << parcel << QString("next"); }),
             QString("DB::ParcelPk(7) \"next\" "));
    QCOMPARE(printed([&](QDebug& d) { d << &parcel; }), QString("DB::ParcelPk(7) "));
    QCOMPARE(printed([&](QDebug& d) { d << noUser; }), QString("DB::UserPk(null) "));
    QCOMPARE(printed([&](QDebug& d) { d << DB::optional<DB::UserPk>(); }), QString("DB::UserPk(null) "));
    QCOMPARE(printed([&](QDebug& d) { d << DB::optional<DB::UserPk>(DB::UserPk(3)); }),
             QString("DB::UserPk(3) "));
    // The stream's own state comes back: quoting stays on afterwards.
    QCOMPARE(printed([&](QDebug& d) { d.nospace() << parcel << QString("q"); }),
             QString("DB::ParcelPk(7)\"q\""));
}

QTEST_GUILESS_MAIN(tst_DbCommon)
#include "tst_dbcommon.moc"
