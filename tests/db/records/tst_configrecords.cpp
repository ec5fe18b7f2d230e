// The configuration and media records (languages, character terminals,
// screensaver media, the settings-key catalogue) on a database made from the
// generated schema: which missing column a creation reports first, unique
// keys that roll a save back, ordering and paging, and their JSON forms.

#include "recordtestsupport.h"
#include "statementlog.h"

#include "db/errors.h"
#include "db/records/charterminal.h"
#include "db/records/language.h"
#include "db/records/screensavermedia.h"
#include "db/records/settingskeys.h"
#include "db/transaction.h"

#include <QJsonObject>
#include <QtTest>

#include <functional>
#include <map>
#include <memory>
#include <vector>

using DB::CharTerminal;
using DB::Language;
using DB::ScreensaverMedia;
using DB::SettingsKeys;

// Registers the two vector types with the meta-type system so that QTest::addColumn and QFETCH can
// carry them as data-table columns.
Q_DECLARE_METATYPE(std::vector<DB::OrderByField>)
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// Maps a column name to a lambda that gives that column a value on a record. checkMissing applies
// the named setters first and the rest of them afterwards.
template <typename Record> using Setters = std::map<QString, std::function<void(Record&)>>;

Setters<Language> languageSetters()
{
    // The values include 0 and the empty text, so a column counts as given once its setter has
    // run, whatever the value. The data rows rely on this.
    return {{"Filename", [](Language& r) { r.setFilename("pt_PT.qm"); }},
            {"Label", [](Language& r) { r.setLabel("Português"); }},
            {"Order", [](Language& r) { r.setOrder(0); }}};
}

Setters<CharTerminal> terminalSetters()
{
    // CharTerminal has one required column. Its setter writes 0, the same value an address reads
    // as before it is set.
    return {{"Address", [](CharTerminal& r) { r.setAddress(0); }}};
}

Setters<ScreensaverMedia> mediaSetters()
{
    // The filename is the empty text, and the media row shows that this still lets the record
    // insert once the setter has run.
    return {{"Filename", [](ScreensaverMedia& r) { r.setFilename(""); }},
            {"Type", [](ScreensaverMedia& r) { r.setType(DB::MediaType::Image); }}};
}

Setters<SettingsKeys> keySetters()
{
    // Key is what checkMissing's "key" case refers to. Its absence is reported as a missing
    // primary key, not as a missing column.
    return {{"Key", [](SettingsKeys& r) { r.setKey("door.open_exceed_time"); }},
            {"Description", [](SettingsKeys& r) { r.setDescription("seconds a door may stay open"); }}};
}

// Collects the Order of each language in the order the callback form of getAll delivers them,
// under the given ordering, limit and offset.
std::vector<int> languageOrders(std::vector<DB::OrderByField> orderBy, int limit, int offset)
{
    std::vector<int> orders;
    // The callback receives ownership of each record. Only its order is kept, and the record is
    // freed at the end of each call.
    Language::getAll([&](std::unique_ptr<Language> language) { orders.push_back(language->getOrder()); },
                     orderBy, limit, offset);
    return orders;
}

} // namespace

// Each test slot gets a fresh database from init and drops it in cleanup, so rows from one test or
// data row never reach the next.
class tst_ConfigRecords : public QObject
{
    Q_OBJECT

private:
    // A new record with the given columns set fails to insert, naming the
    // missing column (or the key); it stays new with its dirty bits, so
    // setting the missing column lets the same object insert.
    template <typename Record>
    void checkMissing(const char* table, const Setters<Record>& setters, const QStringList& set,
                      const QString& missing)
    {
        // A record with no setter applied is not dirty, as the check on dirty() below shows for an
        // empty set.
        auto record = Record::create();
        // setters.at throws std::out_of_range for a name not in the map, so a data row may only
        // list columns its record has.
        for (const QString& column : set)
            setters.at(column)(*record);
        if (missing == "key") {
            // The key's own refusal, before any column's: a missing column
            // would throw a DB::BaseError as well.
            try {
                record->save();
                QFAIL("the creation went through");
            } catch (const DB::BaseError& error) {
                // The key check fires before any column check. With nothing set, the settings-key
                // row reports the key, not Description.
                QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Missing primary key field values during save"));
            }
        } else {
            // ignoreMessage both silences the logged line and makes the test fail if the save does
            // not log exactly this text.
            QTest::ignoreMessage(
                QtCriticalMsg,
                qPrintable(QStringLiteral("[DB::%1::save] Missing field value for %2").arg(table, missing)));
            try {
                record->save();
                QFAIL("the creation went through");
            } catch (const DB::NotNullValidationError& error) {
                // The message carries the table name; the column comes in error.field, compared
                // next.
                QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("The field '%1' can not be null").arg(table));
                QCOMPARE(QString::fromUtf8(error.field), missing);
            }
        }
        // The failed save wrote no row.
        QCOMPARE(RecordTest::count(*m_database, table), 0LL);
        // The failure leaves the dirty state as the setters made it: dirty when any column was
        // set, clean when none was.
        QCOMPARE(record->dirty(), !set.isEmpty());

        // Runs only the setters not applied above, so that after this loop every column has a
        // value.
        for (const auto& setter : setters) {
            if (!set.contains(setter.first))
                setter.second(*record);
        }
        // The same object now inserts, which shows the failed attempt left it new.
        record->save();
        QCOMPARE(RecordTest::count(*m_database, table), 1LL);
        // A successful save clears the dirty bits.
        QVERIFY(!record->dirty());
    }

    // The filename is derived from the label ("Zulu" gives "zulu.qm"), so each language in a test
    // has its own filename.
    void addLanguage(int order, const QString& label)
    {
        auto language = Language::create();
        language->setFilename(label.toLower() + ".qm");
        language->setLabel(label);
        language->setOrder(order);
        language->save();
    }

private slots:
    // Turned on once for the whole run, so every StatementLog made later in a test can capture
    // statements.
    void initTestCase() { RecordTest::StatementLog::enable(); }

    void init()
    {
        // A new TestDatabase for each test function and each data row. The record classes use it
        // without being handed it.
        m_database = std::make_unique<TestSupport::TestDatabase>();
        // An invalid database stops the test with the database's own error text.
        QVERIFY2(m_database->isValid(), qPrintable(m_database->errorString()));
    }
    void cleanup() { m_database.reset(); }

    void missingColumnsInOrder_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("set");
        QTest::addColumn<QString>("missing");

        // With nothing set, the first column in the table's order is reported: Filename before
        // Label and Order.
        QTest::newRow("language, nothing set: the first") << "Language" << QStringList{} << "Filename";
        QTest::newRow("language, label and order") << "Language" << QStringList{"Label", "Order"} << "Filename";
        QTest::newRow("language, filename") << "Language" << QStringList{"Filename"} << "Label";
        // Order would read 0 either way. What decides is whether the setter ran, since after it
        // sets 0 the same record saves.
        QTest::newRow("language, order reads 0 but was never set")
            << "Language" << QStringList{"Filename", "Label"} << "Order";
        QTest::newRow("terminal, address reads 0 but was never set") << "CharTerminal" << QStringList{} << "Address";
        QTest::newRow("media, type needs no setting") << "ScreensaverMedia" << QStringList{"Type"} << "Filename";
        // "key" routes to checkMissing's primary-key branch, which expects a DB::BaseError with
        // the key's message instead of a NotNullValidationError.
        QTest::newRow("settings key, the key before the description") << "SettingsKeys" << QStringList{} << "key";
        QTest::newRow("settings key, description only") << "SettingsKeys" << QStringList{"Description"} << "key";
        // With the key set, Description is the column reported.
        QTest::newRow("settings key, key only") << "SettingsKeys" << QStringList{"Key"} << "Description";
    }

    void missingColumnsInOrder()
    {
        QFETCH(QString, table);
        QFETCH(QStringList, set);
        QFETCH(QString, missing);
        // The table name picks the record type. Any other name falls to SettingsKeys, so a new
        // table needs its own branch here.
        if (table == "Language")
            checkMissing<Language>("Language", languageSetters(), set, missing);
        else if (table == "CharTerminal")
            checkMissing<CharTerminal>("CharTerminal", terminalSetters(), set, missing);
        else if (table == "ScreensaverMedia")
            checkMissing<ScreensaverMedia>("ScreensaverMedia", mediaSetters(), set, missing);
        else
            checkMissing<SettingsKeys>("SettingsKeys", keySetters(), set, missing);
    }

    void uniqueViolationRollsTheSaveBack_data()
    {
        QTest::addColumn<QString>("table");
        // Each row names a table with a unique value: the Language Order, the CharTerminal Address
        // and the SettingsKeys Key.
        QTest::newRow("language order") << "Language";
        QTest::newRow("terminal address") << "CharTerminal";
        QTest::newRow("settings key") << "SettingsKeys";
    }

    // Inside an outer transaction: the failed insertion leaves the outer one
    // usable, the record new and dirty; a second attempt with a free value
    // goes in, and both outer rows stay after the commit.
    void uniqueViolationRollsTheSaveBack()
    {
        QFETCH(QString, table);
        // Registered once before the branches, because each branch has exactly one failing save,
        // which logs an SQL error for its table.
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral("^\\[DB::%1::save\\] SQL Error:").arg(table)));
        // The saves below run inside this transaction. A failed save that broke it would show in
        // the commit or in the final count.
        DB::Transaction outer("test_outer");
        if (table == "Language") {
            // Takes Order 1, so the clash below, also with Order 1, collides with it.
            addLanguage(1, "English");
            auto clash = Language::create();
            clash->setFilename("x.qm");
            clash->setLabel("X");
            clash->setOrder(1);
            QVERIFY_EXCEPTION_THROWN(clash->save(), DB::SqlQueryError);
            QVERIFY(clash->dirty());
            clash->setOrder(2);
            clash->save();
            // Id 2 shows the failed insertion did not use up an id: English has 1.
            QCOMPARE(clash->getId(), 2);
        } else if (table == "CharTerminal") {
            auto first = CharTerminal::create();
            first->setAddress(7);
            first->save();
            auto clash = CharTerminal::create();
            clash->setAddress(7);
            QVERIFY_EXCEPTION_THROWN(clash->save(), DB::SqlQueryError);
            QVERIFY(clash->dirty());
            clash->setAddress(8);
            clash->save();
            // The lookup through the Address index finds the retried row.
            QVERIFY(CharTerminal::getRecordViaIndexAddress(8));
        } else {
            auto first = SettingsKeys::create();
            first->setKey("a");
            first->setDescription("first");
            first->save();
            auto clash = SettingsKeys::create();
            clash->setKey("a");
            clash->setDescription("second");
            QVERIFY_EXCEPTION_THROWN(clash->save(), DB::SqlQueryError);
            QVERIFY(clash->dirty());
            clash->setKey("b"); // still new: the key may change
            clash->save();
        }
        outer.commit();
        // Two rows remain, the first saved one and the retried clash; the failed attempt left
        // none.
        QCOMPARE(RecordTest::count(*m_database, table), 2LL);
    }

    void insertOrIgnoreKeepsTheStoredSettingsKey()
    {
        auto first = SettingsKeys::create();
        first->setKey("k");
        first->setDescription("first");
        first->save();
        auto second = SettingsKeys::create();
        second->setKey("k");
        second->setDescription("second");
        // InsertOrIgnore skips the row because its key is already stored, and throws nothing.
        second->save(DB::SaveType::InsertOrIgnore);
        // The ignored insert still clears the dirty bits.
        QVERIFY(!second->dirty());
        // The stored row keeps its first description; the second one was dropped.
        QCOMPARE(SettingsKeys::findByPk("k")->getDescription(), QStringLiteral("first"));
        QVERIFY_EXCEPTION_THROWN(second->setKey("k"), DB::PrimaryKeyModifiedError); // counts as stored
    }

    void languagesInChooserOrderAndPaged_data()
    {
        QTest::addColumn<std::vector<DB::OrderByField>>("orderBy");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("offset");
        QTest::addColumn<std::vector<int>>("orders");

        // The chooser's order is Order descending.
        const std::vector<DB::OrderByField> descending{{"Order", DB::order::DESC}};
        // A limit of -1 means no limit.
        QTest::newRow("the chooser's order") << descending << -1 << 0 << std::vector<int>{3, 2, 1};
        QTest::newRow("no limit ignores the offset") << descending << -1 << 2 << std::vector<int>{3, 2, 1};
        // The orders descend as 3, 2, 1; skipping one row and taking one gives 2.
        QTest::newRow("a page") << descending << 1 << 1 << std::vector<int>{2};
        QTest::newRow("limit 0 gives nothing") << descending << 0 << 0 << std::vector<int>{};
        // An offset of 3 skips all three rows.
        QTest::newRow("a page beyond the end") << descending << 5 << 3 << std::vector<int>{};
        // The labels sort Castellano (3), English (1), Zulu (2), giving 3, 1, 2. Id only breaks
        // ties, and there are none.
        QTest::newRow("label, then id")
            << std::vector<DB::OrderByField>{{"Label", DB::order::ASC}, {"Id", DB::order::DESC}} << -1 << 0
            << std::vector<int>{3, 1, 2};
    }

    void languagesInChooserOrderAndPaged()
    {
        QFETCH(std::vector<DB::OrderByField>, orderBy);
        QFETCH(int, limit);
        QFETCH(int, offset);
        QFETCH(std::vector<int>, orders);
        // Inserted so that the ids (1 Zulu, 2 English, 3 Castellano) differ both from the orders
        // and from the label order.
        addLanguage(2, "Zulu");
        addLanguage(1, "English");
        addLanguage(3, "Castellano");
        QCOMPARE(languageOrders(orderBy, limit, offset), orders);

        // The second form of getAll returns a result to pull records from one at a time. Both
        // forms must agree.
        auto result = Language::getAll(orderBy, limit, offset);
        std::vector<int> fromResult;
        // next() returns a null pointer once the rows are used up, which ends the loop.
        while (auto language = result.next())
            fromResult.push_back(language->getOrder());
        QCOMPARE(fromResult, orders);
    }

    void orderByNamesAColumnExactly()
    {
        addLanguage(1, "English");
        RecordTest::StatementLog log;
        // Column names in orderBy are matched exactly, so the lower-case "order" is refused.
        QVERIFY_EXCEPTION_THROWN(languageOrders({{"order", DB::order::DESC}}, -1, 0), DB::BaseError);
        // The name is rejected before any statement runs; only the log line below is recorded.
        QVERIFY(log.statements().isEmpty());
        QCOMPARE(log.others(), QStringList{"[DB::Language::getAll] Invalid Order By Field: order"});

        auto media = ScreensaverMedia::create();
        media->setFilename("a.png");
        media->setType(DB::MediaType::Image);
        media->save();
        auto video = ScreensaverMedia::create();
        video->setFilename("b.mp4");
        video->setType(DB::MediaType::Video);
        video->save();
        std::vector<QString> names;
        // Type DESC puts the Image row before the Video row. The Id term would only break ties.
        ScreensaverMedia::getAll([&](std::unique_ptr<ScreensaverMedia> m) { names.push_back(m->getFilename()); },
                                 {{"Type", DB::order::DESC}, {"Id", DB::order::ASC}}, -1, 0);
        QCOMPARE(names, (std::vector<QString>{"a.png", "b.mp4"}));
        // With no condition, the SELECT still carries WHERE 1=1, and each ordering column is
        // quoted with backticks.
        QVERIFY(log.matching("SELECT").last().endsWith("WHERE 1=1 ORDER BY `Type` DESC, `Id` ASC"));
    }

    void emptyTables()
    {
        // On empty tables the count is 0 and the lookups return null pointers rather than
        // throwing.
        QCOMPARE(Language::getRecordsCount(), 0LL);
        QVERIFY(!Language::findNext());
        QVERIFY(!CharTerminal::getRecordViaIndexAddress(1));
        QVERIFY(!SettingsKeys::findByPk(QStringLiteral("none")));
        int calls = 0;
        // getAll with only a callback uses its default ordering and paging. On an empty table the
        // callback never runs.
        ScreensaverMedia::getAll([&](std::unique_ptr<ScreensaverMedia>) { ++calls; });
        QCOMPARE(calls, 0);
        QTest::ignoreMessage(QtCriticalMsg,
                             "[DB::SettingsKeys::getMinimumPk] SQL returned 0 rows, 1 row was expected");
        // getMinimumPk needs exactly one row, so on an empty table it logs and throws instead of
        // returning a value.
        QVERIFY_EXCEPTION_THROWN(SettingsKeys::getMinimumPk(), DB::SqlQueryError);
    }

    void mediaTypeZeroHasNoJsonName()
    {
        auto media = ScreensaverMedia::create();
        media->setFilename("a.png");
        // Type is never set, yet the save succeeds and the type reads back as 0.
        media->save();
        auto loaded = ScreensaverMedia::findByPk(media->getId());
        QCOMPARE(static_cast<int>(loaded->getType()), 0);
        // Type 0 has no JSON name, so serialising the whole record throws.
        QVERIFY_EXCEPTION_THROWN(loaded->getPropertiesAsJson(), std::invalid_argument);
        // The value 3 is rejected, and the rejected setter leaves the record clean.
        QVERIFY_EXCEPTION_THROWN(loaded->setType(static_cast<DB::MediaType>(3)), DB::BaseError);
        QVERIFY(!loaded->dirty());

        // JSON gives the type by name. The Id in the object is not applied to a stored record.
        loaded->setPropertiesFromJson(QJsonObject{{"Type", "Video"}, {"Id", 40}});
        QCOMPARE(loaded->getId(), media->getId()); // a stored record keeps its key
        loaded->save();
        // The JSON form holds Id, Filename and Type, with the type given by name.
        QCOMPARE(ScreensaverMedia::findByPk(media->getId())->getPropertiesAsJson(),
                 (QJsonObject{{"Id", media->getId()}, {"Filename", "a.png"}, {"Type", "Video"}}));
        // Type names are matched exactly, so "video" in lower case is refused, and a number is not
        // taken for a name.
        QVERIFY_EXCEPTION_THROWN(loaded->setTypeFromJson("video"), std::invalid_argument);
        QVERIFY_EXCEPTION_THROWN(loaded->setTypeFromJson(1), std::invalid_argument);
        // A JSON null for the not-null Filename is refused.
        QVERIFY_EXCEPTION_THROWN(loaded->setFilenameFromJson(QJsonValue()), DB::NotNullPropertyError);
    }

    void settingsKeyNullsAndEmptyTexts()
    {
        auto key = SettingsKeys::create();
        // The empty text is a valid key, unlike a null one, which setKey refuses below.
        key->setKey("");
        key->setDescription("the empty key");
        key->save();
        auto loaded = SettingsKeys::findByPk(QString(""));
        QVERIFY(loaded);
        // The unset optional columns Default and Units come out as JSON null.
        QCOMPARE(loaded->getPropertiesAsJson(), (QJsonObject{{"Key", ""},
                                                              {"Default", QJsonValue()},
                                                              {"Units", QJsonValue()},
                                                              {"Description", "the empty key"}}));
        loaded->setDefault(QString());
        // Setting null onto a column that is already NULL marks nothing.
        QVERIFY(!loaded->dirty()); // null onto NULL
        // The empty text differs from NULL, so this marks Default dirty.
        loaded->setDefault(QString(""));
        QVERIFY(loaded->dirtyDefault());
        loaded->save();
        // 0 means the stored Default is the empty text, not NULL.
        QCOMPARE(m_database->scalar("SELECT `Default` IS NULL FROM SettingsKeys").toInt(), 0);

        QVERIFY_EXCEPTION_THROWN(SettingsKeys::create()->setKey(QString()), DB::NotNullPropertyError);
        // The key of a stored record cannot be set, even to the value it already holds.
        QVERIFY_EXCEPTION_THROWN(loaded->setKey(""), DB::PrimaryKeyModifiedError);
        // A null Key in the JSON finds nothing, while an object without Key throws.
        QVERIFY(!SettingsKeys::findByPk(QJsonObject{{"Key", QJsonValue()}}));
        QVERIFY_EXCEPTION_THROWN(SettingsKeys::findByPk(QJsonObject{}), std::invalid_argument);
        // A JSON number is refused for Units.
        QVERIFY_EXCEPTION_THROWN(loaded->setUnitsFromJson(5), std::invalid_argument);
    }

    void settingsKeysWalkInTextOrder()
    {
        // Inserted out of order, so that the minimum, the maximum and the next key must come from
        // sorting by key text.
        for (const char* name : {"b", "d", "a"}) {
            auto key = SettingsKeys::create();
            key->setKey(name);
            key->setDescription("x");
            key->save();
        }
        QCOMPARE(SettingsKeys::getMinimumPk().Key, QStringLiteral("a"));
        QCOMPARE(SettingsKeys::getMaximumPk().Key, QStringLiteral("d"));
        // findNextByPk returns the first key above the given one, which need not be stored itself:
        // "c" leads to "d".
        QCOMPARE(SettingsKeys::findNextByPk(QStringLiteral("c"))->getKey(), QStringLiteral("d"));
        // Nothing follows the largest key.
        QVERIFY(!SettingsKeys::findNextByPk(QStringLiteral("d")));
    }

    void numbersFromJsonAreTruncated()
    {
        auto terminal = CharTerminal::create();
        // JSON numbers are truncated toward zero, 4.9 to 4 and 7.8 to 7. On this new record the Id
        // is applied, unlike on the stored media record.
        terminal->setPropertiesFromJson(QJsonObject{{"Id", 4.9}, {"Address", 7.8}});
        QCOMPARE(terminal->getId(), 4);
        QCOMPARE(terminal->getAddress(), 7);
        // Neither the text "7" nor null is converted into an address.
        QVERIFY_EXCEPTION_THROWN(terminal->setAddressFromJson("7"), std::invalid_argument);
        QVERIFY_EXCEPTION_THROWN(terminal->setAddressFromJson(QJsonValue()), std::invalid_argument);

        auto language = Language::create();
        language->setPropertiesFromJson(QJsonObject{{"Order", 2.9}});
        QCOMPARE(language->getOrder(), 2);
        // Properties absent from the object are left alone and are not marked dirty.
        QVERIFY(!language->dirtyFilename());
        // The whole-object form refuses a null for a not-null column, as the single setters do.
        QVERIFY_EXCEPTION_THROWN(language->setPropertiesFromJson(QJsonObject{{"Filename", QJsonValue()}}),
                                 DB::NotNullPropertyError);
    }

    void updateWritesTheChangedColumnOnly()
    {
        addLanguage(1, "English");
        auto language = Language::findByPk(1);
        // Setting the value the record already holds marks nothing dirty.
        language->setLabel("English");
        RecordTest::StatementLog log;
        language->save(); // nothing changed: no statement at all
        QVERIFY(log.statements().isEmpty());
        language->setOrder(5);
        language->save();
        // Only the changed column is written, with its value inline, and the row is picked by Id.
        QCOMPARE(log.matching("UPDATE"), QStringList{"UPDATE `Language` SET `Order` = 5 WHERE `Id` = 1"});

        language->remove();
        language->remove(); // deletes nothing, fails nothing
        // Each remove issues its DELETE, even when the row is already gone.
        QCOMPARE(log.matching("DELETE").size(), 2);
    }

    void builderTexts()
    {
        // The full select lists every column qualified by its table.
        QCOMPARE(DB::LanguageQueryBuilder().to_sql(),
                 std::string("SELECT `Language`.`Id`, `Language`.`Filename`, `Language`.`Label`, `Language`.`Order` "
                             "FROM `Language`"));
        // The boolean first argument negates the test: false writes =, true turns IN into NOT IN.
        // The conditions are joined with "and", and Image is written as 2.
        QCOMPARE(DB::ScreensaverMediaQueryBuilder()
                     .where_eq(false, ScreensaverMedia::Field::Type, QVariant::fromValue(DB::MediaType::Image))
                     .where_in(true, ScreensaverMedia::Field::Id, {})
                     .to_from_where_order_sql(),
                 std::string(" FROM `ScreensaverMedia` WHERE `ScreensaverMedia`.`Type` = 2 and "
                             "`ScreensaverMedia`.`Id` NOT IN ()"));
        // A null value for where_eq is refused rather than written.
        QVERIFY_EXCEPTION_THROWN(DB::ScreensaverMediaQueryBuilder().where_eq(false, ScreensaverMedia::Field::Type,
                                                                             QVariant()),
                                 std::invalid_argument);
        // Text values are put in single quotes with any embedded quote doubled, so it's becomes
        // 'it''s'.
        QCOMPARE(DB::SettingsKeysQueryBuilder()
                     .where_eq(true, SettingsKeys::Field::Key, QString("it's"))
                     .order(SettingsKeys::Field::Description, DB::order::DESC)
                     .to_from_where_order_sql(),
                 std::string(" FROM `SettingsKeys` WHERE `SettingsKeys`.`Key` != 'it''s' ORDER BY "
                             "`SettingsKeys`.`Description` DESC"));
        // where_greater_eq writes >= with the number inline, and limit appends LIMIT after the
        // conditions.
        QCOMPARE(DB::CharTerminalQueryBuilder()
                     .where_greater_eq(CharTerminal::Field::Address, 3)
                     .where_is_null(false, static_cast<CharTerminal::Field>(2))
                     .limit(4)
                     .to_from_where_order_sql(),
                 std::string(" FROM `CharTerminal` WHERE `CharTerminal`.`Address` >= 3 LIMIT 4"));
    }

private:
    // Owned by the test object, rebuilt in init and released in cleanup.
    std::unique_ptr<TestSupport::TestDatabase> m_database;
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(tst_ConfigRecords)
#include "tst_configrecords.moc"
