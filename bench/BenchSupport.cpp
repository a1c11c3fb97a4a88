/*
 * Runs the local Web API in a forked child that takes one-line commands over a pipe and answers
 * over another, so the benchmark's peak memory is the app's alone. BenchHome starts that child,
 * makes a temporary home and signs the app in with kToken; its destructor stops the child and
 * removes the folder. After a sync, everySample reads the store back, contentDigest reduces it to
 * an order-independent hash, and measureFloor times the same requests and samples without the sync
 * engine, in stores of its own.
 */
#include "bench/BenchSupport.h"

#include "core/SyncManager.h"
#include "fitbit-sim/FitbitSim.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/net/HttpClient.h"
#include "platform/net/OAuthCredential.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

namespace derazidiro::bench {

namespace health = platform::health;

namespace {

// write may take only part of the text, so the loop resumes at the first unsent byte; an error or
// a zero-byte write gives false and leaves the rest unsent.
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
    // One byte per read, so nothing past the line feed is taken from the pipe and the next reply
    // stays there for the next call; the line feed itself is not kept in `line`.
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
    // Rate limiting is off so long runs are not throttled, and the token is kToken, the one
    // BenchHome stores for the app.
    fitbitsim::Options options;
    options.days = days;
    options.rateLimit = false;
    options.accessToken = kToken;
    fitbitsim::Server sim(options);
    // The child leaves with _Exit and never returns into the parent's code; when the server cannot
    // start, the parent sees the pipe end before any port arrives.
    if (!sim.start()) std::_Exit(1);
    writeAll(out, std::to_string(sim.port()) + "\n");
    std::string command;
    // The loop also ends when the parent closes its end of the pipe; an unknown command gets no
    // reply.
    while (readLine(in, command) && command != "stop") {
        if (command == "clear") {
            sim.clearRequests();
            // An empty line acknowledges the clear, so the parent's clearRequests returns only
            // once the log is empty.
            writeAll(out, "\n");
        } else if (command == "requests") {
            std::string text;
            for (const auto& r : sim.requests()) text += r.path + "\t" + r.query + "\n";
            // The trailing empty line marks the end of the list for Simulator::requests.
            writeAll(out, text + "\n");
        }
    }
    sim.stop();
    std::_Exit(0);
}

// The types everySample asks the store for, one query each.
const char* const kTypes[] = {
    health::HKQuantityTypeIdentifierStepCount,       health::HKQuantityTypeIdentifierActiveEnergyBurned,
    health::HKQuantityTypeIdentifierBasalEnergyBurned, health::HKQuantityTypeIdentifierDietaryEnergyConsumed,
    health::HKQuantityTypeIdentifierDistanceWalkingRunning, health::HKQuantityTypeIdentifierFlightsClimbed,
    health::HKQuantityTypeIdentifierDietaryWater,    health::HKQuantityTypeIdentifierRestingHeartRate,
    health::HKQuantityTypeIdentifierBodyMass,        health::HKQuantityTypeIdentifierBodyFatPercentage,
    health::HKQuantityTypeIdentifierBodyMassIndex,   health::HKQuantityTypeIdentifierLeanBodyMass,
    health::HKQuantityTypeIdentifierAppleExerciseTime, health::HKCategoryTypeIdentifierSleepAnalysis,
    health::HKWorkoutTypeIdentifier};

std::shared_ptr<health::HealthStore> authorisedStore(const std::string& path,
                                                     const std::vector<health::HealthObjectRef>& samples) {
    // The store is authorised for each distinct type among the samples (the set removes repeats)
    // and is returned only after the answer's callback has run; the answer itself is ignored.
    auto store = health::HealthStore::make(path, health::HealthStore::thisApp());
    std::set<health::ObjectType> types;
    for (const auto& s : samples) types.insert(s->sampleType());
    platform::Semaphore authorised;
    store->requestAuthorization(types, {}, [&](bool, platform::ErrorRef) { authorised.signal(); });
    authorised.wait();
    return store;
}

} // namespace

bool Simulator::start(int days) {
    int down[2], up[2];
    // `down` carries commands from parent to child and `up` carries replies back.
    if (::pipe(down) != 0 || ::pipe(up) != 0) return false;
    // Buffered output is flushed before the fork, so no unwritten text is copied into the child.
    std::fflush(nullptr);
    pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::close(down[1]);
        ::close(up[0]);
        // The child closes the ends it does not use; serveInChild does not return.
        serveInChild(days, down[0], up[1]);
    }
    ::close(down[0]);
    ::close(up[1]);
    // The parent keeps the write end of `down` and the read end of `up`.
    to = down[1];
    from = up[0];
    std::string port;
    // The child's first line is the port; an empty line or a closed pipe means the server did not
    // start.
    if (!readLine(from, port) || port.empty()) return false;
    baseUrl = "http://127.0.0.1:" + port;
    return true;
}

void Simulator::clearRequests() {
    std::string line;
    // Waiting for the acknowledgement keeps requests() from seeing anything made before this
    // point.
    writeAll(to, "clear\n");
    readLine(from, line);
}

std::vector<std::pair<std::string, std::string>> Simulator::requests() {
    std::vector<std::pair<std::string, std::string>> out;
    writeAll(to, "requests\n");
    std::string line;
    // The list ends at the first empty line; a line without a tab becomes a path with an empty
    // query.
    while (readLine(from, line) && !line.empty()) {
        auto tab = line.find('\t');
        out.emplace_back(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
    }
    return out;
}

void Simulator::stop() {
    // Does nothing when the child never started or has already been stopped; pid is reset to -1 at
    // the end for that reason.
    if (pid <= 0) return;
    writeAll(to, "stop\n");
    ::close(to);
    ::close(from);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

bool BenchHome::start(int days) {
    if (!sim.start(days)) {
        std::fprintf(stderr, "could not start the local Fitbit Web API\n");
        return false;
    }
    char tmpl[] = "/tmp/derazidiro-bench-XXXXXX";
    // mkdtemp replaces the six X's with a unique name and creates the folder.
    home = ::mkdtemp(tmpl);
    platform::Home::setPath(home);
    platform::RunLoop::main();
    ::setenv("DERAZIDIRO_FITBIT_API_BASE", sim.baseUrl.c_str(), 1);
    auto credential = platform::net::OAuthCredential::credentialWithOAuthToken(kToken, "Bearer");
    // The app finds itself signed in with kToken, the token the simulator accepts.
    platform::net::OAuthCredentialStore::storeCredential(*credential, kCredentialIdentifier);
    return true;
}

BenchHome::~BenchHome() {
    // The child is stopped before the folder is removed; the folder is removed only when start got
    // as far as creating it.
    sim.stop();
    if (!home.empty()) std::filesystem::remove_all(home);
}

std::vector<health::HealthObjectRef> everySample(health::HealthStore& store) {
    std::vector<health::HealthObjectRef> all;
    for (const char* id : kTypes) {
        auto type = health::ObjectType::forIdentifier(id);
        // An identifier the store does not know is skipped.
        if (!type) continue;
        platform::Semaphore done;
        store.querySamples(*type, std::nullopt, [&](std::vector<health::HealthObjectRef> s, platform::ErrorRef) {
            all.insert(all.end(), s.begin(), s.end());
            done.signal();
        });
        // Each type's query is waited for before the next one starts, so `all` is only appended to
        // by one callback at a time.
        done.wait();
    }
    return all;
}

std::string contentDigest(const std::vector<health::HealthObjectRef>& samples) {
    std::vector<std::string> rows;
    rows.reserve(samples.size());
    // Each sample becomes a row of type identifier, start and end in seconds since 1970, and a
    // value: number and unit for a quantity, the value for a category, activity type and duration
    // for a workout, and empty for any other kind.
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
    // Sorting makes the hash independent of the order the samples were written in; duplicate rows
    // are each hashed.
    std::sort(rows.begin(), rows.end());
    std::uint64_t hash = 1469598103934665603ULL; // FNV-1a
    for (const auto& r : rows)
        for (char c : r + "\n") hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    char text[17];
    // The hash is printed as 16 zero-padded hex digits; the 17th byte holds the terminator.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

Floor measureFloor(const Simulator& sim, const std::vector<std::pair<std::string, std::string>>& requests,
                   const std::vector<health::HealthObjectRef>& samples, const std::string& folder, bool insertEach) {
    Floor floor;
    auto credential = platform::net::OAuthCredential::credentialWithOAuthToken(kToken, "Bearer");
    auto start = std::chrono::steady_clock::now();
    // Requests go one after another, each on a new client, and each waits up to 120 s on the main
    // run loop; responses are ignored.
    for (const auto& [path, query] : requests) {
        bool done = false;
        auto client = platform::net::HttpClient::create();
        platform::net::HttpRequest request;
        request.url = sim.baseUrl + path + (query.empty() ? "" : "?" + query);
        platform::net::OAuthCredentialStore::authorizeRequest(request, *credential);
        client->send(request, [&](auto, auto, auto) { done = true; });
        platform::RunLoop::main().runUntil([&] { return done; }, 120);
    }
    floor.fetch = seconds(start);

    // The store is created and authorised before the clock starts, so authorisation is not
    // counted.
    auto batchStore = authorisedStore(folder + "/floor-batch.sqlite", samples);
    start = std::chrono::steady_clock::now();
    {
        platform::Semaphore saved;
        // All samples go in a single saveObjects call.
        batchStore->saveObjects(samples, [&](bool, platform::ErrorRef) { saved.signal(); });
        saved.wait();
    }
    floor.insert = seconds(start);

    if (insertEach) {
        // A separate store is used so the batch's rows do not affect this measurement; insertEach
        // stays 0 when it is not asked for.
        auto singleStore = authorisedStore(folder + "/floor-single.sqlite", samples);
        start = std::chrono::steady_clock::now();
        for (const auto& s : samples) {
            platform::Semaphore saved;
            singleStore->saveObject(s, [&](bool, platform::ErrorRef) { saved.signal(); });
            saved.wait();
        }
        floor.insertEach = seconds(start);
    }
    return floor;
}

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is divided by 1024 as kilobytes, so 65536 reads as 64.0 MiB.
    return usage.ru_maxrss / 1024.0;
}

} // namespace derazidiro::bench
