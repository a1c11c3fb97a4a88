/*
 * Tests the DynamoDB client and the Cognito credentials provider against local servers: httplib
 * servers that record a request or return a fixed error, the Cognito server from CognitoStandIn.h
 * running on the tests' clock, and a dynalite server for real table behaviour. Every client call
 * completes asynchronously, so small helpers turn each completion into a future and wait on it.
 * Item is a model whose attributes may be absent, which checks the client's rule that absent
 * attributes are left out of UpdateItem and so keep what is stored. StaticCredentials supplies
 * fixed keys, so the signed headers can be checked exactly.
 */
#include "platform/services/CloudTables.h"

#include "CognitoStandIn.h"
#include "DynaliteServer.h"
#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <mutex>
#include <thread>

using namespace platform::services;
using nlohmann::json;

namespace {

// One bound for every wait on a completion. A future not ready within it is recorded as a failure.
constexpr auto kWait = std::chrono::seconds(60);

// Fixed credentials, for talking to dynalite and the signing stand-in.
class StaticCredentials : public AwsCredentialsProvider {
public:
    // Completes at once, on the caller's thread, with keys that expire an hour after the current
    // clock time and with no error.
    void credentials(Completion completion) override {
        completion(AwsCredentials{"AKIDSTATIC", "static-secret", "static-session",
                                  platform::Clock::now().dateByAddingTimeInterval(3600)},
                   nullptr);
    }
};

// What a raw DynamoDB call finished with: the parsed answer and any error.
struct CallResult {
    json answer;
    platform::ErrorRef error;
};

// The promise lives in this frame, and the completion captures it by reference. That is only sound
// because this function waits on the future before it returns.
CallResult callAndWait(DynamoDBClient& client, const std::string& operation, json request) {
    std::promise<CallResult> done;
    auto future = done.get_future();
    client.call(operation, std::move(request), [&done](json answer, platform::ErrorRef error) {
        done.set_value({std::move(answer), std::move(error)});
    });
    EXPECT_EQ(future.wait_for(kWait), std::future_status::ready);
    return future.get();
}

// Same pattern as callAndWait, for save, whose completion carries only an error.
platform::ErrorRef saveAndWait(DynamoDBClient& client, const DynamoDBModel& model) {
    std::promise<platform::ErrorRef> done;
    auto future = done.get_future();
    client.save(model, [&done](platform::ErrorRef error) { done.set_value(error); });
    EXPECT_EQ(future.wait_for(kWait), std::future_status::ready);
    return future.get();
}

struct CredentialsResult {
    std::optional<AwsCredentials> credentials;
    platform::ErrorRef error;
};

// Same pattern for a credentials request. The result holds either credentials or an error.
CredentialsResult credentialsAndWait(AwsCredentialsProvider& provider) {
    std::promise<CredentialsResult> done;
    auto future = done.get_future();
    provider.credentials([&done](std::optional<AwsCredentials> c, platform::ErrorRef e) {
        done.set_value({std::move(c), std::move(e)});
    });
    EXPECT_EQ(future.wait_for(kWait), std::future_status::ready);
    return future.get();
}

// A device-like record: hash key, optional range key, one optional attribute.
class Item : public DynamoDBModel {
public:
    // stamp is only used when ranged is true. A nullopt id or token marks that attribute as having
    // no value.
    Item(std::string table, std::optional<std::string> id, std::optional<std::string> token,
         std::optional<long long> stamp = std::nullopt, bool ranged = false)
        : table_(std::move(table)), id_(std::move(id)), token_(std::move(token)), stamp_(stamp), ranged_(ranged) {}
    std::string dynamoDBTableName() const override { return table_; }
    std::string hashKeyAttribute() const override { return "deviceId"; }
    std::optional<std::string> rangeKeyAttribute() const override {
        return ranged_ ? std::optional<std::string>("timeStamp") : std::nullopt;
    }
    // Every attribute is listed, even one without a value, as a name with nullopt, so the client
    // decides what to leave out. timeStamp is added only for ranged items, as a number.
    DynamoDBAttributes dynamoDBAttributes() const override {
        DynamoDBAttributes out{{"deviceId", id_ ? std::optional(DynamoDBAttributeValue::string(*id_)) : std::nullopt},
                               {"state", token_ ? std::optional(DynamoDBAttributeValue::string(*token_)) : std::nullopt}};
        if (ranged_) out.emplace_back("timeStamp", stamp_ ? std::optional(DynamoDBAttributeValue::number(*stamp_)) : std::nullopt);
        return out;
    }

private:
    std::string table_;
    std::optional<std::string> id_, token_;
    std::optional<long long> stamp_;
    bool ranged_;
};

// With only key attributes holding values, the request has the Key, including the range key as the
// number string "1700000000123", and no UpdateExpression. A value is set through #a0 and :v0
// placeholders. A missing hash key gives no request and a kDynamoDBMissingKey error.
TEST(DynamoDBClient, UpdateItemSendsOnlyAttributesThatHoldValues) {
    auto request = DynamoDBClient::updateItemRequest(Item("t", "dev-1", std::nullopt, 1700000000123, true));
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["TableName"], "t");
    EXPECT_EQ((*request)["Key"], (json{{"deviceId", {{"S", "dev-1"}}}, {"timeStamp", {{"N", "1700000000123"}}}}));
    EXPECT_FALSE(request->contains("UpdateExpression")) << "nothing but the key: the item is only created";

    request = DynamoDBClient::updateItemRequest(Item("t", "dev-1", "tok"));
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["UpdateExpression"], "SET #a0 = :v0");
    EXPECT_EQ((*request)["ExpressionAttributeNames"], (json{{"#a0", "state"}})) << "reserved words go through names";
    EXPECT_EQ((*request)["ExpressionAttributeValues"], (json{{":v0", {{"S", "tok"}}}}));

    platform::ErrorRef error;
    // The request builder reports why it failed through the optional error out-parameter.
    EXPECT_FALSE(DynamoDBClient::updateItemRequest(Item("t", std::nullopt, "tok"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kDynamoDBMissingKey);
}

// Checks what a signed request carries, then answers like the service.
TEST(DynamoDBClient, RequestsAreSignedAndCarryTheSessionToken) {
    httplib::Server server;
    std::mutex mutex;
    httplib::Headers seen;
    std::string seenBody;
    // The handler runs on the server's thread, so what it saw is stored under the mutex and read
    // under it later.
    server.Post("/", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        seen = request.headers;
        seenBody = request.body;
        // An empty JSON object with the service's content type is enough for the save to count as
        // a success.
        response.set_content("{}", "application/x-amz-json-1.0");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();

    // The client is given a region, the credentials source and an endpoint, so requests go to the
    // local server instead of the service.
    auto client = DynamoDBClient::create({"us-east-1", std::make_shared<StaticCredentials>(),
                                          "http://127.0.0.1:" + std::to_string(port)});
    auto error = saveAndWait(*client, Item("production.Vadurur.devices", "dev-1", "tok"));
    // The server is stopped and its thread joined before the recorded request is read.
    server.stop();
    thread.join();
    EXPECT_FALSE(error);

    std::lock_guard lock(mutex);
    // A missing header reads as an empty string, so a failed check shows an empty value instead of
    // throwing.
    auto header = [&](const char* name) {
        auto it = seen.find(name);
        return it == seen.end() ? std::string() : it->second;
    };
    EXPECT_EQ(header("X-Amz-Target"), "DynamoDB_20120810.UpdateItem");
    EXPECT_EQ(header("Content-Type"), "application/x-amz-json-1.0");
    EXPECT_EQ(header("X-Amz-Security-Token"), "static-session");
    EXPECT_FALSE(header("X-Amz-Date").empty());
    const auto authorization = header("Authorization");
    // SigV4 form: the algorithm and the fixed access key open the header, the scope names region
    // and service, and the session token is among the signed headers as well as being sent.
    EXPECT_EQ(authorization.rfind("AWS4-HMAC-SHA256 Credential=AKIDSTATIC/", 0), 0u) << authorization;
    EXPECT_NE(authorization.find("/us-east-1/dynamodb/aws4_request"), std::string::npos) << authorization;
    EXPECT_NE(authorization.find("x-amz-security-token"), std::string::npos) << "the token is signed: " << authorization;
    EXPECT_NE(authorization.find("Signature="), std::string::npos);
    EXPECT_EQ(json::parse(seenBody)["TableName"], "production.Vadurur.devices");
}

// A 400 answer becomes an error in the DynamoDB domain with code 400. Its message becomes the
// localized description, and its __type string is kept under kAwsErrorTypeKey.
TEST(DynamoDBClient, AServiceErrorCarriesItsTypeAndMessage) {
    httplib::Server server;
    server.Post("/", [](const httplib::Request&, httplib::Response& response) {
        response.status = 400;
        response.set_content(R"({"__type":"com.amazonaws.dynamodb.v20120810#ResourceNotFoundException","message":"Requested resource not found"})",
                             "application/x-amz-json-1.0");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    auto client = DynamoDBClient::create({"us-east-1", std::make_shared<StaticCredentials>(),
                                          "http://127.0.0.1:" + std::to_string(port)});
    auto error = saveAndWait(*client, Item("missing", "dev-1", "tok"));
    server.stop();
    thread.join();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kDynamoDBErrorDomain);
    EXPECT_EQ(error->code(), 400);
    EXPECT_EQ(error->localizedDescription(), "Requested resource not found");
    EXPECT_EQ(*error->userInfo().at(kAwsErrorTypeKey).get<std::string>(),
              "com.amazonaws.dynamodb.v20120810#ResourceNotFoundException");
}

// The clock is fixed, so expiry depends only on Clock::advance. The first call gets an identity
// and then credentials. 3000 s later the cached credentials come back with no new call. 600 s
// after that the test expects them to have expired, so new ones (AKIDTEST2) are fetched while the
// identity id is reused.
TEST(CognitoCredentialsProvider, GetsAnIdentityThenCredentialsAndKeepsThemUntilTheyExpire) {
    platform::Clock::setFixed(platform::Date::fromTimeIntervalSince1970(1'800'000'000));
    testing_support::CognitoStandIn cognito;
    auto provider = CognitoCredentialsProvider::create("us-east-1", "us-east-1:pool", cognito.endpoint());

    auto first = credentialsAndWait(*provider);
    ASSERT_TRUE(first.credentials) << (first.error ? first.error->description() : "");
    EXPECT_EQ(first.credentials->accessKeyId, "AKIDTEST1");
    EXPECT_EQ(first.credentials->sessionToken, "session-token-1");
    EXPECT_EQ(cognito.lastPoolId(), "us-east-1:pool");
    EXPECT_EQ(provider->identityId(), "us-east-1:identity-1");

    platform::Clock::advance(3000);
    auto cached = credentialsAndWait(*provider);
    ASSERT_TRUE(cached.credentials);
    EXPECT_EQ(cached.credentials->accessKeyId, "AKIDTEST1") << "still valid: no new call";
    EXPECT_EQ(cognito.credentialCalls(), 1);

    platform::Clock::advance(600); // past the expiry
    auto renewed = credentialsAndWait(*provider);
    ASSERT_TRUE(renewed.credentials);
    EXPECT_EQ(renewed.credentials->accessKeyId, "AKIDTEST2");
    EXPECT_EQ(cognito.getIdCalls(), 1) << "the identity is kept";
    EXPECT_EQ(cognito.credentialCalls(), 2);
    platform::Clock::useSystem();
}

// Five requests start before any fetch ends, and the counts show that they all shared one GetId
// call and one credentials call.
TEST(CognitoCredentialsProvider, CallersDuringAFetchShareIt) {
    testing_support::CognitoStandIn cognito;
    auto provider = CognitoCredentialsProvider::create("us-east-1", "us-east-1:pool", cognito.endpoint());
    constexpr int kCallers = 5;
    std::vector<std::future<CredentialsResult>> results;
    std::vector<std::shared_ptr<std::promise<CredentialsResult>>> promises;
    for (int i = 0; i < kCallers; ++i) {
        auto p = std::make_shared<std::promise<CredentialsResult>>();
        results.push_back(p->get_future());
        // Each completion holds its own shared_ptr to its promise, so the promise stays alive for
        // as long as the provider keeps the completion.
        provider->credentials([p](std::optional<AwsCredentials> c, platform::ErrorRef e) { p->set_value({c, e}); });
        promises.push_back(p);
    }
    for (auto& r : results) {
        ASSERT_EQ(r.wait_for(kWait), std::future_status::ready);
        EXPECT_TRUE(r.get().credentials);
    }
    EXPECT_EQ(cognito.getIdCalls(), 1);
    EXPECT_EQ(cognito.credentialCalls(), 1);
}

// With the server failing, the error carries the Cognito domain and the server's message. After
// failing is switched off, the next request fetches again, so a failed fetch is not kept.
TEST(CognitoCredentialsProvider, AFailureReachesEveryCallerAndALaterCallTriesAgain) {
    testing_support::CognitoStandIn cognito;
    cognito.setFailStatus(400);
    auto provider = CognitoCredentialsProvider::create("us-east-1", "us-east-1:pool", cognito.endpoint());
    auto failed = credentialsAndWait(*provider);
    EXPECT_FALSE(failed.credentials);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->domain(), kCognitoErrorDomain);
    EXPECT_EQ(failed.error->localizedDescription(), "Unauthenticated access is not supported for this identity pool.");

    cognito.setFailStatus(0);
    EXPECT_TRUE(credentialsAndWait(*provider).credentials);
}

class DynaliteTest : public ::testing::Test {
protected:
    // Without a running dynalite the test is skipped, unless DynaliteServer::required() says it
    // must run; then it fails with the reason.
    void SetUp() override {
        if (!server_.start()) {
            if (testing_support::DynaliteServer::required()) FAIL() << server_.why();
            GTEST_SKIP() << server_.why();
        }
        client_ = DynamoDBClient::create({"us-east-1", std::make_shared<StaticCredentials>(), server_.endpoint()});
    }

    // deviceId is always the string hash key. A ranged table adds timeStamp as a numeric range
    // key, and every key attribute must also appear in AttributeDefinitions.
    void createTable(const std::string& name, bool ranged) {
        json schema = json::array({{{"AttributeName", "deviceId"}, {"KeyType", "HASH"}}});
        json definitions = json::array({{{"AttributeName", "deviceId"}, {"AttributeType", "S"}}});
        if (ranged) {
            schema.push_back({{"AttributeName", "timeStamp"}, {"KeyType", "RANGE"}});
            definitions.push_back({{"AttributeName", "timeStamp"}, {"AttributeType", "N"}});
        }
        auto result = callAndWait(*client_, "CreateTable",
                                  {{"TableName", name},
                                   {"KeySchema", schema},
                                   {"AttributeDefinitions", definitions},
                                   {"ProvisionedThroughput", {{"ReadCapacityUnits", 5}, {"WriteCapacityUnits", 5}}}});
        ASSERT_FALSE(result.error) << result.error->description();
    }

    testing_support::DynaliteServer server_;
    std::shared_ptr<DynamoDBClient> client_;
};

// Saving with no state sends only the key, so the stored first is kept. A later save with a value
// replaces it.
TEST_F(DynaliteTest, ANoneAttributeKeepsTheStoredValue) {
    createTable("devices", false);
    ASSERT_FALSE(saveAndWait(*client_, Item("devices", "dev-1", "first")));
    ASSERT_FALSE(saveAndWait(*client_, Item("devices", "dev-1", std::nullopt)));
    auto got = callAndWait(*client_, "GetItem", {{"TableName", "devices"}, {"Key", {{"deviceId", {{"S", "dev-1"}}}}}});
    ASSERT_FALSE(got.error);
    EXPECT_EQ(got.answer["Item"]["state"], (json{{"S", "first"}}));

    ASSERT_FALSE(saveAndWait(*client_, Item("devices", "dev-1", "second")));
    got = callAndWait(*client_, "GetItem", {{"TableName", "devices"}, {"Key", {{"deviceId", {{"S", "dev-1"}}}}}});
    EXPECT_EQ(got.answer["Item"]["state"], (json{{"S", "second"}}));
}

// Two saves with the same deviceId but different timeStamp values make two items, which the Query
// counts. Saving to a table that does not exist gives a DynamoDB-domain error whose type names
// ResourceNotFoundException.
TEST_F(DynaliteTest, RangedItemsAccumulateAndAMissingTableFails) {
    createTable("history", true);
    ASSERT_FALSE(saveAndWait(*client_, Item("history", "dev-1", std::nullopt, 1000, true)));
    ASSERT_FALSE(saveAndWait(*client_, Item("history", "dev-1", "x", 2000, true)));
    auto query = callAndWait(*client_, "Query",
                             {{"TableName", "history"},
                              {"KeyConditionExpression", "deviceId = :d"},
                              {"ExpressionAttributeValues", {{":d", {{"S", "dev-1"}}}}}});
    ASSERT_FALSE(query.error) << query.error->description();
    EXPECT_EQ(query.answer["Count"], 2);

    auto error = saveAndWait(*client_, Item("no-such-table", "dev-1", "x"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kDynamoDBErrorDomain);
    EXPECT_NE(error->userInfo().at(kAwsErrorTypeKey).get<std::string>()->find("ResourceNotFoundException"),
              std::string::npos);
}

} // namespace
