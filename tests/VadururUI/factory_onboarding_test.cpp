/*
 * Checks the factory that builds the onboarding controller from a configuration: which flag
 * combinations give a controller and which give nil, and that a built controller runs the flow.
 * The font registry is cleared around each test, so the checks that one build registers the bold
 * theme face and that a second build leaves the theme font unchanged start from an empty registry.
 */
#include "VadururUI/factory/SwiftUIViewFactory.h"
#include "VadururUI/survey/SurveyConfig.h"
#include "platform/ui/Font.h"
#include "tests/VadururUI/OnboardingFixture.h"

using namespace onboarding_test;
namespace ui = platform::ui;

namespace {
// Fonts the flow registers are forgotten again, as a fresh process would have none.
class FactoryOnboardingTest : public OnboardingTest {
protected:
    void SetUp() override {
        OnboardingTest::SetUp();
        // Reset after the base setup and again after the base teardown, so a test neither starts
        // with nor leaves behind any registered face.
        ui::FontManager::reset();
    }
    void TearDown() override {
        OnboardingTest::TearDown();
        ui::FontManager::reset();
    }
};
} // namespace

TEST_F(FactoryOnboardingTest, SurveyRunWithoutASurveyGivesNil) {
    auto survey = SurveyConfig::fromJson(R"({"questions":[{"id":"q","question":"Q?","answers":["a"]}]})");
    struct Case {
        bool showSurvey, withSurvey, showSyncDate, showOnboarding;
        bool controller;
    };
    // A survey flag with no survey makes the factory refuse the run, whatever the other flags say.
    // With a survey, or with the flag off, it returns a controller, even one with no pages at all.
    const Case cases[] = {
        {true, false, false, false, false},
        {true, false, true, true, false}, // also when other pages would show
        {true, true, false, false, true},
        {false, false, false, false, true}, // every flag off: a controller with no pages
        {false, false, false, true, true},
    };
    for (const auto& c : cases) {
        configure();
        config->setShowSurvey(c.showSurvey);
        if (c.withSurvey) config->setSurveyConfig(survey);
        config->setShowSyncDate(c.showSyncDate);
        config->setShowOnboarding(c.showOnboarding);
        auto vc = SwiftUIViewFactory::onboardViewControllerWithConfig(config);
        EXPECT_EQ(vc != nullptr, c.controller) << c.showSurvey << c.withSurvey << c.showSyncDate << c.showOnboarding;
    }
    EXPECT_EQ(SwiftUIViewFactory::onboardViewControllerWithConfig(nullptr), nullptr);
}

TEST_F(FactoryOnboardingTest, FlowRunsFromTheFactorysControllerAndFontsRegisterOnce) {
    configure();
    config->setShowOnboarding(true);
    auto first = SwiftUIViewFactory::onboardViewControllerWithConfig(config);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(ui::FontManager::hasFace("Quicksand-Bold"));
    const auto font = themeFont(20, ui::FontWeight::bold);
    auto second = SwiftUIViewFactory::onboardViewControllerWithConfig(config);
    EXPECT_EQ(themeFont(20, ui::FontWeight::bold), font); // again: no effect
    // The second controller is dropped before the first is shown, so only the first controller's
    // model is on screen when the sign-in returns. The count of one below checks that the fields
    // page appeared exactly once.
    second.reset();
    window->setRootViewController(first);
    driver.settle();
    EXPECT_FALSE(driver.screenText().empty());
    // The controller holds the model: a returning sign-in moves the flow on.
    postLogin(kGrantedRedirect);
    driver.settle();
    EXPECT_EQ(std::count(delegate->log.begin(), delegate->log.end(), "fieldsScreenDidAppear"), 1) << driver.screenText();
}
