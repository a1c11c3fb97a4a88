// The demo's road through the app's screens, and the pieces it is cut from: sign-in, windows.
#include "DemoRun.h"
#include "app/demo/DemoRoad.h"
#include "app/demo/DemoServices.h"
#include "fitbit-sim/LocalCloud.h"
#include "app/signin/SignIn.h"
#include "app/windows/SyncWindows.h"
#include "core/HealthKitAPI.h"
#include "core/SyncManager.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Time.h"
#include "platform/net/OAuthCredential.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include "tests/TemporaryFolder.h"

namespace derazidiro {
namespace {

// Each test gets its own temporary home folder, with fresh defaults and fresh shared SyncManager
// and HealthKitAPI instances, so no credential, setting or sync state carries over between tests;
// TZ is fixed so local calendar dates come out the same on every machine.
class DemoRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = testing_support::temporaryPattern("e2e");
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        platform::Home::setPath(dir_);
        platform::DefaultsStore::resetStandard();
        SyncManager::resetSharedInstance();
        HealthKitAPI::resetSharedInstance();
        ::setenv("TZ", "Europe/Berlin", 1);
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: logged secrets, the fixed clock and the shared
        // instances go first, then TZ and the home folder, and last the folder itself is removed.
        platform::Log::clearSecrets();
        platform::Clock::useSystem();
        SyncManager::resetSharedInstance();
        HealthKitAPI::resetSharedInstance();
        platform::DefaultsStore::resetStandard();
        ::unsetenv("TZ");
        platform::Home::reset();
        ::testing_support::removeTree(dir_);
    }
    std::string dir_;
};

using DemoLaunchTest = testing::DemoRunTest;

TEST_F(DemoLaunchTest, FirstRunOnboardsAndSyncsEveryFieldALaterRunAddsNothing) {
    std::string first;
    ASSERT_EQ(demo(first), 0) << first;
    // The road through the screens, in order.
    std::size_t at = 0;
    for (const char* step : {"== Launch screen ==", "First launch: the onboarding is offered.", "Step 1: Log In to Fitbit",
                             "Step 2: Select Fields", "Step 3: Allow Permissions", "Ready to sync?", "(alert) First Sync",
                             "progress 100%", "(alert) Sync Completed", "== Fields tab ==", "== Log tab"}) {
        const auto found = first.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << first;
        at = found;
    }
    // The tracking prompt shows every action it offers, though the page beneath has an
    // "Allow" of its own.
    const auto prompt = first.find("(alert) Allow this app to track");
    ASSERT_NE(prompt, std::string::npos) << first;
    // The prompt's text runs up to the next line starting with ">", the next action; both of its
    // buttons must be listed, even though the page underneath also has an "Allow".
    const std::string promptText = first.substr(prompt, first.find("\n>", prompt) - prompt);
    EXPECT_NE(promptText.find("[Ask App Not to Track]"), std::string::npos) << promptText;
    EXPECT_NE(promptText.find("[Allow]"), std::string::npos) << promptText;
    auto rows = summary(first);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kFieldCount)) << first;
    // The two sleep fields write the same samples: counted once, and the other row says so.
    EXPECT_EQ(rows.at("Sleep Stages").written, -1) << first;
    EXPECT_EQ(rows.at("Sleep Stages").inStore, -1) << first;
    EXPECT_EQ(rows.at("Sleep Stages").note, "  (the same samples as Sleep Analysis)") << first;
    EXPECT_EQ(rows.at("Sleep Analysis").note, "  (samples shared with Sleep Stages)") << first;
    rows.erase("Sleep Stages");
    rows.at("Sleep Analysis").note.clear();
    for (const auto& [name, row] : rows) {
        EXPECT_NE(row.lastSync, "-") << name;
        EXPECT_GT(row.inStore, 0) << name;
        EXPECT_EQ(row.written, row.inStore) << name;
        EXPECT_EQ(row.note, "") << name;
    }
    // Weight and its index carry the last weigh-in's day, which the summary says under the table.
    const auto table = first.find("\nField ");
    const auto note = first.find(std::string("\n") + kDemoWeighInNote + "\n");
    EXPECT_NE(note, std::string::npos) << first;
    EXPECT_LT(table, note) << first;
    EXPECT_EQ(first.find(" 1 devices"), std::string::npos) << first;
    // One sample a day for the daily series.
    EXPECT_EQ(rows.at("Steps").inStore, 60);
    EXPECT_EQ(rows.at("Water").inStore, 60);
    EXPECT_EQ(lastLines(first, 1), "Sync Completed: Your Fitbit data is now in Apple Health.\n");
    // Outward calls reached the local stand-ins, never the real services.
    EXPECT_NE(first.find(" tracking hits"), std::string::npos) << first;
    // The cloud table check runs only when the local cloud package is present or required.
    if (fitbitsim::DynaliteServer::packageDir() || fitbitsim::DynaliteServer::required()) {
        EXPECT_NE(first.find("Local cloud tables hold: 1 record in devices, 1 record in devices_history, 1 record in "
                             "profiles, 1 record in profiles_history"),
                  std::string::npos)
            << first;
    }
    const auto stored = storeContents();
    // Every file the run keeps is its owner's alone, the remote configuration it runs with too.
    namespace fs = std::filesystem;
    EXPECT_TRUE(fs::exists(platform::Home::path() + "/demo-remote-config.json"));
    for (const auto& entry : fs::recursive_directory_iterator(platform::Home::path()))
        if (entry.is_regular_file())
            EXPECT_EQ(entry.status().permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
                << entry.path();

    // A later launch on the same home folder: the home screen's Sync button, nothing new.
    std::string later;
    ASSERT_EQ(demo(later), 0) << later;
    EXPECT_NE(later.find("A later launch: no onboarding."), std::string::npos) << later;
    EXPECT_EQ(later.find("Step 1: Log In to Fitbit"), std::string::npos) << later;
    EXPECT_NE(later.find("> tap \"Sync\""), std::string::npos) << later;
    EXPECT_NE(later.find("(alert) Sync Completed"), std::string::npos) << later;
    for (const auto& [name, row] : summary(later)) EXPECT_EQ(std::max(row.written, 0L), 0) << name << "\n" << later;
    EXPECT_EQ(storeContents(), stored);
}

// The summary's count must read "1 tracking hit" after one request and "2 tracking hits" after
// two.
TEST(DemoRecorder, CountsOneOfAKindInTheSingular) {
    LocalServices services;
    std::ostringstream said;
    ASSERT_TRUE(services.start(said));
    std::string tracking;
    for (const auto& [name, value] : services.environment())
        if (name == "DERAZIDIRO_TRACKING_ENDPOINT") tracking = value;
    ASSERT_EQ(tracking.rfind("http://127.0.0.1:", 0), 0u) << tracking;
    const auto slash = tracking.find('/', 7);
    httplib::Client client(tracking.substr(0, slash));
    ASSERT_TRUE(client.Get(tracking.substr(slash) + "/hit?x=1"));
    EXPECT_NE(services.summary().find("Local recorder received: 1 tracking hit\n"), std::string::npos) << services.summary();
    ASSERT_TRUE(client.Get(tracking.substr(slash) + "/hit?x=2"));
    EXPECT_NE(services.summary().find("Local recorder received: 2 tracking hits\n"), std::string::npos) << services.summary();
    services.stop();
}

// A route must start with '/' and not be empty, and the status after the colon must be a number;
// 99, 600, 4291 and 42x are all refused, so only the three statuses listed first parse.
TEST(DemoFaultOption, ReadsRouteAndStatus) {
    struct Case {
        const char* text;
        std::optional<std::pair<std::string, int>> fault;
    };
    const Case cases[] = {
        {"/1/user/-/body/log/weight:429", std::make_pair(std::string("/1/user/-/body/log/weight"), 429)},
        {"/1/user/-/profile.json:401", std::make_pair(std::string("/1/user/-/profile.json"), 401)},
        {"/:500", std::make_pair(std::string("/"), 500)},
        {"/1/user:99", std::nullopt},
        {"/1/user:600", std::nullopt},
        {"/1/user:4291", std::nullopt},
        {"/1/user:42x", std::nullopt},
        {"/1/user:", std::nullopt},
        {"/1/user", std::nullopt},
        {"1/user:429", std::nullopt},
        {":429", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parseDemoFault(c.text);
        ASSERT_EQ(parsed.has_value(), c.fault.has_value()) << c.text;
        if (!parsed) continue;
        EXPECT_EQ(parsed->route, c.fault->first) << c.text;
        EXPECT_EQ(parsed->status, c.fault->second) << c.text;
    }
}

TEST_F(DemoRoadTest, RedirectFragmentBecomesTheStoredCredential) {
    // With the clock fixed at 1700000000, expires_in=3600 gives an expiration of 1700003600; the
    // extra parameter x=a=b, whose value holds its own '=', must not stop the credential from
    // being stored.
    platform::Clock::setFixed(platform::Date::fromTimeIntervalSince1970(1700000000));
    const std::string page = beginFitbitSignIn();
    const std::string state = page.substr(page.rfind("&state=") + 7);
    auto stored = storeCredentialFromRedirect(
        "ririzuzururaridez://fitbit/authorize#access_token=abcdefgh12345&user_id=X&token_type=Bearer&expires_in=3600&x=a=b"
        "&state=" + state);
    ASSERT_TRUE(stored);
    auto read = platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->accessToken(), "abcdefgh12345");
    EXPECT_EQ(read->tokenType(), "Bearer");
    EXPECT_EQ(read->expiration(), platform::Date::fromTimeIntervalSince1970(1700003600));

    // Only an error: nothing is stored, the credential before stays, and why is told.
    beginFitbitSignIn();
    const std::string again = beginFitbitSignIn();
    std::string failure;
    EXPECT_FALSE(storeCredentialFromRedirect("ririzuzururaridez://fitbit/authorize#error=access_denied&state=" +
                                                 again.substr(again.rfind("&state=") + 7),
                                             &failure));
    EXPECT_EQ(failure, "Fitbit refused the sign-in: access_denied");
    read = platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->accessToken(), "abcdefgh12345");
}

// With the clock at 2024-06-10, the weight request is cut into 29-day windows (03-01..03-29, then
// 03-30..04-27) and the last one ends on the clock's day.
TEST_F(DemoRoadTest, WindowsFollowTheKindsLength) {
    const platform::Calendar calendar = platform::Calendar::current();
    auto local = [&](int y, int m, int d) {
        platform::DateComponents c;
        c.year = y, c.month = m, c.day = d, c.hour = 9, c.minute = 0, c.second = 0;
        return *calendar.dateFromComponents(c);
    };
    platform::Clock::setFixed(local(2024, 6, 10));
    auto make = [](FitbitTimeSeriesType type, std::optional<platform::Date> start) {
        SyncRequest r;
        r.setType(type);
        r.setStartDate(start);
        return r;
    };
    // The steps request from 2022 is cut into yearly windows, the last ending on the clock's day;
    // the steps request from 2024-05-13 yields one window with no end date, printed "now".
    auto windows = parseRequests({make(TIME_SERIES_BODY_WEIGHT, local(2024, 3, 1)), make(TIME_SERIES_ACTIVITY_STEPS, local(2022, 3, 1)),
                                  make(TIME_SERIES_ACTIVITY_STEPS, local(2024, 5, 13))},
                                 nullptr);
    platform::DateFormatter day("yyyy-MM-dd");
    std::vector<std::string> got;
    // Each window prints as its type's number, its start day, and its end day or "now".
    for (const auto& w : windows)
        got.push_back(std::to_string(w.type()) + ":" + day.stringFromDate(*w.startDate()) + ".." +
                      (w.endDate() ? day.stringFromDate(*w.endDate()) : std::string("now")));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "23:2024-03-01..2024-03-29", "23:2024-03-30..2024-04-27", "23:2024-04-28..2024-05-26",
                       "23:2024-05-27..2024-06-10", "3:2022-03-01..2023-03-01", "3:2023-03-02..2024-03-02",
                       "3:2024-03-03..2024-06-10", "3:2024-05-13..now"}));
}

} // namespace
} // namespace derazidiro
