// What the shell keeps of the onboarding's pages, how it names a failure message for the error
// screen, and how it answers the onboarding's delegate messages.
#include "StartupFixture.h"

#include "platform/foundation/NotificationCenter.h"

#include <nlohmann/json.hpp>

namespace derazidiro::testing {
namespace {

// Builds a fresh service set and AppDelegate for each test without launching. remote() does the
// same after storing remote values as if they had been activated earlier, so the new delegate
// reads them when it is constructed.
class PresentationTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        services = makeServices();
        delegate = std::make_shared<AppDelegate>(services);
    }
    // Remote values activated on an earlier launch, read by a new delegate.
    void remote(const std::string& json) {
        activatedEarlier(json);
        services = makeServices();
        delegate = std::make_shared<AppDelegate>(services);
    }
    // Reads the persisted list straight from the defaults store, independent of any delegate.
    std::optional<platform::Array> storedIds() {
        return platform::DefaultsStore::standard().arrayForKey(kSurveyQuestionIdsSeenKey);
    }
    // Posts the survey submission notification. The delegate observes it only after
    // registerSurveyQuestionTrackingObserver, and the dictionary becomes the notification's
    // userInfo.
    void submit(platform::Dictionary userInfo) {
        platform::NotificationCenter::defaultCenter().post("OnboardingSurveyQuestionsSubmitted", nullptr,
                                                           std::move(userInfo));
    }
};

TEST_F(PresentationTest, EveryFailureMessageNamesItsErrorKind) {
    // Matching is exact for some messages and a substring match for others. "HealthKit access
    // denied" alone is unknown, but followed by ".  Cannot sync" it is healthKitLocked. A trailing
    // space after "Login again." breaks the match, "Unknown error 500" matches while 404 does not,
    // and "Gateway Timeout" is found inside a longer sentence only with that capitalisation.
    struct Case {
        std::string message;
        LMRError::Kind kind;
    } cases[] = {
        // The home screen's messages.
        {"HealthKit access denied.  Cannot sync", LMRError::healthKitLocked},
        {"HealthKit access denied", LMRError::unknown},
        {"Fields Disabled", LMRError::healthKitNotAuthorized},
        {"Error getting Fitbit profile.  Cannot sync.", LMRError::fitbitProfilePermission},
        {"Error getting Fitbit profile. Cannot sync.", LMRError::unknown},
        {"Partial Sync Completed", LMRError::partialSync},
        {"Too many requests", LMRError::partialSync},
        {"Too many requests. Try again in an hour.", LMRError::partialSync},
        {"Too many requests. Tap for resolution.", LMRError::partialSync},
        {"x-gateway-error ABOVE_RATE_LIMIT", LMRError::partialSync},
        {"Please logout. Login again.", LMRError::fitbitProfileAccessExpired},
        {"Please logout. Login again. ", LMRError::unknown},
        {"Data Access Expired", LMRError::fitbitProfileAccessExpired},
        {"Fitbit field access required.", LMRError::unauthorizedFields},
        {"Unauthorized Fields", LMRError::unauthorizedFields},
        {"Unknown error 500. Tap for FAQ.", LMRError::fitbitServerFailure},
        {"Unknown error 404. Tap for FAQ.", LMRError::unknown},
        {"Gateway timeout. Try again.", LMRError::unknown},
        {"The server said Gateway Timeout after a while", LMRError::gatewayTimeout},
        {"Issue. Check your internet connection. -1009", LMRError::networkConnectionLost},
        {"Issue. Tap to contact support. Try disabling TIME_SERIES_BODY_WEIGHT and syncing again", LMRError::unknown},
        {"Error Domain=NSCocoaErrorDomain Code=3840", LMRError::NSCocoaErrorDomain},
        {"Stairs", LMRError::incompatibleField},
        {"Above_Rate_Limit", LMRError::rateLimitExceeded},
        {"Please authorize. Tap for more info.", LMRError::unknown},
        {"Your phone was locked during syncing. Sync again and wait for syncing to complete before locking your phone.",
         LMRError::healthKitLocked},
        {"Sync error. Tap for more info.", LMRError::unknown},
        {"", LMRError::unknown},
    };
    // Each message is printed in quotes on failure, so the empty and trailing-space cases stay
    // visible.
    for (const auto& c : cases)
        EXPECT_EQ(delegate->getLmrErrorForErrorMessageString(c.message), c.kind) << "\"" << c.message << "\"";
}

TEST_F(PresentationTest, SubmittedSurveyIdsAccumulateInOrder) {
    delegate->registerSurveyQuestionTrackingObserver();
    // Empty strings and repeats are dropped: goal, "", goal yields a single goal.
    submit({{"questionIds", platform::Array{"goal", "", "goal"}}});
    EXPECT_EQ(delegate->surveyQuestionIDsSeen(), std::vector<std::string>{"goal"});
    EXPECT_EQ(storedIds(), (platform::Array{"goal"}));

    // Entries that are not strings are skipped, and goal is not added again, so only device is
    // appended.
    submit({{"questionIds", platform::Array{7, "device", true, "goal"}}});
    EXPECT_EQ(delegate->surveyQuestionIDsSeen(), (std::vector<std::string>{"goal", "device"}));
    // A questionIds that is not a list, or no questionIds at all, changes nothing.
    submit({{"questionIds", "goal2"}});
    submit({});
    EXPECT_EQ(delegate->surveyQuestionIDsSeen(), (std::vector<std::string>{"goal", "device"}));

    // Read back by the next process.
    auto later = std::make_shared<AppDelegate>(services);
    EXPECT_EQ(later->surveyQuestionIDsSeen(), (std::vector<std::string>{"goal", "device"}));

    delegate->setSurveyQuestionIDsSeen(std::vector<std::string>{});
    EXPECT_FALSE(storedIds()) << "an empty list removes the key";
    // nullopt also clears the list, and the getter then reads an empty one.
    delegate->setSurveyQuestionIDsSeen(std::nullopt);
    EXPECT_TRUE(delegate->surveyQuestionIDsSeen().empty());
}

TEST_F(PresentationTest, StoredIdsThatAreNotAListReadAsNone) {
    // A single string stored in place of a list reads as no ids seen, not as one.
    platform::DefaultsStore::standard().setObject(kSurveyQuestionIdsSeenKey, platform::Value("goal"));
    EXPECT_TRUE(delegate->surveyQuestionIDsSeen().empty());
}

TEST_F(PresentationTest, TheChosenSyncStartDateIsKept) {
    EXPECT_FALSE(delegate->userSelectedSyncStartDate());
    // Absent is looked up again: a date stored meanwhile is found.
    auto date = platform::Date::fromTimeIntervalSince1970(1.7e9);
    platform::DefaultsStore::standard().setObject(kSyncStartDateKey, platform::Value(date));
    EXPECT_EQ(delegate->userSelectedSyncStartDate(), date);

    // A second delegate records the choice. It logs the date's description and persists the date
    // under the same key.
    auto other = std::make_shared<AppDelegate>(services);
    other->onboardingDidSelectSyncStartDate(platform::Date::fromTimeIntervalSince1970(1.6e9));
    EXPECT_TRUE(logged("onboardingDelegate:onboardingDidSelectSyncStartDate:" +
                       platform::Value(platform::Date::fromTimeIntervalSince1970(1.6e9)).description()));
    EXPECT_EQ(platform::DefaultsStore::standard().dateForKey(kSyncStartDateKey),
              platform::Date::fromTimeIntervalSince1970(1.6e9));
    // Clearing the choice removes the key entirely.
    other->setUserSelectedSyncStartDate(std::nullopt);
    EXPECT_FALSE(platform::DefaultsStore::standard().objectForKey(kSyncStartDateKey));
}

TEST_F(PresentationTest, DelegateMessagesLogAndTrack) {
    struct Case {
        std::function<void(AppDelegate&)> send;
        const char* line;
        const char* event; // nullptr: none
    } cases[] = {
        {[](AppDelegate& d) { d.didSkipOnboarding(); }, "onboardingDelegate:didSkipOnboarding", "setupSkip"},
        {[](AppDelegate& d) { d.fieldsScreenDidAppear(); }, "onboardingDelegate:fieldsScreenDidAppear", "setupFields"},
        {[](AppDelegate& d) { d.fitbitAuthDidAppear(); }, "onboardingDelegate:fitbitAuthDidAppear", "setupFBLogin"},
        {[](AppDelegate& d) { d.fitbitAuthUserDidTapNoAccount(); }, "onboardingDelegate:fitbitAuthUserDidTapNoAccount",
         "setupFBLogin_NoFitbit"},
        {[](AppDelegate& d) { d.fitbitAuthUserDidTapWhyPermissions(); },
         "onboardingDelegate:fitbitAuthUserDidTapWhyPermissions", "setupFBLogin_Why"},
        {[](AppDelegate& d) { d.appleHealthAuthDidAppear(); }, "onboardingDelegate:appleHealthAuthDidAppear",
         "setupApplePermissions"},
        {[](AppDelegate& d) { d.userDidRespondToATTPromptWithAuthorized(true); },
         "onboardingDelegate:userDidRespondToATTPromptWithAuthorized:1", "ATT_accept"},
        {[](AppDelegate& d) { d.userDidRespondToATTPromptWithAuthorized(false); },
         "onboardingDelegate:userDidRespondToATTPromptWithAuthorized:0", "ATT_deny"},
        {[](AppDelegate& d) { d.userDidSkipATTPromptScreen(); }, "onboardingDelegate:userDidSkipATTPromptScreen", "ATT_skip"},
        {[](AppDelegate& d) { d.aTTPromptDidAppear(); }, "onboardingDelegate:aTTPromptDidAppear", "ATT_prompt"},
        {[](AppDelegate& d) { d.syncScreenDidAppear(); }, "onboardingDelegate:syncScreenDidAppear", "setupSyncScreen"},
        {[](AppDelegate& d) { d.syncNowWithFields({}); }, "onboardingDelegate:syncNowWithFields", "SetupSyncNow"},
        {[](AppDelegate& d) { d.syncLaterWithFields({}); }, "onboardingDelegate:syncLater", "SetupSyncLater"},
    };
    for (const auto& c : cases) {
        // The log is cleared for each case, so the line check sees only that message's output. The
        // event count is compared with its value before the call, not with an absolute number.
        clearLog();
        int before = eventCount(c.event);
        c.send(*delegate);
        EXPECT_TRUE(logged(c.line)) << c.line;
        EXPECT_EQ(eventCount(c.event), before + 1) << c.line;
    }
}

TEST_F(PresentationTest, SyncNowAndLaterPostTheirNotifications) {
    std::vector<std::string> posted;
    auto a = platform::NotificationCenter::defaultCenter().addObserver(
        kOnboardingSyncNowNotification, nullptr, nullptr, [&](const platform::Notification& n) { posted.push_back(n.name); });
    auto b = platform::NotificationCenter::defaultCenter().addObserver(
        kOnboardingSyncLaterNotification, nullptr, nullptr, [&](const platform::Notification& n) { posted.push_back(n.name); });
    delegate->syncNowWithFields({});
    delegate->syncLaterWithFields({});
    platform::NotificationCenter::defaultCenter().removeObserver(a);
    platform::NotificationCenter::defaultCenter().removeObserver(b);
    EXPECT_EQ(posted, (std::vector<std::string>{"OnboardingSyncNow", "OnboardingSyncLater"}));
}

TEST_F(PresentationTest, HealthConnectionAnswersOnceWithTheGrant) {
    // Stubs the system's answer as Allow. The stub is reset at the end so later tests see the
    // default.
    platform::health::HealthStore::setAuthorizationAnswer(platform::health::AuthorizationAnswer::Allow);
    std::vector<bool> answers;
    delegate->attemptAppleHealthConnectionWithCompletionHandler([&](bool granted) { answers.push_back(granted); });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !answers.empty(); }, 30));
    // A short extra run of the loop after the first answer would catch a second call of the
    // handler.
    platform::RunLoop::main().runUntil([] { return false; }, 0.05);
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_TRUE(logged("onboardingDelegate:attemptAppleHealthConnectionWithCompletionHandler"));
    EXPECT_TRUE(logged("HealthKit access granted"));
    platform::health::HealthStore::setAuthorizationAnswer(std::nullopt);
}

// With nothing shown, the completion still runs once the main loop drains, and the
// completed-or-skipped flag stays unset.
TEST_F(PresentationTest, DismissingWhenNothingIsShownOnlyCallsTheCompletion) {
    EXPECT_FALSE(delegate->isOnboardingInProgress());
    bool called = false;
    delegate->dismissOnboardingViewWithCompletion([&] { called = true; });
    platform::RunLoop::main().drain();
    EXPECT_TRUE(called);
    EXPECT_TRUE(logged("onboardingDelegate:dismissOnboardingView"));
    EXPECT_FALSE(platform::DefaultsStore::standard().boolForKey(kOnboardingCompletedOrSkippedKey));
    // Dismissing the error view with none shown is exercised as well; the test only needs the call
    // to return.
    delegate->dismissErrorView();
    platform::RunLoop::main().drain();
}

TEST_F(PresentationTest, OnboardingFieldsStartWithStepsSwitchedOn) {
    auto fields = delegate->getFieldsForOnboarding();
    // Fifteen fields, of which only the first, Steps, starts enabled.
    ASSERT_EQ(fields.size(), 15u);
    EXPECT_EQ(fields[0]->name(), "Steps");
    EXPECT_TRUE(fields[0]->isEnabled());
    bool restingHeartRate = false;
    for (std::size_t i = 1; i < fields.size(); ++i) {
        EXPECT_FALSE(fields[i]->isEnabled()) << fields[i]->name();
        // This name begins with a control byte, and the comparison includes that byte.
        restingHeartRate |= fields[i]->name() == "\x10" "Resting Heart Rate";
    }
    EXPECT_TRUE(restingHeartRate) << "names keep their control character";
}

TEST_F(PresentationTest, EnableFieldsSwitchesOnOnlyWhatIsNamed) {
    auto& store = platform::DefaultsStore::standard();
    auto engine = SyncManager::sharedInstance();
    // An empty selection writes nothing to the defaults store.
    delegate->enableFields({});
    EXPECT_FALSE(store.objectForKey(kFieldsKey)) << "an empty choice saves nothing";

    // An unknown name still causes the field table to be written.
    delegate->enableFields({OnboardField::initWithName("Nope")});
    EXPECT_TRUE(store.objectForKey(kFieldsKey)) << "saved even when nothing matches";

    delegate->enableFields({OnboardField::initWithName("\x10" "Resting Heart Rate"), OnboardField::initWithName("Water"),
                            OnboardField::initWithName("Resting Heart Rate")});
    // A fresh SyncManager built from the same store reads back what was saved, so the test checks
    // persistence and not only the in-memory change.
    SyncManager fresh(store);
    auto table = fresh.fields();
    EXPECT_TRUE(table.at("\x10" "Resting Heart Rate")->enabled());
    EXPECT_TRUE(table.at("Water")->enabled());
    EXPECT_TRUE(table.at("Steps")->enabled()) << "nothing is switched off";
    EXPECT_FALSE(table.at("Weight")->enabled());

    // syncNowWithFields enables its fields too, as another fresh manager reads back.
    delegate->syncNowWithFields({OnboardField::initWithName("Weight")});
    EXPECT_TRUE(SyncManager(store).fields().at("Weight")->enabled());
}

TEST_F(PresentationTest, SurveyAndSyncDateDecisions) {
    // Dumping a json string quotes and escapes the default config, so it sits as a string value
    // inside the remote JSON.
    const std::string survey = "\"surveyConfig\": " + nlohmann::json(std::string(kDefaultSurveyConfig)).dump();
    // The rows trace the rule. A survey with an unseen question shows. Once goal is seen, only the
    // sync-date page on a never-synced install shows. An unparsable survey counts as no survey but
    // does not block the date page. A chosen date blocks everything.
    struct Case {
        const char* what;
        std::string remoteJson;
        bool seenGoal;
        bool syncedBefore;
        bool dateChosen;
        bool expected;
    } cases[] = {
        {"survey with a new question", "{\"showSurvey\": 1, " + survey + "}", false, false, false, true},
        {"survey already answered", "{\"showSurvey\": 1, " + survey + "}", true, false, false, false},
        {"survey answered, date page on a never-synced install",
         "{\"showSurvey\": 1, \"showSyncDate\": 1, " + survey + "}", true, false, false, true},
        {"date page after a sync", "{\"showSyncDate\": 1}", false, true, false, false},
        {"survey switched off", "{\"showSurvey\": 0, " + survey + "}", false, false, false, false},
        {"unparsable survey", "{\"showSurvey\": 1, \"surveyConfig\": \"{not json\"}", false, false, false, false},
        {"unparsable survey, date page", "{\"showSurvey\": 1, \"showSyncDate\": 1, \"surveyConfig\": \"[\"}", false,
         false, false, true},
        {"a date was chosen", "{\"showSurvey\": 1, \"showSyncDate\": 1, " + survey + "}", false, false, true, false},
    };
    for (const auto& c : cases) {
        // Each case rebuilds the delegate from its remote JSON, then sets the seen ids, the last
        // sync time and the chosen date it needs.
        remote(c.remoteJson);
        delegate->setSurveyQuestionIDsSeen(c.seenGoal ? std::vector<std::string>{"goal"} : std::vector<std::string>{});
        SyncManager::sharedInstance()->setLastSynced(c.syncedBefore ? std::optional(platform::Clock::now()) : std::nullopt);
        delegate->setUserSelectedSyncStartDate(c.dateChosen ? std::optional(platform::Clock::now()) : std::nullopt);
        int syncNow = 0;
        auto token = platform::NotificationCenter::defaultCenter().addObserver(
            kOnboardingSyncNowNotification, nullptr, nullptr, [&](const platform::Notification&) { ++syncNow; });
        EXPECT_EQ(delegate->presentSurveyOnboardingForSyncIfNeeded(), c.expected) << c.what;
        // Draining lets any queued sync-now notification arrive before it is counted.
        platform::RunLoop::main().drain();
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        // No window to present from here: a YES must still start the sync.
        EXPECT_EQ(syncNow, c.expected ? 1 : 0) << c.what;
    }
}

TEST_F(PresentationTest, FirstRunOnboardingIsOfferedOnce) {
    struct Case {
        const char* what;
        std::string remoteJson;
        bool completedBefore;
        bool shown;
        bool skipButton;
    } cases[] = {
        {"onboardingShow 1, skip button", "{\"onboardingShow\": 1, \"skipOnboardingButton\": 1}", false, true, true},
        {"onboardingShow 1, no skip button", "{\"onboardingShow\": 1, \"skipOnboardingButton\": 0}", false, true, false},
        {"onboardingShow 0", "{\"onboardingShow\": 0}", false, false, false},
        {"completed or skipped before", "{\"onboardingShow\": 1}", true, false, false},
    };
    for (const auto& c : cases) {
        // The remote values and the completed flag are set before launch, so the launch reads
        // them.
        activatedEarlier(c.remoteJson);
        if (c.completedBefore) platform::DefaultsStore::standard().setBool(kOnboardingCompletedOrSkippedKey, true);
        launch();
        platform::ui::Driver driver;
        driver.settle();
        delegate->showOnboardingIfNeeded();
        driver.settle();
        EXPECT_EQ(delegate->isOnboardingInProgress(), c.shown) << c.what;
        // The flag is set as soon as onboarding shows, so it is true exactly when the case shows
        // onboarding or was completed before.
        EXPECT_EQ(platform::DefaultsStore::standard().boolForKey(kOnboardingCompletedOrSkippedKey), c.shown || c.completedBefore)
            << c.what;
        if (c.shown) {
            // The Skip Setup button is present exactly when skipOnboardingButton is 1.
            EXPECT_EQ(driver.find("Skip Setup").has_value(), c.skipButton) << c.what << "\n" << driver.screenText();
        }
        if (c.shown) {
            delegate->dismissOnboardingView();
            driver.settle();
            EXPECT_FALSE(delegate->isOnboardingInProgress()) << c.what;
        }
        endProcess();
        // Each case is a first launch of its own.
        platform::DefaultsStore::standard().removeObjectForKey(kOnboardingCompletedOrSkippedKey);
        platform::DefaultsStore::standard().removeObjectForKey(kHasPreviouslyLaunchedKey);
        // synchronize writes the removals out, so the next case's launch sees a clean first run.
        platform::DefaultsStore::standard().synchronize();
    }
}

TEST_F(PresentationTest, ErrorScreenIsPresentedAndDismissed) {
    launch();
    platform::ui::Driver driver;
    driver.settle();
    // The screen is shown twice, dismissed once without a help request and once with one. Only the
    // second dismissal adds a HelpRequestSent event.
    for (bool sent : {false, true}) {
        clearLog();
        delegate->showErrorScreenForErrorString("Gateway Timeout");
        driver.settle();
        // The log names the numeric error key that the message converted to.
        EXPECT_TRUE(logged("showErrorScreenForErrorMessage 'Gateway Timeout' converted to error key 7"));
        auto shown = delegate->errorViewController();
        ASSERT_TRUE(shown);
        EXPECT_EQ(driver.topViewController(), shown);
        // The error screen covers the whole screen rather than appearing as a sheet.
        EXPECT_EQ(shown->modalPresentationStyle, platform::ui::ModalPresentationStyle::fullScreen);
        int before = eventCount("HelpRequestSent");
        delegate->errorScreenDismissHandler(sent);
        driver.settle();
        EXPECT_NE(driver.topViewController(), shown);
        EXPECT_FALSE(delegate->errorViewController());
        EXPECT_EQ(eventCount("HelpRequestSent"), before + (sent ? 1 : 0));
    }
}

} // namespace
} // namespace derazidiro::testing
