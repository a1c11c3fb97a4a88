// The home screen as a person uses it: sign in through the local Fitbit Web API's
// authorisation page, sync through the Sync button, read what the screen says.
#include "app/delegate/AppDelegate.h"
#include "app/home/lmrHomeViewController.h"
#include "app/help/HelpLinks.h"
#include "app/home/SyncFailureMessages.h"
#include "app/signin/SignIn.h"
#include "core/HealthKitAPI.h"
#include "core/Sync.h"
#include "core/SyncManager.h"
#include "fitbit-sim/FitbitSim.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Log.h"
#include "platform/health/HealthStore.h"
#include "platform/net/OAuthCredential.h"
#include "platform/security/Keychain.h"
#include "platform/services/AppAnalytics.h"
#include "platform/services/LocationManager.h"
#include "platform/services/RemoteConfig.h"
#include "platform/ui/View.h"
#include "tests/platform/ui/Fixture.h"
#include "SettingsDiskFills.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

namespace derazidiro {
namespace {

using platform::ui::InAppBrowser;

// Fixture for the home screen tests. Each test gets a fresh simulated Fitbit server, reset
// defaults, sync, Health and location state, and a home screen placed as the first of two tabs in
// the window. The helpers below act the way a person would and then read back what the server was
// asked, what the Health store holds and which analytics events were logged.
class HomeScreenTest : public UITest {
protected:
    // Order matters here: the shared singletons are reset and the server is started before the
    // delegate and the screen are built, so that everything created afterwards reads fresh state
    // and the server's environment URLs.
    void SetUp() override {
        UITest::SetUp();
        ::setenv("TZ", "Europe/Berlin", 1);
        ::setenv("DERAZIDIRO_BROWSER_LOADS_PAGES", "1", 1);
        // The reset calls at the top of SetUp are matched by the same calls in TearDown, so no
        // test inherits settings, fields or a location answer from the test before it.
        platform::DefaultsStore::resetStandard();
        SyncManager::resetSharedInstance();
        HealthKitAPI::resetSharedInstance();
        platform::services::LocationManager::reset();
        // Apple Health answers "Allow" by default, so a run reaches Fitbit unless a test injects a
        // refusal or denies sharing for a field.
        platform::health::HealthStore::setAuthorizationAnswer(platform::health::AuthorizationAnswer::Allow);
        // Drops any sign-in left pending, so a stale state cannot match a redirect in this test.
        cancelFitbitSignIn();
        fitbitsim::Options options;
        // Several expectations depend on 70 simulated days: Steps yields at least 69 samples, and
        // Weight splits into three 28-day windows of 28, 28 and 14 days.
        options.days = 70;
        // With the server's own rate limiting off, only an injected 429 fault ever answers "too
        // many requests", so each rate-limit test controls exactly where it happens.
        options.rateLimit = false;
        sim = std::make_unique<fitbitsim::Server>(options);
        // A fatal failure here skips the test body, so no test runs without a server. The base and
        // authorise URLs below are set only once the server is running and its address is known.
        ASSERT_TRUE(sim->start());
        ::setenv("DERAZIDIRO_FITBIT_API_BASE", sim->baseUrl().c_str(), 1);
        ::setenv("DERAZIDIRO_FITBIT_AUTHORIZE_URL", (sim->baseUrl() + "/oauth2/authorize").c_str(), 1);
        // DeviceGate's "Warning" alert ends the app through this handler. Recording the status
        // keeps the test process alive, and TearDown puts std::exit back.
        lmrHomeViewController::exitHandler() = [this](int status) { exitStatus = status; };

        // The services are built before the delegate and handed to it. The analytics instance is
        // kept in the fixture so that events() can read loggedEvents().
        AppServices services;
        platform::services::RemoteConfigOptions rc;
        // Tests that need remote values write remote.json into home_ and then call setRemoteConfig
        // again.
        rc.sourceURL = "file://" + home_ + "/remote.json"; // absent: the in-app defaults hold
        services.remoteConfig = platform::services::RemoteConfig::create(rc);
        // Analytics are stored under this test's home_, so the events each test reads are its own.
        services.analytics = platform::services::AppAnalytics::create({home_ + "/Library/Analytics", ""});
        analytics = services.analytics;
        delegate = std::make_shared<AppDelegate>(services);
        // Waiting for the remote config to go idle means the delegate already has its values, such
        // as errorMessageStyle, before the home screen is created and first laid out.
        delegate->setRemoteConfig();
        services.remoteConfig->waitUntilIdle();
        platform::ui::Application::shared().setDelegate(delegate);
        home = std::make_shared<lmrHomeViewController>();
        tabs = std::make_shared<platform::ui::TabBarController>();
        // The second tab is a plain view controller. It exists so that tests can select tab "1"
        // and then tab "0" to make the home screen appear again.
        tabs->setViewControllers({home, std::make_shared<platform::ui::ViewController>()});
        window->setRootViewController(tabs);
        // Settling lets the first appearance run, so each test starts with the signed-out look and
        // "Never synced".
        driver.settle();
    }
    // Tear-down runs roughly in reverse. Pending work settles, any run still going ends, then the
    // clock is restored, the screen and delegate are released, the server stops, and the shared
    // state is reset.
    void TearDown() override {
        driver.settle();
        // A run still going ends before its screen and engine go.
        driver.waitUntil([] { return lmrHomeViewController::activeLoops() == 0; }, 60);
        // Some tests fix or advance the clock. Returning to the system clock before releasing
        // anything keeps time-based waits from stalling in the next test.
        platform::Clock::useSystem();
        home.reset();
        tabs.reset();
        platform::ui::Application::shared().setDelegate(nullptr);
        delegate.reset();
        sim->stop();
        cancelFitbitSignIn();
        SyncManager::resetSharedInstance();
        HealthKitAPI::resetSharedInstance();
        platform::DefaultsStore::resetStandard();
        platform::services::LocationManager::reset();
        // Clears the secrets the log was told to redact, such as access tokens, so a later test's
        // redaction check only sees its own token.
        platform::Log::clearSecrets();
        lmrHomeViewController::exitHandler() = [](int status) { std::exit(status); };
        // These variables were set for the simulated server. Leaving them set would point the next
        // test's app at a server that has stopped.
        for (const char* v : {"TZ", "DERAZIDIRO_FITBIT_API_BASE", "DERAZIDIRO_FITBIT_AUTHORIZE_URL"}) ::unsetenv(v);
        UITest::TearDown();
    }

    // Taps Log In and waits up to 30 seconds for the simulated authorisation page to redirect
    // back. Success means no in-app browser is on top and Sync accepts taps, which is the
    // signed-in look. A fatal failure returns only from this helper, so callers that must stop use
    // ASSERT_NO_FATAL_FAILURE.
    void signIn() {
        ASSERT_TRUE(driver.tap(kLoginButtonTitle)) << driver.lastError();
        ASSERT_TRUE(driver.waitUntil([&] { return !std::dynamic_pointer_cast<InAppBrowser>(driver.topViewController()) &&
                                                   home->syncBtn->userInteractionEnabled; },
                                     30))
            << driver.screenText();
    }

    // Turns on exactly the named fields and turns every other field off, then persists the choice.
    // An empty list switches everything off. A name that matches no field is simply never found.
    void enable(std::initializer_list<const char*> names) {
        auto manager = SyncManager::sharedInstance();
        for (const auto& [name, record] : manager->fields())
            record->setEnabled(std::find_if(names.begin(), names.end(), [&](const char* n) { return name == n; }) !=
                               names.end());
        // Saving the fields is what a run reads when it starts. Setting records without saving
        // them would not change which windows the run asks for.
        manager->saveFields();
    }

    // Turns every known field on and persists the choice, so a single run covers every data kind
    // the simulator serves.
    void enableAll() {
        auto manager = SyncManager::sharedInstance();
        for (const auto& [name, record] : manager->fields()) record->setEnabled(true);
        manager->saveFields();
    }

    // Taps Sync, answers the "First Sync" alert (when nothing was synced yet) and waits for
    // the run to end.
    void syncAndWait() {
        // This must be read before the tap, because a successful run sets lastSynced. Once nothing
        // has ever synced, the "First Sync" alert has to be answered before the run goes on.
        const bool first = !SyncManager::sharedInstance()->lastSynced();
        ASSERT_TRUE(driver.tap(kSyncButtonTitle)) << driver.lastError();
        if (first) {
            ASSERT_TRUE(driver.waitFor(hometext::kFirstSync, 30)) << driver.screenText();
            ASSERT_TRUE(driver.answerAlert("OK"));
        }
        // The run is over only when neither syncing nor a pending run remains. The generous
        // 240-second limit covers every window of a full run.
        ASSERT_TRUE(driver.waitUntil([&] { return !home->syncing && !home->isRunPending(); }, 240)) << driver.screenText();
        // The loops may outlive the run flags by a moment. Waiting for them keeps the next step
        // from racing a loop that is still ending, and the result is not asserted.
        driver.waitUntil([] { return lmrHomeViewController::activeLoops() == 0; }, 60);
    }

    // Failures show on the error screen ("errorMessageStyle" 1), and a signed-in person's Weight
    // is refused by Fitbit (403: the field's access).
    void failWeighInsOnTheErrorScreen() {
        // A style of "1" routes failures to the error screen instead of the progress label. The
        // config must be reloaded and allowed to go idle before the screen reads the value, which
        // the assertion on the next line checks.
        platform::writeFileAtomically(home_ + "/remote.json", R"({"errorMessageStyle": "1"})");
        delegate->setRemoteConfig();
        delegate->services().remoteConfig->waitUntilIdle();
        driver.settle();
        ASSERT_EQ(delegate->errorMessageStyle(), 1);
        signIn();
        enable({"Weight"});
        // A 403 on every weight request stands for Fitbit refusing that field's access. Its
        // message is "Fitbit field access required."
        fitbitsim::Fault denied;
        denied.status = 403;
        sim->setFault("/1/user/-/body/log/weight", denied);
    }

    // Steps virtual time until the "First Sync" alert is up; answers the seconds it took.
    double advanceUntilTheSyncStarts() {
        // Each pass advances the fixed clock by 0.25 seconds and then allows half a second of real
        // time for the alert. The loop stops at 10 virtual seconds. For example, an alert that
        // appears after the fourth step returns 1.0. If it never appears, the value returned is 10
        // and the expectation fails.
        double advanced = 0;
        while (advanced < 10 && !driver.waitUntil([&] { return driver.alertTitle() == std::optional<std::string>(hometext::kFirstSync); }, 0.5)) {
            platform::Clock::advance(0.25);
            advanced += 0.25;
        }
        EXPECT_EQ(driver.alertTitle(), std::optional<std::string>(hometext::kFirstSync)) << driver.screenText();
        return advanced;
    }

    // Lists the paths of every request the server logged, in order, that begin with the given
    // prefix. The rfind call with position 0 is a starts-with test, so paths that carry dates or
    // queries after the prefix still match.
    std::vector<std::string> requestedPaths(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& r : sim->requests())
            if (r.path.rfind(prefix, 0) == 0) out.push_back(r.path);
        return out;
    }

    // Counts only the samples this app wrote for the given Health type. A type identifier the
    // store does not know counts as 0.
    long samplesInStore(const std::string& identifier) {
        auto type = platform::health::ObjectType::forIdentifier(identifier);
        if (!type) return 0;
        long count = 0;
        platform::Semaphore answered; // the query answers on the store's own queue
        // The nullopt argument asks for every sample of the type. The count is captured by
        // reference and filled on the store's queue, so it is read only after the semaphore is
        // signalled or 30 seconds pass.
        HealthKitAPI::sharedInstance()->healthStore()->querySamples(
            *type, std::nullopt, [&](std::vector<platform::health::HealthObjectRef> samples, platform::ErrorRef) {
                for (const auto& s : samples)
                    if (s && s->source() == platform::health::HealthStore::thisApp()) ++count;
                answered.signal();
            });
        EXPECT_TRUE(answered.waitFor(30));
        return count;
    }

    // Returns the parameters of each logged analytics event with this name, in the order they were
    // logged, so size() counts how often it fired.
    std::vector<platform::Dictionary> events(const std::string& name) {
        std::vector<platform::Dictionary> out;
        for (const auto& e : analytics->loggedEvents())
            if (e.name == name) out.push_back(e.parameters);
        return out;
    }

    // The simulated Fitbit server. It is created in SetUp and stopped in TearDown after the screen
    // and delegate are gone.
    std::unique_ptr<fitbitsim::Server> sim;
    std::shared_ptr<platform::services::AppAnalytics> analytics;
    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<lmrHomeViewController> home;
    std::shared_ptr<platform::ui::TabBarController> tabs;
    // Stays empty unless the screen asked to exit. It then holds the status passed to the exit
    // handler.
    std::optional<int> exitStatus;
};

// Covers the whole happy path: signed out, then signed in through the authorisation page, then a
// full sync of every field, then the review prompt and the "sync_first" event.
TEST_F(HomeScreenTest, SignInThroughTheAuthorizationPageThenSyncEveryField) {
    EXPECT_TRUE(driver.shows("Never synced"));
    EXPECT_FALSE(driver.tap(kSyncButtonTitle)); // signed out: Sync takes no taps
    signIn();
    auto credential = platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier);
    ASSERT_TRUE(credential);
    EXPECT_FALSE(credential->accessToken().empty());
    // 31536000 seconds is 365 × 86400, one year. The 120-second slack covers the time between the
    // token being issued and this check.
    EXPECT_NEAR(credential->expiration()->timeIntervalSince1970() - platform::Clock::now().timeIntervalSince1970(), 31536000, 120);
    // Once signed in, Log In is dimmed to half alpha and refuses taps.
    EXPECT_EQ(home->loginBtn->alpha, 0.5);
    EXPECT_FALSE(home->loginBtn->userInteractionEnabled);
    EXPECT_EQ(events("LoginYes").size(), 1u);

    enableAll();
    syncAndWait();
    EXPECT_TRUE(driver.waitFor(hometext::kSyncCompleted, 10)) << driver.screenText();
    EXPECT_EQ(home->progressLabel->text, "100%");
    EXPECT_NE(home->lastSyncDateLabel->text, "Never synced");
    for (const char* type : {"HKQuantityTypeIdentifierStepCount", "HKQuantityTypeIdentifierBodyMass",
                             "HKQuantityTypeIdentifierRestingHeartRate", "HKCategoryTypeIdentifierSleepAnalysis",
                             "HKWorkoutTypeIdentifier"})
        EXPECT_GT(samplesInStore(type), 0) << type;
    // With 70 simulated days, a full first sync must write at least 69 daily step samples, not
    // just one.
    EXPECT_GE(samplesInStore("HKQuantityTypeIdentifierStepCount"), 69);
    // Answers the "Sync Completed" alert. The review request and the "sync_first" event are then
    // expected exactly once.
    EXPECT_TRUE(driver.answerAlert("OK"));
    EXPECT_EQ(platform::ui::Application::shared().reviewRequests(), 1);
    EXPECT_EQ(events("sync_first").size(), 1u);
    // The token never reached the log.
    EXPECT_EQ(platform::Log::redact(credential->accessToken()), "<redacted>");
}

// A 429 on Weight in the middle of a run stops the run. No later weight window is requested, and
// the screen shows the partial-sync message, a "Try Again @" time and the incomplete-sync help
// link.
TEST_F(HomeScreenTest, ARateLimitMidRunStopsWithTheRateLimitMessage) {
    signIn();
    enable({"Steps", "Weight"});
    fitbitsim::Fault limit;
    limit.status = 429;
    // Only weight requests are refused, so Steps, which runs first, completes with its single
    // request.
    sim->setFault("/1/user/-/body/log/weight", limit);
    syncAndWait();
    // Steps ran; the first weight window failed; no later weight window was asked for.
    EXPECT_EQ(requestedPaths("/1/user/-/activities/steps").size(), 1u);
    EXPECT_EQ(requestedPaths("/1/user/-/body/log/weight").size(), 1u);
    EXPECT_EQ(home->progressLabel->text, syncmessages::kPartialSyncCompleted);
    EXPECT_FALSE(home->errorFAQButton->hidden);
    EXPECT_EQ(home->errorFAQButton->title.rfind("Try Again @ ", 0), 0u) << home->errorFAQButton->title;
    EXPECT_EQ(home->errorFaqURL, helplinks::incompleteSync());
    EXPECT_TRUE(driver.waitFor(syncmessages::kPartialDataSynced, 10)) << driver.screenText();
    // Answering with "Learn More" opens the help link that errorFaqURL holds.
    EXPECT_TRUE(driver.answerAlert(syncmessages::kLearnMore));
    driver.settle();
    EXPECT_EQ(platform::ui::Application::shared().requestedURLs().back(), helplinks::incompleteSync());
    // After a stopped run, Sync accepts taps again.
    EXPECT_TRUE(home->syncBtn->userInteractionEnabled);
    // One "SyncError" with the window's kind number and the message.
    auto errors = events("SyncError");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["field"].description(), "23");
    EXPECT_EQ(errors[0]["errorMessage"].description(), "Partial Sync Completed");
}

// Samples the progress label while one Weight run goes, keeping each new text. With three windows
// the percentages must be exactly 33%, 66% and 100%, so two of three windows shows as 66, not 67.
TEST_F(HomeScreenTest, ThreeWindowsShowTheirPercentages) {
    signIn();
    enable({"Weight"}); // 70 days of weight: three 28-day windows
    std::vector<std::string> shown;
    ASSERT_TRUE(driver.tap(kSyncButtonTitle));
    driver.waitUntil([&] {
        const std::string text = home->progressLabel->text;
        // A text is appended only when it differs from the last one seen, so repeated polls of the
        // same label add nothing.
        if (shown.empty() || shown.back() != text) shown.push_back(text);
        // The wait ends only when the run is over and the label reads "100%", so the final
        // percentage is always in the list.
        return !home->syncing && !home->isRunPending() && text == "100%";
    }, 120);
    std::vector<std::string> percentages;
    for (const auto& t : shown)
        if (!t.empty() && t.back() == '%') percentages.push_back(t);
    EXPECT_EQ(percentages, (std::vector<std::string>{"33%", "66%", "100%"}));
    EXPECT_EQ(requestedPaths("/1/user/-/body/log/weight").size(), 3u);
}

// A 504 on the first weight window ends the run after that one request. The screen gets the
// time-out text with no help link, and no loop is left waiting.
TEST_F(HomeScreenTest, AFailedFirstWindowIssuesNothingMoreAndLeavesNoLoopWaiting) {
    signIn();
    enable({"Weight"});
    fitbitsim::Fault down;
    down.status = 504;
    sim->setFault("/1/user/-/body/log/weight", down);
    // Synced before (long ago); a never-synced install: AFailedFirstSyncOfANeverSyncedInstallKeepsItsMessage.
    SyncManager::sharedInstance()->saveLastSynced(platform::Clock::now().dateByAddingTimeInterval(-200 * 86400.0));
    syncAndWait();
    EXPECT_EQ(requestedPaths("/1/user/-/body/log/weight").size(), 1u);
    EXPECT_EQ(home->progressLabel->text, "Gateway timeout. Try again.");
    EXPECT_TRUE(home->errorFAQButton->hidden); // no help link for a time-out
    // Checked at once, with no wait, so any loop still parked after the failure would show here.
    EXPECT_EQ(lmrHomeViewController::activeLoops(), 0);
    EXPECT_TRUE(driver.tap(kSyncButtonTitle)); // usable again
}

// Each failure kind in a never-synced install's first sync keeps its own message. That message
// survives a tab switch and an "UpdateUI" refresh, while the last-sync label stays "Never synced".
TEST_F(HomeScreenTest, AFailedFirstSyncOfANeverSyncedInstallKeepsItsMessage) {
    signIn();
    enable({"Weight"});
    fitbitsim::Fault dropped;
    dropped.dropConnection = true;
    struct Case {
        std::string name;
        fitbitsim::Fault fault;
        std::string message;
    };
    // Builds a fault that answers with only the given HTTP status.
    auto status = [](int code) {
        fitbitsim::Fault f;
        f.status = code;
        return f;
    };
    const Case cases[] = {
        {"401", status(401), "Please logout. Login again."},
        {"403", status(403), "Fitbit field access required."},
        {"504", status(504), "Gateway timeout. Try again."},
        {"dropped connection", dropped, "Issue. Check your internet connection. -1005"},
    };
    for (const auto& c : cases) {
        // A failed first sync must not set lastSynced. This also means syncAndWait answers the
        // "First Sync" alert again in every case.
        ASSERT_FALSE(SyncManager::sharedInstance()->lastSynced()) << c.name;
        sim->setFault("/1/user/-/body/log/weight", c.fault);
        syncAndWait();
        EXPECT_EQ(home->progressLabel->text, c.message) << c.name;
        EXPECT_EQ(home->lastSyncDateLabel->text, hometext::kNeverSynced) << c.name;
        // Later refreshes (another tab and back, a background run's "UpdateUI") keep it.
        ASSERT_TRUE(driver.selectTab("1"));
        ASSERT_TRUE(driver.selectTab("0"));
        platform::NotificationCenter::defaultCenter().post(kUpdateUINotification);
        driver.settle();
        EXPECT_TRUE(driver.shows(c.message)) << c.name << "\n" << driver.screenText();
        // Clears the fault so the next case starts from a server that answers normally, apart from
        // its own fault.
        sim->clearFaults();
    }
    // The next run starts with a clean label.
    ASSERT_TRUE(driver.tap(kSyncButtonTitle));
    EXPECT_TRUE(driver.waitFor(hometext::kFirstSync, 30)) << driver.screenText();
    EXPECT_NE(home->progressLabel->text, cases[3].message);
}

// Three extra attempts to start are made while a run is still going: a direct syncAction call and
// the onboarding "sync now" notification posted both before and after the alert. Exactly one
// profile request and one steps request prove that none of them started a second run.
TEST_F(HomeScreenTest, ASecondStartDuringARunStartsNothing) {
    signIn();
    enable({"Steps"});
    fitbitsim::Fault slow;
    slow.delaySeconds = 1;
    // Delaying the profile by one second keeps the first run alive while the extra starts arrive.
    sim->setFault("/1/user/-/profile.json", slow);
    ASSERT_TRUE(driver.tap(kSyncButtonTitle));
    home->syncAction(); // a second tap that reaches the action
    platform::NotificationCenter::defaultCenter().post(kOnboardingSyncNowNotification);
    ASSERT_TRUE(driver.waitFor(hometext::kFirstSync, 30));
    ASSERT_TRUE(driver.answerAlert("OK"));
    platform::NotificationCenter::defaultCenter().post(kOnboardingSyncNowNotification);
    ASSERT_TRUE(driver.waitUntil([&] { return !home->syncing && !home->isRunPending(); }, 60));
    EXPECT_EQ(requestedPaths("/1/user/-/profile.json").size(), 1u);
    EXPECT_EQ(requestedPaths("/1/user/-/activities/steps").size(), 1u);
}

TEST_F(HomeScreenTest, OneClickSyncWithoutTheFitbitAppStartsWithinASecond) {
    signIn();
    enable({"Steps"});
    platform::DefaultsStore::standard().setBool(kOneClickSyncKey, true);
    // The clock is fixed so that only advanceUntilTheSyncStarts moves time. The returned seconds
    // then measure the app's own delay and not the test's speed.
    platform::Clock::setFixed(platform::Clock::now());
    ASSERT_TRUE(driver.tap(kSyncButtonTitle));
    // "fitbit://" did not open: the wait is over.
    ASSERT_TRUE(driver.waitUntil([&] { return !events("FitbitAppInstalledNo").empty(); }, 30));
    EXPECT_FALSE(delegate->waitingToSync());
    EXPECT_EQ(platform::ui::Application::shared().requestedURLs().back(), "fitbit://");
    EXPECT_LE(advanceUntilTheSyncStarts(), 2.0);
    // Real time is restored before the run goes on, so its timeouts and the wait below pass
    // normally.
    platform::Clock::useSystem();
    ASSERT_TRUE(driver.answerAlert("OK"));
    ASSERT_TRUE(driver.waitUntil([&] { return !home->syncing; }, 60));
}

// With the Fitbit app installed, one-click sync waits. Five virtual seconds pass without a profile
// request, and only a return to the foreground starts the run.
TEST_F(HomeScreenTest, OneClickSyncWaitsForTheAppToBecomeActiveAgain) {
    signIn();
    enable({"Steps"});
    platform::DefaultsStore::standard().setBool(kOneClickSyncKey, true);
    driver.setAppInstalled("fitbit", true);
    platform::Clock::setFixed(platform::Clock::now());
    ASSERT_TRUE(driver.tap(kSyncButtonTitle));
    ASSERT_TRUE(driver.waitUntil([&] { return delegate->waitingToSync() && !events("FitbitAppInstalledYes").empty(); }, 30));
    // Each step moves the fixed clock by one second and settles, so any timer-based start would
    // have fired within these five seconds.
    for (int i = 0; i < 5; ++i) {
        platform::Clock::advance(1);
        driver.settle();
    }
    EXPECT_TRUE(delegate->waitingToSync());
    EXPECT_TRUE(requestedPaths("/1/user/-/profile.json").empty());
    // "FitbitAppInstalledYes" is logged once, not once per clock step.
    EXPECT_EQ(events("FitbitAppInstalledYes").size(), 1u);
    // Going to the background and returning is what the app waits for. The run must then start
    // within two virtual seconds.
    driver.enterBackground(); // the Fitbit app is in front
    driver.enterForeground();
    EXPECT_LE(advanceUntilTheSyncStarts(), 2.0);
    platform::Clock::useSystem();
    ASSERT_TRUE(driver.answerAlert("OK"));
    ASSERT_TRUE(driver.waitUntil([&] { return !home->syncing; }, 60));
}

// The buttons follow the stored credential each time the screen appears. An expired one looks
// signed out, and a valid one enables Sync unless a run is already going.
TEST_F(HomeScreenTest, LooksFollowTheCredentialAndARunningSync) {
    // Expired: signed out.
    auto expired = platform::net::OAuthCredential::credentialWithOAuthToken(sim->issueToken(), "Bearer");
    // An expiry ten seconds in the past is enough for the credential to count as signed out.
    expired->setExpiration(platform::Clock::now().dateByAddingTimeInterval(-10));
    platform::net::OAuthCredentialStore::storeCredential(*expired, kCredentialIdentifier);
    home->viewWillAppear(false);
    EXPECT_TRUE(home->loginBtn->userInteractionEnabled);
    EXPECT_FALSE(home->syncBtn->userInteractionEnabled);
    EXPECT_EQ(home->syncBtn->alpha, 0.5);
    // Valid: signed in; appearing while a run goes keeps Sync off.
    auto valid = platform::net::OAuthCredential::credentialWithOAuthToken(sim->issueToken(), "Bearer");
    platform::net::OAuthCredentialStore::storeCredential(*valid, kCredentialIdentifier);
    home->viewWillAppear(false);
    EXPECT_TRUE(home->syncBtn->userInteractionEnabled);
    // The syncing flag is forced directly, without a real run, to show that appearing while a run
    // goes leaves Sync off. The flag is cleared afterwards so the screen is left as not running.
    home->syncing = true;
    home->viewWillAppear(false);
    EXPECT_FALSE(home->syncBtn->userInteractionEnabled);
    home->syncing = false;
}

// A redirect delivered after the sign-in has ended carries a guessed state and a made-up token.
// The credential stored by the real sign-in must stay as it was.
TEST_F(HomeScreenTest, AForgedRedirectLeavesTheCredentialAlone) {
    signIn();
    const std::string token = platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier)->accessToken();
    driver.deliverURL("ririzuzururaridez://fitbit/authorize#access_token=forged&token_type=Bearer&state=guess");
    driver.settle();
    EXPECT_EQ(platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier)->accessToken(),
              token);
}

// A sign-in that ends without a token (Fitbit refuses, or the redirect carries none) stores
// nothing, says why, and leaves the screen signed out with the browser closed.
TEST_F(HomeScreenTest, ASignInWithoutATokenStoresNothingAndSaysWhy) {
    // Each case sets up the server in "before", taps Log In, and acts on the open page in "after".
    // Every case must end with the same "not completed" alert, which quotes its reason.
    struct Case {
        const char* name;
        std::function<void()> before; // how the sign-in page will answer
        std::function<void()> after;  // once the page is up
        const char* why;
    };
    const Case cases[] = {
        {"Fitbit refuses", [&] { sim->setDenyAuthorization(true); }, [] {},
         "Fitbit refused the sign-in: access_denied"},
        {"a redirect without a token",
         [&] {
             // A page that stays: the browser's own redirect would end the sign-in before this one.
             fitbitsim::Fault page;
             page.status = 200;
             page.body = fitbitsim::Fault::Body::Custom;
             page.customBody = "<html>Log in</html>";
             sim->setFault("/oauth2/authorize", page);
         },
         [&] {
             auto browser = std::dynamic_pointer_cast<InAppBrowser>(driver.topViewController());
             ASSERT_TRUE(browser);
             ASSERT_TRUE(driver.waitUntil([&] { return browser->loadState() == InAppBrowser::LoadState::page; }, 30))
                 << driver.screenText();
             // The page URL is assumed to end with the state parameter. Everything after the last
             // "&state=" (7 characters) is taken, so ".../authorize?...&state=abc" gives "abc".
             // The redirect then matches the pending sign-in but has no access_token.
             const std::string state = browser->url().substr(browser->url().rfind("&state=") + 7);
             ASSERT_TRUE(driver.deliverURL("ririzuzururaridez://fitbit/authorize#token_type=Bearer&state=" + state));
         },
         "The sign-in page's redirect carried no access token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counting "LoginNo" before each case lets the check below require exactly one new refusal
        // per case.
        const auto refusedBefore = events("LoginNo").size();
        c.before();
        ASSERT_TRUE(driver.tap(kLoginButtonTitle)) << driver.lastError();
        c.after();
        ASSERT_TRUE(driver.waitFor(signintext::kNotCompletedTitle, 30)) << driver.screenText();
        EXPECT_NE(driver.screenText().find(c.why), std::string::npos) << driver.screenText();
        // Nothing of it is stored; the screen stays signed out.
        EXPECT_FALSE(platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier));
        EXPECT_EQ(events("LoginNo").size(), refusedBefore + 1);
        EXPECT_TRUE(events("LoginYes").empty());
        ASSERT_TRUE(driver.answerAlert("OK"));
        // Answering the alert also closes the sign-in browser, leaving the signed-out home screen
        // on top.
        EXPECT_FALSE(std::dynamic_pointer_cast<InAppBrowser>(driver.topViewController())) << driver.screenText();
        EXPECT_TRUE(home->loginBtn->userInteractionEnabled);
        EXPECT_EQ(home->loginBtn->alpha, 1.0);
        EXPECT_FALSE(home->syncBtn->userInteractionEnabled);
        // Both kinds of server change are undone, so the next case sees only its own.
        sim->setDenyAuthorization(false);
        sim->clearFaults();
    }
}

// The page answers with a real token but an earlier sign-in's state. The app must reject it, keep
// the token off the screen and out of the browser's URL, and store nothing.
TEST_F(HomeScreenTest, ARefusedRedirectShowsNoTokenAndSaysItWasNotAccepted) {
    // The page answers an earlier sign-in: its state is stale whenever the answer comes.
    const std::string earlier = beginFitbitSignIn();
    fitbitsim::Fault stale;
    stale.status = 302;
    stale.body = fitbitsim::Fault::Body::Custom;
    stale.headers = {{"Location", "RirizuzUruraridez://fitbit/authorize#access_token=" + sim->issueToken() +
                                      "&token_type=Bearer&state=" + earlier.substr(earlier.rfind("&state=") + 7)}};
    sim->setFault("/oauth2/authorize", stale);
    // What the Log In button does, the browser caught as it comes up: its page answers at once,
    // and the refusal may close it before a tap's answer is read.
    home->loginAction();
    auto browser = std::dynamic_pointer_cast<InAppBrowser>(home->presentedViewController());
    ASSERT_TRUE(browser);
    // The "not accepted" alert may already be up by the time this wait starts. waitFor also
    // succeeds in that case.
    ASSERT_TRUE(driver.waitFor(signintext::kNotAcceptedTitle, 30)) << driver.screenText();
    const std::string screen = driver.screenText();
    EXPECT_EQ(screen.find("access_token"), std::string::npos) << screen;
    // handedOff means the browser gave the redirect to the app instead of showing it.
    EXPECT_EQ(browser->loadState(), InAppBrowser::LoadState::handedOff);
    // The URL the browser shows has lost its fragment, so the token from the Location header is
    // not on screen.
    EXPECT_EQ(browser->currentURL(), "RirizuzUruraridez://fitbit/authorize") << "the browser shows no token";
    EXPECT_FALSE(platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier));
    ASSERT_TRUE(driver.answerAlert("OK"));
    EXPECT_FALSE(std::dynamic_pointer_cast<InAppBrowser>(driver.topViewController())) << driver.screenText();
    EXPECT_TRUE(home->loginBtn->userInteractionEnabled);
}

// A keychain file cut short is moved aside under a "keychain.json.corrupt-" name the next time the
// screen appears. The label names the kept copy and asks for a new sign-in, and signing in again
// clears that message for good.
TEST_F(HomeScreenTest, AnUnreadableKeychainAsksToSignInAgain) {
    signIn();
    // The sign-in's tracking hit keeps the install id in the keychain from a worker: it is
    // there before the file is damaged, so no write of it lands afterwards.
    delegate->getDizaderId();
    const std::string file = platform::security::Keychain::sharedInstance().filePath();
    // Writes the start of a JSON object that never closes, with mode 0600 like a normal keychain
    // file.
    ASSERT_TRUE(platform::writeFileAtomically(file, "{\"items\": [", 0600)); // cut short
    // Appearing is what reads the keychain and finds the damage. No tap is involved.
    home->viewWillAppear(false);
    std::string keptAs;
    // Searches the keychains folder for the file kept aside. Its name has a suffix the test cannot
    // know in advance, so only the prefix is matched.
    for (const auto& entry : std::filesystem::directory_iterator(platform::Home::keychains()))
        if (entry.path().filename().string().rfind("keychain.json.corrupt-", 0) == 0) keptAs = entry.path().string();
    ASSERT_FALSE(keptAs.empty());
    // Named as the other notes of damaged files name them.
    const std::string said = "Your Fitbit sign-in could not be read; the damaged file is kept as " + keptAs +
                             ". Please log in again.";
    EXPECT_EQ(home->progressLabel->text, said);
    EXPECT_TRUE(home->loginBtn->userInteractionEnabled);
    EXPECT_FALSE(home->syncBtn->userInteractionEnabled);
    signIn();
    // A completed sign-in empties the label.
    EXPECT_EQ(home->progressLabel->text, "");
    // A later appearance finds a readable keychain and does not bring the old message back.
    home->viewWillAppear(false);
    EXPECT_NE(home->progressLabel->text, said);
}

// Every page ends in "(loaded)" or "(failed: ...)"; the hint to hand the redirect back is the
// sign-in page's alone, not the help centre's.
TEST_F(HomeScreenTest, OnlyTheSignInBrowserSaysToHandTheRedirectBack) {
    ::setenv("DERAZIDIRO_HELP_CENTRE_URL", (sim->baseUrl() + "/").c_str(), 1);
    ::setenv("DERAZIDIRO_FITBIT_AUTHORIZE_URL", (sim->baseUrl() + "/").c_str(), 1); // a page that stays up
    // Config is read again so that the two URLs set above take effect.
    platform::Config::reload();
    struct Case {
        const char* button;
        bool hint;
    };
    // The help centre is opened first and must show no hint. The sign-in browser is opened next
    // and must show it.
    for (const auto& c : {Case{kHelpButtonTitle, false}, Case{kLoginButtonTitle, true}}) {
        ASSERT_TRUE(driver.tap(c.button)) << driver.lastError();
        auto browser = std::dynamic_pointer_cast<InAppBrowser>(driver.topViewController());
        ASSERT_TRUE(browser) << c.button;
        // Waits until the page has finished, whether loaded or failed, before the screen text is
        // read.
        ASSERT_TRUE(driver.waitUntil([&] { return browser->loadState() != InAppBrowser::LoadState::loading; }, 30));
        const std::string shown = driver.screenText();
        const auto line = shown.find("browser \"" + sim->baseUrl() + "/");
        ASSERT_NE(line, std::string::npos) << shown;
        // Cuts out the line for this browser. If that line is the last one, find returns npos and
        // substr takes the rest of the text.
        const std::string browserLine = shown.substr(line, shown.find('\n', line) - line);
        // 9 is the length of " (loaded)". A shorter line cannot end with it.
        EXPECT_TRUE(browserLine.size() > 9 && browserLine.compare(browserLine.size() - 9, 9, " (loaded)") == 0) << browserLine;
        EXPECT_EQ(shown.find(kSignInBrowserHint) != std::string::npos, c.hint) << c.button << "\n" << shown;
        // The browser is closed after each case so the next tap opens a fresh one.
        ASSERT_TRUE(driver.closeBrowser());
        driver.settle();
    }
    ::unsetenv("DERAZIDIRO_HELP_CENTRE_URL");
    ::setenv("DERAZIDIRO_FITBIT_AUTHORIZE_URL", (sim->baseUrl() + "/oauth2/authorize").c_str(), 1);
    platform::Config::reload();
}

// A keychain that cannot be used at all (a folder where its file should be) is said on the
// home screen before the person taps anything, not only once Log In fails to keep a sign-in.
TEST_F(HomeScreenTest, AKeychainThatCannotBeUsedIsSaidBeforeThePersonActs) {
    // Removing the file and creating a folder, with a child, at its path leaves a keychain that
    // can be neither read nor written. The screen must say so in red when it appears.
    const std::string file = platform::security::Keychain::sharedInstance().filePath();
    std::filesystem::remove_all(file);
    ASSERT_TRUE(std::filesystem::create_directories(file + "/inside"));
    home->viewWillAppear(false);
    EXPECT_EQ(home->progressLabel->text, "Your Fitbit sign-in cannot be read or kept: " + file + " is a folder, not a file.");
    EXPECT_TRUE(home->loginBtn->userInteractionEnabled);
    EXPECT_FALSE(home->syncBtn->userInteractionEnabled);
    EXPECT_EQ(home->progressLabel->textColor, platform::ui::Color::redColor());
}

// A Health database file that is not a database makes Sync stop with the store's own reason. That
// is not an access refusal, and Sync takes taps again afterwards.
TEST_F(HomeScreenTest, AHealthStoreThatCannotBeOpenedIsNotAnAccessRefusal) {
    signIn();
    enable({"Steps"});
    const std::string file = platform::Home::health() + "/health.sqlite";
    ASSERT_TRUE(platform::makeDirectories(platform::Home::health()));
    // 4096 bytes of 'x' stand where the SQLite file should be. The shared instance is reset on the
    // next line so that the store is opened again from this file.
    ASSERT_TRUE(platform::writeFileAtomically(file, std::string(4096, 'x'), 0600));
    HealthKitAPI::resetSharedInstance();
    ASSERT_TRUE(driver.tap(kSyncButtonTitle)) << driver.lastError();
    // No "First Sync" alert is answered here. The run has to end on its own with the store's
    // failure.
    ASSERT_TRUE(driver.waitUntil([&] { return !home->syncing && !home->isRunPending(); }, 60)) << driver.screenText();
    EXPECT_EQ(home->progressLabel->text, "The Health store cannot be used: file is not a database. Cannot sync.");
    EXPECT_TRUE(home->syncBtn->userInteractionEnabled);
}

// The table shows that versions are compared as numbers: "100.0" and "17" both pass, which a
// comparison of the text would not give. An incompatible device then sees a "Warning" alert, and
// answering it exits with status 0.
TEST_F(HomeScreenTest, DeviceGate) {
    struct Case {
        const char* model;
        const char* version;
        bool incompatible;
    };
    const Case cases[] = {{"iPad", "16.7.2", true}, {"iPad", "9.3", true},     {"iPad", "17.0", false},
                          {"iPad", "17", false},    {"iPad8,1", "16.1", true}, {"iPhone", "15.0", false},
                          {"iPad", "100.0", false}};
    for (const auto& c : cases) EXPECT_EQ(isIncompatibleDevice(c.model, c.version), c.incompatible) << c.model << " " << c.version;

    // From here on the device is an iPad on 16.4. The new home screen checks the device when it
    // first appears.
    platform::Device::setModel("iPad");
    platform::Device::setSystemVersion("16.4");
    auto ipadHome = std::make_shared<lmrHomeViewController>();
    window->setRootViewController(ipadHome);
    driver.settle();
    EXPECT_EQ(driver.alertTitle(), std::optional<std::string>("Warning"));
    EXPECT_TRUE(driver.answerAlert("OK"));
    // The exit status comes from the fixture's exit handler, not from a real process exit.
    EXPECT_EQ(exitStatus, std::optional<int>(0));
    // The model and version are reset to a compatible device afterwards.
    platform::Device::setModel("iPhone");
    platform::Device::setSystemVersion("17.0");
}

// The retry time is one hour after the last sync, but never earlier than one hour from now. With
// no last sync, or one 3 hours ago (its hour ended 2 hours ago), the button reads now + 3600. With
// one 10 minutes ago it reads now + 3000.
TEST_F(HomeScreenTest, RateLimitRetryTimeIsNeverInThePast) {
    auto manager = SyncManager::sharedInstance();
    const auto now = platform::Clock::now();
    platform::Clock::setFixed(now);
    // Sets lastSynced, runs the too-many-requests handling, answers any alert it raised, and
    // returns the button's title.
    auto retryShown = [&](std::optional<platform::Date> last) {
        manager->setLastSynced(last);
        home->handleTooManyRequest();
        driver.settle();
        if (driver.alertTitle()) driver.answerAlert("OK");
        return home->errorFAQButton->title;
    };
    // A time-only long style, so the expected text is built the same way the screen formats it.
    const auto formatter =
        platform::DateFormatter::withStyles(platform::DateFormatterStyle::none, platform::DateFormatterStyle::longStyle);
    const std::string inAnHour = "Try Again @ " + formatter.stringFromDate(now.dateByAddingTimeInterval(3600));
    EXPECT_EQ(retryShown(std::nullopt), inAnHour);
    EXPECT_EQ(retryShown(now.dateByAddingTimeInterval(-3 * 3600)), inAnHour);
    EXPECT_EQ(retryShown(now.dateByAddingTimeInterval(-600)),
              "Try Again @ " + formatter.stringFromDate(now.dateByAddingTimeInterval(3000)));
}

// A 429 on the profile with ABOVE_RATE_LIMIT stops the run before any activity window. The label
// adds the HTTP status, a "Try Again @" time is offered, and the SyncError event carries the
// gateway error header's value.
TEST_F(HomeScreenTest, AFailedProfileLoadCannotSync) {
    signIn();
    enable({"Steps"});
    fitbitsim::Fault limit;
    limit.status = 429;
    limit.headers = {{"x-gateway-error", "ABOVE_RATE_LIMIT"}};
    sim->setFault("/1/user/-/profile.json", limit);
    syncAndWait();
    // The profile-failed text gets the HTTP status in parentheses.
    EXPECT_EQ(home->progressLabel->text, std::string(syncmessages::kProfileFailed) + " (Fitbit answered HTTP 429)");
    EXPECT_FALSE(home->errorFAQButton->hidden);
    EXPECT_EQ(home->errorFAQButton->title.rfind("Try Again @ ", 0), 0u);
    EXPECT_TRUE(driver.waitFor(syncmessages::kPartialDataSynced, 10));
    auto errors = events("SyncError");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["errorMessage"].description(), "ABOVE_RATE_LIMIT");
    // The prefix covers every activities path, so none of them was asked for.
    EXPECT_TRUE(requestedPaths("/1/user/-/activities").empty());
}

// A 500 on the profile gives the profile-failed text with its status, but no help button and no
// alert. The run still cleans up: Sync is usable and the idle timer is back on.
TEST_F(HomeScreenTest, ProfileLoadFailuresWithoutRateLimit) {
    signIn();
    enable({"Steps"});
    fitbitsim::Fault broken;
    broken.status = 500;
    sim->setFault("/1/user/-/profile.json", broken);
    syncAndWait();
    EXPECT_EQ(home->progressLabel->text, std::string(syncmessages::kProfileFailed) + " (Fitbit answered HTTP 500)");
    EXPECT_TRUE(home->errorFAQButton->hidden);
    EXPECT_FALSE(driver.alertTitle());
    auto errors = events("SyncError");
    ASSERT_EQ(errors.size(), 1u);
    // Here the SyncError message is the profile-failed text itself, because no gateway error
    // header was sent.
    EXPECT_EQ(errors[0]["errorMessage"].description(), syncmessages::kProfileFailed);
    EXPECT_TRUE(home->syncBtn->userInteractionEnabled);
    EXPECT_FALSE(platform::ui::Application::shared().idleTimerDisabled);

    // Without any error object: the same message, and nothing else breaks.
    home->cannotSyncWithError(nullptr);
    EXPECT_EQ(home->progressLabel->text, syncmessages::kProfileFailed);
    EXPECT_EQ(events("SyncError").size(), 2u);
}

// In the error-screen style a failed run leaves the tap-for-info text on the label and keeps the
// real message in errorMessage. Tapping the label brings the error screen back, except while a run
// goes.
TEST_F(HomeScreenTest, WithTheErrorScreenStyleAStoppedRunKeepsItsMessageForTheLabelTap) {
    ASSERT_NO_FATAL_FAILURE(failWeighInsOnTheErrorScreen());
    // A last sync long ago means no "First Sync" alert, so syncAndWait goes straight to the run.
    SyncManager::sharedInstance()->saveLastSynced(platform::Clock::now().dateByAddingTimeInterval(-200 * 86400.0));
    syncAndWait();
    EXPECT_EQ(home->progressLabel->text, syncmessages::kSyncErrorTapForInfo);
    EXPECT_EQ(home->errorMessage, std::optional<std::string>("Fitbit field access required."));
    EXPECT_TRUE(home->errorFAQButton->hidden);
    // The error screen for the message is up; closed, the label keeps the message.
    ASSERT_TRUE(driver.topViewController());
    EXPECT_NE(driver.topViewController(), tabs) << driver.screenText();
    tabs->dismissViewController(false);
    driver.settle();
    EXPECT_EQ(driver.topViewController(), tabs) << driver.screenText();
    // Tapping the label shows it again; while a run goes it does nothing.
    home->progressLabel->text = "x";
    EXPECT_TRUE(driver.tap(kProgressLabelIdentifier)) << driver.lastError();
    EXPECT_EQ(home->progressLabel->text, syncmessages::kSyncErrorTapForInfo);
    // The tap brought the error screen back; closed again for the next tap.
    if (driver.topViewController() != tabs) tabs->dismissViewController(false);
    driver.settle();
    // While syncing, a label tap leaves the "x" in place. The flag is cleared afterwards.
    home->syncing = true;
    home->progressLabel->text = "x";
    EXPECT_TRUE(driver.tap(kProgressLabelIdentifier));
    EXPECT_EQ(home->progressLabel->text, "x");
    home->syncing = false;
}

// A first sync that fails while "First Sync" is still up: the error screen comes once the alert
// is answered, not never.
TEST_F(HomeScreenTest, WithTheErrorScreenStyleAFailureUnderTheFirstSyncAlertShowsItsScreenOnceAnswered) {
    ASSERT_NO_FATAL_FAILURE(failWeighInsOnTheErrorScreen());
    ASSERT_FALSE(SyncManager::sharedInstance()->lastSynced());
    ASSERT_TRUE(driver.tap(kSyncButtonTitle)) << driver.lastError();
    ASSERT_TRUE(driver.waitFor(hometext::kFirstSync, 30)) << driver.screenText();
    // The run fails beneath the alert.
    ASSERT_TRUE(driver.waitUntil([&] { return !home->syncing && !home->isRunPending(); }, 240)) << driver.screenText();
    // The failure is already on the label while the alert is still up.
    EXPECT_EQ(home->progressLabel->text, syncmessages::kSyncErrorTapForInfo);
    EXPECT_EQ(driver.alertTitle(), std::optional<std::string>(hometext::kFirstSync)) << driver.screenText();
    ASSERT_TRUE(driver.answerAlert("OK"));
    ASSERT_TRUE(driver.waitUntil([&] { return driver.topViewController() && driver.topViewController() != tabs; }, 30))
        << "the error screen never came: " << driver.screenText();
    // After the alert is answered, the error screen is the only thing on top, with no alert left
    // showing.
    EXPECT_FALSE(driver.alertTitle());
}

// Each switch stores its setting, and the auto-sync switch also sets the background fetch interval
// to the minimum when on and to never when off.
TEST_F(HomeScreenTest, SwitchesStoreTheirSettings) {
    EXPECT_TRUE(driver.setSwitch(kAutoSyncSwitchTitle, true));
    EXPECT_TRUE(Sync().isAutoSynchronized());
    EXPECT_EQ(platform::ui::Application::shared().minimumBackgroundFetchInterval, platform::ui::kBackgroundFetchIntervalMinimum);
    EXPECT_TRUE(driver.setSwitch(kAutoSyncSwitchTitle, false));
    EXPECT_EQ(platform::ui::Application::shared().minimumBackgroundFetchInterval, platform::ui::kBackgroundFetchIntervalNever);
    EXPECT_TRUE(driver.setSwitch(kEntireHistorySwitchTitle, true));
    EXPECT_TRUE(Sync().isEntireHistorySynchronized());
}

// ---- Paths that end before a run, and what follows a sign-in or a first run -------------------

// As if the person turned Apple Health's permission for these fields off in the settings.
void refuseInHealth(std::initializer_list<const char*> names) {
    auto store = HealthKitAPI::sharedInstance()->healthStore();
    for (const char* name : names) {
        auto type = platform::health::ObjectType::forIdentifier(SyncManager::sharedInstance()->fields().at(name)->getHealthType());
        ASSERT_TRUE(type) << name;
        store->setAuthorizationStatus(*type, platform::health::AuthorizationStatus::SharingDenied);
    }
}

// A refused Health authorisation ends the start before Fitbit is asked anything. The refusal shows
// in red with no alert, and everything is left ready: the next tap runs a normal first sync.
TEST_F(HomeScreenTest, RefusedHealthAccessEndsTheStartWithItsMessage) {
    signIn();
    enable({"Steps"});
    // The injected failure applies to this start only, as the second tap below shows by reaching
    // the "First Sync" alert.
    HealthKitAPI::sharedInstance()->healthStore()->injectFailure(platform::health::HealthStore::Operation::Authorization,
                                                                 platform::health::errorcode::kAuthorizationDenied);
    ASSERT_TRUE(driver.tap(kSyncButtonTitle));
    ASSERT_TRUE(driver.waitFor(hometext::kHealthAccessDenied, 30)) << driver.screenText();
    EXPECT_EQ(home->progressLabel->text, hometext::kHealthAccessDenied);
    EXPECT_EQ(home->progressLabel->textColor, platform::ui::Color::redColor());
    EXPECT_FALSE(home->syncing);
    EXPECT_TRUE(home->syncBtn->userInteractionEnabled);
    EXPECT_EQ(home->syncBtn->alpha, 1.0);
    EXPECT_FALSE(platform::ui::Application::shared().idleTimerDisabled);
    EXPECT_FALSE(driver.alertTitle()) << "no error screen in the default message style";
    EXPECT_TRUE(requestedPaths("/1/user/-/profile.json").empty()) << "nothing was asked of Fitbit";
    // The next tap starts afresh.
    EXPECT_TRUE(driver.tap(kSyncButtonTitle));
    ASSERT_TRUE(driver.waitFor(hometext::kFirstSync, 30)) << driver.screenText();
    ASSERT_TRUE(driver.answerAlert(hometext::kOK));
    ASSERT_TRUE(driver.waitUntil([&] { return !home->syncing && !home->isRunPending(); }, 120)) << driver.screenText();
    EXPECT_EQ(requestedPaths("/1/user/-/activities/steps").size(), 1u);
}

// With every field switched off, Sync only raises the "fields missing" alert. No run starts, and
// Sync takes taps again once the alert is answered.
TEST_F(HomeScreenTest, NoFieldSwitchedOnAsksForOne) {
    signIn();
    enable({});
    ASSERT_TRUE(driver.tap(kSyncButtonTitle));
    ASSERT_TRUE(driver.waitUntil([&] { return driver.alertTitle().has_value(); }, 30)) << driver.screenText();
    EXPECT_EQ(driver.alertTitle(), std::optional<std::string>(hometext::kFieldsMissing));
    EXPECT_TRUE(driver.shows(hometext::kFieldsMissingMessage)) << driver.screenText();
    ASSERT_TRUE(driver.answerAlert(hometext::kOK));
    EXPECT_FALSE(driver.alertTitle());
    EXPECT_FALSE(home->syncing);
    EXPECT_TRUE(home->syncBtn->userInteractionEnabled);
    EXPECT_EQ(home->syncBtn->alpha, 1.0);
    EXPECT_FALSE(platform::ui::Application::shared().idleTimerDisabled);
    EXPECT_TRUE(requestedPaths("/1/user/-/profile.json").empty());
    EXPECT_TRUE(driver.tap(kSyncButtonTitle)) << "Sync takes taps again";
}

// When every chosen field is refused in Health, the alert offers instructions, OK opens the
// permissions video, and nothing syncs. The label is compared with its text from before the tap.
TEST_F(HomeScreenTest, EveryChosenFieldRefusedInHealthOffersTheInstructionsAndSyncsNothing) {
    signIn();
    enable({"Steps", "Weight"});
    refuseInHealth({"Steps", "Weight"});
    const std::string before = home->progressLabel->text;
    ASSERT_TRUE(driver.tap(kSyncButtonTitle));
    ASSERT_TRUE(driver.waitUntil([&] { return driver.alertTitle().has_value(); }, 30)) << driver.screenText();
    EXPECT_EQ(driver.alertTitle(), std::optional<std::string>(syncmessages::kFieldsDisabled));
    EXPECT_TRUE(driver.shows(std::string(hometext::kEveryFieldDisabled) + " " + hometext::kTapOkForInstructions))
        << driver.screenText();
    ASSERT_TRUE(driver.answerAlert(hometext::kOK));
    driver.settle();
    EXPECT_EQ(platform::ui::Application::shared().requestedURLs().back(), helplinks::permissionsVideo());
    // No sync started; the screen is as it was.
    EXPECT_TRUE(requestedPaths("/1/user/-/profile.json").empty());
    EXPECT_EQ(home->progressLabel->text, before);
    EXPECT_FALSE(home->syncing);
    EXPECT_TRUE(home->syncBtn->userInteractionEnabled);
    EXPECT_EQ(home->syncBtn->alpha, 1.0);
    EXPECT_TRUE(driver.tap(kSyncButtonTitle)) << "Sync takes taps again";
}

// When only some chosen fields are refused, the alert names them. Continuing runs a sync of the
// allowed fields only: Weight is never requested or written, and it gets no last-sync date.
TEST_F(HomeScreenTest, SomeChosenFieldsRefusedInHealthContinueWithTheAllowedOnes) {
    signIn();
    enable({"Steps", "Weight"});
    refuseInHealth({"Weight"});
    ASSERT_TRUE(driver.tap(kSyncButtonTitle));
    ASSERT_TRUE(driver.waitUntil([&] { return driver.alertTitle().has_value(); }, 30)) << driver.screenText();
    EXPECT_EQ(driver.alertTitle(), std::optional<std::string>(syncmessages::kFieldsDisabled));
    EXPECT_TRUE(driver.shows(std::string(hometext::kFollowingFieldsDisabled) + " Weight, " +
                             hometext::kEnablePermissionsOrContinue))
        << driver.screenText();
    EXPECT_TRUE(driver.find(hometext::kEnablePermissions)) << driver.screenText();
    // While this alert is up, not even the profile has been requested.
    EXPECT_TRUE(requestedPaths("/1/user/-/profile.json").empty()) << "nothing runs while the alert is up";

    // Continue leads to the usual "First Sync" alert, because nothing has synced yet.
    ASSERT_TRUE(driver.answerAlert(hometext::kContinue));
    ASSERT_TRUE(driver.waitFor(hometext::kFirstSync, 30)) << driver.screenText();
    ASSERT_TRUE(driver.answerAlert(hometext::kOK));
    ASSERT_TRUE(driver.waitFor(hometext::kSyncCompleted, 120)) << driver.screenText();
    ASSERT_TRUE(driver.waitUntil([&] { return !home->syncing && !home->isRunPending(); }, 60));
    // Steps synced; weight was never asked for nor written.
    EXPECT_EQ(requestedPaths("/1/user/-/activities/steps").size(), 1u);
    EXPECT_TRUE(requestedPaths("/1/user/-/body/log/weight").empty());
    EXPECT_GE(samplesInStore("HKQuantityTypeIdentifierStepCount"), 69);
    EXPECT_EQ(samplesInStore("HKQuantityTypeIdentifierBodyMass"), 0);
    EXPECT_TRUE(SyncManager::sharedInstance()->fields().at("Steps")->lastSyncDate());
    EXPECT_FALSE(SyncManager::sharedInstance()->fields().at("Weight")->lastSyncDate());
}

// With the remote value showReviewPromptFBLogin set to "1", a successful sign-in asks for a review
// once. The config is reloaded first, and the check confirms no request was made before.
TEST_F(HomeScreenTest, ASignInAsksForAReviewWhenTheRemoteValueSaysSo) {
    platform::writeFileAtomically(home_ + "/remote.json", R"({"showReviewPromptFBLogin": "1"})");
    delegate->setRemoteConfig();
    delegate->services().remoteConfig->waitUntilIdle();
    driver.settle();
    ASSERT_EQ(delegate->remoteInteger(kRemoteShowReviewPromptFBLogin), 1);
    EXPECT_EQ(platform::ui::Application::shared().reviewRequests(), 0);
    signIn();
    EXPECT_EQ(platform::ui::Application::shared().reviewRequests(), 1);
    EXPECT_FALSE(std::dynamic_pointer_cast<InAppBrowser>(driver.topViewController())) << "the sign-in page is closed";
    EXPECT_EQ(events("LoginYes").size(), 1u);
}

// The location question is asked after the "First Sync" alert only when auto-sync is on and the
// answer is still undetermined. Each case starts from a reset manager, no delegate manager, and no
// last sync.
TEST_F(HomeScreenTest, TheFirstSyncAlertAsksForLocationOnlyWithAutoSyncAndAnOpenQuestion) {
    using platform::services::LocationAuthorizationStatus;
    using platform::services::LocationManager;
    struct Case {
        const char* what;
        bool autoSync;
        LocationAuthorizationStatus status;
        bool asks;
    };
    const Case cases[] = {
        {"auto-sync on, never asked", true, LocationAuthorizationStatus::notDetermined, true},
        {"auto-sync off", false, LocationAuthorizationStatus::notDetermined, false},
        {"already refused", true, LocationAuthorizationStatus::denied, false},
    };
    signIn();
    enable({"Steps"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LocationManager::reset();
        if (c.status != LocationAuthorizationStatus::notDetermined) LocationManager::setAuthorizationStatus(c.status);
        delegate->setLocationManager(nullptr);
        // Clearing lastSynced makes this case's tap raise the "First Sync" alert again.
        SyncManager::sharedInstance()->setLastSynced(std::nullopt); // the "First Sync" alert comes
        ASSERT_TRUE(driver.setSwitch(kAutoSyncSwitchTitle, c.autoSync));
        const auto promptsBefore = events("permissionsLocationPrompt").size();

        ASSERT_TRUE(driver.tap(kSyncButtonTitle));
        ASSERT_TRUE(driver.waitFor(hometext::kFirstSync, 30)) << driver.screenText();
        ASSERT_TRUE(driver.answerAlert(hometext::kOK));
        driver.settle();
        EXPECT_EQ(events("permissionsLocationPrompt").size() - promptsBefore, c.asks ? 1u : 0u);
        auto manager = delegate->locationManager();
        // The delegate holds a location manager only in the case that asks.
        EXPECT_EQ(static_cast<bool>(manager), c.asks);
        if (c.asks) {
            // The person answers "always" (the default answer): monitoring starts.
            EXPECT_EQ(LocationManager::authorizationStatus(), LocationAuthorizationStatus::authorizedAlways);
            EXPECT_TRUE(driver.waitUntil([&] { return manager->isMonitoringSignificantLocationChanges(); }, 10));
        } else {
            EXPECT_EQ(LocationManager::authorizationStatus(), c.status);
        }
        // Each case lets its run end and its loops finish before the next case resets the location
        // state.
        ASSERT_TRUE(driver.waitUntil([&] { return !home->syncing && !home->isRunPending(); }, 120)) << driver.screenText();
        driver.waitUntil([] { return lmrHomeViewController::activeLoops() == 0; }, 60);
        // A completed run may leave "Sync Completed" up. It is answered so the next tap lands on
        // the screen.
        if (driver.alertTitle()) {
            ASSERT_TRUE(driver.answerAlert(hometext::kOK)); // "Sync Completed"
        }
    }
}

// A night the engine refuses whole (a stretch of no length) keeps the night Health has, and
// the run's end names its field beside the usual texts.
TEST_F(HomeScreenTest, ARefusedNightIsNamedAtTheEndOfTheRun) {
    signIn();
    enable({"Sleep Analysis"});
    const auto& cal = platform::Calendar::current();
    // All dates below are built from the start of today in the fixed time zone, so the night
    // always falls inside the window.
    const platform::Date today = cal.startOfDay(platform::Clock::now());
    {
        auto manager = SyncManager::sharedInstance();
        // A field and overall last sync three days back make the run ask for the last few days,
        // which include the night two days ago. It also avoids the "First Sync" alert.
        manager->fields().at(fieldname::kSleepAnalysis)->setLastSyncDate(cal.dateByAddingDays(-3, today));
        manager->saveFields();
        manager->saveLastSynced(cal.dateByAddingDays(-3, today));
    }
    // The night before yesterday, 23:00 to 07:00.
    const platform::DateFormatter format("yyyy-MM-dd'T'HH:mm:ss.000");
    // Bedtime is 23:00 two days before today. at(8) gives 07:00 the next morning, and dateOfSleep
    // is that morning's date, yesterday.
    const platform::Date bedtime = cal.dateByAddingDays(-2, today).dateByAddingTimeInterval(23 * 3600.0);
    auto at = [&](double hours) { return format.stringFromDate(bedtime.dateByAddingTimeInterval(hours * 3600)); };
    // Replaces the sleep list's answer with one main sleep from at(0) to at(8). The extra text
    // adds the log's type and, for stages, its levels.
    auto list = [&](const std::string& extra) {
        fitbitsim::Fault fault;
        fault.body = fitbitsim::Fault::Body::Custom;
        fault.customBody = R"({"sleep":[{"logId":1,"dateOfSleep":")" + platform::DateFormatter("yyyy-MM-dd").stringFromDate(
                               bedtime.dateByAddingTimeInterval(8 * 3600)) +
                           R"(","startTime":")" + at(0) + R"(","endTime":")" + at(8) +
                           R"(","isMainSleep":true,"minutesToFallAsleep":10,"minutesAsleep":420)" + extra +
                           R"(}],"pagination":{"next":""}})";
        sim->setFault("/1.2/user/-/sleep/list.json", fault);
    };
    list(R"(,"type":"classic")");
    syncAndWait();
    ASSERT_TRUE(driver.waitFor(hometext::kSyncCompleted, 10)) << driver.screenText();
    ASSERT_TRUE(driver.answerAlert("OK"));
    const long night = samplesInStore("HKCategoryTypeIdentifierSleepAnalysis");
    // A classic night is written as two samples, in bed and asleep.
    ASSERT_EQ(night, 2) << "in bed and asleep";
    EXPECT_TRUE(home->refusedDataLabel->hidden);

    // The same night again, with a stretch of 0 seconds.
    const std::string zeroStretch =
        R"(,"type":"stages","levels":{"data":[{"dateTime":")" + at(0) + R"(","level":"light","seconds":0}],"shortData":[]})";
    list(zeroStretch);
    syncAndWait();
    ASSERT_TRUE(driver.waitFor(hometext::kSyncCompleted, 10)) << driver.screenText();
    const std::string told = "Some data could not be used and was left out: Sleep Analysis. The Log tab says why.";
    // The "Sync Completed" alert carries the refusal line after a blank line. The same line stays
    // in refusedDataLabel after the alert is answered.
    auto alert = std::dynamic_pointer_cast<platform::ui::AlertController>(home->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, std::string(hometext::kSyncCompletedMessage) + "\n\n" + told);
    EXPECT_FALSE(home->refusedDataLabel->hidden);
    EXPECT_EQ(home->refusedDataLabel->text, told);
    ASSERT_TRUE(driver.answerAlert("OK"));
    EXPECT_TRUE(driver.shows(told)) << "it stays after the alert";
    // The refused night writes nothing and deletes nothing, so the count from the classic run
    // stays.
    EXPECT_EQ(samplesInStore("HKCategoryTypeIdentifierSleepAnalysis"), night) << "the night keeps what Health had";
    EXPECT_TRUE(SyncManager::sharedInstance()->fields().at(fieldname::kSleepAnalysis)->inError());

    // The next run starts without it.
    list(R"(,"type":"classic")");
    syncAndWait();
    ASSERT_TRUE(driver.waitFor(hometext::kSyncCompleted, 10)) << driver.screenText();
    EXPECT_TRUE(home->refusedDataLabel->hidden);
    EXPECT_FALSE(SyncManager::sharedInstance()->fields().at(fieldname::kSleepAnalysis)->inError());
    ASSERT_TRUE(driver.answerAlert("OK"));

    // With both sleep fields on, the stage request refuses the night for both: both are named.
    enable({"Sleep Analysis", "Sleep Stages"});
    {
        auto manager = SyncManager::sharedInstance();
        // Sleep Stages gets the same start date, so both fields ask for the same night.
        manager->fields().at(fieldname::kSleepStages)->setLastSyncDate(cal.dateByAddingDays(-3, today));
        manager->saveFields();
    }
    list(zeroStretch);
    syncAndWait();
    ASSERT_TRUE(driver.waitFor(hometext::kSyncCompleted, 10)) << driver.screenText();
    const std::string both =
        "Some data could not be used and was left out: Sleep Analysis, Sleep Stages. The Log tab says why.";
    alert = std::dynamic_pointer_cast<platform::ui::AlertController>(home->presentedViewController());
    ASSERT_TRUE(alert);
    // Both fields are named in one line, in this order.
    EXPECT_EQ(alert->message, std::string(hometext::kSyncCompletedMessage) + "\n\n" + both);
    EXPECT_EQ(home->refusedDataLabel->text, both);
}

// A Health store that cannot take the run's writes: the first sync wrote nothing, so it
// stays the first, and the screen still says nothing was ever synced. The disk the store filled
// may be the settings file's too, taking no write of it from the end of the run's first window
// on: the run's dates must never have reached the file.
TEST_F(HomeScreenTest, AFullStoreLeavesAFirstSyncUndone) {
    // Distance answers with an empty list. The steps writes then meet the full store, and the
    // first sync stays undone.
    signIn();
    enable({"Steps", "Distance"});
    fitbitsim::Fault empty;
    empty.body = fitbitsim::Fault::Body::Custom;
    empty.customBody = R"({"activities-distance":[]})";
    sim->setFault("/1/user/-/activities/distance", empty);
    const std::string settings = platform::DefaultsStore::standard().filePath();
    // The first pass lets the settings take every write. The second also fills the settings disk
    // from the end of the first window on, so only writes made before that point can be on disk.
    for (const bool settingsFill : {false, true}) {
        SCOPED_TRACE(settingsFill ? "the settings' disk fills as the first window ends" : "the settings take every write");
        HealthKitAPI::sharedInstance()->healthStore()->setDiskFull(true);
        {
            // SettingsDiskFills is held in an optional and destroyed at the end of this block,
            // which ends the fill before the checks.
            std::optional<testing_support::SettingsDiskFills> fills;
            if (settingsFill) fills.emplace(settings);
            syncAndWait();
            if (fills) EXPECT_TRUE(fills->filled());
        }
        HealthKitAPI::sharedInstance()->healthStore()->setDiskFull(false);
        // What the run left on disk, before any later write: what the next launch reads.
        const auto kept = testing_support::SettingsDiskFills::onDisk(settings);
        EXPECT_FALSE(kept.contains(kLastSyncedKey)) << kept.dump();
        EXPECT_FALSE(kept.contains(kFirstSyncedKey)) << kept.dump();
        // When the settings disk is full, the label text is not checked, but the red colour and
        // "Never synced" still are.
        if (!settingsFill)
            EXPECT_EQ(home->progressLabel->text, "The Health store cannot be used: database or disk is full. Cannot sync.");
        EXPECT_EQ(home->progressLabel->textColor, platform::ui::Color::redColor());
        EXPECT_EQ(home->lastSyncDateLabel->text, hometext::kNeverSynced);
        auto manager = SyncManager::sharedInstance();
        EXPECT_FALSE(manager->lastSynced());
        EXPECT_FALSE(manager->firstSynced());
        // A SyncManager built fresh from the stored defaults must find no last or first sync
        // either.
        SyncManager reloaded(platform::DefaultsStore::standard());
        EXPECT_FALSE(reloaded.lastSynced());
        EXPECT_FALSE(reloaded.firstSynced());
    }
}

// A Health store that cannot be used looks the same whatever the cause, and whether the store
// could not open or a window's write met it: the store's reason in red, no help button, and no
// field marked on the Fields tab (the store's failure is no field's own). Nothing counts as
// synced.
TEST_F(HomeScreenTest, AStoreFailureLooksTheSameWhateverItsCause) {
    signIn();
    enable({"Steps", "Distance"});
    const std::string store = platform::Home::health() + "/health.sqlite";
    // Each cause breaks the store before the tap and mends it after the run. The lambdas fetch the
    // shared store each time, because reopening replaces it.
    const auto health = [] { return HealthKitAPI::sharedInstance()->healthStore(); };
    const auto reopen = [] { HealthKitAPI::resetSharedInstance(); };
    struct Case {
        const char* reason;
        std::function<void()> breakIt;
        std::function<void()> mend;
    } cases[] = {
        {"database or disk is full", [&] { health()->setDiskFull(true); }, [&] { health()->setDiskFull(false); }},
        {"the file is read-only",
         [&] {
             // The store is reopened first, then the file is made read-only, so the reopened store
             // meets the read-only file.
             reopen();
             std::filesystem::permissions(store, std::filesystem::perms::owner_read);
         },
         [&] {
             // Write permission is restored before reopening, so the next case gets a writable
             // store.
             std::filesystem::permissions(store, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
             reopen();
         }},
        {"file is not a database",
         [&] {
             // The WAL and shared-memory files are removed so only the overwritten file is left to
             // open as a database.
             reopen();
             for (const char* part : {"-wal", "-shm"}) std::filesystem::remove(store + part);
             ASSERT_TRUE(platform::writeFileAtomically(store, std::string(8192, 'x'), 0600));
         },
         [&] {
             // Removing the file lets the reopened store start from nothing.
             std::filesystem::remove(store);
             reopen();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        c.breakIt();
        ASSERT_TRUE(driver.tap(kSyncButtonTitle)) << driver.lastError();
        // The run counts as over only when its loops are finished too, so the checks below see the
        // final screen.
        ASSERT_TRUE(driver.waitUntil([&] { return !home->syncing && !home->isRunPending() &&
                                                   lmrHomeViewController::activeLoops() == 0; },
                                     240))
            << driver.screenText();
        c.mend();
        // If the failure came beneath the "First Sync" alert, the alert is answered so it does not
        // carry into the next case.
        if (driver.alertTitle() == std::optional<std::string>(hometext::kFirstSync)) driver.answerAlert("OK");
        EXPECT_EQ(home->progressLabel->text, std::string("The Health store cannot be used: ") + c.reason + ". Cannot sync.");
        EXPECT_EQ(home->progressLabel->textColor, platform::ui::Color::redColor());
        EXPECT_TRUE(home->errorFAQButton->hidden);
        // The store's failure must not be put on any field, so no record is in error.
        for (const auto& [name, record] : SyncManager::sharedInstance()->fields())
            EXPECT_FALSE(record->inError()) << name;
        EXPECT_FALSE(SyncManager::sharedInstance()->lastSynced());
        EXPECT_EQ(home->lastSyncDateLabel->text, hometext::kNeverSynced);
    }
}

} // namespace
} // namespace derazidiro

namespace derazidiro {
namespace {

// Log Out while a sync runs (the sign-in goes from the keychain): when the run ends, Sync is as
// the sign-in has it, disabled, and Log In is offered; a sync that finds no sign-in says why.
TEST_F(HomeScreenTest, SignedOutDuringARunTheRunEndsWithSyncFollowingTheSignIn) {
    // Signing out during a run: the steps request is held open, the credential is deleted, and the
    // request is then released.
    signIn();
    enable({"Steps"});
    fitbitsim::Fault held;
    held.hold = true;
    // A held request waits until releaseHeld, which keeps the run in its steps window while the
    // sign-in is removed.
    sim->setFault("/1/user/-/activities/steps", held);
    ASSERT_TRUE(driver.tap(kSyncButtonTitle)) << driver.lastError();
    ASSERT_TRUE(driver.waitFor(hometext::kFirstSync, 30)) << driver.screenText();
    ASSERT_TRUE(driver.answerAlert("OK"));
    // Polls until the server has seen the steps request, so the credential is deleted while the
    // run is really in that window.
    ASSERT_TRUE(driver.waitUntil(
        [&] {
            for (const auto& r : sim->requests())
                if (r.path.rfind("/1/user/-/activities/steps", 0) == 0) return true;
            return false;
        },
        60));
    ASSERT_TRUE(platform::net::OAuthCredentialStore::deleteCredentialWithIdentifier(kCredentialIdentifier));
    sim->releaseHeld();
    ASSERT_TRUE(driver.waitUntil([&] { return !home->syncing && !home->isRunPending(); }, 240)) << driver.screenText();
    driver.settle();
    // When the run ends, Sync follows the now-missing sign-in and stays off, while Log In is
    // offered.
    EXPECT_FALSE(home->syncBtn->userInteractionEnabled) << driver.screenText();
    EXPECT_TRUE(home->loginBtn->userInteractionEnabled);

    // With no credential stored, a missing error object gives the profile-failed text with the
    // not-signed-in reason in parentheses, unlike the signed-in case where nothing is added.
    home->cannotSyncWithError(nullptr);
    EXPECT_EQ(home->progressLabel->text, std::string(syncmessages::kProfileFailed) + " (" + syncmessages::kNotSignedIn + ")");
    EXPECT_FALSE(home->syncBtn->userInteractionEnabled);
}

} // namespace
} // namespace derazidiro
