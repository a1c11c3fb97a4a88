// Background fetch, significant-location monitoring and background sync runs.
#include "app/delegate/AppDelegate.h"

#include "app/delegate/BackgroundSyncRun.h"
#include "platform/foundation/Log.h"
#include "platform/services/LocationManager.h"

namespace derazidiro {

namespace {
inline constexpr const char* kPerformFetchEntry = "-[AppDelegate application:performFetchWithCompletionHandler:]";
inline constexpr const char* kDidUpdateLocationsEntry = "-[AppDelegate locationManager:didUpdateLocations:]";
inline constexpr const char* kLocationAllowEvent = "permissionsLocationAllow";
inline constexpr const char* kLocationDenyEvent = "permissionsLocationDeny";
inline constexpr const char* kRunUnderWayLine = "Background sync already running; this wake-up starts nothing";

platform::ui::BackgroundFetchResult fetchResultOf(BackgroundSyncOutcome outcome) {
    switch (outcome) {
    case BackgroundSyncOutcome::newData: return platform::ui::BackgroundFetchResult::newData;
    case BackgroundSyncOutcome::failed: return platform::ui::BackgroundFetchResult::failed;
    case BackgroundSyncOutcome::noData: break;
    }
    return platform::ui::BackgroundFetchResult::noData;
}
} // namespace

void AppDelegate::performFetch(platform::ui::Application&,
                               std::function<void(platform::ui::BackgroundFetchResult)> completion) {
    platform::log("%s", kPerformFetchEntry);
    // The system is told how the run ended only once it has ended, so it can judge the wake-up.
    syncWithOutcome([completion](BackgroundSyncOutcome outcome) {
        if (completion) completion(fetchResultOf(outcome));
    });
}

void AppDelegate::startLocationMonitoring() {
    auto manager = platform::services::LocationManager::make();
    setLocationManager(manager);
    manager->pausesLocationUpdatesAutomatically = false;
    manager->allowsBackgroundLocationUpdates = true;
    manager->desiredAccuracy = platform::services::kLocationAccuracyBest;
    manager->delegate = std::static_pointer_cast<platform::services::LocationManagerDelegate>(shared_from_this());
    if (platform::services::LocationManager::authorizationStatus() ==
        platform::services::LocationAuthorizationStatus::authorizedAlways)
        manager->startMonitoringSignificantLocationChanges();
}

void AppDelegate::locationManagerDidUpdateLocations(platform::services::LocationManager&,
                                                    const std::vector<platform::services::Location>&) {
    platform::log("%s", kDidUpdateLocationsEntry);
    sync();
}

void AppDelegate::locationManagerDidChangeAuthorizationStatus(platform::services::LocationManager&,
                                                              platform::services::LocationAuthorizationStatus status) {
    const char* event = kLocationDenyEvent;
    if (status == platform::services::LocationAuthorizationStatus::authorizedAlways) {
        if (auto manager = locationManager()) manager->startMonitoringSignificantLocationChanges();
        event = kLocationAllowEvent;
    }
    logEvent(event);
    platform::log("%s", event);
}

void AppDelegate::sync() { syncWithOutcome({}); }

void AppDelegate::syncWithOutcome(std::function<void(BackgroundSyncOutcome)> done) {
    if (backgroundRunUnderWay_) {
        platform::log(kRunUnderWayLine);
        if (done) done(BackgroundSyncOutcome::noData);
        return;
    }
    auto engine = SyncManager::sharedInstance();
    if (!engine->shouldSyncInBackground()) {
        if (done) done(BackgroundSyncOutcome::noData);
        return;
    }
    backgroundRunUnderWay_ = true;
    backgroundRunDone_ = std::move(done);
    std::weak_ptr<AppDelegate> weak = shared_from_this();
    engine->setupWithCompletion([weak](bool success, platform::ErrorRef error) {
        // Set-up completes on this thread or on the main queue: both are the main thread.
        if (auto self = weak.lock()) self->backgroundSyncSetupCompletion(success, error);
    });
}

void AppDelegate::backgroundSyncSetupCompletion(bool success, const platform::ErrorRef&) {
    if (!success) {
        platform::log(kBackgroundSetupFailedLine);
        endBackgroundRun(BackgroundSyncOutcome::failed);
        return;
    }
    platform::log(kBackgroundSetupSucceededLine);
    auto engine = SyncManager::sharedInstance();
    auto requests = engine->theDefaultRequests();
    logEvent(kSyncAutoEvent, syncAutoParameters(requests));
    auto windows = backgroundSyncWindows(requests, engine->fitbitUser());
    platform::log(kNumberOfRequestsFormat, static_cast<unsigned long>(windows.size()));
    std::weak_ptr<AppDelegate> weak = shared_from_this();
    auto run = std::make_shared<BackgroundSyncRun>(engine, std::move(windows), [weak](BackgroundSyncOutcome outcome) {
        if (auto self = weak.lock()) self->endBackgroundRun(outcome);
    });
    backgroundRun_ = run;
    run->start();
}

void AppDelegate::endBackgroundRun(BackgroundSyncOutcome outcome) {
    backgroundRunUnderWay_ = false;
    auto done = std::move(backgroundRunDone_);
    backgroundRunDone_ = nullptr;
    if (done) done(outcome);
}

std::shared_ptr<platform::services::LocationManager> AppDelegate::locationManager() const {
    std::lock_guard lock(locationMutex_);
    return locationManager_;
}

void AppDelegate::setLocationManager(std::shared_ptr<platform::services::LocationManager> manager) {
    std::lock_guard lock(locationMutex_);
    locationManager_ = std::move(manager);
}

} // namespace derazidiro
