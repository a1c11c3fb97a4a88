/*
 * Turns Fitbit date texts into dates and declares how each Fitbit record maps to JSON keys.
 * dateFromString first tries two quick paths, a bare day and the fixed local date-time form. Both
 * read a per-zone cache of local days: a thread-local last day in front of a mutex-guarded map.
 * Any other text falls back to two shared formatters serialised by one mutex. The device zone
 * comes from currentZone, which reads it again only when TZ changes; fitbitDecodeOptions hands the
 * hook to the mapper, and each descriptor builds its field list once, on first call, and registers
 * its class.
 */
#include "core/FitbitRecords.h"

#include "core/FitbitActivityRecords.h"
#include "core/FitbitSleepRecords.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace derazidiro {
namespace {

// Length as the platform's strings count it (UTF-16 units), so that "exactly 10 characters"
// means the same for any text.
std::size_t utf16Length(const std::string& s) {
    // Counts each byte that starts a UTF-8 sequence and skips continuation bytes; a lead byte of
    // 0xF0 or more counts as 2. For example "abc" gives 3, the two-byte "é" gives 1, and any
    // four-byte sequence gives 2.
    std::size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) == 0x80) continue; // continuation byte
        n += (c >= 0xF0) ? 2 : 1;          // four-byte sequences need a surrogate pair
    }
    return n;
}

// One mutex guards both shared formatters; as a function-local static it is built on first use.
std::mutex& sharedFormattersMutex() {
    static std::mutex m;
    return m;
}

// Step 2's formatter; its zone is set here once and then kept in step with currentZone by
// dateFromString under the shared mutex.
platform::DateFormatter& dateTimeFormatter() {
    static platform::DateFormatter f = [] {
        platform::DateFormatter d("yyyy-MM-dd'T'HH:mm:ss.SSS");
        d.setLocale("en_US_POSIX");
        d.setTimeZone(platform::TimeZone::current());
        return d;
    }();
    return f;
}

// Step 3's formatter sets no zone, because the ZZZ offset in the text fixes the instant.
platform::DateFormatter& offsetFormatter() {
    static platform::DateFormatter f = [] {
        platform::DateFormatter d("yyyy-MM-dd'T'HHmmssZZZ");
        d.setLocale("en_US_POSIX");
        return d;
    }();
    return f;
}

// ---- the Web API's own two forms, read without the formatter ----
// Every sleep stage carries a local date-time, so a long history means hundreds of thousands
// of them. The form is fixed ("2024-03-09" and "2024-03-09T23:41:30.000"): each local day is
// read once by the formatter (its first instant, and whether its UTC offset holds all day),
// and a date-time on such a day is that instant plus the time of day. Days whose offset
// changes (daylight saving), and every other form, still go through the formatter.

struct LocalDay {
    // None when the formatter refuses the day; failures are cached too.
    std::optional<std::int64_t> firstMillis; // what the formatter reads for the day
    // Only a uniform day lets quickDateTime add the time of day to firstMillis.
    bool uniform = false;                    // one UTC offset from this midnight to the next
};

// Reads count ASCII digits from index at, with no bounds check, so callers test the length first;
// for example digits("2024-03-09", 5, 2, m) sets m to 3. On a non-digit it returns false and
// leaves out partly built.
bool digits(const std::string& text, std::size_t at, std::size_t count, int& out) {
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

// month must be 1 to 12, which plainDay checks before calling. 1900 is not a leap year, 2000 and
// 2024 are.
int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// "yyyy-MM-dd" at the start of the text, in range.
bool plainDay(const std::string& text) {
    // Left-to-right && keeps indexing behind the size check and daysInMonth behind the month range
    // check. Only the first 10 characters are checked, so "2023-02-29" is refused but a longer
    // text may pass.
    int year, month, day;
    return text.size() >= 10 && text[4] == '-' && text[7] == '-' && digits(text, 0, 4, year) &&
           digits(text, 5, 2, month) && digits(text, 8, 2, day) && year >= 1900 && month >= 1 && month <= 12 &&
           day >= 1 && day <= daysInMonth(year, month);
}

std::optional<platform::Date> dayThroughFormatter(const std::string& text, const platform::TimeZone& zone) {
    // A day: read in the device's zone as it is now. The locale stays POSIX (Gregorian,
    // ASCII digits) because Fitbit writes its days that way whatever the device uses.
    platform::DateFormatter day("yyyy-MM-dd");
    // The formatter is built on each call and never shared, so this path takes no lock.
    day.setTimeZone(zone);
    return day.dateFromString(text);
}

// Keyed by zone identifier and day text, so one day in two zones has two entries. The formatter
// runs outside the lock, so two threads may work out the same day; emplace keeps the first entry
// and both return equal values.
LocalDay sharedLocalDay(const std::string& dayText, const platform::TimeZone& zone) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, LocalDay> known;
    std::pair<std::string, std::string> key{zone.identifier(), dayText};
    {
        std::lock_guard lock(mutex);
        if (auto it = known.find(key); it != known.end()) return it->second;
    }
    LocalDay found;
    if (auto first = dayThroughFormatter(dayText, zone)) {
        // Rounded to whole milliseconds so that later sums stay in integers.
        const std::int64_t millis = std::llround(first->timeIntervalSince1970() * 1000.0);
        found.firstMillis = millis;
        const int offset = zone.secondsFromGMT(*first);
        // wall is the local clock in seconds since the epoch. Example at UTC+1 for 2024-03-09:
        // millis 1709938800000, offset 3600, wall 1709942400, exactly 19791 days. So the first
        // instant is local midnight, and the day counts as uniform when the offset is the same at
        // noon and at the next midnight. The double modulo keeps days before 1970 non-negative.
        const std::int64_t wall = millis / 1000 + offset;
        found.uniform = millis % 1000 == 0 && ((wall % 86400) + 86400) % 86400 == 0 &&
                        zone.secondsFromGMT(first->dateByAddingTimeInterval(43200)) == offset &&
                        zone.secondsFromGMT(first->dateByAddingTimeInterval(86400)) == offset;
    }
    std::lock_guard lock(mutex);
    // Past 16384 entries the whole map is dropped, not trimmed.
    if (known.size() >= 16384) known.clear(); // decades of days; a zone change starts over
    known.emplace(std::move(key), found);
    return found;
}

LocalDay localDay(const std::string& dayText, const platform::TimeZone& zone) {
    // Consecutive dates of an answer mostly fall on one day: the last day read on this thread
    // is kept without a lock.
    thread_local std::string lastZone, lastDay;
    thread_local LocalDay lastFound;
    // An empty lastDay marks a thread that has read nothing yet, so its first call always reaches
    // the shared map.
    if (!lastDay.empty() && lastDay == dayText && lastZone == zone.identifier()) return lastFound;
    const LocalDay found = sharedLocalDay(dayText, zone);
    lastZone = zone.identifier();
    lastDay = dayText;
    lastFound = found;
    return found;
}

// The device's zone, as TimeZone::current() reads it from TZ. It depends on nothing else
// (the system zone is read once per process), so it is read again only when TZ changes.
const platform::TimeZone& currentZone() {
    thread_local std::optional<std::string> seenTZ; // none: TZ unset
    thread_local platform::TimeZone zone = platform::TimeZone::utc();
    thread_local bool known = false;
    const char* before = std::getenv("TZ");
    // A hit needs TZ unchanged since the last read, with unset and set told apart. The returned
    // reference is to this thread's own copy.
    if (known && (before ? seenTZ && *seenTZ == before : !seenTZ)) return zone;
    zone = platform::TimeZone::current();
    const char* after = std::getenv("TZ");
    // Kept only when TZ held still while it was read.
    known = (before == nullptr) == (after == nullptr) && (!before || std::strcmp(before, after) == 0);
    seenTZ = before ? std::optional<std::string>(before) : std::nullopt;
    return zone;
}

// "yyyy-MM-dd'T'HH:mm:ss.SSS" on a day of one offset; none when the formatter must read it.
std::optional<platform::Date> quickDateTime(const std::string& text, const platform::TimeZone& zone) {
    // Exactly 23 characters, so any text with an offset or "Z" falls through to the formatters.
    if (text.size() != 23 || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != '.') return std::nullopt;
    int hour, minute, second, millis;
    if (!plainDay(text) || !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second) ||
        !digits(text, 20, 3, millis) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // Three fixed digits bound millis to 0–999.
    const LocalDay day = localDay(text.substr(0, 10), zone);
    if (!day.firstMillis || !day.uniform) return std::nullopt;
    // Example: "2024-03-09T23:41:30.000" at UTC+1 gives 1709938800000 + 85290 × 1000 =
    // 1710024090000. The 1000LL keeps the sum in 64 bits.
    const std::int64_t at = *day.firstMillis + ((hour * 60 + minute) * 60 + second) * 1000LL + millis;
    return platform::Date::fromTimeIntervalSince1970(static_cast<double>(at) / 1000.0);
}

} // namespace

// A 10-character ASCII day is answered from the day cache alone: if the formatter refused it, the
// result is none and no other form is tried. A text of 10 UTF-16 units that is not a plain day,
// for example "2024-13-01", goes to a private day formatter and likewise stops there.
std::optional<platform::Date> FitbitDateHook::dateFromString(const std::string& text) {
    const platform::TimeZone& zone = currentZone();
    if (text.size() == 10 && plainDay(text)) {
        const LocalDay day = localDay(text, zone);
        if (!day.firstMillis) return std::nullopt;
        return platform::Date::fromTimeIntervalSince1970(static_cast<double>(*day.firstMillis) / 1000.0);
    }
    if (auto quick = quickDateTime(text, zone)) return quick;
    if (utf16Length(text) == 10) return dayThroughFormatter(text, zone);
    // Everything past this point shares formatters, so it runs under their mutex.
    std::lock_guard lock(sharedFormattersMutex());
    auto& local = dateTimeFormatter();
    // The zone is set only when it differs, which avoids touching the formatter on every call.
    if (!(local.timeZone() == zone)) local.setTimeZone(zone);
    if (auto d = local.dateFromString(text)) return d;
    // Dropping every ':' turns an offset like "+01:00" into "+0100": "2024-03-09T23:41:30+01:00"
    // becomes "2024-03-09T234130+0100", which step 3's pattern matches.
    std::string stripped;
    stripped.reserve(text.size());
    for (char c : text)
        if (c != ':') stripped += c;
    return offsetFormatter().dateFromString(stripped);
}

// These return the same instances the hook uses under its mutex.
const platform::DateFormatter& FitbitDateHook::fitbitDateTimeFormatter() { return dateTimeFormatter(); }
const platform::DateFormatter& FitbitDateHook::importDateFormatter() { return offsetFormatter(); }

// Built once; the hook is a plain function pointer, so the options carry no state.
const platform::json::DecodeOptions& fitbitDecodeOptions() {
    static const platform::json::DecodeOptions options = [] {
        platform::json::DecodeOptions o;
        o.dateHook = &FitbitDateHook::dateFromString;
        return o;
    }();
    return options;
}

// Calling each descriptor forces its static to be built, and building it calls registerClass; the
// sleep and activity classes are included here too.
void registerFitbitRecordClasses() {
    FitbitApiGetUserProfileResponse::descriptor();
    FitbitUser::descriptor();
    FitbitApiGetTimeSeriesResponse::descriptor();
    FitbitDateValuePair::descriptor();
    FitbitApiGetHeartRateTimeSeriesResponse::descriptor();
    FitbitHeartRateDateValuePair::descriptor();
    FitbitHeartRateValue::descriptor();
    FitbitHeartRateZone::descriptor();
    FitbitApiGetWeightLogResponse::descriptor();
    FitbitWeightLog::descriptor();
    FitbitApiGetFatLogResponse::descriptor();
    FitbitFatLog::descriptor();
    FitbitApiGetSleepLogListResponse::descriptor();
    FitbitApiSleepPagination::descriptor();
    FitbitSleepLogV2::descriptor();
    FitbitSleepLevelsData::descriptor();
    FitbitSleepStageData::descriptor();
    FitbitApiGetActivitiesResponse::descriptor();
    FitbitActivityPagination::descriptor();
    FitbitActivity::descriptor();
    FitbitActivityLevel::descriptor();
    FitbitManualValuesSpecified::descriptor();
    FitbitSource::descriptor();
}

// Every user field is optional, so a missing key leaves it none. memberSince is a Date and goes
// through the hook, while dateOfBirth stays text.
const records::Descriptor<FitbitUser>& FitbitUser::descriptor() {
    static const auto d = [] {
        using U = FitbitUser;
        records::Descriptor<U> d("FitbitUser");
        d.optional("aboutMe", &U::aboutMe_)
            .optional("avatar", &U::avatar_)
            .optional("avatar150", &U::avatar150_)
            .optional("city", &U::city_)
            .optional("country", &U::country_)
            .optional("dateOfBirth", &U::dateOfBirth_)
            .optional("displayName", &U::displayName_)
            .optional("distanceUnit", &U::distanceUnit_)
            .optional("encodedId", &U::encodedId_)
            .optional("foodsLocale", &U::foodsLocale_)
            .optional("fullName", &U::fullName_)
            .optional("gender", &U::gender_)
            .optional("glucoseUnit", &U::glucoseUnit_)
            .optional("height", &U::height_)
            .optional("heightUnit", &U::heightUnit_)
            .optional("locale", &U::locale_)
            .optional("memberSince", &U::memberSince_)
            .optional("nickname", &U::nickname_)
            .optional("offsetFromUTCMillis", &U::offsetFromUTCMillis_)
            .optional("startDayOfWeek", &U::startDayOfWeek_)
            .optional("state", &U::state_)
            .optional("strideLengthRunning", &U::strideLengthRunning_)
            .optional("strideLengthWalking", &U::strideLengthWalking_)
            .optional("timezone", &U::timezone_)
            .optional("waterUnit", &U::waterUnit_)
            .optional("weight", &U::weight_)
            .optional("weightUnit", &U::weightUnit_)
            .registerClass();
        return d;
    }();
    return d;
}

const records::Descriptor<FitbitApiGetUserProfileResponse>& FitbitApiGetUserProfileResponse::descriptor() {
    static const auto d = [] {
        records::Descriptor<FitbitApiGetUserProfileResponse> d("FitbitApiGetUserProfileResponse");
        // user is the one required key of a profile answer.
        d.required("user", &FitbitApiGetUserProfileResponse::user_).registerClass();
        return d;
    }();
    return d;
}

const records::Descriptor<FitbitDateValuePair>& FitbitDateValuePair::descriptor() {
    static const auto d = [] {
        records::Descriptor<FitbitDateValuePair> d("FitbitDateValuePair");
        // A day-only dateTime becomes local midnight through the hook.
        d.optional("dateTime", &FitbitDateValuePair::dateTime_)
            .optional("value", &FitbitDateValuePair::value_)
            .registerClass();
        return d;
    }();
    return d;
}

const records::Descriptor<FitbitApiGetTimeSeriesResponse>& FitbitApiGetTimeSeriesResponse::descriptor() {
    static const auto d = [] {
        records::Descriptor<FitbitApiGetTimeSeriesResponse> d("FitbitApiGetTimeSeriesResponse");
        // The list is required, while each pair's fields are optional.
        d.required("values", &FitbitApiGetTimeSeriesResponse::values_).registerClass();
        return d;
    }();
    return d;
}

const records::Descriptor<FitbitHeartRateZone>& FitbitHeartRateZone::descriptor() {
    static const auto d = [] {
        using Z = FitbitHeartRateZone;
        records::Descriptor<Z> d("FitbitHeartRateZone");
        d.optional("caloriesOut", &Z::caloriesOut_)
            .optional("max", &Z::max_)
            .optional("min", &Z::min_)
            .optional("minutes", &Z::minutes_)
            .optional("name", &Z::name_)
            .registerClass();
        return d;
    }();
    return d;
}

const records::Descriptor<FitbitHeartRateValue>& FitbitHeartRateValue::descriptor() {
    static const auto d = [] {
        using V = FitbitHeartRateValue;
        records::Descriptor<V> d("FitbitHeartRateValue");
        // Both zone lists are required, even when empty; the resting rate is optional.
        d.required("customHeartRateZones", &V::customHeartRateZones_)
            .required("heartRateZones", &V::heartRateZones_)
            .optional("restingHeartRate", &V::restingHeartRate_)
            .registerClass();
        return d;
    }();
    return d;
}

const records::Descriptor<FitbitHeartRateDateValuePair>& FitbitHeartRateDateValuePair::descriptor() {
    static const auto d = [] {
        records::Descriptor<FitbitHeartRateDateValuePair> d("FitbitHeartRateDateValuePair");
        // value is required, dateTime is not.
        d.optional("dateTime", &FitbitHeartRateDateValuePair::dateTime_)
            .required("value", &FitbitHeartRateDateValuePair::value_)
            .registerClass();
        return d;
    }();
    return d;
}

const records::Descriptor<FitbitApiGetHeartRateTimeSeriesResponse>&
FitbitApiGetHeartRateTimeSeriesResponse::descriptor() {
    static const auto d = [] {
        records::Descriptor<FitbitApiGetHeartRateTimeSeriesResponse> d("FitbitApiGetHeartRateTimeSeriesResponse");
        d.required("values", &FitbitApiGetHeartRateTimeSeriesResponse::values_).registerClass();
        return d;
    }();
    return d;
}

const records::Descriptor<FitbitWeightLog>& FitbitWeightLog::descriptor() {
    static const auto d = [] {
        using W = FitbitWeightLog;
        records::Descriptor<W> d("FitbitWeightLog");
        // date goes through the hook, while time stays as its "HH:mm:ss" text; logId is kept as a
        // JSON number.
        d.optional("bmi", &W::bmi_)
            .optional("date", &W::date_)
            .optional("logId", &W::logId_)
            .optional("time", &W::time_)
            .optional("weight", &W::weight_)
            .optional("source", &W::source_)
            .registerClass();
        return d;
    }();
    return d;
}

const records::Descriptor<FitbitApiGetWeightLogResponse>& FitbitApiGetWeightLogResponse::descriptor() {
    static const auto d = [] {
        records::Descriptor<FitbitApiGetWeightLogResponse> d("FitbitApiGetWeightLogResponse");
        d.required("weight", &FitbitApiGetWeightLogResponse::weight_).registerClass();
        return d;
    }();
    return d;
}

const records::Descriptor<FitbitFatLog>& FitbitFatLog::descriptor() {
    static const auto d = [] {
        using F = FitbitFatLog;
        records::Descriptor<F> d("FitbitFatLog");
        // Fat mirrors weight without bmi: a Date, a Number id and texts.
        d.optional("fat", &F::fat_)
            .optional("date", &F::date_)
            .optional("logId", &F::logId_)
            .optional("time", &F::time_)
            .optional("source", &F::source_)
            .registerClass();
        return d;
    }();
    return d;
}

const records::Descriptor<FitbitApiGetFatLogResponse>& FitbitApiGetFatLogResponse::descriptor() {
    static const auto d = [] {
        records::Descriptor<FitbitApiGetFatLogResponse> d("FitbitApiGetFatLogResponse");
        // The fat list is required, so an answer without it does not decode.
        d.required("fat", &FitbitApiGetFatLogResponse::fat_).registerClass();
        return d;
    }();
    return d;
}

} // namespace derazidiro
