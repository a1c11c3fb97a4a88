/*
 * Tests how Log::setCapture behaves while a hook is being called. Replacing the hook must wait for
 * a call already running on another thread, and a hook may clear itself from inside its own call.
 */
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A hook's owner removes it and then goes away: a call of the hook still running on another
// thread must have finished by then.
TEST(LogCapture, RemovingTheHookWaitsForItsCallsUnderWay) {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, release = false;
    std::atomic<bool> finished{false};
    platform::Log::setCapture([&](const std::string&) {
        std::unique_lock lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        finished = true;
    });
    // The logger thread enters the hook, which blocks on the condition variable until release is
    // set, so the hook is known to be mid-call when the remover runs.
    std::thread logger([] { platform::Log::write("one line from elsewhere"); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return entered; }));
    }
    bool finishedWhenRemoved = false;
    std::thread remover([&] {
        platform::Log::setCapture({});
        // This is read as soon as setCapture returns; it is true only if removal waited for the
        // blocked hook to finish.
        finishedWhenRemoved = finished;
    });
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    remover.join();
    logger.join();
    EXPECT_TRUE(finishedWhenRemoved);
}

TEST(LogCapture, AHookMayReplaceItself) {
    int calls = 0;
    platform::Log::setCapture([&](const std::string&) {
        ++calls;
        platform::Log::setCapture({});
    });
    // The first write runs the hook, which removes itself, so the second write reaches no hook and
    // calls stays at 1.
    platform::Log::write("first");
    platform::Log::write("second");
    EXPECT_EQ(calls, 1);
}

} // namespace
