#pragma once

// The one entry through which the application builds the services over the
// master link: the temperature push, the event push, the journal push with
// the master's journal, resets and restore, the PIN checks and the master's
// parcel calls. They are made in the order they depend on one another and
// torn down in reverse; each serves its remote methods and starts its
// pushes from the event loop, so that nothing more needs to be called.
//
//     ClusterNetwork::Manager link(serial, host, port, ssl);
//     LockerController::LockerComponent controller(link);
//     Services::SynchronisationServices services(link, controller);
//     link.enable_master_connect();
//
// The link and the controller must outlive the services. The event push,
// the journal push and the PIN checks are single: only one set of services
// may exist at a time.

#include "services/timings.h"

#include <memory>

namespace ClusterNetwork {
class Manager;
}

namespace LockerController {
class LockerComponent;
}

namespace TemperatureSynchronization {
class Manager;
}

namespace EventsManager {
class LockerComponent;
}

namespace DatabaseSynchronization {
class LockerComponent;
}

namespace UserAccounts {
class LockerComponent;
}

namespace ParcelManager {
class LockerComponent;
}

namespace Services {

class SynchronisationServices
{
public:
    // Throws std::logic_error while another set exists (nothing of this set
    // is left behind), and what the journal push throws when it cannot read
    // the journal's bounds.
    SynchronisationServices(ClusterNetwork::Manager& network, LockerController::LockerComponent& controller,
                            const Timings& timings = Timings());
    ~SynchronisationServices();
    SynchronisationServices(const SynchronisationServices&) = delete;
    SynchronisationServices& operator=(const SynchronisationServices&) = delete;

    // The component the touch interface's PIN checks belong to.
    UserAccounts::LockerComponent& userAccounts() const { return *m_userAccounts; }
    // The journal push, for its state.
    const DatabaseSynchronization::LockerComponent& journal() const { return *m_journal; }

private:
    // In the order of construction.
    std::unique_ptr<TemperatureSynchronization::Manager> m_temperatures;
    std::unique_ptr<EventsManager::LockerComponent> m_events;
    std::unique_ptr<DatabaseSynchronization::LockerComponent> m_journal;
    std::unique_ptr<UserAccounts::LockerComponent> m_userAccounts;
    std::unique_ptr<ParcelManager::LockerComponent> m_parcels;
};

} // namespace Services
