#pragma once

// The application's default answers to "is debug output wanted for this
// category?", used until (and behind) the debug-rules file.

#include "diagnostics/debugengine.h"

// The environment entries that switch the database's debug messages on, as
// the process held them at start.
struct DebugEnvironment
{
    bool debug_sql = false;        // an entry beginning with "DEBUG_SQL="
    bool debug_sql_object = false; // an entry beginning with "DEBUG_SQL_OBJECT="

    // Reads the process environment now.
    static DebugEnvironment capture();
    // The environment as it was when the program started.
    static const DebugEnvironment& at_start();
};

// The answers for a given environment.
DebugEngine::Bits default_debug_eval_for(const DebugEnvironment& environment,
                                         const DebugEngine::Manager::Context& context);

// The evaluator the application installs: the answers for the environment
// the program started with.
DebugEngine::Bits default_debug_eval(const DebugEngine::Manager::Context& context);
