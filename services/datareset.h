#pragma once

// The master's reset of the locker's operational data: doors, locks, PINs,
// parcel volumes, parcels with their history, assignments and temperature
// logs, the change journal and the applied-journal row are emptied, the
// sequences of the master's choice set, and the journal starts again from 0.
// Plain statements outside the record layer: no callbacks fire, nothing is
// journaled, and no transaction groups them; a failure leaves the statements
// before it done and the master tries again.

namespace DatabaseSynchronization::ModuleInfo {

// Registers "DatabaseSynchronization::do_init_reset" with the locker
// controller; throws std::logic_error while no controller exists.
void register_callbacks();

} // namespace DatabaseSynchronization::ModuleInfo
