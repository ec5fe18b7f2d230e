/*
 * Implements the nested ForeignKey and DBSync guards over the two flag stacks in g_connection. A
 * guard's constructor pushes its flag and keeps the cell's address. Its destructor checks that
 * this cell is still on top before popping. In both directions the kind's hook is called only when
 * the effective flag changes.
 */
#include "db/guards.h"

#include "db/connection.h"

#include <QDebug>

#include <exception>
#include <stdexcept>

namespace DB {

namespace Internal {

// The default hooks do nothing and report success.
bool ForeignKey::set_sql_checks(bool)
{
    return true;
}

bool DBSync::set_sql_dbsync(bool)
{
    return true;
}

bool (*ForeignKey::sql_checks_hook)(bool) = &ForeignKey::set_sql_checks;
bool (*DBSync::sql_dbsync_hook)(bool) = &DBSync::set_sql_dbsync;

namespace {

// Pushes a flag on one guard stack, telling the hook when the effective
// value changes.
template <typename Cell>
Cell* push_flag(std::vector<std::unique_ptr<Cell>>& stack, bool defaultValue, bool value, bool (*hook)(bool),
                const char* hookError)
{
    // Example, with no foreign-key guard open: ForeignKey(false) meets the effective value true,
    // calls hook(false) and pushes. A nested ForeignKey(false) then meets false and pushes without
    // a hook call.
    const bool effective = stack.empty() ? defaultValue : stack.back()->value;
    // A refusing hook throws before the push, so the stack is unchanged. Because the constructor
    // fails, no destructor will pop.
    if (value != effective && !hook(value))
        throw std::runtime_error(hookError);
    // Cells live on the heap, so the address the guard keeps stays valid when the vector
    // reallocates.
    stack.push_back(std::make_unique<Cell>(Cell{value}));
    return stack.back().get();
}

template <typename Cell>
void pop_flag(std::vector<std::unique_ptr<Cell>>& stack, const Cell* own, bool defaultValue,
              bool (*hook)(bool), const char* stackError)
{
    // The top must be this guard's own cell; popping any other would drop another guard's flag.
    if (stack.empty() || stack.back().get() != own) {
        qCritical() << stackError;
        std::terminate();
    }
    const bool popped = stack.back()->value;
    stack.pop_back();
    const bool effective = stack.empty() ? defaultValue : stack.back()->value;
    // Continuing the example: popping the inner false leaves false, so no call is made. Popping
    // the outer one restores the default true and calls hook(true). The hook's result is not
    // checked here.
    if (popped != effective)
        hook(effective);
}

constexpr bool kForeignKeyDefault = true;
constexpr bool kDBSyncDefault = false;

} // namespace

} // namespace Internal

ForeignKey::ForeignKey(bool enabled)
    : m_cell(Internal::push_flag(Internal::g_connection.foreign_key_stack, Internal::kForeignKeyDefault,
                                 enabled, Internal::ForeignKey::sql_checks_hook,
                                 "Could not set FOREIGN_KEY_CHECKS"))
{}

ForeignKey::~ForeignKey()
{
    Internal::pop_flag(Internal::g_connection.foreign_key_stack, m_cell, Internal::kForeignKeyDefault,
                       Internal::ForeignKey::sql_checks_hook,
                       "[DB::ForeignKey] Invalid ForeignKey stack state while unstacking context");
}

DBSync::DBSync(bool inSync)
    : m_cell(Internal::push_flag(Internal::g_connection.dbsync_stack, Internal::kDBSyncDefault, inSync,
                                 Internal::DBSync::sql_dbsync_hook, "Could not set @in_dbsync"))
{}

DBSync::~DBSync()
{
    Internal::pop_flag(Internal::g_connection.dbsync_stack, m_cell, Internal::kDBSyncDefault,
                       Internal::DBSync::sql_dbsync_hook,
                       "[DB::DBSync] Invalid DBSync stack state while unstacking context");
}

bool in_dbsync()
{
    const auto& stack = Internal::g_connection.dbsync_stack;
    return stack.empty() ? Internal::kDBSyncDefault : stack.back()->value;
}

} // namespace DB
