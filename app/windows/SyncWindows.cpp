#include "app/windows/SyncWindows.h"

#include "core/SyncManager.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Time.h"

namespace derazidiro {

namespace {
// The kinds cut into 28-day windows. Each endpoint answers a limited range of days; a year's
// window is 366 days, or 367 over a 29 February, which only the 1095-day series take:
constexpr FitbitTimeSeriesType kMonthWindowKinds[] = {
    TIME_SERIES_ACTIVITY_CALORIES_ACTIVE, // the activity-calories series: 30 days
    TIME_SERIES_ACTIVITY_HEART,           // the heart-rate series: one year, never 367 days
    TIME_SERIES_SLEEP_TIME_IN_BED,        // the sleep list: one page of 100 nights a request
    TIME_SERIES_SLEEP_MINUTES_ASLEEP,
    TIME_SERIES_BODY_FAT,                 // the fat log: 30 days
    TIME_SERIES_BODY_WEIGHT,              // the weight log: 31 days
};

bool usesMonthWindows(FitbitTimeSeriesType type) {
    for (FitbitTimeSeriesType kind : kMonthWindowKinds)
        if (kind == type) return true;
    return false;
}
} // namespace

std::vector<SyncRequest> parseRequests(const std::vector<SyncRequest>& requests, const std::shared_ptr<FitbitUser>& user) {
    std::vector<SyncRequest> out;
    const platform::Calendar calendar = platform::Calendar::current();
    for (SyncRequest request : requests) {
        if (!request.startDate() && user && user->memberSince()) request.setStartDate(user->memberSince());
        // A profile or a caller may name a start long before the Web API existed: millions of
        // empty windows would follow.
        request.setStartDate(SyncManager::startWithinWebApi(request.startDate()));
        if (!request.startDate()) {
            out.push_back(request);
            continue;
        }
        platform::Date start = *request.startDate();
        if (calendar.elapsedDays(start, platform::Clock::now()) < 29) {
            out.push_back(request);
            continue;
        }
        while (start < platform::Clock::now()) {
            platform::Date end = usesMonthWindows(request.type()) ? calendar.dateByAddingDays(28, start)
                                                                   : calendar.dateByAddingYears(1, start);
            platform::Date now = platform::Clock::now();
            if (end > now) end = now;
            SyncRequest window;
            window.setType(request.type());
            window.setStartDate(start);
            window.setEndDate(end);
            out.push_back(window);
            start = calendar.dateByAddingDays(1, end);
        }
    }
    return out;
}

} // namespace derazidiro
