/*
 * Times the sync engine against the local Web API. It prepares a fresh home with every field
 * enabled and health access allowed, then empties the request log so that only the sync's own
 * requests are counted. Windows from parseRequests run one after another on a background queue
 * while the main thread pumps its run loop. It then reads the peak memory, the requests, the
 * stored samples and their digest, measures the floor on the same requests and samples, and prints
 * everything together with the ratios.
 */
#include "app/windows/SyncWindows.h"
#include "bench/BenchSupport.h"
#include "bench/Phases.h"
#include "core/HealthKitAPI.h"
#include "core/SyncManager.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/health/HealthStore.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace derazidiro::bench {

namespace health = platform::health;

int runEnginePhase(const Options& options) {
    // Before any thread starts: the child is a copy of this one-thread process.
    BenchHome bench;
    if (!bench.start(options.days)) return 1;
    Simulator& sim = bench.sim;

    auto manager = SyncManager::sharedInstance();
    // Every field is enabled, so allowedRequests covers every kind the engine syncs.
    for (const auto& [name, record] : manager->fields()) record->setEnabled(true);
    // Authorisation is answered as allowed, so requesting access never waits for a person.
    health::HealthStore::setAuthorizationAnswer(health::AuthorizationAnswer::Allow);
    bool ready = false;
    HealthKitAPI::sharedInstance()->requestAccessWithCompletion([&](bool, platform::ErrorRef) { ready = true; });
    // This waits at most 60 s; the phase goes on whether or not the callback came.
    platform::RunLoop::main().runUntil([&] { return ready; }, 60);
    ready = false;
    manager->setupWithCompletion([&](bool, platform::ErrorRef) { ready = true; });
    platform::RunLoop::main().runUntil([&] { return ready; }, 60);
    // Requests made during setup are dropped, so the count and the floor see the sync's requests
    // alone.
    sim.clearRequests();

    // The sync: windows one at a time, as the home screen runs them.
    const auto windows = parseRequests(manager->allowedRequests(), manager->fitbitUser());
    std::atomic<long> written{0};
    std::atomic<bool> finished{false};
    auto start = std::chrono::steady_clock::now();
    // The windows run off the main thread so the main run loop stays free to be pumped below.
    platform::DispatchQueue::global()->async([&] {
        platform::Semaphore semaphore;
        for (const auto& window : windows) {
            // The first callback counts each successful result; the second releases the semaphore,
            // so the next window starts only after this one has finished.
            manager->sync(
                window, [&](SyncResultRef r) { if (r && r->success()) written.fetch_add(1); },
                [&] { semaphore.signal(); });
            semaphore.wait();
        }
        finished = true;
    });
    // The run loop is pumped for at most a day until the background loop marks itself finished.
    platform::RunLoop::main().runUntil([&] { return finished.load(); }, 24 * 3600);
    const double syncTime = seconds(start);
    // The peak of the app so far, before the floor measurements load every sample back.
    const double peak = peakMiB();
    const auto requests = sim.requests();
    const auto samples = everySample(*HealthKitAPI::sharedInstance()->healthStore());
    const std::string digest = contentDigest(samples);
    // Passing the home folder puts the floor's stores in the temporary folder, which is removed
    // with `bench`.
    const Floor floor = measureFloor(sim, requests, samples, bench.home, options.insertEach);

    std::printf("-- the engine, window after window\n");
    std::printf("days of data             %d\n", options.days);
    std::printf("windows                  %zu\n", windows.size());
    std::printf("HTTP requests            %zu\n", requests.size());
    std::printf("samples written          %ld (%zu in the store, content %s)\n", written.load(), samples.size(),
                digest.c_str());
    std::printf("sync                     %.3f s\n", syncTime);
    std::printf("fetch alone              %.3f s\n", floor.fetch);
    std::printf("insert, one transaction  %.3f s\n", floor.insert);
    if (options.insertEach) std::printf("insert, one each         %.3f s\n", floor.insertEach);
    std::printf("ratio                    %.2f (sync / (fetch + insert in one transaction); target at most 2.0)\n",
                syncTime / floor.total());
    if (options.insertEach)
        std::printf("old ratio                %.2f (sync / (fetch + insert one transaction each))\n",
                    syncTime / (floor.fetch + floor.insertEach));
    std::printf("peak memory of the app   %.1f MiB (Web API in its own process; target under 64)\n", peak);
    std::fflush(stdout);
    return 0;
}

} // namespace derazidiro::bench
