#pragma once
// The benchmark's measurements; each runs in a process of its own and prints its figures.
namespace derazidiro::bench {

struct Options {
    int days = 5 * 365;
    bool insertEach = true; // also the floor of one transaction per sample (slow)
};

// The engine driven window after window, as the home screen's loop would, without screens.
int runEnginePhase(const Options& options);
// The app launched in-process on its embedded default: the time to its main screen, then a
// person's "Sync" on the home screen up to "Sync Completed".
int runHomePhase(const Options& options);

} // namespace derazidiro::bench
