/*
 * Nests transactions as savepoints on the global connection. Each Transaction pushes a Context
 * named after it and the stack depth, and commit releases that savepoint. A destructor that finds
 * its context uncommitted rolls back to the savepoint and restores every object snapshotted inside
 * it. Contexts must end in the reverse order of their creation; any other order terminates the
 * program. Commit records gather in the innermost context and move outward on each nested commit,
 * and only the outermost commit runs their hooks and the before- and after-commit lists.
 */
#include "db/transaction.h"

#include "db/connection.h"
#include "db/errors.h"
#include "db/object.h"
#include "diagnostics/debugengine.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace DB {

namespace Internal::Transaction {

// Global hook lists, each run in registration order: around the outermost transaction's opening
// and closing, and around its commit.
std::vector<std::function<void()>> callbacks_before_transactions;
std::vector<std::function<void()>> callbacks_after_transactions;
std::vector<std::function<void()>> callbacks_before_commit;
std::vector<std::function<void()>> callbacks_after_commit;

ObjectRestore::~ObjectRestore() = default;

ObjectCommitInfo::~ObjectCommitInfo() = default;

namespace {

// Keeps list sorted and free of equal entries: an equal entry takes the new
// record's flags, otherwise the record goes in at its place.
void merge_commit_record(std::vector<std::unique_ptr<ObjectCommitInfo>>& list,
                         std::unique_ptr<ObjectCommitInfo> record)
{
    // lower_bound by the records' own operator<: inserting B into [A, C] lands before C, while
    // inserting A again finds the equal A and merges into it with |=.
    auto place =
        std::lower_bound(list.begin(), list.end(), record,
                         [](const std::unique_ptr<ObjectCommitInfo>& held,
                            const std::unique_ptr<ObjectCommitInfo>& added) { return *held < *added; });
    if (place != list.end() && **place == *record) {
        **place |= *record;
        return;
    }
    list.insert(place, std::move(record));
}

} // namespace

void Context::add_commited_record(std::unique_ptr<ObjectCommitInfo> record)
{
    merge_commit_record(commit_list, std::move(record));
}

// Notes an object's state in every open context, so that a rollback at any depth can restore it.
// The first note in a context records whether the object was persisted and its dirty mask. Later
// notes only widen the mask, and clear persisted when the object is being created.
void record_snapshot(Object* object, bool creating, quint32 dirtyMask)
{
    auto& contexts = g_connection.context_stack;
    for (auto it = contexts.rbegin(); it != contexts.rend(); ++it) {
        auto& entry = (*it)->restore_map[object];
        if (!entry) {
            entry = std::make_unique<StateRestore>(!creating, dirtyMask);
            continue;
        }
        auto& snapshot = static_cast<StateRestore&>(*entry);
        if (creating)
            snapshot.persisted = false;
        snapshot.dirtyMask |= dirtyMask;
    }
}

// A record goes into the innermost context only; outer contexts get it when the inner ones commit.
void add_commited_record(std::unique_ptr<ObjectCommitInfo> record)
{
    auto& contexts = g_connection.context_stack;
    if (contexts.empty())
        throw std::logic_error("A commit record needs an open transaction");
    contexts.back()->add_commited_record(std::move(record));
}

void refuse_when_lost(const char* operation)
{
    for (const auto& context : g_connection.context_stack) {
        // A committed context (the after-commit window) has stored its work
        // already; what runs there is stored on its own by design.
        if (context->lost && !context->committed)
            throw TransactionError(operation, "",
                                   "an enclosing transaction was lost when its connection closed", "");
    }
}

} // namespace Internal::Transaction

namespace {

using Internal::g_connection;
using Internal::Transaction::Context;

[[noreturn]] void abort_on_stack_state()
{
    qCritical() << "[DB::Transaction] Invalid Transaction stack state while unstacking context";
    std::terminate();
}

[[noreturn]] void throw_transaction_error(const char* operation, const QSqlError& error)
{
    throw TransactionError(operation, error.driverText().toUtf8().constData(),
                           error.databaseText().toUtf8().constData(),
                           error.nativeErrorCode().toUtf8().constData());
}

// Runs one savepoint statement directly on the handle, outside the query
// wrapper, so that it appears in no statement log.
bool run_statement(const char* verb, const std::string& savepoint, QSqlError* error)
{
    // A plain QSqlQuery: besides the statement log, it bypasses SqlQuery::exec and that method's
    // lost-transaction check.
    QSqlQuery query(g_connection.database);
    if (query.exec(QString::fromLatin1(verb) + QString::fromStdString(savepoint)))
        return true;
    if (error)
        *error = query.lastError();
    return false;
}

// The connection closed under open savepoints: none of the enclosing
// transactions can be committed as one unit any more.
void mark_enclosing_lost(const Context* closing)
{
    // The closing context is skipped because its destructor is about to pop it.
    for (auto& context : g_connection.context_stack) {
        if (context.get() != closing)
            context->lost = true;
    }
}

template <typename Message> void log_transaction(Message write)
{
    if (auto info = DebugEngine::is_debug_enabled_for("DB::Transaction")) {
        auto context = info.set_context();
        write();
    }
}

void run_callbacks(const std::vector<std::function<void()>>& callbacks)
{
    for (const auto& callback : callbacks)
        callback();
}

} // namespace

Transaction::Transaction(std::string name)
{
    if (!g_connection.ensure_open())
        throw_transaction_error("Open", g_connection.database.lastError());

    // A stack marked lost still refuses a new savepoint, even after ensure_open has reopened the
    // connection.
    Internal::Transaction::refuse_when_lost("SAVEPOINT");

    auto& contexts = g_connection.context_stack;
    // The stack is empty only for the outermost transaction, so these hooks run once per outermost
    // transaction.
    if (contexts.empty())
        run_callbacks(Internal::Transaction::callbacks_before_transactions);

    // A transaction named "save" opened while two contexts are open gets the savepoint "save_2",
    // so nested transactions with equal names use distinct savepoints.
    std::string savepoint = std::move(name);
    savepoint += '_';
    savepoint += std::to_string(contexts.size());

    QSqlError error;
    if (!run_statement("SAVEPOINT ", savepoint, &error))
        throw_transaction_error("SAVEPOINT", error);

    // The context is pushed only after SAVEPOINT succeeded, so a failure leaves the stack as it
    // was.
    contexts.push_back(std::make_unique<Context>(std::move(savepoint)));
    m_context = contexts.back().get();

    log_transaction([this] { qDebug() << "[DB::Transaction] Begin" << m_context->name.c_str(); });
}

Transaction::~Transaction()
{
    auto& contexts = g_connection.context_stack;
    if (contexts.empty() || contexts.back().get() != m_context)
        abort_on_stack_state();

    Context& context = *m_context;
    if (!context.committed) {
        // On a lost context no statement is attempted, but the objects below are still restored.
        if (!context.lost) {
            auto& database = g_connection.database;
            // ROLLBACK TO leaves the savepoint open, so a RELEASE follows. Either failure closes
            // the connection, and a closed connection marks every enclosing context lost.
            if (database.isOpen() && !run_statement("ROLLBACK TO SAVEPOINT ", context.name, nullptr)) {
                database.close();
                qCritical().nospace() << "[DB::Transaction] Could not ROLLBACK TO SAVEPOINT "
                                      << context.name.c_str() << ", closing database connection";
            }
            if (database.isOpen() && !run_statement("RELEASE SAVEPOINT ", context.name, nullptr)) {
                database.close();
                qCritical().nospace() << "[DB::Transaction] Could not RELEASE SAVEPOINT "
                                      << context.name.c_str() << ", closing database connection";
            }
            if (!database.isOpen())
                mark_enclosing_lost(&context);
        }
        // Objects return to their snapshotted state whether or not the database rollback
        // succeeded.
        for (const auto& [object, snapshot] : context.restore_map)
            object->restore_state(*snapshot);
        log_transaction([&context] { qWarning() << "[DB::Transaction] Rollback" << context.name.c_str(); });
    }

    contexts.pop_back();
    if (contexts.empty())
        run_callbacks(Internal::Transaction::callbacks_after_transactions);
}

void Transaction::commit()
{
    auto& contexts = g_connection.context_stack;
    if (contexts.empty() || contexts.back().get() != m_context)
        abort_on_stack_state();

    Context& context = *m_context;
    // A failed commit leaves the context uncommitted, so the destructor later restores its
    // objects.
    if (context.lost)
        throw TransactionError("RELEASE SAVEPOINT", "",
                               "the savepoint was lost when a nested rollback closed the connection", "");

    const bool outermost = contexts.size() == 1;
    std::vector<std::unique_ptr<Internal::Transaction::ObjectCommitInfo>> committed;
    // Before-commit work may save more objects, which adds records to commit_list and forces
    // another round. The loop ends after a round that adds nothing, and the global before-commit
    // list runs once per round.
    if (outermost) {
        // Records saved by these callbacks commit into this still open
        // context and are handled by the next round.
        while (!context.commit_list.empty()) {
            // clear() after the move puts the moved-from vector into a defined empty state before
            // hooks add to it.
            auto round = std::move(context.commit_list);
            context.commit_list.clear();
            for (auto& record : round) {
                record->call_before_commit();
                Internal::Transaction::merge_commit_record(committed, std::move(record));
            }
            run_callbacks(Internal::Transaction::callbacks_before_commit);
        }
    }

    QSqlError error;
    // If RELEASE fails, this throws before committed is set, and the destructor then rolls back.
    if (!run_statement("RELEASE SAVEPOINT ", context.name, &error))
        throw_transaction_error("RELEASE SAVEPOINT", error);

    context.committed = true;
    log_transaction([&context] { qWarning() << "[DB::Transaction] Commit" << context.name.c_str(); });

    // A nested commit only passes its records outward, where equal records merge; every hook waits
    // for the outermost commit.
    if (!outermost) {
        Context& enclosing = *contexts[contexts.size() - 2];
        for (auto& record : context.commit_list)
            enclosing.add_commited_record(std::move(record));
        context.commit_list.clear();
        return;
    }

    // The context stays on the stack, marked committed, until the destructor runs, so work done in
    // these hooks passes refuse_when_lost and runs outside any savepoint.
    for (const auto& record : committed)
        record->call_after_commit();
    run_callbacks(Internal::Transaction::callbacks_after_commit);
}

const std::string& Transaction::name() const
{
    return m_context->name;
}

void Transaction::add_callback_before_transactions(std::function<void()> callback)
{
    Internal::Transaction::callbacks_before_transactions.push_back(std::move(callback));
}

void Transaction::add_callback_after_transactions(std::function<void()> callback)
{
    Internal::Transaction::callbacks_after_transactions.push_back(std::move(callback));
}

void Transaction::add_callback_before_commit(std::function<void()> callback)
{
    Internal::Transaction::callbacks_before_commit.push_back(std::move(callback));
}

void Transaction::add_callback_after_commit(std::function<void()> callback)
{
    Internal::Transaction::callbacks_after_commit.push_back(std::move(callback));
}

// Zero outside any transaction, and one inside an outermost transaction.
int transactionStackDepth()
{
    return static_cast<int>(g_connection.context_stack.size());
}

} // namespace DB
