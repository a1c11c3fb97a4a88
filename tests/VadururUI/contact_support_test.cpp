/*
 * Exercises the contact-support form through the driver: when Send is enabled and what it says
 * when it is not, the issue placeholder, screenshot attachment and numbering, and the composer's
 * sent, cancelled and failed paths. ContactSupportTest shows ContactSupportView on the shared
 * SupportForm inside a navigation view and records each value the form's dismiss callback
 * receives. Because SupportForm is shared, the fixture's resetForm empties it between tests, and a
 * test that loops over cases must also call it per case. Mail tests call startMail or
 * mailServerDown before showing the form, which points the app's mail setting at a loopback server
 * or at a closed port.
 */
#include "VadururUI/Theme.h"
#include "VadururUI/support/ContactSupportView.h"
#include "platform/services/MailComposer.h"
#include "tests/VadururUI/SupportFixture.h"

using namespace derazidiro;
using namespace platform::declarative;
namespace ui = platform::ui;

namespace {

class ContactSupportTest : public SupportTest {
protected:
    // The controller is kept in host so attach and composer can check what it presents; the
    // callback appends every value it gets.
    std::shared_ptr<HostingController> showForm() {
        host = show(NavigationView(make<ContactSupportView>(SupportForm::shared(), [this](bool v) { dismissals.push_back(v); })));
        return host;
    }
    // Empty when no Send element is on screen.
    std::optional<ui::Element> send() { return driver.find(kSend); }
    // Collects text elements that begin with "screenshot", in on-screen order; rfind from position
    // 0 tests only the prefix.
    std::vector<std::string> chips() {
        std::vector<std::string> out;
        for (const auto& e : driver.elements())
            if (e.kind == "text" && e.text.rfind("screenshot", 0) == 0) out.push_back(e.text);
        return out;
    }
    // A person taps "Attach screenshots" and picks a picture.
    void attach(int width = 40, int height = 30) {
        // Each step asserts, and an ASSERT inside a void helper only returns from the helper, so
        // the calling test keeps running after a failed attach.
        ASSERT_TRUE(driver.tap(kAttachScreenshots)) << driver.lastError();
        ASSERT_TRUE(driver.pickImage({{ui::kImagePickerOriginalImage, ui::Image::solid({double(width), double(height)})}}))
            << driver.lastError() << driver.screenText();
        // Waits up to 10 for the picker to be dismissed, so the next tap or chip count sees the
        // form again.
        ASSERT_TRUE(driver.waitUntil([&] { return host->presentedViewController() == nullptr; }, 10));
    }
    // Fills all three required parts, which enables Send; the issue text contains a line break
    // that later checks compare against.
    void fillIn() {
        ASSERT_TRUE(driver.type(kNamePlaceholder, "Zoë"));
        ASSERT_TRUE(driver.choose(kUseTimeMenuId, "Less than a year"));
        ASSERT_TRUE(driver.type("editor", "Sleep is missing.\nSince Monday."));
    }
    // The composer is taken to be the first child of whatever host presents; with nothing
    // presented, no children, or a child of another type, the result is null.
    std::shared_ptr<platform::services::MailComposeController> composer() {
        return std::dynamic_pointer_cast<platform::services::MailComposeController>(
            host->presentedViewController() ? host->presentedViewController()->children().empty()
                                                  ? nullptr
                                                  : host->presentedViewController()->children().front()
                                            : nullptr);
    }
    std::shared_ptr<HostingController> host;
    std::vector<bool> dismissals;
};

// Searches the host's rendered node tree, which exposes styling such as foreground colour; null
// when no text node matches.
const Node* textNode(const HostingController& h, const std::string& text) { return h.rootNode()->find("text", text); }

} // namespace

TEST_F(ContactSupportTest, EmptyForm) {
    auto h = showForm();
    ASSERT_TRUE(send()) << driver.screenText();
    EXPECT_FALSE(send()->enabled);
    EXPECT_FALSE(driver.find(kClearNameId)) << "the clear button is invisible and inert";
    const Node* prompt = textNode(*h, kUseTimePrompt);
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->foreground, themePlaceholder());
    EXPECT_TRUE(driver.shows(kIssuePlaceholder));
    EXPECT_TRUE(driver.shows("Contact Support"));
    // SetUp sets this appearance colour to nullopt, so a clear value here is set by showing the
    // form.
    EXPECT_EQ(ui::TextView::appearanceBackgroundColor(), ui::Color::clear());
}

TEST_F(ContactSupportTest, IssuePlaceholderFollowsTheText) {
    showForm();
    ASSERT_TRUE(driver.type("editor", "x"));
    EXPECT_FALSE(driver.shows(kIssuePlaceholder));
    ASSERT_TRUE(driver.type("editor", ""));
    EXPECT_TRUE(driver.shows(kIssuePlaceholder));
}

// Send is enabled only with a name, a chosen use time and an issue text, and whitespace alone
// counts for both, as the final " " and "  " show. A tap while disabled fails, and the driver's
// error names what is still missing.
TEST_F(ContactSupportTest, SendFollowsIsValid) {
    auto h = showForm();
    // A tap on Send too soon says what it waits for, as the form names it.
    EXPECT_FALSE(driver.tap(kSend));
    EXPECT_EQ(driver.lastError(), "\"Send\" is disabled: it waits for a name, an answer to \"How long have you been using "
                                  "the app?\" and a description of the issue");
    ASSERT_TRUE(driver.type(kNamePlaceholder, "Ann"));
    EXPECT_FALSE(send()->enabled);
    ASSERT_TRUE(driver.choose(kUseTimeMenuId, "Over a year"));
    // Once an answer is chosen it is drawn in black, instead of the placeholder colour the prompt
    // had.
    EXPECT_EQ(textNode(*h, "Over a year")->foreground, ui::Color::black());
    EXPECT_FALSE(send()->enabled);
    EXPECT_FALSE(driver.tap(kSend));
    EXPECT_EQ(driver.lastError(), "\"Send\" is disabled: it waits for a description of the issue");
    ASSERT_TRUE(driver.type("editor", "Broken"));
    EXPECT_TRUE(send()->enabled);
    // Clearing the name empties it in the shared form, which disables Send again.
    ASSERT_TRUE(driver.tap(kClearNameId));
    EXPECT_EQ(SupportForm::shared()->name(), "");
    EXPECT_FALSE(send()->enabled);
    ASSERT_TRUE(driver.type(kNamePlaceholder, " "));
    ASSERT_TRUE(driver.type("editor", "  "));
    EXPECT_TRUE(send()->enabled);
}

// Numbers only grow. Removing screenshot 2 leaves a gap that is not refilled, so the next attach
// gets 4. Numbering restarts at 1 only after every chip is removed.
TEST_F(ContactSupportTest, ScreenshotNumbering) {
    showForm();
    attach();
    attach();
    attach();
    EXPECT_EQ(chips(), (std::vector<std::string>{"screenshot1.jpg", "screenshot2.jpg", "screenshot3.jpg"}));
    ASSERT_TRUE(driver.tap(std::string(kRemoveScreenshotId) + "2"));
    EXPECT_EQ(chips(), (std::vector<std::string>{"screenshot1.jpg", "screenshot3.jpg"}));
    attach();
    EXPECT_EQ(chips(), (std::vector<std::string>{"screenshot1.jpg", "screenshot3.jpg", "screenshot4.jpg"}));
    for (const char* n : {"1", "3", "4"}) ASSERT_TRUE(driver.tap(std::string(kRemoveScreenshotId) + n));
    EXPECT_TRUE(chips().empty());
    attach();
    EXPECT_EQ(chips(), (std::vector<std::string>{"screenshot1.jpg"}));
}

TEST_F(ContactSupportTest, CancelledPickerClosesAndAddsNothing) {
    auto h = showForm();
    ASSERT_TRUE(driver.tap(kAttachScreenshots));
    // Cancelling must close the picker and add no chip.
    ASSERT_TRUE(driver.cancelImagePicker()) << driver.lastError();
    ASSERT_TRUE(driver.waitUntil([&] { return h->presentedViewController() == nullptr; }, 10)) << driver.screenText();
    EXPECT_TRUE(chips().empty());
    attach(); // the flag went back: the picker opens again
    EXPECT_EQ(chips(), (std::vector<std::string>{"screenshot1.jpg"}));
}

// The form's dismiss fires only after the sent alert is answered, exactly once and with true, and
// the server receives exactly one message.
TEST_F(ContactSupportTest, SentMailDismissesOnceWithYes) {
    auto& server = startMail();
    showForm();
    fillIn();
    attach();
    ASSERT_TRUE(driver.tap(kSend));
    ASSERT_TRUE(driver.shows("To: support@vadurur.com")) << driver.screenText();
    ASSERT_TRUE(driver.tap("Send")); // the composer's
    // The composer closes and the form says the mail went; its OK sends the form away.
    ASSERT_TRUE(driver.waitUntil([&] { return driver.alertTitle() == std::optional<std::string>(kMailSentTitle); }, 60))
        << driver.screenText();
    EXPECT_TRUE(driver.shows("Your message was sent to support@vadurur.com.")) << driver.screenText();
    EXPECT_TRUE(dismissals.empty());
    ASSERT_TRUE(driver.answerAlert("OK"));
    driver.settle();
    EXPECT_EQ(dismissals, (std::vector<bool>{true}));
    EXPECT_EQ(host->presentedViewController(), nullptr);
    EXPECT_EQ(server.count(), 1);
    // What was typed stays for the rest of the process.
    EXPECT_EQ(SupportForm::shared()->name(), "Zoë");
    EXPECT_EQ(SupportForm::shared()->message(), "Sleep is missing.\nSince Monday.");
}

// Each case starts from an empty form and a new server (or none), attaches two screenshots, and
// sends. Afterwards nothing was dismissed, no alert remains, and every field and both chips are as
// entered.
TEST_F(ContactSupportTest, CancelledOrFailedMailKeepsEverything) {
    struct Case {
        const char* what;
        bool refuse, down, cancel;
    };
    const Case cases[] = {
        {"cancelled", false, false, true},
        {"refused", true, false, false},
        {"server down", false, true, false},
    };
    for (const auto& c : cases) {
        // Dropping the previous case's server first leaves mail null in the server-down case, so
        // the count check at the end runs only when a server exists.
        mail.reset();
        if (c.down)
            mailServerDown();
        else
            startMail(c.refuse);
        // The shared form keeps its contents across showForm calls, so each case empties it
        // explicitly.
        resetForm();
        showForm();
        fillIn();
        attach();
        attach();
        ASSERT_TRUE(driver.tap(kSend)) << c.what;
        ASSERT_TRUE(driver.tap(c.cancel ? "Cancel" : "Send")) << c.what << driver.screenText();
        if (!c.cancel) {
            // A failed mail is told with its reason; a cancelled one was the person's own doing.
            ASSERT_TRUE(driver.waitUntil(
                [&] { return driver.alertTitle() == std::optional<std::string>(kMailNotSentTitle); }, 60))
                << c.what << driver.screenText();
            const std::string said = "Your message could not be sent to support@vadurur.com: ";
            const auto at = driver.screenText().find(said);
            ASSERT_NE(at, std::string::npos) << c.what << driver.screenText();
            // The character just after the prefix must not be a double quote.
            EXPECT_NE(driver.screenText()[at + said.size()], '"') << "a reason follows\n" << driver.screenText();
            ASSERT_TRUE(driver.answerAlert("OK")) << c.what;
        }
        ASSERT_TRUE(driver.waitUntil([&] { return host->presentedViewController() == nullptr; }, 60))
            << c.what << driver.screenText();
        // No alert remains, whether OK closed it or, for a cancel, none was shown.
        EXPECT_FALSE(driver.alertTitle()) << c.what;
        EXPECT_TRUE(dismissals.empty()) << c.what;
        EXPECT_EQ(chips(), (std::vector<std::string>{"screenshot1.jpg", "screenshot2.jpg"})) << c.what;
        EXPECT_EQ(SupportForm::shared()->name(), "Zoë") << c.what;
        EXPECT_EQ(SupportForm::shared()->message(), "Sleep is missing.\nSince Monday.") << c.what;
        EXPECT_EQ(SupportForm::shared()->useTime(), SupportForm::UserDuration::lessThanAYear) << c.what;
        EXPECT_TRUE(send()->enabled) << c.what;
        if (mail) {
            EXPECT_EQ(mail->count(), 0) << c.what;
        }
    }
}

// A tap on the form's background ends editing exactly once, as the application's counter shows.
TEST_F(ContactSupportTest, TapOnEmptySpaceEndsEditing) {
    showForm();
    const int before = ui::Application::shared().endEditingCount();
    ASSERT_TRUE(driver.tap(kFormBackgroundId)) << driver.screenText();
    EXPECT_EQ(ui::Application::shared().endEditingCount(), before + 1);
}
