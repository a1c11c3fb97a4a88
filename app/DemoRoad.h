#pragma once
// The main road end to end, without screens: a local Fitbit Web API with a few years of
// data, sign-in through its authorisation page, every field switched on, the allowed
// requests cut into windows and run one at a time through the sync engine, then a
// per-field summary read back from the Health store.
// As the home screen's loop does, the demo stops at the first window that fails with an error:
// a later window of the field would move its last sync date past the failed days.
#include <functional>
#include <iosfwd>

namespace fitbitsim {
class Server;
}

namespace derazidiro {

struct DemoOptions {
    int days = 3 * 365; // days of data the local Web API serves, ending today
    // Send the log to Documents/yourFile.txt, as the app does at start-up.
    bool logToFile = true;
    // Most entries the local Web API serves a list page (0: as many as asked for).
    int pageCap = 0;
    // Called once the local Web API runs, before sign-in (tests arm faults here).
    std::function<void(fitbitsim::Server&)> prepareServer;
};

// Runs on the main thread (it pumps the main run loop). Returns the process exit status:
// 0 when every window synced, 1 otherwise (sign-in, profile or a window failed).
int runDemo(const DemoOptions& options, std::ostream& out);

} // namespace derazidiro
