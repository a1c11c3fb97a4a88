/*
 * Tests OAuthCredential and OAuthCredentialStore. Credentials are stored, read back, replaced and
 * deleted by identifier under a Home folder that is fresh for each test; a token or type that is
 * not valid UTF-8 is refused and leaves the stored credential as it was. Expiry is judged against
 * platform::Clock, which a test can fix and advance. The Authorization header is set only for a
 * bearer type, in any letter case, and tokens must not appear in captured log lines. TearDown
 * restores the system clock, the log capture and the registered secrets, so no test leaks that
 * shared state into the next.
 */
#include "platform/net/OAuthCredential.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>
#include "tests/TemporaryFolder.h"

namespace {

using platform::net::HttpRequest;
using platform::net::OAuthCredential;
using platform::net::OAuthCredentialStore;

class OAuthCredentialTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = testing_support::temporaryPattern("oauth-test");
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        platform::Home::setPath(dir_);
    }
    void TearDown() override {
        platform::Clock::useSystem();
        platform::Log::setCapture({});
        platform::Log::clearSecrets();
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

TEST_F(OAuthCredentialTest, StoredCredentialReadsBackUntilDeleted) {
    // An identifier with nothing stored under it reads back as empty.
    EXPECT_FALSE(OAuthCredentialStore::retrieveCredentialWithIdentifier("rerirazOvudurazad"));
    auto credential = OAuthCredential::credentialWithOAuthToken("tok-123", "Bearer");
    // The half second checks that the stored expiration keeps its fractional part, since the
    // read-back value is compared for equality.
    credential->setExpiration(platform::Date::fromTimeIntervalSince1970(2000000000.5));
    ASSERT_TRUE(OAuthCredentialStore::storeCredential(*credential, "rerirazOvudurazad",
                                                      platform::security::Accessibility::Always));
    auto read = OAuthCredentialStore::retrieveCredentialWithIdentifier("rerirazOvudurazad");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->accessToken(), "tok-123");
    EXPECT_EQ(read->tokenType(), "Bearer");
    EXPECT_EQ(read->expiration(), credential->expiration());

    // Replacing keeps one credential; one without token or expiry round-trips as such.
    ASSERT_TRUE(OAuthCredentialStore::storeCredential(OAuthCredential("", ""), "rerirazOvudurazad"));
    read = OAuthCredentialStore::retrieveCredentialWithIdentifier("rerirazOvudurazad");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->accessToken(), "");
    EXPECT_FALSE(read->expiration());

    // Deleting reports whether something was removed: true the first time, false once nothing is
    // left.
    EXPECT_TRUE(OAuthCredentialStore::deleteCredentialWithIdentifier("rerirazOvudurazad"));
    EXPECT_FALSE(OAuthCredentialStore::retrieveCredentialWithIdentifier("rerirazOvudurazad"));
    // Nothing left to delete: the answer says so (log-out logs "token not deleted").
    EXPECT_FALSE(OAuthCredentialStore::deleteCredentialWithIdentifier("rerirazOvudurazad"));
}

TEST_F(OAuthCredentialTest, CredentialTheStoreCannotKeepExactlyIsRefused) {
    // A token that is not UTF-8 would come back altered; storing it must not report success.
    ASSERT_TRUE(OAuthCredentialStore::storeCredential(OAuthCredential("good-token-1", "Bearer"), "id"));
    for (const auto& [token, type] : std::vector<std::pair<std::string, std::string>>{
             {std::string("tok\xff-abcdefgh"), "Bearer"}, {"good-token-2", std::string("Bear\xc3")}}) {
        // Each refusal must leave the credential stored first in place and readable.
        EXPECT_FALSE(OAuthCredentialStore::storeCredential(OAuthCredential(token, type), "id"));
        auto read = OAuthCredentialStore::retrieveCredentialWithIdentifier("id");
        ASSERT_TRUE(read);
        EXPECT_EQ(read->accessToken(), "good-token-1");
    }
}

TEST_F(OAuthCredentialTest, ExpiryFollowsTheClock) {
    // The clock is fixed at 1000 seconds; with no expiration set the credential does not expire.
    platform::Clock::setFixed(platform::Date::fromTimeIntervalSince1970(1000));
    OAuthCredential credential("t", "Bearer");
    EXPECT_FALSE(credential.isExpired());
    credential.setExpiration(platform::Date::fromTimeIntervalSince1970(1000 + 3600));
    EXPECT_FALSE(credential.isExpired());
    // Advancing exactly 3600 seconds reaches the expiration itself, which already counts as
    // expired.
    platform::Clock::advance(3600);
    EXPECT_TRUE(credential.isExpired());
}

TEST_F(OAuthCredentialTest, BearerInAnyLetterCaseAuthorisesOtherTypesDoNot) {
    // A nullopt header means no Authorization field may be set; "Bearer " with a trailing space is
    // not a bearer type, and the header is always written as "Bearer".
    struct Case { std::string type; std::optional<std::string> header; } cases[] = {
        {"Bearer", "Bearer abc"}, {"bearer", "Bearer abc"}, {"BEARER", "Bearer abc"},
        {"MAC", std::nullopt},    {"", std::nullopt},        {"Bearer ", std::nullopt},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        OAuthCredentialStore::authorizeRequest(request, OAuthCredential("abc", c.type));
        EXPECT_EQ(request.valueForHeader("Authorization"), c.header) << c.type;
    }
}

TEST_F(OAuthCredentialTest, TokenNeverReachesTheLog) {
    std::vector<std::string> lines;
    platform::Log::setCapture([&](const std::string& line) { lines.push_back(line); });
    auto credential = OAuthCredential::credentialWithOAuthToken("secret-token-xyz", "Bearer");
    // %@ formats both the token string and the credential's own description; neither may show the
    // token.
    platform::log("Token: %@ / %@", credential->accessToken(), credential);
    platform::Log::setCapture({});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("secret-token-xyz"), std::string::npos) << lines[0];

    // However short a token is, it is still the key to the account.
    lines.clear();
    platform::Log::setCapture([&](const std::string& line) { lines.push_back(line); });
    auto shortOne = OAuthCredential::credentialWithOAuthToken("Qz7", "Bearer");
    platform::log("Token: %@", shortOne->accessToken());
    platform::Log::setCapture({});
    ASSERT_EQ(lines.size(), 1u);
    // Even a three-character token is replaced whole by the marker, not masked in part.
    EXPECT_EQ(lines[0], "Token: <redacted>");
}

} // namespace
