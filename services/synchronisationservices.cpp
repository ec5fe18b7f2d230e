/*
 * Owns the five service components; it builds each one in the constructor's initializer list and
 * destroys them explicitly, one by one, in reverse.
 */
#include "services/synchronisationservices.h"

#include "services/databasesynchronization.h"
#include "services/eventsmanager.h"
#include "services/parcelmanager.h"
#include "services/temperaturesynchronization.h"
#include "services/useraccounts.h"

namespace Services {

// Members are built in declaration order. If one constructor throws, C++ destroys the members
// already built, in reverse, before the exception leaves.
SynchronisationServices::SynchronisationServices(ClusterNetwork::Manager& network,
                                                 LockerController::LockerComponent& controller,
                                                 const Timings& timings)
    : m_temperatures(std::make_unique<TemperatureSynchronization::Manager>(&network, timings)),
      m_events(std::make_unique<EventsManager::LockerComponent>(controller, timings)),
      m_journal(std::make_unique<DatabaseSynchronization::LockerComponent>(controller, timings)),
      m_userAccounts(std::make_unique<UserAccounts::LockerComponent>(controller)),
      m_parcels(std::make_unique<ParcelManager::LockerComponent>(controller))
{
}

SynchronisationServices::~SynchronisationServices()
{
    // The reverse of the construction, whatever the members' order says.
    m_parcels.reset();
    m_userAccounts.reset();
    m_journal.reset();
    m_events.reset();
    m_temperatures.reset();
}

} // namespace Services
