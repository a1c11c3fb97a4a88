#pragma once
// HealthKitAPI: the program's only writer into the Health store.
//
// - One writer per process (sharedInstance), holding the store (healthStore). Tests build
//   their own with a store of their choice, or reset the shared one.
// - Completions take (success, error or none) and are called exactly once:
//   * requestAccessWithCompletion: on the main queue, always (also when Health data is
//     unavailable or the request is refused);
//   * saveObject and the quantity, in-bed, asleep and workout writers: on the main queue,
//     except that a failed deletion of the day's earlier samples completes on the store's
//     queue; in-bed and asleep complete at once on the caller's thread for a sample the
//     store would refuse outright (end before start);
//   * saveSleepAnalysisWithStages: on the store's queue, or at once on the caller's thread
//     when there is nothing to write.
// - A write whose day (or night, or workout day) already holds exactly what it writes, of this
//   app, leaves it as it is and completes with `changed` false.
// - Replacing a day loses nothing: the new sample is saved first, then this app's other
//   samples of the type in that day are deleted (never another app's), in one store
//   operation. The store runs operations in call order, so writes of one type and day, and
//   all stage writes, run one after another: concurrent writes of a day leave exactly the
//   last one. Writes waiting together are committed together (see HealthStore). Quantity days overlap the local day; workouts belong to the
//   day they start on, so a workout of the previous evening that runs past midnight stays.
// - A day runs from its first instant (also where a daylight-saving change skips midnight)
//   to 23:59:59 wall time, in the device's time zone.
// - deleteSleepAnalysis blocks its caller (never call it on the main queue or the store's
//   queue) until the store answers, for at most 60 s of Clock time.
// Writers may be called from any thread.
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/health/HealthStore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <type_traits>
#include <vector>

namespace derazidiro {

// One stretch of a night for the stage writer; stageType is the Fitbit level name
// ("deep", "light", "rem", "wake", "awake", "restless", "asleep", or "unknown").
struct SleepStageEntry {
    platform::Date startTime;
    platform::Date endTime;
    std::string stageType;
};

// A write's completion: whether it succeeded, its error, and whether the store changed (false
// when this app's samples there were already exactly what was written, or a day to clear
// held none). Takes a callable of either (success, error) or (success, error, changed).
class WriteCompletion {
public:
    WriteCompletion() = default;
    WriteCompletion(std::nullptr_t) {}
    template <class F>
        requires std::is_invocable_v<F&, bool, platform::ErrorRef, bool>
    WriteCompletion(F f) {
        if (isEmpty(f)) return;
        fn_ = std::move(f);
    }
    template <class F>
        requires(!std::is_invocable_v<F&, bool, platform::ErrorRef, bool> &&
                 std::is_invocable_v<F&, bool, platform::ErrorRef>)
    WriteCompletion(F f) {
        if (isEmpty(f)) return;
        fn_ = [f = std::move(f)](bool ok, platform::ErrorRef e, bool) mutable { f(ok, std::move(e)); };
    }
    explicit operator bool() const { return static_cast<bool>(fn_); }
    void operator()(bool success, platform::ErrorRef error, bool changed = true) const {
        fn_(success, std::move(error), changed);
    }

private:
    template <class F> static bool isEmpty(const F& f) {
        if constexpr (std::is_constructible_v<bool, const F&>) return !static_cast<bool>(f);
        else return false;
    }
    std::function<void(bool, platform::ErrorRef, bool)> fn_;
};

class HealthKitAPI {
public:
    using Completion = WriteCompletion;

    static std::shared_ptr<HealthKitAPI> sharedInstance();
    // Tests: the next sharedInstance() builds a new writer on the current home folder.
    static void resetSharedInstance();

    explicit HealthKitAPI(std::shared_ptr<platform::health::HealthStore> store);

    const std::shared_ptr<platform::health::HealthStore>& healthStore() const { return store_; }
    // While the token lives, writes queue up and then go to the store in one commit (see
    // HealthStore::holdCommits): for a caller about to queue a window's writes. Never wait for
    // a write while holding it.
    [[nodiscard]] std::shared_ptr<void> holdWrites() const;
    std::set<platform::health::ObjectType> dataTypesToWrite() const;

    void requestAccessWithCompletion(Completion completion);
    void saveObject(platform::health::HealthObjectRef object, Completion completion);

    void saveSteps(std::int64_t value, platform::Date dateTime, Completion completion);
    void saveActiveEnergyBurned(std::int64_t value, platform::Date dateTime, Completion completion);
    void saveBasalEnergyBurned(std::int64_t value, platform::Date dateTime, Completion completion);
    void saveDietaryEnergy(std::int64_t value, platform::Date dateTime, Completion completion);
    void saveDistanceRunWalk(float value, platform::Date dateTime, Completion completion);
    void saveFlightsClimbed(double value, platform::Date dateTime, Completion completion);
    void saveWater(double value, platform::Date dateTime, Completion completion);
    void saveBodyMassIndex(double value, platform::Date dateTime, Completion completion);
    // value in percent: 21.5 is stored as the fraction 0.215.
    void saveBodyFatPercentage(double value, platform::Date dateTime, Completion completion);
    void saveBodyLeanMass(double value, platform::Date dateTime, Completion completion);
    // A sample at the given instant; the rest of this app's weights of that day go.
    void saveBodyWeight(double value, platform::Date dateTime, Completion completion);
    void saveRestingHeartRate(std::int64_t value, platform::Date dateTime, Completion completion);
    void saveActiveMinutes(double value, platform::Date dateTime, Completion completion);
    // Removes this app's samples of the quantity type from the day of dateTime (a day Fitbit
    // now answers as empty), writing nothing; `changed` says whether any were there. Completes
    // on the main queue; without leave to write the type it removes nothing and is unchanged.
    void clearQuantityDay(const char* identifier, platform::Date dateTime, Completion completion);
    // The quantity type resting heart rates are written as on this system.
    static const char* restingHeartRateIdentifier();

    void saveSleepAnalysisInBed(platform::Date startTime, platform::Date endTime, Completion completion);
    void saveSleepAnalysisAsleep(platform::Date startTime, platform::Date endTime, Completion completion);
    // Deletes this app's sleep samples that overlap [startTime, endTime). Blocks; returns the
    // failure (also when the store did not answer within 60 s), none when done.
    platform::ErrorRef deleteSleepAnalysis(platform::Date startTime, platform::Date endTime);
    // Whether this app's sleep samples over [inBedStart, inBedEnd) are exactly the night's in-bed
    // sample and, when given, its asleep sample: written again, the night would change nothing.
    // Blocks as deleteSleepAnalysis does; false when the store did not answer in time.
    bool holdsSleepNight(platform::Date inBedStart, platform::Date inBedEnd,
                         std::optional<std::pair<platform::Date, platform::Date>> asleep);
    bool supportsSleepStages() const;
    // Writes the night as one batch, replacing this app's sleep samples over its span.
    // Stretches that end before they start are skipped (and logged).
    void saveSleepAnalysisWithStages(const std::vector<SleepStageEntry>& stages, Completion completion);

    // Replaces this app's workouts that start on the day of dateTime by this one.
    void saveWorkout(std::shared_ptr<const platform::health::Workout> workout, platform::Date dateTime,
                     Completion completion);
    // The same for every workout that starts on that day, saved together: all of them stay.
    void saveWorkouts(std::vector<std::shared_ptr<const platform::health::Workout>> workouts,
                      platform::Date dateTime, Completion completion);

    // The sleep-analysis value a Fitbit level name becomes on a system of that major version.
    static platform::health::SleepAnalysis sleepValueForStage(const std::string& stageType, int systemMajorVersion);

private:
    enum class CalendarChoice { Current, Gregorian };
    void writeQuantity(const char* identifier, const platform::health::Unit& unit, double value,
                       platform::Date dateTime, CalendarChoice calendar, bool atInstant, Completion completion);
    void replaceDay(platform::health::ObjectType type, std::vector<platform::health::HealthObjectRef> objects,
                    platform::health::SamplePredicate predicate, Completion completion);
    void saveSleepSample(platform::health::SleepAnalysis value, platform::Date startTime, platform::Date endTime,
                         const char* methodName, Completion completion);

    std::shared_ptr<platform::health::HealthStore> store_;
};

} // namespace derazidiro
