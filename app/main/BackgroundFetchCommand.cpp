#include "app/main/BackgroundFetchCommand.h"

#include "app/delegate/AppDelegate.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"

#include <optional>
#include <ostream>

namespace derazidiro {

int runBackgroundFetch(std::ostream& out, DelegateFactory makeDelegate) {
    platform::RunLoop::main();
    auto delegate = makeDelegate ? makeDelegate() : std::make_shared<AppDelegate>();
    auto& app = platform::ui::Application::shared();
    app.launchInBackground(delegate);
    auto result = std::make_shared<std::optional<platform::ui::BackgroundFetchResult>>();
    app.deliverBackgroundFetch([result](platform::ui::BackgroundFetchResult r) {
        // The handler may be called on another thread: the answer is read on main.
        platform::DispatchQueue::main()->async([result, r] { *result = r; });
    });
    double timeout = static_cast<double>(platform::Config::getInteger(kFetchTimeoutSetting, kDefaultFetchTimeout));
    bool answered = platform::RunLoop::main().runUntil([&] { return result->has_value(); }, timeout > 0 ? timeout : kDefaultFetchTimeout);
    app.terminate();
    if (!answered) {
        out << kFetchFailedText << ": no answer within " << timeout << " s" << std::endl;
        return 1;
    }
    // A timer's mail or journal holds this one line: it says why, or nobody can tell a home
    // with Auto Sync off from one with nothing new.
    std::string why;
    if (auto appDelegate = std::dynamic_pointer_cast<AppDelegate>(delegate)) why = appDelegate->backgroundOutcomeReason();
    out << fetchOutcomeLine(**result, why) << std::endl;
    return **result == platform::ui::BackgroundFetchResult::failed ? 1 : 0;
}

} // namespace derazidiro
