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

#include <cmath>
#include <cstdint>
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

// Why the field failed, after its name as the screen gives it.
constexpr const char* kLogSleepPagingStopped = "%@: sleep list paging stopped at %@ after %@ pages";

// Reads the sleep list from the window's start on. A page's `next` is followed (the Web API
// client checks that it stays on the Web API) until a page names no next page or, reading
// forward from a start, holds a night that begins after the window. A server may serve
// fewer logs than asked for, so a short page says nothing about the end of the list. Runs on
// the main queue, where the Web API client completes.
class SleepListReader : public std::enable_shared_from_this<SleepListReader> {
public:
    using Done = std::function<void(SleepLogs logs, ErrorRef error)>;

    // `field`: the name the log gives the field that reads the list.
    SleepListReader(std::shared_ptr<platform::net::OAuthCredential> credential, std::optional<Date> start, Date end,
                    std::string field, Done done)
        : credential_(std::move(credential)), start_(start), end_(end), field_(std::move(field)), done_(std::move(done)) {}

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
            platform::log(kLogSleepPagingStopped, field_, *next, pages_);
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
    std::string field_;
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

// ---- nights through a change of the clock ----
// The Web API gives a night's start and end, and each stretch's start, as local wall-clock
// times without an offset, and the date rule reads a time the clock shows twice (the hour it
// is put back over) at its first pass. A night through that hour is placed again: its span at
// the passes that last its `duration` (the real elapsed length), and each stretch at the
// first pass that is not before the end of the stretch before it in its timeline, or for the
// first stretch the night's start. A time the clock skips was read as the instant a clock not
// yet put forward shows it, which is where the stretch before it ends: it stays so.

using Millis = std::int64_t;

// Stretch lengths add up in floating point; whole milliseconds compare as the Web API wrote them.
Millis millisOf(Date at) { return std::llround(at.timeIntervalSince1970() * 1000); }

// Every instant at which the device's clock shows what it shows at `at`, earliest first.
std::vector<Date> passesOf(const platform::Calendar& calendar, Date at) {
    std::vector<Date> passes = calendar.datesFromComponents(calendar.components(at));
    // The pass read stays the very date read.
    for (auto& pass : passes)
        if (millisOf(pass) == millisOf(at)) pass = at;
    if (passes.empty()) passes.push_back(at);
    return passes;
}

void placeSpan(FitbitSleepLogV2& log, const platform::Calendar& calendar) {
    if (!log.startTime() || !log.endTime()) return;
    const std::vector<Date> starts = passesOf(calendar, *log.startTime()), ends = passesOf(calendar, *log.endTime());
    if (starts.size() == 1 && ends.size() == 1) return;
    std::optional<double> duration; // milliseconds
    if (log.duration() && std::isfinite(log.duration()->doubleValue())) duration = log.duration()->doubleValue();
    // Without a duration: the first pass of the start, and the first pass of the end after it.
    std::optional<std::pair<Date, Date>> best;
    double bestMiss = 0;
    for (const Date& start : starts)
        for (const Date& end : ends) {
            if (end < start) continue;
            const double miss =
                duration ? std::fabs(static_cast<double>(millisOf(end) - millisOf(start)) - *duration) : 0;
            if (!best || miss < bestMiss) best = {start, end}, bestMiss = miss;
        }
    if (!best) return;
    log.setStartTime(best->first);
    log.setEndTime(best->second);
}

void placeTimeline(const std::optional<std::vector<std::shared_ptr<FitbitSleepStageData>>>& stretches,
                   const FitbitSleepLogV2& log, const platform::Calendar& calendar) {
    if (!stretches) return;
    std::optional<Date> notBefore = log.startTime();
    for (const auto& stretch : *stretches) {
        if (!stretch || !stretch->dateTime()) continue;
        const double seconds = stretch->seconds() ? stretch->seconds()->doubleValue() : 0;
        const double length = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
        const std::vector<Date> passes = passesOf(calendar, *stretch->dateTime());
        if (passes.size() > 1) {
            for (const Date& pass : passes) {
                if (notBefore && millisOf(pass) < millisOf(*notBefore)) continue;
                stretch->setDateTime(pass);
                break;
            }
        }
        notBefore = stretch->dateTime()->dateByAddingTimeInterval(length);
    }
}

// Moves each night, its span and its stretches, onto the instants its local times mean. The
// logs are this run's own: nothing else reads them meanwhile.
void placeOnTheClock(const SleepLogs& logs) {
    const platform::Calendar calendar = platform::Calendar::current();
    for (const auto& log : logs) {
        if (!log) continue;
        placeSpan(*log, calendar);
        if (const auto& levels = log->levels()) {
            // Short stretches lie over the main ones: each timeline follows its own order.
            placeTimeline(levels->data(), *log, calendar);
            placeTimeline(levels->shortData(), *log, calendar);
        }
    }
}

// The nights of the window: those that end by the bound, in list order. A night whose end
// cannot be read is the window's when it starts by the bound, or when its start cannot be
// read either: it is refused, never passed over.
SleepLogs nightsEndingBy(const SleepLogs& logs, Date end) {
    SleepLogs kept;
    for (const auto& log : logs) {
        if (!log) continue;
        const std::optional<Date> placed = log->endTime() ? log->endTime() : log->startTime();
        if (!placed || *placed <= end) kept.push_back(log);
    }
    return kept;
}

bool hasSpan(const FitbitSleepLogV2& log) { return log.startTime() && log.endTime(); }

// No night lasts longer; nor does a night start further before its window's first day.
constexpr double kLongestNight = 36 * 3600;
constexpr const char* kLogMalformedNight = "Refusing the sleep log %@ from %@ to %@ for %@: %@";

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
    // Placed in no night, it cannot be written; stages alone would let the stage writer clear
    // whatever their stretches span.
    if (!hasSpan(log)) return "its start or end cannot be read";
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

// True (logged, naming the fields it is refused for) when the night must not be written.
bool refuseMalformed(const FitbitSleepLogV2& log, std::optional<Date> windowStart, const std::string& fields) {
    auto why = malformation(log, windowStart);
    if (!why) return false;
    // A time that did not read is said so, not left blank.
    const auto timeText = [](const std::optional<Date>& at) {
        return at ? at->description() : std::string("a time that cannot be read");
    };
    platform::log(kLogMalformedNight, log.logId() ? std::optional<std::string>(log.logId()->stringValue()) : std::nullopt,
                  timeText(log.startTime()), timeText(log.endTime()), fields, *why);
    return true;
}

// Removes this app's sleep samples of the night so that writing it again replaces it; the
// store's error when they could not be removed (the night is then not written, or it would
// be there twice; the log names `field`, which reports it). A night that ends before it starts
// is left alone: its write fails and is reported.
ErrorRef clearNight(HealthKitAPI& health, const FitbitSleepLogV2& log, const std::string& field) {
    if (*log.endTime() < *log.startTime()) return nullptr;
    auto error = health.deleteSleepAnalysis(*log.startTime(), *log.endTime());
    if (error)
        platform::log("%@: could not clear the night from %@ to %@ before writing it: %@", field, *log.startTime(),
                      *log.endTime(), error);
    return error;
}

// (wroteAsleep, success, error): success only when every sample of the night was saved; the
// error is the first failure's.
using PairDone = std::function<void(bool wroteAsleep, bool success, ErrorRef error)>;

// The asleep sample's span: from the moment of falling asleep, for as long as the log says the
// sleep lasted; none when it does not say.
std::optional<std::pair<Date, Date>> asleepSpanOf(const FitbitSleepLogV2& log) {
    if (!log.minutesAsleep() || !log.startTime()) return std::nullopt;
    const double toFallAsleep = log.minutesToFallAsleep() ? log.minutesToFallAsleep()->doubleValue() : 0;
    const Date asleepStart = log.startTime()->dateByAddingTimeInterval(toFallAsleep * 60);
    return std::pair{asleepStart, asleepStart.dateByAddingTimeInterval(log.minutesAsleep()->doubleValue() * 60)};
}

// Whether the pair of the night is in Health as it would be written. Only a night that meets
// no other night of the batch is looked at: one that does is cleared by that night's
// clearing, and must be written again.
std::vector<char> pairsHeldAsTheyAre(HealthKitAPI& health, const SleepLogs& nights, const std::vector<char>& skip) {
    std::vector<char> held(nights.size(), 0);
    for (size_t i = 0; i < nights.size(); ++i) {
        if (skip[i] || !hasSpan(*nights[i])) continue;
        const Date start = *nights[i]->startTime(), end = *nights[i]->endTime();
        bool meetsAnother = false;
        for (size_t j = 0; j < nights.size() && !meetsAnother; ++j)
            meetsAnother = j != i && hasSpan(*nights[j]) && *nights[j]->startTime() < end && start < *nights[j]->endTime();
        if (!meetsAnother) held[i] = health.holdsSleepNight(start, end, asleepSpanOf(*nights[i]));
    }
    return held;
}

// The night as an in-bed sample over its span and, when the log says how long the sleep
// lasted, an asleep sample from the moment of falling asleep.
void writeInBedAndAsleep(const std::shared_ptr<HealthKitAPI>& health, const SleepLogRef& log, PairDone done) {
    const Date start = *log->startTime();
    health->saveSleepAnalysisInBed(start, *log->endTime(), [health, log, start, done](bool inBedOk, ErrorRef inBedError) {
        const auto asleep = asleepSpanOf(*log);
        if (!asleep) return done(false, inBedOk, std::move(inBedError));
        health->saveSleepAnalysisAsleep(asleep->first, asleep->second,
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
    auto reader = std::make_shared<SleepListReader>(credential, startDate, bound, shownFieldNames({kind}),
                                                    [self, run, endTime, bound](SleepLogs logs, ErrorRef error) {
        if (error) return self->requestFailure(run, kind, std::move(error));
        platform::DispatchQueue::global()->async([self, run, endTime, bound, logs = std::move(logs)] {
            placeOnTheClock(logs);
            const SleepLogs nights = nightsEndingBy(logs, bound);
            run->setOutstanding(static_cast<long>(nights.size()));
            auto health = self->healthKitAPI();
            // Every night is cleared before any is written, so nights that overlap each other
            // all stay.
            const std::optional<Date> windowStart = run->request.startDate();
            const std::string fields = self->refusedFieldNames(kind);
            std::vector<char> malformed(nights.size(), 0);
            for (size_t i = 0; i < nights.size(); ++i) malformed[i] = refuseMalformed(*nights[i], windowStart, fields);
            // A night Health holds as it would be written is left as it is.
            const std::vector<char> asTheyAre = pairsHeldAsTheyAre(*health, nights, malformed);
            std::vector<ErrorRef> clearErrors(nights.size());
            for (size_t i = 0; i < nights.size(); ++i)
                if (!malformed[i] && !asTheyAre[i]) clearErrors[i] = clearNight(*health, *nights[i], shownFieldNames({kind}));
            auto held = health->holdWrites();
            for (size_t i = 0; i < nights.size(); ++i) {
                const auto& night = nights[i];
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
                if (asTheyAre[i]) {
                    self->writeOutcome(run, kind, endTime, true, nullptr, false);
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
    auto outcome = [self, run, endTime, analysisBefore](FitbitTimeSeriesType reported, bool ok, ErrorRef error,
                                                        bool changed = true) {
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
        run->reportWrite(reported, endTime, ok, std::move(error), changed);
        run->countDone();
    };

    const Date bound = lastNightEnd(run->request, endTime);
    auto reader = std::make_shared<SleepListReader>(credential, startDate, bound, shownFieldNames({stagesKind}),
                                                    [self, run, bound, endTime, outcome](SleepLogs logs, ErrorRef error) {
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
            placeOnTheClock(logs);
            const SleepLogs nights = nightsEndingBy(logs, bound);
            run->setOutstanding(static_cast<long>(nights.size()));
            auto health = self->healthKitAPI();
            const bool stagesSupported = health->supportsSleepStages();

            struct Plan {
                SleepLogRef night;
                std::vector<SleepStageEntry> stages; // empty: the in-bed and asleep pair
                ErrorRef clearError;
                bool malformed = false;
                bool asItIs = false; // the pair, held by Health as it would be written
            };
            const std::optional<Date> windowStart = run->request.startDate();
            const std::string fields = self->refusedFieldNames(stagesKind);
            std::vector<Plan> plans;
            for (const auto& night : nights) {
                Plan plan{night, stageListOf(*night), nullptr};
                if (!stagesSupported) plan.stages.clear();
                plan.malformed = refuseMalformed(*night, windowStart, fields);
                plans.push_back(std::move(plan));
            }
            // The stage writer replaces its night itself; the pair needs the night cleared, and
            // every such night is cleared before any is written, unless Health holds it as it
            // would be written. The pair reports as Sleep Analysis.
            std::vector<char> notPairs;
            for (const auto& plan : plans) notPairs.push_back(plan.malformed || !plan.stages.empty());
            const std::vector<char> asTheyAre = pairsHeldAsTheyAre(*health, nights, notPairs);
            for (size_t i = 0; i < plans.size(); ++i) {
                plans[i].asItIs = asTheyAre[i];
                if (!notPairs[i] && !plans[i].asItIs)
                    plans[i].clearError = clearNight(*health, *plans[i].night, shownFieldNames({analysisKind}));
            }

            auto held = health->holdWrites();
            for (auto& plan : plans) {
                if (plan.malformed) {
                    // As in the basic path: refused, for both sleep records.
                    self->refuse(run, stagesKind, endTime);
                    run->countDone();
                    continue;
                }
                if (!plan.stages.empty()) {
                    health->saveSleepAnalysisWithStages(plan.stages, [outcome](bool ok, ErrorRef e, bool changed) {
                        outcome(stagesKind, ok, std::move(e), changed);
                    });
                    continue;
                }
                if (plan.clearError) {
                    outcome(analysisKind, false, plan.clearError);
                    continue;
                }
                if (plan.asItIs) {
                    // As a written pair reports: nothing for a night in bed only.
                    if (asleepSpanOf(*plan.night)) outcome(analysisKind, true, nullptr, false);
                    else run->countDone();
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
