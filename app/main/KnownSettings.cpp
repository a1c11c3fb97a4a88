/*
 * Declares every setting key the app recognises, with the kind of value each takes, and turns a
 * check of the settings file against that list into printable warnings. knownSettings builds the
 * list once and hands out the same vector on every call. settingsWarnings passes it to
 * platform::Config::checkFile and prefixes each message with warning:. Most keys are named
 * constants from the headers included above; a few are written as literals.
 */
#include "app/main/KnownSettings.h"

#include "analytics/MixPanelBridge.h"
#include "app/attribution/AppleSearchAdsAttribution.h"
#include "app/cloud/CloudSettings.h"
#include "app/delegate/AppDelegate.h"
#include "app/fields/lmrFieldsViewController.h"
#include "app/help/HelpLinks.h"
#include "app/log/lmrLogViewController.h"
#include "app/main/BackgroundFetchCommand.h"
#include "app/settings/lmrSettingsTableViewController.h"
#include "app/signin/SignIn.h"
#include "app/tracking/Tracker.h"
#include "core/FitbitApiHelper.h"
#include "platform/services/AppAnalytics.h"
#include "platform/services/AttributionToken.h"
#include "platform/services/CloudTables.h"
#include "platform/services/DeviceInfo.h"
#include "platform/services/InstallAttribution.h"
#include "platform/services/LocationManager.h"
#include "platform/services/MobileAds.h"
#include "platform/services/ProductAnalytics.h"
#include "platform/services/RemoteConfig.h"
#include "platform/services/TrackingHits.h"
#include "platform/ui/Application.h"
#include "platform/ui/ViewController.h"
#include "VadururUI/support/SupportForm.h"

namespace derazidiro {

namespace {
using Kind = platform::SettingRule::Kind;
// These are the schemes accepted for web endpoints. Most url rules use this list, while the remote
// config URL also accepts file and the mail server takes smtp or smtps.
const std::vector<std::string> kWeb{"https", "http"};
// These are the location authorization answers; the authorization and answer settings share this
// one set of choices.
const std::vector<std::string> kLocationStatuses{"always", "whenInUse", "denied", "restricted", "notDetermined"};
} // namespace

const std::vector<platform::SettingRule>& knownSettings() {
    // Going by the entries, each rule is a key, a kind and a list whose meaning follows the kind:
    // URL schemes for url, the allowed answers for choice, and empty for text, onOff, wholeNumber
    // and seconds. The function-local static is built on the first call, with initialization that
    // C++ makes thread-safe. The returned reference stays valid until the program ends.
    static const std::vector<platform::SettingRule> rules{
        {FitbitApiHelper::kApiBaseKey, Kind::url, kWeb},
        {FitbitApiHelper::kRequestTimeoutKey, Kind::wholeNumber, {}},
        {FitbitApiHelper::kAuthorizationPageKey, Kind::url, kWeb},
        {kFitbitClientIdKey, Kind::text, {}},
        {"health.authorization", Kind::choice, {"allow", "deny"}},
        {platform::services::kRemoteConfigURLSetting, Kind::url, {"https", "http", "file"}},
        {platform::ui::kBrowserLoadsPagesKey, Kind::onOff, {}},
        {"installed_apps", Kind::text, {}},
        {platform::ui::kBackgroundFetchIntervalSetting, Kind::wholeNumber, {}},
        {kFetchTimeoutSetting, Kind::wholeNumber, {}},
        {platform::services::kLocationAuthorizationSetting, Kind::choice, kLocationStatuses},
        {platform::services::kLocationAnswerSetting, Kind::choice, kLocationStatuses},
        {platform::services::kDeviceModelSetting, Kind::text, {}},
        {platform::services::kDeviceSystemVersionSetting, Kind::text, {}},
        {kStoreIdentifierSetting, Kind::text, {}},
        {platform::services::kTrackingEndpointSetting, Kind::url, kWeb},
        {kAttributionEndpointSetting, Kind::url, kWeb},
        {platform::services::kAttributionTokenSetting, Kind::text, {}},
        {kAttributionDevKeySetting, Kind::text, {}},
        {platform::services::kConversionDataSetting, Kind::text, {}},
        {kAppOpenAdUnitSetting, Kind::text, {}},
        {platform::services::kAdsStartDelaySetting, Kind::seconds, {}},
        {platform::services::kAdsAppOpenDelaySetting, Kind::seconds, {}},
        {platform::services::kAdsAppOpenOutcomeSetting, Kind::choice, {"loaded", "failed"}},
        {kMixPanelTokenSetting, Kind::text, {}},
        {platform::services::kAnalyticsEndpointSetting, Kind::url, kWeb},
        {platform::services::kAppAnalyticsEndpointSetting, Kind::url, kWeb},
        {platform::services::kCognitoEndpointSetting, Kind::url, kWeb},
        {kIdentityPoolIdSetting, Kind::text, {}},
        {platform::services::kDynamoDBEndpointSetting, Kind::url, kWeb},
        {kProfilePublicKeySetting, Kind::text, {}},
        {"mail.server", Kind::url, {"smtp", "smtps"}},
        {"mail.from", Kind::text, {}},
        {"mail.username", Kind::text, {}},
        {"mail.password", Kind::text, {}},
        {kSupportMailboxSetting, Kind::text, {}},
        {kHelpdeskHostSetting, Kind::text, {}},
        {kFitbitSetupURLSetting, Kind::url, kWeb},
        {helplinks::kHelpCentreKey, Kind::url, kWeb},
        {helplinks::kFaqKey, Kind::url, kWeb},
        {helplinks::kIncompleteSyncKey, Kind::url, kWeb},
        {helplinks::kSupportRequestKey, Kind::url, kWeb},
        {helplinks::kPermissionsVideoKey, Kind::url, kWeb},
        {kReviewURLSetting, Kind::text, {}},
        {kShareURLSetting, Kind::text, {}},
        {"moreApps.#.name", Kind::text, {}},
        {"moreApps.#.id", Kind::text, {}},
        {"moreApps.#.url", Kind::text, {}},
    };
    return rules;
}

std::vector<std::string> settingsWarnings() {
    std::vector<std::string> lines;
    // Messages keep checkFile's own order, one line each. An empty result means there is nothing
    // to print.
    for (auto& warning : platform::Config::checkFile(knownSettings())) lines.push_back("warning: " + warning);
    return lines;
}

} // namespace derazidiro
