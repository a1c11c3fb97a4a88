/*
 * Drives the factory's error and support screens against the shared support form and a captured
 * log. Each error screen writes the shared form's error. A value that maps to no error kind is
 * shown under the fallback kind and logged. The support operations open the contact form when a
 * mail server was started, and otherwise the request page in the browser, which keeps the form's
 * earlier error. Dismiss flags are recorded in order and compared for each case.
 */
#include "VadururUI/factory/SwiftUIViewFactory.h"
#include "VadururUI/support/ContactSupportView.h"
#include "platform/foundation/Log.h"
#include "tests/VadururUI/SupportFixture.h"

#include <mutex>

using namespace derazidiro;
using namespace platform::declarative;
namespace ui = platform::ui;

namespace {

class FactoryTest : public SupportTest {
protected:
    void SetUp() override {
        SupportTest::SetUp();
        // Every captured log line goes into logLines, and logMutex is taken both for this write
        // and for the count in unknownValueLines.
        platform::Log::setCapture([this](const std::string& m) {
            std::lock_guard lock(logMutex);
            logLines.push_back(m);
        });
    }
    void TearDown() override {
        // The capture is cleared before the base teardown, so the callback, which holds this,
        // cannot be called on a fixture that has finished.
        platform::Log::setCapture({});
        SupportTest::TearDown();
    }
    DismissCallback recorder() {
        return [this](bool v) { dismissals.push_back(v); };
    }
    std::optional<int> formErrorRaw() const {
        // Maps the shared form's current error to its kind's raw value, or to nullopt when
        // lmrErrorOf finds no kind.
        auto kind = lmrErrorOf(SupportForm::shared()->error);
        return kind ? std::optional<int>(kind->rawValue()) : std::nullopt;
    }
    int unknownValueLines() {
        std::lock_guard lock(logMutex);
        return static_cast<int>(std::count_if(logLines.begin(), logLines.end(), [](const std::string& l) {
            return l.find("names no error kind") != std::string::npos;
        }));
    }
    std::vector<bool> dismissals;
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

} // namespace

TEST_F(FactoryTest, ErrorScreenSetsTheSharedFormsError) {
    struct Case {
        long raw;
        int shown;
        const char* description;
        int logged;
    };
    const Case cases[] = {
        {11, 11, "Too many requests", 0},
        {0, 0, "Missing Error Description", 0},
        {13, 13, "Something went wrong", 0},
        {-1, 13, "Something went wrong", 1}, // no kind: shown as "unknown", and logged
        {14, 13, "Something went wrong", 1},
    };
    for (const auto& c : cases) {
        // Only lines added during this case are counted, so earlier cases' lines do not leak into
        // the expected count. For example, the -1 and 14 rows each add exactly one.
        const int before = unknownValueLines();
        auto vc = SwiftUIViewFactory::errorViewControllerWithError(c.raw, recorder());
        ASSERT_NE(vc, nullptr) << c.raw;
        EXPECT_EQ(formErrorRaw(), c.shown) << c.raw;
        show(vc);
        EXPECT_TRUE(driver.shows(c.description)) << c.raw << driver.screenText();
        EXPECT_EQ(unknownValueLines() - before, c.logged) << c.raw;
    }
}

TEST_F(FactoryTest, SupportOperationsWithAndWithoutMail) {
    struct Case {
        const char* what;
        bool mail;
        std::optional<long> raw; // none: the operation without an error
        std::optional<int> formError; // after the call, the form held 11 before
        bool form;                    // the contact form (else the request page)
    };
    const Case cases[] = {
        {"mail, no error", true, std::nullopt, std::nullopt, true},
        {"mail, error 7", true, 7, 7, true},
        {"mail, error 14", true, 14, 13, true},
        {"no mail, no error", false, std::nullopt, 11, false},
        {"no mail, error 7", false, 7, 11, false},
        {"no mail, error -1", false, -1, 11, false},
    };
    for (const auto& c : cases) {
        mail.reset();
        unsetenv("DERAZIDIRO_MAIL_SERVER");
        if (c.mail) startMail();
        // Seeds the shared form with error 11 so each case shows whether the operation replaced
        // it. With mail it becomes the given error (13 for the unknown 14) or none. Without mail
        // it stays 11.
        SwiftUIViewFactory::errorViewControllerWithError(11, nullptr);
        ASSERT_EQ(formErrorRaw(), 11);
        dismissals.clear();
        auto vc = c.raw ? SwiftUIViewFactory::contactSupportViewControllerWithError(*c.raw, recorder())
                        : SwiftUIViewFactory::contactSupportViewControllerWithDismiss(recorder());
        EXPECT_EQ(formErrorRaw(), c.formError) << c.what;
        show(vc);
        if (c.form) {
            EXPECT_TRUE(driver.shows(kAttachScreenshots)) << c.what;
            EXPECT_TRUE(driver.shows(kContactSupportTitle)) << c.what;
            ASSERT_TRUE(driver.tap("Close")) << c.what << driver.screenText(); // the bar's close button
        } else {
            EXPECT_TRUE(driver.shows(supportRequestURL())) << c.what << driver.screenText();
            ASSERT_TRUE(driver.closeBrowser()) << c.what;
        }
        // Both the form's Close and the browser's close report a single dismissal with false.
        EXPECT_EQ(dismissals, (std::vector<bool>{false})) << c.what;
    }
}

TEST_F(FactoryTest, SentMailFromTheFactorysFormReachesTheShell) {
    startMail();
    auto vc = SwiftUIViewFactory::contactSupportViewControllerWithDismiss(recorder());
    show(vc);
    ASSERT_TRUE(driver.type(kNamePlaceholder, "Ann"));
    ASSERT_TRUE(driver.choose(kUseTimeMenuId, "First time user"));
    ASSERT_TRUE(driver.type("editor", "Help"));
    ASSERT_TRUE(driver.tap(kSend));
    ASSERT_TRUE(driver.tap("Send"));
    ASSERT_TRUE(driver.waitUntil([&] { return driver.alertTitle() == std::optional<std::string>(kMailSentTitle); }, 60))
        << driver.screenText();
    ASSERT_TRUE(driver.answerAlert("OK"));
    ASSERT_TRUE(driver.waitUntil([&] { return !dismissals.empty(); }, 60));
    EXPECT_EQ(dismissals, (std::vector<bool>{true}));
    ASSERT_TRUE(waitForMail(1));
    EXPECT_EQ(mail->message(1)["subject"], "Drz v2.4 - ");
}
