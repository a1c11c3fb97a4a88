// derazidiro: the program.
//   derazidiro [--home DIR]                   the app, operated by driver commands on stdin
//   derazidiro demo [--days N] [--home DIR] [--fault ROUTE:STATUS]...
//                                             the app operated through its screens against a
//                                             local Fitbit Web API (a later run on the same home
//                                             folder is a later launch: an incremental sync)
//   derazidiro fetch [--home DIR]             one background fetch, as the system wakes the app for it
#include "app/ApplicationMain.h"
#include "app/main/BackgroundFetchCommand.h"
#include "app/delegate/AppDelegate.h"
#include "app/main/Storyboards.h"
#include "app/demo/DemoRoad.h"
#include "app/main/KnownSettings.h"
#include "platform/foundation/AtomicLeftovers.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessEnd.h"
#include "platform/net/HttpClient.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {
// "--home=DIR", the one-word form of "--home DIR"; the home folder itself is read earlier.
bool isHomeEquals(const char* arg) { return std::strncmp(arg, "--home=", 7) == 0; }

constexpr const char* kFetchUsage = "usage: derazidiro fetch [--home DIR]";

// The home folder must take the app's files before anything starts: a command that went on
// without one would look as if it worked and keep nothing. Only the app and the demo make a
// missing one; a timer's fetch on a folder that is not there has nothing to sync.
bool homeUsable(const std::string& who, bool create) {
    auto why = platform::Home::unusableReason(create);
    if (!why) return true;
    std::cerr << who << ": the home folder " << platform::Home::path() << " cannot be used: " << *why;
    if (!create && *why == platform::Home::kMissingReason) std::cerr << " (the app makes it when it first starts)";
    std::cerr << "\n";
    return false;
}

// The settings file is checked once, before the log takes standard error over: the person
// sees each warning, and the log keeps it. Whatever the app and its stand-ins log from the
// first line on goes to the log file, never to the terminal or a timer's mail. Then what a
// killed write left of any of the app's files goes, before anything opens them.
void startLogAndSweep() {
    const auto warnings = derazidiro::settingsWarnings();
    for (const auto& line : warnings) std::cerr << line << "\n";
    std::cerr.flush();
    platform::Home::documents();
    platform::Log::redirectStandardErrorToFile(derazidiro::AppDelegate::logFilePath());
    for (const auto& line : warnings) platform::log("%@", line);
    platform::removeStaleTemporaryFiles();
}

int runCommand(int argc, char** argv) {
    platform::Home::configureFromArguments(argc, argv);
    // Every command launches the app: its storyboards are there before any delegate runs.
    derazidiro::registerStoryboards();
    std::string command;
    int commandIndex = argc;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--home") == 0) {
            ++i;
            continue;
        }
        if (isHomeEquals(argv[i])) continue;
        command = argv[i];
        commandIndex = i;
        break;
    }
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << derazidiro::interactiveHelp();
        return 0;
    }
    if (command == "demo") {
        derazidiro::DemoOptions options;
        if (!homeUsable("derazidiro demo", true)) return 2;
        for (int i = commandIndex + 1; i < argc; ++i) {
            const std::string option = argv[i];
            if (option == "--home") {
                ++i;
                continue;
            }
            if (isHomeEquals(argv[i])) continue;
            if (i + 1 >= argc || (option != "--days" && option != "--fault")) {
                std::cerr << "demo: unknown or incomplete option " << option << "\n" << derazidiro::interactiveHelp();
                return 2;
            }
            const std::string value = argv[++i];
            if (option == "--days") {
                char* end = nullptr;
                long days = std::strtol(value.c_str(), &end, 10);
                if (*end != '\0' || days < 1 || days > 20 * 366) {
                    std::cerr << "--days wants a number of days from 1 to 7320\n";
                    return 2;
                }
                options.days = static_cast<int>(days);
            } else {
                auto fault = derazidiro::parseDemoFault(value);
                if (!fault) {
                    std::cerr << "--fault wants ROUTE:STATUS, e.g. /1/user/-/body/log/weight:429\n";
                    return 2;
                }
                options.faults.push_back(*fault);
            }
        }
        startLogAndSweep();
        return derazidiro::runDemo(options, std::cout);
    }
    if (command == "fetch") {
        for (int i = commandIndex + 1; i < argc; ++i) {
            const std::string option = argv[i];
            if (option == "--home" && i + 1 < argc) {
                ++i;
                continue;
            }
            if (isHomeEquals(argv[i]) && option.size() > 7) continue;
            std::cerr << "derazidiro fetch: unknown or incomplete option " << platform::quotedInput(option) << "\n"
                      << kFetchUsage << "\n";
            return 2;
        }
        if (!homeUsable("derazidiro fetch", false)) return 2;
        startLogAndSweep();
        return derazidiro::runBackgroundFetch(std::cout);
    }
    if (command.empty()) {
        if (!homeUsable("derazidiro", true)) return 2;
        startLogAndSweep();
        return derazidiro::runInteractive(std::cin, std::cout);
    }
    std::cerr << derazidiro::interactiveHelp();
    return 2;
}
} // namespace

int main(int argc, char** argv) {
    // Work hops between many short-lived pool threads; one malloc arena per thread would keep
    // each thread's freed memory and roughly add a third to the resident size.
    mallopt(M_ARENA_MAX, 2);
    // Before any queue can send: the library's set-up must not race another thread or the exit.
    platform::net::HttpClient::initializeLibrary();
    // Requests the command no longer waits for may still be starting: no exit-time clean-up.
    platform::endProcess(runCommand(argc, argv));
}
