/*
 * Writes values into the Health store through the one HealthStore that HealthKitAPI holds. Daily
 * quantities go writeQuantity, then daySpan, then replaceDay, which asks the store to save the new
 * sample and delete the day's older ones in one operation; workouts take the same path. Sleep is
 * written either as single samples through saveSleepSample and saveObject, or as a staged night
 * that replaces everything overlapping its range. deleteSleepAnalysis and holdsSleepNight block
 * their caller on a semaphore for up to kSleepDeletionTimeout. The shared instance and the
 * day-span cache are shared across threads, each behind its own mutex.
 */
#include "core/HealthKitAPI.h"

#include "core/lmrHelpers.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Time.h"

#include <atomic>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

namespace derazidiro {

using namespace platform::health;
using platform::Date;
using platform::DispatchQueue;
using platform::ErrorRef;

namespace {

// Formats for platform::log: each %@ takes the next argument in order, for example the object type
// and then the error.
constexpr const char* kLogCannotDelete = "Cannot delete %@ Error: %@";
constexpr const char* kLogSaveFailed = "An error occured saving data %@. The error was: %@.";
constexpr const char* kLogAuthorizationException = "Exception requestAuthorizationToShareTypes %@";
constexpr const char* kLogSleepException = "Exception. %@ Start Time: %@ EndTime: %@";
constexpr const char* kLogDeleteSleepFailed = "Error deleting existing sleep data: %@";
constexpr const char* kLogSaveStagesFailed = "Error saving sleep stages: %@";
constexpr const char* kLogStageSkipped = "Skipping sleep stage %@: it ends at %@, before its start %@";

// Each is logged on its own line, just before kLogSleepException, to tell which sleep writer
// refused the sample.
constexpr const char* kInBedMethod = "-[HealthKitAPI saveSleepAnalysisInBed:endTime:withCompletion:]";
constexpr const char* kAsleepMethod = "-[HealthKitAPI saveSleepAnalysisAsleep:endTime:withCompletion:]";

// How long deleteSleepAnalysis waits for the store, in Clock seconds.
constexpr double kSleepDeletionTimeout = 60.0;
// Domain and code of the error that deleteSleepAnalysis returns when the store has not answered
// within kSleepDeletionTimeout.
constexpr const char* kWriterErrorDomain = "HealthKitAPI";
constexpr long kWriterErrorTimedOut = 1;

// Guards only the gShared pointer, for sharedInstance and resetSharedInstance; calls on the
// instance itself do not take it.
std::mutex gSharedMutex;
std::shared_ptr<HealthKitAPI> gShared;

// A local day: its first instant, its last second (23:59:59 wall time) and the next day's
// first instant.
struct DaySpan {
    // All three are absolute times. last is next minus one second, so a sample ending at last
    // stays inside the day, while next bounds the delete predicate.
    Date start, last, next;
};

DaySpan computeDaySpan(const platform::Calendar& calendar, Date date) {
    // Noon always exists, so stepping from it never lands in a gap of a daylight-saving change.
    auto c = calendar.components(date);
    // Only year, month and day are kept from date; the time of day is replaced by 12:00:00.
    platform::DateComponents noon;
    noon.year = c.year;
    noon.month = c.month;
    noon.day = c.day;
    noon.hour = 12;
    noon.minute = 0;
    noon.second = 0;
    // If the calendar cannot build that noon, date itself becomes the anchor.
    Date middle = calendar.dateFromComponents(noon).value_or(date);
    Date start = calendar.startOfDay(middle);
    // The next day comes from adding one calendar day and taking its start, not from adding 86400
    // seconds, so a 23-hour or 25-hour day gets its true length.
    Date next = calendar.startOfDay(calendar.dateByAddingDays(1, middle));
    return {start, next.dateByAddingTimeInterval(-1), next};
}

// Every write asks for the bounds of its day, mostly of days just asked for, and each
// calendar step goes through ICU: the spans found are kept per zone (a zone's rules don't
// change while the program runs; a change of zone is another key).
DaySpan daySpan(const platform::Calendar& calendar, Date date) {
    constexpr std::size_t kMaxKnown = 8192; // about twenty years of days
    static std::mutex mutex;
    // Maps a zone identifier to spans keyed by their start in seconds since 1970; the map is
    // allocated once and never destroyed.
    static auto* known = new std::map<std::string, std::map<double, DaySpan>>();
    const std::string& zone = calendar.timeZone().identifier();
    const double t = date.timeIntervalSince1970();
    {
        // The lock is held only for the lookup and computeDaySpan runs unlocked, so two threads
        // may compute the same day; emplace then keeps the first entry.
        std::lock_guard lock(mutex);
        if (auto z = known->find(zone); z != known->end()) {
            // upper_bound finds the first span starting after t, and the one before it is the
            // latest span starting at or before t; that span holds t only if t is before its next.
            // Example: with the 3rd and 5th cached and t on the 4th, the 3rd is found, t is past
            // its next, and the 4th is computed.
            auto after = z->second.upper_bound(t);
            if (after != z->second.begin()) {
                const DaySpan& day = std::prev(after)->second;
                if (t < day.next.timeIntervalSince1970()) return day;
            }
        }
    }
    const DaySpan day = computeDaySpan(calendar, date);
    // A span that does not hold the date (a calendar without that day) is not kept.
    if (day.start.timeIntervalSince1970() > t || t >= day.next.timeIntervalSince1970()) return day;
    std::lock_guard lock(mutex);
    auto& spans = (*known)[zone];
    // At the bound the zone's whole map is dropped, not just the oldest entries; later dates are
    // computed and cached again.
    if (spans.size() >= kMaxKnown) spans.clear();
    spans.emplace(day.start.timeIntervalSince1970(), day);
    return day;
}

// Waits for the store's answer, in Clock time, for at most the blocking calls' bound; false
// when it did not come.
bool answeredInTime(platform::Semaphore& answered) {
    // Waits in 0.05-second steps so the elapsed Clock time can be checked between them; the wait
    // ends about 0.05 s at most after the signal, or once 60 seconds have passed.
    const Date began = platform::Clock::now();
    while (!answered.waitFor(0.05))
        if (platform::Clock::now().timeIntervalSinceDate(began) >= kSleepDeletionTimeout) return false;
    return true;
}

// The store's own word that this app may not write the type (denied, or never asked).
bool isSharingRefusal(const ErrorRef& error) {
    // A null error is not a refusal; only the platform health domain with a denied or
    // not-determined code counts.
    return error && error->domain() == kErrorDomain &&
           (error->code() == errorcode::kAuthorizationDenied || error->code() == errorcode::kAuthorizationNotDetermined);
}

// Posts the completion to the main queue with all three values; changed defaults to true for
// callers that don't have a flag of their own. An empty completion posts nothing.
void onMain(HealthKitAPI::Completion completion, bool success, ErrorRef error, bool changed = true) {
    if (!completion) return;
    DispatchQueue::main()->async([completion = std::move(completion), success, error, changed] {
        completion(success, error, changed);
    });
}

} // namespace

// ---- the shared writer ----

std::shared_ptr<HealthKitAPI> HealthKitAPI::sharedInstance() {
    // Built lazily on the first call, with a new store; every later call returns the same instance
    // until resetSharedInstance runs.
    std::lock_guard lock(gSharedMutex);
    if (!gShared) gShared = std::make_shared<HealthKitAPI>(HealthStore::make());
    return gShared;
}

// Drops only the global reference: holders of the old instance keep using it, and the next
// sharedInstance call builds a new instance with a new store.
void HealthKitAPI::resetSharedInstance() {
    std::lock_guard lock(gSharedMutex);
    gShared.reset();
}

HealthKitAPI::HealthKitAPI(std::shared_ptr<HealthStore> store) : store_(std::move(store)) {}

// Gives null when there is no store, so callers must accept an empty handle.
std::shared_ptr<void> HealthKitAPI::holdWrites() const { return store_ ? store_->holdCommits() : nullptr; }

// The share set that requestAccessWithCompletion asks for. Water joins only from system version 9,
// and heart rate is asked under the identifier that restingHeartRateIdentifier picks by the same
// test, so the type written matches the type granted.
std::set<ObjectType> HealthKitAPI::dataTypesToWrite() const {
    std::set<ObjectType> types;
    for (const char* id : {HKQuantityTypeIdentifierStepCount, HKQuantityTypeIdentifierBodyMass,
                           HKQuantityTypeIdentifierActiveEnergyBurned, HKQuantityTypeIdentifierBasalEnergyBurned,
                           HKQuantityTypeIdentifierDietaryEnergyConsumed,
                           HKQuantityTypeIdentifierDistanceWalkingRunning, HKQuantityTypeIdentifierHeight,
                           HKQuantityTypeIdentifierBodyFatPercentage, HKQuantityTypeIdentifierBodyMassIndex,
                           HKQuantityTypeIdentifierLeanBodyMass, HKQuantityTypeIdentifierFlightsClimbed})
        types.insert(ObjectType::quantityType(id));
    if (lmrHelpers::systemMajorVersion() >= 9) types.insert(ObjectType::quantityType(HKQuantityTypeIdentifierDietaryWater));
    types.insert(ObjectType::quantityType(lmrHelpers::isIOS11OrHigher() ? HKQuantityTypeIdentifierRestingHeartRate
                                                                       : HKQuantityTypeIdentifierHeartRate));
    types.insert(ObjectType::categoryType(HKCategoryTypeIdentifierSleepAnalysis));
    types.insert(ObjectType::workoutType());
    return types;
}

// Answers on the main queue in all three outcomes: no health data on the device; a share set the
// store would reject, which is checked and logged before asking, with no read types; or the
// store's own verdict.
void HealthKitAPI::requestAccessWithCompletion(Completion completion) {
    if (!HealthStore::isHealthDataAvailable()) {
        onMain(std::move(completion), false,
               makeHealthError(errorcode::kHealthDataUnavailable, "Health data is unavailable on this device."));
        return;
    }
    auto share = dataTypesToWrite();
    if (auto problem = HealthStore::authorizationRequestProblem(share, {})) {
        platform::log(kLogAuthorizationException, *problem);
        onMain(std::move(completion), false, makeHealthError(errorcode::kInvalidArgument, *problem));
        return;
    }
    store_->requestAuthorization(std::move(share), {}, [completion = std::move(completion)](bool ok, ErrorRef e) {
        onMain(completion, ok, e);
    });
}

void HealthKitAPI::saveObject(HealthObjectRef object, Completion completion) {
    ObjectType type = object ? object->sampleType() : ObjectType::quantityType("");
    store_->saveObject(std::move(object), [type, completion = std::move(completion)](bool ok, ErrorRef error) {
        // Logging and the completion both run on the main queue, and a failure is logged before
        // the completion runs.
        DispatchQueue::main()->async([type, completion, ok, error] {
            if (!ok) platform::log(kLogSaveFailed, type, error);
            if (completion) completion(ok, error);
        });
    });
}

// Save first, then remove this app's other objects of the day, in one store operation: the
// day ends with the new sample alone, or exactly as it was. The store runs its operations in
// the order they were called, so writes of one day follow one another and the last one stays;
// writes that wait together are committed together.
void HealthKitAPI::replaceDay(ObjectType type, std::vector<HealthObjectRef> objects, SamplePredicate predicate,
                              Completion completion) {
    store_->replaceObjects(std::move(objects), type, std::move(predicate),
                           [type, completion = std::move(completion)](bool ok, HealthStore::Operation failedStep,
                                                                      ErrorRef error, bool changed) {
                               // Three outcomes. A success posts to main with the store's changed
                               // flag. A failed delete is logged and answered inside the store's
                               // callback. A failed save is logged and answered on the main queue.
                               if (ok) {
                                   onMain(completion, true, nullptr, changed);
                               } else if (failedStep == HealthStore::Operation::Delete) {
                                   platform::log(kLogCannotDelete, type, error);
                                   if (completion) completion(false, error);
                               } else {
                                   DispatchQueue::main()->async([type, completion, error] {
                                       platform::log(kLogSaveFailed, type, error);
                                       if (completion) completion(false, error);
                                   });
                               }
                           });
}

// The calendar choice decides which calendar fixes the day: Current uses the user's calendar, and
// the other choice builds one from the device's time zone. Unless atInstant is set, the sample
// runs from the day's start to its last second, while the predicate always covers start to next.
// Example: 8,000 steps dated 15:20 become one sample from 00:00:00 to 23:59:59 of that local day,
// and it replaces the day's earlier samples of this type.
void HealthKitAPI::writeQuantity(const char* identifier, const Unit& unit, double value, Date dateTime,
                                 CalendarChoice calendarChoice, bool atInstant, Completion completion) {
    platform::Calendar calendar = calendarChoice == CalendarChoice::Current
                                      ? platform::Calendar::current()
                                      : platform::Calendar(platform::TimeZone::current());
    DaySpan day = daySpan(calendar, dateTime);
    ObjectType type = ObjectType::quantityType(identifier);
    // With atInstant set the sample starts and ends at dateTime, yet the whole day is still
    // replaced, so a later weight on the same day removes the earlier one.
    auto sample = QuantitySample::make(type, Quantity(value, unit), atInstant ? dateTime : day.start,
                                       atInstant ? dateTime : day.last);
    replaceDay(type, {sample}, SamplePredicate::overlapping(day.start, day.next), std::move(completion));
}

void HealthKitAPI::saveSteps(std::int64_t value, Date dateTime, Completion completion) {
    writeQuantity(HKQuantityTypeIdentifierStepCount, Unit::count(), static_cast<double>(value), dateTime,
                  CalendarChoice::Current, false, std::move(completion));
}

void HealthKitAPI::saveActiveEnergyBurned(std::int64_t value, Date dateTime, Completion completion) {
    writeQuantity(HKQuantityTypeIdentifierActiveEnergyBurned, Unit::kilocalorie(), static_cast<double>(value),
                  dateTime, CalendarChoice::Current, false, std::move(completion));
}

void HealthKitAPI::saveBasalEnergyBurned(std::int64_t value, Date dateTime, Completion completion) {
    writeQuantity(HKQuantityTypeIdentifierBasalEnergyBurned, Unit::kilocalorie(), static_cast<double>(value),
                  dateTime, CalendarChoice::Current, false, std::move(completion));
}

void HealthKitAPI::saveDietaryEnergy(std::int64_t value, Date dateTime, Completion completion) {
    writeQuantity(HKQuantityTypeIdentifierDietaryEnergyConsumed, Unit::kilocalorie(), static_cast<double>(value),
                  dateTime, CalendarChoice::Current, false, std::move(completion));
}

void HealthKitAPI::saveDistanceRunWalk(float value, Date dateTime, Completion completion) {
    writeQuantity(HKQuantityTypeIdentifierDistanceWalkingRunning, Unit::kilometer(), static_cast<double>(value),
                  dateTime, CalendarChoice::Gregorian, false, std::move(completion));
}

void HealthKitAPI::saveFlightsClimbed(double value, Date dateTime, Completion completion) {
    writeQuantity(HKQuantityTypeIdentifierFlightsClimbed, Unit::count(), value, dateTime, CalendarChoice::Gregorian,
                  false, std::move(completion));
}

void HealthKitAPI::saveWater(double value, Date dateTime, Completion completion) {
    writeQuantity(HKQuantityTypeIdentifierDietaryWater, Unit::milliliter(), value, dateTime,
                  CalendarChoice::Gregorian, false, std::move(completion));
}

void HealthKitAPI::saveBodyMassIndex(double value, Date dateTime, Completion completion) {
    writeQuantity(HKQuantityTypeIdentifierBodyMassIndex, Unit::count(), value, dateTime, CalendarChoice::Gregorian,
                  false, std::move(completion));
}

void HealthKitAPI::saveBodyFatPercentage(double value, Date dateTime, Completion completion) {
    // The caller passes percentage points and the sample stores a fraction: 23.5 becomes 0.235.
    writeQuantity(HKQuantityTypeIdentifierBodyFatPercentage, Unit::percent(), value / 100.0, dateTime,
                  CalendarChoice::Gregorian, false, std::move(completion));
}

void HealthKitAPI::saveBodyLeanMass(double value, Date dateTime, Completion completion) {
    writeQuantity(HKQuantityTypeIdentifierLeanBodyMass, Unit::kilogram(), value, dateTime, CalendarChoice::Gregorian,
                  false, std::move(completion));
}

void HealthKitAPI::saveBodyWeight(double value, Date dateTime, Completion completion) {
    // The only writer with atInstant set, so the weight keeps its time of day.
    writeQuantity(HKQuantityTypeIdentifierBodyMass, Unit::kilogram(), value, dateTime, CalendarChoice::Gregorian,
                  true, std::move(completion));
}

// Chooses by the same version test that dataTypesToWrite uses.
const char* HealthKitAPI::restingHeartRateIdentifier() {
    return lmrHelpers::isIOS11OrHigher() ? HKQuantityTypeIdentifierRestingHeartRate : HKQuantityTypeIdentifierHeartRate;
}

void HealthKitAPI::saveRestingHeartRate(std::int64_t value, Date dateTime, Completion completion) {
    writeQuantity(restingHeartRateIdentifier(), Unit::countPerMinute(), static_cast<double>(value), dateTime,
                  CalendarChoice::Gregorian, false, std::move(completion));
}

// Deletes every sample of this type that overlaps the device-zone day. Changed is reported only
// when the store succeeded and deleted at least one sample; deleting nothing is still a success.
void HealthKitAPI::clearQuantityDay(const char* identifier, Date dateTime, Completion completion) {
    // The days every writer replaces: in the device's zone.
    DaySpan day = daySpan(platform::Calendar(platform::TimeZone::current()), dateTime);
    ObjectType type = ObjectType::quantityType(identifier);
    store_->deleteObjectsOfType(type, SamplePredicate::overlapping(day.start, day.next),
                                [type, completion = std::move(completion)](bool ok, std::size_t deleted, ErrorRef error) {
                                    // Without leave to write the type there is nothing this app may
                                    // take away: the empty day is what it always was, not a failure.
                                    if (isSharingRefusal(error)) return onMain(completion, true, nullptr, false);
                                    // Any other failure is logged and passed on as a failure, with
                                    // changed false.
                                    if (!ok) platform::log(kLogCannotDelete, type, error);
                                    onMain(completion, ok, error, ok && deleted > 0);
                                });
}

void HealthKitAPI::saveActiveMinutes(double value, Date dateTime, Completion completion) {
    writeQuantity(HKQuantityTypeIdentifierAppleExerciseTime, Unit::minute(), value, dateTime,
                  CalendarChoice::Gregorian, false, std::move(completion));
}

// ---- sleep ----

void HealthKitAPI::saveSleepSample(SleepAnalysis value, Date startTime, Date endTime, const char* methodName,
                                   Completion completion) {
    // The category value is the SleepAnalysis value cast to its raw number.
    auto sample = CategorySample::make(ObjectType::categoryType(HKCategoryTypeIdentifierSleepAnalysis),
                                       static_cast<long>(value), startTime, endTime);
    // invalidReason is checked here, so a sample it rejects never reaches saveObject.
    if (auto reason = sample->invalidReason()) {
        // The store would refuse this sample outright: answer at once, on the caller's thread.
        platform::log("%s", methodName);
        platform::log(kLogSleepException, *reason, startTime, endTime);
        // Unlike the saveObject path, this answer runs synchronously, with an error built from the
        // reason and -1 rather than a store error.
        if (completion) completion(false, std::make_shared<const platform::Error>(*reason, -1));
        return;
    }
    // Only saves and deletes nothing, so repeated calls for the same night leave several samples.
    saveObject(std::move(sample), std::move(completion));
}

void HealthKitAPI::saveSleepAnalysisInBed(Date startTime, Date endTime, Completion completion) {
    saveSleepSample(SleepAnalysis::InBed, startTime, endTime, kInBedMethod, std::move(completion));
}

void HealthKitAPI::saveSleepAnalysisAsleep(Date startTime, Date endTime, Completion completion) {
    saveSleepSample(SleepAnalysis::Asleep, startTime, endTime, kAsleepMethod, std::move(completion));
}

// Blocks the calling thread until the store has deleted the sleep samples overlapping the range,
// or until the timeout. Returns the store's error (null when it gave none) or the timeout error;
// the ok flag and the deleted count are ignored.
ErrorRef HealthKitAPI::deleteSleepAnalysis(Date startTime, Date endTime) {
    struct Answer {
        platform::Semaphore answered;
        ErrorRef error; // written before the signal, read after it
    };
    // Shared with the callback, so a store answer that arrives after the timeout still writes into
    // live memory.
    auto answer = std::make_shared<Answer>();
    store_->deleteObjectsOfType(ObjectType::categoryType(HKCategoryTypeIdentifierSleepAnalysis),
                                SamplePredicate::overlapping(startTime, endTime),
                                [answer](bool, std::size_t, ErrorRef error) {
                                    answer->error = std::move(error);
                                    answer->answered.signal();
                                });
    if (!answeredInTime(answer->answered))
        return platform::makeError(kWriterErrorDomain, kWriterErrorTimedOut,
                                   "The Health store did not finish deleting sleep data in time.");
    // Read only after the wait, so the callback's write to error comes before this read.
    return answer->error;
}

// Asks whether the store holds exactly the given night within the in-bed range: an in-bed sample
// and, if given, an asleep one. A sample the store would reject gives false without asking, and so
// does a timeout.
bool HealthKitAPI::holdsSleepNight(Date inBedStart, Date inBedEnd, std::optional<std::pair<Date, Date>> asleep) {
    const ObjectType type = ObjectType::categoryType(HKCategoryTypeIdentifierSleepAnalysis);
    std::vector<HealthObjectRef> night{
        CategorySample::make(type, static_cast<long>(SleepAnalysis::InBed), inBedStart, inBedEnd)};
    if (asleep)
        night.push_back(CategorySample::make(type, static_cast<long>(SleepAnalysis::Asleep), asleep->first, asleep->second));
    for (const auto& sample : night)
        if (sample->invalidReason()) return false;
    struct Answer {
        platform::Semaphore answered;
        // Written by the store's callback and read by the waiting thread after the signal.
        std::atomic<bool> held{false};
    };
    auto answer = std::make_shared<Answer>();
    store_->holdsExactly(std::move(night), type, SamplePredicate::overlapping(inBedStart, inBedEnd), [answer](bool held) {
        answer->held = held;
        answer->answered.signal();
    });
    return answeredInTime(answer->answered) && answer->held.load();
}

// Stage values exist from system version 16; sleepValueForStage uses the same threshold.
bool HealthKitAPI::supportsSleepStages() const { return lmrHelpers::systemMajorVersion() >= 16; }

// Maps a stage name, letter case counting, to a sleep value. From version 16 stages keep their
// detail; before it, sleep stages fold into Asleep and waking ones into InBed. Example: "light"
// gives AsleepCore on 16 and Asleep on 15, and "wake" gives Awake on 16 and InBed on 15.
SleepAnalysis HealthKitAPI::sleepValueForStage(const std::string& stageType, int systemMajorVersion) {
    const bool stages = systemMajorVersion >= 16;
    if (stageType == "deep") return stages ? SleepAnalysis::AsleepDeep : SleepAnalysis::Asleep;
    if (stageType == "light") return stages ? SleepAnalysis::AsleepCore : SleepAnalysis::Asleep;
    if (stageType == "rem") return stages ? SleepAnalysis::AsleepREM : SleepAnalysis::Asleep;
    if (stageType == "wake" || stageType == "awake" || stageType == "restless")
        return stages ? SleepAnalysis::Awake : SleepAnalysis::InBed;
    if (stageType == "asleep") return SleepAnalysis::Asleep;
    // Any other name gives InBed from version 16 and Asleep before it; classic "asleep" gives
    // Asleep on every version.
    return stages ? SleepAnalysis::InBed : SleepAnalysis::Asleep;
}

// Writes one night of stage samples, replacing every sleep sample that overlaps the span from the
// earliest start to the latest end. Entries that end before they start are logged and skipped; an
// entry that ends exactly at its start is kept.
void HealthKitAPI::saveSleepAnalysisWithStages(const std::vector<SleepStageEntry>& stages, Completion completion) {
    const ObjectType type = ObjectType::categoryType(HKCategoryTypeIdentifierSleepAnalysis);
    std::vector<HealthObjectRef> batch;
    std::optional<Date> earliest, latest;
    // Read once, so every entry of the night maps by the same version.
    const int system = lmrHelpers::systemMajorVersion();
    for (const auto& entry : stages) {
        if (entry.endTime < entry.startTime) {
            platform::log(kLogStageSkipped, entry.stageType, entry.endTime, entry.startTime);
            continue;
        }
        if (!earliest || entry.startTime < *earliest) earliest = entry.startTime;
        if (!latest || entry.endTime > *latest) latest = entry.endTime;
        batch.push_back(CategorySample::make(type, static_cast<long>(sleepValueForStage(entry.stageType, system)),
                                             entry.startTime, entry.endTime));
    }
    // Nothing valid to write: success comes at once on the caller's thread, and the store's
    // existing night is left untouched.
    if (batch.empty()) {
        if (completion) completion(true, nullptr);
        return;
    }

    // One transaction: the new night replaces the old one, or the old one stays as it was;
    // the night is never lost or doubled. Stage writes follow one another in call order.
    auto predicate = SamplePredicate::overlapping(*earliest, *latest);
    store_->replaceObjects(std::move(batch), type, predicate,
                           [completion = std::move(completion)](bool ok, HealthStore::Operation failedStep, ErrorRef error,
                                                                bool changed) {
                               // Logs by the step that failed; the completion runs inside the
                               // store's callback and carries an error only on failure.
                               if (!ok)
                                   platform::log(failedStep == HealthStore::Operation::Delete ? kLogDeleteSleepFailed
                                                                                              : kLogSaveStagesFailed,
                                                 error);
                               if (completion) completion(ok, ok ? nullptr : error, changed);
                           });
}

// ---- workouts ----

void HealthKitAPI::saveWorkout(std::shared_ptr<const Workout> workout, Date dateTime, Completion completion) {
    // A single workout takes the batch path, so it too replaces every workout of its day.
    saveWorkouts({std::move(workout)}, dateTime, std::move(completion));
}

// Replaces the workouts of the device-zone day of dateTime with the given list. The day's workouts
// are selected by a start within the day, not by the overlap test the quantity writers use.
void HealthKitAPI::saveWorkouts(std::vector<std::shared_ptr<const Workout>> workouts, Date dateTime,
                                Completion completion) {
    DaySpan day = daySpan(platform::Calendar(platform::TimeZone::current()), dateTime);
    ObjectType type = ObjectType::workoutType();
    std::vector<HealthObjectRef> objects(workouts.begin(), workouts.end());
    replaceDay(type, std::move(objects), SamplePredicate::startingWithin(day.start, day.next), std::move(completion));
}

} // namespace derazidiro
