// The sleep syncs against the local Fitbit Web API and a Health store in a temporary home.
#include "SyncTestSupport.h"

#include "platform/foundation/Format.h"
#include "tests/ChildProcess.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <thread>
#include <tuple>

namespace derazidiro {
namespace {

using namespace synctest;
using Json = nlohmann::json;

constexpr const char* kSleepList = "/1.2/user/-/sleep/list.json";

// A sleep sample as (value, start, end).
struct Slept {
    long value;
    Date start, end;
    bool operator==(const Slept&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Slept& s) {
    return os << "{" << s.value << ", " << s.start.description() << ", " << s.end.description() << "}";
}

class SyncSleepTest : public SyncFixture {
protected:
    // Stage timelines depend on the system version: each test starts on 17.0 and leaves it so.
    void SetUp() override {
        platform::Device::setSystemVersion("17.0");
        SyncFixture::SetUp();
    }
    void TearDown() override {
        SyncFixture::TearDown();
        platform::Device::setSystemVersion("17.0");
    }
    // A test in a child of its own may be given another zone.
    std::string zone() const override {
        const char* given = std::getenv(kZoneVariable);
        return given && *given ? given : SyncFixture::zone();
    }
    static constexpr const char* kZoneVariable = "DERAZIDIRO_TEST_ZONE";

    void switchOn(const char* field, bool on = true) { manager_->fields().at(field)->setEnabled(on); }

    // The sleep list answers exactly this list of logs.
    void serveLogs(const Json& logs) {
        fitbitsim::Fault fault;
        fault.body = fitbitsim::Fault::Body::Custom;
        fault.customBody = Json{{"sleep", logs}, {"pagination", {{"next", ""}}}}.dump();
        sim_->setFault(kSleepList, fault);
    }

    std::vector<Slept> sleepSamples() {
        std::vector<Slept> out;
        for (const auto& s : stored(*ObjectType::forIdentifier(HKCategoryTypeIdentifierSleepAnalysis)))
            if (auto c = std::dynamic_pointer_cast<const CategorySample>(s))
                out.push_back({c->value(), c->startDate(), c->endDate()});
        std::sort(out.begin(), out.end(), [](const Slept& a, const Slept& b) {
            return std::tie(a.start, a.end, a.value) < std::tie(b.start, b.end, b.value);
        });
        return out;
    }

    void clearSleep() {
        ASSERT_TRUE(removeAll(*ObjectType::forIdentifier(HKCategoryTypeIdentifierSleepAnalysis),
                              SamplePredicate::overlapping(Date::fromTimeIntervalSince1970(0),
                                                           Date::fromTimeIntervalSince1970(4e9))));
    }

    bool logged(const std::string& prefix) { return log_->count(prefix) > 0; }
};

// "2024-03-18T23:00:00.000" for a local time of March 2024.
std::string at(int day, int hour, int minute = 0) {
    return platform::stringWithFormat("2024-03-%02d", day) + platform::stringWithFormat("T%02d:%02d:00.000", hour, minute);
}

Json stretch(const char* level, int day, int hour, int minute, int seconds) {
    Json s = {{"dateTime", at(day, hour, minute)}, {"seconds", seconds}};
    if (level) s["level"] = level;
    return s;
}

// A night of 18/19 March, 23:00 to 07:00.
Json night(Json extra = Json::object()) {
    Json j = {{"logId", 1}, {"dateOfSleep", "2024-03-19"}, {"startTime", at(18, 23)}, {"endTime", at(19, 7)},
              {"isMainSleep", true}, {"type", "classic"}, {"minutesToFallAsleep", 10}, {"minutesAsleep", 420}};
    for (auto& [k, v] : extra.items()) {
        if (v.is_null()) j.erase(k);
        else j[k] = v;
    }
    return j;
}

// Stages of the night that begins on `day` at 23:00: light, deep, wake, rem until 01:10.
Json stagesOfNight(int day) {
    return {{"data",
             {stretch("light", day, 23, 0, 2400), stretch("deep", day, 23, 40, 3000), stretch("wake", day + 1, 0, 30, 120),
              stretch("rem", day + 1, 0, 32, 2280)}},
            {"shortData", Json::array()}};
}
const Json kStagesLevels = stagesOfNight(18);

TEST_F(SyncSleepTest, ShortcutWhileStagesAreOnReportsAndCompletesBeforeReturning) {
    switchOn(fieldname::kSleepStages);
    switchOn(fieldname::kSleepAnalysis);
    const Date end = local(2024, 3, 20, 23);
    int reports = 0, completions = 0, reportsAtCompletion = -1;
    SyncResultRef result;
    bool sameThread = true;
    const auto caller = std::this_thread::get_id();
    manager_->sync(
        request(TIME_SERIES_SLEEP_MINUTES_ASLEEP, local(2024, 3, 1), end),
        [&](SyncResultRef r) {
            ++reports;
            result = r;
            sameThread &= std::this_thread::get_id() == caller;
        },
        [&] {
            ++completions;
            reportsAtCompletion = reports;
            sameThread &= std::this_thread::get_id() == caller;
        });
    // Before returning, on the caller's thread.
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(reportsAtCompletion, 1);
    EXPECT_TRUE(sameThread);
    EXPECT_FALSE(manager_->syncing());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->type(), TIME_SERIES_SLEEP_MINUTES_ASLEEP);
    EXPECT_EQ(result->syncDate(), end);
    EXPECT_TRUE(result->success());
    EXPECT_FALSE(result->error());
    // The record keeps its date: the stage request moves both records with its outcomes.
    EXPECT_FALSE(field(fieldname::kSleepAnalysis)->lastSyncDate());
    EXPECT_FALSE(field(fieldname::kSleepAnalysis)->inError());
    EXPECT_TRUE(fieldsStored());
    EXPECT_FALSE(manager_->lastSynced());
    platform::RunLoop::main().runUntil([] { return false; }, 0.05);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(sim_->requests().empty());
    EXPECT_TRUE(sleepSamples().empty());
}

TEST_F(SyncSleepTest, BasicPathWritesEachNightAsInBedAndAsleep) {
    const Date end = local(2024, 3, 20, 23);
    const Date bedtime = local(2024, 3, 18, 23), wake = local(2024, 3, 19, 7);
    struct Case {
        const char* what;
        Json log;
        std::vector<Slept> samples;
        size_t reports;
        const char* refusal = nullptr; // the night is refused with this line
    };
    const Case cases[] = {
        {"in bed and asleep", night(), {{0, bedtime, wake}, {1, local(2024, 3, 18, 23, 10), local(2024, 3, 19, 6, 10)}}, 1},
        {"no minutesToFallAsleep: asleep from the start", night({{"minutesToFallAsleep", nullptr}}),
         {{1, bedtime, local(2024, 3, 19, 6)}, {0, bedtime, wake}}, 1},
        {"no minutesAsleep: in bed only, reported", night({{"minutesAsleep", nullptr}}), {{0, bedtime, wake}}, 1},
        // A night that cannot be placed is told, not passed over.
        {"no startTime: refused", night({{"startTime", nullptr}}), {}, 1,
         "Refusing the sleep log 1 from a time that cannot be read to 2024-03-19 06:00:00 +0000 for Sleep Analysis: its start or end "
         "cannot be read"},
        {"a startTime no clock has: refused", night({{"startTime", "2024-03-18T25:61:00.000"}}), {}, 1,
         "Refusing the sleep log 1 from a time that cannot be read to 2024-03-19 06:00:00 +0000 for Sleep Analysis: its start or end "
         "cannot be read"},
        {"no endTime: refused", night({{"endTime", nullptr}}), {}, 1,
         "Refusing the sleep log 1 from 2024-03-18 22:00:00 +0000 to a time that cannot be read for Sleep Analysis: its start or end "
         "cannot be read"},
        {"neither: refused", night({{"startTime", "yesterday"}, {"endTime", nullptr}}), {}, 1,
         "Refusing the sleep log 1 from a time that cannot be read to a time that cannot be read for Sleep Analysis: its start or end cannot be read"},
        {"ends after End: nothing", night({{"startTime", at(20, 22)}, {"endTime", at(21, 6)}}), {}, 0},
        {"no endTime, starts after End: nothing", night({{"startTime", at(21, 1)}, {"endTime", nullptr}}), {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearSleep();
        serveLogs(Json::array({c.log}));
        log_->clear();
        field(fieldname::kSleepAnalysis)->setInError(false);
        auto reports = run(request(TIME_SERIES_SLEEP_MINUTES_ASLEEP, local(2024, 3, 18), end));
        ASSERT_EQ(reports.size(), c.reports);
        for (const auto& r : reports) {
            EXPECT_TRUE(r.onMain == !c.refusal);
            EXPECT_EQ(r.result->type(), TIME_SERIES_SLEEP_MINUTES_ASLEEP);
            EXPECT_EQ(r.result->syncDate(), end);
            EXPECT_EQ(r.result->success(), !c.refusal);
            EXPECT_EQ(r.result->refused(), c.refusal != nullptr);
        }
        EXPECT_EQ(field(fieldname::kSleepAnalysis)->inError(), c.refusal != nullptr);
        EXPECT_EQ(sleepSamples(), c.samples);
        EXPECT_TRUE(manager_->lastSynced());
        EXPECT_EQ(log_->startingWith("Refusing "),
                  c.refusal ? std::vector<std::string>{c.refusal} : std::vector<std::string>{});
    }
    EXPECT_EQ(field(fieldname::kSleepAnalysis)->lastSyncDate(), end);
    // One page, asked for from the window's start on.
    auto sent = sim_->requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().param("afterDate"), "2024-03-18");
    EXPECT_EQ(sent.back().param("limit"), "100");
    EXPECT_EQ(sent.back().param("offset"), "0");
}

TEST_F(SyncSleepTest, StagesOnEachSystemVersion) {
    const Date end = local(2024, 3, 20, 23);
    const Date bedtime = local(2024, 3, 18, 23), wake = local(2024, 3, 19, 7);
    const Json classicLevels = {{"data",
                                 {stretch("asleep", 18, 23, 0, 600), stretch("restless", 18, 23, 10, 300),
                                  stretch("awake", 18, 23, 15, 300), stretch("deep", 18, 23, 20, 600)}}};
    const Json oddStages = {{"data",
                             {stretch("deep", 18, 23, 0, 600), stretch("unknown", 18, 23, 10, 600),
                              stretch("rem", 18, 23, 20, 600), stretch("Deep", 18, 23, 30, 600)}},
                            {"shortData", {stretch("wake", 18, 23, 5, 60)}}};
    const std::vector<Slept> pair = {{0, bedtime, wake}, {1, local(2024, 3, 18, 23, 10), local(2024, 3, 19, 6, 10)}};
    struct Case {
        const char* what;
        const char* version;
        Json log;
        std::vector<Slept> samples;
        FitbitTimeSeriesType reported; // -1: no report
    };
    const Case cases[] = {
        {"stages on 17", "17.0", night({{"type", "stages"}, {"levels", kStagesLevels}}),
         {{3, bedtime, local(2024, 3, 18, 23, 40)}, {4, local(2024, 3, 18, 23, 40), local(2024, 3, 19, 0, 30)},
          {2, local(2024, 3, 19, 0, 30), local(2024, 3, 19, 0, 32)}, {5, local(2024, 3, 19, 0, 32), local(2024, 3, 19, 1, 10)}},
         TIME_SERIES_SLEEP_TIME_IN_BED},
        {"stages on 16.1", "16.1", night({{"type", "stages"}, {"levels", kStagesLevels}}),
         {{3, bedtime, local(2024, 3, 18, 23, 40)}, {4, local(2024, 3, 18, 23, 40), local(2024, 3, 19, 0, 30)},
          {2, local(2024, 3, 19, 0, 30), local(2024, 3, 19, 0, 32)}, {5, local(2024, 3, 19, 0, 32), local(2024, 3, 19, 1, 10)}},
         TIME_SERIES_SLEEP_TIME_IN_BED},
        {"classic levels become light and wake", "17.0", night({{"levels", classicLevels}}),
         {{3, bedtime, local(2024, 3, 18, 23, 10)}, {3, local(2024, 3, 18, 23, 10), local(2024, 3, 18, 23, 15)},
          {2, local(2024, 3, 18, 23, 15), local(2024, 3, 18, 23, 20)}, {3, local(2024, 3, 18, 23, 20), local(2024, 3, 18, 23, 30)}},
         TIME_SERIES_SLEEP_TIME_IN_BED},
        {"an unknown level; short data after the main", "17.0", night({{"type", "stages"}, {"levels", oddStages}}),
         {{4, bedtime, local(2024, 3, 18, 23, 10)}, {2, local(2024, 3, 18, 23, 5), local(2024, 3, 18, 23, 6)},
          {0, local(2024, 3, 18, 23, 10), local(2024, 3, 18, 23, 20)},
          {5, local(2024, 3, 18, 23, 20), local(2024, 3, 18, 23, 30)},
          {0, local(2024, 3, 18, 23, 30), local(2024, 3, 18, 23, 40)}},
         TIME_SERIES_SLEEP_TIME_IN_BED},
        {"stages on 15: the pair", "15.4", night({{"type", "stages"}, {"levels", kStagesLevels}}), pair,
         TIME_SERIES_SLEEP_MINUTES_ASLEEP},
        {"no timeline on 17: the pair", "17.0", night({{"type", "stages"}}), pair, TIME_SERIES_SLEEP_MINUTES_ASLEEP},
        {"pair without minutesAsleep: in bed, no report", "15.4", night({{"minutesAsleep", nullptr}}),
         {{0, bedtime, wake}}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearSleep();
        platform::Device::setSystemVersion(c.version);
        // The records start apart; every outcome of a stage request sets both.
        field(fieldname::kSleepAnalysis)->setLastSyncDate(local(2024, 1, 1));
        serveLogs(Json::array({c.log}));
        auto reports = run(request(TIME_SERIES_SLEEP_TIME_IN_BED, local(2024, 3, 18), end));
        EXPECT_EQ(sleepSamples(), c.samples);
        if (c.reported < 0) {
            EXPECT_TRUE(reports.empty());
            continue;
        }
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].result->type(), c.reported);
        EXPECT_EQ(reports[0].result->syncDate(), end);
        EXPECT_TRUE(reports[0].result->success());
        // Stage writes report on the Health store's queue, the pair on the main queue.
        EXPECT_EQ(reports[0].onMain, c.reported == TIME_SERIES_SLEEP_MINUTES_ASLEEP);
        for (const char* name : {fieldname::kSleepStages, fieldname::kSleepAnalysis}) {
            EXPECT_EQ(field(name)->lastSyncDate(), end) << name;
            EXPECT_FALSE(field(name)->inError()) << name;
        }
    }
}

TEST_F(SyncSleepTest, SyncingTheSameNightsAgainLeavesTheStoreUnchanged) {
    // On 15.4 the stage request falls back to the pair, which must clear the night first.
    const Json nights = Json::array({night(), night({{"logId", 2}, {"dateOfSleep", "2024-03-20"},
                                                     {"startTime", at(19, 22, 30)}, {"endTime", at(20, 6, 45)}}),
                                     night({{"logId", 3}, {"type", "stages"}, {"levels", stagesOfNight(17)},
                                            {"dateOfSleep", "2024-03-18"}, {"startTime", at(17, 23)},
                                            {"endTime", at(18, 6)}})});
    struct Case {
        const char* version;
        FitbitTimeSeriesType kind;
    };
    for (const Case c : {Case{"15.4", TIME_SERIES_SLEEP_TIME_IN_BED}, Case{"17.0", TIME_SERIES_SLEEP_TIME_IN_BED},
                         Case{"17.0", TIME_SERIES_SLEEP_MINUTES_ASLEEP}}) {
        SCOPED_TRACE(std::string(c.version) + " kind " + std::to_string(c.kind));
        clearSleep();
        platform::Device::setSystemVersion(c.version);
        serveLogs(nights);
        run(request(c.kind, local(2024, 3, 17), local(2024, 3, 20, 23)));
        auto first = sleepSamples();
        EXPECT_GE(first.size(), 6u);
        run(request(c.kind, local(2024, 3, 17), local(2024, 3, 20, 23)));
        EXPECT_EQ(sleepSamples(), first);
    }
}

TEST_F(SyncSleepTest, FailedFetchMarksTheRecordsAndKeepsTheirDates) {
    const Date before = local(2024, 2, 1);
    struct Case {
        FitbitTimeSeriesType kind;
        std::vector<const char*> inError;
    };
    const Case cases[] = {
        {TIME_SERIES_SLEEP_MINUTES_ASLEEP, {fieldname::kSleepAnalysis}},
        {TIME_SERIES_SLEEP_TIME_IN_BED, {fieldname::kSleepStages, fieldname::kSleepAnalysis}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        for (const char* name : {fieldname::kSleepStages, fieldname::kSleepAnalysis}) {
            field(name)->setLastSyncDate(before);
            field(name)->setInError(false);
        }
        serveLogs(Json::array());
        fitbitsim::Fault broken;
        broken.status = 503;
        sim_->setFault(kSleepList, broken);
        auto reports = run(request(c.kind, local(2024, 3, 10), local(2024, 3, 20)));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(reports[0].onMain);
        EXPECT_EQ(reports[0].result->type(), c.kind);
        EXPECT_FALSE(reports[0].result->success());
        EXPECT_FALSE(reports[0].result->syncDate());
        ASSERT_TRUE(reports[0].result->error() && reports[0].result->error()->response());
        EXPECT_EQ(reports[0].result->error()->response()->statusCode, 503);
        for (const char* name : c.inError) {
            EXPECT_TRUE(field(name)->inError()) << name;
            EXPECT_EQ(field(name)->lastSyncDate(), before) << name;
        }
        if (c.inError.size() == 1) {
            EXPECT_FALSE(field(fieldname::kSleepStages)->inError());
        }
        EXPECT_TRUE(fieldsStored());
        EXPECT_FALSE(manager_->lastSynced());
    }
}

TEST_F(SyncSleepTest, EmptyListOrNightsAfterTheWindowFinishWithoutReports) {
    const Date end = local(2024, 3, 20, 23);
    for (const Json& logs : {Json::array(), Json::array({night({{"startTime", at(20, 23)}, {"endTime", at(21, 7)}})})}) {
        for (FitbitTimeSeriesType kind : {TIME_SERIES_SLEEP_TIME_IN_BED, TIME_SERIES_SLEEP_MINUTES_ASLEEP}) {
            serveLogs(logs);
            EXPECT_TRUE(run(request(kind, local(2024, 3, 18), end)).empty());
        }
    }
    // An answer without a list is an empty list.
    fitbitsim::Fault bare;
    bare.body = fitbitsim::Fault::Body::Custom;
    bare.customBody = "{}";
    sim_->setFault(kSleepList, bare);
    EXPECT_TRUE(run(request(TIME_SERIES_SLEEP_MINUTES_ASLEEP, local(2024, 3, 18), end)).empty());
    EXPECT_TRUE(sleepSamples().empty());
    EXPECT_TRUE(manager_->lastSynced());
    EXPECT_FALSE(field(fieldname::kSleepAnalysis)->lastSyncDate());
}

TEST_F(SyncSleepTest, FailedWritesAreReportedAndHoldTheDateBack) {
    // Each record goes back to its own date from before the run.
    const std::map<std::string, Date> before = {{fieldname::kSleepStages, local(2024, 2, 1)},
                                                {fieldname::kSleepAnalysis, local(2024, 2, 5)}};
    const Date end = local(2024, 3, 20, 23);
    struct Case {
        const char* what;
        const char* version;
        FitbitTimeSeriesType kind;
        Json log;
        std::optional<HealthStore::Operation> failing; // none: the write fails by itself
        FitbitTimeSeriesType reported;
        std::vector<const char*> inError;
        size_t samplesLeft;
    };
    const Case cases[] = {
        // The in-bed sample is the night's first save: the asleep one still lands.
        {"basic: in bed fails, asleep succeeds", "17.0", TIME_SERIES_SLEEP_MINUTES_ASLEEP, night(),
         HealthStore::Operation::Save, TIME_SERIES_SLEEP_MINUTES_ASLEEP, {fieldname::kSleepAnalysis}, 1},
        {"basic: in bed alone fails", "17.0", TIME_SERIES_SLEEP_MINUTES_ASLEEP, night({{"minutesAsleep", nullptr}}),
         HealthStore::Operation::Save, TIME_SERIES_SLEEP_MINUTES_ASLEEP, {fieldname::kSleepAnalysis}, 0},
        {"basic: the night cannot be cleared", "17.0", TIME_SERIES_SLEEP_MINUTES_ASLEEP, night(),
         HealthStore::Operation::Delete, TIME_SERIES_SLEEP_MINUTES_ASLEEP, {fieldname::kSleepAnalysis}, 0},
        {"stages: the batch fails", "17.0", TIME_SERIES_SLEEP_TIME_IN_BED,
         night({{"type", "stages"}, {"levels", kStagesLevels}}), HealthStore::Operation::Save,
         TIME_SERIES_SLEEP_TIME_IN_BED, {fieldname::kSleepStages, fieldname::kSleepAnalysis}, 0},
        {"pair: in bed fails", "15.4", TIME_SERIES_SLEEP_TIME_IN_BED, night(), HealthStore::Operation::Save,
         TIME_SERIES_SLEEP_MINUTES_ASLEEP, {fieldname::kSleepStages, fieldname::kSleepAnalysis}, 1},
        {"pair without minutesAsleep: in bed fails", "15.4", TIME_SERIES_SLEEP_TIME_IN_BED,
         night({{"minutesAsleep", nullptr}}), HealthStore::Operation::Save, TIME_SERIES_SLEEP_MINUTES_ASLEEP,
         {fieldname::kSleepStages, fieldname::kSleepAnalysis}, 0},
        {"in bed ends before it starts", "17.0", TIME_SERIES_SLEEP_MINUTES_ASLEEP,
         night({{"startTime", at(19, 8)}, {"minutesAsleep", nullptr}}), std::nullopt,
         TIME_SERIES_SLEEP_MINUTES_ASLEEP, {fieldname::kSleepAnalysis}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearSleep();
        platform::Device::setSystemVersion(c.version);
        for (const char* name : {fieldname::kSleepStages, fieldname::kSleepAnalysis}) {
            field(name)->setLastSyncDate(before.at(name));
            field(name)->setInError(false);
        }
        serveLogs(Json::array({c.log}));
        if (c.failing) health_->healthStore()->injectFailure(*c.failing, errorcode::kDatabaseInaccessible, 1);
        auto reports = run(request(c.kind, local(2024, 3, 18), end));
        health_->healthStore()->clearInjectedFaults();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].result->type(), c.reported);
        EXPECT_FALSE(reports[0].result->success());
        EXPECT_TRUE(reports[0].result->error());
        EXPECT_EQ(reports[0].result->syncDate(), end);
        for (const char* name : c.inError) {
            EXPECT_TRUE(field(name)->inError()) << name;
            EXPECT_EQ(field(name)->lastSyncDate(), before.at(name)) << name;
        }
        EXPECT_EQ(sleepSamples().size(), c.samplesLeft);
        EXPECT_TRUE(manager_->lastSynced());
    }
}

TEST_F(SyncSleepTest, EveryReportComesBeforeTheCompletion) {
    // Many nights, both report queues at once: stage writes on the store's queue, the pair
    // of the classic-free nights on the main queue.
    Json logs = Json::array();
    for (int d = 1; d <= 19; ++d) {
        Json n = night({{"logId", d}, {"startTime", at(d, 23)}, {"endTime", at(d + 1, 6)}});
        if (d % 2) {
            n["type"] = "stages";
            n["levels"] = {{"data", {stretch("light", d, 23, 0, 3600), stretch("deep", d + 1, 0, 0, 3600)}}};
        }
        logs.push_back(n);
    }
    serveLogs(logs);
    health_->healthStore()->setDeletionDelay(0.01);
    auto reports = run(request(TIME_SERIES_SLEEP_TIME_IN_BED, local(2024, 3, 1), local(2024, 3, 20, 23)));
    ASSERT_EQ(reports.size(), 19u);
    int onMain = 0;
    for (const auto& r : reports) {
        EXPECT_TRUE(r.result->success());
        onMain += r.onMain ? 1 : 0;
    }
    EXPECT_EQ(onMain, 9);
}

class SyncSleepPagingTest : public SyncSleepTest {
protected:
    int simDays() const override { return 150; }

    static Date dayOf(const std::string& text) {
        platform::DateFormatter f("yyyy-MM-dd");
        return *f.dateFromString(text);
    }

    std::vector<fitbitsim::LoggedRequest> listRequests() {
        std::vector<fitbitsim::LoggedRequest> out;
        for (auto& r : sim_->requests())
            if (r.path.rfind("/1.2/user/-/sleep/", 0) == 0) out.push_back(r);
        return out;
    }
};

TEST_F(SyncSleepPagingTest, FullPagesAreFollowedUntilEveryNightOfTheWindowIsRead) {
    const Date first = dayOf(sim_->firstDay());
    const Date end = local(2024, 3, 20, 23, 59);
    auto reports = run(request(TIME_SERIES_SLEEP_MINUTES_ASLEEP, first, end));
    ASSERT_GE(listRequests().size(), 2u);
    EXPECT_EQ(listRequests()[1].param("offset"), "100");
    // Every day of the span has its night, written once.
    std::set<std::string> nights;
    size_t inBed = 0;
    platform::DateFormatter day("yyyy-MM-dd");
    for (const auto& s : sleepSamples())
        if (s.value == 0) {
            ++inBed;
            nights.insert(day.stringFromDate(s.end));
        }
    EXPECT_EQ(reports.size(), inBed);
    EXPECT_GT(inBed, 150u);
    EXPECT_EQ(nights.size(), 150u);
    EXPECT_EQ(*nights.begin(), sim_->firstDay());
    EXPECT_EQ(*nights.rbegin(), sim_->lastDay());
    EXPECT_EQ(field(fieldname::kSleepAnalysis)->lastSyncDate(), end);

    // A window that ends within the first page reads that page only.
    sim_->clearRequests();
    run(request(TIME_SERIES_SLEEP_MINUTES_ASLEEP, first, first.dateByAddingTimeInterval(20 * 86400)));
    EXPECT_EQ(listRequests().size(), 1u);
}

TEST_F(SyncSleepPagingTest, ConsecutiveWindowsMissNoNight) {
    // Windows as a full sync cuts them: 28 days, each next one starting the day after the
    // previous end, the last cut at the end of the data. The night that ends on the morning
    // of a window's last day belongs to that window: the next one reads from the day after.
    const platform::Calendar calendar = platform::Calendar::current();
    const Date last = local(2024, 3, 20, 23, 30);
    for (const auto& [version, kind] : {std::pair{"17.0", TIME_SERIES_SLEEP_MINUTES_ASLEEP},
                                        std::pair{"15.4", TIME_SERIES_SLEEP_TIME_IN_BED}}) {
        SCOPED_TRACE(kind);
        clearSleep();
        platform::Device::setSystemVersion(version);
        for (Date start = dayOf(sim_->firstDay()); start < last;) {
            const Date end = std::min(calendar.dateByAddingDays(28, start), last);
            run(request(kind, start, end));
            start = calendar.dateByAddingDays(1, end);
        }
        std::set<std::string> nights;
        platform::DateFormatter day("yyyy-MM-dd");
        for (const auto& s : sleepSamples())
            if (s.value == 0) nights.insert(day.stringFromDate(s.end));
        EXPECT_EQ(nights.size(), 150u);
    }
}

// A server may serve fewer logs a page than asked for; its `next` still leads on.
class SyncSleepShortPagesTest : public SyncSleepPagingTest {
protected:
    int simPageCap() const override { return 7; }
};

TEST_F(SyncSleepShortPagesTest, ShortPagesWithANextAreFollowed) {
    const Date first = dayOf(sim_->firstDay());
    for (const auto& [version, kind] : {std::pair{"17.0", TIME_SERIES_SLEEP_MINUTES_ASLEEP},
                                        std::pair{"17.0", TIME_SERIES_SLEEP_TIME_IN_BED},
                                        std::pair{"15.4", TIME_SERIES_SLEEP_TIME_IN_BED}}) {
        SCOPED_TRACE(std::string(version) + " kind " + std::to_string(kind));
        clearSleep();
        platform::Device::setSystemVersion(version);
        sim_->clearRequests();
        auto reports = run(request(kind, first, local(2024, 3, 20, 23, 59)));
        EXPECT_GT(listRequests().size(), 20u);
        for (const auto& r : reports) EXPECT_TRUE(r.result->success());
        std::set<std::string> nights;
        platform::DateFormatter day("yyyy-MM-dd");
        // A night is known by the morning its last stretch ends on.
        platform::DateFormatter hour("HH");
        for (const auto& s : sleepSamples())
            if (std::stoi(hour.stringFromDate(s.end)) < 14) nights.insert(day.stringFromDate(s.end));
        EXPECT_EQ(nights.size(), 150u);
    }
}

TEST_F(SyncSleepPagingTest, PagingThatCannotFinishFailsTheRequest) {
    const Date first = dayOf(sim_->firstDay());
    const Date before = local(2023, 1, 1);
    struct Case {
        const char* what;
        fitbitsim::Fault fault;
        std::string domain;
        size_t requests;
        const char* logLine;
    };
    fitbitsim::Fault repeat;
    repeat.repeatNext = true;
    fitbitsim::Fault foreign;
    foreign.next = "http://elsewhere.invalid/1.2/user/-/sleep/list.json?offset=100&limit=100&sort=asc&afterDate=x";
    fitbitsim::Fault missingPage;
    missingPage.next = sim_->baseUrl() + "/1.2/user/-/sleep/gone.json";
    const Case cases[] = {
        // The first page names itself: read once more, then the repeat stops the reading.
        {"a repeated next", repeat, kSyncErrorDomain, 2, "Sleep Stages: sleep list paging stopped at "},
        {"a next off the Web API", foreign, FitbitApiHelper::kErrorDomain, 1, "FitbitApiHelper: request not sent"},
        {"a page that fails", missingPage, "", 2, "GET:FAILURE:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        field(fieldname::kSleepStages)->setLastSyncDate(before);
        sim_->setFault(kSleepList, c.fault);
        sim_->clearRequests();
        auto reports = run(request(TIME_SERIES_SLEEP_TIME_IN_BED, first, local(2024, 3, 20, 23)));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_FALSE(reports[0].result->success());
        ASSERT_TRUE(reports[0].result->error());
        if (!c.domain.empty()) {
            EXPECT_EQ(reports[0].result->error()->domain(), c.domain);
        }
        EXPECT_NE(reports[0].result->error()->code(), 4);
        EXPECT_NE(reports[0].result->error()->code(), 6);
        EXPECT_EQ(listRequests().size(), c.requests);
        EXPECT_TRUE(logged(c.logLine));
        EXPECT_TRUE(field(fieldname::kSleepStages)->inError());
        EXPECT_EQ(field(fieldname::kSleepStages)->lastSyncDate(), before);
        EXPECT_TRUE(sleepSamples().empty());
    }
}

TEST_F(SyncSleepPagingTest, SleepNextPageIsRequestedOnlyOnTheWebApi) {
    const std::string path = "/1.2/user/-/sleep/list.json?offset=100&limit=100&sort=asc&afterDate=" + sim_->firstDay();
    for (const std::string& next : {std::string("http://elsewhere.invalid") + path,
                                   "https://127.0.0.1:" + std::to_string(sim_->port()) + path, std::string(""),
                                   std::string("not a url")}) {
        SCOPED_TRACE(next);
        auto pagination = std::make_shared<FitbitApiSleepPagination>();
        pagination->setNext(next);
        sim_->clearRequests();
        int calls = 0;
        ErrorRef error;
        FitbitApiHelper::getFitbitSleepLogListPaginationWithCredential(
            nullptr, pagination, [&](std::shared_ptr<FitbitApiGetSleepLogListResponse>, ErrorRef e) {
                ++calls;
                error = e;
            });
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return calls > 0; }, 20));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), FitbitApiHelper::kErrorDomain);
        EXPECT_EQ(error->code(), FitbitApiHelper::kErrorForeignNextPage);
        EXPECT_TRUE(sim_->requests().empty());
    }
    // On the Web API: requested as given, with the credential.
    auto credential = platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier);
    auto pagination = std::make_shared<FitbitApiSleepPagination>();
    pagination->setNext(sim_->baseUrl() + path);
    std::shared_ptr<FitbitApiGetSleepLogListResponse> page;
    ErrorRef error;
    bool done = false;
    FitbitApiHelper::getFitbitSleepLogListPaginationWithCredential(
        credential, pagination, [&](std::shared_ptr<FitbitApiGetSleepLogListResponse> p, ErrorRef e) {
            page = p;
            error = e;
            done = true;
        });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return done; }, 20));
    ASSERT_TRUE(page) << (error ? error->description() : "");
    ASSERT_TRUE(page->sleep());
    EXPECT_FALSE(page->sleep()->empty());
    ASSERT_EQ(listRequests().size(), 1u);
    EXPECT_EQ(listRequests()[0].param("offset"), "100");
}

} // namespace
} // namespace derazidiro

namespace derazidiro {
namespace {

TEST_F(SyncSleepTest, MalformedNightsAreRefusedAndNothingOutsideTheNightIsDeleted) {
    const Date end = local(2024, 3, 20, 23);
    // The stored history: every night of March up to the 17th, from the Web API's own data.
    run(request(TIME_SERIES_SLEEP_MINUTES_ASLEEP, local(2024, 3, 1), local(2024, 3, 17, 12)));
    auto history = [&] {
        std::vector<Slept> out;
        for (const auto& s : sleepSamples())
            if (s.end < local(2024, 3, 18, 0)) out.push_back(s);
        return out;
    };
    const auto before = history();
    ASSERT_GT(before.size(), 20u);

    Json stagedIn2000 = night({{"logId", 2}, {"type", "stages"}, {"levels", kStagesLevels}});
    stagedIn2000["levels"]["data"].push_back({{"dateTime", "2000-01-01T00:00:00.000"}, {"level", "deep"}, {"seconds", 60}});
    Json endlessStage = night({{"logId", 3}, {"type", "stages"}, {"levels", kStagesLevels}});
    endlessStage["levels"]["data"].push_back(stretch("deep", 19, 1, 0, 0));
    endlessStage["levels"]["data"].back()["seconds"] = 1e308;
    const Json logs = Json::array({
        night(),
        stagedIn2000,
        endlessStage,
        night({{"logId", 4}, {"startTime", "2021-03-18T23:00:00.000"}}),          // years before its end
        night({{"logId", 5}, {"minutesAsleep", 1e300}}),                          // sleeps past its end
        night({{"logId", 6}, {"startTime", at(1, 23)}, {"endTime", at(2, 7)}}),   // long before the window
        night({{"logId", 7}, {"startTime", "2024-03-18T25:61:00.000"}}),          // a start no clock has
        night({{"logId", 8}, {"type", "stages"}, {"levels", kStagesLevels}, {"endTime", nullptr}}), // no end
    });
    const Date bedtime = local(2024, 3, 18, 23), wake = local(2024, 3, 19, 7);
    for (const auto& [version, kind] : {std::pair{"17.0", TIME_SERIES_SLEEP_MINUTES_ASLEEP},
                                        std::pair{"17.0", TIME_SERIES_SLEEP_TIME_IN_BED},
                                        std::pair{"15.4", TIME_SERIES_SLEEP_TIME_IN_BED}}) {
        SCOPED_TRACE(std::string(version) + " kind " + std::to_string(kind));
        platform::Device::setSystemVersion(version);
        serveLogs(logs);
        log_->clear();
        auto reports = run(request(kind, local(2024, 3, 18), end));

        // The good night is written; each malformed one is reported as failed, without an
        // error object, so that the rest of a sync goes on.
        ASSERT_EQ(reports.size(), 8u);
        size_t failed = 0;
        for (const auto& r : reports) {
            if (r.result->success()) continue;
            ++failed;
            EXPECT_FALSE(r.result->error());
            EXPECT_TRUE(r.result->refused());
        }
        EXPECT_EQ(failed, 7u);
        EXPECT_EQ(log_->count("Refusing the sleep log "), 7);
        const std::string own = kind == TIME_SERIES_SLEEP_TIME_IN_BED ? "Sleep Stages" : "Sleep Analysis";
        for (const auto& line : log_->startingWith("Refusing "))
            EXPECT_NE(line.find(" for " + own + ": "), std::string::npos) << line;
        EXPECT_TRUE(field(kind == TIME_SERIES_SLEEP_TIME_IN_BED ? fieldname::kSleepStages : fieldname::kSleepAnalysis)->inError());

        // Nothing outside the good night was deleted or written.
        EXPECT_EQ(history(), before);
        for (const auto& s : sleepSamples()) {
            if (s.end < local(2024, 3, 18, 0)) continue;
            EXPECT_FALSE(s.start < bedtime) << s;
            EXPECT_FALSE(wake < s.end) << s;
        }
        EXPECT_EQ(sleepSamples().size(), before.size() + 2);
    }

    // With both sleep fields on, a stage request's refusal marks both: the log names both, as
    // the screen does.
    switchOn(fieldname::kSleepStages);
    switchOn(fieldname::kSleepAnalysis);
    serveLogs(Json::array({night({{"startTime", nullptr}})}));
    log_->clear();
    auto reports = run(request(TIME_SERIES_SLEEP_TIME_IN_BED, local(2024, 3, 18), end));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].result->refused() && reports[1].result->refused());
    EXPECT_EQ(log_->startingWith("Refusing "),
              std::vector<std::string>{"Refusing the sleep log 1 from a time that cannot be read to 2024-03-19 06:00:00 +0000 for Sleep "
                                       "Analysis, Sleep Stages: its start or end cannot be read"});
}

} // namespace
} // namespace derazidiro

namespace derazidiro {
namespace {

TEST_F(SyncSleepTest, NightsWhoseStagesCannotBeReadWholeAreRefusedAndKeepTheirStages) {
    platform::Device::setSystemVersion("17.0");
    const Date end = local(2024, 3, 20, 23);
    // Three nights with their real stages, at the bounds of a real timeline: the stretches
    // add up to half the night's duration, and a short wake lasts 30 seconds.
    Json good = Json::array();
    for (int day : {15, 16, 17}) {
        Json levels = stagesOfNight(day);
        if (day == 15) levels["shortData"].push_back(stretch("wake", day, 23, 10, 30));
        good.push_back(night({{"logId", day}, {"dateOfSleep", platform::stringWithFormat("2024-03-%02d", day + 1)},
                              {"startTime", at(day, 23)}, {"endTime", at(day + 1, 7)}, {"type", "stages"},
                              {"duration", 2 * 7800 * 1000}, {"levels", levels}}));
    }
    serveLogs(good);
    run(request(TIME_SERIES_SLEEP_TIME_IN_BED, local(2024, 3, 15), end));
    const auto before = sleepSamples();
    ASSERT_EQ(before.size(), 13u);

    // One night of the page again, with a timeline that cannot be that night's.
    const Json gone(Json::value_t::discarded); // the key is left out
    struct Case {
        const char* what;
        size_t night;
        std::vector<std::pair<const char*, Json>> edits; // JSON pointer into the night, new value
        const char* why;
    };
    const char* unreadable = "its stages cannot be read whole";
    const char* tooShort = "a stretch of it is shorter than any real one";
    const char* noTimeOrLength = "a stretch of it has no start or no length";
    const char* tooLittle = "its stages cover far less than its duration";
    const char* noLevel = "a stretch of it has no level";
    const Case cases[] = {
        {"NaN", 0, {{"/levels/data/1/seconds", "NaN"}}, unreadable},
        {"0 seconds", 1, {{"/levels/data/0/seconds", 0}}, unreadable},
        {"a text", 2, {{"/levels/data/3/seconds", "seven hours"}}, unreadable},
        {"negative", 1, {{"/levels/data/2/seconds", -120}}, unreadable},
        {"1e-6 seconds", 0, {{"/levels/data/1/seconds", 1e-6}}, tooShort},
        {"1e-320 seconds", 1, {{"/levels/data/2/seconds", 1e-320}}, tooShort},
        {"1 second", 2, {{"/levels/data/0/seconds", 1}}, tooShort},
        {"29 seconds", 0, {{"/levels/data/2/seconds", 29}}, tooShort},
        {"a short wake of 1 second", 0, {{"/levels/shortData/0/seconds", 1}}, tooShort},
        {"a night of 1-second stretches",
         1,
         {{"/levels/data/0/seconds", 1}, {"/levels/data/1/seconds", 1}, {"/levels/data/2/seconds", 1},
          {"/levels/data/3/seconds", 1}},
         tooShort},
        {"no seconds", 0, {{"/levels/data/1/seconds", gone}}, noTimeOrLength},
        {"null seconds", 1, {{"/levels/data/3/seconds", nullptr}}, noTimeOrLength},
        {"no dateTime", 2, {{"/levels/data/0/dateTime", gone}}, noTimeOrLength},
        {"null dateTime", 0, {{"/levels/shortData/0/dateTime", nullptr}}, noTimeOrLength},
        {"minutes of a night of hours",
         2,
         {{"/levels/data/0/seconds", 30}, {"/levels/data/1/seconds", 30}, {"/levels/data/2/seconds", 30},
          {"/levels/data/3/seconds", 30}, {"/duration", 7 * 3600 * 1000}},
         tooLittle},
        {"30 seconds short of half the duration", 1, {{"/levels/data/3/seconds", 2250}}, tooLittle},
        // Written, a stretch without a level would be "in bed" where the night had a stage.
        {"null level", 1, {{"/levels/data/1/level", nullptr}}, noLevel},
        {"no level", 2, {{"/levels/data/3/level", gone}}, noLevel},
        {"no level in the short wakes", 0, {{"/levels/shortData/0/level", gone}}, noLevel},
    };
    for (const auto& c : cases) {
        Json broken = good[c.night];
        for (const auto& [where, value] : c.edits) {
            const Json::json_pointer pointer(where);
            if (value.is_discarded()) broken[pointer.parent_pointer()].erase(pointer.back());
            else broken[pointer] = value;
        }
        for (auto kind : {TIME_SERIES_SLEEP_TIME_IN_BED, TIME_SERIES_SLEEP_MINUTES_ASLEEP}) {
            SCOPED_TRACE(std::string(c.what) + ", kind " + std::to_string(kind));
            serveLogs(Json::array({broken}));
            log_->clear();
            const char* own = kind == TIME_SERIES_SLEEP_TIME_IN_BED ? fieldname::kSleepStages : fieldname::kSleepAnalysis;
            // Both records from before the window, which the run must move.
            for (const char* name : {own, fieldname::kSleepAnalysis}) {
                field(name)->setInError(false);
                field(name)->setLastSyncDate(local(2024, 3, 8));
            }
            auto reports = run(request(kind, local(2024, 3, 15), end));
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_FALSE(reports[0].result->success());
            EXPECT_FALSE(reports[0].result->error());
            EXPECT_TRUE(reports[0].result->refused()) << "told as data that could not be used";
            EXPECT_EQ(reports[0].result->type(), kind);
            const auto refusals = log_->startingWith("Refusing the sleep log ");
            ASSERT_EQ(refusals.size(), 1u);
            EXPECT_NE(refusals[0].find(c.why), std::string::npos) << refusals[0];
            EXPECT_EQ(sleepSamples(), before) << "the night keeps its stages";
            // The field shows it, but its date moves on: the same night would be refused again
            // by every later sync, which would then start from it for ever.
            EXPECT_TRUE(field(own)->inError()) << "the refusal shows";
            EXPECT_EQ(field(own)->lastSyncDate(), end);
            EXPECT_FALSE(manager_->holdsBack(kind));
            if (kind == TIME_SERIES_SLEEP_TIME_IN_BED) {
                EXPECT_TRUE(field(fieldname::kSleepAnalysis)->inError()) << "a stage request moves both sleep records";
                EXPECT_EQ(field(fieldname::kSleepAnalysis)->lastSyncDate(), end);
            }
        }
    }
}

TEST_F(SyncSleepTest, AFailedStageWindowLeavesSleepAnalysisWhereItWas) {
    // Both fields on: "Sleep Analysis" runs first and only records success, then the stage
    // window fails. Neither record may move past the failed nights, or switching "Sleep
    // Stages" off later would start after them.
    switchOn(fieldname::kSleepStages);
    switchOn(fieldname::kSleepAnalysis);
    const Date before = local(2024, 3, 10);
    field(fieldname::kSleepStages)->setLastSyncDate(before);
    field(fieldname::kSleepAnalysis)->setLastSyncDate(before);
    const Date end = local(2024, 3, 20, 23);
    for (int status : {500, 200}) {
        SCOPED_TRACE(status);
        if (status == 500) serve(kSleepList, "{}", 500);
        else {
            // A night the store refuses to write.
            sim_->clearFaults();
            serveLogs(Json::array({night({{"type", "stages"}, {"levels", kStagesLevels}})}));
            health_->healthStore()->setAuthorizationStatus(*ObjectType::forIdentifier(HKCategoryTypeIdentifierSleepAnalysis),
                                                           AuthorizationStatus::SharingDenied);
        }
        auto shortcut = run(request(TIME_SERIES_SLEEP_MINUTES_ASLEEP, local(2024, 3, 13), end));
        ASSERT_EQ(shortcut.size(), 1u);
        EXPECT_TRUE(shortcut[0].result->success());
        auto stages = run(request(TIME_SERIES_SLEEP_TIME_IN_BED, local(2024, 3, 13), end));
        ASSERT_FALSE(stages.empty());
        EXPECT_FALSE(stages.back().result->success());
        for (const char* name : {fieldname::kSleepStages, fieldname::kSleepAnalysis}) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(field(name)->inError());
            EXPECT_EQ(field(name)->lastSyncDate(), before);
        }
    }
}

} // namespace
} // namespace derazidiro

namespace derazidiro {
namespace {

// Nights through a change of the clock. The Web API writes every time of a night as local
// wall-clock time without an offset; where the clock is put back, an hour's times are shown
// twice, and only the night's order and its duration tell which pass a time means.
TEST_F(SyncSleepTest, NightsThroughAClockChangeKeepEveryStretchAtItsRealTime) {
    struct Stretch {
        const char* level;
        const char* at; // local, "yyyy-MM-ddTHH:mm"
        int seconds;
    };
    struct Case {
        const char* zone;
        const char* what;
        const char* start; // the night's start and end, local
        const char* end;
        Date realStart; // the main stretches follow one another from here to the night's end
        std::vector<Stretch> data;
        std::vector<Stretch> shortData;
        std::vector<Date> shortStarts; // where each short stretch really starts
    };
    using testdates::utc;
    const Case cases[] = {
        {"Europe/Berlin",
         "03:00 back to 02:00; two stretches start at 02:10, one on each pass",
         "2024-10-26T23:00",
         "2024-10-27T07:00",
         utc(2024, 10, 26, 21),
         {{"light", "2024-10-26T23:00", 3600},
          {"deep", "2024-10-27T00:00", 5400},
          {"light", "2024-10-27T01:30", 2400},
          {"deep", "2024-10-27T02:10", 3000},
          {"rem", "2024-10-27T02:00", 600},
          {"light", "2024-10-27T02:10", 2400},
          {"wake", "2024-10-27T02:50", 600},
          {"light", "2024-10-27T03:00", 14400}},
         {{"wake", "2024-10-27T02:20", 60}, {"wake", "2024-10-27T02:05", 90}},
         {utc(2024, 10, 27, 0, 20), utc(2024, 10, 27, 1, 5)}},
        {"America/New_York",
         "02:00 back to 01:00",
         "2024-11-02T22:45",
         "2024-11-03T06:15",
         utc(2024, 11, 3, 2, 45),
         {{"light", "2024-11-02T22:45", 4500},
          {"deep", "2024-11-03T00:00", 4200},
          {"rem", "2024-11-03T01:10", 2400},
          {"wake", "2024-11-03T01:50", 120},
          {"light", "2024-11-03T01:52", 1680},
          {"deep", "2024-11-03T01:20", 2400},
          {"light", "2024-11-03T02:00", 15300}},
         {},
         {}},
        {"America/Santiago",
         "midnight back to 23:00",
         "2024-04-06T22:30",
         "2024-04-07T06:30",
         utc(2024, 4, 7, 1, 30),
         {{"light", "2024-04-06T22:30", 2100},
          {"deep", "2024-04-06T23:05", 4200},
          {"rem", "2024-04-06T23:15", 1500},
          {"light", "2024-04-06T23:40", 3000},
          {"deep", "2024-04-07T00:30", 21600}},
         {},
         {}},
        {"America/New_York",
         "a night that starts on the second pass",
         "2024-11-03T01:20",
         "2024-11-03T08:00",
         utc(2024, 11, 3, 6, 20),
         {{"light", "2024-11-03T01:20", 2400}, {"deep", "2024-11-03T02:00", 21600}},
         {},
         {}},
        {"America/Santiago",
         "a nap that ends on the second pass",
         "2024-04-06T22:40",
         "2024-04-06T23:50",
         utc(2024, 4, 7, 1, 40),
         {{"light", "2024-04-06T22:40", 3000}, {"deep", "2024-04-06T23:30", 2400}, {"light", "2024-04-06T23:10", 2400}},
         {},
         {}},
        // A time the clock skips is where a clock not yet put forward would be: 02:10 is 03:10.
        {"Europe/Berlin",
         "02:00 forward to 03:00",
         "2024-03-30T23:00",
         "2024-03-31T07:00",
         utc(2024, 3, 30, 22),
         {{"light", "2024-03-30T23:00", 3600},
          {"deep", "2024-03-31T00:00", 5400},
          {"rem", "2024-03-31T01:30", 2400},
          {"light", "2024-03-31T02:10", 1200},
          {"deep", "2024-03-31T03:30", 1800},
          {"light", "2024-03-31T04:00", 10800}},
         {},
         {}},
    };
    const std::map<std::string, long> stageValues = {{"deep", 4}, {"light", 3}, {"rem", 5}, {"wake", 2}};
    auto check = [&](const Case& c) {
        auto timeline = [](const std::vector<Stretch>& stretches) {
            Json out = Json::array();
            for (const auto& s : stretches)
                out.push_back({{"level", s.level}, {"dateTime", std::string(s.at) + ":00.000"}, {"seconds", s.seconds}});
            return out;
        };
        std::vector<Slept> main, shortOnes;
        Date at = c.realStart;
        for (const auto& s : c.data) {
            main.push_back({stageValues.at(s.level), at, at.dateByAddingTimeInterval(s.seconds)});
            at = main.back().end;
        }
        const Date realEnd = at;
        const double length = realEnd.timeIntervalSinceDate(c.realStart);
        for (size_t i = 0; i < c.shortData.size(); ++i)
            shortOnes.push_back({stageValues.at(c.shortData[i].level), c.shortStarts[i],
                                 c.shortStarts[i].dateByAddingTimeInterval(c.shortData[i].seconds)});
        const int minutesAsleep = static_cast<int>(length / 60) - 30;
        serveLogs(Json::array({{{"logId", 1},
                                {"startTime", std::string(c.start) + ":00.000"},
                                {"endTime", std::string(c.end) + ":00.000"},
                                {"duration", length * 1000},
                                {"isMainSleep", true},
                                {"type", "stages"},
                                {"minutesToFallAsleep", 0},
                                {"minutesAsleep", minutesAsleep},
                                {"levels", {{"data", timeline(c.data)}, {"shortData", timeline(c.shortData)}}}}}));
        const Date windowStart = platform::Calendar::current().startOfDay(c.realStart);
        const Date end = realEnd.dateByAddingTimeInterval(86400);

        // The stages, each where it was slept.
        clearSleep();
        auto reports = run(request(TIME_SERIES_SLEEP_TIME_IN_BED, windowStart, end));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(reports[0].result->success());
        std::vector<Slept> expected = main;
        expected.insert(expected.end(), shortOnes.begin(), shortOnes.end());
        std::sort(expected.begin(), expected.end(), [](const Slept& a, const Slept& b) {
            return std::tie(a.start, a.end, a.value) < std::tie(b.start, b.end, b.value);
        });
        const auto samples = sleepSamples();
        EXPECT_EQ(samples, expected);
        // The main timeline as stored: from the night's start to its end, none overlapping the
        // one before, adding up to the night's length.
        std::vector<Slept> storedMain;
        for (const auto& s : samples)
            if (std::find(shortOnes.begin(), shortOnes.end(), s) == shortOnes.end()) storedMain.push_back(s);
        ASSERT_FALSE(storedMain.empty());
        EXPECT_EQ(storedMain.front().start.description(), c.realStart.description());
        EXPECT_EQ(storedMain.back().end.description(), realEnd.description());
        double sum = 0;
        for (size_t i = 0; i < storedMain.size(); ++i) {
            sum += storedMain[i].end.timeIntervalSinceDate(storedMain[i].start);
            if (i == 0) continue;
            EXPECT_FALSE(storedMain[i].start < storedMain[i - 1].end) << storedMain[i] << " overlaps the one before";
        }
        EXPECT_EQ(sum, length);

        // The night's own span, as the in-bed and asleep pair writes it.
        clearSleep();
        reports = run(request(TIME_SERIES_SLEEP_MINUTES_ASLEEP, windowStart, end));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(reports[0].result->success());
        EXPECT_EQ(sleepSamples(), (std::vector<Slept>{{1, c.realStart, c.realStart.dateByAddingTimeInterval(minutesAsleep * 60)},
                                                      {0, c.realStart, realEnd}}));
    };
    // Each case in a process of its own, whose zone is set before any of its threads start: the
    // zone is the environment's, which nobody may change while other threads read it.
    constexpr const char* kCaseVariable = "DERAZIDIRO_TEST_CLOCK_CASE";
    if (const char* only = std::getenv(kCaseVariable)) {
        const auto& c = cases[std::strtoul(only, nullptr, 10) % std::size(cases)];
        ASSERT_EQ(zone(), c.zone);
        return check(c);
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::string(cases[i].zone) + ": " + cases[i].what);
        EXPECT_EQ(testing_support::runTestInChild(
                      "SyncSleepTest.NightsThroughAClockChangeKeepEveryStretchAtItsRealTime",
                      {std::string(kZoneVariable) + "=" + cases[i].zone, std::string(kCaseVariable) + "=" + std::to_string(i)}),
                  0);
    }
}

} // namespace
} // namespace derazidiro

namespace derazidiro {
namespace {

// The nights of a window read again unchanged: no sleep sample is saved again (each keeps its
// identity), and every night reports that it wrote nothing; on each path that writes nights.
TEST_F(SyncSleepTest, NightsReadAgainUnchangedAreLeftAsTheyAre) {
    struct Case {
        const char* what;
        FitbitTimeSeriesType kind;
        bool stages;      // Sleep Stages switched on
        bool stageWriter; // a system that takes stages
    } cases[] = {
        {"basic path", TIME_SERIES_SLEEP_MINUTES_ASLEEP, false, true},
        {"stages", TIME_SERIES_SLEEP_TIME_IN_BED, true, true},
        {"the pair beside the stage request", TIME_SERIES_SLEEP_TIME_IN_BED, true, false},
    };
    const auto type = *ObjectType::forIdentifier(HKCategoryTypeIdentifierSleepAnalysis);
    auto identities = [&] {
        std::set<std::string> out;
        for (const auto& s : stored(type)) out.insert(s->uuid());
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearSleep();
        platform::Device::setSystemVersion(c.stageWriter ? "17.0" : "15.0");
        switchOn(fieldname::kSleepStages, c.stages);
        switchOn(fieldname::kSleepAnalysis);
        const auto window = request(c.kind, local(2024, 3, 10), local(2024, 3, 16, 23));
        auto reports = run(window);
        ASSERT_FALSE(reports.empty());
        for (const auto& r : reports) EXPECT_FALSE(r.result->wroteNothing());
        const auto written = identities();
        ASSERT_FALSE(written.empty());

        reports = run(window);
        ASSERT_FALSE(reports.empty());
        for (const auto& r : reports) {
            EXPECT_TRUE(r.result->success());
            EXPECT_TRUE(r.result->wroteNothing());
        }
        EXPECT_EQ(identities(), written);
        EXPECT_EQ(field(fieldname::kSleepAnalysis)->lastSyncDate(), local(2024, 3, 16, 23));
    }
}

} // namespace
} // namespace derazidiro
