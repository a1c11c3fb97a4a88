/*
 * Builds the onboarding survey page and sends its answers on. The body keeps the chosen answers
 * and a shake flag in view state and lays out one toggle button per answer. It also wires a submit
 * button whose closure checks the visit, takes the page's one action, posts the question ids,
 * calls track and moves the flow on. track goes to the sink set by setSurveyEventSink, or to the
 * shared analytics manager when none is set.
 */
#include "VadururUI/survey/OnboardSurveyView.h"

#include "VadururUI/SharedViews.h"
#include "VadururUI/Theme.h"
#include "VadururUI/onboarding/OnboardFlow.h"
#include "VadururUI/onboarding/Onboarding.h"
#include "analytics/MixPanelBridge.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ScreenText.h"

#include <limits>
#include <mutex>

namespace derazidiro {

using platform::ui::Color;
using platform::ui::FontWeight;

namespace {
std::mutex g_sinkMutex;
// Built on first use; read and written only under g_sinkMutex.
SurveyEventSink& sinkSlot() {
    static SurveyEventSink sink;
    return sink;
}

// Copies the sink under the lock and calls it after the lock is released, so a sink that itself
// calls setSurveyEventSink cannot deadlock on the non-recursive mutex.
void track(const SurveyAnswers& answers) {
    SurveyEventSink sink;
    {
        std::lock_guard lock(g_sinkMutex);
        sink = sinkSlot();
    }
    if (sink)
        sink(kSurveyResponseEvent, answers);
    else
        MixPanelManager::shared().trackWithEvent(kSurveyResponseEvent, answers);
}
} // namespace

// An empty function sends events back to the analytics manager.
void setSurveyEventSink(SurveyEventSink sink) {
    std::lock_guard lock(g_sinkMutex);
    sinkSlot() = std::move(sink);
}

decl::View OnboardSurveyView::body(decl::Context& ctx) const {
    auto onboard = ctx.environmentObject<Onboarding>();
    if (!onboard || !config) return decl::EmptyView();
    auto selected = ctx.state<SurveyAnswers>("selected", SurveyAnswers{});
    auto shaking = ctx.state<bool>("shake", false);
    // The submit closure holds the flow weakly, together with the visit it was built in, so a
    // press after the flow has gone or moved on does nothing.
    std::weak_ptr<Onboarding> weak = onboard;
    const auto visit = onboard->visit();
    auto survey = config;

    auto submit = [weak, visit, survey, selected, shaking] {
        auto m = weak.lock();
        if (!m || !m->isVisit(visit)) return;
        const auto& questions = survey->questions();
        // Compares counts: with three questions and two chosen, the answers shake and the flow
        // stays. It is checked before takeAction so a refused press does not use up the page's one
        // action.
        if (survey->requireAnswer() && selected().size() != questions.size()) {
            shaking.set(true);
            platform::ui::postNotice(kSurveyRefusedNotice);
            return;
        }
        if (!m->takeAction(visit)) return;
        SurveyAnswers answers;
        platform::Array ids;
        for (const auto& q : questions) {
            auto it = selected().find(q.id);
            // Every question gets an entry, the empty string when none was chosen.
            answers[q.id] = it == selected().end() ? std::string() : trimWhitespaceAndNewlines(it->second);
            ids.emplace_back(q.id);
        }
        // A survey emptied by removeQuestionsWithIDs posts nothing.
        if (!ids.empty())
            platform::NotificationCenter::defaultCenter().post(kSurveySubmittedNotification, nullptr,
                                                               {{kSurveyQuestionIdsKey, platform::Value(ids)}});
        track(answers);
        m->next();
    };

    decl::Frame fullWidth;
    fullWidth.maxWidth = std::numeric_limits<double>::infinity();
    decl::Frame full = fullWidth;
    full.maxHeight = std::numeric_limits<double>::infinity();
    decl::Frame leadingFull = fullWidth;
    leadingFull.alignment = decl::Alignment::leading;

    std::vector<decl::View> blocks;
    for (const auto& q : survey->questions()) {
        blocks.push_back(decl::Text(q.question).font(platform::ui::Font::style("title")).padding());
        for (const auto& answer : q.answers) {
            const bool chosen = [&] {
                auto it = selected().find(q.id);
                return it != selected().end() && it->second == answer;
            }();
            // A tap on the chosen answer clears the question; a tap on another answer replaces it,
            // so a question holds at most one answer.
            auto choose = [selected, id = q.id, answer] {
                selected.update([&](SurveyAnswers& s) {
                    auto it = s.find(id);
                    if (it != s.end() && it->second == answer)
                        s.erase(it);
                    else
                        s[id] = answer;
                });
            };
            // The view id joins the question id and the answer text with a slash, e.g. "age/Over
            // 40".
            auto button = decl::Button(decl::Text(answer)
                                           .font(themeFont(20, FontWeight::bold))
                                           .padding()
                                           .frame(fullWidth),
                                       choose)
                              .padding(decl::kVertical)
                              .background(decl::RoundedRectangle(15).fill(Color::white(chosen ? 1.0 : 0.8)))
                              .foregroundColor(themeBlue())
                              .overlay(decl::RoundedRectangle(15).stroke(chosen ? themeGreen() : Color::clear(), 2))
                              .padding(decl::kHorizontal)
                              .accessibilitySelected(chosen)
                              .id(q.id + "/" + answer);
            blocks.push_back(shake(button, shaking.binding(), 0));
        }
    }
    auto list = decl::ScrollView(decl::VStack(std::move(blocks)).frame(leadingFull), decl::Axis::vertical, true)
                    .frame(full);
    const std::string label = survey->buttonLabel();
    return decl::GeometryReader([=](platform::ui::Size size) {
        std::vector<decl::View> rows{list, decl::Button(label, submit)
                                               .buttonStyle(OnboardButton::make(size))
                                               .padding(decl::kBottom)};
        // The footer row is added only when the page is taller than kOnboardFooterMinHeight.
        if (size.height > kOnboardFooterMinHeight) rows.push_back(onboardFooterRow().padding(decl::kHorizontal));
        return decl::VStack(std::move(rows));
    });
}

} // namespace derazidiro
