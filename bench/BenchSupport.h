#pragma once
// What the benchmarks share: the local Web API in a child process of its own (so a peak
// resident size is the app's alone), the store's content as a digest, and the floor the
// sync is measured against (the same requests by the HTTP client alone, the same samples
// saved in one transaction).
#include "platform/health/HealthStore.h"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace derazidiro::bench {

inline constexpr const char* kToken = "bench-token";

inline double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The Web API with `days` of data, its hourly limit off, in a child process spoken to over
// two pipes. start() must run while the process has one thread.
struct Simulator {
    pid_t pid = -1;
    int to = -1, from = -1;
    std::string baseUrl;

    bool start(int days);
    void clearRequests();
    // Path and query of each request, in the order they came.
    std::vector<std::pair<std::string, std::string>> requests();
    void stop();
};

// A phase's surroundings: the local Web API, a temporary home folder, the app pointed at the
// Web API and signed in with kToken. start() must run while the process has one thread; the
// Web API stops and the folder goes with the object.
struct BenchHome {
    Simulator sim;
    std::string home;

    // False, said on standard error, when the Web API could not start.
    bool start(int days);
    ~BenchHome();
};

// Every sample of every type the sync writes, from the store.
std::vector<platform::health::HealthObjectRef> everySample(platform::health::HealthStore& store);

// What the samples say, without their identities or saving times: two syncs of the same
// data give the same digest, whatever order they wrote in.
std::string contentDigest(const std::vector<platform::health::HealthObjectRef>& samples);

struct Floor {
    double fetch = 0;      // the requests one after another, by the client alone
    double insert = 0;     // the samples into an empty store, in one transaction
    double insertEach = 0; // the samples one transaction each (when asked for)
    double total() const { return fetch + insert; }
};

// Measures the floor of a sync that made `requests` and left `samples` in the store; the
// stores it fills live in `folder`. Main thread (pumps the main run loop).
Floor measureFloor(const Simulator& sim, const std::vector<std::pair<std::string, std::string>>& requests,
                   const std::vector<platform::health::HealthObjectRef>& samples, const std::string& folder,
                   bool insertEach);

// The process's peak resident size so far, in MiB.
double peakMiB();

} // namespace derazidiro::bench
