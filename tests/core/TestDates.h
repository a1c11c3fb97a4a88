// Instants the core suites build from calendar fields.
#pragma once

#include "platform/foundation/Time.h"

namespace derazidiro::testdates {

// That wall-clock time of a day in the device's current time zone (noon unless given).
inline platform::Date local(int y, int m, int d, int hour = 12, int minute = 0, int second = 0) {
    platform::DateComponents c;
    c.year = y, c.month = m, c.day = d, c.hour = hour, c.minute = minute, c.second = second;
    return *platform::Calendar::current().dateFromComponents(c);
}

// That time of a day in UTC (midnight unless given).
inline platform::Date utc(int y, int m, int d, int hour = 0, int minute = 0, int second = 0) {
    platform::DateComponents c;
    c.year = y, c.month = m, c.day = d, c.hour = hour, c.minute = minute, c.second = second;
    return *platform::Calendar(platform::TimeZone::utc()).dateFromComponents(c);
}

} // namespace derazidiro::testdates
