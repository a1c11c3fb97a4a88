// The fields screen as a person uses it: switches, last-synced labels, refused Health types.
#include "app/delegate/AppDelegate.h"
#include "app/fields/lmrFieldsViewController.h"
#include "app/help/HelpLinks.h"
#include "core/HealthKitAPI.h"
#include "core/SyncManager.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Time.h"
#include "platform/health/HealthStore.h"
#include "platform/services/AppAnalytics.h"
#include "tests/platform/ui/Fixture.h"

#include <atomic>
#include <thread>

using namespace derazidiro;
using namespace platform::ui;
using platform::health::AuthorizationStatus;
using platform::health::ObjectType;

namespace {

class FieldsScreenTest : public UITest {
protected:
    // New York time makes the last-sync labels show local time. Resetting the defaults and every
    // shared instance gives each test the default field table. The fixed clock lets Clock::advance
    // drive the delayed switch-off.
    void SetUp() override {
        UITest::SetUp();
        ::setenv("TZ", "America/New_York", 1);
        platform::DefaultsStore::resetStandard();
        SyncManager::resetSharedInstance();
        HealthKitAPI::resetSharedInstance();
        platform::services::AppAnalytics::resetShared();
        platform::Clock::setFixed(platform::Date::fromTimeIntervalSince1970(1710963000)); // 2024-03-20 19:30 UTC
        screen = std::make_shared<lmrFieldsViewController>();
    }
    // The screen is released before the fixture tears down the window, and the shared instances
    // are reset again so nothing reaches the next test.
    void TearDown() override {
        screen.reset();
        UITest::TearDown();
        SyncManager::resetSharedInstance();
        HealthKitAPI::resetSharedInstance();
        platform::services::AppAnalytics::resetShared();
        platform::DefaultsStore::resetStandard();
        ::unsetenv("TZ");
    }
    // Making the screen the root and settling runs its load and appear work, including the first
    // reading of the table.
    void show() {
        window->setRootViewController(screen);
        driver.settle();
    }
    // A failed ASSERT here only returns from this helper, and the test goes on.
    void setStatus(const char* identifier, AuthorizationStatus status) {
        auto type = ObjectType::forIdentifier(identifier);
        ASSERT_TRUE(type) << identifier;
        // The status is set on the health store the screen queries through the shared engine.
        SyncManager::sharedInstance()->healthKitAPI()->healthStore()->setAuthorizationStatus(*type, status);
    }
    // at() throws when no field has that name.
    FieldStateRef field(const std::string& name) { return SyncManager::sharedInstance()->fields().at(name); }
    // The field table as the store holds it, read by a fresh engine.
    FieldTable storedTable() {
        // Defaults are flushed and a separate engine reads them, so the result is what was
        // persisted and not the live table in memory.
        platform::DefaultsStore::standard().synchronize();
        SyncManager fresh(platform::DefaultsStore::standard());
        return fresh.fields();
    }
    std::vector<platform::services::AppAnalyticsEvent> events(const std::string& name) {
        std::vector<platform::services::AppAnalyticsEvent> out;
        for (auto& e : platform::services::AppAnalytics::shared()->loggedEvents())
            if (e.name == name) out.push_back(e);
        return out;
    }
    // The info button is a sibling of the switch in the same row, and the first Button found there
    // is taken.
    std::shared_ptr<Button> infoButtonOf(const std::shared_ptr<Switch>& s) {
        for (const auto& v : s->superview()->subviews())
            if (auto b = std::dynamic_pointer_cast<Button>(v)) return b;
        return nullptr;
    }
    std::shared_ptr<lmrFieldsViewController> screen;
};

TEST_F(FieldsScreenTest, EverySwitchSetsItsOwnField) {
    show();
    struct Case {
        const char* caption;
        const char* field; // nullptr: no field
        const char* healthType;
    } cases[] = {
        {"Steps", fieldname::kSteps, "HKQuantityTypeIdentifierStepCount"},
        {"Active Calories", fieldname::kActiveCalories, "HKQuantityTypeIdentifierActiveEnergyBurned"},
        {"Resting Calories", fieldname::kRestingCalories, "HKQuantityTypeIdentifierBasalEnergyBurned"},
        {"Dietary Calories", fieldname::kDietaryCalories, "HKQuantityTypeIdentifierDietaryEnergyConsumed"},
        {"Sleep Analysis", fieldname::kSleepAnalysis, "HKCategoryTypeIdentifierSleepAnalysis"},
        {"Sleep Stages", fieldname::kSleepStages, "HKCategoryTypeIdentifierSleepAnalysis"},
        {"Distance", fieldname::kDistance, "HKQuantityTypeIdentifierDistanceWalkingRunning"},
        {"Weight", fieldname::kWeight, "HKQuantityTypeIdentifierBodyMass"},
        {"Body Fat Percentage", fieldname::kBodyFatPercentage, "HKQuantityTypeIdentifierBodyFatPercentage"},
        {"Body Mass Index", fieldname::kBodyMassIndex, "HKQuantityTypeIdentifierBodyMassIndex"},
        {"Lean Body Mass", fieldname::kLeanBodyMass, "HKQuantityTypeIdentifierLeanBodyMass"},
        {"Resting Heart Rate", fieldname::kRestingHeartRate, "HKQuantityTypeIdentifierRestingHeartRate"},
        {"Flights Climbed", fieldname::kFlightsClimbed, "HKQuantityTypeIdentifierFlightsClimbed"},
        {"Active Minutes", nullptr, "HKQuantityTypeIdentifierAppleExerciseTime"},
        {"Water", fieldname::kWater, "HKQuantityTypeIdentifierDietaryWater"},
        {"Workouts", fieldname::kWorkouts, "HKWorkoutTypeIdentifier"},
    };
    // Sixteen rows are listed here, one for each switch on the screen.
    EXPECT_EQ(screen->switches().size(), 16u);
    for (const auto& c : cases) {
        // Each switch is turned off first, so turning it on is a real change that logs exactly one
        // tap event.
        ASSERT_TRUE(driver.setSwitch(c.caption, false)) << c.caption << ": " << driver.lastError();
        FieldTable before = storedTable();
        std::size_t tapsBefore = events(kTapFieldEvent).size();
        ASSERT_TRUE(driver.setSwitch(c.caption, true)) << c.caption << ": " << driver.lastError();
        auto taps = events(kTapFieldEvent);
        ASSERT_EQ(taps.size(), tapsBefore + 1) << c.caption;
        // The event names the Health type, so Sleep Analysis and Sleep Stages log the same
        // identifier.
        EXPECT_EQ(taps.back().parameters.at(kTapFieldParameter), platform::Value(c.healthType)) << c.caption;
        FieldTable after = storedTable();
        for (const auto& [name, record] : after) {
            // Only the case's own field may change. Every other field, and every field for the
            // Active Minutes row, which has none, keeps its earlier value.
            bool expected = c.field && name == c.field ? true : before.at(name)->enabled();
            EXPECT_EQ(record->enabled(), expected) << c.caption << " / " << name;
        }
        if (c.field) {
            ASSERT_TRUE(driver.setSwitch(c.caption, false)) << c.caption;
            EXPECT_FALSE(storedTable().at(c.field)->enabled()) << c.caption;
        }
    }
}

TEST_F(FieldsScreenTest, SwitchesAndLabelsShowTheTable) {
    {
        auto weight = field(fieldname::kWeight);
        auto water = field(fieldname::kWater);
        // The table is shared with the engine, which may write it from another thread, so direct
        // edits hold the table's mutex.
        std::lock_guard lock(fieldTableMutex());
        weight->setEnabled(true);
        weight->setLastSyncDate(platform::Date::fromTimeIntervalSince1970(1710963000));
        water->setLastSyncDate(platform::Date::fromTimeIntervalSince1970(1710963000));
        water->setInError(true);
    }
    show();
    std::string text = driver.screenText();
    EXPECT_NE(text.find("switch \"Weight\" [on]"), std::string::npos) << text;
    // Steps is expected on without being set, which makes it a field that starts on.
    EXPECT_NE(text.find("switch \"Steps\" [on]"), std::string::npos) << text;
    EXPECT_NE(text.find("switch \"Water\" [off]"), std::string::npos) << text;
    EXPECT_EQ(screen->weightLastSyncLabel->text, "Wed, Mar 20, 2024 at 03:30 PM");
    EXPECT_EQ(screen->weightLastSyncLabel->textColor, Color::black());
    // A field marked in error gets a red label, while a plain field gets black.
    EXPECT_EQ(screen->waterLastSyncLabel->textColor, Color::redColor());
    // A field that was never synced shows the fixed never-synced text instead of a date.
    EXPECT_EQ(screen->stepsLastSyncLabel->text, kNeverSyncedText);
    EXPECT_EQ(screen->activeMinutesLastSyncLabel->text, "") << "no field carries this row";
}

TEST_F(FieldsScreenTest, RefusedTypeAlertsOnceAndTurnsTheSwitchOffOnScreenOnly) {
    setStatus(healthtype::kBodyMass, AuthorizationStatus::SharingDenied);
    setStatus(healthtype::kSleepAnalysis, AuthorizationStatus::SharingDenied);
    show();
    ASSERT_TRUE(driver.setSwitch("Weight", true));
    ASSERT_EQ(driver.alertTitle(), std::optional<std::string>(kFieldDisabledTitle));
    EXPECT_TRUE(driver.shows("The Weight field is currently disabled in Apple Health. Tap \"Enable Permissions\" below"));
    EXPECT_TRUE(driver.find("Enable Permissions"));
    ASSERT_TRUE(driver.answerAlert("Continue"));
    auto info = infoButtonOf(screen->weightSwitch);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->hidden);
    // The switch goes off one second after the refusal: at 0.9 s it is still on, and at 1.0 s it
    // is off.
    EXPECT_TRUE(screen->weightSwitch->isOn()) << "still on until a second has passed";
    platform::Clock::advance(0.9);
    driver.settle();
    EXPECT_TRUE(screen->weightSwitch->isOn());
    platform::Clock::advance(0.1);
    driver.settle();
    EXPECT_FALSE(screen->weightSwitch->isOn());
    auto shake = info->layer().keyframeAnimationForKey(kShakeAnimationKey);
    ASSERT_TRUE(shake);
    EXPECT_EQ(shake->keyPath, "position.x");
    // The shake moves the button 10 points right, left and right again before coming back, over
    // 0.4 s, added to its current position.
    EXPECT_EQ(shake->values, (std::vector<double>{0, 10, -10, 10, 0}));
    EXPECT_DOUBLE_EQ(shake->duration, 0.4);
    EXPECT_TRUE(shake->additive);
    EXPECT_TRUE(storedTable().at(fieldname::kWeight)->enabled()) << "the table keeps the field on";

    // A second refused field: no alert, but the same button, shake and switch-off.
    ASSERT_TRUE(driver.setSwitch("Sleep Stages", true));
    // The second refusal gets no alert but the same delayed switch-off.
    EXPECT_FALSE(driver.alertTitle());
    EXPECT_TRUE(storedTable().at(fieldname::kSleepStages)->enabled());
    // Sleep Stages and Sleep Analysis are separate fields even though they share a Health type, so
    // only the switched one is stored on.
    EXPECT_FALSE(storedTable().at(fieldname::kSleepAnalysis)->enabled());
    platform::Clock::advance(1);
    driver.settle();
    EXPECT_FALSE(screen->sleepStagesSwitch->isOn());

    // The info button tells it again, every time, with the row's caption.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(driver.tap("Sleep Stages info"));
        EXPECT_TRUE(driver.shows("The Sleep Stages field is currently disabled in Apple Health."));
        ASSERT_TRUE(driver.answerAlert("Enable Permissions"));
    }
    // The same help video as the home screen's "Fields Disabled" alerts, and the person reads
    // where the link went.
    EXPECT_EQ(Application::shared().requestedURLs().back(), helplinks::permissionsVideo());
    EXPECT_TRUE(driver.shows(std::string("opened outside the app: ") + helplinks::permissionsVideo()))
        << driver.screenText();
}

TEST_F(FieldsScreenTest, SleepStagesAlertNamesSleepAnalysis) {
    setStatus(healthtype::kSleepAnalysis, AuthorizationStatus::SharingDenied);
    show();
    ASSERT_TRUE(driver.setSwitch("Sleep Stages", true));
    // The alert names the Health type that was refused, which is Sleep Analysis, and not the row's
    // own caption.
    EXPECT_TRUE(driver.shows("The Sleep Analysis field is currently disabled"));
    EXPECT_TRUE(storedTable().at(fieldname::kSleepStages)->enabled());
}

TEST_F(FieldsScreenTest, ReturningAfterAGrantRemovesTheInfoButton) {
    setStatus(healthtype::kStepCount, AuthorizationStatus::SharingDenied);
    show();
    auto info = infoButtonOf(screen->stepsSwitch);
    ASSERT_TRUE(info) << "a refused row gets its button when the screen appears";
    EXPECT_FALSE(info->hidden);
    platform::Clock::advance(1);
    driver.settle();
    EXPECT_FALSE(screen->stepsSwitch->isOn());

    // After the grant, the notification makes the screen check again. It hides the button and
    // shows the table's state once more.
    setStatus(healthtype::kStepCount, AuthorizationStatus::SharingAuthorized);
    platform::NotificationCenter::defaultCenter().post(kUpdateFieldsInfoButtonNotification);
    driver.settle();
    EXPECT_TRUE(info->hidden);
    EXPECT_TRUE(screen->stepsSwitch->isOn()) << "the table's state is shown again";
    // The switch is still on two seconds later, so the earlier delayed switch-off does not come
    // back after the grant.
    platform::Clock::advance(2);
    driver.settle();
    EXPECT_TRUE(screen->stepsSwitch->isOn());
}

TEST_F(FieldsScreenTest, InfoCaptionFallsBackWhenTheRowHasFewerLabels) {
    show();
    // Builds an info button directly on the Water row so the caption lookup can be tested as
    // labels are removed.
    auto button = screen->createInfoButtonLeftToView(screen->waterSwitch);
    auto content = screen->waterSwitch->superview();
    // With the last-sync label gone, the caption still comes from the row's remaining label.
    screen->waterLastSyncLabel->removeFromSuperview();
    ASSERT_TRUE(button->tap());
    driver.settle();
    EXPECT_TRUE(driver.shows("The Water field is currently disabled"));
    ASSERT_TRUE(driver.answerAlert("Continue"));
    // The subviews are copied first because removeFromSuperview changes the list being walked.
    for (const auto& v : std::vector<std::shared_ptr<View>>(content->subviews()))
        if (std::dynamic_pointer_cast<Label>(v)) v->removeFromSuperview();
    ASSERT_TRUE(button->tap());
    driver.settle();
    // With no labels left, the alert falls back to the field's own name.
    EXPECT_TRUE(driver.shows("The Water field is currently disabled")) << "the field's name";
}

TEST_F(FieldsScreenTest, SwitchesToggledWhileTheEngineWritesTheTable) {
    show();
    std::atomic<bool> done{false};
    auto engine = SyncManager::sharedInstance();
    // The writer stops after 200 rounds, or sooner once done is set. Each round flips the steps
    // state and persists the table while the main thread changes Water.
    std::thread writer([&] {
        for (int i = 0; !done.load() && i < 200; ++i) {
            engine->setFieldStateWithFitbitType(TIME_SERIES_ACTIVITY_STEPS,
                                                platform::Date::fromTimeIntervalSince1970(1710963000 + i), i % 2 == 0);
            engine->saveFields();
        }
    });
    // The last round has i = 19, which is odd, so Water ends off. The join waits for the writer
    // before the stored table is read.
    for (int i = 0; i < 20; ++i) {
        driver.setSwitch("Water", i % 2 == 0);
        screen->setFieldsState();
    }
    done.store(true);
    writer.join();
    EXPECT_FALSE(storedTable().at(fieldname::kWater)->enabled());
    EXPECT_EQ(storedTable().at(fieldname::kSteps)->lastSyncDate().has_value(), true);
}

} // namespace
