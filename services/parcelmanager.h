#pragma once

// The master's parcel calls: it announces parcels to the locker, sets or
// clears a parcel's one-time-code digest and cancels parcels not yet
// deposited; it also resets the one-time codes and restores the parcels the
// locker must keep. The touch interface's own parcel manager is another
// class.
//
//     ParcelManager::LockerComponent parcels(controller);
//
// The component keeps no state: its methods stay served after it is gone.

namespace LockerController {
class LockerComponent;
}

namespace ParcelManager {

class LockerComponent
{
public:
    // Registers the five methods with the locker controller; throws
    // std::logic_error while no controller exists.
    explicit LockerComponent(LockerController::LockerComponent& controller);
    LockerComponent(const LockerComponent&) = delete;
    LockerComponent& operator=(const LockerComponent&) = delete;
};

} // namespace ParcelManager
