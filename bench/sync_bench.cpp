// A full sync of every field against the local Web API, beside its floor: the same URLs
// fetched one after another by the HTTP client alone, plus the same samples saved into an
// empty store in one transaction. Prints the figures, the ratio sync / floor, and the older
// floor (the samples saved one transaction each) for comparison.
//   sync_bench [--days N] [--no-old-floor]    (default five years; the older floor is slow)
// The Web API runs in a child process of its own, so the peak memory printed is the app's.
#include "app/SyncWindows.h"
#include "core/HealthKitAPI.h"
#include "core/SyncManager.h"
#include "fitbit-sim/FitbitSim.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/health/HealthStore.h"
#include "platform/net/HttpClient.h"
#include "platform/net/OAuthCredential.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

using namespace derazidiro;
namespace health = platform::health;

namespace {

constexpr const char* kToken = "bench-token";

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// ---- the Web API in a child process, spoken to over two pipes ----

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads up to and including the next line feed; false at the end of the pipe.
bool readLine(int fd, std::string& line) {
    line.clear();
    char c;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n') return true;
        line += c;
    }
    return false;
}

// Commands: "clear" empties the request log, "requests" sends it (path TAB query, one a
// line, then an empty line), "stop" ends the server. The first line sent is the port.
[[noreturn]] void serveInChild(int days, int in, int out) {
    fitbitsim::Options options;
    options.days = days;
    options.rateLimit = false;
    options.accessToken = kToken;
    fitbitsim::Server sim(options);
    if (!sim.start()) std::_Exit(1);
    writeAll(out, std::to_string(sim.port()) + "\n");
    std::string command;
    while (readLine(in, command) && command != "stop") {
        if (command == "clear") {
            sim.clearRequests();
            writeAll(out, "\n");
        } else if (command == "requests") {
            std::string text;
            for (const auto& r : sim.requests()) text += r.path + "\t" + r.query + "\n";
            writeAll(out, text + "\n");
        }
    }
    sim.stop();
    std::_Exit(0);
}

struct Simulator {
    pid_t pid = -1;
    int to = -1, from = -1;
    std::string baseUrl;

    bool start(int days) {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0) return false;
        pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            ::close(down[1]);
            ::close(up[0]);
            serveInChild(days, down[0], up[1]);
        }
        ::close(down[0]);
        ::close(up[1]);
        to = down[1];
        from = up[0];
        std::string port;
        if (!readLine(from, port) || port.empty()) return false;
        baseUrl = "http://127.0.0.1:" + port;
        return true;
    }
    void clearRequests() {
        std::string line;
        writeAll(to, "clear\n");
        readLine(from, line);
    }
    // Path and query of each request, in the order they came.
    std::vector<std::pair<std::string, std::string>> requests() {
        std::vector<std::pair<std::string, std::string>> out;
        writeAll(to, "requests\n");
        std::string line;
        while (readLine(from, line) && !line.empty()) {
            auto tab = line.find('\t');
            out.emplace_back(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
        }
        return out;
    }
    void stop() {
        if (pid <= 0) return;
        writeAll(to, "stop\n");
        ::close(to);
        ::close(from);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
};

// ---- the store's content ----

const char* const kTypes[] = {
    health::HKQuantityTypeIdentifierStepCount,       health::HKQuantityTypeIdentifierActiveEnergyBurned,
    health::HKQuantityTypeIdentifierBasalEnergyBurned, health::HKQuantityTypeIdentifierDietaryEnergyConsumed,
    health::HKQuantityTypeIdentifierDistanceWalkingRunning, health::HKQuantityTypeIdentifierFlightsClimbed,
    health::HKQuantityTypeIdentifierDietaryWater,    health::HKQuantityTypeIdentifierRestingHeartRate,
    health::HKQuantityTypeIdentifierBodyMass,        health::HKQuantityTypeIdentifierBodyFatPercentage,
    health::HKQuantityTypeIdentifierBodyMassIndex,   health::HKQuantityTypeIdentifierLeanBodyMass,
    health::HKQuantityTypeIdentifierAppleExerciseTime, health::HKCategoryTypeIdentifierSleepAnalysis,
    health::HKWorkoutTypeIdentifier};

std::vector<health::HealthObjectRef> everySample(health::HealthStore& store) {
    std::vector<health::HealthObjectRef> all;
    for (const char* id : kTypes) {
        auto type = health::ObjectType::forIdentifier(id);
        if (!type) continue;
        platform::Semaphore done;
        store.querySamples(*type, std::nullopt, [&](std::vector<health::HealthObjectRef> s, platform::ErrorRef) {
            all.insert(all.end(), s.begin(), s.end());
            done.signal();
        });
        done.wait();
    }
    return all;
}

// What the samples say, without their identities or saving times: two syncs of the same
// data give the same digest, whatever order they wrote in.
std::string contentDigest(const std::vector<health::HealthObjectRef>& samples) {
    std::vector<std::string> rows;
    rows.reserve(samples.size());
    for (const auto& s : samples) {
        std::string value;
        if (auto q = std::dynamic_pointer_cast<const health::QuantitySample>(s))
            value = std::to_string(q->quantity().value()) + q->quantity().unit().unitString();
        else if (auto c = std::dynamic_pointer_cast<const health::CategorySample>(s))
            value = std::to_string(c->value());
        else if (auto w = std::dynamic_pointer_cast<const health::Workout>(s))
            value = std::to_string(w->workoutActivityType()) + "/" + std::to_string(w->duration());
        rows.push_back(s->sampleType().identifier() + "|" + std::to_string(s->startDate().timeIntervalSince1970()) +
                       "|" + std::to_string(s->endDate().timeIntervalSince1970()) + "|" + value);
    }
    std::sort(rows.begin(), rows.end());
    std::uint64_t hash = 1469598103934665603ULL; // FNV-1a
    for (const auto& r : rows)
        for (char c : r + "\n") hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::shared_ptr<health::HealthStore> authorisedStore(const std::string& path,
                                                     const std::vector<health::HealthObjectRef>& samples) {
    auto store = health::HealthStore::make(path, health::HealthStore::thisApp());
    std::set<health::ObjectType> types;
    for (const auto& s : samples) types.insert(s->sampleType());
    platform::Semaphore authorised;
    store->requestAuthorization(types, {}, [&](bool, platform::ErrorRef) { authorised.signal(); });
    authorised.wait();
    return store;
}

} // namespace

int main(int argc, char** argv) {
    // Work hops between many short-lived pool threads; one malloc arena per thread would keep
    // each thread's freed memory and roughly add a third to the resident size.
    mallopt(M_ARENA_MAX, 2);
    int days = 5 * 365;
    bool oldFloor = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--days") == 0 && i + 1 < argc) days = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--no-old-floor") == 0) oldFloor = false;
    }

    // Before any thread starts: the child is a copy of this one-thread process.
    Simulator sim;
    if (!sim.start(days)) {
        std::fprintf(stderr, "could not start the local Fitbit Web API\n");
        return 1;
    }

    char tmpl[] = "/tmp/derazidiro-bench-XXXXXX";
    std::string home = ::mkdtemp(tmpl);
    platform::Home::setPath(home);
    platform::RunLoop::main();

    ::setenv("DERAZIDIRO_FITBIT_API_BASE", sim.baseUrl.c_str(), 1);
    auto credential = platform::net::OAuthCredential::credentialWithOAuthToken(kToken, "Bearer");
    platform::net::OAuthCredentialStore::storeCredential(*credential, kCredentialIdentifier);

    auto manager = SyncManager::sharedInstance();
    for (const auto& [name, record] : manager->fields()) record->setEnabled(true);
    health::HealthStore::setAuthorizationAnswer(health::AuthorizationAnswer::Allow);
    bool ready = false;
    HealthKitAPI::sharedInstance()->requestAccessWithCompletion([&](bool, platform::ErrorRef) { ready = true; });
    platform::RunLoop::main().runUntil([&] { return ready; }, 60);
    ready = false;
    manager->setupWithCompletion([&](bool, platform::ErrorRef) { ready = true; });
    platform::RunLoop::main().runUntil([&] { return ready; }, 60);
    sim.clearRequests();

    // The sync: windows one at a time, as the home screen runs them.
    const auto windows = parseRequests(manager->allowedRequests(), manager->fitbitUser());
    std::atomic<long> written{0};
    std::atomic<bool> finished{false};
    auto start = std::chrono::steady_clock::now();
    platform::DispatchQueue::global()->async([&] {
        platform::Semaphore semaphore;
        for (const auto& window : windows) {
            manager->sync(
                window, [&](SyncResultRef r) { if (r && r->success()) written.fetch_add(1); },
                [&] { semaphore.signal(); });
            semaphore.wait();
        }
        finished = true;
    });
    platform::RunLoop::main().runUntil([&] { return finished.load(); }, 24 * 3600);
    const double syncTime = seconds(start);
    // The peak of the app so far (the Web API is another process), before the floor
    // measurements load every sample back.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peakMiB = usage.ru_maxrss / 1024.0;
    const auto requests = sim.requests();

    // Floor, part 1: the same URLs, one after another, by the client alone.
    start = std::chrono::steady_clock::now();
    for (const auto& [path, query] : requests) {
        bool done = false;
        auto client = platform::net::HttpClient::create();
        platform::net::HttpRequest request;
        request.url = sim.baseUrl + path + (query.empty() ? "" : "?" + query);
        platform::net::OAuthCredentialStore::authorizeRequest(request, *credential);
        client->send(request, [&](auto, auto, auto) { done = true; });
        platform::RunLoop::main().runUntil([&] { return done; }, 120);
    }
    const double fetchTime = seconds(start);

    // Floor, part 2: the same samples into an empty store, in one transaction.
    auto samples = everySample(*HealthKitAPI::sharedInstance()->healthStore());
    const std::string digest = contentDigest(samples);
    auto batchStore = authorisedStore(home + "/floor-batch.sqlite", samples);
    start = std::chrono::steady_clock::now();
    {
        platform::Semaphore saved;
        batchStore->saveObjects(samples, [&](bool, platform::ErrorRef) { saved.signal(); });
        saved.wait();
    }
    const double insertTime = seconds(start);

    // The older floor: each sample in a transaction of its own.
    double insertEachTime = 0;
    if (oldFloor) {
        auto singleStore = authorisedStore(home + "/floor-single.sqlite", samples);
        start = std::chrono::steady_clock::now();
        for (const auto& s : samples) {
            platform::Semaphore saved;
            singleStore->saveObject(s, [&](bool, platform::ErrorRef) { saved.signal(); });
            saved.wait();
        }
        insertEachTime = seconds(start);
    }

    const double floor = fetchTime + insertTime;
    std::printf("days of data             %d\n", days);
    std::printf("windows                  %zu\n", windows.size());
    std::printf("HTTP requests            %zu\n", requests.size());
    std::printf("samples written          %ld (%zu in the store, content %s)\n", written.load(), samples.size(),
                digest.c_str());
    std::printf("sync                     %.3f s\n", syncTime);
    std::printf("fetch alone              %.3f s\n", fetchTime);
    std::printf("insert, one transaction  %.3f s\n", insertTime);
    if (oldFloor) std::printf("insert, one each         %.3f s\n", insertEachTime);
    std::printf("ratio                    %.2f (sync / (fetch + insert in one transaction); target at most 2.0)\n",
                syncTime / floor);
    if (oldFloor)
        std::printf("old ratio                %.2f (sync / (fetch + insert one transaction each))\n",
                    syncTime / (fetchTime + insertEachTime));
    std::printf("peak memory of the app   %.1f MiB (Web API in its own process; target under 64)\n", peakMiB);
    sim.stop();
    std::filesystem::remove_all(home);
    return 0;
}
