// The main road end to end: local Web API, sign-in, every field, windows, Health store.
#include "app/DemoRoad.h"
#include "app/SignIn.h"
#include "app/SyncWindows.h"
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

#include <filesystem>
#include <regex>
#include <sstream>

namespace derazidiro {
namespace {

class DemoRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        platform::Home::setPath(dir_);
        platform::DefaultsStore::resetStandard();
        SyncManager::resetSharedInstance();
        HealthKitAPI::resetSharedInstance();
        ::setenv("TZ", "Europe/Berlin", 1);
    }
    void TearDown() override {
        platform::Log::clearSecrets();
        platform::Clock::useSystem();
        SyncManager::resetSharedInstance();
        HealthKitAPI::resetSharedInstance();
        platform::DefaultsStore::resetStandard();
        ::unsetenv("TZ");
        ::unsetenv("DERAZIDIRO_FITBIT_API_BASE");
        ::unsetenv("DERAZIDIRO_FITBIT_AUTHORIZE_URL");
        platform::Home::reset();
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

// One summary row of the demo: the field name, then its numbers.
std::string row(const std::string& summary, const std::string& name) {
    std::istringstream in(summary);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + " ", 0) == 0) return line;
    return {};
}

TEST_F(DemoRoadTest, DemoSyncsEveryDailySeriesIntoTheHealthStore) {
    std::ostringstream out;
    DemoOptions options;
    options.days = 60;
    options.logToFile = false;
    ASSERT_EQ(runDemo(options, out), 0) << out.str();
    const std::string summary = out.str();
    // Every daily series and the resting heart rate hold one sample per day with data.
    for (const char* name : {"Steps", "Active Calories", "Resting Calories", "Dietary Calories", "Distance", "Water",
                             "Resting Heart Rate"}) {
        std::smatch m;
        std::string line = row(summary, name);
        ASSERT_TRUE(std::regex_search(line, m, std::regex(R"((\d+)\s+(\d+)\s+(\d+)\s+(\d+)$)"))) << name << "\n" << summary;
        EXPECT_GE(std::stoi(m[2]), 59) << line;
        EXPECT_EQ(m[3], "0") << line;
        EXPECT_EQ(m[2], m[4]) << line;
    }
    // Every activity becomes a workout, also where a day has several.
    {
        std::smatch m;
        std::string line = row(summary, "Workouts");
        ASSERT_TRUE(std::regex_search(line, m, std::regex(R"((\d+)\s+(\d+)\s+(\d+)\s+(\d+)$)"))) << summary;
        EXPECT_GE(std::stoi(m[2]), 20) << line;
        EXPECT_EQ(m[3], "0") << line;
        EXPECT_EQ(m[2], m[4]) << line;
    }
    EXPECT_TRUE(SyncManager::sharedInstance()->lastSynced());
}

TEST_F(DemoRoadTest, RedirectFragmentBecomesTheStoredCredential) {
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

    // Only an error: a credential without token, which reads as signed out.
    beginFitbitSignIn();
    const std::string again = beginFitbitSignIn();
    storeCredentialFromRedirect("ririzuzururaridez://fitbit/authorize#error=access_denied&state=" +
                                again.substr(again.rfind("&state=") + 7));
    read = platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier);
    EXPECT_TRUE(!read || read->accessToken().empty());
}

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
    auto windows = parseRequests({make(TIME_SERIES_BODY_WEIGHT, local(2024, 3, 1)), make(TIME_SERIES_ACTIVITY_STEPS, local(2022, 3, 1)),
                                  make(TIME_SERIES_ACTIVITY_STEPS, local(2024, 5, 13))},
                                 nullptr);
    platform::DateFormatter day("yyyy-MM-dd");
    std::vector<std::string> got;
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
