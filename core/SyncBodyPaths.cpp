// The body-composition and exercise paths: weigh-ins (with the body-mass index beside each),
// body-fat logs, lean body mass from the fat and weight series, exercise minutes from the
// lightly- and fairly-active series.
#include "core/FitbitApiHelper.h"
#include "core/SyncEngineInternal.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Time.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace derazidiro {

namespace {
using namespace syncengine;

// The instant of a weigh-in: its day and its "HH:mm:ss" read together as local wall time.
std::optional<platform::Date> weighInTime(const std::optional<platform::Date>& date,
                                          const std::optional<std::string>& time) {
    if (!date || !time) return std::nullopt;
    // Both in the device's zone and the POSIX locale, the formatters' defaults.
    const platform::DateFormatter day("yyyy-MM-dd");
    const platform::DateFormatter instant("yyyy-MM-dd HH:mm:ss");
    return instant.dateFromString(platform::stringWithFormat("%@ %@", day.stringFromDate(*date), *time));
}

using SeriesRef = std::shared_ptr<FitbitApiGetTimeSeriesResponse>;

// Fetches two daily series one after the other; `done` gets both, or the first failure.
void fetchSeriesPair(const std::shared_ptr<platform::net::OAuthCredential>& credential, FitbitTimeSeriesType first,
                     FitbitTimeSeriesType second, platform::Date startDate, platform::Date endTime,
                     std::function<void(SeriesRef first, SeriesRef second, platform::ErrorRef error)> done) {
    FitbitApiHelper::getFitbitTimeSeriesWithCredential(
        credential, first, startDate, endTime,
        [credential, second, startDate, endTime, done](SeriesRef a, platform::ErrorRef error) {
            if (auto e = fetchError(a, std::move(error))) return done(nullptr, nullptr, e);
            FitbitApiHelper::getFitbitTimeSeriesWithCredential(
                credential, second, startDate, endTime, [a, done](SeriesRef b, platform::ErrorRef error) {
                    if (auto e = fetchError(b, std::move(error))) return done(nullptr, nullptr, e);
                    done(a, b, nullptr);
                });
        });
}

// A series' value texts by day. A day listed twice maps to none: which reading is the day's
// cannot be told. The texts of values whose day cannot be read go to `undated`.
std::map<platform::Date, std::optional<std::string>> valuesByDay(const std::vector<std::shared_ptr<FitbitDateValuePair>>& points,
                                                                 std::vector<std::string>& undated) {
    std::map<platform::Date, std::optional<std::string>> out;
    for (const auto& point : points) {
        if (!point || !point->value()) continue;
        if (!point->dateTime()) {
            undated.push_back(*point->value());
            continue;
        }
        auto [at, added] = out.emplace(*point->dateTime(), point->value());
        if (!added) at->second.reset();
    }
    return out;
}

const records::Text kNoText;

// What a refused weigh-in's weight is named by in the log: the weight, and the index it would
// have been written beside when that field is on ("Weight (and the Body Mass Index beside
// it) of -71.4"), never a list that reads as if the value were the index.
// `told` is what a refusal of a weigh-in names (SyncManager::refusedFieldNames).
std::string weighInFields(const std::string& told) {
    const std::string weight = shownFieldNames({TIME_SERIES_BODY_WEIGHT});
    if (told == weight) return weight;
    return weight + " (and the " + shownFieldNames({TIME_SERIES_BODY_BMI}) + " beside it)";
}

constexpr const char* kLogUntimed = "Refusing %@ of \"%@\": its time cannot be read";

// A value lean body mass is computed from, named after the fields it is refused for.
constexpr const char* kFromWeight = "%@ from a weight";
constexpr const char* kFromBodyFat = "%@ from a body fat";

struct LogSample {
    platform::Date at;
    double value;
    double bmi;
};

// The fields a log's refusals name: the kind's own (and those marked beside it), and the
// body-mass index's.
struct RefusedFields {
    std::string own;
    std::string bmi;
};

// The usable entries of a weight or fat log, in order. An entry without a value is no
// reading and is left out. Every other entry that cannot be written is refused: logged, and
// handed to `refused` with its kind and instant (none when its instant does not read). Such
// are an entry whose time does not read (logged with the warning, then as refused), a value
// that is not wholly a number, and one outside the kind's plausible range, 0 and below
// included: a zero reading would replace the day's real one in Health. An unusable body-mass
// index beside a usable weight only leaves out the index; one of 0 is none (the index needs a
// height the person may not have given).
template <class Entry, class ValueOf, class BmiOf, class Refused>
std::vector<LogSample> usableEntries(const std::vector<std::shared_ptr<Entry>>& entries, FitbitTimeSeriesType type,
                                     const char* warning, const RefusedFields& fields, ValueOf valueOfEntry,
                                     BmiOf bmiOfEntry, Refused refused) {
    std::vector<LogSample> out;
    for (const auto& entry : entries) {
        if (!entry) continue;
        const std::optional<std::string>& text = valueOfEntry(*entry);
        auto at = weighInTime(entry->date(), entry->time());
        if (!at) {
            platform::log(warning, entry->date(), entry->time());
            if (!text) continue;
            platform::log(kLogUntimed, fields.own, *text);
            refused(type, std::nullopt);
            continue;
        }
        if (!text) continue;
        const std::optional<double> value = dayValueOf(*text, *at, fields.own);
        if (!value || judgeReading(type, *value, *at, fields.own) != ValueJudgement::write) {
            refused(type, at);
            continue;
        }
        double bmi = 0;
        if (const std::optional<std::string>& bmiText = bmiOfEntry(*entry)) {
            const std::optional<double> read = dayValueOf(*bmiText, *at, fields.bmi);
            if (read && *read == 0) {
                // No index, no refusal.
            } else if (!read || judgeValue(TIME_SERIES_BODY_BMI, *read, *at, fields.bmi) != ValueJudgement::write) {
                refused(TIME_SERIES_BODY_BMI, at);
            } else {
                bmi = *read;
            }
        }
        out.push_back({*at, *value, bmi});
    }
    return out;
}

} // namespace

void SyncManager::runBodyComposition(const std::shared_ptr<Run>& run) {
    const FitbitTimeSeriesType type = run->request.type();
    const std::optional<platform::Date> start = startOrMemberSince(*this, run->request);
    if (!start) return failOnMain(run, type, noStartDate());
    switch (type) {
    case TIME_SERIES_BODY_WEIGHT: return syncBodyWeightWithCredential(run, run->credential, *start, run->end);
    case TIME_SERIES_BODY_FAT: return syncBodyFatWithCredential(run, run->credential, *start, run->end);
    case TIME_SERIES_BODY_LEAN_MASS: return syncLeanBodyMassWithCredential(run, run->credential, *start, run->end);
    default: return syncActiveMintuesWithCredential(run, run->credential, *start, run->end);
    }
}

void SyncManager::syncBodyWeightWithCredential(const std::shared_ptr<Run>& run,
                                               const std::shared_ptr<platform::net::OAuthCredential>& credential,
                                               platform::Date startDate, platform::Date endTime) {
    auto self = shared_from_this();
    FitbitApiHelper::getFitbitWeightLogWithCredential(
        credential, TIME_SERIES_BODY_WEIGHT, startDate, endTime,
        [self, run](std::shared_ptr<FitbitApiGetWeightLogResponse> response, platform::ErrorRef error) {
            if (auto e = fetchError(response, std::move(error)))
                return self->requestFailure(run, TIME_SERIES_BODY_WEIGHT, e);
            platform::DispatchQueue::global()->async([self, run, response] {
                const auto weighIns = usableEntries(
                    response->weight(), TIME_SERIES_BODY_WEIGHT, "Warning: Weight Start Date and Time: %@ %@",
                    {weighInFields(self->refusedFieldNames(TIME_SERIES_BODY_WEIGHT)),
                     self->refusedFieldNames(TIME_SERIES_BODY_BMI)},
                    [](const FitbitWeightLog& e) -> const records::Text& { return e.weight(); },
                    [](const FitbitWeightLog& e) -> const records::Text& { return e.bmi(); },
                    [&](FitbitTimeSeriesType kind, std::optional<platform::Date> at) { self->refuse(run, kind, at); });
                // The body-mass-index writes are awaited too, so that their marks are stored
                // with the table and nothing is still being written after the completion.
                const long bmiWrites = std::count_if(weighIns.begin(), weighIns.end(),
                                                     [](const LogSample& s) { return s.bmi > 0; });
                run->setOutstanding(static_cast<long>(weighIns.size()) + bmiWrites);
                auto health = self->healthKitAPI();
                auto held = health->holdWrites();
                for (const auto& weighIn : weighIns) {
                    const platform::Date at = weighIn.at;
                    health->saveBodyWeight(weighIn.value, at, [self, run, at](bool ok, platform::ErrorRef e, bool changed) {
                        self->writeOutcome(run, TIME_SERIES_BODY_WEIGHT, at, ok, std::move(e), changed);
                    });
                    if (!(weighIn.bmi > 0)) continue;
                    health->saveBodyMassIndex(weighIn.bmi, at, [self, run, at](bool ok, platform::ErrorRef) {
                        {
                            std::lock_guard lock(fieldTableMutex());
                            self->recordOutcomeLocked(*run, TIME_SERIES_BODY_BMI, at,
                                                      !ok || run->refusedKinds.count(TIME_SERIES_BODY_BMI) > 0);
                        }
                        // The last write ends the run, whose completion reaches the screens:
                        // never under the table's lock.
                        run->countDone();
                    });
                }
                held.reset();
                self->finish(run);
            });
        });
}

void SyncManager::syncBodyFatWithCredential(const std::shared_ptr<Run>& run,
                                            const std::shared_ptr<platform::net::OAuthCredential>& credential,
                                            platform::Date startDate, platform::Date endTime) {
    auto self = shared_from_this();
    FitbitApiHelper::getFitbitFatLogWithCredential(
        credential, TIME_SERIES_BODY_FAT, startDate, endTime,
        [self, run](std::shared_ptr<FitbitApiGetFatLogResponse> response, platform::ErrorRef error) {
            if (auto e = fetchError(response, std::move(error)))
                return self->requestFailure(run, TIME_SERIES_BODY_FAT, e);
            platform::DispatchQueue::global()->async([self, run, response] {
                const auto readings = usableEntries(
                    response->fat(), TIME_SERIES_BODY_FAT, "Warning: Fat Start Date and Time: %@ %@",
                    {self->refusedFieldNames(TIME_SERIES_BODY_FAT), {}},
                    [](const FitbitFatLog& e) -> const records::Text& { return e.fat(); },
                    [](const FitbitFatLog&) -> const records::Text& { return kNoText; },
                    [&](FitbitTimeSeriesType kind, std::optional<platform::Date>) { self->refuse(run, kind, run->end); });
                run->setOutstanding(static_cast<long>(readings.size()));
                auto health = self->healthKitAPI();
                auto held = health->holdWrites();
                const platform::Date end = run->end;
                for (const auto& reading : readings) {
                    health->saveBodyFatPercentage(reading.value, reading.at,
                                                  [self, run, end](bool ok, platform::ErrorRef e, bool changed) {
                                                      self->writeOutcome(run, TIME_SERIES_BODY_FAT, end, ok, std::move(e),
                                                                         changed);
                                                  });
                }
                held.reset();
                self->finish(run);
            });
        });
}

void SyncManager::syncLeanBodyMassWithCredential(const std::shared_ptr<Run>& run,
                                                 const std::shared_ptr<platform::net::OAuthCredential>& credential,
                                                 platform::Date startDate, platform::Date endTime) {
    auto self = shared_from_this();
    const FitbitTimeSeriesType type = TIME_SERIES_BODY_LEAN_MASS;
    fetchSeriesPair(
        credential, TIME_SERIES_BODY_FAT, TIME_SERIES_BODY_WEIGHT, startDate, endTime,
        [self, run, type](SeriesRef fat, SeriesRef weight, platform::ErrorRef error) {
            if (error) return self->requestFailure(run, type, error);
            const size_t fatCount = fat->values().size(), weightCount = weight->values().size();
            // A Web API may list only the days that have a log; the series are paired by day.
            if (fatCount != weightCount)
                platform::log("Body Fat responses: %lu Body Weight responses: %lu,", fatCount, weightCount);
            platform::DispatchQueue::global()->async([self, run, fat, weight, type] {
                const auto& fats = fat->values();
                std::vector<std::string> undatedWeights;
                const auto weights = valuesByDay(weight->values(), undatedWeights);
                const platform::Date end = run->end;
                // Each value is refused for lean body mass, named with what it is.
                const std::string fields = self->refusedFieldNames(type);
                const std::string fromWeight = platform::stringWithFormat(kFromWeight, fields);
                const std::string fromFat = platform::stringWithFormat(kFromBodyFat, fields);
                // A weight whose day cannot be read leaves some day without its lean mass.
                for (const auto& text : undatedWeights) {
                    logUndatedValue(fromWeight, text);
                    self->refuse(run, type, end);
                }
                run->setOutstanding(static_cast<long>(fats.size()));
                auto health = self->healthKitAPI();
                auto held = health->holdWrites();
                for (const auto& f : fats) {
                    if (!f || !f->value()) {
                        run->countDone();
                        continue;
                    }
                    if (!f->dateTime()) {
                        logUndatedValue(fromFat, *f->value());
                        self->refuse(run, type, end);
                        run->countDone();
                        continue;
                    }
                    const platform::Date day = *f->dateTime();
                    const auto w = weights.find(day);
                    // Without the day's own weight (or with two of them) the day has no lean mass.
                    if (w == weights.end() || !w->second) {
                        run->countDone();
                        continue;
                    }
                    const std::optional<double> weighed = dayValueOf(*w->second, day, fromWeight);
                    const std::optional<double> percent = weighed ? dayValueOf(*f->value(), day, fromFat) : std::nullopt;
                    if (!percent) {
                        self->refuse(run, type, end);
                        run->countDone();
                        continue;
                    }
                    // From the whole kilograms of the weight: one under a kilogram, judged
                    // possible as read, gives a lean mass of 0, which is none.
                    const double kg = std::trunc(*weighed);
                    // A day without a fat reading comes as 0: its lean mass is unknown, not the
                    // whole weight.
                    const double lean = std::fma(-kg, *percent / 100, kg);
                    ValueJudgement judged = judgeValue(TIME_SERIES_BODY_WEIGHT, *weighed, day, fromWeight);
                    if (judged == ValueJudgement::write) judged = judgeValue(TIME_SERIES_BODY_FAT, *percent, day, fromFat);
                    if (judged == ValueJudgement::write) judged = judgeValue(type, lean, day, fields);
                    if (judged != ValueJudgement::write) {
                        if (judged == ValueJudgement::refuse) self->refuse(run, type, end);
                        run->countDone();
                        continue;
                    }
                    health->saveBodyLeanMass(lean, day, [self, run, end, type](bool ok, platform::ErrorRef e, bool changed) {
                        self->writeOutcome(run, type, end, ok, std::move(e), changed);
                    });
                }
                held.reset();
                self->finish(run);
            });
        });
}

void SyncManager::syncActiveMintuesWithCredential(const std::shared_ptr<Run>& run,
                                                  const std::shared_ptr<platform::net::OAuthCredential>& credential,
                                                  platform::Date startDate, platform::Date endTime) {
    auto self = shared_from_this();
    const FitbitTimeSeriesType type = TIME_SERIES_ACTIVITY_ACTIVE_MINUTES;
    fetchSeriesPair(
        credential, TIME_SERIES_ACTIVITY_MINUTES_LIGHTLY_ACTIVE, TIME_SERIES_ACTIVITY_MINUTES_FAIRLY_ACTIVE, startDate,
        endTime, [self, run, type](SeriesRef lightly, SeriesRef fairly, platform::ErrorRef error) {
            if (error) return self->requestFailure(run, type, error);
            platform::DispatchQueue::global()->async([self, run, lightly, fairly, type] {
                const auto& light = lightly->values();
                const auto& fair = fairly->values();
                const size_t pairs = std::min(light.size(), fair.size());
                run->setOutstanding(static_cast<long>(pairs));
                auto health = self->healthKitAPI();
                auto held = health->holdWrites();
                const platform::Date end = run->end;
                const std::string fields = self->refusedFieldNames(type);
                for (size_t i = 0; i < pairs; ++i) {
                    const auto& l = light[i];
                    const auto& f = fair[i];
                    if (!l || !f || !l->value() || !f->value()) {
                        run->countDone();
                        continue;
                    }
                    if (!l->dateTime() || !f->dateTime()) {
                        logUndatedValue(fields, *(l->dateTime() ? f : l)->value());
                        self->refuse(run, type, end);
                        run->countDone();
                        continue;
                    }
                    const std::optional<double> lightMinutes = dayValueOf(*l->value(), *l->dateTime(), fields);
                    const std::optional<double> fairMinutes =
                        lightMinutes ? dayValueOf(*f->value(), *l->dateTime(), fields) : std::nullopt;
                    // Each part as read; a part below zero is no day's.
                    auto impossible = [&](double part) {
                        return judgeValue(type, part, *l->dateTime(), fields) == ValueJudgement::refuse;
                    };
                    if (!fairMinutes || impossible(*lightMinutes) || impossible(*fairMinutes)) {
                        self->refuse(run, type, end);
                        run->countDone();
                        continue;
                    }
                    // Whole minutes of each; a sum beyond any day is refused by the table.
                    const double minutes = std::trunc(*lightMinutes) + std::trunc(*fairMinutes);
                    if (!(minutes > 0)) {
                        run->countDone();
                        continue;
                    }
                    if (judgeValue(type, minutes, *l->dateTime(), fields) != ValueJudgement::write) {
                        self->refuse(run, type, end);
                        run->countDone();
                        continue;
                    }
                    health->saveActiveMinutes(minutes, *l->dateTime(),
                                              [self, run, end, type](bool ok, platform::ErrorRef e, bool changed) {
                                                  self->writeOutcome(run, type, end, ok, std::move(e), changed);
                                              });
                }
                held.reset();
                self->finish(run);
            });
        });
}

} // namespace derazidiro
