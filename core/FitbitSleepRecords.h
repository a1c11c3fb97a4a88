#pragma once
// Records of the sleep list (sleep resource version 1.2, with stages).
#include "core/FitbitRecords.h"

namespace derazidiro {

class FitbitApiSleepPagination {
    PLATFORM_JSON_PROPERTY(records::Text, beforeDate, setBeforeDate)
    PLATFORM_JSON_PROPERTY(records::Text, afterDate, setAfterDate)
    PLATFORM_JSON_PROPERTY(records::Number, limit, setLimit)
    PLATFORM_JSON_PROPERTY(records::Number, offset, setOffset)
    PLATFORM_JSON_PROPERTY(records::Text, next, setNext)
    PLATFORM_JSON_PROPERTY(records::Text, previous, setPrevious)
    PLATFORM_JSON_PROPERTY(records::Text, sort, setSort)
public:
    static const records::Descriptor<FitbitApiSleepPagination>& descriptor();
};

// One stretch of one level: "deep", "light", "rem", "wake" (stages) or "asleep", "restless",
// "awake" (classic), as the Web API writes it.
class FitbitSleepStageData {
    PLATFORM_JSON_PROPERTY(records::Text, level, setLevel)
    PLATFORM_JSON_PROPERTY(records::Date, dateTime, setDateTime)
    PLATFORM_JSON_PROPERTY(records::Number, seconds, setSeconds)
public:
    static const records::Descriptor<FitbitSleepStageData>& descriptor();
};

class FitbitSleepLevelsData {
    PLATFORM_JSON_PROPERTY(records::OptionalList<FitbitSleepStageData>, data, setData)
    PLATFORM_JSON_PROPERTY(records::OptionalList<FitbitSleepStageData>, shortData, setShortData)
    PLATFORM_JSON_PROPERTY(records::Dictionary, summary, setSummary)
public:
    static const records::Descriptor<FitbitSleepLevelsData>& descriptor();
};

class FitbitSleepLogV2 {
    PLATFORM_JSON_PROPERTY(records::Number, logId, setLogId)
    PLATFORM_JSON_PROPERTY(records::Text, dateOfSleep, setDateOfSleep)
    PLATFORM_JSON_PROPERTY(records::Date, startTime, setStartTime)
    PLATFORM_JSON_PROPERTY(records::Date, endTime, setEndTime)
    PLATFORM_JSON_PROPERTY(records::Number, duration, setDuration)
    PLATFORM_JSON_PROPERTY(records::Number, efficiency, setEfficiency)
    PLATFORM_JSON_PROPERTY(bool, isMainSleep, setIsMainSleep)
    PLATFORM_JSON_PROPERTY(records::Text, logType, setLogType)
    PLATFORM_JSON_PROPERTY(records::Text, type, setType) // "stages" or "classic"
    PLATFORM_JSON_PROPERTY(records::Number, minutesToFallAsleep, setMinutesToFallAsleep)
    PLATFORM_JSON_PROPERTY(records::Number, minutesAsleep, setMinutesAsleep)
    PLATFORM_JSON_PROPERTY(records::Number, minutesAwake, setMinutesAwake)
    PLATFORM_JSON_PROPERTY(records::Number, minutesAfterWakeup, setMinutesAfterWakeup)
    PLATFORM_JSON_PROPERTY(records::Number, timeInBed, setTimeInBed)
    PLATFORM_JSON_PROPERTY(records::Number, awakeCount, setAwakeCount)
    PLATFORM_JSON_PROPERTY(records::Number, awakeDuration, setAwakeDuration)
    PLATFORM_JSON_PROPERTY(records::Number, restlessCount, setRestlessCount)
    PLATFORM_JSON_PROPERTY(records::Number, restlessDuration, setRestlessDuration)
    PLATFORM_JSON_PROPERTY(std::shared_ptr<FitbitSleepLevelsData>, levels, setLevels)
public:
    static const records::Descriptor<FitbitSleepLogV2>& descriptor();

    // True exactly when `type` is "stages" (letter case counts) and the levels carry a main
    // timeline, even an empty one.
    bool hasStagesData() const;
    // The main timeline followed by the short one, each in its own order, overlaps kept;
    // empty when hasStagesData() is false.
    std::vector<std::shared_ptr<FitbitSleepStageData>> getSleepStageIntervals() const;
};

// Any object whose logs decode is an answer; one without "sleep" has no list of logs.
class FitbitApiGetSleepLogListResponse {
    PLATFORM_JSON_PROPERTY(records::OptionalList<FitbitSleepLogV2>, sleep, setSleep)
    PLATFORM_JSON_PROPERTY(std::shared_ptr<FitbitApiSleepPagination>, pagination, setPagination)
    PLATFORM_JSON_PROPERTY(records::Dictionary, meta, setMeta)
public:
    static const records::Descriptor<FitbitApiGetSleepLogListResponse>& descriptor();
};

} // namespace derazidiro
