#pragma once
// The main road end to end, without screens: a local Fitbit Web API with a few years of
// data, sign-in through its authorisation page, every field switched on, the allowed
// requests cut into windows and run one at a time through the sync engine, then a
// per-field summary read back from the Health store.
#include <iosfwd>

namespace derazidiro {

struct DemoOptions {
    int days = 3 * 365; // days of data the local Web API serves, ending today
    // Send the log to Documents/yourFile.txt, as the app does at start-up.
    bool logToFile = true;
};

// Runs on the main thread (it pumps the main run loop). Returns the process exit status.
int runDemo(const DemoOptions& options, std::ostream& out);

} // namespace derazidiro
