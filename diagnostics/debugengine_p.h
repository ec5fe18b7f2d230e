#pragma once

// State shared by the parts of the diagnostics engine; not for other code.

#include "diagnostics/debugengine.h"
#include "diagnostics/debugrules.h"
#include "diagnostics/logretention.h"

#include <QTimer>

#include <memory>

namespace DebugEngine::Internal {

// Per thread: the label stack and the category being asked for or published
// (together the evaluator's context), and the published bits.
struct ThreadState
{
    Manager::Context context;
    Bits bits;
};

extern thread_local ThreadState t_state;

struct ManagerState
{
    Manager::EvalFunction default_eval;
    Manager::EvalFunction rules_eval;
    std::unique_ptr<DebugRules> rules;
    QString logs_directory = QStringLiteral("logs");
    const qint32 log_size_cap = DebugEngine::log_size_cap;
    QTimer log_cleanup_timer;
    std::chrono::milliseconds first_log_cleanup = Manager::default_first_log_cleanup;
    std::chrono::milliseconds log_cleanup_period = Manager::default_log_cleanup_period;
};

// Filled by the manager's constructor, cleared by its destructor. Written on
// the main thread only; read without locking by whichever thread asks.
extern std::unique_ptr<ManagerState> g_state;

void message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

} // namespace DebugEngine::Internal
