// Remote configuration as the app uses it: defaults, readers, the error texts after a fetch,
// and the fetch's completion arriving on the service's thread while the gate ticks.
#include "StartupFixture.h"

#include "LMRError/ErrorJSONParser.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace derazidiro::testing {
namespace {

// Error-text JSON with a single partialSync entry whose description differs from the built-in one,
// so a test can tell which source the shared table was last loaded from.
const std::string kCustomTexts =
    R"({"partialSync": {"description": "Custom partial", "reason": "Because", "resolution": ["Wait"]}})";

// Builds a one-member JSON object that holds the value as a string; nlohmann escapes it, so
// content that is itself JSON, like kCustomTexts, arrives as one string member. For example, key
// "x" and value "1" give {"x":"1"}.
std::string remoteJSON(const std::string& key, const std::string& value) {
    nlohmann::json j;
    j[key] = value;
    return j.dump();
}

// With nothing served and a fresh home, every reader falls back to the in-app defaults: 5 for the
// setup timeout, 3 for the app-open ad, style 0, the too-many-requests flag on, six flags at 0,
// empty error content and the built-in survey text.
TEST_F(StartupTest, InAppDefaultsOnAFreshInstallOffline) {
    launch();
    settleServices();
    EXPECT_EQ(delegate->remoteInteger(kRemoteSetupTimeout), 5);
    EXPECT_EQ(delegate->remoteInteger(kRemoteShowAppOpenAd), 3);
    EXPECT_EQ(delegate->errorMessageStyle(), 0);
    EXPECT_TRUE(delegate->remoteBool(kRemoteNewTooManyRequest));
    // Streaming the key into the failure message names the flag that failed.
    for (const char* key : {kRemoteOnboardingShow, kRemoteAttPrompt, kRemoteSkipOnboardingButton, kRemoteShowSurvey,
                            kRemoteShowSyncDate, kRemoteShowReviewPromptFBLogin})
        EXPECT_EQ(delegate->remoteInteger(key), 0) << key;
    EXPECT_EQ(delegate->remoteString(kRemoteErrorMessageContent), "");
    EXPECT_EQ(delegate->remoteString(kRemoteSurveyConfig), kDefaultSurveyConfig);
}

// ordered_json keeps member order, so dump() equals the constant only if the constant has no
// whitespace and lists its members in the order checked below.
TEST_F(StartupTest, TheDefaultSurveyIsCompactWithItsMembersInOrder) {
    auto survey = nlohmann::ordered_json::parse(kDefaultSurveyConfig);
    EXPECT_EQ(survey.dump(), kDefaultSurveyConfig);
    std::vector<std::string> keys;
    for (auto& [k, v] : survey.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"requireAnswer", "buttonLabel", "questions"}));
    ASSERT_EQ(survey["questions"].size(), 1u);
    EXPECT_EQ(survey["questions"][0]["id"], "goal");
    EXPECT_EQ(survey["questions"][0]["answers"].size(), 4u);
}

// Each value is served as a string, and the expected style shows how the reader converts it: "2.9"
// gives 2 and "-1" gives -1, while "abc" and "" give 0. Each read logs one line, so two reads must
// give a count of 2.
TEST_F(StartupTest, ErrorMessageStyleLogsEachReadingAndReadsAnInteger) {
    struct Case {
        const char* value;
        long style;
    } cases[] = {{"1", 1}, {"2.9", 2}, {"-1", -1}, {"abc", 0}, {"", 0}};
    for (const auto& c : cases) {
        serveRemote(remoteJSON(kRemoteErrorMessageStyle, c.value));
        launch();
        settleServices();
        // The log is cleared after settling, so only the lines written by the two reads below are
        // counted.
        clearLog();
        EXPECT_EQ(delegate->errorMessageStyle(), c.style) << c.value;
        EXPECT_EQ(delegate->errorMessageStyle(), c.style) << c.value;
        EXPECT_EQ(loggedCount("ErrorMessageStyle == " + std::to_string(c.style)), 2) << c.value;
        // Ends this launch, so the next case starts a new process that reads the next served
        // value.
        endProcess();
    }
}

TEST_F(StartupTest, ErrorTextsFollowTheActiveContentAfterEveryFetch) {
    // Loading with nullopt fills the shared table from its built-in texts; this partialSync
    // description is what every case without usable custom content must show.
    const auto defaults = [] {
        ErrorTextTable::shared().load(std::nullopt);
        return ErrorTextTable::shared().entry("partialSync")->description;
    }();
    // Covers a successful fetch and a failed fetch that keeps content activated earlier, each with
    // custom texts, empty content and unparsable content; only kCustomTexts gives "Custom
    // partial", and the other two fall back to the defaults.
    struct Case {
        bool fetchSucceeds;
        std::string content;
        std::string expected;
    } cases[] = {
        {true, kCustomTexts, "Custom partial"}, {true, "", defaults},  {true, "{not json", defaults},
        {false, kCustomTexts, "Custom partial"}, {false, "", defaults}, {false, "{not json", defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.fetchSucceeds ? "fetched: " : "failed, earlier: ") + c.content);
        // Deleting Library and remote.json drops the stored configuration of the previous case, so
        // the only active content is what this case sets up.
        std::filesystem::remove_all(home_ + "/Library");
        std::filesystem::remove(home_ + "/remote.json");
        if (c.fetchSucceeds)
            serveRemote(remoteJSON(kRemoteErrorMessageContent, c.content));
        else
            activatedEarlier(remoteJSON(kRemoteErrorMessageContent, c.content));
        // Texts from before this launch must not survive the fetch's reload.
        ErrorJSONParser::loadErrorJson(c.content == kCustomTexts ? std::nullopt : std::optional(kCustomTexts));
        clearLog();
        launch();
        settleServices();
        // This flag follows the outcome of this launch's fetch; the failed cases still apply the
        // content activated earlier.
        EXPECT_EQ(delegate->googleRemoteConfigReady(), c.fetchSucceeds);
        // The loading line must appear in every case, failures included, so the texts are reloaded
        // after each fetch whatever its outcome.
        EXPECT_TRUE(logged("errorMessageContent: Loading custom error message content."));
        EXPECT_EQ(ErrorTextTable::shared().entry("partialSync")->description, c.expected);
        endProcess();
    }
    // Restores the built-in texts so later tests in the process do not see the last case's table.
    ErrorJSONParser::loadErrorJson(std::nullopt);
}

// A configuration server that answers only when the test lets it.
class HeldServer {
public:
    // Each /config request blocks until release() is called or 60 s pass, then answers
    // setupTimeout 30. The server binds a free loopback port, listens on its own thread, and the
    // constructor waits up to 10 s for it to run so url() can be used at once.
    HeldServer() {
        server_.Get("/config", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(m_);
            // The predicate form rechecks released_ under m_, so a spurious wakeup cannot answer
            // early.
            cv_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
            response.set_content(R"({"setupTimeout": 30})", "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    // release() comes first, so no handler stays blocked on cv_ while the server stops and the
    // listening thread is joined.
    ~HeldServer() {
        release();
        server_.stop();
        thread_.join();
    }
    void release() {
        // The flag is set under the mutex before notifying, so a waiter cannot miss it between
        // checking the predicate and sleeping; calling release() again is harmless.
        std::lock_guard lock(m_);
        released_ = true;
        cv_.notify_all();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/config"; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
};

TEST_F(StartupTest, TheFetchCompletesOnItsOwnThreadWhileTheGateTicks) {
    HeldServer server;
    remoteURL = server.url();
    launch();
    // The run loop is pumped while the fetch is held at the server, so only the other two flags
    // can turn true.
    platform::RunLoop::main().runUntil([&] { return delegate->googleAdsReady() && delegate->googleAppOpenReady(); });
    tick(2);
    // At counter 2 the gate logs remote config as 0 while the other two are 1, so the gate keeps
    // ticking while the fetch is still outstanding.
    EXPECT_TRUE(logged("counter:2 googleAdsReady:1 googleRemoteConfigReady:0 googleAppOpenReady:1"));
    server.release();
    // The flag is raised on the service's thread; runUntil keeps the main loop running for up to
    // 60 s while it waits.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return delegate->googleRemoteConfigReady(); }, 60));
    tick();
    EXPECT_TRUE(logged("AppReady; setupTime:3"));
    // 30 is the held server's answer, so the fetched value replaced the default of 5.
    EXPECT_EQ(delegate->remoteInteger(kRemoteSetupTimeout), 30);
    services.remoteConfig->waitUntilIdle(); // the completion goes on after raising the flag
    // The event is counted only after the service goes idle and must be recorded exactly once.
    EXPECT_EQ(eventCount("FirstRemoteConfig"), 1);
}

} // namespace
} // namespace derazidiro::testing
