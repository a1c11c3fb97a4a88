#include "core/FitbitRecords.h"

#include "core/FitbitActivityRecords.h"
#include "core/FitbitSleepRecords.h"

#include <mutex>

namespace derazidiro {
namespace {

// Length as the platform's strings count it (UTF-16 units), so that "exactly 10 characters"
// means the same for any text.
std::size_t utf16Length(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) == 0x80) continue; // continuation byte
        n += (c >= 0xF0) ? 2 : 1;          // four-byte sequences need a surrogate pair
    }
    return n;
}

std::mutex& sharedFormattersMutex() {
    static std::mutex m;
    return m;
}

platform::DateFormatter& dateTimeFormatter() {
    static platform::DateFormatter f = [] {
        platform::DateFormatter d("yyyy-MM-dd'T'HH:mm:ss.SSS");
        d.setLocale("en_US_POSIX");
        d.setTimeZone(platform::TimeZone::current());
        return d;
    }();
    return f;
}

platform::DateFormatter& offsetFormatter() {
    static platform::DateFormatter f = [] {
        platform::DateFormatter d("yyyy-MM-dd'T'HHmmssZZZ");
        d.setLocale("en_US_POSIX");
        return d;
    }();
    return f;
}

} // namespace

std::optional<platform::Date> FitbitDateHook::dateFromString(const std::string& text) {
    if (utf16Length(text) == 10) {
        // A day: read in the device's zone as it is now. The locale stays POSIX (Gregorian,
        // ASCII digits) because Fitbit writes its days that way whatever the device uses.
        platform::DateFormatter day("yyyy-MM-dd");
        day.setTimeZone(platform::TimeZone::current());
        return day.dateFromString(text);
    }
    std::lock_guard lock(sharedFormattersMutex());
    auto& local = dateTimeFormatter();
    auto zone = platform::TimeZone::current();
    if (!(local.timeZone() == zone)) local.setTimeZone(zone);
    if (auto d = local.dateFromString(text)) return d;
    std::string stripped;
    stripped.reserve(text.size());
    for (char c : text)
        if (c != ':') stripped += c;
    return offsetFormatter().dateFromString(stripped);
}

const platform::DateFormatter& FitbitDateHook::fitbitDateTimeFormatter() { return dateTimeFormatter(); }
const platform::DateFormatter& FitbitDateHook::importDateFormatter() { return offsetFormatter(); }

const platform::json::DecodeOptions& fitbitDecodeOptions() {
    static const platform::json::DecodeOptions options = [] {
        platform::json::DecodeOptions o;
        o.dateHook = &FitbitDateHook::dateFromString;
        return o;
    }();
    return options;
}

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
        d.required("user", &FitbitApiGetUserProfileResponse::user_).registerClass();
        return d;
    }();
    return d;
}

const records::Descriptor<FitbitDateValuePair>& FitbitDateValuePair::descriptor() {
    static const auto d = [] {
        records::Descriptor<FitbitDateValuePair> d("FitbitDateValuePair");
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
        d.required("fat", &FitbitApiGetFatLogResponse::fat_).registerClass();
        return d;
    }();
    return d;
}

} // namespace derazidiro
