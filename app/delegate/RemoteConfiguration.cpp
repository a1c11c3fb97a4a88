// Remote configuration: the in-app defaults, the one fetch of each launch and the readers.
#include "app/delegate/AppDelegate.h"

#include "LMRError/ErrorJSONParser.h"
#include "analytics/MixPanelBridge.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Log.h"
#include "platform/services/AppAnalytics.h"
#include "platform/services/RemoteConfig.h"

namespace derazidiro {

namespace {
// Each format string below takes one argument, supplied at its log call; the %li pairs with the
// long that errorMessageStyle reads.
constexpr const char* kConfigNotFetched = "Config not fetched";
constexpr const char* kErrorFormat = "Error %@";
constexpr const char* kErrorMessageStyleFormat = "ErrorMessageStyle == %li";
constexpr const char* kLoadingCustomErrors = "errorMessageContent: Loading custom error message content.";
constexpr const char* kCustomErrorsEmpty =
    "errorMessageContent: Custom error message content is empty; using default values.";
constexpr const char* kEventFirstRemoteConfig = "FirstRemoteConfig";
constexpr const char* kProductEventFirstRemoteConfig = "first_remote_config";

// Values the readers get until a fetched configuration is activated, and after a failed fetch.
// Every value is a string that the readers convert, so the setup timeout reads as 5 through
// remoteInteger and the error message content starts empty.
std::map<std::string, std::string> inAppDefaults() {
    return {
        {kRemoteSetupTimeout, "5"},
        {kRemoteShowAppOpenAd, "3"},
        {kRemoteErrorMessageStyle, "0"},
        {kRemoteErrorMessageContent, ""},
        {kRemoteNewTooManyRequest, "1"},
        {kRemoteOnboardingShow, "0"},
        {kRemoteAttPrompt, "0"},
        {kRemoteSkipOnboardingButton, "0"},
        {kRemoteShowSurvey, "0"},
        {kRemoteShowSyncDate, "0"},
        {kRemoteSurveyConfig, kDefaultSurveyConfig},
        {kRemoteShowReviewPromptFBLogin, "0"},
    };
}
} // namespace

void AppDelegate::setRemoteConfig() {
    // Read here and captured by value, so the completion sees the launch state as it was when the
    // fetch began, not whatever the store holds when it ends.
    const bool launchedBefore = platform::DefaultsStore::standard().boolForKey(kHasPreviouslyLaunchedKey);
    auto config = services_.remoteConfig;
    // With no service there is no fetch and no completion, so the ready flag and the error table
    // are left untouched.
    if (!config) return;
    platform::services::RemoteConfigSettings settings = config->configSettings();
    // A zero interval makes every call fetch from the service instead of reusing a cached result.
    settings.minimumFetchInterval = 0;
    config->setConfigSettings(settings);
    // Defaults go in before the fetch starts, so a read during the fetch or after a failed fetch
    // still gets a value.
    config->setDefaults(inAppDefaults());
    // Held weakly so a pending fetch does not keep the delegate alive; if the delegate is gone the
    // result is dropped.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    config->fetchAndActivate([weak, launchedBefore](platform::services::RemoteConfigFetchAndActivateStatus status,
                                                    platform::ErrorRef error) {
        // Any status other than error counts as success.
        if (auto self = weak.lock())
            self->remoteConfigFetchCompleted(status != platform::services::RemoteConfigFetchAndActivateStatus::error,
                                             error, launchedBefore);
    });
}

// Runs on the service's thread: it touches only the atomic flag, the defaults store, the
// analytics services and the error table, each safe from any thread.
void AppDelegate::remoteConfigFetchCompleted(bool success, const platform::ErrorRef& error, bool launchedBefore) {
    if (!success) {
        platform::log(kConfigNotFetched);
        platform::log(kErrorFormat, error ? error->localizedDescription() : std::string("(null)"));
        setGoogleRemoteConfigReady(false);
    } else {
        setGoogleRemoteConfigReady(true);
        auto& defaults = platform::DefaultsStore::standard();
        // The first-config events go out once: only on a first launch, and only while the key is
        // unset; synchronize writes the key before the events are sent.
        if (!launchedBefore && !defaults.boolForKey(kFirstRemoteConfigKey)) {
            defaults.setBool(kFirstRemoteConfigKey, true);
            defaults.synchronize();
            logEvent(kEventFirstRemoteConfig);
            MixPanelManager::shared().trackWithEvent(kProductEventFirstRemoteConfig, {});
        }
    }
    // Runs after success and failure alike, so a failed fetch loads whatever content the service
    // still holds.
    if (auto content = remoteString(kRemoteErrorMessageContent)) {
        platform::log(kLoadingCustomErrors);
        ErrorJSONParser::loadErrorJson(*content);
    } else {
        platform::log(kCustomErrorsEmpty);
    }
}

long AppDelegate::errorMessageStyle() {
    long style = remoteInteger(kRemoteErrorMessageStyle);
    platform::log(kErrorMessageStyleFormat, style);
    return style;
}

long AppDelegate::remoteInteger(const std::string& key) const {
    // Zero when there is no service.
    return services_.remoteConfig ? services_.remoteConfig->configValueForKey(key).integerValue() : 0;
}

bool AppDelegate::remoteBool(const std::string& key) const {
    // False when there is no service, without asking for a value.
    return services_.remoteConfig && services_.remoteConfig->configValueForKey(key).boolValue();
}

std::optional<std::string> AppDelegate::remoteString(const std::string& key) const {
    // With no service the result is empty, which sends the caller down its default path.
    if (!services_.remoteConfig) return std::nullopt;
    return services_.remoteConfig->configValueForKey(key).stringValue();
}

} // namespace derazidiro
