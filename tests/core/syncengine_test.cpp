// The sync engine against the local Fitbit Web API and a Health store in a temporary home.
#include "SyncTestSupport.h"


#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

namespace derazidiro {
namespace {

using namespace synctest;

class SyncEngineTest : public SyncFixture {
protected:
    std::vector<HealthObjectRef> samples(const char* identifier) { return stored(*ObjectType::forIdentifier(identifier)); }

    double quantityOf(const HealthObjectRef& o) {
        auto q = std::dynamic_pointer_cast<const QuantitySample>(o);
        return q ? q->quantity().value() : -1;
    }
};

TEST_F(SyncEngineTest, StepsWritesEveryUsableDayAndStoresTheTable) {
    serve("/1/user/-/activities/steps", R"({"activities-steps":[
        {"dateTime":"2024-03-14","value":"1200"}, {"dateTime":"2024-03-15","value":"0"},
        {"dateTime":"2024-03-16","value":"1234.9"}, {"dateTime":"2024-03-17","value":"0.5"},
        {"dateTime":"2024-03-18","value":"abc"}, {"dateTime":"2024-03-19","value":" 77x"},
        {"dateTime":"2024-03-20","value":"-3"}]})");
    const Date end = local(2024, 3, 20, 23);
    auto reports = run(request(TIME_SERIES_ACTIVITY_STEPS, local(2024, 3, 14), end));

    // Two days written, four refused: each refusal is told, apart from the written days.
    ASSERT_EQ(reports.size(), 6u);
    int refused = 0;
    for (const auto& r : reports) {
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.result->success(), !r.result->refused());
        refused += r.result->refused();
        EXPECT_EQ(r.result->type(), TIME_SERIES_ACTIVITY_STEPS);
        EXPECT_EQ(r.result->syncDate(), end);
        EXPECT_FALSE(r.result->error());
    }
    EXPECT_EQ(refused, 4);
    std::vector<double> written;
    for (const auto& s : samples(HKQuantityTypeIdentifierStepCount)) written.push_back(quantityOf(s));
    // 0 is the day without data; half a step is no day's count, nor is a text that is not
    // wholly a number, nor a count below zero. The log names the field as the screen does.
    EXPECT_EQ(written, (std::vector<double>{1200, 1234}));
    EXPECT_EQ(log_->startingWith("Refusing "),
              (std::vector<std::string>{
                  "Refusing Steps of 0.5 for the day of 2024-03-17: no body or day can have it",
                  "Refusing Steps of \"abc\" for the day of 2024-03-18: it is not a number",
                  "Refusing Steps of \" 77x\" for the day of 2024-03-19: it is not a number",
                  "Refusing Steps of -3 for the day of 2024-03-20: no body or day can have it"}));
    EXPECT_EQ(field("Steps")->lastSyncDate(), end);
    EXPECT_TRUE(field("Steps")->inError()) << "the refused days show";
    EXPECT_TRUE(manager_->lastSynced());
    EXPECT_TRUE(manager_->firstSynced());
    EXPECT_TRUE(fieldsStored());
}

TEST_F(SyncEngineTest, EmptySeriesFinishesWithoutTouchingTheField) {
    serve("/1/user/-/activities/distance", R"({"activities-distance":[]})");
    auto reports = run(request(TIME_SERIES_ACTIVITY_DISTANCE, local(2024, 3, 1), local(2024, 3, 20)));
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(field("Distance")->lastSyncDate());
    EXPECT_FALSE(field("Distance")->inError());
    EXPECT_TRUE(manager_->lastSynced());
}

TEST_F(SyncEngineTest, FailedFetchMarksTheFieldAndKeepsItsDate) {
    // One failed report with the HTTP error; the field keeps its date for the retry. Flights
    // Climbed fails as every other kind does, never silently.
    struct Case {
        FitbitTimeSeriesType kind;
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {TIME_SERIES_ACTIVITY_STEPS, "Steps", "/1/user/-/activities/steps"},
        {TIME_SERIES_ACTIVITY_FLOORS, "Flights Climbed", "/1/user/-/activities/floors"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Date before = local(2024, 3, 1);
        field(c.name)->setLastSyncDate(before);
        fitbitsim::Fault limited;
        limited.status = 429;
        limited.headers = {{"Fitbit-Rate-Limit-Reset", "600"}};
        sim_->setFault(c.path, limited);
        auto reports = run(request(c.kind, local(2024, 3, 10), local(2024, 3, 20)));
        sim_->clearFaults();
        ASSERT_EQ(reports.size(), 1u);
        ASSERT_TRUE(reports[0].result && reports[0].result->error());
        EXPECT_TRUE(reports[0].onMain);
        EXPECT_EQ(reports[0].result->type(), c.kind);
        EXPECT_FALSE(reports[0].result->success());
        EXPECT_FALSE(reports[0].result->syncDate());
        ASSERT_TRUE(reports[0].result->error()->response());
        EXPECT_EQ(reports[0].result->error()->response()->statusCode, 429);
        EXPECT_TRUE(field(c.name)->inError());
        EXPECT_EQ(field(c.name)->lastSyncDate(), before);
        EXPECT_TRUE(fieldsStored());
        EXPECT_FALSE(manager_->lastSynced());
    }
}

TEST_F(SyncEngineTest, LocalFailuresSendNothing) {
    struct Case {
        FitbitTimeSeriesType type;
        std::optional<Date> start;
        long code;
    };
    const Case cases[] = {
        {99, local(2024, 3, 1), syncerror::kUnsupportedKind},
        {-1, local(2024, 3, 1), syncerror::kUnsupportedKind},
        {TIME_SERIES_ACTIVITY_STEPS, std::nullopt, syncerror::kNoStartDate}, // no profile loaded either
        {TIME_SERIES_ACTIVITY_HEART, std::nullopt, syncerror::kNoStartDate},
    };
    for (const auto& c : cases) {
        auto reports = run(request(c.type, c.start, local(2024, 3, 20)));
        ASSERT_EQ(reports.size(), 1u) << c.type;
        ASSERT_TRUE(reports[0].result->error());
        EXPECT_EQ(reports[0].result->error()->domain(), kSyncErrorDomain);
        EXPECT_EQ(reports[0].result->error()->code(), c.code);
    }
    EXPECT_TRUE(sim_->requests().empty());
}

TEST_F(SyncEngineTest, BodyMassIndexRequestReportsNothingAfterReturning) {
    bool returned = false, reportedBeforeReturn = false, completed = false;
    int reports = 0;
    manager_->sync(
        request(TIME_SERIES_BODY_BMI, std::nullopt, std::nullopt),
        [&](SyncResultRef r) {
            EXPECT_FALSE(r);
            EXPECT_TRUE(platform::isMainThread());
            reportedBeforeReturn = !returned;
            ++reports;
        },
        [&] {
            EXPECT_EQ(reports, 1);
            completed = true;
        });
    returned = true;
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return completed; }, 10));
    EXPECT_FALSE(reportedBeforeReturn);
    EXPECT_FALSE(fieldsStored());
    EXPECT_TRUE(sim_->requests().empty());
}

TEST_F(SyncEngineTest, RestingHeartRateTruncatesAndFailsWithTheRequestsDate) {
    serve("/1/user/-/activities/heart", R"({"activities-heart":[
        {"dateTime":"2024-03-18","value":{"restingHeartRate":58.7,"customHeartRateZones":[],"heartRateZones":[]}},
        {"dateTime":"2024-03-19","value":{"customHeartRateZones":[],"heartRateZones":[]}},
        {"dateTime":"2024-03-20","value":{"restingHeartRate":0,"customHeartRateZones":[],"heartRateZones":[]}},
        {"dateTime":"2024-03-17","value":{"restingHeartRate":1e30,"customHeartRateZones":[],"heartRateZones":[]}}]})");
    const Date end = local(2024, 3, 20, 22);
    auto reports = run(request(TIME_SERIES_ACTIVITY_HEART, local(2024, 3, 18), end));
    // The rate no heart has is told as refused (on the worker, before the write's report).
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].result->refused());
    EXPECT_TRUE(reports[1].result->success());
    auto written = samples(HKQuantityTypeIdentifierRestingHeartRate);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(quantityOf(written[0]), 58);
    EXPECT_EQ(field("\x10" "Resting Heart Rate")->lastSyncDate(), end);

    serve("/1/user/-/activities/heart", "", 401);
    reports = run(request(TIME_SERIES_ACTIVITY_HEART, local(2024, 3, 18), end));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].result->success());
    EXPECT_TRUE(field("\x10" "Resting Heart Rate")->inError());
    EXPECT_EQ(field("\x10" "Resting Heart Rate")->lastSyncDate(), end);
}

TEST_F(SyncEngineTest, FailedWriteSticksAndCompletionWaitsForBothQueues) {
    const Date before = local(2024, 2, 1);
    field("Steps")->setLastSyncDate(before);
    serve("/1/user/-/activities/steps", R"({"activities-steps":[
        {"dateTime":"2024-03-14","value":"10"}, {"dateTime":"2024-03-15","value":"20"},
        {"dateTime":"2024-03-16","value":"30"}, {"dateTime":"2024-03-17","value":"40"},
        {"dateTime":"2024-03-18","value":"50"}, {"dateTime":"2024-03-19","value":"60"}]})");
    // A failed save completes on main; a failed deletion on the store's queue.
    health_->healthStore()->injectFailure(HealthStore::Operation::Save, errorcode::kDatabaseInaccessible, 1);
    health_->healthStore()->injectFailure(HealthStore::Operation::Delete, errorcode::kDatabaseInaccessible, 2);
    auto reports = run(request(TIME_SERIES_ACTIVITY_STEPS, local(2024, 3, 14), local(2024, 3, 20)));
    ASSERT_EQ(reports.size(), 6u);
    int failures = 0;
    bool offMain = false;
    for (const auto& r : reports) {
        failures += r.result->success() ? 0 : 1;
        offMain |= !r.onMain;
    }
    EXPECT_EQ(failures, 3);
    EXPECT_TRUE(offMain);
    EXPECT_TRUE(field("Steps")->inError());
    EXPECT_EQ(field("Steps")->lastSyncDate(), before);
    EXPECT_TRUE(manager_->lastSynced());
}

TEST_F(SyncEngineTest, SyncingCountsRequestsInFlight) {
    fitbitsim::Fault slow;
    slow.delaySeconds = 0.3;
    slow.body = fitbitsim::Fault::Body::Custom;
    slow.customBody = R"({"activities-steps":[]})";
    sim_->setFault("/1/user/-/activities/steps", slow);
    int completions = 0;
    for (int i = 0; i < 2; ++i)
        manager_->sync(request(TIME_SERIES_ACTIVITY_STEPS, local(2024, 3, 1), local(2024, 3, 2)), nullptr,
                       [&] { ++completions; });
    EXPECT_TRUE(manager_->syncing());
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return completions == 2; }, 30));
    EXPECT_FALSE(manager_->syncing());
}

TEST_F(SyncEngineTest, SetupLoadsTheProfileOnceAndForgetsItOnAnotherAccount) {
    struct Outcome {
        int calls = 0;
        bool success = false;
        ErrorRef error;
    };
    auto setup = [&] {
        Outcome o;
        manager_->setupWithCompletion([&](bool s, ErrorRef e) {
            ++o.calls;
            o.success = s;
            o.error = e;
        });
        platform::RunLoop::main().runUntil([&] { return o.calls > 0; }, 30);
        return o;
    };
    Outcome first = setup();
    EXPECT_EQ(first.calls, 1);
    EXPECT_TRUE(first.success);
    ASSERT_TRUE(manager_->fitbitUser());
    EXPECT_TRUE(manager_->fitbitUser()->memberSince());

    // Already loaded: at once, on the caller's thread, without a request.
    sim_->clearRequests();
    int calls = 0;
    manager_->setupWithCompletion([&](bool s, ErrorRef) { calls += s ? 1 : 100; });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(sim_->requests().empty());

    // Another account: the old profile goes and the new one is fetched.
    signIn(sim_->issueToken());
    EXPECT_TRUE(setup().success);
    EXPECT_EQ(sim_->requests().size(), 1u);

    // Signed out with a profile loaded: (false, none) once, no request.
    platform::net::OAuthCredentialStore::deleteCredentialWithIdentifier(kCredentialIdentifier);
    sim_->clearRequests();
    Outcome out = setup();
    EXPECT_EQ(out.calls, 1);
    EXPECT_FALSE(out.success);
    EXPECT_FALSE(out.error);
    EXPECT_TRUE(sim_->requests().empty());
    EXPECT_FALSE(manager_->fitbitUser());

    // A failing profile request clears the profile and hands on the error.
    signIn(sim_->issueToken());
    serve("/1/user/-/profile", "", 500);
    Outcome failed = setup();
    EXPECT_FALSE(failed.success);
    EXPECT_TRUE(failed.error);
    EXPECT_FALSE(manager_->fitbitUser());
}

TEST_F(SyncEngineTest, MissingStartUsesMemberSince) {
    bool ready = false;
    manager_->setupWithCompletion([&](bool, ErrorRef) { ready = true; });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return ready; }, 30));
    sim_->clearRequests();
    serve("/1/user/-/activities/steps", R"({"activities-steps":[]})");
    run(request(TIME_SERIES_ACTIVITY_STEPS, std::nullopt, local(2024, 3, 20)));
    auto sent = sim_->requests();
    ASSERT_EQ(sent.size(), 1u);
    platform::DateFormatter day("yyyy-MM-dd");
    std::string since = day.stringFromDate(*manager_->fitbitUser()->memberSince());
    EXPECT_NE(sent[0].path.find("/date/" + since + "/2024-03-20.json"), std::string::npos) << sent[0].path;
}

TEST_F(SyncEngineTest, BackgroundGate) {
    auto state = std::make_shared<ApplicationState>(ApplicationState::Background);
    manager_->setApplicationStateProvider([state] { return *state; });
    const Date now = Date::fromTimeIntervalSince1970(1710000000);
    platform::Clock::setFixed(now);
    UserDefaults settings(defaults_.get());

    struct Case {
        ApplicationState app;
        bool autoSync;
        std::optional<double> secondsAgo;
        bool syncing;
        bool allowed;
        const char* lastLine;
    };
    const Case cases[] = {
        {ApplicationState::Active, true, 4000, false, false, "App is in foreground or transitioning, skipping background sync"},
        {ApplicationState::Inactive, true, 4000, false, false, "App is in foreground or transitioning, skipping background sync"},
        {ApplicationState::Background, false, 4000, false, false, "Can't sync. Auto sync not enabled."},
        {ApplicationState::Background, true, std::nullopt, false, false, "Can't sync. No initial sync."},
        {ApplicationState::Background, true, 4000, true, false, "Can't sync. Currently syncing."},
        {ApplicationState::Background, true, 3600, false, false, "Seconds since last sync 3600 BACKGROUND_SYNC_INTERVAL 3600"},
        {ApplicationState::Background, true, 3601, false, true, "Seconds since last sync 3601 BACKGROUND_SYNC_INTERVAL 3600"},
        {ApplicationState::Background, true, -50, false, false, "Seconds since last sync 0 BACKGROUND_SYNC_INTERVAL 3600"},
    };
    for (const auto& c : cases) {
        *state = c.app;
        settings.changeAutoSyncTo(c.autoSync);
        manager_->setLastSynced(c.secondsAgo ? std::optional<Date>(now.dateByAddingTimeInterval(-*c.secondsAgo)) : std::nullopt);
        manager_->setSyncing(c.syncing);
        log_->clear();
        EXPECT_EQ(manager_->shouldSyncInBackground(), c.allowed) << c.lastLine;
        const auto lines = log_->lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "-[SyncManager shouldSyncInBackground]");
        EXPECT_EQ(lines.back(), c.lastLine);
    }
}

TEST_F(SyncEngineTest, RequestListsAndStartRule) {
    ::setenv("TZ", "America/New_York", 1);
    auto fields = manager_->fields();
    fields.at("Sleep Analysis")->setEnabled(true);
    fields.at("Sleep Stages")->setEnabled(true);
    fields.at("Weight")->setEnabled(true);
    // Steps last synced just after the spring-forward change: the start keeps 12:00.
    fields.at("Steps")->setLastSyncDate(local(2024, 3, 12, 12));
    health_->healthStore()->setAuthorizationStatus(*ObjectType::forIdentifier(HKQuantityTypeIdentifierBodyMass),
                                                   AuthorizationStatus::NotDetermined);

    auto kinds = [](const std::vector<SyncRequest>& list) {
        std::set<FitbitTimeSeriesType> out;
        for (const auto& r : list) out.insert(r.type());
        return out;
    };
    EXPECT_EQ(kinds(manager_->theDefaultRequests()), (std::set<FitbitTimeSeriesType>{3, 14, 15, 23}));
    EXPECT_EQ(kinds(manager_->allowedRequests()), (std::set<FitbitTimeSeriesType>{3, 14, 15}));
    EXPECT_EQ(kinds(manager_->restrictionedRequests()), (std::set<FitbitTimeSeriesType>{23}));
    for (const auto& r : manager_->theDefaultRequests()) {
        EXPECT_FALSE(r.endDate());
        if (r.type() == 3) EXPECT_EQ(r.startDate(), local(2024, 3, 5, 12));
        else EXPECT_FALSE(r.startDate());
    }
    manager_->setSyncStartDateProvider([this] { return std::optional<Date>(local(2023, 1, 1)); });
    EXPECT_EQ(manager_->getSyncIntervalFromDate(std::nullopt), local(2023, 1, 1));
}

} // namespace
} // namespace derazidiro

namespace derazidiro {
namespace {

using namespace synctest;

TEST_F(SyncEngineTest, ProfileSetByHandBelongsToTheSignedInAccount) {
    auto user = std::make_shared<FitbitUser>();
    user->setMemberSince(local(2024, 3, 1, 0));
    manager_->setFitbitUser(user);
    serve("/1/user/-/activities/steps", R"({"activities-steps":[{"dateTime":"2024-03-14","value":"1200"}]})");

    // Set while this account is signed in: a request without start begins at its member-since.
    auto reports = run(request(TIME_SERIES_ACTIVITY_STEPS, std::nullopt, local(2024, 3, 20)));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].result->success());
    ASSERT_EQ(manager_->fitbitUser(), user);
    ASSERT_EQ(sim_->requests().size(), 1u);
    EXPECT_NE(sim_->requests()[0].path.find("/date/2024-03-01/2024-03-20.json"), std::string::npos);

    // Another account signs in: the profile goes with the old one.
    signIn(sim_->issueToken());
    reports = run(request(TIME_SERIES_ACTIVITY_STEPS, std::nullopt, local(2024, 3, 20)));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].result->success());
    EXPECT_FALSE(manager_->fitbitUser());
}

TEST_F(SyncEngineTest, ValuesNoBodyOrDayCanHaveAreRefusedAndTheDayKeepsItsSample) {
    struct Case {
        FitbitTimeSeriesType kind;
        const char* path;
        const char* key;
        const char* identifier;
        const char* good;   // written first, then kept
        const char* absurd; // the same day again
        const char* why = "no body or day can have it"; // none: the 0 of a day without data, passed over silently
    };
    const char* notANumber = "it is not a number";
    const Case cases[] = {
        {TIME_SERIES_ACTIVITY_STEPS, "/1/user/-/activities/steps", "activities-steps", HKQuantityTypeIdentifierStepCount,
         "8000", "9200000000000000000"},
        // More than five steps a second all day long.
        {TIME_SERIES_ACTIVITY_STEPS, "/1/user/-/activities/steps", "activities-steps", HKQuantityTypeIdentifierStepCount,
         "8000", "999000"},
        {TIME_SERIES_ACTIVITY_STEPS, "/1/user/-/activities/steps", "activities-steps", HKQuantityTypeIdentifierStepCount,
         "8000", "432001"},
        // Below zero: no day has it.
        {TIME_SERIES_ACTIVITY_STEPS, "/1/user/-/activities/steps", "activities-steps", HKQuantityTypeIdentifierStepCount,
         "8000", "-5"},
        {TIME_SERIES_ACTIVITY_CALORIES_BMR, "/1/user/-/activities/caloriesBMR", "activities-caloriesBMR",
         HKQuantityTypeIdentifierBasalEnergyBurned, "1650", "-1650"},
        {TIME_SERIES_ACTIVITY_DISTANCE, "/1/user/-/activities/distance", "activities-distance",
         HKQuantityTypeIdentifierDistanceWalkingRunning, "5.5", "-0.5"},
        {TIME_SERIES_FOODS_LOG_WATER, "/1/user/-/foods/log/water", "foods-log-water", HKQuantityTypeIdentifierDietaryWater,
         "1500", "-1e-9"},
        {TIME_SERIES_ACTIVITY_FLOORS, "/1/user/-/activities/floors", "activities-floors", HKQuantityTypeIdentifierFlightsClimbed,
         "12", "-0.5"},
        {TIME_SERIES_FOODS_LOG_WATER, "/1/user/-/foods/log/water", "foods-log-water", HKQuantityTypeIdentifierDietaryWater,
         "1500", "1e23"},
        {TIME_SERIES_ACTIVITY_DISTANCE, "/1/user/-/activities/distance", "activities-distance",
         HKQuantityTypeIdentifierDistanceWalkingRunning, "5.5", "2000.5"},
        {TIME_SERIES_ACTIVITY_FLOORS, "/1/user/-/activities/floors", "activities-floors", HKQuantityTypeIdentifierFlightsClimbed,
         "12", "10001"},
        {TIME_SERIES_ACTIVITY_CALORIES_ACTIVE, "/1/user/-/activities/activityCalories", "activities-activityCalories",
         HKQuantityTypeIdentifierActiveEnergyBurned, "700", "100001"},
        {TIME_SERIES_FOODS_LOG_CALORIES_IN, "/1/user/-/foods/log/caloriesIn", "foods-log-caloriesIn",
         HKQuantityTypeIdentifierDietaryEnergyConsumed, "2100", "1.5e5"},
        {TIME_SERIES_ACTIVITY_FLOORS, "/1/user/-/activities/floors", "activities-floors", HKQuantityTypeIdentifierFlightsClimbed,
         "12", "10000.5"},
        // Only exactly 0 is the Web API's day without data, which empties the day.
        {TIME_SERIES_ACTIVITY_STEPS, "/1/user/-/activities/steps", "activities-steps", HKQuantityTypeIdentifierStepCount,
         "8000", "0", nullptr},
        {TIME_SERIES_ACTIVITY_DISTANCE, "/1/user/-/activities/distance", "activities-distance",
         HKQuantityTypeIdentifierDistanceWalkingRunning, "5.5", "0.000", nullptr},
        // Any other value under the kind's least is judged as read, not as the whole number or
        // single-precision decimal it would be written as: refused, never taken for no value.
        {TIME_SERIES_ACTIVITY_STEPS, "/1/user/-/activities/steps", "activities-steps", HKQuantityTypeIdentifierStepCount,
         "8000", "0.4"},
        {TIME_SERIES_ACTIVITY_CALORIES_BMR, "/1/user/-/activities/caloriesBMR", "activities-caloriesBMR",
         HKQuantityTypeIdentifierBasalEnergyBurned, "1650", "0.9"},
        {TIME_SERIES_ACTIVITY_FLOORS, "/1/user/-/activities/floors", "activities-floors", HKQuantityTypeIdentifierFlightsClimbed,
         "12", "0.5"},
        {TIME_SERIES_FOODS_LOG_WATER, "/1/user/-/foods/log/water", "foods-log-water", HKQuantityTypeIdentifierDietaryWater,
         "1500", "1e-300"},
        {TIME_SERIES_ACTIVITY_DISTANCE, "/1/user/-/activities/distance", "activities-distance",
         HKQuantityTypeIdentifierDistanceWalkingRunning, "5.5", "1e-50"},
        {TIME_SERIES_ACTIVITY_DISTANCE, "/1/user/-/activities/distance", "activities-distance",
         HKQuantityTypeIdentifierDistanceWalkingRunning, "5.5", "0.00001"},
        // A number is read whole, exponent and all, then judged; a text that is only partly a
        // number is not read up to where the number stops.
        {TIME_SERIES_ACTIVITY_STEPS, "/1/user/-/activities/steps", "activities-steps", HKQuantityTypeIdentifierStepCount,
         "8000", "1e7"},
        {TIME_SERIES_ACTIVITY_STEPS, "/1/user/-/activities/steps", "activities-steps", HKQuantityTypeIdentifierStepCount,
         "8000", "9000 steps", notANumber},
        {TIME_SERIES_ACTIVITY_DISTANCE, "/1/user/-/activities/distance", "activities-distance",
         HKQuantityTypeIdentifierDistanceWalkingRunning, "5.5", "6,5", notANumber},
        {TIME_SERIES_FOODS_LOG_WATER, "/1/user/-/foods/log/water", "foods-log-water", HKQuantityTypeIdentifierDietaryWater,
         "1500", "1.2e3ml", notANumber},
        {TIME_SERIES_ACTIVITY_FLOORS, "/1/user/-/activities/floors", "activities-floors", HKQuantityTypeIdentifierFlightsClimbed,
         "12", "n/a", notANumber},
        {TIME_SERIES_ACTIVITY_STEPS, "/1/user/-/activities/steps", "activities-steps", HKQuantityTypeIdentifierStepCount,
         "8000", "NaN", notANumber},
        {TIME_SERIES_ACTIVITY_CALORIES_ACTIVE, "/1/user/-/activities/activityCalories", "activities-activityCalories",
         HKQuantityTypeIdentifierActiveEnergyBurned, "700", "abc", notANumber},
        {TIME_SERIES_FOODS_LOG_CALORIES_IN, "/1/user/-/foods/log/caloriesIn", "foods-log-caloriesIn",
         HKQuantityTypeIdentifierDietaryEnergyConsumed, "2100", "Infinity", notANumber},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.absurd);
        const auto type = *ObjectType::forIdentifier(c.identifier);
        ASSERT_TRUE(removeAll(type, SamplePredicate::overlapping(Date::fromTimeIntervalSince1970(0),
                                                                 Date::fromTimeIntervalSince1970(4e9))));
        auto series = [&](const char* value) {
            return std::string("{\"") + c.key + "\":[{\"dateTime\":\"2024-03-14\",\"value\":\"" + value + "\"}]}";
        };
        serve(c.path, series(c.good));
        run(request(c.kind, local(2024, 3, 14), local(2024, 3, 20)));
        ASSERT_EQ(samples(c.identifier).size(), 1u);
        const double kept = quantityOf(samples(c.identifier)[0]);

        log_->clear();
        serve(c.path, series(c.absurd));
        const auto name = *fieldNameForFitbitType(c.kind);
        // The field's date from before the window, which the run must move.
        field(name)->setLastSyncDate(local(2024, 3, 7));
        auto reports = run(request(c.kind, local(2024, 3, 14), local(2024, 3, 20)));
        // Either way the field's date moves on: the day would be read the same way next time.
        EXPECT_EQ(field(name)->lastSyncDate(), local(2024, 3, 20));
        // The log names the field as the screen does.
        const auto refusals = log_->startingWith("Refusing " + shownFieldName(name) + " of ");
        if (!c.why) {
            // The day Fitbit now holds empty is emptied: one change to Health, nothing refused.
            EXPECT_TRUE(samples(c.identifier).empty());
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_TRUE(reports[0].result->success());
            EXPECT_FALSE(reports[0].result->wroteNothing());
            EXPECT_FALSE(field(name)->inError());
            EXPECT_TRUE(refusals.empty()) << refusals[0];
            continue;
        }
        ASSERT_EQ(samples(c.identifier).size(), 1u);
        EXPECT_EQ(quantityOf(samples(c.identifier)[0]), kept);
        // Told: one refused report, and the field in error.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(reports[0].result->refused());
        EXPECT_FALSE(reports[0].result->success());
        EXPECT_FALSE(reports[0].result->error());
        EXPECT_EQ(reports[0].result->type(), c.kind);
        EXPECT_TRUE(field(name)->inError());
        EXPECT_FALSE(manager_->holdsBack(c.kind));
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_NE(refusals[0].find(std::string(" for the day of 2024-03-14: ") + c.why), std::string::npos)
            << refusals[0];
    }

    // A resting heart rate no heart has.
    serve("/1/user/-/activities/heart", R"({"activities-heart":[{"dateTime":"2024-03-14",
        "value":{"customHeartRateZones":[],"heartRateZones":[],"restingHeartRate":301}}]})");
    log_->clear();
    const auto told = run(request(TIME_SERIES_ACTIVITY_HEART, local(2024, 3, 14), local(2024, 3, 20)));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].result->refused());
    EXPECT_TRUE(samples(HKQuantityTypeIdentifierRestingHeartRate).empty());
    EXPECT_EQ(log_->count("Refusing Resting Heart Rate of 301 for the day of 2024-03-14"), 1);

    // A missing resting heart rate is no reading and writes nothing, silently; a slower one than
    // any heart's is refused, even where its whole number would be 0. The day keeps its rate.
    auto heart = [](const char* rate) {
        return std::string(R"({"activities-heart":[{"dateTime":"2024-03-14",
            "value":{"customHeartRateZones":[],"heartRateZones":[],"restingHeartRate":)") + rate + "}}]}";
    };
    // A rate below zero, or one that is not a number, is refused as well; a missing one is none.
    serve("/1/user/-/activities/heart", heart("58.7"));
    ASSERT_EQ(run(request(TIME_SERIES_ACTIVITY_HEART, local(2024, 3, 14), local(2024, 3, 20))).size(), 1u);
    const auto heartName = *fieldNameForFitbitType(TIME_SERIES_ACTIVITY_HEART);
    for (const auto& [rate, logged] : {std::pair{"null", false}, std::pair{"0.4", true},
                                       std::pair{"0.5", true}, std::pair{"1e-300", true}, std::pair{"5", true},
                                       std::pair{"-58", true}, std::pair{"\"NaN\"", true}, std::pair{"\"abc\"", true},
                                       std::pair{"\"58 bpm\"", true}}) {
        SCOPED_TRACE(rate);
        serve("/1/user/-/activities/heart", heart(rate));
        log_->clear();
        field(heartName)->setLastSyncDate(local(2024, 3, 7));
        field(heartName)->setInError(false);
        const auto reports = run(request(TIME_SERIES_ACTIVITY_HEART, local(2024, 3, 14), local(2024, 3, 20)));
        ASSERT_EQ(reports.size(), logged ? 1u : 0u);
        if (logged) {
            EXPECT_TRUE(reports[0].result->refused());
        }
        const auto rates = samples(HKQuantityTypeIdentifierRestingHeartRate);
        ASSERT_EQ(rates.size(), 1u);
        EXPECT_EQ(quantityOf(rates[0]), 58);
        EXPECT_EQ(log_->count("Refusing Resting Heart Rate of "), logged ? 1 : 0);
        EXPECT_EQ(field(heartName)->inError(), logged);
        EXPECT_EQ(field(heartName)->lastSyncDate(), local(2024, 3, 20));
    }
    // A rate of 0 is a day Fitbit holds no rate for: the day's rate goes, and that is told.
    serve("/1/user/-/activities/heart", heart("0"));
    const auto emptied = run(request(TIME_SERIES_ACTIVITY_HEART, local(2024, 3, 14), local(2024, 3, 20)));
    ASSERT_EQ(emptied.size(), 1u);
    EXPECT_TRUE(emptied[0].result->success());
    EXPECT_TRUE(samples(HKQuantityTypeIdentifierRestingHeartRate).empty());
    EXPECT_FALSE(field(heartName)->inError());
}

TEST_F(SyncEngineTest, ValuesWhoseDayCannotBeReadAreRefused) {
    struct Case {
        FitbitTimeSeriesType kind;
        const char* path;
        const char* body;
        const char* refusal; // the log line; none: nothing to refuse
    };
    const Case cases[] = {
        {TIME_SERIES_ACTIVITY_STEPS, "/1/user/-/activities/steps",
         R"({"activities-steps":[{"dateTime":20240314,"value":"8000"}]})",
         "Refusing Steps of \"8000\": its day cannot be read"},
        {TIME_SERIES_ACTIVITY_STEPS, "/1/user/-/activities/steps",
         R"({"activities-steps":[{"dateTime":"14.03.2024","value":"8000"}]})",
         "Refusing Steps of \"8000\": its day cannot be read"},
        {TIME_SERIES_FOODS_LOG_WATER, "/1/user/-/foods/log/water", R"({"foods-log-water":[{"value":"1500"}]})",
         "Refusing Water of \"1500\": its day cannot be read"},
        {TIME_SERIES_ACTIVITY_HEART, "/1/user/-/activities/heart",
         R"({"activities-heart":[{"dateTime":1710370800,"value":{"customHeartRateZones":[],"heartRateZones":[],
             "restingHeartRate":58}}]})",
         "Refusing Resting Heart Rate of \"58\": its day cannot be read"},
        // Without a value there is nothing to place on a day.
        {TIME_SERIES_ACTIVITY_STEPS, "/1/user/-/activities/steps", R"({"activities-steps":[{"dateTime":20240314}]})",
         nullptr},
        {TIME_SERIES_ACTIVITY_HEART, "/1/user/-/activities/heart",
         R"({"activities-heart":[{"dateTime":1710370800,"value":{"customHeartRateZones":[],"heartRateZones":[]}}]})",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto name = *fieldNameForFitbitType(c.kind);
        field(name)->setLastSyncDate(local(2024, 3, 7));
        field(name)->setInError(false);
        serve(c.path, c.body);
        log_->clear();
        const auto reports = run(request(c.kind, local(2024, 3, 14), local(2024, 3, 20)));
        EXPECT_EQ(log_->startingWith("Refusing "), c.refusal ? std::vector<std::string>{c.refusal} : std::vector<std::string>{});
        ASSERT_EQ(reports.size(), c.refusal ? 1u : 0u);
        EXPECT_EQ(field(name)->inError(), c.refusal != nullptr);
        EXPECT_EQ(field(name)->lastSyncDate(), local(2024, 3, 20));
        if (!c.refusal) continue;
        EXPECT_TRUE(reports[0].result->refused());
        EXPECT_EQ(reports[0].result->type(), c.kind);
    }
}

TEST_F(SyncEngineTest, PossibleValuesAreReadWholeAndWritten) {
    struct Case {
        FitbitTimeSeriesType kind;
        const char* path;
        const char* key;
        const char* identifier;
        const char* value;
        double written;
    };
    const Case cases[] = {
        {TIME_SERIES_ACTIVITY_STEPS, "/1/user/-/activities/steps", "activities-steps", HKQuantityTypeIdentifierStepCount,
         "9.99e4", 99900},
        {TIME_SERIES_ACTIVITY_STEPS, "/1/user/-/activities/steps", "activities-steps", HKQuantityTypeIdentifierStepCount,
         " 1.23456E3 ", 1234},
        {TIME_SERIES_ACTIVITY_CALORIES_BMR, "/1/user/-/activities/caloriesBMR", "activities-caloriesBMR",
         HKQuantityTypeIdentifierBasalEnergyBurned, "1.65e3", 1650},
        {TIME_SERIES_ACTIVITY_CALORIES_ACTIVE, "/1/user/-/activities/activityCalories", "activities-activityCalories",
         HKQuantityTypeIdentifierActiveEnergyBurned, "7e2", 700},
        {TIME_SERIES_FOODS_LOG_CALORIES_IN, "/1/user/-/foods/log/caloriesIn", "foods-log-caloriesIn",
         HKQuantityTypeIdentifierDietaryEnergyConsumed, "+2.1e+3", 2100},
        {TIME_SERIES_ACTIVITY_FLOORS, "/1/user/-/activities/floors", "activities-floors", HKQuantityTypeIdentifierFlightsClimbed,
         "1.2e1", 12},
        {TIME_SERIES_ACTIVITY_DISTANCE, "/1/user/-/activities/distance", "activities-distance",
         HKQuantityTypeIdentifierDistanceWalkingRunning, "55e-1", 5.5},
        {TIME_SERIES_FOODS_LOG_WATER, "/1/user/-/foods/log/water", "foods-log-water", HKQuantityTypeIdentifierDietaryWater,
         "1.5e3", 1500},
        // The bounds lie past the real extremes: the 24-hour stair-climbing record is some
        // 6 000 floors; a day's least is judged as read, before single precision takes it below.
        {TIME_SERIES_ACTIVITY_FLOORS, "/1/user/-/activities/floors", "activities-floors", HKQuantityTypeIdentifierFlightsClimbed,
         "6000", 6000},
        {TIME_SERIES_ACTIVITY_FLOORS, "/1/user/-/activities/floors", "activities-floors", HKQuantityTypeIdentifierFlightsClimbed,
         "10000", 10000},
        {TIME_SERIES_ACTIVITY_DISTANCE, "/1/user/-/activities/distance", "activities-distance",
         HKQuantityTypeIdentifierDistanceWalkingRunning, "0.0001", static_cast<double>(0.0001f)},
        {TIME_SERIES_ACTIVITY_STEPS, "/1/user/-/activities/steps", "activities-steps", HKQuantityTypeIdentifierStepCount,
         "1.5", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.value);
        const auto type = *ObjectType::forIdentifier(c.identifier);
        ASSERT_TRUE(removeAll(type, SamplePredicate::overlapping(Date::fromTimeIntervalSince1970(0),
                                                                 Date::fromTimeIntervalSince1970(4e9))));
        serve(c.path, std::string("{\"") + c.key + "\":[{\"dateTime\":\"2024-03-14\",\"value\":\"" + c.value + "\"}]}");
        log_->clear();
        const auto reports = run(request(c.kind, local(2024, 3, 14), local(2024, 3, 20)));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(reports[0].result->success());
        const auto written = samples(c.identifier);
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(quantityOf(written[0]), c.written);
        EXPECT_TRUE(log_->startingWith("Refusing ").empty()) << log_->startingWith("Refusing ")[0];
    }
}

TEST_F(SyncEngineTest, StartsBeforeTheWebApiAreRaisedAndFutureSyncDatesCountAsNone) {
    const Date floor = local(2008, 1, 1, 0);
    auto fields = manager_->fields();
    fields.at("Steps")->setLastSyncDate(Date::fromTimeIntervalSince1970(-1e12));
    fields.at("Water")->setEnabled(true);
    fields.at("Water")->setLastSyncDate(platform::Clock::now().dateByAddingTimeInterval(86400 * 400));
    fields.at("Distance")->setEnabled(true);
    fields.at("Distance")->setLastSyncDate(local(2008, 1, 3));
    for (const auto& r : manager_->theDefaultRequests()) {
        SCOPED_TRACE(r.type());
        if (r.type() == TIME_SERIES_ACTIVITY_STEPS || r.type() == TIME_SERIES_ACTIVITY_DISTANCE) {
            EXPECT_EQ(r.startDate(), floor);
        }
        if (r.type() == TIME_SERIES_FOODS_LOG_WATER) {
            EXPECT_FALSE(r.startDate());
        }
    }
    EXPECT_GE(log_->count("Sync start "), 2);
    EXPECT_EQ(log_->count("Last sync date "), 1);

    // An onboarding start or a profile from before the Web API existed.
    manager_->setSyncStartDateProvider([] { return std::optional<Date>(Date::fromTimeIntervalSince1970(-62135596800)); });
    EXPECT_EQ(manager_->getSyncIntervalFromDate(std::nullopt), floor);
    auto user = std::make_shared<FitbitUser>();
    user->setMemberSince(Date::fromTimeIntervalSince1970(-62135596800)); // 0001-01-01
    manager_->setFitbitUser(user);
    serve("/1/user/-/activities/steps", R"({"activities-steps":[]})");
    run(request(TIME_SERIES_ACTIVITY_STEPS, std::nullopt, local(2008, 2, 1)));
    ASSERT_EQ(sim_->requests().size(), 1u);
    EXPECT_NE(sim_->requests()[0].path.find("/date/2008-01-01/2008-02-01.json"), std::string::npos) << sim_->requests()[0].path;
}

TEST_F(SyncEngineTest, FieldTableThatCannotBeStoredFailsTheWindow) {
    // The defaults file made a folder: nothing the run learns can be kept.
    std::filesystem::remove(dir_ + "/defaults.json");
    ASSERT_TRUE(std::filesystem::create_directory(dir_ + "/defaults.json"));
    serve("/1/user/-/activities/steps", R"({"activities-steps":[{"dateTime":"2024-03-14","value":"1200"}]})");
    auto reports = run(request(TIME_SERIES_ACTIVITY_STEPS, local(2024, 3, 14), local(2024, 3, 20)));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].result->success());
    const auto& last = reports[1].result;
    EXPECT_FALSE(last->success());
    ASSERT_TRUE(last->error());
    EXPECT_EQ(last->error()->domain(), kSyncErrorDomain);
    EXPECT_EQ(last->error()->code(), syncerror::kStateNotSaved);
    EXPECT_NE(last->error()->localizedDescription().find("Is a directory"), std::string::npos);
    // The reason a person reads names the file, as the launch's note does.
    const auto& info = last->error()->userInfo();
    const auto reason = info.find(platform::kStoreFailureReasonKey);
    ASSERT_NE(reason, info.end());
    ASSERT_TRUE(reason->second.get<std::string>());
    EXPECT_EQ(*reason->second.get<std::string>(), dir_ + "/defaults.json is a folder, not a file");
    EXPECT_EQ(log_->count("Could not store the field table in " + dir_ + "/defaults.json: Is a directory"), 1);
}

} // namespace
} // namespace derazidiro

namespace derazidiro {
namespace {

TEST_F(SyncEngineTest, NoLaterWindowMovesAFieldPastAWindowOfItThatFailed) {
    // The windows of one run, one after another; the first fails. The later one writes its
    // days, but the field keeps its date from before the failed days until a window covers
    // them again.
    struct Case {
        FitbitTimeSeriesType kind;
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {TIME_SERIES_ACTIVITY_STEPS, "Steps", "/1/user/-/activities/steps"},
        {TIME_SERIES_ACTIVITY_FLOORS, "Flights Climbed", "/1/user/-/activities/floors"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Date before = local(2024, 3, 1);
        field(c.name)->setEnabled(true);
        field(c.name)->setLastSyncDate(before);
        field(c.name)->setInError(false);
        const auto first = request(c.kind, local(2024, 3, 2), local(2024, 3, 8, 23));
        const auto second = request(c.kind, local(2024, 3, 9), local(2024, 3, 15, 23));

        serve(c.path, "{}", 500);
        run(first);
        sim_->clearFaults();
        EXPECT_FALSE(run(second).empty()) << "the later window still writes its days";
        EXPECT_EQ(field(c.name)->lastSyncDate(), before);
        EXPECT_TRUE(field(c.name)->inError());

        // The next run starts before the failed window: the field moves on again.
        run(request(c.kind, local(2024, 2, 23), local(2024, 3, 8, 23)));
        EXPECT_EQ(field(c.name)->lastSyncDate(), local(2024, 3, 8, 23));
        EXPECT_FALSE(field(c.name)->inError());
        run(second);
        EXPECT_EQ(field(c.name)->lastSyncDate(), local(2024, 3, 15, 23));
    }
}

} // namespace
} // namespace derazidiro

namespace derazidiro {
namespace {

TEST_F(SyncEngineTest, ARefusalKeepsItsFieldInErrorForTheRestOfThePassAndNoLonger) {
    // Windows of one pass, one after another: the first reads a day no body can have. The
    // later one writes its days and moves the field on, but the field stays in error; a new
    // pass, starting before the refusing window ended, judges again.
    const char* path = "/1/user/-/activities/steps";
    auto series = [](const char* day, const char* value) {
        return std::string(R"({"activities-steps":[{"dateTime":")") + day + R"(","value":")" + value + R"("}]})";
    };
    field("Steps")->setInError(false);
    const auto first = request(TIME_SERIES_ACTIVITY_STEPS, local(2024, 3, 2), local(2024, 3, 8, 23));
    const auto second = request(TIME_SERIES_ACTIVITY_STEPS, local(2024, 3, 9), local(2024, 3, 15, 23));

    serve(path, series("2024-03-05", "5000000"));
    run(first);
    EXPECT_TRUE(field("Steps")->inError());
    serve(path, series("2024-03-12", "8000"));
    auto reports = run(second);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].result->success());
    EXPECT_EQ(field("Steps")->lastSyncDate(), local(2024, 3, 15, 23));
    EXPECT_TRUE(field("Steps")->inError()) << "the pass refused a day of it";
    EXPECT_TRUE(fieldsStored());

    serve(path, series("2024-03-05", "7000"));
    run(request(TIME_SERIES_ACTIVITY_STEPS, local(2024, 3, 2), local(2024, 3, 15, 23)));
    EXPECT_FALSE(field("Steps")->inError());
}

} // namespace
} // namespace derazidiro

namespace derazidiro {
namespace {

// What this app holds of a type: identity and value, oldest first. A sample saved again gets a
// new identity, so equal identities mean the store was left as it was.
std::vector<std::pair<std::string, double>> heldOf(const std::vector<HealthObjectRef>& samples) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& s : samples)
        if (auto q = std::dynamic_pointer_cast<const QuantitySample>(s); q && s->source() == HealthStore::thisApp())
            out.emplace_back(s->uuid(), q->quantity().value());
    return out;
}

TEST_F(SyncEngineTest, ADayFitbitNowAnswersWithZeroIsEmptiedOfThisAppsSamples) {
    // A day's water log deleted on Fitbit (or a day's steps reset) answers 0: what this app
    // wrote of that day goes, another app's stays, and 0 is never written.
    struct Case {
        FitbitTimeSeriesType kind;
        const char* name;
        const char* path;
        const char* key;
        const char* healthType;
        const char* value;
    };
    const Case cases[] = {
        {TIME_SERIES_FOODS_LOG_WATER, "Water", "/1/user/-/foods/log/water", "foods-log-water",
         HKQuantityTypeIdentifierDietaryWater, "2500"},
        {TIME_SERIES_ACTIVITY_STEPS, "Steps", "/1/user/-/activities/steps", "activities-steps",
         HKQuantityTypeIdentifierStepCount, "12201"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto type = *ObjectType::forIdentifier(c.healthType);
        auto series = [&](const char* value) {
            return std::string(R"({")") + c.key + R"(":[{"dateTime":"2024-03-12","value":")" + value +
                   R"("},{"dateTime":"2024-03-13","value":"300"}]})";
        };
        // Another app's sample of the same day.
        auto other = HealthStore::make(health_->healthStore()->path(), Source{"Other", "other.app"});
        other->setAuthorizationStatus(type, AuthorizationStatus::SharingAuthorized);
        platform::Semaphore saved;
        const Unit unit = c.kind == TIME_SERIES_ACTIVITY_STEPS ? Unit::count() : Unit::milliliter();
        other->saveObject(QuantitySample::make(type, Quantity(100, unit), local(2024, 3, 12, 9), local(2024, 3, 12, 10)),
                          [&](bool, ErrorRef) { saved.signal(); });
        ASSERT_TRUE(saved.waitFor(30));

        const auto window = request(c.kind, local(2024, 3, 12), local(2024, 3, 13, 23));
        serve(c.path, series(c.value));
        run(window);
        ASSERT_EQ(heldOf(stored(type)).size(), 2u);

        serve(c.path, series("0"));
        auto reports = run(window);
        const auto held = heldOf(stored(type));
        ASSERT_EQ(held.size(), 1u) << "the emptied day holds nothing of this app";
        EXPECT_EQ(held[0].second, 300);
        EXPECT_EQ(stored(type).size(), 2u) << "the other app's sample stays";
        // The emptied day is a change to Health; the unchanged one is none.
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                                [](const Report& r) { return r.result->success() && !r.result->wroteNothing(); }),
                  1);
        EXPECT_FALSE(field(c.name)->inError());
        EXPECT_EQ(field(c.name)->lastSyncDate(), local(2024, 3, 13, 23));

        // Emptied already: the day is what an empty day always was, and nothing is said of it.
        reports = run(window);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(reports[0].result->wroteNothing());
        sim_->clearFaults();
    }
}

TEST_F(SyncEngineTest, ADayReadAgainUnchangedIsLeftAsItIsAndWritesNothing) {
    const char* path = "/1/user/-/activities/steps";
    auto series = [](const char* second) {
        return std::string(R"({"activities-steps":[{"dateTime":"2024-03-12","value":"8000"},)"
                           R"({"dateTime":"2024-03-13","value":")") +
               second + R"("}]})";
    };
    const auto type = *ObjectType::forIdentifier(HKQuantityTypeIdentifierStepCount);
    const auto window = request(TIME_SERIES_ACTIVITY_STEPS, local(2024, 3, 12), local(2024, 3, 13, 23));
    serve(path, series("9000"));
    auto reports = run(window);
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& r : reports) EXPECT_FALSE(r.result->wroteNothing());
    const auto first = heldOf(stored(type));
    ASSERT_EQ(first.size(), 2u);

    // The same values again: no sample is saved again, every day says it wrote nothing, and the
    // field moves on as for any day it read.
    reports = run(window);
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& r : reports) {
        EXPECT_TRUE(r.result->success());
        EXPECT_TRUE(r.result->wroteNothing());
        EXPECT_EQ(r.result->syncDate(), local(2024, 3, 13, 23));
    }
    EXPECT_EQ(heldOf(stored(type)), first);
    EXPECT_EQ(field("Steps")->lastSyncDate(), local(2024, 3, 13, 23));

    // A changed day still replaces its sample; the other stays as it was.
    serve(path, series("9100"));
    reports = run(window);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](const Report& r) { return r.result->wroteNothing(); }), 1);
    const auto after = heldOf(stored(type));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], first[0]);
    EXPECT_NE(after[1].first, first[1].first);
    EXPECT_EQ(after[1].second, 9100);
}

} // namespace
} // namespace derazidiro

namespace derazidiro {
namespace {

class SyncSignInTest : public SyncFixture {
public:
    // In the child of ARequestWhoseSignInCannotBeReadIsNeverSentWithoutIt: a request started
    // while no descriptor can be opened. Exits 0 when it failed with the read's reason and sent
    // nothing, else says what happened.
    void requestOutOfDescriptors() {
        // The child ends without the fixture's tear-down: its home goes with it.
        const auto end = [this](int status) {
            sim_->stop();
            testing_support::removeTree(dir_);
            std::_Exit(status);
        };
        const auto fail = [&end](const std::string& why) {
            std::fprintf(stderr, "%s\n", why.c_str());
            end(1);
        };
        const auto steps = request(TIME_SERIES_ACTIVITY_STEPS, local(2024, 3, 12), local(2024, 3, 13, 23));
        // The sanitizers check each kind the first time they meet it, with descriptors of their
        // own: the same steps beforehand with descriptors to spare, an error of the kind the
        // unread sign-in gives, and a request that fails before anything is sent.
        if (run(steps).empty()) fail("the warm-up wrote nothing");
        {
            platform::Dictionary info;
            info[platform::kLocalizedDescriptionKey] = platform::Value(std::string("warm-up"));
            auto made = std::make_shared<platform::Error>(kSyncErrorDomain, syncerror::kSignInUnreadable, std::move(info));
            ErrorRef copied = made;
            if (copied->localizedDescription() != "warm-up") fail("the warm-up error did not read back");
        }
        if (run(request(TIME_SERIES_ACTIVITY_STEPS, std::nullopt, local(2024, 3, 13, 23))).size() != 1)
            fail("the local failure did not report");
        sim_->clearRequests();
        // Held here, not in shared records: no kind the sanitizers have not met yet.
        std::vector<SyncResultRef> reports;
        bool done = false;
        rlimit before{};
        if (::getrlimit(RLIMIT_NOFILE, &before) != 0) fail("the limit could not be read");
        rlimit none = before;
        none.rlim_cur = 0;
        if (::setrlimit(RLIMIT_NOFILE, &none) != 0) fail("the limit could not be lowered");
        // The sign-in is read as the request starts.
        manager_->sync(steps, [&reports](SyncResultRef r) { reports.push_back(r); }, [&done] { done = true; });
        ::setrlimit(RLIMIT_NOFILE, &before);
        if (!platform::RunLoop::main().runUntil([&done] { return done; }, 60)) fail("the request never ended");
        for (const auto& r : sim_->requests())
            if (r.path.rfind("/1/user/-/activities/steps", 0) == 0)
                fail("the request was sent, with Authorization " + r.header("Authorization").value_or("(none)"));
        if (reports.size() != 1 || !reports[0] || !reports[0]->error()) fail("the request did not fail");
        const auto& error = *reports[0]->error();
        const std::string expected = std::string("The Fitbit sign-in could not be read: ") + std::strerror(EMFILE);
        if (error.code() != syncerror::kSignInUnreadable || error.localizedDescription() != expected)
            fail("the request failed with: " + error.localizedDescription());
        end(0);
    }
};

TEST_F(SyncSignInTest, ARequestWhoseSignInCannotBeReadIsNeverSentWithoutIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(requestOutOfDescriptors(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace derazidiro

namespace derazidiro {
namespace {

// A run holds back the error marks it adds until its outcome: while it lasts, the file keeps the
// field as it was; a run that ended with something synced stores the mark, one that synced
// nothing takes it back.
TEST_F(SyncEngineTest, ARunsErrorMarksReachTheFileOnlyWithItsOutcome) {
    const auto markOnFile = [&] {
        const auto data = platform::DefaultsStore(dir_ + "/defaults.json").dataForKey(kFieldsKey);
        const auto table = data ? SyncManager::unarchiveFields(*data) : std::nullopt;
        return table && table->count("Steps") && table->at("Steps") && table->at("Steps")->inError();
    };
    for (const bool syncedNothing : {false, true}) {
        SCOPED_TRACE(syncedNothing ? "synced nothing" : "synced");
        field("Steps")->setInError(false);
        ASSERT_TRUE(manager_->saveFields());
        auto hold = manager_->holdForRun();
        manager_->setFieldStateWithFitbitType(TIME_SERIES_ACTIVITY_STEPS, local(2024, 3, 20), true);
        ASSERT_TRUE(manager_->saveFields());
        EXPECT_FALSE(markOnFile()) << "the mark reached the file before the run's outcome";
        EXPECT_EQ(manager_->fields().at("Steps")->lastSyncDate(), local(2024, 3, 20));
        hold->end(syncedNothing);
        EXPECT_EQ(markOnFile(), !syncedNothing);
        EXPECT_EQ(field("Steps")->inError(), !syncedNothing);
    }
}

} // namespace
} // namespace derazidiro
