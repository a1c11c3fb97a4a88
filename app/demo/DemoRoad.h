#pragma once
// The main road as a person lives it: a local Fitbit Web API with a few years of data, every
// outward service pointed at a local endpoint, then the app launched on the home folder and
// operated through its own screens (launch screen, main screen, the first-run onboarding or
// the home screen's Sync button, the run with its progress, the fields tab, the log tab). It
// prints what each screen shows, then a per-field summary read back from the Health store
// (last sync, objects written by this run, objects in the store, a field that failed or that
// a failed run never reached; fields that share a Health type count its objects once).
// A later run on the same home folder is a later launch: no onboarding, an incremental sync.
// The local Web API goes with the run, so it accepts the token the app kept from an earlier
// one. Settings the run points elsewhere are put back when it returns. The app's storyboards
// are registered beforehand, as the program does for every command.
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace fitbitsim {
class Server;
}

namespace platform::ui {
class Driver;
}

namespace derazidiro {

// The local Web API answers every request under `route` with `status`.
struct DemoFault {
    std::string route;
    int status = 0;
};

// "ROUTE:STATUS", e.g. "/1/user/-/body/log/weight:429"; none when it is not of that form
// (a route starting with "/", a status from 100 to 599).
std::optional<DemoFault> parseDemoFault(const std::string& text);

struct DemoOptions {
    int days = 3 * 365; // days of data the local Web API serves, ending today
    // Send the log to Documents/yourFile.txt, as the app does at start-up.
    bool logToFile = true;
    // Most entries the local Web API serves a list page (0: as many as asked for).
    int pageCap = 0;
    // Seconds the launch waits for its advertisement before the first-run onboarding.
    int setupTimeout = 2;
    std::vector<DemoFault> faults;
    // Called once the local Web API runs, before the launch (tests arm faults here).
    std::function<void(fitbitsim::Server&)> prepareServer;
    // Seconds since 1970 that say what today is for the local Web API; empty: the system
    // clock. Tests that compare runs keep one day for all of them.
    std::function<double()> clock;
};

// Under the summary when Weight, Body Mass Index or Body Fat Percentage has a last sync:
// theirs need not be today's.
inline constexpr const char* kDemoWeighInNote =
    "Weight and Body Mass Index show as last sync the day of the last weigh-in their sync wrote, not the day it ran; "
    "Body Fat Percentage's moves on only with a body-fat log its sync wrote, so it can be older too.";

// Runs on the main thread (it pumps the main run loop). Returns the process exit status:
// 0 when the sync completed, 1 otherwise (the last lines say why).
int runDemo(const DemoOptions& options, std::ostream& out);

// After the onboarding's Log In: waits up to `seconds` for the sign-in to hand the onboarding
// its next page. Empty when it did; else why not, as the person can tell: the browser stayed
// on a page or failed to load one, or the app came back without a token (a refusal, a token it
// could not keep, an answer to no sign-in of its own).
std::string waitForSignIn(platform::ui::Driver& driver, double seconds);

} // namespace derazidiro
