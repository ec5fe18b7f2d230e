/*
 * Implements a test record that loads, inserts, updates and deletes rows of the TestItem table,
 * wrapping each write in its own DB::Transaction. Every write first records a snapshot of the
 * dirty mask and then runs its statement. It then registers a TestItemCommitInfo carrying the id
 * and which of created, updated or removed applies, and only then commits. That commit info
 * replays the id and flags as a CommitEvent to each callback in the static before- or after-commit
 * list, in the order the callbacks were added.
 */
#include "testrecord.h"

#include "db/sqlquery.h"

namespace TestFixture {

const char* const kTestItemTable = "CREATE TABLE TestItem (Id INTEGER PRIMARY KEY, Name TEXT NOT NULL)";

std::vector<TestItem::CommitCallback> TestItem::callbacks_before_commit;
std::vector<TestItem::CommitCallback> TestItem::callbacks_after_commit;

namespace {

// Dirty-mask bit for the Name column. It is the only bit this record sets, so any non-zero mask
// means a pending name change.
constexpr quint32 kNameBit = 0x2;

void run(const std::vector<TestItem::CommitCallback>& callbacks, const TestItemCommitInfo& info)
{
    // Each callback gets a fresh CommitEvent built from the commit info's key and flags. For
    // example, an update of id 5 gives {5, false, true, false}.
    for (const auto& callback : callbacks)
        callback(CommitEvent{info.key, info.created, info.updated, info.removed});
}

} // namespace

TestItem::~TestItem() = default;

std::unique_ptr<TestItem> TestItem::findByPk(int id)
{
    DB::SqlQuery query("DB::TestItem::findByPk");
    query.prepare(QStringLiteral("SELECT Id, Name FROM TestItem WHERE Id = :id")).bindValue(":id", id).exec();
    // No matching row gives an empty pointer rather than an error.
    if (!query.hasRecords())
        return {};
    query.first();
    auto item = std::make_unique<TestItem>();
    item->m_id = query.value<int>(0);
    item->m_name = query.value<QString>(1);
    // Marked persisted so a later save runs an UPDATE on this row instead of inserting a new one.
    item->m_persisted = true;
    return item;
}

void TestItem::setName(const QString& name)
{
    // A persisted record ignores a value equal to the current one, so save stays a no-op. The
    // isNull check keeps a null and an empty string apart, since QString compares them equal. A
    // record that is not yet persisted always sets the bit.
    if (m_persisted && name == m_name && name.isNull() == m_name.isNull())
        return;
    m_name = name;
    m_dirty |= kNameBit;
}

void TestItem::save()
{
    if (!m_persisted) {
        DB::Transaction transaction("db_TestItem_save_create");
        // The snapshot is taken before m_dirty is cleared and m_persisted set, so it holds the
        // pre-save flags that restore_state can put back.
        DB::Internal::Transaction::record_snapshot(this, true, m_dirty);
        DB::SqlQuery query("DB::TestItem::save");
        query.prepare(QStringLiteral("INSERT INTO TestItem (Name) VALUES (:Name)"))
            .bindValue(":Name", m_name)
            .exec();
        // The new row's id comes from the insert, and the commit record below carries it.
        m_id = query.lastInsertId().toInt();
        m_dirty = 0;
        m_persisted = true;
        DB::Internal::Transaction::add_commited_record(
            std::make_unique<TestItemCommitInfo>(m_id, true, false, false));
        transaction.commit();
        return;
    }
    // A persisted record with no changes opens no transaction, runs no query and queues no commit
    // callbacks.
    if (m_dirty == 0)
        return;
    DB::Transaction transaction("db_TestItem_save_update");
    DB::Internal::Transaction::record_snapshot(this, false, m_dirty);
    DB::SqlQuery query("DB::TestItem::save");
    query.prepare(QStringLiteral("UPDATE TestItem SET Name = :Name WHERE Id = :Id"))
        .bindValue(":Name", m_name)
        .bindValue(":Id", m_id)
        .exec();
    m_dirty = 0;
    DB::Internal::Transaction::add_commited_record(
        std::make_unique<TestItemCommitInfo>(m_id, false, true, false));
    transaction.commit();
}

void TestItem::remove()
{
    DB::Transaction transaction("db_TestItem_remove_hard");
    // Removing leaves m_persisted, m_dirty and m_id as they are; only the commit info marks the
    // row as removed.
    DB::Internal::Transaction::record_snapshot(this, false, m_dirty);
    DB::SqlQuery query("DB::TestItem::remove(HARD)");
    query.prepare(QStringLiteral("DELETE FROM TestItem WHERE Id = :Id")).bindValue(":Id", m_id).exec();
    DB::Internal::Transaction::add_commited_record(
        std::make_unique<TestItemCommitInfo>(m_id, false, false, true));
    transaction.commit();
}

void TestItem::restore_state(const DB::Internal::Transaction::ObjectRestore& snapshot)
{
    // Only the persisted flag and dirty mask come back from the snapshot; m_id and m_name keep
    // their current values.
    const auto& state = static_cast<const DB::Internal::Transaction::StateRestore&>(snapshot);
    m_persisted = state.persisted;
    m_dirty = state.dirtyMask;
}

void TestItem::add_callback_before_commit(CommitCallback callback)
{
    callbacks_before_commit.push_back(std::move(callback));
}

void TestItem::add_callback_after_commit(CommitCallback callback)
{
    callbacks_after_commit.push_back(std::move(callback));
}

void TestItem::clear_callbacks()
{
    callbacks_before_commit.clear();
    callbacks_after_commit.clear();
}

void TestItemCommitInfo::call_before_commit() const
{
    run(TestItem::callbacks_before_commit, *this);
}

void TestItemCommitInfo::call_after_commit() const
{
    run(TestItem::callbacks_after_commit, *this);
}

} // namespace TestFixture
