// Weight, body fat, lean body mass and exercise minutes against the local Fitbit Web API and
// a Health store in a temporary home.
#include "SyncTestSupport.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

namespace derazidiro {
namespace {

using namespace synctest;

class SyncBodyTest : public SyncFixture {
protected:
    std::vector<std::shared_ptr<const QuantitySample>> samples(const char* identifier) {
        return storedAs<QuantitySample>(*ObjectType::forIdentifier(identifier));
    }

    void authorize(const char* identifier, AuthorizationStatus status) {
        health_->healthStore()->setAuthorizationStatus(*ObjectType::forIdentifier(identifier), status);
    }

    std::vector<std::string> logLines(const std::string& prefix) { return log_->startingWith(prefix); }
    void clearLog() { log_->clear(); }
};

// The kinds of the reports told as refused, in order: never a success, never with an error.
std::vector<FitbitTimeSeriesType> refusedIn(const std::vector<Report>& reports) {
    std::vector<FitbitTimeSeriesType> kinds;
    for (const auto& r : reports) {
        if (!r.result || !r.result->refused()) continue;
        EXPECT_FALSE(r.result->success());
        EXPECT_FALSE(r.result->error());
        kinds.push_back(r.result->type());
    }
    return kinds;
}

// The written reports' dates (refused ones are left to refusedIn).
std::set<Date> syncDates(const std::vector<Report>& reports, FitbitTimeSeriesType type) {
    std::set<Date> out;
    for (const auto& r : reports) {
        EXPECT_TRUE(r.result);
        if (!r.result || r.result->refused()) continue;
        EXPECT_EQ(r.result->type(), type);
        EXPECT_TRUE(r.result->success()) << (r.result->error() ? r.result->error()->description() : "");
        if (r.result->syncDate()) out.insert(*r.result->syncDate());
    }
    return out;
}

TEST_F(SyncBodyTest, WeighInsAreWrittenAtTheirInstantWithTheBodyMassIndexBeside) {
    serve("/1/user/-/body/log/weight", R"({"weight":[
        {"bmi":24.9,"date":"2024-03-14","logId":1,"time":"07:10:00","weight":80.6},
        {"bmi":25.1,"date":"2024-03-14","logId":2,"time":"19:45:30","weight":81.2},
        {"bmi":24.7,"date":"2024-03-15","logId":3,"time":"06:05:00","weight":80.0}]})");
    const Date end = local(2024, 3, 15, 23);
    auto reports = run(request(TIME_SERIES_BODY_WEIGHT, local(2024, 3, 14), end));

    // One report per weigh-in, carrying its own instant; none for the body-mass-index writes.
    const std::set<Date> instants{local(2024, 3, 14, 7, 10), local(2024, 3, 14, 19, 45, 30), local(2024, 3, 15, 6, 5)};
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(syncDates(reports, TIME_SERIES_BODY_WEIGHT), instants);

    auto sent = sim_->requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].path.find("/body/log/weight/date/2024-03-14/2024-03-15.json"), std::string::npos) << sent[0].path;

    // A day keeps its last weigh-in: a sample at that instant.
    auto weights = samples(HKQuantityTypeIdentifierBodyMass);
    ASSERT_EQ(weights.size(), 2u);
    EXPECT_EQ(weights[0]->startDate(), local(2024, 3, 14, 19, 45, 30));
    EXPECT_EQ(weights[0]->endDate(), weights[0]->startDate());
    EXPECT_DOUBLE_EQ(weights[0]->quantity().value(), 81.2);
    EXPECT_DOUBLE_EQ(weights[1]->quantity().value(), 80.0);
    auto bmis = samples(HKQuantityTypeIdentifierBodyMassIndex);
    ASSERT_EQ(bmis.size(), 2u);
    EXPECT_EQ(bmis[0]->startDate(), local(2024, 3, 14, 0));
    EXPECT_DOUBLE_EQ(bmis[0]->quantity().value(), 25.1);
    EXPECT_DOUBLE_EQ(bmis[1]->quantity().value(), 24.7);

    EXPECT_FALSE(field("Weight")->inError());
    EXPECT_TRUE(instants.count(*field("Weight")->lastSyncDate()));
    // The body-mass-index record follows the weigh-ins and is stored with the table.
    EXPECT_FALSE(field("\x10" "Body Mass Index")->inError());
    ASSERT_TRUE(field("\x10" "Body Mass Index")->lastSyncDate());
    EXPECT_TRUE(instants.count(*field("\x10" "Body Mass Index")->lastSyncDate()));
    auto stored = SyncManager(*defaults_).fields();
    EXPECT_EQ(stored.at("\x10" "Body Mass Index")->lastSyncDate(), field("\x10" "Body Mass Index")->lastSyncDate());
    EXPECT_TRUE(manager_->lastSynced());
}

TEST_F(SyncBodyTest, WeighInEdgeCases) {
    struct Case {
        const char* entry;
        const char* warning;         // the whole log line, or none
        std::optional<double> weight;
        std::optional<double> bmi;
        size_t refused = 0;          // values refused, each logged
        const char* refusal = nullptr; // the refusal's whole line, where the case is about it
    };
    const Case cases[] = {
        // A weigh-in whose instant cannot be read belongs to no day: refused, after the warning,
        // for the fields the screen names (Body Mass Index is off).
        {R"({"bmi":24.9,"date":"2024-03-10","time":"7:10","weight":80.6})",
         "Warning: Weight Start Date and Time: 2024-03-09 23:00:00 +0000 7:10", std::nullopt, std::nullopt, 1,
         "Refusing Weight of \"80.6\": its time cannot be read"},
        {R"({"bmi":24.9,"date":"2024-03-11","weight":80.6})",
         "Warning: Weight Start Date and Time: 2024-03-10 23:00:00 +0000 (null)", std::nullopt, std::nullopt, 1},
        {R"({"bmi":24.9,"time":"07:10:00","weight":80.6})", "Warning: Weight Start Date and Time: (null) 07:10:00",
         std::nullopt, std::nullopt, 1},
        {R"({"bmi":24.9,"date":20240312,"time":"07:10:00","weight":80.6})",
         "Warning: Weight Start Date and Time: (null) 07:10:00", std::nullopt, std::nullopt, 1},
        {R"({"bmi":24.9,"date":"2024-03-12","time":"24:10:00","weight":80.6})",
         "Warning: Weight Start Date and Time: 2024-03-11 23:00:00 +0000 24:10:00", std::nullopt, std::nullopt, 1},
        // Without a weight there is nothing to write, nor to place on a day.
        {R"({"bmi":24.9,"date":"2024-03-14","time":"07:10:00"})", nullptr, std::nullopt, std::nullopt},
        {R"({"bmi":24.9,"date":"2024-03-14","time":"7:10"})", "Warning: Weight Start Date and Time: 2024-03-13 23:00:00 +0000 7:10",
         std::nullopt, std::nullopt},
        {R"({"date":"2024-03-15","time":"07:10:00","weight":80.6})", nullptr, 80.6, std::nullopt},
        {R"({"bmi":24.9,"date":"2024-03-16","time":"07:10:00","weight":80.6})", nullptr, 80.6, 24.9},
        // A body-mass index of 0 is none (it needs a height); the weight is written.
        {R"({"bmi":0,"date":"2024-03-13","time":"08:10:00","weight":80.6})", nullptr, 80.6, std::nullopt},
        // Texts are read whole, as the days' values are: a text that is only partly a number,
        // or none, is refused; the window goes on.
        {R"({"bmi":"24.9","date":"2024-03-17","time":"07:10:00","weight":"72.5"})", nullptr, 72.5, 24.9},
        {R"({"bmi":"24.9","date":"2024-03-17","time":"08:10:00","weight":"72.5kg"})", nullptr, std::nullopt, std::nullopt, 1},
        {R"({"bmi":"n/a","date":"2024-03-18","time":"07:10:00","weight":""})", nullptr, std::nullopt, std::nullopt, 1},
        {R"({"bmi":24.9,"date":"2024-03-18","time":"08:10:00","weight":"NaN"})", nullptr, std::nullopt, std::nullopt, 1},
        {R"({"bmi":24.9,"date":"2024-03-18","time":"09:10:00","weight":"abc"})", nullptr, std::nullopt, std::nullopt, 1},
        {R"({"bmi":"NaN","date":"2024-03-18","time":"10:10:00","weight":70.5})", nullptr, 70.5, std::nullopt, 1},
        // No body weighs that much, and no body-mass index is that high: refused, the day keeps
        // what it had.
        {R"({"bmi":24.9,"date":"2024-03-19","time":"07:10:00","weight":1e308})", nullptr, std::nullopt, std::nullopt, 1},
        {R"({"bmi":1e300,"date":"2024-03-20","time":"07:10:00","weight":70.5})", nullptr, 70.5, std::nullopt, 1},
        // Lighter than any body, nothing at all or less: the day of the 16th keeps its
        // weigh-in. A zero would replace the day's real sample.
        {R"({"bmi":24.9,"date":"2024-03-16","time":"08:10:00","weight":0.05})", nullptr, std::nullopt, std::nullopt, 1,
         "Refusing Weight of 0.05 for the day of 2024-03-16: no body or day can have it"},
        {R"({"bmi":24.9,"date":"2024-03-16","time":"08:10:00","weight":1e-6})", nullptr, std::nullopt, std::nullopt, 1},
        {R"({"bmi":24.9,"date":"2024-03-16","time":"08:10:00","weight":1e-320})", nullptr, std::nullopt, std::nullopt, 1},
        {R"({"bmi":24.9,"date":"2024-03-16","time":"08:10:00","weight":0})", nullptr, std::nullopt, std::nullopt, 1},
        {R"({"bmi":24.9,"date":"2024-03-16","time":"08:10:00","weight":-5})", nullptr, std::nullopt, std::nullopt, 1},
        {R"({"bmi":-24.9,"date":"2024-03-21","time":"07:10:00","weight":80.6})", nullptr, 80.6, std::nullopt, 1,
         "Refusing Body Mass Index of -24.9 for the day of 2024-03-21: no body or day can have it"},
        // Real bodies as light as they come: a newborn weighed on a parent's scale, indexed with
        // the parent's height, and an adult with primordial dwarfism. Under the least index
        // that leaves, the index alone is refused.
        {R"({"bmi":0.87,"date":"2024-03-22","time":"09:10:00","weight":2.5})", nullptr, 2.5, 0.87},
        {R"({"bmi":11.2,"date":"2024-03-23","time":"10:10:00","weight":5.5})", nullptr, 5.5, 11.2},
        {R"({"bmi":0.05,"date":"2024-03-24","time":"11:10:00","weight":0.25})", nullptr, 0.25, 0.05},
        {R"({"bmi":0.005,"date":"2024-03-25","time":"08:10:00","weight":80.6})", nullptr, 80.6, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        serve("/1/user/-/body/log/weight", std::string(R"({"weight":[)") + c.entry + "]}");
        const size_t weightsBefore = samples(HKQuantityTypeIdentifierBodyMass).size();
        const size_t bmisBefore = samples(HKQuantityTypeIdentifierBodyMassIndex).size();
        clearLog();
        auto reports = run(request(TIME_SERIES_BODY_WEIGHT, local(2024, 3, 10), local(2024, 3, 20)));

        // Each value refused (logged) is told, as refused, of its own kind.
        const auto refused = refusedIn(reports);
        EXPECT_EQ(reports.size() - refused.size(), c.weight ? 1u : 0u);
        EXPECT_EQ(refused.size(), c.refused);
        // Every refusal by its own line, after the warning of a weigh-in without an instant.
        EXPECT_EQ(logLines("Refusing ").size(), c.refused);
        if (c.refusal) {
            EXPECT_EQ(logLines("Refusing "), std::vector<std::string>{c.refusal});
        }
        auto warnings = logLines("Warning: ");
        for (const auto& kind : refused) EXPECT_TRUE(kind == TIME_SERIES_BODY_WEIGHT || kind == TIME_SERIES_BODY_BMI);
        if (c.warning) EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
        else EXPECT_TRUE(warnings.empty());
        auto weights = samples(HKQuantityTypeIdentifierBodyMass);
        auto bmis = samples(HKQuantityTypeIdentifierBodyMassIndex);
        ASSERT_EQ(weights.size(), weightsBefore + (c.weight ? 1 : 0));
        ASSERT_EQ(bmis.size(), bmisBefore + (c.bmi ? 1 : 0));
        if (c.weight) {
            EXPECT_DOUBLE_EQ(weights.back()->quantity().value(), *c.weight);
        }
        if (c.bmi) {
            EXPECT_DOUBLE_EQ(bmis.back()->quantity().value(), *c.bmi);
        }
        EXPECT_TRUE(manager_->lastSynced());
    }
}

TEST_F(SyncBodyTest, ARefusedWeighInMovesWeightOnAndMarksTheBodyMassIndex) {
    // The latest weigh-in of the window is refused: it is refused before the earlier ones are
    // written, whose completions come after it. Neither field goes back to the earlier
    // weigh-in, and both show the refusal: the weigh-in would have written both.
    const Date before = local(2024, 3, 1);
    for (const char* name : {"Weight", "\x10" "Body Mass Index"}) {
        field(name)->setLastSyncDate(before);
        field(name)->setInError(false);
    }
    serve("/1/user/-/body/log/weight", R"({"weight":[
        {"bmi":24.9,"date":"2024-03-11","logId":1,"time":"07:10:00","weight":80.6},
        {"bmi":24.7,"date":"2024-03-12","logId":2,"time":"07:10:00","weight":80.0},
        {"bmi":24.8,"date":"2024-03-13","logId":3,"time":"07:10:00","weight":1e300}]})");
    auto reports = run(request(TIME_SERIES_BODY_WEIGHT, local(2024, 3, 10), local(2024, 3, 13, 23)));
    EXPECT_EQ(refusedIn(reports), std::vector<FitbitTimeSeriesType>{TIME_SERIES_BODY_WEIGHT});
    EXPECT_EQ(logLines("Refusing "), std::vector<std::string>{"Refusing Weight of 1e+300 for the day of 2024-03-13: "
                                                              "no body or day can have it"});
    EXPECT_EQ(samples(HKQuantityTypeIdentifierBodyMass).size(), 2u);
    for (const char* name : {"Weight", "\x10" "Body Mass Index"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(field(name)->lastSyncDate(), local(2024, 3, 13, 7, 10));
        EXPECT_TRUE(field(name)->inError());
    }
    // The next run starts a week before the refused weigh-in, not further back.
    field("Weight")->setEnabled(true);
    const auto requests = manager_->theDefaultRequests();
    const auto weight = std::find_if(requests.begin(), requests.end(),
                                     [](const SyncRequest& r) { return r.type() == TIME_SERIES_BODY_WEIGHT; });
    ASSERT_NE(weight, requests.end());
    EXPECT_EQ(weight->startDate(), local(2024, 3, 6, 7, 10));

    // Switched on, Body Mass Index is told beside Weight, and the log names both as the screen
    // does.
    field("\x10" "Body Mass Index")->setEnabled(true);
    clearLog();
    reports = run(request(TIME_SERIES_BODY_WEIGHT, local(2024, 3, 10), local(2024, 3, 13, 23)));
    EXPECT_EQ(refusedIn(reports), (std::vector<FitbitTimeSeriesType>{TIME_SERIES_BODY_WEIGHT, TIME_SERIES_BODY_BMI}));
    EXPECT_EQ(logLines("Refusing "), std::vector<std::string>{"Refusing Weight (and the Body Mass Index beside it) of 1e+300 for the day of "
                                                              "2024-03-13: no body or day can have it"});
}

TEST_F(SyncBodyTest, FatLogsAreWrittenAsPercentagesAndMarkTheFieldWithTheEnd) {
    serve("/1/user/-/body/log/fat", R"({"fat":[
        {"date":"2024-03-14","fat":21.5,"logId":1,"time":"07:10:00"},
        {"date":"2024-03-15","fat":19.0,"logId":2,"time":"7:10"},
        {"date":"2024-03-16","fat":0,"logId":3,"time":"07:10:00"},
        {"date":"2024-03-17","fat":20.25,"logId":4,"time":"08:00:00"},
        {"date":"2024-03-18","fat":100.5,"logId":5,"time":"08:00:00"},
        {"date":"2024-03-19","fat":"NaN","logId":6,"time":"08:00:00"},
        {"date":"2024-03-19","fat":-3,"logId":7,"time":"09:00:00"},
        {"date":"2024-03-20","logId":8,"time":"08:00:00"}]})");
    const Date end = local(2024, 3, 20, 23);
    auto reports = run(request(TIME_SERIES_BODY_FAT, local(2024, 3, 14), end));

    // Written: the 14th and the 17th. Refused: the reading without an instant, the reading of
    // 0, more than the whole body, a text that is no number and a share below zero. The entry
    // without a reading is none.
    ASSERT_EQ(reports.size(), 7u);
    EXPECT_EQ(refusedIn(reports), std::vector<FitbitTimeSeriesType>(5, TIME_SERIES_BODY_FAT));
    EXPECT_EQ(syncDates(reports, TIME_SERIES_BODY_FAT), std::set<Date>{end});
    EXPECT_EQ(logLines("Warning: "),
              std::vector<std::string>{"Warning: Fat Start Date and Time: 2024-03-14 23:00:00 +0000 7:10"});
    auto fats = samples(HKQuantityTypeIdentifierBodyFatPercentage);
    ASSERT_EQ(fats.size(), 2u);
    EXPECT_EQ(fats[0]->startDate(), local(2024, 3, 14, 0));
    EXPECT_DOUBLE_EQ(*fats[0]->quantity().doubleValueForUnit(Unit::percent()), 0.215);
    EXPECT_DOUBLE_EQ(*fats[1]->quantity().doubleValueForUnit(Unit::percent()), 0.2025);
    EXPECT_EQ(field("\x10" "Body Fat Percentage")->lastSyncDate(), end);
    EXPECT_TRUE(field("\x10" "Body Fat Percentage")->inError()) << "it shows the reading it could not use";
    EXPECT_TRUE(samples(HKQuantityTypeIdentifierBodyMass).empty());
    EXPECT_EQ(logLines("Refusing "),
              (std::vector<std::string>{
                  "Refusing Body Fat Percentage of \"19\": its time cannot be read",
                  "Refusing Body Fat Percentage of 0 for the day of 2024-03-16: no body or day can have it",
                  "Refusing Body Fat Percentage of 100.5 for the day of 2024-03-18: no body or day can have it",
                  "Refusing Body Fat Percentage of \"NaN\" for the day of 2024-03-19: it is not a number",
                  "Refusing Body Fat Percentage of -3 for the day of 2024-03-19: no body or day can have it"}));
}

TEST_F(SyncBodyTest, LeanBodyMassPairsTheSeriesByDay) {
    // Both series list every day, but the weight series is shifted by a day: each fat day is
    // paired with its own day's weight, never with its neighbour's.
    serve("/1/user/-/body/fat", R"({"body-fat":[
        {"dateTime":"2024-03-14","value":"25.0"}, {"dateTime":"2024-03-15","value":"0"},
        {"dateTime":"2024-03-16","value":"100"}, {"dateTime":"2024-03-17","value":"120"},
        {"dateTime":"2024-03-18","value":"20.5"}, {"dateTime":"2024-03-19"},
        {"dateTime":"2024-03-20","value":"22"}]})");
    serve("/1/user/-/body/weight", R"({"body-weight":[
        {"dateTime":"2024-03-15","value":"80.6"}, {"dateTime":"2024-03-16","value":"72.9"},
        {"dateTime":"2024-03-17","value":"80"}, {"dateTime":"2024-03-18","value":"8.05e1"},
        {"dateTime":"2024-03-19","value":"72.9"}, {"dateTime":"2024-03-20","value":"70"},
        {"dateTime":"2024-03-21","value":"abc"}]})");
    const Date end = local(2024, 3, 20, 23);
    auto reports = run(request(TIME_SERIES_BODY_LEAN_MASS, local(2024, 3, 14), end));

    // The 14th has no weight, the 15th no fat, the 16th and 17th impossible fat (told as
    // refused), the 19th no fat value: the 18th and the 20th are written.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(refusedIn(reports), (std::vector<FitbitTimeSeriesType>{TIME_SERIES_BODY_LEAN_MASS, TIME_SERIES_BODY_LEAN_MASS}));
    EXPECT_EQ(syncDates(reports, TIME_SERIES_BODY_LEAN_MASS), std::set<Date>{end});
    auto lean = samples(HKQuantityTypeIdentifierLeanBodyMass);
    ASSERT_EQ(lean.size(), 2u);
    EXPECT_EQ(lean[0]->startDate(), local(2024, 3, 18, 0));
    EXPECT_DOUBLE_EQ(lean[0]->quantity().value(), std::fma(-80.0, 0.205, 80.0));
    EXPECT_EQ(lean[1]->startDate(), local(2024, 3, 20, 0));
    EXPECT_DOUBLE_EQ(lean[1]->quantity().value(), std::fma(-70.0, 0.22, 70.0));
    EXPECT_EQ(field("\x10" "Lean Body Mass")->lastSyncDate(), end);
    EXPECT_TRUE(logLines("Body Fat responses").empty()) << "the counts are equal";

    auto sent = sim_->requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].path.find("/body/fat/date/2024-03-14/2024-03-20.json"), std::string::npos) << sent[0].path;
    EXPECT_NE(sent[1].path.find("/body/weight/date/2024-03-14/2024-03-20.json"), std::string::npos) << sent[1].path;
}

TEST_F(SyncBodyTest, LeanBodyMassTakesSeriesOfDifferentLengths) {
    // A Web API that lists only the days with a log: the series differ in length and have
    // gaps on different days. A day with both values gives lean mass; a day with one is skipped.
    const Date before = local(2024, 3, 1);
    field("\x10" "Lean Body Mass")->setLastSyncDate(before);
    serve("/1/user/-/body/fat", R"({"body-fat":[
        {"dateTime":"2024-03-14","value":"25"}, {"dateTime":"2024-03-15","value":"20"},
        {"dateTime":"2024-03-17","value":"30"}, {"dateTime":"2024-03-19","value":"10"}]})");
    serve("/1/user/-/body/weight", R"({"body-weight":[
        {"dateTime":"2024-03-15","value":"80"}, {"dateTime":"2024-03-16","value":"81"},
        {"dateTime":"2024-03-19","value":"70"}]})");
    const Date end = local(2024, 3, 19, 23);
    auto reports = run(request(TIME_SERIES_BODY_LEAN_MASS, local(2024, 3, 14), end));

    EXPECT_EQ(logLines("Body Fat responses"), std::vector<std::string>{"Body Fat responses: 4 Body Weight responses: 3,"});
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(syncDates(reports, TIME_SERIES_BODY_LEAN_MASS), std::set<Date>{end});
    std::vector<std::pair<Date, double>> written;
    for (const auto& s : samples(HKQuantityTypeIdentifierLeanBodyMass))
        written.emplace_back(s->startDate(), s->quantity().value());
    EXPECT_EQ(written, (std::vector<std::pair<Date, double>>{{local(2024, 3, 15, 0), std::fma(-80.0, 0.2, 80.0)},
                                                             {local(2024, 3, 19, 0), std::fma(-70.0, 0.1, 70.0)}}));
    EXPECT_FALSE(field("\x10" "Lean Body Mass")->inError());
    EXPECT_EQ(field("\x10" "Lean Body Mass")->lastSyncDate(), end);
    EXPECT_TRUE(manager_->lastSynced());
}

TEST_F(SyncBodyTest, LeanBodyMassIsJudgedOnTheValuesItComesFrom) {
    auto serveDay = [&](const char* fat, const char* weight) {
        serve("/1/user/-/body/fat", std::string(R"({"body-fat":[{"dateTime":"2024-03-18","value":")") + fat + "\"}]}");
        serve("/1/user/-/body/weight",
              std::string(R"({"body-weight":[{"dateTime":"2024-03-18","value":")") + weight + "\"}]}");
    };
    serveDay("20", "80");
    ASSERT_EQ(run(request(TIME_SERIES_BODY_LEAN_MASS, local(2024, 3, 18), local(2024, 3, 18, 23))).size(), 1u);

    // A value no body can have is refused and the day keeps its sample; the log names the
    // field refused, Lean Body Mass, and the value it was to come from.
    struct Case {
        const char* fat;
        const char* weight;
        const char* refusal; // the log line's start
        std::optional<double> written = std::nullopt;
    };
    const Case cases[] = {
        {"20", "0.05", "Refusing Lean Body Mass from a weight of 0.05 "}, // lighter than any body
        {"20", "1e-6", "Refusing Lean Body Mass from a weight of 1e-06 "},
        {"98.75", "80", "Refusing Lean Body Mass from a body fat of 98.75 "}, // lean mass 1 kg
        {"20", "1e3", "Refusing Lean Body Mass from a weight of 1000 "},    // read whole, exponent and all
        {"20", "80kg", "Refusing Lean Body Mass from a weight of \"80kg\" "},
        {"2e1%", "80", "Refusing Lean Body Mass from a body fat of \"2e1%\" "},
        {"0", "80", nullptr},   // a day without a fat reading
        {"20", "0", nullptr},   // nor a weight
        {"20", "0.6", nullptr}, // under one whole kilogram: a lean mass of 0, none
        // Light bodies are real: a newborn, an adult with primordial dwarfism.
        {"12", "2.5", nullptr, std::fma(-2.0, 0.12, 2.0)},
        {"15", "5.5", nullptr, std::fma(-5.0, 0.15, 5.0)},
    };
    double kept = 64.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fat) + " " + c.weight);
        serveDay(c.fat, c.weight);
        clearLog();
        const auto reports = run(request(TIME_SERIES_BODY_LEAN_MASS, local(2024, 3, 18), local(2024, 3, 18, 23)));
        EXPECT_EQ(reports.size(), c.refusal || c.written ? 1u : 0u);
        EXPECT_EQ(refusedIn(reports).size(), c.refusal ? 1u : 0u);
        if (c.refusal) {
            EXPECT_TRUE(field("\x10" "Lean Body Mass")->inError());
        }
        if (c.written) kept = *c.written;
        auto lean = samples(HKQuantityTypeIdentifierLeanBodyMass);
        ASSERT_EQ(lean.size(), 1u);
        EXPECT_DOUBLE_EQ(lean[0]->quantity().value(), kept);
        const auto refusals = logLines("Refusing ");
        if (!c.refusal) {
            EXPECT_TRUE(refusals.empty());
            continue;
        }
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_EQ(refusals[0].rfind(c.refusal, 0), 0u) << refusals[0];
    }
}

TEST_F(SyncBodyTest, ExerciseMinutesAddLightlyAndFairlyActiveOverTheShorterSeries) {
    authorize(HKQuantityTypeIdentifierAppleExerciseTime, AuthorizationStatus::SharingAuthorized);
    serve("/1/user/-/activities/minutesLightlyActive", R"({"activities-minutesLightlyActive":[
        {"dateTime":"2024-03-14","value":"3e1"}, {"dateTime":"2024-03-15","value":"0"},
        {"dateTime":"2024-03-16","value":"abc"}, {"dateTime":"2024-03-17","value":"10.9"},
        {"dateTime":"2024-03-18","value":"5"}, {"dateTime":"2024-03-19","value":"-20"},
        {"dateTime":"2024-03-20","value":"100"}]})");
    serve("/1/user/-/activities/minutesFairlyActive", R"({"activities-minutesFairlyActive":[
        {"dateTime":"2024-03-14","value":"15"}, {"dateTime":"2024-03-15","value":"0"},
        {"dateTime":"2024-03-16","value":"20"}, {"dateTime":"2024-03-17","value":"4"},
        {"dateTime":"2024-03-18","value":"-5"}, {"dateTime":"2024-03-19","value":"10"}]})");
    const Date end = local(2024, 3, 20, 23);
    auto reports = run(request(TIME_SERIES_ACTIVITY_ACTIVE_MINUTES, local(2024, 3, 14), end));

    // Two days written and three refused, which is told.
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](const auto& r) { return r.result->refused(); }), 3);
    EXPECT_EQ(syncDates(reports, TIME_SERIES_ACTIVITY_ACTIVE_MINUTES), std::set<Date>{end});
    std::vector<std::pair<Date, double>> written;
    for (const auto& s : samples(HKQuantityTypeIdentifierAppleExerciseTime))
        written.emplace_back(s->startDate(), s->quantity().value());
    EXPECT_EQ(written,
              (std::vector<std::pair<Date, double>>{{local(2024, 3, 14, 0), 45}, {local(2024, 3, 17, 0), 14}}));
    // A day whose minutes are not a number, or below zero, is refused, not written with the
    // other series' alone or taken from them.
    EXPECT_EQ(logLines("Refusing "),
              (std::vector<std::string>{
                  "Refusing TIME_SERIES_ACTIVITY_ACTIVE_MINUTES of \"abc\" for the day of 2024-03-16: it is not a number",
                  "Refusing TIME_SERIES_ACTIVITY_ACTIVE_MINUTES of -5 for the day of 2024-03-18: no body or day can have it",
                  "Refusing TIME_SERIES_ACTIVITY_ACTIVE_MINUTES of -20 for the day of 2024-03-19: no body or day can have it"}));
}

TEST_F(SyncBodyTest, FailedFetchReportsOnceAndKeepsTheFieldsDate) {
    struct Case {
        FitbitTimeSeriesType type;
        const char* failingPath;
        const char* field; // none for exercise minutes, which no field carries
        size_t requests;
        bool brokenBody;
    };
    const Case cases[] = {
        {TIME_SERIES_BODY_WEIGHT, "/1/user/-/body/log/weight", "Weight", 1, false},
        {TIME_SERIES_BODY_WEIGHT, "/1/user/-/body/log/weight", "Weight", 1, true},
        {TIME_SERIES_BODY_FAT, "/1/user/-/body/log/fat", "\x10" "Body Fat Percentage", 1, false},
        {TIME_SERIES_BODY_LEAN_MASS, "/1/user/-/body/fat", "\x10" "Lean Body Mass", 1, false},
        {TIME_SERIES_BODY_LEAN_MASS, "/1/user/-/body/weight", "\x10" "Lean Body Mass", 2, false},
        {TIME_SERIES_ACTIVITY_ACTIVE_MINUTES, "/1/user/-/activities/minutesLightlyActive", nullptr, 1, false},
        {TIME_SERIES_ACTIVITY_ACTIVE_MINUTES, "/1/user/-/activities/minutesFairlyActive", nullptr, 2, true},
    };
    const Date before = local(2024, 3, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.failingPath) + (c.brokenBody ? " (broken body)" : ""));
        if (c.field) {
            field(c.field)->setLastSyncDate(before);
            field(c.field)->setInError(false);
        }
        sim_->clearFaults();
        sim_->clearRequests();
        fitbitsim::Fault fault;
        if (c.brokenBody) fault.body = fitbitsim::Fault::Body::NonJson;
        else fault.status = 500;
        sim_->setFault(c.failingPath, fault);

        auto reports = run(request(c.type, local(2024, 3, 10), local(2024, 3, 20)));
        ASSERT_EQ(reports.size(), 1u);
        ASSERT_TRUE(reports[0].result);
        EXPECT_EQ(reports[0].result->type(), c.type);
        EXPECT_FALSE(reports[0].result->success());
        EXPECT_FALSE(reports[0].result->syncDate());
        ASSERT_TRUE(reports[0].result->error());
        if (!c.brokenBody) {
            ASSERT_TRUE(reports[0].result->error()->response());
            EXPECT_EQ(reports[0].result->error()->response()->statusCode, 500);
        }
        EXPECT_EQ(sim_->requests().size(), c.requests);
        if (c.field) {
            EXPECT_TRUE(field(c.field)->inError());
            EXPECT_EQ(field(c.field)->lastSyncDate(), before);
            EXPECT_TRUE(SyncManager(*defaults_).fields().at(c.field)->inError()); // stored
        }
        EXPECT_FALSE(manager_->lastSynced());
    }
}

TEST_F(SyncBodyTest, StartFallsBackToMemberSinceAndWithoutAnyFailsLocally) {
    const FitbitTimeSeriesType kinds[] = {TIME_SERIES_BODY_WEIGHT, TIME_SERIES_BODY_FAT, TIME_SERIES_BODY_LEAN_MASS,
                                          TIME_SERIES_ACTIVITY_ACTIVE_MINUTES};
    // No profile loaded: nothing to start from, nothing sent.
    for (auto kind : kinds) {
        auto reports = run(request(kind, std::nullopt, local(2024, 3, 20)));
        ASSERT_EQ(reports.size(), 1u) << kind;
        EXPECT_FALSE(reports[0].result->success());
        ASSERT_TRUE(reports[0].result->error());
        EXPECT_EQ(reports[0].result->error()->domain(), kSyncErrorDomain);
        EXPECT_EQ(reports[0].result->error()->code(), syncerror::kNoStartDate);
    }
    EXPECT_TRUE(sim_->requests().empty());

    bool ready = false;
    manager_->setupWithCompletion([&](bool, ErrorRef) { ready = true; });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return ready; }, 30));
    ASSERT_TRUE(manager_->fitbitUser() && manager_->fitbitUser()->memberSince());
    const std::string since = platform::DateFormatter("yyyy-MM-dd").stringFromDate(*manager_->fitbitUser()->memberSince());
    authorize(HKQuantityTypeIdentifierAppleExerciseTime, AuthorizationStatus::SharingAuthorized);
    for (auto kind : kinds) {
        sim_->clearRequests();
        run(request(kind, std::nullopt, local(2024, 3, 20)));
        auto sent = sim_->requests();
        ASSERT_FALSE(sent.empty()) << kind;
        for (const auto& r : sent)
            EXPECT_NE(r.path.find("/date/" + since + "/2024-03-20.json"), std::string::npos) << r.path;
    }
}

TEST_F(SyncBodyTest, FailedWritesAreReportedOnlyForTheRequestsOwnKind) {
    serve("/1/user/-/body/log/weight", R"({"weight":[
        {"bmi":24.9,"date":"2024-03-14","time":"07:10:00","weight":80.6}]})");
    const Date before = local(2024, 3, 1);
    field("Weight")->setLastSyncDate(before);

    // The body-mass-index write fails: its record is marked, nothing is reported.
    authorize(HKQuantityTypeIdentifierBodyMassIndex, AuthorizationStatus::SharingDenied);
    auto reports = run(request(TIME_SERIES_BODY_WEIGHT, local(2024, 3, 14), local(2024, 3, 20)));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].result->success());
    EXPECT_FALSE(field("Weight")->inError());
    EXPECT_TRUE(field("\x10" "Body Mass Index")->inError());
    EXPECT_EQ(field("\x10" "Body Mass Index")->lastSyncDate(), local(2024, 3, 14, 7, 10));
    EXPECT_TRUE(samples(HKQuantityTypeIdentifierBodyMassIndex).empty());

    // The weight write fails: one failed report with the store's error; the field keeps the
    // date it had before the run, so the next sync covers the day again.
    field("Weight")->setLastSyncDate(before);
    authorize(HKQuantityTypeIdentifierBodyMass, AuthorizationStatus::SharingDenied);
    reports = run(request(TIME_SERIES_BODY_WEIGHT, local(2024, 3, 14), local(2024, 3, 20)));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].result->success());
    ASSERT_TRUE(reports[0].result->error());
    EXPECT_EQ(reports[0].result->error()->code(), errorcode::kAuthorizationDenied);
    EXPECT_EQ(reports[0].result->syncDate(), local(2024, 3, 14, 7, 10));
    EXPECT_TRUE(field("Weight")->inError());
    EXPECT_EQ(field("Weight")->lastSyncDate(), before);
    EXPECT_TRUE(manager_->lastSynced());
}

TEST_F(SyncBodyTest, SyncingTheSameDaysAgainLeavesTheStoreUnchanged) {
    using Snapshot = std::vector<std::tuple<std::string, double, double, double>>;
    auto snapshot = [this] {
        Snapshot out;
        for (const char* type : {HKQuantityTypeIdentifierBodyMass, HKQuantityTypeIdentifierBodyMassIndex,
                                 HKQuantityTypeIdentifierBodyFatPercentage, HKQuantityTypeIdentifierLeanBodyMass})
            for (const auto& s : samples(type))
                out.emplace_back(type, s->startDate().timeIntervalSince1970(), s->endDate().timeIntervalSince1970(),
                                 s->quantity().value());
        return out;
    };
    auto syncAll = [this] {
        for (auto kind : {TIME_SERIES_BODY_WEIGHT, TIME_SERIES_BODY_FAT, TIME_SERIES_BODY_LEAN_MASS}) {
            auto reports = run(request(kind, local(2024, 2, 22), local(2024, 3, 20, 23)));
            for (const auto& r : reports) EXPECT_TRUE(r.result && r.result->success()) << kind;
        }
    };
    syncAll();
    const Snapshot first = snapshot();
    std::set<std::string> types;
    for (const auto& s : first) types.insert(std::get<0>(s));
    EXPECT_EQ(types.size(), 4u);
    syncAll();
    EXPECT_EQ(snapshot(), first);
}

} // namespace
} // namespace derazidiro
