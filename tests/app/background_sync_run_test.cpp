// The window cut the background run shares with the home screen, the run's progress and
// completion handling, and whole runs against the local Web API.
#include "app/delegate/BackgroundSyncRun.h"
#include "app/windows/SyncWindows.h"

#include "tests/core/SyncTestSupport.h"
#include "SettingsDiskFills.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/health/HealthStore.h"

#include <algorithm>
#include <optional>
#include <thread>

namespace derazidiro {
namespace {

using namespace synctest;

// A request of one kind, with an optional start and end; the cut tests feed these to
// parseRequests.
SyncRequest windowOf(FitbitTimeSeriesType type, std::optional<platform::Date> start, std::optional<platform::Date> end = {}) {
    return request(type, start, end);
}

// A profile whose member-since date is what the cut starts from when a request has no start.
std::shared_ptr<FitbitUser> memberSince(std::optional<platform::Date> date) {
    auto user = std::make_shared<FitbitUser>();
    user->setMemberSince(date);
    return user;
}

// ---- The window cut, as the background run takes it --------------------------------------

class BackgroundWindowsTest : public ::testing::Test {
protected:
    // A fixed zone and a fixed now of 20 March 2024, 15:30, make local dates and day counts the
    // same on every machine; TearDown undoes both.
    void SetUp() override {
        ::setenv("TZ", "Europe/Berlin", 1);
        platform::Clock::setFixed(local(2024, 3, 20, 15, 30));
    }
    void TearDown() override {
        platform::Clock::useSystem();
        ::unsetenv("TZ");
    }
};

// Traced from the cases: a request reaching 28 days back stays whole; further back, kinds 23, 11
// and 2 get 28-day windows and kind 3 one-year windows. Each window after the first starts the day
// after the one before ends, and the last ends now: 60 days back gives days 0–28, 29–57 and 58 to
// now. With no start the cut begins at member-since, and with no member-since or no profile the
// request stays uncut.
TEST_F(BackgroundWindowsTest, CutTable) {
    const platform::Date now = local(2024, 3, 20, 15, 30);
    const auto& cal = platform::Calendar::current();
    struct Window {
        std::optional<platform::Date> start, end;
    };
    struct Case {
        const char* what;
        SyncRequest request;
        std::shared_ptr<FitbitUser> user;
        std::vector<Window> expected;
    };
    // Earlier in the day than now, as a last sync date usually is.
    const platform::Date d28 = local(2024, 2, 21, 9);
    const platform::Date d29 = local(2024, 2, 20, 9);
    const platform::Date d400 = cal.dateByAddingDays(-400, now);
    const platform::Date d60 = cal.dateByAddingDays(-60, now);
    const platform::Date leap = local(2020, 2, 29, 9);
    // The request's own end is kept only when the window is not cut; in the kind 11 case it is
    // dropped.
    const platform::Date ownEnd = local(2024, 1, 1);
    std::vector<Case> cases = {
        {"28 days back: unchanged, own end kept", windowOf(23, d28, ownEnd), nullptr, {{d28, ownEnd}}},
        {"29 days back, kind 23: 28-day windows",
         windowOf(23, d29),
         nullptr,
         {{d29, cal.dateByAddingDays(28, d29)}, {cal.dateByAddingDays(29, d29), now}}},
        {"kind 3 over 400 days: one-year windows",
         windowOf(3, d400),
         nullptr,
         {{d400, cal.dateByAddingYears(1, d400)}, {cal.dateByAddingDays(1, cal.dateByAddingYears(1, d400)), now}}},
        {"kind 11 over 60 days: 28-day windows (its own end ignored)",
         windowOf(11, d60, ownEnd),
         nullptr,
         {{d60, cal.dateByAddingDays(28, d60)},
          {cal.dateByAddingDays(29, d60), cal.dateByAddingDays(57, d60)},
          {cal.dateByAddingDays(58, d60), now}}},
        {"29 February: a year later is 28 February",
         windowOf(3, leap),
         nullptr,
         {{leap, local(2021, 2, 28, 9)},
          {local(2021, 3, 1, 9), local(2022, 3, 1, 9)},
          {local(2022, 3, 2, 9), local(2023, 3, 2, 9)},
          {local(2023, 3, 3, 9), local(2024, 3, 3, 9)},
          {local(2024, 3, 4, 9), now}}},
        {"no start: cut from member-since",
         windowOf(2, std::nullopt),
         memberSince(d60),
         {{d60, cal.dateByAddingDays(28, d60)},
          {cal.dateByAddingDays(29, d60), cal.dateByAddingDays(57, d60)},
          {cal.dateByAddingDays(58, d60), now}}},
        {"no start, member-since recent: one window from member-since", windowOf(3, std::nullopt), memberSince(d28),
         {{d28, std::nullopt}}},
        {"no start and no member-since: uncut", windowOf(3, std::nullopt), memberSince(std::nullopt),
         {{std::nullopt, std::nullopt}}},
        {"no start and no profile: uncut", windowOf(25, std::nullopt), nullptr, {{std::nullopt, std::nullopt}}},
    };
    // Each window keeps the request's kind; start and end are checked per index, so both the count
    // and the order of windows matter.
    for (const auto& c : cases) {
        auto windows = parseRequests({c.request}, c.user);
        ASSERT_EQ(windows.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            EXPECT_EQ(windows[i].type(), c.request.type()) << c.what;
            EXPECT_EQ(windows[i].startDate(), c.expected[i].start) << c.what << " window " << i;
            EXPECT_EQ(windows[i].endDate(), c.expected[i].end) << c.what << " window " << i;
        }
    }
}

// Kind 23 over 60 days gives windows 0 to 2 and kind 3 over two days gives window 3: windows come
// out in the order of the requests, each request's windows together.
TEST_F(BackgroundWindowsTest, WindowsKeepTheRequestsOrder) {
    const auto& cal = platform::Calendar::current();
    platform::Date now = platform::Clock::now();
    auto windows = parseRequests(
        {windowOf(23, cal.dateByAddingDays(-60, now)), windowOf(3, cal.dateByAddingDays(-2, now))}, nullptr);
    ASSERT_EQ(windows.size(), 4u);
    EXPECT_EQ(windows[0].type(), 23);
    EXPECT_EQ(windows[2].type(), 23);
    EXPECT_EQ(windows[3].type(), 3);
}

// One entry per kind, keyed "field<kind>" and naming the kind; the second kind 3 request adds
// none, so five requests give four entries, and kind 30 is named UNKNOWN_FITBIT_TIME_SERIES_TYPE.
TEST(SyncAutoParametersTest, KindNamesActivitiesAndLaterRequestsOfAKind) {
    auto parameters = syncAutoParameters({windowOf(3, {}), windowOf(25, {}), windowOf(27, {}), windowOf(30, {}),
                                          windowOf(3, local(2024, 1, 1))});
    EXPECT_EQ(parameters.size(), 4u);
    EXPECT_EQ(parameters.at("field3"), platform::Value("TIME_SERIES_ACTIVITY_STEPS"));
    EXPECT_EQ(parameters.at("field25"), platform::Value("ACTIVITIES"));
    EXPECT_EQ(parameters.at("field27"), platform::Value("TIME_SERIES_FOODS_LOG_WATER"));
    EXPECT_EQ(parameters.at("field30"), platform::Value("UNKNOWN_FITBIT_TIME_SERIES_TYPE"));
}

// ---- Progress and completion without the engine ------------------------------------------

SyncResultRef failure(platform::ErrorRef error, FitbitTimeSeriesType type = 3) {
    // A failed report of a kind (Steps by default), carrying the given error, which may be null.
    auto r = std::make_shared<SyncResult>();
    r->setType(type);
    r->setSuccess(false);
    r->setError(std::move(error));
    return r;
}

// An error in the serialization response domain with an HTTP response of the given status and
// headers; code defaults to -1011, and the code 4 case passes 4 to have a code-4 error with a
// response.
platform::ErrorRef httpError(long status, std::vector<std::pair<std::string, std::string>> headers = {},
                             long code = -1011) {
    auto response = std::make_shared<platform::HttpResponse>();
    response->statusCode = status;
    response->headerFields = std::move(headers);
    auto error = std::make_shared<platform::Error>("com.alamofire.error.serialization.response", code);
    error->setResponse(response);
    return error;
}

class BackgroundRunTest : public ::testing::Test {
protected:
    // Main-queue work left by an earlier test runs before the capture starts, and TearDown drains
    // again so this test's queued completions finish before the capture goes.
    void SetUp() override {
        platform::RunLoop::main().drain();
        log = std::make_unique<LogCapture>();
    }
    void TearDown() override {
        platform::RunLoop::main().drain();
        log.reset();
    }
    // A run of n windows of kinds 0 to n-1 with no engine: the tests call its handlers directly,
    // and each outcome it reports is recorded.
    std::shared_ptr<BackgroundSyncRun> makeRun(std::size_t windows) {
        std::vector<SyncRequest> list;
        for (std::size_t i = 0; i < windows; ++i) list.push_back(windowOf(static_cast<FitbitTimeSeriesType>(i), {}));
        return std::make_shared<BackgroundSyncRun>(nullptr, list, [this](BackgroundSyncOutcome o) {
            outcomes.push_back(o);
        });
    }
    std::unique_ptr<LogCapture> log;
    std::vector<BackgroundSyncOutcome> outcomes;
};

// What stops a run: a 429 only with X-Gateway-Error ABOVE_RATE_LIMIT, a 504, a code 4 error
// without a response, or an error in the Health store's domain. A 403, a code 5, a failure without
// an error and a success do not.
TEST_F(BackgroundRunTest, ProgressHandlerTable) {
    struct Case {
        const char* what;
        SyncResultRef result;
        bool stops;
    };
    auto success = std::make_shared<SyncResult>();
    success->setSuccess(true);
    const Case cases[] = {
        {"429 with the rate-limit header", failure(httpError(429, {{"X-Gateway-Error", "ABOVE_RATE_LIMIT"}})), true},
        {"429 without the header", failure(httpError(429)), false},
        {"another gateway error value", failure(httpError(429, {{"x-gateway-error", "OTHER"}})), false},
        {"504", failure(httpError(504)), true},
        {"403", failure(httpError(403)), false},
        {"code 4 without a response", failure(platform::makeError("com.apple.healthkit", 4)), true},
        {"code 4 with a response", failure(httpError(400, {}, 4)), false},
        {"code 5 without a response", failure(platform::makeError("com.apple.healthkit", 5)), false},
        {"the Health store's own failure", failure(platform::makeError(platform::health::kErrorDomain, 6)), true},
        {"failure without an error", failure(nullptr), false},
        {"success", success, false},
    };
    for (const auto& c : cases) {
        // A fresh run per case, so one case's stop cannot carry over into the next.
        auto run = makeRun(2);
        log->clear();
        run->backgroundSyncProgressHandler(0, c.result);
        EXPECT_EQ(run->stopped(), c.stops) << c.what;
    }
    log->clear();
    // A lowercase header name still reaches the log as name and value.
    auto run = makeRun(1);
    run->backgroundSyncProgressHandler(0, failure(httpError(429, {{"x-gateway-error", "ABOVE_RATE_LIMIT"}})));
    EXPECT_TRUE(log->contains("x-gateway-error ABOVE_RATE_LIMIT"));
}

// Eight threads report and complete every eighth window, 64 in all, at once. Each completion
// counts once and posts one update, Sync Started and Sync Ended are each logged once, and a single
// newData outcome arrives.
TEST_F(BackgroundRunTest, CompletionsOnManyThreadsCountExactly) {
    constexpr int kWindows = 64;
    auto run = makeRun(kWindows);
    // Atomic, as the observer may run on any of the eight reporting threads.
    std::atomic<int> updates{0};
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kUpdateUINotification, nullptr, nullptr, [&](const platform::Notification&) { updates.fetch_add(1); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([run, t] {
            for (int i = t; i < kWindows; i += 8) {
                auto ok = std::make_shared<SyncResult>();
                ok->setSuccess(true);
                ok->setType(i);
                run->backgroundSyncProgressHandler(static_cast<std::size_t>(i), ok);
                run->backgroundSyncRequestCompletion(static_cast<std::size_t>(i));
            }
        });
    for (auto& t : threads) t.join();
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(run->completedCount(), kWindows);
    EXPECT_EQ(updates.load(), kWindows);
    EXPECT_EQ(log->count("Sync Started"), 1);
    EXPECT_EQ(log->count("Sync Ended"), 1);
    EXPECT_EQ(log->count("Completed "), kWindows);
    // The outcome reaches the handler through the main run loop, so it is checked only after a
    // drain.
    platform::RunLoop::main().drain();
    EXPECT_EQ(outcomes, std::vector<BackgroundSyncOutcome>{BackgroundSyncOutcome::newData});
}

// A completion before any report logs "currentResult nil" and starts the run; with one of two
// windows complete, the run has not ended.
TEST_F(BackgroundRunTest, CompletionBeforeAnyReportLogsNoResult) {
    auto run = makeRun(2);
    run->backgroundSyncRequestCompletion(0);
    EXPECT_TRUE(log->contains("currentResult nil"));
    EXPECT_TRUE(log->contains("Sync Started"));
    EXPECT_FALSE(log->contains("Sync Ended"));
}

// New data is what a report wrote; a run that wrote nothing and had a window fail failed; the
// reason names every field that failed, with why.
TEST_F(BackgroundRunTest, WhatTheRunWroteAndWhatFailedMakeItsOutcome) {
    // A successful report of a kind; with nothing set it wrote nothing to Health.
    const auto wrote = [](FitbitTimeSeriesType type, bool nothing = false) {
        auto r = std::make_shared<SyncResult>();
        r->setType(type);
        r->setSuccess(true);
        r->setWroteNothing(nothing);
        return r;
    };
    const auto wroteNothing = [&](FitbitTimeSeriesType type) { return wrote(type, true); };
    const auto answered = [](FitbitTimeSeriesType type, long status) { return failure(httpError(status), type); };
    // A report whose data was refused; success is left unset.
    const auto refusedData = [](FitbitTimeSeriesType type) {
        auto r = std::make_shared<SyncResult>();
        r->setType(type);
        r->setRefused(true);
        return r;
    };
    constexpr FitbitTimeSeriesType steps = TIME_SERIES_ACTIVITY_STEPS, distance = TIME_SERIES_ACTIVITY_DISTANCE,
                                   water = TIME_SERIES_FOODS_LOG_WATER, stages = TIME_SERIES_SLEEP_TIME_IN_BED,
                                   analysis = TIME_SERIES_SLEEP_MINUTES_ASLEEP;
    struct Case {
        const char* what;
        std::vector<FitbitTimeSeriesType> kinds; // one window each
        std::vector<SyncResultRef> reports;
        BackgroundSyncOutcome outcome;
        std::string reason;
    };
    // Traced: with nothing written and any failure the run failed, and fields failing for one
    // cause share one clause ("Steps, Sleep Analysis, Sleep Stages: …503"). With one write it
    // brought new data, and the reason starts "some fields failed: " with clauses joined by "; ".
    // Successes that wrote nothing give noData. Refused fields follow the failures.
    const Case cases[] = {
        {"every request failed; Sleep Analysis, which the stage request reads for, wrote nothing",
         {steps, analysis, stages},
         {wroteNothing(analysis), answered(steps, 503), answered(stages, 503)},
         BackgroundSyncOutcome::failed,
         "Steps, Sleep Analysis, Sleep Stages: Fitbit answered HTTP 503"},
        {"some written, some failed for different reasons",
         {steps, water, distance},
         {answered(water, 503), wrote(steps), answered(distance, 429)},
         BackgroundSyncOutcome::newData,
         "some fields failed: Distance: Fitbit answered HTTP 429; Water: Fitbit answered HTTP 503"},
        {"successes that wrote nothing", {ACTIVITIES, analysis, stages},
         {wroteNothing(ACTIVITIES), wroteNothing(analysis)}, BackgroundSyncOutcome::noData, "nothing new on Fitbit"},
        {"a stage failure with Sleep Analysis off", {stages}, {answered(stages, 500)}, BackgroundSyncOutcome::failed,
         "Sleep Stages: Fitbit answered HTTP 500"},
        {"a failure without an error", {steps}, {failure(nullptr, steps)}, BackgroundSyncOutcome::failed, "Steps failed"},
        {"a failure beside refused data",
         {steps, water},
         {refusedData(steps), answered(water, 503)},
         BackgroundSyncOutcome::failed,
         "Water: Fitbit answered HTTP 503; some data could not be used and was left out: Steps (the log says why)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SyncRequest> windows;
        for (FitbitTimeSeriesType kind : c.kinds) windows.push_back(windowOf(kind, {}));
        outcomes.clear();
        auto run = std::make_shared<BackgroundSyncRun>(nullptr, windows, [this](BackgroundSyncOutcome o) {
            outcomes.push_back(o);
        });
        for (const auto& report : c.reports) {
            // The report goes to the window of its kind, so each kind appears once in a case's
            // kinds.
            const auto at = std::find(c.kinds.begin(), c.kinds.end(), report->type());
            run->backgroundSyncProgressHandler(static_cast<std::size_t>(at - c.kinds.begin()), report);
        }
        // One completion follows the reports; the outcome and end reason checked next come from
        // this run.
        run->backgroundSyncRequestCompletion(0);
        platform::RunLoop::main().drain();
        EXPECT_EQ(outcomes, std::vector<BackgroundSyncOutcome>{c.outcome});
        EXPECT_EQ(run->endReason(), c.reason);
    }
}

// With no window the run ends at start with noData and the reason below, logging neither Sync
// Started nor Sync Ended.
TEST_F(BackgroundRunTest, ZeroWindowsEndAtOnceWithNoData) {
    auto run = makeRun(0);
    run->start();
    platform::RunLoop::main().drain();
    EXPECT_EQ(outcomes, std::vector<BackgroundSyncOutcome>{BackgroundSyncOutcome::noData});
    EXPECT_EQ(run->endReason(), "no field is switched on");
    EXPECT_FALSE(log->contains("Sync Ended"));
    EXPECT_FALSE(log->contains("Sync Started"));
}

// ---- Whole runs against the local Web API --------------------------------------------------

class BackgroundRunEngineTest : public SyncFixture {
protected:
    int simDays() const override { return 500; }
    void SetUp() override {
        SyncFixture::SetUp();
        // 23:00 on 20 March 2024, so windows reaching hundreds of days back end on a fixed day.
        platform::Clock::setFixed(local(2024, 3, 20, 23));
    }
    // Starts a run on the fixture's engine and drives the main run loop for up to 120 seconds
    // until it reports. The run is kept in lastRun for the checks; noData stands in for an outcome
    // that never came, already flagged by the EXPECT.
    BackgroundSyncOutcome runToEnd(std::vector<SyncRequest> windows) {
        std::optional<BackgroundSyncOutcome> outcome;
        auto run = std::make_shared<BackgroundSyncRun>(manager_, std::move(windows),
                                                       [&](BackgroundSyncOutcome o) { outcome = o; });
        run->start();
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return outcome.has_value(); }, 120));
        lastRun = run;
        return outcome.value_or(BackgroundSyncOutcome::noData);
    }
    // Counts the requests the local Web API received whose path starts with prefix.
    long requestsTo(const std::string& prefix) {
        long n = 0;
        for (const auto& r : sim_->requests())
            if (r.path.rfind(prefix, 0) == 0) ++n;
        return n;
    }
    std::shared_ptr<BackgroundSyncRun> lastRun;
};

// Steps over 400 days cuts into a one-year window and the rest, water over 3 days into one: three
// windows, all complete, two steps requests. The last completion may be either kind, so both forms
// of its log line are accepted.
TEST_F(BackgroundRunEngineTest, AFieldsWindowsRunOneAfterAnotherAndAllComplete) {
    const auto& cal = platform::Calendar::current();
    auto windows = parseRequests({windowOf(3, cal.dateByAddingDays(-400, platform::Clock::now())),
                                  windowOf(27, cal.dateByAddingDays(-3, platform::Clock::now()))},
                                 nullptr);
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(runToEnd(windows), BackgroundSyncOutcome::newData);
    EXPECT_EQ(lastRun->completedCount(), 3);
    EXPECT_EQ(requestsTo("/1/user/-/activities/steps"), 2);
    EXPECT_EQ(log_->count("Sync Started"), 1);
    EXPECT_EQ(log_->count("Sync Ended"), 1);
    EXPECT_TRUE(log_->contains("Completed 3 counter 3") || log_->contains("Completed 27 counter 3"));
}

// Steps is on with its last sync on 1 January 2023, and every steps request gets a 429 without the
// gateway header. The first steps window fails, so the second is never requested while water's two
// windows go on. Steps keeps its date and is in error, water's writes make the outcome newData,
// three of four windows complete, and Sync Ended is never logged.
TEST_F(BackgroundRunEngineTest, AFailedFirstWindowLeavesItsFieldsLaterWindowsUnrequested) {
    const auto& cal = platform::Calendar::current();
    const platform::Date earlier = local(2023, 1, 1);
    {
        std::lock_guard lock(fieldTableMutex());
        field(fieldname::kSteps)->setEnabled(true);
        field(fieldname::kSteps)->setLastSyncDate(earlier);
    }
    fitbitsim::Fault tooMany;
    tooMany.status = 429;
    sim_->setFault("/1/user/-/activities/steps", tooMany);
    auto windows = parseRequests({windowOf(3, cal.dateByAddingDays(-400, platform::Clock::now())),
                                  windowOf(27, cal.dateByAddingDays(-400, platform::Clock::now()))},
                                 nullptr);
    ASSERT_EQ(windows.size(), 4u);
    auto outcome = runToEnd(windows);
    EXPECT_EQ(requestsTo("/1/user/-/activities/steps"), 1) << "the later steps window is never requested";
    EXPECT_EQ(requestsTo("/1/user/-/foods/log/water"), 2) << "another field goes on";
    EXPECT_FALSE(lastRun->stopped()) << "a 429 without the gateway header does not stop the run";
    EXPECT_EQ(field(fieldname::kSteps)->lastSyncDate(), earlier);
    EXPECT_TRUE(field(fieldname::kSteps)->inError());
    EXPECT_EQ(outcome, BackgroundSyncOutcome::newData);
    EXPECT_EQ(lastRun->endReason(), "some fields failed: Steps: Fitbit answered HTTP 429");
    EXPECT_EQ(lastRun->completedCount(), 3);
    EXPECT_FALSE(log_->contains("Sync Ended"));
}

// The Web API answers 503 to every data request, with Steps and both sleep fields on: nothing
// reached Health, the run failed and names every field, Sleep Analysis (whose nights the stage
// request reads) among them. With another field written the run brought new data, and still
// names them all.
TEST_F(BackgroundRunEngineTest, ARunWhoseRequestsAllFailedFailedAndNamesEveryField) {
    // Four fields are on and the steps and sleep paths answer 503; the windows start three days
    // back, so each field has one.
    const auto& cal = platform::Calendar::current();
    const platform::Date start = cal.dateByAddingDays(-3, platform::Clock::now());
    {
        std::lock_guard lock(fieldTableMutex());
        for (const char* name : {fieldname::kSteps, fieldname::kSleepStages, fieldname::kSleepAnalysis, fieldname::kWater})
            field(name)->setEnabled(true);
    }
    fitbitsim::Fault unavailable;
    unavailable.status = 503;
    sim_->setFault("/1/user/-/activities/steps", unavailable);
    sim_->setFault("/1.2/user/-/sleep", unavailable);
    const std::vector<SyncRequest> failing = {windowOf(TIME_SERIES_ACTIVITY_STEPS, start),
                                              windowOf(TIME_SERIES_SLEEP_MINUTES_ASLEEP, start),
                                              windowOf(TIME_SERIES_SLEEP_TIME_IN_BED, start)};
    EXPECT_EQ(runToEnd(failing), BackgroundSyncOutcome::failed);
    EXPECT_EQ(lastRun->endReason(), "Steps, Sleep Analysis, Sleep Stages: Fitbit answered HTTP 503");
    EXPECT_TRUE(field(fieldname::kSleepAnalysis)->inError());

    // Water's window writes, so the same failures now come with newData and a reason starting
    // "some fields failed: ".
    auto withWater = failing;
    withWater.push_back(windowOf(TIME_SERIES_FOODS_LOG_WATER, start));
    EXPECT_EQ(runToEnd(withWater), BackgroundSyncOutcome::newData);
    EXPECT_EQ(lastRun->endReason(), "some fields failed: Steps, Sleep Analysis, Sleep Stages: Fitbit answered HTTP 503");
}

// The rate-limit answer, with a lowercase header name, stops the run, and it fails. Water answers
// 0.3 seconds late, so its first window is still open when the stop comes; its second window must
// not be handed over.
TEST_F(BackgroundRunEngineTest, ARateLimitStopsTheRunAndItFails) {
    const auto& cal = platform::Calendar::current();
    fitbitsim::Fault limited;
    limited.status = 429;
    limited.headers = {{"x-gateway-error", "ABOVE_RATE_LIMIT"}};
    sim_->setFault("/1/user/-/activities/steps", limited);
    fitbitsim::Fault slow;
    slow.delaySeconds = 0.3;
    sim_->setFault("/1/user/-/foods/log/water", slow);
    auto windows = parseRequests({windowOf(3, cal.dateByAddingDays(-400, platform::Clock::now())),
                                  windowOf(27, cal.dateByAddingDays(-400, platform::Clock::now()))},
                                 nullptr);
    EXPECT_EQ(runToEnd(windows), BackgroundSyncOutcome::failed);
    EXPECT_TRUE(lastRun->stopped());
    EXPECT_EQ(requestsTo("/1/user/-/foods/log/water"), 1) << "no hand-over once stopped";
    EXPECT_TRUE(log_->contains("x-gateway-error ABOVE_RATE_LIMIT"));
    EXPECT_EQ(lastRun->endReason(), "Steps: Fitbit answered HTTP 429") << "what `derazidiro fetch` prints after \"failed: \"";
}

TEST_F(BackgroundRunEngineTest, AStoreThatTakesNoWriteFailsTheRunWithItsReasonAndLeavesTheSyncDates) {
    // Steps has months of days to write (more than the store's free pages hold); Distance has
    // none, and its window may end first and record the run as a sync. Nothing reaches Health:
    // the run fails with the store's reason, and the next wake-up neither waits an hour nor
    // takes this run for the first sync. The disk the store filled may be the settings file's
    // too, taking no write of it from the end of the run's first window on: the run's dates
    // must never have reached the file.
    const platform::Date lastSynced = local(2024, 3, 20, 20);
    {
        std::lock_guard lock(fieldTableMutex());
        field(fieldname::kDistance)->setEnabled(true);
    }
    serve("/1/user/-/activities/distance", R"({"activities-distance":[]})");
    const std::string settings = dir_ + "/defaults.json";
    const auto& cal = platform::Calendar::current();
    // The same run twice: once with the settings file taking every write, once with its disk
    // filling as the first window ends.
    for (const bool settingsFill : {false, true}) {
        SCOPED_TRACE(settingsFill ? "the settings' disk fills as the first window ends" : "the settings take every write");
        // The last-sync date is set again each pass, so both passes start from the same state.
        manager_->saveLastSynced(lastSynced);
        ASSERT_FALSE(manager_->firstSynced());
        health_->healthStore()->setDiskFull(true);
        std::optional<testing_support::SettingsDiskFills> fills;
        if (settingsFill) fills.emplace(settings);
        const auto outcome =
            runToEnd({windowOf(TIME_SERIES_ACTIVITY_DISTANCE, cal.dateByAddingDays(-3, platform::Clock::now())),
                      windowOf(TIME_SERIES_ACTIVITY_STEPS, cal.dateByAddingDays(-200, platform::Clock::now()))});
        if (fills) EXPECT_TRUE(fills->filled());
        // Ending fills puts the file back as it was when the first window ended, so the read below
        // sees what the run left on disk.
        fills.reset();
        health_->healthStore()->setDiskFull(false);
        // What the run left on disk, before any later write: what the next wake-up reads.
        const auto kept = testing_support::SettingsDiskFills::onDisk(settings);
        // lastSynced.date, seconds since 1970, must still be the date set before the run, and no
        // firstSynced key may have been written.
        EXPECT_EQ(kept.value("lastSynced", nlohmann::json()).value("date", 0.0), lastSynced.timeIntervalSince1970())
            << kept.dump();
        EXPECT_FALSE(kept.contains("firstSynced")) << kept.dump();
        EXPECT_EQ(outcome, BackgroundSyncOutcome::failed);
        EXPECT_EQ(lastRun->endReason(), "The health database is not accessible: database or disk is full")
            << "what `derazidiro fetch` prints after \"failed: \"";
        EXPECT_EQ(manager_->lastSynced(), lastSynced);
        EXPECT_FALSE(manager_->firstSynced());
        // A new engine on the same defaults reads back what a later wake-up would find.
        SyncManager reloaded(*defaults_);
        EXPECT_EQ(reloaded.lastSynced(), lastSynced);
        EXPECT_FALSE(reloaded.firstSynced());
        // A full store is the run's failure, not a field's: no field is left in error.
        for (const auto& [name, record] : manager_->fields()) EXPECT_FALSE(record->inError()) << name;
    }
}

TEST_F(BackgroundRunEngineTest, RefusedDataIsToldAndItsKindGoesOn) {
    // The first steps window holds a day no body can have: it is no failure, the later
    // window of the kind is still handed over, and the end names the field.
    const auto& cal = platform::Calendar::current();
    // The first steps answer carries 5,000,000 steps on one day; times = 1 limits this body to
    // that answer.
    fitbitsim::Fault absurd;
    absurd.body = fitbitsim::Fault::Body::Custom;
    absurd.customBody = R"({"activities-steps":[{"dateTime":"2023-03-01","value":"5000000"}]})";
    absurd.times = 1;
    sim_->setFault("/1/user/-/activities/steps", absurd);
    auto windows =
        parseRequests({windowOf(TIME_SERIES_ACTIVITY_STEPS, cal.dateByAddingDays(-400, platform::Clock::now()))}, nullptr);
    ASSERT_EQ(windows.size(), 2u);
    // Both steps windows are requested and the run brings new data; Steps is in error yet its last
    // sync date moves to now.
    EXPECT_EQ(runToEnd(windows), BackgroundSyncOutcome::newData);
    EXPECT_EQ(requestsTo("/1/user/-/activities/steps"), 2);
    EXPECT_EQ(lastRun->endReason(), "some data could not be used and was left out: Steps (the log says why)");
    EXPECT_TRUE(field(fieldname::kSteps)->inError());
    EXPECT_EQ(field(fieldname::kSteps)->lastSyncDate(), platform::Clock::now());
}

TEST_F(BackgroundRunEngineTest, EveryFieldsWindowOverATwentyNinthOfFebruaryIsAnswered) {
    // A year from 1 March 2023 spans 367 days. Each field's window holding 29 February 2024, the
    // longest its cut makes, goes to the Web API, which refuses a range longer than it answers.
    std::vector<SyncRequest> requests;
    {
        std::lock_guard lock(fieldTableMutex());
        for (const auto& [name, record] : manager_->fields()) {
            record->setEnabled(true);
            // Every field on, each from 1 March 2023, 9:00.
            requests.push_back(windowOf(record->fitbitTimeSeriesType(), local(2023, 3, 1, 9)));
        }
    }
    const platform::Date leapDay = local(2024, 2, 29);
    std::vector<SyncRequest> windows;
    for (const auto& window : parseRequests(requests, nullptr))
        if (!(leapDay < *window.startDate()) && !(*window.endDate() < leapDay)) windows.push_back(window);
    ASSERT_EQ(windows.size(), requests.size());
    EXPECT_EQ(runToEnd(windows), BackgroundSyncOutcome::newData);
    EXPECT_EQ(lastRun->endReason(), "") << "no window failed";
    // No request failed, so the Web API took every such window.
    EXPECT_EQ(log_->count("GET:FAILURE"), 0);
}

TEST_F(BackgroundRunEngineTest, ANightRefusedForBothSleepFieldsNamesBoth) {
    {
        std::lock_guard lock(fieldTableMutex());
        field(fieldname::kSleepStages)->setEnabled(true);
        field(fieldname::kSleepAnalysis)->setEnabled(true);
    }
    // A night longer than any: refused whole by the stage request, which writes both records.
    serve("/1.2/user/-/sleep/list.json",
          R"({"sleep":[{"logId":1,"dateOfSleep":"2024-03-18","startTime":"2024-03-15T23:00:00.000",)"
          R"("endTime":"2024-03-18T07:00:00.000","isMainSleep":true,"type":"classic","minutesToFallAsleep":10,)"
          R"("minutesAsleep":420}],"pagination":{"next":""}})");
    const platform::Date start = local(2024, 3, 12, 9);
    runToEnd({windowOf(TIME_SERIES_SLEEP_TIME_IN_BED, start), windowOf(TIME_SERIES_SLEEP_MINUTES_ASLEEP, start)});
    // The stage request refuses the night for both fields: both are named and both are in error.
    EXPECT_EQ(lastRun->endReason(),
              "some data could not be used and was left out: Sleep Analysis, Sleep Stages (the log says why)");
    EXPECT_TRUE(field(fieldname::kSleepStages)->inError());
    EXPECT_TRUE(field(fieldname::kSleepAnalysis)->inError());
}

} // namespace
} // namespace derazidiro
