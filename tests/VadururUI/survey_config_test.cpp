/*
 * Tests that SurveyConfig::fromJson turns JSON text into a survey or into null, and that
 * removeQuestionsWithIDs filters questions by id. The result is null when the text is absent,
 * malformed or not UTF-8, when a known field has the wrong type, or when no question with answers
 * is left. Questions with empty answer lists are dropped, and a repeated id keeps its first
 * question. Unknown keys are ignored. The ids helper flattens the surviving questions into one
 * comma-separated string, so each case compares a single value.
 */
#include "VadururUI/survey/SurveyConfig.h"

#include <gtest/gtest.h>

using namespace derazidiro;

namespace {
// The app's default survey, as the remote configuration carries it.
const char* kDefaultSurvey =
    R"({"requireAnswer":true,"buttonLabel":"Continue","questions":[{"id":"goal","question":"Why are you syncing today?",)"
    R"("answers":["Replacing my Fitbit with an Apple Watch","Using my Fitbit with Apple Health app",)"
    R"("Using my Fitbit with Apple Fitness app","Other"]}]})";

// Joins question ids with commas. The separator is added only once the output is non-empty, so
// surviving questions a and c give "a,c" with no leading comma.
std::string ids(const SurveyConfig& s) {
    std::string out;
    for (const auto& q : s.questions()) out += (out.empty() ? "" : ",") + q.id;
    return out;
}
} // namespace

TEST(SurveyConfigTest, TheDefaultSurveyDecodes) {
    auto s = SurveyConfig::fromJson(std::string(kDefaultSurvey));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->requireAnswer());
    EXPECT_EQ(s->buttonLabel(), "Continue");
    // The default JSON carries no title or subtitles, so each of the three optional headings must
    // test false.
    EXPECT_FALSE(s->title() || s->subtitle() || s->subtitle2());
    ASSERT_EQ(s->questions().size(), 1u);
    EXPECT_EQ(s->questions()[0],
              (SurveyQuestion{"goal", "Why are you syncing today?",
                              {"Replacing my Fitbit with an Apple Watch", "Using my Fitbit with Apple Health app",
                               "Using my Fitbit with Apple Fitness app", "Other"}}));
}

// Each case either expects null, marked by an empty ids string, or checks the surviving ids, the
// label and the requireAnswer flag. The defaults "Continue" and false are what fromJson must fill
// in when those keys are missing or JSON null.
TEST(SurveyConfigTest, FromJsonTable) {
    const std::string q = R"("questions":[{"id":"a","question":"A?","answers":["x","y"]}])";
    struct Case {
        std::optional<std::string> text;
        std::string ids; // empty: no survey
        std::string label = "Continue";
        bool requireAnswer = false;
    };
    // A JSON null counts as a missing key. A value of the wrong type, such as a number for
    // requireAnswer or for buttonLabel, or an array for title, rejects the whole survey. If the
    // only question has no answers, the result is null. Truncated text or a string that is not
    // UTF-8 also gives null.
    const Case cases[] = {
        {std::nullopt, ""},
        {"", ""},
        {"[]", ""},
        {"[" + std::string(kDefaultSurvey) + "]", ""}, // top-level array
        {"\"text\"", ""},
        {"{" + q + "}", "a"},
        {R"({"buttonLabel":null,"requireAnswer":null,"title":null,)" + q + "}", "a"},
        {R"({"buttonLabel":"Go","requireAnswer":true,)" + q + "}", "a", "Go", true},
        {R"({"requireAnswer":1,)" + q + "}", ""},   // a number is not a boolean
        {R"({"requireAnswer":"true",)" + q + "}", ""},
        {R"({"buttonLabel":5,)" + q + "}", ""},
        {R"({"title":["x"],)" + q + "}", ""},
        {"{}", ""},                                  // questions missing
        {R"({"questions":null})", ""},
        {R"({"questions":{}})", ""},
        {R"({"questions":[]})", ""},
        {R"({"questions":[{"id":"a","question":"A?","answers":["x",1]}]})", ""},
        {R"({"questions":[{"id":1,"question":"A?","answers":["x"]}]})", ""},
        {R"({"questions":[{"id":"a","answers":["x"]}]})", ""},
        {R"({"questions":[{"id":"a","question":"A?"}]})", ""},
        {R"({"questions":["a"]})", ""},
        {R"({"questions":[{"id":"a","question":"A?","answers":[]}]})", ""}, // nothing left to ask
        {R"({"questions":[{"id":"a","question":"A?","answers":[]},{"id":"b","question":"B?","answers":["x"]}]})", "b"},
        {R"({"questions":[{"id":"a","question":"A?","answers":["x"]},{"id":"a","question":"A2?","answers":["y"]},)"
         R"({"id":"c","question":"C?","answers":["z"]}]})",
         "a,c"},
        {R"({"extra":{"nested":[1,2]},)" + q + "}", "a"},
        {"{\"title\":\"\xff\xfe\"," + q + "}", ""}, // not UTF-8
        {"{" + q, ""},
    };
    for (const auto& c : cases) {
        auto s = SurveyConfig::fromJson(c.text);
        // A nullopt input is shown as "(nil)" so a failing case can still be identified in the
        // message.
        const std::string shown = c.text.value_or("(nil)");
        if (c.ids.empty()) {
            EXPECT_EQ(s, nullptr) << shown;
            continue;
        }
        ASSERT_TRUE(s) << shown;
        EXPECT_EQ(ids(*s), c.ids) << shown;
        EXPECT_EQ(s->buttonLabel(), c.label) << shown;
        EXPECT_EQ(s->requireAnswer(), c.requireAnswer) << shown;
    }
    // The table shows that a repeated id yields one "a", but not which of the two survived. This
    // case pins it to the first one by its question text.
    auto dup = SurveyConfig::fromJson(std::string(
        R"({"questions":[{"id":"a","question":"A?","answers":["x"]},{"id":"a","question":"A2?","answers":["y"]}]})"));
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->questions()[0].question, "A?"); // the first of a repeated id stays
}

// Empty id sets and unknown ids change nothing. Ids are matched exactly, and the survey object
// stays valid after every question is removed; only hasQuestions reports false.
TEST(SurveyConfigTest, RemoveQuestionsWithIDs) {
    auto s = SurveyConfig::fromJson(std::string(
        R"({"questions":[{"id":"a","question":"A?","answers":["x"]},{"id":"b","question":"B?","answers":["x"]},)"
        R"({"id":"c","question":"C?","answers":["x"]}]})"));
    ASSERT_TRUE(s);
    s->removeQuestionsWithIDs({});
    EXPECT_EQ(ids(*s), "a,b,c");
    s->removeQuestionsWithIDs({"zz"});
    EXPECT_EQ(ids(*s), "a,b,c");
    s->removeQuestionsWithIDs({"b", "zz"});
    EXPECT_EQ(ids(*s), "a,c");
    EXPECT_TRUE(s->hasQuestions());
    s->removeQuestionsWithIDs({"a", "c"});
    EXPECT_FALSE(s->hasQuestions());
}
