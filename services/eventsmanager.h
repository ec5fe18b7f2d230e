#pragma once

// Pushes the locker's door events (open-door and inhibited-door) to the
// master in batches while the locker controller is authenticated, and marks
// each event the master acknowledges as synchronised. It also serves the
// master's reset of the event tables.
//
//     EventsManager::LockerComponent events(controller);

#include "services/timings.h"

#include "db/records/event.h"

#include <QObject>

#include <functional>
#include <memory>

namespace LockerController {
class LockerComponent;
}

namespace Services {
class PushTask;
}

namespace EventsManager {

class LockerComponent : public QObject
{
    Q_OBJECT
public:
    // Throws std::logic_error "Reconstructing singleton
    // EventsManager::LockerComponent" while one exists. Wakes on every
    // committed event and on every authentication of the controller, serves
    // "EventsManager::do_init_reset"; the first run follows from the event
    // loop.
    explicit LockerComponent(LockerController::LockerComponent& controller,
                             const Services::Timings& timings = Services::Timings());
    ~LockerComponent() override;

    // The push's state, for tests.
    const Services::PushTask& task() const;

private:
    static LockerComponent* m_instance;
};

// The events the master has not acknowledged yet, by ascending Id, each as
// its own kind. Database errors throw.
void getAllEventsNotSynced(std::function<void(std::unique_ptr<DB::Event>)> callback);

} // namespace EventsManager
