/*
 * Tests two HttpClient options against a local server. HeldServer runs an httplib server on a free
 * loopback port in its own thread: "/held" blocks until the server is released or 60 seconds pass,
 * and "/now" answers at once. Each test copies the client's options, changes them, sets them back,
 * and waits on a promise that the completion fulfils.
 */
#include "platform/net/HttpClient.h"

#include "platform/foundation/Dispatch.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using platform::net::HttpClient;

// A server whose one route answers only when the test lets it.
class HeldServer {
public:
    HeldServer() {
        server_.Get("/held", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            cv_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
            response.set_content("late", "text/plain");
        });
        server_.Get("/now", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("now", "text/plain");
        });
        // Binding before listening lets url() know the port chosen by the system. The wait for
        // is_running keeps a test from sending a request before the server listens.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    // Releasing before stop() lets a handler blocked in "/held" return, so stop() and join() do
    // not wait out its 60 seconds.
    ~HeldServer() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        cv_.notify_all();
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
};

TEST(HttpClientOptions, ATotalTimeOutEndsATransferThatKeepsWaiting) {
    HeldServer server;
    auto client = HttpClient::create();
    auto options = client->options();
    // The held route never answers within 0.5 seconds, so the completion must carry kTimedOut. The
    // global queue runs the callback without relying on the test thread.
    options.totalTimeout = 0.5;
    options.completionQueue = platform::DispatchQueue::global();
    client->setOptions(options);
    std::promise<platform::ErrorRef> done;
    client->GET(server.url("/held"), {}, [&done](auto, auto, platform::ErrorRef error) { done.set_value(error); });
    auto future = done.get_future();
    // The 60-second wait turns a missing completion into a failure instead of a hang.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto error = future.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), platform::urlerror::kTimedOut);
}

TEST(HttpClientOptions, CompletionsRunOnTheChosenQueue) {
    HeldServer server;
    auto queue = platform::DispatchQueue::makeSerial("test.completions");
    auto client = HttpClient::create();
    auto options = client->options();
    options.completionQueue = queue;
    client->setOptions(options);
    std::promise<bool> onQueue;
    client->GET(server.url("/now"), {}, [&onQueue, queue](auto, auto body, platform::ErrorRef error) {
        // isCurrent() is checked inside the completion itself, so the result shows which queue
        // actually ran it.
        onQueue.set_value(queue->isCurrent() && !error && body == "now");
    });
    auto future = onQueue.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(future.get());
}

} // namespace
