/*
 * Limits log lines per kind text. admit() opens a period at a kind's first error and counts
 * repeats inside it. One single-shot timer, armed for the earliest period end, calls
 * close_periods(), which reports each expired kind's held count through report() and forgets it. A
 * thread-local pointer, set and restored by Scope, lets admit_repeated() reach the collector
 * current on the calling thread.
 */
#include "diagnostics/repeatederrors.h"

#include <QDebug>

#include <algorithm>

namespace DebugEngine {

namespace {

// Null while no scope is alive on this thread; each Scope keeps the value it replaced and puts it
// back, so nested scopes unwind in order.
thread_local RepeatedErrors* t_current = nullptr;

} // namespace

RepeatedErrors::RepeatedErrors(std::chrono::milliseconds period) : m_period(period)
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { close_periods(); });
}

RepeatedErrors::~RepeatedErrors()
{
    // Kinds with nothing held print nothing, as report() returns at a count of 0.
    for (const auto& [kind, entry] : m_kinds)
        report(kind, entry);
}

void RepeatedErrors::set_period(std::chrono::milliseconds period)
{
    m_period = period;
}

bool RepeatedErrors::admit(const QString& kind, QtMsgType type)
{
    const auto now = std::chrono::steady_clock::now();
    const auto found = m_kinds.find(kind);
    if (found != m_kinds.end()) {
        // With a 60 s period, a kind first seen at t=0 and seen again at t=30 is held, and its
        // count becomes 1. At t=61, before the timer fires, that count is reported and a new
        // period starts, so the call returns true.
        if (now < found->second.periodEnd) {
            ++found->second.held;
            return false;
        }
        // Its period is over and the timer has not come round yet.
        report(found->first, found->second);
        m_kinds.erase(found);
    }
    m_kinds.emplace(kind, Kind{now + m_period, 0, type});
    // A new period ends after every one already running: only an idle
    // timer needs starting.
    if (!m_timer.isActive())
        m_timer.start(m_period);
    return true;
}

void RepeatedErrors::report(const QString& kind, const Kind& entry)
{
    if (entry.held == 0)
        return;
    const QString line = QStringLiteral("%1 [repeated %2 more times in %3 s]")
                             .arg(kind)
                             .arg(entry.held)
                             .arg(double(m_period.count()) / 1000.0);
    QMessageLogger logger;
    switch (entry.type) {
    case QtDebugMsg:
        logger.debug().noquote() << line;
        break;
    case QtInfoMsg:
        logger.info().noquote() << line;
        break;
    case QtWarningMsg:
        logger.warning().noquote() << line;
        break;
    default:
        logger.critical().noquote() << line;
        break;
    }
}

void RepeatedErrors::close_periods()
{
    const auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::time_point::max();
    for (auto it = m_kinds.begin(); it != m_kinds.end();) {
        if (it->second.periodEnd <= now) {
            report(it->first, it->second);
            it = m_kinds.erase(it);
        } else {
            next = std::min(next, it->second.periodEnd);
            ++it;
        }
    }
    if (!m_kinds.empty()) {
        // Rounded up, so that the timer never fires before the period ends.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now);
        m_timer.start(left);
    }
}

RepeatedErrors::Scope::Scope(RepeatedErrors* collector) : m_previous(t_current)
{
    t_current = collector;
}

RepeatedErrors::Scope::~Scope()
{
    t_current = m_previous;
}

bool admit_repeated(const QString& kind, QtMsgType type)
{
    return t_current ? t_current->admit(kind, type) : true;
}

QByteArray log_prefix(const QByteArray& message, int size)
{
    if (message.size() <= size)
        return message;
    // A 200-byte message with size 96 gives its first 96 bytes followed by "... (200 bytes)".
    return message.left(size) + "... (" + QByteArray::number(message.size()) + " bytes)";
}

} // namespace DebugEngine
