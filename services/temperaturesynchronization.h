#pragma once

// Pushes the stored door temperature readings to the master, in batches, and
// deletes each batch once the master has answered it without error: the
// locker keeps only readings that have not reached the master yet. It
// follows the master link itself, not the locker controller: readings go
// whenever the link is authenticated.
//
//     TemperatureSynchronization::Manager temperatures(&link);

#include "services/timings.h"

#include <memory>

namespace ClusterNetwork {
class Manager;
}

namespace Services {
class PushTask;
}

namespace TemperatureSynchronization {

class Manager
{
public:
    // Wakes on every committed reading and on every authentication of the
    // link; the first run follows from the event loop. The link must outlive
    // the manager's use of it; once it is gone nothing is pushed.
    explicit Manager(ClusterNetwork::Manager* network, const Services::Timings& timings = Services::Timings());
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // The push's state, for tests.
    const Services::PushTask& task() const;

private:
    class Private;
    // Shared only with the weak references of pending replies and wake-ups.
    std::shared_ptr<Private> d;
};

} // namespace TemperatureSynchronization
