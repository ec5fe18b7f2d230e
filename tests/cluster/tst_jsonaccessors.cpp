// The typed JSON reads of remote parameters and results: what each form
// accepts and the message of each refusal.

#include "cluster/jsonaccessors.h"

#include <QtTest>

#include <functional>
#include <stdexcept>

using Access = std::function<QJsonValue()>;
// Access wraps one read so a data row can carry it; declaring it a metatype lets QTest hold it in
// a column and QFETCH hand it back.
Q_DECLARE_METATYPE(Access)

class tst_JsonAccessors : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a read with either the value it must return or, when error is non-empty, the
    // exact what() text of the std::invalid_argument it must throw; expected goes unchecked in the
    // throwing rows.
    void reads_data()
    {
        QTest::addColumn<Access>("access");
        QTest::addColumn<QJsonValue>("expected");
        QTest::addColumn<QString>("error");

        // The object has a null member and an array member, and the array has a null at position
        // 2, so a missing entry, a null entry and a wrongly typed entry can each be tried apart.
        const QJsonObject object{{"n", 5}, {"s", "text"}, {"null", QJsonValue()}, {"b", true}, {"a", QJsonArray{1}}};
        const QJsonArray array{5, "text", QJsonValue()};
        // error defaults to a null QString, which reads() takes as empty: the read must then
        // succeed.
        const auto row = [](const char* name, Access access, QJsonValue expected, QString error = QString()) {
            QTest::newRow(name) << access << expected << error;
        };

        row("int on 5", [] { return QJsonValue(getInt(QJsonValue(5))); }, 5);
        // A number that is not a whole int reads as 0 instead of throwing: both 2.5 and 2^32 =
        // 4294967296 give 0, while text or a bool is refused outright.
        row("int on 2.5 is 0", [] { return QJsonValue(getInt(QJsonValue(2.5))); }, 0);
        row("int on 2^32 is 0", [] { return QJsonValue(getInt(QJsonValue(4294967296.0))); }, 0);
        row("int on text", [] { return QJsonValue(getInt(QJsonValue("5"))); }, QJsonValue(),
            "could not decode value as int");
        row("int on bool", [] { return QJsonValue(getInt(QJsonValue(true))); }, QJsonValue(),
            "could not decode value as int");
        row("double keeps fraction", [] { return QJsonValue(getDouble(QJsonValue(2.5))); }, 2.5);
        row("bool on number", [] { return QJsonValue(getBool(QJsonValue(1))); }, QJsonValue(),
            "could not decode value as boolean");
        // On a bare null value getString gives a null string rather than throwing, hence the
        // isNull() wrapper expecting true; a null member or position is refused below.
        row("string on null is null", [] { return QJsonValue(getString(QJsonValue()).isNull()); }, true);
        row("string on number", [] { return QJsonValue(getString(QJsonValue(1))); }, QJsonValue(),
            "could not decode value as string");
        row("object on array", [] { return QJsonValue(getObject(QJsonValue(QJsonArray()))); }, QJsonValue(),
            "could not decode value as object");
        row("array on object", [] { return QJsonValue(getArray(QJsonValue(QJsonObject()))); }, QJsonValue(),
            "could not decode value as array");

        row("member int", [object] { return QJsonValue(getInt(object, "n")); }, 5);
        row("member string null refused", [object] { return QJsonValue(getString(object, "null")); }, QJsonValue(),
            "could not decode entry 'null' in object as string");
        // Absence is checked before type: "gone" is not in the object, so the bool read fails with
        // "unknown entry", not a decode message.
        row("member missing before type", [object] { return QJsonValue(getBool(object, "gone")); }, QJsonValue(),
            "unknown entry 'gone' in object");
        row("member null is present", [object] { return getValue(object, "null"); }, QJsonValue());
        row("member array", [object] { return QJsonValue(getArray(object, "a")); }, QJsonArray{1});
        row("member bool wrong", [object] { return QJsonValue(getBool(object, "n")); }, QJsonValue(),
            "could not decode entry 'n' in object as boolean");

        row("position string", [array] { return QJsonValue(getString(array, 1)); }, "text");
        // Position 3 of a three-element array throws through getValue, yet -1 gives undefined
        // without throwing through getValue and a decode error through a typed read.
        row("position past end", [array] { return getValue(array, 3); }, QJsonValue(),
            "unknown position '3' in array");
        row("negative position, typed", [array] { return QJsonValue(getInt(array, -1)); }, QJsonValue(),
            "could not decode position '-1' in array as int");
        row("negative position, value", [array] { return QJsonValue(getValue(array, -1).isUndefined()); }, true);
        row("position null string refused", [array] { return QJsonValue(getString(array, 2)); }, QJsonValue(),
            "could not decode position '2' in array as string");
        row("position object wrong", [array] { return QJsonValue(getObject(array, 0)); }, QJsonValue(),
            "could not decode position '0' in array as object");
    }
    // A returned value must match expected and is only allowed when error is empty; a thrown
    // std::invalid_argument skips both checks and only its message is compared. Other exception
    // types are not caught here.
    void reads()
    {
        QFETCH(Access, access);
        QFETCH(QJsonValue, expected);
        QFETCH(QString, error);
        try {
            const QJsonValue value = access();
            QVERIFY2(error.isEmpty(), "no exception");
            QCOMPARE(value, expected);
        } catch (const std::invalid_argument& e) {
            QCOMPARE(QString::fromUtf8(e.what()), error);
        }
    }
};

QTEST_GUILESS_MAIN(tst_JsonAccessors)
#include "tst_jsonaccessors.moc"
