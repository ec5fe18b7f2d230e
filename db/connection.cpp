#include "db/connection.h"

namespace DB::Internal {

// Constructed during static initialisation, before the program's entry.
Connection g_connection;

Connection::Connection() = default;

Connection::~Connection()
{
    // The members go in reverse order of declaration: contexts, then the
    // synchronisation cells, then the foreign-key cells, then the handle.
}

bool Connection::ensure_open()
{
    if (!database.isOpen()) {
        if (!database.open())
            return false;
    }
    return database.isOpen() && !database.isOpenError();
}

} // namespace DB::Internal
