#pragma once
// What a failed window of the manual sync becomes: the stopped state with its message and
// help link, by HTTP status (parseValue) or by the error's domain and code (displayResult).
// The texts are the input of the shell's message-to-error-kind mapping: keep them verbatim.
//
// Pure but for log lines; any thread.
#include "app/help/HelpLinks.h"
#include "app/home/ResponseState.h"
#include "core/SyncRequest.h"
#include "platform/foundation/Error.h"

#include <optional>
#include <set>
#include <string>

namespace derazidiro {

namespace syncmessages {
inline constexpr const char* kPartialSyncCompleted = "Partial Sync Completed";
inline constexpr const char* kTooManyRequestsTapForResolution = "Too many requests. Tap for resolution.";
inline constexpr const char* kTooManyRequests = "Too many requests";
inline constexpr const char* kGatewayTimeout = "Gateway timeout. Try again.";
inline constexpr const char* kPleaseLogout = "Please logout. Login again.";
inline constexpr const char* kFieldAccessRequired = "Fitbit field access required.";
inline constexpr const char* kUnknownErrorFormat = "Unknown error %li. Tap for FAQ.";
inline constexpr const char* kPleaseAuthorize = "Please authorize. Tap for more info.";
inline constexpr const char* kPhoneLocked =
    "Your phone was locked during syncing. Sync again and wait for syncing to complete before locking your phone.";
inline constexpr const char* kCheckInternetFormat = "Issue. Check your internet connection. %li";
inline constexpr const char* kContactSupportFormat = "Issue. Tap to contact support. Try disabling %@ and syncing again";
inline constexpr const char* kProfileFailed = "Error getting Fitbit profile.  Cannot sync.";
// Why, in brackets after kProfileFailed, when there is no sign-in at all.
inline constexpr const char* kNotSignedIn = "not signed in to Fitbit; tap Log In";
inline constexpr const char* kSyncErrorTapForInfo = "Sync error. Tap for more info.";
inline constexpr const char* kTryAgainFormat = "Try Again @ %@";
inline constexpr const char* kPartialDataSynced = "Partial data synced!";
inline constexpr const char* kLearnMore = "Learn More";
inline constexpr const char* kFieldsDisabled = "Fields Disabled";
// A store of the app's own failed: its reason, never a refusal or a field's fault.
inline constexpr const char* kHealthStoreFailedFormat = "The Health store cannot be used: %@. Cannot sync.";
inline constexpr const char* kSettingsNotSavedFormat = "The sync settings cannot be saved: %@. Cannot sync.";
// Data a run read but could not use (a value no day can have, a night that cannot be): the
// fields it belonged to, and where to read why. Shown beside the run's own end.
inline constexpr const char* kRefusedDataFormat = "Some data could not be used and was left out: %@. The Log tab says why.";

inline constexpr const char* kGatewayErrorHeader = "x-gateway-error";
inline constexpr const char* kAboveRateLimit = "ABOVE_RATE_LIMIT";
} // namespace syncmessages

// The response's "x-gateway-error" names the rate limit (blanks around the value, which
// HTTP does not count as part of it, are ignored; the letters' case counts), or the status
// is 429.
bool isRateLimited(const platform::HttpResponse& response);

// A failed request's HTTP answer: rate limit, 504, 401, 403, anything else.
ResponseStateRef parseValue(const platform::HttpResponse& response, bool newTooManyRequest);
// A failure without HTTP answer: a store of the app's own that failed (its reason), Health
// codes 4 and 6 (any domain), the network, the rest.
ResponseStateRef displayResult(const SyncResult& result);

// What a person reads when the error is a failure of the Health store's file or of the
// settings file (the error carries the store's reason); none for any other error.
std::optional<std::string> storeFailureMessage(const platform::ErrorRef& error);

// The home screen's sentence on refused data, naming every field of the kinds.
std::string refusedDataMessage(const std::set<FitbitTimeSeriesType>& kinds);

} // namespace derazidiro
