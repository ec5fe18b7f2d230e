#pragma once

// The one process-wide connection: the Qt database handle and the stacks of
// the guards and transactions. Queries, transactions, guards and the record
// base use it directly; nothing is passed around.

#include "db/guards.h"
#include "db/transaction.h"

#include <QSqlDatabase>

#include <memory>
#include <vector>

namespace DB::Internal {

class Connection
{
public:
    Connection();
    // Frees the transaction contexts, then the synchronisation cells, then
    // the foreign-key cells, then the database handle (the reverse order of
    // the members).
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens the handle when it is closed. False when it cannot be opened, is
    // still closed afterwards, or reports an open error.
    bool ensure_open();

    // Invalid until DB::Manager is constructed.
    QSqlDatabase database;
    // Innermost last.
    std::vector<std::unique_ptr<ForeignKey::Context>> foreign_key_stack;
    std::vector<std::unique_ptr<DBSync::Context>> dbsync_stack;
    std::vector<std::unique_ptr<Transaction::Context>> context_stack;
};

extern Connection g_connection;

} // namespace DB::Internal
