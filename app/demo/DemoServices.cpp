#include "app/demo/DemoServices.h"

#include "app/cloud/DbRecord.h"
#include "fitbit-sim/LocalCloud.h"
#include "platform/foundation/JsonText.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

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
    const char* kind; // as counted: "tracking hits"
    const char* one;  // and for one: "tracking hit"
};
constexpr Route kRoutes[] = {
    {"DERAZIDIRO_TRACKING_ENDPOINT", "/tracking", "tracking hits", "tracking hit"},
    {"DERAZIDIRO_ATTRIBUTION_ENDPOINT", "/attribution", "attribution requests", "attribution request"},
    {"DERAZIDIRO_COGNITO_ENDPOINT", "/cognito", "cloud identity requests", "cloud identity request"},
    {"DERAZIDIRO_DYNAMODB_ENDPOINT", "/dynamodb", "cloud records", "cloud record"},
};

constexpr const char* kOtherKind = "other requests";

// Picks the singular noun for a count of exactly one of a known kind, e.g. (1, "cloud records")
// gives "1 cloud record". Any other count, or an unknown kind, gives "N kind", e.g. "3 tracking
// hits".
std::string counted(long n, const std::string& kind) {
    if (n == 1 && kind == kOtherKind) return "1 other request";
    for (const auto& route : kRoutes)
        if (n == 1 && kind == route.kind) return "1 " + std::string(route.one);
    return std::to_string(n) + " " + kind;
}
constexpr const char* kCloudTables[] = {"devices", "devices_history", "profiles", "profiles_history"};
constexpr const char* kCloudRefusal =
    R"({"__type":"UnrecognizedClientException","message":"The local recorder keeps no cloud tables."})";
} // namespace

// The state behind LocalServices. `dynalite` and `cognito` are either both set or `cognito` is
// empty. `port` stays 0 until a bind succeeds.
struct LocalServices::Impl {
    std::unique_ptr<fitbitsim::DynaliteServer> dynalite;
    std::unique_ptr<fitbitsim::CognitoStandIn> cognito;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    std::map<std::string, int> received;

    // Called on the server's thread for every method and path registered in start(). A path is
    // matched by prefix, and with no break the last matching route wins. A path under none of them
    // counts as other requests.
    void record(const httplib::Request& request, httplib::Response& response) {
        std::string kind = kOtherKind;
        for (const auto& route : kRoutes)
            if (request.path.rfind(route.path, 0) == 0) kind = route.kind;
        {
            // The count is taken under the mutex because received() reads the map from the
            // caller's thread.
            std::lock_guard lock(mutex);
            ++received[kind];
        }
        // AWS-style JSON calls carry this header. When they reach the recorder, no cloud server is
        // running, so they get a 400 DynamoDB-style error that the app logs. Everything else gets
        // an empty JSON object.
        if (request.has_header("X-Amz-Target")) {
            response.status = 400;
            response.set_content(kCloudRefusal, "application/x-amz-json-1.1");
            return;
        }
        response.set_content("{}", "application/json");
    }

    // One DynamoDB call to the local server, which checks that a request is signed but not
    // with which key.
    std::optional<nlohmann::json> dynamo(const std::string& operation, const nlohmann::json& body) const {
        // A new client per call, on the dynalite endpoint; callers only use this while `dynalite`
        // is set.
        httplib::Client client(dynalite->endpoint());
        client.set_read_timeout(30, 0);
        httplib::Headers headers = {
            {"X-Amz-Target", "DynamoDB_20120810." + operation},
            {"X-Amz-Date", "20260101T000000Z"},
            {"Authorization", "AWS4-HMAC-SHA256 Credential=demo/20260101/us-east-1/dynamodb/aws4_request, "
                              "SignedHeaders=host;x-amz-date;x-amz-target, Signature=0"}};
        auto result = client.Post("/", headers, body.dump(), "application/x-amz-json-1.0");
        // Any transport failure, non-200 status or unparseable body comes back empty, so callers
        // see one kind of failure.
        if (!result || result->status != 200) return std::nullopt;
        auto answer = platform::parseJsonText(result->body);
        if (answer.is_discarded()) return std::nullopt;
        return answer;
    }

    // The cloud tables the app writes, keyed as the app keys them.
    bool createTables() const {
        for (const char* table : kCloudTables) {
            // Tables named with "_history" get a second, numeric range key. For example
            // "devices_history" is keyed by deviceId plus timeStamp, while "devices" is keyed by
            // deviceId alone.
            const bool ranged = std::string(table).find("_history") != std::string::npos;
            nlohmann::json schema = nlohmann::json::array({{{"AttributeName", "deviceId"}, {"KeyType", "HASH"}}});
            nlohmann::json definitions = nlohmann::json::array({{{"AttributeName", "deviceId"}, {"AttributeType", "S"}}});
            if (ranged) {
                schema.push_back({{"AttributeName", "timeStamp"}, {"KeyType", "RANGE"}});
                definitions.push_back({{"AttributeName", "timeStamp"}, {"AttributeType", "N"}});
            }
            // The first refused table stops the loop; startCloud then drops the server.
            if (!dynamo("CreateTable", {{"TableName", std::string(kCloudTablePrefix) + table},
                                        {"KeySchema", schema},
                                        {"AttributeDefinitions", definitions},
                                        {"ProvisionedThroughput", {{"ReadCapacityUnits", 5}, {"WriteCapacityUnits", 5}}}}))
                return false;
        }
        return true;
    }
};

LocalServices::LocalServices() : impl_(std::make_unique<Impl>()) {}

LocalServices::~LocalServices() { stop(); }

bool LocalServices::start(std::ostream& out) {
    Impl* impl = impl_.get();
    auto handler = [impl](const httplib::Request& request, httplib::Response& response) { impl->record(request, response); };
    // One handler for GET, POST and PUT on every path, so no request reaches the app as a 404.
    impl->server.Get(".*", handler);
    impl->server.Post(".*", handler);
    impl->server.Put(".*", handler);
    // Loopback only, on a port the system picks; zero or less means nothing was bound.
    impl->port = impl->server.bind_to_any_port("127.0.0.1");
    if (impl->port <= 0) {
        out << "Could not start the local service recorder; outward calls fail and are logged\n";
        return false;
    }
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    // The cloud servers start while the listener thread comes up. The wait that follows ends when
    // the server reports running or after 30 seconds. Either way start() returns true.
    startCloud(out);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!impl->server.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    out << "Tracking, attribution and cloud calls go to a local recorder at http://127.0.0.1:" << impl->port << "\n";
    return true;
}

void LocalServices::startCloud(std::ostream& out) {
    // Each early return leaves `dynalite` and `cognito` empty, so environment() keeps the recorder
    // paths for the cloud settings.
    if (!fitbitsim::DynaliteServer::packageDir()) {
        out << "No local DynamoDB-compatible server installed (scripts/setup installs dynalite): cloud records fail and are logged\n";
        return;
    }
    auto dynalite = std::make_unique<fitbitsim::DynaliteServer>();
    if (!dynalite->start()) {
        out << "The local DynamoDB-compatible server did not start (" << dynalite->why()
            << "): cloud records fail and are logged\n";
        return;
    }
    // Moved into Impl before the tables are made, because createTables() reaches the server
    // through `impl_->dynalite`.
    impl_->dynalite = std::move(dynalite);
    if (!impl_->createTables()) {
        out << "The local DynamoDB-compatible server refused the cloud tables: cloud records fail and are logged\n";
        impl_->dynalite.reset();
        return;
    }
    impl_->cognito = std::make_unique<fitbitsim::CognitoStandIn>();
    out << "Cloud records go to a local DynamoDB-compatible server at " << impl_->dynalite->endpoint() << "\n";
}

void LocalServices::stop() {
    impl_->cognito.reset();
    impl_->dynalite.reset();
    // With no listener thread, either start() never bound a port or an earlier stop() joined it.
    // So the destructor after an explicit stop() ends here.
    if (!impl_->thread.joinable()) return;
    impl_->server.stop();
    impl_->thread.join();
}

std::vector<std::pair<std::string, std::string>> LocalServices::environment() const {
    // Without a recorder, a port where nothing listens: the calls fail at once, never reach
    // the real services.
    const std::string base = "http://127.0.0.1:" + std::to_string(impl_->port > 0 ? impl_->port : 9);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& route : kRoutes) {
        std::string value = base + route.path;
        // A running cloud server replaces the recorder path for its own setting only; the tracking
        // and attribution settings always name the recorder.
        if (impl_->cognito && std::string(route.variable) == "DERAZIDIRO_COGNITO_ENDPOINT") value = impl_->cognito->endpoint();
        if (impl_->dynalite && std::string(route.variable) == "DERAZIDIRO_DYNAMODB_ENDPOINT")
            value = impl_->dynalite->endpoint();
        out.emplace_back(route.variable, value);
    }
    return out;
}

std::map<std::string, int> LocalServices::received() const {
    std::lock_guard lock(impl_->mutex);
    // Returns a copy, so the caller can read it while requests keep arriving.
    return impl_->received;
}

std::string LocalServices::summary() const {
    std::ostringstream text;
    text << "Local recorder received:";
    const auto counts = received();
    if (counts.empty()) text << " nothing";
    bool first = true;
    // The map orders kinds alphabetically, e.g. "attribution requests" comes before "tracking
    // hits".
    for (const auto& [kind, n] : counts) {
        text << (first ? " " : ", ") << counted(n, kind);
        first = false;
    }
    text << "\n";
    if (impl_->dynalite) {
        text << "Local cloud tables hold:";
        bool firstTable = true;
        for (const char* table : kCloudTables) {
            // A COUNT scan per table. A failed scan prints as 0 records, not as an error.
            auto answer = impl_->dynamo("Scan", {{"TableName", std::string(kCloudTablePrefix) + table}, {"Select", "COUNT"}});
            const long n = answer ? answer->value("Count", 0L) : 0L;
            text << (firstTable ? " " : ", ") << n << (n == 1 ? " record in " : " records in ") << table;
            firstTable = false;
        }
        text << "\n";
    }
    return text.str();
}

} // namespace derazidiro
