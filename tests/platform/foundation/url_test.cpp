/*
 * Checks the URL type's static helpers with table-driven cases. parse splits text into scheme,
 * host, port, path, query and fragment and rebuilds an absolute string, and it returns an empty
 * result for malformed input. The later tests cover equality, splitting a query or fragment into
 * items, the percent-encoding round trip, and build, which appends encoded items to a parsed base.
 * Each test checks only returned values and shares no state.
 */
#include "platform/foundation/URL.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

TEST(URLTest, ParsesParts) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        std::optional<int> port;
        const char* path;
        std::optional<std::string> query, fragment;
        const char* absolute;
    };
    // Scheme and host come back lowercased, but the path keeps its case. An empty port ("h:") is
    // dropped from the absolute string. The first '?' and the first '#' split the parts, so
    // "x=1?y" and "f#g" keep the later delimiters. IPv6 brackets are stripped from host() and put
    // back by absoluteString().
    const Case cases[] = {
        {"https://api.fitbit.com/1/user/-/profile.json", "https", "api.fitbit.com", {}, "/1/user/-/profile.json", {}, {},
         "https://api.fitbit.com/1/user/-/profile.json"},
        {"HTTPS://API.Fitbit.COM/Path/X", "https", "api.fitbit.com", {}, "/Path/X", {}, {}, "https://api.fitbit.com/Path/X"},
        {"http://127.0.0.1:8080/a?b=c#d", "http", "127.0.0.1", 8080, "/a", "b=c", "d", "http://127.0.0.1:8080/a?b=c#d"},
        {"http://localhost", "http", "localhost", {}, "", {}, {}, "http://localhost"},
        {"http://h:/x", "http", "h", {}, "/x", {}, {}, "http://h/x"},
        {"http://h?q", "http", "h", {}, "", "q", {}, "http://h?q"},
        {"http://h#", "http", "h", {}, "", {}, "", "http://h#"},
        {"http://user:pw@h.com:1/", "http", "h.com", 1, "/", {}, {}, "http://user:pw@h.com:1/"},
        {"http://[::1]:9/x", "http", "::1", 9, "/x", {}, {}, "http://[::1]:9/x"},
        {"http://[FE80::1]/", "http", "fe80::1", {}, "/", {}, {}, "http://[fe80::1]/"},
        {"file:///tmp/a%20b", "file", "", {}, "/tmp/a%20b", {}, {}, "file:///tmp/a%20b"},
        {"mailto:support@example.com?subject=Hi", "mailto", "", {}, "support@example.com", "subject=Hi", {},
         "mailto:support@example.com?subject=Hi"},
        {"ririzuzururaridez://callback#access_token=abc.def-ghi_j&token_type=Bearer&expires_in=3600&state=s1",
         "ririzuzururaridez", "callback", {}, "", {}, "access_token=abc.def-ghi_j&token_type=Bearer&expires_in=3600&state=s1",
         "ririzuzururaridez://callback#access_token=abc.def-ghi_j&token_type=Bearer&expires_in=3600&state=s1"},
        {"x-app+v1.2://a", "x-app+v1.2", "a", {}, "", {}, {}, "x-app+v1.2://a"},
        {"http://h/a?x=1?y#f#g", "http", "h", {}, "/a", "x=1?y", "f#g", "http://h/a?x=1?y#f#g"},
        {"http://h:65535", "http", "h", 65535, "", {}, {}, "http://h:65535"},
    };
    for (const auto& c : cases) {
        // Each failure in the loop is tagged with the input text, since one table holds many
        // cases.
        SCOPED_TRACE(c.text);
        auto url = URL::parse(c.text);
        // ASSERT_TRUE returns from the whole test, so a rejected case ends the remaining cases
        // instead of dereferencing an empty result.
        ASSERT_TRUE(url);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->fragment(), c.fragment);
        EXPECT_EQ(url->absoluteString(), c.absolute);
    }
}

TEST(URLTest, RefusesBadInput) {
    // The bad inputs cover a missing or malformed scheme, spaces, control and raw non-ASCII bytes,
    // broken percent escapes, an empty host, a port above 65535 or with extra characters, and
    // unbalanced or non-hex IPv6 brackets.
    const char* bad[] = {
        "",
        "no scheme here",
        "/relative/path",
        "api.fitbit.com/path",
        ":nothing",
        "1http://h",
        "ht tp://h",
        "http://h/a b",
        "http://h/\n",
        "http://h/caf\xc3\xa9",
        "http://h/%zz",
        "http://h/%4",
        "http://h/<x>",
        "http://",
        "https:///path",
        "http://h:99999",
        "http://h:80a",
        "http://h:1:2",
        "http://[::1",
        "http://[nothex]/",
        "http://[::1]x/",
        "http://ho^st/",
    };
    for (const char* text : bad) EXPECT_FALSE(URL::parse(text)) << text;
}

TEST(URLTest, EqualityIgnoresSchemeAndHostCase) {
    EXPECT_EQ(*URL::parse("HTTP://Example.COM/A"), *URL::parse("http://example.com/A"));
    // Only scheme and host compare case-insensitively; a path differing only in case is unequal.
    EXPECT_FALSE(*URL::parse("http://example.com/A") == *URL::parse("http://example.com/a"));
}

TEST(URLTest, QueryItemsFromQueryAndFragment) {
    // "c" with no '=' gives an empty value, "=e" gives an empty name, and the empty piece from
    // "&&" is skipped. '+' is not turned into a space, so "a%3Db+c" becomes "a=b+c". The fragment
    // contributes nothing.
    auto url = URL::parse("https://h/p?a=1&b=x%20y&c&d=&=e&&f=a%3Db+c#frag=1");
    ASSERT_TRUE(url);
    const QueryItems expected{{"a", "1"}, {"b", "x y"}, {"c", ""}, {"d", ""}, {"", "e"}, {"f", "a=b+c"}};
    EXPECT_EQ(url->queryItems(), expected);
    // A broken escape keeps the piece as written.
    const QueryItems broken{{"g", "%ZZ"}, {"h%", "A"}};
    // Each piece falls back on its own: the name "h%" stays raw, while its value "%41" still
    // decodes to "A".
    EXPECT_EQ(URL::parseItems("g=%ZZ&h%=%41"), broken);

    auto callback = URL::parse("ririzuzururaridez://callback#access_token=t0k&token_type=Bearer&expires_in=3600");
    ASSERT_TRUE(callback);
    // queryItems reads only the query. A callback that carries its tokens in the fragment must be
    // split with parseItems.
    EXPECT_TRUE(callback->queryItems().empty());
    const QueryItems fromFragment{{"access_token", "t0k"}, {"token_type", "Bearer"}, {"expires_in", "3600"}};
    EXPECT_EQ(URL::parseItems(*callback->fragment()), fromFragment);
    // An empty string yields no items, not one empty pair.
    EXPECT_TRUE(URL::parseItems("").empty());
}

TEST(URLTest, PercentEncodeDecodeRoundTrip) {
    // The explicit length 8 keeps the embedded NUL, which a plain literal would cut off.
    const std::string texts[] = {
        "",
        "plain-text_with.unreserved~",
        "a b&c=d?e#f/g+h%i",
        "Grüße 日本 🏃",
        std::string("nul\0byte", 8),
        "\x01\x7f\x80\xff",
    };
    for (const auto& t : texts) {
        const std::string encoded = URL::percentEncode(t);
        // After encoding, only unreserved characters and '%' may appear.
        for (unsigned char c : encoded)
            EXPECT_TRUE(std::isalnum(c) || std::string("-._~%").find(static_cast<char>(c)) != std::string::npos)
                << encoded;
        EXPECT_EQ(URL::percentDecode(encoded), t);
    }
    EXPECT_EQ(URL::percentEncode("a b/c:d"), "a%20b%2Fc%3Ad");
    // The second argument names characters that are left unescaped.
    EXPECT_EQ(URL::percentEncode("a b/c:d", "/:"), "a%20b/c:d");
    EXPECT_EQ(URL::percentEncode("é"), "%C3%A9");
    // Lowercase hex is accepted, and '+' stays a plus rather than becoming a space.
    EXPECT_EQ(URL::percentDecode("%c3%A9+x"), "é+x");
}

TEST(URLTest, PercentDecodeRefusesBadEscapes) {
    // Each input has a '%' not followed by two hex digits. "%%41" fails at the first '%', because
    // the next character is '%'.
    for (const char* bad : {"%", "%4", "%G1", "a%1g", "100%", "%%41"}) EXPECT_FALSE(URL::percentDecode(bad)) << bad;
}

TEST(URLTest, BuildAppendsEncodedItems) {
    struct Case {
        const char* base;
        QueryItems items;
        const char* expected;
    };
    // The existing query is kept and joined with '&', without doubling a trailing '?' or '&'.
    // Items go before any fragment, and no items leave the base unchanged.
    const Case cases[] = {
        {"https://h/p", {{"a", "1"}, {"b c", "x&y=z"}}, "https://h/p?a=1&b%20c=x%26y%3Dz"},
        {"https://h/p?x=1", {{"a", "é"}}, "https://h/p?x=1&a=%C3%A9"},
        {"https://h/p?", {{"a", "1"}}, "https://h/p?a=1"},
        {"https://h/p?x=1&", {{"a", "1"}}, "https://h/p?x=1&a=1"},
        {"https://h/p#frag", {{"a", "1"}}, "https://h/p?a=1#frag"},
        {"https://h/p", {}, "https://h/p"},
        {"https://h/p", {{"redirect_uri", "app://cb"}, {"scope", "a b"}},
         "https://h/p?redirect_uri=app%3A%2F%2Fcb&scope=a%20b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        auto url = URL::build(c.base, c.items);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->absoluteString(), c.expected);
    }
    auto built = URL::build("https://h/p?x=1", {{"k", "v w"}});
    ASSERT_TRUE(built);
    const QueryItems back{{"x", "1"}, {"k", "v w"}};
    // queryItems decodes what build encoded, so "v w" comes back intact.
    EXPECT_EQ(built->queryItems(), back);
    EXPECT_FALSE(URL::build("not a url", {{"a", "1"}}));
}

} // namespace
