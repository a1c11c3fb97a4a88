#include "app/ApplicationMain.h"

#include "app/delegate/AppDelegate.h"
#include "app/home/lmrHomeViewController.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Driver.h"

#include <ostream>

namespace derazidiro {

namespace {
// Start-up ends with the gate, at most the remote time-out plus a tick or two after launch;
// the bound only guards against a delegate that never shows its main screen.
constexpr double kStartUpBound = 600;

// A sync ends on its own (every request has its time-out); only the person can end a wait for
// them, and that is told apart below, so this bound is never what ends the wait.
constexpr double kSyncEndBound = 1e9;

// The end of a script must not drop the sync its last lines started: the sync runs to its end
// and the screen it ended on is shown. A sync that waits for the person (One-Click Sync's wait
// for the Fitbit app) would wait for ever: one line says so, and the status is 1.
int letStartedSyncEnd(const std::shared_ptr<AppDelegate>& delegate, platform::ui::Driver& driver, std::ostream& out) {
    auto home = lmrHomeViewController::inWindowOf(delegate);
    auto running = [&home] { return home && (home->isRunPending() || home->syncing); };
    if (!running()) return 0;
    // The wait starts before the answer to "fitbit://" is known, and that answer is queued on
    // main with it: a wait still on once a block queued after it has run is a wait for the
    // person, which only their return to the app ends.
    struct Watch {
        bool checking = false;
        bool waitsForPerson = false;
    };
    auto watch = std::make_shared<Watch>();
    std::weak_ptr<AppDelegate> weakDelegate = delegate;
    platform::RunLoop::main().runUntil(
        [&] {
            if (!running() || watch->waitsForPerson) return true;
            if (delegate->waitingToSync() && !watch->checking) {
                watch->checking = true;
                platform::DispatchQueue::main()->async([watch, weakDelegate] {
                    watch->checking = false;
                    auto d = weakDelegate.lock();
                    watch->waitsForPerson = d && d->waitingToSync();
                });
            }
            return false;
        },
        kSyncEndBound);
    if (running()) {
        platform::log("%s", kInputEndedInOneClickWait);
        out << kInputEndedInOneClickWait << "\n";
        out.flush();
        return 1;
    }
    driver.settle();
    out << driver.screenText();
    out.flush();
    return 0;
}

std::shared_ptr<platform::ui::ApplicationDelegate> makeDefault(const DelegateFactory& factory) {
    if (factory) return factory();
    return std::make_shared<AppDelegate>();
}
} // namespace

int ApplicationMain(DelegateFactory makeDelegate, const platform::Dictionary& launchOptions) {
    platform::RunLoop::main(); // this thread is the main thread from here on
    auto& app = platform::ui::Application::shared();
    int status = app.run(makeDefault(makeDelegate), launchOptions);
    app.terminate();
    return status;
}

int runInteractive(std::istream& in, std::ostream& out, DelegateFactory makeDelegate) {
    auto& loop = platform::RunLoop::main();
    auto& app = platform::ui::Application::shared();
    auto delegate = makeDefault(makeDelegate);
    app.launch(delegate);
    platform::ui::Driver driver;
    driver.settle();
    out << driver.screenText();
    out.flush();
    if (auto appDelegate = std::dynamic_pointer_cast<AppDelegate>(delegate)) {
        loop.runUntil([&] { return appDelegate->gateTickCount() > 0 && !appDelegate->timer(); }, kStartUpBound);
        driver.settle();
        out << driver.screenText();
        out.flush();
    }
    platform::ui::CommandServer server(in, out, [&loop] { loop.stop(); });
    server.start();
    loop.run();
    const int status = letStartedSyncEnd(std::dynamic_pointer_cast<AppDelegate>(delegate), driver, out);
    app.terminate();
    return status;
}

const char* interactiveHelp() {
    return "usage:\n"
           "  derazidiro [--home DIR]                  the app, operated by commands on standard input\n"
           "  derazidiro demo [--days N] [--home DIR] [--fault ROUTE:STATUS]...\n"
           "                                           the app operated through its screens against a\n"
           "                                           local Fitbit Web API (N days of data, default\n"
           "                                           1095); a later run on the same home folder is a\n"
           "                                           later launch with an incremental sync; --fault\n"
           "                                           makes the Web API answer a route with a status,\n"
           "                                           e.g. --fault /1/user/-/body/log/weight:429\n"
           "  derazidiro fetch [--home DIR]            one background fetch (for a timer or cron) on a home\n"
           "                                           the app has used; prints \"new data\", \"no data\"\n"
           "                                           or \"failed\" (status 1), then why after a colon\n"
           "                                           (a Health store that cannot be used fails the\n"
           "                                           run; data that could not be used is named)\n"
           "  derazidiro --help                        this text\n"
           "\n"
           "The app prints its launch screen, then its main screen once start-up is done; then it\n"
           "reads one command a line and answers with the screen's text (or \"error: ...\").\n"
           "It ends at the end of its input (status 0); a sync that runs then is let end first, and\n"
           "the screen it ended on is shown. A sync still waiting for the Fitbit app (One-Click Sync)\n"
           "cannot start without more input: one \"error:\" line says so, and the status is 1.\n"
           "A name in double quotes is taken as is, blanks included (tap \"  Yes \"); any blank\n"
           "matches any kind of space on screen. A home folder that cannot be used, an unknown\n"
           "command or option, or --home without a folder ends the program at start with one line\n"
           "and status 2.\n"
           "\n"
           "commands:\n"
           "  screen                   show the screen again\n"
           "  tap TEXT                 tap the button, row or item showing TEXT\n"
           "  switch TEXT on|off       set a switch\n"
           "  type FIELD = TEXT        type into a text field\n"
           "  choose PICKER = OPTION   pick an option; a date picker takes a day, yyyy-MM-dd\n"
           "                           (or yyyy-MM-dd HH:mm where it shows a time), in the\n"
           "                           device's time zone: choose Sync Date = 2025-01-15\n"
           "  pinch NAME SCALE         pinch a view (SCALE above 0; above 1 zooms in); shows the\n"
           "                           screen while the fingers are down\n"
           "  pick NAME                choose the picture NAME (PNG or JPEG) from Pictures/ in the\n"
           "                           photo picker\n"
           "  alert ACTION             answer the alert on screen\n"
           "  tab TITLE                select a tab (Home, Fields, Settings, Log) or its index\n"
           "  back                     go back one screen\n"
           "  close sheet              swipe the top sheet away\n"
           "  close browser            tap Done in the in-app browser\n"
           "  background | foreground  send the app to the background or bring it back; with\n"
           "                           One-Click Sync on and the Fitbit app installed, Sync waits\n"
           "                           with \"In progress.  Please wait...\" until the app comes\n"
           "                           back: background, then foreground, start the sync\n"
           "  url URL                  open a URL into the app (the sign-in redirect: closing the\n"
           "                           sign-in browser first cancels the sign-in)\n"
           "  fetch                    a background fetch\n"
           "  location LAT LON         a significant location change (degrees)\n"
           "  location-auth STATUS     the location permission: always, whenInUse, denied, restricted,\n"
           "                           notDetermined\n"
           "  app SCHEME installed|missing\n"
           "                           whether another app answering SCHEME:// is installed\n"
           "  wait TEXT [SECONDS]      wait until the screen shows TEXT (default 10 s)\n";
}

} // namespace derazidiro
