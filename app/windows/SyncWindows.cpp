#include "app/windows/SyncWindows.h"

#include "core/SyncManager.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Time.h"

namespace derazidiro {

namespace {
bool usesMonthWindows(FitbitTimeSeriesType type) {
    switch (type) {
    case TIME_SERIES_ACTIVITY_CALORIES_ACTIVE:
    case TIME_SERIES_ACTIVITY_HEART:
    case TIME_SERIES_SLEEP_TIME_IN_BED:
    case TIME_SERIES_SLEEP_MINUTES_ASLEEP:
    case TIME_SERIES_BODY_FAT:
    case TIME_SERIES_BODY_WEIGHT: return true;
    default: return false;
    }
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
