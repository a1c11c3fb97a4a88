#pragma once
// Reading numbers out of text, independent of the C locale. Internal to the mapper.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::json::detail {

struct NumberScan {
    bool matched = false;          // at least one digit was found
    std::size_t start = 0;         // where the sign or first digit is
    std::size_t length = 0;        // bytes from the start of the text to the end of the number
    bool hasFractionOrExponent = false;
};

// Leading blanks, an optional sign, digits; with allowFraction also ".digits" and an exponent
// ("e-3"). Stops at the first character that cannot continue the number.
NumberScan scanLeadingNumber(std::string_view text, bool allowFraction);

// Whole number text with optional sign; none when it does not fit 64 bits.
std::optional<std::int64_t> parseWhole(std::string_view text);
// Decimal text with optional sign, fraction and exponent; none beyond the range of a double
// (a value too small to hold reads as 0).
std::optional<double> parseFloating(std::string_view text);

} // namespace platform::json::detail
