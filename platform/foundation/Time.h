#pragma once
// Time zones, the Gregorian calendar and date formatters, on ICU.
// - TimeZone::current() reads TZ at each call (unset or empty: the system zone), so a test
//   can switch zones per case.
// - Calendar is Gregorian. Adding days or years keeps the wall-clock time across
//   daylight-saving changes (if that wall time does not exist, it moves forward); startOfDay
//   is the first instant of the local day, also where a change skips midnight.
// - DateFormatter takes ICU patterns ("yyyy-MM-dd'T'HH:mm:ss.SSS"), parses non-leniently and
//   only accepts a text it consumes whole. A pattern holding only day fields
//   ("yyyy-MM-dd") parses to the first instant of that local day.
// - Styles (setDateStyle / setTimeStyle) stand for the locale's own pattern of that length;
//   setting one replaces the pattern, and a later setLocale re-derives it.
//   deviceLocale() is the device's first preferred language, the locale a screen shows.
// Values are cheap to copy; a formatter is not shared between threads while being changed.
#include "platform/foundation/Date.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class TimeZone {
public:
    static TimeZone current();
    static TimeZone utc();
    static std::optional<TimeZone> named(const std::string& identifier);

    const std::string& identifier() const { return id_; }
    // Offset from UTC at that instant, in seconds.
    int secondsFromGMT(Date at) const;

    bool operator==(const TimeZone& o) const { return id_ == o.id_; }

private:
    explicit TimeZone(std::string id) : id_(std::move(id)) {}
    std::string id_;
};

struct DateComponents {
    std::optional<int> year, month, day, hour, minute, second, nanosecond;
    std::optional<int> weekday; // 1 = Sunday ... 7 = Saturday, read only
};

class Calendar {
public:
    // Gregorian in the current time zone.
    static Calendar current();
    explicit Calendar(TimeZone zone);

    const TimeZone& timeZone() const { return zone_; }

    DateComponents components(Date date) const;
    // None when the components don't name a valid date (month 13, day 32, ...). A wall time
    // the clock shows twice is its first pass; one it skips moves forward by the gap.
    std::optional<Date> dateFromComponents(const DateComponents& c) const;
    // Every instant at which the zone's clock shows that wall time, earliest first: two in an
    // hour the clock is put back over (its first pass and its second), none in one the clock
    // skips, one otherwise; none either when the components name no date.
    std::vector<Date> datesFromComponents(const DateComponents& c) const;

    // Adds each given component (years, months, days, hours, minutes, seconds), keeping
    // wall-clock time for the calendar units.
    Date dateByAdding(const DateComponents& delta, Date date) const;
    Date dateByAddingDays(int days, Date date) const;
    Date dateByAddingYears(int years, Date date) const;

    Date startOfDay(Date date) const;
    // Whole local days from the day of `from` to the day of `to` (negative when earlier).
    int daysBetween(Date from, Date to) const;
    bool isSameDay(Date a, Date b) const;
    // Whole days (years) that have passed from `from` to `to` by the wall clock, truncated
    // toward zero: 10 March 12:00 to 11 March 11:59 is 0 days, to 11 March 12:00 is 1 day.
    int elapsedDays(Date from, Date to) const;
    int elapsedYears(Date from, Date to) const;

private:
    TimeZone zone_;
};

enum class DateFormatterStyle { none, shortStyle, mediumStyle, longStyle, fullStyle };

class DateFormatter {
public:
    // The device's locale ("en-US", from its preferred languages).
    static std::string deviceLocale();
    // A formatter in the device's locale and zone with the given styles.
    static DateFormatter withStyles(DateFormatterStyle dateStyle, DateFormatterStyle timeStyle);

    DateFormatter();
    explicit DateFormatter(std::string pattern);
    ~DateFormatter();
    DateFormatter(const DateFormatter&);
    DateFormatter& operator=(const DateFormatter&);

    void setDateFormat(std::string pattern);
    const std::string& dateFormat() const { return pattern_; }
    // Default: the current zone when the formatter was made.
    void setTimeZone(TimeZone zone);
    const TimeZone& timeZone() const { return zone_; }
    // Default "en_US_POSIX". Whatever the locale, digits stay ASCII and the calendar
    // Gregorian (the locale only names months and weekdays).
    void setLocale(std::string localeIdentifier);
    const std::string& locale() const { return locale_; }
    void setDateStyle(DateFormatterStyle style);
    void setTimeStyle(DateFormatterStyle style);
    DateFormatterStyle dateStyle() const { return dateStyle_; }
    DateFormatterStyle timeStyle() const { return timeStyle_; }

    std::string stringFromDate(Date date) const;
    std::optional<Date> dateFromString(const std::string& text) const;

private:
    std::string pattern_;
    TimeZone zone_;
    std::string locale_;
    DateFormatterStyle dateStyle_ = DateFormatterStyle::none;
    DateFormatterStyle timeStyle_ = DateFormatterStyle::none;
    bool styled_ = false;
    void applyStyles();
};

} // namespace platform
