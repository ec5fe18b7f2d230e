/*
 * Implements the Item record, a polymorphic row whose concrete kind is chosen from a LEFT JOIN: a
 * row with joined BookItem columns becomes a BookItem, and only Type 1 rows are selected. Lookups
 * run fixed SQL text and pass each row to readRow, which builds the concrete object and fills the
 * seven base columns. Setters record changes in a seven-bit dirty mask, one bit per column in
 * declaration order (Id 0x1 through DeletedAt 0x40), and restore_state and SaveCallbackInfo read
 * the same bits. ItemQueryBuilder wraps a private QueryBuilderState set up with Item's columns,
 * join and soft-delete condition, and maps each Field to a column by its index.
 */
#include "db/records/item.h"

#include "db/common.h"
#include "db/guards.h"
#include "db/records/bookitem.h"
#include "db/records/support.h"
#include "db/sqlquery.h"

#include <QJsonObject>

#include <stdexcept>
#include <utility>

namespace DB::internal::Item {

// Process-wide callback lists; each grows only through its matching add_callback_* function below,
// in the order of registration.
std::vector<::DB::Item::ValidateCallback> callbacks_validate_before;
std::vector<::DB::Item::ValidateCallback> callbacks_validate_after;
std::vector<::DB::Item::BeforeSaveCallback> callbacks_before_save;
std::vector<::DB::Item::BeforeSaveCallback> callbacks_before_create;
std::vector<::DB::Item::BeforeSaveCallback> callbacks_before_update;
std::vector<::DB::Item::AfterSaveCallback> callbacks_after_save;
std::vector<::DB::Item::AfterSaveCallback> callbacks_after_create;
std::vector<::DB::Item::AfterSaveCallback> callbacks_after_update;
std::vector<::DB::Item::RemoveCallback> callbacks_before_remove;
std::vector<::DB::Item::RemoveCallback> callbacks_after_remove;
std::vector<::DB::Item::CommitCallback> callbacks_before_commit;
std::vector<::DB::Item::CommitCallback> callbacks_after_commit;

} // namespace DB::internal::Item

namespace DB {

namespace callbacks = internal::Item;

namespace {

// Columns 7 and 8 come from the LEFT JOIN, so they are NULL when no BookItem row matches; readRow
// picks the concrete type from column 7. findByPk appends the soft-delete filter unless
// IncludeDeleted is set.
const char kFindByPkSql[] = "SELECT `Item`.`Id`, `Item`.`Type`, `Item`.`ShelfId`, `Item`.`IsDeleted`, `Item`.`CreatedAt`, `Item`.`UpdatedAt`, `Item`.`DeletedAt`, `BookItem`.`RefItemId`, `BookItem`.`Title`\n"
                       "                       FROM `Item`\n"
                       "                       LEFT JOIN `BookItem` ON `BookItem`.`RefItemId` = `Item`.`Id`\n"
                       "                       WHERE `Item`.`Id` = :id and `Item`.`Type` in (1)";
// Returns the smallest non-deleted Id strictly greater than :Id, or no row when :Id is already the
// largest.
const char kFindNextByPkSql[] = "SELECT `Id`\n"
                           "                       FROM `Item`\n"
                           "                       WHERE `Item`.`IsDeleted` = 0 AND (`Id` > :Id)\n"
                           "                       ORDER BY `Id` ASC\n"
                           "                       LIMIT 1";
// There is no ORDER BY, so the database decides which non-deleted row comes first.
const char kFindNextSql[] = "SELECT `Id`\n"
                       "                       FROM `Item` WHERE `Item`.`IsDeleted` = 0\n"
                       "                       LIMIT 1";
// The minimum and maximum queries ignore IsDeleted, so soft-deleted rows count toward both bounds.
const char kMinimumPkSql[] = "SELECT `Id` FROM `Item` ORDER BY `Id` ASC LIMIT 1";
const char kMaximumPkSql[] = "SELECT `Id` FROM `Item` ORDER BY `Id` DESC LIMIT 1";
const char kRecordsCountSql[] = "SELECT COUNT(*) FROM `Item` WHERE `IsDeleted` = 0";
// The WHERE is already open, so getAllSql can append " and ..." and " ORDER BY ..." straight onto
// this text.
const char kGetAllSql[] = "SELECT `Item`.`Id`, `Item`.`Type`, `Item`.`ShelfId`, `Item`.`IsDeleted`, `Item`.`CreatedAt`, `Item`.`UpdatedAt`, `Item`.`DeletedAt`, `BookItem`.`RefItemId`, `BookItem`.`Title`\n"
                     "                        FROM `Item`\n"
                     "                        LEFT JOIN `BookItem` ON `BookItem`.`RefItemId` = `Item`.`Id`\n"
                     "                        WHERE `Item`.`Type` in (1)\n"
                     "    ";

// Maps an ordering field name to ready-made SQL fragments. The leading space lets getAllSql append
// each fragment right after " ORDER BY" or ",".
struct OrderColumn
{
    const char* name;
    const char* ascending;
    const char* descending;
};

// Only the seven base columns are listed, so getAll cannot order by a BookItem column such as
// Title.
const OrderColumn kOrderColumns[] = {
    {"Id", " `Id` ASC", " `Id` DESC"},
    {"Type", " `Type` ASC", " `Type` DESC"},
    {"ShelfId", " `ShelfId` ASC", " `ShelfId` DESC"},
    {"IsDeleted", " `IsDeleted` ASC", " `IsDeleted` DESC"},
    {"CreatedAt", " `CreatedAt` ASC", " `CreatedAt` DESC"},
    {"UpdatedAt", " `UpdatedAt` ASC", " `UpdatedAt` DESC"},
    {"DeletedAt", " `DeletedAt` ASC", " `DeletedAt` DESC"},
};

// The getAll statement with its ordering and paging; throws before anything
// runs when an ordering names no column.
QString getAllSql(const std::vector<OrderByField>& orderBy, int limit, Flags flags)
{
    // The soft-delete filter must be added before the ORDER BY clause, because SQL does not allow
    // a WHERE condition after the ordering.
    std::string sql = kGetAllSql;
    if (!flags.test(Flag::IncludeDeleted))
        sql += " and `Item`.`IsDeleted` = 0";
    for (std::size_t i = 0; i < orderBy.size(); ++i) {
        const OrderColumn* column = nullptr;
        for (const auto& candidate : kOrderColumns) {
            if (orderBy[i].field == candidate.name)
                column = &candidate;
        }
        // The dereference of column two lines below depends on this call not returning.
        if (!column)
            Records::invalid_order_by_field("Item", orderBy[i].field);
        // For the orderings {Id ascending, Type descending}, the loop produces " ORDER BY `Id`
        // ASC, `Type` DESC".
        sql += i == 0 ? " ORDER BY" : ",";
        sql += is_ascending(orderBy[i].direction) ? column->ascending : column->descending;
    }
    // A negative limit means no paging. Callers bind :offset only when the limit is used, so an
    // offset given without a limit has no effect.
    if (limit >= 0)
        sql += " LIMIT :limit OFFSET :offset";
    return QString::fromStdString(sql);
}

} // namespace

std::unique_ptr<Item> ItemPk::findByPk(Flags flags) const
{
    return Item::findByPk(*this, flags);
}

QJsonObject ItemPk::asJson() const
{
    // Serialises the key as an object with one "Id" member, the same shape that fromJson reads
    // back.
    return QJsonObject{{"Id", Records::to_json(Id)}};
}

ItemPk ItemPk::fromJson(const QJsonValue& value)
{
    // A missing "Id" member leaves the key's Id at its default-constructed value instead of
    // failing.
    const QJsonObject object = common::getObject(value);
    ItemPk key;
    if (object.contains("Id"))
        key.Id = Records::json_to_int(object.value("Id"));
    return key;
}

QDebug operator<<(QDebug debug, const ItemPk& key)
{
    QDebugStateSaver saver(debug);
    debug.noquote() << QStringLiteral("DB::ItemPk(%1)").arg(key.Id);
    return debug;
}

QDebug operator<<(QDebug debug, const ItemPk* key)
{
    if (!key) {
        QDebugStateSaver saver(debug);
        debug.noquote() << "DB::ItemPk(null)";
        return debug;
    }
    return debug << *key;
}

QDebug operator<<(QDebug debug, const optional<ItemPk>& key)
{
    // An empty optional becomes a null pointer, which the pointer overload prints as
    // "DB::ItemPk(null)".
    return debug << (key ? &*key : nullptr);
}

Item::Item() = default;

// The copy carries the persisted flag and dirty mask, so a copy of a loaded record also counts as
// persisted and cannot change its Id.
Item::Item(const Item& other)
    : Object(other),
      m_persisted(other.m_persisted),
      m_dirty(other.m_dirty),
      m_Id(other.m_Id),
      m_Type(other.m_Type),
      m_ShelfId(other.m_ShelfId),
      m_IsDeleted(other.m_IsDeleted),
      m_CreatedAt(other.m_CreatedAt),
      m_UpdatedAt(other.m_UpdatedAt),
      m_DeletedAt(other.m_DeletedAt)
{
}

Item& Item::operator=(const Item& other)
{
    Object::operator=(other);
    m_persisted = other.m_persisted;
    m_dirty = other.m_dirty;
    m_Id = other.m_Id;
    m_Type = other.m_Type;
    m_ShelfId = other.m_ShelfId;
    m_IsDeleted = other.m_IsDeleted;
    m_CreatedAt = other.m_CreatedAt;
    m_UpdatedAt = other.m_UpdatedAt;
    m_DeletedAt = other.m_DeletedAt;
    return *this;
}

Item::~Item() = default;

ItemPk Item::getPk() const
{
    return ItemPk(m_Id);
}

QJsonValue Item::getPkAsJson() const
{
    QJsonObject object;
    object.insert("Id", getIdAsJson());
    return object;
}

// The static_cast assumes the snapshot is a StateRestore. Only the persisted flag and the seven
// Item dirty bits are restored; field values are left as they are.
void Item::restore_state(const Internal::Transaction::ObjectRestore& snapshot)
{
    const auto& state = static_cast<const Internal::Transaction::StateRestore&>(snapshot);
    m_persisted = state.persisted;
    m_dirty = state.dirtyMask & 0x7fu;
}

// Decodes the dirty mask into one flag per column. For example, mask 0x24 sets ShelfId (0x4) and
// UpdatedAt (0x20) and leaves the rest false.
Item::SaveCallbackInfo::SaveCallbackInfo(quint32 mask)
    : Id((mask & 0x1u) != 0),
      Type((mask & 0x2u) != 0),
      ShelfId((mask & 0x4u) != 0),
      IsDeleted((mask & 0x8u) != 0),
      CreatedAt((mask & 0x10u) != 0),
      UpdatedAt((mask & 0x20u) != 0),
      DeletedAt((mask & 0x40u) != 0)
{
}

QJsonValue Item::getIdAsJson() const
{
    return DB::Records::to_json(m_Id);
}

void Item::dirtyId(bool dirty)
{
    if (dirty)
        m_dirty |= 0x1u;
    else
        m_dirty &= ~0x1u;
}

// The primary key is frozen once the record is persisted. Before that, every call marks Id dirty,
// even when the value is unchanged.
void Item::setId(int value)
{
    if (m_persisted)
        throw PrimaryKeyModifiedError("Item", "Id");
    m_Id = value;
    m_dirty |= 0x1u;
}

void Item::setIdFromJson(const QJsonValue& value)
{
    setId(DB::Records::json_to_int(value));
}

QJsonValue Item::getTypeAsJson() const
{
    return DB::enum_to_json(m_Type);
}

QJsonValue Item::getShelfIdAsJson() const
{
    return DB::Records::to_json(m_ShelfId);
}

void Item::dirtyShelfId(bool dirty)
{
    if (dirty)
        m_dirty |= 0x4u;
    else
        m_dirty &= ~0x4u;
}

// Persisted records skip unchanged values so they are not written again. A new record always marks
// the column dirty, so every value set on it is saved.
void Item::setShelfId(int value)
{
    if (m_persisted && Records::same(m_ShelfId, value))
        return;
    m_ShelfId = value;
    m_dirty |= 0x4u;
}

void Item::setShelfIdFromJson(const QJsonValue& value)
{
    setShelfId(DB::Records::json_to_int(value));
}

QJsonValue Item::getIsDeletedAsJson() const
{
    return DB::Records::to_json(m_IsDeleted);
}

void Item::dirtyIsDeleted(bool dirty)
{
    if (dirty)
        m_dirty |= 0x8u;
    else
        m_dirty &= ~0x8u;
}

void Item::setIsDeleted(bool value)
{
    if (m_persisted && Records::same(m_IsDeleted, value))
        return;
    m_IsDeleted = value;
    m_dirty |= 0x8u;
}

void Item::setIsDeletedFromJson(const QJsonValue& value)
{
    setIsDeleted(DB::Records::json_to_bool(value));
}

QJsonValue Item::getCreatedAtAsJson() const
{
    return DB::TypeTraits<QDateTime>::toJson(m_CreatedAt);
}

void Item::dirtyCreatedAt(bool dirty)
{
    if (dirty)
        m_dirty |= 0x10u;
    else
        m_dirty &= ~0x10u;
}

// The value is normalized before the comparison, so two values that are equal after normalization
// leave the column clean.
void Item::setCreatedAt(const QDateTime& value)
{
    const QDateTime normalized = TypeTraits<QDateTime>::normalized(value);
    if (m_persisted && Records::same(m_CreatedAt, normalized))
        return;
    // CreatedAt is required, and a null time is rejected before the field is touched.
    if (normalized.isNull())
        throw NotNullPropertyError("Item", "CreatedAt");
    m_CreatedAt = normalized;
    m_dirty |= 0x10u;
}

void Item::setCreatedAtFromJson(const QJsonValue& value)
{
    setCreatedAt(DB::TypeTraits<QDateTime>::fromJson(value));
}

QJsonValue Item::getUpdatedAtAsJson() const
{
    return DB::TypeTraits<QDateTime>::toJson(m_UpdatedAt);
}

void Item::dirtyUpdatedAt(bool dirty)
{
    if (dirty)
        m_dirty |= 0x20u;
    else
        m_dirty &= ~0x20u;
}

void Item::setUpdatedAt(const QDateTime& value)
{
    const QDateTime normalized = TypeTraits<QDateTime>::normalized(value);
    if (m_persisted && Records::same(m_UpdatedAt, normalized))
        return;
    if (normalized.isNull())
        throw NotNullPropertyError("Item", "UpdatedAt");
    m_UpdatedAt = normalized;
    m_dirty |= 0x20u;
}

void Item::setUpdatedAtFromJson(const QJsonValue& value)
{
    setUpdatedAt(DB::TypeTraits<QDateTime>::fromJson(value));
}

QJsonValue Item::getDeletedAtAsJson() const
{
    return DB::TypeTraits<QDateTime>::toJson(m_DeletedAt);
}

void Item::dirtyDeletedAt(bool dirty)
{
    if (dirty)
        m_dirty |= 0x40u;
    else
        m_dirty &= ~0x40u;
}

// Unlike CreatedAt and UpdatedAt, DeletedAt accepts a null time, so it can be cleared.
void Item::setDeletedAt(const QDateTime& value)
{
    const QDateTime normalized = TypeTraits<QDateTime>::normalized(value);
    if (m_persisted && Records::same(m_DeletedAt, normalized))
        return;
    m_DeletedAt = normalized;
    m_dirty |= 0x40u;
}

void Item::setDeletedAtFromJson(const QJsonValue& value)
{
    setDeletedAt(DB::TypeTraits<QDateTime>::fromJson(value));
}

// Runs a fresh lookup on every call and passes flags through, so a deleted shelf yields null
// unless IncludeDeleted is set.
std::unique_ptr<Shelf> Item::getShelf(Flags flags) const
{
    return Shelf::findByPk(m_ShelfId, flags);
}

ShelfPk Item::getShelfPk() const
{
    return ShelfPk(m_ShelfId);
}

QJsonValue Item::getShelfPkAsJson() const
{
    return QJsonObject{{"Id", Records::to_json(m_ShelfId)}};
}

void Item::setShelfPk(const ShelfPk& key)
{
    setShelfId(key.Id);
}

void Item::setShelfPkFromJson(const QJsonValue& value)
{
    setShelfPk(ShelfPk::fromJson(value));
}

// Only the first matching Id is used, and without ORDER BY the database picks it. Returns null
// both when no Item matches and when findByPk then finds nothing.
std::unique_ptr<Item> Item::findByShelf(const ShelfPk& key, Flags flags)
{
    SqlQuery query("DB::DoorAssignment::findByShelf");
    if (flags.test(Flag::IncludeDeleted))
        query.prepare("SELECT `Id` FROM `Item` WHERE `ShelfId` = :Id");
    else
        query.prepare("SELECT `Id` FROM `Item` WHERE `ShelfId` = :Id AND `IsDeleted` = 0");
    query.bindValue(":Id", key.Id).exec();
    if (!query.hasRecords())
        return {};
    return findByPk(query.value<int>(0), flags);
}

// Builds an equality filter on ShelfId, so the builder's default soft-delete and Type conditions
// still apply unless flags override them.
QueryResult<Item> Item::getAllViaShelfAssociation(int value, Flags flags)
{
    return ItemQueryBuilder().where_eq(false, Field::ShelfId, QVariant::fromValue(value)).flags(flags).exec();
}

// "BookItem" is the only accepted name. A non-string value becomes an empty name and throws
// "Unknown Type ''".
std::unique_ptr<Item> Item::createFromJsonTypeField(const QJsonValue& value)
{
    const QString name = value.isString() ? value.toString() : QString();
    if (name == QLatin1String("BookItem"))
        return BookItem::create();
    throw BaseError(QStringLiteral("Unknown Type '%1'").arg(name).toStdString());
}

std::unique_ptr<Item> Item::createFromJson(const QJsonObject& object)
{
    return createFromJsonTypeField(object.value("Type"));
}

// A non-null column 7 (BookItem.RefItemId) marks a BookItem row. The loader value indexes both
// label arrays, so their order must follow Loader.
std::unique_ptr<Item> Item::readRow(SqlQuery& query, Loader loader)
{
    const int which = static_cast<int>(loader);
    std::unique_ptr<Item> record;
    if (!query.isNull(7)) {
        auto concrete = std::make_unique<BookItem>();
        concrete->m_Title = query.value<QString>(8);
        static const char* const lifeCycle[] = {"[DB::Object::LifeCycle BookItem::findByPk()]", "[DB::Object::LifeCycle BookItem::getAll()]", "[DB::Object::LifeCycle BookItem::QueryBuilder<Item>::next()]"};
        record = std::move(concrete);
        // The record is marked persisted before the fields are assigned directly, which bypasses
        // the setters, so the loaded record starts with an empty dirty mask.
        record->m_persisted = true;
        record->m_Id = query.value<int>(0);
        record->m_Type = query.value<DB::ItemKind>(1);
        record->m_ShelfId = query.value<int>(2);
        record->m_IsDeleted = query.value<bool>(3);
        record->m_CreatedAt = query.value<QDateTime>(4);
        record->m_UpdatedAt = query.value<QDateTime>(5);
        record->m_DeletedAt = query.value<QDateTime>(6);
        Records::life_cycle(lifeCycle[which], record.get(), "Pk:", "Id =", record->m_Id);
        return record;
    }
    static const char* const errors[] = {"[DB::Item::findByPk] Error, found unknown concrete instance", "[DB::Item::getAll] Error, found unknown concrete instance", "[DB::Item::QueryResult] Error, found unknown concrete instance"};
    // Nothing follows this call, so control must not come back from it.
    Records::unknown_concrete_instance(errors[which]);
}

// Each call advances the query one row. A null result marks the end and stops the getAll loop.
RowLoader<Item> Item::getAllLoader()
{
    return [](SqlQuery& query) -> std::unique_ptr<Item> {
        if (!query.next())
            return {};
        return readRow(query, Loader::GetAll);
    };
}

RowLoader<Item> Item::queryResultLoader()
{
    return [](SqlQuery& query) -> std::unique_ptr<Item> {
        if (!query.next())
            return {};
        return readRow(query, Loader::QueryResult);
    };
}

// Returns null when the row is missing, has a Type other than 1, or is soft-deleted without
// IncludeDeleted.
std::unique_ptr<Item> Item::findByPk(int id, Flags flags)
{
    SqlQuery query("DB::Item::findByPk");
    QString sql = QString::fromUtf8(kFindByPkSql);
    if (!flags.test(Flag::IncludeDeleted))
        sql += QLatin1String(" and `Item`.`IsDeleted` = 0");
    query.prepare(sql);
    query.bindValue(":id", id).exec();
    if (!query.hasRecords())
        return {};
    return readRow(query, Loader::FindByPk);
}

std::unique_ptr<Item> Item::findByPk(const QJsonObject& object, Flags flags)
{
    return findByPk(Records::json_to_int(common::getValue(object, "Id")), flags);
}

std::unique_ptr<Item> Item::findByPk(const ItemPk& key, Flags flags)
{
    return findByPk(key.Id, flags);
}

// Calls findByPk with default flags, so the soft-delete filter still applies. A found Id that then
// yields no record is reported as an error instead of null.
std::unique_ptr<Item> Item::findNextByPk(int id)
{
    SqlQuery query("DB::Item::findNextByPk");
    query.prepare(kFindNextByPkSql).bindValue(":Id", id).exec();
    if (!query.hasRecords())
        return {};
    auto record = findByPk(query.value<int>(0), Flags());
    if (!record)
        Records::existing_object_not_found();
    return record;
}

std::unique_ptr<Item> Item::findNextByPk(const ItemPk& key)
{
    return findNextByPk(key.Id);
}

std::unique_ptr<Item> Item::findNext()
{
    SqlQuery query("DB::Item::findNext");
    query.prepare(kFindNextSql).exec();
    if (!query.hasRecords())
        return {};
    auto record = findByPk(query.value<int>(0), Flags());
    if (!record)
        Records::existing_object_not_found();
    return record;
}

ItemPk Item::getMinimumPk()
{
    SqlQuery query("DB::Item::getMinimumPk");
    // The deleted flag is ignored here, matching kMinimumPkSql.
    query.prepare(kMinimumPkSql).exec().first();
    return ItemPk(query.value<int>(0));
}

ItemPk Item::getMaximumPk()
{
    SqlQuery query("DB::Item::getMaximumPk");
    query.prepare(kMaximumPkSql).exec().first();
    return ItemPk(query.value<int>(0));
}

// Counts only rows that are not soft-deleted, unlike getMinimumPk and getMaximumPk.
long long Item::getRecordsCount()
{
    SqlQuery query("DB::Item::getRecordsCount");
    query.prepare(kRecordsCountSql).exec().first();
    return query.value<long long>(0);
}

void Item::getAll(const Callback& callback, const std::vector<OrderByField>& orderBy, int limit, int offset, Flags flags)
{
    // The SQL is built first, so an invalid ordering throws before any query is prepared or run.
    const QString sql = getAllSql(orderBy, limit, flags);
    SqlQuery query("DB::Item::getAll");
    query.prepare(sql);
    if (limit >= 0)
        query.bindValue(":limit", limit).bindValue(":offset", offset);
    query.exec();
    const auto load = getAllLoader();
    // Records go to the callback one at a time as rows are read; the loop ends at the first null
    // from the loader.
    while (auto record = load(query))
        callback(std::move(record));
}

void Item::getAll(const Callback& callback, Flags flags)
{
    // A limit of -1 turns paging off, so the offset of 0 is never bound.
    getAll(callback, {}, -1, 0, flags);
}

QueryResult<Item> Item::getAll(const std::vector<OrderByField>& orderBy, int limit, int offset, Flags flags)
{
    const QString sql = getAllSql(orderBy, limit, flags);
    auto query = std::make_unique<SqlQuery>("DB::Item::getAll");
    query->prepare(sql);
    if (limit >= 0)
        query->bindValue(":limit", limit).bindValue(":offset", offset);
    query->exec();
    // The executed query is handed to the QueryResult together with the getAll loader, which reads
    // rows from it.
    return QueryResult<Item>(getAllLoader(), std::move(query));
}

std::unique_ptr<Item> Item::getRecordViaIndexShelf(int value, Flags flags)
{
    SqlQuery query("DB::Item::getRecordViaIndexShelf");
    if (flags.test(Flag::IncludeDeleted))
        query.prepare("SELECT `Id` FROM `Item` WHERE `ShelfId` = :ShelfId");
    else
        query.prepare("SELECT `Id` FROM `Item` WHERE `ShelfId` = :ShelfId and `IsDeleted` = 0");
    query.bindValue(":ShelfId", value).exec();
    if (!query.hasRecords())
        return {};
    // Passes the caller's flags through, so the row found by the first query is not dropped by
    // findByPk's filter.
    auto record = findByPk(query.value<int>(0), flags);
    if (!record)
        Records::existing_object_not_found();
    return record;
}

// Dispatch needs both Type 1 and a real BookItem object; a record that fails either check throws.
void Item::remove_soft(Item& record, QDateTime time)
{
    if (static_cast<int>(record.m_Type) == 1) {
        if (auto* concrete = dynamic_cast<BookItem*>(&record)) {
            BookItem::remove_soft(*concrete, time);
            return;
        }
    }
    throw BaseError("Internal error: found unknown concrete instance");
}

void Item::remove_hard(Item& record, QDateTime time)
{
    if (static_cast<int>(record.m_Type) == 1) {
        if (auto* concrete = dynamic_cast<BookItem*>(&record)) {
            BookItem::remove_hard(*concrete, time);
            return;
        }
    }
    throw BaseError("Internal error: found unknown concrete instance");
}

void Item::add_callback_validate_before(ValidateCallback callback)
{
    // Callbacks are appended, so they keep the order in which they were registered.
    callbacks::callbacks_validate_before.push_back(std::move(callback));
}

void Item::add_callback_validate_after(ValidateCallback callback)
{
    callbacks::callbacks_validate_after.push_back(std::move(callback));
}

void Item::add_callback_before_save(BeforeSaveCallback callback)
{
    callbacks::callbacks_before_save.push_back(std::move(callback));
}

void Item::add_callback_before_create(BeforeSaveCallback callback)
{
    callbacks::callbacks_before_create.push_back(std::move(callback));
}

void Item::add_callback_before_update(BeforeSaveCallback callback)
{
    callbacks::callbacks_before_update.push_back(std::move(callback));
}

void Item::add_callback_after_save(AfterSaveCallback callback)
{
    callbacks::callbacks_after_save.push_back(std::move(callback));
}

void Item::add_callback_after_create(AfterSaveCallback callback)
{
    callbacks::callbacks_after_create.push_back(std::move(callback));
}

void Item::add_callback_after_update(AfterSaveCallback callback)
{
    callbacks::callbacks_after_update.push_back(std::move(callback));
}

void Item::add_callback_before_remove(RemoveCallback callback)
{
    callbacks::callbacks_before_remove.push_back(std::move(callback));
}

void Item::add_callback_after_remove(RemoveCallback callback)
{
    callbacks::callbacks_after_remove.push_back(std::move(callback));
}

void Item::add_callback_before_commit(CommitCallback callback)
{
    callbacks::callbacks_before_commit.push_back(std::move(callback));
}

void Item::add_callback_after_commit(CommitCallback callback)
{
    callbacks::callbacks_after_commit.push_back(std::move(callback));
}

// Holds the builder's whole state: select list, base table, the BookItem join, the Type filter and
// the default soft-delete condition.
class ItemQueryBuilder::Private : public Records::QueryBuilderState
{
public:
    Private()
        : QueryBuilderState({"`Item`.`Id`", "`Item`.`Type`", "`Item`.`ShelfId`", "`Item`.`IsDeleted`", "`Item`.`CreatedAt`", "`Item`.`UpdatedAt`", "`Item`.`DeletedAt`", "`BookItem`.`RefItemId`", "`BookItem`.`Title`"},
                            "`Item`",
                            {},
                            {"`BookItem` ON `BookItem`.`RefItemId` = `Item`.`Id`"},
                            {"`Item`.`Type` in (1)"},
                            "`Item`.`IsDeleted` = 0")
    {
    }

    // Copied along with the rest of Private, so each builder copy carries its own loader.
    RowLoader<Item> loader = Item::queryResultLoader();
};

namespace {

// Indexed by the integer value of ItemQueryBuilder::Field, so the order must match that
// enumeration. Only the seven base columns are present.
const Records::BuilderColumn kBuilderColumns[] = {
    {"`Item`.`Id`", &DB::TypeTraits<int>::toSqlLiteral},
    {"`Item`.`Type`", &DB::TypeTraits<DB::ItemKind>::toSqlLiteral},
    {"`Item`.`ShelfId`", &DB::TypeTraits<int>::toSqlLiteral},
    {"`Item`.`IsDeleted`", &DB::TypeTraits<bool>::toSqlLiteral},
    {"`Item`.`CreatedAt`", &DB::TypeTraits<QDateTime>::toSqlLiteral},
    {"`Item`.`UpdatedAt`", &DB::TypeTraits<QDateTime>::toSqlLiteral},
    {"`Item`.`DeletedAt`", &DB::TypeTraits<QDateTime>::toSqlLiteral},
};

// The column a Field names, or none for a value outside the record.
const Records::BuilderColumn* builderColumn(ItemQueryBuilder::Field field)
{
    const auto index = static_cast<std::size_t>(field);
    // For example, a field value of 7 is past the seven entries and yields nullptr.
    return index < std::size(kBuilderColumns) ? &kBuilderColumns[index] : nullptr;
}

} // namespace

ItemQueryBuilder::ItemQueryBuilder() : d(std::make_unique<Private>()) {}
// Copies deep-copy Private, so filters added to one copy never show up in the other. Copying a
// moved-from builder, whose d is null, gives a null d again.
ItemQueryBuilder::ItemQueryBuilder(const ItemQueryBuilder& other) : d(other.d ? std::make_unique<Private>(*other.d) : nullptr) {}
ItemQueryBuilder& ItemQueryBuilder::operator=(const ItemQueryBuilder& other)
{
    if (this != &other)
        d = other.d ? std::make_unique<Private>(*other.d) : nullptr;
    return *this;
}
ItemQueryBuilder::ItemQueryBuilder(ItemQueryBuilder&& other) noexcept = default;
ItemQueryBuilder& ItemQueryBuilder::operator=(ItemQueryBuilder&& other) noexcept = default;
ItemQueryBuilder::~ItemQueryBuilder() = default;

// The negate flag switches equality to " != ".
void ItemQueryBuilder::where_eq(Private& d, bool negate, Field field, const QVariant& value)
{
    d.where_compare(builderColumn(field), negate ? " != " : " = ", value);
}

void ItemQueryBuilder::where_greater_eq(Private& d, Field field, const QVariant& value)
{
    d.where_compare(builderColumn(field), " >= ", value);
}

void ItemQueryBuilder::where_greater_than(Private& d, Field field, const QVariant& value)
{
    d.where_compare(builderColumn(field), " > ", value);
}

void ItemQueryBuilder::where_less_eq(Private& d, Field field, const QVariant& value)
{
    d.where_compare(builderColumn(field), " <= ", value);
}

void ItemQueryBuilder::where_less_than(Private& d, Field field, const QVariant& value)
{
    d.where_compare(builderColumn(field), " < ", value);
}

// The column lookup and the negate flag are passed to the shared state, which builds the IN or NOT
// IN list.
void ItemQueryBuilder::where_in(Private& d, bool negate, Field field, const std::vector<QVariant>& values)
{
    d.where_in(builderColumn(field), negate, values);
}

void ItemQueryBuilder::where_is_null(Private& d, bool negate, Field field)
{
    d.where_is_null(builderColumn(field), negate);
}

void ItemQueryBuilder::where_raw(Private& d, const std::string& condition)
{
    d.where_raw(condition);
}

void ItemQueryBuilder::order(Private& d, Field field, DB::order direction)
{
    d.order(builderColumn(field), direction);
}

void ItemQueryBuilder::limit(Private& d, int n)
{
    d.set_limit(n);
}

void ItemQueryBuilder::offset(Private& d, int m)
{
    d.set_offset(m);
}

void ItemQueryBuilder::flags(Private& d, Flags added)
{
    d.add_flags(added);
}

void ItemQueryBuilder::include_deleted(Private& d, bool include)
{
    d.include_deleted(include);
}

std::string ItemQueryBuilder::to_from_where_order_sql() const
{
    return d->from_where_order_sql();
}

std::string ItemQueryBuilder::to_sql() const
{
    return d->select_sql();
}

// The label passed identifies this count query to the shared state.
int ItemQueryBuilder::count() const
{
    return d->count("DB::Item::QueryBuilder::count");
}

// The SQL text is taken at this call, so later changes to the builder do not affect the returned
// PreparedQuery.
PreparedQuery<Item> ItemQueryBuilder::prepare() const
{
    return PreparedQuery<Item>(QString::fromStdString(to_sql()), d->loader);
}

// Builds a new PreparedQuery on every call, so repeated exec calls each run the query from the
// builder's current state.
QueryResult<Item> ItemQueryBuilder::exec() const
{
    return prepare().exec();
}

} // namespace DB
