#pragma once

// The master's side of the configuration: it sends its changes to doors,
// locks, PINs and parcel volumes as numbered journals, which the locker
// applies each in one transaction under the synchronisation guard (so that
// nothing of them is journaled back), remembering the number of the last
// one applied. An older journal is refused, a repeated one changes nothing.
// Six further methods create single records; two read and set the number.

namespace DB {
class Door;
}

namespace DatabaseSynchronization::SyncJournal {

namespace Internal {
// Registers the master's journal methods with the locker controller; throws
// std::logic_error while no controller exists.
void register_callbacks();
} // namespace Internal

// Asked before an existing door is updated from a journal, with the door as
// changed and as it was; no change of a door needs more than its save, so it
// answers false.
bool check_update_Door(DB::Door* updated, const DB::Door* before);

} // namespace DatabaseSynchronization::SyncJournal
