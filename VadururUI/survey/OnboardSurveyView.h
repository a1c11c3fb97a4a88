#pragma once
// The survey page: each question with its answers as buttons; a tap chooses an answer, a
// second tap on it clears the choice. Submitting a survey that requires an answer with a
// question unanswered only shakes the answers (the screen text tells of it in a notice).
// Chosen answers read as selected. Otherwise it posts
// "OnboardingSurveyQuestionsSubmitted" (userInfo "questionIds": every question id, in
// order), tracks "survey-response" (every id -> its answer trimmed of white space and line
// breaks, or ""), and moves the flow on; it acts once, and only while the survey shows.
// Reads the Onboarding model from the environment. Main thread.
#include "VadururUI/survey/SurveyConfig.h"
#include "platform/declarative/View.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace derazidiro {

namespace decl = platform::declarative;

inline constexpr const char* kSurveySubmittedNotification = "OnboardingSurveyQuestionsSubmitted";
inline constexpr const char* kSurveyQuestionIdsKey = "questionIds";
inline constexpr const char* kSurveyResponseEvent = "survey-response";
// What the screen text says of the shake.
inline constexpr const char* kSurveyRefusedNotice = "the answers shake: every question needs an answer";

using SurveyAnswers = std::map<std::string, std::string>;
// Where "survey-response" goes: the product-analytics front unless replaced (tests).
using SurveyEventSink = std::function<void(const std::string& event, const SurveyAnswers& properties)>;
void setSurveyEventSink(SurveyEventSink sink);

class OnboardSurveyView : public decl::Component {
public:
    explicit OnboardSurveyView(std::shared_ptr<SurveyConfig> config) : config(std::move(config)) {}
    decl::View body(decl::Context& ctx) const override;
    std::shared_ptr<SurveyConfig> config;
};

} // namespace derazidiro
