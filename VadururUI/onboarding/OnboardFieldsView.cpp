/*
 * Builds the fields page and its rows. The page copies the field list and the model's visit token
 * when it renders. Continue moves on only while the model is still on that visit, so a tap from a
 * page already left does nothing. Each row observes its field and binds its switch to the field's
 * published flag, so flipping it changes the object shared with the shell.
 */
#include "VadururUI/onboarding/OnboardFieldsView.h"

#include "VadururUI/Theme.h"
#include "VadururUI/onboarding/OnboardFlow.h"
#include "VadururUI/onboarding/Onboarding.h"
#include "VadururUI/onboarding/OnboardText.h"
#include "core/FitbitTimeSeriesType.h"

namespace derazidiro {

using platform::ui::Color;
using platform::ui::FontDesign;
using platform::ui::FontWeight;

decl::View OnboardFieldRow::body(decl::Context& ctx) const {
    // Observing makes the row redraw when the field's flag is changed from elsewhere.
    ctx.observe(field);
    // The row is captioned with the name a person reads and types; the field keeps its own.
    return decl::Toggle(decl::Text(shownFieldName(field->name()))
                            .font(platform::ui::Font::system(22, FontWeight::medium, FontDesign::rounded)),
                        decl::bind<OnboardField, bool>(field, &OnboardField::enabled));
}

decl::View OnboardFieldsView::body(decl::Context& ctx) const {
    auto onboard = ctx.environmentObject<Onboarding>();
    if (!onboard) return decl::EmptyView();
    std::weak_ptr<Onboarding> weak = onboard;
    const auto fields = onboard->config->fields();
    const auto visit = onboard->visit();
    return decl::GeometryReader([weak, fields, visit](platform::ui::Size size) {
        std::vector<decl::View> rows;
        for (const auto& f : fields)
            if (f) rows.push_back(decl::make<OnboardFieldRow>(f).id(f->name()));
        std::vector<decl::View> page;
        page.push_back(decl::List(std::move(rows))
                           .overlay(decl::Rectangle().stroke(themeCyan(), 2))
                           .foregroundColor(Color::black())
                           .padding());
        page.push_back(decl::Button(onboardText(kOnboardContinueTitle),
                                    [weak, visit] {
                                        auto m = weak.lock();
                                        // Compares the visit captured at render with the model's
                                        // current one; a stale tap, or one after the model is
                                        // gone, does nothing.
                                        if (m && m->isVisit(visit)) m->next();
                                    })
                           .buttonStyle(OnboardButton::make(size))
                           .padding(decl::kBottom));
        // Pages no taller than the minimum drop the footer to keep room for the list and button.
        if (size.height > kOnboardFooterMinHeight) page.push_back(onboardFooterRow().padding(decl::kHorizontal));
        return decl::VStack(std::move(page)).onAppear([weak] {
            // Sent on every appearance, not only the first.
            if (auto m = weak.lock()) m->config->send([](OnboardingDelegate& d) { d.fieldsScreenDidAppear(); });
        });
    });
}

} // namespace derazidiro
