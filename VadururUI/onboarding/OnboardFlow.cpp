/*
 * Lays out the onboarding frame around the current page. It draws a gradient background and a
 * header with the product or survey title and a subtitle chosen by page kind. Below come the
 * page's title and text, the page's own view and the page dots. The flow observes the model, so
 * each page change redraws it. It also places the model in the environment, where the page views
 * read it. All buttons share one style, sized by the geometry handed to it.
 */
#include "VadururUI/onboarding/OnboardFlow.h"

#include "VadururUI/SharedViews.h"
#include "VadururUI/Theme.h"
#include "VadururUI/resource_bundle_accessor.h"

namespace derazidiro {

using platform::ui::Color;
using platform::ui::FontDesign;
using platform::ui::FontWeight;

decl::View OnboardButton::makeBody(const decl::View& label, bool) const {
    decl::Frame frame;
    frame.maxWidth = 260;
    // Pages taller than the tall-page threshold get 55-point buttons, the rest 40; width is capped
    // at 260.
    frame.maxHeight = dimensions.height > kOnboardTallPage ? 55 : 40;
    return label.font(themeFont(20, FontWeight::bold, FontDesign::rounded))
        .foregroundColor(themeBlue())
        .frame(frame)
        .background(decl::Capsule().stroke(themeGreen(), 1).background(decl::Capsule().fill(Color::white())));
}

decl::View OnboardTitle::body(decl::Context&) const {
    std::vector<decl::View> rows;
    if (auto title = page.stepTitle())
        rows.push_back(decl::Text(*title)
                           .font(themeFont(30, FontWeight::semibold, FontDesign::rounded))
                           .minimumScaleFactor(0.7)
                           .lineLimit(page.kind() == OnboardPage::Case::prompt ? 2 : 1)
                           .foregroundColor(themeYellow()));
    if (auto text = page.stepText())
        rows.push_back(decl::Text(*text).font(themeFont(14, FontWeight::regular)).foregroundColor(Color::white()));
    return decl::VStack(std::move(rows), decl::Alignment::center, 10)
        .multilineTextAlignment(platform::ui::TextAlignment::center);
}

decl::View OnboardFooterLogo::body(decl::Context&) const { return moduleImage("logo_black").resizable().frame(60, 60); }

decl::View onboardFooterRow() { return decl::HStack({decl::Spacer(), decl::make<OnboardFooterLogo>()}); }

std::string OnboardFlow::headerTitle(const OnboardPage& page) {
    // Only a survey page whose config has a title shows it; every other case, including a survey
    // with no config, shows the product name.
    if (page.kind() == OnboardPage::Case::survey && page.surveyConfig() && page.surveyConfig()->title())
        return *page.surveyConfig()->title();
    return kProductName;
}

std::optional<std::string> OnboardFlow::headerSubtitle(const OnboardPage& page) {
    switch (page.kind()) {
    case OnboardPage::Case::survey:
        // A survey page without a config, or whose config has no subtitle, shows no subtitle line.
        return page.surveyConfig() ? page.surveyConfig()->subtitle() : std::nullopt;
    case OnboardPage::Case::auth:
    case OnboardPage::Case::fields:
    case OnboardPage::Case::permissions: return kQuickSetupSubtitle;
    case OnboardPage::Case::prompt: return kLastStepSubtitle;
    case OnboardPage::Case::sync: return kFirstSyncSubtitle;
    case OnboardPage::Case::syncDate: return kSyncConfigurationSubtitle;
    }
    // Reached only for a kind value outside the listed cases.
    return std::nullopt;
}

decl::View OnboardFlow::body(decl::Context& ctx) const {
    ctx.observe(onboard);
    // Copied so the layout closure holds a fixed page for this render.
    const OnboardPage page = onboard->page.get();
    // Signed: an empty page list gives -1, which draws no dots.
    const long pageAmount = static_cast<long>(onboard->pages().size()) - 1;
    // For example, three pages give pageAmount 2, passed with the current number to PageDots.
    const long pageNumber = onboard->pageNumber();
    decl::Frame full;
    full.maxWidth = std::numeric_limits<double>::infinity();
    full.maxHeight = std::numeric_limits<double>::infinity();
    auto background = decl::LinearGradient(onboardingBackgroundGradient()).frame(full).ignoresSafeArea();
    auto content = decl::GeometryReader([page, pageAmount, pageNumber](platform::ui::Size size) {
        std::vector<decl::View> rows;
        // The header appears only above the minimum height, so short screens keep their room for
        // the page.
        if (size.height > kOnboardHeaderMinHeight) {
            rows.push_back(decl::Text(headerTitle(page)).font(themeFont(30, FontWeight::bold, FontDesign::rounded)));
            if (auto subtitle = headerSubtitle(page))
                rows.push_back(decl::Text(*subtitle).font(themeFont(20, FontWeight::regular)));
            rows.push_back(decl::Spacer());
        }
        rows.push_back(decl::make<OnboardTitle>(page).padding(decl::kHorizontal | decl::kTop));
        rows.push_back(page.pageView());
        rows.push_back(decl::make<PageDots>(pageAmount, pageNumber)
                           .padding(decl::kBottom)
                           .zIndex(-1)
                           .opacity(page.kind() == OnboardPage::Case::sync ? 0 : 1));
        return decl::VStack(std::move(rows)).foregroundColor(Color::white()).padding(decl::kBottom);
    });
    return decl::ZStack({background, content})
        .animation(decl::AnimationSpec{}, page.description())
        .environmentObject(onboard)
        .ignoresSafeArea(decl::kBottom);
}

} // namespace derazidiro
