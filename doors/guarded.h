#pragma once

// The edge between door management and Qt: slots, timer handlers, signal
// handlers, property readers and QML calls. Store and hardware errors are
// exceptions; none may unwind through Qt's signal, event or QML frames. Each
// such entry runs its work through `guarded`, which logs a failure with the
// place it happened and lets the program carry on.

#include <QDebug>

#include <exception>
#include <utility>

namespace Doors {

// Runs `work`; true when it finished, false when it threw (the failure is
// logged at critical level as "<where> failed: <what>").
template <typename Work> bool guarded(const char* where, Work&& work) noexcept
{
    try {
        std::forward<Work>(work)();
        return true;
    } catch (const std::exception& e) {
        qCritical() << where << "failed:" << e.what();
    } catch (...) {
        qCritical() << where << "failed with an exception of unknown type";
    }
    return false;
}

} // namespace Doors
