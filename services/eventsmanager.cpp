#include "services/eventsmanager.h"

#include "services/pushtask.h"
#include "services/wholenumber.h"

#include "cluster/lockercontroller.h"
#include "db/sqlquery.h"
#include "diagnostics/debugengine.h"

#include <QDebug>
#include <QPointer>

#include <set>
#include <stdexcept>
#include <utility>

namespace EventsManager {

namespace {

const Services::PushTask::Texts kTexts{
    "EventsManager::Task::sync",
    "[EventSynchronization RPC call push_events] Error, got exception:",
    "[EventsManager::Task::sync] Could not read the events to push, got exception:",
    "Event",
};

} // namespace

class Private : public Services::PushTask
{
public:
    Private(LockerController::LockerComponent& controller, const Services::Timings& timings)
        : PushTask(kTexts, timings), controller(&controller)
    {
    }

    bool link_ready() const override
    {
        return controller && controller->getState() == LockerController::LockerComponent::AUTHENTICATED;
    }

    Batch collect() override
    {
        Batch batch;
        getAllEventsNotSynced([&batch](std::unique_ptr<DB::Event> event) {
            if (batch.records.size() >= kBatchSize)
                return;
            batch.ids.push_back(event->getId());
            batch.records.append(event->getPropertiesAsJson());
        });
        return batch;
    }

    void send(const QJsonArray& records, std::chrono::milliseconds timeout, Reply reply) override
    {
        LockerController::call_method(QStringLiteral("EventSynchronization.push_events"), records, timeout,
                                      [reply = std::move(reply)](LockerController::CallResult outcome) {
                                          reply(outcome.result, outcome.exception);
                                      });
    }

    // The master answers with the Ids it stored. Only events of this batch
    // are marked: an Id the master names that was never sent to it must not
    // mark an event it has not seen, which would then never be pushed.
    int accept(const Batch& batch, const QJsonValue& result) override
    {
        if (!result.isArray())
            return 0;
        int marked = 0;
        std::set<qint64> sent(batch.ids.begin(), batch.ids.end());
        for (const QJsonValue& acknowledged : result.toArray()) {
            qint64 id = 0;
            if (!Services::whole_number(acknowledged, id) || sent.erase(id) == 0)
                continue;
            if (auto event = DB::Event::findByPk(static_cast<int>(id))) {
                event->setIsSynced(true);
                event->save();
                ++marked;
            }
        }
        return marked;
    }

    QPointer<LockerController::LockerComponent> controller;
};

namespace {

// Shared only with the weak references of pending replies and wake-ups.
std::shared_ptr<Private> g_private;

const char kInit[] = "[EventsManager::INIT]";

// Empties the event tables and sets the Event sequence to the integer in the
// parameters (anything else counts as 0). Plain statements, outside the
// record layer: no callback fires and no transaction groups them, so a
// failure leaves the statements before it done.
void do_init_reset(const std::shared_ptr<LockerController::MethodRequest>& request)
{
    qint64 sequence = 0;
    if (!Services::whole_number(request->get_params(), sequence))
        sequence = 0;
    // Refused before anything is emptied: past the range of the event key,
    // every event stored after the reset would fail or name another row.
    if (!Services::within_key_range<decltype(DB::EventPk::Id)>(sequence)) {
        qCritical() << kInit << "Failed to set autoinc";
        request->send_error(0, QStringLiteral("Error setting autoinc"));
        return;
    }

    for (const char* statement :
         {"DELETE FROM `Event`", "DELETE FROM `OpenDoorEvent`", "DELETE FROM `InhibitedDoorEvent`"}) {
        qCritical() << kInit << statement;
        try {
            DB::SqlQuery query("EventsManager::do_init_reset");
            query.exec(QString::fromLatin1(statement));
        } catch (const std::exception&) {
            qCritical() << kInit << "Failed to delete records";
            request->send_error(0, QStringLiteral("Error while deleting records"));
            return;
        }
    }
    Services::PushTask::records_reset(QStringLiteral("Event"));

    const char update[] = "UPDATE sqlite_sequence SET seq = :seq WHERE name = :name";
    qCritical() << kInit << update;
    try {
        DB::SqlQuery query("EventsManager::do_init_reset");
        query.prepare(QString::fromLatin1(update))
            .bindValue(QStringLiteral(":seq"), sequence)
            .bindValue(QStringLiteral(":name"), QStringLiteral("Event"))
            .exec();
    } catch (const std::exception&) {
        qCritical() << kInit << "Failed to set autoinc";
        request->send_error(0, QStringLiteral("Error setting autoinc"));
        return;
    }
    request->send_result(QJsonValue(QJsonValue::Null));
}

} // namespace

LockerComponent* LockerComponent::m_instance = nullptr;

LockerComponent::LockerComponent(LockerController::LockerComponent& controller, const Services::Timings& timings)
{
    const auto label = DebugEngine::add_label("EventsManager::constructor");
    if (m_instance)
        throw std::logic_error("Reconstructing singleton EventsManager::LockerComponent");
    m_instance = this;
    try {
        g_private = std::make_shared<Private>(controller, timings);
        DB::Event::add_callback_after_commit(
            Services::PushTask::data_wake_up<DB::Event::CommitCallbackInfo>(g_private));
        connect(&controller, &LockerController::LockerComponent::authenticated, g_private->context(),
                [task = g_private.get()] { task->proc_network_connected(); });
        LockerController::register_method_handler(QStringLiteral("EventsManager::do_init_reset"), do_init_reset,
                                                  nullptr);
    } catch (...) {
        g_private.reset();
        m_instance = nullptr;
        throw;
    }
    g_private->proc_start();
}

LockerComponent::~LockerComponent()
{
    if (m_instance == this) {
        g_private.reset();
        m_instance = nullptr;
    }
}

const Services::PushTask& LockerComponent::task() const
{
    return *g_private;
}

void getAllEventsNotSynced(std::function<void(std::unique_ptr<DB::Event>)> callback)
{
    auto result = DB::EventQueryBuilder()
                      .where_eq(false, DB::Event::Field::IsSynced, 0)
                      .order(DB::Event::Field::Id, DB::order::ASC)
                      .exec();
    while (auto event = result.next())
        callback(std::move(event));
}

} // namespace EventsManager
