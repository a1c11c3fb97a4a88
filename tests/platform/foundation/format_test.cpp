/*
 * Checks stringWithFormat against expected strings for printf-style conversions, for the %@ object
 * conversion over several kinds of value, and for arguments that are missing or of the wrong type.
 * It also checks quotedInput, which quotes user-typed text on one line, escapes it, cuts it to a
 * byte limit and redacts tokens. The table-driven tests build every got/want pair first and
 * compare them afterwards, so one bad row does not hide the others.
 */
#include "platform/foundation/Format.h"

#include <gtest/gtest.h>

#include <optional>

using platform::stringWithFormat;

namespace {

// A minimal Describable with a fixed description, so a %@ case can show that a shared pointer to a
// Describable is printed through description().
struct Thing : platform::Describable {
    std::string description() const override { return "<Thing 7>"; }
};

// Each row pairs the formatter's output with the text printf would give for the same format. For
// example, %-4d pads 7 on the right to four columns, and %*d takes the width 4 from the argument
// list before the value 1.
TEST(Format, PrintfConversionsTable) {
    struct Case {
        std::string got, want;
    };
    const Case cases[] = {
        {stringWithFormat("%d items", 3), "3 items"},
        {stringWithFormat("%i|%5d|%-4d|", -2, 42, 7), "-2|   42|7   |"},
        {stringWithFormat("%lu seconds, %i interval", 3601UL, 3600), "3601 seconds, 3600 interval"},
        {stringWithFormat("%ld %lld %zu", 5L, -6LL, size_t{9}), "5 -6 9"},
        {stringWithFormat("%x %X %o", 255u, 255u, 8u), "ff FF 10"},
        {stringWithFormat("%.2f %5.1f %g", 3.14159, 2.0, 0.5), "3.14   2.0 0.5"},
        {stringWithFormat("%s and %s", "a", std::string("b")), "a and b"},
        {stringWithFormat("%.3s", "abcdef"), "abc"},
        {stringWithFormat("%*d", 4, 1), "   1"},
        {stringWithFormat("100%%"), "100%"},
        {stringWithFormat("%c%c", 'o', 'k'), "ok"},
        {stringWithFormat("%d", true), "1"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// %@ accepts a string, a double, an int, a date, an empty optional, a null shared_ptr, a
// Describable, an error and a dictionary value. The dictionary prints one key per line, indented
// four spaces, with a multi-word string in quotes.
TEST(Format, ObjectConversionDescribesEachKind) {
    auto err = platform::makeError("NSURLErrorDomain", -1001, "The request timed out.");
    platform::Dictionary dict{{"a", platform::Value(1)}, {"name", platform::Value("two words")}};
    std::optional<std::string> none;
    std::shared_ptr<Thing> nothing;

    EXPECT_EQ(stringWithFormat("GET:%@", std::string("https://x/y")), "GET:https://x/y");
    EXPECT_EQ(stringWithFormat("%@", 2.5), "2.5");
    EXPECT_EQ(stringWithFormat("%@", 12), "12");
    EXPECT_EQ(stringWithFormat("%@", platform::Date::fromTimeIntervalSince1970(0)), "1970-01-01 00:00:00 +0000");
    EXPECT_EQ(stringWithFormat("%@ %@", none, nothing), "(null) (null)");
    EXPECT_EQ(stringWithFormat("%@", std::make_shared<Thing>()), "<Thing 7>");
    EXPECT_EQ(stringWithFormat("%@", err),
              "Error Domain=NSURLErrorDomain Code=-1001 \"The request timed out.\" "
              "UserInfo={NSLocalizedDescription=The request timed out.}");
    EXPECT_EQ(stringWithFormat("%@", platform::Value(dict)), "{\n    a = 1;\n    name = \"two words\";\n}");
}

// An absent argument prints as its type's empty form: (null) for %@ and %s, and 0 for %d. A C
// string under %d and a double far beyond int range under %d both give 0. A plain C string is
// accepted by %@, and a lone trailing percent is copied as it stands.
TEST(Format, MissingAndMismatchedArgumentsNeverCrash) {
    EXPECT_EQ(stringWithFormat("%@ %d %s"), "(null) 0 (null)");
    EXPECT_EQ(stringWithFormat("%d", "text"), "0");
    EXPECT_EQ(stringWithFormat("%@", "plain"), "plain");
    EXPECT_EQ(stringWithFormat("trailing %"), "trailing %");
    EXPECT_EQ(stringWithFormat("%d", 1e300), "0");
}

TEST(Format, TypedInputIsQuotedOnOneLineAndCut) {
    struct Case {
        std::string input;
        std::size_t limit;
        std::string want;
    };
    const Case cases[] = {
        {"Sync", 200, "\"Sync\""},
        {"a\nb\tc\rd\x1b[2J\x7f", 200, "\"a\\nb\\tc\\rd\\x1b[2J\\x7f\""},
        {"say \"hi\" \\ bye", 200, "\"say \\\"hi\\\" \\\\ bye\""},
        {std::string(300, 'x'), 200, "\"" + std::string(200, 'x') + "\"..."},
        {"ab\xc3\xa9", 3, "\"ab\"..."}, // never half a character
        {"caf\xc3\xa9 \xe2\x80\xaf AM", 200, "\"caf\xc3\xa9 \xe2\x80\xaf AM\""},
        {"csi \xc2\x9b" "2J, stray \x9b\xff", 200, "\"csi \\u009b2J, stray \\x9b\\xff\""},
        {"", 200, "\"\""},
        // A pasted sign-in redirect is not echoed with its token.
        {"ririzuzururaridez://fitbit/authorize#access_token=eyJhbGci.x-y_z%2B&state=s", 200,
         "\"ririzuzururaridez://fitbit/authorize#access_token=<redacted>&state=s\""},
        {"Authorization: Bearer eyJhbGci", 200, "\"Authorization: Bearer <redacted>\""},
    };
    // The input is streamed into the failure message so the failing row can be told apart.
    for (const auto& c : cases) EXPECT_EQ(platform::quotedInput(c.input, c.limit), c.want) << c.input;
}

} // namespace
