/*
 * Decodes the sleep list answer of the Web API and derives one log's stage timeline from it. Each
 * record type builds its key table once, on the first call of descriptor(), naming each JSON key
 * and the member it fills. A list answer holds logs and a pagination record, a log holds its
 * levels, and the levels hold the stage stretches that getSleepStageIntervals joins.
 */
#include "core/FitbitSleepRecords.h"

namespace derazidiro {

bool FitbitSleepLogV2::hasStagesData() const {
    // Each test guards the next one, so type_ and levels_ are checked before they are read. A
    // classic log, a log without a type, or a stages log without a data list gives false; an empty
    // data list gives true.
    return type_ && *type_ == "stages" && levels_ && levels_->data().has_value();
}

std::vector<std::shared_ptr<FitbitSleepStageData>> FitbitSleepLogV2::getSleepStageIntervals() const {
    if (!hasStagesData()) return {};
    // Copies the list of pointers only: the stage records are shared with the log, so a change
    // made through the result shows in the log too.
    std::vector<std::shared_ptr<FitbitSleepStageData>> intervals = *levels_->data();
    // Short stretches are appended after all the main ones, not merged by time: data [A, B] and
    // shortData [C] give [A, B, C] even when C falls between A and B.
    if (const auto& shortData = levels_->shortData())
        intervals.insert(intervals.end(), shortData->begin(), shortData->end());
    return intervals;
}

const records::Descriptor<FitbitApiSleepPagination>& FitbitApiSleepPagination::descriptor() {
    // The lambda runs once, on the first call, because it initializes a function-local static;
    // registerClass therefore runs once per type, and every later call returns the same table.
    static const auto d = [] {
        using P = FitbitApiSleepPagination;
        records::Descriptor<P> d("FitbitApiSleepPagination");
        d.optional("beforeDate", &P::beforeDate_)
            .optional("afterDate", &P::afterDate_)
            .optional("limit", &P::limit_)
            .optional("offset", &P::offset_)
            .optional("next", &P::next_)
            .optional("previous", &P::previous_)
            .optional("sort", &P::sort_)
            .registerClass();
        return d;
    }();
    return d;
}

const records::Descriptor<FitbitSleepStageData>& FitbitSleepStageData::descriptor() {
    static const auto d = [] {
        using S = FitbitSleepStageData;
        records::Descriptor<S> d("FitbitSleepStageData");
        d.optional("level", &S::level_)
            .optional("dateTime", &S::dateTime_)
            .optional("seconds", &S::seconds_)
            .registerClass();
        return d;
    }();
    return d;
}

const records::Descriptor<FitbitSleepLevelsData>& FitbitSleepLevelsData::descriptor() {
    static const auto d = [] {
        using L = FitbitSleepLevelsData;
        records::Descriptor<L> d("FitbitSleepLevelsData");
        d.optional("data", &L::data_)
            .optional("shortData", &L::shortData_)
            .optional("summary", &L::summary_)
            .registerClass();
        return d;
    }();
    return d;
}

const records::Descriptor<FitbitSleepLogV2>& FitbitSleepLogV2::descriptor() {
    static const auto d = [] {
        using S = FitbitSleepLogV2;
        records::Descriptor<S> d("FitbitSleepLogV2");
        // isMainSleep is the only key marked required in any table of this file; every other key
        // is optional.
        d.optional("logId", &S::logId_)
            .optional("dateOfSleep", &S::dateOfSleep_)
            .optional("startTime", &S::startTime_)
            .optional("endTime", &S::endTime_)
            .optional("duration", &S::duration_)
            .optional("efficiency", &S::efficiency_)
            .required("isMainSleep", &S::isMainSleep_)
            .optional("logType", &S::logType_)
            .optional("type", &S::type_)
            .optional("minutesToFallAsleep", &S::minutesToFallAsleep_)
            .optional("minutesAsleep", &S::minutesAsleep_)
            .optional("minutesAwake", &S::minutesAwake_)
            .optional("minutesAfterWakeup", &S::minutesAfterWakeup_)
            .optional("timeInBed", &S::timeInBed_)
            .optional("awakeCount", &S::awakeCount_)
            .optional("awakeDuration", &S::awakeDuration_)
            .optional("restlessCount", &S::restlessCount_)
            .optional("restlessDuration", &S::restlessDuration_)
            .optional("levels", &S::levels_)
            .registerClass();
        return d;
    }();
    return d;
}

const records::Descriptor<FitbitApiGetSleepLogListResponse>& FitbitApiGetSleepLogListResponse::descriptor() {
    static const auto d = [] {
        using R = FitbitApiGetSleepLogListResponse;
        records::Descriptor<R> d("FitbitApiGetSleepLogListResponse");
        d.optional("sleep", &R::sleep_)
            .optional("pagination", &R::pagination_)
            .optional("meta", &R::meta_)
            .registerClass();
        return d;
    }();
    return d;
}

} // namespace derazidiro
