/*
 * Provides a local HTTP recorder that stands in for the tracking, attribution, identity and
 * cloud-record services. start() binds a free loopback port, serves every GET, POST and PUT
 * through one handler on its own thread, and waits briefly for it to run. environment() hands out
 * one variable per route, each pointing at that port. Each request is counted under the kind of
 * the route its path begins with; received() and summary() read those counts under the mutex.
 * stop(), also run by the destructor, stops and joins only a server that start() launched.
 */
#include "app/DemoServices.h"

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

namespace derazidiro {

namespace {
// Each service gets its own path on the recorder, so what arrives says who sent it.
struct Route {
    const char* variable;
    const char* path;
    const char* kind;
};
// Each route has a variable name, a path prefix on the recorder and the kind its requests are
// counted under.
constexpr Route kRoutes[] = {
    {"DERAZIDIRO_TRACKING_ENDPOINT", "/tracking", "tracking hits"},
    {"DERAZIDIRO_ATTRIBUTION_ENDPOINT", "/attribution", "attribution"},
    {"DERAZIDIRO_COGNITO_ENDPOINT", "/cognito", "cloud identity"},
    {"DERAZIDIRO_DYNAMODB_ENDPOINT", "/dynamodb", "cloud records"},
};
constexpr const char* kCloudRefusal =
    R"({"__type":"UnrecognizedClientException","message":"The local recorder keeps no cloud tables."})";
} // namespace

struct LocalServices::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    std::map<std::string, int> received;

    // Kind by path prefix, with unmatched paths counted as "other": "/dynamodb/tables" counts as
    // "cloud records".
    void record(const httplib::Request& request, httplib::Response& response) {
        std::string kind = "other";
        for (const auto& route : kRoutes)
            if (request.path.rfind(route.path, 0) == 0) kind = route.kind;
        {
            std::lock_guard lock(mutex);
            ++received[kind];
        }
        // Every request is counted first; those carrying X-Amz-Target then get a 400 with a
        // refusal body, and all others get an empty JSON object.
        if (request.has_header("X-Amz-Target")) {
            response.status = 400;
            response.set_content(kCloudRefusal, "application/x-amz-json-1.1");
            return;
        }
        response.set_content("{}", "application/json");
    }
};

LocalServices::LocalServices() : impl_(std::make_unique<Impl>()) {}

LocalServices::~LocalServices() { stop(); }

bool LocalServices::start(std::ostream& out) {
    Impl* impl = impl_.get();
    // The raw Impl pointer stays valid because the destructor stops and joins the server before
    // impl_ is destroyed.
    auto handler = [impl](const httplib::Request& request, httplib::Response& response) { impl->record(request, response); };
    impl->server.Get(".*", handler);
    impl->server.Post(".*", handler);
    impl->server.Put(".*", handler);
    impl->port = impl->server.bind_to_any_port("127.0.0.1");
    // A port of zero or less means the bind failed; environment() then falls back to port 9.
    if (impl->port <= 0) {
        out << "Could not start the local service recorder; outward calls fail and are logged\n";
        return false;
    }
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    // Waits up to 30 seconds for the listener, and reports the recorder as started even when the
    // deadline passes first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!impl->server.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    out << "Tracking, attribution and cloud calls go to a local recorder at http://127.0.0.1:" << impl->port << "\n";
    return true;
}

void LocalServices::stop() {
    // A thread that is not joinable was never started or is already joined, so repeated calls do
    // nothing.
    if (!impl_->thread.joinable()) return;
    impl_->server.stop();
    impl_->thread.join();
}

std::vector<std::pair<std::string, std::string>> LocalServices::environment() const {
    // Without a recorder, a port where nothing listens: the calls fail at once, never reach
    // the real services.
    const std::string base = "http://127.0.0.1:" + std::to_string(impl_->port > 0 ? impl_->port : 9);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& route : kRoutes) out.emplace_back(route.variable, base + route.path);
    return out;
}

std::map<std::string, int> LocalServices::received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

// Kinds come out in map order, so {attribution: 1, tracking hits: 3} reads "Local recorder
// received: 1 attribution, 3 tracking hits".
std::string LocalServices::summary() const {
    std::ostringstream text;
    text << "Local recorder received:";
    const auto counts = received();
    if (counts.empty()) text << " nothing";
    bool first = true;
    for (const auto& [kind, n] : counts) {
        text << (first ? " " : ", ") << n << " " << kind;
        first = false;
    }
    text << "\n";
    return text.str();
}

} // namespace derazidiro
