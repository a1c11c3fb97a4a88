// Group commit, a process killed in the middle of a batch, and files the store must refuse.
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/health/HealthStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include "tests/TemporaryFolder.h"

using namespace platform;
using namespace platform::health;

namespace {

constexpr double kWait = 30.0; // generous upper bound for store work
constexpr double kDay = 86400;
// Set in the environment of the child that the crash test starts and kills.
constexpr const char* kCrashChildEnv = "DERAZIDIRO_HEALTH_CRASH_CHILD";

Date at(double seconds) { return Date::fromTimeIntervalSince1970(seconds); }
ObjectType steps() { return ObjectType::quantityType(HKQuantityTypeIdentifierStepCount); }
ObjectType water() { return ObjectType::quantityType(HKQuantityTypeIdentifierDietaryWater); }

HealthObjectRef stepSample(double value, double start, double end) {
    return QuantitySample::make(steps(), Quantity(value, Unit::count()), at(start), at(end));
}

// Blocks until the operation's completion came; true when it succeeded.
bool authorize(HealthStore& store, std::set<ObjectType> types) {
    Semaphore done;
    bool ok = false;
    store.requestAuthorization(std::move(types), {}, [&](bool success, ErrorRef) {
        ok = success;
        done.signal();
    });
    EXPECT_TRUE(done.waitFor(kWait));
    return ok;
}

std::vector<HealthObjectRef> query(HealthStore& store, ObjectType type, ErrorRef* error = nullptr) {
    Semaphore done;
    std::vector<HealthObjectRef> found;
    store.querySamples(std::move(type), std::nullopt, [&](std::vector<HealthObjectRef> s, ErrorRef e) {
        found = std::move(s);
        if (error) *error = e;
        done.signal();
    });
    EXPECT_TRUE(done.waitFor(kWait));
    return found;
}

double valueOf(const HealthObjectRef& o) {
    auto q = std::dynamic_pointer_cast<const QuantitySample>(o);
    return q ? q->quantity().value() : -1;
}

// Lets go of a store once its queue has finished with it, so its file is closed (and the
// whole database written into the main file) when this returns.
void close(std::shared_ptr<HealthStore>& store) {
    store->queue()->sync([] {});
    store.reset();
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class StoreBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing_support::temporaryPattern("health-batch");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        Home::setPath(home_);
        HealthStore::setHealthDataAvailable(true);
        HealthStore::setAuthorizationAnswer(AuthorizationAnswer::Allow);
        store_ = HealthStore::make();
        ASSERT_TRUE(authorize(*store_, {steps()}));
    }
    void TearDown() override {
        Log::setCapture({});
        store_.reset();
        HealthStore::setAuthorizationAnswer(std::nullopt);
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    // Holds the store's queue until release(), so the operations called meanwhile wait together.
    void hold() {
        held_ = std::make_shared<Semaphore>();
        store_->queue()->async([gate = held_] { gate->wait(); });
    }
    void release() { held_->signal(); }

    std::string home_;
    std::shared_ptr<HealthStore> store_;
    std::shared_ptr<Semaphore> held_;
};

} // namespace

TEST_F(StoreBatchTest, AWriteThatFailsInABatchFailsAloneAndItsNeighboursCommit) {
    auto existing = stepSample(1, 0, 10);
    auto oldDay = stepSample(2, kDay, 2 * kDay - 1);
    Semaphore saved;
    store_->saveObjects({existing, oldDay}, [&](bool ok, ErrorRef) {
        EXPECT_TRUE(ok);
        saved.signal();
    });
    ASSERT_TRUE(saved.waitFor(kWait));

    struct Outcome {
        bool ok = false;
        ErrorRef error;
        int calls = 0;
    };
    std::mutex m;
    std::vector<int> order;
    std::map<int, Outcome> outcomes;
    Semaphore done;
    auto record = [&](int which) {
        return [&, which](bool ok, ErrorRef e) {
            std::lock_guard lock(m);
            order.push_back(which);
            auto& o = outcomes[which];
            o.ok = ok;
            o.error = e;
            o.calls++;
            done.signal();
        };
    };

    auto a = stepSample(10, 100, 110);
    auto b = stepSample(20, 200, 210); // saved with an object already in the store: refused whole
    auto c = stepSample(30, kDay, 2 * kDay - 1);
    auto e = stepSample(50, 300, 310);
    hold();
    store_->saveObject(a, record(0));
    store_->saveObjects({b, existing}, record(1));
    store_->replaceObjects({c}, steps(), SamplePredicate::overlapping(at(kDay), at(2 * kDay)),
                           [r = record(2)](bool ok, HealthStore::Operation, ErrorRef err, bool) { r(ok, err); });
    store_->saveObject(QuantitySample::make(water(), Quantity(500, Unit::milliliter()), at(0), at(1)), record(3));
    store_->saveObject(e, record(4));
    release();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(done.waitFor(kWait));

    std::lock_guard lock(m);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (auto& [which, o] : outcomes) EXPECT_EQ(o.calls, 1) << which;
    EXPECT_TRUE(outcomes[0].ok);
    EXPECT_FALSE(outcomes[1].ok);
    EXPECT_EQ(outcomes[1].error->code(), errorcode::kInvalidArgument);
    EXPECT_TRUE(outcomes[2].ok);
    EXPECT_FALSE(outcomes[3].ok);
    EXPECT_EQ(outcomes[3].error->code(), errorcode::kAuthorizationNotDetermined);
    EXPECT_TRUE(outcomes[4].ok);

    std::set<std::string> left;
    for (const auto& s : query(*store_, steps())) left.insert(s->uuid());
    // b's new object went with the rest of its write; the old day gave way to c.
    EXPECT_EQ(left, (std::set<std::string>{existing->uuid(), a->uuid(), c->uuid(), e->uuid()}));
    EXPECT_TRUE(query(*store_, water()).empty());
}

// A batch reads each type's sharing status once; a status changed after it counts for the
// next batch.
TEST_F(StoreBatchTest, AStatusChangedBetweenBatchesCountsForTheNext) {
    auto saveOne = [&](HealthObjectRef object) {
        Semaphore done;
        ErrorRef error;
        bool ok = false;
        store_->saveObject(std::move(object), [&](bool success, ErrorRef e) {
            ok = success;
            error = e;
            done.signal();
        });
        EXPECT_TRUE(done.waitFor(kWait));
        return ok ? 0L : (error ? error->code() : -1L);
    };
    auto someWater = [] { return QuantitySample::make(water(), Quantity(500, Unit::milliliter()), at(0), at(1)); };
    EXPECT_EQ(saveOne(someWater()), errorcode::kAuthorizationNotDetermined);
    store_->setAuthorizationStatus(water(), AuthorizationStatus::SharingAuthorized);
    EXPECT_EQ(saveOne(someWater()), 0L);
    store_->setAuthorizationStatus(steps(), AuthorizationStatus::SharingDenied);
    EXPECT_EQ(saveOne(stepSample(1, 0, 10)), errorcode::kAuthorizationDenied);
}

TEST_F(StoreBatchTest, CompletionsComeOnceEachInCallOrderFromManyThreads) {
    constexpr int kThreads = 4, kEach = 150;
    std::mutex callMutex; // makes "call order" one order across the threads
    int nextCall = 0;
    std::mutex m;
    std::vector<int> completed;
    std::atomic<int> offQueue{0};
    Semaphore allDone;
    auto completion = [&](int call) {
        if (!store_->queue()->isCurrent()) offQueue++;
        std::lock_guard lock(m);
        completed.push_back(call);
        if (completed.size() == static_cast<std::size_t>(kThreads * kEach)) allDone.signal();
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const double day = (t * kEach + i % 20) * kDay;
                std::lock_guard lock(callMutex);
                const int call = nextCall++;
                switch (i % 4) {
                case 0:
                    store_->saveObject(stepSample(i, day, day + 1), [&, call](bool, ErrorRef) { completion(call); });
                    break;
                case 1:
                    store_->replaceObjects({stepSample(i, day, day + kDay - 1)}, steps(),
                                           SamplePredicate::overlapping(at(day), at(day + kDay)),
                                           [&, call](bool, HealthStore::Operation, ErrorRef, bool) { completion(call); });
                    break;
                case 2:
                    store_->deleteObjectsOfType(steps(), SamplePredicate::startingWithin(at(day), at(day + 10)),
                                                [&, call](bool, std::size_t, ErrorRef) { completion(call); });
                    break;
                default:
                    store_->querySamples(steps(), SamplePredicate::overlapping(at(day), at(day + kDay)),
                                         [&, call](std::vector<HealthObjectRef>, ErrorRef) { completion(call); });
                }
            }
        });
    for (auto& th : threads) th.join();
    ASSERT_TRUE(allDone.waitFor(kWait * 2));
    std::lock_guard lock(m);
    ASSERT_EQ(completed.size(), static_cast<std::size_t>(kThreads * kEach));
    for (int i = 0; i < kThreads * kEach; ++i) ASSERT_EQ(completed[i], i);
    EXPECT_EQ(offQueue.load(), 0);
}

TEST_F(StoreBatchTest, AnOverlapFindsLongSamplesAlsoWhenAnotherConnectionSavedThem) {
    auto removeDay = [&](HealthStore& store, double day) {
        Semaphore done;
        std::size_t removed = 0;
        store.deleteObjectsOfType(steps(), SamplePredicate::overlapping(at(day), at(day + kDay)),
                                  [&](bool ok, std::size_t n, ErrorRef) {
                                      EXPECT_TRUE(ok);
                                      removed = n;
                                      done.signal();
                                  });
        EXPECT_TRUE(done.waitFor(kWait));
        return removed;
    };
    // Short samples only: the store learns that no sample of the type is long.
    Semaphore saved;
    store_->saveObjects({stepSample(1, 0, 60), stepSample(2, 100 * kDay, 100 * kDay + 60)}, [&](bool ok, ErrorRef) {
        EXPECT_TRUE(ok);
        saved.signal();
    });
    ASSERT_TRUE(saved.waitFor(kWait));
    EXPECT_EQ(removeDay(*store_, 0), 1u);

    // The same app through a second connection (a second process): thirty days long.
    auto second = HealthStore::make(store_->path(), HealthStore::thisApp());
    second->saveObject(stepSample(3, 50 * kDay, 80 * kDay), [&](bool ok, ErrorRef) {
        EXPECT_TRUE(ok);
        saved.signal();
    });
    ASSERT_TRUE(saved.waitFor(kWait));
    EXPECT_EQ(removeDay(*store_, 70 * kDay), 1u);

    // And through this one: a span longer than any before is found at once.
    store_->saveObject(stepSample(4, 200 * kDay, 260 * kDay), [&](bool ok, ErrorRef) {
        EXPECT_TRUE(ok);
        saved.signal();
    });
    ASSERT_TRUE(saved.waitFor(kWait));
    EXPECT_EQ(removeDay(*store_, 259 * kDay), 1u);
    EXPECT_EQ(query(*store_, steps()).size(), 1u);
}

// ---- a writer killed in the middle of a batch ----

namespace {

constexpr int kCrashDays = 300;

// The child: replaces every day's sample by the round's number, round after round, each
// round's writes queued together; prints "started r" once they are queued and "done r" once
// all of them completed.
[[noreturn]] void writeRoundsForever(const std::string& path) {
    auto store = HealthStore::make(path, HealthStore::thisApp());
    if (!authorize(*store, {steps()})) std::_Exit(3);
    for (int round = 1;; ++round) {
        auto left = std::make_shared<std::atomic<int>>(kCrashDays);
        Semaphore done;
        for (int d = 0; d < kCrashDays; ++d)
            store->replaceObjects({stepSample(round, d * kDay, (d + 1) * kDay - 1)}, steps(),
                                  SamplePredicate::overlapping(at(d * kDay), at((d + 1) * kDay)),
                                  [&, left](bool ok, HealthStore::Operation, ErrorRef, bool) {
                                      if (!ok) std::_Exit(4);
                                      if (--*left == 0) done.signal();
                                  });
        // Said once the round's writes are queued: the store is committing them now.
        std::printf("started %d\n", round);
        std::fflush(stdout);
        if (!done.waitFor(kWait)) std::_Exit(5);
        std::printf("done %d\n", round);
        std::fflush(stdout);
    }
}

} // namespace

// Not a test of its own: the body of the child that the crash test starts.
TEST(StoreCrashChild, WritesUntilKilled) {
    const char* path = std::getenv(kCrashChildEnv);
    if (!path) GTEST_SKIP() << "runs only as the crash test's child";
    writeRoundsForever(path);
}

TEST_F(StoreBatchTest, AWriterKilledInTheMiddleOfABatchLeavesEachDayOldOrNew) {
    const std::string path = store_->path();
    std::vector<HealthObjectRef> first;
    for (int d = 0; d < kCrashDays; ++d) first.push_back(stepSample(0, d * kDay, (d + 1) * kDay - 1));
    Semaphore saved;
    store_->saveObjects(first, [&](bool ok, ErrorRef) {
        EXPECT_TRUE(ok);
        saved.signal();
    });
    ASSERT_TRUE(saved.waitFor(kWait));
    close(store_);

    // Everything the child needs is made before fork: after it, only exec.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    environment.push_back(std::string(kCrashChildEnv) + "=" + path);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=StoreCrashChild.WritesUntilKilled";
    char* argv[] = {self.data(), filter.data(), nullptr};

    for (int kill = 0; kill < 3; ++kill) {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execve(self.c_str(), argv, envp.data());
            std::_Exit(127);
        }
        ::close(out[1]);
        FILE* lines = ::fdopen(out[0], "r");
        ASSERT_NE(lines, nullptr);
        // Let a round or two commit, then kill the child while the next one is being written.
        int lastDone = 0, started = 0, want = 2 + kill;
        char line[128];
        while (std::fgets(line, sizeof line, lines)) {
            int n = 0;
            if (std::sscanf(line, "done %d", &n) == 1) lastDone = n;
            if (std::sscanf(line, "started %d", &n) == 1) started = n;
            if (started == want) break;
        }
        ASSERT_EQ(started, want) << "the child stopped early";
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // What the child printed before it died tells how far it got.
        while (std::fgets(line, sizeof line, lines)) {
            int n = 0;
            if (std::sscanf(line, "done %d", &n) == 1) lastDone = n;
            if (std::sscanf(line, "started %d", &n) == 1) started = n;
        }
        std::fclose(lines);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

        auto reopened = HealthStore::make(path, HealthStore::thisApp());
        EXPECT_EQ(reopened->openingError(), nullptr);
        std::map<int, std::vector<double>> byDay;
        for (const auto& s : query(*reopened, steps()))
            byDay[static_cast<int>(s->startDate().timeIntervalSince1970() / kDay)].push_back(valueOf(s));
        ASSERT_EQ(byDay.size(), static_cast<std::size_t>(kCrashDays)) << "kill " << kill;
        // The kill came while round `started` was written: a day holds that round's sample or
        // the one before, never both, never none, never a half-done replacement; and a round
        // reported done is on disk.
        for (const auto& [day, values] : byDay) {
            ASSERT_EQ(values.size(), 1u) << "day " << day << " kill " << kill;
            EXPECT_TRUE(values[0] == started || values[0] == started - 1)
                << "day " << day << " holds " << values[0] << ", round " << started;
            EXPECT_GE(values[0], lastDone) << "day " << day;
        }
    }
}

// ---- files the store must refuse ----

TEST_F(StoreBatchTest, AFileThatIsNoSoundDatabaseOrReadOnlyIsRefusedAndLeftAsItWas) {
    // A real store file with enough samples for many pages.
    std::vector<HealthObjectRef> many;
    for (int i = 0; i < 600; ++i) many.push_back(stepSample(i, i * kDay, i * kDay + 60));
    Semaphore saved;
    store_->saveObjects(many, [&](bool ok, ErrorRef) {
        EXPECT_TRUE(ok);
        saved.signal();
    });
    ASSERT_TRUE(saved.waitFor(kWait));
    const std::string sound = store_->path();
    close(store_);
    const std::string good = contents(sound);
    ASSERT_GT(good.size(), 16384u);

    std::mutex m;
    std::vector<std::string> logged;
    Log::setCapture([&](const std::string& line) {
        std::lock_guard lock(m);
        logged.push_back(line);
    });

    struct Case {
        const char* what;
        std::string bytes;
        mode_t mode;
    } cases[] = {
        {"garbage", std::string(8192, '\x5a'), 0644},
        {"truncated to half", good.substr(0, good.size() / 2), 0644},
        {"truncated inside the header", good.substr(0, 60), 0644},
        {"read-only", good, 0444},
    };
    for (const auto& c : cases) {
        const std::string path = home_ + "/broken.sqlite";
        std::filesystem::remove(path);
        {
            std::ofstream f(path, std::ios::binary);
            f << c.bytes;
        }
        ::chmod(path.c_str(), c.mode);
        {
            std::lock_guard lock(m);
            logged.clear();
        }
        {
            auto broken = HealthStore::make(path, HealthStore::thisApp());
            ErrorRef opening = broken->openingError();
            ASSERT_NE(opening, nullptr) << c.what;
            EXPECT_EQ(opening->domain(), kErrorDomain) << c.what;
            EXPECT_EQ(opening->code(), errorcode::kDatabaseInaccessible) << c.what;

            Semaphore done;
            ErrorRef authorizeError, saveError, queryError;
            broken->requestAuthorization({steps()}, {}, [&](bool ok, ErrorRef e) {
                EXPECT_FALSE(ok);
                authorizeError = e;
                done.signal();
            });
            broken->saveObject(stepSample(1, 0, 1), [&](bool ok, ErrorRef e) {
                EXPECT_FALSE(ok);
                saveError = e;
                done.signal();
            });
            ASSERT_TRUE(done.waitFor(kWait) && done.waitFor(kWait));
            EXPECT_TRUE(query(*broken, steps(), &queryError).empty());
            for (const auto& e : {authorizeError, saveError, queryError}) {
                ASSERT_NE(e, nullptr) << c.what;
                EXPECT_EQ(e->code(), errorcode::kDatabaseInaccessible) << c.what;
            }
            EXPECT_EQ(broken->authorizationStatusForType(steps()), AuthorizationStatus::NotDetermined) << c.what;
        }
        EXPECT_TRUE(contents(path) == c.bytes) << c.what << ": the file was changed";
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, c.mode) << c.what;
        std::lock_guard lock(m);
        // Said once, with the file and the cause, not once per operation.
        ASSERT_EQ(logged.size(), 1u) << c.what;
        EXPECT_NE(logged[0].find(path), std::string::npos) << logged[0];
    }

    // The sound file still opens and holds what it held.
    auto again = HealthStore::make(sound, HealthStore::thisApp());
    EXPECT_EQ(again->openingError(), nullptr);
    EXPECT_EQ(query(*again, steps()).size(), many.size());
}

TEST_F(StoreBatchTest, OperationsWaitWhileCommitsAreHeldThenRunOnceEachInCallOrder) {
    std::mutex m;
    std::vector<int> order;
    std::vector<HealthObjectRef> seenByQuery;
    Semaphore done;
    auto record = [&](int which) {
        return [&, which](bool ok, ErrorRef) {
            EXPECT_TRUE(ok) << which;
            std::lock_guard lock(m);
            order.push_back(which);
            done.signal();
        };
    };
    // The store's queue has run everything handed to it so far.
    auto queueIdle = [&] {
        Semaphore ran;
        store_->queue()->async([&] { ran.signal(); });
        return ran.waitFor(kWait);
    };

    auto first = store_->holdCommits();
    auto second = store_->holdCommits();
    store_->saveObject(stepSample(1, 0, 10), record(0));
    store_->replaceObjects({stepSample(2, kDay, 2 * kDay - 1)}, steps(), SamplePredicate::overlapping(at(kDay), at(2 * kDay)),
                           [r = record(1)](bool ok, HealthStore::Operation, ErrorRef e, bool) { r(ok, e); });
    store_->querySamples(steps(), std::nullopt, [&](std::vector<HealthObjectRef> found, ErrorRef e) {
        {
            std::lock_guard lock(m);
            seenByQuery = std::move(found);
        }
        record(2)(e == nullptr, e);
    });
    store_->saveObject(stepSample(3, 2 * kDay, 2 * kDay + 10), record(3));

    for (auto* token : {&first, &second}) {
        ASSERT_TRUE(queueIdle());
        {
            std::lock_guard lock(m);
            EXPECT_TRUE(order.empty()) << "an operation ran while a hold was kept";
        }
        token->reset();
    }
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(done.waitFor(kWait));
    ASSERT_TRUE(queueIdle());
    std::lock_guard lock(m);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    // The query came between the writes: it sees the two before it, not the one after.
    EXPECT_EQ(seenByQuery.size(), 2u);
    EXPECT_EQ(query(*store_, steps()).size(), 3u);
}
