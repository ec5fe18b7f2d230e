#pragma once

// Named, nestable transactions on SQLite savepoints over the one connection.
//
//     DB::Transaction transaction("cc_door");
//     ... saves and removals ...
//     transaction.commit();
//
// Leaving the scope without commit() rolls back to the savepoint and gives
// every record touched inside back the persisted flag and dirty mask it had,
// so that a later save writes it again. Commit records left by saves and
// removals travel outward and run their record types' commit callbacks once,
// at the outermost commit.

#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace DB {

class Object;

namespace Internal::Transaction {

// A record type's rollback snapshot; the context owns it.
class ObjectRestore
{
public:
    virtual ~ObjectRestore();
};

// The snapshot every generated record can use: the persisted flag and dirty
// mask to restore.
class StateRestore : public ObjectRestore
{
public:
    StateRestore(bool persisted, quint32 dirtyMask) : persisted(persisted), dirtyMask(dirtyMask) {}

    bool persisted;
    quint32 dirtyMask;
};

// A record type's commit record: which record changed and how. A context
// keeps its commit records sorted by operator< and merges equal ones with
// operator|=.
class ObjectCommitInfo
{
public:
    ObjectCommitInfo(bool created, bool updated, bool removed)
        : created(created), updated(updated), removed(removed)
    {}
    virtual ~ObjectCommitInfo();

    // Same record type and same key.
    virtual bool operator==(const ObjectCommitInfo& other) const = 0;
    // Records of one type by ascending key; different types in a fixed order.
    virtual bool operator<(const ObjectCommitInfo& other) const = 0;
    // ORs the other's flags in when it is equal; otherwise nothing changes.
    virtual ObjectCommitInfo& operator|=(const ObjectCommitInfo& other) = 0;
    virtual void call_before_commit() const = 0;
    virtual void call_after_commit() const = 0;

    bool created;
    bool updated;
    bool removed;
};

// The comparison and merging of a commit record whose key is a value with
// == and <. A record type derives its commit record from this and implements
// the two call_ operations:
//
//     class ObjectCommitInfo : public DB::Internal::Transaction::KeyedObjectCommitInfo<int> {...};
template <typename Key> class KeyedObjectCommitInfo : public ObjectCommitInfo
{
public:
    KeyedObjectCommitInfo(Key key, bool created, bool updated, bool removed)
        : ObjectCommitInfo(created, updated, removed), key(std::move(key))
    {}

    bool operator==(const ObjectCommitInfo& other) const override
    {
        return typeid(*this) == typeid(other) && key == static_cast<const KeyedObjectCommitInfo&>(other).key;
    }
    bool operator<(const ObjectCommitInfo& other) const override
    {
        if (typeid(*this) != typeid(other))
            return typeid(*this).before(typeid(other));
        return key < static_cast<const KeyedObjectCommitInfo&>(other).key;
    }
    ObjectCommitInfo& operator|=(const ObjectCommitInfo& other) override
    {
        if (*this == other) {
            created = created || other.created;
            updated = updated || other.updated;
            removed = removed || other.removed;
        }
        return *this;
    }

    Key key;
};

// One open transaction.
class Context
{
public:
    explicit Context(std::string name) : name(std::move(name)) {}
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Merges a commit record: an equal one already held takes its flags,
    // otherwise it is inserted in order.
    void add_commited_record(std::unique_ptr<ObjectCommitInfo> record);

    std::string name;
    bool committed = false;
    // Set when the savepoint was lost (a nested rollback failed and closed
    // the connection): the work can no longer be committed as one unit.
    bool lost = false;
    std::map<Object*, std::unique_ptr<ObjectRestore>> restore_map;
    std::vector<std::unique_ptr<ObjectCommitInfo>> commit_list;
};

// Folds a record's bookkeeping into a StateRestore snapshot in every open
// context, innermost first, before the record's SQL changes the database.
// creating: an insertion; the snapshot's persisted flag becomes false.
// Otherwise a new snapshot starts persisted and a found one keeps its flag.
// The dirty mask is OR-ed in either way.
void record_snapshot(Object* object, bool creating, quint32 dirtyMask);

// Hands a commit record to the innermost context. Throws std::logic_error
// when no transaction is open.
void add_commited_record(std::unique_ptr<ObjectCommitInfo> record);

// Throws DB::TransactionError with the given operation while an open,
// uncommitted transaction is lost: its savepoint went with the closed
// connection, so work issued under it would run on its own and persist
// although the unit it belongs to is gone. Every savepoint and every
// statement of the runtime passes here before it runs.
void refuse_when_lost(const char* operation);

// Process-wide callback lists, run in registration order, never emptied.
extern std::vector<std::function<void()>> callbacks_before_transactions;
extern std::vector<std::function<void()>> callbacks_after_transactions;
extern std::vector<std::function<void()>> callbacks_before_commit;
extern std::vector<std::function<void()>> callbacks_after_commit;

} // namespace Internal::Transaction

class Transaction
{
public:
    explicit Transaction(std::string name);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

    // The savepoint name: the caller's name, "_" and the nesting depth.
    const std::string& name() const;

    static void add_callback_before_transactions(std::function<void()> callback);
    static void add_callback_after_transactions(std::function<void()> callback);
    static void add_callback_before_commit(std::function<void()> callback);
    static void add_callback_after_commit(std::function<void()> callback);

private:
    Internal::Transaction::Context* m_context;
};

// Number of open transactions (0 outside any).
int transactionStackDepth();

} // namespace DB
