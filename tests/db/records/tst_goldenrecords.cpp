// The inheritance pattern of the generator, run on the golden tables: an
// abstract root (Item, soft delete) with one described kind (BookItem) and
// one that this build does not know (kind 2). The door assignment follows
// the same generated code once its parcel kind is described.

#include "recordtestsupport.h"

#include "db/errors.h"
#include "db/records/bookitem.h"
#include "db/records/item.h"
#include "db/records/shelf.h"
#include "db/records/shelfbook.h"
#include "db/transaction.h"

#include <QJsonObject>
#include <QtTest>

#include <algorithm>
#include <memory>

using DB::BookItem;
using DB::Item;
using ItemField = DB::Item::Field;

// Each test gets its own database in init() and drops it in cleanup(), so no row reaches the next
// test; callbacks registered inside tests are static and stay for the rest of the run.
class TestGoldenRecords : public QObject
{
    Q_OBJECT

private:
    // Stores a BookItem with both required columns, ShelfId and Title, set and returns the key
    // that save() gave it; missingColumnsNameTheKind shows that leaving either out throws instead.
    int addBook(const QString& title, int shelf = 1)
    {
        auto book = BookItem::create();
        book->setShelfId(shelf);
        book->setTitle(title);
        book->save();
        return book->getId();
    }

private slots:
    void init()
    {
        // A fresh database from the golden schema file for every test; if it is not valid, the
        // test stops with the database's own error text.
        m_database = std::make_unique<TestSupport::TestDatabase>(QStringLiteral(LOCKER_GOLDEN_SCHEMA_FILE));
        QVERIFY2(m_database->isValid(), qPrintable(m_database->errorString()));
        // Item's commit records are kept across tests, so they are emptied here;
        // hardRemovalDeletesBothRows reads the last one and must see only its own removal's.
        RecordTest::afterCommits<Item>().clear();
    }
    void cleanup() { m_database.reset(); }

    // A new BookItem has its Type set from the start yet counts as clean; its JSON names the kind
    // by text and leaves out RefItemId, the column that joins the kind's row to the root's.
    void newKindCarriesItsType()
    {
        auto book = BookItem::create();
        QCOMPARE(book->getType(), DB::ItemKind::BookItem);
        QVERIFY(!book->dirty());
        QCOMPARE(book->getPropertiesAsJson().value("Type").toString(), QStringLiteral("BookItem"));
        QVERIFY(!book->getPropertiesAsJson().contains("RefItemId"));
    }

    void saveWritesBothRowsAndLoadsAsTheKind()
    {
        // One second earlier, so a creation time stored without its fraction of a second still
        // compares as not earlier than the start.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        const int id = addBook("Dune");
        // One save gives one row in the root table and one in the kind's.
        QCOMPARE(RecordTest::count(*m_database, "Item"), 1LL);
        QCOMPARE(RecordTest::count(*m_database, "BookItem"), 1LL);
        // Loading through the root hands back an object of the kind, as the qobject_cast shows.
        auto loaded = Item::findByPk(id);
        QVERIFY(loaded);
        auto* book = qobject_cast<BookItem*>(loaded.get());
        QVERIFY(book);
        QCOMPARE(book->getTitle(), QStringLiteral("Dune"));
        QVERIFY(book->getCreatedAt() >= before);
        QVERIFY(!book->dirty());

        // A change to the kind's own column, saved and then read back through the root loader.
        book->setTitle("Dune Messiah");
        book->save();
        auto again = Item::findByPk(id);
        QCOMPARE(static_cast<BookItem*>(again.get())->getTitle(), QStringLiteral("Dune Messiah"));
        QVERIFY(again->getUpdatedAt() >= again->getCreatedAt());
    }

    void missingColumnsNameTheKind()
    {
        auto book = BookItem::create();
        book->setTitle("x");
        // ignoreMessage expects this critical log line and keeps it out of the output; the log
        // names the column, while the exception below names the kind.
        QTest::ignoreMessage(QtCriticalMsg, "[DB::BookItem::save] Missing field value for ShelfId");
        try {
            book->save();
            QFAIL("saved");
        } catch (const DB::NotNullValidationError& error) {
            // The exception text holds 'BookItem', not 'ShelfId'; the column appears only in the
            // log line.
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("The field 'BookItem' can not be null"));
        }
        auto untitled = BookItem::create();
        untitled->setShelfId(1);
        QTest::ignoreMessage(QtCriticalMsg, "[DB::BookItem::save] Missing field value for Title");
        // Title lives in the kind's table, yet a missing Title is also caught before any write, as
        // the root count of zero shows.
        QVERIFY_EXCEPTION_THROWN(untitled->save(), DB::NotNullValidationError);
        QCOMPARE(RecordTest::count(*m_database, "Item"), 0LL);
    }

    // A soft removal hides the row from every lookup made without IncludeDeleted, while the key
    // range and the flagged lookups still see it.
    void softRemovalHidesTheRow()
    {
        const int id = addBook("a");
        const int live = addBook("b");
        auto book = Item::findByPk(id);
        // remove() without a mode is soft: the row stays, with IsDeleted set and a DeletedAt time.
        book->remove();
        QVERIFY(!Item::findByPk(id));
        auto deleted = Item::findByPk(id, DB::Flag::IncludeDeleted);
        QVERIFY(deleted);
        QVERIFY(deleted->getIsDeleted());
        QVERIFY(!deleted->getDeletedAt().isNull());
        // With one of two rows removed the count is 1, the first row found is the live one, and
        // nothing follows live, whose key is the higher one.
        QCOMPARE(Item::getRecordsCount(), 1LL);
        QCOMPARE(Item::findNext()->getId(), live);
        QVERIFY(!Item::findNextByPk(live));
        // The minimum key is still the removed row's: the key range does not skip soft-deleted
        // rows.
        QCOMPARE(Item::getMinimumPk().Id, id);
        // Both shelf lookups skip the removed row and return the live one.
        QCOMPARE(Item::getRecordViaIndexShelf(1)->getId(), live);
        QCOMPARE(Item::findByShelf(DB::ShelfPk(1))->getId(), live);

        int rows = 0;
        // With the flag the association cursor yields both rows; getAll without it reports one.
        auto all = Item::getAllViaShelfAssociation(1, DB::Flag::IncludeDeleted);
        while (all.next())
            ++rows;
        QCOMPARE(rows, 2);
        rows = 0;
        Item::getAll([&](std::unique_ptr<Item>) { ++rows; });
        QCOMPARE(rows, 1);

        // The parent's reverse accessor leaves the removed row out unless asked for it.
        auto shelf = DB::Shelf::create();
        // Only the key is set and the shelf is never saved; the reverse accessor lists the items
        // by that key alone.
        shelf->setId(1);
        QList<int> seen;
        shelf->getAllItemViaShelf([&](std::unique_ptr<Item> item) { seen << item->getId(); });
        QCOMPARE(seen, QList<int>{live});
        seen.clear();
        shelf->getAllItemViaShelf([&](std::unique_ptr<Item> item) { seen << item->getId(); },
                                  DB::Flag::IncludeDeleted);
        // Sorted because the order of the flagged list is not part of what is checked.
        std::sort(seen.begin(), seen.end());
        QCOMPARE(seen, (QList<int>{id, live}));

        // With the flag the index finder finds a soft-deleted row too.
        const int alone = addBook("alone", 2);
        // Shelf 2 holds only a removed row, so the index finder returns nothing unless the flag
        // admits it.
        Item::findByPk(alone)->remove();
        QVERIFY(!Item::getRecordViaIndexShelf(2));
        auto found = Item::getRecordViaIndexShelf(2, DB::Flag::IncludeDeleted);
        QVERIFY(found);
        QCOMPARE(found->getId(), alone);
    }

    void builderPutsTheSoftConditionFirst()
    {
        const std::string select =
            "SELECT `Item`.`Id`, `Item`.`Type`, `Item`.`ShelfId`, `Item`.`IsDeleted`, `Item`.`CreatedAt`, "
            "`Item`.`UpdatedAt`, `Item`.`DeletedAt`, `BookItem`.`RefItemId`, `BookItem`.`Title` FROM `Item` "
            "LEFT JOIN `BookItem` ON `BookItem`.`RefItemId` = `Item`.`Id`";
        // The soft condition comes first, then the type filter listing only kind 1, the one
        // described kind, then the caller's condition; false means the condition is not negated.
        QCOMPARE(DB::ItemQueryBuilder().where_eq(false, ItemField::ShelfId, 4).to_sql(),
                 select + " WHERE `Item`.`IsDeleted` = 0 and `Item`.`Type` in (1) and `Item`.`ShelfId` = 4");
        // include_deleted(true) drops the IsDeleted condition but keeps the type filter.
        QCOMPARE(DB::ItemQueryBuilder().include_deleted(true).to_sql(),
                 select + " WHERE `Item`.`Type` in (1)");
        // The later include_deleted(false) wins over the earlier IncludeDeleted flag and brings
        // the condition back.
        QCOMPARE(DB::ItemQueryBuilder().flags(DB::Flag::IncludeDeleted).include_deleted(false).to_sql(),
                 select + " WHERE `Item`.`IsDeleted` = 0 and `Item`.`Type` in (1)");
    }

    void cleanUpSelectsOldSoftDeletedRows()
    {
        // The database manager's clean-up of soft-deleted assignments, on the
        // golden root: IsDeleted true and DeletedAt before the cut-off.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Four books: one to age past the cut-off, one within it, one left live and one flagged as
        // removed with no DeletedAt.
        const int old = addBook("old");
        const int recent = addBook("recent");
        const int live = addBook("live");
        const int neverDated = addBook("flagged only");
        // Written straight to the table so that DeletedAt can lie 31 and 29 days back, in the ISO
        // form ending in Z that the builders use for time literals.
        m_database->exec(QStringLiteral("UPDATE Item SET IsDeleted = 1, DeletedAt = '%1' WHERE Id = %2")
                             .arg(now.addDays(-31).toString("yyyy-MM-ddThh:mm:ssZ"))
                             .arg(old));
        m_database->exec(QStringLiteral("UPDATE Item SET IsDeleted = 1, DeletedAt = '%1' WHERE Id = %2")
                             .arg(now.addDays(-29).toString("yyyy-MM-ddThh:mm:ssZ"))
                             .arg(recent));
        // Only the flag is set. DeletedAt stays NULL, which no SQL less-than comparison matches,
        // so this row survives the clean-up.
        m_database->exec(QStringLiteral("UPDATE Item SET IsDeleted = 1 WHERE Id = %1").arg(neverDated));

        // include_deleted(true) is needed: otherwise the builder's own IsDeleted = 0 would
        // contradict IsDeleted = true and select nothing. With a cut-off of 30 days, the
        // 31-day-old row qualifies and the 29-day-old one does not.
        auto result = DB::ItemQueryBuilder()
                          .where_eq(false, ItemField::IsDeleted, true)
                          .where_less_than(ItemField::DeletedAt, now.addDays(-30))
                          .include_deleted(true)
                          .exec();
        // Each selected row is removed for good, its root row and its kind row alike.
        while (auto item = result.next())
            item->remove(DB::RemoveMode::HARD);
        QVERIFY(!Item::findByPk(old, DB::Flag::IncludeDeleted));
        QVERIFY(Item::findByPk(recent, DB::Flag::IncludeDeleted));
        QVERIFY(Item::findByPk(live));
        QVERIFY(Item::findByPk(neverDated, DB::Flag::IncludeDeleted));
        // Three kind rows are left: only the 31-day-old book's row is gone.
        QCOMPARE(RecordTest::count(*m_database, "BookItem"), 3LL);
    }

    void rowsOfUnknownKinds()
    {
        // Kind 2 is listed but not described: this build cannot read it, so
        // its rows are invisible, like those of a kind not listed at all.
        m_database->exec("INSERT INTO Item (Id, Type, ShelfId, IsDeleted, CreatedAt, UpdatedAt) "
                         "VALUES (50, 2, 1, 0, '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z')");
        // Row 50 of the unknown kind sits on shelf 1. The key lookup and the relation finder
        // return nothing, the index finder throws instead of skipping it, and the count still
        // includes it: 1, with no other row stored.
        QVERIFY(!Item::findByPk(50));
        QVERIFY_EXCEPTION_THROWN(Item::getRecordViaIndexShelf(1), DB::BaseError);
        QVERIFY(!Item::findByShelf(DB::ShelfPk(1)));
        QCOMPARE(Item::getRecordsCount(), 1LL);

        // A row of a described kind without its kind's row cannot be built.
        m_database->exec("INSERT INTO Item (Id, Type, ShelfId, IsDeleted, CreatedAt, UpdatedAt) "
                         "VALUES (51, 1, 2, 0, '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z')");
        // Row 51 claims kind 1 but has no BookItem row; the key lookup and the full walk both log
        // this message and throw rather than return a partial object.
        QTest::ignoreMessage(QtCriticalMsg, "[DB::Item::findByPk] Error, found unknown concrete instance");
        QVERIFY_EXCEPTION_THROWN(Item::findByPk(51), DB::BaseError);
        QTest::ignoreMessage(QtCriticalMsg, "[DB::Item::getAll] Error, found unknown concrete instance");
        QVERIFY_EXCEPTION_THROWN(Item::getAll([](std::unique_ptr<Item>) {}), DB::BaseError);
    }

    void factories()
    {
        // createFromJson picks the kind by its Type text.
        auto made = Item::createFromJson(QJsonObject{{"Type", "BookItem"}});
        QVERIFY(qobject_cast<BookItem*>(made.get()));
        try {
            // The name match is case-sensitive.
            Item::createFromJson(QJsonObject{{"Type", "bookitem"}});
            QFAIL("lower case accepted");
        } catch (const DB::BaseError& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Unknown Type 'bookitem'"));
        }
        try {
            // A Type that is not a string gives an empty name in the message.
            Item::createFromJsonTypeField(QJsonValue(1));
            QFAIL("number accepted");
        } catch (const DB::BaseError& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Unknown Type ''"));
        }
        // setPropertiesFromJson leaves the Type as it is and takes the other columns.
        made->setPropertiesFromJson(QJsonObject{{"Type", "ToolItem"}, {"ShelfId", 3}, {"Title", "t"}});
        QCOMPARE(made->getType(), DB::ItemKind::BookItem);
        QCOMPARE(made->getShelfId(), 3);
    }

    void commitCallbacksRunOwnThenRoot()
    {
        // Static because the capture-free lambdas below append to it long after this call, for the
        // rest of the run.
        static std::vector<QString> order;
        // An immediately run lambda behind a static: registration happens once, even if this test
        // runs again, so no callback is added twice.
        static const bool registered = [] {
            BookItem::add_callback_after_commit(
                [](const BookItem::CommitCallbackInfo&) { order.push_back("own"); });
            Item::add_callback_after_commit([](const Item::CommitCallbackInfo&) { order.push_back("root"); });
            BookItem::add_callback_before_save([](DB::ObjectView<BookItem>) { order.push_back("own save"); });
            Item::add_callback_before_save([](DB::ObjectView<Item>) { order.push_back("root save"); });
            return true;
        }();
        Q_UNUSED(registered);
        order.clear();
        addBook("x");
        // Save callbacks run the root's first, then the kind's; commit callbacks run the kind's
        // first, then the root's.
        QCOMPARE(order, (std::vector<QString>{"root save", "own save", "own", "root"}));
    }

    void rollbackRestoresBothMasks()
    {
        auto book = BookItem::create();
        book->setShelfId(1);
        book->setTitle("t");
        {
            // The transaction ends without a commit, so its destructor rolls the insert back.
            DB::Transaction outer("test_outer");
            book->save();
            QVERIFY(!book->dirty());
        }
        // After the rollback the record is dirty again in the kind's column and in the root's, so
        // the next save writes both.
        QVERIFY(book->dirtyTitle());
        QVERIFY(book->dirtyShelfId());
        QCOMPARE(RecordTest::count(*m_database, "Item"), 0LL);
        // The restored bits let this save store the record.
        book->save();
        QCOMPARE(RecordTest::count(*m_database, "BookItem"), 1LL);
    }

    void kindFindersJoinOnlyTheirTable()
    {
        // Titles run against key order, so the title sort below cannot pass by key order alone.
        const int a = addBook("b-title", 1);
        const int b = addBook("a-title", 2);
        const int gone = addBook("c-title", 1);
        // BookItem's finders skip the removed row as the root's do; the flag reaches it, and a
        // JSON object also serves as the key.
        BookItem::findByPk(gone)->remove();
        QVERIFY(!BookItem::findByPk(gone));
        QCOMPARE(BookItem::findByPk(gone, DB::Flag::IncludeDeleted)->getTitle(), QStringLiteral("c-title"));
        QCOMPARE(BookItem::findByPk(QJsonObject{{"Id", a}})->getTitle(), QStringLiteral("b-title"));
        QCOMPARE(BookItem::getRecordsCount(), 2LL);
        // The maximum key is the removed row's, just as the root's minimum was.
        QCOMPARE(BookItem::getMaximumPk().Id, gone);
        // b follows a; nothing follows b, because the only later key belongs to the removed row.
        QCOMPARE(BookItem::findNextByPk(a)->getId(), b);
        QVERIFY(!BookItem::findNextByPk(b));
        QCOMPARE(BookItem::findByShelf(DB::ShelfPk(2))->getId(), b);
        QVERIFY(!BookItem::findByShelf(DB::ShelfPk(3)));

        std::vector<QString> titles;
        // Ordered by Title ascending, with the flag, so all three rows come back in title order.
        BookItem::getAll([&](std::unique_ptr<BookItem> book) { titles.push_back(book->getTitle()); },
                         {{"Title", DB::order::ASC}}, -1, 0, DB::Flag::IncludeDeleted);
        QCOMPARE(titles, (std::vector<QString>{"a-title", "b-title", "c-title"}));

        // The kind's builder uses INNER JOIN where the root's uses LEFT JOIN, so a root row
        // without a BookItem row cannot appear.
        DB::BookItemQueryBuilder builder;
        builder.where_eq(false, BookItem::Field::Title, "a-title");
        QCOMPARE(QString::fromStdString(builder.to_sql()),
                 QStringLiteral(
                     "SELECT `Item`.`Id`, `Item`.`Type`, `Item`.`ShelfId`, `Item`.`IsDeleted`, "
                     "`Item`.`CreatedAt`, `Item`.`UpdatedAt`, `Item`.`DeletedAt`, `BookItem`.`RefItemId`, "
                     "`BookItem`.`Title` FROM `Item` INNER JOIN `BookItem` ON `BookItem`.`RefItemId` = "
                     "`Item`.`Id` WHERE `Item`.`IsDeleted` = 0 and `Item`.`Type` in (1) and "
                     "`BookItem`.`Title` = 'a-title'"));
        QCOMPARE(builder.exec().next()->getId(), b);
        int onShelf1 = 0;
        // Without the flag, shelf 1 holds only book a; the removed one is left out.
        auto result = BookItem::getAllViaShelfAssociation(1);
        while (result.next())
            ++onShelf1;
        QCOMPARE(onShelf1, 1);
    }

    void hardRemovalDeletesBothRows()
    {
        const int id = addBook("gone");
        // A hard removal through the root object deletes the kind's row too, and the last commit
        // record is marked removed.
        Item::findByPk(id)->remove(DB::RemoveMode::HARD);
        QCOMPARE(RecordTest::count(*m_database, "Item"), 0LL);
        QCOMPARE(RecordTest::count(*m_database, "BookItem"), 0LL);
        QVERIFY(RecordTest::afterCommits<Item>().back().removed);
    }

    // A parent's hard removal walks its dependants kind after kind: the books
    // through the alias accessor, then the items (soft-deleted ones too)
    // through the items' association cursor; another shelf's rows stay.
    void hardRemovalCascadesByRank()
    {
        // Label and kind are set before saving; the generated key is then used for all the rows
        // below.
        auto shelf = DB::Shelf::create();
        shelf->setLabel("top");
        shelf->setKind(DB::ShelfKind::Open);
        shelf->save();
        const int id = shelf->getId();
        for (const char* isbn : {"1", "2"}) {
            auto book = DB::ShelfBook::create();
            book->setShelfId(id);
            book->setIsbn(isbn);
            book->save();
        }
        addBook("live", id);
        const int deleted = addBook("soft-deleted", id);
        Item::findByPk(deleted)->remove();
        // On the next shelf key, outside the cascade; its rows must survive.
        const int elsewhere = addBook("elsewhere", id + 1);

        int books = 0;
        // The alias accessor reaches both ShelfBooks before the removal.
        shelf->getAllBooks([&books](std::unique_ptr<DB::ShelfBook>) { ++books; });
        QCOMPARE(books, 2);

        // The dependants go kind after kind, by rank: the shelf's books, then its items.
        static QStringList* removals = nullptr;
        // Registered once for the rest of the run. The static pointer is set only around the
        // removal below, so removals in other tests record nothing.
        static const bool registered = [] {
            DB::ShelfBook::add_callback_before_remove(
                [](DB::ObjectView<const DB::ShelfBook>, DB::RemoveMode, QDateTime) {
                    if (removals)
                        *removals << QStringLiteral("ShelfBook");
                });
            Item::add_callback_before_remove([](DB::ObjectView<const Item>, DB::RemoveMode, QDateTime) {
                if (removals)
                    *removals << QStringLiteral("Item");
            });
            return true;
        }();
        Q_UNUSED(registered);
        QStringList order;
        removals = &order;
        shelf->remove(DB::RemoveMode::HARD);
        removals = nullptr;
        // Both ShelfBooks go before any item, and both items go, the soft-deleted one too.
        QCOMPARE(order, (QStringList{"ShelfBook", "ShelfBook", "Item", "Item"}));
        QCOMPARE(RecordTest::count(*m_database, "Shelf"), 0LL);
        QCOMPARE(RecordTest::count(*m_database, "ShelfBook"), 0LL);
        // Only the other shelf's item is left, in both of its tables.
        QCOMPARE(RecordTest::count(*m_database, "Item"), 1LL);
        QCOMPARE(RecordTest::count(*m_database, "BookItem"), 1LL);
        QVERIFY(Item::findByPk(elsewhere));
    }

private:
    // The running test's database, created in init() and reset in cleanup().
    std::unique_ptr<TestSupport::TestDatabase> m_database;
};

// Runs the tests with a QCoreApplication, without a GUI application.
QTEST_GUILESS_MAIN(TestGoldenRecords)
#include "tst_goldenrecords.moc"
