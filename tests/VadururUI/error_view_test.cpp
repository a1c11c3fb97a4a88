/*
 * Drives the error screen that SwiftUIViewFactory builds from a raw error code. The tests cover
 * its texts and fallbacks against the small table SupportTest loads, a Contact Support row that is
 * a button opening the request page until mail is configured and then a link that pushes the
 * support form, and a Close button that reports false on each tap. The last test runs end to end
 * against a loopback SMTP server: it writes a log containing a registered secret, attaches two
 * library pictures, sends, and reads back the envelope, subject, body and attachments.
 * ErrorViewTest keeps the host and every value the dismiss callback gets.
 */
#include "VadururUI/error/ErrorView.h"
#include "VadururUI/factory/SwiftUIViewFactory.h"
#include "VadururUI/support/ContactSupportView.h"
#include "VadururUI/resource_bundle_accessor.h"
#include "platform/foundation/Log.h"
#include "tests/VadururUI/SupportFixture.h"

#include <fstream>

using namespace derazidiro;
using namespace platform::declarative;
namespace ui = platform::ui;

namespace {

class ErrorViewTest : public SupportTest {
protected:
    // host is set before showing, so text() can search its tree.
    std::shared_ptr<HostingController> showError(long raw) {
        host = SwiftUIViewFactory::errorViewControllerWithError(raw, [this](bool v) { dismissals.push_back(v); });
        show(host);
        return host;
    }
    const Node* text(const std::string& t) const { return host->rootNode()->find("text", t); }
    std::shared_ptr<HostingController> host;
    std::vector<bool> dismissals;
};

} // namespace

TEST_F(ErrorViewTest, ShowsTheErrorsTextsOrTheirFallbacks) {
    struct Case {
        const char* what;
        long raw;
        std::string description, reason, steps;
    };
    // As the expectations show, code 11 gives the entry with three steps, 2 the entry with an
    // empty resolution, and 12 no entry, so all three fallback texts appear.
    const Case cases[] = {
        {"present, three steps", 11, "Too many requests", "Fitbit allows 150 requests an hour.",
         "Wait an hour.\nThen sync again.\nKeep the app open while it syncs."},
        {"missing key", 12, "Missing Error Description", "Missing Error Reason", "Missing Error Recovery Steps"},
        {"empty resolution", 2, "Some data did not sync", "A field failed.", ""},
    };
    for (const auto& c : cases) {
        showError(c.raw);
        ASSERT_NE(text(c.description), nullptr) << c.what << driver.screenText();
        EXPECT_EQ(text(c.description)->foreground, ui::Color::systemRed()) << c.what;
        EXPECT_EQ(text(c.description)->font, ui::Font::system(20, ui::FontWeight::medium)) << c.what;
        EXPECT_NE(text(c.reason), nullptr) << c.what;
        // The steps sit right under the "how to fix" label, whole.
        std::vector<const Node*> texts;
        // findAll collects text nodes in tree order, so the node right after the how-to-fix label
        // is the steps text, with multiple steps joined by newlines.
        host->rootNode()->findAll("text", texts);
        auto label = std::find_if(texts.begin(), texts.end(), [](const Node* n) { return n->text == kHowToFix; });
        ASSERT_NE(label, texts.end()) << c.what;
        ASSERT_NE(label + 1, texts.end()) << c.what;
        EXPECT_EQ((*(label + 1))->text, c.steps) << c.what;
        // An empty resolution yields an empty text, not the missing-steps fallback.
        if (c.steps.empty()) {
            EXPECT_FALSE(driver.shows(kMissingErrorRecoverySteps)) << c.what;
        }
        EXPECT_TRUE(driver.shows(kWhatHappened)) << c.what;
    }
}

TEST_F(ErrorViewTest, WithoutMailContactOpensTheRequestPageAgainAndAgain) {
    showError(11);
    // Two rounds show the row opens the page again after the sheet is closed from outside.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(driver.tap(kContactSupport)) << driver.screenText();
        ASSERT_NE(host->presentedViewController(), nullptr) << round;
        EXPECT_TRUE(driver.shows(supportRequestURL())) << driver.screenText();
        ASSERT_TRUE(driver.closeSheet()) << driver.lastError(); // the platform closes it
        ASSERT_TRUE(driver.waitUntil([&] { return host->presentedViewController() == nullptr; }, 10));
        EXPECT_TRUE(driver.shows(kWhatHappened));
    }
    EXPECT_TRUE(dismissals.empty());
}

TEST_F(ErrorViewTest, ContactRowFollowsMailAtEachRender) {
    showError(11);
    auto row = driver.find(kContactSupport);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->kind, "button");
    startMail();
    // Mail was configured after the first render; forcing a render shows the row's kind is decided
    // at render time.
    host->setNeedsRender();
    driver.settle();
    row = driver.find(kContactSupport);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->kind, "link");
    EXPECT_EQ(ui::TextView::appearanceBackgroundColor(), ui::Color::clear());
    ASSERT_TRUE(driver.tap(kContactSupport));
    EXPECT_TRUE(driver.shows(kAttachScreenshots)) << driver.screenText();
    EXPECT_EQ(host->presentedViewController(), nullptr); // pushed, not presented
    // Going back pops the form and brings the error screen back.
    ASSERT_TRUE(driver.back());
    EXPECT_TRUE(driver.shows(kWhatHappened));
    EXPECT_FALSE(driver.shows(kAttachScreenshots));
}

TEST_F(ErrorViewTest, CloseButtonReportsNoOncePerTap) {
    showError(11);
    // An icon-only button reads as what it does, its symbol apart.
    EXPECT_NE(driver.screenText().find("button \"Close\" icon=xmark"), std::string::npos) << driver.screenText();
    // Two taps give two false values, and the screen stays up because nothing dismisses it.
    ASSERT_TRUE(driver.tap("Close")) << driver.screenText();
    ASSERT_TRUE(driver.tap("Close"));
    EXPECT_EQ(dismissals, (std::vector<bool>{false, false}));
    // An ErrorView with neither an error nor a callback shows the missing-description fallback and
    // ignores Close.
    show(HostingController::make(make<ErrorView>(nullptr, nullptr).environmentObject(SupportForm::shared())));
    EXPECT_TRUE(driver.tap("Close")); // no callback: nothing happens
    EXPECT_TRUE(driver.shows(kMissingErrorDescription));
}

// The whole road: error screen, "Contact Support", the form, two screenshots, send; the mail
// is read back from the server.
TEST_F(ErrorViewTest, SupportMailFromTheErrorScreenArrives) {
    auto& server = startMail();
    // The registered secret is replaced by <redacted> in the attached log, as the final check
    // shows.
    platform::Log::addSecret("ya29.secret-token");
    {
        // The inner scope closes the stream, so the log is complete on disk before sending starts.
        std::ofstream log(*logFileURL());
        log << "launch\nAuthorization: Bearer ya29.secret-token\nToken: present, expires 2026-12-14\nsynced steps\n";
    }
    showError(11);
    ASSERT_TRUE(driver.tap(kContactSupport));
    ASSERT_TRUE(driver.type(kNamePlaceholder, "Zoë Brandt"));
    ASSERT_TRUE(driver.choose(kUseTimeMenuId, "Over a year"));
    ASSERT_TRUE(driver.type("editor", "Steps stopped syncing.\nSince Monday."));
    // Two pictures in the photo library: a PNG and a JPEG.
    const std::string library = ui::ImagePickerController::libraryPath();
    platform::makeDirectories(library);
    {
        // The PNG is copied from the module bundle; if the file cannot be read, an empty file is
        // written.
        std::ofstream(library + "/home-screen.png", std::ios::binary) << platform::readFile(
            *moduleBundlePath() + "/fixit_woman.png").value_or("");
        // A 64 by 48 solid picture whose green component is 200, encoded at quality 0.9.
        const auto jpeg = ui::Image::solid({64, 48}, "", 10, 200, 30)->jpegData(0.9);
        std::ofstream(library + "/sync-error.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    }
    // The PNG's own size, to compare with its attachment after conversion.
    const auto pngSize = ui::Image::fromFile(library + "/home-screen.png")->size();
    for (const char* picture : {"home-screen.png", "sync-error.jpg"}) {
        ASSERT_TRUE(driver.tap(kAttachScreenshots));
        ASSERT_TRUE(driver.pickPicture(picture)) << driver.lastError() << driver.screenText();
        ASSERT_TRUE(driver.waitUntil([&] { return host->presentedViewController() == nullptr; }, 10));
    }
    // Two pictures gave two chips, the second named screenshot2.jpg.
    EXPECT_TRUE(driver.shows("screenshot2.jpg"));
    ASSERT_TRUE(driver.tap(kSend));
    ASSERT_TRUE(driver.tap("Send")) << driver.screenText();
    ASSERT_TRUE(waitForMail(1));
    ASSERT_TRUE(driver.waitUntil([&] { return driver.alertTitle() == std::optional<std::string>(kMailSentTitle); }, 60))
        << driver.screenText();
    ASSERT_TRUE(driver.answerAlert("OK"));
    // The form pops back to the error screen; the shell hears nothing.
    ASSERT_TRUE(driver.waitUntil([&] { return !driver.shows(kAttachScreenshots) && driver.shows(kWhatHappened); }, 30))
        << driver.screenText();
    EXPECT_TRUE(dismissals.empty());
    // Cleared once the mail has gone, so later tests start without a registered secret.
    platform::Log::clearSecrets();

    EXPECT_EQ(server.envelope(1)["to"], nlohmann::json::array({"support@vadurur.com"}));
    const auto m = server.message(1);
    ASSERT_TRUE(m.is_object());
    EXPECT_EQ(m["defects"], nlohmann::json::array());
    EXPECT_EQ(m["to"], "support@vadurur.com");
    // The subject is the app's short tag and short version, then the error's description.
    EXPECT_EQ(m["subject"], "Drz v2.4 - Too many requests");
    std::string body = m["body"];
    // Carriage returns are removed before comparing, because the body arrives with CRLF line ends.
    body.erase(std::remove(body.begin(), body.end(), '\r'), body.end());
    EXPECT_EQ(body, "Name: Zoë Brandt\n\nApp: Derazidiro v2.4 (2.4.117)\n\nError: Too many requests\n\n"
                    "How long have you been using the app: Over a year\n\nIssue: Steps stopped syncing.\nSince Monday.");
    // Two pictures, then the log, in that order.
    ASSERT_EQ(m["attachments"].size(), 3u);
    const ui::Size sizes[] = {pngSize, {64, 48}};
    for (int i = 0; i < 2; ++i) {
        const auto& a = m["attachments"][i];
        // Both pictures arrive as JPEG, the PNG converted as well, each with a 36-character file
        // name and its original pixel size.
        EXPECT_EQ(a["contentType"], "image/jpeg");
        EXPECT_EQ(a["fileName"].get<std::string>().size(), 36u);
        const std::string jpeg = MailTestServer::decodeBase64(a["data"]);
        ASSERT_GT(jpeg.size(), 4u);
        // A JPEG stream starts with the bytes FF D8.
        EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
        auto picture = ui::decodePicture(std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()));
        ASSERT_TRUE(picture) << "a real JPEG";
        EXPECT_EQ((ui::Size{double(picture->width), double(picture->height)}), sizes[i]);
    }
    const std::string second = MailTestServer::decodeBase64(m["attachments"][1]["data"]);
    auto green = ui::decodePicture(std::vector<std::uint8_t>(second.begin(), second.end()));
    ASSERT_TRUE(green);
    EXPECT_NEAR(green->rgb[1], 200, 8); // the picture's own colour, not a stand-in
    // The two picture attachments must have different file names.
    EXPECT_NE(m["attachments"][0]["fileName"], m["attachments"][1]["fileName"]);
    EXPECT_EQ(m["attachments"][2]["fileName"], "log.txt");
    EXPECT_EQ(m["attachments"][2]["contentType"], "text/plain");
    const std::string log = MailTestServer::decodeBase64(m["attachments"][2]["data"]);
    // Only the secret is replaced; every other line of the log arrives unchanged.
    EXPECT_EQ(log, "launch\nAuthorization: Bearer <redacted>\nToken: present, expires 2026-12-14\nsynced steps\n");
}
