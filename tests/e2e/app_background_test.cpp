// Auto-sync as a person turns it on: the home screen's switch, the app sent to the background,
// and a background fetch that copies the days Fitbit gained since the last sync.
#include "AppFixture.h"

#include "core/Sync.h"

namespace derazidiro::testing {
namespace {

class BackgroundAppTest : public AppTest {
protected:
    static std::string day(int daysFromToday) {
        platform::DateFormatter format("yyyy-MM-dd");
        return format.stringFromDate(platform::Calendar::current().dateByAddingDays(daysFromToday, platform::Clock::now()));
    }
};

TEST_F(BackgroundAppTest, AFetchInTheBackgroundWritesTheNewDays) {
    // Fitbit's data ends three days ago at the first sync.
    fitbitsim::Options before;
    before.days = kDays;
    before.lastDay = day(-3);
    startSim(before);
    ASSERT_NO_FATAL_FAILURE(firstLaunchThroughOnboarding());
    ASSERT_EQ(daysOf(healthtype::kStepCount).size(), std::size_t(kDays));
    const auto firstSync = SyncManager::sharedInstance()->lastSynced();
    ASSERT_TRUE(firstSync);

    platform::ui::Driver driver;
    ASSERT_TRUE(driver.setSwitch(kAutoSyncSwitchTitle, true)) << driver.screenText();
    EXPECT_TRUE(Sync().isAutoSynchronized());
    EXPECT_EQ(platform::ui::Application::shared().minimumBackgroundFetchInterval,
              platform::ui::kBackgroundFetchIntervalMinimum);

    // Three more days arrive at Fitbit (the same person, the same sign-in), and more than an
    // hour passes.
    const auto token = platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier);
    ASSERT_TRUE(token);
    // Today as Fitbit counts it, taken before the app's clock moves on: late in the evening
    // the hour below takes the app into tomorrow, where Fitbit has nothing yet.
    const std::string today = day(0);
    fitbitsim::Options after;
    after.days = kDays + 3;
    after.lastDay = today;
    after.accessToken = token->accessToken();
    startSim(after);
    ASSERT_EQ(sim->firstDay(), *daysOf(healthtype::kStepCount).begin());
    platform::Clock::setFixed(platform::Clock::now().dateByAddingTimeInterval(3700));

    driver.enterBackground();
    auto result = std::make_shared<std::optional<platform::ui::BackgroundFetchResult>>();
    driver.deliverBackgroundFetch([result](platform::ui::BackgroundFetchResult r) { *result = r; });
    ASSERT_TRUE(driver.waitUntil([&] { return result->has_value(); }, 120));
    EXPECT_EQ(**result, platform::ui::BackgroundFetchResult::newData);
    EXPECT_TRUE(logged("Sync Ended"));

    const auto steps = daysOf(healthtype::kStepCount);
    EXPECT_EQ(steps.size(), std::size_t(kDays + 3)) << "the new days, and no day twice";
    EXPECT_EQ(samplesOf(healthtype::kStepCount).size(), std::size_t(kDays + 3));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(*steps.rbegin(), today);
    ASSERT_TRUE(SyncManager::sharedInstance()->lastSynced());
    EXPECT_GT(SyncManager::sharedInstance()->lastSynced()->timeIntervalSince1970(), firstSync->timeIntervalSince1970());

    // Back in front, the home screen shows the background run's time.
    driver.enterForeground();
    platform::DateFormatter label(hometext::kLastSyncedPattern);
    label.setLocale(platform::DateFormatter::deviceLocale());
    EXPECT_TRUE(driver.waitFor(label.stringFromDate(*SyncManager::sharedInstance()->lastSynced()), 10))
        << driver.screenText();
}

} // namespace
} // namespace derazidiro::testing
