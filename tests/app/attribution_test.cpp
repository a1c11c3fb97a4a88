#include "app/attribution/AppleSearchAdsAttribution.h"
#include "app/attribution/AttributionReporter.h"

#include "LogCapture.h"
#include "OutwardStandIns.h"
#include "ScopedEnv.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <netinet/in.h>
#include <thread>

using namespace derazidiro;
using nlohmann::json;
using testing_support::AttributionAPI;
using testing_support::TrackingEndpoint;
using testing_support::kStart;

namespace {


// Records the delegate's messages in order (main thread).
class RecordingDelegate : public AppleSearchAdsAttributionDelegate {
public:
    // Setting finished ends every wait in runLookup; the message carries the dumped payload and
    // the token, so a case can check both.
    void appleSearchAdsAttributionDidSucceedWithData(const json& data, const std::string& token) override {
        EXPECT_TRUE(platform::isMainThread());
        messages.push_back("success " + data.dump() + " " + token);
        finished = true;
    }
    // Gives "fail <code>", plus " status <n>" only when the error's userInfo holds kStatusCodeKey:
    // a 400 reads "fail 1002", a 404 after its last retry "fail 1005 status 404".
    void appleSearchAdsAttributionDidFailWithError(const platform::ErrorRef& error) override {
        EXPECT_TRUE(platform::isMainThread());
        std::string text = "fail " + std::to_string(error->code());
        if (auto it = error->userInfo().find(kStatusCodeKey); it != error->userInfo().end())
            text += " status " + std::to_string(it->second.integerValue());
        messages.push_back(text);
        lastError = error;
        finished = true;
    }
    // announced counts each attempt's announcements; runLookup advances the clock only on an
    // attempt's first one. The expected sequences show two per attempt ("retry 2 404" then "retry
    // 2 0"), and the second must not advance time again.
    void appleSearchAdsAttributionRetrying(long attempt, long statusCode) override {
        EXPECT_TRUE(platform::isMainThread());
        messages.push_back("retry " + std::to_string(attempt) + " " + std::to_string(statusCode));
        ++announced[attempt];
    }
    std::vector<std::string> messages;
    std::map<long, int> announced;
    platform::ErrorRef lastError;
    bool finished = false;
};

// Returns a loopback port with no listener once the socket is closed, so a request to it fails in
// transport rather than getting an HTTP answer.
int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Runs one lookup on virtual time: the initial delay once the token is in, each retry delay
// once the retry has been scheduled (its first announcement).
std::shared_ptr<RecordingDelegate> runLookup(const std::string& endpoint, const std::optional<std::string>& token) {
    testing_support::ScopedEnv env{{"DERAZIDIRO_ATTRIBUTION_ENDPOINT", endpoint}};
    // With no token variable the lookup has nothing to send, which is the path
    // NoTokenFailsWithoutARequest checks.
    if (token) env.set("DERAZIDIRO_ATTRIBUTION_TOKEN", *token);
    else ::unsetenv("DERAZIDIRO_ATTRIBUTION_TOKEN");
    platform::Clock::setFixed(platform::Date::fromTimeIntervalSince1970(kStart));
    auto delegate = std::make_shared<RecordingDelegate>();
    auto lookup = AppleSearchAdsAttribution::create();
    lookup->setDelegate(delegate);
    lookup->setEnableLogging(true);
    lookup->requestAttributionData();
    auto& loop = platform::RunLoop::main();
    // Waits for the token or an early finish; without a token the lookup fails at once, and the
    // clock is not advanced.
    loop.runUntil([&] { return lookup->currentAttributionToken().has_value() || delegate->finished; }, 60);
    if (!delegate->finished) platform::Clock::advance(lookup->initialDelay());
    // Marks the attempts whose retry delay has already been advanced, so an attempt's later
    // announcements move time no further.
    std::map<long, int> advancedFor;
    // The cap of 20 steps bounds the loop if the lookup never finishes; four attempts use three of
    // them.
    for (int step = 0; step < 20 && !delegate->finished; ++step) {
        loop.runUntil([&] {
            if (delegate->finished) return true;
            for (const auto& [attempt, count] : delegate->announced)
                if (count == 1 && !advancedFor.count(attempt)) return true;
            return false;
        }, 60);
        for (const auto& [attempt, count] : delegate->announced) {
            if (count == 1 && !advancedFor.count(attempt)) {
                advancedFor[attempt] = 1;
                platform::Clock::advance(lookup->retryDelay());
            }
        }
    }
    // After the last advance, the final request still has to be answered before the delegate
    // finishes.
    loop.runUntil([&] { return delegate->finished; }, 60);
    // The system clock is back before returning, so later tests and the cases that follow do not
    // run on the fixed one.
    platform::Clock::useSystem();
    return delegate;
}

TEST(SearchAdsAttribution, Sequences) {
    const std::string yes = R"({"attribution":true,"orgId":40669820,"campaignId":542370539,"claimType":"Click"})";
    struct Case {
        const char* name;
        std::deque<AttributionAPI::Answer> script;
        std::vector<std::string> expected;
        std::vector<double> requestTimes;
    };
    const Case cases[] = {
        {"404 x3 then 200",
         {{404, ""}, {404, ""}, {404, ""}, {200, yes}},
         {"retry 2 404", "retry 2 0", "retry 3 404", "retry 3 0", "retry 4 404", "retry 4 0",
          "success " + json::parse(yes).dump() + " tok+en/="},
         {5, 10, 15, 20}},
        {"404 x4",
         {{404, ""}, {404, ""}, {404, ""}, {404, ""}},
         {"retry 2 404", "retry 2 0", "retry 3 404", "retry 3 0", "retry 4 404", "retry 4 0", "fail 1005 status 404"},
         {5, 10, 15, 20}},
        {"400", {{400, ""}}, {"fail 1002"}, {5}},
        {"500 then 200", {{500, ""}, {200, yes}},
         {"retry 2 500", "retry 2 0", "success " + json::parse(yes).dump() + " tok+en/="}, {5, 10}},
        {"503", {{503, ""}}, {"fail 1005 status 503"}, {5}},
        {"200 not JSON", {{200, "<html>"}}, {"fail 1005 status 200"}, {5}},
        {"200 true", {{200, "true"}}, {"fail 1005 status 200"}, {5}},
    };
    for (const auto& c : cases) {
        AttributionAPI api(c.script);
        auto delegate = runLookup(api.endpoint(), std::string("tok+en/="));
        EXPECT_EQ(delegate->messages, c.expected) << c.name;
        EXPECT_EQ(api.times(), c.requestTimes) << c.name << ": virtual seconds of each request";
        // The body must be the token byte for byte, "+", "/" and "=" included, sent as text/plain.
        for (const auto& body : api.bodies()) EXPECT_EQ(body, "tok+en/=") << c.name;
        for (const auto& type : api.contentTypes()) EXPECT_EQ(type, "text/plain") << c.name;
    }
}

// A refused connection is retried like a 404, but with status 0 in both announcements of each
// attempt; after the fourth failure the error carries the transport error under
// kUnderlyingErrorKey.
TEST(SearchAdsAttribution, TransportErrorsAreRetriedThenReported) {
    auto delegate = runLookup("http://127.0.0.1:" + std::to_string(closedPort()), std::string("transport-token-123"));
    const std::vector<std::string> expected{"retry 2 0", "retry 2 0", "retry 3 0", "retry 3 0",
                                            "retry 4 0", "retry 4 0", "fail 1005 status 0"};
    EXPECT_EQ(delegate->messages, expected);
    ASSERT_TRUE(delegate->lastError);
    const auto& underlying = delegate->lastError->userInfo().at(kUnderlyingErrorKey);
    EXPECT_FALSE(underlying.isNull()) << "the transport error rides along";
}

TEST(SearchAdsAttribution, NoTokenFailsWithoutARequest) {
    AttributionAPI api({});
    auto delegate = runLookup(api.endpoint(), std::nullopt);
    EXPECT_EQ(delegate->messages, std::vector<std::string>{"fail 1001"});
    EXPECT_EQ(delegate->lastError->localizedDescription(), kTokenFailedDescription);
    EXPECT_TRUE(api.times().empty());
}

// The whole token must appear in no log line; the log shows its first eight characters, "...", and
// its length, beside the 5.0-second wait and the click date from the payload.
TEST(SearchAdsAttribution, TheTokenNeverReachesTheLogWhole) {
    const std::string token = "SECRETTOKEN-abcdefghijklmnopqrstuvwxyz0123456789";
    AttributionAPI api({{200, R"({"attribution":true,"claimType":"Click","clickDate":"2026-12-01T10:00Z"})"}});
    testing_support::LogCapture log;
    runLookup(api.endpoint(), token);
    bool sawDetail = false;
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find(token), std::string::npos) << line;
        if (line == "[ASA]   Click Date: 2026-12-01T10:00Z") sawDetail = true;
    }
    EXPECT_TRUE(log.has("[ASA] Token (Base64): SECRETTO... (" + std::to_string(token.size()) + " characters)"));
    EXPECT_TRUE(log.has("[ASA] Attribution token received, waiting 5.0 seconds before making request..."));
    EXPECT_TRUE(sawDetail);
}

// How the "attribution" value is read: booleans as they are, numbers true unless zero, strings and
// the rest as the table shows; a missing key is false. A 13-digit campaignId comes back whole as
// text, a missing one as "(null)"; a payload is detailed with an impressionDate string but not
// with a null clickDate.
TEST(SearchAdsAttribution, AttributionFlagReading) {
    struct Case {
        json value;
        bool expected;
    };
    const Case cases[] = {{true, true},   {false, false}, {1, true},       {0, false},     {2.5, true},
                          {"Yes", true},  {"yes", true},  {"true", true},  {"T", true},    {"1", true},
                          {"9", true},    {"0", false},   {"no", false},   {"", false},    {nullptr, false},
                          {json::array(), false}};
    for (const auto& c : cases) EXPECT_EQ(asa_hasAttribution(json{{"attribution", c.value}}), c.expected) << c.value;
    EXPECT_FALSE(asa_hasAttribution(json::object()));
    EXPECT_EQ(asa_text(asa_campaignId(json{{"campaignId", 1234567890123}})), "1234567890123");
    EXPECT_EQ(asa_text(asa_campaignId(json::object())), "(null)");
    EXPECT_TRUE(asa_isDetailedPayload(json{{"impressionDate", "x"}}));
    EXPECT_FALSE(asa_isDetailedPayload(json{{"clickDate", nullptr}}));
}

// An answer with attribution false is only logged; the true one sends the single hit. In the hit
// the token "a+b=" is percent-encoded as a%2Bb%3D, the space in the version as %20, and values the
// payload lacks read "(null)".
TEST(AttributionReporter, OnlyAPositiveAnswerSendsTheSearchAdsHit) {
    TrackingEndpoint tracking;
    testing_support::ScopedEnv env{{"DERAZIDIRO_TRACKING_ENDPOINT", tracking.endpoint()},
                                   {"DERAZIDIRO_APP_STORE_ID", "id42"}};
    testing_support::LogCapture log;
    AttributionReporter reporter;
    reporter.installId = [] { return std::string("Dizader_X"); };
    reporter.appVersion = [] { return std::string("1.0 (5)"); };
    std::promise<platform::ErrorRef> sent;
    int hits = 0;
    // Only the first hit sets the promise: a second set_value on a std::promise throws, and hits
    // still counts any extra.
    reporter.hitSent = [&](platform::ErrorRef e) {
        if (++hits == 1) sent.set_value(e);
    };
    reporter.appleSearchAdsAttributionDidSucceedWithData(json{{"attribution", false}}, "t");
    EXPECT_TRUE(log.has("Attribution succeeded: {\"attribution\":false}"));
    reporter.appleSearchAdsAttributionDidSucceedWithData(
        json{{"attribution", true}, {"campaignId", 7}, {"claimType", 3}, {"countryOrRegion", "DE"}}, "a+b=");
    auto future = sent.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The ErrorRef the hit reported is empty: the hit was sent without error.
    EXPECT_FALSE(future.get());
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(tracking.targets(),
              std::vector<std::string>{"/hit?hitType=APPLE_SEARCH_ADS_TRACKING_(null)&appName=id42&dizader_track_id=Dizader_X"
                                       "&campaign_id=7&adgroup_id=(null)&keyword_id=(null)&creative=(null)&location=DE"
                                       "&asa_attribution_token=a%2Bb%3D&app_version=1.0%20(5)"});
}

TEST(AttributionReporter, FailuresAndConversionData) {
    testing_support::LogCapture log;
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> events;
    AttributionReporter reporter;
    reporter.logEvent = [&](const std::string& e, const std::map<std::string, std::string>& p) { events.emplace_back(e, p); };

    // A failure is logged with its domain and code and becomes an ASAAttributionError event whose
    // errorMessage is the error's description; a retry is only logged.
    reporter.appleSearchAdsAttributionDidFailWithError(platform::makeError(kAttributionErrorDomain, 1002, kInvalidTokenDescription));
    reporter.appleSearchAdsAttributionRetrying(3, 404);
    EXPECT_TRUE(log.hasPrefix("Attribution failed: Error Domain=com.yourcompany.AppleSearchAdsAttributionError Code=1002"));
    EXPECT_TRUE(log.has("Retrying attribution (attempt 3) after status code: 404"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "ASAAttributionError");
    EXPECT_EQ(events[0].second.at("errorMessage"), "Invalid attribution token");

    events.clear();
    // Of these four, only a non-organic install from adaction_int becomes an adActionConversion
    // event; every non-organic install is logged with its media source and campaign, an organic
    // one with its own line, and "Unknown" gives neither.
    reporter.onConversionDataSuccess({{"af_status", "Non-organic"}, {"media_source", "adaction_int"}, {"campaign", "c1"}});
    reporter.onConversionDataSuccess({{"af_status", "Non-organic"}, {"media_source", "other_net"}, {"campaign", "c2"}});
    reporter.onConversionDataSuccess({{"af_status", "Organic"}});
    reporter.onConversionDataSuccess({{"af_status", "Unknown"}});
    ASSERT_EQ(events.size(), 1u) << "only the adaction_int install is an event";
    EXPECT_EQ(events[0].first, "adActionConversion");
    EXPECT_EQ(events[0].second.at("campaign"), "c1");
    EXPECT_TRUE(log.has("This is a non-organic install. Media source: adaction_int  Campaign: c1"));
    EXPECT_TRUE(log.has("This is a non-organic install. Media source: other_net  Campaign: c2"));
    EXPECT_TRUE(log.has("This is an organic install."));
}

} // namespace
