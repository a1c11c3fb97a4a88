#pragma once
// A survey of single-choice questions, decoded from JSON text (the remote value
// "surveyConfig"):
//   {"title": s?, "subtitle": s?, "subtitle2": s?, "buttonLabel": s?, "requireAnswer": b?,
//    "questions": [{"id": s, "question": s, "answers": [s, ...]}, ...]}
// Optional keys may be absent or null; other keys are ignored. Text that is not a JSON object
// in valid UTF-8, a missing required key or a value of the wrong type (a number is not a
// boolean) gives no survey. A question whose id repeats an earlier one, or that has no
// answers, is dropped, so a survey that requires an answer can always be completed; a text
// with no question left gives no survey. Main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace derazidiro {

inline constexpr const char* kSurveyDefaultButtonLabel = "Continue";

struct SurveyQuestion {
    std::string id;
    std::string question;
    std::vector<std::string> answers;
    bool operator==(const SurveyQuestion&) const = default;
};

class SurveyConfig {
public:
    SurveyConfig(std::optional<std::string> title, std::optional<std::string> subtitle,
                 std::optional<std::string> subtitle2, std::string buttonLabel, bool requireAnswer,
                 std::vector<SurveyQuestion> questions);

    static std::shared_ptr<SurveyConfig> fromJson(const std::optional<std::string>& text);

    const std::optional<std::string>& title() const { return title_; }
    const std::optional<std::string>& subtitle() const { return subtitle_; }
    const std::optional<std::string>& subtitle2() const { return subtitle2_; }
    const std::string& buttonLabel() const { return buttonLabel_; }
    bool requireAnswer() const { return requireAnswer_; }
    const std::vector<SurveyQuestion>& questions() const { return questions_; }
    bool hasQuestions() const { return !questions_.empty(); }
    // Removes the questions with these ids, keeping the order of the others.
    void removeQuestionsWithIDs(const std::vector<std::string>& ids);

private:
    std::optional<std::string> title_, subtitle_, subtitle2_;
    std::string buttonLabel_;
    bool requireAnswer_;
    std::vector<SurveyQuestion> questions_;
};

} // namespace derazidiro
