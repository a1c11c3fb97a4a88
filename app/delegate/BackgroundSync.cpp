// Background fetch, significant-location monitoring and background sync runs.
#include "app/delegate/AppDelegate.h"

#include "app/delegate/BackgroundSyncRun.h"
#include "app/windows/SyncWindows.h"
#include "core/Sync.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Defaults.h"
#include "platform/net/OAuthCredential.h"
#include "platform/security/Keychain.h"
#include "platform/services/LocationManager.h"

namespace derazidiro {

namespace {
// Written to the log as-is when the system asks for a background fetch.
inline constexpr const char* kPerformFetchEntry = "-[AppDelegate application:performFetchWithCompletionHandler:]";
inline constexpr const char* kDidUpdateLocationsEntry = "-[AppDelegate locationManager:didUpdateLocations:]";
inline constexpr const char* kLocationAllowEvent = "permissionsLocationAllow";
inline constexpr const char* kLocationDenyEvent = "permissionsLocationDeny";
// Logged when a wake-up arrives while a background run is still under way. The earlier run keeps
// its own completion callback.
inline constexpr const char* kRunUnderWayLine = "Background sync already running; this wake-up starts nothing";

// Maps a run's outcome onto the system's fetch result. noData, and any value outside the three
// listed, falls through the switch to noData.
platform::ui::BackgroundFetchResult fetchResultOf(BackgroundSyncOutcome outcome) {
    switch (outcome) {
    case BackgroundSyncOutcome::newData: return platform::ui::BackgroundFetchResult::newData;
    case BackgroundSyncOutcome::failed: return platform::ui::BackgroundFetchResult::failed;
    case BackgroundSyncOutcome::noData: break;
    }
    return platform::ui::BackgroundFetchResult::noData;
}

// A timer's one line is all a person reads of a wake-up: what start-up found wrong with the
// files the app keeps goes on it in brackets, whatever the outcome, or "Auto Sync is off" and
// "not signed in" alone would hide why (a keychain that cannot be used, a settings file found
// damaged or one that cannot be kept, so that nothing switched on survives).
std::string withStartupNotes(std::string reason, const platform::DefaultsStore& store) {
    // An empty reason is returned unchanged, so notes never attach to it. The run's completion
    // passes an empty reason when no run is stored.
    if (reason.empty()) return reason;
    auto& keychain = platform::security::Keychain::sharedInstance();
    // At most one keychain note is added: an unusable keychain wins over a set-aside file. The
    // settings store can add one more, giving for example "Auto Sync is off (the settings file was
    // damaged and reset)".
    if (auto unusable = keychain.unusableReason()) reason += " (the sign-in cannot be read or kept: " + *unusable + ")";
    else if (auto kept = keychain.setAsideAs())
        reason += " (the keychain file could not be read and was set aside as " + *kept + ")";
    // An empty kept path means the damaged settings file was reset rather than set aside under a
    // name.
    if (const auto kept = store.damagedFileKeptAs())
        reason += kept->empty() ? std::string(" (the settings file was damaged and reset)")
                                : " (the settings file was damaged and set aside as " + *kept + ")";
    else if (auto unusable = store.unusableReason())
        reason += " (the settings cannot be read or kept: " + *unusable + ")";
    return reason;
}
} // namespace

// The completion reaches the system exactly once, through syncWithOutcome, even when the wake-up
// is refused. A null completion is simply skipped.
void AppDelegate::performFetch(platform::ui::Application&,
                               std::function<void(platform::ui::BackgroundFetchResult)> completion) {
    platform::log("%s", kPerformFetchEntry);
    // The system is told how the run ended only once it has ended, so it can judge the wake-up.
    syncWithOutcome([completion](BackgroundSyncOutcome outcome) {
        if (completion) completion(fetchResultOf(outcome));
    });
}

// The manager is stored before it is configured, so the authorization callback can find it through
// locationManager(). Monitoring starts here only if "always" is already granted; otherwise that
// callback starts it once the grant arrives.
void AppDelegate::startLocationMonitoring() {
    auto manager = platform::services::LocationManager::make();
    setLocationManager(manager);
    manager->pausesLocationUpdatesAutomatically = false;
    manager->allowsBackgroundLocationUpdates = true;
    manager->desiredAccuracy = platform::services::kLocationAccuracyBest;
    // shared_from_this requires that this object is already owned by a shared_ptr when monitoring
    // starts.
    manager->delegate = std::static_pointer_cast<platform::services::LocationManagerDelegate>(shared_from_this());
    if (platform::services::LocationManager::authorizationStatus() ==
        platform::services::LocationAuthorizationStatus::authorizedAlways)
        manager->startMonitoringSignificantLocationChanges();
}

// Every significant-location update asks for a sync. syncWithOutcome's checks then decide whether
// anything actually runs.
void AppDelegate::locationManagerDidUpdateLocations(platform::services::LocationManager&,
                                                    const std::vector<platform::services::Location>&) {
    platform::log("%s", kDidUpdateLocationsEntry);
    sync();
}

void AppDelegate::locationManagerDidChangeAuthorizationStatus(platform::services::LocationManager&,
                                                              platform::services::LocationAuthorizationStatus status) {
    // Every status other than authorizedAlways is logged as a deny, including when-in-use and
    // not-yet-determined.
    const char* event = kLocationDenyEvent;
    if (status == platform::services::LocationAuthorizationStatus::authorizedAlways) {
        // With no stored manager nothing starts, but the allow event is still logged.
        if (auto manager = locationManager()) manager->startMonitoringSignificantLocationChanges();
        event = kLocationAllowEvent;
    }
    logEvent(event);
    platform::log("%s", event);
}

void AppDelegate::sync() { syncWithOutcome({}); }

void AppDelegate::syncWithOutcome(std::function<void(BackgroundSyncOutcome)> done) {
    // A wake-up during a run gets noData at once. It leaves backgroundRunDone_ untouched, so only
    // the first caller hears the real outcome.
    if (backgroundRunUnderWay_) {
        platform::log(kRunUnderWayLine);
        backgroundOutcomeReason_ = withStartupNotes("a background sync is already under way",
                                                    SyncManager::sharedInstance()->defaultsStore());
        if (done) done(BackgroundSyncOutcome::noData);
        return;
    }
    auto engine = SyncManager::sharedInstance();
    if (!engine->shouldSyncInBackground()) {
        backgroundOutcomeReason_ = withStartupNotes(backgroundRefusalReason(), engine->defaultsStore());
        if (done) done(BackgroundSyncOutcome::noData);
        return;
    }
    // The flag is set before set-up begins, so wake-ups during set-up are refused too. Only
    // endBackgroundRun clears it.
    backgroundRunUnderWay_ = true;
    backgroundRunDone_ = std::move(done);
    std::weak_ptr<AppDelegate> weak = shared_from_this();
    engine->setupWithCompletion([weak](bool success, platform::ErrorRef error) {
        // Set-up completes on this thread or on the main queue: both are the main thread.
        if (auto self = weak.lock()) self->backgroundSyncSetupCompletion(success, error);
    });
}

// Failure reason: with no error and no stored token, it is "not signed in to Fitbit". With an
// error, the Fitbit failure text is appended. With no error but a token present, it stays "could
// not load the Fitbit profile".
void AppDelegate::backgroundSyncSetupCompletion(bool success, const platform::ErrorRef& error) {
    if (!success) {
        platform::log(kBackgroundSetupFailedLine);
        std::string why = "could not load the Fitbit profile";
        auto credential = platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier);
        // A sign-in the keychain could not read now is told as such, not as a signed-out person.
        if ((!credential || credential->accessToken().empty()) && !error) why = "not signed in to Fitbit";
        else if (error) why += ": " + fitbitFailureReason(error);
        endBackgroundRun(BackgroundSyncOutcome::failed, why);
        return;
    }
    platform::log(kBackgroundSetupSucceededLine);
    auto engine = SyncManager::sharedInstance();
    auto requests = engine->theDefaultRequests();
    logEvent(kSyncAutoEvent, syncAutoParameters(requests));
    auto windows = parseRequests(requests, engine->fitbitUser());
    platform::log(kNumberOfRequestsFormat, static_cast<unsigned long>(windows.size()));
    std::weak_ptr<AppDelegate> weak = shared_from_this();
    // The run's completion takes its reason from backgroundRun_, which still holds this run. A
    // delegate already gone drops the outcome.
    auto run = std::make_shared<BackgroundSyncRun>(engine, std::move(windows), [weak](BackgroundSyncOutcome outcome) {
        auto self = weak.lock();
        if (!self) return;
        const auto ended = self->backgroundRun_;
        self->endBackgroundRun(outcome, ended ? ended->endReason() : std::string());
    });
    // The run is stored before start(), so the completion finds it even if the run ends within
    // start().
    backgroundRun_ = run;
    run->start();
}

// The first matching check gives the reason, in this order: foreground, Auto Sync off, never
// synced, engine busy, elapsed time. For example, 150 seconds gives 2, so "synced 2 minutes ago".
// 61 seconds gives "synced 1 minute ago". A negative interval counts as 0, giving "less than a
// minute ago".
std::string AppDelegate::backgroundRefusalReason() const {
    auto engine = SyncManager::sharedInstance();
    if (applicationState() != ApplicationState::Background) return "the app is in the foreground";
    if (!Sync(&engine->defaultsStore()).isAutoSynchronized()) return "Auto Sync is off";
    const auto last = engine->lastSynced();
    if (!last) return "never synced: sync once on the home screen first";
    if (engine->syncing()) return "a sync is under way";
    const double seconds = platform::Clock::now().timeIntervalSinceDate(*last);
    const long minutes = seconds > 0 ? static_cast<long>(seconds / 60) : 0;
    if (minutes < 1) return "synced less than a minute ago";
    return "synced " + std::to_string(minutes) + (minutes == 1 ? " minute ago" : " minutes ago");
}

// The flag is cleared and the callback moved out before it is called. A callback that starts
// another sync is therefore accepted, and its new callback is not wiped afterwards.
void AppDelegate::endBackgroundRun(BackgroundSyncOutcome outcome, std::string reason) {
    backgroundOutcomeReason_ = withStartupNotes(std::move(reason), SyncManager::sharedInstance()->defaultsStore());
    backgroundRunUnderWay_ = false;
    auto done = std::move(backgroundRunDone_);
    // Cleared explicitly, because the state of a moved-from std::function is unspecified.
    backgroundRunDone_ = nullptr;
    if (done) done(outcome);
}

// Both accessors go through locationMutex_. The getter returns its own shared_ptr copy, which
// keeps the manager alive for the caller.
std::shared_ptr<platform::services::LocationManager> AppDelegate::locationManager() const {
    std::lock_guard lock(locationMutex_);
    return locationManager_;
}

void AppDelegate::setLocationManager(std::shared_ptr<platform::services::LocationManager> manager) {
    std::lock_guard lock(locationMutex_);
    locationManager_ = std::move(manager);
}

} // namespace derazidiro
