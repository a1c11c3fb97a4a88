#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace platform {
namespace {

const Date kFixed = Date::fromTimeIntervalSince1970(1'700'000'000);

class ClockTest : public ::testing::Test {
protected:
    void TearDown() override { Clock::useSystem(); }
};

double systemSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Advances virtual time in steps until `done` is set, for sleepers on other threads whose
// start we cannot observe directly. Returns false if they never woke.
bool advanceUntil(const std::atomic<bool>& done, double step) {
    for (int i = 0; i < 1000 && !done.load(); ++i) {
        Clock::advance(step);
        std::this_thread::yield();
        if (!done.load())
            Semaphore().waitFor(0.01);
    }
    return done.load();
}

TEST_F(ClockTest, RealByDefault) {
    EXPECT_FALSE(Clock::isVirtual());
    double before = systemSeconds();
    double now = Clock::now().timeIntervalSince1970();
    double after = systemSeconds();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST_F(ClockTest, FixedAdvanceAndBackToSystem) {
    Clock::setFixed(kFixed);
    EXPECT_TRUE(Clock::isVirtual());
    EXPECT_EQ(Clock::now(), kFixed);

    Clock::advance(2.5);
    EXPECT_EQ(Clock::now(), kFixed.dateByAddingTimeInterval(2.5));
    Clock::advance(-10); // virtual time never runs backwards
    Clock::advance(NAN);
    EXPECT_EQ(Clock::now(), kFixed.dateByAddingTimeInterval(2.5));

    Clock::setFixed(kFixed); // a new fixed date may go anywhere
    EXPECT_EQ(Clock::now(), kFixed);

    Clock::useSystem();
    EXPECT_FALSE(Clock::isVirtual());
    EXPECT_NEAR(Clock::now().timeIntervalSince1970(), systemSeconds(), 5.0);

    Clock::advance(1000); // no effect on real time
    EXPECT_NEAR(Clock::now().timeIntervalSince1970(), systemSeconds(), 5.0);
}

TEST_F(ClockTest, ListenersHearEveryChangeUntilRemoved) {
    std::atomic<int> calls{0};
    int token = Clock::addListener([&] { ++calls; });
    Clock::setFixed(kFixed);
    Clock::advance(1);
    Clock::useSystem();
    EXPECT_EQ(calls.load(), 3);

    Clock::removeListener(token);
    Clock::setFixed(kFixed);
    Clock::advance(1);
    EXPECT_EQ(calls.load(), 3);
    Clock::removeListener(token); // twice is harmless
}

TEST_F(ClockTest, VirtualSleepWakesOnlyOnceAdvancedPastDeadline) {
    Clock::setFixed(kFixed);
    Semaphore woke;
    std::atomic<bool> started{false};
    std::thread sleeper([&] {
        started = true;
        sleepFor(10);
        woke.signal();
    });
    while (!started.load())
        std::this_thread::yield();

    Clock::advance(4);
    Clock::advance(5.9);
    EXPECT_FALSE(woke.waitFor(0.05)); // 9.9 s of 10 passed
    // The sleeper may not have reached its wait yet; keep nudging time until it returns.
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        woke.wait();
        done = true;
    });
    EXPECT_TRUE(advanceUntil(done, 0.1));
    sleeper.join();
    watcher.join();
}

TEST_F(ClockTest, NoVirtualSleeperWakesBeforeItsDeadline) {
    Clock::setFixed(kFixed);
    std::atomic<int> awake{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (double seconds : {1.0, 2.0, 3.0}) {
        threads.emplace_back([&, seconds] {
            ++ready;
            sleepFor(seconds);
            ++awake;
        });
    }
    while (ready.load() < 3)
        std::this_thread::yield();
    // Each sleeper may still be on its way into sleepFor; one that enters late measures from
    // a later time, so step in small increments and check the counts never run ahead.
    for (int i = 0; i < 3000 && awake.load() < 3; ++i) {
        Clock::advance(0.01);
        double elapsed = Clock::now().timeIntervalSinceDate(kFixed);
        EXPECT_LE(awake.load(), static_cast<int>(std::floor(elapsed + 1e-9)));
        std::this_thread::yield();
    }
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (awake.load() < 3)
            std::this_thread::yield();
        done = true;
    });
    EXPECT_TRUE(advanceUntil(done, 1));
    for (auto& t : threads)
        t.join();
    watcher.join();
}

TEST_F(ClockTest, UseSystemReleasesVirtualSleepers) {
    Clock::setFixed(kFixed);
    std::atomic<bool> done{false};
    std::atomic<bool> started{false};
    std::thread sleeper([&] {
        started = true;
        sleepFor(1e6);
        done = true;
    });
    while (!started.load())
        std::this_thread::yield();
    // If the sleeper has not reached its wait yet it would start a real sleep of 1e6 s; a
    // switch back to virtual and to system again releases that one too.
    for (int i = 0; i < 500 && !done.load(); ++i) {
        Clock::useSystem();
        if (!done.load())
            Semaphore().waitFor(0.01);
        if (!done.load())
            Clock::setFixed(kFixed);
    }
    sleeper.join();
    EXPECT_TRUE(done.load());
}

TEST_F(ClockTest, RealSleepTurnsVirtualWhenClockIsFixed) {
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::thread sleeper([&] {
        started = true;
        sleepFor(1000);
        done = true;
    });
    while (!started.load())
        std::this_thread::yield();
    Clock::setFixed(kFixed);
    EXPECT_TRUE(advanceUntil(done, 250));
    sleeper.join();
}

TEST_F(ClockTest, NothingToSleep) {
    Clock::setFixed(kFixed); // no advance will come: these must return at once
    sleepFor(0);
    sleepFor(-1);
    sleepFor(NAN);
    SUCCEED();
}

TEST_F(ClockTest, RealSleepLastsAtLeastItsTime) {
    auto start = std::chrono::steady_clock::now();
    sleepFor(0.02);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

} // namespace
} // namespace platform
