/*
 * Runs whole onboarding flows through the on-screen driver, from the first page to the dismissal,
 * and checks what the delegate, the survey event sink and the survey notification receive. One run
 * takes the sign-in, fields, permissions, tracking-prompt and sync pages. The other takes a
 * required survey, a sync date and the permissions page. The expected delegate logs fix the order
 * of appearance calls, the dismissal and the final operation.
 */
#include "OnboardingFixture.h"

#include "VadururUI/support/SupportForm.h"
#include "VadururUI/onboarding/OnboardSyncView.h"
#include "VadururUI/survey/OnboardSurveyView.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TrackingAuthorization.h"

#include <thread>

using namespace onboarding_test;
namespace ui = platform::ui;

namespace {
// The answers shake on the main queue's timetable: let it run out before going on.
bool shakeEnds() {
    // Polls the main run loop until an animation record notes the shake offset back at 0. It gives
    // up after the limit of 10 and then returns false.
    return platform::RunLoop::main().runUntil(
        [] {
            for (const auto& r : ui::AnimationLog::records())
                if (r.note == "shakeOffset 0") return true;
            return false;
        },
        10);
}
} // namespace

TEST_F(OnboardingTest, AWholeFirstRunEndsInSyncNowWithTheChosenFields) {
    configure()->setShowOnboarding(true);
    config->setShowATTPrompt(true);
    show();
    EXPECT_TRUE(driver.shows("Step 1: Log In to Fitbit"));
    EXPECT_TRUE(driver.shows("Quick Setup"));

    ASSERT_TRUE(driver.tap("Log In"));
    EXPECT_EQ(page(), "auth"); // the page waits for the sign-in to come back
    postLogin(kGrantedRedirect);
    EXPECT_TRUE(driver.waitFor("Step 2: Select Fields"));

    ASSERT_TRUE(driver.setSwitch("Weight", true));
    ASSERT_TRUE(driver.setSwitch("Steps", false));
    ASSERT_TRUE(driver.setSwitch("Sleep Analysis", true));
    ASSERT_TRUE(driver.tap("Continue"));
    EXPECT_TRUE(driver.shows("Step 3: Allow Permissions"));

    delegate->onHealthRequest = [](std::function<void(bool)> h) {
        // The handler is called on a separate thread and joined, and the waitFor below expects the
        // flow to still reach the next page from that answer.
        std::thread([h] { h(true); }).join(); // the Health writer answers on its own queue
    };
    ASSERT_TRUE(driver.tap("Allow Access"));
    EXPECT_TRUE(driver.waitFor("Step 4: We know, it's a lot of permissions"));
    EXPECT_TRUE(driver.shows("Last Step!"));

    ASSERT_TRUE(driver.tap("Allow"));
    EXPECT_EQ(driver.alertTitle(), std::string(ui::kTrackingPromptTitle));
    ASSERT_TRUE(driver.answerAlert(ui::kTrackingAllowTitle));
    EXPECT_TRUE(driver.waitFor("Ready to sync?"));
    EXPECT_EQ(ui::TrackingAuthorization::status(), ui::TrackingStatus::authorized);

    ASSERT_TRUE(driver.tap("Sync Now"));
    EXPECT_TRUE(driver.tap("Sync Now"));   // our host keeps the page up: a second tap does nothing
    EXPECT_TRUE(driver.tap("Sync Later"));

    // The dismissal comes before syncNowWithFields, and the later taps add nothing. The field list
    // holds only the switches left on: Weight and Sleep Analysis were turned on and Steps off.
    const std::vector<std::string> expected = {
        "fitbitAuthDidAppear",
        "startFitbitLogIn",
        "fieldsScreenDidAppear",
        "appleHealthAuthDidAppear",
        "attemptAppleHealthConnection",
        "aTTPromptDidAppear",
        "userDidRespondToATTPromptWithAuthorized YES",
        "syncScreenDidAppear",
        "dismiss",
        "syncNowWithFields [Weight,Sleep Analysis]",
    };
    EXPECT_EQ(delegate->log, expected);
    EXPECT_EQ(dismissals, 1);
    // fields[0] is the Steps entry, which was switched off on the fields page.
    EXPECT_FALSE(fields[0]->isEnabled()); // the shell's own objects carry the choice
}

TEST_F(OnboardingTest, ASurveyAndSyncDateRunReportsAnswersDateAndPermission) {
    auto dates = std::make_shared<DateTakingDelegate>();
    delegate = dates;
    configure();
    auto survey = SurveyConfig::fromJson(
        R"({"title":"Quick question","subtitle":"Help us","subtitle2":"Pick one","requireAnswer":true,)"
        R"("questions":[{"id":"goal","question":"Why are you syncing today?","answers":["  Apple Watch  ","Other"]}]})");
    ASSERT_TRUE(survey);
    config->setSurveyConfig(survey);
    config->setShowSurvey(true);
    config->setShowSyncDate(true);
    std::vector<std::pair<std::string, SurveyAnswers>> events;
    setSurveyEventSink([&](const std::string& e, const SurveyAnswers& p) { events.emplace_back(e, p); });
    std::vector<platform::Array> posted;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kSurveySubmittedNotification, nullptr, nullptr, [&](const platform::Notification& n) {
            posted.push_back(*n.userInfo.at(kSurveyQuestionIdsKey).get<platform::Array>());
        });
    show();
    EXPECT_TRUE(driver.shows("Quick question"));
    EXPECT_TRUE(driver.shows("Help us"));
    EXPECT_TRUE(driver.shows("Pick one"));

    // With requireAnswer set and nothing chosen, Continue stays on the survey page, posts nothing
    // and only starts the shake. The shake is let run out before the next tap.
    ASSERT_TRUE(driver.tap("Continue")); // an answer is required: only a shake
    EXPECT_EQ(page(), "survey");
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(shakeEnds());
    // The answer's button keeps its surrounding spaces, while the tracked event below holds the
    // answer trimmed.
    ASSERT_TRUE(driver.tap("  Apple Watch  "));
    ASSERT_TRUE(driver.tap("Continue"));
    EXPECT_TRUE(driver.shows("Data Sync"));
    EXPECT_TRUE(driver.shows("Sync Configuration"));

    // Forty days before now, inside the date wheel's range of one year back to now.
    const platform::Date chosen = platform::Clock::now().dateByAddingTimeInterval(-40 * 86400.0);
    ASSERT_TRUE(driver.pickDate("Sync Date", chosen));
    ASSERT_TRUE(driver.tap("Set Sync Date"));
    EXPECT_TRUE(driver.shows("Allow Permissions"));

    dates->onHealthRequest = [](std::function<void(bool)> h) { h(true); };
    ASSERT_TRUE(driver.tap("Allow Access"));
    driver.waitUntil([&] { return dismissals > 0; });

    // The date reaches the delegate once, before the permissions page appears. The survey itself
    // adds no delegate entry.
    const std::vector<std::string> expected = {"onboardingDidSelectSyncStartDate", "appleHealthAuthDidAppear",
                                               "attemptAppleHealthConnection", "dismiss"};
    EXPECT_EQ(dates->log, expected);
    ASSERT_EQ(dates->dates.size(), 1u);
    EXPECT_EQ(dates->dates[0], chosen);
    ASSERT_EQ(posted.size(), 1u);
    // The notification carries only the question ids. The event sink gets the map from id to
    // answer under survey-response.
    EXPECT_EQ(posted[0], (platform::Array{platform::Value("goal")}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "survey-response");
    EXPECT_EQ(events[0].second, (SurveyAnswers{{"goal", "Apple Watch"}}));
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    setSurveyEventSink({});
}
