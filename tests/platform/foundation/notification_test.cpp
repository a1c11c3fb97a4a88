/*
 * Tests NotificationCenter in four areas: how an observer is matched by name and sender, where its
 * block runs, the order observers run in, and what removal does before, during and after delivery.
 * An observer registered with no queue runs synchronously inside post. With a queue, post only
 * enqueues, and the block runs later on that queue. Most tests use the fixture's own centre, so
 * observers never carry over between tests.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Upper bound passed to runUntil and waitFor; it only limits how long a failing test waits.
constexpr double kGenerous = 20.0;

class NotificationTest : public ::testing::Test {
protected:
    // Draining first keeps main-queue deliveries left by an earlier test from running during this
    // one.
    void SetUp() override { RunLoop::main().drain(); }

    NotificationCenter center; // a fresh centre per test; the default one is shared
};

TEST_F(NotificationTest, DefaultCenterIsOneObject) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

// Each row uses a fresh centre, so earlier rows' observers cannot count. An empty observed name
// matches any name. A null observed object matches any sender, including null, while a non-null
// one requires that exact pointer. For example, observing N from objectA and posting N with
// nullptr delivers nothing.
TEST_F(NotificationTest, MatchesByNameAndObject) {
    int objectA = 0, objectB = 0;
    struct Case {
        const char* observedName;
        const void* observedObject;
        const char* postedName;
        const void* postedObject;
        bool delivered;
    };
    const Case cases[] = {
        {"N", nullptr, "N", nullptr, true},    // same name
        {"N", nullptr, "M", nullptr, false},   // other name
        {"N", nullptr, "N", &objectA, true},   // no object given: any sender
        {"N", &objectA, "N", &objectA, true},  // that sender
        {"N", &objectA, "N", &objectB, false}, // another sender
        {"N", &objectA, "N", nullptr, false},  // no sender
        {"", nullptr, "anything", &objectB, true}, // empty name: every notification
        {"", &objectA, "anything", &objectB, false},
    };
    for (const Case& c : cases) {
        NotificationCenter nc;
        int calls = 0;
        nc.addObserver(c.observedName, c.observedObject, nullptr, [&](const Notification&) { ++calls; });
        nc.post(c.postedName, c.postedObject);
        EXPECT_EQ(calls, c.delivered ? 1 : 0) << "observing '" << c.observedName << "', posting '" << c.postedName << "'";
    }
}

// The poster's id is taken before join, because a joined std::thread reports a default id. The
// block must record that same id, showing it ran inside post on the posting thread. userInfo
// arrives as it was posted.
TEST_F(NotificationTest, WithoutQueueRunsSynchronouslyOnThePostingThread) {
    int sender = 0;
    std::vector<std::string> seen;
    std::thread::id ranOn;
    center.addObserver("Changed", nullptr, nullptr, [&](const Notification& n) {
        ranOn = std::this_thread::get_id();
        seen.push_back(n.name);
        EXPECT_EQ(n.object, &sender);
        ASSERT_EQ(n.userInfo.count("count"), 1u);
        EXPECT_EQ(n.userInfo.at("count"), Value(3));
    });
    std::thread poster([&] { center.post("Changed", &sender, Dictionary{{"count", Value(3)}}); });
    auto posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(seen, std::vector<std::string>{"Changed"});
    EXPECT_EQ(ranOn, posterId);
}

TEST_F(NotificationTest, ObserversRunInRegistrationOrder) {
    std::vector<int> order;
    for (int i = 0; i < 5; ++i)
        center.addObserver("N", nullptr, nullptr, [&, i](const Notification&) { order.push_back(i); });
    center.post("N");
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// The first post, made on the main thread, must not call the block before returning. The second
// comes from a global queue. runUntil pumps the main loop until both have arrived or the bound
// passes, and the block must have found itself on the main thread.
TEST_F(NotificationTest, WithMainQueueDeliversOnMainWhenPumped) {
    std::atomic<int> calls{0};
    std::atomic<bool> onMain{false};
    center.addObserver("N", nullptr, DispatchQueue::main(), [&](const Notification& n) {
        onMain = isMainThread();
        EXPECT_EQ(n.userInfo.at("k"), Value("v"));
        ++calls;
    });
    center.post("N", nullptr, {{"k", Value("v")}});
    EXPECT_EQ(calls.load(), 0); // asynchronous even when posted on the main thread
    DispatchQueue::global()->async([this] { center.post("N", nullptr, {{"k", Value("v")}}); });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return calls.load() == 2; }, kGenerous));
    EXPECT_TRUE(onMain.load());
}

// The block records whether the serial queue is current while it runs, then signals the semaphore
// the test thread waits on.
TEST_F(NotificationTest, WithSerialQueueDeliversOnThatQueue) {
    auto serial = DispatchQueue::makeSerial("test.notes");
    Semaphore delivered;
    std::atomic<bool> onQueue{false};
    center.addObserver("N", nullptr, serial, [&](const Notification&) {
        onQueue = serial->isCurrent();
        delivered.signal();
    });
    center.post("N");
    ASSERT_TRUE(delivered.waitFor(kGenerous));
    EXPECT_TRUE(onQueue.load());
}

// After removal a post reaches no one, so calls stays at the single delivery made before it.
TEST_F(NotificationTest, RemovedObserverGetsNothingMore) {
    int calls = 0;
    auto token = center.addObserver("N", nullptr, nullptr, [&](const Notification&) { ++calls; });
    center.post("N");
    center.removeObserver(token);
    center.post("N");
    EXPECT_EQ(calls, 1);
    center.removeObserver(token);   // twice is harmless
    center.removeObserver(nullptr); // so is nothing
}

// The delivery is already on the main queue but not yet run when the token is removed. Draining
// afterwards must not run the block, so removal also cancels queued work for that observer.
TEST_F(NotificationTest, RemovalCancelsDeliveryStillQueued) {
    int calls = 0;
    auto token = center.addObserver("N", nullptr, DispatchQueue::main(), [&](const Notification&) { ++calls; });
    center.post("N");
    center.removeObserver(token);
    RunLoop::main().drain();
    EXPECT_EQ(calls, 0);
}

// Traced through the first post: "first" removes "second" before it is reached, so "second" does
// not run. "self" removes itself and adds a new observer, which does not join the post already
// under way. On the next post, "first" runs (its removal of "second" now finds nothing), "second"
// and "self" are gone, and the added observer runs.
TEST_F(NotificationTest, RemovalDuringDelivery) {
    std::vector<std::string> calls;
    NotificationCenter::ObserverToken second;
    NotificationCenter::ObserverToken self;
    center.addObserver("N", nullptr, nullptr, [&](const Notification&) {
        calls.push_back("first");
        center.removeObserver(second); // a later observer of the same post
    });
    second = center.addObserver("N", nullptr, nullptr, [&](const Notification&) { calls.push_back("second"); });
    self = center.addObserver("N", nullptr, nullptr, [&](const Notification&) {
        calls.push_back("self");
        center.removeObserver(self); // removes itself while running
        center.addObserver("N", nullptr, nullptr, [&](const Notification&) { calls.push_back("added"); });
    });
    center.post("N");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "self"}));
    calls.clear();
    center.post("N");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));
}

// The centre is destroyed while its delivery waits on the main queue. Draining afterwards must not
// run the block.
TEST_F(NotificationTest, DestroyedCenterDropsQueuedDeliveries) {
    int calls = 0;
    {
        NotificationCenter local;
        local.addObserver("N", nullptr, DispatchQueue::main(), [&](const Notification&) { ++calls; });
        local.post("N");
    }
    RunLoop::main().drain();
    EXPECT_EQ(calls, 0);
}

// Four threads post without pause while the test thread adds and at once removes 200 observers,
// alternating between no queue and a serial queue.
TEST_F(NotificationTest, ConcurrentPostsAndRemovals) {
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i)
        posters.emplace_back([&] {
            while (!stop.load())
                center.post("N");
        });
    auto serial = DispatchQueue::makeSerial("test.notes.stress");
    for (int i = 0; i < 200; ++i) {
        auto token = center.addObserver("N", nullptr, i % 2 ? serial : nullptr,
                                        [&](const Notification&) { ++calls; });
        center.removeObserver(token);
    }
    stop = true;
    for (auto& t : posters)
        t.join();
    // sync on the serial queue waits out deliveries already queued there. The extra post
    // afterwards must change nothing, showing that every observer was removed.
    serial->sync([] {});
    int settled = calls.load();
    center.post("N");
    serial->sync([] {});
    EXPECT_EQ(calls.load(), settled); // no observer left
}

} // namespace
} // namespace platform
