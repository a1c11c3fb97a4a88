#pragma once
// Number and unit utilities: formatters, time-interval texts, unit conversions, pace,
// percentage and energy-expenditure formulas.
//
// A `Utils` value is a number (held as a double); instance operations act on it, static
// operations take their inputs as arguments. Unit conversions use the platform's standard
// coefficients (below), converting through the base unit as value * from / to.
//
// The shared formatters are made on first use and never changed afterwards: an operation
// that needs other settings works on its own copy. Values that are not finite or that do
// not fit a 64-bit integer never reach an integer conversion; they count as 0.
#include "platform/foundation/Date.h"
#include "platform/foundation/Time.h"

#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numfmt.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace derazidiro {

// The platform's unit coefficients, relative to metres, kilograms and seconds.
namespace unitcoefficient {
inline constexpr double kMeter = 1.0;
inline constexpr double kCentimeter = 0.01;
inline constexpr double kKilometer = 1000.0;
inline constexpr double kInch = 0.0254;
inline constexpr double kFoot = 0.3048;
inline constexpr double kMile = 1609.34;
inline constexpr double kKilogram = 1.0;
inline constexpr double kPound = 0.453592;
inline constexpr double kSecond = 1.0;
inline constexpr double kMinute = 60.0;
inline constexpr double kHour = 3600.0;
} // namespace unitcoefficient

// Formats a duration as positional clock text ("1:02:05"), in the units allowed.
class DateComponentsFormatter {
public:
    enum Unit : unsigned { hour = 1u << 0, minute = 1u << 1, second = 1u << 2 };
    enum class ZeroFormattingBehavior { dropLeading, pad };

    unsigned allowedUnits = hour | minute | second;
    ZeroFormattingBehavior zeroFormattingBehavior = ZeroFormattingBehavior::dropLeading;

    // Whole seconds (fractions dropped); a value that is not finite or too large counts as 0.
    std::string stringFromTimeInterval(double seconds) const;
};

// Formats a measurement ("2 min", "2 minutes") with ICU in a locale and a unit style.
class MeasurementFormatter {
public:
    enum class UnitStyle { shortStyle, medium, longStyle };

    explicit MeasurementFormatter(icu::Locale locale = icu::Locale::getDefault());
    UnitStyle unitStyle = UnitStyle::medium;

    std::string stringFromMeasurement(double value, const icu::MeasureUnit& unit) const;
    const icu::Locale& locale() const { return locale_; }

private:
    icu::Locale locale_;
};

class Utils {
public:
    // initWithNSTimeInterval:
    explicit Utils(double value) : value_(value) {}
    static Utils numberWithNSTimeInterval(double seconds) { return Utils(seconds); }
    double NSTimeIntervalValue() const { return value_; }
    double doubleValue() const { return value_; }

    // --- shared formatters ---------------------------------------------------------------
    // A new formatter on every call.
    static platform::DateFormatter dateFormatter();
    // Decimal style in the default locale.
    static const icu::NumberFormat& numberFormatter();
    static const DateComponentsFormatter& dateComponentsFormatter();
    static const MeasurementFormatter& measurementFormatter();

    // --- time-interval texts (seconds truncated to a whole number first) ------------------
    // " 1:02:05", " 2:05", ":45"
    static std::string stringFromTimeInterval(double seconds);
    // " 2 hours ago", " 1 min ago", "5 sec ago", "Right Now"
    static std::string stringWithUnitFromTimeInterval(double seconds);
    // " 1 Hour 02 minutes 05 seconds", " 2 Minutes 05 seconds", "45 Seconds"
    static std::string stringForTextToSpeachWithUnitFromTimeInterval(double seconds);
    // Clock text with unit words from the main string table.
    static std::string localizedStringWithUnitFromTimeInterval(double seconds);
    // Now plus the seconds, with the pattern given, else medium date and time styles.
    static std::string stringFromTimeInterval(double seconds, const std::optional<std::string>& dateFormat);
    // "MM:SS" with zeros padded (hours run on into the minutes).
    static std::string timeStringFromSeconds(double seconds);

    // --- formulas ------------------------------------------------------------------------
    static std::int64_t caloriesBurnedPerMinuteByBodyWithWeightInKgs(double weightKg, double speedMetersPerSecond,
                                                                     double heightMeters);
    static double convertFeetsAnInchesToCms(double feet, double inches);
    static double paceInMinutesPerMileForDuration(double durationSeconds, double distanceMeters);
    static double paceInMinutesPerKmForDuration(double durationSeconds, double distanceMeters);
    static std::int64_t percentageForTotal(double total, double result);
    // gender: non-zero for the first gender.
    static float calculateStrideLengthWithHeightInCm(float heightCm, std::int64_t gender);
    static float calculateEnergyExpenditureWithSteps(std::int64_t steps, float heightCm, platform::Date dateOfBirth,
                                                     float weightKg, std::int64_t gender,
                                                     std::int64_t durationSeconds, float strideLengthMetres);
    // Whole years from the date to now (negative for a date in the future).
    static float getAgeFromDateOfBirth(platform::Date dateOfBirth);
    static float calculateDistanceTravelledInKM(std::int64_t steps, float strideLengthMetres);
    static double calculateBMIWithHeight(double height, double weight);
    static std::int64_t calculateEnergyExpenditureWithHeightInCms(double heightCm, platform::Date dateOfBirth,
                                                                  double weightKg, bool gender,
                                                                  double durationSeconds, double distanceMiles);
    static std::int64_t calculateEnergyExpenditureWithWeightInKgs(double weightKg, double durationMinutes);
    // Kilocalories per day.
    static double harrisBenedictRmrWithGender(std::int64_t gender, double weightKg, double ageYears, double heightCm);
    static double convertKilocaloriesToMlKmin(double kilocaloriesPerDay, double weightKg);
    // MET for a walking or running speed in miles per hour.
    static float getMetForActivity(double milesPerHour);

    // --- conversions of this number -------------------------------------------------------
    double convertCmsToFeets() const;
    double convertCmsToMeters() const;
    double convertFeetsToCms() const;
    double convertInchesToCms() const;
    double convertMetersToMiles() const;
    double convertMilesToMeters() const;
    double convertMetersToKms() const;
    double convertKmsToMeters() const;
    double convertMilesToKms() const;
    double convertKmsToMiles() const;
    double convertKgsToLbs() const;
    double convertLbsToKgs() const;
    double convertSecondsToMinites() const;
    double convertSecondsToHours() const;
    double convertMinitesToSeconds() const;
    // The seconds as minutes, by the measurement formatter in that unit style.
    std::string convertSecondsToMinitesUnitStyleShort() const;
    std::string convertSecondsToMinitesUnitStyleMedium() const;
    std::string convertSecondsToMinitesUnitStyleLong() const;
    // The value as seconds since 1970, "HH:mm:ss" in GMT.
    std::string convertSecondsToFormattedTime() const;

private:
    double value_;
};

// Truncates toward zero; not finite or outside the 64-bit range gives 0.
std::int64_t truncateToInt64(double value);

} // namespace derazidiro
