// derazidiro: the program.
//   derazidiro [--home DIR]                   the app, operated by driver commands on stdin
//   derazidiro demo [--days N] [--home DIR]   the main road against a local Fitbit Web API
#include "app/ApplicationMain.h"
#include "app/DemoRoad.h"
#include "platform/foundation/Environment.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    // Work hops between many short-lived pool threads; one malloc arena per thread would keep
    // each thread's freed memory and roughly add a third to the resident size.
    mallopt(M_ARENA_MAX, 2);
    platform::Home::configureFromArguments(argc, argv);
    std::string command;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--home") == 0) {
            ++i;
            continue;
        }
        command = argv[i];
        break;
    }
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << derazidiro::interactiveHelp();
        return 0;
    }
    if (command == "demo") {
        derazidiro::DemoOptions options;
        for (int i = 2; i + 1 < argc; ++i) {
            if (std::strcmp(argv[i], "--days") == 0) {
                long days = std::strtol(argv[i + 1], nullptr, 10);
                if (days < 1 || days > 20 * 366) {
                    std::cerr << "--days wants a number of days from 1 to 7320\n";
                    return 2;
                }
                options.days = static_cast<int>(days);
            }
        }
        return derazidiro::runDemo(options, std::cout);
    }
    if (command.empty()) return derazidiro::runInteractive(std::cin, std::cout);
    std::cerr << derazidiro::interactiveHelp();
    return 2;
}
