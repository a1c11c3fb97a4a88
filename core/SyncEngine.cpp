// sync(): the entry, the dispatch by kind, the shared steps and the daily-series paths.
#include "core/FitbitApiHelper.h"
#include "core/SyncEngineInternal.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/json/Number.h"

#include <cmath>

namespace derazidiro {

namespace syncengine {

platform::ErrorRef localError(long code, const std::string& text) {
    return platform::makeError(kSyncErrorDomain, code, text);
}

platform::ErrorRef noStartDate() {
    return localError(syncerror::kNoStartDate, "There is no date to start the sync from.");
}

platform::ErrorRef noAnswer() { return localError(syncerror::kNoResponse, "The Fitbit Web API gave no answer."); }

std::optional<double> numberOf(const std::string& text) {
    const auto number = platform::json::Number::fromDecimalText(text);
    if (!number) return std::nullopt;
    return number->doubleValue();
}

std::optional<platform::Date> startOrMemberSince(const SyncManager& manager, const SyncRequest& request) {
    if (request.startDate()) return SyncManager::startWithinWebApi(request.startDate());
    if (auto user = manager.fitbitUser()) return SyncManager::startWithinWebApi(user->memberSince());
    return std::nullopt;
}

namespace {
constexpr const char* kLogImpossibleValue = "Refusing %@ of %@ for the day of %@: no body or day can have it";
constexpr const char* kLogNotANumber = "Refusing %@ of \"%@\" for the day of %@: it is not a number";
constexpr const char* kLogUndated = "Refusing %@ of \"%@\": its day cannot be read";

// What a day (or a reading) of a kind can plausibly hold, in the unit it is written in. The
// bounds lie past the real extremes: a real day must never be refused, only values no body or
// day can have.
struct PlausibleRange {
    FitbitTimeSeriesType kind;
    double least;
    double most;
};
constexpr PlausibleRange kPlausibleRanges[] = {
    // Kilograms. Least: below the lightest newborns known to have survived (about 0.21 kg),
    // who weigh less still in their first days; an infant is weighed on a parent's scale, and
    // an adult with primordial dwarfism can weigh 5 kg or less. Most: the heaviest person ever
    // weighed was about 635 kg.
    {TIME_SERIES_BODY_WEIGHT, 0.1, 650},
    // Kilograms. Least: the least weight with the most body fat below leaves 0.02 kg (0.1 kg
    // at 80 %). Most: the heaviest weight.
    {TIME_SERIES_BODY_LEAN_MASS, 0.02, 650},
    // Least: a weigh-in is indexed with the account's height, which need not be the weighed
    // body's: the least weight over the tallest height on record (2.72 m) squared, about
    // 0.014. Most: above the highest index measured (about 205).
    {TIME_SERIES_BODY_BMI, 0.01, 250},
    // Percent. Least: every body holds essential fat, a few percent of it. Most: above the
    // highest share ever measured (about 70 %).
    {TIME_SERIES_BODY_FAT, 1, 80},
    // Least: one step; a part of one is none. Most: five steps a second, a sprinter's pace, for
    // every one of a day's 86 400 seconds (the 24-hour records on foot come to about 300 000).
    {TIME_SERIES_ACTIVITY_STEPS, 1, 5 * 86400},
    // Kilocalories. Least: one, the smallest whole number written. Most: ten times what anyone
    // burns or eats in a day.
    {TIME_SERIES_ACTIVITY_CALORIES_BMR, 1, 100000},
    {TIME_SERIES_ACTIVITY_CALORIES_ACTIVE, 1, 100000},
    {TIME_SERIES_FOODS_LOG_CALORIES_IN, 1, 100000},
    // Kilometres. Least: 10 cm, less than any step. Most: beyond any day on foot or wheels.
    {TIME_SERIES_ACTIVITY_DISTANCE, 0.0001, 2000},
    // Millilitres. Least: one, the smallest whole number written. Most: 50 L, far more than
    // anyone can drink in a day.
    {TIME_SERIES_FOODS_LOG_WATER, 1, 50000},
    // Floors of 3 m. Least: one, the smallest whole number written. Most: above the 24-hour
    // stair-climbing record, about 18.5 km of height (some 6 200 floors), and any climb on foot
    // in a day.
    {TIME_SERIES_ACTIVITY_FLOORS, 1, 10000},
    // Beats a minute at rest. Least: below the slowest resting heart on record (about 26).
    // Most: no heart at rest beats 300 times a minute.
    {TIME_SERIES_ACTIVITY_HEART, 20, 300},
    // Minutes. Least: one, the smallest whole number written. Most: the minutes of a day.
    {TIME_SERIES_ACTIVITY_ACTIVE_MINUTES, 1, 24 * 60},
};

const PlausibleRange* plausibleRange(FitbitTimeSeriesType type) {
    for (const auto& range : kPlausibleRanges)
        if (range.kind == type) return &range;
    return nullptr;
}

std::string dayText(platform::Date day) { return platform::DateFormatter("yyyy-MM-dd").stringFromDate(day); }
} // namespace

ValueJudgement judgeValue(FitbitTimeSeriesType type, double value, platform::Date day, const std::string& fields) {
    // Only the Web API's empty day is no value; a value between 0 and the least is as
    // impossible as one below 0.
    if (value == 0) return ValueJudgement::skip;
    const PlausibleRange* range = plausibleRange(type);
    if (std::isfinite(value) && value >= (range ? range->least : 0) && (!range || value <= range->most))
        return ValueJudgement::write;
    platform::log(kLogImpossibleValue, fields, platform::describeNumber(value), dayText(day));
    return ValueJudgement::refuse;
}

ValueJudgement judgeReading(FitbitTimeSeriesType type, double value, platform::Date at, const std::string& fields) {
    if (value != 0) return judgeValue(type, value, at, fields);
    platform::log(kLogImpossibleValue, fields, platform::describeNumber(value), dayText(at));
    return ValueJudgement::refuse;
}

void logUndatedValue(const std::string& fields, const std::string& text) { platform::log(kLogUndated, fields, text); }

std::optional<double> dayValueOf(const std::string& text, platform::Date day, const std::string& fields) {
    auto read = numberOf(text);
    if (!read) platform::log(kLogNotANumber, fields, text, dayText(day));
    return read;
}

platform::Date nextDayStart(const platform::Calendar& calendar, platform::Date date) {
    return calendar.startOfDay(calendar.dateByAddingDays(1, calendar.startOfDay(date)));
}

} // namespace syncengine

void SyncManager::Run::report(FitbitTimeSeriesType type, std::optional<platform::Date> date, bool success,
                              platform::ErrorRef error) {
    auto result = std::make_shared<SyncResult>();
    result->setType(type);
    result->setSyncDate(date);
    result->setSuccess(success);
    result->setError(std::move(error));
    progress(result);
}

void SyncManager::Run::reportNothingWritten(FitbitTimeSeriesType type, std::optional<platform::Date> date) {
    auto result = std::make_shared<SyncResult>();
    result->setType(type);
    result->setSyncDate(date);
    result->setSuccess(true);
    result->setWroteNothing(true);
    progress(result);
}

namespace {
using namespace syncengine;

using Writer = void (*)(HealthKitAPI&, double written, platform::Date date, HealthKitAPI::Completion);

// The Health type a daily series kind is written as; none for a kind no field carries.
const char* healthTypeOf(FitbitTimeSeriesType type) {
    if (type == TIME_SERIES_ACTIVITY_HEART) return HealthKitAPI::restingHeartRateIdentifier();
    for (const FieldDefinition* f = fieldDefinitions(); f != fieldDefinitions() + kFieldCount; ++f)
        if (f->type == type) return f->healthType;
    return nullptr;
}

// The value a kind writes, from the day's number as its writer takes it: most kinds take
// the whole-number part, distance and water the single-precision decimal.
double writtenValueOf(FitbitTimeSeriesType type, double read) {
    if (type == TIME_SERIES_ACTIVITY_DISTANCE || type == TIME_SERIES_FOODS_LOG_WATER) return static_cast<float>(read);
    return std::trunc(read);
}

Writer writerFor(FitbitTimeSeriesType type) {
    switch (type) {
    case TIME_SERIES_ACTIVITY_CALORIES_BMR:
        return [](HealthKitAPI& h, double v, platform::Date d, HealthKitAPI::Completion c) {
            h.saveBasalEnergyBurned(static_cast<std::int64_t>(v), d, std::move(c));
        };
    case TIME_SERIES_ACTIVITY_CALORIES_ACTIVE:
        return [](HealthKitAPI& h, double v, platform::Date d, HealthKitAPI::Completion c) {
            h.saveActiveEnergyBurned(static_cast<std::int64_t>(v), d, std::move(c));
        };
    case TIME_SERIES_ACTIVITY_STEPS:
        return [](HealthKitAPI& h, double v, platform::Date d, HealthKitAPI::Completion c) {
            h.saveSteps(static_cast<std::int64_t>(v), d, std::move(c));
        };
    case TIME_SERIES_ACTIVITY_DISTANCE:
        return [](HealthKitAPI& h, double v, platform::Date d, HealthKitAPI::Completion c) {
            h.saveDistanceRunWalk(static_cast<float>(v), d, std::move(c));
        };
    case TIME_SERIES_ACTIVITY_FLOORS:
        return [](HealthKitAPI& h, double v, platform::Date d, HealthKitAPI::Completion c) {
            h.saveFlightsClimbed(v, d, std::move(c));
        };
    case TIME_SERIES_FOODS_LOG_CALORIES_IN:
        return [](HealthKitAPI& h, double v, platform::Date d, HealthKitAPI::Completion c) {
            h.saveDietaryEnergy(static_cast<std::int64_t>(v), d, std::move(c));
        };
    case TIME_SERIES_FOODS_LOG_WATER:
        return [](HealthKitAPI& h, double v, platform::Date d, HealthKitAPI::Completion c) {
            h.saveWater(v, d, std::move(c));
        };
    default: return nullptr;
    }
}

bool isTimeSeriesKind(FitbitTimeSeriesType type) {
    return (type >= 0 && type <= 10) || type == 13 || (type >= 16 && type <= 20) || type == 26 || type == 27;
}

} // namespace

void SyncManager::sync(const SyncRequest& request, ProgressBlock progress, CompletionBlock completion) {
    auto self = shared_from_this();
    auto run = std::make_shared<Run>();
    run->request = request;
    run->progress = progress ? std::move(progress) : [](SyncResultRef) {};
    run->completion = completion ? std::move(completion) : [] {};
    inFlight_.fetch_add(1);

    if (!firstSynced()) saveFirstSynced(platform::Clock::now());
    platform::ErrorRef unreadable;
    run->credential = currentCredential(&unreadable);
    run->end = request.endDate().value_or(platform::Clock::now());
    {
        std::lock_guard lock(fieldTableMutex());
        if (auto record = recordForTypeLocked(request.type())) run->dateBefore = record->lastSyncDate();
        // A later window of a kind whose earlier window failed in this process writes what it
        // reads, but the field's date stays before the failed days.
        run->writeFailed = heldBackLocked(request);
        run->refusedKinds = refusedEarlierLocked(request);
    }

    const FitbitTimeSeriesType type = request.type();
    // Sent without its sign-in, the request would only come back as Fitbit's 401, which
    // says the sign-in is wrong when it could not be read.
    if (unreadable && type != TIME_SERIES_BODY_BMI) return failOnMain(run, type, unreadable);
    if (type == TIME_SERIES_BODY_BMI) {
        // Body mass index is written beside each weigh-in; a request of its own syncs nothing.
        platform::DispatchQueue::main()->async([self, run] {
            run->progress(nullptr);
            self->complete(run);
        });
        return;
    }
    if (type == TIME_SERIES_ACTIVITY_HEART) return runRestingHeartRate(run);
    if (isTimeSeriesKind(type)) return runTimeSeries(run);

    switch (type) {
    case TIME_SERIES_BODY_WEIGHT:
    case TIME_SERIES_BODY_FAT:
    case TIME_SERIES_BODY_LEAN_MASS:
    case TIME_SERIES_ACTIVITY_ACTIVE_MINUTES: return runBodyComposition(run);
    case TIME_SERIES_SLEEP_TIME_IN_BED:
    case TIME_SERIES_SLEEP_MINUTES_ASLEEP: return runSleep(run);
    case ACTIVITIES: return runWorkouts(run);
    default:
        platform::log("No sync path for kind %d", type);
        return failOnMain(run, type, localError(syncerror::kUnsupportedKind, "This kind of data cannot be synced."));
    }
}

void SyncManager::complete(const std::shared_ptr<Run>& run) {
    if (run->completed.exchange(true)) return;
    auto completion = std::move(run->completion);
    run->completion = nullptr;
    inFlight_.fetch_sub(1);
    completion();
}

namespace {
// The kinds whose records a request of the kind moves: a stage request moves both sleep
// records, a weigh-in writes the body-mass index beside it.
std::vector<FitbitTimeSeriesType> kindsRecordedBy(FitbitTimeSeriesType type) {
    if (type == TIME_SERIES_SLEEP_TIME_IN_BED) return {TIME_SERIES_SLEEP_TIME_IN_BED, TIME_SERIES_SLEEP_MINUTES_ASLEEP};
    if (type == TIME_SERIES_BODY_WEIGHT) return {TIME_SERIES_BODY_WEIGHT, TIME_SERIES_BODY_BMI};
    return {type};
}
} // namespace

void SyncManager::holdFailedWindowLocked(const Run& run, FitbitTimeSeriesType type) {
    const std::optional<platform::Date> start = run.request.startDate();
    auto [held, added] = failedWindows_.emplace(type, start);
    if (!added && held->second && (!start || *start < *held->second)) held->second = start;
}

bool SyncManager::heldBackLocked(const SyncRequest& request) {
    const platform::Calendar calendar = platform::Calendar::current();
    bool heldBack = false;
    for (FitbitTimeSeriesType kind : kindsRecordedBy(request.type())) {
        auto held = failedWindows_.find(kind);
        if (held == failedWindows_.end()) continue;
        const bool coversAgain =
            !request.startDate() ||
            (held->second && !(calendar.startOfDay(*held->second) < calendar.startOfDay(*request.startDate())));
        if (coversAgain) failedWindows_.erase(held);
        else heldBack = true;
    }
    return heldBack;
}

std::set<FitbitTimeSeriesType> SyncManager::refusedEarlierLocked(const SyncRequest& request) {
    std::set<FitbitTimeSeriesType> still;
    for (FitbitTimeSeriesType kind : kindsRecordedBy(request.type())) {
        auto refused = refusedUntil_.find(kind);
        if (refused == refusedUntil_.end()) continue;
        // The windows of one pass follow one another, each starting after the last one ended;
        // a request that starts earlier (or from the beginning) is a new pass, judged afresh.
        if (request.startDate() && refused->second < *request.startDate()) still.insert(kind);
        else refusedUntil_.erase(refused);
    }
    return still;
}

std::vector<FitbitTimeSeriesType> SyncManager::toldKindsLocked(FitbitTimeSeriesType type) const {
    std::vector<FitbitTimeSeriesType> told{type};
    for (FitbitTimeSeriesType kind : kindsRecordedBy(type))
        if (kind != type)
            if (auto record = recordForTypeLocked(kind); record && record->enabled()) told.push_back(kind);
    return told;
}

std::string SyncManager::refusedFieldNames(FitbitTimeSeriesType type) const {
    std::lock_guard lock(fieldTableMutex());
    const std::vector<FitbitTimeSeriesType> told = toldKindsLocked(type);
    return shownFieldNames({told.begin(), told.end()});
}

void SyncManager::refuse(const std::shared_ptr<Run>& run, FitbitTimeSeriesType type, std::optional<platform::Date> date) {
    std::vector<FitbitTimeSeriesType> told;
    {
        // Refused data would be refused again by every later sync: the field's date moves on
        // as for any item it has read, but the field shows that something was left out.
        std::lock_guard lock(fieldTableMutex());
        for (FitbitTimeSeriesType kind : kindsRecordedBy(type)) {
            run->refusedKinds.insert(kind);
            auto [until, added] = refusedUntil_.emplace(kind, run->end);
            if (!added && until->second < run->end) until->second = run->end;
            // After a failed write the field keeps its date from before the run.
            if (run->writeFailed) {
                if (auto record = recordForTypeLocked(kind)) record->setInError(true);
            } else {
                recordOutcomeLocked(*run, kind, date, true);
            }
        }
        // Each field switched on that the refusal marks is named where the run ends.
        told = toldKindsLocked(type);
    }
    for (FitbitTimeSeriesType kind : told) {
        auto result = std::make_shared<SyncResult>();
        result->setType(kind);
        result->setSyncDate(date);
        result->setSuccess(false);
        result->setRefused(true);
        run->progress(result);
    }
}

void SyncManager::requestFailure(const std::shared_ptr<Run>& run, FitbitTimeSeriesType type, platform::ErrorRef error) {
    {
        // The window failed as a whole: mark the field, but keep its date so that the next
        // sync fetches this window again.
        std::lock_guard lock(fieldTableMutex());
        if (auto record = recordForTypeLocked(type)) record->setInError(true);
        holdFailedWindowLocked(*run, type);
    }
    saveFields();
    run->report(type, std::nullopt, false, std::move(error));
    complete(run);
}

void SyncManager::failOnMain(const std::shared_ptr<Run>& run, FitbitTimeSeriesType type, platform::ErrorRef error) {
    auto self = shared_from_this();
    platform::DispatchQueue::main()->async([self, run, type, error] { self->requestFailure(run, type, error); });
}

void SyncManager::succeedWithoutWrites(const std::shared_ptr<Run>& run, FitbitTimeSeriesType type) {
    {
        std::lock_guard lock(fieldTableMutex());
        if (run->writeFailed) setFieldStateWithFitbitType(type, run->dateBefore, true);
        else recordOutcomeLocked(*run, type, run->end, run->refusedKinds.count(type) > 0);
    }
    // A window whose outcome cannot be kept is not done: the next run would start over.
    if (saveFields()) run->reportNothingWritten(type, run->end);
    else run->report(type, std::nullopt, false, stateNotSavedError());
    complete(run);
}

void SyncManager::writeOutcome(const std::shared_ptr<Run>& run, FitbitTimeSeriesType type,
                               std::optional<platform::Date> date, bool success, platform::ErrorRef error,
                               bool changed) {
    {
        std::lock_guard lock(fieldTableMutex());
        if (!success) {
            run->writeFailed = true;
            holdFailedWindowLocked(*run, type);
        }
        // A failed write sticks for the rest of the run: the field stays in error with its
        // date from before the run, so the next sync writes the failed days again.
        if (run->writeFailed) setFieldStateWithFitbitType(type, run->dateBefore, true);
        else recordOutcomeLocked(*run, type, date, run->refusedKinds.count(type) > 0);
    }
    run->reportWrite(type, date, success, std::move(error), changed);
    run->countDone();
}

void SyncManager::markUnusable(const std::shared_ptr<Run>& run, FitbitTimeSeriesType type,
                               std::optional<platform::Date> date) {
    std::lock_guard lock(fieldTableMutex());
    if (!run->writeFailed) recordOutcomeLocked(*run, type, date, run->refusedKinds.count(type) > 0);
}

void SyncManager::recordOutcomeLocked(Run& run, FitbitTimeSeriesType type, std::optional<platform::Date> date,
                                      bool inError) {
    if (const std::optional<platform::Date> later = run.laterDate(type, date)) {
        setFieldStateWithFitbitType(type, later, inError);
    } else if (auto record = recordForTypeLocked(type)) {
        record->setInError(inError);
    }
}

void SyncManager::finish(const std::shared_ptr<Run>& run) {
    auto self = shared_from_this();
    run->afterWritesOnMain([self, run] {
        // Written samples are in the store, but a table that was not kept sends the next
        // sync back over them: the caller learns it rather than reading success.
        if (!self->saveLastSyncedWithFields(platform::Clock::now())) run->report(run->request.type(), std::nullopt, false, self->stateNotSavedError());
        self->complete(run);
    });
}

void SyncManager::takeDayValue(const std::shared_ptr<Run>& run, const std::optional<std::string>& text,
                               const std::optional<platform::Date>& day, const std::string& fields,
                               const char* healthType, const DayWrite& write) {
    const FitbitTimeSeriesType type = run->request.type();
    const platform::Date end = run->end;
    // A day without a value is a day without data.
    if (!text) {
        markUnusable(run, type, end);
        return run->countDone();
    }
    // A value whose day cannot be read (a number, a text no date rule reads) belongs to no day
    // that could be written.
    if (!day) {
        logUndatedValue(fields, *text);
        refuse(run, type, end);
        return run->countDone();
    }
    // A text that is only partly a number is refused as a whole (logged where the day would be
    // written), never read up to where the number stops; a number is judged as read, before
    // the writer converts it.
    const std::optional<double> read = dayValueOf(*text, *day, fields);
    const ValueJudgement judged = read ? judgeValue(type, *read, *day, fields) : ValueJudgement::refuse;
    if (judged == ValueJudgement::write) {
        auto self = shared_from_this();
        return write(*read, *day, [self, run, type, end](bool ok, platform::ErrorRef e, bool changed) {
            self->writeOutcome(run, type, end, ok, std::move(e), changed);
        });
    }
    if (judged == ValueJudgement::skip && healthType) {
        // What Fitbit no longer holds goes from Health too; a day that had nothing stays as
        // an empty day always was, unreported.
        auto self = shared_from_this();
        return healthKitAPI()->clearQuantityDay(healthType, *day, [self, run, type, end](bool ok, platform::ErrorRef e,
                                                                                        bool changed) {
            if (ok && !changed) {
                self->markUnusable(run, type, end);
                return run->countDone();
            }
            self->writeOutcome(run, type, end, ok, std::move(e), changed);
        });
    }
    if (judged == ValueJudgement::refuse) refuse(run, type, end);
    else markUnusable(run, type, end);
    run->countDone();
}

void SyncManager::runTimeSeries(const std::shared_ptr<Run>& run) {
    auto self = shared_from_this();
    const FitbitTimeSeriesType type = run->request.type();
    std::optional<platform::Date> start = startOrMemberSince(*this, run->request);
    if (!start) return failOnMain(run, type, noStartDate());
    FitbitApiHelper::getFitbitTimeSeriesWithCredential(
        run->credential, type, start, run->end,
        [self, run, type](std::shared_ptr<FitbitApiGetTimeSeriesResponse> response, platform::ErrorRef error) {
            error = fetchError(response, std::move(error));
            if (error) return self->requestFailure(run, type, error);
            platform::DispatchQueue::global()->async([self, run, type, response] {
                const auto& points = response->values();
                run->setOutstanding(static_cast<long>(points.size()));
                Writer writer = writerFor(type);
                auto health = self->healthKitAPI();
                const std::string fields = self->refusedFieldNames(type);
                const char* healthType = healthTypeOf(type);
                auto held = health->holdWrites();
                for (const auto& point : points) {
                    const records::Text none;
                    const records::Text& value = point ? point->value() : none;
                    // A kind no field carries is read, never written.
                    if (!writer) {
                        const std::optional<double> read = value ? numberOf(*value) : std::nullopt;
                        if (!read || !(*read > 0)) self->markUnusable(run, type, run->end);
                        run->countDone();
                        continue;
                    }
                    self->takeDayValue(run, value, point ? point->dateTime() : std::nullopt, fields, healthType,
                                       [&](double read, platform::Date day, HealthKitAPI::Completion done) {
                                           writer(*health, writtenValueOf(type, read), day, std::move(done));
                                       });
                }
                held.reset();
                self->finish(run);
            });
        });
}

void SyncManager::runRestingHeartRate(const std::shared_ptr<Run>& run) {
    auto self = shared_from_this();
    const FitbitTimeSeriesType type = TIME_SERIES_ACTIVITY_HEART;
    std::optional<platform::Date> start = startOrMemberSince(*this, run->request);
    if (!start) return failOnMain(run, type, noStartDate());
    FitbitApiHelper::getFitbitHeartRateTimeSeriesWithCredential(
        run->credential, start, run->end,
        [self, run, type](std::shared_ptr<FitbitApiGetHeartRateTimeSeriesResponse> response, platform::ErrorRef error) {
            if (auto e = fetchError(response, std::move(error))) return self->requestFailure(run, type, e);
            platform::DispatchQueue::global()->async([self, run, type, response] {
                const auto& entries = response->values();
                run->setOutstanding(static_cast<long>(entries.size()));
                auto health = self->healthKitAPI();
                const std::string fields = self->refusedFieldNames(type);
                const char* healthType = healthTypeOf(type);
                auto held = health->holdWrites();
                for (const auto& entry : entries) {
                    // A day without a resting rate is a day without one.
                    const records::Text none;
                    const records::Text& rate = entry && entry->value() ? entry->value()->restingHeartRate() : none;
                    self->takeDayValue(run, rate, entry ? entry->dateTime() : std::nullopt, fields, healthType,
                                       [&](double read, platform::Date day, HealthKitAPI::Completion done) {
                                           // Written as a whole number of beats.
                                           health->saveRestingHeartRate(static_cast<std::int64_t>(std::trunc(read)), day,
                                                                        std::move(done));
                                       });
                }
                held.reset();
                self->finish(run);
            });
        });
}

} // namespace derazidiro
