// What `derazidiro --help` tells a person at a terminal beyond the list of commands, and how
// wide the helps are.
#include "app/ApplicationMain.h"
#include "platform/ui/Driver.h"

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

// A terminal of 80 columns shows every line of either help whole: the program's --help, and
// the list `help` answers in the app (the driver's list, as its own suite holds).
TEST(InteractiveHelpText, EitherHelpFitsEightyColumns) {
    struct Case {
        const char* asked;
        std::string text;
    };
    const Case cases[] = {
        {"derazidiro --help", interactiveHelp()},
        {"help", platform::ui::Driver::commandHelp()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_FALSE(c.text.empty());
        std::istringstream lines(c.text);
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    }
}

} // namespace
} // namespace derazidiro
