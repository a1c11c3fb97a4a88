/*
 * Tests the HealthKitAPI writer against a local health store kept in a temporary home folder. The
 * checks cover what each save method stores, which thread its completion arrives on, and how
 * failures are logged and reported. The fixture sets the home path, time zone and system version
 * for each test, grants access once in SetUp, and captures log lines so tests can search them. The
 * run helper issues a writer call and pumps the main run loop until its one completion arrives,
 * recording whether it ran on the main thread or on the store's queue. Other helpers read samples
 * back, keep only this app's, or write through a second store that shares the same file under
 * another source, so tests can show the day-replacing writes leave foreign data alone.
 */
#include "core/HealthKitAPI.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include "tests/TemporaryFolder.h"

using namespace derazidiro;
using namespace platform;
using namespace platform::health;

namespace {

// Seconds each wait in this file allows before the test counts it as hung; used for run loop
// pumping and semaphore waits alike.
constexpr double kWait = 20.0;

// Parses a timestamp with an explicit offset into a Date. A parse failure becomes a test failure
// naming the text and yields a default Date, so the caller carries on.
Date utc(const std::string& text) {
    DateFormatter f("yyyy-MM-dd'T'HH:mm:ssZZZZZ");
    auto d = f.dateFromString(text);
    EXPECT_TRUE(d) << text;
    return d.value_or(Date());
}

ObjectType quantity(const char* id) { return ObjectType::quantityType(id); }
// Sleep stages and in-bed or asleep records are all category samples of this one type, so every
// sleep check reads it.
ObjectType sleepType() { return ObjectType::categoryType(HKCategoryTypeIdentifierSleepAnalysis); }

// Collects what a single writer completion saw. done is atomic because the completion may fire on
// the store's queue while the main thread polls it. The other fields are written before done is
// set and read only after done is seen true. calls lets run insist on exactly one invocation.
struct Result {
    std::atomic<bool> done{false};
    bool success = false;
    ErrorRef error;
    bool onMain = false;
    bool onStore = false;
    std::atomic<int> calls{0};
};

class HealthKitAPITest : public ::testing::Test {
protected:
    // Order matters: the home path, zone, system version and store switches are set before the
    // shared instance is reset and the writer is built, because the store file and the access
    // request depend on them. Access is requested before log capture starts, so SetUp's own log
    // lines are never searched by tests.
    void SetUp() override {
        std::string pattern = testing_support::temporaryPattern("healthkit-api");
        // mkdtemp replaces the placeholder part of the pattern in place, so pattern then holds the
        // created folder's path.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        Home::setPath(home_);
        setZone("Europe/Berlin");
        Device::setSystemVersion("17.0");
        HealthStore::setHealthDataAvailable(true);
        HealthStore::setAuthorizationAnswer(AuthorizationAnswer::Allow);
        HealthKitAPI::resetSharedInstance();
        // api_ owns its own store instead of using the shared instance, so tests that reset the
        // shared instance leave it intact.
        api_ = std::make_shared<HealthKitAPI>(HealthStore::make());
        // Access to every writable type is granted up front, so tests only change authorisation
        // for types outside that set or to deny one.
        auto r = run([&](HealthKitAPI::Completion c) { api_->requestAccessWithCompletion(c); });
        ASSERT_TRUE(r->success);
        // Captured lines may arrive from the store's queue, so log_ is only touched under
        // logMutex_.
        Log::setCapture([this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            log_.push_back(line);
        });
    }
    // Undoes the global switches tests here change: log capture, fixed clock, authorisation
    // answer, data availability, system version and TZ. The next test then starts from the same
    // state. Capture is removed first, so no late log callback writes to log_ while the fixture is
    // torn down.
    void TearDown() override {
        Log::setCapture({});
        Clock::useSystem();
        HealthStore::setAuthorizationAnswer(std::nullopt);
        HealthStore::setHealthDataAvailable(true);
        HealthKitAPI::resetSharedInstance();
        api_.reset();
        other_.reset();
        Device::setSystemVersion("17.0");
        unsetenv("TZ");
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during teardown.
        std::filesystem::remove_all(home_, ec);
    }

    // Overwrites TZ for the whole process; day boundaries computed after this call follow the new
    // zone.
    static void setZone(const char* zone) { setenv("TZ", zone, 1); }

    HealthStore& store() { return *api_->healthStore(); }

    // Calls a writer and pumps the main run loop until its completion came.
    std::shared_ptr<Result> run(const std::function<void(HealthKitAPI::Completion)>& call) {
        // The result is shared with the completion, so it outlives this call even if the
        // completion fires late.
        auto r = std::make_shared<Result>();
        // The queue is captured before the call, so the completion can tell whether it runs on
        // that queue without reaching back into api_.
        auto storeQueue = api_->healthStore()->queue();
        call([r, storeQueue](bool ok, ErrorRef e) {
            r->success = ok;
            r->error = e;
            r->onMain = isMainThread();
            r->onStore = storeQueue->isCurrent();
            r->calls++;
            r->done = true;
        });
        // Pumping the main loop lets completions dispatched to main run. A completion delivered on
        // the store's queue sets done from there instead.
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return r->done.load(); }, kWait));
        // One more drain gives a duplicate completion queued behind the first a chance to run, so
        // the count check below can catch it.
        RunLoop::main().drain();
        EXPECT_EQ(r->calls.load(), 1);
        return r;
    }

    // Queries every sample of the type, from api_'s store or from the given one, with no
    // predicate, and blocks on a semaphore for the result. The query error is ignored, and the
    // vector stays empty on a timeout.
    std::vector<HealthObjectRef> samples(const ObjectType& type, HealthStore* from = nullptr) {
        Semaphore done;
        std::vector<HealthObjectRef> out;
        (from ? *from : store()).querySamples(type, std::nullopt, [&](std::vector<HealthObjectRef> s, ErrorRef) {
            out = std::move(s);
            done.signal();
        });
        EXPECT_TRUE(done.waitFor(kWait));
        return out;
    }
    // Keeps only samples whose source is this app, so data written through other() is left out of
    // counts.
    std::vector<HealthObjectRef> mine(const ObjectType& type) {
        std::vector<HealthObjectRef> out;
        for (auto& s : samples(type))
            if (s->source() == HealthStore::thisApp()) out.push_back(s);
        return out;
    }
    // Reads a sample's number: the quantity value for quantity samples, the category value as a
    // double for category samples, and -1 for anything else.
    static double valueOf(const HealthObjectRef& o) {
        if (auto q = std::dynamic_pointer_cast<const QuantitySample>(o)) return q->quantity().value();
        if (auto c = std::dynamic_pointer_cast<const CategorySample>(o)) return static_cast<double>(c->value());
        return -1;
    }

    // Another app on the same file.
    HealthStore& other() {
        // Created on first use on the same database file under a different source, and granted
        // this writer's types before its first save, so its writes pass authorisation.
        if (!other_) {
            other_ = HealthStore::make(store().path(), Source{"Other", "com.example.other"});
            Semaphore done;
            other_->requestAuthorization(api_->dataTypesToWrite(), {}, [&](bool, ErrorRef) { done.signal(); });
            EXPECT_TRUE(done.waitFor(kWait));
        }
        return *other_;
    }
    // Saves as the other app directly through its store, bypassing HealthKitAPI; a failed save or
    // a timeout fails the test.
    void saveAsOther(HealthObjectRef o) {
        Semaphore done;
        other().saveObject(std::move(o), [&](bool ok, ErrorRef) {
            EXPECT_TRUE(ok);
            done.signal();
        });
        ASSERT_TRUE(done.waitFor(kWait));
    }
    // Saves as this app directly through the store, so samples can stand in for earlier writes
    // without passing through the writer's replace logic.
    void saveAsMe(std::vector<HealthObjectRef> o) {
        Semaphore done;
        store().saveObjects(std::move(o), [&](bool ok, ErrorRef) {
            EXPECT_TRUE(ok);
            done.signal();
        });
        ASSERT_TRUE(done.waitFor(kWait));
    }

    // Substring search over every captured line; true as soon as one line contains text.
    bool logged(const std::string& text) {
        std::lock_guard lock(logMutex_);
        for (const auto& l : log_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    // Temporary home folder made in SetUp and removed in TearDown.
    std::string home_;
    std::shared_ptr<HealthKitAPI> api_;
    // Second app's store, built on demand by other().
    std::shared_ptr<HealthStore> other_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

} // namespace

// The shared instance stays the same object until reset, and its store sits at
// Health/health.sqlite under the home folder set in SetUp.
TEST_F(HealthKitAPITest, SharedInstanceIsOneWriterOnTheHomeFoldersStore) {
    auto a = HealthKitAPI::sharedInstance();
    EXPECT_EQ(a, HealthKitAPI::sharedInstance());
    EXPECT_EQ(a->healthStore()->path(), home_ + "/Health/health.sqlite");
    HealthKitAPI::resetSharedInstance();
    EXPECT_NE(a, HealthKitAPI::sharedInstance());
}

// dataTypesToWrite follows the version set at the time of the call. On 17.0 it holds resting heart
// rate and not heart rate; on 10.3 it is the reverse. In both cases there are fifteen types and
// exercise time is left out.
TEST_F(HealthKitAPITest, TypesToWriteFollowTheSystemVersion) {
    struct Case {
        const char* version;
        const char* heart;
        const char* notHeart;
    } cases[] = {{"17.0", HKQuantityTypeIdentifierRestingHeartRate, HKQuantityTypeIdentifierHeartRate},
                 {"10.3", HKQuantityTypeIdentifierHeartRate, HKQuantityTypeIdentifierRestingHeartRate}};
    for (const auto& c : cases) {
        Device::setSystemVersion(c.version);
        auto types = api_->dataTypesToWrite();
        EXPECT_EQ(types.size(), 15u) << c.version;
        EXPECT_TRUE(types.count(quantity(c.heart))) << c.version;
        EXPECT_FALSE(types.count(quantity(c.notHeart))) << c.version;
        EXPECT_TRUE(types.count(quantity(HKQuantityTypeIdentifierDietaryWater)));
        EXPECT_TRUE(types.count(sleepType()));
        EXPECT_TRUE(types.count(ObjectType::workoutType()));
        EXPECT_FALSE(types.count(quantity(HKQuantityTypeIdentifierAppleExerciseTime)));
    }
    // SetUp asked for all of them on this system.
    Device::setSystemVersion("17.0");
    for (const auto& t : api_->dataTypesToWrite())
        EXPECT_EQ(store().authorizationStatusForType(t), AuthorizationStatus::SharingAuthorized) << t.identifier();
}

// A denied answer still counts as a handled request and reports success; only a store error or
// unavailable health data fail the request. Every path must complete on the main thread.
TEST_F(HealthKitAPITest, RequestAccessAlwaysCompletesOnceOnMain) {
    HealthStore::setAuthorizationAnswer(AuthorizationAnswer::Deny);
    // Uses a separate store file, so the deny answer applies to a store that has not been
    // authorised yet.
    auto fresh = std::make_shared<HealthKitAPI>(HealthStore::make(home_ + "/second.sqlite", HealthStore::thisApp()));
    auto r = run([&](HealthKitAPI::Completion c) { fresh->requestAccessWithCompletion(c); });
    EXPECT_TRUE(r->success); // the request was handled; the user said no
    EXPECT_TRUE(r->onMain);
    EXPECT_EQ(fresh->healthStore()->authorizationStatusForType(quantity(HKQuantityTypeIdentifierStepCount)),
              AuthorizationStatus::SharingDenied);

    // Arms a failure for this store's next authorisation request; the following run must report
    // that error code unchanged.
    store().injectFailure(HealthStore::Operation::Authorization, errorcode::kDatabaseInaccessible);
    r = run([&](HealthKitAPI::Completion c) { api_->requestAccessWithCompletion(c); });
    EXPECT_FALSE(r->success);
    EXPECT_TRUE(r->onMain);
    EXPECT_EQ(r->error->code(), errorcode::kDatabaseInaccessible);

    // With health data unavailable, the writer returns its own domain and code instead of a store
    // error.
    HealthStore::setHealthDataAvailable(false);
    r = run([&](HealthKitAPI::Completion c) { api_->requestAccessWithCompletion(c); });
    EXPECT_FALSE(r->success);
    EXPECT_TRUE(r->onMain);
    EXPECT_EQ(r->error->domain(), kErrorDomain);
    EXPECT_EQ(r->error->code(), errorcode::kHealthDataUnavailable);
}

// Runs each writer once and reads its sample back: value, unit string and dates. Every type but
// body mass is stored over the whole local day of the given date; body mass is stored at the given
// instant.
TEST_F(HealthKitAPITest, EachQuantityWriterStoresItsTypeUnitAndDay) {
    // Berlin is UTC+1 in early March, so these three instants are 12:30, the first second and the
    // last second of 5 March in local time.
    const Date noon = utc("2026-03-05T12:30:00+01:00");
    const Date dayStart = utc("2026-03-05T00:00:00+01:00");
    const Date dayLast = utc("2026-03-05T23:59:59+01:00");
    using W = std::function<void(HealthKitAPI&, HealthKitAPI::Completion)>;
    struct Case {
        const char* type;
        W write;
        // Value read back in the stored unit. Body fat's input of 21.5 comes back as 0.215, a
        // fraction of one.
        double stored;
        const char* unit;
        // True when the sample's start and end both equal the given date instead of spanning the
        // day.
        bool instant;
    } cases[] = {
        {HKQuantityTypeIdentifierStepCount, [&](auto& a, auto c) { a.saveSteps(8421, noon, c); }, 8421, "count", false},
        {HKQuantityTypeIdentifierActiveEnergyBurned, [&](auto& a, auto c) { a.saveActiveEnergyBurned(512, noon, c); }, 512, "kcal", false},
        {HKQuantityTypeIdentifierBasalEnergyBurned, [&](auto& a, auto c) { a.saveBasalEnergyBurned(1650, noon, c); }, 1650, "kcal", false},
        {HKQuantityTypeIdentifierDietaryEnergyConsumed, [&](auto& a, auto c) { a.saveDietaryEnergy(2100, noon, c); }, 2100, "kcal", false},
        {HKQuantityTypeIdentifierDistanceWalkingRunning, [&](auto& a, auto c) { a.saveDistanceRunWalk(6.25f, noon, c); }, 6.25, "km", false},
        {HKQuantityTypeIdentifierFlightsClimbed, [&](auto& a, auto c) { a.saveFlightsClimbed(12, noon, c); }, 12, "count", false},
        {HKQuantityTypeIdentifierDietaryWater, [&](auto& a, auto c) { a.saveWater(1750.5, noon, c); }, 1750.5, "mL", false},
        {HKQuantityTypeIdentifierBodyMassIndex, [&](auto& a, auto c) { a.saveBodyMassIndex(22.4, noon, c); }, 22.4, "count", false},
        {HKQuantityTypeIdentifierBodyFatPercentage, [&](auto& a, auto c) { a.saveBodyFatPercentage(21.5, noon, c); }, 0.215, "%", false},
        {HKQuantityTypeIdentifierLeanBodyMass, [&](auto& a, auto c) { a.saveBodyLeanMass(55.2, noon, c); }, 55.2, "kg", false},
        {HKQuantityTypeIdentifierBodyMass, [&](auto& a, auto c) { a.saveBodyWeight(71.3, noon, c); }, 71.3, "kg", true},
        {HKQuantityTypeIdentifierRestingHeartRate, [&](auto& a, auto c) { a.saveRestingHeartRate(58, noon, c); }, 58, "count/min", false},
        {HKQuantityTypeIdentifierAppleExerciseTime, [&](auto& a, auto c) { a.saveActiveMinutes(42, noon, c); }, 42, "min", false},
    };
    // Exercise time is written but not asked for with the others.
    store().setAuthorizationStatus(quantity(HKQuantityTypeIdentifierAppleExerciseTime),
                                   AuthorizationStatus::SharingAuthorized);
    // This app has no sample of any of these types before its write, so exactly one sample per
    // type is expected afterwards.
    for (const auto& c : cases) {
        auto r = run([&](HealthKitAPI::Completion done) { c.write(*api_, done); });
        EXPECT_TRUE(r->success) << c.type;
        EXPECT_TRUE(r->onMain) << c.type;
        auto s = mine(quantity(c.type));
        ASSERT_EQ(s.size(), 1u) << c.type;
        auto q = std::dynamic_pointer_cast<const QuantitySample>(s[0]);
        EXPECT_NEAR(q->quantity().value(), c.stored, 1e-9) << c.type;
        EXPECT_EQ(q->quantity().unit().unitString(), c.unit) << c.type;
        EXPECT_EQ(q->startDate(), c.instant ? noon : dayStart) << c.type;
        EXPECT_EQ(q->endDate(), c.instant ? noon : dayLast) << c.type;
    }
    // Body fat reads back as 21.5 percent.
    auto fat = std::dynamic_pointer_cast<const QuantitySample>(mine(quantity(HKQuantityTypeIdentifierBodyFatPercentage))[0]);
    // Converting to the percent unit gives 0.215; multiplied by 100 this is the 21.5 the caller
    // passed.
    EXPECT_NEAR(*fat->quantity().doubleValueForUnit(Unit::percent()) * 100, 21.5, 1e-9);
}

// On 10.3 the resting rate is saved as a heart rate sample and no resting heart rate sample is
// made. Heart rate is authorised here by hand because SetUp asked under 17.0, where it is not in
// the set.
TEST_F(HealthKitAPITest, OlderSystemsWriteHeartRateForTheRestingRate) {
    Device::setSystemVersion("10.3");
    store().setAuthorizationStatus(quantity(HKQuantityTypeIdentifierHeartRate), AuthorizationStatus::SharingAuthorized);
    auto r = run([&](auto c) { api_->saveRestingHeartRate(61, utc("2026-03-05T08:00:00+01:00"), c); });
    EXPECT_TRUE(r->success);
    EXPECT_EQ(mine(quantity(HKQuantityTypeIdentifierHeartRate)).size(), 1u);
    EXPECT_TRUE(mine(quantity(HKQuantityTypeIdentifierRestingHeartRate)).empty());
}

// Saving a daily value twice for one local day leaves one sample of this app for that day, holding
// the later value. Samples outside the day and other apps' samples stay.
TEST_F(HealthKitAPITest, ReplaceTheDayKeepsOneSampleOfThisAppAndOthersSamples) {
    const auto steps = quantity(HKQuantityTypeIdentifierStepCount);
    const auto weight = quantity(HKQuantityTypeIdentifierBodyMass);
    // Another app's steps and weights of the day, and this app's neighbours at the day's edges.
    saveAsOther(QuantitySample::make(steps, Quantity(777, Unit::count()), utc("2026-03-05T00:00:00+01:00"),
                                     utc("2026-03-05T23:59:59+01:00")));
    // A body mass sample at one instant, with start equal to end.
    auto kg = [](double v, const char* t) {
        return QuantitySample::make(ObjectType::quantityType(HKQuantityTypeIdentifierBodyMass),
                                    Quantity(v, Unit::kilogram()), utc(t), utc(t));
    };
    saveAsOther(kg(80, "2026-03-05T09:00:00+01:00"));
    // Two of these weigh-ins fall on the first and last second of 5 March and are replaced. The
    // other two lie one second outside that day and must survive.
    saveAsMe({kg(70.0, "2026-03-05T00:00:00+01:00"), kg(70.1, "2026-03-05T23:59:59+01:00"),
              kg(69.9, "2026-03-04T23:59:59+01:00"), kg(70.2, "2026-03-06T00:00:00+01:00")});

    // Both step writes fall on 5 March, so the second replaces the first, and the stored sample
    // spans 00:00:00 to 23:59:59 local time.
    EXPECT_TRUE(run([&](auto c) { api_->saveSteps(8421, utc("2026-03-05T07:00:00+01:00"), c); })->success);
    EXPECT_TRUE(run([&](auto c) { api_->saveSteps(9000, utc("2026-03-05T22:00:00+01:00"), c); })->success);
    auto s = mine(steps);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(valueOf(s[0]), 9000);
    EXPECT_EQ(s[0]->startDate(), utc("2026-03-05T00:00:00+01:00"));
    EXPECT_EQ(s[0]->endDate(), utc("2026-03-05T23:59:59+01:00"));
    EXPECT_EQ(samples(steps).size(), 2u); // the other app's survives

    // Weigh-ins one after the other: the last of the day stays, with the neighbours' and the other app's.
    EXPECT_TRUE(run([&](auto c) { api_->saveBodyWeight(71.5, utc("2026-03-05T07:12:00+01:00"), c); })->success);
    // Only the 21:40 weigh-in of 5 March is left of this app's weights that day; the 07:12 one was
    // replaced.
    EXPECT_TRUE(run([&](auto c) { api_->saveBodyWeight(71.0, utc("2026-03-05T21:40:00+01:00"), c); })->success);
    std::vector<std::pair<Date, double>> got;
    for (auto& w : samples(weight)) got.emplace_back(w->startDate(), valueOf(w));
    std::vector<std::pair<Date, double>> expected = {{utc("2026-03-04T23:59:59+01:00"), 69.9},
                                                     {utc("2026-03-05T09:00:00+01:00"), 80},
                                                     {utc("2026-03-05T21:40:00+01:00"), 71.0},
                                                     {utc("2026-03-06T00:00:00+01:00"), 70.2}};
    // The expected list is in start-date order, so this also relies on the query returning samples
    // in that order.
    EXPECT_EQ(got, expected);
}

// Day spans are computed in the zone set before each write. The start is the first existing local
// instant of the day and the end is 23:59:59 local, so the two offsets differ when a clock change
// falls inside the day. For example, Berlin's 29 March 2026 runs from +01:00 to +02:00, a 23-hour
// day.
TEST_F(HealthKitAPITest, DaySpansFollowTheLocalDayAcrossDaylightSavingChanges) {
    struct Case {
        const char* zone;
        const char* when;
        const char* start;
        const char* last;
    } cases[] = {
        {"Europe/Berlin", "2026-03-29T12:00:00+02:00", "2026-03-29T00:00:00+01:00", "2026-03-29T23:59:59+02:00"},
        {"Europe/Berlin", "2026-10-25T01:30:00+02:00", "2026-10-25T00:00:00+02:00", "2026-10-25T23:59:59+01:00"},
        // Midnight does not exist here that day: the day starts at 01:00.
        {"America/Sao_Paulo", "2018-11-04T12:00:00-02:00", "2018-11-04T01:00:00-02:00", "2018-11-04T23:59:59-02:00"},
        {"America/Sao_Paulo", "2018-11-03T23:30:00-03:00", "2018-11-03T00:00:00-03:00", "2018-11-03T23:59:59-03:00"},
        {"America/New_York", "2026-03-08T23:59:59-04:00", "2026-03-08T00:00:00-05:00", "2026-03-08T23:59:59-04:00"},
        // One instant, three zones in turn: a day found in one zone is never taken for another's.
        {"UTC", "2026-06-01T23:30:00+00:00", "2026-06-01T00:00:00+00:00", "2026-06-01T23:59:59+00:00"},
        {"Asia/Tokyo", "2026-06-01T23:30:00+00:00", "2026-06-02T00:00:00+09:00", "2026-06-02T23:59:59+09:00"},
        {"America/New_York", "2026-06-01T23:30:00+00:00", "2026-06-01T00:00:00-04:00", "2026-06-01T23:59:59-04:00"},
    };
    // Samples from earlier cases stay in the store, so each case looks for the sample starting at
    // its expected start instead of counting. In Tokyo the instant 23:30 UTC on 1 June is already
    // 2 June, so that case expects a different day than the UTC case.
    for (const auto& c : cases) {
        setZone(c.zone);
        auto r = run([&](auto done) { api_->saveSteps(100, utc(c.when), done); });
        ASSERT_TRUE(r->success) << c.zone << " " << c.when;
        Date start = utc(c.start);
        bool found = false;
        for (auto& s : mine(quantity(HKQuantityTypeIdentifierStepCount)))
            if (s->startDate() == start) {
                found = true;
                EXPECT_EQ(s->endDate(), utc(c.last)) << c.zone << " " << c.when;
            }
        EXPECT_TRUE(found) << c.zone << " " << c.when;
    }
}

// A failed save is reported on main and a failed deletion on the store's queue. A denied type is
// reported on main. In each case the day's existing sample must be left as it was.
TEST_F(HealthKitAPITest, FailuresAreRoutedAndLoseNoData) {
    const auto steps = quantity(HKQuantityTypeIdentifierStepCount);
    const Date day = utc("2026-03-05T12:00:00+01:00");
    ASSERT_TRUE(run([&](auto c) { api_->saveSteps(5000, day, c); })->success);

    // A save that fails (phone locked): reported on main, the day's earlier sample stays.
    store().injectFailure(HealthStore::Operation::Save, errorcode::kDatabaseInaccessible);
    auto r = run([&](auto c) { api_->saveSteps(6000, day, c); });
    EXPECT_FALSE(r->success);
    EXPECT_TRUE(r->onMain);
    EXPECT_EQ(r->error->domain(), kErrorDomain);
    EXPECT_EQ(r->error->code(), errorcode::kDatabaseInaccessible);
    // The log line names the type identifier followed by the error's full description.
    EXPECT_TRUE(logged("An error occured saving data HKQuantityTypeIdentifierStepCount. The error was: Error Domain=com.apple.healthkit Code=6"));
    ASSERT_EQ(mine(steps).size(), 1u);
    EXPECT_EQ(valueOf(mine(steps)[0]), 5000);

    // A deletion that fails: reported on the store's queue; the day stays as it was.
    store().injectFailure(HealthStore::Operation::Delete, errorcode::kDatabaseInaccessible);
    // With the deletion failing, the day keeps 5000 and 7000 is not stored either, so a failed
    // delete leaves no second sample behind.
    r = run([&](auto c) { api_->saveSteps(7000, day, c); });
    EXPECT_FALSE(r->success);
    EXPECT_TRUE(r->onStore);
    EXPECT_EQ(r->error->code(), errorcode::kDatabaseInaccessible);
    EXPECT_TRUE(logged("Cannot delete HKQuantityTypeIdentifierStepCount Error: Error Domain=com.apple.healthkit Code=6"));
    ASSERT_EQ(mine(steps).size(), 1u);
    EXPECT_EQ(valueOf(mine(steps)[0]), 5000);
    // The next sync of the day replaces it.
    EXPECT_TRUE(run([&](auto c) { api_->saveSteps(7000, day, c); })->success);
    ASSERT_EQ(mine(steps).size(), 1u);
    EXPECT_EQ(valueOf(mine(steps)[0]), 7000);

    // A type the user refused: the store's authorisation error, on main.
    store().setAuthorizationStatus(steps, AuthorizationStatus::SharingDenied);
    // A denial surfaces as the store's authorisation error code, not as a code of the writer's
    // own.
    r = run([&](auto c) { api_->saveSteps(8000, day, c); });
    EXPECT_FALSE(r->success);
    EXPECT_TRUE(r->onMain);
    EXPECT_EQ(r->error->code(), errorcode::kAuthorizationDenied);
}

// Twelve threads call saveSteps at once. Odd indices write 5 March and even ones 6 March, each a
// minute apart. Every call must succeed and each day must end with exactly one sample of this app,
// so concurrent replaces of one day must not interleave.
TEST_F(HealthKitAPITest, ConcurrentWritesOfOneDayLeaveExactlyOneSample) {
    const auto steps = quantity(HKQuantityTypeIdentifierStepCount);
    constexpr int kWriters = 12;
    std::atomic<int> completed{0}, succeeded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i)
        threads.emplace_back([&, i] {
            // Two days, written from many threads at once.
            Date when = utc(i % 2 ? "2026-03-05T08:00:00+01:00" : "2026-03-06T20:00:00+01:00")
                            .dateByAddingTimeInterval(i * 60);
            // Completions may run on main or on the store's queue, so both counters are atomic.
            api_->saveSteps(1000 + i, when, [&](bool ok, ErrorRef) {
                if (ok) ++succeeded;
                ++completed;
            });
        });
    for (auto& t : threads) t.join();
    // Joining the threads only means the calls were issued; completions routed to main still need
    // the main run loop pumped.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return completed.load() == kWriters; }, kWait));
    EXPECT_EQ(succeeded.load(), kWriters);
    auto s = mine(steps);
    ASSERT_EQ(s.size(), 2u);
    // Index 0 being 5 March relies on the query returning the two days in start order.
    EXPECT_EQ(s[0]->startDate(), utc("2026-03-05T00:00:00+01:00"));
    EXPECT_EQ(s[1]->startDate(), utc("2026-03-06T00:00:00+01:00"));
}

// sleepValueForStage takes a stage name and a major version. From 16 on, stages get their own
// values; below 16, sleeping stages become asleep and waking ones in bed. Names match
// case-sensitively, so "Deep" is unknown, and an unknown name maps to in bed from 16 and asleep
// below.
TEST_F(HealthKitAPITest, StageNamesMapByTheSystemVersion) {
    struct Case {
        const char* stage;
        SleepAnalysis modern;
        SleepAnalysis older;
    } cases[] = {
        {"deep", SleepAnalysis::AsleepDeep, SleepAnalysis::Asleep},
        {"light", SleepAnalysis::AsleepCore, SleepAnalysis::Asleep},
        {"rem", SleepAnalysis::AsleepREM, SleepAnalysis::Asleep},
        {"wake", SleepAnalysis::Awake, SleepAnalysis::InBed},
        {"awake", SleepAnalysis::Awake, SleepAnalysis::InBed},
        {"restless", SleepAnalysis::Awake, SleepAnalysis::InBed},
        {"asleep", SleepAnalysis::Asleep, SleepAnalysis::Asleep},
        {"unknown", SleepAnalysis::InBed, SleepAnalysis::Asleep},
        {"Deep", SleepAnalysis::InBed, SleepAnalysis::Asleep},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HealthKitAPI::sleepValueForStage(c.stage, 16), c.modern) << c.stage;
        EXPECT_EQ(HealthKitAPI::sleepValueForStage(c.stage, 15), c.older) << c.stage;
    }
    struct Version {
        const char* version;
        bool stages;
    } versions[] = {{"16.0", true}, {"17.4.1", true}, {"15.7", false}, {"9.3", false}};
    // supportsSleepStages reads the version string set on the device: a three-part 17.4.1 counts
    // as supported and 15.7 does not, matching the threshold of 16 above.
    for (const auto& v : versions) {
        Device::setSystemVersion(v.version);
        EXPECT_EQ(api_->supportsSleepStages(), v.stages) << v.version;
    }
}

// Writing a night of stages removes this app's samples over the night's span and writes one sample
// per stage, completing on the store's queue. The other app's in-bed sample and this app's nap,
// which ends exactly at the night's start, both stay. Each version's run therefore leaves five of
// this app's samples (four stages and the nap) and six overall.
TEST_F(HealthKitAPITest, StagesReplaceThisAppsNightInOneBatch) {
    std::vector<SleepStageEntry> night = {
        {utc("2026-03-04T23:00:00+01:00"), utc("2026-03-04T23:40:00+01:00"), "light"},
        {utc("2026-03-04T23:40:00+01:00"), utc("2026-03-05T00:30:00+01:00"), "deep"},
        {utc("2026-03-05T00:30:00+01:00"), utc("2026-03-05T00:32:00+01:00"), "wake"},
        {utc("2026-03-05T00:32:00+01:00"), utc("2026-03-05T01:10:00+01:00"), "rem"},
    };
    struct Case {
        const char* version;
        // On 17.0 each stage has a distinct value. On 15.4, light, deep and rem share the asleep
        // value and wake becomes in bed, following sleepValueForStage.
        std::vector<double> values;
    } cases[] = {{"17.0", {3, 4, 2, 5}}, {"15.4", {1, 1, 0, 1}}};
    auto cat = [](long v, const char* a, const char* b) {
        return CategorySample::make(ObjectType::categoryType(HKCategoryTypeIdentifierSleepAnalysis), v, utc(a), utc(b));
    };
    saveAsOther(cat(0, "2026-03-04T22:00:00+01:00", "2026-03-05T07:00:00+01:00"));
    // This app's earlier version of the night, and a nap that ends where the night begins.
    saveAsMe({cat(0, "2026-03-04T23:00:00+01:00", "2026-03-05T01:10:00+01:00"),
              cat(1, "2026-03-04T22:00:00+01:00", "2026-03-04T23:00:00+01:00")});
    // The second case covers the same span as the first, so it replaces the stages the first case
    // wrote instead of adding to them.
    for (const auto& c : cases) {
        Device::setSystemVersion(c.version);
        auto r = run([&](auto done) { api_->saveSleepAnalysisWithStages(night, done); });
        EXPECT_TRUE(r->success) << c.version;
        EXPECT_TRUE(r->onStore) << c.version;
        std::vector<double> values;
        for (auto& s : mine(sleepType()))
            if (s->startDate() >= utc("2026-03-04T23:00:00+01:00")) values.push_back(valueOf(s));
        EXPECT_EQ(values, c.values) << c.version;
        EXPECT_EQ(mine(sleepType()).size(), 5u) << c.version; // the nap stays
        EXPECT_EQ(samples(sleepType()).size(), 6u) << c.version;
    }
}

// Empty input completes with success and no error before the call returns.
TEST_F(HealthKitAPITest, StageWriterEdgeCases) {
    // Nothing to write: at once, on the caller's thread, without touching the store.
    bool called = false;
    api_->saveSleepAnalysisWithStages({}, [&](bool ok, ErrorRef e) {
        called = ok && !e;
    });
    // called is a plain bool read straight after the call, which is valid only because the
    // completion already ran on this thread.
    EXPECT_TRUE(called);

    // A stretch that ends before it starts is skipped and logged; the rest is written.
    std::vector<SleepStageEntry> night = {
        {utc("2026-03-05T02:00:00+01:00"), utc("2026-03-05T01:00:00+01:00"), "deep"},
        {utc("2026-03-05T03:00:00+01:00"), utc("2026-03-05T04:00:00+01:00"), "light"},
    };
    // Only the entry whose end precedes its start is dropped; the light stage is still saved.
    EXPECT_TRUE(run([&](auto done) { api_->saveSleepAnalysisWithStages(night, done); })->success);
    EXPECT_TRUE(logged("Skipping sleep stage deep"));
    ASSERT_EQ(mine(sleepType()).size(), 1u);

    // A single rem stage over the same hour as the stored light one, so a successful write would
    // replace the light sample.
    std::vector<SleepStageEntry> again = {{utc("2026-03-05T03:00:00+01:00"), utc("2026-03-05T04:00:00+01:00"), "rem"}};
    struct Case {
        HealthStore::Operation failing;
        const char* line;
    } cases[] = {{HealthStore::Operation::Delete, "Error deleting existing sleep data: Error Domain=com.apple.healthkit Code=6"},
                 {HealthStore::Operation::Save, "Error saving sleep stages: Error Domain=com.apple.healthkit Code=6"}};
    // Whether the deletion or the save fails, the completion comes on the store's queue and
    // carries the store's code. The light stage written above must still be the only sample.
    for (const auto& c : cases) {
        store().injectFailure(c.failing, errorcode::kDatabaseInaccessible);
        auto r = run([&](auto done) { api_->saveSleepAnalysisWithStages(again, done); });
        EXPECT_FALSE(r->success) << c.line;
        EXPECT_TRUE(r->onStore) << c.line;
        EXPECT_EQ(r->error->code(), errorcode::kDatabaseInaccessible);
        EXPECT_TRUE(logged(c.line)) << c.line;
        // The night as it was: neither doubled nor lost.
        auto s = mine(sleepType());
        ASSERT_EQ(s.size(), 1u) << c.line;
        // The light stage maps to AsleepCore because the system version is still the 17.0 set in
        // SetUp.
        EXPECT_EQ(valueOf(s[0]), static_cast<double>(SleepAnalysis::AsleepCore)) << c.line;
    }
}

// The in-bed and asleep writers each add one sample of the given span and complete on main; in-bed
// is stored as 0 and asleep as 1. Reversed spans are rejected before the store is touched.
TEST_F(HealthKitAPITest, InBedAndAsleepSamples) {
    const Date a = utc("2026-03-04T23:00:00+01:00"), b = utc("2026-03-05T07:00:00+01:00");
    auto r = run([&](auto c) { api_->saveSleepAnalysisInBed(a, b, c); });
    EXPECT_TRUE(r->success && r->onMain);
    // The asleep span starts ten minutes after the in-bed span; s[0] being in-bed below relies on
    // the query returning samples in start order.
    r = run([&](auto c) { api_->saveSleepAnalysisAsleep(a.dateByAddingTimeInterval(600), b, c); });
    EXPECT_TRUE(r->success && r->onMain);
    auto s = mine(sleepType());
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(valueOf(s[0]), 0);
    EXPECT_EQ(valueOf(s[1]), 1);

    // End before start: refused at once on the caller's thread, with the reason as domain.
    struct Case {
        bool inBed;
        const char* name;
    } cases[] = {{true, "-[HealthKitAPI saveSleepAnalysisInBed:endTime:withCompletion:]"},
                 {false, "-[HealthKitAPI saveSleepAnalysisAsleep:endTime:withCompletion:]"}};
    for (const auto& c : cases) {
        int calls = 0;
        ErrorRef error;
        auto done = [&](bool ok, ErrorRef e) {
            EXPECT_FALSE(ok);
            error = e;
            ++calls;
        };
        if (c.inBed) api_->saveSleepAnalysisInBed(b, a, done);
        else api_->saveSleepAnalysisAsleep(b, a, done);
        ASSERT_EQ(calls, 1) << c.name;
        // A rejection carries code -1 and puts its message in the domain, with empty userInfo. Two
        // log lines are expected: one naming the method, and one with the message and both dates
        // as given, start first.
        EXPECT_EQ(error->code(), -1);
        EXPECT_NE(error->domain().find("earlier than the start date"), std::string::npos) << error->domain();
        EXPECT_TRUE(error->userInfo().empty());
        EXPECT_TRUE(logged(c.name));
        EXPECT_TRUE(logged("Exception. " + error->domain() + " Start Time: " + b.description() +
                           " EndTime: " + a.description()));
    }
    // Neither rejected call stored anything; the two earlier samples are all that remain.
    EXPECT_EQ(mine(sleepType()).size(), 2u);
}

// deleteSleepAnalysis is synchronous and returns an error or null. It removes this app's sample
// from a to b but keeps the one that starts at b and runs past it, as well as the other app's
// sample over the same span.
TEST_F(HealthKitAPITest, DeleteSleepAnalysisReportsItsOutcome) {
    const Date a = utc("2026-03-04T23:00:00+01:00"), b = utc("2026-03-05T07:00:00+01:00");
    auto cat = [](long v, Date s, Date e) {
        return CategorySample::make(ObjectType::categoryType(HKCategoryTypeIdentifierSleepAnalysis), v, s, e);
    };
    saveAsMe({cat(0, a, b), cat(1, b, b.dateByAddingTimeInterval(600))});
    saveAsOther(cat(0, a, b));
    EXPECT_EQ(api_->deleteSleepAnalysis(a, b), nullptr);
    EXPECT_EQ(mine(sleepType()).size(), 1u); // the sample starting at the end stays
    EXPECT_EQ(samples(sleepType()).size(), 2u);

    // With the deletion failing, the store's error comes back and the remaining sample is
    // untouched.
    store().injectFailure(HealthStore::Operation::Delete, errorcode::kDatabaseInaccessible);
    auto e = api_->deleteSleepAnalysis(a, b.dateByAddingTimeInterval(600));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code(), errorcode::kDatabaseInaccessible);
    EXPECT_EQ(mine(sleepType()).size(), 1u);
}

// deleteSleepAnalysis waits for the store's deletion, with a limit measured on the test clock. The
// clock is fixed and the store holds the deletion for an hour, so only advancing the fixed clock
// past a minute can release the caller.
TEST_F(HealthKitAPITest, DeleteSleepAnalysisGivesUpAfterSixtySeconds) {
    Clock::setFixed(utc("2020-01-01T00:00:00+00:00"));
    store().setDeletionDelay(3600); // the store sits on the deletion
    std::atomic<bool> returned{false};
    ErrorRef error;
    // Runs on a worker because the call blocks; the main thread advances the clock and pumps the
    // run loop meanwhile.
    std::thread worker([&] {
        error = api_->deleteSleepAnalysis(utc("2020-01-01T00:00:00+00:00"), utc("2020-01-01T08:00:00+00:00"));
        returned = true;
    });
    // Still blocked while less than a minute has passed.
    Clock::advance(30);
    // Thirty seconds on the test clock is not enough: 0.3 s of real time passes and the call has
    // not returned.
    EXPECT_FALSE(RunLoop::main().runUntil([&] { return returned.load(); }, 0.3));
    // Advances 61 seconds per try, up to twenty tries, until the worker returns.
    for (int i = 0; i < 20 && !returned; ++i) {
        Clock::advance(61);
        RunLoop::main().runUntil([&] { return returned.load(); }, 1.0);
    }
    worker.join();
    ASSERT_TRUE(returned);
    ASSERT_NE(error, nullptr);
    // The error must be neither of the store's codes used elsewhere, so it comes from the wait
    // giving up and not from the store.
    EXPECT_NE(error->code(), errorcode::kAuthorizationDenied);
    EXPECT_NE(error->code(), errorcode::kDatabaseInaccessible);
    Clock::useSystem(); // releases the store's wait
}

// Workouts are grouped by the local day they start on. Each save replaces this app's workouts of
// the given day; a set identical to what is stored is left as it is, and a changed set replaces
// the day. The run starting on 4 March stays, even though it ends on 5 March.
TEST_F(HealthKitAPITest, WorkoutsBelongToTheDayTheyStart) {
    const auto type = ObjectType::workoutType();
    // A running workout of the given length with fixed energy and distance. Two workouts built
    // with the same start and length differ only in uuid, which is how the checks below tell them
    // apart.
    auto workout = [](const char* start, double minutes) {
        Date s = utc(start);
        return Workout::make(workoutactivity::kRunning, s, s.dateByAddingTimeInterval(minutes * 60), minutes * 60,
                             Quantity(300, Unit::kilocalorie()), Quantity(3.1, Unit::mile()));
    };
    // Last night's run that ends after midnight.
    auto lateRun = workout("2026-03-04T23:30:00+01:00", 60);
    ASSERT_TRUE(run([&](auto c) { api_->saveWorkout(lateRun, lateRun->startDate(), c); })->success);

    // Two activities of 5 March written one after the other: the second replaces the first.
    auto morning = workout("2026-03-05T07:00:00+01:00", 30);
    auto evening = workout("2026-03-05T18:00:00+01:00", 45);
    // Each single save replaces the day, so after both only the evening run is left for 5 March.
    for (auto& w : {morning, evening}) {
        auto r = run([&](auto c) { api_->saveWorkout(w, w->startDate(), c); });
        EXPECT_TRUE(r->success && r->onMain);
    }
    // Uuids of this app's workouts, in query order.
    auto ids = [&] {
        std::vector<std::string> out;
        for (auto& w : mine(type)) out.push_back(w->uuid());
        return out;
    };
    EXPECT_EQ(ids(), (std::vector<std::string>{lateRun->uuid(), evening->uuid()}));

    // The day's workouts written together all stay; written again the same, they are left as
    // they are; with one of them changed, the day is replaced.
    auto morning2 = workout("2026-03-05T07:00:00+01:00", 30);
    auto evening2 = workout("2026-03-05T18:00:00+01:00", 45);
    // The first batch replaces the lone evening run with both of its workouts.
    EXPECT_TRUE(run([&](auto c) { api_->saveWorkouts({morning, evening2}, morning->startDate(), c); })->success);
    // morning2 and evening match morning and evening2 in times and values, so this batch counts as
    // unchanged and the uuids from the batch before stay.
    EXPECT_TRUE(run([&](auto c) { api_->saveWorkouts({morning2, evening}, morning->startDate(), c); })->success);
    EXPECT_EQ(ids(), (std::vector<std::string>{lateRun->uuid(), morning->uuid(), evening2->uuid()}));
    // A 40-minute run differs from the stored 30-minute one, so the whole day is replaced by
    // longer and evening.
    auto longer = workout("2026-03-05T07:00:00+01:00", 40);
    EXPECT_TRUE(run([&](auto c) { api_->saveWorkouts({longer, evening}, morning->startDate(), c); })->success);
    EXPECT_EQ(ids(), (std::vector<std::string>{lateRun->uuid(), longer->uuid(), evening->uuid()}));

    // A failed deletion completes on the store's queue and logs with the workout type's
    // identifier.
    store().injectFailure(HealthStore::Operation::Delete, errorcode::kDatabaseInaccessible);
    auto morning3 = workout("2026-03-05T07:00:00+01:00", 30);
    auto r = run([&](auto c) { api_->saveWorkout(morning3, morning3->startDate(), c); });
    EXPECT_FALSE(r->success);
    EXPECT_TRUE(r->onStore);
    EXPECT_TRUE(logged("Cannot delete HKWorkoutTypeIdentifier Error:"));
}

// saveObject writes one object as given. Saving the same object a second time fails, and that call
// still completes on main and logs the type's identifier.
TEST_F(HealthKitAPITest, SaveObjectCompletesOnMainAndLogsFailures) {
    auto sample = QuantitySample::make(quantity(HKQuantityTypeIdentifierHeight), Quantity(180, *Unit::fromString("cm")),
                                       utc("2026-03-05T08:00:00+01:00"), utc("2026-03-05T08:00:00+01:00"));
    auto r = run([&](auto c) { api_->saveObject(sample, c); });
    EXPECT_TRUE(r->success && r->onMain);
    r = run([&](auto c) { api_->saveObject(sample, c); }); // already saved
    EXPECT_FALSE(r->success);
    EXPECT_TRUE(r->onMain);
    EXPECT_TRUE(logged("An error occured saving data HKQuantityTypeIdentifierHeight. The error was: "));
}
