/*
 * Holds a JSON number as either a 64-bit integer or a finite double, and converts it between text,
 * the two numeric forms and the platform's Value. fromDecimalText requires the whole text to be
 * one number. fromLeadingText reads only the number at the front and passes that span to
 * fromDecimalText.
 */
#include "platform/json/Number.h"

#include "platform/json/TextNumbers.h"

#include <cmath>
#include <limits>

namespace platform::json {

// NaN and infinities are stored as the double 0.0, so v_ is finite in every case.
Number::Number(double v) : v_(std::isfinite(v) ? v : 0.0) {}

std::optional<Number> Number::fromDecimalText(std::string_view text) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    auto scan = detail::scanLeadingNumber(text, /*allowFraction=*/true);
    // Trailing text fails here: "12kg" scans 2 bytes against a size of 4.
    if (!scan.matched || scan.length != text.size()) return std::nullopt;
    if (!scan.hasFractionOrExponent) {
        // "42" becomes an integer. "20000000000000000000" overflows parseWhole and falls through,
        // to be read as the double 2e19.
        if (auto whole = detail::parseWhole(text.substr(0, scan.length))) return Number(*whole);
        // Too long for 64 bits: keep it as a double, which still holds it approximately.
    }
    auto d = detail::parseFloating(text.substr(0, scan.length));
    if (!d) return std::nullopt;
    return Number(*d);
}

Number Number::fromLeadingText(std::string_view text) {
    auto scan = detail::scanLeadingNumber(text, /*allowFraction=*/true);
    if (!scan.matched) return Number(std::int64_t{0});
    // scan.length counts from the text's start, so the number's own span is length minus start: "
    // -3x" gives start 2 and length 4, and reads "-3".
    auto n = fromDecimalText(text.substr(scan.start, scan.length - scan.start));
    return n ? *n : Number(std::int64_t{0});
}

double Number::doubleValue() const {
    if (auto i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
    return std::get<double>(v_);
}

std::int64_t Number::int64Value() const {
    if (auto i = std::get_if<std::int64_t>(&v_)) return *i;
    double d = std::trunc(std::get<double>(v_));
    // 2^63 is the first double above the int64 range, so 1e19 saturates to the maximum, while
    // -2^63 itself still converts exactly.
    if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

std::string Number::stringValue() const {
    if (auto i = std::get_if<std::int64_t>(&v_)) return std::to_string(*i);
    return decimalText(std::get<double>(v_));
}

platform::Value Number::toValue() const {
    if (auto i = std::get_if<std::int64_t>(&v_)) return platform::Value(static_cast<long long>(*i));
    return platform::Value(std::get<double>(v_));
}

// The same text "%@" prints for a number.
std::string decimalText(double v) { return platform::describeNumber(v); }

} // namespace platform::json
