// The request lists, the start rule, the background gate and the profile setup.
#include "core/FitbitApiHelper.h"
#include "core/HealthKitAPI.h"
#include "core/Sync.h"
#include "core/SyncManager.h"
#include "platform/security/Keychain.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Time.h"

#include <cmath>
#include <cstring>

namespace derazidiro {

namespace {
// Selects the list that requests() builds: kDefault takes every enabled field, kAllowed only those
// whose Health type is sharing-authorized, kRestricted only the rest.
enum Which { kDefault = 0, kAllowed = 1, kRestricted = 2 };

constexpr const char* kLogStartRaised = "Sync start %@ lies before the Fitbit Web API's first day; starting at %@";
constexpr const char* kLogFutureLastSync = "Last sync date %@ lies in the future; syncing as if there were none";

// How a profile shows in the log: who and since when, not the whole profile.
std::optional<std::string> describeUser(const std::shared_ptr<FitbitUser>& user) {
    // Absence of a profile stays none, so the log tells a missing profile apart from an empty one.
    if (!user) return std::nullopt;
    return platform::stringWithFormat("<FitbitUser encodedId=%@ memberSince=%@>", user->encodedId(), user->memberSince());
}
} // namespace

std::shared_ptr<FitbitUser> SyncManager::fitbitUser() const {
    std::lock_guard lock(stateMutex_);
    return fitbitUser_;
}

void SyncManager::setFitbitUser(std::shared_ptr<FitbitUser> user) {
    // The credential is read before the lock is taken, so no keychain read happens under
    // stateMutex_; its access token tags the profile, and currentCredential drops the profile once
    // the stored token differs.
    std::string token;
    if (user)
        if (auto credential = platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier))
            token = credential->accessToken();
    std::lock_guard lock(stateMutex_);
    fitbitUser_ = std::move(user);
    // Clearing the profile clears the token too, so a stale token never outlives its profile.
    fitbitUserToken_ = fitbitUser_ ? token : std::string();
}

bool SyncManager::syncing() const {
    std::lock_guard lock(stateMutex_);
    // Requests in flight count as well, so setting the flag to false by hand does not hide a
    // running request.
    return syncingFlag_ || inFlight_.load() > 0;
}

void SyncManager::setSyncing(bool v) {
    std::lock_guard lock(stateMutex_);
    syncingFlag_ = v;
}

void SyncManager::setSyncStartDateProvider(std::function<std::optional<platform::Date>()> provider) {
    std::lock_guard lock(stateMutex_);
    syncStartDateProvider_ = std::move(provider);
}

void SyncManager::setApplicationStateProvider(std::function<ApplicationState()> provider) {
    std::lock_guard lock(stateMutex_);
    applicationStateProvider_ = std::move(provider);
}

void SyncManager::setHealthKitAPI(std::shared_ptr<HealthKitAPI> api) {
    std::lock_guard lock(stateMutex_);
    healthKitAPI_ = std::move(api);
}

std::shared_ptr<HealthKitAPI> SyncManager::healthKitAPI() const {
    {
        std::lock_guard lock(stateMutex_);
        if (healthKitAPI_) return healthKitAPI_;
    }
    // Taken outside the lock; an engine without its own writer always uses the shared one.
    return HealthKitAPI::sharedInstance();
}

std::shared_ptr<platform::net::OAuthCredential> SyncManager::currentCredential(platform::ErrorRef* unreadable) {
    auto& keychain = platform::security::Keychain::sharedInstance();
    const auto read = keychain.readItem(platform::net::OAuthCredentialStore::kService, kCredentialIdentifier);
    std::shared_ptr<platform::net::OAuthCredential> credential;
    if (read.status == platform::security::KeychainRead::Status::Found) {
        credential = platform::net::OAuthCredential::fromSerialized(read.data);
    } else if (read.status == platform::security::KeychainRead::Status::Unreadable && unreadable &&
               !keychain.unusableReason()) {
        // Told with this read's own cause: a second look may find the descriptors back.
        platform::Dictionary info;
        info[platform::kLocalizedDescriptionKey] =
            platform::Value(std::string("The Fitbit sign-in could not be read") +
                            (read.failure ? std::string(": ") + std::strerror(read.failure) : ""));
        *unreadable = std::make_shared<platform::Error>(kSyncErrorDomain, syncerror::kSignInUnreadable, std::move(info));
    }
    // A profile belongs to the account that loaded it: a signed-out or different account
    // must not start from the previous person's member-since date.
    std::lock_guard lock(stateMutex_);
    // A profile loaded with one token while the keychain now holds another (or nothing) is
    // dropped, so the next setup fetches the profile again.
    if (fitbitUser_ && (!credential || credential->accessToken() != fitbitUserToken_)) {
        fitbitUser_.reset();
        fitbitUserToken_.clear();
    }
    return credential;
}

std::optional<platform::Date> SyncManager::startWithinWebApi(std::optional<platform::Date> start) {
    if (!start) return start;
    // Parsed as midnight in the device's time zone, so the floor moves with the zone.
    const platform::Date first = *platform::DateFormatter("yyyy-MM-dd").dateFromString(kWebApiFirstDay);
    // A start equal to the floor is kept as it is; only an earlier one is raised and logged.
    if (!(*start < first)) return start;
    platform::log(kLogStartRaised, *start, first);
    return first;
}

std::optional<platform::Date> SyncManager::getSyncIntervalFromDate(std::optional<platform::Date> date) const {
    // A last sync in the future is treated as none, so the start falls back to the onboarding date
    // below.
    if (date && platform::Clock::now() < *date) {
        platform::log(kLogFutureLastSync, *date);
        date.reset();
    }
    if (date) {
        // Far enough back, stepping by calendar days would only waste time on the way to the floor.
        if (auto raised = startWithinWebApi(*date); raised != date) return raised;
        // A last sync on the 10th gives a start on the 3rd, overlapping a week already synced, and
        // is still raised when it would fall before the floor.
        return startWithinWebApi(platform::Calendar::current().dateByAddingDays(-7, *date));
    }
    std::function<std::optional<platform::Date>()> provider;
    {
        std::lock_guard lock(stateMutex_);
        // Copied under the lock and called outside it, so a provider that calls back into the
        // engine does not block on the non-recursive stateMutex_; without a provider the start is
        // none.
        provider = syncStartDateProvider_;
    }
    return startWithinWebApi(provider ? provider() : std::nullopt);
}

std::vector<SyncRequest> SyncManager::requests(int which) const {
    std::shared_ptr<platform::health::HealthStore> store;
    // The Health store is fetched only for the two lists that check authorization.
    if (which != kDefault) store = healthKitAPI()->healthStore();
    std::vector<SyncRequest> out;
    // fields() first takes in what another program wrote, so the lists follow the settings file as
    // it is now.
    for (const auto& [name, record] : fields()) {
        if (!record || !record->enabled()) continue;
        FitbitTimeSeriesType type = record->getFitType();
        // A record with kind -1 has no Fitbit kind to fetch and yields no request.
        if (type == -1) continue;
        if (which != kDefault) {
            auto healthType = platform::health::ObjectType::forIdentifier(record->getHealthType());
            bool allowed = healthType && store &&
                           store->authorizationStatusForType(*healthType) ==
                               platform::health::AuthorizationStatus::SharingAuthorized;
            // A field whose type is unknown, or checked without a store, counts as not allowed, so
            // it lands in the restricted list rather than the allowed one.
            if (allowed != (which == kAllowed)) continue;
        }
        SyncRequest request;
        request.setType(type);
        // Each field starts from its own last sync; the end is left unset, so the request runs up
        // to the moment it runs.
        request.setStartDate(getSyncIntervalFromDate(record->lastSyncDate()));
        out.push_back(request);
    }
    return out;
}

std::vector<SyncRequest> SyncManager::theDefaultRequests() const { return requests(kDefault); }
std::vector<SyncRequest> SyncManager::allowedRequests() const { return requests(kAllowed); }
std::vector<SyncRequest> SyncManager::restrictionedRequests() const { return requests(kRestricted); }

bool SyncManager::shouldSyncInBackground() const {
    platform::log("%s", "-[SyncManager shouldSyncInBackground]");
    ApplicationState state = ApplicationState::Active;
    {
        std::function<ApplicationState()> provider;
        {
            std::lock_guard lock(stateMutex_);
            provider = applicationStateProvider_;
        }
        if (provider) state = provider();
    }
    // Without a provider the state stays Active, so no background sync ever passes this gate.
    if (state != ApplicationState::Background) {
        platform::log("App is in foreground or transitioning, skipping background sync");
        return false;
    }
    if (!Sync(&store_).isAutoSynchronized()) {
        platform::log("Can't sync. Auto sync not enabled.");
        return false;
    }
    auto last = lastSynced();
    if (!last) {
        platform::log("Can't sync. No initial sync.");
        return false;
    }
    if (syncing()) {
        platform::log("Can't sync. Currently syncing.");
        return false;
    }
    platform::Date now = platform::Clock::now();
    platform::log("Now %@ Last Synced %@", now, *last);
    double diff = now.timeIntervalSinceDate(*last);
    // A negative or non-finite gap (a clock set back) counts as zero seconds and never passes the
    // gate below.
    unsigned long seconds = (diff > 0 && std::isfinite(diff)) ? static_cast<unsigned long>(diff) : 0;
    platform::log("Seconds since last sync %lu BACKGROUND_SYNC_INTERVAL %i", seconds, kBackgroundSyncInterval);
    // Strictly greater: 3601 seconds since the last sync passes, exactly 3600 does not.
    return seconds > static_cast<unsigned long>(kBackgroundSyncInterval);
}

void SyncManager::setupWithCompletion(std::function<void(bool, platform::ErrorRef)> completion) {
    platform::log("%s", "-[SyncManager setupWithCompletion:]");
    // A sign-in that is there but could not be read now is no signed-out person: say why.
    // A keychain that cannot be used at all is told as such by whoever reports the sign-in.
    platform::ErrorRef unreadable;
    // Reading the credential also drops a profile that belongs to another account before the check
    // below.
    auto credential = currentCredential(&unreadable);
    if (!credential) {
        platform::log("Credential is nil");
        // The error is null for a signed-out person and set only when the sign-in exists but could
        // not be read.
        completion(false, unreadable);
        return;
    }
    if (fitbitUser()) {
        // Both early exits call the completion before setup returns; otherwise it comes from the
        // profile fetch's callback.
        completion(true, nullptr);
        return;
    }
    auto self = shared_from_this();
    // Captured at the start of the fetch, so the profile is tagged with the token it was loaded
    // with even if the sign-in changes meanwhile.
    std::string token = credential->accessToken();
    FitbitApiHelper::getFitBitUserProfile(
        credential, [self, token, completion](std::shared_ptr<FitbitApiGetUserProfileResponse> response,
                                              platform::ErrorRef error) {
            std::shared_ptr<FitbitUser> user = response ? response->user() : nullptr;
            if (error) {
                platform::log("Failed: %@", describeUser(user));
                self->setFitbitUser(nullptr);
                completion(false, error);
                return;
            }
            platform::log("Success: %@", describeUser(user));
            {
                // Set directly rather than through setFitbitUser, which would read the keychain
                // again and tag the profile with whatever token is stored by then.
                std::lock_guard lock(self->stateMutex_);
                self->fitbitUser_ = user;
                self->fitbitUserToken_ = user ? token : std::string();
            }
            completion(true, nullptr);
        });
}

} // namespace derazidiro
