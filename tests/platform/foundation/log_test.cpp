/*
 * Tests three features of Log: redirecting standard error to a file, keeping each line whole under
 * concurrent writers, and redacting registered secrets, bearer tokens and access_token values.
 * StderrToFile saves the real stderr descriptor and restores it on destruction, so a redirect made
 * in one test does not outlive it. Capture hooks and secrets are process-wide, so the tests that
 * set them clear them before returning.
 */
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>
#include "tests/TemporaryFolder.h"

namespace {

// Runs the body with standard error pointed at a temporary file, then restores it.
class StderrToFile {
public:
    // mkstemp creates a file with a unique name and rewrites tmpl in place. The descriptor is
    // closed at once because only the path is used. dup keeps a copy of the current stderr for the
    // destructor to put back.
    StderrToFile() {
        std::string tmpl = testing_support::temporaryPattern("derazidiro-log");
        int fd = mkstemp(tmpl.data());
        ::close(fd);
        path_ = tmpl;
        saved_ = ::dup(STDERR_FILENO);
    }
    // Restores the saved stderr before deleting the file, so later output does not go to a removed
    // file.
    ~StderrToFile() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        std::remove(path_.c_str());
    }
    const std::string& path() const { return path_; }
    std::string contents() const {
        std::ifstream in(path_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    std::string path_;
    int saved_;
};

// The file already holds one line before the redirect, so reading that line back first shows the
// redirect appends rather than truncates. Four threads write 200 lines each, each ending in 100
// x's. Exactly 800 further lines, each with the searched-for tag and an intact 100-x tail, show
// that no line was split or mixed with another.
TEST(Log, RedirectAppendsAndLinesNeverInterleave) {
    StderrToFile file;
    {
        std::ofstream(file.path()) << "earlier line\n";
    }
    ASSERT_TRUE(platform::Log::redirectStandardErrorToFile(file.path()));

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) platform::log("thread %d line %d %@", t, i, std::string(100, 'x'));
        });
    for (auto& th : threads) th.join();

    std::istringstream lines(file.contents());
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "earlier line");
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_NE(line.find(" derazidiro["), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - 100), std::string(100, 'x')) << line;
    }
    EXPECT_EQ(count, 800);
}

// A redirect to a path in a missing directory returns false. The earlier redirect must stay in
// force, so a later log line still lands in the first file.
TEST(Log, FailedRedirectKeepsTheOriginal) {
    StderrToFile file;
    ASSERT_TRUE(platform::Log::redirectStandardErrorToFile(file.path()));
    EXPECT_FALSE(platform::Log::redirectStandardErrorToFile("/nonexistent-dir/x/yourFile.txt"));
    platform::log("still here");
    EXPECT_NE(file.contents().find("still here"), std::string::npos);
}

// The capture hook receives each message after redaction. Three forms are checked: the word after
// Bearer, the value of access_token= up to the next &, and a string registered with addSecret
// wherever it appears. The query of an ordinary URL is left alone.
TEST(Log, SecretsAndBearerTokensAreRedacted) {
    std::vector<std::string> seen;
    std::mutex m;
    platform::Log::setCapture([&](const std::string& msg) {
        std::lock_guard lock(m);
        seen.push_back(msg);
    });
    platform::Log::addSecret("s3cr3t-token");
    platform::log("GET:%@ Authorization: %@", std::string("https://h/p?x=1"), std::string("Bearer abc.DEF-123"));
    platform::log("url ririzuzururaridez://cb#access_token=eyJhbGci&token_type=Bearer");
    platform::log("token is %@", std::string("s3cr3t-token"));
    // Clearing the hook and the secrets keeps them from reaching later tests.
    platform::Log::setCapture({});
    platform::Log::clearSecrets();

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "GET:https://h/p?x=1 Authorization: Bearer <redacted>");
    EXPECT_EQ(seen[1], "url ririzuzururaridez://cb#access_token=<redacted>&token_type=Bearer");
    EXPECT_EQ(seen[2], "token is <redacted>");
}

} // namespace

namespace {

// No part of a token may survive redaction, whatever form it takes in the line.
TEST(Log, NoPartOfATokenSurvives) {
    struct Case {
        const char* text;
        const char* redacted;
    };
    const Case cases[] = {
        // A token with '+', '/' or '=' is percent-encoded where it stands in a URL.
        {"cb#access_token=Zm9v%2BYmFy%2FYmF6%3D%3D&user_id=1", "cb#access_token=<redacted>&user_id=1"},
        {"POST https://h/oauth2/revoke?token=Zm9v%2BYmFy%2FYmF6%3D%3D", "POST https://h/oauth2/revoke?token=<redacted>"},
        {"token Zm5o+GrLb/XcT9==", "token <redacted>"},
        // One registered token may begin with another.
        {"old abcdefgh1234 new abcdefgh1234-5678", "old <redacted> new <redacted>"},
        // A JSON answer may send a token back in escapes, wholly or in part.
        {R"({"token":"\u0061\u0062\u0063\u0064\u0065\u0066\u0067\u0068\u0031\u0032\u0033\u0034"})",
         R"({"token":"<redacted>"})"},
        {R"(echo abcd\u0065fgh1234-5678 and Zm9v+YmFy\/YmF6\u003D= end)", "echo <redacted> and <redacted> end"},
        {R"(not a token: \u0061bc \uZZZZ \u00)", R"(not a token: \u0061bc \uZZZZ \u00)"},
    };
    platform::Log::addSecret("Zm5o+GrLb/XcT9==");
    platform::Log::addSecret("abcdefgh1234");
    platform::Log::addSecret("abcdefgh1234-5678");
    for (const Case& c : cases) EXPECT_EQ(platform::Log::redact(c.text), c.redacted) << c.text;
    platform::Log::clearSecrets();
}

} // namespace
