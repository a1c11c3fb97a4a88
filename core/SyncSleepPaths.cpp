// The two sleep fields. "Sleep Analysis" (kind 15) writes each night as an in-bed and an
// asleep sample; "Sleep Stages" (kind 14) writes each night's stages, or the same pair where
// the system has no stages or the night has none. Both read the sleep list, every page of
// the window. While "Sleep Stages" is on, the kind-15 request only records success: the
// stage request writes the nights.
#include "core/FitbitApiHelper.h"
#include "core/SyncEngineInternal.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Time.h"

#include <set>

namespace derazidiro {

namespace {

using platform::Date;
using platform::ErrorRef;
using SleepLogRef = std::shared_ptr<FitbitSleepLogV2>;
using SleepLogs = std::vector<SleepLogRef>;

// The most logs a page may hold; the Web API may serve fewer.
constexpr std::int64_t kSleepPageLimit = 100;
// Far beyond any real history (a century of nights with naps); only a list that never ends
// gets here.
constexpr int kMaxSleepPages = 400;

constexpr const char* kLogSleepPagingStopped = "Sleep list: stopped paging at %@ after %@ pages";

// Reads the sleep list from the window's start on. A page's `next` is followed (the Web API
// client checks that it stays on the Web API) until a page names no next page or, reading
// forward from a start, holds a night that begins after the window. A server may serve
// fewer logs than asked for, so a short page says nothing about the end of the list. Runs on
// the main queue, where the Web API client completes.
class SleepListReader : public std::enable_shared_from_this<SleepListReader> {
public:
    using Done = std::function<void(SleepLogs logs, ErrorRef error)>;

    SleepListReader(std::shared_ptr<platform::net::OAuthCredential> credential, std::optional<Date> start, Date end,
                    Done done)
        : credential_(std::move(credential)), start_(start), end_(end), done_(std::move(done)) {}

    void read() {
        auto self = shared_from_this();
        FitbitApiHelper::getFitbitSleepLogListWithCredential(
            credential_, std::nullopt, start_, kSleepPageLimit, 0,
            [self](std::shared_ptr<FitbitApiGetSleepLogListResponse> page, ErrorRef error) {
                self->take(std::move(page), std::move(error));
            });
    }

private:
    void take(std::shared_ptr<FitbitApiGetSleepLogListResponse> page, ErrorRef error) {
        if (auto e = syncengine::fetchError(page, std::move(error))) return end(std::move(e));
        ++pages_;

        bool beyondWindow = false;
        if (const auto& logs = page->sleep()) {
            for (const auto& log : *logs) {
                if (!log) continue;
                if (log->startTime() && *log->startTime() > end_) beyondWindow = true;
                // Offset paging shifts when a log arrives meanwhile: a night must not be written twice.
                if (log->logId() && !seenLogIds_.insert(log->logId()->stringValue()).second) continue;
                logs_.push_back(log);
            }
        }
        const auto pagination = page->pagination();
        const auto next = pagination ? pagination->next() : std::nullopt;
        if (!next || next->empty() || (start_ && beyondWindow)) return end(nullptr);
        if (!requested_.insert(*next).second || pages_ >= kMaxSleepPages) {
            platform::log(kLogSleepPagingStopped, *next, pages_);
            return end(syncengine::localError(syncerror::kSleepListUnfinished,
                                              "The sleep list did not end, so not every night could be read."));
        }
        auto self = shared_from_this();
        FitbitApiHelper::getFitbitSleepLogListPaginationWithCredential(
            credential_, pagination, [self](std::shared_ptr<FitbitApiGetSleepLogListResponse> p, ErrorRef e) {
                self->take(std::move(p), std::move(e));
            });
    }

    void end(ErrorRef error) {
        auto done = std::move(done_);
        done_ = nullptr;
        if (error) done({}, std::move(error));
        else done(std::move(logs_), nullptr);
    }

    std::shared_ptr<platform::net::OAuthCredential> credential_;
    std::optional<Date> start_;
    Date end_;
    Done done_;
    SleepLogs logs_;
    std::set<std::string> seenLogIds_;
    std::set<std::string> requested_;
    long pages_ = 0;
};

// The latest end of a night the window takes. The list is read by day, so a window with an
// end date takes every night that ends on End's day: the next window reads from the day after.
// Without an end date End is now, and no night ends later.
Date lastNightEnd(const SyncRequest& request, Date end) {
    if (!request.endDate()) return end;
    return syncengine::nextDayStart(platform::Calendar::current(), end);
}

// The nights of the window: those that end, and end by the bound, in list order.
SleepLogs nightsEndingBy(const SleepLogs& logs, Date end) {
    SleepLogs kept;
    for (const auto& log : logs)
        if (log && log->endTime() && *log->endTime() <= end) kept.push_back(log);
    return kept;
}

bool hasSpan(const FitbitSleepLogV2& log) { return log.startTime() && log.endTime(); }

// No night lasts longer; nor does a night start further before its window's first day.
constexpr double kLongestNight = 36 * 3600;
constexpr const char* kLogMalformedNight = "Refusing the sleep log %@ from %@ to %@: %@";

std::vector<SleepStageEntry> stageListOf(const FitbitSleepLogV2& log);

// What Fitbit's own timelines never fall short of. A timeline that does cannot be the night
// it comes with, and written it would replace the night's real samples in Health.
//
// Seconds. Fitbit scores sleep in epochs of 30 seconds: a stretch of a stages timeline, the
// short wakes of its second timeline included, lasts one epoch or more, and a stretch of a
// classic timeline whole minutes. Shorter is no stretch of a real night.
constexpr double kShortestStretch = 30;
// Share of the night's `duration`. The main timeline runs from the night's start to its end
// without a gap, so its stretches add up to the whole duration; half leaves room for a
// timeline with gaps, while one that covers less has lost most of the night.
constexpr double kLeastTimelineShare = 0.5;

// Why the night's timeline cannot be the night's, none when it can or when there is none.
std::optional<std::string> timelineFault(const FitbitSleepLogV2& log) {
    const auto& levels = log.levels();
    if (!levels) return std::nullopt;
    using Stretches = std::optional<std::vector<std::shared_ptr<FitbitSleepStageData>>>;
    bool anyStretch = false;
    std::optional<std::string> fault;
    auto check = [&](const Stretches& stretches) {
        if (!stretches) return;
        for (const auto& stretch : *stretches) {
            anyStretch = true;
            if (fault) return;
            // Left out, a stretch would leave its part of the night cleared and unwritten.
            if (!stretch || !stretch->dateTime() || !stretch->seconds()) {
                fault = "a stretch of it has no start or no length";
                return;
            }
            // Written, it would be a stretch "in bed" that the night never had.
            if (!stretch->level()) {
                fault = "a stretch of it has no level";
                return;
            }
            const double seconds = stretch->seconds()->doubleValue();
            // "seconds" 0, negative, or a text that is no number.
            if (!(seconds > 0)) fault = "its stages cannot be read whole";
            else if (seconds < kShortestStretch) fault = "a stretch of it is shorter than any real one";
        }
    };
    check(levels->data());
    check(levels->shortData());
    if (fault || !anyStretch) return fault;
    const double duration = log.duration() ? log.duration()->doubleValue() / 1000 : 0;
    double covered = 0;
    if (const auto& data = levels->data())
        for (const auto& stretch : *data) covered += stretch->seconds()->doubleValue();
    if (covered < duration * kLeastTimelineShare) return "its stages cover far less than its duration";
    return std::nullopt;
}

// Why a log with a span cannot be a night, none when it can. A night's clearing and its
// samples are taken from the log, so one that reaches outside the night as it can be would
// delete or cover other nights. A log that ends before it starts is left to its write, which
// fails and is reported.
std::optional<std::string> malformation(const FitbitSleepLogV2& log, std::optional<Date> windowStart) {
    // Stages alone would let the stage writer clear whatever their stretches span.
    if (!hasSpan(log)) return "it has stages but no start or end";
    // A timeline that cannot be the night's would replace its real stages: the night is
    // kept as it is.
    if (auto fault = timelineFault(log)) return fault;
    const Date start = *log.startTime(), end = *log.endTime();
    if (end < start) return std::nullopt;
    if (end.timeIntervalSinceDate(start) > kLongestNight) return "it spans more than a day and a half";
    if (windowStart &&
        start < platform::Calendar::current().startOfDay(*windowStart).dateByAddingTimeInterval(-kLongestNight))
        return "it starts long before the window it was listed for";
    for (const auto& stretch : stageListOf(log))
        if (stretch.startTime < start || end < stretch.endTime || stretch.endTime < stretch.startTime)
            return "a stretch of it lies outside it";
    if (log.minutesAsleep()) {
        const double toFallAsleep = log.minutesToFallAsleep() ? log.minutesToFallAsleep()->doubleValue() : 0;
        const Date asleepStart = start.dateByAddingTimeInterval(toFallAsleep * 60);
        const Date asleepEnd = asleepStart.dateByAddingTimeInterval(log.minutesAsleep()->doubleValue() * 60);
        // The asleep sample clears nothing; a few minutes past the end are a rounding of the
        // log's own, but not a sleep longer than any night.
        if (asleepStart < start || asleepEnd < asleepStart || asleepEnd.timeIntervalSinceDate(start) > kLongestNight)
            return "its sleep lasts longer than any night";
    }
    return std::nullopt;
}

// True (logged) when the night must not be written.
bool refuseMalformed(const FitbitSleepLogV2& log, std::optional<Date> windowStart) {
    auto why = malformation(log, windowStart);
    if (!why) return false;
    platform::log(kLogMalformedNight, log.logId() ? std::optional<std::string>(log.logId()->stringValue()) : std::nullopt,
                  log.startTime(), log.endTime(), *why);
    return true;
}

// Removes this app's sleep samples of the night so that writing it again replaces it; the
// store's error when they could not be removed (the night is then not written, or it would
// be there twice). A night that ends before it starts is left alone: its write fails and is
// reported.
ErrorRef clearNight(HealthKitAPI& health, const FitbitSleepLogV2& log) {
    if (*log.endTime() < *log.startTime()) return nullptr;
    auto error = health.deleteSleepAnalysis(*log.startTime(), *log.endTime());
    if (error)
        platform::log("Could not clear the night from %@ to %@ before writing it: %@", *log.startTime(),
                      *log.endTime(), error);
    return error;
}

// (wroteAsleep, success, error): success only when every sample of the night was saved; the
// error is the first failure's.
using PairDone = std::function<void(bool wroteAsleep, bool success, ErrorRef error)>;

// The night as an in-bed sample over its span and, when the log says how long the sleep
// lasted, an asleep sample from the moment of falling asleep.
void writeInBedAndAsleep(const std::shared_ptr<HealthKitAPI>& health, const SleepLogRef& log, PairDone done) {
    const Date start = *log->startTime();
    health->saveSleepAnalysisInBed(start, *log->endTime(), [health, log, start, done](bool inBedOk, ErrorRef inBedError) {
        if (!log->minutesAsleep()) return done(false, inBedOk, std::move(inBedError));
        const double toFallAsleep = log->minutesToFallAsleep() ? log->minutesToFallAsleep()->doubleValue() : 0;
        const Date asleepStart = start.dateByAddingTimeInterval(toFallAsleep * 60);
        const Date asleepEnd = asleepStart.dateByAddingTimeInterval(log->minutesAsleep()->doubleValue() * 60);
        health->saveSleepAnalysisAsleep(asleepStart, asleepEnd,
                                        [inBedOk, inBedError, done](bool asleepOk, ErrorRef asleepError) {
                                            if (!inBedOk) return done(true, false, inBedError);
                                            done(true, asleepOk, std::move(asleepError));
                                        });
    });
}

// Classic logs know only asleep, restless and awake; restless counts as light sleep.
std::string stageOfClassicLevel(const std::optional<std::string>& level) {
    if (level && *level == "awake") return "wake";
    return "light";
}

// The night's stretches for the stage writer; empty when the log has no timeline.
std::vector<SleepStageEntry> stageListOf(const FitbitSleepLogV2& log) {
    std::vector<SleepStageEntry> stages;
    auto add = [&stages](const FitbitSleepStageData& stretch, std::string stageType) {
        const Date start = *stretch.dateTime();
        stages.push_back({start, start.dateByAddingTimeInterval(stretch.seconds()->doubleValue()), std::move(stageType)});
    };
    if (log.hasStagesData()) {
        for (const auto& stretch : log.getSleepStageIntervals())
            if (stretch && stretch->dateTime() && stretch->seconds()) add(*stretch, stretch->level().value_or("unknown"));
    } else if (log.levels() && log.levels()->data()) {
        for (const auto& stretch : *log.levels()->data())
            if (stretch && stretch->dateTime() && stretch->seconds()) add(*stretch, stageOfClassicLevel(stretch->level()));
    }
    return stages;
}

} // namespace

void SyncManager::runSleep(const std::shared_ptr<Run>& run) {
    if (run->request.type() == TIME_SERIES_SLEEP_MINUTES_ASLEEP) {
        bool stagesOn = false;
        {
            std::lock_guard lock(fieldTableMutex());
            for (const auto& [name, record] : fields_)
                if (record && record->fitbitTimeSeriesType() == TIME_SERIES_SLEEP_TIME_IN_BED && record->enabled())
                    stagesOn = true;
        }
        if (stagesOn) {
            // The stage request writes the nights and moves both records with its outcomes;
            // moved here, "Sleep Analysis" would pass nights the stage request may yet fail.
            {
                std::lock_guard lock(fieldTableMutex());
                // Nor does it clear what the stage request refused: it judged no night itself.
                if (auto record = recordForTypeLocked(TIME_SERIES_SLEEP_MINUTES_ASLEEP);
                    record && !run->writeFailed && !refusedUntil_.count(TIME_SERIES_SLEEP_TIME_IN_BED))
                    record->setInError(false);
            }
            if (saveFields()) run->reportNothingWritten(TIME_SERIES_SLEEP_MINUTES_ASLEEP, run->end);
            else run->report(TIME_SERIES_SLEEP_MINUTES_ASLEEP, std::nullopt, false, stateNotSavedError());
            complete(run);
            return;
        }
        return syncSleepLogsBasicWithCredential(run, run->credential, run->request.startDate(), run->end);
    }
    syncSleepLogsWithCredential(run, run->credential, run->request.startDate(), run->end);
}

void SyncManager::syncSleepLogsBasicWithCredential(const std::shared_ptr<Run>& run,
                                                   const std::shared_ptr<platform::net::OAuthCredential>& credential,
                                                   std::optional<platform::Date> startDate, platform::Date endTime) {
    auto self = shared_from_this();
    constexpr FitbitTimeSeriesType kind = TIME_SERIES_SLEEP_MINUTES_ASLEEP;
    const Date bound = lastNightEnd(run->request, endTime);
    auto reader = std::make_shared<SleepListReader>(credential, startDate, bound, [self, run, endTime, bound](SleepLogs logs,
                                                                                                           ErrorRef error) {
        if (error) return self->requestFailure(run, kind, std::move(error));
        platform::DispatchQueue::global()->async([self, run, endTime, bound, logs = std::move(logs)] {
            const SleepLogs nights = nightsEndingBy(logs, bound);
            run->setOutstanding(static_cast<long>(nights.size()));
            auto health = self->healthKitAPI();
            // Every night is cleared before any is written, so nights that overlap each other
            // all stay.
            const std::optional<Date> windowStart = run->request.startDate();
            std::vector<char> malformed(nights.size(), 0);
            for (size_t i = 0; i < nights.size(); ++i)
                malformed[i] = hasSpan(*nights[i]) && refuseMalformed(*nights[i], windowStart);
            std::vector<ErrorRef> clearErrors(nights.size());
            for (size_t i = 0; i < nights.size(); ++i)
                if (hasSpan(*nights[i]) && !malformed[i]) clearErrors[i] = clearNight(*health, *nights[i]);
            auto held = health->holdWrites();
            for (size_t i = 0; i < nights.size(); ++i) {
                const auto& night = nights[i];
                if (!hasSpan(*night)) {
                    run->countDone();
                    continue;
                }
                if (malformed[i]) {
                    // Not written, and told as refused: the rest of the sync goes on past a
                    // log that would be refused every time.
                    self->refuse(run, kind, endTime);
                    run->countDone();
                    continue;
                }
                if (clearErrors[i]) {
                    self->writeOutcome(run, kind, endTime, false, clearErrors[i]);
                    continue;
                }
                writeInBedAndAsleep(health, night, [self, run, endTime](bool, bool ok, ErrorRef e) {
                    self->writeOutcome(run, kind, endTime, ok, std::move(e));
                });
            }
            held.reset();
            self->finish(run);
        });
    });
    reader->read();
}

void SyncManager::syncSleepLogsWithCredential(const std::shared_ptr<Run>& run,
                                              const std::shared_ptr<platform::net::OAuthCredential>& credential,
                                              std::optional<platform::Date> startDate, platform::Date endTime) {
    auto self = shared_from_this();
    constexpr FitbitTimeSeriesType stagesKind = TIME_SERIES_SLEEP_TIME_IN_BED;
    constexpr FitbitTimeSeriesType analysisKind = TIME_SERIES_SLEEP_MINUTES_ASLEEP;

    // Both sleep records take every outcome of a stage request, so they stay in step. A failed
    // write sticks for the rest of the run and puts each record back to its own date from
    // before it, so the next sync writes the failed nights again.
    std::optional<Date> analysisBefore;
    {
        std::lock_guard lock(fieldTableMutex());
        if (auto record = recordForTypeLocked(analysisKind)) analysisBefore = record->lastSyncDate();
    }
    auto outcome = [self, run, endTime, analysisBefore](FitbitTimeSeriesType reported, bool ok, ErrorRef error) {
        {
            std::lock_guard lock(fieldTableMutex());
            if (!ok) run->writeFailed = true;
            for (FitbitTimeSeriesType kind : {stagesKind, analysisKind}) {
                if (!ok) self->holdFailedWindowLocked(*run, kind);
                const std::optional<Date> before = kind == stagesKind ? run->dateBefore : analysisBefore;
                if (run->writeFailed) self->setFieldStateWithFitbitType(kind, before, true);
                else self->recordOutcomeLocked(*run, kind, endTime, run->refusedKinds.count(kind) > 0);
            }
        }
        run->report(reported, endTime, ok, std::move(error));
        run->countDone();
    };

    const Date bound = lastNightEnd(run->request, endTime);
    auto reader = std::make_shared<SleepListReader>(credential, startDate, bound, [self, run, bound, endTime, outcome](
                                                                                      SleepLogs logs, ErrorRef error) {
        if (error) {
            {
                // The window is fetched again next time: both records keep their dates.
                std::lock_guard lock(fieldTableMutex());
                if (auto record = self->recordForTypeLocked(analysisKind)) record->setInError(true);
                self->holdFailedWindowLocked(*run, analysisKind);
            }
            return self->requestFailure(run, stagesKind, std::move(error));
        }
        platform::DispatchQueue::global()->async([self, run, bound, endTime, outcome, logs = std::move(logs)] {
            const SleepLogs nights = nightsEndingBy(logs, bound);
            run->setOutstanding(static_cast<long>(nights.size()));
            auto health = self->healthKitAPI();
            const bool stagesSupported = health->supportsSleepStages();

            struct Plan {
                SleepLogRef night;
                std::vector<SleepStageEntry> stages; // empty: the in-bed and asleep pair
                ErrorRef clearError;
                bool malformed = false;
            };
            const std::optional<Date> windowStart = run->request.startDate();
            std::vector<Plan> plans;
            for (const auto& night : nights) {
                Plan plan{night, stageListOf(*night), nullptr};
                if (!stagesSupported) plan.stages.clear();
                plan.malformed = (hasSpan(*night) || !plan.stages.empty()) && refuseMalformed(*night, windowStart);
                plans.push_back(std::move(plan));
            }
            // The stage writer replaces its night itself; the pair needs the night cleared, and
            // every such night is cleared before any is written.
            for (auto& plan : plans)
                if (plan.stages.empty() && hasSpan(*plan.night) && !plan.malformed)
                    plan.clearError = clearNight(*health, *plan.night);

            auto held = health->holdWrites();
            for (auto& plan : plans) {
                if (plan.malformed) {
                    // As in the basic path: refused, for both sleep records.
                    self->refuse(run, stagesKind, endTime);
                    run->countDone();
                    continue;
                }
                if (!plan.stages.empty()) {
                    health->saveSleepAnalysisWithStages(plan.stages, [outcome](bool ok, ErrorRef e) {
                        outcome(stagesKind, ok, std::move(e));
                    });
                    continue;
                }
                if (!hasSpan(*plan.night)) {
                    run->countDone();
                    continue;
                }
                if (plan.clearError) {
                    outcome(analysisKind, false, plan.clearError);
                    continue;
                }
                writeInBedAndAsleep(health, plan.night, [run, outcome](bool wroteAsleep, bool ok, ErrorRef e) {
                    // A night written in bed only reports nothing, unless its write failed.
                    if (wroteAsleep || !ok) outcome(analysisKind, ok, std::move(e));
                    else run->countDone();
                });
            }
            held.reset();
            self->finish(run);
        });
    });
    reader->read();
}

std::vector<FitbitTimeSeriesType> kindsFailedWith(FitbitTimeSeriesType type) {
    if (type == TIME_SERIES_SLEEP_TIME_IN_BED || type == TIME_SERIES_SLEEP_MINUTES_ASLEEP)
        return {TIME_SERIES_SLEEP_TIME_IN_BED, TIME_SERIES_SLEEP_MINUTES_ASLEEP};
    return {type};
}

} // namespace derazidiro
