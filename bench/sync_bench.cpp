// A full sync of every field against the in-process local Web API, beside its floor: the
// same URLs fetched one after another by the HTTP client alone, and the same samples saved
// into an empty store alone. Prints the figures and the ratio sync / (fetch + insert).
//   sync_bench [--days N]      (default five years)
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

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

using namespace derazidiro;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::vector<platform::health::HealthObjectRef> everySample(platform::health::HealthStore& store) {
    std::vector<platform::health::HealthObjectRef> all;
    for (const char* id : {platform::health::HKQuantityTypeIdentifierStepCount, platform::health::HKQuantityTypeIdentifierActiveEnergyBurned,
                           platform::health::HKQuantityTypeIdentifierBasalEnergyBurned, platform::health::HKQuantityTypeIdentifierDietaryEnergyConsumed,
                           platform::health::HKQuantityTypeIdentifierDistanceWalkingRunning, platform::health::HKQuantityTypeIdentifierFlightsClimbed,
                           platform::health::HKQuantityTypeIdentifierDietaryWater, platform::health::HKQuantityTypeIdentifierRestingHeartRate,
                           platform::health::HKQuantityTypeIdentifierBodyMass, platform::health::HKQuantityTypeIdentifierBodyFatPercentage,
                           platform::health::HKQuantityTypeIdentifierBodyMassIndex, platform::health::HKQuantityTypeIdentifierLeanBodyMass,
                           platform::health::HKCategoryTypeIdentifierSleepAnalysis, platform::health::HKWorkoutTypeIdentifier}) {
        platform::Semaphore done;
        store.querySamples(*platform::health::ObjectType::forIdentifier(id), std::nullopt,
                           [&](std::vector<platform::health::HealthObjectRef> s, platform::ErrorRef) {
                               all.insert(all.end(), s.begin(), s.end());
                               done.signal();
                           });
        done.wait();
    }
    return all;
}

} // namespace

int main(int argc, char** argv) {
    // Work hops between many short-lived pool threads; one malloc arena per thread would keep
    // each thread's freed memory and roughly add a third to the resident size.
    mallopt(M_ARENA_MAX, 2);
    int days = 5 * 365;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--days") == 0) days = std::atoi(argv[i + 1]);

    char tmpl[] = "/tmp/derazidiro-bench-XXXXXX";
    std::string home = ::mkdtemp(tmpl);
    platform::Home::setPath(home);
    platform::RunLoop::main();

    fitbitsim::Options options;
    options.days = days;
    options.rateLimit = false;
    fitbitsim::Server sim(options);
    if (!sim.start()) return 1;
    ::setenv("DERAZIDIRO_FITBIT_API_BASE", sim.baseUrl().c_str(), 1);
    auto credential = platform::net::OAuthCredential::credentialWithOAuthToken(sim.issueToken(), "Bearer");
    platform::net::OAuthCredentialStore::storeCredential(*credential, kCredentialIdentifier);

    auto manager = SyncManager::sharedInstance();
    for (const auto& [name, record] : manager->fields()) record->setEnabled(true);
    platform::health::HealthStore::setAuthorizationAnswer(platform::health::AuthorizationAnswer::Allow);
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
    const auto requests = sim.requests();
    // The peak of the process so far: the sync (and the simulator beside it), before the
    // floor measurements load every sample back.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peakMiB = usage.ru_maxrss / 1024.0;

    // Floor 1: the same URLs, one after another, by the client alone.
    start = std::chrono::steady_clock::now();
    for (const auto& r : requests) {
        bool done = false;
        auto client = platform::net::HttpClient::create();
        platform::net::HttpRequest request;
        request.url = sim.baseUrl() + r.path + (r.query.empty() ? "" : "?" + r.query);
        platform::net::OAuthCredentialStore::authorizeRequest(request, *credential);
        client->send(request, [&](auto, auto, auto) { done = true; });
        platform::RunLoop::main().runUntil([&] { return done; }, 120);
    }
    const double fetchTime = seconds(start);

    // Floor 2: the same samples into an empty store, one after another.
    auto samples = everySample(*HealthKitAPI::sharedInstance()->healthStore());
    auto empty = platform::health::HealthStore::make(home + "/floor.sqlite", platform::health::HealthStore::thisApp());
    std::set<platform::health::ObjectType> types;
    for (const auto& s : samples) types.insert(s->sampleType());
    platform::Semaphore authorised;
    empty->requestAuthorization(types, {}, [&](bool, platform::ErrorRef) { authorised.signal(); });
    authorised.wait();
    start = std::chrono::steady_clock::now();
    for (const auto& s : samples) {
        platform::Semaphore saved;
        empty->saveObject(s, [&](bool, platform::ErrorRef) { saved.signal(); });
        saved.wait();
    }
    const double insertTime = seconds(start);

    std::printf("days of data         %d\n", days);
    std::printf("windows              %zu\n", windows.size());
    std::printf("HTTP requests        %zu\n", requests.size());
    std::printf("samples written      %ld (%zu in the store)\n", written.load(), samples.size());
    std::printf("sync                 %.3f s\n", syncTime);
    std::printf("fetch alone          %.3f s\n", fetchTime);
    std::printf("insert alone         %.3f s\n", insertTime);
    std::printf("ratio                %.2f (target at most 1.5)\n", syncTime / (fetchTime + insertTime));
    std::printf("peak memory of sync  %.1f MiB (whole process, simulator included; target under 64)\n", peakMiB);
    sim.stop();
    std::filesystem::remove_all(home);
    return 0;
}
