#pragma once
// The application host. ApplicationMain() builds the one application delegate, launches it
// (the delegate finishes launching, then the app becomes active), runs the main loop until
// the application stops, then terminates it. runInteractive() is the program without a
// command: the app, with a person (or a script) operating it through driver commands on `in`
// and the screens' text on `out`. Both run on the thread that calls them, which becomes the
// main thread. The app's storyboards ("LaunchScreen", "Main") are registered beforehand (the
// program does it first thing): the delegate instantiates them, it does not make them.
#include "platform/ui/Application.h"

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

namespace derazidiro {

using DelegateFactory = std::function<std::shared_ptr<platform::ui::ApplicationDelegate>()>;

// Runs until platform::ui::Application::shared().stop(); returns the exit status.
int ApplicationMain(DelegateFactory makeDelegate, const platform::Dictionary& launchOptions = {});

// Launches the app, prints the launch screen, waits for start-up to show the main screen and
// prints it, then answers each command line of `in` with the screen's text (or "error: ...").
// At the end of `in` a manual sync that runs is let end and the screen it ended on printed;
// then the app terminates and the function returns 0. A sync still waiting for the Fitbit app
// (One-Click Sync), or for the survey or sync start date it showed first, cannot start without
// more input: one "error:" line says so, and it returns 1.
int runInteractive(std::istream& in, std::ostream& out, DelegateFactory makeDelegate = {});
inline constexpr const char* kInputEndedInOneClickWait =
    "error: the input ended while Sync waited for the Fitbit app (type background, then foreground, to start "
    "it): the sync did not run";
// %@: what the pages wait for ("the survey's answer", "a sync start date", or both).
inline constexpr const char* kInputEndedBeforeSyncPagesFormat =
    "error: the input ended while Sync waited for %@: the sync did not run";

// The program's usage for --help, with the commands runInteractive() understands.
std::string interactiveHelp();

} // namespace derazidiro
