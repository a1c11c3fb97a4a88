/*
 * Produces a simulated user's profile, daily series, heart-rate zones, body logs, sleep logs and
 * exercise logs as Fitbit Web API-style JSON. Every value comes from hashing the span's seed with
 * a label, a day number and an index, so the same span always yields the same data. Days count
 * from 1970-01-01 and moments are seconds from midnight UTC of day 0; parseDay, formatDay and
 * formatDateTime convert these to and from text. Shared generators such as activityDay, mainSleep,
 * weightKg and weighInAt feed several outputs, so the series and logs for one day agree. series
 * also takes the current time, so a body reading appears only once its weigh-in moment has passed.
 */
#include "fitbit-sim/SimData.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

namespace fitbitsim::data {

namespace {

// Bit mixer: it adds a constant, then runs two xor-shift-multiply rounds and a final xor-shift, so
// a one-bit change in x spreads across the whole result.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// One reproducible draw per (seed, what, day, index).
std::uint64_t draw(const Span& span, const std::string& what, std::int64_t day, int index = 0) {
    // Chains mix over the seed, each byte of the label, the day and the index. Changing any of
    // these gives an unrelated value, and the same four inputs always give the same value again.
    std::uint64_t x = mix(span.seed);
    for (unsigned char c : what) x = mix(x ^ c);
    x = mix(x ^ static_cast<std::uint64_t>(day));
    return mix(x ^ static_cast<std::uint64_t>(index));
}

int between(const Span& span, const std::string& what, std::int64_t day, int lo, int hi, int index = 0) {
    // Maps a draw into lo..hi inclusive by modulo, which requires hi to be at least lo. For
    // example, lo 2000 and hi 15000 take the draw modulo 13001 and add 2000.
    return lo + static_cast<int>(draw(span, what, day, index) % static_cast<std::uint64_t>(hi - lo + 1));
}

double fraction(const Span& span, const std::string& what, std::int64_t day, int index = 0) {
    // Keeps the top 53 bits of the draw, the precision a double holds exactly, and scales them
    // into [0, 1).
    return static_cast<double>(draw(span, what, day, index) >> 11) / 9007199254740992.0;
}

// Rounds to hundredths, so 3.14159 becomes 3.14.
double round2(double v) { return std::round(v * 100.0) / 100.0; }

// Formats with a fixed number of decimals, so fixed(6, 5) gives "6.00000".
std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string hhmm(std::int64_t seconds) {
    // Wraps the value into one day first, so negative or multi-day values still give a clock time:
    // -60 becomes 86340 and prints as 23:59.
    std::int64_t s = ((seconds % 86400) + 86400) % 86400;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60));
    return buf;
}

std::string hhmmss(std::int64_t seconds) {
    // Uses the same wrapping as hhmm and adds seconds: 90061 becomes 3661 and prints as 01:01:01.
    std::int64_t s = ((seconds % 86400) + 86400) % 86400;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                  static_cast<int>(s % 60));
    return buf;
}

// The one height used for every BMI value; it matches the profile's 180.3 cm.
constexpr double kHeightMeters = 1.803;

// The day's activity totals, shared by the activity series so they agree with each other.
struct ActivityDay {
    // Holds one day's totals: minutes per activity level, calories in kcal and distance in km.
    // Each drawn field has its own label, so changing one range leaves the others' values
    // unchanged.
    int steps, floors, sedentary, lightly, fairly, very, bmr, activityCalories;
    double distanceKm;
};

ActivityDay activityDay(const Span& span, std::int64_t day) {
    ActivityDay a{};
    a.steps = between(span, "steps", day, 2000, 15000);
    a.floors = between(span, "floors", day, 0, 25);
    a.sedentary = between(span, "sedentary", day, 500, 900);
    a.lightly = between(span, "lightly", day, 100, 300);
    a.fairly = between(span, "fairly", day, 0, 60);
    a.very = between(span, "very", day, 0, 90);
    a.bmr = between(span, "bmr", day, 1600, 1750);
    // Activity calories and distance are derived from the drawn values. For example, lightly 200,
    // fairly 30, very 45 and steps 8000 give 600 + 180 + 405 + 200 = 1385 kcal and 6 km.
    a.activityCalories = a.lightly * 3 + a.fairly * 6 + a.very * 9 + a.steps / 40;
    a.distanceKm = a.steps * 0.00075;
    return a;
}

double weightKg(const Span& span, std::int64_t day) {
    // A slow sine swing of ±3 kg around 72 kg, plus noise of up to ±0.5 kg, rounded to one
    // decimal. On day 0 the value lies between 71.5 and 72.5.
    return std::round((72.0 + 3.0 * std::sin(static_cast<double>(day) / 20.0) +
                       fraction(span, "weight", day) - 0.5) * 10.0) / 10.0;
}
double fatPercent(const Span& span, std::int64_t day) {
    // A cosine swing of ±2 points around 18, plus up to one point of noise, rounded to hundredths.
    return round2(18.0 + 2.0 * std::cos(static_cast<double>(day) / 25.0) + fraction(span, "fat", day));
}
// Days outside the span never have a weigh-in. Inside the span, days whose draw is a multiple of 3
// are skipped.
bool hasWeighIn(const Span& span, std::int64_t day) { return span.contains(day) && draw(span, "weighin", day) % 3 != 0; }
bool hasFatReading(const Span& span, std::int64_t day) {
    // With bodyLogDaysOnly off, every weigh-in carries a fat reading. With it on, days whose
    // separate draw is a multiple of 4 have weight only.
    return hasWeighIn(span, day) && (!span.bodyLogDaysOnly || draw(span, "fatreading", day) % 4 != 0);
}
// The moment of the day's weigh-in, which the weight and the fat log share.
std::int64_t weighInAt(const Span& span, std::int64_t day) {
    // Falls between 07:00:00 and 07:59:59 of the day.
    return day * 86400 + 7 * 3600 + between(span, "weighat", day, 0, 3599);
}

// One stretch of a sleep level: its start in epoch seconds and its length in seconds.
struct Stretch {
    std::string level;
    std::int64_t start;
    int seconds;
};

// A sleep session: start in epoch seconds, length in minutes, a main-sleep flag, and whether it
// uses stage levels or classic ones. shortData holds brief wakes lying inside light stretches;
// they are not in data, so totals never counts them.
struct Sleep {
    std::int64_t start = 0;
    int minutes = 0;
    bool main = true;
    bool stages = true;
    std::vector<Stretch> data, shortData;
};

// The night that ends on `day` (its dateOfSleep).
Sleep mainSleep(const Span& span, std::int64_t day) {
    Sleep s;
    // Bedtime falls on the previous evening between 22:30 and 00:30 in 30-second steps, so the
    // night may start on either side of midnight. The length is 6 to 9 hours.
    s.start = (day - 1) * 86400 + 22 * 3600 + 30 * 60 + between(span, "sleepstart", day, 0, 240) * 30;
    s.minutes = between(span, "sleeplength", day, 360, 540);
    // Days whose draw leaves remainder 3 modulo 7 get a classic night instead of stages.
    s.stages = draw(span, "classic", day) % 7 != 3;
    const std::int64_t end = s.start + s.minutes * 60;
    std::int64_t t = s.start;
    int i = 0;
    if (s.stages) {
        static const char* cycle[] = {"light", "deep", "light", "rem"};
        // Stage nights open with a wake of 1 to 5 minutes. The index i advances with each stretch,
        // so every stretch gets its own draw.
        s.data.push_back({"wake", t, between(span, "stage", day, 2, 10, i++) * 30});
        t += s.data.back().seconds;
        int c = 0;
        while (t < end) {
            std::string level = cycle[c++ % 4];
            // c was incremented on the previous line, so every fifth stretch becomes wake. The
            // sequence runs light, deep, light, rem, wake, deep, light, rem, light, wake.
            if (c % 5 == 0) level = "wake";
            // Wake stretches last 2 to 10 minutes and the others 10 to 40, all in 30-second steps.
            int secs = between(span, "stage", day, level == "wake" ? 4 : 20, level == "wake" ? 20 : 80, i++) * 30;
            // The last stretch is cut at the end time, so the stretches after the opening wake end
            // exactly at the session end.
            secs = static_cast<int>(std::min<std::int64_t>(secs, end - t));
            s.data.push_back({level, t, secs});
            // A light stretch of 10 minutes or more may get a wake of 30 seconds to 3 minutes at
            // its midpoint; the wake appears only in shortData.
            if (level == "light" && secs >= 600 && draw(span, "short", day, i) % 2 == 0)
                s.shortData.push_back({"wake", t + secs / 2, between(span, "shortlen", day, 1, 6, i) * 30});
            t += secs;
        }
    } else {
        int c = 0;
        while (t < end) {
            // Stretches where c was 1, 4, 7 and so on before the increment are restless, or awake
            // when their draw is a multiple of 3. The rest are asleep for 40 to 160 minutes, while
            // restless and awake stretches last 1 to 10.
            std::string level = c++ % 3 == 1 ? (draw(span, "restless", day, c) % 3 == 0 ? "awake" : "restless") : "asleep";
            int secs = level == "asleep" ? between(span, "classicstage", day, 40, 160, c) * 60
                                         : between(span, "classicstage", day, 1, 10, c) * 60;
            secs = static_cast<int>(std::min<std::int64_t>(secs, end - t));
            s.data.push_back({level, t, secs});
            t += secs;
        }
    }
    return s;
}

std::optional<Sleep> nap(const Span& span, std::int64_t day) {
    // Days whose draw is a multiple of 5 get an afternoon nap. It is a single asleep stretch of 30
    // to 90 minutes starting between 14:00 and 15:00, classic and not main.
    if (draw(span, "nap", day) % 5 != 0) return std::nullopt;
    Sleep s;
    s.main = false;
    s.stages = false;
    s.start = day * 86400 + 14 * 3600 + between(span, "napstart", day, 0, 60) * 60;
    s.minutes = between(span, "naplength", day, 30, 90);
    s.data.push_back({"asleep", s.start, s.minutes * 60});
    return s;
}

struct SleepTotals {
    int asleep = 0, awake = 0, awakeCount = 0, restless = 0, restlessCount = 0;
    std::map<std::string, std::pair<int, int>> perLevel; // level -> (count, minutes)
};

SleepTotals totals(const Sleep& s) {
    SleepTotals t;
    // Tallies each stretch by level, and also into asleep, awake or restless. Minutes are
    // truncated per stretch, so a 90-second stretch counts as 1 minute and the totals can fall
    // short of the session length. Both the stages level wake and the classic level awake count as
    // awake.
    for (const auto& st : s.data) {
        auto& [count, minutes] = t.perLevel[st.level];
        ++count;
        minutes += st.seconds / 60;
        if (st.level == "wake" || st.level == "awake") {
            t.awake += st.seconds / 60;
            ++t.awakeCount;
        } else if (st.level == "restless") {
            t.restless += st.seconds / 60;
            ++t.restlessCount;
        } else {
            t.asleep += st.seconds / 60;
        }
    }
    return t;
}

Json stretches(const std::vector<Stretch>& list) {
    Json out = Json::array();
    for (const auto& st : list)
        out.push_back({{"dateTime", formatDateTime(st.start)}, {"level", st.level}, {"seconds", st.seconds}});
    return out;
}

Json sleepJson(const Sleep& s, std::int64_t dateOfSleep, std::int64_t logId) {
    auto t = totals(s);
    Json summary = Json::object();
    // Stage summaries always list deep, light, rem and wake, with zero for levels that never
    // occurred. The thirty-day average just repeats the night's minutes.
    if (s.stages) {
        for (const char* level : {"deep", "light", "rem", "wake"}) {
            auto it = t.perLevel.find(level);
            int count = it == t.perLevel.end() ? 0 : it->second.first;
            int minutes = it == t.perLevel.end() ? 0 : it->second.second;
            summary[level] = {{"count", count}, {"minutes", minutes}, {"thirtyDayAvgMinutes", minutes}};
        }
    } else {
        for (const char* level : {"asleep", "awake", "restless"}) {
            auto it = t.perLevel.find(level);
            summary[level] = {{"count", it == t.perLevel.end() ? 0 : it->second.first},
                              {"minutes", it == t.perLevel.end() ? 0 : it->second.second}};
        }
    }
    Json levels = {{"data", stretches(s.data)}};
    if (s.stages) levels["shortData"] = stretches(s.shortData);
    levels["summary"] = summary;

    const int inBed = s.minutes;
    Json j;
    j["dateOfSleep"] = formatDay(dateOfSleep);
    j["duration"] = static_cast<std::int64_t>(s.minutes) * 60000;
    // The integer percent of time in bed spent asleep: 420 of 480 minutes gives 87. A zero length
    // gives 0 instead of dividing by zero.
    j["efficiency"] = inBed > 0 ? t.asleep * 100 / inBed : 0;
    j["endTime"] = formatDateTime(s.start + s.minutes * 60);
    j["infoCode"] = 0;
    j["isMainSleep"] = s.main;
    j["levels"] = levels;
    j["logId"] = logId;
    j["logType"] = "auto_detected";
    j["minutesAfterWakeup"] = 0;
    j["minutesAsleep"] = t.asleep;
    // Restless minutes count as awake here, as in the sleep/minutesAwake series.
    j["minutesAwake"] = t.awake + t.restless;
    j["minutesToFallAsleep"] = 0;
    j["startTime"] = formatDateTime(s.start);
    j["timeInBed"] = inBed;
    j["type"] = s.stages ? "stages" : "classic";
    // Classic logs add the awake and restless counts and durations that stage logs leave out.
    if (!s.stages) {
        j["awakeCount"] = t.awakeCount;
        j["awakeDuration"] = t.awake;
        j["restlessCount"] = t.restlessCount;
        j["restlessDuration"] = t.restless;
    }
    return j;
}

Json heartZones(const Span& span, std::int64_t day, bool withData) {
    struct Z { const char* name; int min, max; double calPerMin; };
    // Each zone has its heart-rate bounds and calories per minute. The first zone gets 900 to 1400
    // minutes; zone i after it gets up to 60/(i+1), which is 30, 20 and 15.
    static const Z zones[] = {{"Out of Range", 30, 98, 1.2}, {"Fat Burn", 98, 127, 6.5},
                              {"Cardio", 127, 154, 9.8}, {"Peak", 154, 220, 12.1}};
    Json out = Json::array();
    int i = 0;
    for (const auto& z : zones) {
        // With withData false, all minutes and calories are zero. The day argument only selects
        // draws, so callers can pass a synthetic key.
        int minutes = withData ? between(span, "hrzone", day, i == 0 ? 900 : 0, i == 0 ? 1400 : 60 / (i + 1), i) : 0;
        out.push_back({{"caloriesOut", round2(minutes * z.calPerMin)},
                       {"max", z.max},
                       {"min", z.min},
                       {"minutes", minutes},
                       {"name", z.name}});
        ++i;
    }
    return out;
}

// Exercise types, each with flags for whether it reports steps and distance.
struct ActivityType { int id; const char* name; bool steps; bool distance; };
const ActivityType kActivityTypes[] = {
    {90013, "Walk", true, true},     {90009, "Run", true, true},          {90001, "Bike", false, true},
    {90024, "Swim", false, false},   {52001, "Yoga", false, false},       {3001, "Aerobic Workout", false, false},
    {2131, "Weights", false, false}, {20047, "Elliptical", true, false}, {15000, "Sport", false, false},
};

} // namespace

std::optional<std::int64_t> parseDay(const std::string& text) {
    using namespace std::chrono;
    // Accepts only YYYY-MM-DD with digits in every other position, then lets chrono reject
    // impossible dates such as 2023-02-30. Returns days since 1970-01-01, so "1970-01-02" gives 1.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    int y = std::stoi(text.substr(0, 4));
    unsigned m = static_cast<unsigned>(std::stoi(text.substr(5, 2)));
    unsigned d = static_cast<unsigned>(std::stoi(text.substr(8, 2)));
    year_month_day ymd{year{y}, month{m}, day{d}};
    if (!ymd.ok()) return std::nullopt;
    return sys_days(ymd).time_since_epoch().count();
}

std::string formatDay(std::int64_t n) {
    using namespace std::chrono;
    // The inverse of parseDay: day 0 prints 1970-01-01, and negative counts give earlier dates.
    year_month_day ymd{sys_days{days{n}}};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return buf;
}

std::string formatDateTime(std::int64_t seconds) {
    // Floors toward minus infinity, so -1 second lands on day -1 at 23:59:59 and prints
    // 1969-12-31T23:59:59.000.
    std::int64_t day = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    return formatDay(day) + "T" + hhmmss(seconds - day * 86400) + ".000";
}

std::int64_t todayUtc() {
    using namespace std::chrono;
    // Whole UTC days since the epoch for the current clock, in the same numbering as parseDay.
    return floor<days>(system_clock::now()).time_since_epoch().count();
}

bool isSeriesResource(const std::string& r) {
    static const char* resources[] = {
        "activities/calories", "activities/caloriesBMR", "activities/activityCalories", "activities/steps",
        "activities/distance", "activities/floors", "activities/elevation", "activities/minutesSedentary",
        "activities/minutesLightlyActive", "activities/minutesFairlyActive", "activities/minutesVeryActive",
        "sleep/startTime", "sleep/timeInBed", "sleep/minutesAsleep", "sleep/awakeningsCount", "sleep/minutesAwake",
        "sleep/minutesToFallAsleep", "sleep/minutesAfterWakeup", "sleep/efficiency", "body/bmi", "body/fat",
        "body/weight", "categories", "foods/log/caloriesIn", "foods/log/water"};
    // An exact, case-sensitive match against the fixed list; prefixes and trailing slashes are
    // rejected.
    for (const char* known : resources)
        if (r == known) return true;
    return false;
}

int maxRangeDays(const std::string& r) {
    // As the Web API's reference gives them: the weight log 31 days, the fat log and the
    // activity-calories series 30, heart rate one year; the body series, like the others, 1095.
    if (r == "body/log/weight") return 31;
    if (r == "body/log/fat" || r == "activities/activityCalories") return 30;
    // Covers every resource starting with sleep/, both the series and the rest.
    if (r.rfind("sleep/", 0) == 0) return 100;
    if (r == "activities/heart") return 366;
    return 1095;
}

Json profile(const Span& span, const std::string& userId) {
    // Every field is fixed except encodedId, memberSince, taken from the span's first day, and
    // weight, taken from the span's last day.
    Json user;
    user["aboutMe"] = "";
    user["age"] = 36;
    user["avatar"] = "https://static0.fitbit.com/images/profile/defaultProfile_100.png";
    user["avatar150"] = "https://static0.fitbit.com/images/profile/defaultProfile_150.png";
    user["avatar640"] = "https://static0.fitbit.com/images/profile/defaultProfile_640.png";
    user["city"] = "";
    user["country"] = "GB";
    user["dateOfBirth"] = "1990-04-12";
    user["displayName"] = "Sam S.";
    user["displayNameSetting"] = "name";
    user["distanceUnit"] = "METRIC";
    user["encodedId"] = userId;
    user["firstName"] = "Sam";
    user["foodsLocale"] = "en_GB";
    user["fullName"] = "Sam Simulated";
    user["gender"] = "NA";
    user["glucoseUnit"] = "METRIC";
    user["height"] = 180.3;
    user["heightUnit"] = "METRIC";
    user["lastName"] = "Simulated";
    user["locale"] = "en_GB";
    user["memberSince"] = formatDay(span.first);
    user["offsetFromUTCMillis"] = 0;
    user["startDayOfWeek"] = "MONDAY";
    user["strideLengthRunning"] = 111.4;
    user["strideLengthRunningType"] = "default";
    user["strideLengthWalking"] = 74.8;
    user["strideLengthWalkingType"] = "default";
    user["swimUnit"] = "METRIC";
    user["timezone"] = "UTC";
    user["waterUnit"] = "METRIC";
    user["waterUnitName"] = "ml";
    user["weight"] = weightKg(span, span.last);
    user["weightUnit"] = "METRIC";
    return {{"user", user}};
}

Json series(const Span& span, const std::string& resource, std::int64_t from, std::int64_t to, double now) {
    // Writes one dateTime/value pair for each day from from to to inclusive, with values as
    // strings. now is in epoch seconds and affects only body readings.
    Json out = Json::array();
    for (std::int64_t d = from; d <= to; ++d) {
        // A body reading belongs to its day from the weigh-in on, as the logs show it: before
        // then the day has no fat reading yet, and a server listing only logged days lists
        // no weight for it either.
        const bool weighedByNow = hasWeighIn(span, d) && static_cast<double>(weighInAt(span, d)) <= now;
        const bool fatByNow = weighedByNow && hasFatReading(span, d);
        // Days outside the span keep "0". Resources with no branch below, such as categories or
        // sleep/minutesToFallAsleep, also stay "0".
        std::string value = "0";
        if (span.contains(d)) {
            auto a = activityDay(span, d);
            // Total calories are BMR plus activity calories from the same ActivityDay, so the
            // three calorie series always add up.
            if (resource == "activities/calories") value = std::to_string(a.bmr + a.activityCalories);
            else if (resource == "activities/caloriesBMR") value = std::to_string(a.bmr);
            else if (resource == "activities/activityCalories") value = std::to_string(a.activityCalories);
            else if (resource == "activities/steps") value = std::to_string(a.steps);
            else if (resource == "activities/distance") value = fixed(a.distanceKm, 5);
            else if (resource == "activities/floors") value = std::to_string(a.floors);
            else if (resource == "activities/elevation") value = fixed(a.floors * 3.048, 2);
            else if (resource == "activities/minutesSedentary") value = std::to_string(a.sedentary);
            else if (resource == "activities/minutesLightlyActive") value = std::to_string(a.lightly);
            else if (resource == "activities/minutesFairlyActive") value = std::to_string(a.fairly);
            else if (resource == "activities/minutesVeryActive") value = std::to_string(a.very);
            else if (resource == "body/weight") value = fixed(weightKg(span, d), 1);
            else if (resource == "body/bmi") value = fixed(weightKg(span, d) / (kHeightMeters * kHeightMeters), 2);
            else if (resource == "body/fat") value = fatByNow ? fixed(fatPercent(span, d), 2) : "0";
            else if (resource == "foods/log/caloriesIn") value = std::to_string(between(span, "caloriesIn", d, 1500, 2800));
            else if (resource == "foods/log/water") value = std::to_string(between(span, "water", d, 2, 10) * 250);
            else if (resource.rfind("sleep/", 0) == 0) {
                // The night ending on d supplies all the sleep series; it is the same night
                // sleepLogs returns for that day.
                auto s = mainSleep(span, d);
                auto t = totals(s);
                if (resource == "sleep/startTime") value = hhmm(s.start);
                else if (resource == "sleep/timeInBed") value = std::to_string(s.minutes);
                else if (resource == "sleep/minutesAsleep") value = std::to_string(t.asleep);
                else if (resource == "sleep/awakeningsCount") value = std::to_string(t.awakeCount);
                else if (resource == "sleep/minutesAwake") value = std::to_string(t.awake + t.restless);
                else if (resource == "sleep/efficiency") value = std::to_string(s.minutes ? t.asleep * 100 / s.minutes : 0);
            }
        } else if (resource == "sleep/startTime") {
            // Outside the span, startTime is empty rather than "0".
            value = "";
        }
        // With bodyLogDaysOnly on, body days are dropped until their reading exists at now: fat
        // needs a fat reading, while weight and bmi need a weigh-in.
        if (span.bodyLogDaysOnly && resource.rfind("body/", 0) == 0 &&
            !(resource == "body/fat" ? fatByNow : weighedByNow))
            continue;
        out.push_back({{"dateTime", formatDay(d)}, {"value", value}});
    }
    return out;
}

Json heartSeries(const Span& span, std::int64_t from, std::int64_t to) {
    Json out = Json::array();
    for (std::int64_t d = from; d <= to; ++d) {
        // Days outside the span still appear, with zero-minute zones and no restingHeartRate.
        Json value = {{"customHeartRateZones", Json::array()}, {"heartRateZones", heartZones(span, d, span.contains(d))}};
        if (span.contains(d)) value["restingHeartRate"] = between(span, "resting", d, 55, 70);
        out.push_back({{"dateTime", formatDay(d)}, {"value", value}});
    }
    return out;
}

Json weightLogs(const Span& span, std::int64_t from, std::int64_t to) {
    Json out = Json::array();
    for (std::int64_t d = from; d <= to; ++d) {
        // Only weigh-in days inside the span appear. logId is the weigh-in moment in milliseconds,
        // the same id as that day's fat log.
        if (!hasWeighIn(span, d)) continue;
        double w = weightKg(span, d);
        const std::int64_t at = weighInAt(span, d);
        Json log = {{"bmi", round2(w / (kHeightMeters * kHeightMeters))},
                    {"date", formatDay(d)},
                    {"fat", fatPercent(span, d)},
                    {"logId", at * 1000},
                    {"source", "Aria"},
                    {"time", hhmmss(at)},
                    {"weight", w}};
        // Fat is added and then removed when the day has a weight but no fat reading.
        if (!hasFatReading(span, d)) log.erase("fat");
        out.push_back(std::move(log));
    }
    return out;
}

Json fatLogs(const Span& span, std::int64_t from, std::int64_t to) {
    Json out = Json::array();
    for (std::int64_t d = from; d <= to; ++d) {
        // hasFatReading implies a weigh-in, so each fat log pairs with a weight log of the same
        // day and time.
        if (!hasFatReading(span, d)) continue;
        const std::int64_t at = weighInAt(span, d);
        out.push_back({{"date", formatDay(d)},
                       {"fat", fatPercent(span, d)},
                       {"logId", at * 1000},
                       {"source", "Aria"},
                       {"time", hhmmss(at)}});
    }
    return out;
}

std::vector<Entry> sleepLogs(const Span& span) {
    std::vector<Entry> out;
    for (std::int64_t d = span.first; d <= span.last; ++d) {
        auto s = mainSleep(span, d);
        // Each day of the span gives its main night and possibly a nap. The ids are a base plus
        // d*10 for the night and d*10+1 for the nap, so they stay distinct within a day.
        out.push_back({formatDay(d), formatDateTime(s.start), sleepJson(s, d, 30000000000LL + d * 10)});
        if (auto n = nap(span, d))
            out.push_back({formatDay(d), formatDateTime(n->start), sleepJson(*n, d, 30000000000LL + d * 10 + 1)});
    }
    return out;
}

std::vector<Entry> activities(const Span& span, const std::string& baseUrl) {
    std::vector<Entry> out;
    for (std::int64_t d = span.first; d <= span.last; ++d) {
        // Each day has zero to two exercises. The first starts between 06:00 and 11:00, and each
        // later one starts at least an hour after the previous one ends, so a late one can run
        // past midnight. startDay is then taken from the start itself.
        int count = static_cast<int>(draw(span, "activitycount", d) % 3);
        std::int64_t earliest = d * 86400 + 6 * 3600;
        for (int i = 0; i < count; ++i) {
            const auto& type = kActivityTypes[draw(span, "activitytype", d, i) % std::size(kActivityTypes)];
            std::int64_t start = earliest + between(span, "activitystart", d, 0, 5 * 60, i) * 60;
            int minutes = between(span, "activitylength", d, 15, 90, i);
            earliest = start + minutes * 60 + 3600;
            std::int64_t durationMs = static_cast<std::int64_t>(minutes) * 60000;
            int avgHr = between(span, "activityhr", d, 90, 150, i);
            int calories = minutes * between(span, "activitykcal", d, 4, 11, i);
            std::string logType = draw(span, "activitylog", d, i) % 4 == 0 ? "manual" : "auto_detected";
            std::string startDay = formatDay(start / 86400);
            std::string from = hhmm(start), to = hhmm(start + minutes * 60);

            Json a;
            a["activeDuration"] = durationMs;
            // Level minutes are a tenth, a fifth and a quarter of the duration, with the rest as
            // very: 45 minutes gives 4, 9, 11 and 21.
            int sedentary = minutes / 10, lightly = minutes / 5, fairly = minutes / 4;
            a["activityLevel"] = Json::array({{{"minutes", sedentary}, {"name", "sedentary"}},
                                              {{"minutes", lightly}, {"name", "lightly"}},
                                              {{"minutes", fairly}, {"name", "fairly"}},
                                              {{"minutes", minutes - sedentary - lightly - fairly}, {"name", "very"}}});
            a["activityName"] = type.name;
            a["activityTypeId"] = type.id;
            a["averageHeartRate"] = avgHr;
            a["calories"] = calories;
            a["caloriesLink"] = baseUrl + "/1/user/-/activities/calories/date/" + startDay + "/" + startDay + "/1min/time/" +
                                from + "/" + to + ".json";
            if (type.distance) {
                // Distance per minute is 0.35 km for type 90001, 0.17 for 90009 and 0.09 for the
                // other distance types, so a 30-minute 90009 gives 5.1 km.
                double km = round2(minutes * (type.id == 90001 ? 0.35 : type.id == 90009 ? 0.17 : 0.09));
                a["distance"] = km;
                a["distanceUnit"] = "Kilometer";
            }
            a["duration"] = durationMs;
            a["elevationGain"] = 0;
            a["hasActiveZoneMinutes"] = true;
            a["heartRateLink"] = baseUrl + "/1/user/-/activities/heart/date/" + startDay + "/" + startDay + "/1sec/time/" +
                                 from + ":00/" + to + ":00.json";
            // The synthetic key d*10+i gives each exercise of a day its own zone draws.
            a["heartRateZones"] = heartZones(span, d * 10 + i, true);
            // Ten minutes after the end. Taking the first 19 characters drops the .000, so the
            // fraction can be appended again with a Z suffix.
            a["lastModified"] = formatDateTime(start + minutes * 60 + 600).substr(0, 19) + ".000Z";
            a["logId"] = 20000000000LL + d * 10 + i;
            a["logType"] = logType;
            a["manualValuesSpecified"] = {{"calories", false}, {"distance", false}, {"steps", false}};
            a["originalDuration"] = durationMs;
            a["originalStartTime"] = formatDateTime(start) + "+00:00";
            // Manual logs carry no source.
            if (logType != "manual")
                a["source"] = {{"id", "228VSR"}, {"name", "Charge 5"}, {"type", "tracker"}, {"url", "https://www.fitbit.com/"}};
            // Speed in km/h from the rounded distance: 5.1 km in 30 minutes gives 10.2. This line
            // reads the distance set above, so it must stay after that branch.
            a["speed"] = type.distance ? round2(a["distance"].get<double>() * 60.0 / minutes) : 0.0;
            a["startTime"] = formatDateTime(start) + "+00:00";
            // Steps run 80 to 160 per minute and are set only for step-counting types.
            if (type.steps) a["steps"] = minutes * between(span, "activitysteps", d, 80, 160, i);
            out.push_back({startDay, formatDateTime(start), a});
        }
    }
    return out;
}

} // namespace fitbitsim::data
