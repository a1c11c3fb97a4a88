/*
 * Finds where a number sits in text and turns number text into an int64 or a double, whatever
 * locale the process has set. scanLeadingNumber only measures and classifies the number. Its
 * callers pass the measured span to parseWhole when there is neither fraction nor exponent, and to
 * parseFloating otherwise.
 */
#include "platform/json/TextNumbers.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace platform::json::detail {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

locale_t cLocale() {
    // Created once and shared by every later call; the "C" locale keeps '.' as the decimal point.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

} // namespace

NumberScan scanLeadingNumber(std::string_view text, bool allowFraction) {
    NumberScan scan;
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    scan.start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) { ++i; ++digits; }
    if (allowFraction && i < text.size() && text[i] == '.') {
        std::size_t j = i + 1, fraction = 0;
        while (j < text.size() && isDigit(text[j])) { ++j; ++fraction; }
        // A lone "." is no number, while ".5" and "5." both count and mark the text as fractional.
        if (digits + fraction > 0) {
            i = j;
            digits += fraction;
            scan.hasFractionOrExponent = true;
        }
    }
    if (digits == 0) return scan;
    if (allowFraction && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        std::size_t expDigits = 0;
        while (j < text.size() && isDigit(text[j])) { ++j; ++expDigits; }
        // An "e" without exponent digits is not consumed: "1e" matches with length 1 and stays a
        // whole number.
        if (expDigits > 0) {
            i = j;
            scan.hasFractionOrExponent = true;
        }
    }
    scan.matched = true;
    scan.length = i;
    return scan;
}

std::optional<std::int64_t> parseWhole(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    // Accumulate as a negative value so that the most negative 64-bit number fits.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = INT64_MIN;
    for (; i < text.size(); ++i) {
        if (!isDigit(text[i])) return std::nullopt;
        int d = text[i] - '0';
        // The test runs before the multiply, so value * 10 - d cannot wrap. "-9223372036854775808"
        // fits, while its positive form reaches kMin and is refused below.
        if (value < (kMin + d) / 10) return std::nullopt;
        value = value * 10 - d;
    }
    if (!negative) {
        if (value == kMin) return std::nullopt;
        return -value;
    }
    return value;
}

std::optional<double> parseFloating(std::string_view text) {
    // strtod_l needs a NUL-terminated string, which a string_view need not be.
    std::string copy(text);
    char* end = nullptr;
    errno = 0;
    double d = strtod_l(copy.c_str(), &end, cLocale());
    if (end == copy.c_str()) return std::nullopt;
    // Overflow comes back as an infinity with ERANGE and is refused. Underflow also sets ERANGE
    // but leaves a finite value, which is kept.
    if (errno == ERANGE && std::isinf(d)) return std::nullopt;
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

} // namespace platform::json::detail
