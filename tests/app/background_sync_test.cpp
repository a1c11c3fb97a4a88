// Background sync as the system drives it: fetches and location changes wake the app in the
// background, and a run copies new Fitbit data into the Health store.
#include "StartupFixture.h"
#include "SyncedBefore.h"

#include "app/main/BackgroundFetchCommand.h"
#include "app/delegate/BackgroundSyncRun.h"
#include "app/windows/SyncWindows.h"
#include "core/Sync.h"
#include "fitbit-sim/FitbitSim.h"
#include "platform/health/HealthStore.h"
#include "platform/net/OAuthCredential.h"
#include "platform/services/LocationManager.h"
#include "platform/ui/Driver.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace derazidiro::testing {
namespace {

using platform::ui::BackgroundFetchResult;
using platform::services::LocationAuthorizationStatus;
using platform::services::LocationManager;

class BackgroundSyncTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        ::setenv("TZ", "Europe/Berlin", 1);
        LocationManager::reset();
        fitbitsim::Options options;
        options.days = 30;
        options.lastDay = "2027-01-15"; // the fixture's virtual now
        options.rateLimit = false;
        sim = std::make_unique<fitbitsim::Server>(options);
        ASSERT_TRUE(sim->start());
        ::setenv("DERAZIDIRO_FITBIT_API_BASE", sim->baseUrl().c_str(), 1);
        auto credential = platform::net::OAuthCredential::credentialWithOAuthToken(sim->issueToken(), "Bearer");
        ASSERT_TRUE(platform::net::OAuthCredentialStore::storeCredential(*credential, kCredentialIdentifier));

        platform::health::HealthStore::setAuthorizationAnswer(platform::health::AuthorizationAnswer::Allow);
        bool granted = false;
        SyncManager::sharedInstance()->healthKitAPI()->requestAccessWithCompletion(
            [&](bool, platform::ErrorRef) { granted = true; });
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return granted; }, 30));
    }
    void TearDown() override {
        StartupTest::TearDown();
        LocationManager::reset();
        platform::health::HealthStore::setAuthorizationAnswer(std::nullopt);
        if (sim) sim->stop();
        ::unsetenv("DERAZIDIRO_FITBIT_API_BASE");
        ::unsetenv("TZ");
    }

    // Auto-sync on, a sync two hours ago, Steps last synced three days ago.
    void syncedBefore(bool autoSync = true, double secondsAgo = 7200) {
        testing_support::leaveSyncedBefore(autoSync, secondsAgo);
    }

    std::shared_ptr<AppDelegate> launchInBackground() {
        services = makeServices();
        delegate = std::make_shared<AppDelegate>(services);
        delegate->redirectsLogToFile = false;
        platform::ui::Application::shared().launchInBackground(delegate);
        platform::RunLoop::main().drain();
        return delegate;
    }

    // In the child of ASignInThatCannotBeReadNowSaysWhy: a wake-up while no descriptor at all can
    // be opened. Exits 0 when its outcome says why the sign-in could not be read, else says what
    // it said.
    void wakeUpOutOfDescriptors() {
        // The child ends without the fixture's tear-down: its home goes with it.
        const auto end = [this](int status) {
            ::testing_support::removeTree(home_);
            std::_Exit(status);
        };
        const auto fail = [&end](const std::string& why) {
            std::fprintf(stderr, "%s\n", why.c_str());
            end(1);
        };
        syncedBefore();
        launchInBackground();
        // The sanitizers check an object's type the first time they meet it, with descriptors
        // of their own: the same wake-up without a sign-in meets the kinds once while there are
        // some.
        const auto credential = platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier);
        if (!credential) fail("no sign-in to start from");
        platform::net::OAuthCredentialStore::deleteCredentialWithIdentifier(kCredentialIdentifier);
        if (fetch() != BackgroundFetchResult::failed || delegate->backgroundOutcomeReason() != "not signed in to Fitbit")
            fail("a wake-up without a sign-in said: " + delegate->backgroundOutcomeReason());
        if (!platform::net::OAuthCredentialStore::storeCredential(*credential, kCredentialIdentifier))
            fail("the sign-in could not be stored again");
        auto result = std::make_shared<std::optional<BackgroundFetchResult>>();
        rlimit before{};
        if (::getrlimit(RLIMIT_NOFILE, &before) != 0) fail("the limit could not be read");
        // No descriptor can be opened while the wake-up reads the keychain (it does so at once),
        // whatever another thread closes meanwhile.
        rlimit none = before;
        none.rlim_cur = 0;
        if (::setrlimit(RLIMIT_NOFILE, &none) != 0) fail("the limit could not be lowered");
        driver.deliverBackgroundFetch([result](BackgroundFetchResult r) { *result = r; });
        ::setrlimit(RLIMIT_NOFILE, &before);
        if (!platform::RunLoop::main().runUntil([&] { return result->has_value(); }, 60)) fail("the wake-up never ended");
        const std::string expected =
            std::string("could not load the Fitbit profile: The Fitbit sign-in could not be read: ") + std::strerror(EMFILE);
        if (**result != BackgroundFetchResult::failed) fail("the wake-up did not fail");
        if (delegate->backgroundOutcomeReason() != expected) fail("the wake-up said: " + delegate->backgroundOutcomeReason());
        if (delegate->isBackgroundSyncRunning()) fail("the run is still under way");
        end(0);
    }

    std::optional<BackgroundFetchResult> fetch(double timeout = 60) {
        auto result = std::make_shared<std::optional<BackgroundFetchResult>>();
        auto calls = std::make_shared<int>(0);
        driver.deliverBackgroundFetch([result, calls](BackgroundFetchResult r) {
            ++*calls;
            *result = r;
        });
        platform::RunLoop::main().runUntil([&] { return result->has_value(); }, timeout);
        // The handler is called once only.
        platform::RunLoop::main().runUntil([] { return false; }, 0.05);
        EXPECT_LE(*calls, 1);
        return *result;
    }

    std::size_t stepSamples() {
        auto type = platform::health::ObjectType::forIdentifier(healthtype::kStepCount);
        std::size_t count = 0;
        platform::Semaphore done;
        SyncManager::sharedInstance()->healthKitAPI()->healthStore()->querySamples(
            *type, std::nullopt, [&](std::vector<platform::health::HealthObjectRef> samples, platform::ErrorRef) {
                count = samples.size();
                done.signal();
            });
        EXPECT_TRUE(done.waitFor(30));
        return count;
    }

    std::unique_ptr<fitbitsim::Server> sim;
    platform::ui::Driver driver;
};

TEST_F(BackgroundSyncTest, AFetchInTheBackgroundWritesNewSamples) {
    syncedBefore();
    launchInBackground();
    ASSERT_EQ(stepSamples(), 0u);
    clearLog();
    EXPECT_EQ(fetch(), BackgroundFetchResult::newData);
    EXPECT_GE(stepSamples(), 10u) << "ten days from seven days before the last sync";
    EXPECT_TRUE(logged("-[AppDelegate application:performFetchWithCompletionHandler:]"));
    EXPECT_TRUE(logged("Sync Manager success with setupWithCompletion"));
    EXPECT_TRUE(logged("Number of requests 1"));
    EXPECT_TRUE(logged("Sync Started"));
    EXPECT_TRUE(logged("Sync Ended"));
    auto syncAuto = event(kSyncAutoEvent);
    ASSERT_TRUE(syncAuto);
    EXPECT_EQ(syncAuto->parameters, (platform::Dictionary{{"field3", "TIME_SERIES_ACTIVITY_STEPS"}}));
    EXPECT_FALSE(delegate->isBackgroundSyncRunning());
}

TEST_F(BackgroundSyncTest, TheGateRefusesWithoutAnyWork) {
    struct Case {
        const char* what;
        bool autoSync;
        double secondsAgo;
        bool foreground;
        const char* gateLine;
    } cases[] = {
        {"auto-sync off", false, 7200, false, "Can't sync. Auto sync not enabled."},
        {"synced half an hour ago", true, 1800, false, "Seconds since last sync 1800 BACKGROUND_SYNC_INTERVAL 3600"},
        {"exactly an hour ago", true, 3600, false, "Seconds since last sync 3600 BACKGROUND_SYNC_INTERVAL 3600"},
        {"app in the foreground", true, 7200, true, "App is in foreground or transitioning, skipping background sync"},
    };
    for (const auto& c : cases) {
        syncedBefore(c.autoSync, c.secondsAgo);
        launchInBackground();
        if (c.foreground) driver.enterForeground();
        clearLog();
        EXPECT_EQ(fetch(), BackgroundFetchResult::noData) << c.what;
        EXPECT_TRUE(logged(c.gateLine)) << c.what;
        EXPECT_FALSE(logged("-[SyncManager setupWithCompletion:]")) << c.what;
        EXPECT_EQ(sim->requests().size(), 0u) << c.what;
        endProcess();
    }
}

TEST_F(BackgroundSyncTest, ASetUpThatFailsFailsTheFetch) {
    syncedBefore();
    platform::net::OAuthCredentialStore::deleteCredentialWithIdentifier(kCredentialIdentifier);
    launchInBackground();
    clearLog();
    EXPECT_EQ(fetch(), BackgroundFetchResult::failed);
    EXPECT_TRUE(logged("Sync Manager failed to setupWithCompletion"));
    EXPECT_FALSE(event(kSyncAutoEvent));
    // Nothing stays under way: the next wake-up tries again.
    EXPECT_FALSE(delegate->isBackgroundSyncRunning());
}

// Out of file descriptors, the sign-in cannot be read at the wake-up: the line says so and why,
// rather than a bare failure to load the profile. The descriptors run out in a process of its
// own (this test run again), so no other test, server or queue of this one meets the limit.
TEST_F(BackgroundSyncTest, ASignInThatCannotBeReadNowSaysWhy) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(wakeUpOutOfDescriptors(), ::testing::ExitedWithCode(0), "");
}

// A wake-up hands the engine its fields cut into windows as the home screen cuts them: a field
// two years behind in windows its endpoint answers, one set before the Web API existed from the
// Web API's first day on.
TEST_F(BackgroundSyncTest, TheRunCutsItsWindowsAsTheHomeScreenDoes) {
    syncedBefore();
    auto engine = SyncManager::sharedInstance();
    const auto& calendar = platform::Calendar::current();
    {
        std::lock_guard lock(fieldTableMutex());
        auto heart = engine->fields().at(fieldname::kRestingHeartRate);
        heart->setEnabled(true);
        heart->setLastSyncDate(calendar.dateByAddingYears(-2, platform::Clock::now()));
        auto water = engine->fields().at(fieldname::kWater);
        water->setEnabled(true);
        water->setLastSyncDate(*platform::DateFormatter("yyyy-MM-dd").dateFromString("2001-06-01"));
    }
    engine->saveFields();
    const auto requests = engine->theDefaultRequests();
    launchInBackground();
    ASSERT_TRUE(fetch(120).has_value());
    const auto run = delegate->backgroundRun();
    ASSERT_TRUE(run);
    const auto expected = parseRequests(requests, engine->fitbitUser());
    const auto& windows = run->windows();
    ASSERT_EQ(windows.size(), expected.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(windows[i].type(), expected[i].type());
        EXPECT_EQ(windows[i].startDate(), expected[i].startDate());
        EXPECT_EQ(windows[i].endDate(), expected[i].endDate());
    }
    // What that cut means for these two fields.
    std::size_t heartWindows = 0;
    std::optional<platform::Date> firstWater;
    for (const auto& window : windows) {
        if (window.type() == TIME_SERIES_ACTIVITY_HEART) {
            ++heartWindows;
            ASSERT_TRUE(window.startDate() && window.endDate());
            EXPECT_LE(calendar.elapsedDays(*window.startDate(), *window.endDate()), 28);
        }
        if (window.type() == TIME_SERIES_FOODS_LOG_WATER && !firstWater) firstWater = window.startDate();
    }
    EXPECT_GT(heartWindows, 24u);
    EXPECT_EQ(firstWater, platform::DateFormatter("yyyy-MM-dd").dateFromString(kWebApiFirstDay));
}

TEST_F(BackgroundSyncTest, AWakeUpDuringARunStartsNothing) {
    syncedBefore();
    fitbitsim::Fault slow;
    slow.delaySeconds = 0.5;
    sim->setFault("/1/user/-/activities/steps", slow);
    launchInBackground();
    auto first = std::make_shared<std::optional<BackgroundFetchResult>>();
    driver.deliverBackgroundFetch([first](BackgroundFetchResult r) { *first = r; });
    ASSERT_TRUE(delegate->isBackgroundSyncRunning());
    EXPECT_EQ(fetch(5), BackgroundFetchResult::noData) << "the second wake-up";
    ASSERT_TRUE(driver.setLocationAuthorization("always"));
    delegate->startLocationMonitoring();
    driver.settle();
    EXPECT_TRUE(driver.deliverLocationChange(52.5, 13.4));
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return first->has_value(); }, 60));
    EXPECT_EQ(**first, BackgroundFetchResult::newData);
    EXPECT_EQ(loggedCount("Number of requests"), 1);
    EXPECT_EQ(loggedCount("Background sync already running"), 2);
}

TEST_F(BackgroundSyncTest, TimedFetchesWhileInTheBackground) {
    syncedBefore();
    launch();
    EXPECT_EQ(platform::ui::Application::shared().minimumBackgroundFetchInterval,
              platform::ui::kBackgroundFetchIntervalMinimum);
    driver.enterBackground();
    clearLog();
    platform::Clock::advance(900);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return logged("Sync Ended"); }, 60));
    EXPECT_EQ(loggedCount("-[AppDelegate application:performFetchWithCompletionHandler:]"), 1);
    EXPECT_GE(stepSamples(), 10u);
}

TEST_F(BackgroundSyncTest, LocationPermissionAndChanges) {
    syncedBefore();
    ASSERT_TRUE(driver.setLocationAuthorization("denied"));
    launchInBackground(); // a sync happened and auto-sync is on: monitoring is set up
    settleServices();
    auto manager = delegate->locationManager();
    ASSERT_TRUE(manager);
    EXPECT_FALSE(manager->pausesLocationUpdatesAutomatically);
    EXPECT_TRUE(manager->allowsBackgroundLocationUpdates);
    EXPECT_FALSE(manager->isMonitoringSignificantLocationChanges());
    EXPECT_EQ(eventCount("permissionsLocationDeny"), 1) << "the status is reported once after creation";
    EXPECT_TRUE(logged("permissionsLocationDeny"));
    ASSERT_TRUE(driver.setLocationAuthorization("whenInUse"));
    EXPECT_EQ(eventCount("permissionsLocationDeny"), 2);
    EXPECT_EQ(LocationManager::deliverSignificantChange(1, 2), 0) << "no change reaches a manager without always";

    ASSERT_TRUE(driver.setLocationAuthorization("always"));
    EXPECT_EQ(eventCount("permissionsLocationAllow"), 1);
    EXPECT_TRUE(manager->isMonitoringSignificantLocationChanges());
    clearLog();
    ASSERT_TRUE(driver.deliverLocationChange(48.1, 11.6));
    EXPECT_TRUE(logged("-[AppDelegate locationManager:didUpdateLocations:]"));
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return logged("Sync Ended"); }, 60));
    EXPECT_GE(stepSamples(), 10u);
}

TEST_F(BackgroundSyncTest, FetchCommandPrintsTheOutcome) {
    syncedBefore();
    std::ostringstream out;
    int status = runBackgroundFetch(out, [this] {
        services = makeServices();
        delegate = std::make_shared<AppDelegate>(services);
        delegate->redirectsLogToFile = false;
        return delegate;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.str(), "new data\n");
    EXPECT_GE(stepSamples(), 10u);
}

} // namespace
} // namespace derazidiro::testing
