#pragma once

// Debug categories, thread-local labels and the process-wide diagnostics
// manager. Every caller follows one pattern:
//
//     if (auto info = DebugEngine::is_debug_enabled_for("DB::SqlQuery::stmt")) {
//         auto context = info.set_context();
//         qCritical() << "...";
//     }
//
// Asking allocates nothing; a message is composed only when a bit is set.

#include <QDateTime>
#include <QString>

#include <bitset>
#include <chrono>
#include <functional>
#include <vector>

namespace DebugEngine {

using Bits = std::bitset<16>;

class LogInfo
{
public:
    // Publishes a category and its bits as the thread's log context while it
    // lives; the message handler reads them. Ending it clears the thread's
    // category and bits (it does not restore an outer context).
    class Context
    {
    public:
        Context() = default;
        ~Context();
        Context(const Context&) = delete;
        Context& operator=(const Context&) = delete;
    };

    LogInfo() = default;
    LogInfo(const char* category, Bits bits) : category(category), bits(bits) {}

    Context set_context() const;

    // True when the caller should compose its message.
    explicit operator bool() const { return bits.any(); }

    const char* category = nullptr;
    Bits bits;
};

// A scoped label on the calling thread's label stack. Only the pointer is
// kept: the text must outlive the label (callers pass string literals).
class Label
{
public:
    Label() = default;
    ~Label();
    Label(const Label&) = delete;
    Label& operator=(const Label&) = delete;
};

[[nodiscard]] Label add_label(const char* label);

LogInfo is_debug_enabled_for(const char* category);

class Manager
{
public:
    // What an evaluator sees: the thread's labels (bottom first) and the
    // category asked for.
    struct Context
    {
        std::vector<const char*> labels;
        const char* category = nullptr;
    };
    using EvalFunction = std::function<Bits(const Context&)>;

    Manager();
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    void set_logs_directory(QString directory);
    void set_default_enable_eval_function(EvalFunction function);
    void install_message_handler();
    void reload_debug_rules(QString path);

    // The log clean-up runs first this long after the message handler is
    // installed, and then again after each run.
    static constexpr std::chrono::milliseconds default_first_log_cleanup{600000};
    static constexpr std::chrono::milliseconds default_log_cleanup_period{25200000};

    // Replaces the two clean-up intervals; takes effect at the next start of
    // the timer. Lets a test see the schedule without waiting hours.
    void set_log_cleanup_intervals(std::chrono::milliseconds first, std::chrono::milliseconds period);
    // One clean-up run exactly as the timer makes it (the timer is restarted
    // with the period), judged against the given local time.
    void run_log_cleanup(const QDateTime& now);
};

} // namespace DebugEngine
