/*
 * Turns JSON bytes into records in two stages. parse first checks that the bytes are UTF-8, then
 * builds an nlohmann document through an event builder that stops at the depth bound. The read
 * functions then convert one JSON value each into a record property and report failures through a
 * DecodeContext. The context carries the path of property names and array indices being read, and
 * it keeps only the first error with that path, so each level can simply return false. Conversions
 * cross kinds freely, such as numbers to text and text to numbers or booleans, but containers are
 * refused where a scalar is expected, and so are numbers that do not fit their target.
 */
#include "platform/json/Mapper.h"

#include "platform/json/TextNumbers.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace platform::json {
namespace {

using Json = nlohmann::json;

// The description gets the key path appended in parentheses, and the path is also stored on its
// own under kErrorKeyPathKey when there is one.
platform::ErrorRef mapperError(long code, const std::string& message, const std::string& keyPath = {}) {
    platform::Dictionary info;
    info[platform::kLocalizedDescriptionKey] =
        platform::Value(keyPath.empty() ? message : message + " (" + keyPath + ")");
    if (!keyPath.empty()) info[kErrorKeyPathKey] = platform::Value(keyPath);
    return std::make_shared<const platform::Error>(kErrorDomain, code, std::move(info));
}

// Error texts name the kind of the offending value, never its content: answers carry
// personal data and these texts end up in log lines.
const char* kindName(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    case Json::value_t::string: return "a text";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    default: return "an unreadable value";
    }
}

// Produces messages such as "expected an integer, found an array" and always returns false, so
// callers can return it directly.
bool wrongKind(const Json& v, const char* expected, DecodeContext& ctx) {
    return ctx.fail(kErrorInvalidData, std::string("expected ") + expected + ", found " + kindName(v));
}

bool outOfRange(DecodeContext& ctx, const char* property) {
    return ctx.fail(kErrorInvalidData, std::string("number out of range for ") + property);
}

bool isContainer(const Json& v) { return v.is_array() || v.is_object(); }

// Beyond the 64-bit signed range a number is kept as a double, which still holds it approximately.
Number unsignedNumber(std::uint64_t u) {
    // Example: 2^63 is one above the int64 maximum and becomes a double, while 2^63 - 1 stays an
    // integer.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return Number(static_cast<std::int64_t>(u));
    return Number(static_cast<double>(u));
}

// Skips blanks, a sign and leading zeros, then looks at the first character.
bool boolFromText(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    // A leading Y, y, T or t means true, and it is checked before the sign, so "+yes" reads as
    // false.
    if (i < s.size() && (s[i] == 'Y' || s[i] == 'y' || s[i] == 'T' || s[i] == 't')) return true;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    // Worked: "  -007" skips the blanks, the sign and the zeros, then finds 7, so it is true.
    // "0.5" stops at the '.' after its zero, so it is false. Empty text is false.
    return i < s.size() && s[i] >= '1' && s[i] <= '9';
}

// Converts any JSON value recursively, and one failing element fails the whole conversion. When
// the document came from parse, the recursion depth is bounded by parse's limit.
bool toValue(const Json& v, platform::Value& out, DecodeContext& ctx) {
    switch (v.type()) {
    case Json::value_t::null: out = platform::Value(); return true;
    case Json::value_t::boolean: out = platform::Value(v.get<bool>()); return true;
    case Json::value_t::number_integer: out = platform::Value(static_cast<long long>(v.get<std::int64_t>())); return true;
    // Unsigned values above the int64 range become a double through unsignedNumber.
    case Json::value_t::number_unsigned: out = unsignedNumber(v.get<std::uint64_t>()).toValue(); return true;
    case Json::value_t::number_float: {
        double d = v.get<double>();
        if (!std::isfinite(d)) return outOfRange(ctx, "a number");
        out = platform::Value(d);
        return true;
    }
    case Json::value_t::string: out = platform::Value(v.get<std::string>()); return true;
    case Json::value_t::array: {
        platform::Array items;
        items.reserve(v.size());
        for (const auto& e : v) {
            platform::Value item;
            if (!toValue(e, item, ctx)) return false;
            items.push_back(std::move(item));
        }
        out = platform::Value(std::move(items));
        return true;
    }
    case Json::value_t::object: {
        platform::Dictionary dict;
        for (auto it = v.begin(); it != v.end(); ++it) {
            platform::Value item;
            if (!toValue(it.value(), item, ctx)) return false;
            dict.emplace(it.key(), std::move(item));
        }
        out = platform::Value(std::move(dict));
        return true;
    }
    default: return ctx.fail(kErrorInvalidData, "unreadable value");
    }
}

} // namespace

// Names are joined with dots and indices are appended in brackets, with no dot before them, so the
// segments Cls, sleep, 2 and start give "Cls.sleep[2].start".
std::string DecodeContext::keyPath() const {
    std::string out;
    for (const auto& s : path_) {
        if (!s.name) {
            out += "[" + std::to_string(s.index) + "]";
            continue;
        }
        if (!out.empty()) out += '.';
        out += *s.name;
    }
    return out;
}

bool DecodeContext::fail(long code, const std::string& message) {
    // Only the first failure is kept. A later call leaves it in place and still returns false, so
    // the most precise error and its path survive.
    if (!error_) error_ = mapperError(code, "Invalid JSON data: " + message, keyPath());
    return false;
}

// Lead bytes C0, C1 and anything above F4 are refused outright. The lead byte gives the sequence
// length, and every continuation byte must have the form 10xxxxxx.
bool isValidUTF8(std::string_view s) {
    std::size_t i = 0, n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) { ++i; continue; }
        std::size_t len;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
        else return false;
        // A sequence cut off by the end of the text is invalid.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Example: E0 80 80 decodes to 0 but uses three bytes, so it is refused.
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false; // overlong
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;                              // surrogate
        if (cp > 0x10FFFF) return false;
        i += len;
    }
    return true;
}

namespace {

// Builds the document from the parser's events and stops at the first container nested
// deeper than the bound. nlohmann's own callback parser would do the same, but it calls a
// std::function and builds a JSON text for every key, which doubles the time of reading
// the large sleep answers.
class BoundedBuilder {
public:
    BoundedBuilder(Json& root, int maxDepth) : root_(root), maxDepth_(maxDepth) {}
    bool tooDeep() const { return tooDeep_; }

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(Json::number_integer_t v) { return put(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return put(v); }
    bool string(Json::string_t& v) { return put(v); }
    bool binary(Json::binary_t& v) { return put(Json::binary(v)); }
    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    // The member is created as null right away and its address is remembered, so the next value or
    // container lands in it. std::map nodes do not move when siblings are added, so the pointer
    // stays valid.
    bool key(Json::string_t& k) {
        member_ = &(*stack_.back())[k];
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // Rethrows the parser's exception so that parse can turn it into an error object according to
    // its type.
    template <class Exception> bool parse_error(std::size_t, const std::string&, const Exception& e) { throw e; }

private:
    // Places the value where the document stands (the top, the open array's end, or the member
    // just named) and tells where it went.
    template <class V> Json* place(V&& v) {
        if (stack_.empty()) {
            root_ = Json(std::forward<V>(v));
            return &root_;
        }
        Json& top = *stack_.back();
        // A pointer to an array element on the stack stays valid, because its parent array gains
        // no element until that child is closed.
        if (top.is_array()) return &top.emplace_back(std::forward<V>(v));
        *member_ = Json(std::forward<V>(v));
        return member_;
    }
    template <class V> bool put(V&& v) {
        place(std::forward<V>(v));
        return true;
    }
    bool open(Json::value_t kind) {
        // The check comes before the push, so maxDepth counts open containers. With maxDepth 1, a
        // top-level object is accepted, but any container inside it sets tooDeep, and returning
        // false stops the parse.
        if (stack_.size() >= static_cast<std::size_t>(maxDepth_)) {
            tooDeep_ = true;
            return false;
        }
        // place returns where the empty container went, and that address becomes the target for
        // the values that follow.
        stack_.push_back(place(kind));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    Json& root_;
    int maxDepth_;
    std::vector<Json*> stack_;
    Json* member_ = nullptr;
    bool tooDeep_ = false;
};

} // namespace

// Checking the encoding first means non-UTF-8 input is reported as such, not as a syntax error. On
// every failure the value is reset to null, so no half-built document is returned.
ParseResult parse(std::string_view utf8, int maxDepth) {
    ParseResult result;
    if (!isValidUTF8(utf8)) {
        result.error = mapperError(kErrorBadJSON, "The data is not valid UTF-8 text");
        return result;
    }
    BoundedBuilder builder(result.value, maxDepth);
    try {
        // sax_parse returns false without throwing when the builder refuses a depth, which is why
        // tooDeep is checked after the try.
        Json::sax_parse(utf8.begin(), utf8.end(), &builder);
    } catch (const Json::parse_error& e) {
        result.value = Json();
        result.error = mapperError(kErrorBadJSON, "The data is not valid JSON (byte " + std::to_string(e.byte) + ")");
        return result;
    } catch (const Json::out_of_range&) {
        // A number too large for a double: refused like a value of the wrong kind.
        result.value = Json();
        result.error = mapperError(kErrorInvalidData, "Invalid JSON data: number out of range");
        return result;
    } catch (const Json::exception&) {
        result.value = Json();
        result.error = mapperError(kErrorBadJSON, "The data is not valid JSON");
        return result;
    }
    if (builder.tooDeep()) {
        result.value = Json();
        result.error = mapperError(kErrorTooDeep, "The data is nested deeper than " + std::to_string(maxDepth) + " levels");
    }
    return result;
}

namespace detail {

// The class name is passed in as the key path, so it appears in parentheses and under
// kErrorKeyPathKey.
platform::ErrorRef notAnObjectError(const std::string& className) {
    return mapperError(kErrorBadJSON, "Invalid JSON data: the top level is not an object", className);
}

bool expectObject(const Json& v, DecodeContext& ctx) {
    return v.is_object() ? true : wrongKind(v, "an object", ctx);
}

bool expectArray(const Json& v, DecodeContext& ctx) {
    return v.is_array() ? true : wrongKind(v, "an array", ctx);
}

// Integers become decimal text, floats go through decimalText, and booleans become "true" or
// "false". Null, objects and arrays fail.
bool readText(const Json& v, std::optional<std::string>& out, DecodeContext& ctx) {
    switch (v.type()) {
    case Json::value_t::string: out = v.get<std::string>(); return true;
    case Json::value_t::number_integer: out = std::to_string(v.get<std::int64_t>()); return true;
    case Json::value_t::number_unsigned: out = std::to_string(v.get<std::uint64_t>()); return true;
    case Json::value_t::number_float: {
        double d = v.get<double>();
        if (!std::isfinite(d)) return outOfRange(ctx, "a text");
        out = decimalText(d);
        return true;
    }
    case Json::value_t::boolean: out = v.get<bool>() ? "true" : "false"; return true;
    default: return wrongKind(v, "a text", ctx);
    }
}

bool readNumber(const Json& v, std::optional<Number>& out, DecodeContext& ctx) {
    switch (v.type()) {
    case Json::value_t::number_integer: out = Number(v.get<std::int64_t>()); return true;
    case Json::value_t::number_unsigned: out = unsignedNumber(v.get<std::uint64_t>()); return true;
    case Json::value_t::number_float: {
        double d = v.get<double>();
        if (!std::isfinite(d)) return outOfRange(ctx, "a number");
        out = Number(d);
        return true;
    }
    // A boolean reads as the integer 1 or 0.
    case Json::value_t::boolean: out = Number(std::int64_t{v.get<bool>() ? 1 : 0}); return true;
    case Json::value_t::string: {
        // A text that is not wholly a number ("72.5kg", "", "n/a") must not fail the whole
        // answer: it reads as its leading number, 0 when there is none.
        out = Number::fromLeadingText(v.get_ref<const std::string&>());
        return true;
    }
    default: return wrongKind(v, "a number", ctx);
    }
}

bool readInteger(const Json& v, std::int64_t& out, DecodeContext& ctx) {
    switch (v.type()) {
    case Json::value_t::number_integer: out = v.get<std::int64_t>(); return true;
    case Json::value_t::number_unsigned: {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return outOfRange(ctx, "an integer");
        out = static_cast<std::int64_t>(u);
        return true;
    }
    case Json::value_t::number_float: {
        // The fraction is dropped toward zero, so 3.9 gives 3 and -3.9 gives -3. The bounds
        // compare against 2^63 because casting a double outside the int64 range is undefined, and
        // -2^63 itself is allowed.
        double d = std::trunc(v.get<double>());
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            return outOfRange(ctx, "an integer");
        out = static_cast<std::int64_t>(d);
        return true;
    }
    case Json::value_t::boolean: out = v.get<bool>() ? 1 : 0; return true;
    case Json::value_t::string: {
        const auto& s = v.get_ref<const std::string&>();
        // Only the leading match is read, and text with no match reads as 0. Digits beyond the
        // int64 range fail as out of range instead of wrapping.
        auto scan = scanLeadingNumber(s, /*allowFraction=*/false);
        if (!scan.matched) { out = 0; return true; }
        auto whole = parseWhole(std::string_view(s).substr(scan.start, scan.length - scan.start));
        if (!whole) return outOfRange(ctx, "an integer");
        out = *whole;
        return true;
    }
    default: return wrongKind(v, "an integer", ctx);
    }
}

bool readFloat(const Json& v, float& out, DecodeContext& ctx) {
    auto store = [&](double d) {
        // A finite double beyond the float range, such as 1e39, is refused instead of turning into
        // infinity through the cast.
        if (!std::isfinite(d) || std::fabs(d) > FLT_MAX) return outOfRange(ctx, "a float");
        out = static_cast<float>(d);
        return true;
    };
    switch (v.type()) {
    case Json::value_t::number_integer: return store(static_cast<double>(v.get<std::int64_t>()));
    case Json::value_t::number_unsigned: return store(static_cast<double>(v.get<std::uint64_t>()));
    case Json::value_t::number_float: return store(v.get<double>());
    case Json::value_t::boolean: out = v.get<bool>() ? 1.0f : 0.0f; return true;
    case Json::value_t::string: {
        const auto& s = v.get_ref<const std::string&>();
        auto scan = scanLeadingNumber(s, /*allowFraction=*/true);
        // A text with no leading number reads as 0 instead of failing.
        if (!scan.matched) { out = 0; return true; }
        auto d = parseFloating(std::string_view(s).substr(scan.start, scan.length - scan.start));
        if (!d) return outOfRange(ctx, "a float");
        return store(*d);
    }
    default: return wrongKind(v, "a float", ctx);
    }
}

bool readBoolean(const Json& v, bool& out, DecodeContext& ctx) {
    switch (v.type()) {
    case Json::value_t::boolean: out = v.get<bool>(); return true;
    case Json::value_t::number_integer: out = v.get<std::int64_t>() != 0; return true;
    case Json::value_t::number_unsigned: out = v.get<std::uint64_t>() != 0; return true;
    case Json::value_t::number_float: {
        double d = v.get<double>();
        if (!std::isfinite(d)) return outOfRange(ctx, "a boolean");
        // Any nonzero finite number is true, and both 0.0 and -0.0 are false.
        out = d != 0;
        return true;
    }
    case Json::value_t::string: out = boolFromText(v.get_ref<const std::string&>()); return true;
    default: return wrongKind(v, "a boolean", ctx);
    }
}

bool readDate(const Json& v, std::optional<platform::Date>& out, DecodeContext& ctx) {
    if (isContainer(v)) return wrongKind(v, "a date", ctx);
    // Cleared first, so a date stays empty when there is no hook or the hook cannot read the text.
    out.reset();
    // Only a text can be a date; a number or boolean is read by no rule and leaves it empty.
    if (v.is_string() && ctx.options().dateHook) out = ctx.options().dateHook(v.get_ref<const std::string&>());
    return true;
}

// Goes through toValue, so nested values follow its conversions, and a non-finite number anywhere
// inside fails the property.
bool readDictionary(const Json& v, std::optional<platform::Dictionary>& out, DecodeContext& ctx) {
    if (!v.is_object()) return wrongKind(v, "an object", ctx);
    platform::Value value;
    if (!toValue(v, value, ctx)) return false;
    out = *value.get<platform::Dictionary>();
    return true;
}

// An empty optional maps to a null Value, which toDictionary leaves out.
platform::Value textValue(const std::optional<std::string>& v) { return v ? platform::Value(*v) : platform::Value(); }
platform::Value numberValue(const std::optional<Number>& v) { return v ? v->toValue() : platform::Value(); }
platform::Value dateValue(const std::optional<platform::Date>& v) { return v ? platform::Value(*v) : platform::Value(); }
platform::Value dictionaryValue(const std::optional<platform::Dictionary>& v) {
    return v ? platform::Value(*v) : platform::Value();
}

} // namespace detail
} // namespace platform::json
