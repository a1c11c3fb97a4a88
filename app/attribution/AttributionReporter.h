#pragma once
// What the app does with attribution outcomes: the search-ads lookup's delegate (a positive
// answer becomes the search-ads tracking hit; a failure an app-analytics event) and the
// install-attribution service's conversion-data callbacks.
// Messages arrive on the main thread; the hit is sent in the background. The hooks are set
// once, before the reporter is handed out.
#include "app/attribution/AppleSearchAdsAttribution.h"
#include "platform/foundation/Value.h"

#include <functional>
#include <map>
#include <string>

namespace derazidiro {

inline constexpr const char* kAttributionSucceededFormat = "Attribution succeeded: %@";
inline constexpr const char* kAttributionFailedFormat = "Attribution failed: %@";
inline constexpr const char* kAttributionRetryingFormat = "Retrying attribution (attempt %ld) after status code: %ld";
inline constexpr const char* kAttributionErrorEvent = "ASAAttributionError";
inline constexpr const char* kErrorMessageParameter = "errorMessage";

// Conversion data of the install-attribution service.
inline constexpr const char* kInstallStatusKey = "af_status";
inline constexpr const char* kMediaSourceKey = "media_source";
inline constexpr const char* kCampaignKey = "campaign";
inline constexpr const char* kNonOrganicStatus = "Non-organic";
inline constexpr const char* kOrganicStatus = "Organic";
inline constexpr const char* kAdActionMediaSource = "adaction_int";
inline constexpr const char* kAdActionConversionEvent = "adActionConversion";
inline constexpr const char* kCampaignParameter = "campaign";
inline constexpr const char* kNonOrganicFormat = "This is a non-organic install. Media source: %@  Campaign: %@";
inline constexpr const char* kOrganicLog = "This is an organic install.";
inline constexpr const char* kConversionFailedFormat = "Conversion data failed: %@";

class AttributionReporter : public AppleSearchAdsAttributionDelegate {
public:
    using EventLogger = std::function<void(const std::string& event, const std::map<std::string, std::string>& parameters)>;

    std::function<std::string()> installId;   // the install id (getDizaderId)
    std::function<std::string()> appVersion;  // appVersionBuildString
    EventLogger logEvent;                     // the app-analytics service
    // Tests: runs when a search-ads hit has been answered or failed.
    std::function<void(platform::ErrorRef)> hitSent;

    void appleSearchAdsAttributionDidSucceedWithData(const nlohmann::json& data, const std::string& token) override;
    void appleSearchAdsAttributionDidFailWithError(const platform::ErrorRef& error) override;
    void appleSearchAdsAttributionRetrying(long attempt, long statusCode) override;

    void onConversionDataSuccess(const platform::Dictionary& conversionData);
    void onConversionDataFail(const platform::ErrorRef& error);
};

} // namespace derazidiro
