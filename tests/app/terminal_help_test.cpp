// What `derazidiro --help` tells a person at a terminal beyond the list of commands.
#include "app/ApplicationMain.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace derazidiro {
namespace {

TEST(InteractiveHelpText, TellsHowToSetADateAndEndTheOneClickWait) {
    const std::string help = interactiveHelp();
    for (const char* told : {"choose Sync Date = 2025-01-15", "yyyy-MM-dd HH:mm", "time zone",
                             "In progress.  Please wait...", "background, then foreground", "tap \"  Yes \""})
        EXPECT_NE(help.find(told), std::string::npos) << told << "\n" << help;
}

TEST(InteractiveHelpText, TellsWhatTheEndOfInputDoesToASync) {
    const std::string help = interactiveHelp();
    for (const char* told : {"a sync that runs then is let end first", "waiting for the Fitbit app",
                             "or for the survey or sync start date", "one \"error:\" line says so, and the status is 1",
                             "--home without a folder"})
        EXPECT_NE(help.find(told), std::string::npos) << told << "\n" << help;
}

// A terminal of 80 columns shows every line whole.
TEST(InteractiveHelpText, FitsEightyColumns) {
    std::istringstream lines(interactiveHelp());
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

} // namespace
} // namespace derazidiro
