#pragma once
// Deterministic data of the simulated Fitbit account. Days are counted from 1970-01-01;
// times are the account's local wall-clock time (the simulated user lives in UTC).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fitbitsim::data {

using Json = nlohmann::ordered_json;

std::optional<std::int64_t> parseDay(const std::string& text);   // "yyyy-MM-dd"
std::string formatDay(std::int64_t day);
std::string formatDateTime(std::int64_t seconds);                // "yyyy-MM-ddTHH:mm:ss.000"
std::int64_t todayUtc();

struct Span {
    std::uint32_t seed = 1;
    std::int64_t first = 0; // first day with data
    std::int64_t last = 0;  // last day with data
    // The body series (weight, BMI, fat) list only the days that have a log, as some servers
    // do, and some weigh-ins carry no fat reading (a weight typed in by hand).
    bool bodyLogDaysOnly = false;
    bool contains(std::int64_t day) const { return day >= first && day <= last; }
};

// Every daily series the time-series route serves, by resource path.
bool isSeriesResource(const std::string& resource);
// The longest date range the Web API accepts for a resource, in days.
int maxRangeDays(const std::string& resource);

Json profile(const Span& span, const std::string& userId);
// [{"dateTime": ..., "value": "..."}, ...] for the days from..to, as they stand at `now`
// (seconds since 1970): a day's body readings are there from its weigh-in on.
Json series(const Span& span, const std::string& resource, std::int64_t from, std::int64_t to, double now);
Json heartSeries(const Span& span, std::int64_t from, std::int64_t to);
Json weightLogs(const Span& span, std::int64_t from, std::int64_t to);
Json fatLogs(const Span& span, std::int64_t from, std::int64_t to);

struct Entry {
    std::string day;       // dateOfSleep, or the start's day for activities
    std::string startTime; // local "yyyy-MM-ddTHH:mm:ss.000"
    Json json;
};
// Every sleep log and every activity of the span, oldest first.
std::vector<Entry> sleepLogs(const Span& span);
std::vector<Entry> activities(const Span& span, const std::string& baseUrl);

} // namespace fitbitsim::data
