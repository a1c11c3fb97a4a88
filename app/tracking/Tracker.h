#pragma once
// Tracking hits to the maker's tracking endpoint (setting "tracking.endpoint"): path "/hit"
// and a query in a fixed form. Every value placed in a query is percent-encoded (the
// query-allowed characters less "+&=?" stay), so the fixed names come out unchanged and no
// value can add a parameter. A hit whose URL cannot be formed is logged and not sent.
// Hits are fire-and-forget: nothing waits, nothing is retried; a failure is one log line.
// Thread-safe; the sends return at once.
#include "platform/foundation/Error.h"

#include <functional>
#include <optional>
#include <string>

namespace derazidiro {

// The app's store identifier: a setting whose default is the built-in value.
inline constexpr const char* kStoreIdentifierSetting = "app.store_id";
inline constexpr const char* kDefaultStoreIdentifier = "1442027188";

inline constexpr const char* kHitPath = "/hit";
inline constexpr const char* kLaunchHitQuery = "?hitType=APP_LAUNCH&appName=%@&dizader_track_id=%@";
inline constexpr const char* kFirstLaunchHitQuery =
    "?hitType=APP_FIRST_LAUNCH&appName=%@&dizader_track_id=%@&sendConversionResponse=%@";
inline constexpr const char* kSendConversionResponse = "false";
inline constexpr const char* kEventHitQuery = "?hitType=%@&appName=%@&dizader_track_id=%@&%@";
inline constexpr const char* kSearchAdsHitQuery =
    "?hitType=%@&appName=%@&dizader_track_id=%@&campaign_id=%@&adgroup_id=%@&keyword_id=%@&creative=%@&location=%@"
    "&asa_attribution_token=%@&app_version=%@";
inline constexpr const char* kSearchAdsHitTypeFormat = "%@_%@";
inline constexpr const char* kSearchAdsHitTypePrefix = "APPLE_SEARCH_ADS_TRACKING";
inline constexpr const char* kLaunchHitFailedFormat = "Error LAUNCH from tracker %@";
inline constexpr const char* kHitFailedFormat = "Error from tracker %@";
inline constexpr const char* kHitNotFormed = "Tracking hit not sent: its URL cannot be formed";

// The answer's fields the search-ads hit carries, each as text ("(null)" when absent).
struct SearchAdsHitFields {
    std::optional<std::string> claimType; // upper-cased into the hit type; none: "(null)"
    std::string campaignId, adGroupId, keywordId, adId, countryOrRegion;
    std::string token;
    std::string appVersion;
};

class Tracker {
public:
    // The app's store identifier (the setting start-up also hands the install attribution).
    static std::string storeIdentifier();
    // A value as it goes into a hit's query.
    static std::string encodeQueryValue(const std::string& value);

    // The full URLs (endpoint, "/hit", query).
    static std::string launchHitURL(const std::string& installId);
    static std::string firstLaunchHitURL(const std::string& installId);
    static std::string eventHitURL(const std::string& eventName, const std::string& installId);
    static std::string searchAdsHitURL(const SearchAdsHitFields& fields, const std::string& installId);

    // Sends the hit; on failure logs `failureFormat` with the error's description. `done`
    // (tests) runs once the hit has been answered, failed or been refused.
    static void send(const std::string& url, const char* failureFormat,
                     std::function<void(platform::ErrorRef)> done = {});
};

} // namespace derazidiro
