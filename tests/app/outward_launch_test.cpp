// The app's outward channels on a real launch: tracking hits, the device records in the cloud
// tables (dynalite under credentials from a Cognito stand-in) and the first launch's search-ads
// lookup, all against loopback servers.
#include "StartupFixture.h"

#include "OutwardStandIns.h"
#include "ScopedEnv.h"
#include "app/attribution/AppleSearchAdsAttribution.h"
#include "app/cloud/CloudRecords.h"
#include "app/cloud/DbRecord.h"
#include "app/tracking/Tracker.h"
#include "platform/services/CloudTables.h"
#include "tests/platform/services/CognitoStandIn.h"
#include "tests/platform/services/DynaliteServer.h"

#include <future>

using nlohmann::json;
using platform::services::DynamoDBClient;

namespace derazidiro::testing {
namespace {

class OutwardLaunchTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        // Without the local table server the test is skipped, unless the environment marks the
        // server as required, in which case it fails.
        if (!dynalite_.start()) {
            if (testing_support::DynaliteServer::required()) FAIL() << dynalite_.why();
            GTEST_SKIP() << dynalite_.why();
        }
        env_.emplace();
        env_->set("DERAZIDIRO_TRACKING_ENDPOINT", tracking_.endpoint());
        env_->set("DERAZIDIRO_COGNITO_ENDPOINT", cognito_.endpoint());
        env_->set("DERAZIDIRO_DYNAMODB_ENDPOINT", dynalite_.endpoint());
        env_->set("DERAZIDIRO_ATTRIBUTION_ENDPOINT", attributionAPI_.endpoint());
        env_->set("DERAZIDIRO_ATTRIBUTION_TOKEN", "launch+token/=");
        CloudRecords::configureCloudCredentials();
        // The history tables add a numeric timeStamp range key, so one device can hold several
        // items. The plain tables are keyed by deviceId alone.
        for (const char* table : {"devices", "profiles"}) createTable(std::string(kCloudTablePrefix) + table, false);
        for (const char* table : {"devices_history", "profiles_history"})
            createTable(std::string(kCloudTablePrefix) + table, true);
    }
    void TearDown() override {
        env_.reset(); // back to the fixture's loopback values, which its TearDown clears
        StartupTest::TearDown();
        // Drops the shared client so the next test builds a new one against its own endpoints.
        DynamoDBClient::resetDefault();
    }

    // Turns the asynchronous client call into a blocking one: the callback fulfils a promise, and
    // the wait is capped at 60 seconds. An error fails the expectation, but the answer is still
    // returned.
    json call(const std::string& operation, json request) {
        std::promise<json> done;
        auto future = done.get_future();
        DynamoDBClient::defaultClient()->call(operation, std::move(request), [&done](json answer, platform::ErrorRef error) {
            EXPECT_FALSE(error) << error->description();
            done.set_value(std::move(answer));
        });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return future.get();
    }
    void createTable(const std::string& name, bool ranged) {
        json schema = json::array({{{"AttributeName", "deviceId"}, {"KeyType", "HASH"}}});
        json definitions = json::array({{{"AttributeName", "deviceId"}, {"AttributeType", "S"}}});
        if (ranged) {
            schema.push_back({{"AttributeName", "timeStamp"}, {"KeyType", "RANGE"}});
            definitions.push_back({{"AttributeName", "timeStamp"}, {"AttributeType", "N"}});
        }
        call("CreateTable", {{"TableName", name}, {"KeySchema", schema}, {"AttributeDefinitions", definitions},
                             {"ProvisionedThroughput", {{"ReadCapacityUnits", 5}, {"WriteCapacityUnits", 5}}}});
    }
    // Queries the history table by device key. An answer without Items counts as zero.
    std::size_t historyCount(const std::string& deviceId) {
        return call("Query", {{"TableName", std::string(kCloudTablePrefix) + "devices_history"},
                              {"KeyConditionExpression", "deviceId = :d"},
                              {"ExpressionAttributeValues", {{":d", {{"S", deviceId}}}}}})
            .value("Items", json::array())
            .size();
    }
    // Pumps the main loop (and, when asked, virtual time a second at a time) until the
    // condition holds; a generous bound.
    bool pumpUntil(const std::function<bool()>& done, bool advanceTime = false) {
        // At most 300 rounds. Each round runs up to 0.1 s of main-loop work and adds one virtual
        // tick when advanceTime is set.
        for (int i = 0; i < 300; ++i) {
            if (done()) return true;
            if (advanceTime) tick();
            platform::RunLoop::main().runUntil(done, 0.1);
        }
        return done();
    }
    // rfind from position 0 acts as a prefix test on each recorded request target.
    bool hitWithPrefix(const std::string& prefix) {
        for (const auto& target : tracking_.targets())
            if (target.rfind(prefix, 0) == 0) return true;
        return false;
    }

    std::optional<testing_support::ScopedEnv> env_;
    testing_support::DynaliteServer dynalite_;
    testing_support::CognitoStandIn cognito_;
    testing_support::TrackingEndpoint tracking_;
    testing_support::AttributionAPI attributionAPI_{
        {{404, ""}, {200, R"({"attribution":true,"campaignId":542370539,"adGroupId":542317095,"keywordId":87675432,
                              "adId":542317136,"countryOrRegion":"US","claimType":"Click"})"}}};
};

TEST_F(OutwardLaunchTest, LaunchesWriteDeviceRecordsAndHitsAndTheFirstReportsItsSearchAd) {
    launch();
    ASSERT_TRUE(delegate->uniqueDeviceIdentifier());
    const std::string device = *delegate->uniqueDeviceIdentifier();
    const std::string id = delegate->getDizaderId();

    // The test waits for any hit of this type first and then checks the full query, so a wrong
    // parameter reports a mismatch rather than a timeout.
    EXPECT_TRUE(pumpUntil([&] { return hitWithPrefix("/hit?hitType=APP_FIRST_LAUNCH"); }));
    EXPECT_TRUE(hitWithPrefix("/hit?hitType=APP_FIRST_LAUNCH&appName=" + std::string(kDefaultStoreIdentifier) +
                              "&dizader_track_id=" + id + "&sendConversionResponse=false"));
    EXPECT_TRUE(pumpUntil([&] { return historyCount(device) == 1; }));
    // The devices item holds only its key; no other attribute is written.
    EXPECT_EQ(call("GetItem", {{"TableName", std::string(kCloudTablePrefix) + "devices"},
                               {"Key", {{"deviceId", {{"S", device}}}}}})["Item"],
              (json{{"deviceId", {{"S", device}}}}));

    // The lookup: 5 s after the token, a 404, 5 s later the answer; then the hit.
    EXPECT_TRUE(pumpUntil([&] { return hitWithPrefix("/hit?hitType=APPLE_SEARCH_ADS_TRACKING_CLICK"); }, true));
    // In the token, '+' and '=' are percent-encoded and '/' is kept. The spaces in the version
    // become %20.
    EXPECT_TRUE(hitWithPrefix("/hit?hitType=APPLE_SEARCH_ADS_TRACKING_CLICK&appName=" +
                              std::string(kDefaultStoreIdentifier) + "&dizader_track_id=" + id +
                              "&campaign_id=542370539&adgroup_id=542317095&keyword_id=87675432&creative=542317136"
                              "&location=US&asa_attribution_token=launch%2Btoken/%3D&app_version=App%20Version%201.0_1"));
    // Exactly two requests were made: the 404 and the answer.
    EXPECT_EQ(attributionAPI_.times().size(), 2u);
    EXPECT_TRUE(logged("Retrying attribution (attempt 2) after status code: 404"));

    // A later launch: the launch hit, one more history item, no lookup.
    endProcess();
    launch();
    EXPECT_TRUE(pumpUntil([&] { return hitWithPrefix("/hit?hitType=APP_LAUNCH&"); }));
    EXPECT_TRUE(hitWithPrefix("/hit?hitType=APP_LAUNCH&appName=" + std::string(kDefaultStoreIdentifier) +
                              "&dizader_track_id=" + id));
    // Virtual time is advanced while waiting for the second launch's history item.
    EXPECT_TRUE(pumpUntil([&] { return historyCount(device) == 2; }, true));
    EXPECT_FALSE(delegate->attribution());
    // The count is still two, because the later launch makes no lookup.
    EXPECT_EQ(attributionAPI_.times().size(), 2u);
}

TEST_F(OutwardLaunchTest, SignInEventHitAndConversionData) {
    launch();
    const std::string id = delegate->getDizaderId();
    delegate->sendEventToTracker("LoginYes");
    EXPECT_TRUE(pumpUntil([&] { return hitWithPrefix("/hit?hitType=LoginYes"); }));
    EXPECT_TRUE(hitWithPrefix("/hit?hitType=LoginYes&appName=" + std::string(kDefaultStoreIdentifier) +
                              "&dizader_track_id=" + id + "&"));

    // The conversion data must produce one adActionConversion event that carries the campaign,
    // plus a log line naming the media source and the campaign.
    services.installAttribution->deliverConversionData(
        {{"af_status", "Non-organic"}, {"media_source", "adaction_int"}, {"campaign", "spring"}});
    EXPECT_TRUE(pumpUntil([&] { return eventCount("adActionConversion") == 1; }));
    auto conversion = event("adActionConversion");
    ASSERT_TRUE(conversion);
    EXPECT_EQ(*conversion->parameters.at("campaign").get<std::string>(), "spring");
    EXPECT_TRUE(logged("This is a non-organic install. Media source: adaction_int  Campaign: spring"));
}

} // namespace
} // namespace derazidiro::testing
