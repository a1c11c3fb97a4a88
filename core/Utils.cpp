/*
 * Gathers the app's formatting and arithmetic helpers: texts for time intervals and measurements,
 * fitness estimates (calories, pace, stride, BMI), and unit conversions of the number a `Utils`
 * holds in `value_`. Every conversion goes through `convert` with the coefficients of
 * `unitcoefficient`, and most numeric results pass through `truncateToInt64` or `finiteOrZero`, so
 * NaN, infinity or out-of-range values come out as 0 rather than as undefined casts. The shared
 * formatters are function-local statics built once; callers that need other settings copy one and
 * change the copy, leaving the shared instance as it was. Texts are built with `format`, a
 * `snprintf` wrapper, or with ICU in the default locale and current time zone.
 */
#include "core/Utils.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Environment.h"

#include <unicode/datefmt.h>
#include <unicode/measfmt.h>
#include <unicode/measure.h>
#include <unicode/timezone.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace derazidiro {

namespace uc = unitcoefficient;

// Turns any double into an int64 without undefined behaviour: NaN, infinities and values outside
// the int64 range give 0, and the rest are truncated toward zero, so -2.7 gives -2 and 2.7 gives
// 2.
std::int64_t truncateToInt64(double value) {
    if (!std::isfinite(value)) return 0;
    double whole = std::trunc(value);
    // 2^63 is exact in a double; anything at or beyond it does not fit.
    if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return 0;
    return static_cast<std::int64_t>(whole);
}

namespace {

// Multiplying by the source coefficient and dividing by the target one only works when both
// coefficients are expressed against the same base unit.
double convert(double value, double fromCoefficient, double toCoefficient) {
    return value * fromCoefficient / toCoefficient;
}

// Formats into a 128-byte stack buffer first; when `snprintf` reports a longer length n, it
// allocates n + 1 bytes, formats again and drops the terminating NUL. An encoding error (negative
// n) yields an empty string. The arguments go straight to `snprintf`, so they must match the
// pattern's conversions.
template <class... A> std::string format(const char* pattern, A... args) {
    char buffer[128];
    int n = std::snprintf(buffer, sizeof buffer, pattern, args...);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), pattern, args...);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

struct ClockParts {
    long long s, h, m, r;
};

// Splits whole seconds into total, hours, minutes within the hour and seconds within the minute:
// 3725 gives s 3725, h 1, m 62 - 60 = 2, r 5. Because C++ division truncates, negative input gives
// negative parts, e.g. -65 gives m -1 and r -5.
ClockParts clockParts(double seconds) {
    long long s = truncateToInt64(seconds);
    long long h = s / 3600;
    long long m = s / 60 - h * 60;
    long long r = s % 60;
    return {s, h, m, r};
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// A word of the main string table; an untranslated key counts as no word.
std::string unitWord(const char* key) {
    std::string word = platform::Bundle::localizedString(key);
    return word == key ? std::string() : word;
}

double finiteOrZero(double v) { return std::isfinite(v) ? v : 0; }

} // namespace

// --- formatters ------------------------------------------------------------------------

std::string DateComponentsFormatter::stringFromTimeInterval(double seconds) const {
    std::int64_t whole = truncateToInt64(seconds);
    bool negative = whole < 0;
    // Negating in unsigned arithmetic keeps the most negative int64 representable, which `-whole`
    // would overflow.
    std::uint64_t rest = negative ? 0 - static_cast<std::uint64_t>(whole) : static_cast<std::uint64_t>(whole);
    unsigned units = allowedUnits & (hour | minute | second);
    // Only hours, minutes and seconds are honoured; when none of them is allowed, all three are
    // used.
    if (units == 0) units = hour | minute | second;

    // The largest allowed unit takes everything above it, so with minutes and seconds only, 3725
    // seconds gives the parts 62 and 5.
    std::vector<std::uint64_t> parts;
    if (units & hour) {
        parts.push_back(rest / 3600);
        rest %= 3600;
    }
    if (units & minute) {
        parts.push_back(rest / 60);
        rest %= 60;
    }
    if (units & second) parts.push_back(rest);

    std::size_t first = 0;
    // With hours, minutes and seconds, 5 seconds gives the parts 0, 0, 5; only the first zero is
    // dropped, giving "0:05".
    if (zeroFormattingBehavior == ZeroFormattingBehavior::dropLeading) {
        // Positional text keeps at least two places ("0:05").
        while (parts.size() - first > 2 && parts[first] == 0) ++first;
    }
    std::string out = negative ? "-" : "";
    for (std::size_t i = first; i < parts.size(); ++i) {
        auto v = static_cast<unsigned long long>(parts[i]);
        // Only the first part shown is left unpadded, and only when the behaviour is not `pad`;
        // every later part always has two digits.
        bool padded = i > first || zeroFormattingBehavior == ZeroFormattingBehavior::pad;
        if (i > first) out += ':';
        out += format(padded ? "%02llu" : "%llu", v);
    }
    return out;
}

MeasurementFormatter::MeasurementFormatter(icu::Locale locale) : locale_(std::move(locale)) {}

std::string MeasurementFormatter::stringFromMeasurement(double value, const icu::MeasureUnit& unit) const {
    // The short style maps to ICU's narrow width, medium to ICU's short width, and every other
    // style to wide.
    UMeasureFormatWidth width = unitStyle == UnitStyle::shortStyle ? UMEASFMT_WIDTH_NARROW
                                : unitStyle == UnitStyle::medium   ? UMEASFMT_WIDTH_SHORT
                                                                   : UMEASFMT_WIDTH_WIDE;
    UErrorCode status = U_ZERO_ERROR;
    // A new ICU formatter is built on each call; a failure at any step returns an empty string.
    icu::MeasureFormat formatter(locale_, width, status);
    if (U_FAILURE(status)) return {};
    // `Measure` takes ownership of the unit pointer it receives, so it is given a clone of the
    // caller's unit.
    icu::Measure measure(icu::Formattable(value), unit.clone(), status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text;
    icu::FieldPosition position(icu::FieldPosition::DONT_CARE);
    formatter.formatMeasures(&measure, 1, text, position, status);
    if (U_FAILURE(status)) return {};
    return toUTF8(text);
}

platform::DateFormatter Utils::dateFormatter() { return platform::DateFormatter(); }

const icu::NumberFormat& Utils::numberFormatter() {
    // Built once, on first use; if the default locale's formatter cannot be created, the root
    // locale's is tried.
    static const std::unique_ptr<icu::NumberFormat> formatter = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::NumberFormat> f(icu::NumberFormat::createInstance(icu::Locale::getDefault(), status));
        if (U_FAILURE(status) || !f) {
            status = U_ZERO_ERROR;
            f.reset(icu::NumberFormat::createInstance(icu::Locale::getRoot(), status));
        }
        return f;
    }();
    return *formatter;
}

const DateComponentsFormatter& Utils::dateComponentsFormatter() {
    // Shared default; `timeStringFromSeconds` copies it before changing its settings.
    static const DateComponentsFormatter formatter;
    return formatter;
}

const MeasurementFormatter& Utils::measurementFormatter() {
    static const MeasurementFormatter formatter;
    return formatter;
}

// --- time-interval texts -----------------------------------------------------------------

std::string Utils::stringFromTimeInterval(double seconds) {
    // `%2lld` pads with a space, not a zero: 3725 gives " 1:02:05", 65 gives " 1:05" and 5 gives
    // ":05".
    auto [s, h, m, r] = clockParts(seconds);
    if (s >= 3600) return format("%2lld:%02lld:%02lld", h, m, r);
    if (m < 1) return format(":%02lld", r);
    return format("%2lld:%02lld", m, r);
}

std::string Utils::stringWithUnitFromTimeInterval(double seconds) {
    auto [s, h, m, r] = clockParts(seconds);
    // The singular is used below 7200 seconds, so 5400 gives " 1 hour ago"; 90 gives " 1 min ago",
    // 5 gives "5 sec ago", and anything under a second gives "Right Now".
    if (s >= 3600) return format("%2lld %s", h, s < 7200 ? "hour ago" : "hours ago");
    if (m >= 1) return format("%2lld %s", m, m == 1 ? "min ago" : "mins ago");
    if (r < 1) return "Right Now";
    if (r <= 9) return format("%lld sec ago", r);
    return format("%02lld sec ago", r);
}

std::string Utils::stringForTextToSpeachWithUnitFromTimeInterval(double seconds) {
    auto [s, h, m, r] = clockParts(seconds);
    // The singular is used only at exactly 3600 or exactly 60 seconds, so 3725 gives " 1 Hours 02
    // minutes 05 seconds" and 61 gives " 1 Minutes 01 seconds".
    if (s >= 3600) return format("%2lld %s %02lld minutes %02lld seconds", h, s == 3600 ? "Hour" : "Hours", m, r);
    if (m < 1) return format("%02lld Seconds", r);
    return format("%2lld %s %02lld seconds", m, s == 60 ? "Minute" : "Minutes", r);
}

// Same layout as the clock text, followed by a localized unit word; without a translation the word
// is empty and the text ends in a space.
std::string Utils::localizedStringWithUnitFromTimeInterval(double seconds) {
    auto [s, h, m, r] = clockParts(seconds);
    if (s >= 3600) {
        std::string word = unitWord(s == 3600 ? "common_title_hour" : "common_title_hours");
        return format("%2lld:%02lld:%02lld %s", h, m, r, word.c_str());
    }
    if (m < 1) return format("%02lld %s", r, unitWord("common_title_seconds").c_str());
    std::string word = unitWord(s == 60 ? "common_title_minute" : "common_title_minutes");
    return format("%2lld:%02lld %s", m, r, word.c_str());
}

std::string Utils::stringFromTimeInterval(double seconds, const std::optional<std::string>& dateFormat) {
    // The text is of the moment `seconds` from now, not of the interval itself.
    platform::Date date = platform::Clock::now().dateByAddingTimeInterval(finiteOrZero(seconds));
    if (dateFormat) {
        platform::DateFormatter formatter(*dateFormat);
        return formatter.stringFromDate(date);
    }
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kMedium,
                                                icu::Locale::getDefault()));
    if (!formatter) return {};
    const std::string zone = platform::TimeZone::current().identifier();
    // The ICU formatter is given the platform's current zone by its identifier, so both branches
    // use the same zone.
    formatter->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    icu::UnicodeString text;
    // ICU takes milliseconds since 1970, hence the factor of 1000.
    formatter->format(date.timeIntervalSince1970() * 1000.0, text);
    return toUTF8(text);
}

std::string Utils::timeStringFromSeconds(double seconds) {
    // Formatting a copy leaves the shared formatter unchanged; with minutes and seconds padded,
    // 3725 gives "62:05".
    DateComponentsFormatter formatter = dateComponentsFormatter();
    formatter.zeroFormattingBehavior = DateComponentsFormatter::ZeroFormattingBehavior::pad;
    formatter.allowedUnits = DateComponentsFormatter::minute | DateComponentsFormatter::second;
    return formatter.stringFromTimeInterval(finiteOrZero(seconds));
}

// --- formulas ----------------------------------------------------------------------------

std::int64_t Utils::caloriesBurnedPerMinuteByBodyWithWeightInKgs(double weightKg, double speedMetersPerSecond,
                                                                 double heightMeters) {
    double v = finiteOrZero(speedMetersPerSecond);
    // A speed of zero, or one that is not finite, gives 0 at once. A zero height with any other
    // speed makes the sum infinite, which `truncateToInt64` also turns into 0.
    if (v == 0) return 0;
    double w = finiteOrZero(weightKg);
    double h = finiteOrZero(heightMeters);
    // Example with 70 kg, 1.5 m/s and 1.75 m: 2.45 + (2.25 / 1.75) * 0.029 * 70 ≈ 5.06, truncated
    // to 5.
    return truncateToInt64(0.035 * w + (v * v / h) * 0.029 * w);
}

double Utils::convertFeetsAnInchesToCms(double feet, double inches) {
    return convert(feet, uc::kFoot, uc::kCentimeter) + convert(inches, uc::kInch, uc::kCentimeter);
}

double Utils::paceInMinutesPerMileForDuration(double durationSeconds, double distanceMeters) {
    double miles = convert(distanceMeters, uc::kMeter, uc::kMile);
    double hours = convert(durationSeconds, uc::kSecond, uc::kHour);
    // Minutes per mile is 60 divided by miles per hour. A zero distance makes the pace infinite
    // and 0 / 0 makes it NaN, and both come back as 0.
    return finiteOrZero(60 / (miles / hours));
}

double Utils::paceInMinutesPerKmForDuration(double durationSeconds, double distanceMeters) {
    double kilometres = convert(distanceMeters, uc::kMeter, uc::kKilometer);
    double hours = convert(durationSeconds, uc::kSecond, uc::kHour);
    return finiteOrZero(60 / (kilometres / hours));
}

// A zero total gives infinity or NaN, which truncates to 0.
std::int64_t Utils::percentageForTotal(double total, double result) { return truncateToInt64(result / total * 100); }

float Utils::calculateStrideLengthWithHeightInCm(float heightCm, std::int64_t gender) {
    // A nonzero gender uses 0.415, zero uses 0.413; 180 cm with a nonzero gender gives 74.7 cm,
    // returned as 0.747 m.
    double strideCm = heightCm * (gender != 0 ? 0.415 : 0.413);
    return static_cast<float>(convert(strideCm, uc::kCentimeter, uc::kMeter));
}

float Utils::getAgeFromDateOfBirth(platform::Date dateOfBirth) {
    return static_cast<float>(platform::Calendar::current().elapsedYears(dateOfBirth, platform::Clock::now()));
}

float Utils::calculateEnergyExpenditureWithSteps(std::int64_t steps, float heightCm, platform::Date dateOfBirth,
                                                 float weightKg, std::int64_t gender, std::int64_t durationSeconds,
                                                 float strideLengthMetres) {
    // The chain runs age, then resting rate in kcal per day, then ml per kg per minute, then
    // distance in km converted to miles, then speed in miles per hour for the MET. Unlike the
    // double overload below, it has no guards for a zero duration or a zero rate.
    float age = getAgeFromDateOfBirth(dateOfBirth);
    double rmr = harrisBenedictRmrWithGender(gender, weightKg, age, heightCm);
    float rate = static_cast<float>(convertKilocaloriesToMlKmin(rmr, weightKg));
    float kilometres = calculateDistanceTravelledInKM(steps, strideLengthMetres);
    float hours = static_cast<float>(Utils(static_cast<double>(durationSeconds)).convertSecondsToHours());
    float miles = static_cast<float>(Utils(kilometres).convertKmsToMiles());
    float met = getMetForActivity(miles / hours);
    return hours * (3.5f / rate * met) * weightKg;
}

float Utils::calculateDistanceTravelledInKM(std::int64_t steps, float strideLengthMetres) {
    return static_cast<float>(steps) * strideLengthMetres / 1000.0f;
}

double Utils::calculateBMIWithHeight(double height, double weight) { return weight / (height * height); }

std::int64_t Utils::calculateEnergyExpenditureWithHeightInCms(double heightCm, platform::Date dateOfBirth,
                                                              double weightKg, bool gender, double durationSeconds,
                                                              double distanceMiles) {
    double age = getAgeFromDateOfBirth(dateOfBirth);
    // The bool is mapped to 1 or 0 so it picks the same constant set as the integer gender of the
    // overload above.
    double rmr = harrisBenedictRmrWithGender(gender ? 1 : 0, weightKg, age, heightCm);
    double rate = convertKilocaloriesToMlKmin(rmr, weightKg);
    double hours = durationSeconds / 3600;
    // A zero duration or a zero rate gives a zero speed or factor instead of a division by zero,
    // so the result is 0 rather than infinity or NaN.
    double speed = hours == 0 ? 0 : distanceMiles / hours;
    double factor = rate == 0 ? 0 : 3.5 / rate;
    return truncateToInt64(std::floor(hours * factor * getMetForActivity(speed) * weightKg));
}

std::int64_t Utils::calculateEnergyExpenditureWithWeightInKgs(double weightKg, double durationMinutes) {
    return truncateToInt64(weightKg * durationMinutes * 0.028);
}

double Utils::harrisBenedictRmrWithGender(std::int64_t gender, double weightKg, double ageYears, double heightCm) {
    // The constants are single-precision values, widened.
    if (gender != 0) {
        return double(66.473f) + double(5.0033f) * heightCm + double(13.7516f) * weightKg - double(6.755f) * ageYears;
    }
    return double(655.0955f) + double(1.8496f) * heightCm + double(9.5634f) * weightKg - double(4.6756f) * ageYears;
}

double Utils::convertKilocaloriesToMlKmin(double kilocaloriesPerDay, double weightKg) {
    // Converts kcal per day to kcal per minute (divided by 1440), divides by 5 and by the weight,
    // then scales by 1000. A zero weight gives infinity.
    return kilocaloriesPerDay / 1440 / 5 / weightKg * 1000;
}

// The speed is read in miles per hour by both callers. Exactly 2 has its own value, 2.8; a speed
// of 3.0 falls in the band up to 3.3 and gives 3.5, and anything above 5 gives 9.8. The bands at
// 2.7 and 3.3 end at the widened float values, which lie just beside 2.7 and 3.3. NaN gives 0.
float Utils::getMetForActivity(double v) {
    if (std::isnan(v)) return 0;
    if (v < 2) return 2.0f;
    if (v == 2) return 2.8f;
    if (v <= double(2.7f)) return 3.0f;
    if (v <= double(3.3f)) return 3.5f;
    if (v <= 3.5) return 4.3f;
    if (v <= 4) return 5.0f;
    if (v <= 4.5) return 7.0f;
    if (v <= 5) return 8.3f;
    return 9.8f;
}

// --- conversions of this number ----------------------------------------------------------

double Utils::convertCmsToFeets() const { return convert(value_, uc::kCentimeter, uc::kFoot); }
double Utils::convertCmsToMeters() const { return convert(value_, uc::kCentimeter, uc::kMeter); }
double Utils::convertFeetsToCms() const { return convert(value_, uc::kFoot, uc::kCentimeter); }
double Utils::convertInchesToCms() const { return convert(value_, uc::kInch, uc::kCentimeter); }
double Utils::convertMetersToMiles() const { return convert(value_, uc::kMeter, uc::kMile); }
double Utils::convertMilesToMeters() const { return convert(value_, uc::kMile, uc::kMeter); }
double Utils::convertMetersToKms() const { return convert(value_, uc::kMeter, uc::kKilometer); }
double Utils::convertKmsToMeters() const { return convert(value_, uc::kKilometer, uc::kMeter); }
double Utils::convertMilesToKms() const { return convert(value_, uc::kMile, uc::kKilometer); }
double Utils::convertKmsToMiles() const { return convert(value_, uc::kKilometer, uc::kMile); }
double Utils::convertKgsToLbs() const { return convert(value_, uc::kKilogram, uc::kPound); }
double Utils::convertLbsToKgs() const { return convert(value_, uc::kPound, uc::kKilogram); }
double Utils::convertSecondsToMinites() const { return convert(value_, uc::kSecond, uc::kMinute); }
double Utils::convertSecondsToHours() const { return convert(value_, uc::kSecond, uc::kHour); }
double Utils::convertMinitesToSeconds() const { return convert(value_, uc::kMinute, uc::kSecond); }

namespace {
// The value is converted to minutes before formatting, so 90 seconds is shown as 1.5 minutes in
// the chosen width.
std::string minutesText(double seconds, MeasurementFormatter::UnitStyle style) {
    MeasurementFormatter formatter = Utils::measurementFormatter();
    formatter.unitStyle = style;
    return formatter.stringFromMeasurement(Utils(seconds).convertSecondsToMinites(), icu::MeasureUnit::getMinute());
}
} // namespace

std::string Utils::convertSecondsToMinitesUnitStyleShort() const {
    return minutesText(value_, MeasurementFormatter::UnitStyle::shortStyle);
}
std::string Utils::convertSecondsToMinitesUnitStyleMedium() const {
    return minutesText(value_, MeasurementFormatter::UnitStyle::medium);
}
std::string Utils::convertSecondsToMinitesUnitStyleLong() const {
    return minutesText(value_, MeasurementFormatter::UnitStyle::longStyle);
}

std::string Utils::convertSecondsToFormattedTime() const {
    // Formats `value_` as an instant after 1970 in UTC, so the text is a time of day: 3725 gives
    // "01:02:05", and 90000 seconds wraps past midnight to "01:00:00".
    platform::DateFormatter formatter("HH:mm:ss");
    formatter.setTimeZone(platform::TimeZone::utc());
    return formatter.stringFromDate(platform::Date::fromTimeIntervalSince1970(finiteOrZero(value_)));
}

} // namespace derazidiro
