// What `derazidiro --help` tells a person at a terminal beyond the list of commands.
#include "app/ApplicationMain.h"

#include <gtest/gtest.h>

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
                             "one \"error:\" line says so, and the status is 1", "--home without a folder"})
        EXPECT_NE(help.find(told), std::string::npos) << told << "\n" << help;
}

} // namespace
} // namespace derazidiro
