#pragma once
// Records of the activity list (logged exercises), one page at a time.
#include "core/FitbitRecords.h"

namespace derazidiro {

// `next` is the absolute address of the next page, an empty text on the last page, and
// absent when the answer's pagination lacks it. The answer's "afterDate" is not kept.
class FitbitActivityPagination {
    PLATFORM_JSON_PROPERTY(records::Text, beforeDate, setBeforeDate)
    PLATFORM_JSON_PROPERTY(std::int64_t, limit, setLimit)
    PLATFORM_JSON_PROPERTY(records::Text, next, setNext)
    PLATFORM_JSON_PROPERTY(std::int64_t, offset, setOffset)
    PLATFORM_JSON_PROPERTY(records::Text, previous, setPrevious)
    PLATFORM_JSON_PROPERTY(records::Text, sort, setSort)
public:
    static const records::Descriptor<FitbitActivityPagination>& descriptor();
};

class FitbitActivityLevel {
    PLATFORM_JSON_PROPERTY(records::Text, name, setName)
    PLATFORM_JSON_PROPERTY(std::int64_t, minutes, setMinutes)
public:
    static const records::Descriptor<FitbitActivityLevel>& descriptor();
};

class FitbitManualValuesSpecified {
    PLATFORM_JSON_PROPERTY(bool, calories, setCalories)
    PLATFORM_JSON_PROPERTY(bool, distance, setDistance)
    PLATFORM_JSON_PROPERTY(bool, steps, setSteps)
public:
    static const records::Descriptor<FitbitManualValuesSpecified>& descriptor();
};

class FitbitSource {
    PLATFORM_JSON_PROPERTY(std::int64_t, id, setId) // a text id reads by its leading digits
    PLATFORM_JSON_PROPERTY(records::Text, name, setName)
    PLATFORM_JSON_PROPERTY(records::Text, type, setType)
    PLATFORM_JSON_PROPERTY(records::Text, url, setUrl)
public:
    static const records::Descriptor<FitbitSource>& descriptor();
};

class FitbitActivity {
    PLATFORM_JSON_PROPERTY(std::int64_t, activeDuration, setActiveDuration)
    PLATFORM_JSON_PROPERTY(records::OptionalList<FitbitActivityLevel>, activityLevel, setActivityLevel)
    PLATFORM_JSON_PROPERTY(records::Text, activityName, setActivityName)
    PLATFORM_JSON_PROPERTY(std::int64_t, activityTypeId, setActivityTypeId)
    PLATFORM_JSON_PROPERTY(std::int64_t, averageHeartRate, setAverageHeartRate)
    PLATFORM_JSON_PROPERTY(std::int64_t, calories, setCalories) // kilocalories
    PLATFORM_JSON_PROPERTY(records::Text, caloriesLink, setCaloriesLink)
    PLATFORM_JSON_PROPERTY(float, distance, setDistance) // in distanceUnit
    PLATFORM_JSON_PROPERTY(records::Text, distanceUnit, setDistanceUnit)
    PLATFORM_JSON_PROPERTY(std::int64_t, duration, setDuration) // milliseconds
    PLATFORM_JSON_PROPERTY(records::Text, heartRateLink, setHeartRateLink)
    PLATFORM_JSON_PROPERTY(records::OptionalList<FitbitHeartRateZone>, heartRateZones, setHeartRateZones)
    PLATFORM_JSON_PROPERTY(records::Text, lastModified, setLastModified)
    PLATFORM_JSON_PROPERTY(std::int64_t, logId, setLogId)
    PLATFORM_JSON_PROPERTY(records::Text, logType, setLogType) // "manual" when typed in
    PLATFORM_JSON_PROPERTY(std::shared_ptr<FitbitManualValuesSpecified>, manualValuesSpecified, setManualValuesSpecified)
    PLATFORM_JSON_PROPERTY(std::shared_ptr<FitbitSource>, source, setSource)
    PLATFORM_JSON_PROPERTY(float, speed, setSpeed)
    // With its offset from UTC ("2019-01-03T12:08:00.000-08:00"); kept as text.
    PLATFORM_JSON_PROPERTY(records::Text, startTime, setStartTime)
    PLATFORM_JSON_PROPERTY(std::int64_t, steps, setSteps)
public:
    static const records::Descriptor<FitbitActivity>& descriptor();
};

class FitbitApiGetActivitiesResponse {
    PLATFORM_JSON_PROPERTY(std::shared_ptr<FitbitActivityPagination>, pagination, setPagination)
    PLATFORM_JSON_PROPERTY(records::List<FitbitActivity>, activities, setActivities)
public:
    static const records::Descriptor<FitbitApiGetActivitiesResponse>& descriptor();
};

} // namespace derazidiro
