/*
 * Builds the sync-date and first-sync pages from the Onboarding model in the environment, and
 * returns an empty view when there is none. Both pages capture the model weakly with the visit
 * they were drawn for and gate their buttons through takeAction, so each button acts once per
 * visit. The date page keeps the chosen date in view state and hands it to a delegate that adopts
 * the sync-start-date interface before calling next. The sync page ends the run through the
 * configuration's dismiss callback, then reports the enabled fields as a sync-now or sync-later
 * choice. The tip text is assembled from runs, with the warnings coloured yellow.
 */
#include "VadururUI/onboarding/OnboardSyncView.h"

#include "VadururUI/Theme.h"
#include "VadururUI/onboarding/OnboardFlow.h"
#include "VadururUI/onboarding/Onboarding.h"
#include "platform/foundation/Clock.h"
#include "VadururUI/onboarding/OnboardText.h"
#include "platform/foundation/Time.h"

namespace derazidiro {

using platform::ui::Color;
using platform::ui::FontWeight;

namespace {
constexpr const char* kTipsTitle = "Tips:";
constexpr const char* kTip1 = "•  After tapping “sync now,” you will be taken to Fitbit. ";
constexpr const char* kTip1Highlight = " Tap “◄ Derazidiro” at the top left to return to the app and start your sync.";
constexpr const char* kTip2 = "•  When you return to the app, your sync will start automatically. ";
constexpr const char* kTip2Highlight = "Do not leave the screen or close your phone, or your sync will be interrupted!";
constexpr const char* kTip3 = "•  If you are syncing years of historical data, ";
constexpr const char* kTip3Highlight = "it may take a few minutes to complete your first sync. ";
constexpr const char* kTip3End = "After your first sync, future syncs will only take a few seconds.";

// run wraps a localized string in a plain TextRun; yellow does the same and sets the theme's
// yellow colour.
decl::TextRun run(const char* text) { return decl::TextRun{onboardText(text)}; }
decl::TextRun yellow(const char* text) {
    decl::TextRun r{onboardText(text)};
    r.color = themeYellow();
    return r;
}
} // namespace

// Steps back one year with the current calendar. std::min keeps the result no later than now, even
// if the calendar arithmetic lands after it.
platform::Date defaultSyncStartDate(platform::Date now) {
    return std::min(platform::Calendar::current().dateByAddingYears(-1, now), now);
}

decl::View OnboardSyncDateView::body(decl::Context& ctx) const {
    auto onboard = ctx.environmentObject<Onboarding>();
    if (!onboard) return decl::EmptyView();
    const platform::Date now = platform::Clock::now();
    auto syncDate = ctx.state<platform::Date>("syncDate", defaultSyncStartDate(now));
    std::weak_ptr<Onboarding> weak = onboard;
    const auto visit = onboard->visit();
    auto setDate = [weak, syncDate, visit] {
        auto m = weak.lock();
        // The action is claimed before the date is read, so a double tap can neither send two
        // dates nor advance twice.
        if (!m || !m->takeAction(visit)) return;
        const platform::Date chosen = syncDate();
        m->config->send([chosen](OnboardingDelegate& d) {
            // A delegate that does not adopt the sync-start-date interface is skipped, but the
            // flow still advances.
            if (auto taker = dynamic_cast<OnboardingSyncStartDateDelegate*>(&d))
                taker->onboardingDidSelectSyncStartDate(chosen);
        });
        m->next();
    };
    return decl::GeometryReader([=](platform::ui::Size size) {
        std::vector<decl::View> rows;
        rows.push_back(decl::DatePicker(onboardText(kSyncDateLabel), syncDate.binding(), now, std::nullopt,
                                        decl::DatePickerComponents::date)
                           .labelsHidden()
                           .pickerStyle("wheel")
                           .font(platform::ui::Font::style("title"))
                           .colorScheme(platform::ui::Appearance::dark)
                           .padding());
        rows.push_back(decl::Spacer());
        rows.push_back(decl::Button(kSetSyncDateTitle, setDate).buttonStyle(OnboardButton::make(size)));
        // The footer logo is added only when the offered height exceeds kOnboardTallPage (500
        // points).
        if (size.height > kOnboardTallPage) rows.push_back(onboardFooterRow());
        return decl::VStack(std::move(rows));
    });
}

decl::View OnboardSyncView::body(decl::Context& ctx) const {
    auto onboard = ctx.environmentObject<Onboarding>();
    if (!onboard) return decl::EmptyView();
    std::weak_ptr<Onboarding> weak = onboard;
    const auto visit = onboard->visit();
    // Builds a button action; now set to true selects sync-now and false selects sync-later. Both
    // actions share the same guards.
    auto finish = [weak, visit](bool now) {
        return [weak, visit, now] {
            auto m = weak.lock();
            if (!m || !m->takeAction(visit)) return;
            auto config = m->config; // the dismiss callback may release the hosting controller
            // When dismiss reports failure, the delegate is not told about any sync.
            if (!config->dismiss()) return;
            // The fields are read after dismissal, from the configuration that the local copy
            // keeps alive.
            const OnboardFields fields = config->enabledFields();
            config->send([&](OnboardingDelegate& d) {
                if (now)
                    d.syncNowWithFields(fields);
                else
                    d.syncLaterWithFields(fields);
            });
        };
    };
    return decl::GeometryReader([=](platform::ui::Size size) {
        decl::TextRun tipsTitle = run(kTipsTitle);
        tipsTitle.bold = true;
        auto tips = decl::VStack({decl::Text({tipsTitle}), decl::Text({run(kTip1), yellow(kTip1Highlight)}),
                                  decl::Text({run(kTip2), yellow(kTip2Highlight)}),
                                  decl::Text({run(kTip3), yellow(kTip3Highlight), run(kTip3End)})},
                                 decl::Alignment::leading, 20)
                        .font(themeFont(14, FontWeight::medium))
                        .padding(decl::kHorizontal);
        std::vector<decl::View> rows;
        rows.push_back(decl::ScrollView(tips, decl::Axis::vertical, false));
        rows.push_back(decl::Spacer());
        rows.push_back(decl::Button(kSyncNowTitle, finish(true)).buttonStyle(OnboardButton::make(size)));
        rows.push_back(decl::Button(decl::Text(onboardText(kSyncLaterTitle))
                                        .foregroundColor(themeNavy())
                                        .underline()
                                        .font(platform::ui::Font::system(10, FontWeight::regular)),
                                    finish(false)));
        rows.push_back(decl::Spacer());
        // As on the date page, the footer is shown only on pages taller than 500 points.
        if (size.height > kOnboardTallPage) rows.push_back(onboardFooterRow());
        return decl::VStack(std::move(rows)).padding(decl::kHorizontal);
    }).onAppear([weak] {
        // The appearance notice is attached to the whole geometry reader and is sent on every
        // appearance, not once per visit.
        if (auto m = weak.lock()) m->config->send([](OnboardingDelegate& d) { d.syncScreenDidAppear(); });
    });
}

} // namespace derazidiro
