/*
 * Exercises the dispatch layer from the main thread: the main queue pumped by RunLoop, the global
 * worker pool, serial queues, activities that follow queued work, after() and Timer under the real
 * or a fixed Clock, sleepFor and Semaphore. Main-queue blocks and main timers run only while a
 * test pumps the loop through drain(), runUntil() or run(). The fixture drains leftover work
 * before each test and switches the Clock back to the system clock after it. Once a test fixes the
 * Clock, time moves only through Clock::advance, and due timers and delayed blocks then come out
 * in deadline order at the next drain.
 */
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

// The fixed instant handed to Clock::setFixed, so every virtual-time test starts from the same
// date; only offsets from it matter.
const Date kFixed = Date::fromTimeIntervalSince1970(1'700'000'000);
// Used as the runUntil timeout and as the waitFor limit, so a broken dispatch fails the test after
// this many seconds instead of hanging it.
constexpr double kGenerous = 20.0; // upper bound for anything that must happen

// Collects values from any thread.
class Recorder {
public:
    // Locks so that blocks on workers and the test thread can append at the same time; the stored
    // order is the order in which the lock was taken.
    void add(int v) {
        std::lock_guard<std::mutex> lk(m_);
        values_.push_back(v);
    }
    // Returns a copy taken under the lock, so the caller can compare it while other threads keep
    // adding.
    std::vector<int> values() const {
        std::lock_guard<std::mutex> lk(m_);
        return values_;
    }
    // Goes through values(), so it copies the whole vector under the lock only to count it.
    std::size_t size() const { return values().size(); }

private:
    // mutable so the const readers can lock it.
    mutable std::mutex m_;
    std::vector<int> values_;
};

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test pumps the same process-wide main loop, reached through this pointer.
        loop = &RunLoop::main();
        loop->drain(); // nothing left over from an earlier test in this process
    }
    // Tests that call Clock::setFixed leave virtual time on; switching back here keeps later
    // tests, including the real-time ones, on the wall clock.
    void TearDown() override { Clock::useSystem(); }

    // Returns false if pred still fails after kGenerous seconds, so tests can ASSERT on it and
    // stop before checking results that never arrived.
    bool pumpUntil(const std::function<bool()>& pred) { return loop->runUntil(pred, kGenerous); }

    RunLoop* loop = nullptr;
};

// ---- main queue and run loop ----------------------------------------------------------------

TEST_F(DispatchTest, MainQueueRunsBlocksInOrderOnTheMainThread) {
    // The test body runs on the main thread, and the main queue counts as current there even
    // outside any block.
    EXPECT_TRUE(isMainThread());
    EXPECT_TRUE(DispatchQueue::main()->isCurrent());
    Recorder order;
    std::atomic<bool> offMain{false};
    // A hundred blocks queued from the main thread, each checking which thread it runs on.
    for (int i = 0; i < 100; ++i)
        DispatchQueue::main()->async([&, i] {
            if (!isMainThread())
                offMain = true;
            order.add(i);
        });
    EXPECT_TRUE(order.values().empty()); // nothing runs until the loop is pumped
    // ASSERT so that a timeout stops the test before the order comparison below.
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 100; }));
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i)
        expected[i] = i;
    // Exactly 0 to 99: the main queue keeps FIFO order for blocks queued from one thread.
    EXPECT_EQ(order.values(), expected);
    EXPECT_FALSE(offMain.load());
}

TEST_F(DispatchTest, BlocksFromAnotherThreadKeepTheirOrder) {
    Recorder order;
    // The posting happens on a worker, where neither isMainThread nor the main queue's isCurrent
    // holds.
    DispatchQueue::global()->async([&] {
        EXPECT_FALSE(isMainThread());
        EXPECT_FALSE(DispatchQueue::main()->isCurrent());
        for (int i = 0; i < 50; ++i)
            DispatchQueue::main()->async([&, i] { order.add(i); });
    });
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 50; }));
    auto values = order.values();
    // Sorted is enough: the fifty blocks are queued one after another by a single worker block, so
    // they must arrive in that order.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
}

TEST_F(DispatchTest, DrainRunsOnlyWhatIsReady) {
    int ran = 0;
    // The first block queues a second while the loop is draining.
    DispatchQueue::main()->async([&] {
        ++ran;
        DispatchQueue::main()->async([&] { ++ran; });
    });
    // drain() runs only what was queued when it began, so the block queued during it waits for the
    // next drain.
    loop->drain();
    EXPECT_EQ(ran, 1);
    loop->drain();
    EXPECT_EQ(ran, 2);
}

TEST_F(DispatchTest, RunUntilStopsAsSoonAsThePredicateHolds) {
    int ran = 0;
    for (int i = 0; i < 3; ++i)
        DispatchQueue::main()->async([&] { ++ran; });
    // Uses runUntil's default timeout; the predicate is checked between blocks, so the loop stops
    // after the first of the three.
    EXPECT_TRUE(loop->runUntil([&] { return ran == 1; }));
    EXPECT_EQ(ran, 1);
    // The two remaining blocks are still queued and run here.
    EXPECT_TRUE(pumpUntil([&] { return ran == 3; }));
}

TEST_F(DispatchTest, RunUntilTimesOut) {
    auto start = std::chrono::steady_clock::now();
    // A predicate that never holds: runUntil gives up and returns false only after the full 0.05
    // seconds, which the elapsed-time check confirms.
    EXPECT_FALSE(loop->runUntil([] { return false; }, 0.05));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST_F(DispatchTest, RunUntilSeesStateChangedByOtherThreads) {
    std::atomic<bool> flag{false};
    DispatchQueue::global()->async([&] { flag = true; }); // posts nothing to main
    // Nothing reaches the main queue, so runUntil has to evaluate the predicate again even though
    // no block ever arrives.
    EXPECT_TRUE(pumpUntil([&] { return flag.load(); }));
}

TEST_F(DispatchTest, RunReturnsAfterStop) {
    Recorder order;
    // Block 1 is queued directly; block 2 comes later from a worker and calls stop() after
    // recording.
    DispatchQueue::main()->async([&] { order.add(1); });
    DispatchQueue::global()->async([&] {
        DispatchQueue::main()->async([&] {
            order.add(2);
            RunLoop::main().stop();
        });
    });
    // run() takes no predicate and returns only after a block calls stop().
    loop->run();
    EXPECT_EQ(order.values(), (std::vector<int>{1, 2}));
}

TEST_F(DispatchTest, SyncToMainFromWorkerWhileTestPumps) {
    std::atomic<bool> done{false};
    std::atomic<bool> ranOnMain{false};
    int value = 0;
    DispatchQueue::global()->async([&] {
        // The worker waits inside sync until the main thread, pumping below, runs the block;
        // without the pump the worker would never return.
        DispatchQueue::main()->sync([&] {
            ranOnMain = isMainThread();
            value = 42;
        });
        EXPECT_EQ(value, 42); // sync returns only after the block ran
        done = true;
    });
    // done is set only after sync has returned on the worker, so reaching it proves the whole
    // round trip.
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    EXPECT_TRUE(ranOnMain.load());
}

TEST_F(DispatchTest, SyncToMainFromMainRunsInline) {
    int value = 0;
    // sync to main from the main thread runs the block at once; queuing it would wait on the very
    // thread doing the waiting.
    DispatchQueue::main()->sync([&] { value = 1; });
    EXPECT_EQ(value, 1);
    // Also from inside a main-queue block.
    DispatchQueue::main()->async([&] { DispatchQueue::main()->sync([&] { value = 2; }); });
    // The inner sync runs inside a main-queue block, so it too must run inline for value to reach
    // 2.
    ASSERT_TRUE(pumpUntil([&] { return value == 2; }));
}

TEST_F(DispatchTest, SyncRethrowsTheBlocksException) {
    auto serial = DispatchQueue::makeSerial("throws");
    // sync passes the block's exception through to its caller.
    EXPECT_THROW(serial->sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    int value = 0;
    serial->sync([&] { value = 1; }); // the queue still works
    EXPECT_EQ(value, 1);
}

// ---- global queue ---------------------------------------------------------------------------

TEST_F(DispatchTest, GlobalPoolGrowsWhileTasksBlock) {
    // Every task waits until all twenty have started: only a pool that adds a worker for
    // each blocked task gets there.
    constexpr int kTasks = 20;
    // started counts tasks that reached the wait; finished counts those let through.
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    Semaphore release;
    for (int i = 0; i < kTasks; ++i) {
        DispatchQueue::global()->async([&] {
            EXPECT_TRUE(DispatchQueue::global()->isCurrent());
            // The twentieth task to start signals twenty times, one release for every task
            // including itself; with fewer workers than tasks, all would block before anyone
            // signals.
            if (++started == kTasks)
                for (int j = 0; j < kTasks; ++j)
                    release.signal();
            release.wait();
            ++finished;
        });
    }
    // Nothing is queued on main; pumpUntil serves only as a bounded wait.
    ASSERT_TRUE(pumpUntil([&] { return finished.load() == kTasks; }));
}

TEST_F(DispatchTest, GlobalSyncRunsOnTheCallersThread) {
    auto caller = std::this_thread::get_id();
    std::thread::id ranOn;
    bool current = false;
    // sync on the global queue runs the block on the calling thread, and the global queue counts
    // as current only while the block runs.
    DispatchQueue::global()->sync([&] {
        ranOn = std::this_thread::get_id();
        current = DispatchQueue::global()->isCurrent();
    });
    EXPECT_EQ(ranOn, caller);
    EXPECT_TRUE(current);
    // Once sync has returned, the calling thread no longer counts as being on the global queue.
    EXPECT_FALSE(DispatchQueue::global()->isCurrent());
}

// ---- serial queues --------------------------------------------------------------------------

TEST_F(DispatchTest, SerialQueueRunsOneAtATimeInOrder) {
    auto serial = DispatchQueue::makeSerial("test.serial");
    // label() returns the name given to makeSerial.
    EXPECT_EQ(serial->label(), "test.serial");
    EXPECT_FALSE(serial->isCurrent());
    Recorder order;
    std::atomic<int> inFlight{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> notCurrent{false};
    for (int i = 0; i < 200; ++i) {
        serial->async([&, i] {
            // inFlight counts blocks running at the same moment; more than one would mean two
            // blocks of the serial queue overlapped.
            if (++inFlight > 1)
                overlapped = true;
            // Inside its own blocks the serial queue must report itself current.
            if (!serial->isCurrent())
                notCurrent = true;
            order.add(i);
            --inFlight;
        });
    }
    serial->sync([] {}); // FIFO: everything before it has run
    auto values = order.values();
    ASSERT_EQ(values.size(), 200u);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_FALSE(overlapped.load());
    EXPECT_FALSE(notCurrent.load());
}

TEST_F(DispatchTest, SerialSyncFromItsOwnThreadRunsInline) {
    auto serial = DispatchQueue::makeSerial("test.inline");
    Recorder order;
    Semaphore done;
    serial->async([&] {
        order.add(1);
        // sync from the queue's own thread runs inline; queuing it would leave it behind the very
        // block that is waiting for it.
        serial->sync([&] { order.add(2); });
        order.add(3);
        done.signal();
    });
    // The test thread waits on a semaphore rather than the main loop, since none of this work
    // touches main.
    ASSERT_TRUE(done.waitFor(kGenerous));
    EXPECT_EQ(order.values(), (std::vector<int>{1, 2, 3}));
}

TEST_F(DispatchTest, SerialHopsThroughMainAndBack) {
    // serial -> sync main -> sync serial would deadlock; serial -> sync main -> async serial
    // is the supported shape and must complete while the test pumps.
    auto serial = DispatchQueue::makeSerial("test.hop");
    std::atomic<int> step{0};
    serial->async([&] {
        // The serial block waits in sync until the pumping main thread runs the inner block.
        DispatchQueue::main()->sync([&] {
            step = 1;
            // The inner block only queues to serial, so it returns, the outer serial block
            // finishes, and this block then runs on the freed serial queue.
            serial->async([&] { step = 2; });
        });
    });
    EXPECT_TRUE(pumpUntil([&] { return step.load() == 2; }));
}

TEST_F(DispatchTest, DroppedSerialQueueFinishesQueuedWork) {
    Semaphore gate;
    Semaphore finished;
    std::weak_ptr<DispatchQueue> weak;
    {
        auto serial = DispatchQueue::makeSerial("test.dropped");
        weak = serial;
        // gate holds the serial queue's thread in this first block until the local reference has
        // been dropped.
        serial->async([&] { gate.wait(); });
        serial->async([&] { finished.signal(); });
        // A block holding the last reference: the queue dies on its own thread.
        serial->async([&, serial] { finished.signal(); });
    }
    // Released only after the scope has closed, so the two later blocks run while the queue is
    // owned only by the third block's capture.
    gate.signal();
    // Two waits, one for the signal of each later block.
    EXPECT_TRUE(finished.waitFor(kGenerous));
    EXPECT_TRUE(finished.waitFor(kGenerous));
    // The block (and its reference) is freed right after it ran.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls up to a deadline, because the last block and its reference are freed on the queue's
    // thread after it has signalled.
    while (!weak.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(weak.expired());
}

// ---- activities -------------------------------------------------------------------------------

// A block joins the activity current where it is queued, on any queue, and what it queues in
// turn joins too; later work, timers and what is queued outside run outside it. The activity
// counts its blocks until they have run.
TEST_F(DispatchTest, WorkJoinsTheActivityCurrentWhereItIsQueued) {
    // The 0.5 lies between the 0.05 and 0.6 delays below, and only the shorter of those two
    // delayed blocks is expected to join.
    auto activity = std::make_shared<Activity>(0.5);
    // Maps each label to whether an activity was current where that block ran; blocks write it
    // from several threads, so it carries its own mutex.
    struct Seen {
        std::mutex m;
        std::map<std::string, bool> joined;
    } seen;
    // Records a label together with whether Activity::current() is set on the thread running the
    // block.
    auto note = [&seen](const std::string& what) {
        std::lock_guard<std::mutex> lk(seen.m);
        seen.joined[what] = Activity::current() != nullptr;
    };
    Semaphore release;
    auto serial = DispatchQueue::makeSerial("test.activity");
    {
        // While scope lives, activity is current on this thread, so the blocks queued inside it
        // join.
        Activity::Scope scope(activity);
        serial->async([&] {
            // release holds the serial block so that outstanding() can be read before any joined
            // work has run.
            release.wait();
            note("serial");
            // Queued from inside a joined block, so this and the main block it queues join as
            // well.
            DispatchQueue::global()->async([&] {
                note("global");
                DispatchQueue::main()->async([&] { note("main"); });
            });
        });
        DispatchQueue::main()->after(0.05, [&] { note("soon"); });
        DispatchQueue::main()->after(0.6, [&] { note("later"); });
        // The scheduled timer is expected to fire outside the activity even though it is created
        // inside the scope.
        Timer::scheduledTimer(0.01, false, [&](Timer&) { note("timer"); });
    }
    // Queued after the scope has closed, so it runs outside the activity.
    DispatchQueue::global()->async([&] { note("outside"); });
    EXPECT_EQ(Activity::current(), nullptr);
    EXPECT_GE(activity->outstanding(), 2) << "the serial block and the short wait, neither run yet";
    release.signal();
    // The count falls to zero only after the joined serial, global and main blocks and the short
    // after() have run.
    EXPECT_TRUE(pumpUntil([&] { return activity->outstanding() == 0; }));
    // Seven labels in all, including the 0.6-second one, which needs that much real time to pass.
    EXPECT_TRUE(pumpUntil([&] {
        std::lock_guard<std::mutex> lk(seen.m);
        return seen.joined.size() == 7;
    }));
    std::lock_guard<std::mutex> lk(seen.m);
    EXPECT_EQ(seen.joined, (std::map<std::string, bool>{{"serial", true}, {"global", true}, {"main", true},
                                                        {"soon", true}, {"later", false}, {"timer", false},
                                                        {"outside", false}}));
}

// ---- after() and timers under the Clock -------------------------------------------------------

TEST_F(DispatchTest, AfterFollowsVirtualTimeInDeadlineOrder) {
    // From here time moves only through Clock::advance.
    Clock::setFixed(kFixed);
    Recorder order;
    // Queued with delays 3, 1, 2; they must come out by deadline, not in queuing order.
    DispatchQueue::main()->after(3, [&] { order.add(3); });
    DispatchQueue::main()->after(1, [&] { order.add(1); });
    DispatchQueue::main()->after(2, [&] { order.add(2); });

    // At 0.5 seconds none of the three is due.
    Clock::advance(0.5);
    loop->drain();
    EXPECT_TRUE(order.values().empty());

    // Reaching exactly one second makes the first block due: a deadline equal to the current time
    // counts as reached.
    Clock::advance(0.5);
    loop->drain(); // due work reaches the queue before advance() returns
    EXPECT_EQ(order.values(), (std::vector<int>{1}));

    // One large jump makes both remaining blocks due, and they still run in deadline order.
    Clock::advance(10);
    loop->drain();
    EXPECT_EQ(order.values(), (std::vector<int>{1, 2, 3}));
}

// Small steps that add up to a delay must reach it, however the sum rounds at this magnitude.
TEST_F(DispatchTest, SmallVirtualStepsReachTheirDeadline) {
    struct Case {
        double step;
        int steps;
    };
    // Each case adds the step to a date near 1.7e9 seconds, where every addition rounds, so the
    // time reached after all steps may sit slightly off fixed + delay.
    for (const Case& c : {Case{0.1, 10}, Case{0.3, 10}, Case{0.01, 100}, Case{0.001, 1000}}) {
        // Every case starts again from the same fixed date.
        Clock::setFixed(kFixed);
        const double delay = c.step * c.steps;
        bool afterRan = false, timerFired = false;
        int ticks = 0;
        // The delayed block, the one-shot timer and the repeating ticker all measure from the same
        // start.
        DispatchQueue::main()->after(delay, [&] { afterRan = true; });
        auto timer = Timer::scheduledTimer(delay, false, [&](Timer&) { timerFired = true; });
        auto ticker = Timer::scheduledTimer(c.step, true, [&](Timer&) { ++ticks; });
        for (int i = 1; i <= c.steps; ++i) {
            Clock::advance(c.step);
            loop->drain();
            // The ticker must fire exactly once per step, neither skipping nor doubling because of
            // rounding.
            EXPECT_EQ(ticks, i) << "a tick every step of " << c.step;
        }
        EXPECT_TRUE(afterRan) << c.steps << " steps of " << c.step;
        EXPECT_TRUE(timerFired) << c.steps << " steps of " << c.step;
        timer->invalidate();
        ticker->invalidate();
        Clock::advance(delay); // whatever did not fire leaves now, not in the next case
        loop->drain();
    }
}

TEST_F(DispatchTest, AfterOnWorkerQueuesUnderVirtualTime) {
    Clock::setFixed(kFixed);
    Semaphore ran;
    std::atomic<bool> onSerial{false};
    auto serial = DispatchQueue::makeSerial("test.after");
    // Delayed work on a serial queue must run on that queue.
    serial->after(5, [&] {
        onSerial = serial->isCurrent();
        ran.signal();
    });
    std::atomic<bool> globalRan{false};
    DispatchQueue::global()->after(5, [&] {
        globalRan = true;
        ran.signal();
    });
    Clock::advance(4.9);
    // Just short of five seconds; waiting 0.05 real seconds shows that neither block ran early.
    EXPECT_FALSE(ran.waitFor(0.05));
    Clock::advance(0.1);
    // Two signals are expected, one from each queue.
    EXPECT_TRUE(ran.waitFor(kGenerous));
    EXPECT_TRUE(ran.waitFor(kGenerous));
    EXPECT_TRUE(onSerial.load());
    EXPECT_TRUE(globalRan.load());
}

TEST_F(DispatchTest, AfterKeepsItsQueueAlive) {
    Clock::setFixed(kFixed);
    Semaphore ran;
    // The queue returned by makeSerial is a temporary, so only the pending after() block keeps it
    // alive until it fires.
    DispatchQueue::makeSerial("test.after.alive")->after(1, [&] { ran.signal(); });
    Clock::advance(1);
    EXPECT_TRUE(ran.waitFor(kGenerous));
}

TEST_F(DispatchTest, AfterInRealTime) {
    bool ran = false;
    DispatchQueue::main()->after(0.02, [&] { ran = true; });
    DispatchQueue::main()->after(0, [&] {}); // no delay: plain async
    // Real time: the loop must wake by itself once the 0.02 seconds have passed.
    EXPECT_TRUE(pumpUntil([&] { return ran; }));
}

TEST_F(DispatchTest, RepeatingTimerTicksWithVirtualTime) {
    Clock::setFixed(kFixed);
    int ticks = 0;
    // The block receives its own timer, which is still valid while a repeating timer fires.
    auto timer = Timer::scheduledTimer(1.0, true, [&](Timer& t) {
        EXPECT_TRUE(isMainThread());
        EXPECT_TRUE(t.isValid());
        ++ticks;
    });
    EXPECT_EQ(timer->interval(), 1.0);

    struct Step {
        double advance;
        int ticks;
    };
    // Each row advances the clock, drains, and gives the running total: 0.99 then 0.01 lands
    // exactly on the two-second tick, and the jump from 2 to 5 seconds fires three ticks in one
    // drain.
    const Step steps[] = {
        {0.5, 0}, {0.5, 1}, {0.99, 1}, {0.01, 2}, {3.0, 5}, // a jump makes up each tick it passed
        {0.0, 5},
    };
    for (const Step& s : steps) {
        Clock::advance(s.advance);
        loop->drain();
        EXPECT_EQ(ticks, s.ticks) << "after advancing " << s.advance;
    }

    // After invalidate no further tick fires, however far time moves.
    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
    Clock::advance(5);
    loop->drain();
    EXPECT_EQ(ticks, 5);
}

TEST_F(DispatchTest, OneShotTimerFiresOnceAndBecomesInvalid) {
    Clock::setFixed(kFixed);
    int fired = 0;
    auto timer = Timer::scheduledTimer(2.0, false, [&](Timer&) { ++fired; });
    Clock::advance(1.9);
    loop->drain();
    EXPECT_EQ(fired, 0);
    // Still valid before it has fired; a one-shot becomes invalid once it has fired.
    EXPECT_TRUE(timer->isValid());
    Clock::advance(0.1);
    loop->drain();
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());
    Clock::advance(10);
    loop->drain();
    // A fired one-shot does not fire again later.
    EXPECT_EQ(fired, 1);
}

TEST_F(DispatchTest, InvalidatedTimerNeverFiresAndReleasesItsBlock) {
    Clock::setFixed(kFixed);
    auto owner = std::make_shared<int>(7);
    std::weak_ptr<int> weakOwner = owner;
    int fired = 0;
    // Both blocks capture owner, so the int lives as long as either timer holds its block.
    auto oneShot = Timer::scheduledTimer(1.0, false, [&, owner](Timer&) { ++fired; });
    auto repeating = Timer::scheduledTimer(1.0, true, [&, owner](Timer&) { ++fired; });
    // From here only the two captures keep the int alive.
    owner.reset();
    oneShot->invalidate();
    repeating->invalidate();
    Clock::advance(5);
    loop->drain();
    EXPECT_EQ(fired, 0);
    // The loop let go of the blocks, so whatever they captured is freed even though the
    // timers themselves are still referenced here.
    EXPECT_TRUE(weakOwner.expired());
}

TEST_F(DispatchTest, TimerMayInvalidateItselfWhileFiring) {
    Clock::setFixed(kFixed);
    int ticks = 0;
    auto owner = std::make_shared<int>(1);
    std::weak_ptr<int> weakOwner = owner;
    // The returned timer is discarded; nothing in the test holds it, yet it keeps ticking until it
    // invalidates itself.
    Timer::scheduledTimer(1.0, true, [&, owner](Timer& t) {
        if (++ticks == 3)
            t.invalidate();
        EXPECT_EQ(*owner, 1); // captures stay alive for the whole call
    });
    owner.reset();
    // Ten seconds of ticks are due in one drain, but the block stops them at the third.
    Clock::advance(10);
    loop->drain();
    EXPECT_EQ(ticks, 3);
    // Invalidating from inside the block releases it once the call has finished.
    EXPECT_TRUE(weakOwner.expired());
}

TEST_F(DispatchTest, TimersFireInDeadlineOrder) {
    Clock::setFixed(kFixed);
    Recorder order;
    // Only this repeating timer is kept, so that it can be invalidated at the end.
    auto r = Timer::scheduledTimer(2.0, true, [&](Timer&) { order.add(2); });
    Timer::scheduledTimer(3.0, false, [&](Timer&) { order.add(3); });
    Timer::scheduledTimer(1.0, false, [&](Timer&) { order.add(1); });
    Clock::advance(4);
    loop->drain();
    // Deadlines 1, 2, 3 and 4 seconds: the one-shot at 1, the repeating timer at 2, the one-shot
    // at 3, and the repeating timer again at 4.
    EXPECT_EQ(order.values(), (std::vector<int>{1, 2, 3, 2}));
    r->invalidate();
}

TEST_F(DispatchTest, AdvanceFromAnotherThreadWakesThePumpingLoop) {
    Clock::setFixed(kFixed);
    int ticks = 0;
    auto timer = Timer::scheduledTimer(1.0, true, [&](Timer&) { ++ticks; });
    // The advance happens on a worker while main sits in runUntil; the loop has to notice the due
    // timer without any block being posted to it.
    DispatchQueue::global()->async([] { Clock::advance(1); });
    EXPECT_TRUE(pumpUntil([&] { return ticks == 1; }));
    timer->invalidate();
}

TEST_F(DispatchTest, TimerScheduledOffMainFiresOnMain) {
    Clock::setFixed(kFixed);
    std::shared_ptr<Timer> timer;
    std::atomic<bool> firedOnMain{false};
    // sync on the global queue runs this on the calling thread with the global queue current, and
    // the timer must still fire on main.
    DispatchQueue::global()->sync([&] {
        timer = Timer::scheduledTimer(1.0, false, [&](Timer&) { firedOnMain = isMainThread(); });
    });
    Clock::advance(1);
    EXPECT_TRUE(pumpUntil([&] { return firedOnMain.load(); }));
}

TEST_F(DispatchTest, TimerInRealTime) {
    int ticks = 0;
    // Real time: three ticks of 0.01 seconds must come well within the pump's limit.
    auto timer = Timer::scheduledTimer(0.01, true, [&](Timer&) { ++ticks; });
    EXPECT_TRUE(pumpUntil([&] { return ticks >= 3; }));
    timer->invalidate();
}

TEST_F(DispatchTest, SleepForOnAWorkerWakesOnAdvance) {
    Clock::setFixed(kFixed);
    std::atomic<int> polls{0};
    std::atomic<bool> done{false};
    // The engine's shape: sleep one second, test again.
    DispatchQueue::global()->async([&] {
        // Each sleepFor(1) waits for one virtual second; the worker sleeps three times.
        while (polls.load() < 3) {
            sleepFor(1);
            ++polls;
        }
        done = true;
    });
    // Each round advances one second and pumps briefly; an advance that comes while the worker is
    // not yet sleeping may not wake it, so many rounds are allowed.
    for (int i = 0; i < 2000 && !done.load(); ++i) {
        Clock::advance(1);
        loop->runUntil([&] { return done.load(); }, 0.005);
    }
    EXPECT_TRUE(done.load());
}

// ---- semaphores -----------------------------------------------------------------------------

TEST_F(DispatchTest, SemaphoreWaitForTimesOut) {
    Semaphore s;
    auto start = std::chrono::steady_clock::now();
    // With no signal, waitFor returns false only after the full wait; with 0 it checks once and
    // returns at once.
    EXPECT_FALSE(s.waitFor(0.05));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_FALSE(s.waitFor(0));
}

TEST_F(DispatchTest, SemaphoreCountsSignals) {
    // Starts with a count of one, which the first wait consumes.
    Semaphore s(1);
    s.wait(); // initial value
    s.signal();
    s.signal();
    // Two signals allow exactly two immediate waits; the third finds a count of zero.
    EXPECT_TRUE(s.waitFor(0));
    EXPECT_TRUE(s.waitFor(0));
    EXPECT_FALSE(s.waitFor(0));
}

TEST_F(DispatchTest, SemaphoreWakesWaiterOnAnotherThread) {
    // The waiter owns the semaphore and destroys it as soon as it wakes.
    for (int i = 0; i < 50; ++i) {
        // A fresh semaphore each round; the worker gets only the raw pointer, and the unique_ptr
        // frees the semaphore at the end of the round, as soon as waitFor has returned.
        auto s = std::make_unique<Semaphore>();
        Semaphore* raw = s.get();
        DispatchQueue::global()->async([raw] { raw->signal(); });
        EXPECT_TRUE(s->waitFor(kGenerous));
    }
}

} // namespace
} // namespace platform
