/*
 * Implements Value's lenient readers, equality and "%@" text, plus conversion from parsed JSON.
 * description() visits the variant; collection elements go through describeIn, which quotes
 * strings and re-indents nested output, so each nesting level adds four spaces.
 */
#include "platform/foundation/Value.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace platform {

// Whole numbers below 1e15 in magnitude print with no decimal point (3.0 gives "3", -0.0 gives
// "0"); the rest use the shortest text that reads back as the same double.
std::string describeNumber(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
        return std::string(buf, r.ptr);
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

bool Value::boolValue(bool fallback) const {
    if (auto b = get<bool>()) return *b;
    if (auto i = get<std::int64_t>()) return *i != 0;
    if (auto d = get<double>()) return *d != 0;
    if (auto s = get<std::string>()) {
        // Only these exact spellings count; "Yes" or "True" fall through to the number test below.
        if (*s == "YES" || *s == "yes" || *s == "true" || *s == "TRUE" || *s == "Y" || *s == "y") return true;
        if (*s == "NO" || *s == "no" || *s == "false" || *s == "FALSE" || *s == "N" || *s == "n") return false;
        // A string starting with an integer counts by it, so "2abc" is true and "0" false; no
        // leading digits gives the fallback.
        char* end = nullptr;
        long long n = std::strtoll(s->c_str(), &end, 10);
        if (end != s->c_str()) return n != 0;
    }
    return fallback;
}

std::int64_t Value::integerValue(std::int64_t fallback) const {
    if (auto b = get<bool>()) return *b ? 1 : 0;
    if (auto i = get<std::int64_t>()) return *i;
    if (auto d = get<double>()) {
        // Keeps the cast inside the int64 range; larger, infinite or NaN values give the fallback,
        // others truncate toward zero (-2.9 gives -2).
        if (!std::isfinite(*d) || *d >= 9.2e18 || *d <= -9.2e18) return fallback;
        return static_cast<std::int64_t>(*d);
    }
    if (auto s = get<std::string>()) {
        char* end = nullptr;
        // Reads a leading integer only: "12.7" gives 12, and out-of-range digits saturate as
        // strtoll does.
        long long n = std::strtoll(s->c_str(), &end, 10);
        if (end != s->c_str()) return n;
    }
    return fallback;
}

double Value::doubleValue(double fallback) const {
    if (auto b = get<bool>()) return *b ? 1 : 0;
    if (auto i = get<std::int64_t>()) return static_cast<double>(*i);
    if (auto d = get<double>()) return *d;
    if (auto s = get<std::string>()) {
        char* end = nullptr;
        double n = std::strtod(s->c_str(), &end);
        if (end != s->c_str()) return n;
    }
    return fallback;
}

bool Value::operator==(const Value& other) const {
    // Different alternatives never compare equal, so the integer 1 and the double 1.0 differ;
    // objects compare by pointer identity, not by description.
    if (v_.index() != other.v_.index()) return false;
    if (auto o = get<ObjectRef>()) {
        const ObjectRef& p = *other.get<ObjectRef>();
        return o->get() == p.get();
    }
    // Arrays and dictionaries compare element by element through this operator; a NaN double never
    // equals itself.
    return v_ == other.v_;
}

namespace {

// Strings inside collections are quoted when they hold anything but plain word characters,
// as the platform's property-list description does.
std::string quoteIfNeeded(const std::string& s) {
    // An empty string is not plain, so it prints as a pair of quotes.
    bool plain = !s.empty();
    for (unsigned char c : s) {
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '/' || c == '$' || c == ':')) { plain = false; break; }
    }
    if (plain) return s;
    std::string out = "\"";
    for (char c : s) {
        // Quotes and backslashes gain a backslash and a newline becomes the two characters \n,
        // keeping quoted text on one line.
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') { out += "\\n"; continue; }
        out += c;
    }
    return out + "\"";
}

std::string indentLines(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // Skips a trailing newline so the child's closing bracket sits at the parent's indent:
        // "(\n    1\n)" becomes "(\n        1\n    )".
        if (text[i] == '\n' && i + 1 < text.size()) out += "    ";
    }
    return out;
}

std::string describeIn(const Value& v) {
    if (auto s = v.get<std::string>()) return quoteIfNeeded(*s);
    return indentLines(v.description());
}

} // namespace

std::string Value::description() const {
    struct Visitor {
        std::string operator()(std::monostate) const { return "(null)"; }
        std::string operator()(bool b) const { return b ? "1" : "0"; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return describeNumber(d); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const Date& d) const { return d.description(); }
        std::string operator()(const Data& d) const {
            static const char* hex = "0123456789abcdef";
            std::string out = "{length = " + std::to_string(d.size()) + ", bytes = 0x";
            // Shows at most the first 24 bytes as lower-case hex, with "..." when more follow,
            // while length reports the full size.
            for (size_t i = 0; i < d.size() && i < 24; ++i) {
                out += hex[d[i] >> 4];
                out += hex[d[i] & 15];
            }
            if (d.size() > 24) out += "...";
            return out + "}";
        }
        std::string operator()(const Array& a) const {
            if (a.empty()) return "(\n)";
            std::string out = "(\n";
            for (size_t i = 0; i < a.size(); ++i) {
                out += "    " + describeIn(a[i]);
                out += (i + 1 < a.size()) ? ",\n" : "\n";
            }
            return out + ")";
        }
        std::string operator()(const Dictionary& m) const {
            std::string out = "{\n";
            // Entries come out in key order, since Dictionary is a std::map; every entry, the last
            // included, ends with ";".
            for (const auto& [k, v] : m) out += "    " + quoteIfNeeded(k) + " = " + describeIn(v) + ";\n";
            return out + "}";
        }
        std::string operator()(const ObjectRef& o) const { return o ? o->description() : "(null)"; }
    };
    return std::visit(Visitor{}, v_);
}

Value valueFromJSON(const nlohmann::json& j) {
    if (j.is_boolean()) return Value(j.get<bool>());
    // Tested before is_number so whole JSON numbers stay integers; other numbers become doubles.
    if (j.is_number_integer()) return Value(static_cast<long long>(j.get<std::int64_t>()));
    if (j.is_number()) return Value(j.get<double>());
    if (j.is_string()) return Value(j.get<std::string>());
    if (j.is_array()) {
        Array a;
        for (const auto& e : j) a.push_back(valueFromJSON(e));
        return Value(std::move(a));
    }
    if (j.is_object()) {
        Dictionary d;
        for (auto it = j.begin(); it != j.end(); ++it) d[it.key()] = valueFromJSON(it.value());
        return Value(std::move(d));
    }
    return Value();
}

} // namespace platform
