// The app analytics service and the stand-ins: what the app asked is kept, in order.
#include "platform/services/AppAnalytics.h"
#include "platform/services/BundleInfo.h"
#include "platform/services/DeviceInfo.h"
#include "platform/services/InstallAttribution.h"
#include "platform/services/MobileAds.h"
#include "platform/services/SocialAppEvents.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform::services;
using nlohmann::json;

namespace {

// Reads a JSON-lines file into one json value per line. A missing file gives an empty vector, and
// empty lines, including the one after a final newline, are skipped. A line that is not JSON makes
// json::parse throw, which fails the test.
std::vector<json> readLines(const std::string& path) {
    std::vector<json> out;
    auto text = platform::readFile(path);
    if (!text) return out;
    std::size_t start = 0;
    while (start < text->size()) {
        auto end = text->find('\n', start);
        // A last line with no newline ends at the end of the text, so it is still read.
        if (end == std::string::npos) end = text->size();
        if (end > start) out.push_back(json::parse(text->substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

// Gives each test a home folder of its own, named by process id and test name, so parallel runs
// and leftovers from earlier runs cannot share files. The folder is wiped before the test and
// again after it.
class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("appservices-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        platform::Home::setPath(dir_.string());
        // The configuration is reloaded after the home path changes, so settings come from this
        // test's folder, the one setConf writes to.
        platform::Config::reload();
        // Gets the main run loop up front, before any service posts work to it.
        platform::RunLoop::main();
    }
    void TearDown() override {
        // The system clock comes back first, so a test that fixed the clock cannot leave later
        // tests with a frozen one. Work still queued on the main loop is then drained while the
        // home folder still exists.
        platform::Clock::useSystem();
        platform::RunLoop::main().drain();
        platform::Home::reset();
        platform::Config::reload();
        fs::remove_all(dir_);
    }
    // Replaces the whole settings file and reloads it, so each call starts from only the given
    // text.
    void setConf(const std::string& text) {
        platform::writeFileAtomically((dir_ / "derazidiro.conf").string(), text);
        platform::Config::reload();
    }
    fs::path dir_;
};

TEST_F(ServicesTest, AnalyticsWritesEventsInOrderWithTypedParameters) {
    // An empty endpoint is given, so events only go to the events file under the Analytics folder.
    auto analytics = AppAnalytics::create({(dir_ / "Analytics").string(), ""});
    // Early is logged before configure and is still expected first in the file, so events logged
    // early are not lost.
    analytics->logEvent("Early");
    analytics->configure();
    analytics->setUserID(std::string("Dizader_1"));
    analytics->logEvent("AppNotReady", {{"setupTime", platform::Value(6L)}, {"googleAdsReady", platform::Value(true)}});
    // waitUntilIdle lets the queued writes finish before the file is read.
    analytics->waitUntilIdle();
    auto lines = readLines((dir_ / "Analytics" / kAppAnalyticsEventsFile).string());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["event"], "Early");
    EXPECT_EQ(lines[1]["event"], "AppNotReady");
    EXPECT_EQ(lines[1]["parameters"]["setupTime"], 6);
    EXPECT_EQ(lines[1]["parameters"]["googleAdsReady"], true);
    EXPECT_EQ(lines[1]["user_id"], "Dizader_1");
    EXPECT_EQ(analytics->loggedEventNames(), (std::vector<std::string>{"Early", "AppNotReady"}));
}

// The endpoint answers 503 at first, so One is sent while it is down. The test expects One to
// arrive later, before Two, so the service must keep a refused event and resend it in order rather
// than drop it.
TEST_F(ServicesTest, AnalyticsEventsWaitOutAnEndpointThatIsDown) {
    httplib::Server server;
    std::atomic<int> status{503};
    std::mutex m;
    std::vector<std::string> received;
    server.Post("/events", [&](const httplib::Request& request, httplib::Response& response) {
        // The status is atomic because this handler runs on the server's thread while the test
        // thread changes it.
        response.status = status.load();
        if (response.status == 200) {
            std::lock_guard lock(m);
            for (auto& e : json::parse(request.body)) received.push_back(e["event"]);
        }
    });
    // Binding to any port lets the system pick a free one, so parallel runs do not clash.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();

    auto analytics = AppAnalytics::create({(dir_ / "Analytics").string(),
                                          "http://127.0.0.1:" + std::to_string(port) + "/events"});
    analytics->configure();
    analytics->logEvent("One");
    analytics->waitUntilIdle();
    status = 200;
    analytics->logEvent("Two");
    analytics->waitUntilIdle();
    server.stop();
    thread.join();
    std::lock_guard lock(m);
    EXPECT_EQ(received, (std::vector<std::string>{"One", "Two"}));
}

// With no setting the app-open ad loads. With the outcome set to failed, the completion gets no
// usable ad. In both cases the record of calls shows start followed by the load with its unit.
TEST_F(ServicesTest, AdsLoadAtOnceByDefaultAndFailWhenTheSettingSaysSo) {
    struct Case {
        const char* conf;
        bool loads;
    } cases[] = {{"", true}, {"ads.app_open.outcome = failed\n", false}};
    for (const auto& c : cases) {
        setConf(c.conf);
        auto ads = MobileAds::create();
        bool started = false, done = false, loaded = false;
        ads->start([&] { started = true; });
        ads->loadAppOpenAd("unit", [&](std::shared_ptr<AppOpenAd> ad, platform::ErrorRef error) {
            done = true;
            loaded = ad && !error;
        });
        // Both callbacks come through the main run loop, so it has to be pumped until both have
        // run.
        platform::RunLoop::main().runUntil([&] { return started && done; });
        EXPECT_TRUE(started);
        EXPECT_EQ(loaded, c.loads) << c.conf;
        EXPECT_EQ(ads->calls(), (std::vector<std::string>{"start", "loadAppOpenAd unit"}));
    }
}

// The clock is fixed, so only Clock::advance moves time. After 2 of the 3 delay seconds the load
// has not finished, and after the third it has.
TEST_F(ServicesTest, AnAdDelayIsClockTime) {
    platform::Clock::setFixed(platform::Date::fromTimeIntervalSince1970(1.8e9));
    MobileAdsOptions options;
    options.appOpenDelay = 3;
    auto ads = MobileAds::create(options);
    bool done = false;
    ads->loadAppOpenAd("unit", [&](std::shared_ptr<AppOpenAd>, platform::ErrorRef) { done = true; });
    // Draining before the clock moves lets the delayed load be scheduled from the fixed start
    // time.
    platform::RunLoop::main().drain();
    platform::Clock::advance(2);
    platform::RunLoop::main().drain();
    EXPECT_FALSE(done);
    platform::Clock::advance(1);
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return done; }));
}

// Records every conversion result and every failure, so the test can count how many times each
// callback ran.
struct ConversionListener : InstallAttributionDelegate {
    std::vector<platform::Dictionary> data;
    std::vector<platform::ErrorRef> failures;
    void onConversionDataSuccess(const platform::Dictionary& d) override { data.push_back(d); }
    void onConversionDataFail(const platform::ErrorRef& e) override { failures.push_back(e); }
};

TEST_F(ServicesTest, ConversionDataFromTheSettingArrivesOnceOnTheMainQueue) {
    auto listener = std::make_shared<ConversionListener>();
    auto attribution = InstallAttribution::create(R"({"af_status": "Non-organic", "media_source": "adaction_int"})");
    attribution->setDelegate(listener);
    attribution->start();
    // start is called twice on purpose, and the data is still expected only once.
    attribution->start();
    // Delivery is queued on the main loop, so nothing arrives while start runs.
    EXPECT_TRUE(listener->data.empty()); // not before the main queue runs
    platform::RunLoop::main().runUntil([&] { return !listener->data.empty(); });
    // After the first delivery the loop is drained, so any second delivery from the repeated start
    // would show up before the size is checked.
    platform::RunLoop::main().drain();
    ASSERT_EQ(listener->data.size(), 1u);
    EXPECT_EQ(*listener->data[0].at("af_status").get<std::string>(), "Non-organic");

    // Text that is not JSON is reported through onConversionDataFail instead.
    auto broken = InstallAttribution::create("not json");
    broken->setDelegate(listener);
    broken->start();
    platform::RunLoop::main().runUntil([&] { return !listener->failures.empty(); });
    EXPECT_EQ(listener->failures.size(), 1u);
}

TEST_F(ServicesTest, StandInsRecordWhatTheAppAsked) {
    auto social = SocialAppEvents::create();
    social->enableLoggingBehavior(kSocialLoggingBehaviorAppEvents);
    social->setAdvertiserTrackingEnabled(false);
    EXPECT_FALSE(social->openURL("ririzuzururaridez://x", {}));
    EXPECT_TRUE(social->loggingBehaviorEnabled(kSocialLoggingBehaviorAppEvents));
    EXPECT_FALSE(social->advertiserTrackingEnabled());
    EXPECT_EQ(social->calls().back(), "openURL ririzuzururaridez://x");

    auto attribution = InstallAttribution::create();
    attribution->setAppsFlyerDevKey("secret-key");
    attribution->handleOpenURL("a://b", {});
    // The key can still be read back from devKey even though the record of calls leaves it out.
    EXPECT_EQ(attribution->devKey(), "secret-key");
    // The key is a credential: it is not written into the record (nor the log).
    for (const auto& call : attribution->calls()) EXPECT_EQ(call.find("secret-key"), std::string::npos);
}

TEST_F(ServicesTest, TheVendorIdentifierIsAnUpperCaseUUIDKeptInTheHomeFolder) {
    auto first = DeviceInfo::identifierForVendor();
    ASSERT_TRUE(first);
    // This pattern is an upper-case version-4 UUID: the version digit is 4 and the variant digit
    // is one of 8, 9, A or B.
    EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
    EXPECT_EQ(DeviceInfo::identifierForVendor(), first);
    // A damaged file is replaced by a new identifier.
    platform::writeFileAtomically((dir_ / "Library" / kVendorIdentifierFile).string(), "garbage");
    auto replaced = DeviceInfo::identifierForVendor();
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced, first);
    EXPECT_EQ(DeviceInfo::identifierForVendor(), replaced);
}

TEST_F(ServicesTest, DeviceSettingsAndBundleVersion) {
    // With no settings, model and system version are the built-in defaults, and the settings file
    // then overrides both.
    EXPECT_EQ(DeviceInfo::model(), kDefaultDeviceModel);
    EXPECT_EQ(DeviceInfo::systemVersion(), kDefaultDeviceSystemVersion);
    setConf("device.model = iPad\ndevice.system_version = 16.4\n");
    EXPECT_EQ(DeviceInfo::model(), "iPad");
    EXPECT_EQ(DeviceInfo::systemVersion(), "16.4");
    EXPECT_TRUE(std::regex_match(BundleInfo::shortVersionString(), std::regex("[0-9]+\\.[0-9]+")));
    EXPECT_FALSE(BundleInfo::bundleVersion().empty());
    // The info dictionary gives the bundle version under its key and nothing for a key it does not
    // hold.
    EXPECT_EQ(BundleInfo::objectForInfoDictionaryKey(kBundleVersionKey), BundleInfo::bundleVersion());
    EXPECT_FALSE(BundleInfo::objectForInfoDictionaryKey("CFBundleName"));
}

} // namespace
