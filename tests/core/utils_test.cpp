/*
 * Tests Utils' time texts, unit conversions, exercise formulas, and age and energy calculations
 * against exact expected strings and numbers. A global environment sets the ICU default locale to
 * en_US before any test runs, and the UtilsClock fixture sets TZ to UTC and fixes the platform
 * clock to one instant, restoring the system clock afterwards, so date texts and ages are
 * repeatable. Most tests are table-driven: an array of input and expected pairs is looped, with
 * the input streamed into each failure message.
 */
#include "core/Utils.h"

#include "TestDates.h"

#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <cmath>
#include <cstdlib>
#include <limits>

using derazidiro::Utils;
using derazidiro::testdates::utc;

namespace {

// NaN and the infinities are passed to most helpers to pin their non-finite results, such as ":00"
// for the clock text or 0 for the formulas.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Formatter texts below are English; the shared formatters take the default locale when first
// made, so it is fixed before any test runs.
class EnglishLocale : public ::testing::Environment {
public:
    void SetUp() override {
        UErrorCode status = U_ZERO_ERROR;
        // en_US supplies the comma grouping and English month names that SharedNumberFormatter and
        // DateTexts expect, such as "1,234.5" and "Jun 14, 2026".
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
};
// gtest takes ownership of the environment and runs its SetUp before the first test; the returned
// pointer is kept only so that the registration runs during static initialisation.
const auto* const kEnglish = ::testing::AddGlobalTestEnvironment(new EnglishLocale);

class UtilsClock : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        // 2026-06-15 12:00:00 UTC
        platform::Clock::setFixed(platform::Date::fromTimeIntervalSince1970(1781524800));
    }
    // Restoring the system clock keeps the fixed instant from leaking into tests outside this
    // fixture.
    void TearDown() override { platform::Clock::useSystem(); }
};

// A seconds input paired with the exact text expected for it.
struct TextCase {
    double seconds;
    const char* text;
};

} // namespace

// Hours appear only from 3600 on, a single-digit leading field is padded with a space ("
// 1:02:05"), under a minute gives ":SS", fractions truncate (59.9 gives ":59"), and NaN, the
// infinities and 1e300 all give ":00".
TEST(UtilsTimeTexts, ClockText) {
    const TextCase cases[] = {
        {3725, " 1:02:05"}, {125, " 2:05"}, {45, ":45"},      {0, ":00"},        {59.9, ":59"},
        {60, " 1:00"},      {3599, "59:59"}, {3600, " 1:00:00"}, {36000, "10:00:00"}, {kNaN, ":00"},
        {kInf, ":00"},      {-kInf, ":00"},  {1e300, ":00"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utils::stringFromTimeInterval(c.seconds), c.text) << c.seconds;
}

// Under one second, and NaN, give "Right Now"; seconds are unpadded, single-digit minutes and
// hours get a leading space, plurals start at 2, and whole units truncate, so 7199 stays " 1 hour
// ago".
TEST(UtilsTimeTexts, AgoText) {
    const TextCase cases[] = {
        {0.4, "Right Now"},     {0, "Right Now"},       {kNaN, "Right Now"},    {1, "1 sec ago"},
        {9.9, "9 sec ago"},     {10, "10 sec ago"},     {59, "59 sec ago"},     {60, " 1 min ago"},
        {75, " 1 min ago"},     {120, " 2 mins ago"},   {3599, "59 mins ago"},  {3600, " 1 hour ago"},
        {7199, " 1 hour ago"},  {7200, " 2 hours ago"}, {7300, " 2 hours ago"}, {360000, "100 hours ago"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utils::stringWithUnitFromTimeInterval(c.seconds), c.text) << c.seconds;
}

// The singular word appears only for exactly one whole hour or minute (3600, 60); 3725 and 61 take
// the plural. Seconds alone are zero-padded to two digits, and infinity gives "00 Seconds".
TEST(UtilsTimeTexts, SpokenText) {
    const TextCase cases[] = {
        {3600, " 1 Hour 00 minutes 00 seconds"},  {3725, " 1 Hours 02 minutes 05 seconds"},
        {7384, " 2 Hours 03 minutes 04 seconds"}, {60, " 1 Minute 00 seconds"},
        {61, " 1 Minutes 01 seconds"},            {125, " 2 Minutes 05 seconds"},
        {45, "45 Seconds"},                       {5, "05 Seconds"},
        {kInf, "00 Seconds"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utils::stringForTextToSpeachWithUnitFromTimeInterval(c.seconds), c.text) << c.seconds;
    }
}

TEST(UtilsTimeTexts, LocalizedTextKeepsTheClockLayout) {
    // The unit words come from the app's string table; the numbers and their layout do not.
    EXPECT_EQ(Utils::localizedStringWithUnitFromTimeInterval(3725).rfind(" 1:02:05 ", 0), 0u);
    EXPECT_EQ(Utils::localizedStringWithUnitFromTimeInterval(125).rfind(" 2:05 ", 0), 0u);
    EXPECT_EQ(Utils::localizedStringWithUnitFromTimeInterval(45).rfind("45 ", 0), 0u);
    EXPECT_EQ(Utils::localizedStringWithUnitFromTimeInterval(kNaN).rfind("00 ", 0), 0u);
}

// Minutes are not capped at 60 (3725 gives "62:05"), a negative input keeps its sign, and
// fractions truncate (125.9 gives "02:05").
TEST(UtilsTimeTexts, MinutesAndSecondsPadded) {
    const TextCase cases[] = {
        {0, "00:00"},     {5, "00:05"},     {125, "02:05"},   {125.9, "02:05"}, {3725, "62:05"},
        {-125, "-02:05"}, {kNaN, "00:00"},  {kInf, "00:00"},  {-kInf, "00:00"}, {1e300, "00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utils::timeStringFromSeconds(c.seconds), c.text) << c.seconds;
    // The call worked on its own copy: the shared formatter still has its defaults.
    const auto& shared = Utils::dateComponentsFormatter();
    EXPECT_EQ(shared.zeroFormattingBehavior, derazidiro::DateComponentsFormatter::ZeroFormattingBehavior::dropLeading);
    EXPECT_EQ(shared.allowedUnits, unsigned(derazidiro::DateComponentsFormatter::hour |
                                            derazidiro::DateComponentsFormatter::minute |
                                            derazidiro::DateComponentsFormatter::second));
    // The shared formatter gives "2:05" with no leading space, unlike stringFromTimeInterval's "
    // 2:05" for the same 125 seconds.
    EXPECT_EQ(shared.stringFromTimeInterval(125), "2:05");
    EXPECT_EQ(shared.stringFromTimeInterval(3725), "1:02:05");
}

// With the clock fixed at 12:00:00, the text is for now plus the offset: 90 gives 12:01:30, and
// NaN acts as a zero offset. The nullopt format is checked only by substrings.
TEST_F(UtilsClock, DateTexts) {
    EXPECT_EQ(Utils::stringFromTimeInterval(90, std::string("yyyy-MM-dd HH:mm:ss")), "2026-06-15 12:01:30");
    EXPECT_EQ(Utils::stringFromTimeInterval(kNaN, std::string("yyyy-MM-dd HH:mm:ss")), "2026-06-15 12:00:00");
    std::string medium = Utils::stringFromTimeInterval(-86400, std::nullopt);
    EXPECT_NE(medium.find("Jun 14, 2026"), std::string::npos) << medium;
    EXPECT_NE(medium.find("12:00:00"), std::string::npos) << medium;

    // The clock text wraps within one day: -1 gives 23:59:59 and hours are zero-padded.
    const TextCase clock[] = {{3725, "01:02:05"}, {86399, "23:59:59"}, {-1, "23:59:59"}, {kNaN, "00:00:00"}};
    for (const auto& c : clock) EXPECT_EQ(Utils(c.seconds).convertSecondsToFormattedTime(), c.text) << c.seconds;
}

// Each case calls a const conversion member through a pointer-to-member on a Utils built from the
// input.
TEST(UtilsUnits, PlatformCoefficients) {
    struct Case {
        const char* name;
        double (Utils::*op)() const;
        double in, out;
    };
    const Case cases[] = {
        {"cm->ft", &Utils::convertCmsToFeets, 30.48, 1},
        {"cm->m", &Utils::convertCmsToMeters, 180, 1.8},
        {"ft->cm", &Utils::convertFeetsToCms, 1, 30.48},
        {"in->cm", &Utils::convertInchesToCms, 1, 2.54},
        {"m->mi", &Utils::convertMetersToMiles, 1609.34, 1},
        {"mi->m", &Utils::convertMilesToMeters, 1, 1609.34},
        {"m->km", &Utils::convertMetersToKms, 1500, 1.5},
        {"km->m", &Utils::convertKmsToMeters, 1.5, 1500},
        {"mi->km", &Utils::convertMilesToKms, 1, 1.60934},
        {"km->mi", &Utils::convertKmsToMiles, 1.60934, 1},
        {"kg->lb", &Utils::convertKgsToLbs, 0.453592, 1},
        {"lb->kg", &Utils::convertLbsToKgs, 1, 0.453592},
        {"s->min", &Utils::convertSecondsToMinites, 90, 1.5},
        {"s->h", &Utils::convertSecondsToHours, 5400, 1.5},
        {"min->s", &Utils::convertMinitesToSeconds, 1.5, 90},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ((Utils(c.in).*c.op)(), c.out) << c.name;
    // 5 * 30.48 + 11 * 2.54 = 152.4 + 27.94 = 180.34.
    EXPECT_DOUBLE_EQ(Utils::convertFeetsAnInchesToCms(5, 11), 180.34);
    EXPECT_DOUBLE_EQ(Utils(1).convertKgsToLbs(), 1 / 0.453592); // not the international 0.45359237
}

TEST(UtilsUnits, MinuteTextsInEachUnitStyle) {
    Utils ninety(90);
    EXPECT_EQ(ninety.convertSecondsToMinitesUnitStyleLong(), "1.5 minutes");
    EXPECT_EQ(ninety.convertSecondsToMinitesUnitStyleMedium(), "1.5 min");
    EXPECT_EQ(ninety.convertSecondsToMinitesUnitStyleShort(), "1.5m");
    EXPECT_EQ(Utils(60).convertSecondsToMinitesUnitStyleLong(), "1 minute");
    // Each call styles its own copy.
    EXPECT_EQ(Utils::measurementFormatter().unitStyle, derazidiro::MeasurementFormatter::UnitStyle::medium);
}

// Formatting 1234.5 checks the en_US grouping, and the equal addresses show that numberFormatter
// returns the same object on every call.
TEST(UtilsUnits, SharedNumberFormatter) {
    icu::UnicodeString text;
    Utils::numberFormatter().format(1234.5, text);
    std::string utf8;
    text.toUTF8String(utf8);
    EXPECT_EQ(utf8, "1,234.5");
    EXPECT_EQ(&Utils::numberFormatter(), &Utils::numberFormatter());
}

// The thresholds act as float values. Below 2 gives 2.0, exactly 2 gives 2.8, up to 2.7f gives
// 3.0, up to 3.3f gives 3.5, up to 3.5 gives 4.3, up to 4 gives 5.0, up to 4.5 gives 7.0, up to 5
// gives 8.3, and above that gives 9.8. NaN gives 0 and infinity lands in the top band.
TEST(UtilsFormulas, MetBoundariesInSinglePrecision) {
    // The smallest double above each float boundary is the first input that must fall into the
    // next band.
    const double above27f = std::nextafter(double(2.7f), 3.0);
    const double above33f = std::nextafter(double(3.3f), 4.0);
    struct Case {
        double mph;
        float met;
    };
    const Case cases[] = {
        {kNaN, 0.0f},   {-1, 2.0f},      {1.999, 2.0f},         {2.0, 2.8f},     {std::nextafter(2.0, 3.0), 3.0f},
        {2.7, 3.0f},    {double(2.7f), 3.0f}, {above27f, 3.5f}, {double(3.3f), 3.5f},
        // 3.3 as a double lies above 3.3 as a float.
        {3.3, 4.3f},    {3.4, 4.3f},     {3.5, 4.3f},           {3.5000001, 5.0f}, {4.0, 5.0f},
        {4.2, 7.0f},    {4.5, 7.0f},     {4.7, 8.3f},           {5.0, 8.3f},     {5.0000001, 9.8f},
        {kInf, 9.8f},   {above33f, 4.3f},
    };
    for (const auto& c : cases) EXPECT_EQ(Utils::getMetForActivity(c.mph), c.met) << c.mph;
}

TEST(UtilsFormulas, NonFiniteAndOutOfRangeCountAsZero) {
    // The first argument is the total: 50 of 200 is 25, 1 of 3 truncates to 33, a negative total
    // gives a negative percentage, and a zero total or a result out of range (1e300) gives 0.
    EXPECT_EQ(Utils::percentageForTotal(200, 50), 25);
    EXPECT_EQ(Utils::percentageForTotal(3, 1), 33);
    EXPECT_EQ(Utils::percentageForTotal(-4, 1), -25);
    EXPECT_EQ(Utils::percentageForTotal(0, 5), 0);
    EXPECT_EQ(Utils::percentageForTotal(0, 0), 0);
    EXPECT_EQ(Utils::percentageForTotal(1, 1e300), 0);

    EXPECT_EQ(Utils::caloriesBurnedPerMinuteByBodyWithWeightInKgs(70, 2, 1.8), 6);
    // Any zero or non-finite argument, or a product too large for an integer (1e300 * 1e300),
    // gives 0 rather than a value.
    EXPECT_EQ(Utils::caloriesBurnedPerMinuteByBodyWithWeightInKgs(70, 0, 1.8), 0);
    EXPECT_EQ(Utils::caloriesBurnedPerMinuteByBodyWithWeightInKgs(70, kNaN, 1.8), 0);
    EXPECT_EQ(Utils::caloriesBurnedPerMinuteByBodyWithWeightInKgs(kNaN, 2, 1.8), 0);
    EXPECT_EQ(Utils::caloriesBurnedPerMinuteByBodyWithWeightInKgs(70, 2, 0), 0);
    EXPECT_EQ(Utils::caloriesBurnedPerMinuteByBodyWithWeightInKgs(70, 2, kInf), 0);
    EXPECT_EQ(Utils::caloriesBurnedPerMinuteByBodyWithWeightInKgs(1e300, 1e300, 1), 0);

    EXPECT_EQ(Utils::calculateEnergyExpenditureWithWeightInKgs(70, 30), 58);
    EXPECT_EQ(Utils::calculateEnergyExpenditureWithWeightInKgs(kNaN, 30), 0);
    EXPECT_EQ(Utils::calculateEnergyExpenditureWithWeightInKgs(1e300, 1e10), 0);

    // 600 s over 1609.34 m is 10 minutes per mile, and 300 s over 1000 m is 5 minutes per km. A
    // zero distance or any non-finite input gives 0.
    EXPECT_DOUBLE_EQ(Utils::paceInMinutesPerMileForDuration(600, 1609.34), 10);
    EXPECT_DOUBLE_EQ(Utils::paceInMinutesPerKmForDuration(300, 1000), 5);
    for (auto [duration, distance] : {std::pair{600.0, 0.0}, {kNaN, 1000.0}, {600.0, kInf}, {0.0, 0.0}}) {
        EXPECT_EQ(Utils::paceInMinutesPerMileForDuration(duration, distance), 0) << duration << " " << distance;
        EXPECT_EQ(Utils::paceInMinutesPerKmForDuration(duration, distance), 0) << duration << " " << distance;
    }

    // -2^63 is exactly representable and in range, +2^63 is one past the int64 maximum and gives
    // 0, the largest double below it is 9223372036854774784, and truncation goes toward zero (-2.9
    // gives -2).
    EXPECT_EQ(derazidiro::truncateToInt64(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(derazidiro::truncateToInt64(9223372036854775808.0), 0);
    EXPECT_EQ(derazidiro::truncateToInt64(std::nextafter(9223372036854775808.0, 0.0)), 9223372036854774784LL);
    EXPECT_EQ(derazidiro::truncateToInt64(-2.9), -2);
}

TEST(UtilsFormulas, BodyFormulas) {
    // Any nonzero gender scales 180 cm by 0.415 (0.747 m) and 0 scales by 0.413 (0.7434 m). 1000
    // steps of 0.75 m make 0.75 km, and 81 / 1.8^2 = 25.
    EXPECT_FLOAT_EQ(Utils::calculateStrideLengthWithHeightInCm(180, 1), 0.747f);
    EXPECT_FLOAT_EQ(Utils::calculateStrideLengthWithHeightInCm(180, -1), 0.747f);
    EXPECT_FLOAT_EQ(Utils::calculateStrideLengthWithHeightInCm(180, 0), 0.7434f);
    EXPECT_FLOAT_EQ(Utils::calculateDistanceTravelledInKM(1000, 0.75f), 0.75f);
    EXPECT_DOUBLE_EQ(Utils::calculateBMIWithHeight(1.8, 81), 25);
    // Gender 1 gives 66.473 + 13.7516 * 70 + 5.0033 * 180 - 6.755 * 30 = 1727.029, and gender 0
    // uses the coefficients written out below.
    EXPECT_NEAR(Utils::harrisBenedictRmrWithGender(1, 70, 30, 180), 1727.029, 1e-3);
    EXPECT_NEAR(Utils::harrisBenedictRmrWithGender(0, 60, 30, 165), 655.0955 + 1.8496 * 165 + 9.5634 * 60 - 4.6756 * 30,
                1e-3);
    EXPECT_DOUBLE_EQ(Utils::convertKilocaloriesToMlKmin(1440, 70), 1000.0 / 5 / 70);
}

// With the clock at 2026-06-15 12:00 UTC, the age counts whole years: a birth one second after
// that instant 36 years earlier gives 35, a future birth gives -1, and a NaN date gives 0.
TEST_F(UtilsClock, AgeInWholeYears) {
    EXPECT_EQ(Utils::getAgeFromDateOfBirth(utc(1990, 6, 15, 12)), 36.0f);
    EXPECT_EQ(Utils::getAgeFromDateOfBirth(utc(1990, 6, 15, 12, 0, 1)), 35.0f);
    EXPECT_EQ(Utils::getAgeFromDateOfBirth(utc(1990, 6, 16)), 35.0f);
    EXPECT_EQ(Utils::getAgeFromDateOfBirth(utc(2026, 1, 1)), 0.0f);
    EXPECT_EQ(Utils::getAgeFromDateOfBirth(utc(2027, 6, 16)), -1.0f);
    EXPECT_EQ(Utils::getAgeFromDateOfBirth(platform::Date::fromTimeIntervalSince1970(kNaN)), 0.0f);
}

TEST_F(UtilsClock, EnergyExpenditure) {
    const platform::Date dob = utc(1990, 6, 15); // 36
    // rmr 1686.499, rate 3.3462, 3 mph -> MET 3.5: 1 h * 3.5 / 3.3462 * 3.5 * 70 = 256.3
    EXPECT_EQ(Utils::calculateEnergyExpenditureWithHeightInCms(180, dob, 70, true, 3600, 3), 256);
    // A zero duration, a NaN or zero weight, or an infinite height each give 0.
    EXPECT_EQ(Utils::calculateEnergyExpenditureWithHeightInCms(180, dob, 70, true, 0, 3), 0);
    EXPECT_EQ(Utils::calculateEnergyExpenditureWithHeightInCms(180, dob, kNaN, true, 3600, 3), 0);
    EXPECT_EQ(Utils::calculateEnergyExpenditureWithHeightInCms(180, dob, 0, true, 3600, 3), 0);
    EXPECT_EQ(Utils::calculateEnergyExpenditureWithHeightInCms(kInf, dob, 70, true, 3600, 3), 0);

    // 4000 steps of 0.75 m in 30 min: 3 km, 3.728 mph -> MET 5.0
    float kcal = Utils::calculateEnergyExpenditureWithSteps(4000, 180, dob, 70, 1, 1800, 0.75f);
    // 0.5 h * 3.5 / 3.3462 * 5.0 * 70 is about 183.0, and the tolerance allows for float rounding.
    EXPECT_NEAR(kcal, 0.5 * 3.5 / 3.3462 * 5.0 * 70, 0.1);
}
