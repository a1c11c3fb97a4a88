#pragma once
// The Apple Health permission page and the tracking-prompt page. Read the Onboarding model
// from the environment. Main thread.
//
// "Allow Access" shows "Loading" and asks the delegate for Health access (granted at once
// when there is no delegate). Taps while a request runs are ignored. The answer may arrive
// on any thread; it is taken to the main queue, hides the indicator and, when access was
// granted and the page that asked is still showing (same visit), moves the flow on. "Back"
// goes to the page before.
//
// The tracking page's "Allow" asks the tracking-authorisation service (the system prompt),
// tells the delegate the answer (userDidRespondToATTPromptWithAuthorized), then moves on;
// it acts once per visit.
#include "platform/declarative/View.h"

namespace derazidiro {

namespace decl = platform::declarative;

inline constexpr const char* kAllowAccessTitle = "Allow Access";
inline constexpr const char* kBackTitle = "Back";
inline constexpr const char* kAllowTitle = "Allow";
inline constexpr const char* kLoadingLabel = "Loading";

class OnboardPermissionsView : public decl::Component {
public:
    decl::View body(decl::Context& ctx) const override;
};

class OnboardPromptView : public decl::Component {
public:
    decl::View body(decl::Context& ctx) const override;
};

} // namespace derazidiro
