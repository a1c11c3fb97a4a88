/*
 * Tests the onboarding model without a screen. It covers the page list each combination of flags
 * builds, stepping with next and back, page equality and hashing, step titles and texts, and how a
 * returned sign-in notification moves the model on. The notification is acted on only through the
 * main loop, only with an access token in the fragment, and only while the model lives and the run
 * has not ended. Ending the run reports one dismissal however often the end is reached.
 */
#include "OnboardingFixture.h"

#include "platform/foundation/NotificationCenter.h"

#include <thread>

using namespace onboarding_test;

namespace {
// Joins page descriptions with single spaces. For example, survey, syncDate and permissions give
// "survey syncDate permissions", and no pages give an empty string.
std::string describe(const std::vector<OnboardPage>& pages) {
    std::string s;
    for (const auto& p : pages) s += (s.empty() ? "" : " ") + p.description();
    return s;
}
} // namespace

TEST_F(OnboardingTest, PageListFollowsTheFlags) {
    auto survey = SurveyConfig::fromJson(R"({"questions":[{"id":"q","question":"Q?","answers":["a"]}]})");
    struct Case {
        bool showSurvey, withSurvey, showSyncDate, showOnboarding, showATTPrompt;
        std::string pages;
    };
    // With a survey and its flag, the survey comes first and onboarding is ignored; the sync-date
    // flag adds sync date and permissions after it. Without a usable survey, the sync-date flag
    // gives sync date and permissions. Otherwise onboarding gives auth, fields,
    // permissions(onboarding), the prompt only with the tracking flag, and sync. With none of
    // these there are no pages.
    const Case cases[] = {
        {true, true, true, true, true, "survey syncDate permissions"},
        {true, true, false, true, true, "survey"},
        {true, false, true, false, false, "syncDate permissions"}, // the survey flag without a survey falls through
        {false, true, true, true, false, "syncDate permissions"},
        {false, false, false, true, true, "auth fields permissions(onboarding) prompt sync"},
        {false, false, false, true, false, "auth fields permissions(onboarding) sync"},
        {true, false, false, true, false, "auth fields permissions(onboarding) sync"},
        {false, true, false, false, true, ""},
        {false, false, false, false, false, ""},
    };
    for (const auto& c : cases) {
        configure();
        config->setShowSurvey(c.showSurvey);
        if (c.withSurvey) config->setSurveyConfig(survey);
        config->setShowSyncDate(c.showSyncDate);
        config->setShowOnboarding(c.showOnboarding);
        config->setShowATTPrompt(c.showATTPrompt);
        auto m = Onboarding::make(config);
        EXPECT_EQ(describe(m->pages()), c.pages) << c.showSurvey << c.withSurvey << c.showSyncDate << c.showOnboarding
                                                 << c.showATTPrompt;
        // An empty list still leaves the current page at auth, and every list starts at page
        // number 1.
        const std::string first = c.pages.empty() ? "auth" : c.pages.substr(0, c.pages.find(' '));
        EXPECT_EQ(m->page.get().description(), first);
        EXPECT_EQ(m->pageNumber(), 1);
    }
}

TEST_F(OnboardingTest, AConfigurationWithOnlyItsInitialiserEndsAtOnce) {
    configure();
    EXPECT_TRUE(config->showSkipOnboardButton());
    EXPECT_FALSE(config->showSurvey() || config->showSyncDate() || config->showOnboarding() || config->showATTPrompt());
    EXPECT_EQ(config->surveyConfig(), nullptr);
    auto m = Onboarding::make(config);
    EXPECT_TRUE(m->pages().empty());
    // With no pages the first next ends the run. The second finds the run over, so exactly one
    // dismissal is counted and the page stays auth.
    m->next();
    m->next(); // a second step past the end does not close the run again
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(m->page.get().description(), "auth");
}

TEST_F(OnboardingTest, NextAndBackStopAtBothEnds) {
    configure()->setShowOnboarding(true);
    auto m = Onboarding::make(config);
    m->back();
    EXPECT_EQ(m->page.get().description(), "auth");
    // There are four pages, so three steps reach sync as page number 4. The two further steps end
    // the run once and leave the page on sync, and back still works afterwards.
    for (int i = 0; i < 3; ++i) m->next();
    EXPECT_EQ(m->page.get().description(), "sync");
    EXPECT_EQ(m->pageNumber(), 4);
    m->next();
    m->next();
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(m->page.get().description(), "sync");
    m->back();
    EXPECT_EQ(m->page.get().description(), "permissions(onboarding)");
}

TEST_F(OnboardingTest, PagesCompareByCaseFlagAndSurveyObject) {
    auto a = SurveyConfig::fromJson(R"({"questions":[{"id":"q","question":"Q?","answers":["a"]}]})");
    auto b = SurveyConfig::fromJson(R"({"questions":[{"id":"q","question":"Q?","answers":["a"]}]})");
    EXPECT_EQ(OnboardPage::permissions(true), OnboardPage::permissions(true));
    EXPECT_NE(OnboardPage::permissions(true), OnboardPage::permissions(false));
    EXPECT_EQ(OnboardPage::survey(a), OnboardPage::survey(a));
    // Survey pages compare by the survey object, not by content: a and b are parsed from the same
    // JSON yet differ.
    EXPECT_NE(OnboardPage::survey(a), OnboardPage::survey(b));
    EXPECT_NE(OnboardPage::sync(), OnboardPage::syncDate());
    // Equal pages hash equally, and the two permission flags give different hashes.
    EXPECT_EQ(OnboardPage::survey(a).hash(), OnboardPage::survey(a).hash());
    EXPECT_NE(OnboardPage::permissions(true).hash(), OnboardPage::permissions(false).hash());
}

TEST_F(OnboardingTest, LoginReturnedFromAnotherThreadMovesOnOnlyOnTheMainLoop) {
    configure()->setShowOnboarding(true);
    auto m = Onboarding::make(config);
    // The post runs on another thread, which is joined before the check. The page must still be
    // auth until the main loop handles the notification.
    std::thread([] {
        platform::NotificationCenter::defaultCenter().post(kOnboardingLoginReturnedNotification, nullptr,
                                                           {{kOnboardingLoginReturnedURLKey, platform::Value(kGrantedRedirect)}});
    }).join();
    EXPECT_EQ(m->page.get().description(), "auth"); // not before the main loop runs
    driver.waitUntil([&] { return m->page.get().description() != "auth"; });
    EXPECT_EQ(m->page.get().description(), "fields");
}

TEST_F(OnboardingTest, LoginReturnedMovesOnOnlyWithAnAccessToken) {
    configure()->setShowOnboarding(true);
    model = Onboarding::make(config);
    // Each of these is refused: an error in the fragment, a token in the query instead of the
    // fragment, an empty token, and a string that is no URL.
    const std::string refused[] = {"ririzuzururaridez://auth#error=access_denied&error_description=denied",
                                   "ririzuzururaridez://auth?access_token=abc", "ririzuzururaridez://auth#access_token=",
                                   "not a url"};
    for (const auto& url : refused) {
        postLogin(url);
        driver.settle();
        EXPECT_EQ(page(), "auth") << url;
    }
    platform::NotificationCenter::defaultCenter().post(kOnboardingLoginReturnedNotification); // no url at all
    driver.settle();
    EXPECT_EQ(page(), "auth");
    postLogin(kGrantedRedirect);
    driver.settle();
    EXPECT_EQ(page(), "fields");
}

TEST_F(OnboardingTest, ALateLoginReturnedNeverEndsTheRunTwice) {
    configure()->setShowOnboarding(true);
    // Starting at sync, the last page, a granted sign-in acts as a step past the end.
    model = Onboarding::make(config, OnboardPage::sync());
    postLogin(kGrantedRedirect); // on the last page: ends the run
    driver.settle();
    EXPECT_EQ(dismissals, 1);
    postLogin(kGrantedRedirect);
    postLogin(kGrantedRedirect);
    driver.settle();
    EXPECT_EQ(dismissals, 1);
}

TEST_F(OnboardingTest, AModelAlreadyGoneReceivesNothing) {
    configure()->setShowOnboarding(true);
    auto m = Onboarding::make(config);
    std::weak_ptr<Onboarding> weak = m;
    // The post only queues work for the main loop. The model is released before settle runs that
    // work, so no dismissal follows.
    postLogin(kGrantedRedirect); // queued for the main loop
    m.reset();
    EXPECT_TRUE(weak.expired());
    driver.settle();
    EXPECT_EQ(dismissals, 0);
}

TEST_F(OnboardingTest, TheDismissCallbackMayReleaseTheModel) {
    auto holder = std::make_shared<std::shared_ptr<Onboarding>>();
    // The dismiss callback empties holder, the test's only strong owner of the model, so the model
    // is destroyed inside its own next call on the last page.
    config = OnboardConfiguration::initWithDelegate(delegate, fields, [holder] { holder->reset(); });
    config->setShowOnboarding(true);
    *holder = Onboarding::make(config, OnboardPage::sync());
    std::weak_ptr<Onboarding> weak = *holder;
    config.reset();
    (*holder)->next(); // the hosting screen goes inside the callback
    EXPECT_TRUE(weak.expired());
}

TEST_F(OnboardingTest, StepTitlesAndTexts) {
    struct Case {
        OnboardPage page;
        std::optional<std::string> title;
        std::string text;
    };
    auto survey = SurveyConfig::fromJson(R"({"subtitle2":"Tell us","questions":[{"id":"q","question":"Q?","answers":["a"]}]})");
    auto bare = SurveyConfig::fromJson(R"({"questions":[{"id":"q","question":"Q?","answers":["a"]}]})");
    const Case cases[] = {
        {OnboardPage::auth(), "Step 1: Log In to Fitbit", "Please allow all permissions in order to sync!"},
        {OnboardPage::fields(), "Step 2: Select Fields", "Choose which fields to sync from Fitbit into Apple Health."},
        {OnboardPage::permissions(true), "Step 3: Allow Permissions",
         "Allow Vadurur to write data to Apple Health. Select \"Turn On All\" for the best experience."},
        {OnboardPage::permissions(false), "Allow Permissions",
         "Allow Vadurur to write data to Apple Health. Select \"Turn On All\" for the best experience."},
        {OnboardPage::prompt(), "Step 4: We know, it's a lot of permissions",
         "Allow our app to connect non-personalized data between our app and other websites. This helps us sync more "
         "accurately between Fitbit and Apple."},
        {OnboardPage::sync(), "Ready to sync?", "Here are some important notes for your first sync:"},
        {OnboardPage::syncDate(), "Data Sync", "The app will sync data starting from the date you select below."},
        {OnboardPage::survey(survey), std::nullopt, "Tell us"},
        {OnboardPage::survey(bare), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.page.stepTitle(), c.title) << c.page.description();
        std::string text;
        // The runs are concatenated. text stays empty both when stepText is absent and when it
        // holds no runs, so the bare survey's case passes either way.
        if (auto runs = c.page.stepText())
            for (const auto& r : *runs) text += r.text;
        EXPECT_EQ(text, c.text) << c.page.description();
    }
    // The log-in text is three runs: only "allow all" bold, in the theme's yellow.
    auto runs = *OnboardPage::auth().stepText();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].text, "Please ");
    EXPECT_EQ(runs[1].text, "allow all");
    EXPECT_EQ(runs[2].text, " permissions in order to sync!");
    EXPECT_FALSE(runs[0].bold);
    EXPECT_TRUE(runs[1].bold);
    EXPECT_FALSE(runs[2].bold);
    EXPECT_EQ(runs[1].color, themeYellow());
}

TEST_F(OnboardingTest, AfterTheRunEndedLoginReturnedIsNoLongerHeard) {
    configure()->setShowOnboarding(true);
    model = Onboarding::make(config);
    // dismiss returns true for the run it ends. Afterwards the sign-in notification no longer
    // moves the page, no second dismissal is counted and the model holds no subscriptions.
    EXPECT_TRUE(config->dismiss()); // as "Skip Setup" does
    postLogin(kGrantedRedirect);
    driver.settle();
    EXPECT_EQ(page(), "auth");
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(model->cancellables.size(), 0u);
}
