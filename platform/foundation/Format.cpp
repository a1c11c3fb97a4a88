/*
 * Implements printf-style formatting over type-tagged arguments. formatWithArgs walks the format
 * and parses each conversion's flags, width and precision into a Spec. It then takes the next
 * argument and converts it to the kind the conversion needs with asSigned, asUnsigned, asDouble or
 * asObjectText. For numbers and pointers it rebuilds a C format and lets snprintf render it; for
 * %@, %c and %s it pads the text itself. quotedInput separately turns typed text into a quoted,
 * escaped literal of limited length.
 */
#include "platform/foundation/Format.h"

#include "platform/foundation/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// A width or precision of -1 means none was given.
struct Spec {
    std::string flags;
    int width = -1;
    int precision = -1;
};

// Builds "%<flags><width>.<precision><length><conv>" and calls snprintf twice: once with no buffer
// to learn the length, then into a buffer one byte larger for the terminator, which resize drops.
// For example, flags "0", width 5, "ll", 'd' and 42 give "%05lld" and "00042". A negative count
// yields an empty string.
std::string cformat(const Spec& spec, const char* length, char conv, auto value) {
    std::string f = "%" + spec.flags;
    if (spec.width >= 0) f += std::to_string(spec.width);
    if (spec.precision >= 0) f += "." + std::to_string(spec.precision);
    f += length;
    f += conv;
    int n = std::snprintf(nullptr, 0, f.c_str(), value);
    if (n < 0) return {};
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), f.c_str(), value);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Fills with spaces only, even when the '0' flag is set; '-' puts the fill on the right. Width
// counts bytes, not characters.
std::string pad(const Spec& spec, std::string text) {
    if (spec.width > 0 && static_cast<int>(text.size()) < spec.width) {
        std::string fill(static_cast<size_t>(spec.width) - text.size(), ' ');
        bool left = spec.flags.find('-') != std::string::npos;
        text = left ? text + fill : fill + text;
    }
    return text;
}

// Gives the text for %@ and %s: Null becomes "(null)", doubles go through describeNumber, and raw
// pointers are rendered with %p.
std::string asObjectText(const FormatArg& a) {
    struct V {
        std::string operator()(const FormatArg::Null&) const { return "(null)"; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(std::uint64_t u) const { return std::to_string(u); }
        std::string operator()(double d) const { return describeNumber(d); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const void* p) const {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%p", p);
            return buf;
        }
        std::string operator()(const FormatArg::Object& o) const { return o.text; }
    };
    return std::visit(V{}, a.v);
}

// NaN and doubles beyond ±9.2e18 give 0, other doubles truncate toward zero (3.9 gives 3), and
// non-numeric kinds give 0.
long long asSigned(const FormatArg& a) {
    if (auto i = std::get_if<std::int64_t>(&a.v)) return *i;
    if (auto u = std::get_if<std::uint64_t>(&a.v)) return static_cast<long long>(*u);
    if (auto d = std::get_if<double>(&a.v)) {
        if (*d != *d || *d >= 9.2e18 || *d <= -9.2e18) return 0;
        return static_cast<long long>(*d);
    }
    return 0;
}

// Negative signed values wrap, so %u of -1 prints 18446744073709551615.
unsigned long long asUnsigned(const FormatArg& a) {
    if (auto u = std::get_if<std::uint64_t>(&a.v)) return *u;
    return static_cast<unsigned long long>(asSigned(a));
}

double asDouble(const FormatArg& a) {
    if (auto d = std::get_if<double>(&a.v)) return *d;
    if (auto i = std::get_if<std::int64_t>(&a.v)) return static_cast<double>(*i);
    if (auto u = std::get_if<std::uint64_t>(&a.v)) return static_cast<double>(*u);
    return 0;
}

} // namespace

std::string formatWithArgs(std::string_view format, const std::vector<FormatArg>& args) {
    std::string out;
    out.reserve(format.size() + 32);
    size_t next = 0;
    // Static, so the reference returned by take stays valid. Conversions beyond the supplied
    // arguments read Null: "(null)" for %@ and %s, 0 for numbers.
    static const FormatArg kMissing{FormatArg::Null{}};
    auto take = [&]() -> const FormatArg& { return next < args.size() ? args[next++] : kMissing; };

    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        size_t start = i;
        // A '%' at the very end of the format is copied as it is.
        if (++i >= format.size()) {
            out += '%';
            break;
        }
        if (format[i] == '%') {
            out += '%';
            continue;
        }
        Spec spec;
        while (i < format.size() && std::strchr("-+ #0'", format[i])) spec.flags += format[i++];
        // The grouping flag is accepted but dropped, so it never reaches snprintf.
        spec.flags.erase(std::remove(spec.flags.begin(), spec.flags.end(), '\''), spec.flags.end());
        if (i < format.size() && format[i] == '*') {
            // A negative width from '*' means left-justify, so -6 becomes flag '-' with width 6.
            spec.width = static_cast<int>(asSigned(take()));
            if (spec.width < 0) {
                spec.flags += '-';
                spec.width = -spec.width;
            }
            ++i;
        } else {
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                spec.width = (spec.width < 0 ? 0 : spec.width) * 10 + (format[i++] - '0');
                // Clamping keeps a long run of digits from overflowing int; "%99999d" pads to
                // 4096.
                if (spec.width > 4096) spec.width = 4096;
            }
        }
        if (i < format.size() && format[i] == '.') {
            ++i;
            // A '.' with no digits means precision 0, as in printf.
            spec.precision = 0;
            if (i < format.size() && format[i] == '*') {
                spec.precision = static_cast<int>(asSigned(take()));
                // A negative precision from '*' counts as none given.
                if (spec.precision < 0) spec.precision = -1;
                ++i;
            } else {
                while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                    spec.precision = spec.precision * 10 + (format[i++] - '0');
                    if (spec.precision > 4096) spec.precision = 4096;
                }
            }
        }
        // Arguments carry their own width, so length modifiers only need skipping.
        while (i < format.size() && std::strchr("hlqLzjt", format[i])) ++i;
        // A format that ends inside a conversion copies the rest literally, so "abc %5" ends in
        // "%5".
        if (i >= format.size()) {
            out.append(format.substr(start));
            break;
        }
        char conv = format[i];
        switch (conv) {
        case '@': out += pad(spec, asObjectText(take())); break;
        case 'd':
        // Every integer is widened to long long, so "ll" matches what snprintf reads.
        case 'i': out += cformat(spec, "ll", 'd', asSigned(take())); break;
        case 'u':
        case 'x':
        case 'X':
        case 'o': out += cformat(spec, "ll", conv, asUnsigned(take())); break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        // No length modifier, because the value is always passed as a double.
        case 'A': out += cformat(spec, "", conv, asDouble(take())); break;
        case 'c': {
            char ch = static_cast<char>(asSigned(take()));
            out += pad(spec, std::string(1, ch));
            break;
        }
        case 's': {
            const FormatArg& a = take();
            std::string text = asObjectText(a);
            // Precision limits bytes: "%.3s" of "hello" gives "hel".
            if (spec.precision >= 0 && static_cast<int>(text.size()) > spec.precision) text.resize(static_cast<size_t>(spec.precision));
            out += pad(spec, text);
            break;
        }
        case 'p': {
            const FormatArg& a = take();
            const void* p = nullptr;
            // Only a pointer argument supplies an address; any other kind is printed as a null
            // pointer.
            if (auto pp = std::get_if<const void*>(&a.v)) p = *pp;
            out += cformat(spec, "", 'p', p);
            break;
        }
        // An unknown conversion is copied verbatim from '%' through its character and takes no
        // argument itself, though a '*' before it has already taken one.
        default: out.append(format.substr(start, i - start + 1)); break;
        }
    }
    return out;
}

std::string quotedInput(const std::string& typed, std::size_t limit) {
    // A pasted sign-in redirect is quoted back without its token, as the log writes it.
    const std::string text = Log::redact(typed);
    // limit counts bytes of the redacted text, not of what was typed.
    std::size_t cut = std::min(limit, text.size());
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::string out = "\"";
    for (std::size_t i = 0; i < cut; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: {
            char hex[8];
            if (c < 0x20 || c == 0x7f) {
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
                break;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
                break;
            }
            // A whole UTF-8 character passes, but not a C1 control (a terminal may act on
            // U+009B as on ESC [), and a byte that starts no character is shown as its value.
            const std::size_t length = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            // The sequence must end before the cut, and each byte after the lead must be a
            // continuation byte.
            bool whole = length > 0 && i + length <= cut;
            for (std::size_t k = 1; whole && k < length; ++k)
                whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            if (!whole) {
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
                break;
            }
            const auto second = static_cast<unsigned char>(text[i + 1]);
            if (c == 0xC2 && second < 0xA0) {
                std::snprintf(hex, sizeof hex, "\\u%04x", second);
                out += hex;
            } else {
                out.append(text, i, length);
            }
            // Skips the character's remaining bytes; the loop's ++i then moves to the next one.
            i += length - 1;
        }
        }
    }
    out += "\"";
    // The ellipsis appears only when text was actually cut.
    if (cut < text.size()) out += "...";
    return out;
}

} // namespace platform
