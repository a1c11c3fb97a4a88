// The workout path (kind 25): the activity list and its pages become Health workouts.
#include "core/FitbitApiHelper.h"
#include "core/SyncEngineInternal.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Time.h"

#include <cmath>
#include <map>
#include <set>

namespace derazidiro {

namespace {
using namespace syncengine;
using platform::Date;
using platform::ErrorRef;
using platform::health::Quantity;
using platform::health::Unit;
namespace workoutType = platform::health::workoutactivity;

constexpr const char* kStartTimeFormat = "yyyy-MM-dd'T'HH:mm:ss.SSSZZZZZ";
constexpr const char* kStepsMetadataKey = "Steps";
constexpr const char* kFitbitManufacturer = "Fitbit";
constexpr std::uint64_t kMaxDurationSeconds = 345600; // 96 hours
constexpr double kMilesPerKilometer = 0.621371;
// A server that keeps handing out new pages must not hold the worker for ever.
constexpr int kMaxActivityPages = 400;

constexpr const char* kLogExceededDuration = "Exceeded max duration. Start date: %@ duration: %li";
constexpr const char* kLogStartOrEndNil = "Warning: Start or End Time nil. Start time: %@ Duration: %ld";
constexpr const char* kLogPageFailed = "Error retrieving pagination data!";
// Why the field failed, after its name as the screen gives it.
constexpr const char* kLogPartialDayHeldBack = "%@: activity list read in part: the workouts of %@ wait for the next sync";
constexpr const char* kLogPageRepeated = "%@: activity list paging stopped: the next page was already requested: %@";
constexpr const char* kLogPageBound = "%@: activity list paging stopped after %d pages";
constexpr const char* kLogImpossibleWorkout =
    "Refusing the workout of %@ for %@: duration %@ s, energy %@ kcal, distance %@ km; no workout can have them";
constexpr const char* kLogUnreadableStart = "Refusing the workout starting \"%@\" for %@: its start cannot be read";
// Beyond what any body does in a day.
constexpr double kMaxWorkoutKilocalories = 100000;
constexpr double kMaxWorkoutKilometers = 2000;
constexpr double kKilometersPerMile = 1.609344;

using ActivityList = std::vector<std::shared_ptr<FitbitActivity>>;

// The days an activity list request covers: an activity belongs to it when it starts on a
// local day from the request's first day to its last. Whole days, so that consecutive
// windows neither overlap nor leave a gap between them.
struct Window {
    std::optional<Date> firstDayStart; // none: no lower bound
    Date afterLastDay;                 // first instant after the last day

    bool contains(Date d) const { return (!firstDayStart || d >= *firstDayStart) && d < afterLastDay; }
    bool before(Date d) const { return firstDayStart && d < *firstDayStart; }
};

// The outcome of reading the activity list: what was kept and, when a page failed, why.
struct Collected {
    ActivityList activities;
    ErrorRef pageError;
};

class ActivityCollector {
public:
    ActivityCollector(Window window, bool descending) : window_(window), descending_(descending) {}

    // Keeps the page's activities that start in the window, once each. Returns false when
    // the list has gone past the window (descending pages reaching before its first day).
    bool add(const ActivityList& page) {
        bool pastWindow = false;
        for (const auto& a : page) {
            if (!a) continue;
            if (a->logId() != 0 && !logIds_.insert(a->logId()).second) continue;
            auto start = SyncManager::ConvertStartTime(a->startTime());
            // An activity without a readable start goes on to the mapping, which reports it.
            if (start && !window_.contains(*start)) {
                if (descending_ && window_.before(*start)) pastWindow = true;
                continue;
            }
            kept_.push_back(a);
        }
        return !pastWindow;
    }
    ActivityList take() { return std::move(kept_); }

private:
    Window window_;
    bool descending_;
    std::set<std::int64_t> logIds_;
    ActivityList kept_;
};

ErrorRef unfinishedList() {
    return localError(syncerror::kActivityListUnfinished, "The activity list did not end, so not every workout could be read.");
}

// Reads the pages after the first one, one after another, on the calling (worker) thread.
// Each page completes on the main queue, so the main queue must stay free meanwhile.
Collected readActivityList(const std::shared_ptr<const platform::net::OAuthCredential>& credential,
                           const std::shared_ptr<FitbitApiGetActivitiesResponse>& first, ActivityCollector& collector) {
    Collected out;
    bool more = collector.add(first->activities());
    std::shared_ptr<const FitbitActivityPagination> current = first->pagination();
    std::set<std::string> requested;
    int pages = 1;
    while (more && current && current->next() && !current->next()->empty()) {
        const std::string next = *current->next();
        // A list that does not end was not read whole: like a failed page, so that the field
        // keeps its date and the next sync reads the window again.
        if (pages >= kMaxActivityPages) {
            platform::log(kLogPageBound, shownFieldNames({ACTIVITIES}), pages);
            out.pageError = unfinishedList();
            break;
        }
        if (!requested.insert(next).second) {
            platform::log(kLogPageRepeated, shownFieldNames({ACTIVITIES}), next);
            out.pageError = unfinishedList();
            break;
        }
        auto answered = std::make_shared<platform::Semaphore>();
        auto page = std::make_shared<std::shared_ptr<FitbitApiGetActivitiesResponse>>();
        auto error = std::make_shared<ErrorRef>();
        FitbitApiHelper::getFitbitActivitiesPaginationWithCredential(
            credential, current,
            [answered, page, error](std::shared_ptr<FitbitApiGetActivitiesResponse> r, ErrorRef e) {
                *page = std::move(r);
                *error = std::move(e);
                answered->signal();
            });
        answered->wait();
        ++pages;
        *error = fetchError(*page, std::move(*error));
        if (*error) {
            platform::log(kLogPageFailed);
            out.pageError = *error;
            break;
        }
        more = collector.add((*page)->activities());
        current = (*page)->pagination();
    }
    out.activities = collector.take();
    return out;
}

} // namespace

// ---- Activity mapping ----

std::uint64_t SyncManager::getWorkoutActivityType(std::int64_t activityTypeId) {
    switch (activityTypeId) {
    case 1009:
    case 90001: return workoutType::kCycling;
    case 2040: return workoutType::kFunctionalStrengthTraining;
    case 2050:
    case 2130:
    case 2131: return workoutType::kTraditionalStrengthTraining;
    case 3015:
    case 90005: return workoutType::kHighIntensityIntervalTraining;
    case 12170: return workoutType::kStairClimbing;
    case 20049:
    case 90009: return workoutType::kRunning;
    case 52001: return workoutType::kYoga;
    case 90012: return workoutType::kHiking;
    case 90013:
    case 91064: return workoutType::kWalking;
    case 90017: return workoutType::kElliptical;
    case 90024: return workoutType::kSwimming;
    default: return workoutType::kOther;
    }
}

std::optional<Quantity> SyncManager::getDistance(float distance, const std::optional<std::string>& unit) {
    // A number in a unit we cannot read is better left out than written in the wrong unit.
    if (unit == "Kilometer") return Quantity(static_cast<double>(distance) * kMilesPerKilometer, Unit::mile());
    if (unit == "Mile") return Quantity(static_cast<double>(distance), Unit::mile());
    return std::nullopt;
}

std::optional<Date> SyncManager::ConvertStartTime(const std::optional<std::string>& startTime) {
    if (!startTime) return std::nullopt;
    // The offset in the text decides the instant; the device's zone (the formatter's default,
    // as is the POSIX locale) only fills in what it leaves open.
    return platform::DateFormatter(kStartTimeFormat).dateFromString(*startTime);
}

std::optional<Date> SyncManager::CalaculateEndTimeFrom(std::optional<Date> startDate, std::int64_t durationMilliseconds) {
    if (!startDate) return std::nullopt;
    const double seconds = std::trunc(static_cast<double>(durationMilliseconds) / 1000.0);
    // Seconds are not wall-clock units: adding them is the same on every calendar.
    return startDate->dateByAddingTimeInterval(seconds);
}

platform::Dictionary SyncManager::getMeta(const FitbitActivity& activity) {
    platform::Dictionary meta;
    meta[platform::health::HKMetadataKeyWasUserEntered] = platform::Value(activity.logType() == "manual");
    switch (getWorkoutActivityType(activity.activityTypeId())) {
    case workoutType::kHiking:
    case workoutType::kRunning:
    case workoutType::kWalking: meta[kStepsMetadataKey] = platform::Value(static_cast<long long>(activity.steps())); break;
    default: break;
    }
    return meta;
}

platform::health::HealthDevice SyncManager::getDevice() {
    platform::health::HealthDevice device;
    device.manufacturer = kFitbitManufacturer;
    return device;
}

std::vector<SyncManager::WorkoutRef> SyncManager::mapFitbitActivityToHKWorkout(const ActivityList& activities,
                                                                               std::size_t* impossible) {
    std::vector<WorkoutRef> workouts;
    if (impossible) *impossible = 0;
    // Workouts is the one field the kind writes, and a refusal marks no other.
    const std::string field = shownFieldNames({ACTIVITIES});
    for (const auto& a : activities) {
        if (!a) continue;
        const std::int64_t seconds = a->duration() / 1000;
        auto start = ConvertStartTime(a->startTime());
        const double kilocalories = static_cast<double>(a->calories());
        double kilometers = static_cast<double>(a->distance());
        if (a->distanceUnit() == "Mile") kilometers *= kKilometersPerMile;
        auto refuse = [&] {
            platform::log(kLogImpossibleWorkout, start, field, seconds, a->calories(),
                          platform::describeNumber(kilometers));
            if (impossible) ++*impossible;
        };
        // Negative durations read as huge unsigned ones and go the same way.
        if (static_cast<std::uint64_t>(seconds) > kMaxDurationSeconds) {
            platform::log(kLogExceededDuration, start, seconds);
            refuse();
            continue;
        }
        auto end = CalaculateEndTimeFrom(start, a->duration());
        // Placed on no day, it is data left out as surely as an impossible one.
        if (!start || !end) {
            platform::log(kLogStartOrEndNil, a->startTime(), a->duration());
            platform::log(kLogUnreadableStart, a->startTime(), field);
            if (impossible) ++*impossible;
            continue;
        }
        if (seconds <= 0 || !(kilocalories >= 0 && kilocalories <= kMaxWorkoutKilocalories) ||
            !(kilometers >= 0 && kilometers <= kMaxWorkoutKilometers)) {
            refuse();
            continue;
        }
        workouts.push_back(platform::health::Workout::make(
            getWorkoutActivityType(a->activityTypeId()), *start, *end, static_cast<double>(seconds),
            Quantity(static_cast<double>(a->calories()), Unit::kilocalorie()),
            getDistance(a->distance(), a->distanceUnit()), getDevice(), getMeta(*a)));
    }
    return workouts;
}

// ---- The path ----

void SyncManager::runWorkouts(const std::shared_ptr<Run>& run) {
    auto self = shared_from_this();
    const FitbitTimeSeriesType type = run->request.type();
    const platform::Calendar calendar = platform::Calendar::current();

    // With an end date the list is read newest first from the day after End, so that End's
    // own day is included; without one it is read oldest first from the start's day on.
    std::optional<Date> listEnd;
    if (run->request.endDate()) listEnd = nextDayStart(calendar, run->end);
    Window window;
    if (run->request.startDate()) window.firstDayStart = calendar.startOfDay(*run->request.startDate());
    window.afterLastDay = nextDayStart(calendar, run->end);
    const bool descending = listEnd.has_value();

    FitbitApiHelper::getFitbitActivitiesWithCredential(
        run->credential, type, run->request.startDate(), listEnd,
        [self, run, type, window, descending](std::shared_ptr<FitbitApiGetActivitiesResponse> response, ErrorRef error) {
            if (auto e = fetchError(response, std::move(error))) return self->requestFailure(run, type, e);
            platform::DispatchQueue::global()->async([self, run, type, window, descending, response] {
                ActivityCollector collector(window, descending);
                Collected collected = readActivityList(run->credential, response, collector);
                // Nothing to write: the window is done, but the run made no sync of its own.
                if (collected.activities.empty() && !collected.pageError) return self->succeedWithoutWrites(run, type);
                const Date end = run->end;

                // Each write replaces this app's workouts of its day, so a day's workouts go
                // to the store together.
                std::size_t impossible = 0;
                auto workouts = mapFitbitActivityToHKWorkout(collected.activities, &impossible);
                for (std::size_t i = 0; i < impossible; ++i) self->refuse(run, type, end);
                const platform::Calendar dayCalendar(platform::TimeZone::current());
                std::map<Date, std::vector<WorkoutRef>> days;
                for (const auto& w : workouts) days[dayCalendar.startOfDay(w->startDate())].push_back(w);
                if (collected.pageError && !workouts.empty()) {
                    // The list broke off inside the day of its last activity: that day was read
                    // only in part, and replacing it would delete this app's workouts on the
                    // unread page. It waits for the next sync, which reads the window again.
                    const Date partial = dayCalendar.startOfDay(workouts.back()->startDate());
                    platform::log(kLogPartialDayHeldBack, shownFieldNames({type}), partial);
                    days.erase(partial);
                }
                size_t toWrite = 0;
                for (const auto& [day, group] : days) toWrite += group.size();

                run->setOutstanding(static_cast<long>(toWrite));
                auto health = self->healthKitAPI();
                auto held = health->holdWrites();
                for (auto& [day, group] : days) {
                    const size_t count = group.size();
                    const Date date = group.front()->startDate();
                    health->saveWorkouts(std::move(group), date, [self, run, type, end, count](bool ok, ErrorRef e, bool changed) {
                        for (size_t i = 0; i < count; ++i) self->writeOutcome(run, type, end, ok, e, changed);
                    });
                }
                held.reset();

                if (!collected.pageError) {
                    self->finish(run);
                    return;
                }
                // The list was read only in part: what was read is written, but the field keeps
                // its date so that the next sync reads the window again.
                run->afterWritesOnMain([self, run, type, pageError = collected.pageError] {
                    {
                        std::lock_guard lock(fieldTableMutex());
                        self->setFieldStateWithFitbitType(type, run->dateBefore, true);
                    }
                    self->requestFailure(run, type, pageError);
                });
            });
        });
}

} // namespace derazidiro
