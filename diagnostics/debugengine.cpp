#include "diagnostics/debugengine.h"
#include "diagnostics/debugengine_p.h"

#include "diagnostics/smallfile.h"

#include <QDebug>
#include <QFileInfo>

#include <stdexcept>

namespace DebugEngine {

namespace {

// Far more than any set of rules an operator writes by hand.
constexpr qint64 kMaxDebugRulesBytes = 1024 * 1024;

} // namespace

namespace Internal {

thread_local ThreadState t_state;
std::unique_ptr<ManagerState> g_state;

namespace {

Bits evaluate_rules(const Manager::Context& context)
{
    // Only installed once a rules file was read, and removed with the state.
    if (!g_state || !g_state->rules)
        return Bits();
    return g_state->rules->evaluate(context, g_state->default_eval);
}

void run_log_cleanup(const QDateTime& now)
{
    // Rescheduled first, so that a run that fails does not end the schedule.
    g_state->log_cleanup_timer.start(g_state->log_cleanup_period);
    clean_up_log_files(g_state->logs_directory, now, g_state->log_size_cap);
}

} // namespace

} // namespace Internal

using Internal::g_state;
using Internal::t_state;

LogInfo::Context::~Context()
{
    // Clears rather than restores: an outer scope's category ends here too.
    t_state.context.category = nullptr;
    t_state.bits.reset();
}

LogInfo::Context LogInfo::set_context() const
{
    t_state.context.category = category;
    t_state.bits = bits;
    return Context();
}

Label::~Label()
{
    if (!t_state.context.labels.empty())
        t_state.context.labels.pop_back();
}

Label add_label(const char* label)
{
    t_state.context.labels.push_back(label);
    return Label();
}

LogInfo is_debug_enabled_for(const char* category)
{
    if (!g_state)
        return LogInfo();
    const Manager::EvalFunction& eval = g_state->rules_eval ? g_state->rules_eval : g_state->default_eval;
    if (!eval)
        return LogInfo();
    t_state.context.category = category;
    const Bits bits = eval(t_state.context);
    t_state.context.category = nullptr;
    return LogInfo(category, bits);
}

Manager::Manager()
{
    if (g_state)
        throw std::logic_error("Reconstructing singleton DebugEngine::Manager");
    g_state = std::make_unique<Internal::ManagerState>();
    g_state->log_cleanup_timer.setSingleShot(true);
    QObject::connect(&g_state->log_cleanup_timer, &QTimer::timeout, &g_state->log_cleanup_timer,
                     [] { Internal::run_log_cleanup(QDateTime::currentDateTime()); });
}

Manager::~Manager()
{
    // Qt's own output takes over again; a handler that someone installed over
    // ours stays where it is.
    const QtMessageHandler current = qInstallMessageHandler(nullptr);
    if (current != &Internal::message_handler)
        qInstallMessageHandler(current);
    std::unique_ptr<Internal::ManagerState> state = std::move(g_state);
    state->log_cleanup_timer.disconnect();
    state->log_cleanup_timer.stop();
}

void Manager::set_logs_directory(QString directory)
{
    g_state->logs_directory = std::move(directory);
}

void Manager::set_default_enable_eval_function(EvalFunction function)
{
    g_state->default_eval = std::move(function);
}

void Manager::install_message_handler()
{
    qInstallMessageHandler(&Internal::message_handler);
    g_state->log_cleanup_timer.start(g_state->first_log_cleanup);
}

void Manager::reload_debug_rules(QString path)
{
    // A missing file is the usual case: nothing to say.
    if (!QFileInfo::exists(path))
        return;
    QString why;
    const std::optional<QByteArray> content = readSmallFile(path, kMaxDebugRulesBytes, &why);
    if (!content) {
        qCritical().noquote() << "[DebugEngine] debug rules not read from" << path << "-" << why;
        return;
    }
    g_state->rules = std::make_unique<DebugRules>(DebugRules::parse(*content));
    if (!g_state->rules_eval)
        g_state->rules_eval = &Internal::evaluate_rules;
}

void Manager::set_log_cleanup_intervals(std::chrono::milliseconds first, std::chrono::milliseconds period)
{
    g_state->first_log_cleanup = first;
    g_state->log_cleanup_period = period;
}

void Manager::run_log_cleanup(const QDateTime& now)
{
    Internal::run_log_cleanup(now);
}

} // namespace DebugEngine
