// The demo road when things go wrong: a window that fails stops the run, a second run after
// the fault heals ends where a clean run does, and sign-in failures say what failed.
#include "app/DemoRoad.h"
#include "app/SyncWindows.h"
#include "core/HealthKitAPI.h"
#include "core/SyncManager.h"
#include "fitbit-sim/FitbitSim.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Time.h"
#include "platform/health/HealthStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace derazidiro {
namespace {

class DemoFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "Europe/Berlin", 1);
        useHome("a");
    }
    void TearDown() override {
        forgetHome();
        ::unsetenv("TZ");
        ::unsetenv("DERAZIDIRO_FITBIT_API_BASE");
        ::unsetenv("DERAZIDIRO_FITBIT_AUTHORIZE_URL");
        platform::Home::reset();
        for (const auto& dir : dirs_) std::filesystem::remove_all(dir);
    }

    // A fresh home folder for the next run (or the one of that name again).
    void useHome(const std::string& name) {
        forgetHome();
        auto& dir = homes_[name];
        if (dir.empty()) {
            char tmpl[] = "/tmp/e2e-faults-XXXXXX";
            ASSERT_NE(::mkdtemp(tmpl), nullptr);
            dir = tmpl;
            dirs_.push_back(dir);
        }
        platform::Home::setPath(dir);
    }

    void forgetHome() {
        platform::Log::clearSecrets();
        SyncManager::resetSharedInstance();
        HealthKitAPI::resetSharedInstance();
        platform::DefaultsStore::resetStandard();
    }

    int demo(std::ostringstream& out, std::function<void(fitbitsim::Server&)> prepare = {}, int pageCap = 0) {
        DemoOptions options;
        options.days = 60;
        options.logToFile = false;
        options.pageCap = pageCap;
        options.prepareServer = std::move(prepare);
        return runDemo(options, out);
    }

    // Everything the Health store of the current home holds, one line per object.
    std::vector<std::string> storeContents() {
        std::vector<std::string> out;
        auto health = HealthKitAPI::sharedInstance();
        for (const auto& type : health->dataTypesToWrite()) {
            platform::Semaphore answered;
            health->healthStore()->querySamples(type, std::nullopt,
                                                [&](std::vector<platform::health::HealthObjectRef> samples, platform::ErrorRef) {
                                                    // Each object's own id aside: what it holds, when.
                                                    static const std::regex uuid(
                                                        "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
                                                    for (const auto& s : samples)
                                                        if (s)
                                                            out.push_back(type.identifier() + " " +
                                                                          std::regex_replace(s->description(), uuid, "-"));
                                                    answered.signal();
                                                });
            EXPECT_TRUE(answered.waitFor(60));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::map<std::string, std::string> homes_;
    std::vector<std::string> dirs_;
};

TEST_F(DemoFaultsTest, AFailedWindowStopsTheRunAndASecondRunEndsWhereACleanOneDoes) {
    std::ostringstream clean;
    ASSERT_EQ(demo(clean), 0) << clean.str();
    const auto expected = storeContents();
    ASSERT_GT(expected.size(), 200u);

    // The second weight window answers 429: the run stops there, says so and fails.
    useHome("b");
    std::ostringstream faulty;
    EXPECT_EQ(demo(faulty,
                   [](fitbitsim::Server& sim) {
                       fitbitsim::Fault limited;
                       limited.status = 429;
                       limited.after = 1;
                       limited.times = 1;
                       sim.setFault("/1/user/-/body/log/weight", limited);
                   }),
              1)
        << faulty.str();
    const std::string text = faulty.str();
    const auto stop = text.find("Sync stopped: Weight failed for ");
    ASSERT_NE(stop, std::string::npos) << text;
    EXPECT_NE(text.find("(429)", stop), std::string::npos) << text;
    // No window is issued after the failed one.
    const std::string afterStop = text.substr(stop);
    EXPECT_EQ(afterStop.find("\n["), std::string::npos) << text;
    EXPECT_NE(storeContents(), expected);

    // The fault is gone: the next run fetches the failed days again.
    useHome("b");
    std::ostringstream resumed;
    ASSERT_EQ(demo(resumed), 0) << resumed.str();
    EXPECT_EQ(storeContents(), expected);
}

TEST_F(DemoFaultsTest, ShortListPagesStillSyncEveryNightAndWorkout) {
    std::ostringstream full;
    ASSERT_EQ(demo(full), 0) << full.str();
    const auto expected = storeContents();

    useHome("b");
    std::ostringstream capped;
    ASSERT_EQ(demo(capped, {}, 3), 0) << capped.str();
    EXPECT_EQ(storeContents(), expected);
}

TEST_F(DemoFaultsTest, AHealthStoreThatCannotBeOpenedFailsTheSyncAndStaysAsItWas) {
    const std::string folder = platform::Home::path() + "/Health";
    std::filesystem::create_directories(folder);
    const std::string garbage = "this is not a database, and it must stay exactly as it is\n";
    { std::ofstream(folder + "/health.sqlite", std::ios::binary) << garbage; }
    std::ostringstream out;
    EXPECT_EQ(demo(out), 1);
    EXPECT_NE(out.str().find("Apple Health access failed: "), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("windows to sync"), std::string::npos) << out.str();
    std::stringstream kept;
    kept << std::ifstream(folder + "/health.sqlite", std::ios::binary).rdbuf();
    EXPECT_EQ(kept.str(), garbage);
}

TEST_F(DemoFaultsTest, SignInFailuresSayWhatFailed) {
    // The sign-in page answers, but with no redirect.
    std::ostringstream noRedirect;
    EXPECT_EQ(demo(noRedirect,
                   [](fitbitsim::Server& sim) {
                       fitbitsim::Fault page;
                       page.status = 200;
                       page.body = fitbitsim::Fault::Body::Custom;
                       page.customBody = "<html>Log in</html>";
                       sim.setFault("/oauth2/authorize", page);
                   }),
              1);
    EXPECT_NE(noRedirect.str().find("Sign-in failed: the sign-in page answered with status 200 and no redirect"),
              std::string::npos)
        << noRedirect.str();

    // The person refuses.
    useHome("b");
    std::ostringstream refused;
    EXPECT_EQ(demo(refused, [](fitbitsim::Server& sim) { sim.setDenyAuthorization(true); }), 1);
    EXPECT_NE(refused.str().find("Fitbit refused the sign-in: access_denied"), std::string::npos) << refused.str();

    // The keychain's folder is a file: the credential cannot be kept, and the message says where.
    useHome("c");
    const std::string keychains = platform::Home::path() + "/Library/Keychains";
    std::filesystem::create_directories(platform::Home::path() + "/Library");
    { std::ofstream(keychains) << "not a folder"; }
    std::ostringstream unwritable;
    EXPECT_EQ(demo(unwritable), 1);
    EXPECT_NE(unwritable.str().find("The Fitbit sign-in could not be kept: " + keychains), std::string::npos)
        << unwritable.str();
    EXPECT_EQ(unwritable.str().find("Sign-in gave no access token"), std::string::npos);
}

TEST_F(DemoFaultsTest, WindowsNeverStartBeforeTheWebApi) {
    platform::DateComponents c;
    c.year = 2008, c.month = 3, c.day = 10, c.hour = 9, c.minute = 0, c.second = 0;
    platform::Clock::setFixed(*platform::Calendar::current().dateFromComponents(c));
    auto user = std::make_shared<FitbitUser>();
    user->setMemberSince(platform::Date::fromTimeIntervalSince1970(-62135596800)); // 0001-01-01
    SyncRequest steps;
    steps.setType(TIME_SERIES_ACTIVITY_STEPS);
    auto windows = parseRequests({steps}, user);
    platform::Clock::useSystem();
    ASSERT_EQ(windows.size(), 1u);
    platform::DateFormatter day("yyyy-MM-dd");
    EXPECT_EQ(day.stringFromDate(*windows[0].startDate()), "2008-01-01");
}

} // namespace
} // namespace derazidiro
