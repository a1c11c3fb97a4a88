/*
 * Builds the log-in page and the pinchable picture it shares with another page. The page reads the
 * Onboarding model from the environment and keeps three flags in view state: one for each alert
 * and one for the set-up sheet. Every action reaches the delegate through a weak reference to the
 * model, so a tap after the run is gone sends nothing. The skip action closes the run through the
 * configuration before it tells the delegate.
 */
#include "VadururUI/onboarding/OnboardAuthView.h"

#include "VadururUI/SharedViews.h"
#include "VadururUI/Theme.h"
#include "VadururUI/support/SupportForm.h"
#include "VadururUI/onboarding/OnboardFlow.h"
#include "VadururUI/onboarding/Onboarding.h"
#include "VadururUI/resource_bundle_accessor.h"
#include "platform/foundation/Localization.h"

namespace derazidiro {

using platform::localizedString;
using platform::ui::FontDesign;
using platform::ui::FontWeight;

decl::View pinchablePicture(decl::Context& ctx, const std::string& name, bool copyHasShadow) {
    // Stored in the calling view's context, so each page with a pinchable picture keeps its own
    // factor; 1.0 means no pinch.
    auto magnifyBy = ctx.state<double>("magnifyBy", 1.0);
    auto picture = moduleImage(name)
                       .resizable()
                       .scaledToFit()
                       .shadow(themeShadow(), 8, 5, 5)
                       .magnificationGesture([magnifyBy](double m) { magnifyBy.set(m); },
                                             [magnifyBy] { magnifyBy.set(1.0); }, 0.01);
    const double m = magnifyBy();
    auto copy = moduleImage(name).resizable().scaledToFit();
    if (copyHasShadow) copy = copy.shadow(themeShadow(), 8, 5, 5);
    // The copy is opaque only while the factor exceeds 1 and is drawn at half of it. For example,
    // a pinch to 3 shows the copy at scale 1.5; at exactly 1 it is transparent. The animation is
    // keyed on the factor's text, so each change animates.
    copy = copy.opacity(m > 1 ? 1 : 0).scaleEffect(m * 0.5).animation(decl::AnimationSpec{}, std::to_string(m));
    return decl::ZStack({picture, copy});
}

decl::View OnboardAuthView::body(decl::Context& ctx) const {
    auto onboard = ctx.environmentObject<Onboarding>();
    // Without the model in the environment the page draws nothing.
    if (!onboard) return decl::EmptyView();
    auto fitbitAlert = ctx.state<bool>("isShowingFitbitAlert", false);
    auto permissionsAlert = ctx.state<bool>("isShowingPermissionsAlert", false);
    auto fitbitSetup = ctx.state<bool>("isShowingFitbitSetup", false);
    // Held weakly so closures kept by the view tree don't keep the model alive after the run ends.
    std::weak_ptr<Onboarding> weak = onboard;
    const bool showSkip = onboard->config->showSkipOnboardButton();
    auto picture = pinchablePicture(ctx, "fitbit_auth", false);

    return decl::GeometryReader([=](platform::ui::Size size) {
        // Makes an action that sends one delegate operation, chosen by member pointer, at tap time
        // rather than at render.
        auto send = [weak](void (OnboardingDelegate::*message)()) {
            return [weak, message] {
                if (auto m = weak.lock()) m->config->send([message](OnboardingDelegate& d) { (d.*message)(); });
            };
        };
        auto smallLink = [](const char* title) {
            return decl::Text(localizedString(title)).underline().font(themeFont(10, FontWeight::regular));
        };
        std::vector<decl::View> rows;
        // Raised to z-index 10 so the picture's enlarged copy draws over the rows below it.
        rows.push_back(decl::VStack({decl::Text(localizedString(kAuthExplanation)).font(themeFont(13, FontWeight::bold)),
                                     picture})
                           .padding()
                           .zIndex(10));
        // The button only asks the delegate to start; the page stays until the model moves on.
        rows.push_back(decl::Button(localizedString(kLogInTitle), send(&OnboardingDelegate::startFitbitLogIn))
                           .buttonStyle(OnboardButton::make(size)));
        if (showSkip)
            rows.push_back(decl::Button(smallLink(kSkipSetupTitle).foregroundColor(themeNavy()), [weak] {
                auto m = weak.lock();
                if (!m) return;
                auto config = m->config; // the callback may release the model
                // dismiss answers false once the run is already closed, so a second tap neither
                // closes it again nor tells the delegate twice.
                if (!config->dismiss()) return;
                config->send([](OnboardingDelegate& d) { d.didSkipOnboarding(); });
            }));
        auto noAccount = decl::Button(smallLink(kNoAccountTitle), [fitbitAlert, send] {
            // The alert is raised even when the delegate is gone; the message goes out afterwards.
            fitbitAlert.set(true);
            send(&OnboardingDelegate::fitbitAuthUserDidTapNoAccount)();
        });
        auto why = decl::Button(smallLink(kWhyPermissionsTitle).multilineTextAlignment(platform::ui::TextAlignment::left),
                                [permissionsAlert, send] {
                                    permissionsAlert.set(true);
                                    send(&OnboardingDelegate::fitbitAuthUserDidTapWhyPermissions)();
                                });
        rows.push_back(decl::HStack({decl::VStack({noAccount, why}, decl::Alignment::leading, 8).foregroundColor(themeNavy()),
                                     decl::Spacer(), decl::make<OnboardFooterLogo>()})
                           .padding(decl::kHorizontal));

        // Only the set-up button sets the sheet flag; Close has no action and just dismisses the
        // alert.
        decl::AlertSpec noAccountAlert{
            localizedString(kNoAccountAlertTitle),
            localizedString(kNoAccountAlertMessage),
            {decl::AlertButton{localizedString(kGoToFitbitSetupTitle), decl::AlertButton::Style::defaultStyle,
                               [fitbitSetup] { fitbitSetup.set(true); }},
             decl::AlertButton{localizedString(kCloseTitle), decl::AlertButton::Style::cancel, {}}}};
        decl::AlertSpec whyAlert{localizedString(kWhyPermissionsTitle),
                                 localizedString(kWhyPermissionsMessage),
                                 {decl::AlertButton{localizedString(kGotItTitle), decl::AlertButton::Style::cancel, {}}}};
        return decl::VStack(std::move(rows))
            .onAppear(send(&OnboardingDelegate::fitbitAuthDidAppear))
            .alert(fitbitAlert.binding(), noAccountAlert)
            .alert(permissionsAlert.binding(), whyAlert)
            .sheet(fitbitSetup.binding(),
                   [] { return WebView::view(fitbitSetupURL()).ignoresSafeArea(decl::kBottom); });
    });
}

} // namespace derazidiro
