#pragma once
// Fitbit Web API records: the date rule every date field goes through, the profile, the daily
// time series, the heart-rate series and the weight and fat logs. Records are plain data
// shared by reference (std::shared_ptr); each property `foo` reads as foo() and is written
// with setFoo(v). Decode a response with decodeFitbitRecord<T>(body).
#include "platform/foundation/Time.h"
#include "platform/json/Mapper.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace derazidiro {

namespace records {
using Text = std::optional<std::string>;
using Number = std::optional<platform::json::Number>;
using Date = std::optional<platform::Date>;
using Dictionary = std::optional<platform::Dictionary>;
template <class R> using List = std::vector<std::shared_ptr<R>>;
template <class R> using OptionalList = std::optional<std::vector<std::shared_ptr<R>>>;
template <class R> using Descriptor = platform::json::RecordDescriptor<R>;
} // namespace records

// The one rule by which Fitbit date texts become dates, in this order:
// 1. a text of exactly 10 characters is a day "yyyy-MM-dd": the first instant of that local
//    day, or nothing; no other format is tried;
// 2. "yyyy-MM-dd'T'HH:mm:ss.SSS", local wall-clock time;
// 3. with every ':' removed, "yyyy-MM-dd'T'HHmmssZZZ" (whole seconds and an offset), or nothing.
// Local means the device's time zone at the moment of the call.
class FitbitDateHook {
public:
    static std::optional<platform::Date> dateFromString(const std::string& text);

    // The shared formatters of steps 2 and 3, each built once per process. The hook serialises
    // its own use of them and moves step 2's time zone along with the device's.
    static const platform::DateFormatter& fitbitDateTimeFormatter();
    static const platform::DateFormatter& importDateFormatter();
};

// Mapper options carrying the Fitbit date rule.
const platform::json::DecodeOptions& fitbitDecodeOptions();

// Decodes a Fitbit record from the body (UTF-8 JSON, bytes or text): the record and no
// error, or no record and the mapper's error.
template <platform::json::Record T> platform::json::DecodeResult<T> decodeFitbitRecord(std::string_view utf8) {
    return platform::json::decode<T>(utf8, fitbitDecodeOptions());
}
template <platform::json::Record T> platform::json::DecodeResult<T> decodeFitbitRecord(const platform::Data& bytes) {
    return platform::json::decode<T>(bytes, fitbitDecodeOptions());
}
template <platform::json::Record T> platform::json::DecodeResult<T> decodeFitbitRecord(const std::string& utf8) {
    return platform::json::decode<T>(std::string_view(utf8), fitbitDecodeOptions());
}
template <platform::json::Record T> platform::json::DecodeResult<T> decodeFitbitRecord(const char* utf8) {
    return platform::json::decode<T>(std::string_view(utf8), fitbitDecodeOptions());
}

// Makes sure every Fitbit record class is known to platform::json::ClassRegistry (classes
// otherwise register when first decoded).
void registerFitbitRecordClasses();

// ---- Profile ----

class FitbitUser {
    PLATFORM_JSON_PROPERTY(records::Text, aboutMe, setAboutMe)
    PLATFORM_JSON_PROPERTY(records::Text, avatar, setAvatar)
    PLATFORM_JSON_PROPERTY(records::Text, avatar150, setAvatar150)
    PLATFORM_JSON_PROPERTY(records::Text, city, setCity)
    PLATFORM_JSON_PROPERTY(records::Text, country, setCountry)
    PLATFORM_JSON_PROPERTY(records::Text, dateOfBirth, setDateOfBirth)
    PLATFORM_JSON_PROPERTY(records::Text, displayName, setDisplayName)
    PLATFORM_JSON_PROPERTY(records::Text, distanceUnit, setDistanceUnit)
    PLATFORM_JSON_PROPERTY(records::Text, encodedId, setEncodedId)
    PLATFORM_JSON_PROPERTY(records::Text, foodsLocale, setFoodsLocale)
    PLATFORM_JSON_PROPERTY(records::Text, fullName, setFullName)
    PLATFORM_JSON_PROPERTY(records::Text, gender, setGender)
    PLATFORM_JSON_PROPERTY(records::Text, glucoseUnit, setGlucoseUnit)
    PLATFORM_JSON_PROPERTY(records::Text, height, setHeight)
    PLATFORM_JSON_PROPERTY(records::Text, heightUnit, setHeightUnit)
    PLATFORM_JSON_PROPERTY(records::Text, locale, setLocale)
    PLATFORM_JSON_PROPERTY(records::Date, memberSince, setMemberSince)
    PLATFORM_JSON_PROPERTY(records::Text, nickname, setNickname)
    PLATFORM_JSON_PROPERTY(records::Text, offsetFromUTCMillis, setOffsetFromUTCMillis)
    PLATFORM_JSON_PROPERTY(records::Text, startDayOfWeek, setStartDayOfWeek)
    PLATFORM_JSON_PROPERTY(records::Text, state, setState)
    PLATFORM_JSON_PROPERTY(records::Text, strideLengthRunning, setStrideLengthRunning)
    PLATFORM_JSON_PROPERTY(records::Text, strideLengthWalking, setStrideLengthWalking)
    PLATFORM_JSON_PROPERTY(records::Text, timezone, setTimezone)
    PLATFORM_JSON_PROPERTY(records::Text, waterUnit, setWaterUnit)
    PLATFORM_JSON_PROPERTY(records::Text, weight, setWeight)
    PLATFORM_JSON_PROPERTY(records::Text, weightUnit, setWeightUnit)
public:
    static const records::Descriptor<FitbitUser>& descriptor();
};

class FitbitApiGetUserProfileResponse {
    PLATFORM_JSON_PROPERTY(std::shared_ptr<FitbitUser>, user, setUser)
public:
    static const records::Descriptor<FitbitApiGetUserProfileResponse>& descriptor();
};

// ---- Daily time series ----

class FitbitDateValuePair {
    PLATFORM_JSON_PROPERTY(records::Date, dateTime, setDateTime)
    PLATFORM_JSON_PROPERTY(records::Text, value, setValue)
public:
    static const records::Descriptor<FitbitDateValuePair>& descriptor();
};

// The series arrives under the resource's series key, which the client rewrites to "values".
class FitbitApiGetTimeSeriesResponse {
    PLATFORM_JSON_PROPERTY(records::List<FitbitDateValuePair>, values, setValues)
public:
    static const records::Descriptor<FitbitApiGetTimeSeriesResponse>& descriptor();
};

// ---- Heart rate ----

// Also used by the activity records.
class FitbitHeartRateZone {
    PLATFORM_JSON_PROPERTY(records::Text, caloriesOut, setCaloriesOut)
    PLATFORM_JSON_PROPERTY(records::Text, max, setMax)
    PLATFORM_JSON_PROPERTY(records::Text, min, setMin)
    PLATFORM_JSON_PROPERTY(records::Text, minutes, setMinutes)
    PLATFORM_JSON_PROPERTY(records::Text, name, setName)
public:
    static const records::Descriptor<FitbitHeartRateZone>& descriptor();
};

// The resting heart rate here and the numbers of the weight and fat logs below are kept as the
// Web API writes them (a JSON number as its decimal text): the engine reads them whole, so that
// a text that is no number ("NaN", "abc") is told apart from a missing value and refused, not
// read as 0.
class FitbitHeartRateValue {
    PLATFORM_JSON_PROPERTY(records::List<FitbitHeartRateZone>, customHeartRateZones, setCustomHeartRateZones)
    PLATFORM_JSON_PROPERTY(records::List<FitbitHeartRateZone>, heartRateZones, setHeartRateZones)
    PLATFORM_JSON_PROPERTY(records::Text, restingHeartRate, setRestingHeartRate)
public:
    static const records::Descriptor<FitbitHeartRateValue>& descriptor();
};

class FitbitHeartRateDateValuePair {
    PLATFORM_JSON_PROPERTY(records::Date, dateTime, setDateTime)
    PLATFORM_JSON_PROPERTY(std::shared_ptr<FitbitHeartRateValue>, value, setValue)
public:
    static const records::Descriptor<FitbitHeartRateDateValuePair>& descriptor();
};

// The series arrives under "activities-heart", which the client rewrites to "values".
class FitbitApiGetHeartRateTimeSeriesResponse {
    PLATFORM_JSON_PROPERTY(records::List<FitbitHeartRateDateValuePair>, values, setValues)
public:
    static const records::Descriptor<FitbitApiGetHeartRateTimeSeriesResponse>& descriptor();
};

// ---- Body logs ----

class FitbitWeightLog {
    PLATFORM_JSON_PROPERTY(records::Text, bmi, setBmi)
    PLATFORM_JSON_PROPERTY(records::Date, date, setDate)
    PLATFORM_JSON_PROPERTY(records::Number, logId, setLogId)
    PLATFORM_JSON_PROPERTY(records::Text, time, setTime) // "HH:mm:ss" of the day
    PLATFORM_JSON_PROPERTY(records::Text, weight, setWeight)
    PLATFORM_JSON_PROPERTY(records::Text, source, setSource)
public:
    static const records::Descriptor<FitbitWeightLog>& descriptor();
};

class FitbitApiGetWeightLogResponse {
    PLATFORM_JSON_PROPERTY(records::List<FitbitWeightLog>, weight, setWeight)
public:
    static const records::Descriptor<FitbitApiGetWeightLogResponse>& descriptor();
};

class FitbitFatLog {
    PLATFORM_JSON_PROPERTY(records::Text, fat, setFat)
    PLATFORM_JSON_PROPERTY(records::Date, date, setDate)
    PLATFORM_JSON_PROPERTY(records::Number, logId, setLogId)
    PLATFORM_JSON_PROPERTY(records::Text, time, setTime)
    PLATFORM_JSON_PROPERTY(records::Text, source, setSource)
public:
    static const records::Descriptor<FitbitFatLog>& descriptor();
};

class FitbitApiGetFatLogResponse {
    PLATFORM_JSON_PROPERTY(records::List<FitbitFatLog>, fat, setFat)
public:
    static const records::Descriptor<FitbitApiGetFatLogResponse>& descriptor();
};

// ---- Time-series meta ----

// Where a kind of daily series lives in the Web API: its resource path (may hold inner "/")
// and the key its series comes back under (the path with every "/" as "-"). Both are empty
// for a kind without a resource.
class FitbitApiTimeSeriesMeta {
    PLATFORM_JSON_PROPERTY(std::string, resourcePath, setResourcePath)
    PLATFORM_JSON_PROPERTY(std::string, jsonSeriesKey, setJsonSeriesKey)
public:
    FitbitApiTimeSeriesMeta() = default;
    FitbitApiTimeSeriesMeta(std::string resourcePath, std::string jsonSeriesKey)
        : resourcePath_(std::move(resourcePath)), jsonSeriesKey_(std::move(jsonSeriesKey)) {}
};

} // namespace derazidiro
