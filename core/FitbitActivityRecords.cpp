/*
 * Builds one field map for each activity-list record, pairing each JSON key with a member pointer.
 * Each descriptor() builds its map once, in a function-local static; the language makes that first
 * build run once even when threads race, and registerClass() runs inside it. A class is therefore
 * registered only once its descriptor() has been called. Only the response's two entries use
 * required(); every other entry uses optional().
 */
#include "core/FitbitActivityRecords.h"

namespace derazidiro {

const records::Descriptor<FitbitActivityPagination>& FitbitActivityPagination::descriptor() {
    // The lambda runs on the first call only; later calls return the same static descriptor.
    static const auto d = [] {
        using P = FitbitActivityPagination;
        records::Descriptor<P> d("FitbitActivityPagination");
        // Each key string is the member's name without the trailing underscore.
        d.optional("beforeDate", &P::beforeDate_)
            .optional("limit", &P::limit_)
            .optional("next", &P::next_)
            .optional("offset", &P::offset_)
            .optional("previous", &P::previous_)
            .optional("sort", &P::sort_)
            .registerClass();
        return d;
    }();
    // A reference to the static, which lives until the program ends.
    return d;
}

const records::Descriptor<FitbitActivityLevel>& FitbitActivityLevel::descriptor() {
    static const auto d = [] {
        records::Descriptor<FitbitActivityLevel> d("FitbitActivityLevel");
        d.optional("name", &FitbitActivityLevel::name_)
            .optional("minutes", &FitbitActivityLevel::minutes_)
            .registerClass();
        return d;
    }();
    return d;
}

const records::Descriptor<FitbitManualValuesSpecified>& FitbitManualValuesSpecified::descriptor() {
    static const auto d = [] {
        using M = FitbitManualValuesSpecified;
        records::Descriptor<M> d("FitbitManualValuesSpecified");
        d.optional("calories", &M::calories_)
            .optional("distance", &M::distance_)
            .optional("steps", &M::steps_)
            .registerClass();
        return d;
    }();
    return d;
}

const records::Descriptor<FitbitSource>& FitbitSource::descriptor() {
    static const auto d = [] {
        using S = FitbitSource;
        records::Descriptor<S> d("FitbitSource");
        d.optional("id", &S::id_)
            .optional("name", &S::name_)
            .optional("type", &S::type_)
            .optional("url", &S::url_)
            .registerClass();
        return d;
    }();
    return d;
}

const records::Descriptor<FitbitActivity>& FitbitActivity::descriptor() {
    static const auto d = [] {
        using A = FitbitActivity;
        records::Descriptor<A> d("FitbitActivity");
        // The keys are listed in alphabetical order; nested records and lists are mapped through
        // their member types.
        d.optional("activeDuration", &A::activeDuration_)
            .optional("activityLevel", &A::activityLevel_)
            .optional("activityName", &A::activityName_)
            .optional("activityTypeId", &A::activityTypeId_)
            .optional("averageHeartRate", &A::averageHeartRate_)
            .optional("calories", &A::calories_)
            .optional("caloriesLink", &A::caloriesLink_)
            .optional("distance", &A::distance_)
            .optional("distanceUnit", &A::distanceUnit_)
            .optional("duration", &A::duration_)
            .optional("heartRateLink", &A::heartRateLink_)
            .optional("heartRateZones", &A::heartRateZones_)
            .optional("lastModified", &A::lastModified_)
            .optional("logId", &A::logId_)
            .optional("logType", &A::logType_)
            .optional("manualValuesSpecified", &A::manualValuesSpecified_)
            .optional("source", &A::source_)
            .optional("speed", &A::speed_)
            .optional("startTime", &A::startTime_)
            .optional("steps", &A::steps_)
            .registerClass();
        return d;
    }();
    return d;
}

const records::Descriptor<FitbitApiGetActivitiesResponse>& FitbitApiGetActivitiesResponse::descriptor() {
    static const auto d = [] {
        using R = FitbitApiGetActivitiesResponse;
        records::Descriptor<R> d("FitbitApiGetActivitiesResponse");
        // Pagination and the activity list are the two entries this descriptor marks required.
        d.required("pagination", &R::pagination_)
            .required("activities", &R::activities_)
            .registerClass();
        return d;
    }();
    return d;
}

} // namespace derazidiro
