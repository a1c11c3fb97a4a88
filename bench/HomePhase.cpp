#include "app/delegate/AppDelegate.h"
#include "app/home/lmrHomeViewController.h"
#include "app/main/Storyboards.h"
#include "bench/BenchSupport.h"
#include "bench/Phases.h"
#include "core/HealthKitAPI.h"
#include "core/SyncManager.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/health/HealthStore.h"
#include "platform/ui/Application.h"
#include "platform/ui/Driver.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace derazidiro::bench {

namespace health = platform::health;

namespace {
// Where the app's outward channels go: a loopback port where nothing listens.
constexpr const char* kOutwardEndpointVariables[] = {"DERAZIDIRO_TRACKING_ENDPOINT", "DERAZIDIRO_COGNITO_ENDPOINT",
                                                     "DERAZIDIRO_DYNAMODB_ENDPOINT", "DERAZIDIRO_ATTRIBUTION_ENDPOINT"};
constexpr double kBound = 24 * 3600;

std::string rootClass(const AppDelegate& delegate) {
    auto window = delegate.window();
    auto root = window ? window->rootViewController() : nullptr;
    return root ? root->className() : "";
}
} // namespace

int runHomePhase(const Options& options) {
    BenchHome bench;
    if (!bench.start(options.days)) return 1;
    Simulator& sim = bench.sim;
    auto& loop = platform::RunLoop::main();
    for (const char* name : kOutwardEndpointVariables) ::setenv(name, "http://127.0.0.1:9", 1);
    platform::Config::reload();

    // A person who signed in on an earlier launch, turned every field on and allowed Health.
    {
        auto manager = SyncManager::sharedInstance();
        for (const auto& [name, record] : manager->fields()) record->setEnabled(true);
        manager->saveFields();
    }
    health::HealthStore::setAuthorizationAnswer(health::AuthorizationAnswer::Allow);

    // Launch to the main screen, on the embedded default configuration.
    registerStoryboards();
    auto delegate = std::make_shared<AppDelegate>();
    auto start = std::chrono::steady_clock::now();
    platform::ui::Application::shared().launch(delegate);
    loop.runUntil([&] { return delegate->gateTickCount() > 0 && !delegate->timer(); }, 600);
    const double launchTime = seconds(start);
    const long ticks = delegate->gateTickCount();
    if (rootClass(*delegate) != "TabBarController") {
        std::fprintf(stderr, "the main screen did not come up (root: %s)\n", rootClass(*delegate).c_str());
        return 1;
    }

    // The sync, as a person starts it on the home screen.
    platform::ui::Driver driver;
    driver.settle();
    sim.clearRequests();
    start = std::chrono::steady_clock::now();
    if (!driver.tap("Sync")) {
        std::fprintf(stderr, "no Sync button: %s\n", driver.lastError().c_str());
        return 1;
    }
    // A first sync opens with an alert; the person closes it at once, as the next alert
    // could not show over it.
    if (!SyncManager::sharedInstance()->lastSynced()) {
        const std::optional<std::string> firstSync(hometext::kFirstSync);
        if (driver.waitUntil([&] { return driver.alertTitle() == firstSync; }, 60)) driver.answerAlert("OK");
    }
    // The run ends with the home screen's "Sync Ended" log line (then its alert), or, when it
    // fails, with its loop. Watched cheaply: looking at the screen on every pass of the main
    // loop would lay it out each time and slow the app's own main-thread work.
    std::atomic<bool> ended{false};
    platform::Log::setCapture([&](const std::string& line) {
        if (line == "Sync Ended") ended = true;
    });
    bool looped = false;
    loop.runUntil(
        [&] {
            const int loops = lmrHomeViewController::activeLoops();
            looped = looped || loops > 0;
            return ended.load() || (looped && loops == 0);
        },
        kBound);
    const double syncTime = seconds(start);
    const double peak = peakMiB();
    platform::Log::setCapture({});
    const std::string title = driver.alertTitle().value_or("(none)");
    const std::string screen = driver.screenText();
    driver.answerAlert("OK");
    driver.waitUntil([] { return lmrHomeViewController::activeLoops() == 0; }, 600);

    const auto requests = sim.requests();
    const auto samples = everySample(*HealthKitAPI::sharedInstance()->healthStore());
    const std::string digest = contentDigest(samples);
    const Floor floor = measureFloor(sim, requests, samples, bench.home, false);

    std::printf("-- the app: launch, then \"Sync\" on the home screen to \"%s\"\n", hometext::kSyncCompleted);
    std::printf("launch to main screen    %.3f s (gate ticks: %ld)\n", launchTime, ticks);
    std::printf("HTTP requests            %zu\n", requests.size());
    std::printf("samples in the store     %zu (content %s)\n", samples.size(), digest.c_str());
    std::printf("sync                     %.3f s (ended with \"%s\")\n", syncTime, title.c_str());
    std::printf("fetch alone              %.3f s\n", floor.fetch);
    std::printf("insert, one transaction  %.3f s\n", floor.insert);
    std::printf("ratio                    %.2f (sync / (fetch + insert in one transaction); target at most 1.3)\n",
                syncTime / floor.total());
    std::printf("peak memory of the app   %.1f MiB (Web API in its own process; target under 64)\n", peak);
    std::fflush(stdout);
    if (title != hometext::kSyncCompleted) {
        std::fprintf(stderr, "the sync did not complete:\n%s\n", screen.c_str());
        return 1;
    }
    return 0;
}

} // namespace derazidiro::bench
