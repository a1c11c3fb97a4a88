// The program without a command: the launch screen, then the main screen, then one answer per
// command line, ending at the end of the input.
#include "StartupFixture.h"

#include "app/ApplicationMain.h"

#include <set>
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

// The commands the help lists under "commands:", by their leading words: "tap TEXT" gives
// "tap", "background | foreground" gives both, "close sheet" stays whole.
std::set<std::string> commandsListedIn(const std::string& help) {
    std::set<std::string> names;
    std::istringstream lines(help);
    std::string line;
    bool inCommands = false;
    while (std::getline(lines, line)) {
        if (line == "commands:") {
            inCommands = true;
            continue;
        }
        // A command's line starts two blanks in; its description's continuations further.
        if (!inCommands || line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
        std::string usage = line.substr(2, line.find("  ", 2) - 2);
        std::istringstream alternatives(usage);
        std::string name, word;
        while (alternatives >> word) {
            const bool placeholder = word == "|" || word.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ[|") != std::string::npos;
            if (!placeholder) {
                name += (name.empty() ? "" : " ") + word;
                continue;
            }
            if (!name.empty()) names.insert(name);
            name.clear();
            // After a placeholder only "| other" starts a new command.
            if (word != "|") {
                while (alternatives >> word && word != "|") {
                }
            }
        }
        if (!name.empty()) names.insert(name);
    }
    return names;
}

class InteractiveHelp : public StartupTest {};

TEST_F(InteractiveHelp, ListsTheCommands) {
    const auto listed = commandsListedIn(interactiveHelp());
    ASSERT_FALSE(listed.empty()) << interactiveHelp();
    const std::set<std::string> taken(platform::ui::Driver::commands().begin(), platform::ui::Driver::commands().end());
    EXPECT_EQ(listed, taken) << "the help and the interpreter name the same commands";

    // Each of them is one the interpreter takes: bare, or with an argument, its answer is
    // anything but the answer to a command it does not know.
    launch();
    platform::ui::Driver driver;
    const std::string probe = "no-such-command";
    const std::string unknownAnswer = driver.execute(probe);
    auto unknown = [&](const std::string& line) {
        std::string expected = unknownAnswer;
        if (auto at = expected.find(probe); at != std::string::npos) expected.replace(at, probe.size(), line);
        return driver.execute(line) == expected;
    };
    std::set<std::string> every = listed;
    every.insert(taken.begin(), taken.end());
    for (const auto& name : every)
        EXPECT_FALSE(unknown(name) && unknown(name + " x 0")) << name << ": the interpreter does not take it";
}

} // namespace
} // namespace derazidiro::testing
