#pragma once
// Search-ads attribution: obtains the platform's attribution token, waits `initialDelay`,
// POSTs the token to the attribution API ("attribution.endpoint" + "/api/v1/", text/plain)
// with a total time-out of `requestTimeout`, retries a 404, a 500 or a transport failure up to
// `maxRetryAttempts` times `retryDelay` apart (Clock time), parses the answer (a JSON object)
// and reports to its delegate.
//
// - The token and the requests run on the global queue; every delegate message is posted to
//   the main queue. A lookup ends with exactly one success or one failure report; each retry
//   is announced twice: when it is scheduled (with the status that caused it) and when it
//   starts (status 0).
// - The delegate is held weakly; a delegate that has gone receives nothing. Pending work
//   holds the lookup weakly too: a lookup that is released stops.
// - With `enableLogging` the "[ASA]" lines are written; the token never appears whole (its
//   first 8 characters and its length at most).
// Set the properties before requestAttributionData(); currentTask is guarded by a lock.
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace derazidiro {

inline constexpr const char* kAttributionEndpointSetting = "attribution.endpoint";
inline constexpr const char* kDefaultAttributionEndpoint = "https://api-adservices.apple.com";
inline constexpr const char* kAttributionAPIPath = "/api/v1/";

inline constexpr const char* kAttributionErrorDomain = "com.yourcompany.AppleSearchAdsAttributionError";
inline constexpr long kAttributionTokenFailed = 1001;
inline constexpr long kAttributionInvalidToken = 1002;
inline constexpr long kAttributionRequestFailed = 1005;
inline constexpr const char* kTokenFailedDescription = "Failed to generate attribution token";
inline constexpr const char* kInvalidTokenDescription = "Invalid attribution token";
inline constexpr const char* kRequestFailedDescription = "Attribution request failed after all retry attempts";
inline constexpr const char* kStatusCodeKey = "statusCode";
inline constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";

// The answer's fields. A value "as stored": none when the key is absent or null.
bool asa_hasAttribution(const nlohmann::json& answer);
std::optional<nlohmann::json> asa_campaignId(const nlohmann::json& answer);
std::optional<nlohmann::json> asa_adGroupId(const nlohmann::json& answer);
std::optional<nlohmann::json> asa_keywordId(const nlohmann::json& answer);
std::optional<nlohmann::json> asa_adId(const nlohmann::json& answer);
std::optional<nlohmann::json> asa_orgId(const nlohmann::json& answer);
std::optional<nlohmann::json> asa_conversionType(const nlohmann::json& answer);
std::optional<nlohmann::json> asa_countryOrRegion(const nlohmann::json& answer);
std::optional<nlohmann::json> asa_claimType(const nlohmann::json& answer);
std::optional<nlohmann::json> asa_clickDate(const nlohmann::json& answer);
std::optional<nlohmann::json> asa_impressionDate(const nlohmann::json& answer);
bool asa_isDetailedPayload(const nlohmann::json& answer);
// A field as text: a string as it is, a number as the service wrote it, none as "(null)".
std::string asa_text(const std::optional<nlohmann::json>& value);

// All three are optional: the defaults do nothing.
class AppleSearchAdsAttributionDelegate {
public:
    virtual ~AppleSearchAdsAttributionDelegate() = default;
    virtual void appleSearchAdsAttributionDidSucceedWithData(const nlohmann::json& data, const std::string& token) {}
    virtual void appleSearchAdsAttributionDidFailWithError(const platform::ErrorRef& error) {}
    virtual void appleSearchAdsAttributionRetrying(long attempt, long statusCode) {}
};

class AppleSearchAdsAttribution : public std::enable_shared_from_this<AppleSearchAdsAttribution> {
public:
    static std::shared_ptr<AppleSearchAdsAttribution> create();
    virtual ~AppleSearchAdsAttribution() = default;

    std::weak_ptr<AppleSearchAdsAttributionDelegate> delegate() const;
    void setDelegate(std::weak_ptr<AppleSearchAdsAttributionDelegate> delegate);

    long maxRetryAttempts() const { return maxRetryAttempts_; }
    void setMaxRetryAttempts(long v) { maxRetryAttempts_ = v; }
    double retryDelay() const { return retryDelay_; }
    void setRetryDelay(double v) { retryDelay_ = v; }
    double initialDelay() const { return initialDelay_; }
    void setInitialDelay(double v) { initialDelay_ = v; }
    double requestTimeout() const { return requestTimeout_; }
    void setRequestTimeout(double v) { requestTimeout_ = v; }
    bool enableLogging() const { return enableLogging_; }
    void setEnableLogging(bool v) { enableLogging_ = v; }

    std::optional<std::string> currentAttributionToken() const;
    std::optional<platform::Date> tokenGenerationDate() const;
    // The request under way (its attempt number); none between requests.
    struct Task {
        long attempt = 0;
        std::atomic<bool> cancelled{false};
    };
    std::shared_ptr<Task> currentTask() const;

    void requestAttributionData();
    void cancelAttributionRequest();
    void sendAttributionRequestWithToken(const std::string& token, long attempt);
    void processAttributionData(const nlohmann::json& data);
    // A hook for subclasses; here it only logs.
    virtual void sendToAnalytics(const nlohmann::json& data);

protected:
    AppleSearchAdsAttribution() = default;

private:
    void handleResponse(const std::shared_ptr<Task>& task, const std::string& token, long attempt, long status,
                        const std::optional<std::string>& body, const platform::ErrorRef& transportError);
    void tellDelegate(std::function<void(AppleSearchAdsAttributionDelegate&)> message);
    void fail(platform::ErrorRef error);

    std::atomic<long> maxRetryAttempts_{3};
    std::atomic<double> retryDelay_{5.0};
    std::atomic<double> initialDelay_{5.0};
    std::atomic<double> requestTimeout_{30.0};
    std::atomic<bool> enableLogging_{false};

    mutable std::mutex mutex_;
    std::weak_ptr<AppleSearchAdsAttributionDelegate> delegate_;
    std::optional<std::string> currentAttributionToken_;
    std::optional<platform::Date> tokenGenerationDate_;
    std::shared_ptr<Task> currentTask_;
};

} // namespace derazidiro
