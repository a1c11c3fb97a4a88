/*
 * Tests LocationManager: the authorization status read from an environment setting or set
 * directly, authorization requests resolved by a configured answer, and significant location
 * changes delivered to monitoring managers. Recorder captures the delegate callbacks and notes
 * whether each one ran on the main thread. The fixture clears both settings and calls
 * LocationManager::reset before and after each test, because status and monitoring are shared
 * across managers. Callbacks are queued to the main run loop, so tests call settle before checking
 * what a recorder received.
 */
#include "platform/services/LocationManager.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/ui/Driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

using platform::services::Location;
using platform::services::LocationAuthorizationStatus;
using platform::services::LocationManager;
using platform::services::LocationManagerDelegate;

namespace {

// Both callbacks append to onMainThread, so its length counts status reports and location
// deliveries together.
struct Recorder : LocationManagerDelegate {
    std::vector<LocationAuthorizationStatus> statuses;
    std::vector<Location> locations;
    std::vector<bool> onMainThread;
    void locationManagerDidUpdateLocations(LocationManager&, const std::vector<Location>& l) override {
        onMainThread.push_back(platform::isMainThread());
        locations.insert(locations.end(), l.begin(), l.end());
    }
    void locationManagerDidChangeAuthorizationStatus(LocationManager&, LocationAuthorizationStatus s) override {
        onMainThread.push_back(platform::isMainThread());
        statuses.push_back(s);
    }
};

class LocationManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Touches the main run loop before any manager queues work to it; settle and runUntil
        // later drain that same loop.
        platform::RunLoop::main();
        unsetenv("DERAZIDIRO_LOCATION_AUTHORIZATION");
        unsetenv("DERAZIDIRO_LOCATION_ANSWER");
        LocationManager::reset();
    }
    void TearDown() override {
        // Settles first so callbacks the test queued run while its recorders still exist, and only
        // then clears the shared state.
        settle();
        unsetenv("DERAZIDIRO_LOCATION_AUTHORIZATION");
        unsetenv("DERAZIDIRO_LOCATION_ANSWER");
        LocationManager::reset();
    }
    static void settle() {
        // Drains more than once so callbacks queued during one drain also run before the test
        // checks results.
        for (int i = 0; i < 4; ++i) platform::RunLoop::main().drain();
    }
    // The delegate is set right after make. This still catches the creation report, because that
    // report arrives on a later turn of the run loop.
    std::shared_ptr<LocationManager> makeWith(const std::shared_ptr<Recorder>& recorder) {
        auto manager = LocationManager::make();
        manager->delegate = recorder;
        return manager;
    }
};

TEST_F(LocationManagerTest, ReportsTheStatusOnceAfterCreationOnTheMainQueue) {
    setenv("DERAZIDIRO_LOCATION_AUTHORIZATION", "denied", 1);
    auto recorder = std::make_shared<Recorder>();
    auto manager = makeWith(recorder);
    EXPECT_TRUE(recorder->statuses.empty()) << "the report comes on a later turn, once the delegate is set";
    settle();
    ASSERT_EQ(recorder->statuses.size(), 1u);
    EXPECT_EQ(recorder->statuses[0], LocationAuthorizationStatus::denied);
    // Exactly one callback so far, and it ran on the main thread.
    EXPECT_EQ(recorder->onMainThread, std::vector<bool>{true});
    // A second settle shows the creation report is not repeated.
    settle();
    EXPECT_EQ(recorder->statuses.size(), 1u);
}

TEST_F(LocationManagerTest, StatusSettingNamesAndAnUnknownNameFallsBack) {
    struct Case {
        const char* setting;
        LocationAuthorizationStatus expected;
    } cases[] = {
        {"always", LocationAuthorizationStatus::authorizedAlways},
        {"whenInUse", LocationAuthorizationStatus::authorizedWhenInUse},
        {"denied", LocationAuthorizationStatus::denied},
        {"restricted", LocationAuthorizationStatus::restricted},
        {"notDetermined", LocationAuthorizationStatus::notDetermined},
        {"sometimes", LocationAuthorizationStatus::notDetermined},
    };
    // authorizationStatus reads the setting on each call, since changing it inside the loop
    // changes the result. The unknown name "sometimes" falls back to notDetermined.
    for (const auto& c : cases) {
        setenv("DERAZIDIRO_LOCATION_AUTHORIZATION", c.setting, 1);
        EXPECT_EQ(LocationManager::authorizationStatus(), c.expected) << c.setting;
    }
}

TEST_F(LocationManagerTest, AlwaysRequestAsksOnlyWhileUndetermined) {
    auto recorder = std::make_shared<Recorder>();
    auto manager = makeWith(recorder);
    LocationManager::setAuthorizationAnswer(LocationAuthorizationStatus::authorizedWhenInUse);
    // SetUp cleared the settings, so the status starts undetermined and the request takes the
    // configured answer whenInUse.
    manager->requestAlwaysAuthorization();
    settle();
    EXPECT_EQ(LocationManager::authorizationStatus(), LocationAuthorizationStatus::authorizedWhenInUse);
    // Two reports: the one from creation, then the change made by the request.
    ASSERT_EQ(recorder->statuses.size(), 2u);
    EXPECT_EQ(recorder->statuses[1], LocationAuthorizationStatus::authorizedWhenInUse);

    LocationManager::setAuthorizationAnswer(LocationAuthorizationStatus::authorizedAlways);
    // With the status already decided, the request changes nothing and sends no callback, as the
    // count staying at 2 shows.
    manager->requestAlwaysAuthorization();
    settle();
    EXPECT_EQ(LocationManager::authorizationStatus(), LocationAuthorizationStatus::authorizedWhenInUse)
        << "a decided permission is changed only in the settings";
    EXPECT_EQ(recorder->statuses.size(), 2u);
}

TEST_F(LocationManagerTest, AlwaysRequestTakesTheAnswerSettingByDefault) {
    auto manager = LocationManager::make();
    manager->requestAlwaysAuthorization();
    // Checked without settle, so the request updates the status synchronously. With no answer
    // configured, authorizedAlways is used.
    EXPECT_EQ(LocationManager::authorizationStatus(), LocationAuthorizationStatus::authorizedAlways);
    // reset makes the status undetermined again; otherwise the second request would not ask at
    // all.
    LocationManager::reset();
    setenv("DERAZIDIRO_LOCATION_ANSWER", "denied", 1);
    manager = LocationManager::make();
    manager->requestAlwaysAuthorization();
    EXPECT_EQ(LocationManager::authorizationStatus(), LocationAuthorizationStatus::denied);
}

TEST_F(LocationManagerTest, ChangesReachOnlyMonitoringManagersWhileAlways) {
    LocationManager::setAuthorizationStatus(LocationAuthorizationStatus::authorizedAlways);
    auto monitoring = std::make_shared<Recorder>();
    auto idle = std::make_shared<Recorder>();
    auto a = makeWith(monitoring);
    auto b = makeWith(idle);
    a->startMonitoringSignificantLocationChanges();
    // The return value counts the managers the change was queued for. It is 1 here because only a
    // monitors, even though b exists.
    EXPECT_EQ(LocationManager::deliverSignificantChange(52.5, 13.4), 1);
    settle();
    ASSERT_EQ(monitoring->locations.size(), 1u);
    EXPECT_DOUBLE_EQ(monitoring->locations[0].latitude, 52.5);
    EXPECT_DOUBLE_EQ(monitoring->locations[0].longitude, 13.4);
    EXPECT_TRUE(idle->locations.empty());
    EXPECT_EQ(a->deliveredCount(), 1);

    // Permission withdrawn in the settings: both managers hear of it, no change arrives.
    LocationManager::setAuthorizationStatus(LocationAuthorizationStatus::authorizedWhenInUse);
    // Monitoring alone is not enough: under whenInUse nothing is queued, but both managers get the
    // status change.
    EXPECT_EQ(LocationManager::deliverSignificantChange(1, 2), 0);
    settle();
    EXPECT_EQ(monitoring->locations.size(), 1u);
    EXPECT_EQ(monitoring->statuses.back(), LocationAuthorizationStatus::authorizedWhenInUse);
    EXPECT_EQ(idle->statuses.back(), LocationAuthorizationStatus::authorizedWhenInUse);

    LocationManager::setAuthorizationStatus(LocationAuthorizationStatus::authorizedAlways);
    a->stopMonitoringSignificantLocationChanges();
    // After stopping, nothing is queued even under authorizedAlways.
    EXPECT_EQ(LocationManager::deliverSignificantChange(1, 2), 0);
}

TEST_F(LocationManagerTest, ChangeQueuedBeforeTheManagerWentIsDropped) {
    LocationManager::setAuthorizationStatus(LocationAuthorizationStatus::authorizedAlways);
    auto recorder = std::make_shared<Recorder>();
    auto manager = makeWith(recorder);
    manager->startMonitoringSignificantLocationChanges();
    // The change was queued (count 1), but the manager is released before the queue runs. Neither
    // the location nor the creation status report reaches the recorder.
    EXPECT_EQ(LocationManager::deliverSignificantChange(3, 4), 1);
    manager.reset();
    settle();
    EXPECT_TRUE(recorder->locations.empty());
    EXPECT_TRUE(recorder->statuses.empty());
}

TEST_F(LocationManagerTest, ChangesFromOtherThreadsArriveOnTheMainThread) {
    LocationManager::setAuthorizationStatus(LocationAuthorizationStatus::authorizedAlways);
    auto recorder = std::make_shared<Recorder>();
    auto manager = makeWith(recorder);
    manager->startMonitoringSignificantLocationChanges();
    // Lets the creation report run before the threads start delivering.
    settle();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([i] { LocationManager::deliverSignificantChange(i, i); });
    for (auto& t : threads) t.join();
    // Waits until all four deliveries from the threads have arrived, or until runUntil's limit
    // passes, which fails the test.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return recorder->locations.size() == 4; }, 10));
    // This covers the creation status report as well as the four location deliveries.
    for (bool onMain : recorder->onMainThread) EXPECT_TRUE(onMain);
}

TEST_F(LocationManagerTest, DriverVerbsSetThePermissionAndDeliverChanges) {
    auto recorder = std::make_shared<Recorder>();
    auto manager = makeWith(recorder);
    manager->startMonitoringSignificantLocationChanges();
    platform::ui::Driver driver;
    // Unlike the environment setting, the driver refuses an unknown name instead of falling back.
    EXPECT_FALSE(driver.setLocationAuthorization("sometimes"));
    // rfind with position 0 tests whether the reply starts with "error:"; a reply without that
    // prefix means the verb succeeded.
    EXPECT_NE(driver.execute("location-auth always").rfind("error:", 0), 0u);
    EXPECT_EQ(LocationManager::authorizationStatus(), LocationAuthorizationStatus::authorizedAlways);
    EXPECT_TRUE(driver.deliverLocationChange(48.1, 11.6));
    settle();
    ASSERT_EQ(recorder->locations.size(), 1u);
    EXPECT_DOUBLE_EQ(recorder->locations[0].latitude, 48.1);
    // A status change made through the driver also reaches the delegate.
    EXPECT_EQ(recorder->statuses.back(), LocationAuthorizationStatus::authorizedAlways);
}

} // namespace
