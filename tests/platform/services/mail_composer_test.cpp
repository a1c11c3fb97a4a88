/*
 * Tests MailComposeController from end to end: a compose screen is presented from a root view
 * controller and sent to a MailTestServer named by DERAZIDIRO_MAIL_SERVER. The result reaches a
 * delegate exactly once. Each test gets a temporary home, whose documents folder holds the outbox,
 * plus a key window with a root controller. Log lines are captured under a mutex, because the
 * capture callback may run on another thread. Recorder checks it runs on the main thread, stores
 * the result and dismisses the screen. The last test covers the header encoder and the address
 * check on their own.
 */
#include "platform/services/MailComposer.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Driver.h"
#include "tests/platform/services/MailTestServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include "tests/TemporaryFolder.h"

using namespace platform::services;
namespace ui = platform::ui;

namespace {

// calls counts deliveries and is what waitFinished polls. The starting result saved is one no test
// expects, so a missing callback cannot pass for another result.
struct Outcome {
    int calls = 0;
    MailComposeResult result = MailComposeResult::saved;
    platform::ErrorRef error;
};

class Recorder : public MailComposeDelegate {
public:
    void mailComposeControllerDidFinish(MailComposeController& c, MailComposeResult r, platform::ErrorRef e) override {
        EXPECT_TRUE(platform::isMainThread());
        ++outcome.calls;
        outcome.result = r;
        outcome.error = e;
        // Dismissing here empties root's presented slot, which the cancel test checks and which
        // lets the next case in a loop present again.
        c.dismissViewController(true);
    }
    Outcome outcome;
};

class MailComposerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = testing_support::temporaryPattern("mail-test");
        // mkdtemp fills in the pattern in place, hence the writable data() buffer.
        home_ = mkdtemp(tmpl.data());
        platform::Home::setPath(home_);
        platform::RunLoop::main();
        platform::Clock::useSystem();
        ui::Application::resetShared();
        window = std::make_shared<ui::Window>();
        window->makeKeyAndVisible();
        root = std::make_shared<ui::ViewController>();
        window->setRootViewController(root);
        // The callback locks because the capture may be called off the main thread while log()
        // reads on it.
        platform::Log::setCapture([this](const std::string& m) {
            std::lock_guard lock(logMutex_);
            logLines_.push_back(m);
        });
    }
    void TearDown() override {
        // Settles while the server setting, window and log capture are still in place. The
        // temporary home is deleted only after Home is reset.
        driver.settle();
        platform::Log::setCapture({});
        unsetenv("DERAZIDIRO_MAIL_SERVER");
        window.reset();
        root.reset();
        ui::Application::resetShared();
        platform::RunLoop::main().drain();
        platform::Home::reset();
        std::filesystem::remove_all(home_);
    }

    std::shared_ptr<MailComposeController> compose(const std::shared_ptr<Recorder>& recorder) {
        auto c = std::make_shared<MailComposeController>();
        c->mailComposeDelegate = recorder;
        c->setToRecipients({"support@example.org"});
        return c;
    }
    void present(const std::shared_ptr<MailComposeController>& c) {
        root->presentViewController(c, true);
        driver.settle();
    }
    bool waitFinished(const std::shared_ptr<Recorder>& r) {
        // Runs the main loop until the delegate has been called or the limit passes.
        return platform::RunLoop::main().runUntil([&] { return r->outcome.calls > 0; }, 60);
    }
    std::vector<std::string> outbox() const {
        std::vector<std::string> files;
        // The outbox lives under the temporary home. A missing folder gives an empty list.
        const std::string dir = platform::Home::documents() + "/Outbox";
        if (std::filesystem::exists(dir))
            for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path().string());
        return files;
    }
    std::vector<std::string> log() {
        std::lock_guard lock(logMutex_);
        return logLines_;
    }

    std::string home_;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::ViewController> root;
    ui::Driver driver;
    std::mutex logMutex_;
    std::vector<std::string> logLines_;
};

std::vector<std::uint8_t> everyByte() {
    std::vector<std::uint8_t> b;
    // 769 values of i*7 mod 256. Since 7 is odd, each run of 256 covers every byte once, and i=768
    // adds a final 0. Because 769 mod 3 = 1, the Base64 form ends in padding.
    for (int i = 0; i < 256 * 3 + 1; ++i) b.push_back(static_cast<std::uint8_t>(i * 7));
    return b;
}

} // namespace

TEST_F(MailComposerTest, CanSendMailOnlyWithAServer) {
    // SetUp sets no server and TearDown removes it, so this first check sees no setting.
    EXPECT_FALSE(MailComposeController::canSendMail());
    setenv("DERAZIDIRO_MAIL_SERVER", "smtp://127.0.0.1:2525", 1);
    EXPECT_TRUE(MailComposeController::canSendMail());
}

TEST_F(MailComposerTest, SentMailArrivesWhole) {
    MailTestServer server;
    ASSERT_GT(server.port(), 0);
    setenv("DERAZIDIRO_MAIL_SERVER", server.url().c_str(), 1);
    auto recorder = std::make_shared<Recorder>();
    auto c = compose(recorder);
    // The subject mixes ASCII with non-ASCII text, so it must survive header encoding and decode
    // back unchanged.
    const std::string subject = "Drz v1.2 - Die Verbindung wurde unterbrochen, während Daten geladen wurden — 再试一次";
    const std::string body = "Name: Zoë\n\nIssue: line one\nline two ✓";
    const auto bytes = everyByte();
    c->setSubject(subject);
    c->setMessageBody(body, false);
    // A file name with no extension, carrying the binary bytes from everyByte.
    c->addAttachmentData(bytes, "image/jpeg", "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    c->addAttachmentData({'l', 'o', 'g', '\n'}, "text/plain", "log.txt");
    // A name with non-ASCII letters and quotes, checked below to arrive unchanged.
    c->addAttachmentData({'x'}, "text/plain", "Übersicht \"1\".txt");
    present(c);

    EXPECT_TRUE(driver.shows("To: support@example.org"));
    EXPECT_TRUE(driver.shows("Attachment: log.txt"));
    ASSERT_TRUE(driver.tap("Send"));
    ASSERT_TRUE(waitFinished(recorder));
    EXPECT_EQ(recorder->outcome.result, MailComposeResult::sent);
    EXPECT_EQ(recorder->outcome.error, nullptr);

    ASSERT_EQ(server.count(), 1);
    // The server numbers received messages from 1.
    EXPECT_EQ(server.envelope(1)["to"], nlohmann::json::array({"support@example.org"}));
    EXPECT_EQ(server.envelope(1)["from"], "derazidiro@localhost");
    const auto m = server.message(1);
    ASSERT_TRUE(m.is_object());
    EXPECT_EQ(m["defects"], nlohmann::json::array());
    EXPECT_EQ(m["contentType"], "multipart/mixed");
    EXPECT_EQ(m["subject"], subject);
    EXPECT_EQ(m["to"], "support@example.org");
    EXPECT_FALSE(m["date"].get<std::string>().empty());
    EXPECT_NE(m["messageId"].get<std::string>().find("@localhost>"), std::string::npos);
    EXPECT_EQ(m["bodyType"], "text/plain; charset=utf-8");
    std::string text = m["body"];
    // Mail lines end in CRLF, so the CRs are stripped before comparing with the LF-only body.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    EXPECT_EQ(text, body);
    ASSERT_EQ(m["attachments"].size(), 3u);
    EXPECT_EQ(m["attachments"][0]["fileName"], "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(m["attachments"][0]["contentType"], "image/jpeg");
    const std::string data = MailTestServer::decodeBase64(m["attachments"][0]["data"]);
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.end()), bytes);
    EXPECT_EQ(m["attachments"][1]["fileName"], "log.txt");
    EXPECT_EQ(MailTestServer::decodeBase64(m["attachments"][1]["data"]), "log\n");
    EXPECT_EQ(m["attachments"][2]["fileName"], "Übersicht \"1\".txt");

    // The outbox keeps exactly what the server received.
    const auto kept = outbox();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].substr(kept[0].size() - 4), ".eml");
    // The stored .eml file must match the server's raw copy byte for byte.
    EXPECT_EQ(platform::readFile(kept[0]).value_or(""), server.raw(1));
    EXPECT_FALSE(c->userSend()); // one result per compose screen
    EXPECT_EQ(recorder->outcome.calls, 1);
}

TEST_F(MailComposerTest, RefusedOrUnreachableServerFails) {
    MailTestServer refusing(true);
    ASSERT_GT(refusing.port(), 0);
    MailTestServer gone;
    const std::string goneURL = gone.url();
    gone.stop();
    struct Case {
        std::string url, reply;
    };
    // Each case pairs a server with text its error description must contain: the refusing server's
    // reply, a connect failure from a stopped server, and a non-SMTP scheme whose message names
    // the expected scheme.
    const Case cases[] = {
        {refusing.url(), "550 5.7.1 Mailbox unavailable"},
        {goneURL, "onnect"}, // curl: "Couldn't connect" / "Failed to connect"
        {"http://127.0.0.1:1", "smtp://"},
    };
    for (const auto& k : cases) {
        setenv("DERAZIDIRO_MAIL_SERVER", k.url.c_str(), 1);
        auto recorder = std::make_shared<Recorder>();
        auto c = compose(recorder);
        c->setSubject("Hello");
        c->setMessageBody("text", false);
        present(c);
        ASSERT_TRUE(driver.tap("Send")) << k.url;
        ASSERT_TRUE(waitFinished(recorder)) << k.url;
        EXPECT_EQ(recorder->outcome.result, MailComposeResult::failed) << k.url;
        ASSERT_NE(recorder->outcome.error, nullptr);
        EXPECT_EQ(recorder->outcome.error->domain(), kMailComposeErrorDomain);
        const std::string why = recorder->outcome.error->localizedDescription();
        EXPECT_NE(why.find(k.reply), std::string::npos) << why;
        bool logged = false;
        // The same description must also appear as one exact log line.
        for (const auto& line : log()) logged = logged || line == "Mail: delivery failed: " + why;
        EXPECT_TRUE(logged) << why;
        // Lets the dismissal finish before the next case presents its screen.
        driver.settle();
    }
    // The refusing server stored nothing, and failed mail is not kept in the outbox.
    EXPECT_EQ(refusing.count(), 0);
    EXPECT_TRUE(outbox().empty());
}

TEST_F(MailComposerTest, CancelReportsOnceAndSendsNothing) {
    MailTestServer server;
    setenv("DERAZIDIRO_MAIL_SERVER", server.url().c_str(), 1);
    auto recorder = std::make_shared<Recorder>();
    auto c = compose(recorder);
    present(c);
    ASSERT_TRUE(driver.tap("Cancel"));
    // Checked without waitFinished, so cancelling reports synchronously. Later send or cancel
    // calls return false and add no report.
    EXPECT_EQ(recorder->outcome.calls, 1);
    EXPECT_EQ(recorder->outcome.result, MailComposeResult::cancelled);
    EXPECT_FALSE(c->userSend());
    EXPECT_FALSE(c->userCancel());
    EXPECT_EQ(recorder->outcome.calls, 1);
    EXPECT_EQ(server.count(), 0);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(MailComposerTest, HeaderTextCannotAddHeaders) {
    MailTestServer server;
    setenv("DERAZIDIRO_MAIL_SERVER", server.url().c_str(), 1);
    auto recorder = std::make_shared<Recorder>();
    auto c = compose(recorder);
    c->setSubject("Hi\r\nBcc: someone@example.org");
    present(c);
    ASSERT_TRUE(driver.tap("Send"));
    ASSERT_TRUE(waitFinished(recorder));
    ASSERT_EQ(server.count(), 1);
    // No CRLF followed by Bcc: appears in the raw message, so the line break did not start a new
    // header. The subject still decodes to the full text.
    EXPECT_EQ(server.raw(1).find("\r\nBcc:"), std::string::npos);
    EXPECT_EQ(server.message(1)["subject"], "Hi\r\nBcc: someone@example.org");

    // A recipient that would break the envelope is refused before anything is sent.
    auto second = std::make_shared<Recorder>();
    auto bad = std::make_shared<MailComposeController>();
    bad->mailComposeDelegate = second;
    // A CRLF and an angle bracket inside the address would change the SMTP commands; the send
    // fails and the server count stays at 1.
    bad->setToRecipients({"a@example.org>\r\nRCPT TO:<b@example.org"});
    present(bad);
    ASSERT_TRUE(driver.tap("Send"));
    ASSERT_TRUE(waitFinished(second));
    EXPECT_EQ(second->outcome.result, MailComposeResult::failed);
    EXPECT_EQ(server.count(), 1);
}

TEST(MailFormat, EncodedWordsStayShortAndWhole) {
    std::string text;
    // ü, € and 𝄞 take 2, 3 and 4 bytes in UTF-8, so the text is 40 × 9 = 360 bytes and needs
    // several encoded words.
    for (int i = 0; i < 40; ++i) text += "ü€𝄞";
    const std::string encoded = encodeHeaderText(text);
    std::size_t start = 0;
    while (start < encoded.size()) {
        // Encoded words are separated by CRLF plus a space. Each one must fit in 75 characters and
        // start with the UTF-8 Base64 prefix.
        auto end = encoded.find("\r\n ", start);
        if (end == std::string::npos) end = encoded.size();
        const std::string word = encoded.substr(start, end - start);
        EXPECT_LE(word.size(), 75u);
        EXPECT_EQ(word.rfind("=?UTF-8?B?", 0), 0u);
        // Skips the three-character separator.
        start = end + 3;
    }
    // Plain ASCII text is left as it is.
    EXPECT_EQ(encodeHeaderText("Drz v1.0 - "), "Drz v1.0 - ");
    EXPECT_TRUE(isPlainMailAddress("support@example.org"));
    // Rejected forms: empty, no @, empty local or domain part, two @, a space, angle brackets, and
    // trailing CRLF.
    for (const char* bad : {"", "a", "@b", "a@", "a@b@c", "a b@c", "<a@b>", "a@b\r\n"})
        EXPECT_FALSE(isPlainMailAddress(bad)) << bad;
}
