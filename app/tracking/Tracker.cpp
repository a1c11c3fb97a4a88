/*
 * Builds tracking-hit URLs and sends them. Each builder fills a fixed query template from
 * Tracker.h with values passed through encodeQueryValue, then hitURL prefixes the endpoint and
 * "/hit". send checks that the URL parses with an http or https scheme and a host before handing
 * it to TrackingHits. A URL that fails this check is logged, and `done` receives a bad-URL error
 * at once.
 */
#include "app/tracking/Tracker.h"

#include "platform/foundation/Environment.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "platform/services/TrackingHits.h"

#include <algorithm>
#include <cctype>

namespace derazidiro {

namespace {

// The URL-query characters that may stand unencoded, less "+&=?".
constexpr const char* kQueryKeep = "!$'()*,;:@/";

// The query templates all begin with "?", so this is the endpoint, then "/hit", then the query.
std::string hitURL(const std::string& query) {
    return platform::services::TrackingHits::endpoint() + kHitPath + query;
}

// Short name so the builders below read as one encoded value per template placeholder.
std::string e(const std::string& value) { return Tracker::encodeQueryValue(value); }

} // namespace

// The configured "app.store_id" setting, or kDefaultStoreIdentifier when it is not set.
std::string Tracker::storeIdentifier() { return platform::Config::get(kStoreIdentifierSetting, kDefaultStoreIdentifier); }

// Characters outside the query-allowed set, and "+&=?", are percent-encoded, so a value such as
// "a&b=c" cannot start a new parameter.
std::string Tracker::encodeQueryValue(const std::string& value) { return platform::URL::percentEncode(value, kQueryKeep); }

std::string Tracker::launchHitURL(const std::string& installId) {
    return hitURL(platform::stringWithFormat(kLaunchHitQuery, e(storeIdentifier()), e(installId)));
}

std::string Tracker::firstLaunchHitURL(const std::string& installId) {
    // The literal "false" has nothing to encode and goes in unchanged.
    return hitURL(platform::stringWithFormat(kFirstLaunchHitQuery, e(storeIdentifier()), e(installId),
                                             e(kSendConversionResponse)));
}

std::string Tracker::eventHitURL(const std::string& eventName, const std::string& installId) {
    // The fourth placeholder receives an empty string, so the query ends in a bare "&".
    return hitURL(platform::stringWithFormat(kEventHitQuery, e(eventName), e(storeIdentifier()), e(installId),
                                             std::string()));
}

std::string Tracker::searchAdsHitURL(const SearchAdsHitFields& f, const std::string& installId) {
    // Works on a copy so the caller's fields stay as given. The unsigned char cast keeps
    // std::toupper defined for bytes above 127.
    std::optional<std::string> claim = f.claimType;
    if (claim)
        std::transform(claim->begin(), claim->end(), claim->begin(), [](unsigned char c) { return std::toupper(c); });
    // For example, a claim type of "click" gives "APPLE_SEARCH_ADS_TRACKING_CLICK".
    const auto hitType = platform::stringWithFormat(kSearchAdsHitTypeFormat, kSearchAdsHitTypePrefix, claim);
    // The hit type is encoded too, like every other value in the template.
    return hitURL(platform::stringWithFormat(kSearchAdsHitQuery, e(hitType), e(storeIdentifier()), e(installId),
                                             e(f.campaignId), e(f.adGroupId), e(f.keywordId), e(f.adId),
                                             e(f.countryOrRegion), e(f.token), e(f.appVersion)));
}

void Tracker::send(const std::string& url, const char* failureFormat, std::function<void(platform::ErrorRef)> done) {
    auto parsed = platform::URL::parse(url);
    // Rejects anything that does not parse, a scheme other than http or https, and an empty host.
    if (!parsed || (parsed->scheme() != "https" && parsed->scheme() != "http") || parsed->host().empty()) {
        platform::log("%@", kHitNotFormed);
        if (done) done(platform::makeError(platform::urlerror::kDomain, platform::urlerror::kBadURL, kHitNotFormed));
        return;
    }
    // Copied into a std::string so the callback owns the text even after the caller's pointer is
    // gone.
    std::string format = failureFormat;
    // Runs when the send finishes: logs the failure format with the error's description on error,
    // then passes the error, or none, to `done`.
    platform::services::TrackingHits::send(url, [format, done](platform::ErrorRef error) {
        if (error) platform::log(format, error->description());
        if (done) done(error);
    });
}

} // namespace derazidiro
