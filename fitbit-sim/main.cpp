// fitbit-sim: serves the simulated Fitbit Web API on loopback until interrupted.
#include "fitbit-sim/FitbitSim.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

void usage() {
    std::cerr << "usage: fitbit-sim [--port N] [--days D] [--seed S] [--last-day yyyy-MM-dd]\n"
                 "                  [--token T] [--no-rate-limit] [--deny] [--page-cap N]\n"
                 "                  [--body-log-days-only]\n";
}

// Succeeds only when the whole text is a base-10 number inside lo..hi inclusive; out is left
// unchanged on failure. "80x" stops strtol at 'x' and is refused.
bool readInt(const char* text, long lo, long hi, long& out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!end || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    fitbitsim::Options options;
    options.port = 8088;
    bool deny = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // The next argument is consumed even when it does not parse. A missing or bad value makes
        // the flag fall through to usage() and exit code 2.
        auto value = [&](long lo, long hi, long& out) {
            return i + 1 < argc && readInt(argv[++i], lo, hi, out);
        };
        long n = 0;
        // Port 0 is accepted by the range check, and the seed range is the full uint32 range
        // before the narrowing cast.
        if (arg == "--port" && value(0, 65535, n)) options.port = static_cast<int>(n);
        else if (arg == "--days" && value(1, 36500, n)) options.days = static_cast<int>(n);
        else if (arg == "--seed" && value(0, 4294967295L, n)) options.seed = static_cast<std::uint32_t>(n);
        else if (arg == "--last-day" && i + 1 < argc) options.lastDay = argv[++i];
        else if (arg == "--token" && i + 1 < argc) options.accessToken = argv[++i];
        else if (arg == "--page-cap" && value(1, 100, n)) options.pageCap = static_cast<int>(n);
        else if (arg == "--no-rate-limit") options.rateLimit = false;
        else if (arg == "--deny") deny = true;
        else if (arg == "--body-log-days-only") options.bodyLogDaysOnly = true;
        else {
            // Any unknown flag, or a known flag without a valid value, ends the program with
            // status 2 before anything is started.
            usage();
            return 2;
        }
    }
    // An omitted or empty --token falls back to this default.
    if (options.accessToken.empty()) options.accessToken = "sim-token";

    // Block the stop signals before any thread starts, so only sigwait below sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Threads inherit the mask of the thread that creates them, so threads the server starts after
    // this leave SIGINT and SIGTERM to sigwait.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    fitbitsim::Server server(options);
    server.setDenyAuthorization(deny);
    // A failed start, for example a port already in use, exits with status 1.
    if (!server.start()) {
        std::cerr << "fitbit-sim: cannot listen on " << options.host << ":" << options.port << "\n";
        return 1;
    }
    std::cout << "fitbit-sim listening on " << server.baseUrl() << "\n"
              << "data from " << server.firstDay() << " to " << server.lastDay() << "\n"
              << "token: " << options.accessToken << "\n"
              << "try: curl -H 'Authorization: Bearer " << options.accessToken << "' " << server.baseUrl()
              << "/1/user/-/profile.json" << std::endl;

    int received = 0;
    // Blocks until SIGINT or SIGTERM arrives, then stops the server and exits with status 0.
    sigwait(&signals, &received);
    server.stop();
    return 0;
}
