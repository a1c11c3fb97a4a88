/*
 * The Health-permission page and the tracking-prompt page both read the Onboarding model from the
 * environment and draw nothing without it. Each captures the model weakly along with the visit
 * number it was drawn for, so a callback that fires after the page changed or the run ended does
 * nothing. The permission page keeps an "isLoading" state that both blocks repeated taps and fades
 * in the loading overlay. The delegate's completion is moved to the main queue before the model is
 * touched. The prompt page uses takeAction, so its button acts once per visit.
 */
#include "VadururUI/onboarding/OnboardPermissionsView.h"

#include "VadururUI/SharedViews.h"
#include "VadururUI/Theme.h"
#include "VadururUI/onboarding/OnboardAuthView.h"
#include "VadururUI/onboarding/OnboardFlow.h"
#include "VadururUI/onboarding/Onboarding.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Localization.h"
#include "platform/ui/TrackingAuthorization.h"

#include <atomic>

namespace derazidiro {

using platform::localizedString;
using platform::ui::FontWeight;

decl::View OnboardPermissionsView::body(decl::Context& ctx) const {
    auto onboard = ctx.environmentObject<Onboarding>();
    if (!onboard) return decl::EmptyView();
    auto isLoading = ctx.state<bool>("isLoading", false);
    std::weak_ptr<Onboarding> weak = onboard;
    const auto visit = onboard->visit();
    auto picture = pinchablePicture(ctx, "healthkit_auth", true);

    // Returns early when the model is gone, a request is already in flight, or a newer visit is
    // showing. Unlike takeAction, this lets the button be tapped again after a refused answer,
    // because finish clears isLoading.
    auto allowAccess = [weak, isLoading, visit] {
        auto m = weak.lock();
        if (!m || isLoading() || !m->isVisit(visit)) return;
        isLoading.set(true);
        // Always clears the indicator, even when the visit has moved on. It advances only when
        // access was granted and the same visit is still current.
        auto finish = [weak, isLoading, visit](bool granted) {
            isLoading.set(false);
            auto model = weak.lock();
            if (granted && model && model->isVisit(visit)) model->next();
        };
        auto config = m->config;
        const bool asked = config->send([finish](OnboardingDelegate& d) {
            // The flag is shared atomically because the completion may be called from any thread.
            // exchange returns the previous value, so only the first call gets past it.
            auto answered = std::make_shared<std::atomic<bool>>(false);
            d.attemptAppleHealthConnectionWithCompletionHandler([finish, answered](bool granted) {
                if (answered->exchange(true)) return; // the delegate must answer once; later answers are ignored
                // The hop to the main queue keeps the state and model changes on the main thread.
                // finish runs only after the completion handler has returned.
                platform::DispatchQueue::main()->async([finish, granted] { finish(granted); });
            });
        });
        // When send reports that no delegate took the request, the page acts as if access was
        // granted, and finish runs at once so the flow still moves on.
        if (!asked) finish(true);
    };

    // The offered size is handed to OnboardButton, so the button's form follows the page's height.
    return decl::GeometryReader([=](platform::ui::Size size) {
        auto backLabel = decl::HStack({decl::SystemImage("arrow.backward"), decl::Text(localizedString(kBackTitle)).underline()},
                                      decl::Alignment::firstTextBaseline)
                             .foregroundColor(themeNavy())
                             .font(themeFont(14, FontWeight::regular));
        auto back = decl::Button(backLabel, [weak, visit] {
            auto m = weak.lock();
            if (m && m->isVisit(visit)) m->back();
        });
        auto page = decl::VStack({picture.zIndex(10),
                                  decl::Button(localizedString(kAllowAccessTitle), allowAccess)
                                      .buttonStyle(OnboardButton::make(size)),
                                  decl::HStack({back, decl::Spacer(), decl::make<OnboardFooterLogo>()})
                                      .padding(decl::kHorizontal)},
                                 decl::Alignment::center, 20);
        // The overlay is always in the tree and is only hidden through opacity 0, so showing it
        // does not change the layout.
        return page.overlay(LoadingIndicator::view(localizedString(kLoadingLabel)).opacity(isLoading() ? 1 : 0))
            .onAppear([weak] {
                // Notifies the delegate every time the page appears; unlike the buttons, this is
                // not tied to a visit.
                if (auto m = weak.lock()) m->config->send([](OnboardingDelegate& d) { d.appleHealthAuthDidAppear(); });
            });
    });
}

decl::View OnboardPromptView::body(decl::Context& ctx) const {
    auto onboard = ctx.environmentObject<Onboarding>();
    if (!onboard) return decl::EmptyView();
    std::weak_ptr<Onboarding> weak = onboard;
    const auto visit = onboard->visit();
    auto allow = [weak, visit] {
        auto m = weak.lock();
        // takeAction marks the visit as acted before the system prompt appears, so a second tap
        // while the prompt is up is ignored.
        if (!m || !m->takeAction(visit)) return;
        platform::ui::TrackingAuthorization::requestAuthorization([weak, visit](platform::ui::TrackingStatus status) {
            auto model = weak.lock();
            // If the page moved on or the run ended while the prompt was open, the answer is
            // dropped and the delegate hears nothing.
            if (!model || !model->isVisit(visit)) return;
            // Only the authorized status reports true; any other status reports false.
            const bool authorized = status == platform::ui::TrackingStatus::authorized;
            model->config->send([authorized](OnboardingDelegate& d) { d.userDidRespondToATTPromptWithAuthorized(authorized); });
            // The flow moves on whatever the answer was.
            model->next();
        });
    };
    return decl::VStack({decl::Spacer(),
                         decl::Button(localizedString(kAllowTitle), allow)
                             .buttonStyle(OnboardButton::make(platform::ui::Size{100, 600})),
                         onboardFooterRow().padding(decl::kHorizontal)})
        .onAppear([weak] {
            if (auto m = weak.lock()) m->config->send([](OnboardingDelegate& d) { d.aTTPromptDidAppear(); });
        });
}

} // namespace derazidiro
