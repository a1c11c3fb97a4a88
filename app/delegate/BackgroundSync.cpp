// Background fetch, significant-location monitoring and background sync runs.
#include "app/delegate/AppDelegate.h"

namespace derazidiro {

void AppDelegate::performFetch(platform::ui::Application&,
                               std::function<void(platform::ui::BackgroundFetchResult)> completion) {
    if (completion) completion(platform::ui::BackgroundFetchResult::newData);
}

void AppDelegate::startLocationMonitoring() {}

void AppDelegate::locationManagerDidUpdateLocations(platform::services::LocationManager&,
                                                    const std::vector<platform::services::Location>&) {}

void AppDelegate::locationManagerDidChangeAuthorizationStatus(platform::services::LocationManager&,
                                                              platform::services::LocationAuthorizationStatus) {}

void AppDelegate::sync() {}

void AppDelegate::backgroundSyncSetupCompletion(bool, const platform::ErrorRef&) {}

std::shared_ptr<platform::services::LocationManager> AppDelegate::locationManager() const {
    std::lock_guard lock(locationMutex_);
    return locationManager_;
}

void AppDelegate::setLocationManager(std::shared_ptr<platform::services::LocationManager> manager) {
    std::lock_guard lock(locationMutex_);
    locationManager_ = std::move(manager);
}

} // namespace derazidiro
