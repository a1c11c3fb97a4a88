#pragma once
// What the app leaves behind after a sync `secondsAgo` back, with Auto Sync as given and Steps
// last synced three days ago: the background suites start from it.
#include "core/FieldState.h"
#include "core/Sync.h"
#include "core/SyncManager.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Time.h"

#include <mutex>

namespace testing_support {

inline void leaveSyncedBefore(bool autoSync, double secondsAgo) {
    using namespace derazidiro;
    auto engine = SyncManager::sharedInstance();
    UserDefaults().changeAutoSyncTo(autoSync);
    engine->saveLastSynced(platform::Clock::now().dateByAddingTimeInterval(-secondsAgo));
    {
        std::lock_guard lock(fieldTableMutex());
        engine->fields().at(fieldname::kSteps)->setLastSyncDate(
            platform::Calendar::current().dateByAddingDays(-3, platform::Clock::now()));
    }
    engine->saveFields();
}

} // namespace testing_support
