#include "app/ApplicationMain.h"

#include "app/delegate/AppDelegate.h"
#include "app/home/lmrHomeViewController.h"
#include "app/delegate/FetchOutcome.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Format.h"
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
    // The pages Sync shows first (the survey, the sync start date) hold its run until the
    // person answers them, which no more input can do.
    if (const auto waitFor = delegate ? delegate->syncWaitsForPages() : std::nullopt) {
        const std::string line = platform::stringWithFormat(kInputEndedBeforeSyncPagesFormat, *waitFor);
        platform::log("%s", line.c_str());
        out << line << "\n";
        out.flush();
        return 1;
    }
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
    // A fetch typed at the terminal is told as the timer's command tells it.
    std::weak_ptr<AppDelegate> weakDelegate = std::dynamic_pointer_cast<AppDelegate>(delegate);
    driver.setFetchOutcomeWording([weakDelegate](platform::ui::BackgroundFetchResult result) {
        auto d = weakDelegate.lock();
        return fetchOutcomeLine(result, d ? d->backgroundOutcomeReason() : std::string());
    });
    driver.settle();
    out << driver.screenText();
    out.flush();
    if (auto appDelegate = std::dynamic_pointer_cast<AppDelegate>(delegate)) {
        loop.runUntil([&] { return appDelegate->gateTickCount() > 0 && !appDelegate->timer(); }, kStartUpBound);
        driver.settle();
        out << driver.screenText();
        out.flush();
    }
    platform::ui::CommandServer server(in, out, [&loop] { loop.stop(); }, driver);
    server.start();
    loop.run();
    const int status = letStartedSyncEnd(std::dynamic_pointer_cast<AppDelegate>(delegate), driver, out);
    app.terminate();
    return status;
}

std::string interactiveHelp() {
    return std::string("usage:\n"
                       "  derazidiro [--home DIR]      the app, operated by commands on standard input\n"
                       "  derazidiro demo [--days N] [--home DIR] [--fault ROUTE:STATUS]...\n"
                       "                               the app operated through its screens against a\n"
                       "                               local Fitbit Web API (N days of data, default\n"
                       "                               1095); a later run on the same home folder is a\n"
                       "                               later launch with an incremental sync; --fault\n"
                       "                               makes the Web API answer a route with a status,\n"
                       "                               e.g. --fault /1/user/-/body/log/weight:429\n"
                       "  derazidiro fetch [--home DIR]\n"
                       "                               one background fetch (for a timer or cron) on a\n"
                       "                               home the app has used; prints \"new data\", \"no\n"
                       "                               data\" or \"failed\" (status 1), then why after a\n"
                       "                               colon (a Health store that cannot be used fails\n"
                       "                               the run; data that could not be used is named)\n"
                       "  derazidiro --help            this text\n"
                       "\n"
                       "The app prints its launch screen, then its main screen once start-up is done;\n"
                       "then it reads one command a line and answers with the screen's text (or\n"
                       "\"error: ...\") once what the command set going is back (at most two\n"
                       "seconds). It ends at the end of its input (status 0):\n"
                       "a sync that runs then is let end first, and the screen it ended on is shown.\n"
                       "With One-Click Sync on and the Fitbit app installed, Sync waits with\n"
                       "\"In progress.  Please wait...\" until the app comes back:\n"
                       "background, then foreground, start the sync.\n"
                       "A sync still waiting for the Fitbit app, or for the survey or sync start date\n"
                       "it shows first, cannot start without more input:\n"
                       "one \"error:\" line says so, and the status is 1. A name in double quotes is\n"
                       "taken as is, blanks included (tap \"  Yes \"; \\\" for a quote inside, as the\n"
                       "screen writes it); any blank matches any kind of space on screen. A date\n"
                       "picker takes a day in the device's time zone:\n"
                       "choose Sync Date = 2025-01-15. A home folder that cannot be used, an unknown\n"
                       "command or option, an empty argument, or --home without a folder ends the\n"
                       "program at start with one line and status 2.\n"
                       "\n") +
           platform::ui::Driver::commandHelp();
}

} // namespace derazidiro
