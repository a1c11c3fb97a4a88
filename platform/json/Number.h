#pragma once
// A general number as JSON gives it: a whole number stays a 64-bit integer, anything with a
// fraction or an exponent is a double. Always finite. Plain value type.
#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform::json {

class Number {
public:
    constexpr Number() = default;
    constexpr explicit Number(std::int64_t v) : v_(v) {}
    constexpr explicit Number(int v) : v_(static_cast<std::int64_t>(v)) {}
    // A non-finite double is not a number this type holds; it becomes 0.
    explicit Number(double v);

    // A whole decimal text: optional sign, digits, optional fraction and exponent; surrounding
    // blanks allowed. None for anything else or for a value beyond the range of a double.
    static std::optional<Number> fromDecimalText(std::string_view text);
    // The text's leading number, as the platform reads a number out of any text: leading
    // blanks, optional sign, digits, decimal point, exponent; the rest is ignored ("72.5kg"
    // gives 72.5). Nothing readable, or a value beyond the range of a double, gives 0.
    static Number fromLeadingText(std::string_view text);

    bool isInteger() const { return std::holds_alternative<std::int64_t>(v_); }
    double doubleValue() const;
    // Fractions are truncated toward zero; values beyond the 64-bit range saturate.
    std::int64_t int64Value() const;
    // Decimal text: integers in full, doubles in their shortest exact form ("180.3").
    std::string stringValue() const;
    platform::Value toValue() const;

    bool operator==(const Number& o) const { return doubleValue() == o.doubleValue(); }

private:
    std::variant<std::int64_t, double> v_ = std::int64_t{0};
};

// Decimal text of a double, shortest form that reads back to the same value; whole values
// below 1e15 print without exponent or fraction ("180", "180.3", "1e+20").
std::string decimalText(double v);

} // namespace platform::json
