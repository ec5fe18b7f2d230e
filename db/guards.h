#pragma once

// Scoped guards that mark a stretch of database work with a flag other code
// can consult. Each kind keeps its flags on its own stack in the connection,
// so guards nest; the effective value is the innermost guard's flag.
// Guards of one kind must close in the reverse order of opening: anything
// else logs a critical message and ends the program.

namespace DB {

namespace Internal {

namespace ForeignKey {
struct Context
{
    bool value;
};
// Told when the effective foreign-key flag changes. Foreign-key enforcement
// stays as the database file and driver leave it, so nothing is issued.
bool set_sql_checks(bool enabled);
// The hook the guards call; tests point it elsewhere to watch the changes.
extern bool (*sql_checks_hook)(bool enabled);
} // namespace ForeignKey

namespace DBSync {
struct Context
{
    bool value;
};
// Told when the effective synchronisation flag changes; nothing to issue.
bool set_sql_dbsync(bool enabled);
extern bool (*sql_dbsync_hook)(bool enabled);
} // namespace DBSync

} // namespace Internal

// Whether foreign-key checks are wanted; every hard removal holds
// ForeignKey(false). Default with no guard open: true.
class ForeignKey
{
public:
    explicit ForeignKey(bool enabled);
    ~ForeignKey();
    ForeignKey(const ForeignKey&) = delete;
    ForeignKey& operator=(const ForeignKey&) = delete;

private:
    Internal::ForeignKey::Context* m_cell;
};

// The changes made in its scope come from the master and must not be
// journaled again. Default with no guard open: false.
class DBSync
{
public:
    explicit DBSync(bool inSync);
    ~DBSync();
    DBSync(const DBSync&) = delete;
    DBSync& operator=(const DBSync&) = delete;

private:
    Internal::DBSync::Context* m_cell;
};

// The effective synchronisation flag: the innermost DBSync's, false when none
// is open.
bool in_dbsync();

} // namespace DB
