/*
 * Implements the configuration's delegate messages, its enabled-field filter and its one-time
 * dismiss. send and dismiss assert that they run on the main thread; the enabled-field filter does
 * not.
 */
#include "VadururUI/onboarding/OnboardConfiguration.h"

#include "platform/ui/View.h"

namespace derazidiro {

OnboardConfiguration::OnboardConfiguration(const std::shared_ptr<OnboardingDelegate>& delegate, OnboardFields fields,
                                           Dismiss dismiss)
    : delegate_(delegate), dismiss_(std::move(dismiss)), fields_(std::move(fields)) {}

bool OnboardConfiguration::send(const std::function<void(OnboardingDelegate&)>& message) const {
    platform::ui::assertMainThread("OnboardConfiguration::send");
    auto d = delegate_.lock();
    // A delegate that is gone returns false without calling message.
    if (!d) return false;
    message(*d);
    return true;
}

OnboardFields OnboardConfiguration::enabledFields() const {
    OnboardFields on;
    for (const auto& f : fields_)
        if (f && f->isEnabled()) on.push_back(f);
    return on;
}

bool OnboardConfiguration::dismiss() {
    platform::ui::assertMainThread("OnboardConfiguration::dismiss");
    if (dismissed_) return false;
    // Latched before the callback runs, so a reentrant dismiss from inside it returns false.
    dismissed_ = true;
    // The callback may release whoever holds this configuration.
    auto keep = dismiss_;
    // An empty callback still leaves the configuration marked dismissed.
    if (keep) keep();
    return true;
}

} // namespace derazidiro
