#pragma once
// Loopback stand-ins for the app's outward endpoints: the attribution API (answers from a
// script) and the tracking endpoint (keeps the hits it was asked for).
#include "platform/foundation/Clock.h"

#include <httplib.h>

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// Virtual seconds since 1970 at which the attribution sequences start.
constexpr double kStart = 1'800'000'000;

// The attribution API on loopback: answers from a script, one entry per request.
class AttributionAPI {
public:
    struct Answer {
        int status;
        std::string body;
    };
    explicit AttributionAPI(std::deque<Answer> script) : script_(std::move(script)) {
        server_.Post("/api/v1/", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            times_.push_back(platform::Clock::now().timeIntervalSince1970() - kStart);
            bodies_.push_back(request.body);
            contentTypes_.push_back(request.get_header_value("Content-Type"));
            Answer a = script_.empty() ? Answer{500, ""} : script_.front();
            if (!script_.empty()) script_.pop_front();
            response.status = a.status;
            response.set_content(a.body, "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~AttributionAPI() {
        server_.stop();
        thread_.join();
    }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<double> times() {
        std::lock_guard lock(mutex_);
        return times_;
    }
    std::vector<std::string> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    std::vector<std::string> contentTypes() {
        std::lock_guard lock(mutex_);
        return contentTypes_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::deque<Answer> script_;
    std::vector<double> times_;
    std::vector<std::string> bodies_, contentTypes_;
};

// A tracking endpoint on loopback that keeps the targets it was asked for.
class TrackingEndpoint {
public:
    TrackingEndpoint() {
        server_.Get("/hit", [this](const httplib::Request& request, httplib::Response&) {
            std::lock_guard lock(mutex_);
            targets_.push_back(request.target);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~TrackingEndpoint() {
        server_.stop();
        thread_.join();
    }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> targets() {
        std::lock_guard lock(mutex_);
        return targets_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> targets_;
};

} // namespace testing_support
