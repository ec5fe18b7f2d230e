#include "services/pushtask.h"

#include "services/errortext.h"

#include "diagnostics/debugengine.h"

#include <QDebug>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Services {

namespace {

// Every task alive, for the resets of their tables. Main thread only.
std::vector<PushTask*>& tasks()
{
    static std::vector<PushTask*> all;
    return all;
}

} // namespace

PushTask::PushTask(const Texts& texts, const Timings& timings) : m_texts(texts), m_timings(timings)
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { proc_logic(); });
    tasks().push_back(this);
}

PushTask::~PushTask()
{
    auto& all = tasks();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void PushTask::records_reset(const QString& table) noexcept
{
    const std::vector<PushTask*> all = tasks();
    for (PushTask* task : all) {
        if (table == QLatin1String(task->m_texts.table))
            task->end_batch_in_flight();
    }
}

void PushTask::end_batch_in_flight() noexcept
{
    if (m_inFlight == 0)
        return;
    // Its answer, whenever it comes, changes nothing.
    m_inFlight = 0;
    // While a reply is awaited nothing else would start the next run, which
    // takes the records made after the reset.
    schedule(m_timings.wakeUpDelay);
}

void PushTask::proc_start()
{
    schedule(std::chrono::milliseconds(0));
}

void PushTask::proc_new_data_notif() noexcept
{
    wake_up();
}

void PushTask::proc_network_connected() noexcept
{
    wake_up();
}

void PushTask::wake_up() noexcept
{
    if (!m_idle)
        return;
    m_idle = false;
    schedule(m_timings.wakeUpDelay);
}

void PushTask::proc_logic() noexcept
{
    const auto label = DebugEngine::add_label(m_texts.label);
    Batch batch;
    try {
        if (!link_ready()) {
            m_idle = true;
            return;
        }
        batch = collect();
    } catch (...) {
        // A run that ended here would leave the task neither asleep nor
        // scheduled, and no wake-up would ever reach it again.
        qCritical() << m_texts.collectFailure << Services::error_text(std::current_exception()).c_str();
        schedule(m_timings.retryDelay);
        return;
    }
    if (batch.ids.empty()) {
        m_idle = true;
        return;
    }

    try {
        const QJsonArray records = batch.records;
        std::weak_ptr<PushTask> self = weak_from_this();
        const quint64 number = ++m_lastBatch;
        m_inFlight = number;
        send(records, m_timings.pushTimeout,
             [self, number, batch = std::move(batch)](const QJsonValue& result, std::exception_ptr error) {
                 if (auto task = self.lock())
                     task->on_reply(number, batch, result, std::move(error));
             });
    } catch (...) {
        qCritical() << m_texts.pushFailure << Services::error_text(std::current_exception()).c_str();
        schedule(m_timings.retryDelay);
    }
}

void PushTask::on_reply(quint64 number, const Batch& batch, const QJsonValue& result,
                        std::exception_ptr error) noexcept
{
    // A batch sent before a reset of the table: its keys name other records.
    if (number != m_inFlight)
        return;
    m_inFlight = 0;
    const auto label = DebugEngine::add_label(m_texts.label);
    try {
        if (error)
            std::rethrow_exception(error);
        if (accept(batch, result) == 0)
            throw std::runtime_error("the master accepted none of the records sent");
    } catch (...) {
        qCritical() << m_texts.pushFailure << Services::error_text(std::current_exception()).c_str();
        schedule(m_timings.retryDelay);
        return;
    }
    schedule(std::chrono::milliseconds(0));
}

void PushTask::schedule(std::chrono::milliseconds delay) noexcept
{
    m_timer.start(delay);
}

} // namespace Services
