// The workout path: activity mapping, and the activity list read page by page into Health
// workouts, against the local Fitbit Web API (or a small list server where the pages must
// be exact) and a Health store in a temporary home.
#include "SyncTestSupport.h"

#include "fitbit-sim/SimData.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <thread>

namespace derazidiro {
namespace {

using namespace synctest;
using Json = nlohmann::json;

// The activity list path, shared by the ListServer route, the filter over the simulator's request
// log and the simulator's per-path failure settings; all three only match if it equals the path
// the sync requests.
constexpr const char* kListPath = "/1/user/-/activities/list.json";

using testdates::utc;

// Formats as yyyy-MM-dd, so plain string comparison of two results orders them as dates;
// simActivities relies on that for its day bounds.
std::string dayOf(Date d) { return platform::DateFormatter("yyyy-MM-dd").stringFromDate(d); }

// The defaults make an activity that maps to a kept workout: 30 minutes (1800000 ms), 200 kcal,
// zero distance and no unit. Each test changes only the fields it is checking.
struct ActivitySpec {
    std::int64_t typeId = 90013;
    std::string startTime = "2024-03-05T08:00:00.000+01:00";
    std::int64_t durationMs = 1800000;
    std::int64_t calories = 200;
    float distance = 0;
    std::optional<std::string> distanceUnit;
    std::string logType = "auto_detected";
    std::int64_t steps = 0;
    std::int64_t logId = 0;
};

// Copies every spec field through the setters, so a test can vary one field at a time on an
// otherwise valid activity.
std::shared_ptr<FitbitActivity> makeActivity(const ActivitySpec& s) {
    auto a = std::make_shared<FitbitActivity>();
    a->setActivityTypeId(s.typeId);
    a->setStartTime(s.startTime);
    a->setDuration(s.durationMs);
    a->setCalories(s.calories);
    a->setDistance(s.distance);
    a->setDistanceUnit(s.distanceUnit);
    a->setLogType(s.logType);
    a->setSteps(s.steps);
    a->setLogId(s.logId);
    return a;
}

// One list entry in the API's JSON shape. Calories 150, distance 2.5 Kilometer and 3000 steps are
// fixed, which is why the refusal lines in ActivitiesThatCannotBeWorkoutsAreRefusedAndTold read
// "energy 150 kcal, distance 2.5 km".
Json activityJson(std::int64_t logId, const std::string& startTime, std::int64_t typeId = 90013,
                  std::int64_t durationMs = 1800000) {
    return Json{{"logId", logId},        {"activityTypeId", typeId}, {"startTime", startTime},
                {"duration", durationMs}, {"calories", 150},          {"distance", 2.5},
                {"distanceUnit", "Kilometer"}, {"logType", "auto_detected"}, {"steps", 3000}};
}

// ---- Activity mapping ----

class WorkoutMappingTest : public ::testing::Test {
protected:
    // A zone far from every offset in the cases: the text's own offset must decide.
    void SetUp() override { ::setenv("TZ", "Asia/Tokyo", 1); }
    void TearDown() override { ::unsetenv("TZ"); }
    // Collects the log lines written during each test; the cases read them with contains,
    // startingWith and lines.
    LogCapture log_;
};

TEST_F(WorkoutMappingTest, ActivityTypes) {
    // Pairs of Fitbit activity type id and expected workout type. Several ids share one result,
    // and unknown ids, 0 and -1 all fall back to 3000.
    const std::vector<std::pair<std::int64_t, std::uint64_t>> cases = {
        {1009, 13},  {90001, 13}, {2040, 20},  {2050, 50},  {2130, 50},  {2131, 50},  {3015, 63},
        {90005, 63}, {12170, 44}, {20049, 37}, {90009, 37}, {52001, 57}, {90012, 24}, {90013, 52},
        {91064, 52}, {90017, 16}, {90024, 46}, {17190, 3000}, {0, 3000}, {-1, 3000}, {20047, 3000},
    };
    // The streamed id names the failing row, since one loop checks every pair.
    for (const auto& [id, expected] : cases)
        EXPECT_EQ(SyncManager::getWorkoutActivityType(id), expected) << "Fitbit type " << id;
}

TEST_F(WorkoutMappingTest, StartTimeConversion) {
    struct Case { std::optional<std::string> text; std::optional<Date> expected; };
    const std::vector<Case> cases = {
        {"2019-01-03T12:08:00.000-08:00", utc(2019, 1, 3, 20, 8)},
        {"2019-01-03T12:08:00.000+00:00", utc(2019, 1, 3, 12, 8)},
        {"2019-01-03T12:08:00.000Z", utc(2019, 1, 3, 12, 8)},
        {"2019-01-03T12:08:00.000+05:30", utc(2019, 1, 3, 6, 38)},
        {"2019-01-03T12:08:00.250+01:00", utc(2019, 1, 3, 11, 8).dateByAddingTimeInterval(0.25)},
        {"2019-01-03T12:08:00-08:00", std::nullopt},    // no milliseconds
        {"2019-01-03T12:08:00.000", std::nullopt},      // no offset
        {"2019-01-03", std::nullopt},
        {"2019-01-03 12:08:00.000-08:00", std::nullopt},
        {"2019-01-03T12:08:00.000-08:00 ", std::nullopt}, // not consumed whole
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = SyncManager::ConvertStartTime(c.text);
        // Presence is compared first; the value is compared only when both sides have one, within
        // a microsecond, because the fraction is held as a double.
        EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.text.value_or("(none)");
        if (got && c.expected) {
            EXPECT_NEAR(got->timeIntervalSince1970(), c.expected->timeIntervalSince1970(), 1e-6);
        }
    }
}

// Milliseconds become whole seconds by truncation toward zero. 3599999 ms gives 3599 s, and -1500
// ms gives -1 s, not -2. A missing start gives no end.
TEST_F(WorkoutMappingTest, EndTimeAddsWholeSeconds) {
    const Date start = utc(2019, 1, 3, 12);
    EXPECT_EQ(SyncManager::CalaculateEndTimeFrom(start, 3599999), start.dateByAddingTimeInterval(3599));
    EXPECT_EQ(SyncManager::CalaculateEndTimeFrom(start, -1500), start.dateByAddingTimeInterval(-1));
    EXPECT_EQ(SyncManager::CalaculateEndTimeFrom(start, 0), start);
    EXPECT_FALSE(SyncManager::CalaculateEndTimeFrom(std::nullopt, 1000));
}

// The cap is 96 hours, 345600 s, checked after the milliseconds are dropped. So 345600999 ms is
// kept, but 345601000 ms (345601 s) is refused. A negative duration is refused with the same
// "Exceeded max duration" line.
TEST_F(WorkoutMappingTest, DurationLimits) {
    const std::string startText = "2019-01-03T12:08:00.000-08:00";
    const Date start = utc(2019, 1, 3, 20, 8);
    struct Case { std::int64_t durationMs; bool kept; std::int64_t seconds; };
    const std::vector<Case> cases = {
        {345600000, true, 345600},  // exactly 96 hours
        {345600999, true, 345600},  // the milliseconds are dropped
        {345601000, false, 345601}, // one second longer
        {3599999, true, 3599},
        {-1000, false, -1},         // a negative duration
    };
    for (const auto& c : cases) {
        ActivitySpec spec;
        spec.startTime = startText;
        spec.durationMs = c.durationMs;
        // The mapper returns only the workouts it keeps, so a size of 0 or 1 tells whether this
        // one activity passed.
        auto workouts = SyncManager::mapFitbitActivityToHKWorkout({makeActivity(spec)});
        ASSERT_EQ(workouts.size(), c.kept ? 1u : 0u) << c.durationMs;
        if (c.kept) {
            EXPECT_EQ(workouts[0]->startDate(), start);
            EXPECT_EQ(workouts[0]->endDate(), start.dateByAddingTimeInterval(static_cast<double>(c.seconds)));
            EXPECT_EQ(workouts[0]->duration(), static_cast<double>(c.seconds));
        } else {
            // The line names the start by Date::description and the duration in whole seconds, as
            // the rows' seconds column gives it.
            EXPECT_TRUE(log_.contains("Exceeded max duration. Start date: " + start.description() +
                                      " duration: " + std::to_string(c.seconds)))
                << c.durationMs;
        }
    }
}

// Each row is either kept (line is null) or refused with one log line listing duration, energy and
// distance. The bounds shown: under one second is refused (999 ms reads as 0 s); energy below 0 or
// at 100001 kcal is refused while 99999 is kept; distance below 0, at 2000.5 km or NaN is refused
// while 1999 km is kept. 1200 miles, about 1931 km, is kept.
TEST_F(WorkoutMappingTest, WorkoutsNoBodyCanDoAreRefused) {
    struct Case {
        const char* what;
        std::int64_t durationMs;
        std::int64_t calories;
        float distance;
        std::optional<std::string> unit;
        const char* line; // none: kept
    };
    const Case cases[] = {
        {"no duration", 0, 200, 0, std::nullopt, "duration 0 s, energy 200 kcal, distance 0 km"},
        {"less than a second", 999, 200, 0, std::nullopt, "duration 0 s, energy 200 kcal, distance 0 km"},
        {"negative energy", 1800000, -5, 0, std::nullopt, "duration 1800 s, energy -5 kcal, distance 0 km"},
        {"energy beyond any day", 1800000, 100001, 0, std::nullopt, "duration 1800 s, energy 100001 kcal, distance 0 km"},
        {"negative distance", 1800000, 200, -2.5f, "Kilometer", "duration 1800 s, energy 200 kcal, distance -2.5 km"},
        {"distance beyond any day", 1800000, 200, 2000.5f, "Kilometer", "duration 1800 s, energy 200 kcal, distance 2000.5 km"},
        {"a long day in miles", 1800000, 200, 1200, "Mile", nullptr},
        {"not a number", 1800000, 200, NAN, "Kilometer", "duration 1800 s, energy 200 kcal, distance nan km"},
        {"a long day's ride", 1800000, 99999, 1999, "Kilometer", nullptr},
        {"a walk without energy or distance", 1800000, 0, 0, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per row so that startingWith sees only this row's refusal.
        log_.clear();
        ActivitySpec spec;
        spec.durationMs = c.durationMs;
        spec.calories = c.calories;
        spec.distance = c.distance;
        spec.distanceUnit = c.unit;
        auto workouts = SyncManager::mapFitbitActivityToHKWorkout({makeActivity(spec)});
        EXPECT_EQ(workouts.size(), c.line ? 0u : 1u);
        // Kept rows must log no refusal at all. Refused rows must log exactly one, containing the
        // values followed by "; no workout can have them".
        auto refusals = log_.startingWith("Refusing the workout of ");
        if (!c.line) {
            EXPECT_TRUE(refusals.empty());
            continue;
        }
        ASSERT_EQ(refusals.size(), 1u);
        // Named with the field, as the screen names it.
        EXPECT_NE(refusals[0].find(std::string(" for Workouts: ") + c.line + "; no workout can have them"),
                  std::string::npos)
            << refusals[0];
    }
}

// The list mixes an unreadable start, a null entry and a valid activity. The null is skipped
// without a log line and is not counted. Only the unreadable start adds to the refused count given
// by pointer.
TEST_F(WorkoutMappingTest, UnreadableStartIsRefusedWithItsLines) {
    ActivitySpec bad;
    bad.startTime = "2019-01-03T12:08:00";
    bad.durationMs = 60000;
    ActivitySpec good;
    std::size_t refused = 0;
    auto workouts = SyncManager::mapFitbitActivityToHKWorkout({makeActivity(bad), nullptr, makeActivity(good)}, &refused);
    ASSERT_EQ(workouts.size(), 1u);
    EXPECT_EQ(workouts[0]->startDate(), SyncManager::ConvertStartTime(good.startTime));
    EXPECT_EQ(refused, 1u);
    // Exactly these two lines, in this order: the nil-time warning with the raw start text and
    // milliseconds, then the refusal that quotes the raw text.
    EXPECT_EQ(log_.lines(),
              (std::vector<std::string>{
                  "Warning: Start or End Time nil. Start time: 2019-01-03T12:08:00 Duration: 60000",
                  "Refusing the workout starting \"2019-01-03T12:08:00\" for Workouts: its start cannot be read"}));
}

// The quantity is always in miles. Kilometer is converted (5 km gives 3.106855 mi), and Mile is
// passed through as the float widened to double, hence the static_cast in that row. Unit text must
// match exactly, including case; any other, empty or missing unit gives no quantity.
TEST_F(WorkoutMappingTest, DistanceUnits) {
    struct Case { float distance; std::optional<std::string> unit; std::optional<double> miles; };
    const std::vector<Case> cases = {
        {5.0f, "Kilometer", 3.106855},
        {3.1f, "Mile", static_cast<double>(3.1f)},
        {0.0f, "Kilometer", 0.0},
        {5.0f, "kilometer", std::nullopt}, // exact text only
        {5.0f, "Meter", std::nullopt},
        {5.0f, "Yard", std::nullopt},
        {5.0f, "", std::nullopt},
        {5.0f, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto q = SyncManager::getDistance(c.distance, c.unit);
        ASSERT_EQ(q.has_value(), c.miles.has_value()) << c.unit.value_or("(none)");
        if (!q) continue;
        EXPECT_EQ(q->unit().unitString(), "mi");
        EXPECT_NEAR(q->value(), *c.miles, 1e-9) << c.unit.value_or("(none)");
    }
}

// Every row expects WasUserEntered, true only for the exact logType "manual". "Steps" is present
// for walking, running and hiking, even with 0 steps, and absent for yoga, cycling and an unmapped
// id. The size check rules out any other key.
TEST_F(WorkoutMappingTest, Metadata) {
    struct Case { std::int64_t typeId; std::string logType; std::int64_t steps; bool userEntered; std::optional<std::int64_t> stepsKey; };
    const std::vector<Case> cases = {
        {90013, "manual", 4200, true, 4200},       // walking
        {52001, "manual", 4200, true, std::nullopt}, // yoga
        {90009, "auto_detected", 5100, false, 5100}, // running
        {90012, "tracker", 0, false, 0},           // hiking, no steps counted
        {90001, "manual", 900, true, std::nullopt},  // cycling
        {17190, "Manual", 10, false, std::nullopt},  // exact text only
    };
    for (const auto& c : cases) {
        ActivitySpec spec;
        spec.typeId = c.typeId;
        spec.logType = c.logType;
        spec.steps = c.steps;
        // getMeta takes the activity by reference, so the shared_ptr from makeActivity is
        // dereferenced.
        auto meta = SyncManager::getMeta(*makeActivity(spec));
        ASSERT_TRUE(meta.count(HKMetadataKeyWasUserEntered)) << c.typeId;
        EXPECT_EQ(meta.at(HKMetadataKeyWasUserEntered), platform::Value(c.userEntered)) << c.typeId;
        EXPECT_EQ(meta.count("Steps"), c.stepsKey ? 1u : 0u) << c.typeId;
        if (c.stepsKey) {
            EXPECT_EQ(meta.at("Steps").integerValue(-1), *c.stepsKey) << c.typeId;
        }
        EXPECT_EQ(meta.size(), c.stepsKey ? 2u : 1u);
    }
}

// Traces one full mapping. 2700500 ms truncates to 2700 s, so 20:08 UTC ends at 20:53. 5 km
// becomes 3.106855 mi. The device carries only the manufacturer. The yoga entry uses the defaults,
// whose unset unit leaves it without a distance.
TEST_F(WorkoutMappingTest, WorkoutCarriesEveryPart) {
    ActivitySpec spec;
    spec.typeId = 90009;
    spec.startTime = "2019-01-03T12:08:00.000-08:00";
    spec.durationMs = 2700500;
    spec.calories = 412;
    spec.distance = 5.0f;
    spec.distanceUnit = "Kilometer";
    spec.logType = "manual";
    spec.steps = 6100;
    ActivitySpec yoga;
    yoga.typeId = 52001;
    yoga.calories = 90;
    auto workouts = SyncManager::mapFitbitActivityToHKWorkout({makeActivity(spec), makeActivity(yoga)});
    ASSERT_EQ(workouts.size(), 2u);
    const auto& w = *workouts[0];
    EXPECT_EQ(w.workoutActivityType(), 37u);
    EXPECT_EQ(w.startDate(), utc(2019, 1, 3, 20, 8));
    EXPECT_EQ(w.endDate(), utc(2019, 1, 3, 20, 53));
    EXPECT_EQ(w.duration(), 2700.0);
    ASSERT_TRUE(w.totalEnergyBurned());
    EXPECT_EQ(w.totalEnergyBurned()->doubleValueForUnit(Unit::kilocalorie()), 412.0);
    ASSERT_TRUE(w.totalDistance());
    EXPECT_NEAR(*w.totalDistance()->doubleValueForUnit(Unit::mile()), 3.106855, 1e-9);
    ASSERT_TRUE(w.device());
    EXPECT_EQ(w.device()->manufacturer, "Fitbit");
    EXPECT_FALSE(w.device()->name || w.device()->model || w.device()->localIdentifier);
    EXPECT_EQ(w.metadata().at(HKMetadataKeyWasUserEntered), platform::Value(true));
    EXPECT_EQ(w.metadata().at("Steps").integerValue(), 6100);
    EXPECT_FALSE(w.invalidReason());
    // Without a unit there is no distance to write.
    EXPECT_EQ(workouts[1]->workoutActivityType(), 57u);
    EXPECT_FALSE(workouts[1]->totalDistance());
}

// ---- A list server whose pages a test writes exactly ----

// Answers the activity list; the page number travels in the query ("page", 0 when absent).
class ListServer {
public:
    // (page number, the address of page n) -> (status, body)
    using PageLink = std::function<std::string(int)>;
    using Handler = std::function<std::pair<int, Json>(int page, const PageLink& link)>;

    // Registers the list route, binds an ephemeral loopback port, then serves on its own thread.
    // The route records each page and the first request's parameters under mutex_, because httplib
    // runs it off the test's thread while the test reads them.
    explicit ListServer(Handler handler) : handler_(std::move(handler)) {
        server_.Get(kListPath, [this](const httplib::Request& req, httplib::Response& res) {
            // A request without "page" counts as page 0, so the sync's first request, which
            // carries only the date bound and sort, is page 0. std::stoi throws on non-numeric
            // text.
            int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 0;
            {
                std::lock_guard lock(mutex_);
                // Only the first request's parameters are kept; later requests follow the "next"
                // links built by page(), which carry only the page number.
                if (queries_.empty()) firstParams_ = {req.params.begin(), req.params.end()};
                queries_.push_back(page);
            }
            // The handler receives a link builder bound to this server's port, so "next" addresses
            // lead back here.
            auto [status, body] = handler_(page, [this](int n) { return this->page(n); });
            res.status = status;
            res.set_content(body.dump(), "application/json");
        });
        // The port is chosen by the OS. base() and page() read it, so they are only meaningful
        // after this line.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The socket listens from the bind on: requests wait in its backlog until accepted.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~ListServer() {
        // stop() must come first: listen_after_bind blocks until the server is stopped, so joining
        // without it would wait indefinitely.
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string page(int n) const { return base() + kListPath + "?page=" + std::to_string(n); }
    // Returns a copy taken under the lock, since the server thread may still be appending.
    std::vector<int> pagesRequested() {
        std::lock_guard lock(mutex_);
        return queries_;
    }
    std::map<std::string, std::string> firstParams() {
        std::lock_guard lock(mutex_);
        return firstParams_;
    }

private:
    Handler handler_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<int> queries_;
    std::map<std::string, std::string> firstParams_;
};

// An empty next is how a test ends paging. Limit 25 is the page size that
// PagesOfAWindowBecomeWorkouts uses in its count of pages read.
Json listPage(Json activities, const std::string& next) {
    return Json{{"activities", std::move(activities)}, {"pagination", {{"next", next}, {"limit", 25}}}};
}

// ---- The path ----

class SyncWorkoutTest : public SyncFixture {
protected:
    int simDays() const override { return 120; }
    // A window of many pages takes a while: the paging bound's 400 pages took two minutes on
    // a machine with every core busy.
    double runTimeout() const override { return 240; }

    // Builds an ACTIVITIES sync request for the given window; either end may be absent.
    static SyncRequest request(std::optional<Date> start, std::optional<Date> end) {
        return synctest::request(ACTIVITIES, start, end);
    }

    std::vector<std::shared_ptr<const Workout>> workouts() { return storedAs<Workout>(ObjectType::workoutType()); }

    // Removes every workout starting between the epoch and 4e9 s, around the year 2096, which
    // covers every date used here. The emptiness check makes sure each case starts with a bare
    // store.
    void clearWorkouts() {
        ASSERT_TRUE(removeAll(ObjectType::workoutType(),
                              SamplePredicate::startingWithin(Date::fromTimeIntervalSince1970(0),
                                                              Date::fromTimeIntervalSince1970(4e9))));
        ASSERT_TRUE(workouts().empty());
    }

    // What a workout list says, for comparing two of them.
    static std::vector<std::pair<double, std::uint64_t>> summary(const std::vector<std::shared_ptr<const Workout>>& ws) {
        // Start second and activity type per workout, in stored order, so two syncs' results can
        // be compared with ==.
        std::vector<std::pair<double, std::uint64_t>> out;
        for (const auto& w : ws) out.emplace_back(w->startDate().timeIntervalSince1970(), w->workoutActivityType());
        return out;
    }

    // The simulator's logged requests for the list path only, in the order they arrived.
    std::vector<fitbitsim::LoggedRequest> listRequests() {
        std::vector<fitbitsim::LoggedRequest> out;
        for (const auto& r : sim_->requests())
            if (r.path == kListPath) out.push_back(r);
        return out;
    }

    // The simulator's activities whose start falls on a local day from first to last.
    std::vector<fitbitsim::data::Entry> simActivities(const std::string& firstDay, const std::string& lastDay) {
        // The span is the simulator's whole range, so this regenerates its activities directly
        // rather than reading them through the API.
        fitbitsim::data::Span span;
        span.last = *fitbitsim::data::parseDay(sim_->lastDay());
        span.first = *fitbitsim::data::parseDay(sim_->firstDay());
        std::vector<fitbitsim::data::Entry> out;
        for (const auto& e : fitbitsim::data::activities(span, sim_->baseUrl())) {
            auto start = SyncManager::ConvertStartTime(e.json["startTime"].get<std::string>());
            // The day comes from the converted start as formatted by dayOf, not from the date text
            // in the entry, so it is the same day the sync judges.
            std::string day = dayOf(*start);
            // Inclusive on both ends; "0000-01-01" as the first day admits everything before the
            // last day.
            if (day >= firstDay && day <= lastDay) out.push_back(e);
        }
        return out;
    }

    FieldStateRef workoutsField() { return field(fieldname::kWorkouts); }

    // Checks only the first count reports: each must be a successful ACTIVITIES result with the
    // window's end as its sync date and no error. Later reports, such as a trailing failure, are
    // left to the caller.
    static void expectWritten(const std::vector<Report>& reports, size_t count, Date end) {
        ASSERT_GE(reports.size(), count);
        for (size_t i = 0; i < count; ++i) {
            ASSERT_TRUE(reports[i].result);
            EXPECT_EQ(reports[i].result->type(), ACTIVITIES);
            EXPECT_TRUE(reports[i].result->success());
            EXPECT_EQ(reports[i].result->syncDate(), end);
            EXPECT_FALSE(reports[i].result->error());
        }
    }

};

// One report per workout, all on the main thread. The stored workouts match simActivities' order
// by start and mapped type.
TEST_F(SyncWorkoutTest, PagesOfAWindowBecomeWorkoutsAndASecondSyncChangesNothing) {
    const Date end = local(2024, 3, 20, 23);
    const auto expected = simActivities("2024-01-01", "2024-03-20");
    const auto older = simActivities("0000-01-01", "2023-12-31");
    ASSERT_GT(expected.size(), 50u); // several pages
    ASSERT_GT(older.size(), 25u);    // and more pages beyond the window's start

    auto reports = run(request(local(2024, 1, 1, 9), end));
    ASSERT_EQ(reports.size(), expected.size());
    expectWritten(reports, reports.size(), end);
    for (const auto& r : reports) EXPECT_TRUE(r.onMain);

    auto written = workouts();
    ASSERT_EQ(written.size(), expected.size());
    std::set<std::string> days;
    size_t daysWithTwo = 0;
    for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i]->startDate(), SyncManager::ConvertStartTime(expected[i].json["startTime"].get<std::string>()));
        EXPECT_EQ(written[i]->workoutActivityType(),
                  SyncManager::getWorkoutActivityType(expected[i].json["activityTypeId"].get<std::int64_t>()));
        // insert returns false for a day already seen, so this counts the days holding a second
        // workout.
        if (!days.insert(dayOf(written[i]->startDate())).second) ++daysWithTwo;
    }
    EXPECT_GT(daysWithTwo, 0u); // days with two workouts keep both

    // Newest first from the day after End; paging stops once it has passed the window's start.
    auto pages = listRequests();
    ASSERT_GE(pages.size(), 3u);
    // The first request reads newest first, before the day after End: End on the 20th gives
    // beforeDate 2024-03-21.
    EXPECT_EQ(pages[0].param("beforeDate"), "2024-03-21");
    EXPECT_EQ(pages[0].param("sort"), "desc");
    // Fewer pages were read than the whole list would fill, so paging stopped once it reached
    // activities older than the window.
    EXPECT_LT(pages.size() * 25, expected.size() + older.size());

    EXPECT_EQ(workoutsField()->lastSyncDate(), end);
    EXPECT_FALSE(workoutsField()->inError());
    EXPECT_TRUE(manager_->lastSynced());
    EXPECT_TRUE(fieldsStored());

    const auto first = summary(written);
    // The same window again yields the same number of reports, but the store's summary is
    // unchanged, so nothing was added twice.
    reports = run(request(local(2024, 1, 1, 9), end));
    EXPECT_EQ(reports.size(), expected.size());
    EXPECT_EQ(summary(workouts()), first);
}

// With an end date, the bound is beforeDate on the day after End and the order is desc. Without
// one, it is afterDate on Start's day and the order is asc. Each case serves one empty page with
// no next, so exactly one request is expected.
TEST_F(SyncWorkoutTest, FetchDates) {
    const platform::Calendar calendar = platform::Calendar::current();
    const Date today = calendar.startOfDay(platform::Clock::now());
    struct Case { const char* name; std::optional<Date> start, end; std::string bound, day, sort; };
    const std::vector<Case> cases = {
        {"window ending today", local(2024, 3, 1), today.dateByAddingTimeInterval(23 * 3600 + 59 * 60), "beforeDate",
         dayOf(calendar.dateByAddingDays(1, today)), "desc"},
        {"no end date", local(2024, 3, 1), std::nullopt, "afterDate", "2024-03-01", "asc"},
        // The window's last day is read too: the next window starts on the day after it.
        {"window ending on another day", local(2024, 1, 1), local(2024, 1, 31, 23, 59), "beforeDate", "2024-02-01", "desc"},
    };
    for (const auto& c : cases) {
        // A new server, on a new port, for each case; useApi points the sync at it.
        ListServer server([&](int, const ListServer::PageLink&) { return std::pair{200, listPage(Json::array(), "")}; });
        useApi(server.base());
        auto reports = run(request(c.start, c.end));
        ASSERT_EQ(reports.size(), 1u) << c.name;
        auto params = server.firstParams();
        EXPECT_EQ(params[c.bound], c.day) << c.name;
        EXPECT_EQ(params["sort"], c.sort) << c.name;
        EXPECT_EQ(server.pagesRequested().size(), 1u) << c.name;
    }
}

// With nothing listed, there is one success report, delivered off the main thread. The field's
// date still moves to End, but lastSynced stays false because no workout was written.
TEST_F(SyncWorkoutTest, NoActivityReportsOneSuccessFromTheWorker) {
    ListServer server([&](int, const ListServer::PageLink&) { return std::pair{200, listPage(Json::array(), "")}; });
    useApi(server.base());
    const Date end = local(2024, 3, 10, 23);
    auto reports = run(request(local(2024, 3, 1), end));
    ASSERT_EQ(reports.size(), 1u);
    expectWritten(reports, 1, end);
    EXPECT_FALSE(reports[0].onMain);
    EXPECT_EQ(workoutsField()->lastSyncDate(), end);
    EXPECT_FALSE(workoutsField()->inError());
    EXPECT_FALSE(manager_->lastSynced());
    EXPECT_TRUE(fieldsStored());
    EXPECT_TRUE(workouts().empty());
}

// A 500 on the first page gives one failure, on main, carrying the status. There is exactly one
// request, so no retry. The field's date stays at the value set just before.
TEST_F(SyncWorkoutTest, FirstFetchFailingReportsOneFailure) {
    fitbitsim::Fault fault;
    fault.status = 500;
    sim_->setFault(kListPath, fault);
    const Date before = local(2024, 2, 29, 23);
    manager_->setFieldStateWithFitbitType(ACTIVITIES, before, false);
    auto reports = run(request(local(2024, 3, 1), local(2024, 3, 10, 23)));
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].result);
    EXPECT_FALSE(reports[0].result->success());
    ASSERT_TRUE(reports[0].result->error());
    ASSERT_TRUE(reports[0].result->error()->response());
    EXPECT_EQ(reports[0].result->error()->response()->statusCode, 500);
    EXPECT_TRUE(reports[0].onMain);
    EXPECT_EQ(listRequests().size(), 1u);
    EXPECT_TRUE(workoutsField()->inError());
    EXPECT_EQ(workoutsField()->lastSyncDate(), before);
    EXPECT_FALSE(manager_->lastSynced());
    EXPECT_TRUE(fieldsStored());
}

TEST_F(SyncWorkoutTest, FailingPageWritesWhatWasReadThenReportsTheFailure) {
    // Page 0 holds the 9th and 8th, and page 1 the 7th twice, each with a link to the next page.
    // Page 2 fails with 500, so whatever page 2 would have added to the 7th is unknown.
    ListServer server([](int page, const ListServer::PageLink& link) -> std::pair<int, Json> {
        switch (page) {
        case 0:
            return {200, listPage({activityJson(1, "2024-03-09T08:00:00.000+01:00"),
                                   activityJson(2, "2024-03-08T08:00:00.000+01:00")}, link(1))};
        case 1:
            return {200, listPage({activityJson(3, "2024-03-07T18:00:00.000+01:00"),
                                   activityJson(4, "2024-03-07T08:00:00.000+01:00")}, link(2))};
        default: return {500, Json{{"errors", {{{"errorType", "system"}, {"message", "Internal error"}}}}}};
        }
    });
    useApi(server.base());
    const Date before = local(2024, 2, 29, 23);
    manager_->setFieldStateWithFitbitType(ACTIVITIES, before, false);
    const Date end = local(2024, 3, 10, 23);
    // Written by an earlier sync; it stands on the page that fails.
    ActivitySpec earlier;
    earlier.startTime = "2024-03-07T06:00:00.000+01:00";
    earlier.logId = 5;
    auto earlierWorkout = SyncManager::mapFitbitActivityToHKWorkout({makeActivity(earlier)});
    ASSERT_EQ(earlierWorkout.size(), 1u);
    platform::Semaphore saved;
    // The save completes asynchronously. The main run loop is pumped until the semaphore has been
    // signalled, polled with waitFor(0), for up to 30 s.
    health_->saveWorkout(earlierWorkout[0], earlierWorkout[0]->startDate(), [&](bool ok, ErrorRef) {
        EXPECT_TRUE(ok);
        saved.signal();
    });
    platform::RunLoop::main().runUntil([&] { return saved.waitFor(0); }, 30);

    auto reports = run(request(local(2024, 3, 1), end));
    // Pages 0 to 2 were requested in order, and none was retried after the 500.
    EXPECT_EQ(server.pagesRequested(), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(log_->contains("Error retrieving pagination data!"));
    // The 7th was read only in part: it is held back, and the earlier workout of that day stays.
    EXPECT_EQ(log_->startingWith("Workouts: activity list read in part: the workouts of").size(), 1u);
    // Two reports for the complete days, the 8th and 9th, then the failure. The 7th's two listed
    // activities are not written.
    ASSERT_EQ(reports.size(), 3u);
    expectWritten(reports, 2, end);
    const auto& failure = reports.back().result;
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->type(), ACTIVITIES);
    EXPECT_FALSE(failure->success());
    ASSERT_TRUE(failure->error());
    ASSERT_TRUE(failure->error()->response());
    EXPECT_EQ(failure->error()->response()->statusCode, 500);
    auto stored = workouts();
    // Three stored workouts: the earlier 06:00 workout of the 7th, untouched, then the 8th and
    // 9th, oldest first.
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(dayOf(stored[0]->startDate()), "2024-03-07");
    EXPECT_EQ(stored[0]->startDate(), earlierWorkout[0]->startDate());
    EXPECT_EQ(dayOf(stored[1]->startDate()), "2024-03-08");
    EXPECT_EQ(dayOf(stored[2]->startDate()), "2024-03-09");
    // The window was read only in part: its date stays for the next sync to read it again.
    EXPECT_TRUE(workoutsField()->inError());
    EXPECT_EQ(workoutsField()->lastSyncDate(), before);
    EXPECT_FALSE(manager_->lastSynced());
    EXPECT_TRUE(fieldsStored());
}

TEST_F(SyncWorkoutTest, FailingPageWithNothingReadReportsOnlyTheFailure) {
    // Page 0 is empty but links on, and page 1 answers 503, so nothing was read before the
    // failure.
    ListServer server([](int page, const ListServer::PageLink& link) -> std::pair<int, Json> {
        if (page == 0) return {200, listPage(Json::array(), link(1))};
        return {503, Json::object()};
    });
    useApi(server.base());
    auto reports = run(request(local(2024, 3, 1), local(2024, 3, 10, 23)));
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].result);
    EXPECT_FALSE(reports[0].result->success());
    EXPECT_TRUE(reports[0].result->error());
    EXPECT_TRUE(workoutsField()->inError());
    // The fixture starts this field without a date, and a failure does not set one.
    EXPECT_FALSE(workoutsField()->lastSyncDate());
}

TEST_F(SyncWorkoutTest, RepeatedNextStopsPagingWithoutDuplicatesAndFails) {
    fitbitsim::Fault fault;
    // The simulator answers with the first page's own address as next.
    fault.repeatNext = true;
    sim_->setFault(kListPath, fault);
    const Date end = local(2024, 3, 20, 23);
    auto reports = run(request(local(2024, 1, 1), end));

    // The first page names itself as next: it is read once more, then paging stops.
    auto pages = listRequests();
    // The repeated address is fetched once more, giving two identical queries, and then paging
    // stops with one log line.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].query, pages[1].query);
    EXPECT_EQ(log_->count("Workouts: activity list paging stopped: the next page was already requested: "), 1);
    auto written = workouts();
    EXPECT_FALSE(written.empty());
    std::set<double> starts;
    // insert fails on a repeated start, so each stored workout must have its own start despite the
    // page being read twice.
    for (const auto& w : written) EXPECT_TRUE(starts.insert(w->startDate().timeIntervalSince1970()).second);
    // The rest of the list was never read: the window fails and is read again next time.
    ASSERT_EQ(reports.size(), written.size() + 1);
    expectWritten(reports, written.size(), end);
    const auto& failure = reports.back().result;
    ASSERT_TRUE(failure && failure->error());
    EXPECT_FALSE(failure->success());
    EXPECT_EQ(failure->error()->code(), syncerror::kActivityListUnfinished);
    EXPECT_TRUE(workoutsField()->inError());
    EXPECT_FALSE(workoutsField()->lastSyncDate());
}

TEST_F(SyncWorkoutTest, PagingIsBounded) {
    // Every page is empty and links to the next one, so only the paging bound ends the loop.
    ListServer server([](int page, const ListServer::PageLink& link) {
        return std::pair{200, listPage(Json::array(), link(page + 1))};
    });
    useApi(server.base());
    auto reports = run(request(local(2024, 3, 1), local(2024, 3, 10, 23)));
    // Exactly 400 requests, then one failure report with kActivityListUnfinished, and the field is
    // marked in error.
    EXPECT_EQ(server.pagesRequested().size(), 400u);
    EXPECT_TRUE(log_->contains("Workouts: activity list paging stopped after 400 pages"));
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].result && reports[0].result->error());
    EXPECT_FALSE(reports[0].result->success());
    EXPECT_EQ(reports[0].result->error()->code(), syncerror::kActivityListUnfinished);
    EXPECT_TRUE(workoutsField()->inError());
}

TEST_F(SyncWorkoutTest, ActivitiesThatCannotBeWorkoutsAreRefusedAndTold) {
    struct Case {
        const char* what;
        Json activity;
        const char* line; // the refusal's line
    };
    // Hour 25 and a missing offset cannot be read. 349200000 ms is 349200 s, over the 345600 s
    // cap, and 0 ms is too short. 08:00 at +01:00 appears in the refusal as 07:00 +0000.
    const Case cases[] = {
        {"a start no clock has", activityJson(2, "2024-03-06T25:61:00.000"),
         "Refusing the workout starting \"2024-03-06T25:61:00.000\" for Workouts: its start cannot be read"},
        {"a start without its offset", activityJson(2, "2024-03-06T08:00:00.000"),
         "Refusing the workout starting \"2024-03-06T08:00:00.000\" for Workouts: its start cannot be read"},
        {"longer than four days", activityJson(2, "2024-03-06T08:00:00.000+01:00", 90013, 349200000),
         "Refusing the workout of 2024-03-06 07:00:00 +0000 for Workouts: duration 349200 s, energy 150 kcal, "
         "distance 2.5 km; no workout can have them"},
        {"no duration", activityJson(2, "2024-03-06T08:00:00.000+01:00", 90013, 0),
         "Refusing the workout of 2024-03-06 07:00:00 +0000 for Workouts: duration 0 s, energy 150 kcal, "
         "distance 2.5 km; no workout can have them"},
    };
    const Date before = local(2024, 2, 29, 23);
    const Date end = local(2024, 3, 10, 23);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Json page = listPage({activityJson(1, "2024-03-05T08:00:00.000+01:00"), c.activity}, "");
        // page is captured by reference; the server, and so the capture, lives only for this
        // iteration.
        ListServer server([&page](int, const ListServer::PageLink&) { return std::pair{200, page}; });
        useApi(server.base());
        // The store, the field's date and the log are reset each case, so counts and the refusal
        // line belong to this case alone.
        clearWorkouts();
        manager_->setFieldStateWithFitbitType(ACTIVITIES, before, false);
        log_->clear();
        auto reports = run(request(local(2024, 3, 1), end));
        // The other workout is written; the one that cannot be is told as refused, and the
        // field shows it while its date moves on.
        EXPECT_EQ(workouts().size(), 1u);
        ASSERT_EQ(reports.size(), 2u);
        size_t refused = 0;
        for (const auto& r : reports) {
            EXPECT_EQ(r.result->type(), ACTIVITIES);
            EXPECT_FALSE(r.result->error());
            // A refused result has neither success nor error. Unlike a failed fetch, it marks the
            // field in error while its date still advances to End.
            EXPECT_EQ(r.result->success(), !r.result->refused());
            refused += r.result->refused();
        }
        EXPECT_EQ(refused, 1u);
        EXPECT_TRUE(workoutsField()->inError());
        EXPECT_EQ(workoutsField()->lastSyncDate(), end);
        EXPECT_EQ(log_->startingWith("Refusing "), std::vector<std::string>{c.line});
    }
}

// The window is judged by whole local days from Start's day through End's day, not by the time or
// the text's offset. On Feb 29, 23:30 +00:00 counts as Mar 1 and is written, while 23:59 +01:00
// does not. On Mar 10, 23:30 is written though End is 20:00.
TEST_F(SyncWorkoutTest, OnlyActivitiesInsideTheWindowAreWritten) {
    struct Case {
        const char* name;
        std::optional<Date> end;
        std::vector<std::vector<Json>> pages;
        std::vector<int> pagesRead;
        std::vector<std::int64_t> written; // log ids, oldest first
    };
    const std::vector<Case> cases = {
        {"newest first",
         local(2024, 3, 10, 20),
         {{activityJson(1, "2024-03-11T00:30:00.000+01:00"), activityJson(2, "2024-03-10T23:30:00.000+01:00"),
           activityJson(3, "2024-03-05T08:00:00.000+01:00")},
          {activityJson(4, "2024-03-01T00:10:00.000+01:00"), activityJson(5, "2024-02-29T23:50:00.000+01:00")},
          {activityJson(6, "2024-02-20T08:00:00.000+01:00")}},
         {0, 1}, // the second page already reaches before the window
         {4, 3, 2}},
        {"oldest first",
         std::nullopt,
         {{activityJson(1, "2024-02-29T23:59:00.000+01:00"), activityJson(2, "2024-02-29T23:30:00.000+00:00"),
           activityJson(3, "2024-03-02T08:00:00.000+01:00")},
          {activityJson(4, "2024-03-07T08:00:00.000+01:00")}},
         {0, 1},
         {2, 3, 4}},
    };
    for (const auto& c : cases) {
        const auto& pages = c.pages;
        ListServer server([&pages](int page, const ListServer::PageLink& link) {
            // The last page gets an empty next, so paging ends there.
            const bool last = page + 1 >= static_cast<int>(pages.size());
            return std::pair{200, listPage(pages[static_cast<size_t>(page)], last ? "" : link(page + 1))};
        });
        useApi(server.base());
        clearWorkouts();
        auto reports = run(request(local(2024, 3, 1, 15), c.end));
        EXPECT_EQ(server.pagesRequested(), c.pagesRead) << c.name;
        auto written = workouts();
        std::vector<std::int64_t> ids;
        // Each stored workout is mapped back to its log id by start time; stored order is oldest
        // first, so ids come out oldest first.
        for (const auto& w : written) {
            for (const auto& page : pages)
                for (const auto& a : page)
                    if (SyncManager::ConvertStartTime(a["startTime"].get<std::string>()) == w->startDate())
                        ids.push_back(a["logId"].get<std::int64_t>());
        }
        EXPECT_EQ(ids, c.written) << c.name;
        // One report per written workout; activities outside the window produce none.
        EXPECT_EQ(reports.size(), c.written.size()) << c.name;
    }
}

TEST_F(SyncWorkoutTest, SeveralWorkoutsOfOneDayAllStay) {
    // Four activities over two days, listed out of order. The types follow the ActivityTypes
    // table: 90013 to 52, 90001 to 13, 90009 to 37 and 52001 to 57.
    ListServer server([](int, const ListServer::PageLink&) {
        return std::pair{200, listPage({activityJson(1, "2024-03-05T18:00:00.000+01:00", 90009),
                                        activityJson(2, "2024-03-06T07:00:00.000+01:00", 52001),
                                        activityJson(3, "2024-03-05T12:00:00.000+01:00", 90001),
                                        activityJson(4, "2024-03-05T07:00:00.000+01:00", 90013)},
                                       "")};
    });
    useApi(server.base());
    const Date end = local(2024, 3, 10, 23);
    const std::vector<std::pair<double, std::uint64_t>> expected = {
        {local(2024, 3, 5, 7).timeIntervalSince1970(), 52},
        {local(2024, 3, 5, 12).timeIntervalSince1970(), 13},
        {local(2024, 3, 5, 18).timeIntervalSince1970(), 37},
        {local(2024, 3, 6, 7).timeIntervalSince1970(), 57},
    };
    // A second pass over the same list must neither add to nor drop from the stored workouts of a
    // day, and again reports all four as written.
    for (int pass = 0; pass < 2; ++pass) {
        auto reports = run(request(local(2024, 3, 1), end));
        ASSERT_EQ(reports.size(), 4u) << "pass " << pass;
        expectWritten(reports, 4, end);
        EXPECT_EQ(summary(workouts()), expected) << "pass " << pass;
    }
}

} // namespace
} // namespace derazidiro
