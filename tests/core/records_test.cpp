/*
 * Tests how the Fitbit Web API record types decode JSON and read its dates, always in whatever
 * time zone the process has at the time of the call. TimeZoneGuard sets TZ for one scope, so each
 * test or loop pass reads in a known zone. The epoch helper reduces FitbitDateHook::dateFromString
 * to seconds since 1970, or nullopt, so expected instants can be compared directly. The record
 * tests pass raw bodies to decodeFitbitRecord and check three things: which fields stay as the
 * body's own text, which are required, and the error code or key path on failure. The last tests
 * check the registered property names and decoding from many threads at once.
 */
#include "core/FitbitActivityRecords.h"
#include "core/FitbitRecords.h"
#include "core/FitbitSleepRecords.h"

#include "platform/json/ClassRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace derazidiro;
namespace pj = platform::json;

namespace {

// Sets the device time zone for one scope and puts the previous one back.
class TimeZoneGuard {
public:
    // TZ is written with overwrite on, then tzset makes the C library read it again. Without
    // tzset, local-time conversions could keep using the previous zone.
    explicit TimeZoneGuard(const char* zone) {
        // The value is copied into a std::string because the pointer getenv returns may be
        // overwritten by the setenv call that follows.
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // If TZ was unset before, it is removed again rather than set to an empty value, so later
    // tests see the same environment as before.
    ~TimeZoneGuard() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    // Copying is disabled so that only one destructor restores the saved zone.
    TimeZoneGuard(const TimeZoneGuard&) = delete;
    TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;

private:
    // Empty when TZ was not set at construction.
    std::optional<std::string> old_;
};

// Returns nullopt for any text the date rule refuses. Otherwise it returns the instant as
// fractional seconds, so milliseconds survive; for example ".250" adds 0.25.
std::optional<double> epoch(const std::string& text) {
    auto d = FitbitDateHook::dateFromString(text);
    if (!d) return std::nullopt;
    return d->timeIntervalSince1970();
}

// 2024-03-05 00:00:00 UTC.
constexpr double kMarch5 = 1709596800;
// 23:10:30 is 23*3600 + 10*60 + 30 = 83430 seconds after midnight, the offset used throughout
// these cases.
constexpr double kHour = 3600;

// Local forms are read in the device zone. For 2024-03-05 in Berlin, midnight is kMarch5 - 3600,
// and in New York it is kMarch5 + 5*3600. Forms that carry an explicit offset give the same
// instant in both zones.
TEST(FitbitDateRule, ReadsDaysAndLocalTimesInTheDeviceZone) {
    struct Case {
        const char* text;
        std::optional<double> berlin; // UTC+1 in early March
        std::optional<double> newYork; // UTC-5 in early March
    } cases[] = {
        {"2024-03-05", kMarch5 - kHour, kMarch5 + 5 * kHour},
        {"2024-03-05T23:10:30.000", kMarch5 + 83430 - kHour, kMarch5 + 83430 + 5 * kHour},
        {"2024-03-05T23:10:30.250", kMarch5 + 83430.25 - kHour, kMarch5 + 83430.25 + 5 * kHour},
        // Whole seconds with an offset: step 3, the same instant in every zone.
        {"2024-03-05T23:10:30+01:00", kMarch5 + 83430 - kHour, kMarch5 + 83430 - kHour},
        {"2024-03-05T23:10:30-08:00", kMarch5 + 83430 + 8 * kHour, kMarch5 + 83430 + 8 * kHour},
        // Read by no step.
        {"2024-03-05T23:10:30.000+01:00", std::nullopt, std::nullopt},
        {"2024-03-05T23:10:30", std::nullopt, std::nullopt},
        {"2024-03-05 23:10:30.000", std::nullopt, std::nullopt},
        // Ten characters are a day or nothing.
        {"2024/03/05", std::nullopt, std::nullopt},
        {"2024-13-05", std::nullopt, std::nullopt},
        {"05-03-2024", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"yesterday", std::nullopt, std::nullopt},
    };
    // Each zone gets its own guard, so the inner loop reads every case under that zone and TZ is
    // restored before the next zone.
    for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
        TimeZoneGuard tz(zone);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(zone) + " " + c.text);
            // Picks the column of the case table that matches the zone currently in force.
            auto expected = std::string(zone) == "Europe/Berlin" ? c.berlin : c.newYork;
            EXPECT_EQ(epoch(c.text), expected);
        }
    }
}

// A day whose local midnight does not exist must resolve to the first real instant of that day,
// not fail and not fall back to the previous day.
TEST(FitbitDateRule, DayWhoseMidnightIsSkippedStartsAtItsFirstInstant) {
    TimeZoneGuard tz("America/Sao_Paulo");
    // Clocks went from 00:00 to 01:00 on 2018-11-04 (UTC-3 to UTC-2): the day starts 03:00 UTC.
    EXPECT_EQ(epoch("2018-11-04"), 1541300400.0);
}

// The reader takes a shortcut for the Web API's own forms; whatever the day, it must read
// exactly what the formatter reads, to the millisecond, and refuse what it refuses.
TEST(FitbitDateRule, ReadsTheWebApiFormsAsTheFormatterDoes) {
    // The chosen days cover forward and backward changes, a change at midnight, a half-hour
    // change, a zone with no changes, and an impossible date, 2023-02-29.
    struct Case {
        const char* zone;
        const char* days[3]; // a day of a clock change, and its neighbours
    } cases[] = {
        {"Europe/Berlin", {"2024-03-30", "2024-03-31", "2024-10-27"}},       // forward, and back
        {"America/New_York", {"2023-03-12", "2023-11-05", "2023-11-06"}},
        {"America/Sao_Paulo", {"2018-11-03", "2018-11-04", "2019-02-17"}},   // at midnight
        {"Australia/Lord_Howe", {"2023-04-02", "2023-10-01", "2023-10-02"}}, // half an hour
        {"Asia/Kolkata", {"2024-02-28", "2024-02-29", "2023-02-29"}},        // none; a day that is not
        {"UTC", {"1999-12-31", "2000-01-01", "2024-12-31"}},
    };
    // Times from 00:00 to 03:00 fall in or near the hour that clock changes skip or repeat. The
    // last value in the list checks the final millisecond of the day.
    const char* times[] = {"00:00:00.000", "00:30:00.000", "01:59:59.999", "02:00:00.000", "02:15:00.000",
                           "02:30:00.000", "02:59:59.999", "03:00:00.000", "12:34:56.789", "23:59:59.999"};
    for (const auto& c : cases) {
        TimeZoneGuard tz(c.zone);
        // The reference day formatter is set to the zone just installed by the guard, so both
        // sides of each comparison use the same zone.
        platform::DateFormatter dayFormatter("yyyy-MM-dd");
        dayFormatter.setTimeZone(platform::TimeZone::current());
        // The shared Fitbit formatter is given the current zone here, because the guard changed TZ
        // after any earlier call may have set it.
        platform::DateFormatter timeFormatter = FitbitDateHook::fitbitDateTimeFormatter();
        timeFormatter.setTimeZone(platform::TimeZone::current());
        for (const char* day : c.days) {
            // Twice: the second reading of a day comes from what the first one learned.
            for (int pass = 0; pass < 2; ++pass) {
                SCOPED_TRACE(std::string(c.zone) + " " + day);
                // When the formatter refuses a day, as with 2023-02-29, the reader must return
                // nullopt too.
                auto expectedDay = dayFormatter.dateFromString(day);
                EXPECT_EQ(epoch(day), expectedDay ? std::optional<double>(expectedDay->timeIntervalSince1970())
                                                  : std::nullopt);
                for (const char* time : times) {
                    const std::string text = std::string(day) + "T" + time;
                    SCOPED_TRACE(text);
                    // Each local time is combined with the day and checked against the formatter,
                    // including times that fall in a skipped hour.
                    auto expected = timeFormatter.dateFromString(text);
                    EXPECT_EQ(epoch(text), expected ? std::optional<double>(expected->timeIntervalSince1970())
                                                    : std::nullopt);
                }
            }
        }
    }
}

// Each text breaks exactly one rule: hour 24, minute 60, second 60, day 32, month 00, a non-digit
// in the hour, or a separator other than T. Each one must give no date rather than roll over into
// the next unit.
TEST(FitbitDateRule, OutOfRangeFieldsAreNoDateTime) {
    TimeZoneGuard tz("Europe/Berlin");
    for (const char* text : {"2024-03-05T24:00:00.000", "2024-03-05T23:60:00.000", "2024-03-05T23:10:60.000",
                             "2024-03-32T10:00:00.000", "2024-00-05T10:00:00.000", "2024-03-05T1a:00:00.000",
                             "2024-03-05X10:00:00.000"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(epoch(text), std::nullopt);
    }
}

// Reading after a change of zone must use the new zone, not a value cached under the old one.
TEST(FitbitDateRule, FollowsTheDeviceZoneBetweenCalls) {
    std::optional<double> first, second;
    {
        TimeZoneGuard tz("Asia/Tokyo");
        first = epoch("2024-03-05T12:00:00.000");
    }
    {
        TimeZoneGuard tz("UTC");
        second = epoch("2024-03-05T12:00:00.000");
    }
    // Both readings must succeed before the difference is computed. 12:00 in Tokyo is 03:00 UTC,
    // so the UTC reading is 9 hours later.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*second - *first, 9 * kHour);
    // The same day read again after each change, back to a zone seen before.
    for (const auto& [zone, midnight] : {std::pair{"Asia/Tokyo", kMarch5 - 9 * kHour}, std::pair{"UTC", kMarch5},
                                         std::pair{"Asia/Tokyo", kMarch5 - 9 * kHour}, std::pair{"America/New_York", kMarch5 + 5 * kHour}}) {
        // Returning to Tokyo after UTC checks that a zone seen before is not confused with the one
        // read just before it.
        TimeZoneGuard tz(zone);
        EXPECT_EQ(epoch("2024-03-05"), midnight) << zone;
        EXPECT_EQ(epoch("2024-03-05T01:00:00.000"), midnight + kHour) << zone;
    }
    // The format strings of both shared formatters are fixed here, so a change to either pattern
    // shows up in this test.
    EXPECT_EQ(FitbitDateHook::fitbitDateTimeFormatter().dateFormat(), "yyyy-MM-dd'T'HH:mm:ss.SSS");
    EXPECT_EQ(FitbitDateHook::importDateFormatter().dateFormat(), "yyyy-MM-dd'T'HHmmssZZZ");
}

// Under UTC, memberSince "2016-05-01" reads as 1462060800, midnight UTC of that day.
TEST(FitbitProfile, DecodesUserAndStoresNumbersAsText) {
    TimeZoneGuard tz("UTC");
    auto r = decodeFitbitRecord<FitbitApiGetUserProfileResponse>(R"({"user": {
        "aboutMe": "", "displayName": "Ana", "height": 180.3, "weight": 72, "memberSince": "2016-05-01",
        "offsetFromUTCMillis": -18000000, "strideLengthRunning": 98.10000000000001, "topBadges": [{"x": 1}],
        "features": {"exerciseGoal": true}}})");
    // On failure, the error's description is printed alongside the assertion.
    ASSERT_TRUE(r.record) << r.error->description();
    const auto& u = *r.record->user();
    EXPECT_EQ(u.aboutMe(), "");
    EXPECT_EQ(u.displayName(), "Ana");
    // Numbers keep the body's own text. 72 stays "72", and 98.10000000000001 is not rounded.
    EXPECT_EQ(u.height(), "180.3");
    EXPECT_EQ(u.weight(), "72");
    EXPECT_EQ(u.offsetFromUTCMillis(), "-18000000");
    EXPECT_EQ(u.strideLengthRunning(), "98.10000000000001");
    ASSERT_TRUE(u.memberSince());
    EXPECT_EQ(u.memberSince()->timeIntervalSince1970(), 1462060800.0);
    // An absent key gives no value. Through the descriptor it gives a null value, not a missing
    // entry.
    EXPECT_FALSE(u.city());
    // Copying by property name, as the cloud profile does.
    EXPECT_EQ(*FitbitUser::descriptor().valueForProperty(u, "height")->get<std::string>(), "180.3");
    EXPECT_TRUE(FitbitUser::descriptor().valueForProperty(u, "city")->isNull());
}

// An empty user object decodes to a record with no properties set. A user that is absent, null, or
// not an object fails instead.
TEST(FitbitProfile, EmptyUserDecodesAndMissingUserFails) {
    auto empty = decodeFitbitRecord<FitbitApiGetUserProfileResponse>(R"({"user": {}})");
    ASSERT_TRUE(empty.record);
    ASSERT_TRUE(empty.record->user());
    EXPECT_TRUE(FitbitUser::descriptor().toDictionary(*empty.record->user()).empty());

    // Each of these bodies lacks a usable user object, so each one must produce a JSON-domain
    // error.
    for (const char* body : {R"({})", R"({"user": null})", R"({"user": "Ana"})", R"({"errors": []})"}) {
        SCOPED_TRACE(body);
        auto r = decodeFitbitRecord<FitbitApiGetUserProfileResponse>(body);
        EXPECT_FALSE(r.record);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->domain(), pj::kErrorDomain);
    }
}

// An unreadable date leaves only that field empty, and an empty item still decodes. The values
// array itself is required and must be an array.
TEST(FitbitTimeSeries, DecodesValuesAndRequiresThem) {
    TimeZoneGuard tz("UTC");
    auto r = decodeFitbitRecord<FitbitApiGetTimeSeriesResponse>(
        R"({"values": [{"dateTime": "2024-03-01", "value": "1234"}, {"dateTime": "bad", "value": 2.5}, {}]})");
    ASSERT_TRUE(r.record);
    const auto& v = r.record->values();
    ASSERT_EQ(v.size(), 3u);
    // 1709251200 is kMarch5 minus four days, which is midnight UTC on 2024-03-01.
    EXPECT_EQ(v[0]->dateTime()->timeIntervalSince1970(), 1709251200.0);
    EXPECT_EQ(v[0]->value(), "1234");
    EXPECT_FALSE(v[1]->dateTime()); // unreadable date, the rest still decodes
    // A number in the value field is stored as its text, so 2.5 becomes "2.5".
    EXPECT_EQ(v[1]->value(), "2.5");
    EXPECT_FALSE(v[2]->value());

    EXPECT_TRUE(decodeFitbitRecord<FitbitApiGetTimeSeriesResponse>(R"({"activities-steps": []})").error);
    EXPECT_TRUE(decodeFitbitRecord<FitbitApiGetTimeSeriesResponse>(R"({"values": {}})").error);
}

// Unlike the time series, a missing customHeartRateZones on any single day fails the whole
// response. The error's key path names the failing item.
TEST(FitbitHeartRate, DecodesZonesAndFailsWholeSeriesOnABadDay) {
    const char* good = R"({"values": [{"dateTime": "2024-03-01", "value": {
        "customHeartRateZones": [], "restingHeartRate": 58,
        "heartRateZones": [{"name": "Fat Burn", "min": 98, "max": 137, "minutes": 12, "caloriesOut": 101.5}]}}]})";
    auto r = decodeFitbitRecord<FitbitApiGetHeartRateTimeSeriesResponse>(good);
    ASSERT_TRUE(r.record);
    const auto& day = *r.record->values().at(0);
    // The resting heart rate 58 is kept as the text "58".
    EXPECT_EQ(day.value()->restingHeartRate(), "58");
    const auto& zone = *day.value()->heartRateZones().at(0);
    EXPECT_EQ(zone.name(), "Fat Burn");
    EXPECT_EQ(zone.max(), "137");
    EXPECT_EQ(zone.caloriesOut(), "101.5");
    EXPECT_TRUE(day.value()->customHeartRateZones().empty());

    const char* bad = R"({"values": [
        {"dateTime": "2024-03-01", "value": {"customHeartRateZones": [], "heartRateZones": []}},
        {"dateTime": "2024-03-02", "value": {"heartRateZones": []}}]})";
    auto failed = decodeFitbitRecord<FitbitApiGetHeartRateTimeSeriesResponse>(bad);
    EXPECT_FALSE(failed.record);
    ASSERT_TRUE(failed.error);
    // The key path counts from zero, so values[1] is the second day, the one without
    // customHeartRateZones.
    EXPECT_EQ(*failed.error->userInfo().at(pj::kErrorKeyPathKey).get<std::string>(),
              "FitbitApiGetHeartRateTimeSeriesResponse.values[1].value.customHeartRateZones");

    // A day without its value object also fails decoding.
    EXPECT_TRUE(decodeFitbitRecord<FitbitApiGetHeartRateTimeSeriesResponse>(R"({"values": [{"dateTime": "2024-03-01"}]})").error);
}

// A weight log may be empty but must be present. A fat value is kept as text even when it is not a
// number, and a null fat value is absent.
TEST(FitbitBodyLogs, WeightAndFatLogs) {
    TimeZoneGuard tz("UTC");
    auto w = decodeFitbitRecord<FitbitApiGetWeightLogResponse>(R"({"weight": [
        {"bmi": 23.61, "date": "2024-03-02", "logId": 1709366399000, "time": "07:45:10", "weight": 72.5, "source": "Aria"}]})");
    ASSERT_TRUE(w.record);
    const auto& entry = *w.record->weight().at(0);
    // The body's numbers as the Web API wrote them, for the engine to read whole.
    EXPECT_EQ(entry.bmi(), "23.61");
    EXPECT_EQ(entry.weight(), "72.5");
    // logId stays an integer number, which keeps a millisecond-sized id like 1709366399000 whole.
    EXPECT_TRUE(entry.logId()->isInteger());
    EXPECT_EQ(entry.logId()->int64Value(), 1709366399000);
    EXPECT_EQ(entry.time(), "07:45:10");
    // "2024-03-02" under UTC is kMarch5 minus three days, which is 1709337600.
    EXPECT_EQ(entry.date()->timeIntervalSince1970(), 1709337600.0);

    auto empty = decodeFitbitRecord<FitbitApiGetWeightLogResponse>(R"({"weight": []})");
    ASSERT_TRUE(empty.record);
    EXPECT_TRUE(empty.record->weight().empty());
    auto missing = decodeFitbitRecord<FitbitApiGetWeightLogResponse>("{}");
    EXPECT_FALSE(missing.record);
    // A missing weight key is reported with the missing-property error code, not as an empty list.
    EXPECT_EQ(missing.error->code(), pj::kErrorMissingProperty);

    auto f = decodeFitbitRecord<FitbitApiGetFatLogResponse>(R"({"fat": [{"fat": "18.5", "date": "2024-03-02", "time": "07:45:10"},
        {"fat": "NaN"}, {"fat": null}]})");
    ASSERT_TRUE(f.record);
    EXPECT_EQ(f.record->fat().at(0)->fat(), "18.5");
    EXPECT_EQ(f.record->fat().at(1)->fat(), "NaN") << "a text that is no number is not read as 0";
    EXPECT_FALSE(f.record->fat().at(2)->fat());
    EXPECT_FALSE(f.record->fat().at(0)->logId());
    // A body holding only a weight list is not a fat log.
    EXPECT_TRUE(decodeFitbitRecord<FitbitApiGetFatLogResponse>(R"({"weight": []})").error);
}

// Builds one stage object with a fixed dateTime. Only the level and the seconds differ, so
// intervals can be identified by their seconds.
std::string stage(const char* level, int seconds) {
    return std::string(R"({"level": ")") + level + R"(", "dateTime": "2024-03-05T23:10:30.000", "seconds": )" +
           std::to_string(seconds) + "}";
}

// Wraps one log in a sleep list. It returns nullptr when decoding fails or the list is absent or
// empty, so the callers' ASSERT_TRUE catches all three cases.
std::shared_ptr<FitbitSleepLogV2> decodeLog(const std::string& log) {
    auto r = decodeFitbitRecord<FitbitApiGetSleepLogListResponse>(R"({"sleep": [)" + log + "]}");
    if (!r.record || !r.record->sleep() || r.record->sleep()->empty()) return nullptr;
    return r.record->sleep()->front();
}

// Stages exist only when type is exactly "stages" and levels has a data array, even an empty one.
// Intervals are the data entries followed by the shortData entries. Without data, even shortData
// yields no intervals.
TEST(FitbitSleep, StagesDataAndIntervals) {
    std::string main3 = "[" + stage("deep", 1) + "," + stage("light", 2) + "," + stage("rem", 3) + "]";
    std::string short2 = "[" + stage("wake", 4) + "," + stage("wake", 5) + "]";
    struct Case {
        std::string log;
        bool hasStages;
        std::vector<int> seconds; // of the intervals, in order
    } cases[] = {
        {R"({"isMainSleep": true, "type": "stages", "levels": {"data": )" + main3 + R"(, "shortData": )" + short2 + "}}",
         true, {1, 2, 3, 4, 5}},
        {R"({"isMainSleep": true, "type": "stages", "levels": {"data": )" + main3 + "}}", true, {1, 2, 3}},
        {R"({"isMainSleep": true, "type": "stages", "levels": {"data": [], "shortData": )" + short2 + "}}", true, {4, 5}},
        {R"({"isMainSleep": true, "type": "stages", "levels": {"shortData": )" + short2 + "}}", false, {}},
        {R"({"isMainSleep": true, "type": "stages"})", false, {}},
        {R"({"isMainSleep": true, "type": "classic", "levels": {"data": )" + main3 + "}}", false, {}},
        {R"({"isMainSleep": true, "type": "Stages", "levels": {"data": )" + main3 + "}}", false, {}},
        {R"({"isMainSleep": true, "levels": {"data": )" + main3 + "}}", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        auto log = decodeLog(c.log);
        ASSERT_TRUE(log);
        EXPECT_EQ(log->hasStagesData(), c.hasStages);
        std::vector<int> seconds;
        // Each interval's seconds are collected in order, which checks that data comes before
        // shortData.
        for (const auto& i : log->getSleepStageIntervals()) seconds.push_back(static_cast<int>(i->seconds()->int64Value()));
        EXPECT_EQ(seconds, c.seconds);
    }
}

// isMainSleep is required, and the text "true" is accepted as true. The sleep list and pagination
// are optional, and meta stays a plain dictionary.
TEST(FitbitSleep, DecodesListAndFailsWithoutIsMainSleep) {
    TimeZoneGuard tz("Europe/Berlin");
    auto r = decodeFitbitRecord<FitbitApiGetSleepLogListResponse>(R"({
        "sleep": [{"logId": 26013418137, "dateOfSleep": "2024-03-06", "isMainSleep": "true",
                   "startTime": "2024-03-05T23:10:30.000", "endTime": "2024-03-06T07:00:00.000",
                   "minutesAsleep": 410, "efficiency": 93, "type": "stages",
                   "levels": {"summary": {"deep": {"count": 4, "minutes": 80}}, "data": []}}],
        "pagination": {"beforeDate": "2024-03-07", "limit": 100, "offset": 0, "next": "", "sort": "desc"},
        "meta": {"state": "pending", "retryDuration": 3000}})");
    ASSERT_TRUE(r.record) << r.error->description();
    const auto& log = *r.record->sleep()->at(0);
    EXPECT_TRUE(log.isMainSleep());
    EXPECT_EQ(log.logId()->int64Value(), 26013418137);
    EXPECT_EQ(log.dateOfSleep(), "2024-03-06");
    // The start time is a local time read in Berlin (UTC+1), so it is kMarch5 + 83430 - 3600.
    EXPECT_EQ(log.startTime()->timeIntervalSince1970(), kMarch5 + 83430 - kHour);
    EXPECT_EQ(log.minutesAsleep()->int64Value(), 410);
    EXPECT_FALSE(log.minutesAwake());
    // levels.summary is not decoded into types. The test walks it as nested dictionaries down to
    // the stored integer.
    EXPECT_EQ(*log.levels()->summary()->at("deep").get<platform::Dictionary>()->at("minutes").get<std::int64_t>(), 80);
    EXPECT_EQ(r.record->pagination()->next(), "");
    EXPECT_EQ(r.record->pagination()->limit()->int64Value(), 100);
    EXPECT_EQ(*r.record->meta()->at("state").get<std::string>(), "pending");

    auto empty = decodeFitbitRecord<FitbitApiGetSleepLogListResponse>("{}");
    ASSERT_TRUE(empty.record);
    // A body with no sleep key decodes to a record whose sleep list is absent, not empty.
    EXPECT_FALSE(empty.record->sleep());
    EXPECT_FALSE(empty.record->pagination());

    auto missing = decodeFitbitRecord<FitbitApiGetSleepLogListResponse>(
        R"({"sleep": [{"isMainSleep": false}, {"type": "stages"}]})");
    EXPECT_FALSE(missing.record);
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->code(), pj::kErrorMissingProperty);
}

// Activity fields are read as numbers or flags. startTime keeps its text with the offset. The
// afterDate from the body is not among the pagination's properties.
TEST(FitbitActivities, DecodesPageAndActivity) {
    auto r = decodeFitbitRecord<FitbitApiGetActivitiesResponse>(R"({
        "pagination": {"beforeDate": "2024-03-07", "afterDate": "2024-01-01", "limit": 25, "offset": 0,
                       "next": "https://api.fitbit.com/1/user/-/activities/list.json?offset=25&limit=25&sort=desc&beforeDate=2024-03-07",
                       "previous": "", "sort": "desc"},
        "activities": [{"activityName": "Run", "activityTypeId": 90009, "calories": 412, "distance": 5.25,
                        "distanceUnit": "Kilometer", "duration": 1800000, "logType": "auto_detected",
                        "startTime": "2019-01-03T12:08:00.000-08:00", "steps": 5200, "speed": "10.5",
                        "source": {"id": "228VSR", "name": "Charge 5", "type": "tracker"},
                        "manualValuesSpecified": {"calories": false, "distance": true, "steps": "YES"},
                        "activityLevel": [{"name": "very", "minutes": 25}],
                        "heartRateZones": [{"name": "Cardio", "max": 160, "min": 133, "minutes": 14}]}]})");
    ASSERT_TRUE(r.record) << r.error->description();
    const auto& p = *r.record->pagination();
    EXPECT_EQ(p.limit(), 25);
    EXPECT_EQ(p.next(), "https://api.fitbit.com/1/user/-/activities/list.json?offset=25&limit=25&sort=desc&beforeDate=2024-03-07");
    EXPECT_EQ(p.previous(), "");
    // afterDate is present in the body but the descriptor gives no value for it, because it is not
    // a pagination property.
    EXPECT_FALSE(FitbitActivityPagination::descriptor().valueForProperty(p, "afterDate"));

    const auto& a = *r.record->activities().at(0);
    EXPECT_EQ(a.activityTypeId(), 90009);
    EXPECT_EQ(a.calories(), 412);
    EXPECT_FLOAT_EQ(a.distance(), 5.25f);
    EXPECT_FLOAT_EQ(a.speed(), 10.5f);
    EXPECT_EQ(a.duration(), 1800000);
    EXPECT_EQ(a.startTime(), "2019-01-03T12:08:00.000-08:00");
    // The source id "228VSR" is expected to read as 228, its leading digits.
    EXPECT_EQ(a.source()->id(), 228);
    EXPECT_EQ(a.source()->name(), "Charge 5");
    EXPECT_FALSE(a.manualValuesSpecified()->calories());
    EXPECT_TRUE(a.manualValuesSpecified()->distance());
    // The text "YES" is expected to read as true.
    EXPECT_TRUE(a.manualValuesSpecified()->steps());
    EXPECT_EQ(a.activityLevel()->at(0)->minutes(), 25);
    // Zone bounds stay text here, while minutes in activityLevel is read as a number.
    EXPECT_EQ(a.heartRateZones()->at(0)->max(), "160");
    // averageHeartRate is absent from the body and reads as 0.
    EXPECT_EQ(a.averageHeartRate(), 0);
}

// pagination and activities are both required. An empty pagination object leaves next absent,
// while an explicit empty next stays "". A calorie value too large for its field fails decoding.
TEST(FitbitActivities, PaginationRules) {
    auto noPagination = decodeFitbitRecord<FitbitApiGetActivitiesResponse>(R"({"activities": []})");
    EXPECT_FALSE(noPagination.record);
    ASSERT_TRUE(noPagination.error);
    EXPECT_EQ(noPagination.error->code(), pj::kErrorMissingProperty);

    auto emptyPagination = decodeFitbitRecord<FitbitApiGetActivitiesResponse>(R"({"pagination": {}, "activities": []})");
    ASSERT_TRUE(emptyPagination.record);
    EXPECT_FALSE(emptyPagination.record->pagination()->next()); // absent, not an empty text
    EXPECT_TRUE(emptyPagination.record->activities().empty());

    auto lastPage = decodeFitbitRecord<FitbitApiGetActivitiesResponse>(R"({"pagination": {"next": ""}, "activities": []})");
    ASSERT_TRUE(lastPage.record);
    EXPECT_EQ(lastPage.record->pagination()->next(), "");

    EXPECT_TRUE(decodeFitbitRecord<FitbitApiGetActivitiesResponse>(R"({"pagination": {}})").error);
    EXPECT_TRUE(decodeFitbitRecord<FitbitApiGetActivitiesResponse>(
                    R"({"pagination": {}, "activities": [{"calories": 1e300}]})")
                    .error);
}

// The own property names come from the class registry after registration. The sizes and ends
// pinned here catch any property that is added or removed.
TEST(FitbitRecordClasses, RegisterTheirOwnPropertyNames) {
    registerFitbitRecordClasses();
    auto user = pj::ClassRegistry::ownPropertyNames("FitbitUser");
    EXPECT_EQ(user.size(), 27u);
    EXPECT_TRUE(user.count("memberSince"));
    EXPECT_TRUE(user.count("offsetFromUTCMillis"));
    // The first and last names of the descriptor's ordered property list are fixed.
    EXPECT_EQ(FitbitUser::descriptor().propertyNames().front(), "aboutMe");
    EXPECT_EQ(FitbitUser::descriptor().propertyNames().back(), "weightUnit");
    // The set lacks afterDate, which is consistent with the activities test.
    EXPECT_EQ(pj::ClassRegistry::ownPropertyNames("FitbitActivityPagination"),
              (std::set<std::string>{"beforeDate", "limit", "next", "offset", "previous", "sort"}));
    EXPECT_EQ(pj::ClassRegistry::ownPropertyNames("FitbitSleepLogV2").size(), 19u);
    EXPECT_EQ(pj::ClassRegistry::ownPropertyNames("FitbitActivity").size(), 20u);
}


// Eight threads decode the same body 25 times each, and every decode must give the same three
// instants. The end time carries +01:00, so 07:00 becomes kMarch5 + 86400 + 6*3600. The stage's
// dateTime is a day form, so it reads as Berlin midnight, kMarch5 - 3600.
TEST(FitbitRecordsConcurrency, DecodesDatesFromManyThreadsAtOnce) {
    TimeZoneGuard tz("Europe/Berlin");
    const std::string body = R"({"sleep": [{"isMainSleep": true, "dateOfSleep": "2024-03-06",
        "startTime": "2024-03-05T23:10:30.000", "endTime": "2024-03-06T07:00:00+01:00",
        "type": "stages", "levels": {"data": [{"level": "deep", "dateTime": "2024-03-05", "seconds": 30}]}}]})";
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                auto r = decodeFitbitRecord<FitbitApiGetSleepLogListResponse>(body);
                // A failed decode is not counted, so any failure shows up as a shortfall in the
                // final count.
                if (!r.record) continue;
                const auto& log = *r.record->sleep()->at(0);
                if (log.startTime() && log.startTime()->timeIntervalSince1970() == kMarch5 + 83430 - kHour &&
                    log.endTime() && log.endTime()->timeIntervalSince1970() == kMarch5 + 86400 + 6 * kHour &&
                    log.getSleepStageIntervals().at(0)->dateTime()->timeIntervalSince1970() == kMarch5 - kHour)
                    ++good;
            }
        });
    }
    for (auto& th : threads) th.join();
    // Only a full 200 passes, which requires every decode in every thread to succeed with all
    // three instants.
    EXPECT_EQ(good.load(), 8 * 25);
}

} // namespace
