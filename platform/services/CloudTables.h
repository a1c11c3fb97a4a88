#pragma once
// Cloud tables: a DynamoDB client (JSON protocol 1.0 over HTTPS POST, "X-Amz-Target"
// naming the operation, requests signed with AWS Signature Version 4 by libcurl, temporary
// credentials' session token in "X-Amz-Security-Token") and a Cognito identity-pool
// credentials provider for anonymous (unauthenticated) identities.
//
// - CognitoCredentialsProvider asks GetId once for the identity id, then
//   GetCredentialsForIdentity; the credentials are kept until a minute before they expire
//   (Clock time) and fetched anew after that. Callers that ask while a fetch is under way wait
//   for that same fetch. Cognito calls are not signed.
// - DynamoDBClient::save writes a model item with UpdateItem: the key attributes form the
//   key, every other attribute that holds a value is SET, and attributes that are none are not
//   sent, so they keep what the table stored (update-skip-null).
// - Endpoints are settings ("cognito.endpoint", "dynamodb.endpoint") whose defaults are the
//   real services of the region.
// - Every call returns at once; each object works on its own serial queue, and completions
//   run on that queue, exactly once. Objects stay alive until their calls have completed.
//   Failures: transport errors as the HTTP client reports them; a service's error answer as
//   an error of the service's domain whose code is the HTTP status, with the answer's
//   "__type" and "message" in the user info (the message is the localized description).
#include "platform/foundation/Date.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::services {

inline constexpr const char* kCognitoEndpointSetting = "cognito.endpoint";
inline constexpr const char* kDynamoDBEndpointSetting = "dynamodb.endpoint";
inline constexpr const char* kCognitoErrorDomain = "com.amazonaws.AWSCognitoIdentityErrorDomain";
inline constexpr const char* kDynamoDBErrorDomain = "com.amazonaws.AWSDynamoDBErrorDomain";
inline constexpr const char* kAwsErrorTypeKey = "__type";
inline constexpr const char* kAwsErrorMessageKey = "message";
// A save whose model has no hash-key value.
inline constexpr long kDynamoDBMissingKey = 1;

std::string defaultCognitoEndpoint(const std::string& region);
std::string defaultDynamoDBEndpoint(const std::string& region);

struct AwsCredentials {
    std::string accessKeyId;
    std::string secretKey;
    std::string sessionToken;
    Date expiration;
};

class AwsCredentialsProvider {
public:
    using Completion = std::function<void(std::optional<AwsCredentials> credentials, ErrorRef error)>;
    virtual ~AwsCredentialsProvider() = default;
    // Valid credentials or an error; the completion may run on any thread.
    virtual void credentials(Completion completion) = 0;
};

class CognitoCredentialsProvider : public AwsCredentialsProvider,
                                   public std::enable_shared_from_this<CognitoCredentialsProvider> {
public:
    // endpoint empty: the setting, else the region's real service.
    static std::shared_ptr<CognitoCredentialsProvider> create(std::string region, std::string identityPoolId,
                                                               std::string endpoint = {});
    void credentials(Completion completion) override;

    const std::string& region() const { return region_; }
    const std::string& identityPoolId() const { return identityPoolId_; }
    const std::string& endpoint() const { return endpoint_; }
    std::optional<std::string> identityId() const;

private:
    CognitoCredentialsProvider(std::string region, std::string identityPoolId, std::string endpoint);
    void fetch();
    void finish(std::optional<AwsCredentials> credentials, ErrorRef error);

    const std::string region_, identityPoolId_, endpoint_;
    std::shared_ptr<DispatchQueue> queue_;
    // queue_ only:
    std::optional<AwsCredentials> cached_;
    std::vector<Completion> waiting_;
    bool fetching_ = false;
    mutable std::mutex identityLock_;
    std::optional<std::string> identityId_;
};

// One attribute value: a string ("S") or a number ("N", its decimal text).
struct DynamoDBAttributeValue {
    enum class Kind { String, Number };
    Kind kind = Kind::String;
    std::string text;

    static DynamoDBAttributeValue string(std::string s) { return {Kind::String, std::move(s)}; }
    static DynamoDBAttributeValue number(long long n) { return {Kind::Number, std::to_string(n)}; }
    nlohmann::json toJSON() const;
};

using DynamoDBAttributes = std::vector<std::pair<std::string, std::optional<DynamoDBAttributeValue>>>;

// What a record class tells the client about its table and what it holds.
class DynamoDBModel {
public:
    virtual ~DynamoDBModel() = default;
    virtual std::string dynamoDBTableName() const = 0;
    virtual std::string hashKeyAttribute() const = 0;
    virtual std::optional<std::string> rangeKeyAttribute() const { return std::nullopt; }
    // Every attribute in declaration order; none: not written.
    virtual DynamoDBAttributes dynamoDBAttributes() const = 0;
};

struct DynamoDBServiceConfiguration {
    std::string region;
    std::shared_ptr<AwsCredentialsProvider> credentialsProvider;
    std::string endpoint; // empty: the setting, else the region's real service
};

class DynamoDBClient : public std::enable_shared_from_this<DynamoDBClient> {
public:
    using Completion = std::function<void(nlohmann::json answer, ErrorRef error)>;
    using SaveCompletion = std::function<void(ErrorRef error)>;

    static std::shared_ptr<DynamoDBClient> create(DynamoDBServiceConfiguration configuration);
    // The client of the default service configuration; none until one is set.
    static void setDefaultServiceConfiguration(DynamoDBServiceConfiguration configuration);
    static std::shared_ptr<DynamoDBClient> defaultClient();
    static void resetDefault(); // tests

    const std::string& endpoint() const { return endpoint_; }

    // One operation ("UpdateItem", "GetItem", "CreateTable", ...) with its JSON request.
    void call(const std::string& operation, nlohmann::json request, Completion completion);
    // UpdateItem of the model's item, skipping attributes that are none.
    void save(const DynamoDBModel& model, SaveCompletion completion);

    // The UpdateItem request save() sends; none (and *error) when the key is missing.
    static std::optional<nlohmann::json> updateItemRequest(const DynamoDBModel& model, ErrorRef* error = nullptr);

private:
    explicit DynamoDBClient(DynamoDBServiceConfiguration configuration);
    DynamoDBServiceConfiguration configuration_;
    std::string endpoint_;
    std::shared_ptr<DispatchQueue> queue_;
};

} // namespace platform::services
