/*
 * Requests the Fitbit Web API: each public method builds an absolute URL under apiBase(), then
 * hands it to perform, which sets the timeout, authorizes with the credential, logs and sends a
 * GET. A success handler decodes the body into a record, in some cases after renaming the series
 * key to "values"; a failure handler passes the error on. A request with a missing date, no
 * resource path, or a next-page link off the base host is refused before sending; its completion
 * still runs later on the main queue with a local error. Pagination methods follow the `next` link
 * of an earlier page only after checking it.
 */
#include "core/FitbitApiHelper.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Time.h"
#include "platform/foundation/URL.h"
#include "platform/json/Mapper.h"
#include "platform/net/HttpClient.h"

#include <algorithm>
#include <cctype>

namespace derazidiro {

namespace {

using platform::ErrorRef;
using platform::net::HttpClient;
using platform::net::OAuthCredentialStore;

// Written verbatim before each time-series URL this file builds, in the "url:" log line.
constexpr const char* kUrlForResourcePathName = "+[FitbitApiHelper getUrlForResourcePath:andBaseDate:andEndDate:]";
constexpr const char* kHeartSeriesKey = "activities-heart";
// The name under which the records read any series.
constexpr const char* kRewrittenSeriesKey = "values";
constexpr const char* kRedacted = "<redacted>";

// Resource paths by kind; kinds without one (11, 12, 24) are absent.
const char* resourcePathFor(FitbitTimeSeriesType type) {
    // Kinds without a path, and any value outside 0-27, give nullptr;
    // getMetaForFitbitTimeSeriesType turns that into an empty meta, which the time-series request
    // refuses.
    switch (type) {
    case 0: return "activities/calories";
    case 1: return "activities/caloriesBMR";
    case 2: return "activities/activityCalories";
    case 3: return "activities/steps";
    case 4: return "activities/distance";
    case 5: return "activities/floors";
    case 6: return "activities/elevation";
    case 7: return "activities/minutesSedentary";
    case 8: return "activities/minutesLightlyActive";
    case 9: return "activities/minutesFairlyActive";
    case 10: return "activities/minutesVeryActive";
    case 13: return "sleep/startTime";
    case 14: return "sleep/timeInBed";
    case 15: return "sleep/minutesAsleep";
    case 16: return "sleep/awakeningsCount";
    case 17: return "sleep/minutesAwake";
    case 18: return "sleep/minutesToFallAsleep";
    case 19: return "sleep/minutesAfterWakeup";
    case 20: return "sleep/efficiency";
    case 21: return "body/bmi";
    case 22: return "body/fat";
    case 23: return "body/weight";
    case 25: return "categories";
    case 26: return "foods/log/caloriesIn";
    case 27: return "foods/log/water";
    default: return nullptr;
    }
}

// The most of a body a log line shows: enough to read an error answer, while a huge answer
// in every failed window would grow the log without bound.
constexpr size_t kLoggedBodyBytes = 4096;
// For a 10000-byte body the line shows the first bytes, at most 4096, then "... (10000 bytes in
// all)".
constexpr const char* kLoggedBodyCut = "%@... (%@ bytes in all)";

// The body as text for log lines: none when absent or not UTF-8, which prints "(null)"; a
// long body is cut (between characters) with a note of its full size.
std::optional<std::string> utf8Text(const std::optional<std::string>& body) {
    // Invalid UTF-8 yields none rather than a damaged string.
    if (!body || !platform::json::isValidUTF8(*body)) return std::nullopt;
    if (body->size() <= kLoggedBodyBytes) return body;
    size_t cut = kLoggedBodyBytes;
    while (cut > 0 && (static_cast<unsigned char>((*body)[cut]) & 0xC0) == 0x80) --cut;
    return platform::stringWithFormat(kLoggedBodyCut, body->substr(0, cut), body->size());
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // An empty pattern is found at every position, so the loop below would never end.
    if (from.empty()) return text;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Moves past the inserted text, so replacing "a" with "aa" does not match its own output
        // again.
        pos += to.size();
    }
    return text;
}

// A fresh formatter per call: the device's zone at this moment; Gregorian with ASCII digits
// (the POSIX locale), both the formatter's defaults.
std::string dayString(platform::Date date) { return platform::DateFormatter("yyyy-MM-dd").stringFromDate(date); }

ErrorRef localError(long code, const std::string& description) {
    return platform::makeError(FitbitApiHelper::kErrorDomain, code, description);
}

template <class R> void completeOnMain(const FitbitCompletion<R>& completion, std::shared_ptr<R> record, ErrorRef error) {
    // Always asynchronous, even when called on the main queue, so a completion never runs inside
    // the call that started the request; a null completion is skipped.
    platform::DispatchQueue::main()->async([completion, record, error] {
        if (completion) completion(record, error);
    });
}

// Refuses a request before anything is sent.
template <class R> void refuse(const FitbitCompletion<R>& completion, ErrorRef error) {
    platform::log("FitbitApiHelper: request not sent: %@", error);
    completeOnMain<R>(completion, nullptr, std::move(error));
}

// The request's header fields for the failure line, with the Authorization value hidden.
platform::Dictionary loggedHeaders(const platform::net::HeaderFields& headers) {
    platform::Dictionary fields;
    for (const auto& [name, value] : headers) {
        std::string lower = name;
        // Header names are compared case-insensitively, so "AUTHORIZATION" is hidden as well.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        fields[name] = platform::Value(lower == "authorization" ? std::string(kRedacted) : value);
    }
    return fields;
}

using SuccessHandler = std::function<void(const std::string& body)>;
using FailureHandler = std::function<void(ErrorRef error)>;

// The common steps of every request. `url` is what the success and failure lines show;
// `loggedGetUrl` what the "GET:" line shows. Both handlers run on the main queue.
void perform(const OAuthCredentialRef& credential, const std::string& url, const platform::QueryItems& parameters,
             const std::string& loggedGetUrl, SuccessHandler onSuccess, FailureHandler onFailure) {
    // Requests name absolute URLs, so the client needs no base.
    auto client = HttpClient::create();
    auto options = client->options();
    // A zero or negative configured timeout falls back to the default; a setting of 0, for
    // example, gives kDefaultRequestTimeout seconds.
    const long deadline =
        platform::Config::getInteger(FitbitApiHelper::kRequestTimeoutKey, FitbitApiHelper::kDefaultRequestTimeout);
    options.requestTimeout = static_cast<double>(deadline > 0 ? deadline : FitbitApiHelper::kDefaultRequestTimeout);
    client->setOptions(options);
    ErrorRef buildError;
    auto request = client->requestWithMethod("GET", url, parameters, &buildError);
    // A request that cannot be built is logged in the same two-line form as a send failure, with
    // no body (printed "(null)") and no headers, then failed on the main queue.
    if (!request) {
        platform::log("GET:%@", loggedGetUrl);
        platform::log("GET:FAILURE:%@:%@\n%@ COMPLETE ERROR: %@", std::optional<std::string>(), url,
                      platform::Value(platform::Dictionary{}), buildError);
        platform::DispatchQueue::main()->async([onFailure, buildError] { onFailure(buildError); });
        return;
    }
    // With no credential, the request goes out without an Authorization header.
    if (credential) OAuthCredentialStore::authorizeRequest(*request, *credential);
    // Only a failure shows them; the line is built then.
    platform::net::HeaderFields headers = request->headers;
    platform::log("GET:%@", loggedGetUrl);
    client->send(std::move(*request), [url, headers = std::move(headers), onSuccess, onFailure](
                                          std::shared_ptr<const platform::HttpResponse>,
                                          std::optional<std::string> body, ErrorRef error) {
        // An absent body on success is passed on as an empty string.
        if (!error) {
            platform::log("GET:SUCCESS:%@", url);
            onSuccess(body.value_or(std::string()));
            return;
        }
        // The error's own body is preferred over the response body when both exist.
        auto text = utf8Text(error->body() ? error->body() : body);
        platform::log("GET:FAILURE:%@:%@\n%@ COMPLETE ERROR: %@", text, url, platform::Value(loggedHeaders(headers)),
                      error);
        onFailure(error);
    });
}

template <class R> FailureHandler failWith(const FitbitCompletion<R>& completion) {
    // The record is always null on failure; a null completion is skipped.
    return [completion](ErrorRef error) {
        if (completion) completion(nullptr, error);
    };
}

template <class R> SuccessHandler decodeBody(const FitbitCompletion<R>& completion) {
    return [completion](const std::string& body) {
        auto result = decodeFitbitRecord<R>(body);
        if (completion) completion(result.record, result.error);
    };
}

// The series arrives under a key named after the resource; the records read it as "values".
// A plain text replacement over the whole body, as the records expect.
template <class R> SuccessHandler decodeRewritten(const FitbitCompletion<R>& completion, const std::string& seriesKey) {
    return [completion, seriesKey](const std::string& body) {
        // The UTF-8 check comes before the rewrite, so a bad body fails in the JSON error domain
        // without being decoded.
        if (!platform::json::isValidUTF8(body)) {
            if (completion)
                completion(nullptr, platform::makeError(platform::json::kErrorDomain, platform::json::kErrorBadJSON,
                                                        "The data couldn't be read because it isn't valid UTF-8."));
            return;
        }
        // Every occurrence of the key text in the body is renamed: "activities-steps" becomes
        // "values".
        auto result = decodeFitbitRecord<R>(replaceAll(body, seriesKey, kRewrittenSeriesKey));
        if (completion) completion(result.record, result.error);
    };
}

std::optional<int> effectivePort(const platform::URL& url) {
    if (url.port()) return url.port();
    if (url.scheme() == "https") return 443;
    if (url.scheme() == "http") return 80;
    return std::nullopt;
}

// The credential goes only to the configured Web API, never to a host an answer names: a
// next-page link must be present and share the base's scheme, host and port. None when it
// may be requested.
ErrorRef nextPageRefusal(const std::optional<std::string>& next, const std::string& listName) {
    // An absent or empty link means the last page, and that is refused like a foreign host.
    if (!next || next->empty())
        return localError(FitbitApiHelper::kErrorForeignNextPage, "The " + listName + " has no next page");
    auto target = platform::URL::parse(*next);
    auto base = platform::URL::parse(FitbitApiHelper::apiBase());
    // A link on the base host but on port 8443, when the base uses https's default 443, is
    // refused; so is any URL that fails to parse.
    if (!target || !base || target->scheme() != base->scheme() || target->host() != base->host() ||
        effectivePort(*target) != effectivePort(*base))
        return localError(FitbitApiHelper::kErrorForeignNextPage, "The next page is not on the Fitbit Web API: " + *next);
    return nullptr;
}

// Decodes a sleep-list page; a body that does not decode is logged with its text.
SuccessHandler decodeSleepList(const FitbitCompletion<FitbitApiGetSleepLogListResponse>& completion) {
    return [completion](const std::string& body) {
        auto result = decodeFitbitRecord<FitbitApiGetSleepLogListResponse>(body);
        // A page that fails to decode is logged, but the completion is still called with the
        // record and the error.
        if (result.error) {
            platform::log("Error parsing FitbitApiGetSleepLogListResponse: %@", result.error);
            platform::log("Error response: %@", utf8Text(body));
        }
        if (completion) completion(result.record, result.error);
    };
}

} // namespace

std::string FitbitApiHelper::apiBase() {
    std::string base = platform::Config::get(kApiBaseKey, kDefaultApiBase);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::shared_ptr<FitbitApiTimeSeriesMeta> FitbitApiHelper::getMetaForFitbitTimeSeriesType(FitbitTimeSeriesType type) {
    const char* path = resourcePathFor(type);
    if (!path) {
        // An unknown kind is logged and gets a default meta, whose empty resource path the callers
        // test.
        platform::log("Activity type not recognized %u", static_cast<std::uint32_t>(type));
        return std::make_shared<FitbitApiTimeSeriesMeta>();
    }
    std::string key = path;
    // The series key is the path with dashes: "activities/steps" gives "activities-steps", which
    // decodeRewritten renames to "values".
    std::replace(key.begin(), key.end(), '/', '-');
    return std::make_shared<FitbitApiTimeSeriesMeta>(path, key);
}

std::string FitbitApiHelper::getUrlForResourcePath(const std::string& resourcePath, platform::Date baseDate,
                                                   platform::Date endDate) {
    // Both days are formatted in the device's current zone, e.g.
    // ".../1/user/-/activities/steps/date/2020-01-01/2020-01-31.json".
    std::string url = apiBase() + platform::stringWithFormat("/1/user/-/%@/date/%@/%@.json", resourcePath,
                                                             dayString(baseDate), dayString(endDate));
    platform::log("%s url:%@", kUrlForResourcePathName, url);
    return url;
}

void FitbitApiHelper::getFitBitUserProfile(const OAuthCredentialRef& credential,
                                           FitbitCompletion<FitbitApiGetUserProfileResponse> completion) {
    const std::string url = apiBase() + "/1/user/-/profile.json";
    perform(credential, url, {}, url,
            [completion](const std::string& body) {
                // The profile body is logged whole, cut to 4096 bytes.
                platform::log("UserProfile = %@", utf8Text(body));
                auto result = decodeFitbitRecord<FitbitApiGetUserProfileResponse>(body);
                if (completion) completion(result.record, result.error);
            },
            failWith(completion));
}

void FitbitApiHelper::getFitbitTimeSeriesWithCredential(const OAuthCredentialRef& credential, FitbitTimeSeriesType type,
                                                        std::optional<platform::Date> baseDate,
                                                        std::optional<platform::Date> endDate,
                                                        FitbitCompletion<FitbitApiGetTimeSeriesResponse> completion) {
    auto meta = getMetaForFitbitTimeSeriesType(type);
    // An empty path means the kind has no resource; the request is refused with
    // kErrorNoResourcePath.
    if (meta->resourcePath().empty())
        return refuse(completion, localError(kErrorNoResourcePath,
                                             platform::stringWithFormat("No Web API resource for kind %d", type)));
    if (!baseDate || !endDate)
        return refuse(completion, localError(kErrorMissingDate, "A time-series request needs a start and an end date"));
    const std::string url = getUrlForResourcePath(meta->resourcePath(), *baseDate, *endDate);
    perform(credential, url, {}, url, decodeRewritten(completion, meta->jsonSeriesKey()), failWith(completion));
}

void FitbitApiHelper::getFitbitHeartRateTimeSeriesWithCredential(
    const OAuthCredentialRef& credential, std::optional<platform::Date> baseDate, std::optional<platform::Date> endDate,
    FitbitCompletion<FitbitApiGetHeartRateTimeSeriesResponse> completion) {
    if (!baseDate || !endDate)
        return refuse(completion, localError(kErrorMissingDate, "A heart-rate request needs a start and an end date"));
    const std::string url = getUrlForResourcePath("activities/heart", *baseDate, *endDate);
    perform(credential, url, {}, url, decodeRewritten(completion, kHeartSeriesKey), failWith(completion));
}

void FitbitApiHelper::getFitbitSleepLogListWithCredential(
    const OAuthCredentialRef& credential, std::optional<platform::Date> beforeDate,
    std::optional<platform::Date> afterDate, std::int64_t limit, std::int64_t offset,
    FitbitCompletion<FitbitApiGetSleepLogListResponse> completion) {
    const std::string url = apiBase() + "/1.2/user/-/sleep/list.json";
    // The Web API serves at most 100 logs a page and supports only offset 0 for a first page.
    const std::int64_t pageLimit = (limit >= 1 && limit <= 99) ? limit : 100;
    platform::QueryItems parameters = {{"limit", platform::stringWithFormat("%@", pageLimit)}, {"offset", "0"}};
    // Only an afterDate lists ascending from that day; otherwise the list runs descending before
    // beforeDate, or before today when that is none.
    if (!beforeDate && afterDate) {
        parameters.emplace_back("afterDate", dayString(*afterDate));
        parameters.emplace_back("sort", "asc");
    } else {
        parameters.emplace_back("beforeDate", dayString(beforeDate ? *beforeDate : platform::Clock::now()));
        parameters.emplace_back("sort", "desc");
    }
    std::string loggedGetUrl = url;
    // The query string is built only for the log line and is not escaped; the client gets the
    // parameters separately.
    for (size_t i = 0; i < parameters.size(); ++i)
        loggedGetUrl += platform::stringWithFormat("%@%@=%@", i == 0 ? "?" : "&", parameters[i].first, parameters[i].second);

    perform(credential, url, parameters, loggedGetUrl, decodeSleepList(completion), failWith(completion));
}

void FitbitApiHelper::getFitbitSleepLogListPaginationWithCredential(
    const OAuthCredentialRef& credential, const std::shared_ptr<const FitbitApiSleepPagination>& paginationObj,
    FitbitCompletion<FitbitApiGetSleepLogListResponse> completion) {
    // A null pagination object reads as no link and is refused.
    const auto next = paginationObj ? paginationObj->next() : std::nullopt;
    if (auto refusal = nextPageRefusal(next, "sleep list")) return refuse(completion, std::move(refusal));
    // The link is used as a full URL, and only after nextPageRefusal accepted it.
    perform(credential, *next, {}, *next, decodeSleepList(completion), failWith(completion));
}

void FitbitApiHelper::getFitbitFatLogWithCredential(const OAuthCredentialRef& credential, FitbitTimeSeriesType,
                                                    std::optional<platform::Date> baseDate,
                                                    std::optional<platform::Date> endDate,
                                                    FitbitCompletion<FitbitApiGetFatLogResponse> completion) {
    if (!baseDate || !endDate)
        return refuse(completion, localError(kErrorMissingDate, "A body-fat log request needs a start and an end date"));
    const std::string url = getUrlForResourcePath("body/log/fat", *baseDate, *endDate);
    perform(credential, url, {}, url, decodeBody(completion), failWith(completion));
}

void FitbitApiHelper::getFitbitWeightLogWithCredential(const OAuthCredentialRef& credential, FitbitTimeSeriesType,
                                                       std::optional<platform::Date> baseDate,
                                                       std::optional<platform::Date> endDate,
                                                       FitbitCompletion<FitbitApiGetWeightLogResponse> completion) {
    if (!baseDate || !endDate)
        return refuse(completion, localError(kErrorMissingDate, "A weight log request needs a start and an end date"));
    const std::string url = getUrlForResourcePath("body/log/weight", *baseDate, *endDate);
    perform(credential, url, {}, url, decodeBody(completion), failWith(completion));
}

void FitbitApiHelper::getFitbitActivitiesWithCredential(const OAuthCredentialRef& credential, FitbitTimeSeriesType,
                                                        std::optional<platform::Date> baseDate,
                                                        std::optional<platform::Date> endDate,
                                                        FitbitCompletion<FitbitApiGetActivitiesResponse> completion) {
    std::string url;
    // When both dates are given, endDate wins; pages hold 25 activities, and the query is written
    // straight into the URL.
    if (endDate) {
        url = apiBase() + platform::stringWithFormat("/1/user/-/activities/list.json?beforeDate=%@&sort=desc&limit=25&offset=0",
                                                     dayString(*endDate));
    } else if (baseDate) {
        url = apiBase() + platform::stringWithFormat("/1/user/-/activities/list.json?afterDate=%@&sort=asc&limit=25&offset=0",
                                                     dayString(*baseDate));
    } else {
        return refuse(completion, localError(kErrorMissingDate, "An activity list request needs a start or an end date"));
    }
    perform(credential, url, {}, url, decodeBody(completion), failWith(completion));
}

void FitbitApiHelper::getFitbitActivitiesPaginationWithCredential(
    const OAuthCredentialRef& credential, const std::shared_ptr<const FitbitActivityPagination>& paginationObj,
    FitbitCompletion<FitbitApiGetActivitiesResponse> completion) {
    const auto next = paginationObj ? paginationObj->next() : std::nullopt;
    if (auto refusal = nextPageRefusal(next, "activity list")) return refuse(completion, std::move(refusal));
    perform(credential, *next, {}, *next, decodeBody(completion), failWith(completion));
}

} // namespace derazidiro
