// A full sync of every field against the local Web API, beside its floor: the same URLs
// fetched one after another by the HTTP client alone, plus the same samples saved into an
// empty store in one transaction. Two measurements, each in a process of its own:
//   engine  the sync engine driven window after window (ratio target at most 2.0; also the
//           older floor, the samples saved one transaction each, unless --no-old-floor)
//   app     the app launched on its embedded default (time to its main screen), then "Sync"
//           tapped on the home screen up to "Sync Completed" (ratio target at most 1.3)
//   sync_bench [--days N] [--no-old-floor] [--only engine|app]    (default five years)
// The Web API runs in a child process of its own, so the peak memory printed is the app's.
#include "bench/Phases.h"

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace derazidiro::bench;

namespace {

// Runs one measurement in a child process (this one has no threads yet); its exit status.
int inChild(int (*phase)(const Options&), const Options& options) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        const int status = phase(options);
        std::fflush(nullptr);
        // Threads of the app may still run: no static destructors under their feet.
        std::_Exit(status);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 1;
    return WEXITSTATUS(status);
}

} // namespace

int main(int argc, char** argv) {
    // Work hops between many short-lived pool threads; one malloc arena per thread would keep
    // each thread's freed memory and roughly add a third to the resident size.
    mallopt(M_ARENA_MAX, 2);
    Options options;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--days") == 0 && i + 1 < argc) options.days = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--no-old-floor") == 0) options.insertEach = false;
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
        else {
            std::fprintf(stderr, "usage: sync_bench [--days N] [--no-old-floor] [--only engine|app]\n");
            return 2;
        }
    }
    int status = 0;
    if (only.empty() || only == "engine") status |= inChild(runEnginePhase, options);
    if (only.empty() || only == "app") status |= inChild(runHomePhase, options);
    return status;
}
