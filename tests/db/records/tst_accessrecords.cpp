// The access record and its three PIN kinds on a database made from the
// generated schema: records from the master's JSON, the class a row loads
// as, finders by number and hash, saving and removing over two tables, the
// callbacks of both levels and the query builders' texts.

#include "recordtestsupport.h"

#include "db/errors.h"
#include "db/guards.h"
#include "db/records/access.h"
#include "db/records/lockermaintenancepin.h"
#include "db/records/lockersecuritypin.h"
#include "db/records/lockertransporterpin.h"
#include "db/transaction.h"

#include <QJsonObject>
#include <QtTest>

#include <functional>
#include <memory>

using DB::Access;
using DB::LockerMaintenancePin;
using DB::LockerSecurityPin;
using DB::LockerTransporterPin;

namespace {

// Transporter PIN as the master sends it. It has Id 11 and a Number column, which only this kind
// has. Its UpdatedAt differs from its CreatedAt, so the JSON round trip also checks that the two
// dates stay apart.
const QJsonObject kTransporter{{"Id", 11},
                               {"Type", "LockerTransporterPin"},
                               {"UserId", 7},
                               {"CreatedAt", "2024-03-05 07:08:09"},
                               {"UpdatedAt", "2024-03-06 10:00:00"},
                               {"Number", "C-100"},
                               {"Value", "$2b$10$transporter"}};
// Security PIN with Id 12 and UserId 8. It carries only the shared columns and Value.
const QJsonObject kSecurity{{"Id", 12},
                            {"Type", "LockerSecurityPin"},
                            {"UserId", 8},
                            {"CreatedAt", "2024-03-05 07:08:09"},
                            {"UpdatedAt", "2024-03-05 07:08:09"},
                            {"Value", "$2b$10$security"}};
// Maintenance PIN with Id 13 and UserId 9. With the other two records, the ids 11, 12 and 13 give
// the tests a known key order for ordering and paging.
const QJsonObject kMaintenance{{"Id", 13},
                               {"Type", "LockerMaintenancePin"},
                               {"UserId", 9},
                               {"CreatedAt", "2023-12-31 23:59:59"},
                               {"UpdatedAt", "2024-01-01 00:00:00"},
                               {"Value", "$2b$10$maintenance"}};

// Takes the object by value, so the shared constants above are never altered. Each test row gets
// its own trimmed copy.
QJsonObject without(QJsonObject json, const QStringList& keys)
{
    for (const QString& key : keys)
        json.remove(key);
    return json;
}

// A PIN record as the master's synchronisation makes it.
std::unique_ptr<Access> fromMaster(const QJsonObject& json, DB::SaveType type = DB::SaveType::Default)
{
    // The sync object is built before the record and destroyed after the save, so creating,
    // filling and saving all happen while it exists.
    DB::DBSync sync(true);
    // The factory picks the concrete class from the Type field. The properties are then set by a
    // separate call before saving.
    auto record = Access::createFromJson(json);
    record->setPropertiesFromJson(json);
    // The record is returned so callers can read its key or keep changing it. Callers that only
    // need the rows ignore it.
    record->save(type);
    return record;
}

// What the save callbacks of both levels saw of one save.
struct SavedFlags
{
    // Gates both callbacks. They stay registered for the whole process, so saves made by other
    // tests must not overwrite what one test is watching.
    bool watching = false;
    // Addresses of the info objects each level received. They are only compared with each other,
    // never dereferenced after the save.
    const void* rootInfo = nullptr;
    const void* ownInfo = nullptr;
    // One digit per dirty flag, from bool promoted to int by arg. `root` covers Id, Type, UserId,
    // CreatedAt and UpdatedAt in that order, and `own` covers Number and Value.
    QString root;
    QString own;
};

// Function-local statics register the callbacks once, on the first call. `init` calls this before
// every test, so they are in place before any save a test makes.
SavedFlags& savedFlags()
{
    static SavedFlags flags;
    // An immediately invoked lambda used as a static initialiser runs exactly once, which keeps
    // the callbacks from being added again on later calls.
    static const bool registered = [] {
        Access::add_callback_after_save([](DB::ObjectView<Access>, const Access::SaveCallbackInfo& info) {
            // Saves made while not watching are skipped, so the flags describe only the save a
            // test brackets with `watching`.
            if (!flags.watching)
                return;
            flags.rootInfo = &info;
            flags.root = QStringLiteral("%1%2%3%4%5")
                             .arg(info.Id)
                             .arg(info.Type)
                             .arg(info.UserId)
                             .arg(info.CreatedAt)
                             .arg(info.UpdatedAt);
        });
        // Only the transporter kind gets a kind-level callback. Saves of the other kinds leave
        // `own` and `ownInfo` untouched.
        LockerTransporterPin::add_callback_after_save(
            [](DB::ObjectView<LockerTransporterPin>, const LockerTransporterPin::SaveCallbackInfo& info) {
                if (!flags.watching)
                    return;
                flags.ownInfo = &info;
                flags.own = QStringLiteral("%1%2").arg(info.Number).arg(info.Value);
            });
        return true;
    }();
    Q_UNUSED(registered);
    return flags;
}

// The order in which the commit callbacks of both levels ran.
QStringList& commitOrder()
{
    // Each commit callback appends "Kind Id created updated removed", with the three flags as
    // digits. For example, "Access 11 110" means record 11 was created and updated within one
    // committed transaction.
    static QStringList order;
    static const bool registered = [] {
        // There is no gate here. `init` clears the list instead, and tests read the entries added
        // after that.
        Access::add_callback_after_commit([](const Access::CommitCallbackInfo& info) {
            order << QStringLiteral("Access %1 %2%3%4")
                         .arg(info.Id)
                         .arg(info.created)
                         .arg(info.updated)
                         .arg(info.removed);
        });
        LockerTransporterPin::add_callback_after_commit(
            [](const LockerTransporterPin::CommitCallbackInfo& info) {
                order << QStringLiteral("LockerTransporterPin %1 %2%3%4")
                             .arg(info.Id)
                             .arg(info.created)
                             .arg(info.updated)
                             .arg(info.removed);
            });
        return true;
    }();
    Q_UNUSED(registered);
    return order;
}

} // namespace

// `init` gives each test a fresh database and `cleanup` drops it, so no rows carry over between
// tests. Only the registered callbacks and their statics persist.
class TestAccessRecords : public QObject
{
    Q_OBJECT

private:
    // Writes rows directly with SQL, bypassing the records, to build states the record API would
    // not produce. Examples are a Type that names another kind, several kind rows, or no kind row
    // at all. For instance, `insertRaw(5, 2, {"LockerTransporterPin"})` makes Access row 5 with
    // Type 2 and a transporter row with Number 'N5' and Value 'T5'.
    void insertRaw(int id, int type, const QStringList& kinds)
    {
        m_database->exec(QStringLiteral("INSERT INTO Access (Id, Type, UserId, CreatedAt, UpdatedAt) "
                                        "VALUES (%1, %2, 1, '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z')")
                             .arg(id)
                             .arg(type));
        for (const QString& kind : kinds) {
            // Only the transporter table has a Number column. The other kind tables get a Value
            // made of the table name and id, such as 'LockerSecurityPin5'.
            if (kind == QLatin1String("LockerTransporterPin"))
                m_database->exec(
                    QStringLiteral("INSERT INTO LockerTransporterPin (RefAccessId, Number, Value) "
                                   "VALUES (%1, 'N%1', 'T%1')")
                        .arg(id));
            else
                m_database->exec(QStringLiteral("INSERT INTO %1 (RefAccessId, Value) VALUES (%2, '%1%2')")
                                     .arg(kind)
                                     .arg(id));
        }
    }

    // Counts the rows of one table through the shared test helper. Tests use it to check what a
    // save or removal actually wrote.
    long long rows(const QString& table) { return RecordTest::count(*m_database, table); }

private slots:
    void init()
    {
        m_database = std::make_unique<TestSupport::TestDatabase>();
        // Stops the test at once if the database could not be set up, reporting the database's own
        // error text.
        QVERIFY2(m_database->isValid(), qPrintable(m_database->errorString()));
        // Resets the shared statics that survive between tests. The calls also make sure both
        // callback sets are registered before the test body runs.
        savedFlags().watching = false;
        commitOrder().clear();
    }
    void cleanup() { m_database.reset(); }

    void masterJsonLoadsAsItsKind_data()
    {
        QTest::addColumn<QJsonObject>("json");
        QTest::newRow("transporter") << kTransporter;
        QTest::newRow("security") << kSecurity;
        QTest::newRow("maintenance") << kMaintenance;
    }
    // Each row saves one kind from its master JSON, then loads it back through the root finder and
    // compares it field by field.
    void masterJsonLoadsAsItsKind()
    {
        QFETCH(QJsonObject, json);
        const auto saved = fromMaster(json);
        QVERIFY(!saved->dirty());
        const int id = json.value("Id").toInt();
        QCOMPARE(rows("Access"), 1LL);
        // Table names equal the Type strings, so the kind's own table must hold exactly one row
        // next to the root row.
        QCOMPARE(rows(json.value("Type").toString()), 1LL);

        // A finder on the root returns the concrete class, which the class-name check below
        // confirms against "DB::" plus the Type.
        const auto loaded = Access::findByPk(id);
        QVERIFY(loaded);
        QCOMPARE(QString::fromLatin1(loaded->metaObject()->className()),
                 "DB::" + json.value("Type").toString());
        // The exported JSON must equal the input exactly, including Type as a name and the dates
        // in the same text form.
        QCOMPARE(loaded->getPropertiesAsJson(), json);
        QCOMPARE(loaded->getPkAsJson(), QJsonValue(QJsonObject{{"Id", id}}));
        QVERIFY(!loaded->dirty());
        // Fractional key values are cut to integers: `id + 0.9`, for example 11.9, still finds
        // record 11.
        QCOMPARE(Access::findByPk(QJsonObject{{"Id", id + 0.9}})->getId(), id);
        // The key type has its own finder, which must reach the same record.
        QCOMPARE(DB::AccessPk(id).findByPk()->getId(), id);
    }

    // Setting properties from JSON applies the shared columns and Value, but leaves the Type fixed
    // by the class. The Type change is also not marked dirty.
    void jsonNeverChangesTheKind()
    {
        auto pin = LockerSecurityPin::create();
        pin->setPropertiesFromJson(without(kTransporter, {"Number"}));
        QCOMPARE(pin->getType(), DB::AccessType::LockerSecurityPin);
        QCOMPARE(pin->getValue(), QStringLiteral("$2b$10$transporter"));
        QVERIFY(!pin->dirtyType());
    }

    // Type names must match the registered kind names exactly. A value that is not a string, or a
    // missing Type, is reported with an empty name.
    void factoriesCompareNamesExactly_data()
    {
        QTest::addColumn<QJsonValue>("type");
        QTest::addColumn<QString>("message");
        QTest::newRow("other letter case")
            << QJsonValue("lockertransporterpin") << "Unknown Type 'lockertransporterpin'";
        QTest::newRow("a number") << QJsonValue(1) << "Unknown Type ''";
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "Unknown Type ''";
    }
    void factoriesCompareNamesExactly()
    {
        QFETCH(QJsonValue, type);
        QFETCH(QString, message);
        // The "missing" row builds an object with no Type key at all, rather than one whose Type
        // holds an undefined value.
        const QJsonObject json = type.isUndefined() ? QJsonObject() : QJsonObject{{"Type", type}};
        // Three entry points are checked: the root factory, a kind-level factory, and the factory
        // that takes the raw Type value. All three must throw BaseError with the same message.
        const std::vector<std::function<void()>> factories{
            [&] { Access::createFromJson(json); },
            [&] { LockerTransporterPin::createFromJson(json); },
            [&] { LockerSecurityPin::createFromJsonTypeField(type); },
        };
        for (const auto& factory : factories) {
            try {
                factory();
                // Reached only if the factory returned without throwing, which would mean a wrong
                // name was accepted.
                QFAIL("a type was accepted");
            } catch (const DB::BaseError& error) {
                QCOMPARE(QString::fromUtf8(error.what()), message);
            }
        }
        // A kind's own factory builds only that kind.
        QVERIFY(LockerMaintenancePin::createFromJson(QJsonObject{{"Type", "LockerMaintenancePin"}}));
        // A kind's factory rejects the name of any other kind, even a valid one.
        QVERIFY_EXCEPTION_THROWN(
            LockerMaintenancePin::createFromJson(QJsonObject{{"Type", "LockerSecurityPin"}}), DB::BaseError);
    }

    void missingColumnsWriteNothing_data()
    {
        QTest::addColumn<QJsonObject>("json");
        QTest::addColumn<QString>("field");
        // An empty field name marks the rows whose save must fail on the missing primary key, not
        // on a column.
        QTest::newRow("transporter without Id") << without(kTransporter, {"Id"}) << QString();
        // With both the key and UserId missing, the key error is the one raised, so the key is
        // checked before the NOT NULL columns.
        QTest::newRow("transporter without Id and UserId")
            << without(kTransporter, {"Id", "UserId"}) << QString();
        QTest::newRow("transporter without UserId") << without(kTransporter, {"UserId"}) << "UserId";
        QTest::newRow("transporter without Number") << without(kTransporter, {"Number"}) << "Number";
        // With two required columns missing, only UserId is reported, so UserId is checked before
        // Number.
        QTest::newRow("transporter without UserId and Number")
            << without(kTransporter, {"UserId", "Number"}) << "UserId";
        QTest::newRow("security without Value") << without(kSecurity, {"Value"}) << "Value";
        // Value is reported even though both dates are missing too.
        QTest::newRow("maintenance without Value and dates")
            << without(kMaintenance, {"Value", "CreatedAt", "UpdatedAt"}) << "Value";
    }
    void missingColumnsWriteNothing()
    {
        QFETCH(QJsonObject, json);
        QFETCH(QString, field);
        // The kind name serves three purposes here: the table to count, the class in the log
        // message, and the text of the error.
        const QString kind = json.value("Type").toString();
        auto record = Access::createFromJson(json);
        record->setPropertiesFromJson(json);
        // An empty field selects the key-error path; any other value selects the NOT NULL path.
        if (field.isEmpty()) {
            try {
                record->save();
                QFAIL("saved without its key");
            } catch (const DB::BaseError& error) {
                QCOMPARE(QString::fromUtf8(error.what()),
                         QStringLiteral("Missing primary key field values during save"));
            }
        } else {
            // Declares the critical log line the failing save must emit, for example
            // "[DB::LockerTransporterPin::save] Missing field value for UserId". QtTest fails the
            // test if that line never appears.
            QTest::ignoreMessage(
                QtCriticalMsg,
                qPrintable(QStringLiteral("[DB::%1::save] Missing field value for %2").arg(kind, field)));
            try {
                record->save();
                QFAIL("saved without a NOT NULL column");
            } catch (const DB::NotNullValidationError& error) {
                // `what()` carries the kind name, while the `field` member carries the missing
                // column's name.
                QCOMPARE(QString::fromUtf8(error.what()),
                         QStringLiteral("The field '%1' can not be null").arg(kind));
                QCOMPARE(QString::fromUtf8(error.field), field);
            }
        }
        // Neither table gains a row, so a failed save writes no root row without its kind row.
        QCOMPARE(rows("Access"), 0LL);
        QCOMPARE(rows(kind), 0LL);
        // The record keeps its dirty flags, so a later save still writes every column.
        QVERIFY(record->dirty());
        // Still new: its key can be given, and the save completed then.
        record->setId(40);
        // Refills the shared columns that a test row removed. Id is left out of this JSON, so the
        // key stays 40.
        record->setPropertiesFromJson(without(kTransporter, {"Id"}));
        // Only the transporter kind has a Number setter. The other kinds get their missing Value
        // through JSON instead.
        if (auto* transporter = qobject_cast<LockerTransporterPin*>(record.get()))
            transporter->setNumber("later");
        else
            record->setPropertiesFromJson(QJsonObject{{"Value", "later"}});
        record->save();
        QCOMPARE(rows(kind), 1LL);
        QVERIFY(Access::findByPk(40));
    }

    void findersMatchExactly_data()
    {
        QTest::addColumn<QString>("finder");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("found");
        // The expected number is the Id found, or 0 when the finder returns nothing.
        QTest::newRow("number") << "number"
                                << "C-100" << 11;
        QTest::newRow("number in other letter case") << "number"
                                                     << "c-100" << 0;
        QTest::newRow("number with a trailing blank") << "number"
                                                      << "C-100 " << 0;
        // Quotes inside the value are matched as plain text. The finder returns nothing, and the
        // row count checked afterwards shows nothing changed.
        QTest::newRow("number with quotes") << "number"
                                            << "C-100' OR '1'='1" << 0;
        QTest::newRow("security hash") << "security"
                                       << "$2b$10$security" << 12;
        QTest::newRow("security hash in other letter case") << "security"
                                                            << "$2B$10$SECURITY" << 0;
        QTest::newRow("security hash with quotes") << "security"
                                                   << "x'); DELETE FROM Access; --" << 0;
        QTest::newRow("maintenance hash") << "maintenance"
                                          << "$2b$10$maintenance" << 13;
        // Each hash finder searches only its own kind, so a security hash is not found through the
        // maintenance finder.
        QTest::newRow("maintenance finder, security hash") << "maintenance"
                                                           << "$2b$10$security" << 0;
        // An empty value matches no row.
        QTest::newRow("empty text") << "maintenance"
                                    << "" << 0;
    }
    void findersMatchExactly()
    {
        QFETCH(QString, finder);
        QFETCH(QString, value);
        QFETCH(int, found);
        // All three kinds are saved first, so each finder runs against rows of the other kinds as
        // well.
        fromMaster(kTransporter);
        fromMaster(kSecurity);
        fromMaster(kMaintenance);
        std::unique_ptr<Access> record;
        if (finder == QLatin1String("number"))
            record = LockerTransporterPin::getRecordViaIndexNumber(value);
        else if (finder == QLatin1String("security"))
            record = LockerSecurityPin::getRecordViaIndexValue(value);
        else
            record = LockerMaintenancePin::getRecordViaIndexValue(value);
        // A null result is mapped to 0 so the found and not-found rows compare the same way.
        QCOMPARE(record ? record->getId() : 0, found);
        // All three root rows survive every lookup, whatever the looked-up text contains.
        QCOMPARE(rows("Access"), 3LL);
    }

    void finderRowOfAnotherKind()
    {
        fromMaster(kTransporter);
        // A hash row pointing at a transporter's access row is no security PIN.
        m_database->exec("INSERT INTO LockerSecurityPin (RefAccessId, Value) VALUES (11, 'stray')");
        try {
            // The hash row is found, but loading its key as a security PIN finds no match. The
            // finder turns that into the internal error checked below.
            LockerSecurityPin::getRecordViaIndexValue("stray");
            QFAIL("a row of another kind was found");
        } catch (const DB::BaseError& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("Internal error: existing object could not be found by primary key"));
        }
        // The security query requires Type 2, per the builder texts, and row 11 has Type 1, so the
        // kind's key finder sees nothing.
        QVERIFY(!LockerSecurityPin::findByPk(11));
        // The transporter record itself still loads intact despite the stray security row.
        QCOMPARE(LockerTransporterPin::findByPk(11)->getNumber(), QStringLiteral("C-100"));
    }

    void findersByUserAndKey()
    {
        // User 7 ends up owning two records: transporter 11 and maintenance 14.
        fromMaster(kTransporter);
        QJsonObject second = kMaintenance;
        second["Id"] = 14;
        second["UserId"] = 7;
        fromMaster(second);
        fromMaster(kSecurity);
        // The root finder returns record 11 for user 7, while each kind's finder looks only within
        // that kind.
        QCOMPARE(Access::findByUser(DB::UserPk(7))->getId(), 11);
        QCOMPARE(LockerMaintenancePin::findByUser(DB::UserPk(7))->getId(), 14);
        // User 7 has no security PIN, so that kind's finder returns null.
        QVERIFY(!LockerSecurityPin::findByUser(DB::UserPk(7)));
        QVERIFY(!Access::findByUser(DB::UserPk(70)));

        // The root count covers all three kinds; the maintenance count covers only record 14.
        QCOMPARE(Access::getRecordsCount(), 3LL);
        QCOMPARE(LockerMaintenancePin::getRecordsCount(), 1LL);
        // `findNextByPk` returns the next larger key of the finder's kind: after 11 the root gives
        // 12. The maintenance kind gives 14 after 0, and nothing after 14.
        QCOMPARE(Access::findNextByPk(11)->getId(), 12);
        QCOMPARE(LockerMaintenancePin::findNextByPk(0)->getId(), 14);
        QVERIFY(!LockerMaintenancePin::findNextByPk(14));
        // Without a key, `findNext` returns the kind's first record; for the security kind that is
        // 12.
        QCOMPARE(LockerSecurityPin::findNext()->getId(), 12);
        QCOMPARE(LockerMaintenancePin::getMaximumPk().Id, 14);
        QCOMPARE(Access::getMinimumPk().Id, 11);
        // Key 12 belongs to a security PIN, so the transporter finder returns null.
        QVERIFY(!LockerTransporterPin::findByPk(12));

        auto pin = LockerTransporterPin::findByPk(11);
        QCOMPARE(pin->getUserPk(), DB::UserPk(7));
        QCOMPARE(pin->getUserPkAsJson(), QJsonValue(QJsonObject{{"Id", 7}}));
        // A fractional user id in JSON is cut to 8, which the following lines check together with
        // the dirty flag.
        pin->setUserPkFromJson(QJsonObject{{"Id", 8.7}});
        QCOMPARE(pin->getUserId(), 8);
        QVERIFY(pin->dirtyUserId());
    }

    void emptyTables()
    {
        // With no rows at all, the finders return null and the count is 0.
        QVERIFY(!Access::findNext());
        QVERIFY(!LockerTransporterPin::findNext());
        QCOMPARE(LockerSecurityPin::getRecordsCount(), 0LL);
        // `getMinimumPk` needs exactly one result row, and an empty table yields none. So it logs
        // this line and throws SqlQueryError.
        QTest::ignoreMessage(QtCriticalMsg,
                             "[DB::LockerSecurityPin::getMinimumPk] SQL returned 0 rows, 1 row was expected");
        QVERIFY_EXCEPTION_THROWN(LockerSecurityPin::getMinimumPk(), DB::SqlQueryError);
    }

    // Loading picks the class by the kind row that exists, the last joined
    // kind first; Type is taken as stored.
    void loadingPicksTheClassByItsRow_data()
    {
        // `type` is the raw stored Type number and `kinds` lists the kind tables given a row.
        // `loaded` is the expected class, or empty when the root finder returns nothing.
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QString>("loaded");
        QTest::newRow("transporter and maintenance rows")
            << 1 << QStringList{"LockerTransporterPin", "LockerMaintenancePin"} << "DB::LockerMaintenancePin";
        QTest::newRow("transporter and security rows")
            << 1 << QStringList{"LockerTransporterPin", "LockerSecurityPin"} << "DB::LockerSecurityPin";
        QTest::newRow("type of another kind")
            << 2 << QStringList{"LockerTransporterPin"} << "DB::LockerTransporterPin";
        // Type 4 is outside the root query's Type filter `in (1, 2, 3)`, so the record is not
        // found even though a kind row exists.
        QTest::newRow("type outside the kinds") << 4 << QStringList{"LockerTransporterPin"} << "";
    }
    void loadingPicksTheClassByItsRow()
    {
        QFETCH(int, type);
        QFETCH(QStringList, kinds);
        QFETCH(QString, loaded);
        // Raw rows are used because the record API never stores several kind rows, or a mismatched
        // Type, for one key.
        insertRaw(5, type, kinds);
        const auto record = Access::findByPk(5);
        QCOMPARE(record ? QString::fromLatin1(record->metaObject()->className()) : QString(), loaded);
        // The stored Type is kept as is, even when it names a different kind from the class that
        // was loaded.
        if (record)
            QCOMPARE(static_cast<int>(record->getType()), type);
        int listed = 0;
        // Listing through `getAll` returns the same rows the key finder loads: one or none.
        Access::getAll([&](std::unique_ptr<Access>) { ++listed; });
        QCOMPARE(listed, record ? 1 : 0);
        // The count still sees the single Access row, including the Type 4 case that listing
        // skips.
        QCOMPARE(Access::getRecordsCount(), 1LL);
    }

    void rowWithoutItsKindRow()
    {
        // An Access row with Type 1 but no kind row at all.
        insertRaw(5, 1, {});
        // The key finder logs this line before throwing, and the test declares it in advance.
        QTest::ignoreMessage(QtCriticalMsg, "[DB::Access::findByPk] Error, found unknown concrete instance");
        try {
            Access::findByPk(5);
            QFAIL("a row without its kind row was loaded");
        } catch (const DB::BaseError& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("Internal error: found unknown concrete instance"));
        }
        QTest::ignoreMessage(QtCriticalMsg,
                             "[DB::Access::QueryResult] Error, found unknown concrete instance");
        // The query-result path logs its own variant of the message and throws when the row is
        // read through `next()`.
        QVERIFY_EXCEPTION_THROWN(DB::AccessQueryBuilder().exec().next(), DB::BaseError);
        // The kind's own finders see no such row.
        QVERIFY(!LockerTransporterPin::findByPk(5));
    }

    void typeOutsideTheKindsIsCountedButNotLoaded()
    {
        // Row 3 has Type 4 but a transporter row, next to the normal record 11.
        insertRaw(3, 4, {"LockerTransporterPin"});
        fromMaster(kTransporter);
        // The count and the minimum key both include row 3, even though the record finders skip
        // it.
        QCOMPARE(Access::getRecordsCount(), 2LL);
        QCOMPARE(Access::getMinimumPk().Id, 3);
        QVERIFY(!Access::findByPk(3));
        // `findNext` throws when the first key in order is row 3, whose Type is outside the kinds.
        QVERIFY_EXCEPTION_THROWN(Access::findNext(), DB::BaseError);
        // Starting after key 3 skips the unloadable row and reaches 11.
        QCOMPARE(Access::findNextByPk(3)->getId(), 11);
        // The builder's count applies the Type filter, so only record 11 is counted.
        QCOMPARE(DB::AccessQueryBuilder().count(), 1);
    }

    void polymorphicListing()
    {
        fromMaster(kSecurity);
        fromMaster(kMaintenance);
        fromMaster(kTransporter);
        // With Id descending, no limit (-1) and offset 0, the callback receives the maintenance,
        // security and transporter records in that order.
        QStringList classes;
        Access::getAll([&](std::unique_ptr<Access> record) { classes << record->metaObject()->className(); },
                       {{"Id", DB::order::DESC}}, -1, 0);
        QCOMPARE(classes, (QStringList{"DB::LockerMaintenancePin", "DB::LockerSecurityPin",
                                       "DB::LockerTransporterPin"}));
        // Ordering by UserId ascending gives users 7, 8 and 9. Limit 1 with offset 1 takes the
        // second, user 8, which is record 12.
        auto page = Access::getAll({{"UserId", DB::order::ASC}}, 1, 1);
        QCOMPARE(page.next()->getId(), 12);
        QVERIFY(!page.next());
        // Order field names must match the column names exactly. Lower-case "number" is rejected
        // with this log line and then a BaseError.
        QTest::ignoreMessage(QtCriticalMsg,
                             "[DB::LockerTransporterPin::getAll] Invalid Order By Field: number");
        QVERIFY_EXCEPTION_THROWN(LockerTransporterPin::getAll({{"number", DB::order::ASC}}, -1, 0),
                                 DB::BaseError);
        int numbers = 0;
        // Several order fields are accepted in sequence. The single transporter record is counted
        // once.
        LockerTransporterPin::getAll(
            [&](std::unique_ptr<LockerTransporterPin> pin) { numbers += pin->getNumber() == "C-100"; },
            {{"Number", DB::order::DESC}, {"Id", DB::order::ASC}}, 10, 0);
        QCOMPARE(numbers, 1);
    }

    void updateWritesOnlyDirtyColumns()
    {
        fromMaster(kTransporter);
        auto loaded = LockerTransporterPin::findByPk(11);
        // Changed behind the record's back: a save of Value alone must not
        // write them back.
        m_database->exec("UPDATE LockerTransporterPin SET Number = 'outside' WHERE RefAccessId = 11");
        // These changes go straight to the database behind the loaded record, so the record's copy
        // of those columns is now stale.
        m_database->exec("UPDATE Access SET UserId = 99 WHERE Id = 11");
        loaded->setNumber("C-100");
        // Setting a column to the value it already holds does not mark it dirty.
        QVERIFY(!loaded->dirty());
        loaded->setValue("$2b$10$new");
        savedFlags().watching = true;
        // One second of slack is allowed, because stored times drop milliseconds, as `setterRules`
        // shows for CreatedAt.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        // Only Value is dirty, and the save also refreshes UpdatedAt, so exactly these two columns
        // are written.
        loaded->save();
        savedFlags().watching = false;

        auto again = LockerTransporterPin::findByPk(11);
        // Number and UserId keep the outside values, which shows the update did not write back the
        // record's stale copies.
        QCOMPARE(again->getNumber(), QStringLiteral("outside"));
        QCOMPARE(again->getUserId(), 99);
        QCOMPARE(again->getValue(), QStringLiteral("$2b$10$new"));
        QVERIFY(again->getUpdatedAt() >= before);
        // CreatedAt is left as the master sent it.
        QCOMPARE(again->getCreatedAt(), QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::UTC));

        // Both levels read one object: the root's flags are its first part.
        QVERIFY(savedFlags().rootInfo);
        // The kind-level callback receives the very same info object as the root callback, so its
        // root flags come first in that one object.
        QCOMPARE(savedFlags().rootInfo, savedFlags().ownInfo);
        QCOMPARE(savedFlags().root, QStringLiteral("00001")); // UpdatedAt only
        QCOMPARE(savedFlags().own, QStringLiteral("01"));     // Value only

        // Nothing dirty: no statement, no commit callback.
        const int commits = commitOrder().size();
        // With nothing dirty, the save runs no statement. That is why no commit callback follows.
        loaded->save();
        QCOMPARE(commitOrder().size(), commits);
    }

    void hardRemovalDeletesTheRootRowFirst_data()
    {
        QTest::addColumn<QJsonObject>("json");
        QTest::newRow("transporter") << kTransporter;
        QTest::newRow("security") << kSecurity;
        QTest::newRow("maintenance") << kMaintenance;
    }
    void hardRemovalDeletesTheRootRowFirst()
    {
        QFETCH(QJsonObject, json);
        const QString kind = json.value("Type").toString();
        fromMaster(json);
        // A second record of another kind is saved, so one root row must survive the removal.
        fromMaster(json.value("Id").toInt() == 11 ? kSecurity : kTransporter);
        // The table records, each time a kind row is deleted, how many root rows with that key
        // still exist.
        m_database->exec("CREATE TABLE RootRowsLeft (Count INTEGER)");
        // The trigger fires on the kind table and looks up the root row through `old.RefAccessId`.
        m_database->exec(QStringLiteral("CREATE TRIGGER kind_removed AFTER DELETE ON %1 BEGIN "
                                        "INSERT INTO RootRowsLeft SELECT COUNT(*) FROM Access "
                                        "WHERE Id = old.RefAccessId; END")
                             .arg(kind));

        auto record = Access::findByPk(json.value("Id").toInt());
        record->remove();
        // A count of 0 means the root row was already gone when the kind row was deleted.
        QCOMPARE(m_database->scalar("SELECT Count FROM RootRowsLeft").toInt(), 0);
        QCOMPARE(rows(kind), 0LL);
        // Only the removed record's root row is deleted; the other record's row stays.
        QCOMPARE(rows("Access"), 1LL);
        // Soft mode, and a mode value outside the named ones, both throw for this kind.
        QVERIFY_EXCEPTION_THROWN(record->remove(DB::RemoveMode::SOFT), DB::BaseError);
        QVERIFY_EXCEPTION_THROWN(record->remove(static_cast<DB::RemoveMode>(2)), DB::BaseError);
    }

    void removalOfARecordWhoseTypeNamesAnotherKind()
    {
        // Loaded as a transporter PIN by its row, but its Type says security
        // PIN: no removal may treat it as either.
        insertRaw(5, 2, {"LockerTransporterPin"});
        // The class is chosen by the existing kind row, so this loads as a transporter PIN despite
        // its Type of 2.
        auto record = Access::findByPk(5);
        QVERIFY(qobject_cast<LockerTransporterPin*>(record.get()));
        // Three removal paths are checked: the root's static hard removal inside an explicit
        // transaction, `remove()` with the default mode, and `remove()` in hard mode.
        const std::vector<std::function<void()>> removals{
            [&] {
                // If `remove_hard` throws, `commit` is never reached.
                DB::Transaction transaction("test_dispatch");
                Access::remove_hard(*record, QDateTime::currentDateTimeUtc());
                transaction.commit();
            },
            [&] { record->remove(); },
            [&] { record->remove(DB::RemoveMode::HARD); },
        };
        for (const auto& remove : removals) {
            try {
                remove();
                QFAIL("removed as another kind");
            } catch (const DB::BaseError& error) {
                QCOMPARE(QString::fromUtf8(error.what()),
                         QStringLiteral("Internal error: found unknown concrete instance"));
            }
            // Both rows remain after each failed attempt, so the next attempt starts from the same
            // state.
            QCOMPARE(rows("Access"), 1LL);
            QCOMPARE(rows("LockerTransporterPin"), 1LL);
        }
        // No failed removal ran a commit callback.
        QVERIFY(commitOrder().isEmpty());
    }

    void removalOfANewRecord()
    {
        auto record = LockerMaintenancePin::create();
        try {
            // A never-saved record cannot be removed in any mode. Soft mode too throws
            // `std::logic_error`.
            record->remove(DB::RemoveMode::SOFT);
            QFAIL("removed");
        } catch (const std::logic_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("DB::Object have not been persisted so it can not be deleted"));
        }
    }

    void rollbackRestoresTheFlagAndBothMasks()
    {
        // The record comes from the root factory, and the kind's setters are reached through the
        // cast below.
        auto record = Access::createFromJson(kTransporter);
        record->setPropertiesFromJson(kTransporter);
        auto* pin = qobject_cast<LockerTransporterPin*>(record.get());
        {
            // This transaction is destroyed without a commit, so both saves inside it are undone.
            DB::Transaction outer("test_outer");
            pin->save();
            pin->setValue("$2b$10$changed");
            pin->save();
            // Inside the transaction the saves clear every dirty flag.
            QVERIFY(!pin->dirty());
        }
        // The root row was undone along with the kind row.
        QCOMPARE(rows("Access"), 0LL);
        // After the rollback all four root columns are dirty again, as before the first save.
        QVERIFY(pin->dirtyId() && pin->dirtyUserId() && pin->dirtyCreatedAt() && pin->dirtyUpdatedAt());
        // The kind's own dirty mask is restored too, so the next save writes Number and Value as
        // well.
        QVERIFY(pin->dirtyNumber() && pin->dirtyValue());
        pin->setId(11); // still new
        // This save inserts again with the value changed inside the undone transaction, as the
        // next line checks.
        pin->save();
        QCOMPARE(LockerTransporterPin::findByPk(11)->getValue(), QStringLiteral("$2b$10$changed"));

        auto loaded = LockerTransporterPin::findByPk(11);
        {
            // Here the record was already persisted before the transaction, so only the undone
            // update's flags return.
            DB::Transaction outer("test_outer");
            loaded->setNumber("C-200");
            loaded->save();
        }
        // Number, changed inside the undone update, is dirty again. Value, saved earlier and
        // committed, stays clean.
        QVERIFY(loaded->dirtyNumber());
        QVERIFY(!loaded->dirtyValue());
        // The record counts as persisted after the rollback, so its key can no longer change.
        QVERIFY_EXCEPTION_THROWN(loaded->setId(12), DB::PrimaryKeyModifiedError);
        // The database still holds the number from before the undone update.
        QCOMPARE(LockerTransporterPin::findByPk(11)->getNumber(), QStringLiteral("C-100"));
    }

    void commitCallbacksMergeAndRunTheKindsFirst()
    {
        commitOrder();
        {
            DB::Transaction outer("test_outer");
            // Record 11 is created and then updated inside one transaction, and security PIN 12 is
            // created in it as well.
            auto record = fromMaster(kTransporter);
            auto* pin = qobject_cast<LockerTransporterPin*>(record.get());
            pin->setValue("$2b$10$changed");
            pin->save();
            fromMaster(kSecurity);
            // Commit callbacks wait for the outermost commit; none run while the transaction is
            // open.
            QVERIFY(commitOrder().isEmpty());
            outer.commit();
        }
        // One call per record, its own list before the root's; the root's
        // list also runs for the security PIN. Records of different kinds come
        // in the transaction's order of types.
        QCOMPARE(commitOrder().size(), 3);
        // The create and the update of record 11 are merged into one entry with flags "110".
        QVERIFY(commitOrder().indexOf("LockerTransporterPin 11 110") >= 0);
        QCOMPARE(commitOrder().indexOf("Access 11 110"),
                 commitOrder().indexOf("LockerTransporterPin 11 110") + 1);
        QVERIFY(commitOrder().contains("Access 12 100"));
        commitOrder().clear();
        // Without an explicit transaction the removal commits at once, and the kind's callback
        // runs before the root's.
        LockerTransporterPin::findByPk(11)->remove();
        QCOMPARE(commitOrder(), (QStringList{"LockerTransporterPin 11 001", "Access 11 001"}));
    }

    void insertOrIgnoreNeverJoinsAnotherRecordsRow()
    {
        // Root row 12 now exists as a security PIN.
        fromMaster(kSecurity);
        // The master sends a transporter PIN under the security PIN's key.
        QJsonObject clash = kTransporter;
        clash["Id"] = 12;
        // With InsertOrIgnore the clashing insert is skipped for both tables. No transporter row
        // is attached to record 12.
        fromMaster(clash, DB::SaveType::InsertOrIgnore);
        QCOMPARE(rows("LockerTransporterPin"), 0LL);
        // Record 12 still loads as a security PIN.
        QVERIFY(qobject_cast<LockerSecurityPin*>(Access::findByPk(12).get()));

        // The same PIN sent again changes nothing.
        fromMaster(kTransporter);
        QJsonObject again = kTransporter;
        again["Number"] = "C-999";
        // The repeated insert with a new Number is ignored, and the stored Number stays "C-100".
        const auto record = fromMaster(again, DB::SaveType::InsertOrIgnore);
        QCOMPARE(LockerTransporterPin::findByPk(11)->getNumber(), QStringLiteral("C-100"));
        QCOMPARE(rows("Access"), 2LL);
        QCOMPARE(rows("LockerTransporterPin"), 1LL);
        // The ignored save still reports the key it was given.
        QCOMPARE(record->getId(), 11);

        // Without the save type the clash is the database's error.
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression("^\\[DB::LockerTransporterPin::save\\] SQL Error:.*"));
        // The default save type inserts and hits the existing key. The database error is logged,
        // matched by the pattern above, and thrown as SqlQueryError.
        QVERIFY_EXCEPTION_THROWN(fromMaster(again), DB::SqlQueryError);
    }

    void setterRules()
    {
        // A new record is not dirty yet, but its Type is already set by its class.
        auto pin = LockerTransporterPin::create();
        QVERIFY(!pin->dirty());
        QCOMPARE(pin->getType(), DB::AccessType::LockerTransporterPin);
        // A null QString is refused for the NOT NULL column Number.
        QVERIFY_EXCEPTION_THROWN(pin->setNumber(QString()), DB::NotNullPropertyError);
        // A JSON number is not accepted as text.
        QVERIFY_EXCEPTION_THROWN(pin->setNumberFromJson(QJsonValue(5)), std::invalid_argument);
        // An empty string is not null, so it is accepted and marks Number dirty.
        pin->setNumber(QLatin1String(""));
        QVERIFY(pin->dirtyNumber());
        // Milliseconds are dropped: 999 ms is stored as 0, as the next line checks.
        pin->setCreatedAt(QDateTime(QDate(2024, 1, 1), QTime(10, 0, 0, 999), Qt::UTC));
        QCOMPARE(pin->getCreatedAt().time().msec(), 0);
        try {
            pin->setCreatedAt(QDateTime());
            QFAIL("null accepted");
        } catch (const DB::NotNullPropertyError& error) {
            // The message names the column and the root class that declares it.
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral(
                         "Tried to set NULL in the field 'CreatedAt' from 'DB::Access' in a NOT NULL field"));
        }
        // The clone keeps the dirty flags and the kind's Type.
        auto copy = pin->clone();
        QVERIFY(copy->dirtyNumber() && copy->dirtyCreatedAt());
        QCOMPARE(copy->getType(), DB::AccessType::LockerTransporterPin);
    }

    void builderTexts_data()
    {
        QTest::addColumn<QString>("built");
        QTest::addColumn<QString>("expected");
        // The root query left-joins all three kind tables and filters Type to 1, 2 and 3. Kind
        // queries, as below, inner-join only their own table and filter to their own Type.
        const QString root =
            "SELECT `Access`.`Id`, `Access`.`Type`, `Access`.`UserId`, `Access`.`CreatedAt`, "
            "`Access`.`UpdatedAt`, "
            "`LockerTransporterPin`.`RefAccessId`, `LockerTransporterPin`.`Number`, "
            "`LockerTransporterPin`.`Value`, "
            "`LockerSecurityPin`.`RefAccessId`, `LockerSecurityPin`.`Value`, "
            "`LockerMaintenancePin`.`RefAccessId`, "
            "`LockerMaintenancePin`.`Value` FROM `Access` "
            "LEFT JOIN `LockerTransporterPin` ON `LockerTransporterPin`.`RefAccessId` = `Access`.`Id` "
            "LEFT JOIN `LockerSecurityPin` ON `LockerSecurityPin`.`RefAccessId` = `Access`.`Id` "
            "LEFT JOIN `LockerMaintenancePin` ON `LockerMaintenancePin`.`RefAccessId` = `Access`.`Id` "
            "WHERE `Access`.`Type` in (1, 2, 3)";
        const QString transporter = "SELECT `Access`.`Id`, `Access`.`Type`, `Access`.`UserId`, "
                                    "`Access`.`CreatedAt`, `Access`.`UpdatedAt`, "
                                    "`LockerTransporterPin`.`RefAccessId`, `LockerTransporterPin`.`Number`, "
                                    "`LockerTransporterPin`.`Value` "
                                    "FROM `Access` INNER JOIN `LockerTransporterPin` ON "
                                    "`LockerTransporterPin`.`RefAccessId` = `Access`.`Id` "
                                    "WHERE `Access`.`Type` in (1)";
        const QString security =
            "SELECT `Access`.`Id`, `Access`.`Type`, `Access`.`UserId`, `Access`.`CreatedAt`, "
            "`Access`.`UpdatedAt`, "
            "`LockerSecurityPin`.`RefAccessId`, `LockerSecurityPin`.`Value` FROM `Access` INNER JOIN "
            "`LockerSecurityPin` ON `LockerSecurityPin`.`RefAccessId` = `Access`.`Id` WHERE `Access`.`Type` "
            "in (2)";
        using AccessField = Access::Field;
        using PinField = LockerTransporterPin::Field;
        // A generic lambda, so any builder type with `to_sql` can be rendered as text.
        auto text = [](const auto& builder) {
            return QString::fromStdString(builder.to_sql());
        };

        QTest::newRow("new access builder") << text(DB::AccessQueryBuilder()) << root;
        // Conditions follow the base Type filter joined by " and ". A first argument of true
        // negates, so `where_is_null(true, ...)` gives IS NOT NULL.
        QTest::newRow("access conditions after the base condition")
            << text(DB::AccessQueryBuilder()
                        .where_eq(false, AccessField::Id, 5)
                        .where_is_null(true, AccessField::CreatedAt))
            << root + " and `Access`.`Id` = 5 and `Access`.`CreatedAt` IS NOT NULL";
        // Orders appear in call order, followed by LIMIT and then OFFSET.
        QTest::newRow("access orders, limit and offset")
            << text(DB::AccessQueryBuilder()
                        .order(AccessField::Id, DB::order::DESC)
                        .order(AccessField::Type, DB::order::ASC)
                        .limit(10)
                        .offset(20))
            << root + " ORDER BY `Access`.`Id` DESC, `Access`.`Type` ASC LIMIT 10 OFFSET 20";
        // An offset without a limit adds nothing to the text.
        QTest::newRow("access offset without limit") << text(DB::AccessQueryBuilder().offset(5)) << root;
        // An empty list still emits an IN clause, with nothing between the parentheses.
        QTest::newRow("access empty IN list")
            << text(DB::AccessQueryBuilder().where_in(false, AccessField::Id, {}))
            << root + " and `Access`.`Id` IN ()";
        // Dates are rendered as ISO text in UTC, ending in Z.
        QTest::newRow("access date literal")
            << text(DB::AccessQueryBuilder().where_less_than(
                   AccessField::UpdatedAt, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)))
            << root + " and `Access`.`UpdatedAt` < '2024-01-02T03:04:05Z'";
        // The kind enum is written as its number, 2 for the security kind. Negation gives NOT IN.
        QTest::newRow("access type literal")
            << text(DB::AccessQueryBuilder().where_in(
                   true, AccessField::Type, {QVariant::fromValue(DB::AccessType::LockerSecurityPin), 7}))
            << root + " and `Access`.`Type` NOT IN (2, 7)";
        // Toggling `include_deleted` leaves the text unchanged.
        QTest::newRow("flags change no access text")
            << text(DB::AccessQueryBuilder().include_deleted(true).include_deleted(false)) << root;
        QTest::newRow("new transporter builder")
            << text(DB::LockerTransporterPinQueryBuilder()) << transporter;
        // The kind's Id field maps to its RefAccessId column. The condition goes into WHERE before
        // ORDER BY even though it was added after the orders.
        QTest::newRow("transporter key is the kind's key column")
            << text(DB::LockerTransporterPinQueryBuilder()
                        .order(PinField::Number, DB::order::ASC)
                        .order(PinField::Id, DB::order::DESC)
                        .where_eq(true, PinField::Id, 3))
            << transporter +
                   " and `LockerTransporterPin`.`RefAccessId` != 3 ORDER BY `LockerTransporterPin`.`Number` "
                   "ASC, `LockerTransporterPin`.`RefAccessId` DESC";
        // A single quote in a value is doubled inside the literal.
        QTest::newRow("transporter quote doubled")
            << text(DB::LockerTransporterPinQueryBuilder().where_eq(false, PinField::Number, "O'Brien"))
            << transporter + " and `LockerTransporterPin`.`Number` = 'O''Brien'";
        // A field number outside the enum adds no condition at all.
        QTest::newRow("field out of range adds nothing")
            << text(DB::LockerTransporterPinQueryBuilder().where_eq(false, static_cast<PinField>(7), 1))
            << transporter;
        // The security builder orders by its own Value column, and its Id field also maps to
        // RefAccessId.
        QTest::newRow("security value in order")
            << text(DB::LockerSecurityPinQueryBuilder()
                        .order(LockerSecurityPin::Field::Value, DB::order::ASC)
                        .order(LockerSecurityPin::Field::Id, DB::order::DESC))
            << security + " ORDER BY `LockerSecurityPin`.`Value` ASC, `LockerSecurityPin`.`RefAccessId` DESC";
    }
    void builderTexts()
    {
        QFETCH(QString, built);
        QFETCH(QString, expected);
        QCOMPARE(built, expected);
    }

    void buildersRun()
    {
        // Records 11 and 15 are transporters and record 12 is a security PIN.
        fromMaster(kTransporter);
        fromMaster(kSecurity);
        QJsonObject other = kTransporter;
        other["Id"] = 15;
        other["Number"] = "C-101";
        fromMaster(other);
        auto result = DB::LockerTransporterPinQueryBuilder()
                          .where_greater_than(LockerTransporterPin::Field::Id, 11)
                          .exec();
        // Only record 15 has a key above 11, so it is the only result.
        QCOMPARE(result.next()->getNumber(), QStringLiteral("C-101"));
        QVERIFY(!result.next());
        QCOMPARE(DB::AccessQueryBuilder().count(), 3);
        QCOMPARE(DB::LockerSecurityPinQueryBuilder().count(), 1);
        // A prepared query can be run more than once; each run returns its own result.
        auto prepared = DB::AccessQueryBuilder().order(Access::Field::Id, DB::order::ASC).prepare();
        auto one = prepared.exec();
        auto two = prepared.exec();
        QVERIFY(qobject_cast<LockerTransporterPin*>(one.next().get()));
        QVERIFY(qobject_cast<LockerSecurityPin*>(one.next().get()));
        // Reading two rows from the first result does not move the second, which still starts at
        // record 11.
        QCOMPARE(two.next()->getId(), 11);
    }

    void keyDebugForms()
    {
        QString text;
        // QDebug writes the key as the type name with its id; an empty optional prints "null".
        QDebug(&text) << DB::AccessPk(7);
        QCOMPARE(text.trimmed(), QStringLiteral("DB::AccessPk(7)"));
        text.clear();
        QDebug(&text) << DB::optional<DB::AccessPk>();
        QCOMPARE(text.trimmed(), QStringLiteral("DB::AccessPk(null)"));
        // A fractional JSON id is cut, so 7.9 becomes 7. A string id throws
        // `std::invalid_argument`.
        QCOMPARE(DB::AccessPk::fromJson(QJsonObject{{"Id", 7.9}}).Id, 7);
        QVERIFY_EXCEPTION_THROWN(DB::AccessPk::fromJson(QJsonObject{{"Id", "7"}}), std::invalid_argument);
    }

private:
    // Owned by the test and replaced in each `init`, so every test method works on its own
    // database.
    std::unique_ptr<TestSupport::TestDatabase> m_database;
};

// Runs every private slot as a test without a GUI. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestAccessRecords)
#include "tst_accessrecords.moc"
