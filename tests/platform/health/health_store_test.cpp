/*
 * Runs the health store end to end against a real SQLite file under a fresh temporary home folder.
 * The free helpers turn the store's callback API into blocking calls. Each passes a lambda that
 * records the outcome, including whether it ran on the store's own queue, then waits on a
 * semaphore for up to kWait seconds. The fixture points Home at the folder, forces data
 * availability and an Allow answer, creates the store and grants it steps, sleep and workouts.
 * TearDown restores those static settings and the clock. other() opens a second store on the same
 * file under another source, acting as a second app.
 */
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/health/HealthStore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "tests/TemporaryFolder.h"

using namespace platform;
using namespace platform::health;

namespace {

// If a wait runs out, EXPECT_TRUE records a failure and the helper still returns its default
// Outcome.
constexpr double kWait = 20.0; // generous upper bound for one store operation

Date at(double seconds) { return Date::fromTimeIntervalSince1970(seconds); }

ObjectType steps() { return ObjectType::quantityType(HKQuantityTypeIdentifierStepCount); }
ObjectType sleepType() { return ObjectType::categoryType(HKCategoryTypeIdentifierSleepAnalysis); }

// Builds a sample of value steps in count units, from start to end seconds after 1970.
HealthObjectRef stepSample(double value, double start, double end) {
    return QuantitySample::make(steps(), Quantity(value, Unit::count()), at(start), at(end));
}

// Holds what any completion reports. deleted is filled only by remove, and onStoreQueue records
// queue()->isCurrent() taken inside the callback.
struct Outcome {
    bool success = false;
    ErrorRef error;
    std::size_t deleted = 0;
    bool onStoreQueue = false;
};

// The completion writes out before signalling, so reading out after the wait sees the callback's
// values.
Outcome save(HealthStore& store, std::vector<HealthObjectRef> objects) {
    Semaphore done;
    Outcome out;
    store.saveObjects(std::move(objects), [&](bool ok, ErrorRef e) {
        out = {ok, e, 0, store.queue()->isCurrent()};
        done.signal();
    });
    EXPECT_TRUE(done.waitFor(kWait));
    return out;
}

Outcome remove(HealthStore& store, ObjectType type, SamplePredicate p) {
    Semaphore done;
    Outcome out;
    store.deleteObjectsOfType(std::move(type), std::move(p), [&](bool ok, std::size_t n, ErrorRef e) {
        out = {ok, e, n, store.queue()->isCurrent()};
        done.signal();
    });
    EXPECT_TRUE(done.waitFor(kWait));
    return out;
}

// With no predicate, every sample of the type is returned. Any error reported to the callback
// fails the test.
std::vector<HealthObjectRef> query(HealthStore& store, ObjectType type,
                                   std::optional<SamplePredicate> p = std::nullopt) {
    Semaphore done;
    std::vector<HealthObjectRef> found;
    store.querySamples(std::move(type), std::move(p), [&](std::vector<HealthObjectRef> s, ErrorRef e) {
        EXPECT_EQ(e, nullptr);
        found = std::move(s);
        done.signal();
    });
    EXPECT_TRUE(done.waitFor(kWait));
    return found;
}

// Requests authorization for the given types, with the second set argument left empty.
Outcome authorize(HealthStore& store, std::set<ObjectType> share) {
    Semaphore done;
    Outcome out;
    store.requestAuthorization(std::move(share), {}, [&](bool ok, ErrorRef e) {
        out = {ok, e, 0, store.queue()->isCurrent()};
        done.signal();
    });
    EXPECT_TRUE(done.waitFor(kWait));
    return out;
}

class HealthStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing_support::temporaryPattern("health-store");
        // mkdtemp rewrites the pattern in place, so the buffer itself becomes the folder's path.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        // This must come before make(), so the default store file lands under this test's folder.
        Home::setPath(home_);
        HealthStore::setHealthDataAvailable(true);
        // With Allow set, the authorize call below succeeds without any prompt.
        HealthStore::setAuthorizationAnswer(AuthorizationAnswer::Allow);
        store_ = HealthStore::make();
        ASSERT_TRUE(authorize(*store_, {steps(), sleepType(), ObjectType::workoutType()}).success);
    }
    void TearDown() override {
        // The stores are released before the folder they write into is removed.
        store_.reset();
        other_.reset();
        // These settings are static and would otherwise leak into later tests.
        Clock::useSystem();
        HealthStore::setAuthorizationAnswer(std::nullopt);
        HealthStore::setHealthDataAvailable(true);
        std::error_code ec;
        // The error_code overload keeps cleanup from throwing.
        std::filesystem::remove_all(home_, ec);
    }
    // Another app writing into the same file.
    HealthStore& other() {
        // Created lazily on first use. It shares the file but has its own source, and is granted
        // only steps and sleep.
        if (!other_) {
            other_ = HealthStore::make(store_->path(), Source{"Other", "com.example.other"});
            EXPECT_TRUE(authorize(*other_, {steps(), sleepType()}).success);
        }
        return *other_;
    }

    std::string home_;
    std::shared_ptr<HealthStore> store_;
    std::shared_ptr<HealthStore> other_;
};

} // namespace

TEST_F(HealthStoreTest, FileLivesInTheHomeFoldersHealthFolder) {
    EXPECT_EQ(store_->path(), home_ + "/Health/health.sqlite");
    EXPECT_TRUE(std::filesystem::exists(store_->path()));
    EXPECT_EQ(store_->source(), HealthStore::thisApp());
}

TEST_F(HealthStoreTest, TheFilesAreTheOwnersAlone) {
    // Whatever the process's umask lets through, health data is never readable by others.
    const mode_t previous = ::umask(022);
    auto fresh = HealthStore::make(home_ + "/Other/health.sqlite", HealthStore::thisApp());
    ASSERT_TRUE(authorize(*fresh, {steps()}).success);
    ASSERT_TRUE(save(*fresh, {stepSample(1, 0, 60)}).success);
    for (const std::string suffix : {"", "-wal", "-shm"}) {
        struct stat st {};
        ASSERT_EQ(::stat((fresh->path() + suffix).c_str(), &st), 0) << suffix;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "health.sqlite" << suffix;
    }
    // A file an earlier version made readable to all is narrowed when it is opened.
    fresh.reset();
    // The mode is widened while the file is closed, and the reopened store must narrow it back.
    ASSERT_EQ(::chmod((home_ + "/Other/health.sqlite").c_str(), 0644), 0);
    auto reopened = HealthStore::make(home_ + "/Other/health.sqlite", HealthStore::thisApp());
    // The query runs on the reopened store before the mode check, and shows the saved sample
    // survived.
    EXPECT_EQ(query(*reopened, steps()).size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(reopened->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::umask(previous);
}

TEST_F(HealthStoreTest, SavedObjectsReadBackWithTheirSourceAndFields) {
    // Both the bool and the integer metadata values must come back equal after storage.
    Dictionary meta{{HKMetadataKeyWasUserEntered, Value(true)}, {"Steps", Value(4200)}};
    HealthDevice device;
    device.manufacturer = "Fitbit";
    auto workout = Workout::make(workoutactivity::kWalking, at(1000), at(4600), 3600,
                                 Quantity(250, Unit::kilocalorie()), Quantity(3.1, Unit::mile()), device, meta);
    auto night = CategorySample::make(sleepType(), static_cast<long>(SleepAnalysis::AsleepDeep), at(0), at(600));
    auto walk = stepSample(8421, 0, 86399);
    // One batch mixes three kinds; each query below returns only its own type.
    ASSERT_TRUE(save(*store_, {walk, night, workout}).success);

    auto s = query(*store_, steps());
    ASSERT_EQ(s.size(), 1u);
    auto q = std::dynamic_pointer_cast<const QuantitySample>(s[0]);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->uuid(), walk->uuid());
    EXPECT_EQ(q->quantity().value(), 8421);
    EXPECT_EQ(q->quantity().unit(), Unit::count());
    EXPECT_EQ(q->startDate(), at(0));
    EXPECT_EQ(q->endDate(), at(86399));
    EXPECT_EQ(q->source(), HealthStore::thisApp());

    auto c = std::dynamic_pointer_cast<const CategorySample>(query(*store_, sleepType()).at(0));
    ASSERT_TRUE(c);
    // The raw stored value must equal the numeric value of AsleepDeep that was saved.
    EXPECT_EQ(c->value(), 4);

    auto w = std::dynamic_pointer_cast<const Workout>(query(*store_, ObjectType::workoutType()).at(0));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->workoutActivityType(), workoutactivity::kWalking);
    EXPECT_EQ(w->duration(), 3600);
    EXPECT_EQ(w->totalEnergyBurned()->doubleValueForUnit(Unit::kilocalorie()), 250);
    // EXPECT_NEAR is used because the distance goes through a mile conversion and storage.
    // doubleValueForUnit returns an optional, hence the dereference.
    EXPECT_NEAR(*w->totalDistance()->doubleValueForUnit(Unit::mile()), 3.1, 1e-12);
    EXPECT_EQ(w->device(), device);
    EXPECT_EQ(w->metadata(), meta);
}

TEST_F(HealthStoreTest, AuthorizationIsAskedOncePerTypeAndPersisted) {
    auto water = ObjectType::quantityType(HKQuantityTypeIdentifierDietaryWater);
    auto mass = ObjectType::quantityType(HKQuantityTypeIdentifierBodyMass);
    EXPECT_EQ(store_->authorizationStatusForType(water), AuthorizationStatus::NotDetermined);
    EXPECT_EQ(store_->authorizationStatusForType(steps()), AuthorizationStatus::SharingAuthorized);

    // Deny applies only to types not yet decided, so steps stays authorized while water becomes
    // denied.
    HealthStore::setAuthorizationAnswer(AuthorizationAnswer::Deny);
    auto r = authorize(*store_, {water, steps()});
    EXPECT_TRUE(r.success); // handled, even though the user said no
    EXPECT_TRUE(r.onStoreQueue);
    EXPECT_EQ(store_->authorizationStatusForType(water), AuthorizationStatus::SharingDenied);
    EXPECT_EQ(store_->authorizationStatusForType(steps()), AuthorizationStatus::SharingAuthorized);

    // Another store object on the same file (a later launch) sees the same answers.
    auto later = HealthStore::make();
    // The answers are read from the file, not from the first store object.
    EXPECT_EQ(later->authorizationStatusForType(water), AuthorizationStatus::SharingDenied);
    EXPECT_EQ(later->authorizationStatusForType(mass), AuthorizationStatus::NotDetermined);
    // Per app: the other app has decided nothing about water.
    EXPECT_EQ(other().authorizationStatusForType(water), AuthorizationStatus::NotDetermined);
}

TEST_F(HealthStoreTest, WritesNeedSharingAuthorization) {
    auto water = ObjectType::quantityType(HKQuantityTypeIdentifierDietaryWater);
    auto sample = QuantitySample::make(water, Quantity(500, Unit::milliliter()), at(0), at(10));
    // The cases run in order: water is first left undecided, then set to denied. Both save and
    // delete must fail with the matching code.
    struct Case {
        std::optional<AuthorizationStatus> status;
        long code;
    } cases[] = {{std::nullopt, errorcode::kAuthorizationNotDetermined},
                 {AuthorizationStatus::SharingDenied, errorcode::kAuthorizationDenied}};
    for (const auto& c : cases) {
        if (c.status) store_->setAuthorizationStatus(water, *c.status);
        auto s = save(*store_, {sample});
        ASSERT_FALSE(s.success);
        EXPECT_EQ(s.error->domain(), kErrorDomain);
        EXPECT_EQ(s.error->code(), c.code);
        auto d = remove(*store_, water, SamplePredicate::overlapping(at(0), at(100)));
        ASSERT_FALSE(d.success);
        EXPECT_EQ(d.error->code(), c.code);
    }
    // Neither failed save wrote anything.
    EXPECT_TRUE(query(*store_, water).empty());
}

TEST_F(HealthStoreTest, RequestsThatCannotBeHandledFail) {
    // The activity summary type cannot be requested. authorizationRequestProblem reports the same
    // thing without a store.
    auto r = authorize(*store_, {ObjectType::activitySummaryType()});
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error->code(), errorcode::kInvalidArgument);
    EXPECT_TRUE(HealthStore::authorizationRequestProblem({ObjectType::activitySummaryType()}, {}));
    EXPECT_FALSE(HealthStore::authorizationRequestProblem({steps()}, {}));

    // The injected failure makes the next authorization fail with this code.
    store_->injectFailure(HealthStore::Operation::Authorization, errorcode::kDatabaseInaccessible);
    r = authorize(*store_, {steps()});
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error->code(), errorcode::kDatabaseInaccessible);

    // Every operation then fails as unavailable. TearDown sets availability back.
    HealthStore::setHealthDataAvailable(false);
    EXPECT_FALSE(HealthStore::isHealthDataAvailable());
    r = authorize(*store_, {steps()});
    EXPECT_EQ(r.error->code(), errorcode::kHealthDataUnavailable);
    EXPECT_EQ(save(*store_, {stepSample(1, 0, 1)}).error->code(), errorcode::kHealthDataUnavailable);
}

TEST_F(HealthStoreTest, ABatchIsSavedWholeOrNotAtAll) {
    auto good = stepSample(10, 0, 100);
    // End before start.
    HealthObjectRef backwards = stepSample(10, 200, 100);
    // Body mass was never granted to this store.
    HealthObjectRef notAllowed = QuantitySample::make(ObjectType::quantityType(HKQuantityTypeIdentifierBodyMass),
                                           Quantity(70, Unit::kilogram()), at(0), at(0));
    for (const HealthObjectRef& bad : {backwards, notAllowed}) {
        // The valid sample is not kept either, because the whole batch is refused.
        auto r = save(*store_, {good, bad});
        EXPECT_FALSE(r.success);
        EXPECT_TRUE(r.onStoreQueue);
    }
    EXPECT_TRUE(query(*store_, steps()).empty());

    auto r = save(*store_, {good, good}); // the same object twice
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error->code(), errorcode::kInvalidArgument);
    EXPECT_TRUE(query(*store_, steps()).empty());

    // Samples touching at second 100 are both accepted.
    EXPECT_TRUE(save(*store_, {good, stepSample(20, 100, 200)}).success);
    EXPECT_EQ(query(*store_, steps()).size(), 2u);
}

TEST_F(HealthStoreTest, ObjectsTheStoreRefusesOutright) {
    struct Case {
        const char* what;
        HealthObjectRef object;
    } cases[] = {
        {"end before start", stepSample(1, 10, 9)},
        {"unit of another dimension",
         QuantitySample::make(steps(), Quantity(1, Unit::kilogram()), at(0), at(1))},
        {"unknown type", QuantitySample::make(ObjectType::quantityType("HKQuantityTypeIdentifierNope"),
                                              Quantity(1, Unit::count()), at(0), at(1))},
        {"sleep value out of range", CategorySample::make(sleepType(), 6, at(0), at(1))},
        {"negative workout duration", Workout::make(workoutactivity::kYoga, at(0), at(1), -1, {}, {})},
        {"workout distance in kilocalories",
         Workout::make(workoutactivity::kYoga, at(0), at(1), 1, {}, Quantity(1, Unit::kilocalorie()))},
    };
    for (const auto& c : cases) {
        // invalidReason reports the problem before saving, and save refuses with InvalidArgument.
        EXPECT_TRUE(c.object->invalidReason()) << c.what;
        auto r = save(*store_, {c.object});
        EXPECT_FALSE(r.success) << c.what;
        EXPECT_EQ(r.error->code(), errorcode::kInvalidArgument) << c.what;
    }
    // An instant sample has start equal to end.
    EXPECT_FALSE(stepSample(1, 5, 5)->invalidReason()); // an instant is fine
}

TEST_F(HealthStoreTest, UnitsConvertWithinTheirDimension) {
    struct Case {
        double value;
        const char* from;
        const char* to;
        std::optional<double> expected;
    } cases[] = {
        {5.0, "km", "mi", 3.1068559611866697},
        {1.0, "mi", "m", 1609.344},
        {2.0, "L", "ml", 2000.0},
        {2500.0, "mL", "L", 2.5},
        {1.0, "kcal", "kJ", 4.184},
        {154.0, "lb", "kg", 69.85322498},
        {90.0, "min", "hr", 1.5},
        {60.0, "count/min", "count/s", 1.0},
        {0.215, "%", "%", 0.215},
        {1.0, "km", "kg", std::nullopt},
        {1.0, "count", "%", std::nullopt},
    };
    // Units of different dimensions give nullopt. For example, 90 min converts to 1.5 hr, while km
    // to kg gives none.
    for (const auto& c : cases) {
        auto from = Unit::fromString(c.from);
        auto to = Unit::fromString(c.to);
        ASSERT_TRUE(from && to) << c.from << " " << c.to;
        auto got = Quantity(c.value, *from).doubleValueForUnit(*to);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.from << " -> " << c.to;
        if (got) {
            EXPECT_NEAR(*got, *c.expected, 1e-6) << c.from << " -> " << c.to;
        }
    }
    EXPECT_FALSE(Unit::fromString("furlong"));
    // Unit strings are normalized on parsing.
    EXPECT_EQ(Unit::fromString("ml")->unitString(), "mL");
}

TEST_F(HealthStoreTest, TypesByIdentifier) {
    // forIdentifier returns an optional, which is empty for unknown identifiers.
    EXPECT_EQ(ObjectType::forIdentifier(HKQuantityTypeIdentifierStepCount)->kind(), ObjectKind::Quantity);
    EXPECT_EQ(ObjectType::forIdentifier(HKCategoryTypeIdentifierSleepAnalysis)->kind(), ObjectKind::Category);
    EXPECT_EQ(*ObjectType::forIdentifier(HKWorkoutTypeIdentifier), ObjectType::workoutType());
    EXPECT_EQ(*ObjectType::forIdentifier(HKActivitySummaryTypeIdentifier), ObjectType::activitySummaryType());
    EXPECT_FALSE(ObjectType::forIdentifier("HKQuantityTypeIdentifierNope"));
    EXPECT_EQ(steps().description(), HKQuantityTypeIdentifierStepCount);
}

TEST_F(HealthStoreTest, DeletionTakesOnlyThisAppsObjectsOfTheTypeThatMatch) {
    // overlapping(day, next) takes samples ending at or after day and starting before next. The
    // instant at next and the sample ending at day-1 are outside the range.
    const double day = 86400, next = 2 * 86400;
    auto mine = stepSample(1, day, next - 1);
    auto midnight = stepSample(2, day, day);           // an instant at the first second
    auto lastSecond = stepSample(3, next - 1, next - 1); // an instant at the last second
    auto before = stepSample(4, 0, day - 1);           // the previous day
    auto after = stepSample(5, next, next);            // the next day's first instant
    auto acrossMidnight = stepSample(6, day - 3600, day + 3600);
    auto kept = stepSample(7, day + 10, day + 20);
    // Four samples match: mine, midnight, lastSecond and acrossMidnight. kept is excluded by uuid,
    // theirs belongs to the other app, and night is another type.
    ASSERT_TRUE(save(*store_, {mine, midnight, lastSecond, before, after, acrossMidnight, kept}).success);
    auto theirs = stepSample(100, day, next - 1);
    ASSERT_TRUE(save(other(), {theirs}).success);
    auto night = CategorySample::make(sleepType(), 1, at(day), at(day + 100));
    ASSERT_TRUE(save(*store_, {night}).success);

    // The uuid exclusion narrows the overlapping predicate.
    auto d = remove(*store_, steps(), SamplePredicate::overlapping(at(day), at(next)).excludingUUIDs({kept->uuid()}));
    ASSERT_TRUE(d.success);
    EXPECT_TRUE(d.onStoreQueue);
    EXPECT_EQ(d.deleted, 4u); // mine, midnight, lastSecond, acrossMidnight

    std::set<std::string> left;
    for (const auto& s : query(*store_, steps())) left.insert(s->uuid());
    EXPECT_EQ(left, (std::set<std::string>{before->uuid(), after->uuid(), kept->uuid(), theirs->uuid()}));
    EXPECT_EQ(query(*store_, sleepType()).size(), 1u);
}

TEST_F(HealthStoreTest, PredicatesSelectByRule) {
    // startingWithin takes only samples whose start lies in [day, next). A sample that began
    // before day only overlaps, and the one starting exactly at next matches neither rule.
    const double day = 86400, next = 2 * 86400;
    auto prevRunningPastMidnight = stepSample(1, day - 600, day + 600);
    auto startsInDay = stepSample(2, day + 60, next + 600);
    auto nextDay = stepSample(3, next, next + 60);
    ASSERT_TRUE(save(*store_, {prevRunningPastMidnight, startsInDay, nextDay}).success);
    struct Case {
        const char* what;
        SamplePredicate predicate;
        std::set<std::string> expected;
    } cases[] = {
        {"overlapping", SamplePredicate::overlapping(at(day), at(next)),
         {prevRunningPastMidnight->uuid(), startsInDay->uuid()}},
        {"starting within", SamplePredicate::startingWithin(at(day), at(next)), {startsInDay->uuid()}},
        {"by uuid", SamplePredicate::withUUIDs({nextDay->uuid()}), {nextDay->uuid()}},
        {"no uuids", SamplePredicate::withUUIDs({}), {}},
        {"quote in a uuid is only data", SamplePredicate::withUUIDs({"x') OR 1=1 --"}), {}},
    };
    for (const auto& c : cases) {
        std::set<std::string> got;
        for (const auto& s : query(*store_, steps(), c.predicate)) got.insert(s->uuid());
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST_F(HealthStoreTest, InjectedFailuresCarryTheirCodeOnceEach) {
    // The failure applies to one call by default.
    store_->injectFailure(HealthStore::Operation::Save, errorcode::kDatabaseInaccessible);
    auto r = save(*store_, {stepSample(1, 0, 1)});
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.onStoreQueue);
    EXPECT_EQ(r.error->domain(), kErrorDomain);
    EXPECT_EQ(r.error->code(), errorcode::kDatabaseInaccessible);
    EXPECT_TRUE(query(*store_, steps()).empty());
    EXPECT_TRUE(save(*store_, {stepSample(1, 0, 1)}).success); // only the next one failed

    // A count of 2 fails the next two deletions. The sample survives them, and the third deletion
    // removes it.
    store_->injectFailure(HealthStore::Operation::Delete, errorcode::kAuthorizationDenied, 2);
    for (int i = 0; i < 2; ++i) {
        auto d = remove(*store_, steps(), SamplePredicate::overlapping(at(0), at(10)));
        EXPECT_FALSE(d.success);
        EXPECT_EQ(d.error->code(), errorcode::kAuthorizationDenied);
    }
    EXPECT_EQ(query(*store_, steps()).size(), 1u);
    EXPECT_EQ(remove(*store_, steps(), SamplePredicate::overlapping(at(0), at(10))).deleted, 1u);
}

TEST_F(HealthStoreTest, ASlowDeletionWaitsForClockTime) {
    // With a fixed clock, time moves only when the test advances it.
    Clock::setFixed(at(1'000'000));
    ASSERT_TRUE(save(*store_, {stepSample(1, 0, 1)}).success);
    // The delay is counted in Clock time, not wall time. A 0.2 second real wait therefore times
    // out, and advancing 31 seconds, past the 30-second delay, releases the deletion.
    store_->setDeletionDelay(30);
    Semaphore done;
    std::atomic<bool> finished{false};
    store_->deleteObjectsOfType(steps(), SamplePredicate::overlapping(at(0), at(10)), [&](bool ok, std::size_t n, ErrorRef) {
        finished = ok && n == 1;
        done.signal();
    });
    EXPECT_FALSE(done.waitFor(0.2)); // still waiting: no Clock time has passed
    Clock::advance(31);
    ASSERT_TRUE(done.waitFor(kWait));
    EXPECT_TRUE(finished);
}

TEST_F(HealthStoreTest, AnUnopenableFileIsInaccessible) {
    // The parent "folder" is a regular file, so the database can never be created.
    std::string blocker = home_ + "/not-a-folder";
    std::FILE* f = std::fopen(blocker.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // Opening fails with ENOTDIR because the parent path is a regular file.
    auto broken = HealthStore::make(blocker + "/health.sqlite", HealthStore::thisApp());
    auto r = authorize(*broken, {steps()});
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error->code(), errorcode::kDatabaseInaccessible);
    // SQLite's words, and the system's reason behind them.
    EXPECT_EQ(r.error->localizedDescription(),
              std::string("The health database is not accessible: unable to open database file: ") + std::strerror(ENOTDIR));
    // Nothing could be stored, so the status stays undecided.
    EXPECT_EQ(broken->authorizationStatusForType(steps()), AuthorizationStatus::NotDetermined);
}

TEST_F(HealthStoreTest, CompletionsRunInCallOrderOnTheStoresOwnThread) {
    std::vector<int> order;
    std::mutex m;
    Semaphore done;
    std::thread::id first;
    // Twenty saves are issued without waiting. Each completion must run on the store's queue, off
    // the main thread, in issue order.
    for (int i = 0; i < 20; ++i)
        store_->saveObject(stepSample(i, i, i + 1), [&, i](bool ok, ErrorRef) {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(store_->queue()->isCurrent());
            EXPECT_FALSE(isMainThread());
            // The mutex guards order, which the test thread reads after the wait.
            std::lock_guard lock(m);
            order.push_back(i);
            if (i == 19) done.signal();
        });
    ASSERT_TRUE(done.waitFor(kWait));
    std::lock_guard lock(m);
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(HealthStoreTest, ConcurrentWritersFromSeveralThreadsAndApps) {
    // other() is created here, before the threads, so they never race on its lazy creation.
    other();
    std::atomic<int> saved{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            // Odd threads write through this app and even ones through the other. Start times
            // t*1000+i keep all 90 samples distinct.
            HealthStore& s = (t % 2) ? *store_ : other();
            for (int i = 0; i < 15; ++i)
                if (save(s, {stepSample(i, t * 1000 + i, t * 1000 + i + 1)}).success) ++saved;
            s.authorizationStatusForType(steps());
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(saved.load(), 90);
    // The query sees both apps' samples, so the count is 6 threads times 15 saves.
    EXPECT_EQ(query(*store_, steps()).size(), 90u);
}

TEST_F(HealthStoreTest, TheSqliteToolReadsTheFileWhileTheStoreIsOpen) {
    if (!std::filesystem::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "sqlite3 tool not installed";
    ASSERT_TRUE(save(*store_, {stepSample(8421, 0, 86399)}).success);
    // stderr is merged into the output, so a tool error fails the comparisons.
    auto run = [&](const std::string& sql) {
        // The path comes from mkdtemp and the SQL is fixed text: nothing here is outside input.
        std::string cmd = "/usr/bin/sqlite3 '" + store_->path() + "' \"" + sql + "\" 2>&1";
        std::string out;
        if (std::FILE* p = popen(cmd.c_str(), "r")) {
            char buf[256];
            while (std::fgets(buf, sizeof buf, p)) out += buf;
            pclose(p);
        }
        return out;
    };
    // The database must be in WAL mode for an outside reader to work while the store is open.
    EXPECT_EQ(run("PRAGMA journal_mode;"), "wal\n");
    // The row is read from the samples table, and the source name must match the one stored for
    // this app.
    EXPECT_EQ(run("select count(*), value, unit, source_name from samples where type = "
                  "'HKQuantityTypeIdentifierStepCount';"),
              "1|8421.0|count|Derazidiro\n");
    EXPECT_NE(run("select name from sqlite_master where type = 'index';").find("samples_type_start_end"),
              std::string::npos);
    // The store keeps working after an outside reader.
    EXPECT_TRUE(save(*store_, {stepSample(1, 86400, 86401)}).success);
}

TEST_F(HealthStoreTest, ReplacementIsOneTransaction) {
    const double day = 86400, next = 2 * 86400;
    auto old = stepSample(1, day, next - 1);
    ASSERT_TRUE(save(*store_, {old}).success);
    auto theirs = stepSample(100, day, next - 1);
    ASSERT_TRUE(save(other(), {theirs}).success);

    // replaceObjects deletes the matching samples and saves the new ones in one transaction. step
    // starts as Query, and the completion overwrites it with the step that failed.
    auto replace = [&](HealthObjectRef sample) {
        Semaphore done;
        Outcome out;
        HealthStore::Operation step = HealthStore::Operation::Query;
        store_->replaceObjects({sample}, steps(), SamplePredicate::overlapping(at(day), at(next)),
                               [&](bool ok, HealthStore::Operation failed, ErrorRef e, bool) {
                                   out = {ok, e, 0, store_->queue()->isCurrent()};
                                   step = failed;
                                   done.signal();
                               });
        EXPECT_TRUE(done.waitFor(kWait));
        return std::make_pair(out, step);
    };
    auto uuids = [&] {
        std::set<std::string> s;
        for (const auto& o : query(*store_, steps())) s.insert(o->uuid());
        return s;
    };

    // Either step failing leaves the day exactly as it was, and says which step failed.
    for (auto op : {HealthStore::Operation::Save, HealthStore::Operation::Delete}) {
        // A failure in either the save or the delete rolls back both, leaving old and theirs.
        store_->injectFailure(op, errorcode::kDatabaseInaccessible);
        auto [out, step] = replace(stepSample(2, day, next - 1));
        EXPECT_FALSE(out.success);
        EXPECT_TRUE(out.onStoreQueue);
        EXPECT_EQ(step, op);
        EXPECT_EQ(uuids(), (std::set<std::string>{old->uuid(), theirs->uuid()}));
    }

    auto fresh = stepSample(3, day, next - 1);
    auto [out, step] = replace(fresh);
    EXPECT_TRUE(out.success);
    // Only this app's sample is replaced; the other app's sample in the same range is kept.
    EXPECT_EQ(uuids(), (std::set<std::string>{fresh->uuid(), theirs->uuid()}));
}

namespace {

// Identities are unique and come in creation order, also from several threads at once: the
// store's uuid index relies on new samples sorting after the old ones.
TEST(HealthObjectIdentity, UniqueAndInCreationOrder) {
    // 4 threads each make 5000 ids; the set below must hold all 20000.
    constexpr int kThreads = 4, kEach = 5000;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kEach; ++i) made[t].push_back(stepSample(1, 0, 60)->uuid());
        });
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    for (const auto& ids : made) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto& id = ids[i];
            ASSERT_EQ(id.size(), 36u);
            // Position 14 holds the version digit 7, and position 19 holds one of 8, 9, A or B, as
            // in the version 7 UUID layout.
            EXPECT_EQ(id[14], '7') << id;
            EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
            if (i > 0) {
                // Within one thread, each id must sort strictly after the one before it.
                EXPECT_LT(ids[i - 1], id);
            }
        }
        all.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

} // namespace
