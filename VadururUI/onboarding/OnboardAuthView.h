#pragma once
// The log-in page. "Log In" asks the delegate to start the Fitbit sign-in and stays: the
// model moves on when the sign-in comes back ("LoginReturned"). "Skip Setup" (when the
// configuration offers it) ends the run, then tells the delegate. Two help links raise
// their alerts and tell the delegate; the no-account alert can open Fitbit's set-up page in
// a sheet. Pinching the picture shows an enlarged copy over the page until the fingers
// lift. Reads the Onboarding model from the environment. Main thread.
#include "platform/declarative/View.h"

namespace derazidiro {

namespace decl = platform::declarative;

inline constexpr const char* kAuthExplanation = "Log in on the next screen. Then allow all:";
inline constexpr const char* kLogInTitle = "Log In";
inline constexpr const char* kSkipSetupTitle = "Skip Setup";
inline constexpr const char* kNoAccountTitle = "Don't have a Fitbit account?";
inline constexpr const char* kWhyPermissionsTitle = "Why are these permissions required?";
inline constexpr const char* kNoAccountAlertTitle = "Do I need a Fitbit account to use Vadurur?";
inline constexpr const char* kNoAccountAlertMessage =
    "Yes. Vadurur needs access to your account on Fitbit's web site to download your Fitbit activity data. Please "
    "visit Fitbit setup for information on how to setup your Fitbit and create a new account.";
inline constexpr const char* kGoToFitbitSetupTitle = "Go to Fitbit Setup";
inline constexpr const char* kCloseTitle = "Close";
inline constexpr const char* kWhyPermissionsMessage =
    "Fitbit requires permission for our app to access your data. We do not store any of your data - we transfer it "
    "to Apple without it ever leaving your phone.";
inline constexpr const char* kGotItTitle = "Got it";

class OnboardAuthView : public decl::Component {
public:
    decl::View body(decl::Context& ctx) const override;
};

// A resizable picture of the module's bundle that takes a pinch, with the enlarged copy
// (magnifyBy x 0.5) over it while the pinch magnifies. Shared by the log-in and Apple
// Health permission pages.
decl::View pinchablePicture(decl::Context& ctx, const std::string& name, bool copyHasShadow);

} // namespace derazidiro
