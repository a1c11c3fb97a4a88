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

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {
// A command line the program cannot take ends it at once with one line on standard error that
// names what was wrong, and status 2: nothing ran, and no home folder was made or touched.
int refuse(const std::string& who, const std::string& what) {
    std::cerr << who << ": " << what << " (derazidiro --help shows the usage)\n";
    return 2;
}

std::string unexpected(const std::string& argument) {
    return (argument.rfind('-', 0) == 0 ? "unknown option " : "unexpected argument ") + platform::quotedInput(argument);
}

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
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (auto why = platform::Home::configureFromArguments(arguments)) return refuse("derazidiro", *why);
    // Every command launches the app: its storyboards are there before any delegate runs.
    derazidiro::registerStoryboards();
    const std::string command = arguments.empty() ? std::string() : arguments.front();
    const bool help = command == "help" || std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) {
                          return a == "--help" || a == "-h";
                      });
    if (help) {
        std::cout << derazidiro::interactiveHelp();
        return 0;
    }
    if (command == "demo") {
        derazidiro::DemoOptions options;
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            const std::string& option = arguments[i];
            if (option != "--days" && option != "--fault") return refuse("derazidiro demo", unexpected(option));
            const std::string value = i + 1 < arguments.size() ? arguments[++i] : std::string();
            if (option == "--days") {
                char* end = nullptr;
                long days = std::strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || days < 1 || days > 20 * 366)
                    return refuse("derazidiro demo", "--days wants a number of days from 1 to 7320");
                options.days = static_cast<int>(days);
            } else {
                auto fault = derazidiro::parseDemoFault(value);
                if (!fault) return refuse("derazidiro demo", "--fault wants ROUTE:STATUS, e.g. /1/user/-/body/log/weight:429");
                options.faults.push_back(*fault);
            }
        }
        if (!homeUsable("derazidiro demo", true)) return 2;
        startLogAndSweep();
        return derazidiro::runDemo(options, std::cout);
    }
    if (command == "fetch") {
        if (arguments.size() > 1) return refuse("derazidiro fetch", unexpected(arguments[1]));
        if (!homeUsable("derazidiro fetch", false)) return 2;
        startLogAndSweep();
        return derazidiro::runBackgroundFetch(std::cout);
    }
    // An empty word (a variable that was not set, quoted) is a mistake, not the app itself.
    if (!arguments.empty() && command.empty()) return refuse("derazidiro", "an empty argument (\"\") is no command");
    if (command.empty()) {
        if (!homeUsable("derazidiro", true)) return 2;
        startLogAndSweep();
        return derazidiro::runInteractive(std::cin, std::cout);
    }
    if (command.front() == '-') return refuse("derazidiro", unexpected(command));
    return refuse("derazidiro", "unknown command " + platform::quotedInput(command));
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
