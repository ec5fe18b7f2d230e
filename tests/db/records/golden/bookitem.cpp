/*
 * Maps BookItem records onto two tables: a root `Item` row and a `BookItem` row whose RefItemId
 * equals Item.Id, with Item.Type 1 marking the pair. Loaders run fixed SELECTs and build each
 * record through readRow, which reads the nine columns by position. save writes only the columns
 * flagged in m_dirty (the root's seven) and m_ownDirty (Title) inside a Transaction, runs root
 * callbacks before BookItem's, and queues an ObjectCommitInfo. Removal is either soft, a save
 * setting DeletedAt and IsDeleted, or hard, deleting both rows. BookItemQueryBuilder forwards each
 * clause to a Private state preset with the same columns, join and type filter.
 */
#include "db/records/bookitem.h"

#include "db/common.h"
#include "db/guards.h"
#include "db/records/support.h"
#include "db/sqlquery.h"

#include <utility>

namespace DB::internal::BookItem {

// Global per-event lists shared by every BookItem. The add_callback_* methods below append to
// them, and each list runs in the order it was filled. In save and remove, each list runs after
// the matching internal::Item list.
std::vector<::DB::BookItem::ValidateCallback> callbacks_validate_before;
std::vector<::DB::BookItem::ValidateCallback> callbacks_validate_after;
std::vector<::DB::BookItem::BeforeSaveCallback> callbacks_before_save;
std::vector<::DB::BookItem::BeforeSaveCallback> callbacks_before_create;
std::vector<::DB::BookItem::BeforeSaveCallback> callbacks_before_update;
std::vector<::DB::BookItem::AfterSaveCallback> callbacks_after_save;
std::vector<::DB::BookItem::AfterSaveCallback> callbacks_after_create;
std::vector<::DB::BookItem::AfterSaveCallback> callbacks_after_update;
std::vector<::DB::BookItem::RemoveCallback> callbacks_before_remove;
std::vector<::DB::BookItem::RemoveCallback> callbacks_after_remove;
std::vector<::DB::BookItem::CommitCallback> callbacks_before_commit;
std::vector<::DB::BookItem::CommitCallback> callbacks_after_commit;

// Builds one CommitCallbackInfo from the stored key and flags and hands that same value to every
// callback. This order is the reverse of save(), where Item's lists run before BookItem's.
void ObjectCommitInfo::call_before_commit() const
{
    const ::DB::Item::CommitCallbackInfo info{key, created, updated, removed};
    // Its own callbacks first, then the root's.
    for (const auto& callback : callbacks_before_commit)
        callback(info);
    for (const auto& callback : ::DB::internal::Item::callbacks_before_commit)
        callback(info);
}

void ObjectCommitInfo::call_after_commit() const
{
    const ::DB::Item::CommitCallbackInfo info{key, created, updated, removed};
    // Its own callbacks first, then the root's.
    for (const auto& callback : callbacks_after_commit)
        callback(info);
    for (const auto& callback : ::DB::internal::Item::callbacks_after_commit)
        callback(info);
}

} // namespace DB::internal::BookItem

namespace DB {

namespace {

// The nine columns come in the order readRow reads them, indices 0 to 8. The statement ends inside
// its WHERE clause so that findByPk can append the IsDeleted condition.
const char kFindByPkSql[] = "SELECT `Item`.`Id`, `Item`.`Type`, `Item`.`ShelfId`, `Item`.`IsDeleted`, `Item`.`CreatedAt`, `Item`.`UpdatedAt`, `Item`.`DeletedAt`, `BookItem`.`RefItemId`, `BookItem`.`Title`\n"
                       "                       FROM `Item`\n"
                       "                       INNER JOIN `BookItem` ON `BookItem`.`RefItemId` = `Item`.`Id`\n"
                       "                       WHERE `Item`.`Id` = :id and `Item`.`Type` in (1)";
// Finds the smallest key above :Id among rows that are not soft-deleted. findNextByPk then loads
// the full record by that key.
const char kFindNextByPkSql[] = "SELECT `BookItem`.`RefItemId`\n"
                           "                       FROM `Item`\n"
                           "                       INNER JOIN `BookItem` ON `BookItem`.`RefItemId` = `Item`.`Id`\n"
                           "                       WHERE `Item`.`IsDeleted` = 0 AND `BookItem`.`RefItemId` > :Id\n"
                           "                       ORDER BY `BookItem`.`RefItemId` ASC\n"
                           "                       LIMIT 1";
// Without ORDER BY, the database decides which non-deleted row comes back.
const char kFindNextSql[] = "SELECT `BookItem`.`RefItemId`\n"
                       "                       FROM `Item`\n"
                       "                       INNER JOIN `BookItem` ON `BookItem`.`RefItemId` = `Item`.`Id`\n"
                       "                       WHERE `Item`.`IsDeleted` = 0\n"
                       "                       LIMIT 1";
// These two read the BookItem table alone, so soft-deleted rows count toward the minimum and
// maximum.
const char kMinimumPkSql[] = "SELECT `RefItemId` FROM `BookItem` ORDER BY `RefItemId` ASC LIMIT 1";
const char kMaximumPkSql[] = "SELECT `RefItemId` FROM `BookItem` ORDER BY `RefItemId` DESC LIMIT 1";
// Soft-deleted rows are left out of the count.
const char kRecordsCountSql[] = "SELECT COUNT(*) FROM `Item` INNER JOIN `BookItem` ON `BookItem`.`RefItemId` = `Item`.`Id` WHERE `Item`.`IsDeleted` = 0";
// Ends in an open WHERE clause, so getAllSql can append "and" conditions before ORDER BY and
// LIMIT.
const char kGetAllSql[] = "SELECT `Item`.`Id`, `Item`.`Type`, `Item`.`ShelfId`, `Item`.`IsDeleted`, `Item`.`CreatedAt`, `Item`.`UpdatedAt`, `Item`.`DeletedAt`, `BookItem`.`RefItemId`, `BookItem`.`Title`\n"
                     "                        FROM `Item`\n"
                     "                        INNER JOIN `BookItem` ON `BookItem`.`RefItemId` = `Item`.`Id`\n"
                     "                        WHERE `Item`.`Type` in (1)\n"
                     "    ";

// Maps an ordering field name to ready-made SQL fragments. Each fragment starts with a space so it
// can be appended directly.
struct OrderColumn
{
    const char* name;
    const char* ascending;
    const char* descending;
};

// The names an OrderByField may use. RefItemId is not among them, and getAllSql rejects a name
// that matches none.
const OrderColumn kOrderColumns[] = {
    {"Id", " `Id` ASC", " `Id` DESC"},
    {"Type", " `Type` ASC", " `Type` DESC"},
    {"ShelfId", " `ShelfId` ASC", " `ShelfId` DESC"},
    {"IsDeleted", " `IsDeleted` ASC", " `IsDeleted` DESC"},
    {"CreatedAt", " `CreatedAt` ASC", " `CreatedAt` DESC"},
    {"UpdatedAt", " `UpdatedAt` ASC", " `UpdatedAt` DESC"},
    {"DeletedAt", " `DeletedAt` ASC", " `DeletedAt` DESC"},
    {"Title", " `Title` ASC", " `Title` DESC"},
};

// The getAll statement with its ordering and paging; throws before anything
// runs when an ordering names no column.
QString getAllSql(const std::vector<OrderByField>& orderBy, int limit, Flags flags)
{
    // The deleted filter must be appended before any ORDER BY, since SQL places WHERE conditions
    // first.
    std::string sql = kGetAllSql;
    if (!flags.test(Flag::IncludeDeleted))
        sql += " and `Item`.`IsDeleted` = 0";
    // For orderBy {Title ascending, Id descending}, the loop appends " ORDER BY `Title` ASC" and
    // then ", `Id` DESC".
    for (std::size_t i = 0; i < orderBy.size(); ++i) {
        const OrderColumn* column = nullptr;
        for (const auto& candidate : kOrderColumns) {
            if (orderBy[i].field == candidate.name)
                column = &candidate;
        }
        if (!column)
            Records::invalid_order_by_field("BookItem", orderBy[i].field);
        sql += i == 0 ? " ORDER BY" : ",";
        sql += is_ascending(orderBy[i].direction) ? column->ascending : column->descending;
    }
    // A negative limit means no paging, and the offset is then dropped. getAll binds :limit and
    // :offset only under the same test.
    if (limit >= 0)
        sql += " LIMIT :limit OFFSET :offset";
    return QString::fromStdString(sql);
}

} // namespace

BookItem::BookItem()
{
    // Type 1 is the value the "in (1)" filters select and that remove_soft and remove_hard
    // require.
    m_Type = static_cast<DB::ItemKind>(1);
}

// The dirty mask is copied too, so saving a copy writes the same columns the original would.
BookItem::BookItem(const BookItem& other)
    : Item(other),
      m_ownDirty(other.m_ownDirty),
      m_Title(other.m_Title)
{
}

BookItem& BookItem::operator=(const BookItem& other)
{
    Item::operator=(other);
    m_ownDirty = other.m_ownDirty;
    m_Title = other.m_Title;
    return *this;
}

BookItem::~BookItem()
{
    Records::life_cycle("[DB::Object::LifeCycle BookItem::~BookItem]", this);
}

std::unique_ptr<BookItem> BookItem::create()
{
    auto record = std::make_unique<BookItem>();
    Records::life_cycle("[DB::Object::LifeCycle BookItem::create()]", record.get());
    return record;
}

// Returns a raw pointer that the caller owns and must delete.
BookItem* BookItem::m_clone() const
{
    auto* copy = new BookItem(*this);
    Records::life_cycle("[DB::Object::LifeCycle BookItem::clone()]", copy);
    return copy;
}

void BookItem::restore_state(const Internal::Transaction::ObjectRestore& snapshot)
{
    // The snapshot holds both masks: the root's bits, then its own above them.
    Item::restore_state(snapshot);
    const auto& state = static_cast<const Internal::Transaction::StateRestore&>(snapshot);
    // With ShelfId (0x4) and Title dirty, save recorded 0x4 | (0x1 << 7) = 0x84, and 0x84 >> 7
    // gives back the own mask 0x1.
    m_ownDirty = state.dirtyMask >> 7;
}

// The root mask goes to Item's part. Title is true exactly when bit 0x1 of the own mask is set.
BookItem::SaveCallbackInfo::SaveCallbackInfo(quint32 rootMask, quint32 ownMask)
    : Item::SaveCallbackInfo(rootMask),
      Title((ownMask & 0x1u) != 0)
{
}

// Accepts only the string "BookItem". Any other value throws BaseError, including a non-string,
// which reads as an empty name. The returned record is fresh, with no properties from the JSON
// applied.
std::unique_ptr<BookItem> BookItem::createFromJsonTypeField(const QJsonValue& value)
{
    const QString name = value.isString() ? value.toString() : QString();
    if (name != QLatin1String("BookItem"))
        throw BaseError(QStringLiteral("Unknown Type '%1'").arg(name).toStdString());
    return create();
}

// Reads only "Type". The caller applies the other fields with setPropertiesFromJson.
std::unique_ptr<BookItem> BookItem::createFromJson(const QJsonObject& object)
{
    return createFromJsonTypeField(object.value("Type"));
}

QJsonValue BookItem::getTitleAsJson() const
{
    return DB::Records::to_json(m_Title);
}

// Sets or clears Title's bit without touching the value, and that bit decides whether save writes
// the column.
void BookItem::dirtyTitle(bool dirty)
{
    if (dirty)
        m_ownDirty |= 0x1u;
    else
        m_ownDirty &= ~0x1u;
}

// Unchanged values are skipped only on persisted records, so a new record gets its dirty bit even
// for an equal title. save needs that bit, because it rejects a first save without Title set. A
// null QString throws NotNullPropertyError, while an empty, non-null string is accepted.
void BookItem::setTitle(const QString& value)
{
    if (m_persisted && Records::same(m_Title, value))
        return;
    if (value.isNull())
        throw NotNullPropertyError("BookItem", "Title");
    m_Title = value;
    m_ownDirty |= 0x1u;
}

void BookItem::setTitleFromJson(const QJsonValue& value)
{
    setTitle(DB::Records::json_to_string(value));
}

// Writes all eight properties under their column names, including Type, although
// setPropertiesFromJson never reads Type back.
QJsonObject BookItem::getPropertiesAsJson() const
{
    QJsonObject object;
    object.insert("Id", getIdAsJson());
    object.insert("Type", getTypeAsJson());
    object.insert("ShelfId", getShelfIdAsJson());
    object.insert("IsDeleted", getIsDeletedAsJson());
    object.insert("CreatedAt", getCreatedAtAsJson());
    object.insert("UpdatedAt", getUpdatedAtAsJson());
    object.insert("DeletedAt", getDeletedAtAsJson());
    object.insert("Title", getTitleAsJson());
    return object;
}

// Applies only the keys present, each through its setter so the dirty bits follow. Id is taken
// only before the record is persisted, and Type is never set from JSON.
void BookItem::setPropertiesFromJson(const QJsonObject& object)
{
    if (!m_persisted && object.contains("Id"))
        setIdFromJson(common::getValue(object, "Id"));
    if (object.contains("ShelfId"))
        setShelfIdFromJson(common::getValue(object, "ShelfId"));
    if (object.contains("IsDeleted"))
        setIsDeletedFromJson(common::getValue(object, "IsDeleted"));
    if (object.contains("CreatedAt"))
        setCreatedAtFromJson(common::getValue(object, "CreatedAt"));
    if (object.contains("UpdatedAt"))
        setUpdatedAtFromJson(common::getValue(object, "UpdatedAt"));
    if (object.contains("DeletedAt"))
        setDeletedAtFromJson(common::getValue(object, "DeletedAt"));
    if (object.contains("Title"))
        setTitleFromJson(common::getValue(object, "Title"));
}

// Expects the column order of kFindByPkSql. A null RefItemId at index 7 means the row has no
// BookItem part and goes to unknown_concrete_instance. Otherwise index 7 is not read, and the key
// comes from Item.Id at index 0.
std::unique_ptr<BookItem> BookItem::readRow(SqlQuery& query, const char* errorText, const char* lifeCycleText)
{
    if (query.isNull(7))
        Records::unknown_concrete_instance(errorText);
    auto record = std::make_unique<BookItem>();
    // Marked persisted, so a later save issues UPDATEs and setTitle starts skipping unchanged
    // values.
    record->m_persisted = true;
    record->m_Id = query.value<int>(0);
    record->m_Type = query.value<DB::ItemKind>(1);
    record->m_ShelfId = query.value<int>(2);
    record->m_IsDeleted = query.value<bool>(3);
    record->m_CreatedAt = query.value<QDateTime>(4);
    record->m_UpdatedAt = query.value<QDateTime>(5);
    record->m_DeletedAt = query.value<QDateTime>(6);
    record->m_Title = query.value<QString>(8);
    Records::life_cycle(lifeCycleText, record.get(), "Pk:", "Id =", record->m_Id);
    return record;
}

RowLoader<BookItem> BookItem::getAllLoader()
{
    // Advances one row per call and returns an empty pointer once the rows run out, which ends the
    // while loop in getAll.
    return [](SqlQuery& query) -> std::unique_ptr<BookItem> {
        if (!query.next())
            return {};
        return readRow(query, "[DB::BookItem::getAll] Error, found unknown concrete instance", "[DB::Object::LifeCycle BookItem::getAll()]");
    };
}

RowLoader<BookItem> BookItem::queryResultLoader()
{
    // Works like getAllLoader and differs only in the texts passed to readRow.
    return [](SqlQuery& query) -> std::unique_ptr<BookItem> {
        if (!query.next())
            return {};
        return readRow(query, "[DB::BookItem::QueryResult] Error, found unknown concrete instance", "[DB::Object::LifeCycle BookItem::QueryBuilder<BookItem>::next()]");
    };
}

// Without IncludeDeleted, a soft-deleted row is not found. A missing row returns an empty pointer
// rather than throwing.
std::unique_ptr<BookItem> BookItem::findByPk(int id, Flags flags)
{
    SqlQuery query("DB::BookItem::findByPk");
    QString sql = QString::fromUtf8(kFindByPkSql);
    if (!flags.test(Flag::IncludeDeleted))
        sql += QLatin1String(" and `Item`.`IsDeleted` = 0");
    query.prepare(sql);
    query.bindValue(":id", id).exec();
    if (!query.hasRecords())
        return {};
    return readRow(query, "[DB::BookItem::findByPk] Error, found unknown concrete instance", "[DB::Object::LifeCycle BookItem::findByPk()]");
}

std::unique_ptr<BookItem> BookItem::findByPk(const QJsonObject& object, Flags flags)
{
    // Reads only "Id" from the object, converted through json_to_int.
    return findByPk(Records::json_to_int(common::getValue(object, "Id")), flags);
}

std::unique_ptr<BookItem> BookItem::findByPk(const BookItemPk& key, Flags flags)
{
    return findByPk(key.Id, flags);
}

// Runs two queries: one for the key, then one for the full record through findByPk with
// default-constructed Flags. A key that is found but cannot be loaded goes to
// existing_object_not_found.
std::unique_ptr<BookItem> BookItem::findNextByPk(int id)
{
    SqlQuery query("DB::BookItem::findNextByPk");
    query.prepare(kFindNextByPkSql).bindValue(":Id", id).exec();
    if (!query.hasRecords())
        return {};
    auto record = findByPk(query.value<int>(0), Flags());
    if (!record)
        Records::existing_object_not_found();
    return record;
}

std::unique_ptr<BookItem> BookItem::findNextByPk(const BookItemPk& key)
{
    return findNextByPk(key.Id);
}

// The same two-step load as findNextByPk, for whichever non-deleted row the unordered query
// returns first.
std::unique_ptr<BookItem> BookItem::findNext()
{
    SqlQuery query("DB::BookItem::findNext");
    query.prepare(kFindNextSql).exec();
    if (!query.hasRecords())
        return {};
    auto record = findByPk(query.value<int>(0), Flags());
    if (!record)
        Records::existing_object_not_found();
    return record;
}

BookItemPk BookItem::getMinimumPk()
{
    SqlQuery query("DB::BookItem::getMinimumPk");
    query.prepare(kMinimumPkSql).exec().first();
    return BookItemPk(query.value<int>(0));
}

BookItemPk BookItem::getMaximumPk()
{
    SqlQuery query("DB::BookItem::getMaximumPk");
    query.prepare(kMaximumPkSql).exec().first();
    return BookItemPk(query.value<int>(0));
}

long long BookItem::getRecordsCount()
{
    SqlQuery query("DB::BookItem::getRecordsCount");
    query.prepare(kRecordsCountSql).exec().first();
    return query.value<long long>(0);
}

// getAllSql runs first, so an unknown order field throws before any query is prepared. Each record
// is then moved into the callback, which takes ownership, until the loader returns an empty
// pointer.
void BookItem::getAll(const Callback& callback, const std::vector<OrderByField>& orderBy, int limit, int offset, Flags flags)
{
    const QString sql = getAllSql(orderBy, limit, flags);
    SqlQuery query("DB::BookItem::getAll");
    query.prepare(sql);
    if (limit >= 0)
        query.bindValue(":limit", limit).bindValue(":offset", offset);
    query.exec();
    const auto load = getAllLoader();
    while (auto record = load(query))
        callback(std::move(record));
}

void BookItem::getAll(const Callback& callback, Flags flags)
{
    // A limit of -1 disables paging, and the empty orderBy leaves the order to the database.
    getAll(callback, {}, -1, 0, flags);
}

// Builds the same statement as the callback form, but hands the executed query and getAllLoader to
// the QueryResult, which then owns the query.
QueryResult<BookItem> BookItem::getAll(const std::vector<OrderByField>& orderBy, int limit, int offset, Flags flags)
{
    const QString sql = getAllSql(orderBy, limit, flags);
    auto query = std::make_unique<SqlQuery>("DB::BookItem::getAll");
    query->prepare(sql);
    if (limit >= 0)
        query->bindValue(":limit", limit).bindValue(":offset", offset);
    query->exec();
    return QueryResult<BookItem>(getAllLoader(), std::move(query));
}

// Only the first matching key is used. The record is then loaded through findByPk with the same
// flags.
std::unique_ptr<BookItem> BookItem::findByShelf(const ShelfPk& key, Flags flags)
{
    SqlQuery query("DB::DoorAssignment::findByShelf");
    if (flags.test(Flag::IncludeDeleted))
        query.prepare("SELECT `BookItem`.`RefItemId` FROM `Item` INNER JOIN `BookItem` ON `BookItem`.`RefItemId` = `Item`.`Id` WHERE `Item`.`ShelfId` = :Id");
    else
        query.prepare("SELECT `BookItem`.`RefItemId` FROM `Item` INNER JOIN `BookItem` ON `BookItem`.`RefItemId` = `Item`.`Id` WHERE `Item`.`ShelfId` = :Id AND `Item`.`IsDeleted` = 0");
    query.bindValue(":Id", key.Id).exec();
    if (!query.hasRecords())
        return {};
    return findByPk(query.value<int>(0), flags);
}

QueryResult<BookItem> BookItem::getAllViaShelfAssociation(int value, Flags flags)
{
    // false leaves the equality un-negated, and the value is compared with Item.ShelfId.
    return BookItemQueryBuilder().where_eq(false, Field::ShelfId, QVariant::fromValue(value)).flags(flags).exec();
}

// The steps run in a fixed order: before-save, then before-create or before-update,
// validate-before, the writes, validate-after, after-create or after-update, after-save, and the
// commit record. At every step Item's list runs before BookItem's.
void BookItem::save(SaveType saveType)
{
    ObjectView<Item> baseView(this);
    ObjectView<const Item> constBaseView(this);
    ObjectView<BookItem> view(this);
    ObjectView<const BookItem> constView(this);
    // creating is fixed before any callback runs, so the choice between insert and update cannot
    // change mid-save.
    const bool creating = !m_persisted;
    for (const auto& callback : internal::Item::callbacks_before_save)
        callback(baseView);
    for (const auto& callback : internal::BookItem::callbacks_before_save)
        callback(view);
    if (creating) {
        for (const auto& callback : internal::Item::callbacks_before_create)
            callback(baseView);
        for (const auto& callback : internal::BookItem::callbacks_before_create)
            callback(view);
    } else {
        for (const auto& callback : internal::Item::callbacks_before_update)
            callback(baseView);
        for (const auto& callback : internal::BookItem::callbacks_before_update)
            callback(view);
        // An update with nothing dirty returns here, after the before-update callbacks and before
        // any transaction opens. Those callbacks can still set a field and so cause a write.
        if (m_dirty == 0 && m_ownDirty == 0)
            return;
    }
    // Captures the masks before the automatic timestamps below, so validate-before callbacks see
    // only the fields the caller set.
    const SaveCallbackInfo before(m_dirty, m_ownDirty);
    for (const auto& callback : internal::Item::callbacks_validate_before)
        callback(constBaseView, before);
    for (const auto& callback : internal::BookItem::callbacks_validate_before)
        callback(constView, before);

    Transaction transaction(creating ? "db_BookItem_save_create" : "db_BookItem_save_update");
    // Records the combined mask so restore_state can split it back: root bits occupy 0 to 6, and
    // own bits start at 7.
    Internal::Transaction::record_snapshot(this, creating, (m_dirty | (m_ownDirty << 7)));
    SqlQuery query("DB::BookItem::save");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (creating) {
        // Root bits are 0x1 Id, 0x2 Type, 0x4 ShelfId, 0x8 IsDeleted, 0x10 CreatedAt, 0x20
        // UpdatedAt and 0x40 DeletedAt. On create, the timestamps get the current UTC time only
        // when the caller set none.
        if (!(m_dirty & 0x10u))
            setCreatedAt(now);
        if (!(m_dirty & 0x20u))
            setUpdatedAt(now);
        // ShelfId and Title must have been set before a first save, or missing_field_value is
        // called.
        if (!(m_dirty & 0x4u))
            Records::missing_field_value("BookItem", "ShelfId");
        if (!(m_dirty & 0x10u))
            Records::missing_field_value("BookItem", "CreatedAt");
        if (!(m_dirty & 0x20u))
            Records::missing_field_value("BookItem", "UpdatedAt");
        if (!(m_ownDirty & 0x1u))
            Records::missing_field_value("BookItem", "Title");

        // The chosen verb applies to both the Item insert and the BookItem insert.
        const QString insert = saveType == SaveType::InsertOrIgnore ? "INSERT OR IGNORE" : "INSERT";
        // With Id set, the key is inserted as given. Otherwise the column is left out and the
        // database assigns it.
        const bool keyGiven = (m_dirty & 0x1u) != 0;
        query.prepare(insert + (keyGiven
                                    ? " INTO `Item` (`Id`, `Type`, `ShelfId`, `IsDeleted`, `CreatedAt`, `UpdatedAt`, `DeletedAt`)\n"
                                      "                                        VALUES (:Id, :Type, :ShelfId, :IsDeleted, :CreatedAt, :UpdatedAt, :DeletedAt)"
                                    : " INTO `Item` (`Type`, `ShelfId`, `IsDeleted`, `CreatedAt`, `UpdatedAt`, `DeletedAt`)\n"
                                      "                                        VALUES (:Type, :ShelfId, :IsDeleted, :CreatedAt, :UpdatedAt, :DeletedAt)"));
        if (keyGiven)
            query.bindValue(":Id", m_Id);
        query.bindValue(":Type", m_Type);
        query.bindValue(":ShelfId", m_ShelfId);
        query.bindValue(":IsDeleted", m_IsDeleted);
        query.bindValue(":CreatedAt", m_CreatedAt);
        query.bindValue(":UpdatedAt", m_UpdatedAt);
        query.bindValue(":DeletedAt", m_DeletedAt);
        query.exec();
        // Zero affected rows means INSERT OR IGNORE skipped the Item row.
        const bool rootWritten = query.numRowsAffected() != 0;
        if (!keyGiven) {
            if (!rootWritten) {
                // SQLite skipped the row (INSERT OR IGNORE): nothing was created,
                // and the connection's last id names some other row.
                transaction.commit();
                return;
            }
            // The assigned key is needed before the BookItem insert, which uses it as RefItemId.
            m_Id = Records::assigned_key<int>(query.lastInsertId(), "BookItem");
        }
        // When the key was given but the Item row was ignored, the BookItem insert is skipped. The
        // code below still runs: the masks clear, the record is marked persisted, and the
        // callbacks and commit record follow.
        if (rootWritten) {
            query.prepare(insert + " INTO `BookItem` (`RefItemId`, `Title`)\n"
                               "                                    VALUES (:Id, :Title)");
            query.bindValue(":Id", m_Id);
            query.bindValue(":Title", m_Title);
            query.exec();
        }
    } else {
        // An update refreshes UpdatedAt unless the caller set it.
        if (!(m_dirty & 0x20u))
            setUpdatedAt(now);
        if (m_dirty != 0) {
            // The SET list holds only flagged columns, and separator is empty before the first
            // one. With m_dirty 0x24 the statement is "UPDATE `Item` SET `ShelfId` = :ShelfId,
            // `UpdatedAt` = :UpdatedAt WHERE `Id` = :Id", apart from padding spaces.
            std::string sql = "UPDATE `Item` SET";
            const char* separator = "";
            if (m_dirty & 0x1u) {
                sql += separator;
                sql += " `Id`        = :Id       ";
                separator = ",";
            }
            if (m_dirty & 0x2u) {
                sql += separator;
                sql += " `Type`      = :Type     ";
                separator = ",";
            }
            if (m_dirty & 0x4u) {
                sql += separator;
                sql += " `ShelfId`   = :ShelfId  ";
                separator = ",";
            }
            if (m_dirty & 0x8u) {
                sql += separator;
                sql += " `IsDeleted` = :IsDeleted";
                separator = ",";
            }
            if (m_dirty & 0x10u) {
                sql += separator;
                sql += " `CreatedAt` = :CreatedAt";
                separator = ",";
            }
            if (m_dirty & 0x20u) {
                sql += separator;
                sql += " `UpdatedAt` = :UpdatedAt";
                separator = ",";
            }
            if (m_dirty & 0x40u) {
                sql += separator;
                sql += " `DeletedAt` = :DeletedAt";
                separator = ",";
            }
            sql += " WHERE `Id` = :Id";
            query.prepare(QString::fromStdString(sql));
            // One binding of :Id serves the WHERE clause and also the SET clause when bit 0x1 is
            // set.
            query.bindValue(":Id", m_Id);
            if (m_dirty & 0x2u)
                query.bindValue(":Type", m_Type);
            if (m_dirty & 0x4u)
                query.bindValue(":ShelfId", m_ShelfId);
            if (m_dirty & 0x8u)
                query.bindValue(":IsDeleted", m_IsDeleted);
            if (m_dirty & 0x10u)
                query.bindValue(":CreatedAt", m_CreatedAt);
            if (m_dirty & 0x20u)
                query.bindValue(":UpdatedAt", m_UpdatedAt);
            if (m_dirty & 0x40u)
                query.bindValue(":DeletedAt", m_DeletedAt);
            query.exec();
        }
        // Title lives in the BookItem table, keyed by RefItemId, so it gets its own UPDATE, issued
        // only when own bits are set.
        if (m_ownDirty != 0) {
            std::string sql = "UPDATE `BookItem` SET";
            const char* separator = "";
            if (m_ownDirty & 0x1u) {
                sql += separator;
                sql += " `Title` = :Title";
                separator = ",";
            }
            sql += " WHERE `RefItemId` = :Id";
            query.prepare(QString::fromStdString(sql));
            query.bindValue(":Id", m_Id);
            if (m_ownDirty & 0x1u)
                query.bindValue(":Title", m_Title);
            query.exec();
        }
    }
    // written keeps the masks as they were written, timestamps included, before they are zeroed,
    // so the after-save callbacks can see them.
    const SaveCallbackInfo written(m_dirty, m_ownDirty);
    m_dirty = 0;
    m_ownDirty = 0;
    m_persisted = true;
    for (const auto& callback : internal::Item::callbacks_validate_after)
        callback(constBaseView, written);
    for (const auto& callback : internal::BookItem::callbacks_validate_after)
        callback(constView, written);
    if (creating) {
        for (const auto& callback : internal::Item::callbacks_after_create)
            callback(baseView, written);
        for (const auto& callback : internal::BookItem::callbacks_after_create)
            callback(view, written);
    } else {
        for (const auto& callback : internal::Item::callbacks_after_update)
            callback(baseView, written);
        for (const auto& callback : internal::BookItem::callbacks_after_update)
            callback(view, written);
    }
    for (const auto& callback : internal::Item::callbacks_after_save)
        callback(baseView, written);
    for (const auto& callback : internal::BookItem::callbacks_after_save)
        callback(view, written);
    // Queues the commit record: created on insert, updated otherwise, never removed here. Its
    // commit callbacks run later through ObjectCommitInfo.
    Internal::Transaction::add_commited_record(std::make_unique<internal::BookItem::ObjectCommitInfo>(
        m_Id, creating, !creating, false));
    // An exception anywhere above skips this commit call.
    transaction.commit();
}

void BookItem::remove()
{
    remove(RemoveMode::SOFT);
}

// Passes m_persisted to check_removable before anything else runs. Each mode then works inside its
// own transaction, with a ForeignKey guard built with false.
void BookItem::remove(RemoveMode mode)
{
    Records::check_removable(m_persisted);
    if (mode == RemoveMode::SOFT) {
        Transaction transaction("db_BookItem_remove_soft");
        ForeignKey foreignKeys(false);
        remove_soft(*this, QDateTime::currentDateTimeUtc());
        transaction.commit();
        return;
    }
    // Any mode other than SOFT or HARD goes to unknown_remove_mode.
    if (mode != RemoveMode::HARD)
        Records::unknown_remove_mode();
    Transaction transaction("db_BookItem_remove_hard");
    ForeignKey foreignKeys(false);
    remove_hard(*this, QDateTime::currentDateTimeUtc());
    transaction.commit();
}

// A soft remove is a save of DeletedAt and IsDeleted. The save callbacks and a nested save
// transaction therefore run between the before-remove and after-remove callbacks.
void BookItem::remove_soft(BookItem& record, QDateTime time)
{
    if (static_cast<int>(record.m_Type) != 1)
        throw BaseError("Internal error: found unknown concrete instance");
    ObjectView<const Item> baseView(&record);
    ObjectView<const BookItem> view(&record);
    for (const auto& callback : internal::Item::callbacks_before_remove)
        callback(baseView, RemoveMode::SOFT, time);
    for (const auto& callback : internal::BookItem::callbacks_before_remove)
        callback(view, RemoveMode::SOFT, time);
    record.setDeletedAt(time);
    record.setIsDeleted(true);
    record.save(SaveType::Default);
    for (const auto& callback : internal::Item::callbacks_after_remove)
        callback(baseView, RemoveMode::SOFT, time);
    for (const auto& callback : internal::BookItem::callbacks_after_remove)
        callback(view, RemoveMode::SOFT, time);
}

// Deletes the Item row, then the BookItem row, and queues a commit record with removed set. The
// in-memory record is left unchanged, m_persisted included.
void BookItem::remove_hard(BookItem& record, QDateTime time)
{
    if (static_cast<int>(record.m_Type) != 1)
        throw BaseError("Internal error: found unknown concrete instance");
    ObjectView<const Item> baseView(&record);
    ObjectView<const BookItem> view(&record);
    for (const auto& callback : internal::Item::callbacks_before_remove)
        callback(baseView, RemoveMode::HARD, time);
    for (const auto& callback : internal::BookItem::callbacks_before_remove)
        callback(view, RemoveMode::HARD, time);
    // The snapshot is taken before the deletes, with created false.
    Internal::Transaction::record_snapshot(&record, false, record.m_dirty | (record.m_ownDirty << 7));
    SqlQuery query("DB::BookItem::remove(HARD)");
    query.prepare("DELETE FROM `Item` WHERE `Id` = :Id").bindValue(":Id", record.m_Id).exec();
    query.prepare("DELETE FROM `BookItem` WHERE `RefItemId` = :Id").bindValue(":Id", record.m_Id).exec();
    Internal::Transaction::add_commited_record(std::make_unique<internal::BookItem::ObjectCommitInfo>(
        record.m_Id, false, false, true));
    for (const auto& callback : internal::Item::callbacks_after_remove)
        callback(baseView, RemoveMode::HARD, time);
    for (const auto& callback : internal::BookItem::callbacks_after_remove)
        callback(view, RemoveMode::HARD, time);
}

// Each add_callback_* appends to its global list, so callbacks run in the order they were added.
void BookItem::add_callback_validate_before(ValidateCallback callback)
{
    internal::BookItem::callbacks_validate_before.push_back(std::move(callback));
}

void BookItem::add_callback_validate_after(ValidateCallback callback)
{
    internal::BookItem::callbacks_validate_after.push_back(std::move(callback));
}

void BookItem::add_callback_before_save(BeforeSaveCallback callback)
{
    internal::BookItem::callbacks_before_save.push_back(std::move(callback));
}

void BookItem::add_callback_before_create(BeforeSaveCallback callback)
{
    internal::BookItem::callbacks_before_create.push_back(std::move(callback));
}

void BookItem::add_callback_before_update(BeforeSaveCallback callback)
{
    internal::BookItem::callbacks_before_update.push_back(std::move(callback));
}

void BookItem::add_callback_after_save(AfterSaveCallback callback)
{
    internal::BookItem::callbacks_after_save.push_back(std::move(callback));
}

void BookItem::add_callback_after_create(AfterSaveCallback callback)
{
    internal::BookItem::callbacks_after_create.push_back(std::move(callback));
}

void BookItem::add_callback_after_update(AfterSaveCallback callback)
{
    internal::BookItem::callbacks_after_update.push_back(std::move(callback));
}

void BookItem::add_callback_before_remove(RemoveCallback callback)
{
    internal::BookItem::callbacks_before_remove.push_back(std::move(callback));
}

void BookItem::add_callback_after_remove(RemoveCallback callback)
{
    internal::BookItem::callbacks_after_remove.push_back(std::move(callback));
}

void BookItem::add_callback_before_commit(CommitCallback callback)
{
    internal::BookItem::callbacks_before_commit.push_back(std::move(callback));
}

void BookItem::add_callback_after_commit(CommitCallback callback)
{
    internal::BookItem::callbacks_after_commit.push_back(std::move(callback));
}

// Presets the state with the nine columns in readRow's order, `Item` as the table, the BookItem
// join, the condition Type in (1), and an IsDeleted condition.
class BookItemQueryBuilder::Private : public Records::QueryBuilderState
{
public:
    Private()
        : QueryBuilderState({"`Item`.`Id`", "`Item`.`Type`", "`Item`.`ShelfId`", "`Item`.`IsDeleted`", "`Item`.`CreatedAt`", "`Item`.`UpdatedAt`", "`Item`.`DeletedAt`", "`BookItem`.`RefItemId`", "`BookItem`.`Title`"},
                            "`Item`",
                            {"`BookItem` ON `BookItem`.`RefItemId` = `Item`.`Id`"},
                            {},
                            {"`Item`.`Type` in (1)"},
                            "`Item`.`IsDeleted` = 0")
    {
    }

    // Held in Private, so copying a builder copies its loader with it.
    RowLoader<BookItem> loader = BookItem::queryResultLoader();
};

namespace {

// Indexed by the numeric value of Field, so the entries must stay in the enum's order. Each entry
// pairs a qualified column with the converter that turns a value into an SQL literal.
const Records::BuilderColumn kBuilderColumns[] = {
    {"`BookItem`.`RefItemId`", &DB::TypeTraits<int>::toSqlLiteral},
    {"`Item`.`Type`", &DB::TypeTraits<DB::ItemKind>::toSqlLiteral},
    {"`Item`.`ShelfId`", &DB::TypeTraits<int>::toSqlLiteral},
    {"`Item`.`IsDeleted`", &DB::TypeTraits<bool>::toSqlLiteral},
    {"`Item`.`CreatedAt`", &DB::TypeTraits<QDateTime>::toSqlLiteral},
    {"`Item`.`UpdatedAt`", &DB::TypeTraits<QDateTime>::toSqlLiteral},
    {"`Item`.`DeletedAt`", &DB::TypeTraits<QDateTime>::toSqlLiteral},
    {"`BookItem`.`Title`", &DB::TypeTraits<QString>::toSqlLiteral},
};

// The column a Field names, or none for a value outside the record.
const Records::BuilderColumn* builderColumn(BookItemQueryBuilder::Field field)
{
    // A Field at or past the table's size gives nullptr, which is left to the state to handle.
    const auto index = static_cast<std::size_t>(field);
    return index < std::size(kBuilderColumns) ? &kBuilderColumns[index] : nullptr;
}

} // namespace

BookItemQueryBuilder::BookItemQueryBuilder() : d(std::make_unique<Private>()) {}
// Copies deep-copy Private. A builder whose d is null copies to another builder with a null d.
BookItemQueryBuilder::BookItemQueryBuilder(const BookItemQueryBuilder& other) : d(other.d ? std::make_unique<Private>(*other.d) : nullptr) {}
BookItemQueryBuilder& BookItemQueryBuilder::operator=(const BookItemQueryBuilder& other)
{
    if (this != &other)
        d = other.d ? std::make_unique<Private>(*other.d) : nullptr;
    return *this;
}
BookItemQueryBuilder::BookItemQueryBuilder(BookItemQueryBuilder&& other) noexcept = default;
BookItemQueryBuilder& BookItemQueryBuilder::operator=(BookItemQueryBuilder&& other) noexcept = default;
BookItemQueryBuilder::~BookItemQueryBuilder() = default;

void BookItemQueryBuilder::where_eq(Private& d, bool negate, Field field, const QVariant& value)
{
    d.where_compare(builderColumn(field), negate ? " != " : " = ", value);
}

void BookItemQueryBuilder::where_greater_eq(Private& d, Field field, const QVariant& value)
{
    d.where_compare(builderColumn(field), " >= ", value);
}

void BookItemQueryBuilder::where_greater_than(Private& d, Field field, const QVariant& value)
{
    d.where_compare(builderColumn(field), " > ", value);
}

void BookItemQueryBuilder::where_less_eq(Private& d, Field field, const QVariant& value)
{
    d.where_compare(builderColumn(field), " <= ", value);
}

void BookItemQueryBuilder::where_less_than(Private& d, Field field, const QVariant& value)
{
    d.where_compare(builderColumn(field), " < ", value);
}

void BookItemQueryBuilder::where_in(Private& d, bool negate, Field field, const std::vector<QVariant>& values)
{
    d.where_in(builderColumn(field), negate, values);
}

void BookItemQueryBuilder::where_is_null(Private& d, bool negate, Field field)
{
    d.where_is_null(builderColumn(field), negate);
}

// The condition is handed to the state unchanged.
void BookItemQueryBuilder::where_raw(Private& d, const std::string& condition)
{
    d.where_raw(condition);
}

void BookItemQueryBuilder::order(Private& d, Field field, DB::order direction)
{
    d.order(builderColumn(field), direction);
}

void BookItemQueryBuilder::limit(Private& d, int n)
{
    d.set_limit(n);
}

void BookItemQueryBuilder::offset(Private& d, int m)
{
    d.set_offset(m);
}

void BookItemQueryBuilder::flags(Private& d, Flags added)
{
    d.add_flags(added);
}

void BookItemQueryBuilder::include_deleted(Private& d, bool include)
{
    d.include_deleted(include);
}

std::string BookItemQueryBuilder::to_from_where_order_sql() const
{
    return d->from_where_order_sql();
}

std::string BookItemQueryBuilder::to_sql() const
{
    return d->select_sql();
}

int BookItemQueryBuilder::count() const
{
    // Runs its own query under the label given here.
    return d->count("DB::BookItem::QueryBuilder::count");
}

PreparedQuery<BookItem> BookItemQueryBuilder::prepare() const
{
    // Each call renders the SQL anew from the current state and pairs it with d's loader.
    return PreparedQuery<BookItem>(QString::fromStdString(to_sql()), d->loader);
}

QueryResult<BookItem> BookItemQueryBuilder::exec() const
{
    // Prepares afresh on every call, so later changes to the builder affect the next exec.
    return prepare().exec();
}

} // namespace DB
