#include "app/DemoRoad.h"

#include "app/SignIn.h"
#include "app/SyncWindows.h"
#include "core/FitbitApiHelper.h"
#include "core/HealthKitAPI.h"
#include "core/SyncManager.h"
#include "fitbit-sim/FitbitSim.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Time.h"
#include "platform/health/HealthStore.h"
#include "platform/net/HttpClient.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <ostream>

namespace derazidiro {

namespace {

// Seconds; the sync loop's wait below uses it times 24, a cap of 86400 seconds.
constexpr double kLongWait = 3600;
constexpr const char* kSignInNoRedirect = "Sign-in failed: the sign-in page answered with status %@ and no redirect";
constexpr const char* kWindowFailed = "Sync stopped: %@ failed for %@ .. %@: %@";

// Tally per time-series type: windows counts windows started for the type, written and failed
// count the results reported for it, and lastError keeps the latest failure's description.
struct KindStats {
    int windows = 0;
    int written = 0;
    int failed = 0;
    std::string lastError;
};

// Follows the authorisation page to its redirect, as the in-app browser would; says why
// when there is none.
std::optional<std::string> authorize(std::ostream& out) {
    // The callback writes location and done by reference, and the main run loop is pumped until
    // done is set or 120 seconds pass.
    std::optional<std::string> location;
    bool done = false;
    auto client = platform::net::HttpClient::create();
    client->GET(beginFitbitSignIn(), {},
                [&](std::shared_ptr<const platform::HttpResponse> response, std::optional<std::string>, platform::ErrorRef error) {
                    // A Location header is taken from any response, so a redirect counts whatever
                    // the status; the transport error is reported only when no response came at
                    // all.
                    if (response) location = response->valueForHeader("Location");
                    if (!location && response)
                        out << platform::stringWithFormat(kSignInNoRedirect, response->statusCode) << "\n";
                    else if (!location && error)
                        out << "Sign-in failed: " << error->localizedDescription() << "\n";
                    done = true;
                });
    if (!platform::RunLoop::main().runUntil([&] { return done; }, 120))
        out << "Sign-in failed: the sign-in page did not answer\n";
    // Empty when no redirect came; the reason has already been printed, so callers only return.
    return location;
}

// A field's name without the control character some names carry in front.
std::string shownName(std::string name) {
    if (!name.empty() && name[0] == '\x10') name.erase(0, 1);
    return name;
}

// "-" for a missing date, otherwise the year, month and day joined by hyphens.
std::string dayText(const std::optional<platform::Date>& d) {
    if (!d) return "-";
    return platform::DateFormatter("yyyy-MM-dd").stringFromDate(*d);
}

} // namespace

int runDemo(const DemoOptions& options, std::ostream& out) {
    platform::RunLoop::main();
    if (options.logToFile) {
        // A failed redirect prints nothing and the demo goes on logging to standard error.
        const std::string logFile = platform::Home::documents() + "/yourFile.txt";
        if (platform::Log::redirectStandardErrorToFile(logFile)) out << "Log: " << logFile << "\n";
    }

    fitbitsim::Options simOptions;
    simOptions.days = options.days;
    simOptions.pageCap = options.pageCap;
    // The demo makes far more requests than the real hourly allowance.
    simOptions.rateLimit = false;
    fitbitsim::Server sim(simOptions);
    if (!sim.start()) {
        out << "Could not start the local Fitbit Web API\n";
        return 1;
    }
    // The hook runs after the server is up and before the variables below send the app's API and
    // sign-in page to sim.baseUrl(), so faults armed there apply from sign-in on.
    if (options.prepareServer) options.prepareServer(sim);
    ::setenv("DERAZIDIRO_FITBIT_API_BASE", sim.baseUrl().c_str(), 1);
    ::setenv("DERAZIDIRO_FITBIT_AUTHORIZE_URL", (sim.baseUrl() + "/oauth2/authorize").c_str(), 1);
    out << "Local Fitbit Web API at " << sim.baseUrl() << " with data from " << sim.firstDay() << " to "
        << sim.lastDay() << "\n";
    out << "Home folder: " << platform::Home::path() << "\n";

    auto redirect = authorize(out);
    if (!redirect) return 1;
    std::string signInFailure;
    // The failure text is preferred; the fallback covers an empty token with nothing explained.
    auto credential = storeCredentialFromRedirect(*redirect, &signInFailure);
    if (!credential || credential->accessToken().empty()) {
        out << (signInFailure.empty() ? std::string("Sign-in gave no access token") : signInFailure) << "\n";
        return 1;
    }
    out << "Signed in to Fitbit\n";

    auto manager = SyncManager::sharedInstance();
    // Every field is enabled and saved before the profile load and the request list below read
    // them.
    for (const auto& [name, record] : manager->fields()) record->setEnabled(true);
    manager->saveFields();

    // The answer is preset so the access request completes without a person.
    platform::health::HealthStore::setAuthorizationAnswer(platform::health::AuthorizationAnswer::Allow);
    bool accessDone = false;
    platform::ErrorRef accessError;
    HealthKitAPI::sharedInstance()->requestAccessWithCompletion([&](bool, platform::ErrorRef error) {
        accessError = error;
        accessDone = true;
    });
    // After 60 seconds the wait ends regardless; a request still unanswered leaves accessError
    // empty, and the demo goes on.
    platform::RunLoop::main().runUntil([&] { return accessDone; }, 60);
    // A store that cannot be opened has nothing to write into: the sync fails here, not as
    // a run with no window.
    if (accessError) {
        out << "Apple Health access failed: " << accessError->localizedDescription() << "\n";
        return 1;
    }

    bool setupDone = false, setupOk = false;
    manager->setupWithCompletion([&](bool ok, platform::ErrorRef error) {
        setupOk = ok;
        if (error) out << "Profile load failed: " << error->localizedDescription() << "\n";
        setupDone = true;
    });
    platform::RunLoop::main().runUntil([&] { return setupDone; }, 120);
    // The completion has already printed any error; the extra line covers a failed setup that gave
    // no error and no profile.
    if (!setupOk) {
        if (!manager->fitbitUser()) out << "Profile load failed: no Fitbit profile could be loaded\n";
        return 1;
    }
    out << "Fitbit member since " << dayText(manager->fitbitUser()->memberSince()) << "\n";

    const auto windows = parseRequests(manager->allowedRequests(), manager->fitbitUser());
    out << windows.size() << " windows to sync\n";

    // Shared pointers let the background block copy these by value while the main thread reads the
    // same objects.
    auto mutex = std::make_shared<std::mutex>();
    auto stats = std::make_shared<std::map<FitbitTimeSeriesType, KindStats>>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    // One window at a time, waiting for each completion, as the home screen's loop does; a
    // window that fails with an error stops the run, so no later window of its field moves
    // the field's date past the failed days. A failure without an error does not stop it.
    platform::DispatchQueue::global()->async([=, &out] {
        // The completion block signals the semaphore and the loop waits on it, so each window
        // starts only after the previous one completed.
        platform::Semaphore semaphore;
        int index = 0;
        for (const auto& window : windows) {
            ++index;
            {
                std::lock_guard lock(*mutex);
                (*stats)[window.type()].windows++;
            }
            // Holds the first error any result of this window carried; results that fail without
            // an error are only counted.
            auto failure = std::make_shared<platform::ErrorRef>();
            manager->sync(
                window,
                [=](SyncResultRef result) {
                    if (!result) return;
                    std::lock_guard lock(*mutex);
                    auto& s = (*stats)[result->type()];
                    if (result->success()) s.written++;
                    else {
                        s.failed++;
                        if (result->error()) {
                            s.lastError = result->error()->localizedDescription();
                            if (!*failure) *failure = result->error();
                        }
                    }
                },
                [&semaphore] { semaphore.signal(); });
            semaphore.wait();
            // The lock also covers reading *failure, which the result callback writes under it.
            std::lock_guard lock(*mutex);
            // One progress line per window, such as "[3/40] Steps 2021-01-01 .. 2021-03-31" for
            // the third of forty.
            out << platform::stringWithFormat("[%d/%d] %@ %@ .. %@\n", index, static_cast<int>(windows.size()),
                                              shownName(window.getFieldStateName()),
                                              dayText(window.startDate()), dayText(window.endDate()))
                << std::flush;
            if (*failure) {
                out << platform::stringWithFormat(kWindowFailed, shownName(window.getFieldStateName()),
                                                  dayText(window.startDate()), dayText(window.endDate()),
                                                  (*failure)->localizedDescription())
                    << "\n" << std::flush;
                // The break leaves the later windows unsynced, so their types show fewer windows
                // in the table.
                stopped->store(true);
                break;
            }
        }
        finished->store(true);
        // Wakes the main loop so runUntil checks the finished flag again.
        platform::RunLoop::main().wake();
    });
    platform::RunLoop::main().runUntil([&] { return finished->load(); }, kLongWait * 24);

    // Read back what the store holds for this app, per Health type.
    auto store = HealthKitAPI::sharedInstance()->healthStore();
    // Counts only samples whose source is this app; an unknown identifier counts 0, and the caller
    // blocks on the semaphore until the query answers.
    auto countInStore = [&](const std::string& identifier) -> long {
        auto type = platform::health::ObjectType::forIdentifier(identifier);
        if (!type) return 0;
        long count = 0;
        platform::Semaphore answered;
        store->querySamples(*type, std::nullopt, [&](std::vector<platform::health::HealthObjectRef> samples, platform::ErrorRef) {
            for (const auto& s : samples)
                if (s && s->source() == platform::health::HealthStore::thisApp()) ++count;
            answered.signal();
        });
        answered.wait();
        return count;
    };

    out << "\nField                 Windows  Written  Failed  In Health store\n";
    // Every defined field gets a row, so a type that had no window shows zeros.
    for (int i = 0; i < kFieldCount; ++i) {
        const auto& def = fieldDefinitions()[i];
        const std::string shown = shownName(def.name);
        KindStats s;
        {
            std::lock_guard lock(*mutex);
            if (auto it = stats->find(def.type); it != stats->end()) s = it->second;
        }
        // Built only to map the definition to its Health type identifier.
        FieldState probe(def.name, def.type);
        long inStore = countInStore(probe.getHealthType());
        // The name is padded to 21 characters and the counts are right-aligned under the header,
        // with the type's last error in parentheses when there is one.
        out << platform::stringWithFormat("%-21s %7d  %7d  %6d  %15ld%@\n", shown.c_str(), s.windows, s.written, s.failed,
                                          inStore, s.lastError.empty() ? std::string() : "  (" + s.lastError + ")");
    }
    sim.stop();
    // Windows that failed without an error still give 0; only an error that stopped the run gives
    // 1.
    return stopped->load() ? 1 : 0;
}

} // namespace derazidiro
