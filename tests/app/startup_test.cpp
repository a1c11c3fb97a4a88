// Start-up, the readiness gate, first and later launches, URLs and the log file.
#include "StartupFixture.h"

#include "LMRError/ErrorJSONParser.h"
#include "app/tracking/Tracker.h"
#include "platform/foundation/NotificationCenter.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace derazidiro::testing {
namespace {

// Builds the per-second status line that the readiness gate logs, so one exact line can be
// expected for each tick; for example flags(3, 1, 0, 1) gives "counter:3 googleAdsReady:1
// googleRemoteConfigReady:0 googleAppOpenReady:1".
std::string flags(long tick, int ads, int remote, int appOpen) {
    return "counter:" + std::to_string(tick) + " googleAdsReady:" + std::to_string(ads) +
           " googleRemoteConfigReady:" + std::to_string(remote) + " googleAppOpenReady:" + std::to_string(appOpen);
}

// With all three services settled before any tick, the gate decides on the first tick. setupTime
// is 1 in both the log line and the AppReady event. No AppNotReady is sent, and the timer is gone.
// The tab bar then replaces the launch screen, with the home screen and all four tab titles on it.
TEST_F(StartupTest, ServicesReadyBeforeTheFirstTickShowTheMainScreenOnTickOne) {
    serveRemote("{}");
    launch();
    // Launch alone does not leave the launch screen; only the gate's tick switches the root.
    EXPECT_EQ(rootClass(), "LaunchScreen");
    settleServices();
    ASSERT_TRUE(delegate->googleAdsReady() && delegate->googleRemoteConfigReady() && delegate->googleAppOpenReady());
    tick();
    EXPECT_TRUE(logged("AppReady; setupTime:1"));
    auto ready = event("AppReady");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->parameters.at("setupTime").integerValue(), 1);
    EXPECT_FALSE(event("AppNotReady"));
    // An empty timer after the deciding tick shows that the gate stops its repeating timer once it
    // has chosen.
    EXPECT_FALSE(delegate->timer());
    EXPECT_EQ(rootClass(), "TabBarController");

    platform::ui::Driver driver;
    auto screen = driver.screenText();
    EXPECT_NE(screen.find("lmrHomeViewController"), std::string::npos) << screen;
    for (const char* tab : {"Home", "Fields", "Settings", "Log"})
        EXPECT_NE(screen.find(tab), std::string::npos) << tab << "\n" << screen;
    ASSERT_TRUE(driver.selectTab("Fields"));
    EXPECT_TRUE(driver.shows("lmrFieldsViewController"));
}

// The remote value turns onboarding on, and there is no earlier launch, yet a gate that is ready
// on tick 1 goes straight to the tab bar. FirstLaunch is still sent, so first-launch bookkeeping
// does not depend on the onboarding choice.
TEST_F(StartupTest, AReadyGateOnAFirstLaunchOffersNoOnboarding) {
    serveRemote(R"({"onboardingShow": "1"})"); // the onboarding is switched on
    launch();
    ASSERT_FALSE(delegate->hasPreviouslyLaunched());
    settleServices();
    ASSERT_TRUE(delegate->googleAdsReady() && delegate->googleRemoteConfigReady() && delegate->googleAppOpenReady());
    // Confirms that the remote value really reached the delegate, so the missing onboarding below
    // cannot come from a failed fetch.
    ASSERT_EQ(delegate->remoteInteger(kRemoteOnboardingShow), 1);
    tick();
    EXPECT_TRUE(logged("AppReady; setupTime:1"));
    EXPECT_EQ(rootClass(), "TabBarController");
    // The gate is over: later seconds offer nothing either.
    tick(7);
    platform::ui::Driver driver;
    EXPECT_FALSE(delegate->isOnboardingInProgress());
    EXPECT_FALSE(delegate->onboardingViewController());
    EXPECT_FALSE(driver.shows("Step 1: Log In to Fitbit")) << driver.screenText();
    EXPECT_TRUE(driver.shows("Sync")) << driver.screenText();
    // The completed-or-skipped flag stays false, so the gate neither showed the onboarding nor
    // marked it skipped.
    EXPECT_FALSE(platform::DefaultsStore::standard().boolForKey(kOnboardingCompletedOrSkippedKey));
    EXPECT_TRUE(event("FirstLaunch")) << "a first launch all the same";
}

// Each case keeps only an earlier activated configuration, and this launch's fetch fails. Remote
// config is never ready, so the gate ends by time-out on tick givesUpOn. The expected ticks fit
// the first tick whose count exceeds the time-out: 5 gives 6, 0 gives 1, and 2.9 gives 3.
TEST_F(StartupTest, TheGateGivesUpAfterTheRemoteTimeOut) {
    struct Case {
        const char* earlier; // values activated on an earlier launch; this launch's fetch fails
        long givesUpOn;
    } cases[] = {
        {nullptr, 6},                        // default 5
        {R"({"setupTimeout": "0"})", 1},
        {R"({"setupTimeout": "-1"})", 6},    // negative counts as the default
        {R"({"setupTimeout": "abc"})", 6},   // so does a value that is no number
        {R"({"setupTimeout": "2.9"})", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.earlier ? c.earlier : "(defaults)");
        // Removing Library clears what the previous case left there, so each case starts only with
        // what activatedEarlier writes.
        std::filesystem::remove_all(home_ + "/Library");
        if (c.earlier) activatedEarlier(c.earlier);
        clearLog();
        launch();
        settleServices();
        ASSERT_FALSE(delegate->googleRemoteConfigReady());
        // Every tick up to the give-up tick logs ads and app-open as ready and remote config as
        // not ready. The root switches to the tab bar only on the last of these ticks.
        for (long t = 1; t <= c.givesUpOn; ++t) {
            tick();
            EXPECT_TRUE(logged(flags(t, 1, 0, 1))) << "tick " << t;
            EXPECT_EQ(rootClass(), t < c.givesUpOn ? "LaunchScreen" : "TabBarController") << "tick " << t;
        }
        auto notReady = event("AppNotReady");
        ASSERT_TRUE(notReady);
        EXPECT_EQ(notReady->parameters.at("setupTime").integerValue(), c.givesUpOn);
        EXPECT_EQ(notReady->parameters.at("googleAdsReady").boolValue(), true);
        EXPECT_EQ(notReady->parameters.at("googleRemoteConfigReady").boolValue(), false);
        EXPECT_EQ(notReady->parameters.at("googleAppOpenReady").boolValue(), true);
        // Five more ticks after the gate ended must add no counter lines and no second
        // AppNotReady, which shows the timer really stopped.
        tick(5);
        EXPECT_EQ(loggedCount("counter:"), c.givesUpOn) << "no tick after the gate ended";
        EXPECT_EQ(eventCount("AppNotReady"), 1);
        EXPECT_FALSE(event("AppReady"));
        // Ends the process so that the next case launches fresh within the same test.
        endProcess();
    }
}

// The earlier launch's showAppOpenAd decides the ad path. With "2", no load is requested and
// app-open is ready however the load would go. With "3", a load is requested, its result sets
// readiness, and Load is logged followed by LoadSuccess or LoadFailed.
TEST_F(StartupTest, TheAppOpenAdvertisement) {
    struct Case {
        const char* showAppOpenAd;
        bool loads;
        bool ready;
        std::vector<std::string> adEvents;
    } cases[] = {
        {"2", true, true, {}},
        {"2", false, true, {}},
        {"3", true, true, {"AppOpenAdLoad", "AppOpenAdLoadSuccess"}},
        {"3", false, false, {"AppOpenAdLoad", "AppOpenAdLoadFailed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.showAppOpenAd) + (c.loads ? " loads" : " fails"));
        // The value is read when the advertising SDK has started: the earlier launch's.
        std::string json = std::string(R"({"showAppOpenAd": ")") + c.showAppOpenAd + "\"}";
        activatedEarlier(json);
        // The fetch is also served, so remote config becomes ready and only the app-open result
        // can hold back AppReady.
        serveRemote(json);
        adsOptions.appOpenLoads = c.loads;
        clearLog();
        launch();
        settleServices();
        EXPECT_EQ(delegate->googleAppOpenReady(), c.ready);
        std::vector<std::string> adEvents;
        // Keeps the AppOpenAd events in the order they were sent, so an extra or reordered event
        // also fails the comparison.
        for (const auto& e : events())
            if (e.rfind("AppOpenAd", 0) == 0) adEvents.push_back(e);
        EXPECT_EQ(adEvents, c.adEvents);
        bool asked = false;
        for (const auto& call : services.ads->calls()) asked |= call.rfind("loadAppOpenAd", 0) == 0;
        EXPECT_EQ(asked, std::string(c.showAppOpenAd) != "2");
        // A failed load is logged exactly once; a successful one, or a skipped one, is not logged
        // at all.
        EXPECT_EQ(loggedCount("openAds:Failed to load app open ad: "), c.ready ? 0 : 1);
        EXPECT_EQ(delegate->appOpenAd() != nullptr, std::string(c.showAppOpenAd) != "2" && c.loads);
        tick();
        // With remote config and ads already settled, the app-open readiness alone decides whether
        // tick 1 sends AppReady.
        EXPECT_EQ(eventCount("AppReady"), c.ready ? 1 : 0);
        endProcess();
    }
}

// The first launch sends FirstLaunch and FirstRemoteConfig once each and stores their flags, the
// launch timestamp and One-Click Sync on. A second launch in the same home finds the flag, sends
// neither event and keeps the same device identifier.
TEST_F(StartupTest, FirstLaunchAgainstLaterLaunch) {
    serveRemote("{}");
    launch();
    settleServices();
    EXPECT_FALSE(delegate->hasPreviouslyLaunched());
    EXPECT_EQ(eventCount("FirstLaunch"), 1);
    EXPECT_EQ(eventCount("FirstRemoteConfig"), 1);
    auto& defaults = platform::DefaultsStore::standard();
    EXPECT_TRUE(defaults.boolForKey(kHasPreviouslyLaunchedKey));
    EXPECT_EQ(defaults.dateForKey(kFirstLaunchTimestampKey), platform::Clock::now());
    EXPECT_TRUE(defaults.boolForKey(kFirstRemoteConfigKey));
    EXPECT_TRUE(defaults.boolForKey(kOneClickSyncKey));
    EXPECT_EQ(services.installAttribution->appleAppID(), kDefaultStoreIdentifier);
    EXPECT_EQ(services.installAttribution->devKey(), kDefaultAttributionDevKey);
    // The first call the social SDK receives enables app-events logging, and advertiser tracking
    // and automatic event logging stay off.
    EXPECT_EQ(services.social->calls().front(), "enableLoggingBehavior app_events");
    EXPECT_FALSE(services.social->advertiserTrackingEnabled());
    EXPECT_FALSE(services.social->autoLogAppEventsEnabled());
    // startCount counts activations, so one launch that becomes active gives exactly 1.
    EXPECT_EQ(services.installAttribution->startCount(), 1); // the app became active once
    ASSERT_TRUE(delegate->uniqueDeviceIdentifier());
    auto device = *delegate->uniqueDeviceIdentifier();
    EXPECT_TRUE(logged("-[AppDelegate application:didFinishLaunchingWithOptions:] " + delegate->appVersionBuildString()));
    EXPECT_EQ(delegate->appVersionBuildString().rfind("App Version ", 0), 0u);
    endProcess();

    launch();
    settleServices();
    EXPECT_TRUE(delegate->hasPreviouslyLaunched());
    EXPECT_EQ(eventCount("FirstLaunch"), 0);
    EXPECT_EQ(eventCount("FirstRemoteConfig"), 0);
    EXPECT_EQ(delegate->uniqueDeviceIdentifier(), device);
}

// A failed first fetch logs its error once and never sends FirstRemoteConfig. On the next launch
// the fetch succeeds, but the launch is no longer a first launch, so neither the event nor its
// flag is ever set.
TEST_F(StartupTest, AFirstLaunchOfflineNeverLogsTheFirstRemoteConfiguration) {
    launch(); // no source: the fetch fails
    settleServices();
    EXPECT_FALSE(delegate->googleRemoteConfigReady());
    EXPECT_TRUE(logged("Config not fetched"));
    EXPECT_EQ(loggedCount("Error Failed to fetch the remote configuration"), 1);
    EXPECT_EQ(eventCount("FirstRemoteConfig"), 0);
    endProcess();
    serveRemote("{}");
    launch();
    settleServices();
    EXPECT_TRUE(delegate->googleRemoteConfigReady());
    EXPECT_EQ(eventCount("FirstRemoteConfig"), 0);
    EXPECT_FALSE(platform::DefaultsStore::standard().boolForKey(kFirstRemoteConfigKey));
}

TEST_F(StartupTest, OneClickSyncStoredAsNoStaysNo) {
    platform::DefaultsStore::standard().setBool(kOneClickSyncKey, false);
    launch();
    // Reading with a default of true makes a missing key count as true, so this fails if launch
    // removed the stored false or overwrote it.
    EXPECT_EQ(platform::DefaultsStore::standard().objectForKey(kOneClickSyncKey)->boolValue(true), false);
}

// deliverURL returns whether the app claims the URL. The scheme matches without regard to case,
// while a longer scheme with the same prefix is refused. Only claimed URLs post the login
// notification, with the whole URL in it. The social and attribution SDKs receive every URL,
// claimed or not.
TEST_F(StartupTest, URLsOpenedIntoTheApp) {
    serveRemote("{}");
    launch();
    std::vector<std::string> posted;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kLoginReturnedNotification, nullptr, nullptr,
        [&](const platform::Notification& n) { posted.push_back(*n.userInfo.at(kLoginReturnedURLKey).get<std::string>()); });
    struct Case {
        std::string url;
        bool own;
    } cases[] = {
        {"ririzuzururaridez://fitbit/authorize#access_token=abc&token_type=Bearer&expires_in=3600", true},
        {"RirizuzUruraridez://fitbit/authorize#access_token=def", true},
        {"https://www.fitbit.com/oauth2/authorize", false},
        {"ririzuzururaridezx://fitbit", false},
        {"not a url", false},
    };
    for (const auto& c : cases) {
        posted.clear();
        EXPECT_EQ(platform::ui::Application::shared().deliverURL(c.url), c.own) << c.url;
        EXPECT_EQ(posted, c.own ? std::vector<std::string>{c.url} : std::vector<std::string>{}) << c.url;
        EXPECT_EQ(services.social->calls().back(), "openURL " + c.url);
        EXPECT_EQ(services.installAttribution->calls().back(), "handleOpenURL " + c.url);
    }
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// waitingToSync survives going to the background but is cleared on coming back to the foreground.
// That return also posts one fields-info notification and a second attribution start.
TEST_F(StartupTest, LifeCycleCallbacks) {
    launch();
    int fieldsInfo = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kUpdateFieldsInfoButtonNotification, nullptr, nullptr, [&](const platform::Notification&) { ++fieldsInfo; });
    delegate->setWaitingToSync(true);
    platform::ui::Application::shared().enterBackground();
    EXPECT_EQ(delegate->applicationState(), ApplicationState::Background);
    EXPECT_TRUE(delegate->waitingToSync());
    platform::ui::Application::shared().enterForeground();
    EXPECT_EQ(fieldsInfo, 1);
    EXPECT_FALSE(delegate->waitingToSync());
    EXPECT_EQ(delegate->applicationState(), ApplicationState::Active);
    EXPECT_EQ(services.installAttribution->startCount(), 2);
    for (const char* line : {"-[AppDelegate applicationWillResignActive:]", "-[AppDelegate applicationDidEnterBackground:]",
                             "-[AppDelegate applicationWillEnterForeground:]", "-[AppDelegate applicationDidBecomeActive:]"})
        EXPECT_TRUE(logged(line)) << line;
    platform::NotificationCenter::defaultCenter().removeObserver(token);

    bool completed = false;
    // A remote notification with an "af" key is passed to attribution with its value, and the
    // completion is called with newData.
    platform::ui::Application::shared().deliverRemoteNotification(
        {{"af", platform::Value("1")}},
        [&](platform::ui::BackgroundFetchResult r) { completed = r == platform::ui::BackgroundFetchResult::newData; });
    EXPECT_TRUE(completed);
    EXPECT_EQ(services.installAttribution->calls().back(), "handlePushNotification 1");
    EXPECT_EQ(AppDelegate::shared(), delegate);
}

// shouldSyncInBackground logs the skipping line only when it sees the foreground. Whether that
// line appears therefore shows which state the engine got from the shell, since the result is
// false either way.
TEST_F(StartupTest, TheEngineAsksTheShellForTheApplicationState) {
    launch();
    platform::ui::Application::shared().enterBackground();
    // Not in the background enough for a sync (auto-sync off), but the state reached the engine.
    clearLog();
    EXPECT_FALSE(SyncManager::sharedInstance()->shouldSyncInBackground());
    EXPECT_FALSE(logged("App is in foreground or transitioning, skipping background sync"));
    platform::ui::Application::shared().enterForeground();
    clearLog();
    EXPECT_FALSE(SyncManager::sharedInstance()->shouldSyncInBackground());
    EXPECT_TRUE(logged("App is in foreground or transitioning, skipping background sync"));
}

// Restores the test's own standard error after a launch moved it.
class StandardErrorGuard {
public:
    // A duplicate of the test's stderr is kept so the destructor can put it back after a launch
    // redirects stderr into the log file. Without it, output from later tests would land in that
    // file.
    StandardErrorGuard() : saved_(::dup(STDERR_FILENO)) {}
    ~StandardErrorGuard() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    // Gives the inode that stderr currently points at; comparing it before and after a launch
    // shows whether stderr was redirected.
    static ino_t currentInode() {
        struct stat st {};
        ::fstat(STDERR_FILENO, &st);
        return st.st_ino;
    }

private:
    int saved_;
};

// Two launches with redirection on must leave both start lines in one file, so reopening it
// appends rather than truncates. The file must be readable and writable by its owner only.
TEST_F(StartupTest, TheLogFileIsAppendedAcrossLaunches) {
    StandardErrorGuard guard;
    redirectLog = true;
    launch();
    endProcess();
    launch();
    endProcess();
    const std::string path = home_ + "/Documents/yourFile.txt";
    auto text = platform::readFile(path);
    ASSERT_TRUE(text);
    std::size_t launches = 0;
    // Each search restarts one character past the last hit, so every start line is counted once.
    for (auto at = text->find("-[AppDelegate application:didFinishLaunchingWithOptions:] App Version");
         at != std::string::npos; at = text->find("-[AppDelegate application:didFinishLaunchingWithOptions:] App Version", at + 1))
        ++launches;
    EXPECT_EQ(launches, 2u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The 0777 mask drops the file-type bits, leaving only the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StartupTest, TheLogStaysOnStandardErrorWhenTheFileCannotBeOpened) {
    StandardErrorGuard guard;
    redirectLog = true;
    // A folder where the file should be: it cannot be opened for writing.
    std::filesystem::create_directories(home_ + "/Documents/yourFile.txt");
    const ino_t before = StandardErrorGuard::currentInode();
    launch();
    // When a folder sits at the log path, the open fails, stderr keeps its inode, and logging
    // still reaches the capture.
    EXPECT_EQ(StandardErrorGuard::currentInode(), before);
    EXPECT_TRUE(logged("About to set LaunchScreen"));
}

TEST_F(StartupTest, TheDocumentsFolderIsMadeWhenMissing) {
    StandardErrorGuard guard;
    redirectLog = true;
    std::filesystem::remove_all(home_ + "/Documents");
    launch();
    platform::log("after launch");
    EXPECT_TRUE(std::filesystem::exists(home_ + "/Documents/yourFile.txt"));
}

// Each tab is checked for both its screen class and a label that screen shows. Settings then leads
// to Preferences, back again, and to More Apps.
TEST_F(StartupTest, EveryTabHoldsItsScreen) {
    serveRemote("{}");
    launch();
    settleServices();
    tick();
    ASSERT_EQ(rootClass(), "TabBarController");
    platform::ui::Driver driver;
    struct Case { const char* tab; const char* screen; const char* shows; };
    const Case cases[] = {
        {"Home", "lmrHomeViewController", "Sync"},
        {"Fields", "lmrFieldsViewController", "Steps"},
        {"Settings", "lmrSettingsTableViewController", "Log Out"},
        {"Log", "lmrLogViewController", "Clear Log"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(driver.selectTab(c.tab)) << c.tab;
        const std::string screen = driver.screenText();
        EXPECT_NE(screen.find(c.screen), std::string::npos) << c.tab << "\n" << screen;
        EXPECT_TRUE(driver.shows(c.shows)) << c.tab << "\n" << screen;
    }
    ASSERT_TRUE(driver.selectTab("Settings"));
    ASSERT_TRUE(driver.tap("Preferences"));
    EXPECT_TRUE(driver.shows("One-Click Sync"));
    EXPECT_TRUE(driver.back());
    ASSERT_TRUE(driver.tap("More Apps"));
    EXPECT_TRUE(driver.find("Vadurur Sleep").has_value()) << driver.screenText();
}

} // namespace
} // namespace derazidiro::testing
