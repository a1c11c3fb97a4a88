/*
 * Tests the Tracker's static hit-URL builders and its send path. The builders join the endpoint
 * and store id, taken from the environment, with a hit type and a track id; values are
 * percent-encoded, so "&" or "=" inside a value cannot add a parameter. send reports its outcome
 * to a completion and logs one line when a hit cannot be formed or fails.
 */
#include "app/tracking/Tracker.h"

#include "LogCapture.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <future>

using derazidiro::SearchAdsHitFields;
using derazidiro::Tracker;

namespace {

TEST(TrackerHits, ExactURLs) {
    // The environment is set for this test only, and each URL is compared whole. Note that the
    // event hit ends with "&" while the launch hit does not.
    testing_support::ScopedEnv env{{"DERAZIDIRO_TRACKING_ENDPOINT", "https://track.test/"},
                                   {"DERAZIDIRO_APP_STORE_ID", "id123"}};
    const std::string id = "Dizader_0A1B2C3D-0000-4000-8000-00000000000F";
    struct Case {
        const char* name;
        std::string url;
        std::string expected;
    };
    // The expected search-ads URL shows the encoding: "+" becomes %2B, "=" becomes %3D and a space
    // becomes %20, while "/" and parentheses are kept. The claim type appears upper-cased at the
    // end of the hit type.
    SearchAdsHitFields ads{"Click", "1234567890", "55", "(null)", "7", "US", "ab+c/d=e", "1.2 (34)"};
    SearchAdsHitFields impression = ads;
    impression.claimType = "Impression";
    // The impression URL is cut to 68 characters, which is exactly the prefix up to and including
    // the "&" after its hit type.
    const Case cases[] = {
        {"event", Tracker::eventHitURL("LoginYes", id),
         "https://track.test/hit?hitType=LoginYes&appName=id123&dizader_track_id=" + id + "&"},
        {"launch", Tracker::launchHitURL(id), "https://track.test/hit?hitType=APP_LAUNCH&appName=id123&dizader_track_id=" + id},
        {"first launch", Tracker::firstLaunchHitURL(id),
         "https://track.test/hit?hitType=APP_FIRST_LAUNCH&appName=id123&dizader_track_id=" + id +
             "&sendConversionResponse=false"},
        {"search ads", Tracker::searchAdsHitURL(ads, id),
         "https://track.test/hit?hitType=APPLE_SEARCH_ADS_TRACKING_CLICK&appName=id123&dizader_track_id=" + id +
             "&campaign_id=1234567890&adgroup_id=55&keyword_id=(null)&creative=7&location=US"
             "&asa_attribution_token=ab%2Bc/d%3De&app_version=1.2%20(34)"},
        {"impression", Tracker::searchAdsHitURL(impression, id).substr(0, 68),
         "https://track.test/hit?hitType=APPLE_SEARCH_ADS_TRACKING_IMPRESSION&"},
        {"a value cannot add a parameter", Tracker::eventHitURL("Login&appName=evil", id),
         "https://track.test/hit?hitType=Login%26appName%3Devil&appName=id123&dizader_track_id=" + id + "&"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.url, c.expected) << c.name;
}

TEST(TrackerHits, AHitThatCannotBeFormedIsLoggedAndNotSent) {
    testing_support::LogCapture log;
    std::promise<platform::ErrorRef> done;
    Tracker::send("https://", derazidiro::kHitFailedFormat, [&done](platform::ErrorRef e) { done.set_value(e); });
    // The promise blocks the test until the completion runs, whatever thread it runs on.
    auto error = done.get_future().get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), platform::urlerror::kBadURL);
    EXPECT_TRUE(log.has(derazidiro::kHitNotFormed));
}

TEST(TrackerHits, AFailedHitIsOneLogLine) {
    testing_support::LogCapture log;
    std::promise<platform::ErrorRef> done;
    // Port 9 on loopback: nothing listens, the connection is refused at once.
    Tracker::send("http://127.0.0.1:9/hit?hitType=APP_LAUNCH", derazidiro::kLaunchHitFailedFormat,
                  [&done](platform::ErrorRef e) { done.set_value(e); });
    auto future = done.get_future();
    // The 60-second bound turns a hang into a failure instead of stalling the whole suite.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(future.get());
    // The failure is logged as one line: the hit's prefix followed by the error's description.
    EXPECT_TRUE(log.hasPrefix("Error LAUNCH from tracker Error Domain=NSURLErrorDomain"));
}

} // namespace
