/*
 * Keeps the app-wide location permission and a list of live managers in one locked registry, and
 * fans status changes and significant location changes out to those managers. The status comes
 * from an override in the registry or, when none is set, from a setting read on every call. Every
 * delegate call is posted to the main queue and looks up the manager, its delegate and the current
 * status again when it runs. Two driver hooks, installed during static initialisation, route the
 * driver's location and permission verbs into the class operations.
 */
#include "platform/services/LocationManager.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Driver.h"

#include <algorithm>
#include <mutex>

namespace platform::services {

namespace {
// Shared by all managers. status and answer override the settings until reset, and managers are
// held weakly so the registry never keeps one alive.
struct Registry {
    std::mutex mutex;
    std::optional<LocationAuthorizationStatus> status;  // none: the setting
    std::optional<LocationAuthorizationStatus> answer;  // none: the setting
    std::vector<std::weak_ptr<LocationManager>> managers;
};

Registry& registry() {
    static Registry r;
    return r;
}

std::vector<std::shared_ptr<LocationManager>> liveManagers() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::shared_ptr<LocationManager>> out;
    // Prunes expired entries and collects strong references in one pass; callers use the copies
    // after the lock is released, so a manager's own calls can take the lock again.
    r.managers.erase(std::remove_if(r.managers.begin(), r.managers.end(),
                                    [&](const std::weak_ptr<LocationManager>& w) {
                                        auto m = w.lock();
                                        if (m) out.push_back(m);
                                        return !m;
                                    }),
                     r.managers.end());
    return out;
}

// An unknown name, for instance "Always" with a capital, is logged and the fallback is used
// instead.
LocationAuthorizationStatus statusFromSetting(const char* key, LocationAuthorizationStatus fallback) {
    std::string name = platform::Config::get(key, locationAuthorizationStatusName(fallback));
    auto status = locationAuthorizationStatusFromName(name);
    if (!status) {
        platform::log("Location: unknown %s \"%s\"; using \"%s\"", key, name,
                      locationAuthorizationStatusName(fallback));
        return fallback;
    }
    return *status;
}

// The driver reaches location through these two hooks (it knows nothing of this layer).
const bool driverHooksInstalled = [] {
    platform::ui::Driver::setLocationHandler(
        [](double latitude, double longitude) { LocationManager::deliverSignificantChange(latitude, longitude); });
    platform::ui::Driver::setLocationAuthorizationHandler([](const std::string& name) {
        auto status = locationAuthorizationStatusFromName(name);
        // Returns false for a name that matches no status, leaving the status unchanged.
        if (!status) return false;
        LocationManager::setAuthorizationStatus(*status);
        return true;
    });
    return true;
}();

const struct {
    LocationAuthorizationStatus status;
    const char* name;
} kStatusNames[] = {
    {LocationAuthorizationStatus::notDetermined, "notDetermined"},
    {LocationAuthorizationStatus::restricted, "restricted"},
    {LocationAuthorizationStatus::denied, "denied"},
    {LocationAuthorizationStatus::authorizedAlways, "always"},
    {LocationAuthorizationStatus::authorizedWhenInUse, "whenInUse"},
};
} // namespace

std::optional<LocationAuthorizationStatus> locationAuthorizationStatusFromName(const std::string& name) {
    for (const auto& entry : kStatusNames)
        if (name == entry.name) return entry.status;
    return std::nullopt;
}

std::string locationAuthorizationStatusName(LocationAuthorizationStatus status) {
    // A status with no table entry reads as notDetermined.
    for (const auto& entry : kStatusNames)
        if (status == entry.status) return entry.name;
    return "notDetermined";
}

std::shared_ptr<LocationManager> LocationManager::make() {
    (void)driverHooksInstalled;
    // The manager is owned by a shared pointer before reportStatus runs, since weak_from_this is
    // empty for an object that no shared pointer owns yet.
    std::shared_ptr<LocationManager> manager(new LocationManager());
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        r.managers.push_back(manager);
    }
    manager->reportStatus();
    return manager;
}

LocationManager::~LocationManager() = default;

LocationAuthorizationStatus LocationManager::authorizationStatus() {
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        if (r.status) return *r.status;
    }
    // Not cached: with no override, each call reads the setting again.
    return statusFromSetting(kLocationAuthorizationSetting, LocationAuthorizationStatus::notDetermined);
}

void LocationManager::requestAlwaysAuthorization() {
    if (authorizationStatus() != LocationAuthorizationStatus::notDetermined) return;
    std::optional<LocationAuthorizationStatus> answer;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        answer = r.answer;
    }
    // The override comes first, then the setting, whose default is always.
    if (!answer) answer = statusFromSetting(kLocationAnswerSetting, LocationAuthorizationStatus::authorizedAlways);
    // A person cannot answer "not determined": a dismissed prompt counts as a refusal.
    if (*answer == LocationAuthorizationStatus::notDetermined) answer = LocationAuthorizationStatus::denied;
    setAuthorizationStatus(*answer);
}

void LocationManager::startMonitoringSignificantLocationChanges() { monitoring_ = true; }

void LocationManager::stopMonitoringSignificantLocationChanges() { monitoring_ = false; }

void LocationManager::reportStatus() {
    std::weak_ptr<LocationManager> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto delegate = self->delegate.lock();
        // The status is read when the block runs, not when it was queued, so two quick changes
        // produce two reports of the latest value.
        if (delegate) delegate->locationManagerDidChangeAuthorizationStatus(*self, authorizationStatus());
    });
}

void LocationManager::setAuthorizationStatus(LocationAuthorizationStatus status) {
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        r.status = status;
    }
    // The new status is stored before any report is queued, so each report sees it.
    for (auto& manager : liveManagers()) manager->reportStatus();
}

void LocationManager::setAuthorizationAnswer(std::optional<LocationAuthorizationStatus> answer) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.answer = answer;
}

int LocationManager::deliverSignificantChange(double latitude, double longitude) {
    Location location{latitude, longitude, platform::Clock::now()};
    int queued = 0;
    // Returns 0 without touching any manager unless the status is always; the location's timestamp
    // is the time of this call, not of delivery.
    if (authorizationStatus() != LocationAuthorizationStatus::authorizedAlways) return 0;
    for (auto& manager : liveManagers()) {
        if (!manager->monitoring_.load()) continue;
        std::weak_ptr<LocationManager> weak = manager;
        ++queued;
        // Checked again when it arrives: monitoring or permission may have ended meanwhile.
        platform::DispatchQueue::main()->async([weak, location] {
            auto self = weak.lock();
            if (!self || !self->monitoring_) return;
            if (authorizationStatus() != LocationAuthorizationStatus::authorizedAlways) return;
            // Counted only when the block gets past both checks, whether or not a delegate exists.
            ++self->delivered_;
            auto delegate = self->delegate.lock();
            if (delegate) delegate->locationManagerDidUpdateLocations(*self, {location});
        });
    }
    return queued;
}

void LocationManager::reset() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.status.reset();
    r.answer.reset();
    // Dropped managers still exist for their owners but receive no status reports or locations
    // afterwards.
    r.managers.clear();
}

} // namespace platform::services
