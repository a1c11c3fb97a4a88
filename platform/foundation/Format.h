#pragma once
// stringWithFormat: printf semantics (flags, width, precision, '*', length modifiers are
// accepted and ignored since arguments carry their own type) plus "%@", which prints the
// description of an object: strings, numbers, booleans ("1"/"0"), Date, Value, errors and
// any Describable; a null pointer or empty optional prints "(null)".
// Arguments of the wrong kind for a conversion are converted where sensible (a number for
// "%@" prints its description; a string for "%d" prints 0) rather than crashing.
// Pure function, thread-safe.
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace platform {

struct FormatArg {
    struct Null {};
    struct Object { std::string text; }; // an already described object
    std::variant<Null, std::int64_t, std::uint64_t, double, std::string, const void*, Object> v;
};

namespace detail {

template <class T> FormatArg toFormatArg(const T& a);

inline FormatArg describe(std::string s) { return FormatArg{FormatArg::Object{std::move(s)}}; }

template <class T> FormatArg toFormatArg(const std::shared_ptr<T>& p) {
    if (!p) return FormatArg{FormatArg::Null{}};
    if constexpr (std::is_base_of_v<Describable, T>) return describe(p->description());
    else return FormatArg{static_cast<const void*>(p.get())};
}
template <class T> FormatArg toFormatArg(const std::optional<T>& o) {
    if (!o) return FormatArg{FormatArg::Null{}};
    return toFormatArg(*o);
}

template <class T> FormatArg toFormatArg(const T& a) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, bool>) return FormatArg{static_cast<std::int64_t>(a ? 1 : 0)};
    else if constexpr (std::is_same_v<D, char>) return FormatArg{static_cast<std::int64_t>(a)};
    else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) return FormatArg{static_cast<std::int64_t>(a)};
    else if constexpr (std::is_integral_v<D>) return FormatArg{static_cast<std::uint64_t>(a)};
    else if constexpr (std::is_enum_v<D>) return FormatArg{static_cast<std::int64_t>(a)};
    else if constexpr (std::is_floating_point_v<D>) return FormatArg{static_cast<double>(a)};
    else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) return FormatArg{std::string(a)};
    else if constexpr (std::is_array_v<T>) return FormatArg{std::string(a)};
    else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        if (!a) return FormatArg{FormatArg::Null{}};
        return FormatArg{std::string(a)};
    }
    else if constexpr (std::is_same_v<D, std::nullptr_t>) return FormatArg{FormatArg::Null{}};
    else if constexpr (std::is_base_of_v<Describable, D> || std::is_same_v<D, Date> || std::is_same_v<D, Value>) return describe(a.description());
    else if constexpr (std::is_pointer_v<D>) {
        if (!a) return FormatArg{FormatArg::Null{}};
        if constexpr (std::is_base_of_v<Describable, std::remove_cv_t<std::remove_pointer_t<D>>>) return describe(a->description());
        else return FormatArg{static_cast<const void*>(a)};
    } else {
        static_assert(sizeof(D) == 0, "stringWithFormat: this argument cannot be formatted");
    }
}

} // namespace detail

std::string formatWithArgs(std::string_view format, const std::vector<FormatArg>& args);

template <class... A> std::string stringWithFormat(std::string_view format, const A&... args) {
    return formatWithArgs(format, std::vector<FormatArg>{detail::toFormatArg(args)...});
}

// Text someone typed, fit to quote in a one-line message: token values masked as the log
// masks them (Log::redact), in double quotes, control characters, '"' and '\\' escaped (\n,
// \t, \x1b, \u009b; a byte that starts no UTF-8 character as \xNN), and at most `limit`
// bytes of it (cut between characters, then "..." after the closing quote).
std::string quotedInput(const std::string& text, std::size_t limit = 200);

} // namespace platform
