/*
 * Implements the Cognito credentials provider and the DynamoDB client on top of one shared JSON
 * POST helper. A DynamoDB call first asks its credentials provider for credentials, then signs and
 * posts the request. On its serial queue, the Cognito provider either serves cached credentials or
 * queues the caller and starts one fetch: GetId only while no identity id is known, then
 * GetCredentialsForIdentity. That fetch's finish hands the result to every waiting caller. save
 * builds an UpdateItem request from the model and sends it through call, and error answers become
 * errors carrying the HTTP status plus the answer's type and message.
 */
#include "platform/services/CloudTables.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/JsonText.h"
#include "platform/net/HttpClient.h"

#include <atomic>

namespace platform::services {

namespace {

// Credentials this close to their end are fetched anew rather than handed out.
constexpr double kExpiryMargin = 60;

constexpr const char* kCognitoTargetPrefix = "AWSCognitoIdentityService.";
constexpr const char* kCognitoContentType = "application/x-amz-json-1.1";
constexpr const char* kDynamoDBTargetPrefix = "DynamoDB_20120810.";
constexpr const char* kDynamoDBContentType = "application/x-amz-json-1.0";
constexpr const char* kSecurityTokenHeader = "X-Amz-Security-Token";

std::string trimmedEndpoint(std::string endpoint) {
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    return endpoint + "/";
}

// A service's error answer ({"__type": "...#Name", "message": "..."}) as an error.
ErrorRef serviceError(const char* domain, const ErrorRef& httpError,
                      const std::shared_ptr<const HttpResponse>& response, const std::optional<std::string>& body) {
    if (!response) return httpError; // transport failure: as the client reported it
    Dictionary info;
    // The transport's description is the fallback message when the answer carries none.
    std::string message = httpError ? httpError->localizedDescription() : "The service answered with an error.";
    if (body) {
        auto doc = parseJsonText(*body);
        if (doc.is_object()) {
            if (auto t = doc.find(kAwsErrorTypeKey); t != doc.end() && t->is_string())
                info[kAwsErrorTypeKey] = Value(t->get<std::string>());
            // Both spellings of the message key are tried, lowercase first; the first string found
            // wins and also becomes the localized description.
            for (const char* key : {"message", "Message"}) {
                if (auto m = doc.find(key); m != doc.end() && m->is_string()) {
                    message = m->get<std::string>();
                    info[kAwsErrorMessageKey] = Value(message);
                    break;
                }
            }
        }
    }
    info[kLocalizedDescriptionKey] = Value(message);
    // The error code is the HTTP status, so a 400 answer yields code 400; the response and raw
    // body stay attached for callers that inspect them.
    auto error = std::make_shared<Error>(domain, response->statusCode, std::move(info));
    error->setResponse(response);
    if (body) error->setBody(*body);
    return error;
}

using JsonCompletion = std::function<void(nlohmann::json, ErrorRef)>;

// POSTs one JSON-protocol call; the completion runs on `queue`.
void postJSON(const std::shared_ptr<DispatchQueue>& queue, const std::string& endpoint, const std::string& target,
              const char* contentType, const nlohmann::json& body, const char* errorDomain,
              std::optional<net::AwsSigV4Signing> signing, const std::string& sessionToken,
              JsonCompletion completion) {
    // Each call builds its own client whose completions are delivered on the caller's queue, so
    // the completion below runs there.
    auto client = net::HttpClient::create();
    auto options = client->options();
    options.completionQueue = queue;
    client->setOptions(options);
    ErrorRef error;
    auto request = client->requestWithMethod("POST", endpoint, {}, &error);
    if (!request) {
        // A request that cannot be built still completes asynchronously on the queue, never inside
        // this call.
        queue->async([completion = std::move(completion), error] { completion(nullptr, error); });
        return;
    }
    request->setValue(target, "X-Amz-Target");
    request->setValue(contentType, "Content-Type");
    // Only signed calls with temporary credentials pass a token; Cognito calls pass an empty one
    // and send no such header.
    if (!sessionToken.empty()) request->setValue(sessionToken, kSecurityTokenHeader);
    request->body = body.dump();
    // No signing (the Cognito calls) leaves the request unsigned.
    request->awsSigV4 = std::move(signing);
    client->send(std::move(*request), [completion = std::move(completion), errorDomain](
                                          std::shared_ptr<const HttpResponse> response,
                                          std::optional<std::string> answer, ErrorRef error) {
        // serviceError keeps the client's error unchanged when there was no response, and
        // otherwise turns the answer into an error of errorDomain.
        if (error) {
            completion(nullptr, serviceError(errorDomain, error, response, answer));
            return;
        }
        // A missing body is parsed as empty text; anything that does not parse to a JSON object is
        // reported as a bad server response.
        auto doc = parseJsonText(answer.value_or(""));
        if (doc.is_discarded() || !doc.is_object()) {
            completion(nullptr, makeError(urlerror::kDomain, urlerror::kBadServerResponse,
                                          "The service's answer is not a JSON object."));
            return;
        }
        completion(std::move(doc), nullptr);
    });
}

// None when the key is absent or its value is not a string, e.g. a number under "IdentityId".
std::optional<std::string> stringAt(const nlohmann::json& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace

std::string defaultCognitoEndpoint(const std::string& region) {
    return "https://cognito-identity." + region + ".amazonaws.com";
}

std::string defaultDynamoDBEndpoint(const std::string& region) {
    return "https://dynamodb." + region + ".amazonaws.com";
}

// ---- Cognito -------------------------------------------------------------------------

CognitoCredentialsProvider::CognitoCredentialsProvider(std::string region, std::string identityPoolId,
                                                       std::string endpoint)
    : region_(std::move(region)), identityPoolId_(std::move(identityPoolId)),
      endpoint_(trimmedEndpoint(std::move(endpoint))), queue_(DispatchQueue::makeSerial("cognito.credentials")) {}

std::shared_ptr<CognitoCredentialsProvider> CognitoCredentialsProvider::create(std::string region,
                                                                               std::string identityPoolId,
                                                                               std::string endpoint) {
    // An explicit endpoint wins; otherwise the setting is used, defaulting to the region's service
    // URL, and the constructor then normalizes the trailing slash.
    if (endpoint.empty()) endpoint = Config::get(kCognitoEndpointSetting, defaultCognitoEndpoint(region));
    return std::shared_ptr<CognitoCredentialsProvider>(
        new CognitoCredentialsProvider(std::move(region), std::move(identityPoolId), std::move(endpoint)));
}

// identityId_ is written on the queue but may be read from any thread, hence its own lock.
std::optional<std::string> CognitoCredentialsProvider::identityId() const {
    std::lock_guard lock(identityLock_);
    return identityId_;
}

// cached_, waiting_ and fetching_ are touched only inside blocks on the serial queue, which keeps
// them consistent without a lock.
void CognitoCredentialsProvider::credentials(Completion completion) {
    auto self = shared_from_this();
    queue_->async([self, completion = std::move(completion)]() mutable {
        // Cached credentials are served only while more than kExpiryMargin (60 s) remain; ones
        // expiring in 45 s trigger a new fetch.
        if (self->cached_ &&
            self->cached_->expiration.timeIntervalSinceDate(Clock::now()) > kExpiryMargin) {
            auto credentials = self->cached_;
            completion(std::move(credentials), nullptr);
            return;
        }
        // Callers arriving during a fetch just join the waiting list; only the first starts fetch,
        // so concurrent requests share one network round.
        self->waiting_.push_back(std::move(completion));
        if (!self->fetching_) {
            self->fetching_ = true;
            self->fetch();
        }
    });
}

void CognitoCredentialsProvider::fetch() {
    auto self = shared_from_this();
    // Used by both paths below; every outcome ends in finish, which clears fetching_ and answers
    // the waiting callers.
    auto getCredentials = [self](const std::string& identityId) {
        postJSON(self->queue_, self->endpoint_, std::string(kCognitoTargetPrefix) + "GetCredentialsForIdentity",
                 kCognitoContentType, {{"IdentityId", identityId}}, kCognitoErrorDomain, std::nullopt, "",
                 [self](nlohmann::json answer, ErrorRef error) {
                     if (error) return self->finish(std::nullopt, error);
                     auto c = answer.find("Credentials");
                     if (c == answer.end() || !c->is_object()) {
                         return self->finish(std::nullopt, makeError(kCognitoErrorDomain, 0,
                                                                     "The answer holds no credentials."));
                     }
                     auto key = stringAt(*c, "AccessKeyId"), secret = stringAt(*c, "SecretKey");
                     auto token = stringAt(*c, "SessionToken");
                     auto expiration = c->find("Expiration");
                     // Every field is required; a missing session token or a non-numeric
                     // expiration fails the whole fetch and caches nothing.
                     if (!key || !secret || !token || expiration == c->end() || !expiration->is_number()) {
                         return self->finish(std::nullopt, makeError(kCognitoErrorDomain, 0,
                                                                     "The answer's credentials are incomplete."));
                     }
                     // Expiration is read as seconds since 1970.
                     self->finish(AwsCredentials{*key, *secret, *token,
                                                 Date::fromTimeIntervalSince1970(expiration->get<double>())},
                                  nullptr);
                 });
    };
    // A known identity id skips GetId, so GetId is sent only until one succeeds.
    if (auto known = identityId()) {
        getCredentials(*known);
        return;
    }
    postJSON(queue_, endpoint_, std::string(kCognitoTargetPrefix) + "GetId", kCognitoContentType,
             {{"IdentityPoolId", identityPoolId_}}, kCognitoErrorDomain, std::nullopt, "",
             [self, getCredentials](nlohmann::json answer, ErrorRef error) {
                 if (error) return self->finish(std::nullopt, error);
                 auto id = stringAt(answer, "IdentityId");
                 if (!id) return self->finish(std::nullopt, makeError(kCognitoErrorDomain, 0,
                                                                      "The answer holds no identity id."));
                 {
                     // Stored before asking for credentials, so a failure of
                     // GetCredentialsForIdentity still reuses this id on the next fetch.
                     std::lock_guard lock(self->identityLock_);
                     self->identityId_ = *id;
                 }
                 getCredentials(*id);
             });
}

void CognitoCredentialsProvider::finish(std::optional<AwsCredentials> credentials, ErrorRef error) {
    // A failure stores none, so the next request fetches anew instead of reusing older
    // credentials.
    cached_ = credentials;
    fetching_ = false;
    // Taken out before the completions run, leaving fetching_ false and the list free for any
    // later request.
    auto waiting = std::move(waiting_);
    // A moved-from vector is only valid, not guaranteed empty, so it is cleared explicitly.
    waiting_.clear();
    for (auto& completion : waiting) completion(credentials, error);
}

// ---- DynamoDB ------------------------------------------------------------------------

nlohmann::json DynamoDBAttributeValue::toJSON() const {
    // E.g. number(42) becomes {"N":"42"} and string("a") becomes {"S":"a"}.
    return {{kind == Kind::String ? "S" : "N", text}};
}

namespace {

// The default client sits behind a mutex because it may be set and read from different threads.
struct DefaultClient {
    std::mutex mutex;
    std::shared_ptr<DynamoDBClient> client;
};

DefaultClient& defaultClientSlot() {
    static DefaultClient slot;
    return slot;
}

} // namespace

DynamoDBClient::DynamoDBClient(DynamoDBServiceConfiguration configuration)
    : configuration_(std::move(configuration)), queue_(DispatchQueue::makeSerial("dynamodb.client")) {
    // Settled once at construction, in the same order as Cognito's: explicit endpoint, then the
    // setting, then the region's default.
    endpoint_ = trimmedEndpoint(configuration_.endpoint.empty()
                                    ? Config::get(kDynamoDBEndpointSetting, defaultDynamoDBEndpoint(configuration_.region))
                                    : configuration_.endpoint);
}

std::shared_ptr<DynamoDBClient> DynamoDBClient::create(DynamoDBServiceConfiguration configuration) {
    return std::shared_ptr<DynamoDBClient>(new DynamoDBClient(std::move(configuration)));
}

void DynamoDBClient::setDefaultServiceConfiguration(DynamoDBServiceConfiguration configuration) {
    // The client is built outside the lock; setting replaces any earlier default, while holders of
    // the old shared pointer keep theirs.
    auto client = create(std::move(configuration));
    auto& slot = defaultClientSlot();
    std::lock_guard lock(slot.mutex);
    slot.client = std::move(client);
}

std::shared_ptr<DynamoDBClient> DynamoDBClient::defaultClient() {
    auto& slot = defaultClientSlot();
    std::lock_guard lock(slot.mutex);
    return slot.client;
}

void DynamoDBClient::resetDefault() {
    auto& slot = defaultClientSlot();
    std::lock_guard lock(slot.mutex);
    slot.client.reset();
}

void DynamoDBClient::call(const std::string& operation, nlohmann::json request, Completion completion) {
    auto self = shared_from_this();
    auto provider = configuration_.credentialsProvider;
    // A null completion is allowed and simply skipped.
    auto deliver = [self, completion](nlohmann::json answer, ErrorRef error) {
        // Keeps the client alive until its completion has run.
        if (completion) completion(std::move(answer), std::move(error));
    };
    // Without a provider the error is still delivered asynchronously on the queue.
    if (!provider) {
        queue_->async([deliver] { deliver(nullptr, makeError(kDynamoDBErrorDomain, 0, "No credentials provider.")); });
        return;
    }
    // The provider's completion may run on any thread; the failure path hops back to queue_, and
    // postJSON delivers there too, so completions run on queue_.
    provider->credentials([self, operation, request = std::move(request), deliver](
                              std::optional<AwsCredentials> credentials, ErrorRef error) mutable {
        if (!credentials) {
            self->queue_->async([deliver, error] { deliver(nullptr, error); });
            return;
        }
        // Signed for service "dynamodb" in the configured region; the session token travels
        // separately as a header.
        net::AwsSigV4Signing signing{self->configuration_.region, "dynamodb", credentials->accessKeyId,
                                     credentials->secretKey};
        postJSON(self->queue_, self->endpoint_, kDynamoDBTargetPrefix + operation, kDynamoDBContentType, request,
                 kDynamoDBErrorDomain, std::move(signing), credentials->sessionToken, deliver);
    });
}

std::optional<nlohmann::json> DynamoDBClient::updateItemRequest(const DynamoDBModel& model, ErrorRef* error) {
    const auto hashKey = model.hashKeyAttribute();
    const auto rangeKey = model.rangeKeyAttribute();
    nlohmann::json key = nlohmann::json::object();
    nlohmann::json names = nlohmann::json::object();
    nlohmann::json values = nlohmann::json::object();
    std::string expression;
    // n numbers placeholders only for non-key attributes, keeping attribute names out of the
    // expression text.
    int n = 0;
    for (const auto& [name, value] : model.dynamoDBAttributes()) {
        const bool isKey = name == hashKey || (rangeKey && name == *rangeKey);
        // Attributes that are none are skipped whether or not they are keys, so an unset key is
        // caught by the check below.
        if (!value) continue;
        if (isKey) {
            key[name] = value->toJSON();
            continue;
        }
        // E.g. a hash key "id" followed by score=5 and title="x" gives Key {"id":...} and "SET #a0
        // = :v0, #a1 = :v1".
        const auto nameRef = "#a" + std::to_string(n);
        const auto valueRef = ":v" + std::to_string(n);
        ++n;
        names[nameRef] = name;
        values[valueRef] = value->toJSON();
        expression += (expression.empty() ? "SET " : ", ") + nameRef + " = " + valueRef;
    }
    // The hash key and, when declared, the range key must both have had a value.
    if (!key.contains(hashKey) || (rangeKey && !key.contains(*rangeKey))) {
        if (error) *error = makeError(kDynamoDBErrorDomain, kDynamoDBMissingKey, "The item's key has no value.");
        return std::nullopt;
    }
    nlohmann::json request = {{"TableName", model.dynamoDBTableName()}, {"Key", key}};
    // A model holding only key values sends just TableName and Key.
    if (!expression.empty()) {
        request["UpdateExpression"] = expression;
        request["ExpressionAttributeNames"] = names;
        request["ExpressionAttributeValues"] = values;
    }
    return request;
}

void DynamoDBClient::save(const DynamoDBModel& model, SaveCompletion completion) {
    ErrorRef error;
    auto request = updateItemRequest(model, &error);
    // A missing key fails asynchronously on the queue with kDynamoDBMissingKey, as every other
    // error does.
    if (!request) {
        auto self = shared_from_this();
        queue_->async([self, completion, error] {
            if (completion) completion(error);
        });
        return;
    }
    // The answer body is dropped; save reports only success or the error.
    call("UpdateItem", std::move(*request), [completion](nlohmann::json, ErrorRef error) {
        if (completion) completion(error);
    });
}

} // namespace platform::services
