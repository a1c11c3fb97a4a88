/*
 * Decodes the survey JSON into a SurveyConfig and later prunes its questions. Small lookup helpers
 * throw Invalid on a missing key or a wrong type. fromJson turns that, and any exception from the
 * JSON library, into no survey, and its own type checks return no survey directly.
 */
#include "VadururUI/survey/SurveyConfig.h"

#include "platform/foundation/JsonText.h"

#include <nlohmann/json.hpp>

#include <set>

namespace derazidiro {

namespace {
using nlohmann::json;

// Thrown from the helpers to unwind straight to fromJson's catch.
struct Invalid {};

// Absent or null gives none; any other non-string value, e.g. "title": 3, rejects the whole text.
std::optional<std::string> optionalString(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw Invalid{};
    return it->get<std::string>();
}

// Only absence throws; a present null is returned and then fails the caller's type check.
const json& required(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw Invalid{};
    return *it;
}

std::string requiredString(const json& object, const char* key) {
    const json& v = required(object, key);
    if (!v.is_string()) throw Invalid{};
    return v.get<std::string>();
}
} // namespace

SurveyConfig::SurveyConfig(std::optional<std::string> title, std::optional<std::string> subtitle,
                           std::optional<std::string> subtitle2, std::string buttonLabel, bool requireAnswer,
                           std::vector<SurveyQuestion> questions)
    : title_(std::move(title)), subtitle_(std::move(subtitle)), subtitle2_(std::move(subtitle2)),
      buttonLabel_(std::move(buttonLabel)), requireAnswer_(requireAnswer), questions_(std::move(questions)) {}

std::shared_ptr<SurveyConfig> SurveyConfig::fromJson(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    try {
        const json payload = platform::parseJsonText(*text); // refuses invalid UTF-8
        // A discarded value marks a failed parse; a top-level array or string is refused as well.
        if (payload.is_discarded() || !payload.is_object()) return nullptr;
        auto title = optionalString(payload, "title");
        auto subtitle = optionalString(payload, "subtitle");
        auto subtitle2 = optionalString(payload, "subtitle2");
        auto buttonLabel = optionalString(payload, "buttonLabel");
        bool requireAnswer = false;
        // Absent or null means false; a non-boolean such as 1 rejects the text.
        if (auto it = payload.find("requireAnswer"); it != payload.end() && !it->is_null()) {
            if (!it->is_boolean()) return nullptr;
            requireAnswer = it->get<bool>();
        }
        const json& list = required(payload, "questions");
        if (!list.is_array()) return nullptr;
        std::vector<SurveyQuestion> questions;
        std::set<std::string> ids;
        for (const json& q : list) {
            if (!q.is_object()) return nullptr;
            SurveyQuestion question{requiredString(q, "id"), requiredString(q, "question"), {}};
            const json& answers = required(q, "answers");
            if (!answers.is_array()) return nullptr;
            for (const json& a : answers) {
                if (!a.is_string()) return nullptr;
                question.answers.push_back(a.get<std::string>());
            }
            // The page keys its choices by id, and a question without answers can never be
            // answered: keep neither.
            if (question.answers.empty() || !ids.insert(question.id).second) continue;
            // The answers test short-circuits, so a question with no answers does not claim its
            // id: of two questions with id "a", where the first has no answers, the second is
            // kept.
            questions.push_back(std::move(question));
        }
        // If every question was dropped there is no survey, so a decoded survey always has at
        // least one question.
        if (questions.empty()) return nullptr;
        return std::make_shared<SurveyConfig>(std::move(title), std::move(subtitle), std::move(subtitle2),
                                              buttonLabel.value_or(kSurveyDefaultButtonLabel), requireAnswer,
                                              std::move(questions));
    } catch (const Invalid&) {
        return nullptr;
    } catch (const json::exception&) {
        return nullptr;
    }
}

// The set gives logarithmic lookups; erase_if keeps the remaining order and may leave no
// questions, which hasQuestions then reports.
void SurveyConfig::removeQuestionsWithIDs(const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    const std::set<std::string> gone(ids.begin(), ids.end());
    std::erase_if(questions_, [&](const SurveyQuestion& q) { return gone.count(q.id) > 0; });
}

} // namespace derazidiro
