/*
 * Turns failed HTTP responses and failed sync results into stopped run states, each with a message
 * and an optional help link, and logs the case chosen.
 */
#include "app/home/SyncFailureMessages.h"

#include "core/FitbitTimeSeriesType.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/health/HealthStore.h"

namespace derazidiro {

namespace {
// Codes the Health store gives, matched in any domain: nothing else that reaches the
// sync's failure handling uses them.
constexpr long kHealthAuthorizationDenied = 4;
// Both codes are checked without a domain, so displayResult looks for a store failure reason
// before them.
constexpr long kHealthDatabaseInaccessible = 6;

// Strips spaces and tabs at both ends only; an all-blank text becomes empty.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    // For "  ab " first is 2 and last is 3, so 3 - 2 + 1 = 2 characters are kept.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}
} // namespace

// Either the trimmed gateway header or status 429 is enough; with no header the status alone
// decides.
bool isRateLimited(const platform::HttpResponse& response) {
    auto header = response.valueForHeader(syncmessages::kGatewayErrorHeader);
    return (header && trimmed(*header) == syncmessages::kAboveRateLimit) || response.statusCode == 429;
}

// Rate limiting is tested before the status switch, so a 429 never reaches the generic message.
ResponseStateRef parseValue(const platform::HttpResponse& response, bool newTooManyRequest) {
    using namespace syncmessages;
    if (isRateLimited(response)) {
        auto header = response.valueForHeader(kGatewayErrorHeader);
        // A 429 without the header logs "(null)".
        platform::log("x-gateway-error %@", header ? *header : std::string("(null)"));
        // newTooManyRequest only picks the message; both variants carry the incomplete-sync link.
        return ResponseState::stopped(newTooManyRequest ? kPartialSyncCompleted : kTooManyRequestsTapForResolution,
                                      helplinks::incompleteSync());
    }
    // These three stops carry no help link, so the screen keeps the link it already shows.
    switch (response.statusCode) {
    case 504: platform::log("Gateway timeout"); return ResponseState::stopped(kGatewayTimeout, std::nullopt);
    case 401: platform::log("Auth token expired"); return ResponseState::stopped(kPleaseLogout, std::nullopt);
    case 403: platform::log("No access to fitbit field"); return ResponseState::stopped(kFieldAccessRequired, std::nullopt);
    default: break;
    }
    // Any other status is written into the unknown-error message and paired with the FAQ link.
    std::string message = platform::stringWithFormat(kUnknownErrorFormat, response.statusCode);
    platform::log("%@", message);
    return ResponseState::stopped(message, helplinks::faq());
}

// Gives a message only when the error carries a string under the store failure reason key.
std::optional<std::string> storeFailureMessage(const platform::ErrorRef& error) {
    if (!error) return std::nullopt;
    auto it = error->userInfo().find(platform::kStoreFailureReasonKey);
    const std::string* reason = it == error->userInfo().end() ? nullptr : it->second.get<std::string>();
    if (!reason) return std::nullopt;
    // Health store errors get the Health wording; any other domain gets the settings-not-saved
    // wording.
    if (error->domain() == platform::health::kErrorDomain)
        return platform::stringWithFormat(syncmessages::kHealthStoreFailedFormat, *reason);
    return platform::stringWithFormat(syncmessages::kSettingsNotSavedFormat, *reason);
}

// The kinds are listed through shownFieldNames inside the refused-data text.
std::string refusedDataMessage(const std::set<FitbitTimeSeriesType>& kinds) {
    return platform::stringWithFormat(syncmessages::kRefusedDataFormat, shownFieldNames(kinds));
}

// The checks run in a fixed order and the first match wins, so a store failure reason beats the
// code checks.
ResponseStateRef displayResult(const SyncResult& result) {
    using namespace syncmessages;
    const auto& error = result.error();
    // A null error yields code 0 and an empty domain, which skips both code checks.
    const long code = error ? error->code() : 0;
    const std::string domain = error ? error->domain() : std::string();
    if (auto message = storeFailureMessage(error)) {
        platform::log("Store failure: %@", error->localizedDescription());
        return ResponseState::stopped(*message, helplinks::supportRequest());
    }
    if (error && code == kHealthAuthorizationDenied) {
        platform::log("Apple Health field auth error");
        return ResponseState::stopped(kPleaseAuthorize, helplinks::permissionsVideo());
    }
    if (error && code == kHealthDatabaseInaccessible) {
        platform::log("Protected health data is inaccessible.");
        return ResponseState::stopped(kPhoneLocked, helplinks::supportRequest());
    }
    // Connection errors put their code in the message and carry no help link.
    if (domain == platform::urlerror::kDomain) {
        platform::log("Connection Issue %li", code);
        return ResponseState::stopped(platform::stringWithFormat(kCheckInternetFormat, code), std::nullopt);
    }
    // The fallback names the result's series type and logs the raw domain and code.
    std::string message = platform::stringWithFormat(kContactSupportFormat, fitbitTimeSeriesTypeName(result.type()));
    platform::log("%@", message);
    platform::log("Unknown error domain:  %@ code: %li", domain, code);
    return ResponseState::stopped(message, helplinks::supportRequest());
}

} // namespace derazidiro
