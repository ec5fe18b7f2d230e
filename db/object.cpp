/*
 * Records get a parentless QObject base, copies included, and a destroyed record is erased from
 * the restore map of every context on the connection's context stack.
 */
#include "db/object.h"

#include "db/connection.h"

namespace DB {

Object::Object() : QObject(nullptr) {}

Object::Object(const Object&) : QObject(nullptr) {}

Object::~Object()
{
    auto& contexts = Internal::g_connection.context_stack;
    for (auto it = contexts.rbegin(); it != contexts.rend(); ++it)
        (*it)->restore_map.erase(this);
}

} // namespace DB
