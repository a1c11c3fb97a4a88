#include "platform/services/RemoteConfig.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform::services;

namespace {

// One fetch's outcome, waited for with a generous bound.
struct Outcome {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    RemoteConfigFetchAndActivateStatus status{};
    platform::ErrorRef error;
    std::thread::id thread;

    // The callable records status, error and calling thread under the lock and wakes wait(); it
    // captures this, so the Outcome must outlive the fetch.
    RemoteConfig::Completion completion() {
        return [this](RemoteConfigFetchAndActivateStatus s, platform::ErrorRef e) {
            std::lock_guard lock(m);
            status = s;
            error = std::move(e);
            thread = std::this_thread::get_id();
            done = true;
            cv.notify_all();
        };
    }
    // Returns false when no completion arrives within 30 seconds.
    bool wait() {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(30), [this] { return done; });
    }
};

class RemoteConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("remoteconfig-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        platform::Home::setPath(dir_.string());
        platform::RunLoop::main();
    }
    void TearDown() override {
        platform::Home::reset();
        fs::remove_all(dir_);
    }
    std::string writeSource(const std::string& body, const std::string& name = "source.json") {
        auto path = (dir_ / name).string();
        platform::writeFileAtomically(path, body);
        return "file://" + path;
    }
    std::shared_ptr<RemoteConfig> make(const std::string& url) {
        RemoteConfigOptions options;
        options.sourceURL = url;
        options.storageFile = (dir_ / "activated.json").string();
        auto config = RemoteConfig::create(options);
        config->setConfigSettings({0, 10});
        return config;
    }
    // A completion that never arrives fails the EXPECT_TRUE instead of hanging, and the status
    // returned is then the default value.
    static RemoteConfigFetchAndActivateStatus fetch(RemoteConfig& config, platform::ErrorRef* error = nullptr) {
        Outcome outcome;
        config.fetchAndActivate(outcome.completion());
        EXPECT_TRUE(outcome.wait());
        if (error) *error = outcome.error;
        return outcome.status;
    }
    fs::path dir_;
};

// Integers drop the fraction (2.9 gives 2), text without a leading number and absent text give 0,
// and spaces around the number are accepted.
TEST(RemoteConfigValueTest, NumbersAndIntegersReadTheLeadingNumber) {
    struct Case {
        std::optional<std::string> text;
        long integer;
        double number;
    } cases[] = {
        {"2", 2, 2}, {"2.9", 2, 2.9}, {"-1", -1, -1}, {"abc", 0, 0}, {"", 0, 0}, {std::nullopt, 0, 0}, {" 7 ", 7, 7},
    };
    for (const auto& c : cases) {
        RemoteConfigValue v(c.text, RemoteConfigSource::remote);
        EXPECT_EQ(v.integerValue(), c.integer) << c.text.value_or("(absent)");
        EXPECT_DOUBLE_EQ(v.numberValue(), c.number) << c.text.value_or("(absent)");
    }
}

// The cases fix 0, no, false, empty and absent text as false, and 1, true, YES and 007 as true.
TEST(RemoteConfigValueTest, BooleansReadAsTheirFirstSignificantCharacter) {
    struct Case {
        std::optional<std::string> text;
        bool value;
    } cases[] = {
        {"1", true}, {"0", false}, {"true", true}, {"no", false}, {"YES", true}, {"", false},
        {std::nullopt, false}, {"007", true}, {"false", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoteConfigValue(c.text, RemoteConfigSource::remote).boolValue(), c.value) << c.text.value_or("(absent)");
}

TEST_F(RemoteConfigTest, DefaultsAnswerUntilAFetchIsActivated) {
    auto config = make(writeSource(R"({"setupTimeout": 9, "attPrompt": true, "text": "x", "nested": {"a": [1]}})"));
    // Until activation, defaults answer with source defaultValue; a key with neither a default nor
    // a fetched value has no string.
    config->setDefaults({{"setupTimeout", "5"}, {"onboardingShow", "0"}});
    EXPECT_EQ(config->configValueForKey("setupTimeout").integerValue(), 5);
    EXPECT_EQ(config->configValueForKey("setupTimeout").source(), RemoteConfigSource::defaultValue);
    EXPECT_FALSE(config->configValueForKey("missing").stringValue());

    EXPECT_EQ(fetch(*config), RemoteConfigFetchAndActivateStatus::successFetchedFromRemote);
    EXPECT_EQ(config->configValueForKey("setupTimeout").integerValue(), 9);
    EXPECT_TRUE(config->configValueForKey("attPrompt").boolValue());
    EXPECT_EQ(config->configValueForKey("text").stringValue(), "x");
    // A nested object comes back as compact JSON text.
    EXPECT_EQ(config->configValueForKey("nested").stringValue(), R"({"a":[1]})");
    // A key the fetch does not carry still has its default.
    EXPECT_EQ(config->configValueForKey("onboardingShow").source(), RemoteConfigSource::defaultValue);
}

// The completion runs on a different thread than the caller, so code in it cannot assume the
// test's thread.
TEST_F(RemoteConfigTest, TheCompletionArrivesOffTheMainThread) {
    auto config = make(writeSource("{}"));
    Outcome outcome;
    config->fetchAndActivate(outcome.completion());
    ASSERT_TRUE(outcome.wait());
    EXPECT_NE(outcome.thread, std::this_thread::get_id());
}

// The first instance activates and goes away; the second reads activated.json when created, so the
// activated 2 wins over its default 3 both before and after its own fetch fails.
TEST_F(RemoteConfigTest, ActivatedValuesStayActiveOnALaterLaunchWhoseFetchFails) {
    {
        auto first = make(writeSource(R"({"showAppOpenAd": "2"})"));
        ASSERT_EQ(fetch(*first), RemoteConfigFetchAndActivateStatus::successFetchedFromRemote);
    }
    auto later = make("file://" + (dir_ / "gone.json").string());
    later->setDefaults({{"showAppOpenAd", "3"}});
    EXPECT_EQ(later->configValueForKey("showAppOpenAd").integerValue(), 2);
    platform::ErrorRef error;
    EXPECT_EQ(fetch(*later, &error), RemoteConfigFetchAndActivateStatus::error);
    ASSERT_TRUE(error);
    EXPECT_EQ(later->configValueForKey("showAppOpenAd").integerValue(), 2);
}

// An array, text that is not JSON and a bare JSON string are each refused, and an ftp URL also
// ends in error.
TEST_F(RemoteConfigTest, SourcesThatAreNotAJSONObjectFail) {
    for (const std::string body : {"[1,2]", "not json", "\"text\""}) {
        auto config = make(writeSource(body));
        EXPECT_EQ(fetch(*config), RemoteConfigFetchAndActivateStatus::error) << body;
    }
    auto config = make("ftp://127.0.0.1/config.json");
    EXPECT_EQ(fetch(*config), RemoteConfigFetchAndActivateStatus::error);
}

// A hundred thousand nested brackets exceed the 64-level limit; the fetch must fail with an error
// and a log line naming the limit, while the earlier activated 2 stays both in memory and in the
// storage file.
TEST_F(RemoteConfigTest, AConfigurationNestedTooDeepIsRefusedAndTheLastGoodOneStays) {
    auto config = make(writeSource(R"({"showAppOpenAd": "2"})"));
    ASSERT_EQ(fetch(*config), RemoteConfigFetchAndActivateStatus::successFetchedFromRemote);

    const std::size_t depth = 100000;
    writeSource("{\"showAppOpenAd\": " + std::string(depth, '[') + std::string(depth, ']') + "}");
    std::vector<std::string> lines;
    std::mutex linesMutex;
    // The capture appends under a mutex because log lines may arrive from the fetch's thread; it
    // is cleared right after the fetch.
    platform::Log::setCapture([&](const std::string& line) {
        std::lock_guard lock(linesMutex);
        lines.push_back(line);
    });
    platform::ErrorRef error;
    EXPECT_EQ(fetch(*config, &error), RemoteConfigFetchAndActivateStatus::error);
    platform::Log::setCapture({});
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().find("nested deeper than 64 levels"), std::string::npos)
        << error->localizedDescription();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "RemoteConfig: a configuration is refused: the configuration is nested deeper than 64 levels"),
              lines.end());
    EXPECT_EQ(config->configValueForKey("showAppOpenAd").stringValue(), std::optional<std::string>("2"));
    // A later launch reads the kept configuration, not the refused one.
    EXPECT_EQ(make("file://" + (dir_ / "gone.json").string())->configValueForKey("showAppOpenAd").stringValue(),
              std::optional<std::string>("2"));
}

// With a minimum interval of 3600 the second fetch skips the changed source and reports
// pre-fetched data; setting the interval back to 0 reads the new value 2.
TEST_F(RemoteConfigTest, ARecentFetchIsReusedWithinTheMinimumInterval) {
    auto url = writeSource(R"({"k": "1"})");
    auto config = make(url);
    config->setConfigSettings({3600, 10});
    ASSERT_EQ(fetch(*config), RemoteConfigFetchAndActivateStatus::successFetchedFromRemote);
    writeSource(R"({"k": "2"})");
    EXPECT_EQ(fetch(*config), RemoteConfigFetchAndActivateStatus::successUsingPreFetchedData);
    EXPECT_EQ(config->configValueForKey("k").stringValue(), "1");
    config->setConfigSettings({0, 10});
    EXPECT_EQ(fetch(*config), RemoteConfigFetchAndActivateStatus::successFetchedFromRemote);
    EXPECT_EQ(config->configValueForKey("k").stringValue(), "2");
}

// A 500 answer and then a stopped server both give error, and the value from the first successful
// fetch stays active throughout.
TEST_F(RemoteConfigTest, FetchesOverHTTP) {
    httplib::Server server;
    std::atomic<int> status{200};
    server.Get("/config", [&](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(R"({"errorMessageStyle": 1})", "application/json");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();

    auto config = make("http://127.0.0.1:" + std::to_string(port) + "/config");
    EXPECT_EQ(fetch(*config), RemoteConfigFetchAndActivateStatus::successFetchedFromRemote);
    EXPECT_EQ(config->configValueForKey("errorMessageStyle").integerValue(), 1);
    status = 500;
    EXPECT_EQ(fetch(*config), RemoteConfigFetchAndActivateStatus::error);
    server.stop();
    thread.join();
    EXPECT_EQ(fetch(*config), RemoteConfigFetchAndActivateStatus::error);
    EXPECT_EQ(config->configValueForKey("errorMessageStyle").integerValue(), 1);
}

} // namespace
