/*
 * Knows which type identifiers the store accepts, converts units through per-dimension factors,
 * and validates and prints saved objects. One static table maps each known identifier to its kind
 * and, for quantities, its dimension; lookup() consults it so the invalidReason() overrides can
 * reject unknown types, mismatched kinds and units of the wrong dimension before deferring to
 * HealthObject's date check. Each object takes a time-ordered identity from newUUID() in
 * HealthObject's constructor, so construction order is identity order. The make() functions hand
 * out shared pointers to const objects.
 */
#include "platform/health/HealthObjects.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>

namespace platform::health {

namespace {

// One row of the known-type table; dimension is Scalar for rows that are not quantities.
struct KnownType {
    ObjectKind kind;
    Dimension dimension; // quantities only
};

const std::map<std::string, KnownType>& knownTypes() {
    // Never destroyed: the store's own thread may still name a type while the process exits.
    static const auto* table = new std::map<std::string, KnownType>{
        {HKQuantityTypeIdentifierStepCount, {ObjectKind::Quantity, Dimension::Scalar}},
        {HKQuantityTypeIdentifierFlightsClimbed, {ObjectKind::Quantity, Dimension::Scalar}},
        {HKQuantityTypeIdentifierBodyMassIndex, {ObjectKind::Quantity, Dimension::Scalar}},
        {HKQuantityTypeIdentifierBodyMass, {ObjectKind::Quantity, Dimension::Mass}},
        {HKQuantityTypeIdentifierLeanBodyMass, {ObjectKind::Quantity, Dimension::Mass}},
        {HKQuantityTypeIdentifierHeight, {ObjectKind::Quantity, Dimension::Length}},
        {HKQuantityTypeIdentifierDistanceWalkingRunning, {ObjectKind::Quantity, Dimension::Length}},
        {HKQuantityTypeIdentifierActiveEnergyBurned, {ObjectKind::Quantity, Dimension::Energy}},
        {HKQuantityTypeIdentifierBasalEnergyBurned, {ObjectKind::Quantity, Dimension::Energy}},
        {HKQuantityTypeIdentifierDietaryEnergyConsumed, {ObjectKind::Quantity, Dimension::Energy}},
        {HKQuantityTypeIdentifierDietaryWater, {ObjectKind::Quantity, Dimension::Volume}},
        {HKQuantityTypeIdentifierBodyFatPercentage, {ObjectKind::Quantity, Dimension::Percent}},
        {HKQuantityTypeIdentifierRestingHeartRate, {ObjectKind::Quantity, Dimension::Frequency}},
        {HKQuantityTypeIdentifierHeartRate, {ObjectKind::Quantity, Dimension::Frequency}},
        {HKQuantityTypeIdentifierAppleExerciseTime, {ObjectKind::Quantity, Dimension::Time}},
        {HKCategoryTypeIdentifierSleepAnalysis, {ObjectKind::Category, Dimension::Scalar}},
        {HKWorkoutTypeIdentifier, {ObjectKind::Workout, Dimension::Scalar}},
        {HKActivitySummaryTypeIdentifier, {ObjectKind::ActivitySummary, Dimension::Scalar}},
    };
    return *table;
}

// Null when the identifier is unknown or known under another kind:
// quantityType(HKWorkoutTypeIdentifier) builds a quantity type whose table row says Workout, so it
// fails here.
const KnownType* lookup(const ObjectType& type) {
    auto it = knownTypes().find(type.identifier());
    if (it == knownTypes().end() || it->second.kind != type.kind()) return nullptr;
    return &it->second;
}

// Identities in creation order (time-ordered, version 7: milliseconds since 1970, then a
// counter within the millisecond, then random bits). The store's uuid index then grows at its
// end: random identities put each new sample on a page of its own in that index, and every
// commit rewrote hundreds of pages.
std::string newUUID() {
    // Guards lastMillis and lastCounter so concurrent calls receive strictly increasing
    // (millisecond, counter) pairs; the generator is per thread and needs no lock.
    static std::mutex mutex;
    static std::uint64_t lastMillis = 0;
    static std::uint32_t lastCounter = 0;
    thread_local std::mt19937_64 rng{std::random_device{}()};
    auto millis = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    std::uint32_t counter = 0;
    {
        // Never smaller than the last one, also when the clock steps back or the counter runs out.
        std::lock_guard lock(mutex);
        // Same or earlier millisecond: reuse the last one with the next counter. Example: last was
        // millisecond 1000 with counter 4095 and the clock reads 1000 or 990; the counter would be
        // 4096, beyond its 12 bits, so the identity moves to millisecond 1001 with counter 0.
        if (millis <= lastMillis) {
            millis = lastMillis;
            counter = lastCounter + 1;
            if (counter > 0xFFF) {
                ++millis;
                counter = 0;
            }
        }
        lastMillis = millis;
        lastCounter = counter;
    }
    std::array<unsigned char, 16> b{};
    // The low 48 bits of the millisecond count, most significant byte first, fill bytes 0 to 5 so
    // the time leads the identity.
    for (std::size_t j = 0; j < 6; ++j) b[j] = static_cast<unsigned char>(millis >> (8 * (5 - j)));
    // The 12-bit counter splits over the low nibble of byte 6 and all of byte 7, under the version
    // nibble.
    b[6] = static_cast<unsigned char>(0x70 | ((counter >> 8) & 0x0F)); // version 7
    b[7] = static_cast<unsigned char>(counter & 0xFF);
    const auto r = rng();
    // One 64-bit draw fills bytes 8 to 15; these random bits follow time and counter, so they
    // never decide the order between two identities.
    for (std::size_t j = 8; j < 16; ++j) b[j] = static_cast<unsigned char>(r >> (8 * (j - 8)));
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    char out[37];
    // Fixed-width upper-case hex keeps string order equal to byte order, since digits sort before
    // A to F.
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

std::optional<std::string> spanProblem(Date start, Date end) {
    // Equal start and end dates pass; only an end strictly before the start is reported.
    if (end < start)
        return "The end date " + end.description() + " is earlier than the start date " + start.description() + ".";
    return std::nullopt;
}

} // namespace

// ---- ObjectType ----

std::optional<ObjectType> ObjectType::forIdentifier(const std::string& identifier) {
    // The kind comes from the table, so a type made here always passes lookup().
    auto it = knownTypes().find(identifier);
    if (it == knownTypes().end()) return std::nullopt;
    return ObjectType(it->second.kind, identifier);
}
// Not checked against the table; validity is settled later by invalidReason().
ObjectType ObjectType::quantityType(std::string identifier) { return {ObjectKind::Quantity, std::move(identifier)}; }
ObjectType ObjectType::categoryType(std::string identifier) { return {ObjectKind::Category, std::move(identifier)}; }
ObjectType ObjectType::workoutType() { return {ObjectKind::Workout, HKWorkoutTypeIdentifier}; }
ObjectType ObjectType::activitySummaryType() { return {ObjectKind::ActivitySummary, HKActivitySummaryTypeIdentifier}; }

// ---- Unit ----

std::optional<Unit> Unit::fromString(const std::string& symbol) {
    // Each symbol maps to its dimension and its factor against the dimension's base unit: kcal for
    // energy, m, kg, mL, s, and count/min for frequency, so count/s has factor 60. "%" is the only
    // percent unit.
    static const std::map<std::string, std::pair<Dimension, double>> table = {
        {"count", {Dimension::Scalar, 1}},
        {"%", {Dimension::Percent, 1}},
        {"kcal", {Dimension::Energy, 1}},
        {"kJ", {Dimension::Energy, 1 / 4.184}},
        {"m", {Dimension::Length, 1}},
        {"cm", {Dimension::Length, 0.01}},
        {"km", {Dimension::Length, 1000}},
        {"mi", {Dimension::Length, 1609.344}},
        {"g", {Dimension::Mass, 0.001}},
        {"kg", {Dimension::Mass, 1}},
        {"lb", {Dimension::Mass, 0.45359237}},
        {"mL", {Dimension::Volume, 1}},
        {"ml", {Dimension::Volume, 1}},
        {"L", {Dimension::Volume, 1000}},
        {"s", {Dimension::Time, 1}},
        {"min", {Dimension::Time, 60}},
        {"hr", {Dimension::Time, 3600}},
        {"count/s", {Dimension::Frequency, 60}},
        {"count/min", {Dimension::Frequency, 1}},
    };
    auto it = table.find(symbol);
    if (it == table.end()) return std::nullopt;
    // One spelling per unit, so that stored units compare equal.
    return Unit(symbol == "ml" ? "mL" : symbol, it->second.first, it->second.second);
}

// Each factory names a symbol in the table above, so dereferencing the optional cannot fail.
Unit Unit::count() { return *fromString("count"); }
Unit Unit::percent() { return *fromString("%"); }
Unit Unit::kilocalorie() { return *fromString("kcal"); }
Unit Unit::meter() { return *fromString("m"); }
Unit Unit::kilometer() { return *fromString("km"); }
Unit Unit::mile() { return *fromString("mi"); }
Unit Unit::kilogram() { return *fromString("kg"); }
Unit Unit::milliliter() { return *fromString("mL"); }
Unit Unit::minute() { return *fromString("min"); }
Unit Unit::countPerMinute() { return *fromString("count/min"); }

// ---- Quantity ----

std::optional<double> Quantity::doubleValueForUnit(const Unit& unit) const {
    // Across dimensions the answer is none, whatever the numbers.
    if (!isCompatibleWithUnit(unit)) return std::nullopt;
    // Units compare by symbol; an identical unit returns the stored value without rounding through
    // factors.
    if (unit == unit_) return value_;
    // Converts through the base unit: 90 min to hr is 90 * 60 / 3600 = 1.5, and 5 km to mi is 5 *
    // 1000 / 1609.344, about 3.107.
    return value_ * unit_.factor() / unit.factor();
}

std::string Quantity::description() const { return describeNumber(value_) + " " + unit_.unitString(); }

// ---- objects ----

HealthObject::HealthObject(ObjectType type, Date start, Date end, Dictionary metadata,
                           std::optional<HealthDevice> device)
    : uuid_(newUUID()), type_(std::move(type)), start_(start), end_(end), device_(std::move(device)),
      metadata_(std::move(metadata)) {}

// Only the first problem is reported: the type check comes before the date check.
std::optional<std::string> HealthObject::invalidReason() const {
    if (!lookup(type_)) return "Unknown object type " + type_.identifier() + ".";
    return spanProblem(start_, end_);
}

// Prints the uuid, the quoted source name once a store has set one, and the date span, as in: uuid
// "App" (start - end).
std::string HealthObject::intervalDescription() const {
    std::string out = uuid_;
    if (source_) out += " \"" + source_->name + "\"";
    out += " (" + start_.description() + " - " + end_.description() + ")";
    return out;
}

// Public so that make_shared in make() can reach it.
QuantitySample::QuantitySample(ObjectType type, Quantity quantity, Date start, Date end, Dictionary metadata,
                               std::optional<HealthDevice> device)
    : HealthObject(std::move(type), start, end, std::move(metadata), std::move(device)),
      quantity_(std::move(quantity)) {}

std::shared_ptr<const QuantitySample> QuantitySample::make(ObjectType type, Quantity quantity, Date start, Date end,
                                                           Dictionary metadata, std::optional<HealthDevice> device) {
    return std::make_shared<const QuantitySample>(std::move(type), std::move(quantity), start, end,
                                                  std::move(metadata), std::move(device));
}

// Checks run in order type, unit, then the base checks, so a step count in kg with reversed dates
// reports the unit: the table gives Scalar for steps and kg is Mass.
std::optional<std::string> QuantitySample::invalidReason() const {
    const KnownType* known = lookup(sampleType());
    if (!known || known->kind != ObjectKind::Quantity)
        return "Unknown quantity type " + sampleType().identifier() + ".";
    if (known->dimension != quantity_.unit().dimension())
        return "The unit " + quantity_.unit().unitString() + " is not compatible with " + sampleType().identifier() +
               ".";
    return HealthObject::invalidReason();
}

std::string QuantitySample::description() const { return quantity_.description() + " " + intervalDescription(); }

CategorySample::CategorySample(ObjectType type, long value, Date start, Date end, Dictionary metadata,
                               std::optional<HealthDevice> device)
    : HealthObject(std::move(type), start, end, std::move(metadata), std::move(device)), value_(value) {}

std::shared_ptr<const CategorySample> CategorySample::make(ObjectType type, long value, Date start, Date end,
                                                           Dictionary metadata, std::optional<HealthDevice> device) {
    return std::make_shared<const CategorySample>(std::move(type), value, start, end, std::move(metadata),
                                                  std::move(device));
}

// The kind must be Category in the table; HealthObject::invalidReason then repeats the type lookup
// and checks the dates.
std::optional<std::string> CategorySample::invalidReason() const {
    const KnownType* known = lookup(sampleType());
    if (!known || known->kind != ObjectKind::Category)
        return "Unknown category type " + sampleType().identifier() + ".";
    // Only sleep analysis has its values bounded, to InBed (0) through AsleepREM (5); -1 or 6 are
    // refused.
    if (sampleType().identifier() == HKCategoryTypeIdentifierSleepAnalysis &&
        (value_ < static_cast<long>(SleepAnalysis::InBed) || value_ > static_cast<long>(SleepAnalysis::AsleepREM)))
        return "The value " + std::to_string(value_) + " is not a sleep-analysis value.";
    return HealthObject::invalidReason();
}

std::string CategorySample::description() const { return std::to_string(value_) + " " + intervalDescription(); }

// Always uses the workout type, so the type check in HealthObject::invalidReason passes and only
// the dates can fail there.
Workout::Workout(std::uint64_t activityType, Date start, Date end, double duration, std::optional<Quantity> energy,
                 std::optional<Quantity> distance, std::optional<HealthDevice> device, Dictionary metadata)
    : HealthObject(ObjectType::workoutType(), start, end, std::move(metadata), std::move(device)),
      activityType_(activityType), duration_(duration), energy_(std::move(energy)), distance_(std::move(distance)) {}

std::shared_ptr<const Workout> Workout::make(std::uint64_t activityType, Date start, Date end, double duration,
                                             std::optional<Quantity> totalEnergyBurned,
                                             std::optional<Quantity> totalDistance, std::optional<HealthDevice> device,
                                             Dictionary metadata) {
    return std::make_shared<const Workout>(activityType, start, end, duration, std::move(totalEnergyBurned),
                                           std::move(totalDistance), std::move(device), std::move(metadata));
}

// Duration is checked only for sign, not against the span of the dates; energy and distance are
// checked only when present.
std::optional<std::string> Workout::invalidReason() const {
    if (duration_ < 0) return "A workout's duration cannot be negative.";
    if (energy_ && energy_->unit().dimension() != Dimension::Energy)
        return "The unit " + energy_->unit().unitString() + " is not an energy unit.";
    if (distance_ && distance_->unit().dimension() != Dimension::Length)
        return "The unit " + distance_->unit().unitString() + " is not a length unit.";
    return HealthObject::invalidReason();
}

std::string Workout::description() const {
    // For example "Workout 37 1800 s " followed by the interval text.
    return "Workout " + std::to_string(activityType_) + " " + describeNumber(duration_) + " s " + intervalDescription();
}

} // namespace platform::health
