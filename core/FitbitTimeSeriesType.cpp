/*
 * Maps the numbered data kinds to their enumerator names and to the fifteen fields that carry
 * them, and turns stored field names into the names people read. Every lookup is a linear pass
 * over kFields, so table order decides the order of shownFieldNames. Each kind appears in the
 * table at most once, so a kind finds at most one field.
 */
#include "core/FitbitTimeSeriesType.h"

namespace derazidiro {

namespace {

// Indexed by kind: entry i is the enumerator name of value i. This holds because the enum numbers
// its 28 values 0 to 27 in this same order; a new kind needs its name appended here and the bound
// in fitbitTimeSeriesTypeName moved.
constexpr const char* kTypeNames[] = {
    "TIME_SERIES_ACTIVITY_CALORIES",
    "TIME_SERIES_ACTIVITY_CALORIES_BMR",
    "TIME_SERIES_ACTIVITY_CALORIES_ACTIVE",
    "TIME_SERIES_ACTIVITY_STEPS",
    "TIME_SERIES_ACTIVITY_DISTANCE",
    "TIME_SERIES_ACTIVITY_FLOORS",
    "TIME_SERIES_ACTIVITY_ELEVATION",
    "TIME_SERIES_ACTIVITY_MINUTES_SEDENTARY",
    "TIME_SERIES_ACTIVITY_MINUTES_LIGHTLY_ACTIVE",
    "TIME_SERIES_ACTIVITY_MINUTES_FAIRLY_ACTIVE",
    "TIME_SERIES_ACTIVITY_MINUTES_VERY_ACTIVE",
    "TIME_SERIES_ACTIVITY_HEART",
    "TIME_SERIES_ACTIVITY_ACTIVE_MINUTES",
    "TIME_SERIES_SLEEP_START_TIME",
    "TIME_SERIES_SLEEP_TIME_IN_BED",
    "TIME_SERIES_SLEEP_MINUTES_ASLEEP",
    "TIME_SERIES_SLEEP_AWAKENINGS_COUNT",
    "TIME_SERIES_SLEEP_MINUTES_AWAKE",
    "TIME_SERIES_SLEEP_MINUTES_TO_FALL_ASLEEP",
    "TIME_SERIES_SLEEP_MINUTES_AFTER_WAKEUP",
    "TIME_SERIES_SLEEP_EFFICIENCY",
    "TIME_SERIES_BODY_BMI",
    "TIME_SERIES_BODY_FAT",
    "TIME_SERIES_BODY_WEIGHT",
    "TIME_SERIES_BODY_LEAN_MASS",
    "ACTIVITIES",
    "TIME_SERIES_FOODS_LOG_CALORIES_IN",
    "TIME_SERIES_FOODS_LOG_WATER",
};

// Only Steps is on by default. Sleep Analysis and Sleep Stages write the same sleep type but come
// from different kinds, 15 and 14.
const FieldDefinition kFields[kFieldCount] = {
    {fieldname::kSteps, TIME_SERIES_ACTIVITY_STEPS, healthtype::kStepCount, true},
    {fieldname::kActiveCalories, TIME_SERIES_ACTIVITY_CALORIES_ACTIVE, healthtype::kActiveEnergyBurned, false},
    {fieldname::kRestingCalories, TIME_SERIES_ACTIVITY_CALORIES_BMR, healthtype::kBasalEnergyBurned, false},
    {fieldname::kDietaryCalories, TIME_SERIES_FOODS_LOG_CALORIES_IN, healthtype::kDietaryEnergyConsumed, false},
    {fieldname::kSleepAnalysis, TIME_SERIES_SLEEP_MINUTES_ASLEEP, healthtype::kSleepAnalysis, false},
    {fieldname::kSleepStages, TIME_SERIES_SLEEP_TIME_IN_BED, healthtype::kSleepAnalysis, false},
    {fieldname::kDistance, TIME_SERIES_ACTIVITY_DISTANCE, healthtype::kDistanceWalkingRunning, false},
    {fieldname::kWeight, TIME_SERIES_BODY_WEIGHT, healthtype::kBodyMass, false},
    {fieldname::kBodyFatPercentage, TIME_SERIES_BODY_FAT, healthtype::kBodyFatPercentage, false},
    {fieldname::kBodyMassIndex, TIME_SERIES_BODY_BMI, healthtype::kBodyMassIndex, false},
    {fieldname::kLeanBodyMass, TIME_SERIES_BODY_LEAN_MASS, healthtype::kLeanBodyMass, false},
    {fieldname::kRestingHeartRate, TIME_SERIES_ACTIVITY_HEART, healthtype::kRestingHeartRate, false},
    {fieldname::kFlightsClimbed, TIME_SERIES_ACTIVITY_FLOORS, healthtype::kFlightsClimbed, false},
    {fieldname::kWater, TIME_SERIES_FOODS_LOG_WATER, healthtype::kDietaryWater, false},
    {fieldname::kWorkouts, ACTIVITIES, healthtype::kWorkout, false},
};

} // namespace

std::string fitbitTimeSeriesTypeName(FitbitTimeSeriesType type) {
    // Any value outside 0 to 27, negative ones included, would index past kTypeNames, so it gets
    // the fixed unknown name.
    if (type < 0 || type > TIME_SERIES_FOODS_LOG_WATER) return kUnknownFitbitTimeSeriesTypeName;
    return kTypeNames[type];
}

const FieldDefinition* fieldDefinitions() { return kFields; }

std::optional<FitbitTimeSeriesType> fitbitTypeForFieldName(const std::string& name) {
    // Compares against stored names, so the shown form of a prefixed field ("Body Fat Percentage"
    // without its leading control character) finds nothing.
    for (const auto& f : kFields)
        if (name == f.name) return f.type;
    return std::nullopt;
}

std::optional<std::string> fieldNameForFitbitType(FitbitTimeSeriesType type) {
    for (const auto& f : kFields)
        if (f.type == type) return std::string(f.name);
    return std::nullopt;
}

std::string shownFieldName(const std::string& storedName) {
    // Strips at most one leading U+0010; names without it, and the empty string, come back
    // unchanged.
    if (!storedName.empty() && storedName.front() == '\x10') return storedName.substr(1);
    return storedName;
}

std::string shownFieldNames(const std::set<FitbitTimeSeriesType>& kinds) {
    std::string names;
    auto add = [&names](const std::string& name) { names += (names.empty() ? "" : ", ") + name; };
    std::set<FitbitTimeSeriesType> named;
    // The first pass runs in table order, and named keeps any kind from being listed twice.
    for (const auto& f : kFields)
        if (kinds.count(f.type) && named.insert(f.type).second) add(shownFieldName(f.name));
    // Kinds that no field carries follow in ascending number: {6, 14, 15} gives "Sleep Analysis,
    // Sleep Stages, TIME_SERIES_ACTIVITY_ELEVATION", and an empty set gives an empty string.
    for (FitbitTimeSeriesType type : kinds)
        if (!named.count(type)) add(fitbitTimeSeriesTypeName(type));
    return names;
}

} // namespace derazidiro
