/*
 * Implements the ShelfBook record, a row keyed by the pair ShelfId and Isbn, with its lookups,
 * full-table reads, saving, hard removal and a query builder over the same two columns. Each
 * instance tracks whether its row already exists (m_persisted) and which columns changed (m_dirty,
 * bit 0x1 for ShelfId and 0x2 for Isbn). Key setters refuse changes once persisted, and save picks
 * INSERT or UPDATE from these flags. Save and remove run inside a Transaction, record a snapshot
 * of the flags for restore_state, and queue an ObjectCommitInfo whose commit calls fan out to
 * process-wide hook lists filled through the add_callback_ methods. Reads go through readRow,
 * which marks each new record persisted and fills both keys from result columns 0 and 1.
 */
#include "db/records/shelfbook.h"

#include "db/common.h"
#include "db/guards.h"
#include "db/records/support.h"
#include "db/sqlquery.h"

#include <QJsonObject>

#include <stdexcept>
#include <utility>

namespace DB::internal::ShelfBook {

// Process-wide hook lists, filled only by the add_callback_ methods below and run in registration
// order; nothing here removes an entry, so a hook stays registered for the life of the process.
std::vector<::DB::ShelfBook::ValidateCallback> callbacks_validate_before;
std::vector<::DB::ShelfBook::ValidateCallback> callbacks_validate_after;
std::vector<::DB::ShelfBook::BeforeSaveCallback> callbacks_before_save;
std::vector<::DB::ShelfBook::BeforeSaveCallback> callbacks_before_create;
std::vector<::DB::ShelfBook::BeforeSaveCallback> callbacks_before_update;
std::vector<::DB::ShelfBook::AfterSaveCallback> callbacks_after_save;
std::vector<::DB::ShelfBook::AfterSaveCallback> callbacks_after_create;
std::vector<::DB::ShelfBook::AfterSaveCallback> callbacks_after_update;
std::vector<::DB::ShelfBook::RemoveCallback> callbacks_before_remove;
std::vector<::DB::ShelfBook::RemoveCallback> callbacks_after_remove;
std::vector<::DB::ShelfBook::CommitCallback> callbacks_before_commit;
std::vector<::DB::ShelfBook::CommitCallback> callbacks_after_commit;

// Runs every before-commit hook with the key and the created/updated/removed flags this entry was
// queued with by save or remove_hard.
void ObjectCommitInfo::call_before_commit() const
{
    for (const auto& callback : callbacks_before_commit) {
        // A fresh info is built for each hook from the key tuple (element 0 is ShelfId, element 1
        // is Isbn); with no hooks registered, none is built.
        const ::DB::ShelfBook::CommitCallbackInfo info{std::get<0>(key), std::get<1>(key), created, updated, removed};
        callback(info);
    }
}

// Same as call_before_commit, but for the after-commit list.
void ObjectCommitInfo::call_after_commit() const
{
    for (const auto& callback : callbacks_after_commit) {
        const ::DB::ShelfBook::CommitCallbackInfo info{std::get<0>(key), std::get<1>(key), created, updated, removed};
        callback(info);
    }
}

} // namespace DB::internal::ShelfBook

namespace DB {

namespace callbacks = internal::ShelfBook;

namespace {

// Each finder prepares one of these statements; the placeholder names must match its bindValue
// calls, which differ in case between statements (:shelfId here, :ShelfId elsewhere).
const char kFindByPkSql[] = "SELECT `ShelfBook`.`ShelfId`, `ShelfBook`.`Isbn`\n"
                       "                       FROM `ShelfBook`\n"
                       "                       WHERE `ShelfBook`.`ShelfId` = :shelfId and `ShelfBook`.`Isbn` = :isbn";
// Next key in (ShelfId, Isbn) order strictly after the bound pair: after (3, "B") it yields (3,
// "C") if that row exists, otherwise the smallest Isbn under the next larger ShelfId. findNextByPk
// binds each name once.
const char kFindNextByPkSql[] = "SELECT `ShelfId`, `Isbn`\n"
                           "                       FROM `ShelfBook`\n"
                           "                       WHERE (`ShelfId` > :ShelfId) or (`ShelfId` = :ShelfId and `Isbn` > :Isbn)\n"
                           "                       ORDER BY `ShelfId` ASC, `Isbn` ASC\n"
                           "                       LIMIT 1";
const char kFindNextSql[] = "SELECT `ShelfId`, `Isbn`\n"
                       "                       FROM `ShelfBook`\n"
                       "                       LIMIT 1";
const char kMinimumPkSql[] = "SELECT `ShelfId`, `Isbn` FROM `ShelfBook` ORDER BY `ShelfId` ASC, `Isbn` ASC LIMIT 1";
const char kMaximumPkSql[] = "SELECT `ShelfId`, `Isbn` FROM `ShelfBook` ORDER BY `ShelfId` DESC, `Isbn` DESC LIMIT 1";
// The Of variants limit the minimum or maximum to one ShelfId, so getMinimumPk(7) gives the
// smallest Isbn stored under shelf 7.
const char kMinimumPkOfSql[] = "SELECT `ShelfId`, `Isbn` FROM `ShelfBook` WHERE `ShelfId` = :ShelfId ORDER BY `ShelfId` ASC, `Isbn` ASC LIMIT 1";
const char kMaximumPkOfSql[] = "SELECT `ShelfId`, `Isbn` FROM `ShelfBook` WHERE `ShelfId` = :ShelfId ORDER BY `ShelfId` DESC, `Isbn` DESC LIMIT 1";
const char kRecordsCountSql[] = "SELECT COUNT(*) FROM `ShelfBook`";
// getAllSql appends its ORDER BY and LIMIT text directly after this base statement.
const char kGetAllSql[] = "SELECT `ShelfBook`.`ShelfId`, `ShelfBook`.`Isbn`\n"
                     "                        FROM `ShelfBook`\n"
                     "                        WHERE 1=1\n"
                     "    ";
const char kRemoveSql[] = "DELETE FROM `ShelfBook` WHERE `ShelfId` = :ShelfId and `Isbn` = :Isbn";
// findByShelf reads only the first row this returns.
const char kFindByShelfSql[] = "SELECT `ShelfId`, `Isbn` FROM `ShelfBook` WHERE `ShelfId` = :Id";

// Maps a field name accepted in an OrderByField to a fixed SQL fragment for each direction, so
// only these fragments reach the statement.
struct OrderColumn
{
    const char* name;
    const char* ascending;
    const char* descending;
};

// Names are compared exactly, so "shelfid" matches no entry and raises the invalid-field error.
const OrderColumn kOrderColumns[] = {
    {"ShelfId", " `ShelfId` ASC", " `ShelfId` DESC"},
    {"Isbn", " `Isbn` ASC", " `Isbn` DESC"},
};

// The getAll statement with its ordering and paging; throws before anything
// runs when an ordering names no column.
QString getAllSql(const std::vector<OrderByField>& orderBy, int limit)
{
    std::string sql = kGetAllSql;
    for (std::size_t i = 0; i < orderBy.size(); ++i) {
        const OrderColumn* column = nullptr;
        // Scans all candidates without breaking early; the names are distinct, so at most one
        // matches.
        for (const auto& candidate : kOrderColumns) {
            if (orderBy[i].field == candidate.name)
                column = &candidate;
        }
        // Must not fall through: column is dereferenced just below.
        if (!column)
            Records::invalid_order_by_field("ShelfBook", orderBy[i].field);
        // The first field opens the clause and later ones are comma-joined: Isbn descending then
        // ShelfId ascending gives " ORDER BY `Isbn` DESC, `ShelfId` ASC".
        sql += i == 0 ? " ORDER BY" : ",";
        sql += is_ascending(orderBy[i].direction) ? column->ascending : column->descending;
    }
    // A negative limit means unpaged; any limit of 0 or more also adds OFFSET, so callers must
    // bind both placeholders, as getAll does.
    if (limit >= 0)
        sql += " LIMIT :limit OFFSET :offset";
    return QString::fromStdString(sql);
}

} // namespace

ShelfBook::ShelfBook() = default;

// Copies the persisted flag and dirty mask too, so a copy of a stored record also refuses key
// changes and saves as an update.
ShelfBook::ShelfBook(const ShelfBook& other)
    : Object(other),
      m_persisted(other.m_persisted),
      m_dirty(other.m_dirty),
      m_ShelfId(other.m_ShelfId),
      m_Isbn(other.m_Isbn)
{
}

ShelfBook& ShelfBook::operator=(const ShelfBook& other)
{
    Object::operator=(other);
    m_persisted = other.m_persisted;
    m_dirty = other.m_dirty;
    m_ShelfId = other.m_ShelfId;
    m_Isbn = other.m_Isbn;
    return *this;
}

ShelfBook::~ShelfBook()
{
    Records::life_cycle("[DB::Object::LifeCycle ShelfBook::~ShelfBook]", this);
}

// Heap-allocates a default record and logs its creation; save later requires both key bits in
// m_dirty, so both key setters must be called first.
std::unique_ptr<ShelfBook> ShelfBook::create()
{
    auto record = std::make_unique<ShelfBook>();
    Records::life_cycle("[DB::Object::LifeCycle ShelfBook::create()]", record.get());
    return record;
}

// The caller takes ownership of the returned raw pointer.
ShelfBook* ShelfBook::m_clone() const
{
    auto* copy = new ShelfBook(*this);
    Records::life_cycle("[DB::Object::LifeCycle ShelfBook::clone()]", copy);
    return copy;
}

ShelfBookPk ShelfBook::getPk() const
{
    return ShelfBookPk(m_ShelfId, m_Isbn);
}

QJsonValue ShelfBook::getPkAsJson() const
{
    QJsonObject object;
    object.insert("ShelfId", getShelfIdAsJson());
    object.insert("Isbn", getIsbnAsJson());
    return object;
}

// Puts back only the persisted flag and dirty mask; column values stay as they are. The cast
// assumes the snapshot is a StateRestore.
void ShelfBook::restore_state(const Internal::Transaction::ObjectRestore& snapshot)
{
    const auto& state = static_cast<const Internal::Transaction::StateRestore&>(snapshot);
    m_persisted = state.persisted;
    m_dirty = state.dirtyMask;
}

// Unpacks the dirty mask into per-column flags: mask 0x3 sets both, 0x2 only Isbn.
ShelfBook::SaveCallbackInfo::SaveCallbackInfo(quint32 mask)
    : ShelfId((mask & 0x1u) != 0),
      Isbn((mask & 0x2u) != 0)
{
}

QJsonValue ShelfBook::getShelfIdAsJson() const
{
    return DB::Records::to_json(m_ShelfId);
}

// Lets a caller set or clear ShelfId's bit by hand, which decides whether the column enters the
// next UPDATE's SET list.
void ShelfBook::dirtyShelfId(bool dirty)
{
    if (dirty)
        m_dirty |= 0x1u;
    else
        m_dirty &= ~0x1u;
}

// Any assignment marks the column dirty, even the same value; once persisted the key is frozen and
// the setter throws.
void ShelfBook::setShelfId(int value)
{
    if (m_persisted)
        throw PrimaryKeyModifiedError("ShelfBook", "ShelfId");
    m_ShelfId = value;
    m_dirty |= 0x1u;
}

void ShelfBook::setShelfIdFromJson(const QJsonValue& value)
{
    setShelfId(DB::Records::json_to_int(value));
}

QJsonValue ShelfBook::getIsbnAsJson() const
{
    return DB::Records::to_json(m_Isbn);
}

void ShelfBook::dirtyIsbn(bool dirty)
{
    if (dirty)
        m_dirty |= 0x2u;
    else
        m_dirty &= ~0x2u;
}

void ShelfBook::setIsbn(const QString& value)
{
    // The persisted check comes first, so on a stored record a null value reports the key error,
    // not the not-null error.
    if (m_persisted)
        throw PrimaryKeyModifiedError("ShelfBook", "Isbn");
    if (value.isNull())
        throw NotNullPropertyError("ShelfBook", "Isbn");
    m_Isbn = value;
    m_dirty |= 0x2u;
}

void ShelfBook::setIsbnFromJson(const QJsonValue& value)
{
    setIsbn(DB::Records::json_to_string(value));
}

// Loads the owning Shelf by ShelfId on each call; nothing is cached.
std::unique_ptr<Shelf> ShelfBook::getShelf(Flags flags) const
{
    return Shelf::findByPk(m_ShelfId, flags);
}

ShelfPk ShelfBook::getShelfPk() const
{
    return ShelfPk(m_ShelfId);
}

QJsonValue ShelfBook::getShelfPkAsJson() const
{
    return QJsonObject{{"Id", Records::to_json(m_ShelfId)}};
}

// Goes through setShelfId, so the same persisted check and dirty bit apply.
void ShelfBook::setShelfPk(const ShelfPk& key)
{
    setShelfId(key.Id);
}

void ShelfBook::setShelfPkFromJson(const QJsonValue& value)
{
    setShelfPk(ShelfPk::fromJson(value));
}

// Uses only the first matching row, reloading it through findByPk, and returns null when the shelf
// has no rows; the flags argument is ignored.
std::unique_ptr<ShelfBook> ShelfBook::findByShelf(const ShelfPk& key, Flags)
{
    // Every generated find-by-relation statement carries this tag.
    SqlQuery query("DB::DoorAssignment::findByShelf");
    query.prepare(kFindByShelfSql).bindValue(":Id", key.Id).exec();
    if (!query.hasRecords())
        return {};
    return findByPk(query.value<int>(0), query.value<QString>(1), Flags());
}

// Unlike findByShelf, returns every row of the shelf through the query builder, passing flags on.
QueryResult<ShelfBook> ShelfBook::getAllViaShelfAssociation(int value, Flags flags)
{
    return ShelfBookQueryBuilder().where_eq(false, Field::ShelfId, QVariant::fromValue(value)).flags(flags).exec();
}

QJsonObject ShelfBook::getPropertiesAsJson() const
{
    QJsonObject object;
    object.insert("ShelfId", getShelfIdAsJson());
    object.insert("Isbn", getIsbnAsJson());
    return object;
}

// Keys are taken from JSON only for a record not yet stored; on a persisted record the object is
// ignored, so no PrimaryKeyModifiedError arises.
void ShelfBook::setPropertiesFromJson(const QJsonObject& object)
{
    if (!m_persisted && object.contains("ShelfId"))
        setShelfIdFromJson(common::getValue(object, "ShelfId"));
    if (!m_persisted && object.contains("Isbn"))
        setIsbnFromJson(common::getValue(object, "Isbn"));
}

// Shared row reader for every finder and loader: a null key column is reported with errorText, and
// the record is marked persisted so its keys are frozen and save will update.
std::unique_ptr<ShelfBook> ShelfBook::readRow(SqlQuery& query, const char* errorText, const char* lifeCycleText)
{
    if (query.isNull(0) || query.isNull(1))
        Records::unknown_concrete_instance(errorText);
    auto record = std::make_unique<ShelfBook>();
    record->m_persisted = true;
    record->m_ShelfId = query.value<int>(0);
    record->m_Isbn = query.value<QString>(1);
    Records::life_cycle(lifeCycleText, record.get(), "Pk:", "ShelfId =", record->m_ShelfId, "Isbn =", record->m_Isbn);
    return record;
}

// Each call of the returned loader advances the query by one row and yields null once rows run
// out, which ends the while loop in getAll.
RowLoader<ShelfBook> ShelfBook::getAllLoader()
{
    return [](SqlQuery& query) -> std::unique_ptr<ShelfBook> {
        if (!query.next())
            return {};
        return readRow(query, "[DB::ShelfBook::getAll] Error, found unknown concrete instance", "[DB::Object::LifeCycle ShelfBook::getAll()]");
    };
}

// Same as getAllLoader but with the query builder's log texts.
RowLoader<ShelfBook> ShelfBook::queryResultLoader()
{
    return [](SqlQuery& query) -> std::unique_ptr<ShelfBook> {
        if (!query.next())
            return {};
        return readRow(query, "[DB::ShelfBook::QueryResult] Error, found unknown concrete instance", "[DB::Object::LifeCycle ShelfBook::QueryBuilder<ShelfBook>::next()]");
    };
}

// Returns null when no row has this exact key pair; flags are ignored.
std::unique_ptr<ShelfBook> ShelfBook::findByPk(int shelfId, const QString& isbn, Flags)
{
    SqlQuery query("DB::ShelfBook::findByPk");
    query.prepare(kFindByPkSql);
    query.bindValue(":shelfId", shelfId);
    query.bindValue(":isbn", isbn);
    query.exec();
    if (!query.hasRecords())
        return {};
    return readRow(query, "[DB::ShelfBook::findByPk] Error, found unknown concrete instance", "[DB::Object::LifeCycle ShelfBook::findByPk()]");
}

// Reads both keys from an object laid out like getPkAsJson's output.
std::unique_ptr<ShelfBook> ShelfBook::findByPk(const QJsonObject& object, Flags flags)
{
    const auto shelfId = Records::json_to_int(common::getValue(object, "ShelfId"));
    const auto isbn = Records::json_to_string(common::getValue(object, "Isbn"));
    return findByPk(shelfId, isbn, flags);
}

std::unique_ptr<ShelfBook> ShelfBook::findByPk(const ShelfBookPk& key, Flags flags)
{
    return findByPk(key.ShelfId, key.Isbn, flags);
}

// Finds the following key, then reloads the full record; a key found by the first query but
// missing in the second raises existing_object_not_found.
std::unique_ptr<ShelfBook> ShelfBook::findNextByPk(int shelfId, const QString& isbn)
{
    SqlQuery query("DB::ShelfBook::findNextByPk");
    query.prepare(kFindNextByPkSql);
    query.bindValue(":ShelfId", shelfId);
    query.bindValue(":Isbn", isbn);
    query.exec();
    if (!query.hasRecords())
        return {};
    auto record = findByPk(query.value<int>(0), query.value<QString>(1), Flags());
    if (!record)
        Records::existing_object_not_found();
    return record;
}

std::unique_ptr<ShelfBook> ShelfBook::findNextByPk(const ShelfBookPk& key)
{
    return findNextByPk(key.ShelfId, key.Isbn);
}

// Returns a record for one row of the table, or null when the table is empty.
std::unique_ptr<ShelfBook> ShelfBook::findNext()
{
    SqlQuery query("DB::ShelfBook::findNext");
    query.prepare(kFindNextSql).exec();
    if (!query.hasRecords())
        return {};
    auto record = findByPk(query.value<int>(0), query.value<QString>(1), Flags());
    if (!record)
        Records::existing_object_not_found();
    return record;
}

// Smallest (ShelfId, Isbn) pair in the table, compared by ShelfId first and Isbn second.
ShelfBookPk ShelfBook::getMinimumPk()
{
    SqlQuery query("DB::ShelfBook::getMinimumPk");
    query.prepare(kMinimumPkSql).exec().first();
    return ShelfBookPk(query.value<int>(0), query.value<QString>(1));
}

ShelfBookPk ShelfBook::getMinimumPk(int shelfId)
{
    SqlQuery query("DB::ShelfBook::getMinimumPk");
    query.prepare(kMinimumPkOfSql).bindValue(":ShelfId", shelfId).exec().first();
    return ShelfBookPk(query.value<int>(0), query.value<QString>(1));
}

ShelfBookPk ShelfBook::getMaximumPk()
{
    SqlQuery query("DB::ShelfBook::getMaximumPk");
    query.prepare(kMaximumPkSql).exec().first();
    return ShelfBookPk(query.value<int>(0), query.value<QString>(1));
}

ShelfBookPk ShelfBook::getMaximumPk(int shelfId)
{
    SqlQuery query("DB::ShelfBook::getMaximumPk");
    query.prepare(kMaximumPkOfSql).bindValue(":ShelfId", shelfId).exec().first();
    return ShelfBookPk(query.value<int>(0), query.value<QString>(1));
}

long long ShelfBook::getRecordsCount()
{
    SqlQuery query("DB::ShelfBook::getRecordsCount");
    query.prepare(kRecordsCountSql).exec().first();
    return query.value<long long>(0);
}

// Streams records to callback one at a time as they are read; each is moved into the callback,
// which then owns it. Flags are ignored.
void ShelfBook::getAll(const Callback& callback, const std::vector<OrderByField>& orderBy, int limit, int offset, Flags)
{
    // Built first so an unknown order field throws before any query is created.
    const QString sql = getAllSql(orderBy, limit);
    SqlQuery query("DB::ShelfBook::getAll");
    query.prepare(sql);
    // Bound only when paged, matching the placeholders getAllSql added for limit >= 0; the
    // overload below passes -1, so it is unpaged.
    if (limit >= 0)
        query.bindValue(":limit", limit).bindValue(":offset", offset);
    query.exec();
    const auto load = getAllLoader();
    while (auto record = load(query))
        callback(std::move(record));
}

void ShelfBook::getAll(const Callback& callback, Flags flags)
{
    getAll(callback, {}, -1, 0, flags);
}

// Same statement, but the executed query is moved into the QueryResult together with getAllLoader,
// so the result owns it from then on.
QueryResult<ShelfBook> ShelfBook::getAll(const std::vector<OrderByField>& orderBy, int limit, int offset, Flags)
{
    const QString sql = getAllSql(orderBy, limit);
    auto query = std::make_unique<SqlQuery>("DB::ShelfBook::getAll");
    query->prepare(sql);
    if (limit >= 0)
        query->bindValue(":limit", limit).bindValue(":offset", offset);
    query->exec();
    return QueryResult<ShelfBook>(getAllLoader(), std::move(query));
}

// A new record runs before-save, then before-create hooks, then validation, and INSERTs with both
// key bits required. A stored record runs before-save and before-update hooks even when nothing
// changed, and returns before any SQL if its mask is zero.
void ShelfBook::save(SaveType saveType)
{
    ObjectView<ShelfBook> view(this);
    ObjectView<const ShelfBook> constView(this);
    if (!m_persisted) {
        for (const auto& callback : callbacks::callbacks_before_save)
            callback(view);
        for (const auto& callback : callbacks::callbacks_before_create)
            callback(view);
        // Taken after the before hooks, so columns they set are included in what validators see.
        const SaveCallbackInfo before(m_dirty);
        for (const auto& callback : callbacks::callbacks_validate_before)
            callback(constView, before);

        Transaction transaction("db_ShelfBook_save_create");
        // Records this object's state before the write; restore_state is what applies such a
        // snapshot.
        Internal::Transaction::record_snapshot(this, true, m_dirty);
        SqlQuery query("DB::ShelfBook::save");
        // With only setIsbn called the mask is 0x2, not 0x3, so save throws here.
        if ((m_dirty & (0x1u | 0x2u)) != (0x1u | 0x2u))
            throw BaseError("Missing primary key field values during save");

        // With InsertOrIgnore a duplicate key leaves the table unchanged, yet the record is still
        // marked persisted below.
        QString sql = saveType == SaveType::InsertOrIgnore ? "INSERT OR IGNORE" : "INSERT";
        sql += " INTO `ShelfBook` (`ShelfId`, `Isbn`)\n"
               "                                    VALUES (:ShelfId, :Isbn)";
        query.prepare(sql);
        query.bindValue(":ShelfId", m_ShelfId);
        query.bindValue(":Isbn", m_Isbn);
        query.exec();
        // Captured before the mask is cleared, so the after hooks learn which columns were
        // written.
        const SaveCallbackInfo written(m_dirty);
        m_dirty = 0;
        m_persisted = true;
        for (const auto& callback : callbacks::callbacks_validate_after)
            callback(constView, written);
        for (const auto& callback : callbacks::callbacks_after_create)
            callback(view, written);
        for (const auto& callback : callbacks::callbacks_after_save)
            callback(view, written);
        // Queued as created; its commit hooks are not run from here.
        Internal::Transaction::add_commited_record(std::make_unique<internal::ShelfBook::ObjectCommitInfo>(
            std::make_tuple(m_ShelfId, m_Isbn), true, false, false));
        transaction.commit();
        return;
    }

    for (const auto& callback : callbacks::callbacks_before_save)
        callback(view);
    for (const auto& callback : callbacks::callbacks_before_update)
        callback(view);
    // If the before hooks left nothing dirty, validation, SQL and the after hooks are skipped.
    if (m_dirty == 0)
        return;
    const SaveCallbackInfo before(m_dirty);
    for (const auto& callback : callbacks::callbacks_validate_before)
        callback(constView, before);

    Transaction transaction("db_ShelfBook_save_update");
    Internal::Transaction::record_snapshot(this, false, m_dirty);
    SqlQuery query("DB::ShelfBook::save");

    // Only dirty columns enter SET: with mask 0x2 the SET list holds just `Isbn`, followed by the
    // WHERE clause.
    std::string sql = "UPDATE `ShelfBook` SET";
    const char* separator = "";
    const struct
    {
        quint32 bit;
        const char* assignment;
    } assignments[] = {
        {0x1u, " `ShelfId` = :ShelfId"},
        {0x2u, " `Isbn`    = :Isbn   "},
    };
    for (const auto& column : assignments) {
        if (m_dirty & column.bit) {
            sql += separator;
            sql += column.assignment;
            separator = ",";
        }
    }
    // WHERE reuses the SET placeholders; key setters throw on stored records, so the bound values
    // are the row's current key.
    sql += " WHERE `ShelfId` = :ShelfId and `Isbn` = :Isbn";
    query.prepare(QString::fromStdString(sql));
    query.bindValue(":ShelfId", m_ShelfId);
    query.bindValue(":Isbn", m_Isbn);
    query.exec();
    const SaveCallbackInfo written(m_dirty);
    m_dirty = 0;
    for (const auto& callback : callbacks::callbacks_validate_after)
        callback(constView, written);
    for (const auto& callback : callbacks::callbacks_after_update)
        callback(view, written);
    for (const auto& callback : callbacks::callbacks_after_save)
        callback(view, written);
    Internal::Transaction::add_commited_record(std::make_unique<internal::ShelfBook::ObjectCommitInfo>(
        std::make_tuple(m_ShelfId, m_Isbn), false, true, false));
    transaction.commit();
}

// Only HARD proceeds: SOFT and any other mode go to error helpers before a transaction starts.
void ShelfBook::remove(RemoveMode mode)
{
    Records::check_removable(m_persisted);
    if (mode == RemoveMode::SOFT)
        Records::soft_remove_not_supported();
    if (mode != RemoveMode::HARD)
        Records::unknown_remove_mode();
    Transaction transaction("db_ShelfBook_remove_hard");
    ForeignKey foreignKeys(false);
    // One timestamp is shared by the before- and after-remove hooks.
    remove_hard(*this, QDateTime::currentDateTimeUtc());
    transaction.commit();
}

// Runs before-remove hooks, deletes the row by its key pair, queues the removal for commit hooks,
// then runs after-remove hooks. The record's persisted flag is left as it was.
void ShelfBook::remove_hard(ShelfBook& record, QDateTime time)
{
    ObjectView<const ShelfBook> view(&record);
    for (const auto& callback : callbacks::callbacks_before_remove)
        callback(view, RemoveMode::HARD, time);

    Internal::Transaction::record_snapshot(&record, false, record.m_dirty);
    SqlQuery query("DB::ShelfBook::remove(HARD)");
    query.prepare(kRemoveSql);
    query.bindValue(":ShelfId", record.m_ShelfId);
    query.bindValue(":Isbn", record.m_Isbn);
    query.exec();
    Internal::Transaction::add_commited_record(std::make_unique<internal::ShelfBook::ObjectCommitInfo>(
        std::make_tuple(record.m_ShelfId, record.m_Isbn), false, false, true));
    for (const auto& callback : callbacks::callbacks_after_remove)
        callback(view, RemoveMode::HARD, time);
}

// Hooks are appended; registering the same hook twice runs it twice.
void ShelfBook::add_callback_validate_before(ValidateCallback callback)
{
    callbacks::callbacks_validate_before.push_back(std::move(callback));
}

void ShelfBook::add_callback_validate_after(ValidateCallback callback)
{
    callbacks::callbacks_validate_after.push_back(std::move(callback));
}

void ShelfBook::add_callback_before_save(BeforeSaveCallback callback)
{
    callbacks::callbacks_before_save.push_back(std::move(callback));
}

void ShelfBook::add_callback_before_create(BeforeSaveCallback callback)
{
    callbacks::callbacks_before_create.push_back(std::move(callback));
}

void ShelfBook::add_callback_before_update(BeforeSaveCallback callback)
{
    callbacks::callbacks_before_update.push_back(std::move(callback));
}

void ShelfBook::add_callback_after_save(AfterSaveCallback callback)
{
    callbacks::callbacks_after_save.push_back(std::move(callback));
}

void ShelfBook::add_callback_after_create(AfterSaveCallback callback)
{
    callbacks::callbacks_after_create.push_back(std::move(callback));
}

void ShelfBook::add_callback_after_update(AfterSaveCallback callback)
{
    callbacks::callbacks_after_update.push_back(std::move(callback));
}

void ShelfBook::add_callback_before_remove(RemoveCallback callback)
{
    callbacks::callbacks_before_remove.push_back(std::move(callback));
}

void ShelfBook::add_callback_after_remove(RemoveCallback callback)
{
    callbacks::callbacks_after_remove.push_back(std::move(callback));
}

void ShelfBook::add_callback_before_commit(CommitCallback callback)
{
    callbacks::callbacks_before_commit.push_back(std::move(callback));
}

void ShelfBook::add_callback_after_commit(CommitCallback callback)
{
    callbacks::callbacks_after_commit.push_back(std::move(callback));
}

// Builder state: the selected columns and table handed to QueryBuilderState, plus the row loader
// each PreparedQuery receives.
class ShelfBookQueryBuilder::Private : public Records::QueryBuilderState
{
public:
    Private()
        : QueryBuilderState({"`ShelfBook`.`ShelfId`", "`ShelfBook`.`Isbn`"},
                            "`ShelfBook`",
                            {},
                            {},
                            {},
                            "")
    {
    }

    RowLoader<ShelfBook> loader = ShelfBook::queryResultLoader();
};

namespace {

// builderColumn indexes this array by Field's numeric value, pairing each column with the function
// that writes its SQL literal.
const Records::BuilderColumn kBuilderColumns[] = {
    {"`ShelfBook`.`ShelfId`", &DB::TypeTraits<int>::toSqlLiteral},
    {"`ShelfBook`.`Isbn`", &DB::TypeTraits<QString>::toSqlLiteral},
};

// The column a Field names, or none for a value outside the record.
const Records::BuilderColumn* builderColumn(ShelfBookQueryBuilder::Field field)
{
    const auto index = static_cast<std::size_t>(field);
    // An index past the array yields null, which the where_ and order helpers receive as is.
    return index < std::size(kBuilderColumns) ? &kBuilderColumns[index] : nullptr;
}

} // namespace

ShelfBookQueryBuilder::ShelfBookQueryBuilder() : d(std::make_unique<Private>()) {}
// Copies deep-copy the state; the defaulted moves leave the source with a null d.
ShelfBookQueryBuilder::ShelfBookQueryBuilder(const ShelfBookQueryBuilder& other) : d(other.d ? std::make_unique<Private>(*other.d) : nullptr) {}
ShelfBookQueryBuilder& ShelfBookQueryBuilder::operator=(const ShelfBookQueryBuilder& other)
{
    if (this != &other)
        d = other.d ? std::make_unique<Private>(*other.d) : nullptr;
    return *this;
}
ShelfBookQueryBuilder::ShelfBookQueryBuilder(ShelfBookQueryBuilder&& other) noexcept = default;
ShelfBookQueryBuilder& ShelfBookQueryBuilder::operator=(ShelfBookQueryBuilder&& other) noexcept = default;
ShelfBookQueryBuilder::~ShelfBookQueryBuilder() = default;

// Each static helper adds one clause to the given state; negate turns = into !=.
void ShelfBookQueryBuilder::where_eq(Private& d, bool negate, Field field, const QVariant& value)
{
    d.where_compare(builderColumn(field), negate ? " != " : " = ", value);
}

void ShelfBookQueryBuilder::where_greater_eq(Private& d, Field field, const QVariant& value)
{
    d.where_compare(builderColumn(field), " >= ", value);
}

void ShelfBookQueryBuilder::where_greater_than(Private& d, Field field, const QVariant& value)
{
    d.where_compare(builderColumn(field), " > ", value);
}

void ShelfBookQueryBuilder::where_less_eq(Private& d, Field field, const QVariant& value)
{
    d.where_compare(builderColumn(field), " <= ", value);
}

void ShelfBookQueryBuilder::where_less_than(Private& d, Field field, const QVariant& value)
{
    d.where_compare(builderColumn(field), " < ", value);
}

void ShelfBookQueryBuilder::where_in(Private& d, bool negate, Field field, const std::vector<QVariant>& values)
{
    d.where_in(builderColumn(field), negate, values);
}

void ShelfBookQueryBuilder::where_is_null(Private& d, bool negate, Field field)
{
    d.where_is_null(builderColumn(field), negate);
}

// The condition text is passed through as given.
void ShelfBookQueryBuilder::where_raw(Private& d, const std::string& condition)
{
    d.where_raw(condition);
}

void ShelfBookQueryBuilder::order(Private& d, Field field, DB::order direction)
{
    d.order(builderColumn(field), direction);
}

void ShelfBookQueryBuilder::limit(Private& d, int n)
{
    d.set_limit(n);
}

void ShelfBookQueryBuilder::offset(Private& d, int m)
{
    d.set_offset(m);
}

void ShelfBookQueryBuilder::flags(Private& d, Flags added)
{
    d.add_flags(added);
}

void ShelfBookQueryBuilder::include_deleted(Private& d, bool include)
{
    d.include_deleted(include);
}

std::string ShelfBookQueryBuilder::to_from_where_order_sql() const
{
    return d->from_where_order_sql();
}

std::string ShelfBookQueryBuilder::to_sql() const
{
    return d->select_sql();
}

int ShelfBookQueryBuilder::count() const
{
    return d->count("DB::ShelfBook::QueryBuilder::count");
}

// Renders the full SELECT at this point, so later changes to the builder do not reach the prepared
// query.
PreparedQuery<ShelfBook> ShelfBookQueryBuilder::prepare() const
{
    return PreparedQuery<ShelfBook>(QString::fromStdString(to_sql()), d->loader);
}

// Each exec prepares a new statement from the builder's current state.
QueryResult<ShelfBook> ShelfBookQueryBuilder::exec() const
{
    return prepare().exec();
}

} // namespace DB
