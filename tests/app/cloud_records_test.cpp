/*
 * Checks the cloud records that copy a device or a Fitbit profile into table items, and the saves
 * that write those records. CloudRecordTest puts a test RSA public key into the environment for
 * each test, so encrypted name fields can be decrypted with the matching private key and compared.
 * CloudSaveTest also starts a local dynalite server, points the DynamoDB and Cognito endpoints at
 * it and at the test identity service, configures credentials and creates the tables before every
 * save test. Saves turns the asynchronous save callbacks into outcomes a test can wait for, and
 * item and history read the stored items back.
 */
#include "app/cloud/CloudRecords.h"
#include "app/cloud/DbDevice.h"
#include "app/cloud/DbProfile.h"

#include "LogCapture.h"
#include "ScopedEnv.h"
#include "core/FitbitRecords.h"
#include "platform/foundation/Clock.h"
#include "tests/platform/services/CognitoStandIn.h"
#include "tests/platform/services/DynaliteServer.h"
#include "tests/platform/services/TestKeys.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

using namespace derazidiro;
using nlohmann::json;
using platform::services::DynamoDBClient;

namespace {

// A function-local static, so the key pair is made once per process and the public key in the
// environment always matches the private key used by decrypt.
const testing_support::TestRsaKey& testKey() {
    static const testing_support::TestRsaKey key;
    return key;
}

// Decodes a profile JSON body and records a test failure if decoding fails. The record is still
// returned, which may be null.
std::shared_ptr<FitbitUser> profile(const std::string& body) {
    auto decoded = decodeFitbitRecord<FitbitUser>(body);
    EXPECT_FALSE(decoded.error) << (decoded.error ? decoded.error->description() : "");
    return decoded.record;
}

// somethingElse is an unknown key. The decoder has to accept it without failing.
const char* kProfile = R"({"displayName":"J","fullName":"Jane Doe","city":"Lyon","country":"FR","avatar":"",
  "memberSince":"2016-03-05","encodedId":"ABC123","locale":"fr_FR","timezone":"Europe/Paris","weight":"61.5",
  "somethingElse":"ignored"})";

class CloudRecordTest : public ::testing::Test {
protected:
    // Each fixture instance scopes the variable to one test, and set calls in derived fixtures add
    // to that same scope.
    testing_support::ScopedEnv env{{"DERAZIDIRO_CLOUD_PROFILE_PUBLIC_KEY", testKey().publicKeyPEM()}};
};

TEST_F(CloudRecordTest, DeviceHistoryCopiesTheDeviceAndStampsMilliseconds) {
    // A fixed clock makes the stamp exact: 1'700'000'000.1239 s × 1000 = 1'700'000'000'123.9 ms,
    // truncated to 1'700'000'000'123.
    platform::Clock::setFixed(platform::Date::fromTimeIntervalSince1970(1'700'000'000.1239));
    DbDevice device;
    device.setDeviceId("dev-1");
    auto history = DbDevice_History::initWithObject(device);
    // The real clock is restored straight away, so the expectations below cannot be affected by a
    // fixed time.
    platform::Clock::useSystem();
    EXPECT_EQ(history->deviceId(), "dev-1");
    EXPECT_EQ(history->apnsToken(), std::nullopt);
    EXPECT_EQ(history->timeStamp(), 1'700'000'000'123);
    EXPECT_EQ(history->dynamoDBTableName(), "production.Vadurur.devices_history");
    EXPECT_EQ(device.dynamoDBTableName(), "production.Vadurur.devices");
    EXPECT_EQ(history->rangeKeyAttribute(), "timeStamp");
}

TEST_F(CloudRecordTest, ProfileCopiesTheFitbitProfileAndEncryptsNames) {
    ::setenv("TZ", "UTC", 1);
    auto user = profile(kProfile);
    ASSERT_TRUE(user);
    auto record = DbProfile::initWithObject(*user);
    EXPECT_EQ(record->city(), "Lyon");
    EXPECT_EQ(record->encodedId(), "ABC123");
    EXPECT_EQ(record->timezone(), "Europe/Paris");
    EXPECT_EQ(record->weight(), "61.5");
    EXPECT_EQ(record->avatar(), "");
    EXPECT_EQ(record->deviceId(), std::nullopt) << "left for the caller";
    EXPECT_EQ(record->memberSince(), 1'457'136'000'000) << "2016-03-05 00:00 in milliseconds";
    ASSERT_TRUE(record->displayName());
    EXPECT_EQ(record->displayName()->size(), 344u) << "one block";
    // The name is RSA-encrypted with the key from the environment, so only the test's private key
    // can read it back.
    EXPECT_EQ(testKey().decrypt(*record->displayName()), "J");
    EXPECT_EQ(testKey().decrypt(*record->fullName()), "Jane Doe");

    // The history copies the profile's already-encrypted name and encrypts it again, so one
    // decrypt gives back the profile's ciphertext and not the plain name.
    auto history = DbProfile_History::initWithObject(*record);
    ASSERT_TRUE(history->displayName());
    EXPECT_EQ(history->displayName()->size(), 684u) << "the encrypted name, encrypted once more: two blocks";
    auto inner = testKey().decrypt(*history->displayName());
    ASSERT_TRUE(inner);
    EXPECT_EQ(*inner, *record->displayName());
    EXPECT_EQ(history->city(), "Lyon");
    EXPECT_EQ(history->memberSince(), record->memberSince());
    // Only presence is checked, because the history stamp comes from the live clock.
    EXPECT_TRUE(history->timeStamp());
}

TEST_F(CloudRecordTest, MissingDateAndEmptyNamesStayNone) {
    auto user = profile(R"({"displayName":"","city":"Oslo"})");
    auto record = DbProfile::initWithObject(*user);
    EXPECT_EQ(record->memberSince(), std::nullopt) << "not 0, which would overwrite the stored date";
    EXPECT_EQ(record->displayName(), std::nullopt);
    EXPECT_EQ(record->fullName(), std::nullopt);
    // The attributes stay in the list with empty values, and the save test below relies on this to
    // leave stored values untouched.
    for (const auto& [name, value] : record->dynamoDBAttributes()) {
        if (name == "memberSince" || name == "displayName" || name == "fullName") {
            EXPECT_FALSE(value) << name;
        }
    }
}

TEST_F(CloudRecordTest, AKeyThatCannotEncryptLeavesTheNameUnwritten) {
    // The nested ScopedEnv overrides the fixture's key for this test only. Encryption fails, so
    // the name is left empty while the plain fields are still copied.
    testing_support::ScopedEnv badKey{{"DERAZIDIRO_CLOUD_PROFILE_PUBLIC_KEY", "not a key"}};
    auto record = DbProfile::initWithObject(*profile(kProfile));
    EXPECT_EQ(record->displayName(), std::nullopt);
    EXPECT_EQ(record->city(), "Lyon");
}

// The records against dynalite, under credentials from the Cognito stand-in.
class CloudSaveTest : public CloudRecordTest {
protected:
    // Without dynalite the test is skipped, unless the environment marks the server as required,
    // in which case it fails.
    void SetUp() override {
        if (!dynalite_.start()) {
            if (testing_support::DynaliteServer::required()) FAIL() << dynalite_.why();
            GTEST_SKIP() << dynalite_.why();
        }
        // These go into the environment before configureCloudCredentials is called, and the save
        // tests later check that the pool id set here reached the identity service.
        env.set("DERAZIDIRO_COGNITO_ENDPOINT", cognito_.endpoint());
        env.set("DERAZIDIRO_DYNAMODB_ENDPOINT", dynalite_.endpoint());
        env.set("DERAZIDIRO_COGNITO_IDENTITY_POOL_ID", "us-east-1:test-pool");
        CloudRecords::configureCloudCredentials();
        // Plain tables have only the deviceId hash key. History tables also get a timeStamp range
        // key, which matches the rangeKeyAttribute the history records report.
        for (const auto* table : {"devices", "profiles"}) createTable(std::string(kCloudTablePrefix) + table, false);
        for (const auto* table : {"devices_history", "profiles_history"}) {
            // A derived fixture can leave out the device history table so that its saves fail.
            if (std::string(table) == "devices_history" && !withDeviceHistoryTable()) continue;
            createTable(std::string(kCloudTablePrefix) + table, true);
        }
    }
    virtual bool withDeviceHistoryTable() const { return true; }
    void TearDown() override { DynamoDBClient::resetDefault(); }

    // Turns the client's callback into a promise and waits up to 60 s. An error or a timeout
    // becomes a test failure, and the answer is returned either way.
    json call(const std::string& operation, json request) {
        std::promise<std::pair<json, platform::ErrorRef>> done;
        auto future = done.get_future();
        // done is captured by reference, so this function blocks in future.get until the callback
        // has run.
        DynamoDBClient::defaultClient()->call(operation, std::move(request), [&done](json a, platform::ErrorRef e) {
            done.set_value({std::move(a), std::move(e)});
        });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        auto [answer, error] = future.get();
        EXPECT_FALSE(error) << error->description();
        return answer;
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
    // A missing item comes back as JSON null, which the tests check with is_null.
    json item(const std::string& table, const std::string& deviceId) {
        return call("GetItem", {{"TableName", std::string(kCloudTablePrefix) + table},
                                {"Key", {{"deviceId", {{"S", deviceId}}}}}})
            .value("Item", json());
    }
    // Query returns items in ascending range-key order, so index 0 holds the oldest timeStamp.
    json history(const std::string& table, const std::string& deviceId) {
        return call("Query", {{"TableName", std::string(kCloudTablePrefix) + table},
                              {"KeyConditionExpression", "deviceId = :d"},
                              {"ExpressionAttributeValues", {{":d", {{"S", deviceId}}}}}})
            .value("Items", json::array());
    }

    // Waits until `count` saves have reported, and returns their outcomes by table.
    class Saves {
    public:
        CloudRecords::SaveObserver observer() {
            return [this](const std::string& table, platform::ErrorRef error) {
                std::lock_guard lock(mutex_);
                outcomes_.emplace_back(table, error);
                cv_.notify_all();
            };
        }
        // Returns after count outcomes or after 60 s, whichever comes first. Callers check the
        // size, because a timeout returns fewer.
        std::vector<std::pair<std::string, platform::ErrorRef>> wait(std::size_t count) {
            std::unique_lock lock(mutex_);
            cv_.wait_for(lock, std::chrono::seconds(60), [&] { return outcomes_.size() >= count; });
            return outcomes_;
        }

    private:
        std::mutex mutex_;
        std::condition_variable cv_;
        std::vector<std::pair<std::string, platform::ErrorRef>> outcomes_;
    };

    testing_support::DynaliteServer dynalite_;
    testing_support::CognitoStandIn cognito_;
};

TEST_F(CloudSaveTest, EveryLaunchWritesTheDeviceAndOneMoreHistoryItem) {
    platform::Clock::setFixed(platform::Date::fromTimeIntervalSince1970(1'800'000'000));
    Saves saves;
    // One launch reports two saves, the device item and a history item.
    CloudRecords::addDeviceToDynamoDb("dev-1", std::nullopt, saves.observer());
    saves.wait(2);
    // A fixed clock moved 60 s between launches gives the two history stamps 1'800'000'000'000 and
    // 1'800'000'060'000 ms, so the second launch adds an item instead of overwriting the first.
    platform::Clock::advance(60);
    CloudRecords::addDeviceToDynamoDb("dev-1", std::nullopt, saves.observer());
    auto outcomes = saves.wait(4);
    platform::Clock::useSystem();
    ASSERT_EQ(outcomes.size(), 4u);
    for (const auto& [table, error] : outcomes) EXPECT_FALSE(error) << table << ": " << error->description();

    // Both launches write the same deviceId, so the devices table keeps a single item with only
    // the key, because no APNs token was given.
    EXPECT_EQ(item("devices", "dev-1"), (json{{"deviceId", {{"S", "dev-1"}}}}));
    auto items = history("devices_history", "dev-1");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["timeStamp"], (json{{"N", "1800000000000"}}));
    EXPECT_EQ(items[1]["timeStamp"], (json{{"N", "1800000060000"}}));
    // A single GetId call across table creation and four saves shows the credentials are fetched
    // once and reused.
    EXPECT_EQ(cognito_.getIdCalls(), 1);
    EXPECT_EQ(cognito_.lastPoolId(), "us-east-1:test-pool");
}

TEST_F(CloudSaveTest, ProfileItemsAndANoneAttributeKeepsTheStoredValue) {
    ::setenv("TZ", "UTC", 1);
    Saves saves;
    // Saving a profile reports two saves, the profile item and its history item.
    CloudRecords::saveUserProfileToDb(profile(kProfile), std::string("dev-2"), std::nullopt, saves.observer());
    saves.wait(2);
    auto stored = item("profiles", "dev-2");
    EXPECT_EQ(stored["city"], (json{{"S", "Lyon"}}));
    EXPECT_EQ(stored["memberSince"], (json{{"N", "1457136000000"}}));
    // No APNs token was passed, and a missing value is left out of the item instead of being
    // stored empty.
    EXPECT_FALSE(stored.contains("apnsToken"));
    ASSERT_TRUE(stored.contains("displayName"));
    EXPECT_EQ(testKey().decrypt(stored["displayName"]["S"].get<std::string>()), "J");
    auto kept = history("profiles_history", "dev-2");
    ASSERT_EQ(kept.size(), 1u);
    // The history item keeps the double-encrypted name, whose length matches the record test
    // above.
    EXPECT_EQ(kept[0]["displayName"]["S"].get<std::string>().size(), 684u);

    // A later profile without a member-since date or a city leaves both as they were.
    CloudRecords::saveUserProfileToDb(profile(R"({"country":"NO"})"), std::string("dev-2"), std::nullopt,
                                      saves.observer());
    auto outcomes = saves.wait(4);
    for (const auto& [table, error] : outcomes) EXPECT_FALSE(error) << table << ": " << error->description();
    stored = item("profiles", "dev-2");
    EXPECT_EQ(stored["country"], (json{{"S", "NO"}}));
    EXPECT_EQ(stored["city"], (json{{"S", "Lyon"}}));
    EXPECT_EQ(stored["memberSince"], (json{{"N", "1457136000000"}}));
}

TEST_F(CloudSaveTest, ACognitoFailureIsLoggedForEachRecordAndLaterSavesWork) {
    testing_support::LogCapture log;
    // The identity service now answers with status 400, and the later jump in time makes the
    // cached credentials stale, so both saves must fetch credentials and fail.
    cognito_.setFailStatus(400);
    // Past the expiry of the credentials the tables were made with.
    platform::Clock::setFixed(platform::Clock::now().dateByAddingTimeInterval(7200));
    Saves saves;
    CloudRecords::addDeviceToDynamoDb("dev-3", std::nullopt, saves.observer());
    auto outcomes = saves.wait(2);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[0].second && outcomes[1].second);
    // Each record logs its own failure: the first through the generic request message, the history
    // record through its own message.
    EXPECT_TRUE(log.hasPrefix("The request failed. Error: [Error Domain=com.amazonaws.AWSCognitoIdentityErrorDomain"));
    EXPECT_TRUE(log.hasPrefix("-[AppDelegate addDeviceToDynamoDb]_block_invoke_2: The deviceHistory save request failed. Error: ["));

    // Status 0 lets the service answer normally again. The next launch succeeds, so the earlier
    // failure is not kept.
    cognito_.setFailStatus(0);
    CloudRecords::addDeviceToDynamoDb("dev-3", std::nullopt, saves.observer());
    outcomes = saves.wait(4);
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_FALSE(outcomes[2].second);
    EXPECT_FALSE(outcomes[3].second);
    EXPECT_FALSE(item("devices", "dev-3").is_null());
    platform::Clock::useSystem();
}

// Runs every CloudSaveTest setup except the device history table, so history saves fail while
// device saves still go through.
class CloudSaveWithoutHistoryTableTest : public CloudSaveTest {
protected:
    bool withDeviceHistoryTable() const override { return false; }
};

TEST_F(CloudSaveWithoutHistoryTableTest, ADynamoDBFailureLeavesTheOtherRecordSaved) {
    testing_support::LogCapture log;
    Saves saves;
    CloudRecords::addDeviceToDynamoDb("dev-4", std::nullopt, saves.observer());
    auto outcomes = saves.wait(2);
    ASSERT_EQ(outcomes.size(), 2u);
    // Only the outcome for the history table carries an error. The device item is still written,
    // so one failed record does not undo the other.
    for (const auto& [table, error] : outcomes)
        EXPECT_EQ(static_cast<bool>(error), table == DbDevice_History::dynamoDBTableNameOfClass()) << table;
    EXPECT_TRUE(log.hasPrefix("-[AppDelegate addDeviceToDynamoDb]_block_invoke_2: The deviceHistory save request failed."));
    EXPECT_FALSE(item("devices", "dev-4").is_null());
}

// Plain TEST with no server and no key: each call stops at its own check and logs before any
// request is made.
TEST(CloudRecordsWithoutIds, NothingIsWrittenWithoutADeviceIdOrProfile) {
    testing_support::LogCapture log;
    CloudRecords::addDeviceToDynamoDb(std::nullopt, std::nullopt);
    // A null profile logs the FitbitUser message, while a profile without a device id logs the
    // lowercase "device id is empty" line.
    CloudRecords::saveUserProfileToDb(nullptr, std::string("dev"), std::nullopt);
    CloudRecords::saveUserProfileToDb(std::make_shared<FitbitUser>(), std::nullopt, std::nullopt);
    EXPECT_TRUE(log.has("Device id is empty; cannot add empty device to devices table"));
    EXPECT_TRUE(log.has("Cannot save profile information.  FitbitUser is nil"));
    EXPECT_TRUE(log.has("device id is empty; cannot add empty device to devices table"));
}

} // namespace
