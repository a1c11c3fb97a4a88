#include "platform/foundation/Time.h"

#include "platform/foundation/Environment.h"

#include <unicode/basictz.h>
#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

constexpr const char* kPosixLocale = "en_US_POSIX";
constexpr const char* kUTC = "UTC";
// ICU copes with about ±2.9e5 years; anything beyond this is not a usable date.
constexpr double kMaxSeconds = 1.0e13;

icu::UnicodeString toICU(const std::string& s) { return icu::UnicodeString::fromUTF8(s); }

std::string toUTF8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// ICU counts milliseconds. Quantising to whole microseconds first keeps a date built from
// whole milliseconds (x.123 s) on its millisecond despite binary rounding (x.12299999 s).
bool toMillis(Date date, double& ms) {
    const double s = date.timeIntervalSince1970();
    if (!std::isfinite(s) || std::fabs(s) > kMaxSeconds) return false;
    ms = std::floor(std::round(s * 1e6) / 1000.0);
    return true;
}

Date fromMillis(double ms) { return Date::fromTimeIntervalSince1970(ms / 1000.0); }

// ---- time zones ---------------------------------------------------------------------

// Prototype ICU zones by identifier. Building a zone reads ICU's resource data, so each
// is built once and cloned for the callers.
class ZoneRegistry {
public:
    static ZoneRegistry& shared() {
        static ZoneRegistry* registry = new ZoneRegistry; // lives as long as the process
        return *registry;
    }

    std::unique_ptr<icu::TimeZone> create(const std::string& id) {
        std::lock_guard lock(mutex_);
        const icu::TimeZone* proto = lookupLocked(id);
        return proto ? std::unique_ptr<icu::TimeZone>(proto->clone()) : nullptr;
    }

    bool isKnown(const std::string& id) {
        std::lock_guard lock(mutex_);
        return lookupLocked(id) != nullptr;
    }

    // The zone a TZ value names, remembered per value since it is read at every call.
    std::string resolveEnvironment(const std::string& value) {
        {
            std::lock_guard lock(mutex_);
            auto it = fromEnvironment_.find(value);
            if (it != fromEnvironment_.end()) return it->second;
        }
        std::string name = value;
        if (!name.empty() && name.front() == ':') name.erase(0, 1);
        if (!name.empty() && name.front() == '/') name = zoneInDatabasePath(name);
        const std::string id = !name.empty() && isKnown(name) ? name : std::string(kUTC);
        std::lock_guard lock(mutex_);
        if (fromEnvironment_.size() > 256) fromEnvironment_.clear();
        fromEnvironment_.emplace(value, id);
        return id;
    }

    // The zone a path into the zone database names ("/usr/share/zoneinfo/Europe/Paris");
    // empty when the path leads elsewhere.
    static std::string zoneInDatabasePath(const std::string& path) {
        const auto at = path.find("zoneinfo/");
        if (at == std::string::npos) return {};
        const std::string name = path.substr(at + 9);
        for (const char* prefix : {"posix/", "right/"}) {
            if (name.rfind(prefix, 0) == 0) return name.substr(std::char_traits<char>::length(prefix));
        }
        return name;
    }

private:
    const icu::TimeZone* lookupLocked(const std::string& id) {
        if (id.empty()) return nullptr;
        auto it = zones_.find(id);
        if (it != zones_.end()) return it->second.get();
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(toICU(id)));
        icu::UnicodeString got;
        if (!zone || zone->getID(got) == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) return nullptr;
        // Only known zones are kept, so arbitrary names cannot grow the table.
        return zones_.emplace(id, std::move(zone)).first->second.get();
    }

    std::mutex mutex_;
    std::unordered_map<std::string, std::unique_ptr<icu::TimeZone>> zones_;
    std::unordered_map<std::string, std::string> fromEnvironment_;
};

// The machine's zone when TZ says nothing: /etc/localtime's target, else /etc/timezone.
const std::string& systemZoneId() {
    static const std::string id = [] {
        auto& registry = ZoneRegistry::shared();
        char buffer[4096];
        const ssize_t n = ::readlink("/etc/localtime", buffer, sizeof buffer - 1);
        if (n > 0) {
            const std::string name = ZoneRegistry::zoneInDatabasePath(std::string(buffer, static_cast<size_t>(n)));
            if (registry.isKnown(name)) return name;
        }
        std::ifstream file("/etc/timezone");
        std::string name;
        if (std::getline(file, name)) {
            while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
            if (registry.isKnown(name)) return name;
        }
        return std::string(kUTC);
    }();
    return id;
}

// ---- calendars ----------------------------------------------------------------------

// A Gregorian calendar in that zone. A repeated wall time means its first occurrence and a
// skipped one moves forward by the length of the gap (ICU's "last" option).
std::unique_ptr<icu::GregorianCalendar> makeGregorian(const std::string& zoneId, const icu::Locale& locale) {
    auto zone = ZoneRegistry::shared().create(zoneId);
    if (!zone) zone = ZoneRegistry::shared().create(kUTC);
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(zone.release(), locale, status);
    if (U_FAILURE(status)) return nullptr;
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
    return calendar;
}

// Calendars are mutable ICU objects; each thread keeps its own per zone, so Calendar
// values can be used from any thread without locks or per-call construction.
icu::GregorianCalendar& threadCalendar(const std::string& zoneId, bool lenient) {
    thread_local std::unordered_map<std::string, std::unique_ptr<icu::GregorianCalendar>> calendars[2];
    auto& table = calendars[lenient ? 1 : 0];
    auto it = table.find(zoneId);
    if (it == table.end()) {
        auto calendar = makeGregorian(zoneId, icu::Locale(kPosixLocale));
        if (!calendar) std::abort(); // ICU without its data: nothing in this program can work
        calendar->setLenient(lenient);
        it = table.emplace(zoneId, std::move(calendar)).first;
    }
    return *it->second;
}

struct WallTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The wall time the components name; a field not given is its first value.
WallTime wallTimeOf(const DateComponents& c) {
    WallTime w;
    if (c.year) w.year = *c.year;
    if (c.month) w.month = *c.month;
    if (c.day) w.day = *c.day;
    if (c.hour) w.hour = *c.hour;
    if (c.minute) w.minute = *c.minute;
    if (c.second) w.second = *c.second;
    return w;
}

WallTime wallTimeAt(icu::Calendar& calendar, double ms) {
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(ms, status);
    WallTime w;
    w.year = calendar.get(UCAL_EXTENDED_YEAR, status);
    w.month = calendar.get(UCAL_MONTH, status) + 1;
    w.day = calendar.get(UCAL_DATE, status);
    w.hour = calendar.get(UCAL_HOUR_OF_DAY, status);
    w.minute = calendar.get(UCAL_MINUTE, status);
    w.second = calendar.get(UCAL_SECOND, status);
    w.millisecond = calendar.get(UCAL_MILLISECOND, status);
    return w;
}

void setWallTime(icu::Calendar& calendar, const WallTime& w) {
    calendar.clear();
    calendar.set(UCAL_EXTENDED_YEAR, w.year);
    calendar.set(UCAL_MONTH, w.month - 1);
    calendar.set(UCAL_DATE, w.day);
    calendar.set(UCAL_HOUR_OF_DAY, w.hour);
    calendar.set(UCAL_MINUTE, w.minute);
    calendar.set(UCAL_SECOND, w.second);
    calendar.set(UCAL_MILLISECOND, w.millisecond);
}

// The instant of a valid wall time in the zone (lenient: gaps move forward).
std::optional<double> resolveWallTime(const std::string& zoneId, const WallTime& w) {
    auto& calendar = threadCalendar(zoneId, true);
    setWallTime(calendar, w);
    UErrorCode status = U_ZERO_ERROR;
    const double ms = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return ms;
}

// ---- formatter patterns -------------------------------------------------------------

// True when the pattern has date fields but no time-of-day or zone fields.
bool isDayOnlyPattern(const std::string& pattern) {
    static const std::string timeOrZone = "aAbBhHkKmsSzZOvVXx";
    bool quoted = false, anyField = false;
    for (char c : pattern) {
        if (c == '\'') {
            quoted = !quoted; // '' inside or outside quotes toggles twice: a literal quote
            continue;
        }
        if (quoted || !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) continue;
        if (timeOrZone.find(c) != std::string::npos) return false;
        anyField = true;
    }
    return anyField;
}

// ICU skips white space before every field even when strict, so "2024- 03-05" would
// pass for "yyyy-MM-dd". Counting white space keeps the text to the pattern's shape.
// -1 when a field may itself hold spaces (zone or era names), where no count is possible.
int whitespaceInPattern(const std::string& pattern) {
    static const std::string spacedFields = "zvVGB";
    int count = 0;
    bool quoted = false;
    for (char c : pattern) {
        if (c == '\'') quoted = !quoted;
        else if (std::isspace(static_cast<unsigned char>(c))) ++count;
        else if (!quoted && spacedFields.find(c) != std::string::npos) return -1;
    }
    return count;
}

int whitespaceIn(const icu::UnicodeString& text) {
    int count = 0;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        if (u_isUWhiteSpace(text.char32At(i))) ++count;
    }
    return count;
}

icu::Locale makeLocale(const std::string& identifier) {
    icu::Locale locale;
    if (identifier.find('-') != std::string::npos && identifier.find('_') == std::string::npos) {
        UErrorCode status = U_ZERO_ERROR;
        locale = icu::Locale::forLanguageTag(identifier, status);
        if (U_FAILURE(status)) locale = icu::Locale(kPosixLocale);
    } else {
        locale = icu::Locale(identifier.c_str());
    }
    if (locale.isBogus()) locale = icu::Locale(kPosixLocale);
    // Dates go into URLs and logs: never native digits, never another calendar.
    UErrorCode status = U_ZERO_ERROR;
    locale.setKeywordValue("numbers", "latn", status);
    status = U_ZERO_ERROR;
    locale.setKeywordValue("calendar", "gregorian", status);
    return locale;
}

// One ICU formatter with its scratch calendars, used by one thread at a time.
struct Engine {
    std::unique_ptr<icu::SimpleDateFormat> format; // null when the pattern is invalid
    std::unique_ptr<icu::Calendar> zoned;          // parse target in the formatter's zone
    std::unique_ptr<icu::Calendar> utc;            // parse target that has no gaps
    bool dayOnly = false;
    int whitespace = -1; // white space the pattern asks for, -1 when unknown
};

std::unique_ptr<Engine> makeEngine(const std::string& pattern, const std::string& zoneId,
                                   const std::string& localeId) {
    auto engine = std::make_unique<Engine>();
    if (pattern.empty()) return engine;
    const icu::Locale locale = makeLocale(localeId);
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(toICU(pattern), locale, status);
    auto calendar = makeGregorian(zoneId, locale);
    auto utcCalendar = makeGregorian(kUTC, locale);
    if (U_FAILURE(status) || !calendar || !utcCalendar) return engine;
    format->adoptCalendar(calendar.release());
    format->setLenient(false); // also makes the calendar strict: 2020-02-30 is refused
    format->setBooleanAttribute(UDAT_PARSE_PARTIAL_LITERAL_MATCH, false, status);
    if (U_FAILURE(status)) return engine;
    engine->zoned.reset(format->getCalendar()->clone());
    utcCalendar->setLenient(false);
    engine->utc = std::move(utcCalendar);
    engine->format = std::move(format);
    engine->dayOnly = isDayOnlyPattern(pattern);
    engine->whitespace = whitespaceInPattern(pattern);
    return engine;
}

// Parses the whole text into the calendar's fields; true when every character was used.
bool parseWhole(const icu::SimpleDateFormat& format, const icu::UnicodeString& text, icu::Calendar& target) {
    target.clear();
    icu::ParsePosition position(0);
    format.parse(text, target, position);
    return position.getErrorIndex() < 0 && position.getIndex() == text.length();
}

} // namespace

// ---- TimeZone -----------------------------------------------------------------------

TimeZone TimeZone::current() {
    const char* value = std::getenv("TZ");
    if (!value || !*value) return TimeZone(systemZoneId());
    return TimeZone(ZoneRegistry::shared().resolveEnvironment(value));
}

TimeZone TimeZone::utc() { return TimeZone(kUTC); }

std::optional<TimeZone> TimeZone::named(const std::string& identifier) {
    if (!ZoneRegistry::shared().isKnown(identifier)) return std::nullopt;
    return TimeZone(identifier);
}

int TimeZone::secondsFromGMT(Date at) const {
    double ms = 0;
    if (!toMillis(at, ms)) ms = 0;
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    threadCalendar(id_, true).getTimeZone().getOffset(ms, false, raw, dst, status);
    return U_FAILURE(status) ? 0 : (raw + dst) / 1000;
}

// ---- Calendar -----------------------------------------------------------------------

Calendar Calendar::current() { return Calendar(TimeZone::current()); }

Calendar::Calendar(TimeZone zone) : zone_(std::move(zone)) {}

DateComponents Calendar::components(Date date) const {
    DateComponents c;
    double ms = 0;
    if (!toMillis(date, ms)) return c;
    auto& calendar = threadCalendar(zone_.identifier(), true);
    const WallTime w = wallTimeAt(calendar, ms);
    UErrorCode status = U_ZERO_ERROR;
    c.year = w.year;
    c.month = w.month;
    c.day = w.day;
    c.hour = w.hour;
    c.minute = w.minute;
    c.second = w.second;
    c.weekday = calendar.get(UCAL_DAY_OF_WEEK, status);
    const double micros = std::round(date.timeIntervalSince1970() * 1e6);
    const double wholeSeconds = std::floor(micros / 1e6);
    c.nanosecond = static_cast<int>(micros - wholeSeconds * 1e6) * 1000;
    return c;
}

std::optional<Date> Calendar::dateFromComponents(const DateComponents& c) const {
    if (c.nanosecond && (*c.nanosecond < 0 || *c.nanosecond > 999'999'999)) return std::nullopt;
    const WallTime w = wallTimeOf(c);
    // Check the fields where no daylight-saving gap exists, so only values that name no
    // date at all (month 13, 30 February, hour 24) are refused.
    auto& strict = threadCalendar(kUTC, false);
    setWallTime(strict, w);
    UErrorCode status = U_ZERO_ERROR;
    strict.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    const auto ms = resolveWallTime(zone_.identifier(), w);
    if (!ms) return std::nullopt;
    return Date::fromTimeIntervalSince1970(*ms / 1000.0 + c.nanosecond.value_or(0) * 1e-9);
}

std::vector<Date> Calendar::datesFromComponents(const DateComponents& c) const {
    if (c.nanosecond && (*c.nanosecond < 0 || *c.nanosecond > 999'999'999)) return {};
    const WallTime w = wallTimeOf(c);
    // The wall time read as if in UTC: checked where no gap exists, and the local time the
    // zone's offsets are counted from.
    auto& strict = threadCalendar(kUTC, false);
    setWallTime(strict, w);
    UErrorCode status = U_ZERO_ERROR;
    const double wall = strict.getTime(status);
    if (U_FAILURE(status)) return {};
    const auto* zone = dynamic_cast<const icu::BasicTimeZone*>(&threadCalendar(zone_.identifier(), true).getTimeZone());
    if (!zone) {
        if (auto only = dateFromComponents(c)) return {*only};
        return {};
    }
    const double nanos = c.nanosecond.value_or(0) * 1e-9;
    std::vector<Date> dates;
    // The offset in force before a change of the clock, then the one after it: the same one
    // for most wall times.
    for (const UTimeZoneLocalOption pass : {UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_LATTER}) {
        int32_t raw = 0, dst = 0;
        zone->getOffsetFromLocal(wall, pass, pass, raw, dst, status);
        if (U_FAILURE(status)) return {};
        const double at = wall - (raw + dst);
        // In a skipped hour neither offset is the one in force at the instant it gives.
        int32_t rawThere = 0, dstThere = 0;
        zone->getOffset(at, false, rawThere, dstThere, status);
        if (U_FAILURE(status)) return {};
        if (rawThere + dstThere != raw + dst) continue;
        const Date date = Date::fromTimeIntervalSince1970(at / 1000.0 + nanos);
        if (dates.empty() || dates.back() != date) dates.push_back(date);
    }
    return dates;
}

Date Calendar::dateByAdding(const DateComponents& delta, Date date) const {
    double ms = 0;
    if (!toMillis(date, ms)) return date;
    // What ICU's milliseconds cannot hold is carried over unchanged.
    const double rest = date.timeIntervalSince1970() - ms / 1000.0;
    auto& calendar = threadCalendar(zone_.identifier(), true);
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(ms, status);
    // Largest unit first; ICU keeps the wall time for years, months and days and adds
    // hours, minutes and seconds as elapsed time.
    const std::pair<const std::optional<int>&, UCalendarDateFields> steps[] = {
        {delta.year, UCAL_EXTENDED_YEAR}, {delta.month, UCAL_MONTH}, {delta.day, UCAL_DATE},
        {delta.hour, UCAL_HOUR_OF_DAY},   {delta.minute, UCAL_MINUTE}, {delta.second, UCAL_SECOND},
    };
    for (const auto& [amount, field] : steps) {
        if (amount && *amount != 0) calendar.add(field, *amount, status);
    }
    const double result = calendar.getTime(status);
    if (U_FAILURE(status)) return date;
    return Date::fromTimeIntervalSince1970(result / 1000.0 + rest + delta.nanosecond.value_or(0) * 1e-9);
}

Date Calendar::dateByAddingDays(int days, Date date) const {
    DateComponents delta;
    delta.day = days;
    return dateByAdding(delta, date);
}

Date Calendar::dateByAddingYears(int years, Date date) const {
    DateComponents delta;
    delta.year = years;
    return dateByAdding(delta, date);
}

Date Calendar::startOfDay(Date date) const {
    double ms = 0;
    if (!toMillis(date, ms)) return date;
    WallTime w = wallTimeAt(threadCalendar(zone_.identifier(), true), ms);
    w.hour = w.minute = w.second = w.millisecond = 0;
    // Where midnight is skipped the lenient calendar moves it to the end of the gap, which
    // is the day's first instant.
    const auto start = resolveWallTime(zone_.identifier(), w);
    return start ? fromMillis(*start) : date;
}

int Calendar::daysBetween(Date from, Date to) const {
    double a = 0, b = 0;
    if (!toMillis(from, a) || !toMillis(to, b)) return 0;
    auto& calendar = threadCalendar(zone_.identifier(), true);
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(a, status);
    const int32_t dayA = calendar.get(UCAL_JULIAN_DAY, status);
    calendar.setTime(b, status);
    const int32_t dayB = calendar.get(UCAL_JULIAN_DAY, status);
    return U_FAILURE(status) ? 0 : dayB - dayA;
}

bool Calendar::isSameDay(Date a, Date b) const {
    double x = 0, y = 0;
    return toMillis(a, x) && toMillis(b, y) && daysBetween(a, b) == 0;
}

namespace {
int elapsed(const std::string& zoneId, Date from, Date to, UCalendarDateFields field) {
    double a = 0, b = 0;
    if (!toMillis(from, a) || !toMillis(to, b)) return 0;
    auto& calendar = threadCalendar(zoneId, true);
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(a, status);
    const int32_t n = calendar.fieldDifference(b, field, status);
    return U_FAILURE(status) ? 0 : n;
}
} // namespace

int Calendar::elapsedDays(Date from, Date to) const { return elapsed(zone_.identifier(), from, to, UCAL_DATE); }

int Calendar::elapsedYears(Date from, Date to) const {
    return elapsed(zone_.identifier(), from, to, UCAL_EXTENDED_YEAR);
}

// ---- DateFormatter ------------------------------------------------------------------

namespace {
// Idle ICU formatters by configuration, shared by every DateFormatter: a call borrows one
// for its duration (so concurrent const calls never share ICU state) and gives it back.
// Building one loads locale data (tens of microseconds); formatters made for a single call
// ("yyyy-MM-dd" per decoded day) therefore cost almost nothing after the first.
class EnginePool {
public:
    static EnginePool& shared() {
        static EnginePool* pool = new EnginePool; // lives as long as the process
        return *pool;
    }

    std::unique_ptr<Engine> take(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto it = idle_.find(key);
        if (it == idle_.end() || it->second.empty()) return nullptr;
        auto engine = std::move(it->second.back());
        it->second.pop_back();
        return engine;
    }

    void give(const std::string& key, std::unique_ptr<Engine> engine) {
        std::lock_guard lock(mutex_);
        if (idle_.size() >= kMaxConfigurations && !idle_.count(key)) idle_.clear();
        auto& list = idle_[key];
        if (list.size() < kMaxIdlePerConfiguration) list.push_back(std::move(engine));
    }

private:
    static constexpr size_t kMaxConfigurations = 64;
    static constexpr size_t kMaxIdlePerConfiguration = 8;
    std::mutex mutex_;
    std::unordered_map<std::string, std::vector<std::unique_ptr<Engine>>> idle_;
};

class Lease {
public:
    Lease(const std::string& pattern, const std::string& zone, const std::string& locale) {
        key_.reserve(pattern.size() + zone.size() + locale.size() + 2);
        key_.append(pattern).append(1, '\0').append(zone).append(1, '\0').append(locale);
        engine_ = EnginePool::shared().take(key_);
        if (!engine_) engine_ = makeEngine(pattern, zone, locale);
    }
    ~Lease() { EnginePool::shared().give(key_, std::move(engine_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Engine& operator*() const { return *engine_; }

private:
    std::string key_;
    std::unique_ptr<Engine> engine_;
};
} // namespace

DateFormatter::DateFormatter() : DateFormatter(std::string()) {}

DateFormatter::DateFormatter(std::string pattern)
    : pattern_(std::move(pattern)), zone_(TimeZone::current()), locale_(kPosixLocale) {}

DateFormatter::~DateFormatter() = default;
DateFormatter::DateFormatter(const DateFormatter&) = default;
DateFormatter& DateFormatter::operator=(const DateFormatter&) = default;

void DateFormatter::setDateFormat(std::string pattern) {
    pattern_ = std::move(pattern);
    styled_ = false;
}
void DateFormatter::setTimeZone(TimeZone zone) { zone_ = std::move(zone); }
void DateFormatter::setLocale(std::string localeIdentifier) {
    locale_ = std::move(localeIdentifier);
    if (styled_) applyStyles();
}

std::string DateFormatter::deviceLocale() {
    const auto languages = Device::preferredLanguages();
    return languages.empty() ? std::string("en-US") : languages.front();
}

DateFormatter DateFormatter::withStyles(DateFormatterStyle dateStyle, DateFormatterStyle timeStyle) {
    DateFormatter formatter;
    formatter.setLocale(deviceLocale());
    formatter.setDateStyle(dateStyle);
    formatter.setTimeStyle(timeStyle);
    return formatter;
}

void DateFormatter::setDateStyle(DateFormatterStyle style) {
    dateStyle_ = style;
    styled_ = true;
    applyStyles();
}

void DateFormatter::setTimeStyle(DateFormatterStyle style) {
    timeStyle_ = style;
    styled_ = true;
    applyStyles();
}

void DateFormatter::applyStyles() {
    auto icuStyle = [](DateFormatterStyle s) {
        switch (s) {
        case DateFormatterStyle::shortStyle: return icu::DateFormat::kShort;
        case DateFormatterStyle::mediumStyle: return icu::DateFormat::kMedium;
        case DateFormatterStyle::longStyle: return icu::DateFormat::kLong;
        case DateFormatterStyle::fullStyle: return icu::DateFormat::kFull;
        case DateFormatterStyle::none: break;
        }
        return icu::DateFormat::kNone;
    };
    if (dateStyle_ == DateFormatterStyle::none && timeStyle_ == DateFormatterStyle::none) {
        pattern_.clear(); // both styles none: the formatter writes nothing, as on the phone
        return;
    }
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle_), icuStyle(timeStyle_), makeLocale(locale_)));
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
    if (!simple) {
        pattern_.clear();
        return;
    }
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    pattern_ = toUTF8(pattern);
}

std::string DateFormatter::stringFromDate(Date date) const {
    double ms = 0;
    if (!toMillis(date, ms)) return std::string();
    Lease lease(pattern_, zone_.identifier(), locale_);
    Engine& engine = *lease;
    if (!engine.format) return std::string();
    icu::UnicodeString out;
    static_cast<const icu::DateFormat&>(*engine.format).format(ms, out);
    return toUTF8(out);
}

std::optional<Date> DateFormatter::dateFromString(const std::string& text) const {
    if (text.empty()) return std::nullopt;
    Lease lease(pattern_, zone_.identifier(), locale_);
    Engine& engine = *lease;
    if (!engine.format) return std::nullopt;
    const icu::UnicodeString input = toICU(text);
    if (engine.whitespace >= 0 && whitespaceIn(input) != engine.whitespace) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;

    // A zone name in an earlier text ("PST") re-zones the scratch calendar: undo that.
    icu::UnicodeString scratchZone, formatZone;
    if (engine.zoned->getTimeZone().getID(scratchZone) != engine.format->getTimeZone().getID(formatZone)) {
        engine.zoned->setTimeZone(engine.format->getTimeZone());
    }
    if (!engine.dayOnly && parseWhole(*engine.format, input, *engine.zoned)) {
        const double ms = engine.zoned->getTime(status);
        if (U_SUCCESS(status)) return fromMillis(ms);
    }

    // Either a bare day, or a text the strict zoned parse refused. Parse again where no
    // daylight-saving gap exists: a failure now means the text itself is wrong.
    icu::Calendar& utc = *engine.utc;
    if (utc.getTimeZone().getID(scratchZone) != icu::UnicodeString(kUTC)) {
        utc.setTimeZone(*ZoneRegistry::shared().create(kUTC)); // a named zone in the last text
    }
    if (!parseWhole(*engine.format, input, utc)) return std::nullopt;
    icu::UnicodeString zoneAfterParse;
    const bool textNamesInstant =
        utc.isSet(UCAL_ZONE_OFFSET) || utc.getTimeZone().getID(zoneAfterParse) != icu::UnicodeString(kUTC);
    status = U_ZERO_ERROR;
    const double ms = utc.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    if (textNamesInstant) return fromMillis(ms);

    // The text is a wall time in the formatter's zone. A bare day means its first instant;
    // a wall time inside a gap moves forward like the calendar's arithmetic.
    WallTime w = wallTimeAt(utc, ms);
    if (engine.dayOnly) w.hour = w.minute = w.second = w.millisecond = 0;
    const auto resolved = resolveWallTime(zone_.identifier(), w);
    return resolved ? std::optional<Date>(fromMillis(*resolved)) : std::nullopt;
}

} // namespace platform
