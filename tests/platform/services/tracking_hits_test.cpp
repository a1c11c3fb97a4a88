/*
 * Checks TrackingHits::send against a loopback server that answers 503 when hitType is FAIL and
 * 200 otherwise, and with text that is not a URL. sendAndWait blocks up to 60 seconds on a promise
 * set by the completion and returns its error, which is empty on success.
 */
#include "platform/services/TrackingHits.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <thread>

using platform::services::TrackingHits;

namespace {

platform::ErrorRef sendAndWait(const std::string& url) {
    std::promise<platform::ErrorRef> done;
    auto future = done.get_future();
    TrackingHits::send(url, [&done](platform::ErrorRef error) { done.set_value(error); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return future.get();
}

TEST(TrackingHits, SendsTheURLAsGivenAndReportsTheOutcome) {
    httplib::Server server;
    std::mutex mutex;
    std::vector<std::string> targets;
    server.Get("/hit", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        targets.push_back(request.target);
        response.status = request.get_param_value("hitType") == "FAIL" ? 503 : 200;
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    // The recorded target must match the given path and query exactly, trailing & included.
    EXPECT_FALSE(sendAndWait(base + "/hit?hitType=LoginYes&appName=id1&dizader_track_id=Dizader_A&"));
    auto failed = sendAndWait(base + "/hit?hitType=FAIL");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->response()->statusCode, 503);
    server.stop();
    thread.join();

    std::lock_guard lock(mutex);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0], "/hit?hitType=LoginYes&appName=id1&dizader_track_id=Dizader_A&");
}

TEST(TrackingHits, ATextThatIsNoURLIsNotSent) {
    // Text that does not parse as a URL completes with kBadURL.
    auto error = sendAndWait("not a url");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), platform::urlerror::kBadURL);
}

} // namespace
