/*
 * Obtains an Apple Search Ads attribution token on a global queue, then, after initialDelay(),
 * posts it as plain text to the configured endpoint. Transport errors, 404 and 500 are retried
 * after retryDelay(), up to maxRetryAttempts() extra attempts. The token, its generation time and
 * the in-flight Task are shared state under mutex_. Delegate messages are posted to the main queue
 * and reach the delegate only if it is still alive. Each Task carries a cancelled flag, so after
 * cancelAttributionRequest() its late response is dropped. A parsed object goes to
 * processAttributionData(), which logs its fields and calls sendToAnalytics(), meant for
 * subclasses to override.
 */
#include "app/attribution/AppleSearchAdsAttribution.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/JsonText.h"
#include "platform/foundation/Log.h"
#include "platform/net/HttpClient.h"
#include "platform/services/AttributionToken.h"

namespace derazidiro {

namespace {

constexpr const char* kTokenReceivedFormat = "[ASA] Attribution token received, waiting %.1f seconds before making request...";
constexpr const char* kTokenFormat = "[ASA] Token (Base64): %@";
constexpr const char* kTokenErrorFormat = "[ASA] Error getting attribution token: %@";
constexpr const char* kSendingFormat = "[ASA] Sending attribution request (attempt %ld of %ld)";
constexpr const char* kStatusFormat = "[ASA] Response status code: %ld";
constexpr const char* kReceived = "[ASA] Successfully received attribution data";
constexpr const char* kParseErrorFormat = "[ASA] JSON parsing error: %@";
constexpr const char* kInvalidToken = "[ASA] Invalid token (400 error). Not retrying.";
constexpr const char* kServerError = "[ASA] Server error (500). Will retry if attempts remain.";
constexpr const char* kNotReadyFormat = "[ASA] Received 404 - API might not be ready. Retrying in %.1f seconds...";
constexpr const char* kNetworkErrorFormat = "[ASA] Network error: %@";
constexpr const char* kRetryingFormat = "[ASA] Retrying in %.1f seconds... (%ld retries left)";
constexpr const char* kGaveUpFormat = "[ASA] Attribution request failed after %ld attempts.";
constexpr const char* kNoAttribution = "[ASA] No attribution found (attribution=false)";
constexpr const char* kDataReceived = "[ASA] Attribution data received:";
constexpr const char* kOrgIdFormat = "[ASA]   Org ID: %@";
constexpr const char* kCampaignIdFormat = "[ASA]   Campaign ID: %@";
constexpr const char* kAdGroupIdFormat = "[ASA]   Ad Group ID: %@";
constexpr const char* kKeywordIdFormat = "[ASA]   Keyword ID: %@";
constexpr const char* kAdIdFormat = "[ASA]   Ad ID: %@";
constexpr const char* kConversionTypeFormat = "[ASA]   Conversion Type: %@";
constexpr const char* kCountryFormat = "[ASA]   Country/Region: %@";
constexpr const char* kClaimTypeFormat = "[ASA]   Claim Type: %@";
constexpr const char* kClickDateFormat = "[ASA]   Click Date: %@";
constexpr const char* kImpressionDateFormat = "[ASA]   Impression Date: %@";
constexpr const char* kOverrideHint = "[ASA] Override sendToAnalytics: in a subclass to send data to your analytics service";

constexpr std::size_t kTokenShownCharacters = 8;

// Empty when the answer is not an object, or when the key is missing or holds JSON null; otherwise
// a copy of the value.
std::optional<nlohmann::json> field(const nlohmann::json& answer, const char* key) {
    if (!answer.is_object()) return std::nullopt;
    auto it = answer.find(key);
    if (it == answer.end() || it->is_null()) return std::nullopt;
    return *it;
}

// The token as a log line may show it: never whole.
std::string tokenForLog(const std::string& token) {
    // A 40-character token logs as its first eight characters, then "... (40 characters)".
    return token.substr(0, std::min(kTokenShownCharacters, token.size())) + "... (" +
           std::to_string(token.size()) + " characters)";
}

// The null marker of an error's user info where the platform gave no error.
platform::Value underlying(const platform::ErrorRef& error) {
    return error ? platform::Value(error) : platform::Value();
}

} // namespace

// Truthiness accepted from several encodings: true, nonzero numbers and strings starting with Y,
// y, T, t or a digit from 1 to 9 count. So "yes" and "1" count, while "0", "no", the empty string,
// arrays and objects do not.
bool asa_hasAttribution(const nlohmann::json& answer) {
    auto v = field(answer, "attribution");
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_integer()) return v->get<long long>() != 0;
    if (v->is_number_unsigned()) return v->get<unsigned long long>() != 0;
    if (v->is_number_float()) return v->get<double>() != 0.0;
    if (v->is_string()) {
        const auto& s = v->get_ref<const std::string&>();
        if (s.empty()) return false;
        const char c = s[0];
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    return false;
}

std::optional<nlohmann::json> asa_campaignId(const nlohmann::json& a) { return field(a, "campaignId"); }
std::optional<nlohmann::json> asa_adGroupId(const nlohmann::json& a) { return field(a, "adGroupId"); }
std::optional<nlohmann::json> asa_keywordId(const nlohmann::json& a) { return field(a, "keywordId"); }
std::optional<nlohmann::json> asa_adId(const nlohmann::json& a) { return field(a, "adId"); }
std::optional<nlohmann::json> asa_orgId(const nlohmann::json& a) { return field(a, "orgId"); }
std::optional<nlohmann::json> asa_conversionType(const nlohmann::json& a) { return field(a, "conversionType"); }
std::optional<nlohmann::json> asa_countryOrRegion(const nlohmann::json& a) { return field(a, "countryOrRegion"); }
std::optional<nlohmann::json> asa_claimType(const nlohmann::json& a) { return field(a, "claimType"); }
std::optional<nlohmann::json> asa_clickDate(const nlohmann::json& a) { return field(a, "clickDate"); }
std::optional<nlohmann::json> asa_impressionDate(const nlohmann::json& a) { return field(a, "impressionDate"); }
// Detailed when either date field is present and not null.
bool asa_isDetailedPayload(const nlohmann::json& a) { return asa_clickDate(a) || asa_impressionDate(a); }

// Null prints "(null)", strings unquoted, booleans as "1" or "0", and any other value as its JSON
// text, so 1234 prints "1234".
std::string asa_text(const std::optional<nlohmann::json>& value) {
    if (!value) return "(null)";
    if (value->is_string()) return value->get<std::string>();
    if (value->is_boolean()) return value->get<bool>() ? "1" : "0";
    return value->dump();
}

std::shared_ptr<AppleSearchAdsAttribution> AppleSearchAdsAttribution::create() {
    // Made only through create(), because the request methods call shared_from_this(), which needs
    // a shared_ptr owner.
    return std::shared_ptr<AppleSearchAdsAttribution>(new AppleSearchAdsAttribution());
}

std::weak_ptr<AppleSearchAdsAttributionDelegate> AppleSearchAdsAttribution::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void AppleSearchAdsAttribution::setDelegate(std::weak_ptr<AppleSearchAdsAttributionDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::optional<std::string> AppleSearchAdsAttribution::currentAttributionToken() const {
    std::lock_guard lock(mutex_);
    return currentAttributionToken_;
}

std::optional<platform::Date> AppleSearchAdsAttribution::tokenGenerationDate() const {
    std::lock_guard lock(mutex_);
    return tokenGenerationDate_;
}

std::shared_ptr<AppleSearchAdsAttribution::Task> AppleSearchAdsAttribution::currentTask() const {
    std::lock_guard lock(mutex_);
    return currentTask_;
}

void AppleSearchAdsAttribution::cancelAttributionRequest() {
    std::lock_guard lock(mutex_);
    // The flag makes the pending response callback return early; clearing the pointer ends
    // tracking of that task.
    if (currentTask_) currentTask_->cancelled = true;
    currentTask_.reset();
}

void AppleSearchAdsAttribution::tellDelegate(std::function<void(AppleSearchAdsAttributionDelegate&)> message) {
    // The delegate is read when the message is queued, and the message is skipped if that delegate
    // is gone by the time the main queue runs it.
    auto delegate = this->delegate();
    platform::DispatchQueue::main()->async([delegate, message = std::move(message)] {
        if (auto d = delegate.lock()) message(*d);
    });
}

void AppleSearchAdsAttribution::fail(platform::ErrorRef error) {
    tellDelegate([error](AppleSearchAdsAttributionDelegate& d) { d.appleSearchAdsAttributionDidFailWithError(error); });
}

void AppleSearchAdsAttribution::requestAttributionData() {
    // Any task in flight is marked cancelled before the new request starts.
    cancelAttributionRequest();
    std::weak_ptr<AppleSearchAdsAttribution> weak = shared_from_this();
    platform::DispatchQueue::global()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        platform::ErrorRef error;
        auto token = platform::services::AAAttribution::attributionTokenWithError(&error);
        if (token && !error) {
            // Registered with Log::addSecret before any line below logs it.
            platform::Log::addSecret(*token);
            const double delay = self->initialDelay();
            const auto obtained = platform::Clock::now();
            // Scheduled before the token is published, so whoever sees the token can count on
            // the delay having started.
            platform::DispatchQueue::global()->after(delay, [weak, token = *token] {
                if (auto self = weak.lock()) self->sendAttributionRequestWithToken(token, 1);
            });
            {
                std::lock_guard lock(self->mutex_);
                self->currentAttributionToken_ = *token;
                self->tokenGenerationDate_ = obtained;
            }
            if (self->enableLogging()) {
                platform::log(kTokenReceivedFormat, delay);
                platform::log(kTokenFormat, tokenForLog(*token));
            }
            return;
        }
        // Token failure: an error in the attribution domain whose user info carries the platform's
        // error, or the null marker when there was none.
        if (self->enableLogging()) platform::log(kTokenErrorFormat, error);
        platform::Dictionary info;
        info[platform::kLocalizedDescriptionKey] = platform::Value(kTokenFailedDescription);
        info[kUnderlyingErrorKey] = underlying(error);
        self->fail(std::make_shared<platform::Error>(kAttributionErrorDomain, kAttributionTokenFailed, std::move(info)));
    });
}

void AppleSearchAdsAttribution::sendAttributionRequestWithToken(const std::string& token, long attempt) {
    // Attempts count from 1 out of maxRetryAttempts() + 1: with three retries allowed, the second
    // try logs "attempt 2 of 4".
    if (enableLogging()) platform::log(kSendingFormat, attempt, maxRetryAttempts() + 1);
    if (attempt > 1)
        tellDelegate([attempt](AppleSearchAdsAttributionDelegate& d) { d.appleSearchAdsAttributionRetrying(attempt, 0); });

    auto task = std::make_shared<Task>();
    task->attempt = attempt;
    {
        std::lock_guard lock(mutex_);
        // Replaces any earlier task as the one cancelAttributionRequest() marks.
        currentTask_ = task;
    }
    auto client = platform::net::HttpClient::create();
    auto options = client->options();
    options.requestTimeout = requestTimeout();
    // Responses are handled on a global queue; only delegate messages go to the main queue.
    options.completionQueue = platform::DispatchQueue::global();
    client->setOptions(options);
    std::weak_ptr<AppleSearchAdsAttribution> weak = shared_from_this();
    auto endpoint = platform::Config::get(kAttributionEndpointSetting, kDefaultAttributionEndpoint);
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    platform::ErrorRef error;
    auto request = client->requestWithMethod("POST", endpoint + kAttributionAPIPath, {}, &error);
    if (!request) {
        // A request that cannot be built goes through the same handling as a response with status
        // 0 and that error, so it can be retried.
        handleResponse(task, token, attempt, 0, std::nullopt, error);
        return;
    }
    request->setValue("text/plain", "Content-Type");
    request->body = token;
    client->send(std::move(*request), [weak, task, token, attempt](std::shared_ptr<const platform::HttpResponse> response,
                                                                    std::optional<std::string> body,
                                                                    platform::ErrorRef error) {
        auto self = weak.lock();
        // Cancelled tasks and a released object are dropped; the body is passed only with a
        // response, and the error only without one.
        if (!self || task->cancelled) return;
        const long status = response ? response->statusCode : 0;
        self->handleResponse(task, token, attempt, status, response ? body : std::nullopt,
                             response ? nullptr : error);
    });
}

void AppleSearchAdsAttribution::handleResponse(const std::shared_ptr<Task>& task, const std::string& token, long attempt,
                                               long status, const std::optional<std::string>& body,
                                               const platform::ErrorRef& transportError) {
    {
        std::lock_guard lock(mutex_);
        // Cleared only if no newer task has replaced this one.
        if (currentTask_ == task) currentTask_.reset();
    }
    const long maxRetries = maxRetryAttempts();
    const bool logging = enableLogging();
    if (logging) platform::log(kStatusFormat, status);

    // A 200 whose body is not a JSON object only logs the parse error here; since 200 is not
    // retried, it ends in the final request-failed error.
    if (body && status == 200) {
        auto parsed = platform::parseJsonText(*body);
        if (!parsed.is_discarded() && parsed.is_object()) {
            if (logging) platform::log("%@", kReceived);
            std::weak_ptr<AppleSearchAdsAttribution> weak = shared_from_this();
            auto delegate = this->delegate();
            // Both the processing and the delegate's success message run on the main queue; the
            // delegate is captured now.
            platform::DispatchQueue::main()->async([weak, delegate, parsed, token] {
                if (auto self = weak.lock()) self->processAttributionData(parsed);
                if (auto d = delegate.lock()) d->appleSearchAdsAttributionDidSucceedWithData(parsed, token);
            });
            return;
        }
        if (logging) {
            const char* reason = parsed.is_discarded() ? "The data is not valid JSON." : "The top level is not an object.";
            platform::log(kParseErrorFormat, platform::makeError("NSCocoaErrorDomain", 3840, reason));
        }
    } else if (status == 400) {
        if (logging) platform::log("%@", kInvalidToken);
        fail(platform::makeError(kAttributionErrorDomain, kAttributionInvalidToken, kInvalidTokenDescription));
        return;
    } else if (logging) {
        if (status == 500) platform::log("%@", kServerError);
        else if (status == 404 && attempt <= maxRetries) platform::log(kNotReadyFormat, retryDelay());
        else if (transportError) platform::log(kNetworkErrorFormat, transportError);
    }

    // With two retries allowed, attempts 1 and 2 may schedule another, and a third failure gives
    // up after three tries in all.
    const bool retry = attempt <= maxRetries && (transportError || status == 500 || status == 404);
    if (retry) {
        const double delay = retryDelay();
        std::weak_ptr<AppleSearchAdsAttribution> weak = shared_from_this();
        // Scheduled before it is announced (see requestAttributionData).
        platform::DispatchQueue::global()->after(delay, [weak, token, attempt] {
            if (auto self = weak.lock()) self->sendAttributionRequestWithToken(token, attempt + 1);
        });
        // Counts the retries left including the one just scheduled: with three allowed, the first
        // failure logs "3 retries left".
        if (logging) platform::log(kRetryingFormat, delay, maxRetries - attempt + 1);
        tellDelegate([attempt, status](AppleSearchAdsAttributionDelegate& d) {
            d.appleSearchAdsAttributionRetrying(attempt + 1, status);
        });
        return;
    }
    if (logging) platform::log(kGaveUpFormat, attempt);
    // The final error carries the last status (0 without a response) and the transport error, or
    // the null marker.
    platform::Dictionary info;
    info[platform::kLocalizedDescriptionKey] = platform::Value(kRequestFailedDescription);
    info[kStatusCodeKey] = platform::Value(status);
    info[kUnderlyingErrorKey] = underlying(transportError);
    fail(std::make_shared<platform::Error>(kAttributionErrorDomain, kAttributionRequestFailed, std::move(info)));
}

void AppleSearchAdsAttribution::processAttributionData(const nlohmann::json& data) {
    if (enableLogging()) {
        if (!asa_hasAttribution(data)) {
            platform::log("%@", kNoAttribution);
            return;
        }
        platform::log("%@", kDataReceived);
        platform::log(kOrgIdFormat, asa_text(asa_orgId(data)));
        platform::log(kCampaignIdFormat, asa_text(asa_campaignId(data)));
        platform::log(kAdGroupIdFormat, asa_text(asa_adGroupId(data)));
        platform::log(kKeywordIdFormat, asa_text(asa_keywordId(data)));
        platform::log(kAdIdFormat, asa_text(asa_adId(data)));
        platform::log(kConversionTypeFormat, asa_text(asa_conversionType(data)));
        platform::log(kCountryFormat, asa_text(asa_countryOrRegion(data)));
        platform::log(kClaimTypeFormat, asa_text(asa_claimType(data)));
        // Click and impression dates are logged only when at least one of them is present.
        if (asa_isDetailedPayload(data)) {
            platform::log(kClickDateFormat, asa_text(asa_clickDate(data)));
            platform::log(kImpressionDateFormat, asa_text(asa_impressionDate(data)));
        }
    }
    sendToAnalytics(data);
}

void AppleSearchAdsAttribution::sendToAnalytics(const nlohmann::json&) {
    // The default only logs the hint; a subclass decides what happens to the data.
    if (enableLogging()) platform::log("%@", kOverrideHint);
}

} // namespace derazidiro
