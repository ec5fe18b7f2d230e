#pragma once

// Follows the local change journal and, while the locker controller is
// AUTHENTICATED, keeps one journal push device that sends the entries to the
// master. It polls the journal for entries that arrived without a commit of
// their own, deletes entries older than a month that the master has (or all
// of them while the master has accepted none) a few hundred at a time with
// the event loop served in between, and serves the master's own journal, its
// create methods and the reset of the locker's data.
//
//     DatabaseSynchronization::LockerComponent journal(controller);

#include "services/journaldevice.h"
#include "services/timings.h"

namespace LockerController {
class LockerComponent;
}

namespace DatabaseSynchronization {

class LockerComponent
{
public:
    // Throws std::logic_error "Reconstructing singleton
    // DatabaseSynchronization::LockerComponent" while one exists. Reads the
    // journal's bounds (database errors throw), starts the poll and the
    // clean-up, follows the controller's state and registers the master's
    // journal methods and the journal reset.
    explicit LockerComponent(LockerController::LockerComponent& controller,
                             const Services::Timings& timings = Services::Timings());
    ~LockerComponent();
    LockerComponent(const LockerComponent&) = delete;
    LockerComponent& operator=(const LockerComponent&) = delete;

    // Throws std::logic_error "Using uncontructed
    // DatabaseSynchronization::LockerComponent instance" when none exists.
    static LockerComponent& instance();

    // For tests: the current device (null while the controller is not
    // AUTHENTICATED) and what the component knows of the journal.
    const Device* device() const;
    JournalBounds bounds() const;
    // A clean-up run is removing old entries, between two of its steps.
    bool is_cleaning_up() const;

private:
    static LockerComponent* m_instance;
};

namespace Internal {
// The journal was emptied and its sequence restarted, and the master has
// none of the entries to come: both bounds become 0 and a device that is
// pushing starts again from 0, leaving behind what it was waiting for (a
// reply for an entry of the old journal, which would otherwise move it past
// the new entries of the same ids). Does nothing while no component exists.
void restart_journal();
} // namespace Internal

} // namespace DatabaseSynchronization
