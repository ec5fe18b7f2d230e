/*
 * Gives the default debug bits for each message category. Three message categories have fixed
 * bits. Anything labelled with the temperature synchronisation is silenced. Three database
 * categories are switched on by two environment entries, snapshotted once during static
 * initialisation. default_debug_eval binds that snapshot, while default_debug_eval_for accepts any
 * DebugEnvironment value.
 */
#include "app/debugdefaults.h"

#include <cstring>

// POSIX defines environ but puts it in no standard header, so it is declared here.
extern char** environ;

namespace {

bool has_entry_beginning_with(const char* prefix)
{
    const size_t length = std::strlen(prefix);
    // Walks environ rather than calling getenv. Matching on the prefix with '=' means
    // "DEBUG_SQL_OBJECT=x" does not count as DEBUG_SQL, and an entry with an empty value still
    // counts as present.
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, prefix, length) == 0)
            return true;
    }
    return false;
}

bool equals(const char* category, const char* name)
{
    return std::strcmp(category, name) == 0;
}

bool is_temperature_synchronization_label(const char* label)
{
    static constexpr char name[] = "TemperatureSynchronization";
    static constexpr size_t length = sizeof(name) - 1;
    // The label must be exactly the name or the name followed by "::".
    // "TemperatureSynchronization::push" matches, "TemperatureSynchronizationX" does not, and a
    // null label never matches.
    return label && std::strncmp(label, name, length) == 0 &&
           (label[length] == '\0' || std::strncmp(label + length, "::", 2) == 0);
}

// Taken during static initialisation, before main runs, so that later changes
// of the environment (by us or a library) do not change the answers.
const DebugEnvironment g_start_environment = DebugEnvironment::capture();

} // namespace

DebugEnvironment DebugEnvironment::capture()
{
    DebugEnvironment environment;
    environment.debug_sql = has_entry_beginning_with("DEBUG_SQL=");
    environment.debug_sql_object = has_entry_beginning_with("DEBUG_SQL_OBJECT=");
    return environment;
}

const DebugEnvironment& DebugEnvironment::at_start()
{
    return g_start_environment;
}

DebugEngine::Bits default_debug_eval_for(const DebugEnvironment& environment,
                                         const DebugEngine::Manager::Context& context)
{
    const char* category = context.category;
    // A context without a category gets default-constructed Bits, the same answer as any category
    // not listed below.
    if (!category)
        return DebugEngine::Bits();
    // The three message categories are decided before the label check, so a
    // temperature-synchronisation label never silences them; only the first label is examined.
    if (equals(category, "hw_msg"))
        return DebugEngine::Bits(4);
    if (equals(category, "raw_msg"))
        return DebugEngine::Bits(0);
    if (equals(category, "log"))
        return DebugEngine::Bits(3);
    // The temperature push is chatty; its database work stays quiet.
    if (!context.labels.empty() && is_temperature_synchronization_label(context.labels.front()))
        return DebugEngine::Bits();
    // Each database switch yields 2 when its entry existed at start and 0 otherwise, even if the
    // environment changed later.
    if (equals(category, "DB::Object::life_cycle"))
        return DebugEngine::Bits(environment.debug_sql_object ? 2 : 0);
    if (equals(category, "DB::Transaction") || equals(category, "DB::SqlQuery::stmt"))
        return DebugEngine::Bits(environment.debug_sql ? 2 : 0);
    return DebugEngine::Bits();
}

DebugEngine::Bits default_debug_eval(const DebugEngine::Manager::Context& context)
{
    return default_debug_eval_for(DebugEnvironment::at_start(), context);
}
