// Every field against a Web API whose body series list only the days that have a log, as
// some servers do: the fat and weight series differ in length, and the whole sync still ends.
#include "AppFixture.h"

namespace derazidiro::testing {
namespace {

class BodyLogDaysTest : public AppTest {};

TEST_F(BodyLogDaysTest, EveryFieldSyncsAndLeanMassIsWrittenForTheDaysWithBothValues) {
    fitbitsim::Options options;
    options.days = kDays;
    options.bodyLogDaysOnly = true;
    startSim(options);

    ASSERT_NO_FATAL_FAILURE(firstLaunchThroughOnboarding());
    platform::ui::Driver driver;
    EXPECT_TRUE(driver.shows("100%")) << driver.screenText();
    EXPECT_GT(loggedCount("Body Fat responses: "), 0) << "the series differ in length";

    for (const auto& [name, field] : SyncManager::sharedInstance()->fields()) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(field->inError());
        EXPECT_TRUE(field->lastSyncDate());
    }
    // Lean mass on every day with both a weight and a fat reading, and on no other: here the
    // days of the fat log, each of which has a weigh-in; some weigh-ins have no fat reading.
    const auto lean = daysOf(healthtype::kLeanBodyMass);
    const auto fat = daysOf(healthtype::kBodyFatPercentage);
    const auto weight = daysOf(healthtype::kBodyMass);
    EXPECT_FALSE(lean.empty());
    EXPECT_EQ(lean, fat);
    EXPECT_TRUE(std::includes(weight.begin(), weight.end(), lean.begin(), lean.end()));
    EXPECT_LT(lean.size(), weight.size());
}

} // namespace
} // namespace derazidiro::testing
