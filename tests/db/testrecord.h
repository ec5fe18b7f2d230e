#pragma once

// A small hand-made record over the test table TestItem, written the way the
// generated records use the runtime: savepoint per save, rollback snapshots
// in every open context, a commit record in the innermost one, and commit
// callbacks per record type.

#include "db/object.h"
#include "db/transaction.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace TestFixture {

// The statement that creates the test's own table.
extern const char* const kTestItemTable;

struct CommitEvent
{
    int id;
    bool created;
    bool updated;
    bool removed;

    friend bool operator==(const CommitEvent& a, const CommitEvent& b)
    {
        return a.id == b.id && a.created == b.created && a.updated == b.updated && a.removed == b.removed;
    }
};

class TestItem : public DB::Object
{
public:
    using CommitCallback = std::function<void(const CommitEvent&)>;

    TestItem() = default;
    TestItem(const TestItem&) = default;
    TestItem& operator=(const TestItem&) = default;
    ~TestItem() override;

    static std::unique_ptr<TestItem> findByPk(int id);

    int getId() const { return m_id; }
    QString getName() const { return m_name; }
    void setName(const QString& name);

    bool persisted() const { return m_persisted; }
    quint32 dirtyMask() const { return m_dirty; }

    void save();
    void remove();

    bool dirty() const override { return m_dirty != 0; }
    TestItem* m_clone() const override { return new TestItem(*this); }
    void restore_state(const DB::Internal::Transaction::ObjectRestore& snapshot) override;

    static void add_callback_before_commit(CommitCallback callback);
    static void add_callback_after_commit(CommitCallback callback);
    // The fixture's lists are emptied between tests.
    static void clear_callbacks();

    static std::vector<CommitCallback> callbacks_before_commit;
    static std::vector<CommitCallback> callbacks_after_commit;

private:
    bool m_persisted = false;
    quint32 m_dirty = 0;
    int m_id = 0;
    QString m_name;
};

class TestItemCommitInfo : public DB::Internal::Transaction::KeyedObjectCommitInfo<int>
{
public:
    using KeyedObjectCommitInfo::KeyedObjectCommitInfo;
    void call_before_commit() const override;
    void call_after_commit() const override;
};

} // namespace TestFixture
