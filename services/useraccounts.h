#pragma once

// The local checks of the PINs people type on the touch screen, against the
// PIN records the master stores on the locker. Maintenance and security PINs
// are hashed with bcrypt under one salt per kind, shared with the master and
// read from the settings "UserAccounts::maintenance_salt" and
// "UserAccounts::security_salt" (no defaults: without its salt a kind
// accepts no PIN), and found by that hash. A courier is found by number and
// the PIN checked against the hash stored for the courier, at its own cost.
//
//     if (auto access = UserAccounts::authenticateByTransporterPin(number, pin)) ...
//
// A wrong PIN is no error: the checks return empty. Database errors throw.

#include "db/records/access.h"

#include <memory>
#include <string>

namespace LockerController {
class LockerComponent;
}

namespace UserAccounts {

// The setting keys of the two salts.
extern const char* const kMaintenanceSaltKey;
extern const char* const kSecuritySaltKey;

class LockerComponent
{
public:
    // Throws std::logic_error "Reconstructing singleton
    // UserAccounts::LockerComponent" while one exists. The checks below need
    // neither the component nor the master link.
    explicit LockerComponent(LockerController::LockerComponent& controller);
    ~LockerComponent();
    LockerComponent(const LockerComponent&) = delete;
    LockerComponent& operator=(const LockerComponent&) = delete;

private:
    static LockerComponent* m_instance;
};

// The DB::LockerMaintenancePin whose Value is the hash of pin under the
// maintenance salt, or empty.
std::unique_ptr<DB::Access> authenticateByMaintenancePin(std::string pin);
// The DB::LockerSecurityPin whose Value is the hash of pin under the
// security salt, or empty.
std::unique_ptr<DB::Access> authenticateBySecurityPin(std::string pin);
// The DB::LockerTransporterPin of that number whose stored hash pin matches,
// or empty.
std::unique_ptr<DB::Access> authenticateByTransporterPin(std::string number, std::string pin);
// The DB::LockerTransporterPin of that number, unchecked, or empty: only for
// the deposit path that names the courier itself.
std::unique_ptr<DB::Access> authenticateByTransporterNumber(std::string number);

} // namespace UserAccounts
