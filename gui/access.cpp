/*
 * Holds an owned access record; without one, the id reads 0.
 */
#include "gui/access.h"

Access::Access(std::unique_ptr<DB::Access> record) : m_record(std::move(record)) {}

Access::~Access() = default;

int Access::getId() const
{
    return m_record ? m_record->getId() : 0;
}
