#pragma once
// The only code that talks to the Fitbit Web API. Every operation builds one GET request with
// a new HTTP client, authorises it from the OAuth credential, logs it, sends it, decodes the
// answer into the Fitbit records and completes exactly once, on the main queue, with
// (record, none), (none, decoding error) or (none, request error).
//
// The Web API base is the setting "fitbit.api.base" (default https://api.fitbit.com); a
// request's overall deadline is "fitbit.api.timeout" (seconds, default 300). Dates
// reach URLs as Gregorian "yyyy-MM-dd" days in the device's time zone. Safe forms: a request
// whose required date is none, whose resource path is empty, or whose next-page link leaves
// the configured base (scheme, host and port) completes with a local error and sends nothing;
// Authorization values never reach the log.
#include "core/FitbitActivityRecords.h"
#include "core/FitbitRecords.h"
#include "core/FitbitSleepRecords.h"
#include "core/FitbitTimeSeriesType.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/net/OAuthCredential.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace derazidiro {

using OAuthCredentialRef = std::shared_ptr<const platform::net::OAuthCredential>;
template <class R> using FitbitCompletion = std::function<void(std::shared_ptr<R> record, platform::ErrorRef error)>;

class FitbitApiHelper {
public:
    static constexpr const char* kApiBaseKey = "fitbit.api.base";
    static constexpr const char* kDefaultApiBase = "https://api.fitbit.com";
    static constexpr const char* kAuthorizationPageKey = "fitbit.authorize.url";
    static constexpr const char* kDefaultAuthorizationPage = "https://www.fitbit.com/oauth2/authorize";
    // Seconds a whole Web API request may take, beside the client's connect and stall
    // time-outs; past it the request fails with "NSURLErrorDomain" -1001.
    static constexpr const char* kRequestTimeoutKey = "fitbit.api.timeout";
    static constexpr long kDefaultRequestTimeout = 300;

    static constexpr const char* kErrorDomain = "FitbitApiHelperErrorDomain";
    static constexpr long kErrorMissingDate = 1;
    static constexpr long kErrorNoResourcePath = 2;
    static constexpr long kErrorForeignNextPage = 3; // also: no next page at all

    // The configured Web API base, without a trailing "/".
    static std::string apiBase();

    static void getFitBitUserProfile(const OAuthCredentialRef& credential,
                                     FitbitCompletion<FitbitApiGetUserProfileResponse> completion);
    static void getFitbitTimeSeriesWithCredential(const OAuthCredentialRef& credential, FitbitTimeSeriesType type,
                                                  std::optional<platform::Date> baseDate,
                                                  std::optional<platform::Date> endDate,
                                                  FitbitCompletion<FitbitApiGetTimeSeriesResponse> completion);
    static void getFitbitHeartRateTimeSeriesWithCredential(
        const OAuthCredentialRef& credential, std::optional<platform::Date> baseDate,
        std::optional<platform::Date> endDate, FitbitCompletion<FitbitApiGetHeartRateTimeSeriesResponse> completion);
    static void getFitbitSleepLogListWithCredential(const OAuthCredentialRef& credential,
                                                    std::optional<platform::Date> beforeDate,
                                                    std::optional<platform::Date> afterDate, std::int64_t limit,
                                                    std::int64_t offset,
                                                    FitbitCompletion<FitbitApiGetSleepLogListResponse> completion);
    // Requests the sleep list's `next` exactly as given, when it lies on the configured base.
    static void getFitbitSleepLogListPaginationWithCredential(
        const OAuthCredentialRef& credential, const std::shared_ptr<const FitbitApiSleepPagination>& paginationObj,
        FitbitCompletion<FitbitApiGetSleepLogListResponse> completion);
    static void getFitbitFatLogWithCredential(const OAuthCredentialRef& credential, FitbitTimeSeriesType type,
                                              std::optional<platform::Date> baseDate,
                                              std::optional<platform::Date> endDate,
                                              FitbitCompletion<FitbitApiGetFatLogResponse> completion);
    static void getFitbitWeightLogWithCredential(const OAuthCredentialRef& credential, FitbitTimeSeriesType type,
                                                 std::optional<platform::Date> baseDate,
                                                 std::optional<platform::Date> endDate,
                                                 FitbitCompletion<FitbitApiGetWeightLogResponse> completion);
    // With an end date: the activities before the end's day, newest first. Without one: the
    // activities from the base's day on, oldest first (the Web API pairs afterDate with asc).
    static void getFitbitActivitiesWithCredential(const OAuthCredentialRef& credential, FitbitTimeSeriesType type,
                                                  std::optional<platform::Date> baseDate,
                                                  std::optional<platform::Date> endDate,
                                                  FitbitCompletion<FitbitApiGetActivitiesResponse> completion);
    // Requests the pagination's `next` exactly as given, when it lies on the configured base.
    static void getFitbitActivitiesPaginationWithCredential(
        const OAuthCredentialRef& credential, const std::shared_ptr<const FitbitActivityPagination>& paginationObj,
        FitbitCompletion<FitbitApiGetActivitiesResponse> completion);

    // "<base>/1/user/-/<path>/date/<base day>/<end day>.json"; logs the URL.
    static std::string getUrlForResourcePath(const std::string& resourcePath, platform::Date baseDate,
                                             platform::Date endDate);
    static std::shared_ptr<FitbitApiTimeSeriesMeta> getMetaForFitbitTimeSeriesType(FitbitTimeSeriesType type);
};

} // namespace derazidiro
