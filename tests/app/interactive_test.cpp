// The program without a command: the launch screen, then the main screen, then one answer per
// command line, ending at the end of the input.
#include "StartupFixture.h"

#include "app/ApplicationMain.h"

#include <sstream>

namespace derazidiro::testing {
namespace {

TEST_F(StartupTest, TheInteractiveProgramShowsStartUpThenAnswersEachCommand) {
    platform::Clock::useSystem(); // a person waits the gate's real second
    serveRemote("{}");
    std::istringstream in("tab Settings\nfly away\nurl ririzuzururaridez://fitbit/authorize#access_token=x\n");
    std::ostringstream out;
    int status = runInteractive(in, out, [this] {
        services = makeServices();
        delegate = std::make_shared<AppDelegate>(services);
        delegate->redirectsLogToFile = false;
        return delegate;
    });
    EXPECT_EQ(status, 0);
    const std::string text = out.str();
    auto launchAt = text.find("screen \"LaunchScreen\"");
    auto homeAt = text.find("screen \"lmrHomeViewController\"");
    auto settingsAt = text.find("screen \"lmrSettingsTableViewController\"");
    auto errorAt = text.find("error: unknown command \"fly away\"");
    ASSERT_NE(launchAt, std::string::npos) << text;
    ASSERT_NE(homeAt, std::string::npos) << text;
    ASSERT_NE(settingsAt, std::string::npos) << text;
    ASSERT_NE(errorAt, std::string::npos) << text;
    EXPECT_LT(launchAt, homeAt);
    EXPECT_LT(homeAt, settingsAt);
    EXPECT_LT(settingsAt, errorAt);
    EXPECT_NE(text.find("tab \"Log\""), std::string::npos);
    EXPECT_TRUE(logged("-[AppDelegate application:openURL:options:]"));
    EXPECT_TRUE(logged("-[AppDelegate applicationWillTerminate:]"));
}

TEST(InteractiveHelp, ListsTheCommands) {
    std::string help = interactiveHelp();
    for (const char* command : {"screen", "tap TEXT", "switch TEXT on|off", "type FIELD = TEXT", "alert ACTION",
                                "tab TITLE", "back", "close sheet", "close browser", "background", "url URL", "fetch",
                                "location LAT LON", "wait TEXT", "--home DIR", "demo", "pinch NAME SCALE", "pick NAME",
                                "app SCHEME installed|missing", "restricted", "--fault ROUTE:STATUS"})
        EXPECT_NE(help.find(command), std::string::npos) << command;
}

} // namespace
} // namespace derazidiro::testing
