#pragma once
// The frame of every onboarding run and the small views its pages share.
//
// OnboardFlow observes the Onboarding model and draws, over the onboarding gradient: a
// header (product name or survey title, and a subtitle) only when it is offered more than
// 700 points of height, the current page's step title and text, the page, and one page dot
// fewer than there are pages (invisible on the first-sync page). It puts the model into the
// environment of everything below it, where the pages find it. Main thread.
#include "VadururUI/onboarding/Onboarding.h"
#include "platform/declarative/View.h"

#include <memory>
#include <optional>
#include <string>

namespace derazidiro {

inline constexpr double kOnboardHeaderMinHeight = 700; // the header shows above this
inline constexpr double kOnboardTallPage = 500;         // taller pages get bigger buttons and a footer
inline constexpr double kOnboardFooterMinHeight = 400;  // fields and survey pages show the logo above this

inline constexpr const char* kQuickSetupSubtitle = "Quick Setup";
inline constexpr const char* kLastStepSubtitle = "Last Step!";
inline constexpr const char* kFirstSyncSubtitle = "First Sync";
inline constexpr const char* kSyncConfigurationSubtitle = "Sync Configuration";

// A white pill with a thin green outline around the label; taller on pages above 500 points.
class OnboardButton : public decl::ButtonStyle {
public:
    explicit OnboardButton(platform::ui::Size dimensions) : dimensions(dimensions) {}
    static std::shared_ptr<const OnboardButton> make(platform::ui::Size dimensions) {
        return std::make_shared<const OnboardButton>(dimensions);
    }
    decl::View makeBody(const decl::View& label, bool isPressed) const override;
    platform::ui::Size dimensions;
};

// The step title and step text of a page.
class OnboardTitle : public decl::Component {
public:
    explicit OnboardTitle(OnboardPage page) : page(std::move(page)) {}
    decl::View body(decl::Context& ctx) const override;
    OnboardPage page;
};

// The "logo_black" picture, 60 by 60 points.
class OnboardFooterLogo : public decl::Component {
public:
    decl::View body(decl::Context& ctx) const override;
};

// A page's footer row: a flexible space, then the logo.
decl::View onboardFooterRow();

class OnboardFlow : public decl::Component {
public:
    explicit OnboardFlow(std::shared_ptr<Onboarding> onboard) : onboard(std::move(onboard)) {}
    decl::View body(decl::Context& ctx) const override;
    std::shared_ptr<Onboarding> onboard;

    static std::string headerTitle(const OnboardPage& page);
    static std::optional<std::string> headerSubtitle(const OnboardPage& page);
};

} // namespace derazidiro
