/*
 * Tests TimeZone, Calendar and DateFormatter against instants computed separately by the utc
 * helper. Most cases sit on daylight-saving changes, where a wall time is skipped or repeated.
 * Calendar cases cover splitting an instant into components, turning components back into one or
 * every matching instant, adding units, start of day, and counting days or years. Formatter cases
 * cover strict whole-text parsing, fractional seconds, the zone fixed at construction, locale
 * independence and concurrent const use. EnvGuard restores any environment variable a test
 * changes.
 */
#include "platform/foundation/Time.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using platform::Calendar;
using platform::Date;
using platform::DateComponents;
using platform::DateFormatter;
using platform::TimeZone;

namespace {

// Sets (or unsets) an environment variable for one scope and restores it afterwards.
class EnvGuard {
public:
    // old_ is filled only if the variable was set; a null value means the variable is unset for
    // the scope.
    EnvGuard(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    // Restores the exact prior state: the old value is set back, or the variable is unset if it
    // did not exist before.
    ~EnvGuard() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    // Not copyable, since two guards restoring one variable would each write it on destruction.
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    // Empty when the variable did not exist, which is distinct from existing with an empty value.
    std::optional<std::string> old_;
};

// Civil date to seconds since the epoch in UTC, computed without ICU.
Date utc(int y, int m, int d, int hh = 0, int mm = 0, double ss = 0) {
    // January and February count as months 13 and 14 of the previous year, so the leap day falls
    // at the end of the counted year. The bool subtracts 1 when m <= 2.
    y -= m <= 2;
    // 400-year era; y - 399 makes the integer division round down for negative years.
    const long era = (y >= 0 ? y : y - 399) / 400;
    // Year within the era, 0 to 399.
    const long yoe = y - era * 400;
    // Day of the year counted from 1 March: (153 * mp + 2) / 5 gives the days before month mp,
    // where March is 0 and February is 11.
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    // 365 days a year plus one leap day every fourth year, minus one every hundredth; the 400-year
    // rule is carried by the era.
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Each era has 146097 days. Trace for 1 January 1970: y = 1969, era 4, yoe 369, doy 306, doe
    // 134685 + 92 - 3 + 306 = 135080. Then 4 * 146097 + 135080 = 719468, so subtracting 719468
    // puts that date at day 0.
    const long days = era * 146097 + doe - 719468;
    // Computed in double, so fractional seconds such as 30.25 are kept.
    return Date::fromTimeIntervalSince1970(days * 86400.0 + hh * 3600.0 + mm * 60.0 + ss);
}

// Dereferences the result of TimeZone::named, so the zone name must be one it knows.
Calendar in(const char* zone) { return Calendar(*TimeZone::named(zone)); }

// A wall time as date components, down to the second.
DateComponents wallTime(int y, int m, int d, int hh, int mm, int ss = 0) {
    // Fields not set here, such as nanosecond, keep the DateComponents defaults.
    DateComponents dc;
    dc.year = y;
    dc.month = m;
    dc.day = d;
    dc.hour = hh;
    dc.minute = mm;
    dc.second = ss;
    return dc;
}

constexpr double kHour = 3600;

} // namespace

// ---- TimeZone -----------------------------------------------------------------------

TEST(TimeZoneTest, CurrentReadsTZAtEveryCall) {
    // With TZ unset, current() falls back to the system zone. Its identifier must itself be
    // accepted by named(), and it becomes the expected answer for an empty TZ.
    std::string systemZone;
    {
        EnvGuard tz("TZ", nullptr);
        systemZone = TimeZone::current().identifier();
        EXPECT_TRUE(TimeZone::named(systemZone).has_value()) << systemZone;
    }
    struct Case {
        const char* tz;
        std::string expected;
    } cases[] = {
        {"Europe/Paris", "Europe/Paris"},
        {":Europe/Paris", "Europe/Paris"},
        {"America/Sao_Paulo", "America/Sao_Paulo"},
        {"/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
        {"Nowhere/Atlantis", "UTC"},
        {"", systemZone},
    };
    // Each row sets TZ and checks both TimeZone::current and Calendar::current, so neither may
    // keep the zone between calls. A leading colon is stripped, a zoneinfo file path yields the
    // name after zoneinfo/, an unknown name gives UTC, and an empty value acts like an unset one.
    for (const auto& c : cases) {
        EnvGuard tz("TZ", c.tz);
        EXPECT_EQ(TimeZone::current().identifier(), c.expected) << "TZ=" << c.tz;
        EXPECT_EQ(Calendar::current().timeZone().identifier(), c.expected) << "TZ=" << c.tz;
    }
}

// named returns nothing for an unknown or an empty name. Paris is one hour ahead in January and
// two in July. The Sao Paulo pair is one second apart and straddles its 2018 change from -3 h to
// -2 h.
TEST(TimeZoneTest, NamedAndOffsets) {
    EXPECT_FALSE(TimeZone::named("Nowhere/Atlantis"));
    EXPECT_FALSE(TimeZone::named(""));
    EXPECT_EQ(TimeZone::utc().secondsFromGMT(utc(2024, 7, 1)), 0);
    const auto paris = *TimeZone::named("Europe/Paris");
    EXPECT_EQ(paris.secondsFromGMT(utc(2024, 1, 15)), 3600);
    EXPECT_EQ(paris.secondsFromGMT(utc(2024, 7, 15)), 7200);
    const auto saoPaulo = *TimeZone::named("America/Sao_Paulo");
    EXPECT_EQ(saoPaulo.secondsFromGMT(utc(2018, 11, 4, 2, 59, 59)), -3 * 3600);
    EXPECT_EQ(saoPaulo.secondsFromGMT(utc(2018, 11, 4, 3)), -2 * 3600);
}

// ---- Calendar -----------------------------------------------------------------------

TEST(CalendarTest, ComponentsOfAnInstant) {
    // 04:10:30.25 UTC is 23:10:30.25 the previous evening at New York's winter offset of -5 h. The
    // quarter second comes back as 250,000,000 nanoseconds, and weekday counts Sunday as 1.
    const auto c = in("America/New_York").components(utc(2024, 3, 5, 4, 10, 30.25));
    EXPECT_EQ(c.year, 2024);
    EXPECT_EQ(c.month, 3);
    EXPECT_EQ(c.day, 4); // still the evening before in New York
    EXPECT_EQ(c.hour, 23);
    EXPECT_EQ(c.minute, 10);
    EXPECT_EQ(c.second, 30);
    EXPECT_EQ(c.nanosecond, 250'000'000);
    EXPECT_EQ(c.weekday, 2); // Monday
}

// Rows are Berlin wall times. A time inside the spring gap moves forward by the gap: 02:30 becomes
// 03:30 CEST, which is 01:30 UTC. A time in the repeated autumn hour takes its first pass, 02:30
// CEST, which is 00:30 UTC. Out-of-range fields give nullopt instead of rolling over into the next
// unit: 29 February in a non-leap year, month 13 or 0, day 32, hour 24, and minute or second 60.
TEST(CalendarTest, DateFromComponentsRefusesInvalidDates) {
    struct Case {
        int y, m, d, hh, mm, ss;
        std::optional<Date> expected;
    } cases[] = {
        {2024, 2, 29, 12, 0, 0, utc(2024, 2, 29, 11)}, // Berlin is UTC+1 in winter
        {2024, 3, 31, 2, 30, 0, utc(2024, 3, 31, 1, 30)}, // inside the gap: moves forward to 03:30
        {2024, 10, 27, 2, 30, 0, utc(2024, 10, 27, 0, 30)}, // repeated: the first 02:30
        {2023, 2, 29, 0, 0, 0, std::nullopt},
        {2024, 13, 1, 0, 0, 0, std::nullopt},
        {2024, 0, 1, 0, 0, 0, std::nullopt},
        {2024, 1, 32, 0, 0, 0, std::nullopt},
        {2024, 1, 1, 24, 0, 0, std::nullopt},
        {2024, 1, 1, 0, 60, 0, std::nullopt},
        {2024, 1, 1, 0, 0, 60, std::nullopt},
    };
    const auto berlin = in("Europe/Berlin");
    for (const auto& c : cases) {
        EXPECT_EQ(berlin.dateFromComponents(wallTime(c.y, c.m, c.d, c.hh, c.mm, c.ss)), c.expected) << c.y << "-" << c.m << "-" << c.d << " " << c.hh
                                                             << ":" << c.mm << ":" << c.ss;
    }
    // Only year and nanosecond are set, so the rest defaults to the start of the year. A value of
    // 1e9 nanoseconds is a whole second and is refused. Half a second gives Berlin's midnight,
    // 23:00 UTC on 31 December, plus 0.5 s.
    DateComponents withNanos;
    withNanos.year = 2024;
    withNanos.nanosecond = 1'000'000'000;
    EXPECT_FALSE(berlin.dateFromComponents(withNanos));
    withNanos.nanosecond = 500'000'000;
    EXPECT_EQ(berlin.dateFromComponents(withNanos), utc(2023, 12, 31, 23, 0, 0.5));
}

// A wall time the clock is put back over names two instants; one it skips names none.
TEST(CalendarTest, DatesFromComponentsNameEveryPassOfAWallTime) {
    // Expected lists are in ascending order. In Berlin's repeated hour, 02:30 occurs at 00:30 and
    // 01:30 UTC. 03:00, the time the clock is put back to, occurs once, and 01:59 comes before the
    // repeat. Lord Howe's half-hour change puts the two passes of 01:45 thirty minutes apart. A
    // skipped time and invalid components both give an empty list.
    struct Case {
        const char* zone;
        int y, m, d, hh, mm;
        std::vector<Date> expected;
    } cases[] = {
        {"Europe/Berlin", 2024, 10, 27, 2, 30, {utc(2024, 10, 27, 0, 30), utc(2024, 10, 27, 1, 30)}},
        {"Europe/Berlin", 2024, 10, 27, 2, 0, {utc(2024, 10, 27, 0), utc(2024, 10, 27, 1)}},
        {"Europe/Berlin", 2024, 10, 27, 3, 0, {utc(2024, 10, 27, 2)}}, // the change itself: once
        {"Europe/Berlin", 2024, 10, 27, 1, 59, {utc(2024, 10, 26, 23, 59)}},
        {"Europe/Berlin", 2024, 3, 31, 2, 30, {}}, // skipped
        {"Europe/Berlin", 2024, 3, 31, 3, 0, {utc(2024, 3, 31, 1)}},
        {"America/New_York", 2024, 11, 3, 1, 15, {utc(2024, 11, 3, 5, 15), utc(2024, 11, 3, 6, 15)}},
        {"America/New_York", 2024, 3, 10, 2, 15, {}},
        // Santiago put 7 April 2024's midnight back to 23:00 on the 6th.
        {"America/Santiago", 2024, 4, 6, 23, 5, {utc(2024, 4, 7, 2, 5), utc(2024, 4, 7, 3, 5)}},
        {"America/Santiago", 2024, 4, 7, 0, 0, {utc(2024, 4, 7, 4)}},
        // Lord Howe Island goes back by half an hour.
        {"Australia/Lord_Howe", 2024, 4, 7, 1, 45, {utc(2024, 4, 6, 14, 45), utc(2024, 4, 6, 15, 15)}},
        {"UTC", 2024, 10, 27, 2, 30, {utc(2024, 10, 27, 2, 30)}},
        {"Europe/Berlin", 2023, 2, 29, 0, 0, {}},
        {"Europe/Berlin", 2024, 13, 1, 0, 0, {}},
    };
    for (const auto& c : cases) {
        const DateComponents dc = wallTime(c.y, c.m, c.d, c.hh, c.mm);
        const auto got = in(c.zone).datesFromComponents(dc);
        EXPECT_EQ(got, c.expected) << c.zone << " " << c.y << "-" << c.m << "-" << c.d << " " << c.hh << ":" << c.mm;
        // The first pass is the one dateFromComponents gives.
        if (!c.expected.empty()) {
            EXPECT_EQ(in(c.zone).dateFromComponents(dc), c.expected.front()) << c.zone;
        }
    }
    // components() keeps the fractional second, so both passes carry .25 s. A nanosecond of -1
    // makes the components invalid, and the list comes back empty.
    DateComponents fine = in("Europe/Berlin").components(utc(2024, 10, 27, 1, 30, 15.25));
    EXPECT_EQ(in("Europe/Berlin").datesFromComponents(fine),
              (std::vector<Date>{utc(2024, 10, 27, 0, 30, 15.25), utc(2024, 10, 27, 1, 30, 15.25)}));
    fine.nanosecond = -1;
    EXPECT_TRUE(in("Europe/Berlin").datesFromComponents(fine).empty());
}

// Day arithmetic keeps the wall-clock time across daylight-saving changes.
TEST(CalendarTest, AddingDaysKeepsWallClockAcrossDaylightSaving) {
    // Adding days keeps the wall time, so the real length varies. 12:00 EST on 9 March plus one
    // day is 12:00 EDT on the 10th, 23 hours later; across the fall-back it is 25 hours. A missing
    // target, such as 02:30 on 10 March in New York, moves forward by the gap. In Sao Paulo, 00:00
    // on 3 November plus one day becomes 01:00 -02, 03:00 UTC.
    struct Case {
        const char* zone;
        Date start;
        int days;
        Date expected;
    } cases[] = {
        // New York springs forward on 2024-03-10 and falls back on 2024-11-03.
        {"America/New_York", utc(2024, 3, 9, 17), 1, utc(2024, 3, 10, 16)},    // 12:00 -> 12:00, 23 h
        {"America/New_York", utc(2024, 11, 2, 16), 1, utc(2024, 11, 3, 17)},   // 12:00 -> 12:00, 25 h
        {"America/New_York", utc(2024, 3, 14, 16), -7, utc(2024, 3, 7, 17)},   // back across the change
        {"America/New_York", utc(2024, 3, 9, 7, 30), 1, utc(2024, 3, 10, 7, 30)}, // 02:30 missing -> 03:30
        // Berlin springs forward on 2024-03-31 and falls back on 2024-10-27.
        {"Europe/Berlin", utc(2024, 3, 30, 11), 1, utc(2024, 3, 31, 10)},
        {"Europe/Berlin", utc(2024, 10, 26, 10), 1, utc(2024, 10, 27, 11)},
        {"Europe/Berlin", utc(2024, 11, 2, 11), -7, utc(2024, 10, 26, 10)},
        // Sao Paulo skipped midnight on 2018-11-04: 00:00 moves to 01:00.
        {"America/Sao_Paulo", utc(2018, 11, 3, 3), 1, utc(2018, 11, 4, 3)},
        {"America/Sao_Paulo", utc(2018, 11, 10, 14), -7, utc(2018, 11, 3, 15)},
    };
    for (const auto& c : cases) {
        // The message reports the difference in seconds, so a one-hour slip shows as 3600.
        const Date got = in(c.zone).dateByAddingDays(c.days, c.start);
        EXPECT_EQ(got, c.expected) << c.zone << " " << c.start.timeIntervalSince1970() << " + " << c.days
                                   << " days: off by " << got.timeIntervalSinceDate(c.expected) << " s";
    }
}

// Subtracting a year from 29 February gives 28 February, and adding a month to 31 January gives 29
// February in a leap year; the day is clamped instead of spilling into the next month.
TEST(CalendarTest, AddingComponents) {
    const auto ny = in("America/New_York");
    EXPECT_EQ(ny.dateByAddingYears(-1, utc(2024, 2, 29, 17)), utc(2023, 2, 28, 17)); // 29 Feb -> 28 Feb
    DateComponents month;
    month.month = 1;
    EXPECT_EQ(ny.dateByAdding(month, utc(2024, 1, 31, 17)), utc(2024, 2, 29, 17));
    // Hours are elapsed time: 01:00 EST + 2 h is 04:00 EDT.
    DateComponents hours;
    hours.hour = 2;
    EXPECT_EQ(ny.dateByAdding(hours, utc(2024, 3, 10, 6)), utc(2024, 3, 10, 8));
    // Sub-millisecond parts survive.
    const Date fine = utc(2024, 5, 1).dateByAddingTimeInterval(0.1234567);
    EXPECT_NEAR(ny.dateByAddingDays(1, fine).timeIntervalSinceDate(fine), 86400, 1e-6);
}

// startOfDay returns the first instant on the local date, which is not always midnight. On 4
// November 2018 Sao Paulo skipped 00:00, so the day starts at 01:00 -02, 03:00 UTC. 02:30 UTC on
// 17 February 2019 is 23:30 on the 16th in the repeated hour, so its day began at 00:00 -02, 02:00
// UTC. 22:59 UTC on 27 October is 23:59 CET in Berlin, and that day began at 00:00 CEST, 22:00 UTC
// the day before.
TEST(CalendarTest, StartOfDayIsTheFirstInstant) {
    struct Case {
        const char* zone;
        Date inDay;
        Date expected;
    } cases[] = {
        {"America/Sao_Paulo", utc(2018, 11, 4, 18), utc(2018, 11, 4, 3)}, // 01:00 -02, midnight skipped
        {"America/Sao_Paulo", utc(2018, 11, 3, 18), utc(2018, 11, 3, 3)},
        // Sao Paulo fell back at midnight on 2019-02-17: the 16th ran until the second 23:59.
        {"America/Sao_Paulo", utc(2019, 2, 17, 2, 30), utc(2019, 2, 16, 2)},
        {"America/New_York", utc(2024, 3, 10, 20), utc(2024, 3, 10, 5)},
        {"Europe/Berlin", utc(2024, 10, 27, 22, 59), utc(2024, 10, 26, 22)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(in(c.zone).startOfDay(c.inDay), c.expected) << c.zone << " " << c.inDay.timeIntervalSince1970();
    }
}

// daysBetween counts calendar dates, not 24-hour spans: 23:30 EST to 00:30 the next day is 1,
// while 00:00 to 23:59 on a 25-hour day is 0. The sign follows argument order. In Sao Paulo, 4
// November 2018 lasts 23 hours, from 03:00 UTC to 02:00 UTC on the 5th. So 02:59 UTC on the 4th is
// still 23:59 on the 3rd.
TEST(CalendarTest, DayCountsAcrossDaylightSaving) {
    const auto ny = in("America/New_York");
    EXPECT_EQ(ny.daysBetween(utc(2024, 3, 10, 4, 30), utc(2024, 3, 10, 5, 30)), 1); // 23:30 -> 00:30
    EXPECT_EQ(ny.daysBetween(utc(2024, 3, 9, 5), utc(2024, 3, 17, 3, 59)), 7);
    EXPECT_EQ(ny.daysBetween(utc(2024, 3, 17, 3, 59), utc(2024, 3, 9, 5)), -7);
    EXPECT_EQ(ny.daysBetween(utc(2024, 11, 3, 4), utc(2024, 11, 4, 4, 59)), 0); // a 25-hour day
    const auto saoPaulo = in("America/Sao_Paulo");
    EXPECT_EQ(saoPaulo.daysBetween(utc(2018, 11, 3, 15), utc(2018, 11, 5, 3, 30)), 2);
    EXPECT_TRUE(saoPaulo.isSameDay(utc(2018, 11, 4, 3), utc(2018, 11, 5, 1, 59)));
    EXPECT_FALSE(saoPaulo.isSameDay(utc(2018, 11, 4, 2, 59), utc(2018, 11, 4, 3)));

    // Elapsed days go by the wall clock: 12:00 to 12:00 is one day even when it lasts 23 h.
    EXPECT_EQ(ny.elapsedDays(utc(2024, 3, 9, 17), utc(2024, 3, 10, 16)), 1);
    // One minute short of the same wall time is not yet a day, and reversed arguments give a
    // negative count. Years work the same way: from 00:00 EDT on 15 June 1990 to one minute before
    // 00:00 EDT on 15 June 2024 is 33, and at 00:00 itself it is 34.
    EXPECT_EQ(ny.elapsedDays(utc(2024, 3, 9, 17), utc(2024, 3, 10, 15, 59)), 0);
    EXPECT_EQ(ny.elapsedDays(utc(2024, 3, 10, 16), utc(2024, 3, 9, 17)), -1);
    EXPECT_EQ(ny.elapsedYears(utc(1990, 6, 15, 4), utc(2024, 6, 15, 3, 59)), 33);
    EXPECT_EQ(ny.elapsedYears(utc(1990, 6, 15, 4), utc(2024, 6, 15, 4)), 34);
}

// ---- DateFormatter ------------------------------------------------------------------

TEST(DateFormatterTest, ParsesWholeTextNonLeniently) {
    const char* day = "yyyy-MM-dd";
    const char* fitbit = "yyyy-MM-dd'T'HH:mm:ss.SSS";
    // Parsing must consume the whole text and match the pattern exactly. Extra characters, missing
    // zero padding, stray spaces, impossible dates and hour 24 all fail. A date-only pattern
    // resolves to the first instant of the day, so Sao Paulo's skipped midnight gives 01:00 -02.
    // Without an offset in the pattern, the formatter's zone and Calendar's gap and repeat rules
    // apply. With ZZZ or ZZZZZ, the offset in the text overrides the zone, and an offset in the
    // text where the pattern has none fails.
    struct Case {
        const char* zone;
        const char* pattern;
        const char* text;
        std::optional<Date> expected;
    } cases[] = {
        {"America/New_York", day, "2024-03-05", utc(2024, 3, 5, 5)},
        {"America/Sao_Paulo", day, "2018-11-04", utc(2018, 11, 4, 3)}, // midnight skipped: 01:00
        {"America/Sao_Paulo", day, "2019-02-16", utc(2019, 2, 16, 2)},
        {"America/New_York", day, "2020-02-30", std::nullopt},
        {"America/New_York", day, "2024-13-01", std::nullopt},
        {"America/New_York", day, "2024/03/05", std::nullopt},
        {"America/New_York", day, "2024-03-05x", std::nullopt},
        {"America/New_York", day, "2024-03-05T00:00", std::nullopt},
        {"America/New_York", day, " 2024-03-05", std::nullopt},
        {"America/New_York", day, "2024- 03-05", std::nullopt},
        {"America/New_York", day, "2024-3-5", std::nullopt},
        {"America/New_York", day, "", std::nullopt},
        {"Europe/Berlin", fitbit, "2024-03-05T23:10:30.000", utc(2024, 3, 5, 22, 10, 30)},
        {"Europe/Berlin", fitbit, "2024-03-05T23:10:30.250", utc(2024, 3, 5, 22, 10, 30.25)},
        {"Europe/Berlin", fitbit, "2024-03-05T23:10:30.000+01:00", std::nullopt},
        {"Europe/Berlin", fitbit, "2024-03-05T23:10:30", std::nullopt},
        {"Europe/Berlin", fitbit, "2024-03-05 23:10:30.000", std::nullopt},
        {"Europe/Berlin", fitbit, "2024-03-05T24:10:30.000", std::nullopt},
        {"Europe/Berlin", fitbit, "2024-02-30T10:00:00.000", std::nullopt},
        {"America/New_York", fitbit, "2024-03-10T02:30:00.000", utc(2024, 3, 10, 7, 30)}, // gap -> 03:30
        {"America/New_York", fitbit, "2024-11-03T01:30:00.000", utc(2024, 11, 3, 5, 30)}, // first 01:30
        {"Europe/Berlin", "yyyy-MM-dd'T'HHmmssZZZ", "2024-03-05T231030+0100", utc(2024, 3, 5, 22, 10, 30)},
        {"Europe/Berlin", "yyyy-MM-dd'T'HHmmssZZZ", "2024-03-05T231030.000+0100", std::nullopt},
        {"America/New_York", "yyyy-MM-dd'T'HH:mm:ss.SSSZZZZZ", "2024-03-05T23:10:30.500+01:00",
         utc(2024, 3, 5, 22, 10, 30.5)},
        {"Europe/Berlin", "yyyy-MM-dd HH:mm:ss", "2024-03-05 07:08:09", utc(2024, 3, 5, 6, 8, 9)},
        {"Europe/Berlin", "yyyy-MM-dd HH:mm:ss", "2024-03-05 07:08:09 ", std::nullopt},
        {"Europe/Berlin", "yyyy-MM-dd HH:mm:ss", "2024-03-05  07:08:09", std::nullopt},
    };
    for (const auto& c : cases) {
        DateFormatter f(c.pattern);
        f.setTimeZone(*TimeZone::named(c.zone));
        const auto got = f.dateFromString(c.text);
        EXPECT_EQ(got, c.expected) << c.zone << " '" << c.pattern << "' '" << c.text << "' -> "
                                   << (got ? std::to_string(got->timeIntervalSince1970()) : "none");
    }
}

// Formatting truncates to milliseconds instead of rounding, so .9999 prints as .999. The loop
// walks the first 02:59 of Berlin's repeated hour, 00:59 UTC, in 37 ms steps. Parsing each text
// must return that first pass, not the one an hour later.
TEST(DateFormatterTest, FractionalSecondsRoundTrip) {
    DateFormatter f("yyyy-MM-dd'T'HH:mm:ss.SSS");
    f.setTimeZone(*TimeZone::named("Europe/Berlin"));
    EXPECT_EQ(f.stringFromDate(utc(2024, 3, 5, 22, 10, 30.999)), "2024-03-05T23:10:30.999");
    EXPECT_EQ(f.stringFromDate(utc(2024, 3, 5, 22, 10, 30.9999)), "2024-03-05T23:10:30.999"); // truncated
    for (int ms = 0; ms < 1000; ms += 37) {
        const Date d = utc(2024, 10, 27, 0, 59, 59 + ms / 1000.0); // the first 02:59 of a repeated hour
        const std::string text = f.stringFromDate(d);
        EXPECT_EQ(f.dateFromString(text), d) << text;
        EXPECT_EQ(f.stringFromDate(*f.dateFromString(text)), text);
    }
}

// The zone is taken from TZ when the formatter is built. Changing TZ afterwards leaves f on
// Berlin, where 12:00 UTC is 13:00, while a formatter built after the change uses New York, 07:00.
// Copies are independent: the copy's new pattern leaves f alone until assignment carries it over.
TEST(DateFormatterTest, ZoneIsFixedAtConstruction) {
    EnvGuard tz("TZ", "Europe/Berlin");
    DateFormatter f("yyyy-MM-dd HH:mm");
    ::setenv("TZ", "America/New_York", 1);
    EXPECT_EQ(f.timeZone().identifier(), "Europe/Berlin");
    EXPECT_EQ(f.stringFromDate(utc(2024, 3, 5, 12)), "2024-03-05 13:00");
    EXPECT_EQ(DateFormatter("yyyy-MM-dd HH:mm").stringFromDate(utc(2024, 3, 5, 12)), "2024-03-05 07:00");

    DateFormatter copy = f;
    copy.setDateFormat("HH");
    EXPECT_EQ(copy.stringFromDate(utc(2024, 3, 5, 12)), "13");
    EXPECT_EQ(f.stringFromDate(utc(2024, 3, 5, 12)), "2024-03-05 13:00");
    f = copy;
    EXPECT_EQ(f.stringFromDate(utc(2024, 3, 5, 12)), "13");
}

// LANG and the process-wide ICU default are set to Arabic (Egypt), and explicit locales include
// ones whose conventions use other digits or calendars. Each formatter must still write and read
// ASCII digits and Gregorian years. An empty string leaves the locale unset, and the previous ICU
// default is restored at the end.
TEST(DateFormatterTest, AsciiDigitsAndGregorianWhateverTheLocale) {
    EnvGuard lang("LANG", "ar_EG.UTF-8");
    const icu::Locale previous = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("ar_EG"), status);
    const Date d = utc(2024, 3, 5, 12);
    for (const char* locale : {"", "en_US_POSIX", "ar_EG", "th_TH", "fa-IR"}) {
        DateFormatter f("yyyy-MM-dd");
        f.setTimeZone(TimeZone::utc());
        if (*locale) f.setLocale(locale);
        EXPECT_EQ(f.stringFromDate(d), "2024-03-05") << locale;
        EXPECT_EQ(f.dateFromString("2024-03-05"), utc(2024, 3, 5)) << locale;
    }
    icu::Locale::setDefault(previous, status);
}

// With no pattern, formatting gives an empty string and parsing gives nothing.
TEST(DateFormatterTest, EmptyOrBrokenPattern) {
    EXPECT_EQ(DateFormatter().stringFromDate(utc(2024, 1, 1)), "");
    EXPECT_FALSE(DateFormatter().dateFromString("2024-01-01"));
}

// Eight threads share one const formatter and one Calendar. Each round-trips a date through text,
// checks that startOfDay falls on the same day, and checks that seven days back from it is
// earlier. Every mismatch adds to failures, which must stay zero.
TEST(DateFormatterTest, ConstUseFromManyThreads) {
    DateFormatter f("yyyy-MM-dd'T'HH:mm:ss.SSS");
    f.setTimeZone(*TimeZone::named("America/Sao_Paulo"));
    const DateFormatter& shared = f;
    const Calendar calendar = in("America/Sao_Paulo");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Days 1 to 6 of November 2018 in Sao Paulo include the skipped midnight of the
                // 4th. The .125 s fraction is exact in binary, so the millisecond round trip
                // returns an equal Date.
                const Date d = utc(2018, 11, 1 + (i % 6), t, i % 60, (i * 7) % 60 + 0.125);
                const auto back = shared.dateFromString(shared.stringFromDate(d));
                if (back != d) ++failures;
                const Date start = calendar.startOfDay(d);
                if (calendar.daysBetween(start, d) != 0 || calendar.dateByAddingDays(-7, start) >= start) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}
