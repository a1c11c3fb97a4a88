#pragma once
// What the Health store holds: object types named by identifier, units and quantities,
// and the immutable objects an app saves (quantity samples, category samples, workouts).
//
// - Types are values: a kind (quantity, category, workout, activity summary) and the
//   platform's identifier ("HKQuantityTypeIdentifierStepCount"). A type prints as its
//   identifier through "%@".
// - A quantity is a number in a unit. Units of one dimension convert into each other;
//   "%" holds a fraction (0.215 "%" reads as 21.5 percent).
// - Objects are built once and never change; share them freely between threads. A new
//   object has no source: the store that saves it records the saving app as its source.
//   invalidReason() tells why a store would refuse an object outright (end before start,
//   a unit that does not fit the type, an unknown type, a sleep value out of range).
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::health {

// Type identifiers the program writes or asks about.
inline constexpr const char* HKQuantityTypeIdentifierStepCount = "HKQuantityTypeIdentifierStepCount";
inline constexpr const char* HKQuantityTypeIdentifierBodyMass = "HKQuantityTypeIdentifierBodyMass";
inline constexpr const char* HKQuantityTypeIdentifierActiveEnergyBurned = "HKQuantityTypeIdentifierActiveEnergyBurned";
inline constexpr const char* HKQuantityTypeIdentifierBasalEnergyBurned = "HKQuantityTypeIdentifierBasalEnergyBurned";
inline constexpr const char* HKQuantityTypeIdentifierDietaryEnergyConsumed = "HKQuantityTypeIdentifierDietaryEnergyConsumed";
inline constexpr const char* HKQuantityTypeIdentifierDistanceWalkingRunning = "HKQuantityTypeIdentifierDistanceWalkingRunning";
inline constexpr const char* HKQuantityTypeIdentifierHeight = "HKQuantityTypeIdentifierHeight";
inline constexpr const char* HKQuantityTypeIdentifierBodyFatPercentage = "HKQuantityTypeIdentifierBodyFatPercentage";
inline constexpr const char* HKQuantityTypeIdentifierBodyMassIndex = "HKQuantityTypeIdentifierBodyMassIndex";
inline constexpr const char* HKQuantityTypeIdentifierLeanBodyMass = "HKQuantityTypeIdentifierLeanBodyMass";
inline constexpr const char* HKQuantityTypeIdentifierFlightsClimbed = "HKQuantityTypeIdentifierFlightsClimbed";
inline constexpr const char* HKQuantityTypeIdentifierDietaryWater = "HKQuantityTypeIdentifierDietaryWater";
inline constexpr const char* HKQuantityTypeIdentifierRestingHeartRate = "HKQuantityTypeIdentifierRestingHeartRate";
inline constexpr const char* HKQuantityTypeIdentifierHeartRate = "HKQuantityTypeIdentifierHeartRate";
inline constexpr const char* HKQuantityTypeIdentifierAppleExerciseTime = "HKQuantityTypeIdentifierAppleExerciseTime";
inline constexpr const char* HKCategoryTypeIdentifierSleepAnalysis = "HKCategoryTypeIdentifierSleepAnalysis";
inline constexpr const char* HKWorkoutTypeIdentifier = "HKWorkoutTypeIdentifier";
inline constexpr const char* HKActivitySummaryTypeIdentifier = "HKActivitySummaryTypeIdentifier";

// Metadata key: the user typed the entry in by hand.
inline constexpr const char* HKMetadataKeyWasUserEntered = "HKWasUserEntered";

// Values of sleep-analysis samples. 3 to 5 exist from system version 16 on.
enum class SleepAnalysis : long {
    InBed = 0,
    Asleep = 1, // from version 16 on: asleep, unspecified
    Awake = 2,
    AsleepCore = 3,
    AsleepDeep = 4,
    AsleepREM = 5,
};

// Workout activity types, in the platform's numbering.
namespace workoutactivity {
inline constexpr std::uint64_t kCycling = 13;
inline constexpr std::uint64_t kElliptical = 16;
inline constexpr std::uint64_t kFunctionalStrengthTraining = 20;
inline constexpr std::uint64_t kHiking = 24;
inline constexpr std::uint64_t kRunning = 37;
inline constexpr std::uint64_t kStairClimbing = 44;
inline constexpr std::uint64_t kSwimming = 46;
inline constexpr std::uint64_t kTraditionalStrengthTraining = 50;
inline constexpr std::uint64_t kWalking = 52;
inline constexpr std::uint64_t kYoga = 57;
inline constexpr std::uint64_t kHighIntensityIntervalTraining = 63;
inline constexpr std::uint64_t kOther = 3000;
} // namespace workoutactivity

struct HealthObjectAccess;

enum class ObjectKind { Quantity, Category, Workout, ActivitySummary };

class ObjectType : public Describable {
public:
    // The type for a known identifier; none for an identifier the store does not know.
    static std::optional<ObjectType> forIdentifier(const std::string& identifier);
    // These accept any identifier; an unknown one makes objects of the type invalid.
    static ObjectType quantityType(std::string identifier);
    static ObjectType categoryType(std::string identifier);
    static ObjectType workoutType();
    static ObjectType activitySummaryType();

    ObjectKind kind() const { return kind_; }
    const std::string& identifier() const { return identifier_; }
    std::string description() const override { return identifier_; }

    bool operator==(const ObjectType& o) const { return kind_ == o.kind_ && identifier_ == o.identifier_; }
    bool operator<(const ObjectType& o) const {
        return kind_ != o.kind_ ? kind_ < o.kind_ : identifier_ < o.identifier_;
    }

private:
    ObjectType(ObjectKind kind, std::string identifier) : kind_(kind), identifier_(std::move(identifier)) {}
    ObjectKind kind_;
    std::string identifier_;
};

enum class Dimension { Scalar, Percent, Energy, Length, Mass, Volume, Time, Frequency };

class Unit {
public:
    // "count", "%", "kcal", "kJ", "m", "cm", "km", "mi", "g", "kg", "lb", "mL" (or "ml"),
    // "L", "s", "min", "hr", "count/s", "count/min". None for anything else.
    static std::optional<Unit> fromString(const std::string& symbol);

    static Unit count();
    static Unit percent();
    static Unit kilocalorie();
    static Unit meter();
    static Unit kilometer();
    static Unit mile();
    static Unit kilogram();
    static Unit milliliter();
    static Unit minute();
    static Unit countPerMinute();

    const std::string& unitString() const { return symbol_; }
    Dimension dimension() const { return dimension_; }
    // How many of the dimension's base unit one of this unit is.
    double factor() const { return factor_; }

    bool operator==(const Unit& o) const { return symbol_ == o.symbol_; }

private:
    Unit(std::string symbol, Dimension d, double factor) : symbol_(std::move(symbol)), dimension_(d), factor_(factor) {}
    std::string symbol_;
    Dimension dimension_;
    double factor_;
};

class Quantity : public Describable {
public:
    Quantity(double value, Unit unit) : value_(value), unit_(std::move(unit)) {}

    bool isCompatibleWithUnit(const Unit& unit) const { return unit.dimension() == unit_.dimension(); }
    // The value expressed in another unit of the same dimension; none across dimensions.
    std::optional<double> doubleValueForUnit(const Unit& unit) const;

    double value() const { return value_; }
    const Unit& unit() const { return unit_; }
    std::string description() const override; // "9000 count", "0.215 %"

private:
    double value_;
    Unit unit_;
};

struct Source {
    std::string name;
    std::string bundleIdentifier;
    bool operator==(const Source&) const = default;
};

// The device a sample came from; every field may be absent.
struct HealthDevice {
    std::optional<std::string> name, manufacturer, model, hardwareVersion, firmwareVersion, softwareVersion,
        localIdentifier, udiDeviceIdentifier;
    bool operator==(const HealthDevice&) const = default;
};

class HealthObject : public Describable {
public:
    // Unique; later objects of this process have greater identities.
    const std::string& uuid() const { return uuid_; }
    const ObjectType& sampleType() const { return type_; }
    Date startDate() const { return start_; }
    Date endDate() const { return end_; }
    // The app that saved the object; none until a store has saved it.
    const std::optional<Source>& source() const { return source_; }
    const std::optional<HealthDevice>& device() const { return device_; }
    const Dictionary& metadata() const { return metadata_; }

    virtual std::optional<std::string> invalidReason() const;

protected:
    HealthObject(ObjectType type, Date start, Date end, Dictionary metadata, std::optional<HealthDevice> device);
    std::string intervalDescription() const;

private:
    friend struct HealthObjectAccess; // the store stamps the uuid read back and the source
    std::string uuid_;
    ObjectType type_;
    Date start_, end_;
    std::optional<Source> source_;
    std::optional<HealthDevice> device_;
    Dictionary metadata_;
};

using HealthObjectRef = std::shared_ptr<const HealthObject>;

class QuantitySample : public HealthObject {
public:
    static std::shared_ptr<const QuantitySample> make(ObjectType type, Quantity quantity, Date start, Date end,
                                                      Dictionary metadata = {},
                                                      std::optional<HealthDevice> device = std::nullopt);
    const Quantity& quantity() const { return quantity_; }
    std::optional<std::string> invalidReason() const override;
    std::string description() const override;

    QuantitySample(ObjectType type, Quantity quantity, Date start, Date end, Dictionary metadata,
                   std::optional<HealthDevice> device);

private:
    Quantity quantity_;
};

class CategorySample : public HealthObject {
public:
    static std::shared_ptr<const CategorySample> make(ObjectType type, long value, Date start, Date end,
                                                      Dictionary metadata = {},
                                                      std::optional<HealthDevice> device = std::nullopt);
    long value() const { return value_; }
    std::optional<std::string> invalidReason() const override;
    std::string description() const override;

    CategorySample(ObjectType type, long value, Date start, Date end, Dictionary metadata,
                   std::optional<HealthDevice> device);

private:
    long value_;
};

class Workout : public HealthObject {
public:
    // duration in seconds; energy in an energy unit, distance in a length unit.
    static std::shared_ptr<const Workout> make(std::uint64_t activityType, Date start, Date end, double duration,
                                               std::optional<Quantity> totalEnergyBurned,
                                               std::optional<Quantity> totalDistance,
                                               std::optional<HealthDevice> device = std::nullopt,
                                               Dictionary metadata = {});
    std::uint64_t workoutActivityType() const { return activityType_; }
    double duration() const { return duration_; }
    const std::optional<Quantity>& totalEnergyBurned() const { return energy_; }
    const std::optional<Quantity>& totalDistance() const { return distance_; }
    std::optional<std::string> invalidReason() const override;
    std::string description() const override;

    Workout(std::uint64_t activityType, Date start, Date end, double duration, std::optional<Quantity> energy,
            std::optional<Quantity> distance, std::optional<HealthDevice> device, Dictionary metadata);

private:
    std::uint64_t activityType_;
    double duration_;
    std::optional<Quantity> energy_, distance_;
};

} // namespace platform::health
