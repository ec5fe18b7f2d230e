/*
 * Tests the message text and class relations of the DB error types. Each message row pairs a Maker
 * lambda, which builds an error and returns its what(), with the expected text, and messages
 * compares the two. The other slots check three things: SqlQueryError copies its texts, a
 * NotNullValidationError is caught as ValidationError, BaseError and std::runtime_error, and
 * copying or moving keeps message, kind and field.
 */
#include "db/errors.h"

#include <QtTest>

#include <functional>

class tst_DbErrors : public QObject
{
    Q_OBJECT

private slots:
    void messages_data();
    void messages();
    void sqlQueryErrorKeepsItsTexts();
    void notNullValidationErrorIsCaughtByItsBases();
    void copyKeepsMessageAndKind();
};

using Maker = std::function<std::string()>;
// Lets QTest store the Maker lambdas in a data column.
Q_DECLARE_METATYPE(Maker)

void tst_DbErrors::messages_data()
{
    QTest::addColumn<Maker>("make");
    QTest::addColumn<QString>("expected");

    QTest::newRow("base without text")
        << Maker([] { return std::string(DB::BaseError().what()); }) << "Unknown DB error";
    QTest::newRow("base from std::string")
        << Maker([] { return std::string(DB::BaseError(std::string("Invalid enum value")).what()); })
        << "Invalid enum value";
    QTest::newRow("base from C string")
        << Maker([] { return std::string(DB::BaseError("abc").what()); }) << "abc";
    // The expected strings pin the exact wording, spelling and quote placement that each class
    // produces.
    QTest::newRow("read only property")
        << Maker([] { return std::string(DB::ReadOnlyPropertyError("Door", "Number").what()); })
        << "Tried to modifiy a read only field 'Number' 'in DB::Door' error";
    // Arguments are passed table first, then column, but the message names the column first.
    QTest::newRow("primary key modified: column first, table second")
        << Maker([] { return std::string(DB::PrimaryKeyModifiedError("Door", "Id").what()); })
        << "Tried to modifiy the field 'Id' 'in a primary key from DB::Door' for an existing object in the "
           "database";
    QTest::newRow("not null property: column first, table second")
        << Maker([] { return std::string(DB::NotNullPropertyError("Door", "Number").what()); })
        << "Tried to set NULL in the field 'Number' from 'DB::Door' in a NOT NULL field";
    // true selects the persist wording and false the create wording.
    QTest::newRow("object save, persist")
        << Maker([] { return std::string(DB::ObjectSaveError("Door", true).what()); })
        << "Could not persist 'DB::Door' into database";
    QTest::newRow("object save, create")
        << Maker([] { return std::string(DB::ObjectSaveError("Door", false).what()); })
        << "Could not create record 'DB::Door' in the database";
    QTest::newRow("transaction") << Maker([] {
        return std::string(DB::TransactionError("SAVEPOINT", "d", "b", "7").what());
    }) << "TransactionError[SAVEPOINT] = (d, b, 7)";
    QTest::newRow("sql query") << Maker([] {
        return std::string(DB::SqlQueryError("DB::Door::save", "exec", "a", "b", "c").what());
    }) << "[DB::Door::save] exec (a, b, c)";
    QTest::newRow("sql query with empty texts")
        << Maker([] { return std::string(DB::SqlQueryError("DB::Door::save", "first", "", "", "").what()); })
        << "[DB::Door::save] first (, , )";
    // Null C strings are accepted and appear as empty text.
    QTest::newRow("null arguments read as empty")
        << Maker([] { return std::string(DB::TransactionError("Open", nullptr, nullptr, nullptr).what()); })
        << "TransactionError[Open] = (, , )";
    QTest::newRow("validation") << Maker([] {
        return std::string(DB::ValidationError("bad", DB::ValidationError::ValueFormat).what());
    }) << "bad";
    QTest::newRow("not null validation") << Maker([] {
        return std::string(DB::NotNullValidationError("The field 'Door' can not be null").what());
    }) << "The field 'Door' can not be null";
    // Percent signs in any argument appear unchanged in the output.
    QTest::newRow("percent signs in arguments are copied, not interpreted")
        << Maker([] { return std::string(DB::SqlQueryError("%s", "exec", "100%", "%d", "").what()); })
        << "[%s] exec (100%, %d, )";
}

void tst_DbErrors::messages()
{
    QFETCH(Maker, make);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(make()), expected);
}

void tst_DbErrors::sqlQueryErrorKeepsItsTexts()
{
    QByteArray driver("driver text");
    const DB::SqlQueryError error("DB::Door::save", "exec", driver.constData(), "database text", "19");
    // Overwriting the caller's buffer after construction shows the error stored its own copies of
    // the texts.
    driver.fill('x'); // the error keeps copies, not the caller's buffers
    QCOMPARE(error.driverText(), QByteArray("driver text"));
    QCOMPARE(error.databaseText(), QByteArray("database text"));
    QCOMPARE(error.nativeCode(), QByteArray("19"));
    QCOMPARE(QByteArray(error.what()), QByteArray("[DB::Door::save] exec (driver text, database text, 19)"));
}

void tst_DbErrors::notNullValidationErrorIsCaughtByItsBases()
{
    // The thrown object is a copy of this local, so the field set before the throw must survive
    // that copy.
    auto raise = [] {
        DB::NotNullValidationError error("The field 'Door' can not be null");
        error.field = "Number";
        throw error;
    };

    try {
        raise();
        QFAIL("nothing thrown");
    } catch (const DB::ValidationError& error) {
        QCOMPARE(error.kind(), DB::ValidationError::NotNull);
        // The dynamic type is still NotNullValidationError, so a downcast reaches the field.
        const auto* notNull = dynamic_cast<const DB::NotNullValidationError*>(&error);
        QVERIFY(notNull);
        QCOMPARE(notNull->field, QByteArray("Number"));
    }
    // The same throw also matches the wider base classes.
    QVERIFY_EXCEPTION_THROWN(raise(), DB::BaseError);
    QVERIFY_EXCEPTION_THROWN(raise(), std::runtime_error);
}

void tst_DbErrors::copyKeepsMessageAndKind()
{
    DB::NotNullValidationError original("message");
    original.field = "Size";
    const DB::NotNullValidationError copy(original);
    QCOMPARE(QByteArray(copy.what()), QByteArray("message"));
    QCOMPARE(copy.field, QByteArray("Size"));

    DB::NotNullValidationError moved(std::move(original));
    QCOMPARE(moved.field, QByteArray("Size"));
    QCOMPARE(moved.kind(), DB::ValidationError::NotNull);
    // Moving leaves the source's field empty.
    QVERIFY(original.field.isEmpty());

    QCOMPARE(DB::UniqueValidationError("u").kind(), DB::ValidationError::Unique);
    // The two extra constructor arguments land in first and second.
    const DB::ValueFormatValidationError format("f", "one", "two");
    QCOMPARE(format.kind(), DB::ValidationError::ValueFormat);
    QCOMPARE(QByteArray::fromStdString(format.first), QByteArray("one"));
    QCOMPARE(QByteArray::fromStdString(format.second), QByteArray("two"));
}

QTEST_GUILESS_MAIN(tst_DbErrors)
#include "tst_dberrors.moc"
