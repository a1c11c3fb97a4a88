#pragma once
// States of the engine that suites start from: what the app leaves behind after a sync, and a
// field the engine holds back after a failed window.
#include "core/FieldState.h"
#include "core/Sync.h"
#include "core/SyncManager.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Time.h"

#include <memory>
#include <mutex>

namespace testing_support {

// What the app leaves behind after a sync `secondsAgo` back, with Auto Sync as given and Steps
// last synced three days ago: the background suites start from it.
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

// A steps window that fails (it has no day to start from): the engine holds the field back. True
// once it does; drives the main run loop until the window ended.
inline bool holdAStepsWindowBack() {
    using namespace derazidiro;
    auto engine = SyncManager::sharedInstance();
    SyncRequest steps;
    steps.setType(TIME_SERIES_ACTIVITY_STEPS);
    auto done = std::make_shared<bool>(false);
    engine->sync(steps, {}, [done] { *done = true; });
    return platform::RunLoop::main().runUntil([done] { return *done; }, 30) &&
           engine->holdsBack(TIME_SERIES_ACTIVITY_STEPS);
}

} // namespace testing_support
