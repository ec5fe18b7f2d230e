/*
 * Pushes the stored door temperature readings to the master in batches through the shared push
 * task, and deletes each batch the master took. Private supplies the four steps that PushTask
 * calls: the link check, the batch of rows, the remote call, and the deletion of the rows that
 * were sent. The constructor wakes the task on every committed reading and on every authentication
 * of the link, then starts it.
 */
#include "services/temperaturesynchronization.h"

#include "services/pushtask.h"

#include "cluster/clusternetwork.h"
#include "db/records/doortemperature.h"
#include "diagnostics/debugengine.h"

#include <QJsonObject>
#include <QPointer>

#include <utility>

namespace TemperatureSynchronization {

namespace {

// The task's name, the two error prefixes and the record kind, all handed to PushTask.
const Services::PushTask::Texts kTexts{
    "TemperatureSynchronization::Task::sync",
    "[TemperatureSynchronization RPC call push_temperatures] Error, got exception:",
    "[TemperatureSynchronization::Task::sync] Could not read the temperature readings, got exception:",
    "DoorTemperature",
};

} // namespace

class Manager::Private : public Services::PushTask
{
public:
    Private(ClusterNetwork::Manager* network, const Services::Timings& timings)
        : PushTask(kTexts, timings), network(network)
    {
    }

    bool link_ready() const override
    {
        // The QPointer turns null once the link object is destroyed, so a deleted link counts as
        // not ready instead of being dereferenced.
        return network && network->getState() == ClusterNetwork::Manager::AUTHENTICATED;
    }

    // In the table's own order; the rows past the batch are read and left.
    Batch collect() override
    {
        Batch batch;
        DB::DoorTemperature::getAll(
            [&batch](std::unique_ptr<DB::DoorTemperature> row) {
                // Once the batch holds kBatchSize records, every further row is skipped, but
                // getAll still goes through the rest of the table.
                if (batch.records.size() >= kBatchSize)
                    return;
                // The ids are kept beside the JSON so that accept can delete exactly the rows that
                // were sent, even if new readings were committed meanwhile.
                batch.ids.push_back(row->getId());
                batch.records.append(QJsonObject{
                    {QStringLiteral("Id"), row->getIdAsJson()},
                    {QStringLiteral("PhysicalAddress"), row->getPhysicalAddressAsJson()},
                    {QStringLiteral("Value"), row->getValueAsJson()},
                    {QStringLiteral("When"), row->getWhenAsJson()},
                });
            },
            {}, -1, 0);
        return batch;
    }

    void send(const QJsonArray& records, std::chrono::milliseconds timeout, Reply reply) override
    {
        ClusterNetwork::call_method(QStringLiteral("TemperatureSynchronization.push_temperatures"), records, timeout,
                                    [reply = std::move(reply)](ClusterNetwork::CallResult outcome) {
                                        // Only the result and the exception of the call outcome
                                        // reach the push task's reply.
                                        reply(outcome.result, outcome.exception);
                                    });
    }

    // The master's reply says nothing more than that it took the rows.
    int accept(const Batch& batch, const QJsonValue&) override
    {
        // Deleting the rows means they are not collected again; readings committed after collect
        // stay for the next batch.
        DB::DoorTemperature::remove(batch.ids);
        return static_cast<int>(batch.ids.size());
    }

    QPointer<ClusterNetwork::Manager> network;
};

Manager::Manager(ClusterNetwork::Manager* network, const Services::Timings& timings)
{
    const auto label = DebugEngine::add_label("TemperatureSynchronization::constructor");
    d = std::make_shared<Private>(network, timings);
    // Each commit of a DoorTemperature wakes the task through d.
    DB::DoorTemperature::add_callback_after_commit(
        Services::PushTask::data_wake_up<DB::DoorTemperature::CommitCallbackInfo>(d));
    // Because d->context() is the receiver, the connection ends when that context object is
    // destroyed.
    QObject::connect(network, &ClusterNetwork::Manager::authenticated, d->context(),
                     [task = d.get()] { task->proc_network_connected(); });
    // Started only after both wake-ups are hooked, so no commit between the two can go unnoticed.
    d->proc_start();
}

Manager::~Manager() = default;

const Services::PushTask& Manager::task() const
{
    return *d;
}

} // namespace TemperatureSynchronization
