/*
 * Stores the tracking status in the defaults store as its name; an absent or unknown stored string
 * reads as notDetermined, and setting notDetermined removes the key. requestAuthorization shows an
 * alert with two actions whose handlers store the chosen status and then report it. Every
 * completion goes through report, which posts to the main queue.
 */
#include "platform/ui/TrackingAuthorization.h"

#include "platform/foundation/Defaults.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/Application.h"

#include <memory>

namespace platform::ui {

namespace {
// Every status, so status() can match a stored string against each name.
constexpr TrackingStatus kAll[] = {TrackingStatus::notDetermined, TrackingStatus::restricted, TrackingStatus::denied,
                                   TrackingStatus::authorized};

void report(const std::function<void(TrackingStatus)>& completion, TrackingStatus s) {
    if (!completion) return;
    // Posting instead of calling makes the completion run after the current turn even when the
    // status is already known.
    platform::DispatchQueue::main()->async([completion, s] { completion(s); });
}
} // namespace

std::string TrackingAuthorization::name(TrackingStatus s) {
    switch (s) {
    case TrackingStatus::restricted: return "restricted";
    case TrackingStatus::denied: return "denied";
    case TrackingStatus::authorized: return "authorized";
    case TrackingStatus::notDetermined: break;
    }
    // Returned after the switch, so a value outside the listed enumerators also reads as
    // "notDetermined".
    return "notDetermined";
}

TrackingStatus TrackingAuthorization::status() {
    auto stored = platform::DefaultsStore::standard().stringForKey(kTrackingStatusKey);
    // A stored "denied" gives denied; any string that is not a status name gives notDetermined.
    if (stored)
        for (auto s : kAll)
            if (name(s) == *stored) return s;
    return TrackingStatus::notDetermined;
}

void TrackingAuthorization::setStatus(TrackingStatus s) {
    if (s == TrackingStatus::notDetermined)
        platform::DefaultsStore::standard().removeObjectForKey(kTrackingStatusKey);
    else
        platform::DefaultsStore::standard().setObject(kTrackingStatusKey, platform::Value(name(s)));
}

void TrackingAuthorization::requestAuthorization(std::function<void(TrackingStatus)> completion) {
    assertMainThread("TrackingAuthorization::requestAuthorization");
    const TrackingStatus now = status();
    auto window = Application::shared().keyWindow();
    auto top = window ? window->topViewController() : nullptr;
    // Without a top controller there is nowhere to show the prompt, so notDetermined is reported
    // without asking.
    if (now != TrackingStatus::notDetermined || !top) {
        report(completion, now);
        return;
    }
    auto alert = std::make_shared<AlertController>(kTrackingPromptTitle, "");
    // Builds one handler per answer; setStatus runs before report, so a completion that reads
    // status() sees the stored answer.
    auto answer = [completion](TrackingStatus s) {
        return [completion, s] {
            setStatus(s);
            report(completion, s);
        };
    };
    alert->addAction(AlertAction{kTrackingDenyTitle, AlertActionStyle::defaultStyle, answer(TrackingStatus::denied)});
    alert->addAction(AlertAction{kTrackingAllowTitle, AlertActionStyle::defaultStyle, answer(TrackingStatus::authorized)});
    top->presentViewController(alert, true);
}

} // namespace platform::ui
