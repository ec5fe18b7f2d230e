/*
 * Stores and loads Shelf records in the `Shelf` SQL table and runs user hooks around each change.
 * Each Shelf keeps its eight column values plus a persisted flag and a dirty bitmask (bit 0x1 for
 * Id up to 0x80 for Photo). Setters mark bits, and save either inserts the record or updates only
 * the marked columns inside a Transaction, calling the shared callback lists in a fixed order.
 * Lookups fetch an Id first and then load the full row through findByPk or readRow. Hard removal
 * deletes ShelfBook and Item dependants before the shelf row, and ShelfQueryBuilder forwards its
 * filters to a shared QueryBuilderState.
 */
#include "db/records/shelf.h"

#include "db/common.h"
#include "db/guards.h"
#include "db/records/item.h"
#include "db/records/shelfbook.h"
#include "db/records/support.h"
#include "db/sqlquery.h"

#include <QJsonObject>

#include <stdexcept>
#include <utility>

namespace DB::internal::Shelf {

// Process-wide hook lists shared by every Shelf; the add_callback_* functions append to them, and
// save, remove_hard and ObjectCommitInfo walk each list in the order its entries were added.
std::vector<::DB::Shelf::ValidateCallback> callbacks_validate_before;
std::vector<::DB::Shelf::ValidateCallback> callbacks_validate_after;
std::vector<::DB::Shelf::BeforeSaveCallback> callbacks_before_save;
std::vector<::DB::Shelf::BeforeSaveCallback> callbacks_before_create;
std::vector<::DB::Shelf::BeforeSaveCallback> callbacks_before_update;
std::vector<::DB::Shelf::AfterSaveCallback> callbacks_after_save;
std::vector<::DB::Shelf::AfterSaveCallback> callbacks_after_create;
std::vector<::DB::Shelf::AfterSaveCallback> callbacks_after_update;
std::vector<::DB::Shelf::RemoveCallback> callbacks_before_remove;
std::vector<::DB::Shelf::RemoveCallback> callbacks_after_remove;
std::vector<::DB::Shelf::CommitCallback> callbacks_before_commit;
std::vector<::DB::Shelf::CommitCallback> callbacks_after_commit;

// Builds a fresh CommitCallbackInfo from the stored key and the created/updated/removed flags for
// each hook; with an empty list nothing runs. save queues these objects with created or updated
// set, and remove_hard queues them with removed set.
void ObjectCommitInfo::call_before_commit() const
{
    for (const auto& callback : callbacks_before_commit) {
        const ::DB::Shelf::CommitCallbackInfo info{key, created, updated, removed};
        callback(info);
    }
}

// Same as call_before_commit, but walks the after-commit list.
void ObjectCommitInfo::call_after_commit() const
{
    for (const auto& callback : callbacks_after_commit) {
        const ::DB::Shelf::CommitCallbackInfo info{key, created, updated, removed};
        callback(info);
    }
}

} // namespace DB::internal::Shelf

namespace DB {

namespace callbacks = internal::Shelf;

namespace {

// Column order here is the order readRow reads by index (0 = Id … 7 = Photo), so reordering the
// SELECT means reordering readRow too.
const char kFindByPkSql[] = "SELECT `Shelf`.`Id`, `Shelf`.`Label`, `Shelf`.`Kind`, `Shelf`.`Width`, `Shelf`.`Depth`, `Shelf`.`IsDeleted`, `Shelf`.`DeletedAt`, `Shelf`.`Photo`\n"
                       "                       FROM `Shelf`\n"
                       "                       WHERE `Shelf`.`Id` = :id";
// Gives the smallest Id strictly above :Id; e.g. with rows 3, 5, 9 and :Id = 5 it returns 9, and
// with :Id = 9 it returns no row.
const char kFindNextByPkSql[] = "SELECT `Id`\n"
                           "                       FROM `Shelf`\n"
                           "                       WHERE `Id` > :Id\n"
                           "                       ORDER BY `Id` ASC\n"
                           "                       LIMIT 1";
// No ORDER BY, so the database decides which row comes first.
const char kFindNextSql[] = "SELECT `Id`\n"
                       "                       FROM `Shelf`\n"
                       "                       LIMIT 1";
// The first Id in ascending order, i.e. the smallest key.
const char kMinimumPkSql[] = "SELECT `Id` FROM `Shelf` ORDER BY `Id` ASC LIMIT 1";
// The first Id in descending order, i.e. the largest key.
const char kMaximumPkSql[] = "SELECT `Id` FROM `Shelf` ORDER BY `Id` DESC LIMIT 1";
const char kRecordsCountSql[] = "SELECT COUNT(*) FROM `Shelf`";
// Same column order as kFindByPkSql, because getAllLoader hands these rows to readRow; getAllSql
// appends ORDER BY and LIMIT after the trailing whitespace.
const char kGetAllSql[] = "SELECT `Shelf`.`Id`, `Shelf`.`Label`, `Shelf`.`Kind`, `Shelf`.`Width`, `Shelf`.`Depth`, `Shelf`.`IsDeleted`, `Shelf`.`DeletedAt`, `Shelf`.`Photo`\n"
                     "                        FROM `Shelf`\n"
                     "                        WHERE 1=1\n"
                     "    ";
// Deletes only the shelf row; remove_hard clears dependants before running it.
const char kRemoveSql[] = "DELETE FROM `Shelf` WHERE `Id` = :Id";
// Yields only Ids; getRecordViaIndexLabel loads the full record through findByPk.
const char kIndexLabelSql[] = "SELECT `Id` FROM `Shelf` WHERE `Label` = :Label";
// Yields only Ids; each Depth match is reloaded through findByPk with the caller's flags.
const char kIndexDepthSql[] = "SELECT `Id` FROM `Shelf` WHERE `Depth` = :Depth";

// Maps an OrderByField name to fixed SQL fragments, so the caller's text is only compared against
// the table and never placed into the statement.
struct OrderColumn
{
    const char* name;
    const char* ascending;
    const char* descending;
};

// Only these eight names are accepted for getAll ordering; any other name makes getAllSql throw.
const OrderColumn kOrderColumns[] = {
    {"Id", " `Id` ASC", " `Id` DESC"},
    {"Label", " `Label` ASC", " `Label` DESC"},
    {"Kind", " `Kind` ASC", " `Kind` DESC"},
    {"Width", " `Width` ASC", " `Width` DESC"},
    {"Depth", " `Depth` ASC", " `Depth` DESC"},
    {"IsDeleted", " `IsDeleted` ASC", " `IsDeleted` DESC"},
    {"DeletedAt", " `DeletedAt` ASC", " `DeletedAt` DESC"},
    {"Photo", " `Photo` ASC", " `Photo` DESC"},
};

// The getAll statement with its ordering and paging; throws before anything
// runs when an ordering names no column.
QString getAllSql(const std::vector<OrderByField>& orderBy, int limit)
{
    // Example: orderBy {Label ascending, Id descending} with limit 10 yields the base SELECT
    // followed by " ORDER BY `Label` ASC, `Id` DESC LIMIT :limit OFFSET :offset".
    std::string sql = kGetAllSql;
    for (std::size_t i = 0; i < orderBy.size(); ++i) {
        const OrderColumn* column = nullptr;
        // Scans every entry; the names are distinct, so at most one entry matches.
        for (const auto& candidate : kOrderColumns) {
            if (orderBy[i].field == candidate.name)
                column = &candidate;
        }
        // Raises before any SQL is prepared, so a bad field never reaches the database.
        if (!column)
            Records::invalid_order_by_field("Shelf", orderBy[i].field);
        // The first ordering opens the clause, and each later one is joined with a comma.
        sql += i == 0 ? " ORDER BY" : ",";
        sql += is_ascending(orderBy[i].direction) ? column->ascending : column->descending;
    }
    // A negative limit means no paging, and the offset is ignored as well; getAll binds :limit and
    // :offset only when this branch added them.
    if (limit >= 0)
        sql += " LIMIT :limit OFFSET :offset";
    return QString::fromStdString(sql);
}

} // namespace

// Forwards to Shelf::findByPk, so an unknown key gives an empty pointer.
std::unique_ptr<Shelf> ShelfPk::findByPk(Flags flags) const
{
    return Shelf::findByPk(*this, flags);
}

QJsonObject ShelfPk::asJson() const
{
    // Produces {"Id": n}, the same shape Shelf::getPkAsJson writes and fromJson reads.
    return QJsonObject{{"Id", Records::to_json(Id)}};
}

ShelfPk ShelfPk::fromJson(const QJsonValue& value)
{
    // When "Id" is absent, the key keeps the Id its default constructor gives it rather than
    // failing.
    const QJsonObject object = common::getObject(value);
    ShelfPk key;
    if (object.contains("Id"))
        key.Id = Records::json_to_int(object.value("Id"));
    return key;
}

QDebug operator<<(QDebug debug, const ShelfPk& key)
{
    // The saver restores the stream's quoting mode when it goes out of scope, so noquote affects
    // only this output.
    QDebugStateSaver saver(debug);
    debug.noquote() << QStringLiteral("DB::ShelfPk(%1)").arg(key.Id);
    return debug;
}

QDebug operator<<(QDebug debug, const ShelfPk* key)
{
    // A null pointer prints "DB::ShelfPk(null)" instead of being dereferenced.
    if (!key) {
        QDebugStateSaver saver(debug);
        debug.noquote() << "DB::ShelfPk(null)";
        return debug;
    }
    return debug << *key;
}

QDebug operator<<(QDebug debug, const optional<ShelfPk>& key)
{
    // An empty optional is routed to the null-pointer overload, so it prints "DB::ShelfPk(null)".
    return debug << (key ? &*key : nullptr);
}

Shelf::Shelf() = default;

// Copies the persisted flag and dirty mask along with the values, so a copy of a loaded record
// keeps its Id and saves as an UPDATE of the same row.
Shelf::Shelf(const Shelf& other)
    : Object(other),
      m_persisted(other.m_persisted),
      m_dirty(other.m_dirty),
      m_Id(other.m_Id),
      m_Label(other.m_Label),
      m_Kind(other.m_Kind),
      m_Width(other.m_Width),
      m_Depth(other.m_Depth),
      m_IsDeleted(other.m_IsDeleted),
      m_DeletedAt(other.m_DeletedAt),
      m_Photo(other.m_Photo)
{
}

// Member-wise copy of the same fields as the copy constructor, including the persisted flag and
// dirty mask.
Shelf& Shelf::operator=(const Shelf& other)
{
    Object::operator=(other);
    m_persisted = other.m_persisted;
    m_dirty = other.m_dirty;
    m_Id = other.m_Id;
    m_Label = other.m_Label;
    m_Kind = other.m_Kind;
    m_Width = other.m_Width;
    m_Depth = other.m_Depth;
    m_IsDeleted = other.m_IsDeleted;
    m_DeletedAt = other.m_DeletedAt;
    m_Photo = other.m_Photo;
    return *this;
}

Shelf::~Shelf()
{
    // Logs every destruction with its address, pairing with the create and clone log lines.
    Records::life_cycle("[DB::Object::LifeCycle Shelf::~Shelf]", this);
}

// The new record is unpersisted with an empty dirty mask; save will refuse it until Label and Kind
// have been set.
std::unique_ptr<Shelf> Shelf::create()
{
    auto record = std::make_unique<Shelf>();
    Records::life_cycle("[DB::Object::LifeCycle Shelf::create()]", record.get());
    return record;
}

// Returns a raw pointer the caller must own; it is logged like create.
Shelf* Shelf::m_clone() const
{
    auto* copy = new Shelf(*this);
    Records::life_cycle("[DB::Object::LifeCycle Shelf::clone()]", copy);
    return copy;
}

ShelfPk Shelf::getPk() const
{
    return ShelfPk(m_Id);
}

QJsonValue Shelf::getPkAsJson() const
{
    QJsonObject object;
    object.insert("Id", getIdAsJson());
    return object;
}

// The static_cast assumes the snapshot is the StateRestore that record_snapshot made. It puts back
// only the persisted flag and dirty mask captured before the SQL ran; column values keep whatever
// they hold now.
void Shelf::restore_state(const Internal::Transaction::ObjectRestore& snapshot)
{
    const auto& state = static_cast<const Internal::Transaction::StateRestore&>(snapshot);
    m_persisted = state.persisted;
    m_dirty = state.dirtyMask;
}

// Expands the dirty mask into one flag per column using the same bits the setters set; e.g. mask
// 0x12 gives Label and Depth true and all others false.
Shelf::SaveCallbackInfo::SaveCallbackInfo(quint32 mask)
    : Id((mask & 0x1u) != 0),
      Label((mask & 0x2u) != 0),
      Kind((mask & 0x4u) != 0),
      Width((mask & 0x8u) != 0),
      Depth((mask & 0x10u) != 0),
      IsDeleted((mask & 0x20u) != 0),
      DeletedAt((mask & 0x40u) != 0),
      Photo((mask & 0x80u) != 0)
{
}

QJsonValue Shelf::getIdAsJson() const
{
    return DB::Records::to_json(m_Id);
}

// Forces a column's bit on or off without touching its value, which decides whether the next save
// writes that column.
void Shelf::dirtyId(bool dirty)
{
    if (dirty)
        m_dirty |= 0x1u;
    else
        m_dirty &= ~0x1u;
}

// Throws once the record is persisted, because the key is what UPDATE and DELETE match on. Before
// the first save it marks bit 0x1 even for an unchanged value, which makes the INSERT supply the
// Id explicitly.
void Shelf::setId(int value)
{
    if (m_persisted)
        throw PrimaryKeyModifiedError("Shelf", "Id");
    m_Id = value;
    m_dirty |= 0x1u;
}

void Shelf::setIdFromJson(const QJsonValue& value)
{
    setId(DB::Records::json_to_int(value));
}

QJsonValue Shelf::getLabelAsJson() const
{
    return DB::Records::to_json(m_Label);
}

void Shelf::dirtyLabel(bool dirty)
{
    if (dirty)
        m_dirty |= 0x2u;
    else
        m_dirty &= ~0x2u;
}

// On a persisted record an equal value is a no-op and leaves the bit clear. On a new record the
// bit is always set, which save needs, since it rejects inserts without bit 0x2. A null QString
// throws, while an empty but non-null one is accepted.
void Shelf::setLabel(const QString& value)
{
    if (m_persisted && Records::same(m_Label, value))
        return;
    if (value.isNull())
        throw NotNullPropertyError("Shelf", "Label");
    m_Label = value;
    m_dirty |= 0x2u;
}

void Shelf::setLabelFromJson(const QJsonValue& value)
{
    setLabel(DB::Records::json_to_string(value));
}

QJsonValue Shelf::getKindAsJson() const
{
    return DB::enum_to_json(m_Kind);
}

void Shelf::dirtyKind(bool dirty)
{
    if (dirty)
        m_dirty |= 0x4u;
    else
        m_dirty &= ~0x4u;
}

// An equal value on a persisted record changes nothing; otherwise enum_check runs before the value
// is stored.
void Shelf::setKind(DB::ShelfKind value)
{
    if (m_persisted && Records::same(m_Kind, value))
        return;
    enum_check(value);
    m_Kind = value;
    m_dirty |= 0x4u;
}

void Shelf::setKindFromJson(const QJsonValue& value)
{
    setKind(DB::enum_from_json<DB::ShelfKind>(value));
}

QJsonValue Shelf::getWidthAsJson() const
{
    return DB::Records::to_json(m_Width);
}

void Shelf::dirtyWidth(bool dirty)
{
    if (dirty)
        m_dirty |= 0x8u;
    else
        m_dirty &= ~0x8u;
}

// An equal value on a persisted record leaves the Width bit clear; otherwise the value is stored
// and bit 0x8 is set.
void Shelf::setWidth(float value)
{
    if (m_persisted && Records::same(m_Width, value))
        return;
    m_Width = value;
    m_dirty |= 0x8u;
}

void Shelf::setWidthFromJson(const QJsonValue& value)
{
    setWidth(DB::Records::json_to_float(value));
}

QJsonValue Shelf::getDepthAsJson() const
{
    return DB::Records::to_json(m_Depth);
}

void Shelf::dirtyDepth(bool dirty)
{
    if (dirty)
        m_dirty |= 0x10u;
    else
        m_dirty &= ~0x10u;
}

// An empty optional is accepted as a value, unlike Label's null check.
void Shelf::setDepth(const DB::optional<int>& value)
{
    if (m_persisted && Records::same(m_Depth, value))
        return;
    m_Depth = value;
    m_dirty |= 0x10u;
}

void Shelf::setDepthFromJson(const QJsonValue& value)
{
    setDepth(DB::Records::json_to_optional_int(value));
}

QJsonValue Shelf::getIsDeletedAsJson() const
{
    return DB::Records::to_json(m_IsDeleted);
}

void Shelf::dirtyIsDeleted(bool dirty)
{
    if (dirty)
        m_dirty |= 0x20u;
    else
        m_dirty &= ~0x20u;
}

// An equal value on a persisted record leaves the IsDeleted bit clear; otherwise the value is
// stored and bit 0x20 is set.
void Shelf::setIsDeleted(bool value)
{
    if (m_persisted && Records::same(m_IsDeleted, value))
        return;
    m_IsDeleted = value;
    m_dirty |= 0x20u;
}

void Shelf::setIsDeletedFromJson(const QJsonValue& value)
{
    setIsDeleted(DB::Records::json_to_bool(value));
}

QJsonValue Shelf::getDeletedAtAsJson() const
{
    return DB::TypeTraits<QDateTime>::toJson(m_DeletedAt);
}

void Shelf::dirtyDeletedAt(bool dirty)
{
    if (dirty)
        m_dirty |= 0x40u;
    else
        m_dirty &= ~0x40u;
}

void Shelf::setDeletedAt(const QDateTime& value)
{
    // Normalizing first means both the comparison and the stored value use the normalized form, so
    // two equivalent inputs do not mark the column dirty.
    const QDateTime normalized = TypeTraits<QDateTime>::normalized(value);
    if (m_persisted && Records::same(m_DeletedAt, normalized))
        return;
    m_DeletedAt = normalized;
    m_dirty |= 0x40u;
}

void Shelf::setDeletedAtFromJson(const QJsonValue& value)
{
    setDeletedAt(DB::TypeTraits<QDateTime>::fromJson(value));
}

QJsonValue Shelf::getPhotoAsJson() const
{
    return DB::Records::to_json(m_Photo);
}

void Shelf::dirtyPhoto(bool dirty)
{
    if (dirty)
        m_dirty |= 0x80u;
    else
        m_dirty &= ~0x80u;
}

// An equal byte array on a persisted record leaves the Photo bit clear; otherwise the value is
// stored and bit 0x80 is set.
void Shelf::setPhoto(const QByteArray& value)
{
    if (m_persisted && Records::same(m_Photo, value))
        return;
    m_Photo = value;
    m_dirty |= 0x80u;
}

void Shelf::setPhotoFromJson(const QJsonValue& value)
{
    setPhoto(DB::Records::json_to_bytes(value));
}

// Without IncludeDeleted, only Item rows with IsDeleted = 0 are listed. Each Id is reloaded
// through Item::findByPk with the same flags, and a row that vanishes between the two queries
// raises existing_object_not_found. The callback receives ownership of each child.
void Shelf::getAllItemViaShelf(std::function<void(std::unique_ptr<Item>)> callback, Flags flags) const
{
    SqlQuery query("DB::Shelf::getAllItemViaShelf");
    if (flags.test(Flag::IncludeDeleted))
        query.prepare("SELECT `Id` FROM `Item` WHERE `ShelfId` = :Id");
    else
        query.prepare("SELECT `Id` FROM `Item` WHERE `ShelfId` = :Id AND `IsDeleted` = 0");
    query.bindValue(":Id", m_Id).exec();
    while (query.next()) {
        auto child = Item::findByPk(query.value<int>(0), flags);
        if (!child)
            Records::existing_object_not_found();
        callback(std::move(child));
    }
}

void Shelf::getAllShelfBookViaShelf(std::function<void(std::unique_ptr<ShelfBook>)> callback, Flags flags) const
{
    SqlQuery query("DB::Shelf::getAllShelfBookViaShelf");
    // ShelfBook's key is the pair (ShelfId, Isbn), so both columns are read for findByPk. No
    // IsDeleted filter is applied here.
    query.prepare("SELECT `ShelfId`, `Isbn` FROM `ShelfBook` WHERE `ShelfId` = :Id");
    query.bindValue(":Id", m_Id).exec();
    while (query.next()) {
        auto child = ShelfBook::findByPk(query.value<int>(0), query.value<QString>(1), flags);
        if (!child)
            Records::existing_object_not_found();
        callback(std::move(child));
    }
}

// Same query as getAllShelfBookViaShelf; remove_hard uses this one to cascade deletions.
void Shelf::getAllBooks(std::function<void(std::unique_ptr<ShelfBook>)> callback, Flags flags) const
{
    SqlQuery query("DB::Shelf::getAllBooks");
    query.prepare("SELECT `ShelfId`, `Isbn` FROM `ShelfBook` WHERE `ShelfId` = :Id");
    query.bindValue(":Id", m_Id).exec();
    while (query.next()) {
        auto child = ShelfBook::findByPk(query.value<int>(0), query.value<QString>(1), flags);
        if (!child)
            Records::existing_object_not_found();
        callback(std::move(child));
    }
}

QJsonObject Shelf::getPropertiesAsJson() const
{
    // Keys match the names setPropertiesFromJson reads, so the output can be fed back in.
    QJsonObject object;
    object.insert("Id", getIdAsJson());
    object.insert("Label", getLabelAsJson());
    object.insert("Kind", getKindAsJson());
    object.insert("Width", getWidthAsJson());
    object.insert("Depth", getDepthAsJson());
    object.insert("IsDeleted", getIsDeletedAsJson());
    object.insert("DeletedAt", getDeletedAtAsJson());
    object.insert("Photo", getPhotoAsJson());
    return object;
}

// Keys that are absent leave their fields untouched. Each present key goes through its setter, so
// the setter rules apply (a null Label throws). A throw partway through leaves the earlier fields
// already changed.
void Shelf::setPropertiesFromJson(const QJsonObject& object)
{
    // Id is skipped on persisted records because setId would throw there.
    if (!m_persisted && object.contains("Id"))
        setIdFromJson(common::getValue(object, "Id"));
    if (object.contains("Label"))
        setLabelFromJson(common::getValue(object, "Label"));
    if (object.contains("Kind"))
        setKindFromJson(common::getValue(object, "Kind"));
    if (object.contains("Width"))
        setWidthFromJson(common::getValue(object, "Width"));
    if (object.contains("Depth"))
        setDepthFromJson(common::getValue(object, "Depth"));
    if (object.contains("IsDeleted"))
        setIsDeletedFromJson(common::getValue(object, "IsDeleted"));
    if (object.contains("DeletedAt"))
        setDeletedAtFromJson(common::getValue(object, "DeletedAt"));
    if (object.contains("Photo"))
        setPhotoFromJson(common::getValue(object, "Photo"));
}

// Assigns the fields directly, bypassing the setters, so the loaded record has an empty dirty mask
// and is marked persisted. A NULL Id in column 0 is reported as an unknown concrete instance. The
// caller must already have positioned the query on a row.
std::unique_ptr<Shelf> Shelf::readRow(SqlQuery& query, const char* errorText, const char* lifeCycleText)
{
    if (query.isNull(0))
        Records::unknown_concrete_instance(errorText);
    auto record = std::make_unique<Shelf>();
    record->m_persisted = true;
    record->m_Id = query.value<int>(0);
    record->m_Label = query.value<QString>(1);
    record->m_Kind = query.value<DB::ShelfKind>(2);
    record->m_Width = query.value<float>(3);
    record->m_Depth = query.value<DB::optional<int>>(4);
    record->m_IsDeleted = query.value<bool>(5);
    record->m_DeletedAt = query.value<QDateTime>(6);
    record->m_Photo = query.value<QByteArray>(7);
    Records::life_cycle(lifeCycleText, record.get(), "Pk:", "Id =", record->m_Id);
    return record;
}

// Each call advances the query by one row; an empty pointer tells the caller the rows are
// exhausted.
RowLoader<Shelf> Shelf::getAllLoader()
{
    return [](SqlQuery& query) -> std::unique_ptr<Shelf> {
        if (!query.next())
            return {};
        return readRow(query, "[DB::Shelf::getAll] Error, found unknown concrete instance", "[DB::Object::LifeCycle Shelf::getAll()]");
    };
}

// Same as getAllLoader, but with the messages used for QueryBuilder results;
// ShelfQueryBuilder::Private keeps one copy of this loader.
RowLoader<Shelf> Shelf::queryResultLoader()
{
    return [](SqlQuery& query) -> std::unique_ptr<Shelf> {
        if (!query.next())
            return {};
        return readRow(query, "[DB::Shelf::QueryResult] Error, found unknown concrete instance", "[DB::Object::LifeCycle Shelf::QueryBuilder<Shelf>::next()]");
    };
}

// The flags are ignored, so a soft-deleted shelf is still returned. A missing Id gives an empty
// pointer rather than an error.
std::unique_ptr<Shelf> Shelf::findByPk(int id, Flags)
{
    SqlQuery query("DB::Shelf::findByPk");
    query.prepare(kFindByPkSql);
    query.bindValue(":id", id);
    query.exec();
    if (!query.hasRecords())
        return {};
    return readRow(query, "[DB::Shelf::findByPk] Error, found unknown concrete instance", "[DB::Object::LifeCycle Shelf::findByPk()]");
}

std::unique_ptr<Shelf> Shelf::findByPk(const QJsonObject& object, Flags flags)
{
    // Reads "Id" through common::getValue, the same accessor setPropertiesFromJson uses for each
    // key it finds.
    const auto id = Records::json_to_int(common::getValue(object, "Id"));
    return findByPk(id, flags);
}

std::unique_ptr<Shelf> Shelf::findByPk(const ShelfPk& key, Flags flags)
{
    return findByPk(key.Id, flags);
}

// Runs two queries: one to find the next Id and one to load that row with default flags. If the
// row disappears between them, existing_object_not_found is raised.
std::unique_ptr<Shelf> Shelf::findNextByPk(int id)
{
    SqlQuery query("DB::Shelf::findNextByPk");
    query.prepare(kFindNextByPkSql);
    query.bindValue(":Id", id);
    query.exec();
    if (!query.hasRecords())
        return {};
    auto record = findByPk(query.value<int>(0), Flags());
    if (!record)
        Records::existing_object_not_found();
    return record;
}

std::unique_ptr<Shelf> Shelf::findNextByPk(const ShelfPk& key)
{
    return findNextByPk(key.Id);
}

// Loads whichever row kFindNextSql happens to return, using the same two-step pattern as
// findNextByPk.
std::unique_ptr<Shelf> Shelf::findNext()
{
    SqlQuery query("DB::Shelf::findNext");
    query.prepare(kFindNextSql).exec();
    if (!query.hasRecords())
        return {};
    auto record = findByPk(query.value<int>(0), Flags());
    if (!record)
        Records::existing_object_not_found();
    return record;
}

ShelfPk Shelf::getMinimumPk()
{
    SqlQuery query("DB::Shelf::getMinimumPk");
    // first() moves onto the single row before value<int>(0) reads it.
    query.prepare(kMinimumPkSql).exec().first();
    return ShelfPk(query.value<int>(0));
}

ShelfPk Shelf::getMaximumPk()
{
    SqlQuery query("DB::Shelf::getMaximumPk");
    query.prepare(kMaximumPkSql).exec().first();
    return ShelfPk(query.value<int>(0));
}

long long Shelf::getRecordsCount()
{
    SqlQuery query("DB::Shelf::getRecordsCount");
    // COUNT(*) includes rows whose IsDeleted is set.
    query.prepare(kRecordsCountSql).exec().first();
    return query.value<long long>(0);
}

void Shelf::getAll(const Callback& callback, const std::vector<OrderByField>& orderBy, int limit, int offset, Flags)
{
    // Building the SQL first means an invalid ordering throws before any query is created. The
    // flags are ignored and kGetAllSql has no IsDeleted filter, so every row is listed.
    const QString sql = getAllSql(orderBy, limit);
    SqlQuery query("DB::Shelf::getAll");
    query.prepare(sql);
    if (limit >= 0)
        query.bindValue(":limit", limit).bindValue(":offset", offset);
    query.exec();
    const auto load = getAllLoader();
    // The loop ends when the loader returns an empty pointer; each record is moved into the
    // callback.
    while (auto record = load(query))
        callback(std::move(record));
}

void Shelf::getAll(const Callback& callback, Flags flags)
{
    // A limit of -1 disables paging.
    getAll(callback, {}, -1, 0, flags);
}

QueryResult<Shelf> Shelf::getAll(const std::vector<OrderByField>& orderBy, int limit, int offset, Flags)
{
    const QString sql = getAllSql(orderBy, limit);
    // Heap-allocated because the QueryResult takes ownership and pulls rows lazily after this
    // function returns.
    auto query = std::make_unique<SqlQuery>("DB::Shelf::getAll");
    query->prepare(sql);
    if (limit >= 0)
        query->bindValue(":limit", limit).bindValue(":offset", offset);
    query->exec();
    return QueryResult<Shelf>(getAllLoader(), std::move(query));
}

std::unique_ptr<Shelf> Shelf::getRecordViaIndexLabel(const QString& value, Flags flags)
{
    SqlQuery query("DB::Shelf::getRecordViaIndexLabel");
    // Only the first matching Id is used, even if several rows share the Label.
    query.prepare(kIndexLabelSql).bindValue(":Label", value).exec();
    if (!query.hasRecords())
        return {};
    auto record = findByPk(query.value<int>(0), flags);
    if (!record)
        Records::existing_object_not_found();
    return record;
}

QueryResult<Shelf> Shelf::getAllViaIndexDepth(const DB::optional<int>& value, Flags flags)
{
    auto query = std::make_unique<SqlQuery>("DB::Shelf::getAllViaIndexDepth");
    query->prepare(kIndexDepthSql).bindValue(":Depth", value).exec();
    // The lambda captures flags by value because it runs after this function returns. Each row
    // costs an extra findByPk query.
    RowLoader<Shelf> load = [flags](SqlQuery& query) -> std::unique_ptr<Shelf> {
        if (!query.next())
            return {};
        auto record = findByPk(query.value<int>(0), flags);
        if (!record)
            Records::existing_object_not_found();
        return record;
    };
    return QueryResult<Shelf>(std::move(load), std::move(query));
}

void Shelf::getAllViaIndexDepth(const DB::optional<int>& value, const Callback& callback, Flags flags)
{
    // Drains the QueryResult overload eagerly, passing each record to the callback.
    auto result = getAllViaIndexDepth(value, flags);
    while (auto record = result.next())
        callback(std::move(record));
}

// For a new record the order is: before-save, before-create, validate-before, then the INSERT and
// after-hooks inside one Transaction. An update follows the same pattern with the update lists.
// Commit hooks are not called here; an ObjectCommitInfo is queued for them instead.
void Shelf::save(SaveType saveType)
{
    ObjectView<Shelf> view(this);
    ObjectView<const Shelf> constView(this);
    if (!m_persisted) {
        for (const auto& callback : callbacks::callbacks_before_save)
            callback(view);
        for (const auto& callback : callbacks::callbacks_before_create)
            callback(view);
        // Built after the before-hooks, so it reflects any columns those hooks set.
        const SaveCallbackInfo before(m_dirty);
        for (const auto& callback : callbacks::callbacks_validate_before)
            callback(constView, before);

        Transaction transaction("db_Shelf_save_create");
        // Records the unpersisted state and current mask before any SQL, which restore_state can
        // later put back.
        Internal::Transaction::record_snapshot(this, true, m_dirty);
        SqlQuery query("DB::Shelf::save");
        // Label and Kind must have been set through their setters or dirty functions; a value left
        // at its default does not count.
        if (!(m_dirty & 0x2u))
            Records::missing_field_value("Shelf", "Label");
        if (!(m_dirty & 0x4u))
            Records::missing_field_value("Shelf", "Kind");

        QString sql = saveType == SaveType::InsertOrIgnore ? "INSERT OR IGNORE" : "INSERT";
        // Without bit 0x1, the Id column is left out and the database assigns the key.
        const bool keyGiven = (m_dirty & 0x1u) != 0;
        sql += keyGiven
                   ? " INTO `Shelf` (`Id`, `Label`, `Kind`, `Width`, `Depth`, `IsDeleted`, `DeletedAt`, `Photo`)\n"
                     "                                        VALUES (:Id, :Label, :Kind, :Width, :Depth, :IsDeleted, :DeletedAt, :Photo)"
                   : " INTO `Shelf` (`Label`, `Kind`, `Width`, `Depth`, `IsDeleted`, `DeletedAt`, `Photo`)\n"
                     "                                        VALUES (:Label, :Kind, :Width, :Depth, :IsDeleted, :DeletedAt, :Photo)";
        query.prepare(sql);
        if (keyGiven)
            query.bindValue(":Id", m_Id);
        query.bindValue(":Label", m_Label);
        query.bindValue(":Kind", m_Kind);
        query.bindValue(":Width", m_Width);
        query.bindValue(":Depth", m_Depth);
        query.bindValue(":IsDeleted", m_IsDeleted);
        query.bindValue(":DeletedAt", m_DeletedAt);
        query.bindValue(":Photo", m_Photo);
        query.exec();
        if (!keyGiven) {
            if (query.numRowsAffected() == 0) {
                // SQLite skipped the row (INSERT OR IGNORE): nothing was created,
                // and the connection's last id names some other row.
                transaction.commit();
                return;
            }
            // Only reached when the database chose the key; an explicit Id is kept as set.
            m_Id = Records::assigned_key<int>(query.lastInsertId(), "Shelf");
        }
        // Captured before the mask is cleared, so the after-hooks see which columns were written.
        const SaveCallbackInfo written(m_dirty);
        m_dirty = 0;
        m_persisted = true;
        for (const auto& callback : callbacks::callbacks_validate_after)
            callback(constView, written);
        for (const auto& callback : callbacks::callbacks_after_create)
            callback(view, written);
        for (const auto& callback : callbacks::callbacks_after_save)
            callback(view, written);
        // Flags created=true; the commit hooks see this record once the transaction machinery
        // calls ObjectCommitInfo.
        Internal::Transaction::add_commited_record(std::make_unique<internal::Shelf::ObjectCommitInfo>(
            m_Id, true, false, false));
        transaction.commit();
        return;
    }

    // These hooks run even when nothing is dirty, and may set fields that the check below then
    // sees.
    for (const auto& callback : callbacks::callbacks_before_save)
        callback(view);
    for (const auto& callback : callbacks::callbacks_before_update)
        callback(view);
    // Returns with no transaction or SQL when no column is marked.
    if (m_dirty == 0)
        return;
    const SaveCallbackInfo before(m_dirty);
    for (const auto& callback : callbacks::callbacks_validate_before)
        callback(constView, before);

    Transaction transaction("db_Shelf_save_update");
    Internal::Transaction::record_snapshot(this, false, m_dirty);
    SqlQuery query("DB::Shelf::save");

    // Example: mask 0x12 builds "UPDATE `Shelf` SET `Label` = :Label , `Depth` = :Depth WHERE `Id`
    // = :Id" (padding aside), binding only those two values plus :Id.
    std::string sql = "UPDATE `Shelf` SET";
    const char* separator = "";
    const struct
    {
        quint32 bit;
        const char* assignment;
    } assignments[] = {
        {0x1u, " `Id`        = :Id       "},
        {0x2u, " `Label`     = :Label    "},
        {0x4u, " `Kind`      = :Kind     "},
        {0x8u, " `Width`     = :Width    "},
        {0x10u, " `Depth`     = :Depth    "},
        {0x20u, " `IsDeleted` = :IsDeleted"},
        {0x40u, " `DeletedAt` = :DeletedAt"},
        {0x80u, " `Photo`     = :Photo    "},
    };
    for (const auto& column : assignments) {
        if (m_dirty & column.bit) {
            sql += separator;
            sql += column.assignment;
            separator = ",";
        }
    }
    sql += " WHERE `Id` = :Id";
    query.prepare(QString::fromStdString(sql));
    // :Id is always bound because the WHERE clause uses it; the same binding also serves an `Id`
    // assignment when bit 0x1 is set.
    query.bindValue(":Id", m_Id);
    if (m_dirty & 0x2u)
        query.bindValue(":Label", m_Label);
    if (m_dirty & 0x4u)
        query.bindValue(":Kind", m_Kind);
    if (m_dirty & 0x8u)
        query.bindValue(":Width", m_Width);
    if (m_dirty & 0x10u)
        query.bindValue(":Depth", m_Depth);
    if (m_dirty & 0x20u)
        query.bindValue(":IsDeleted", m_IsDeleted);
    if (m_dirty & 0x40u)
        query.bindValue(":DeletedAt", m_DeletedAt);
    if (m_dirty & 0x80u)
        query.bindValue(":Photo", m_Photo);
    query.exec();
    // Captured before the mask is cleared, as in the create path; m_persisted is already true
    // here.
    const SaveCallbackInfo written(m_dirty);
    m_dirty = 0;
    for (const auto& callback : callbacks::callbacks_validate_after)
        callback(constView, written);
    for (const auto& callback : callbacks::callbacks_after_update)
        callback(view, written);
    for (const auto& callback : callbacks::callbacks_after_save)
        callback(view, written);
    // Flags updated=true for the commit hooks.
    Internal::Transaction::add_commited_record(std::make_unique<internal::Shelf::ObjectCommitInfo>(
        m_Id, false, true, false));
    transaction.commit();
}

// Only persisted records can be removed, and SOFT mode is rejected. The whole cascade runs in one
// transaction with a single UTC time, passed to every hook and dependant.
void Shelf::remove(RemoveMode mode)
{
    Records::check_removable(m_persisted);
    if (mode == RemoveMode::SOFT)
        Records::soft_remove_not_supported();
    if (mode != RemoveMode::HARD)
        Records::unknown_remove_mode();
    Transaction transaction("db_Shelf_remove_hard");
    ForeignKey foreignKeys(false);
    remove_hard(*this, QDateTime::currentDateTimeUtc());
    transaction.commit();
}

// Order: before-remove hooks, ShelfBook dependants, Item dependants, a snapshot, the DELETE, the
// queued commit info, then after-remove hooks. Dependants are fetched with IncludeDeleted, so
// soft-deleted children are removed too.
void Shelf::remove_hard(Shelf& record, QDateTime time)
{
    ObjectView<const Shelf> view(&record);
    for (const auto& callback : callbacks::callbacks_before_remove)
        callback(view, RemoveMode::HARD, time);

    // Dependants first, kind after kind.
    record.getAllBooks(
        [&time](std::unique_ptr<ShelfBook> child) { ShelfBook::remove_hard(*child, time); },
        Flags(Flag::IncludeDeleted));
    {
        // The scope ends this QueryResult before the shelf's own DELETE runs.
        auto dependants = Item::getAllViaShelfAssociation(record.m_Id, Flags(Flag::IncludeDeleted));
        while (auto child = dependants.next())
            Item::remove_hard(*child, time);
    }

    // Snapshot taken with persisted=true just before the row is deleted.
    Internal::Transaction::record_snapshot(&record, false, record.m_dirty);
    SqlQuery query("DB::Shelf::remove(HARD)");
    query.prepare(kRemoveSql);
    query.bindValue(":Id", record.m_Id);
    query.exec();
    Internal::Transaction::add_commited_record(std::make_unique<internal::Shelf::ObjectCommitInfo>(
        record.m_Id, false, false, true));
    for (const auto& callback : callbacks::callbacks_after_remove)
        callback(view, RemoveMode::HARD, time);
}

// Appends to the shared list; later registrations run after earlier ones. The same holds for each
// add_callback_* function below.
void Shelf::add_callback_validate_before(ValidateCallback callback)
{
    callbacks::callbacks_validate_before.push_back(std::move(callback));
}

void Shelf::add_callback_validate_after(ValidateCallback callback)
{
    callbacks::callbacks_validate_after.push_back(std::move(callback));
}

void Shelf::add_callback_before_save(BeforeSaveCallback callback)
{
    callbacks::callbacks_before_save.push_back(std::move(callback));
}

void Shelf::add_callback_before_create(BeforeSaveCallback callback)
{
    callbacks::callbacks_before_create.push_back(std::move(callback));
}

void Shelf::add_callback_before_update(BeforeSaveCallback callback)
{
    callbacks::callbacks_before_update.push_back(std::move(callback));
}

void Shelf::add_callback_after_save(AfterSaveCallback callback)
{
    callbacks::callbacks_after_save.push_back(std::move(callback));
}

void Shelf::add_callback_after_create(AfterSaveCallback callback)
{
    callbacks::callbacks_after_create.push_back(std::move(callback));
}

void Shelf::add_callback_after_update(AfterSaveCallback callback)
{
    callbacks::callbacks_after_update.push_back(std::move(callback));
}

void Shelf::add_callback_before_remove(RemoveCallback callback)
{
    callbacks::callbacks_before_remove.push_back(std::move(callback));
}

void Shelf::add_callback_after_remove(RemoveCallback callback)
{
    callbacks::callbacks_after_remove.push_back(std::move(callback));
}

void Shelf::add_callback_before_commit(CommitCallback callback)
{
    callbacks::callbacks_before_commit.push_back(std::move(callback));
}

void Shelf::add_callback_after_commit(CommitCallback callback)
{
    callbacks::callbacks_after_commit.push_back(std::move(callback));
}

// Builder state seeded with the columns in readRow's order, the `Shelf` table and the filter text
// "`Shelf`.`IsDeleted` = 0".
class ShelfQueryBuilder::Private : public Records::QueryBuilderState
{
public:
    Private()
        : QueryBuilderState({"`Shelf`.`Id`", "`Shelf`.`Label`", "`Shelf`.`Kind`", "`Shelf`.`Width`", "`Shelf`.`Depth`", "`Shelf`.`IsDeleted`", "`Shelf`.`DeletedAt`", "`Shelf`.`Photo`"},
                            "`Shelf`",
                            {},
                            {},
                            {},
                            "`Shelf`.`IsDeleted` = 0")
    {
    }

    // Copied along with the rest of the state when a builder is copied, and handed to
    // PreparedQuery by prepare.
    RowLoader<Shelf> loader = Shelf::queryResultLoader();
};

namespace {

// builderColumn indexes this table by the Field value cast to an integer, so entry n serves the
// field whose value is n. Each entry pairs a column with the function that renders a value of its
// type as an SQL literal.
const Records::BuilderColumn kBuilderColumns[] = {
    {"`Shelf`.`Id`", &DB::TypeTraits<int>::toSqlLiteral},
    {"`Shelf`.`Label`", &DB::TypeTraits<QString>::toSqlLiteral},
    {"`Shelf`.`Kind`", &DB::TypeTraits<DB::ShelfKind>::toSqlLiteral},
    {"`Shelf`.`Width`", &DB::TypeTraits<float>::toSqlLiteral},
    {"`Shelf`.`Depth`", &DB::TypeTraits<DB::optional<int>>::toSqlLiteral},
    {"`Shelf`.`IsDeleted`", &DB::TypeTraits<bool>::toSqlLiteral},
    {"`Shelf`.`DeletedAt`", &DB::TypeTraits<QDateTime>::toSqlLiteral},
    {"`Shelf`.`Photo`", &DB::TypeTraits<QByteArray>::toSqlLiteral},
};

// The column a Field names, or none for a value outside the record.
const Records::BuilderColumn* builderColumn(ShelfQueryBuilder::Field field)
{
    const auto index = static_cast<std::size_t>(field);
    // With eight entries, indices 0 to 7 resolve and 8 or more yield nullptr.
    return index < std::size(kBuilderColumns) ? &kBuilderColumns[index] : nullptr;
}

} // namespace

ShelfQueryBuilder::ShelfQueryBuilder() : d(std::make_unique<Private>()) {}
// Deep-copies the state, so a copy and its source can diverge. Copying a moved-from builder, whose
// d is null, gives another builder with no state.
ShelfQueryBuilder::ShelfQueryBuilder(const ShelfQueryBuilder& other) : d(other.d ? std::make_unique<Private>(*other.d) : nullptr) {}
ShelfQueryBuilder& ShelfQueryBuilder::operator=(const ShelfQueryBuilder& other)
{
    // The self-assignment guard avoids rebuilding d from the object being replaced.
    if (this != &other)
        d = other.d ? std::make_unique<Private>(*other.d) : nullptr;
    return *this;
}
ShelfQueryBuilder::ShelfQueryBuilder(ShelfQueryBuilder&& other) noexcept = default;
ShelfQueryBuilder& ShelfQueryBuilder::operator=(ShelfQueryBuilder&& other) noexcept = default;
ShelfQueryBuilder::~ShelfQueryBuilder() = default;

void ShelfQueryBuilder::where_eq(Private& d, bool negate, Field field, const QVariant& value)
{
    // negate switches the operator from " = " to " != ".
    d.where_compare(builderColumn(field), negate ? " != " : " = ", value);
}

void ShelfQueryBuilder::where_greater_eq(Private& d, Field field, const QVariant& value)
{
    d.where_compare(builderColumn(field), " >= ", value);
}

void ShelfQueryBuilder::where_greater_than(Private& d, Field field, const QVariant& value)
{
    d.where_compare(builderColumn(field), " > ", value);
}

void ShelfQueryBuilder::where_less_eq(Private& d, Field field, const QVariant& value)
{
    d.where_compare(builderColumn(field), " <= ", value);
}

void ShelfQueryBuilder::where_less_than(Private& d, Field field, const QVariant& value)
{
    d.where_compare(builderColumn(field), " < ", value);
}

// Forwards negate and the value list unchanged to the shared state.
void ShelfQueryBuilder::where_in(Private& d, bool negate, Field field, const std::vector<QVariant>& values)
{
    d.where_in(builderColumn(field), negate, values);
}

void ShelfQueryBuilder::where_is_null(Private& d, bool negate, Field field)
{
    d.where_is_null(builderColumn(field), negate);
}

void ShelfQueryBuilder::where_raw(Private& d, const std::string& condition)
{
    // The condition text is passed on as written, with no column lookup or literal conversion.
    d.where_raw(condition);
}

void ShelfQueryBuilder::order(Private& d, Field field, DB::order direction)
{
    // Looks up the column through builderColumn, like the where_* helpers.
    d.order(builderColumn(field), direction);
}

void ShelfQueryBuilder::limit(Private& d, int n)
{
    d.set_limit(n);
}

void ShelfQueryBuilder::offset(Private& d, int m)
{
    d.set_offset(m);
}

void ShelfQueryBuilder::flags(Private& d, Flags added)
{
    d.add_flags(added);
}

void ShelfQueryBuilder::include_deleted(Private& d, bool include)
{
    // Forwards to the shared state, which holds the "`Shelf`.`IsDeleted` = 0" filter given at
    // construction.
    d.include_deleted(include);
}

std::string ShelfQueryBuilder::to_from_where_order_sql() const
{
    // Returns the FROM, WHERE and ORDER part built by the shared state.
    return d->from_where_order_sql();
}

std::string ShelfQueryBuilder::to_sql() const
{
    // Returns the full SELECT built by the shared state.
    return d->select_sql();
}

int ShelfQueryBuilder::count() const
{
    // The label names the count query the shared state runs.
    return d->count("DB::Shelf::QueryBuilder::count");
}

PreparedQuery<Shelf> ShelfQueryBuilder::prepare() const
{
    // The SQL text is fixed at this moment; later changes to the builder do not affect the
    // returned PreparedQuery.
    return PreparedQuery<Shelf>(QString::fromStdString(to_sql()), d->loader);
}

QueryResult<Shelf> ShelfQueryBuilder::exec() const
{
    // Builds a fresh PreparedQuery on every call and executes it at once.
    return prepare().exec();
}

} // namespace DB
