#pragma once
// The numbered kinds of Fitbit data and the fifteen field names that key the field table.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace derazidiro {

using FitbitTimeSeriesType = std::int32_t;

enum : FitbitTimeSeriesType {
    TIME_SERIES_ACTIVITY_CALORIES = 0,
    TIME_SERIES_ACTIVITY_CALORIES_BMR = 1,
    TIME_SERIES_ACTIVITY_CALORIES_ACTIVE = 2,
    TIME_SERIES_ACTIVITY_STEPS = 3,
    TIME_SERIES_ACTIVITY_DISTANCE = 4,
    TIME_SERIES_ACTIVITY_FLOORS = 5,
    TIME_SERIES_ACTIVITY_ELEVATION = 6,
    TIME_SERIES_ACTIVITY_MINUTES_SEDENTARY = 7,
    TIME_SERIES_ACTIVITY_MINUTES_LIGHTLY_ACTIVE = 8,
    TIME_SERIES_ACTIVITY_MINUTES_FAIRLY_ACTIVE = 9,
    TIME_SERIES_ACTIVITY_MINUTES_VERY_ACTIVE = 10,
    TIME_SERIES_ACTIVITY_HEART = 11,
    TIME_SERIES_ACTIVITY_ACTIVE_MINUTES = 12,
    TIME_SERIES_SLEEP_START_TIME = 13,
    TIME_SERIES_SLEEP_TIME_IN_BED = 14,
    TIME_SERIES_SLEEP_MINUTES_ASLEEP = 15,
    TIME_SERIES_SLEEP_AWAKENINGS_COUNT = 16,
    TIME_SERIES_SLEEP_MINUTES_AWAKE = 17,
    TIME_SERIES_SLEEP_MINUTES_TO_FALL_ASLEEP = 18,
    TIME_SERIES_SLEEP_MINUTES_AFTER_WAKEUP = 19,
    TIME_SERIES_SLEEP_EFFICIENCY = 20,
    TIME_SERIES_BODY_BMI = 21,
    TIME_SERIES_BODY_FAT = 22,
    TIME_SERIES_BODY_WEIGHT = 23,
    TIME_SERIES_BODY_LEAN_MASS = 24,
    ACTIVITIES = 25,
    TIME_SERIES_FOODS_LOG_CALORIES_IN = 26,
    TIME_SERIES_FOODS_LOG_WATER = 27,
};

inline constexpr const char* kUnknownFitbitTimeSeriesTypeName = "UNKNOWN_FITBIT_TIME_SERIES_TYPE";

// The enumerator name of a kind ("TIME_SERIES_ACTIVITY_STEPS"); any other value gives
// "UNKNOWN_FITBIT_TIME_SERIES_TYPE".
std::string fitbitTimeSeriesTypeName(FitbitTimeSeriesType type);

// Field names as stored. Four carry the control character U+0010 in front; it is part of the
// stored name (keys, stored archives, comparisons), never of what a person reads or types:
// that is shownFieldName.
namespace fieldname {
inline constexpr const char* kSteps = "Steps";
inline constexpr const char* kActiveCalories = "Active Calories";
inline constexpr const char* kRestingCalories = "Resting Calories";
inline constexpr const char* kDietaryCalories = "Dietary Calories";
inline constexpr const char* kSleepAnalysis = "Sleep Analysis";
inline constexpr const char* kSleepStages = "Sleep Stages";
inline constexpr const char* kDistance = "Distance";
inline constexpr const char* kWeight = "Weight";
inline constexpr const char* kBodyFatPercentage = "\x10" "Body Fat Percentage";
inline constexpr const char* kBodyMassIndex = "\x10" "Body Mass Index";
inline constexpr const char* kLeanBodyMass = "\x10" "Lean Body Mass";
inline constexpr const char* kRestingHeartRate = "\x10" "Resting Heart Rate";
inline constexpr const char* kFlightsClimbed = "Flights Climbed";
inline constexpr const char* kWater = "Water";
inline constexpr const char* kWorkouts = "Workouts";
} // namespace fieldname

struct FieldDefinition {
    const char* name;
    FitbitTimeSeriesType type;
    const char* healthType; // the Health object type's identifier
    bool onByDefault;
};

// The fifteen fields in table order.
const FieldDefinition* fieldDefinitions();
inline constexpr int kFieldCount = 15;

// The kind a field name stands for; none for a name that is not a field name.
std::optional<FitbitTimeSeriesType> fitbitTypeForFieldName(const std::string& name);
// The field that carries a kind; none for kinds no field carries (0, 6-10, 12, 13, 16-20).
std::optional<std::string> fieldNameForFitbitType(FitbitTimeSeriesType type);

// The one name a person reads and types for a field: the stored name without the control
// character in front ("Body Fat Percentage"). Every screen, alert, command-line line and
// sentence of the log that names a field uses it; the stored name stays the table's key.
std::string shownFieldName(const std::string& storedName);
// The fields that carry the kinds, by their shown names in table order, joined by ", "
// ("Sleep Analysis, Sleep Stages"); a kind no field carries is named by its enumerator name.
std::string shownFieldNames(const std::set<FitbitTimeSeriesType>& kinds);

// Health object type identifiers the fields write.
namespace healthtype {
inline constexpr const char* kStepCount = "HKQuantityTypeIdentifierStepCount";
inline constexpr const char* kActiveEnergyBurned = "HKQuantityTypeIdentifierActiveEnergyBurned";
inline constexpr const char* kBasalEnergyBurned = "HKQuantityTypeIdentifierBasalEnergyBurned";
inline constexpr const char* kDietaryEnergyConsumed = "HKQuantityTypeIdentifierDietaryEnergyConsumed";
inline constexpr const char* kSleepAnalysis = "HKCategoryTypeIdentifierSleepAnalysis";
inline constexpr const char* kDistanceWalkingRunning = "HKQuantityTypeIdentifierDistanceWalkingRunning";
inline constexpr const char* kBodyMass = "HKQuantityTypeIdentifierBodyMass";
inline constexpr const char* kBodyFatPercentage = "HKQuantityTypeIdentifierBodyFatPercentage";
inline constexpr const char* kBodyMassIndex = "HKQuantityTypeIdentifierBodyMassIndex";
inline constexpr const char* kLeanBodyMass = "HKQuantityTypeIdentifierLeanBodyMass";
inline constexpr const char* kRestingHeartRate = "HKQuantityTypeIdentifierRestingHeartRate";
inline constexpr const char* kHeartRate = "HKQuantityTypeIdentifierHeartRate";
inline constexpr const char* kFlightsClimbed = "HKQuantityTypeIdentifierFlightsClimbed";
inline constexpr const char* kDietaryWater = "HKQuantityTypeIdentifierDietaryWater";
inline constexpr const char* kWorkout = "HKWorkoutTypeIdentifier";
inline constexpr const char* kActivitySummary = "HKActivitySummaryTypeIdentifier";
} // namespace healthtype

} // namespace derazidiro
