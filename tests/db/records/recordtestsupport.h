#pragma once

// What the record tests share: a fresh database per test function and
// recorders for commit callbacks and transactions. Callbacks cannot be
// unregistered, so each recorder registers once per process and tests clear
// what it collected.

#include "support/testdatabase.h"

#include "db/transaction.h"

#include <QVariant>

#include <vector>

namespace RecordTest {

// Counts outermost transactions opened (savepoints started from depth 0).
inline int& outermostTransactions()
{
    static int count = 0;
    static const bool registered = [] {
        DB::Transaction::add_callback_before_transactions([] { ++count; });
        return true;
    }();
    (void)registered;
    return count;
}

// Collects the commit information a record type's after-commit callbacks get.
template <typename Record> std::vector<typename Record::CommitCallbackInfo>& afterCommits()
{
    static std::vector<typename Record::CommitCallbackInfo> seen;
    static const bool registered = [] {
        Record::add_callback_after_commit(
            [](const typename Record::CommitCallbackInfo& info) { seen.push_back(info); });
        return true;
    }();
    (void)registered;
    return seen;
}

inline long long count(TestSupport::TestDatabase& database, const QString& table)
{
    return database.scalar(QStringLiteral("SELECT COUNT(*) FROM `%1`").arg(table)).toLongLong();
}

} // namespace RecordTest
