// The main job through the app's own screens: a first launch walks through the onboarding and
// copies every field into the Health store; a later launch syncs again from the home screen
// and duplicates nothing.
#include "AppFixture.h"

namespace derazidiro::testing {
namespace {

class LaunchAndSyncTest : public AppTest {};

TEST_F(LaunchAndSyncTest, FirstLaunchOnboardsAndSyncsEveryField) {
    ASSERT_NO_FATAL_FAILURE(firstLaunchThroughOnboarding());
    platform::ui::Driver driver;
    EXPECT_TRUE(driver.shows("100%")) << driver.screenText();
    EXPECT_FALSE(driver.shows(hometext::kNeverSynced));

    for (const auto& [name, field] : SyncManager::sharedInstance()->fields()) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(field->enabled());
        EXPECT_FALSE(field->inError());
        EXPECT_TRUE(field->lastSyncDate()) << "every field has a last sync";
        EXPECT_FALSE(samplesOf(field->getHealthType()).empty()) << "the store holds the field's data";
    }
    // A daily series: one sample a day, first day to last.
    const auto steps = daysOf(healthtype::kStepCount);
    EXPECT_EQ(steps.size(), std::size_t(kDays));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(*steps.begin(), sim->firstDay());
    EXPECT_EQ(*steps.rbegin(), sim->lastDay());

    // The fields tab shows the same: each field's switch on.
    ASSERT_TRUE(driver.selectTab(kFieldsTabTitle));
    std::map<std::string, std::optional<bool>> switches;
    for (const auto& e : driver.elements())
        if (e.kind == "switch") switches[e.text] = e.on;
    for (const auto& name : fieldNames())
        EXPECT_EQ(switches[shownFieldName(name)], std::optional<bool>(true)) << shownFieldName(name) << driver.screenText();
    EXPECT_FALSE(driver.shows(kNeverSyncedText)) << "each field shows its last sync" << driver.screenText();

    // The cloud tables hold this device and, after the sign-in, its Fitbit profile.
    if (cloud) {
        EXPECT_FALSE(cloudItem("devices").is_null());
        auto profile = cloudItem("profiles");
        ASSERT_FALSE(profile.is_null());
        EXPECT_TRUE(profile.contains("encodedId")) << profile.dump();
    }
}

TEST_F(LaunchAndSyncTest, ALaterLaunchSyncsFromHomeAndDuplicatesNothing) {
    ASSERT_NO_FATAL_FAILURE(firstLaunchThroughOnboarding());
    const auto afterFirst = storeContents();
    ASSERT_GT(afterFirst.size(), std::size_t(kDays) * 5);
    const auto firstDates = lastSyncDates();

    endProcess();
    clearLog();
    sim->clearRequests();
    launch();
    ASSERT_TRUE(reachHome());
    platform::ui::Driver driver;
    EXPECT_FALSE(delegate->isOnboardingInProgress()) << "no onboarding on a later launch";
    EXPECT_FALSE(driver.shows(hometext::kNeverSynced)) << driver.screenText();
    EXPECT_TRUE(home().syncBtn->userInteractionEnabled) << "still signed in";

    ASSERT_TRUE(syncOnHome()) << driver.screenText();
    EXPECT_EQ(storeContents(), afterFirst) << "an incremental sync writes nothing twice";
    // Incremental: no request reaches back to the first day of the data.
    ASSERT_FALSE(sim->requests().empty());
    for (const auto& request : sim->requests())
        EXPECT_EQ((request.path + "?" + request.query).find(sim->firstDay()), std::string::npos) << request.path;
    for (const auto& [name, date] : lastSyncDates()) {
        ASSERT_TRUE(date) << name;
        ASSERT_TRUE(firstDates.at(name)) << name;
        EXPECT_GE(date->timeIntervalSince1970(), firstDates.at(name)->timeIntervalSince1970()) << name;
    }
}

} // namespace
} // namespace derazidiro::testing
