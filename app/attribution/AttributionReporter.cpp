/*
 * Turns the search-ads lookup's delegate messages and the install-attribution service's conversion
 * callbacks into log lines, app-analytics events and a tracking hit. A successful answer that
 * carries attribution is copied into SearchAdsHitFields on the calling thread; the install id is
 * then read and the hit sent on the global queue, with hitSent as its completion. A failed lookup
 * becomes one error event when logEvent is set, a retry only a log line. For conversion data, only
 * a non-organic install whose media source is the ad-action source yields an event.
 */
#include "app/attribution/AttributionReporter.h"

#include "app/tracking/Tracker.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"

namespace derazidiro {

void AttributionReporter::appleSearchAdsAttributionDidSucceedWithData(const nlohmann::json& data,
                                                                      const std::string& token) {
    platform::log(kAttributionSucceededFormat, data.dump());
    // The answer is still logged in full above, but without attribution no hit is built or sent.
    if (!asa_hasAttribution(data)) return;
    SearchAdsHitFields fields;
    // A claim type that is not text has no upper case: the hit type ends in "(null)".
    auto claim = asa_claimType(data);
    if (claim && claim->is_string()) fields.claimType = claim->get<std::string>();
    // asa_text gives "(null)" for an absent or null field, so the hit carries that text, not an
    // empty value.
    fields.campaignId = asa_text(asa_campaignId(data));
    fields.adGroupId = asa_text(asa_adGroupId(data));
    fields.keywordId = asa_text(asa_keywordId(data));
    fields.adId = asa_text(asa_adId(data));
    fields.countryOrRegion = asa_text(asa_countryOrRegion(data));
    fields.token = token;
    // Read here, on the calling thread, so the background block needs only the finished fields; an
    // unset hook leaves the version empty.
    fields.appVersion = appVersion ? appVersion() : std::string();
    // The hooks are copied so the block captures no pointer to the reporter.
    auto idProvider = installId;
    auto done = hitSent;
    // The install id may read the keychain: not on the main thread.
    platform::DispatchQueue::global()->async([fields, idProvider, done] {
        const auto id = idProvider ? idProvider() : std::string();
        Tracker::send(Tracker::searchAdsHitURL(fields, id), kHitFailedFormat, done);
    });
}

void AttributionReporter::appleSearchAdsAttributionDidFailWithError(const platform::ErrorRef& error) {
    platform::log(kAttributionFailedFormat, error);
    // A null error yields an empty message parameter.
    if (logEvent) logEvent(kAttributionErrorEvent, {{kErrorMessageParameter, error ? error->localizedDescription() : ""}});
}

void AttributionReporter::appleSearchAdsAttributionRetrying(long attempt, long statusCode) {
    platform::log(kAttributionRetryingFormat, attempt, statusCode);
}

void AttributionReporter::onConversionDataSuccess(const platform::Dictionary& conversionData) {
    auto value = [&](const char* key) {
        auto it = conversionData.find(key);
        return it == conversionData.end() ? platform::Value() : it->second;
    };
    const auto status = value(kInstallStatusKey);
    // A status that is missing or not text gives a null pointer, matching neither branch, so
    // nothing is logged.
    const auto* statusText = status.get<std::string>();
    if (statusText && *statusText == kNonOrganicStatus) {
        const auto mediaSource = value(kMediaSourceKey);
        const auto campaign = value(kCampaignKey);
        const auto* source = mediaSource.get<std::string>();
        if (source && *source == kAdActionMediaSource && logEvent) {
            // A missing campaign is sent as an empty string, any other value as its description.
            logEvent(kAdActionConversionEvent, {{kCampaignParameter, campaign.isNull() ? "" : campaign.description()}});
        }
        platform::log(kNonOrganicFormat, mediaSource, campaign);
    } else if (statusText && *statusText == kOrganicStatus) {
        platform::log("%@", kOrganicLog);
    }
}

void AttributionReporter::onConversionDataFail(const platform::ErrorRef& error) {
    platform::log(kConversionFailedFormat, error ? error->localizedDescription() : std::string("(null)"));
}

} // namespace derazidiro
