/*
 * Reads and writes the two sync settings through a defaults store; each change is stored and then
 * synchronized at once, and Sync only reads them through its own UserDefaults.
 */
#include "core/Sync.h"

namespace derazidiro {

UserDefaults::UserDefaults(platform::DefaultsStore* store) : store_(store) {}

// Resolved on every call, so a null store always means the standard store.
platform::DefaultsStore& UserDefaults::store() const { return store_ ? *store_ : platform::DefaultsStore::standard(); }

void UserDefaults::changeAutoSyncTo(bool v) {
    store().setBool(kAutoSyncKey, v);
    // Synchronizing straight after the set writes the change out at once.
    synchronize();
}

void UserDefaults::changeSyncEntireHistoryTo(bool v) {
    store().setBool(kSyncEntireHistoryKey, v);
    synchronize();
}

void UserDefaults::synchronize() { store().synchronize(); }

bool UserDefaults::getIsAutoSync() const { return store().boolForKey(kAutoSyncKey); }

bool UserDefaults::getIsEntireHistorySync() const { return store().boolForKey(kSyncEntireHistoryKey); }

Sync::Sync(platform::DefaultsStore* store) : defaults_(store) {}

bool Sync::isAutoSynchronized() const { return defaults_.getIsAutoSync(); }

bool Sync::isEntireHistorySynchronized() const { return defaults_.getIsEntireHistorySync(); }

} // namespace derazidiro
