// What a person at a terminal reads and types: alerts that wait their turn, names matched by
// what is visible (blanks of every kind, quoted names, icons apart), the marks of the screen
// text, date pickers set by a typed date, and notices of links that leave the app.
#include "Fixture.h"

#include "platform/declarative/HostingController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Time.h"
#include "platform/ui/ScreenText.h"

#include <cstdlib>
#include <mutex>

using namespace platform::declarative;
namespace ui = platform::ui;

namespace {
// Makes a hosting controller for root the window's root screen, replacing whatever was there.
void host(const std::shared_ptr<ui::Window>& window, View root) {
    window->setRootViewController(HostingController::make(std::move(root)));
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Sets TZ for the scope.
struct ZoneGuard {
    // TZ is saved only when it was set, so the destructor can tell a missing TZ from an empty one.
    explicit ZoneGuard(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved = old;
        ::setenv("TZ", zone, 1);
    }
    ~ZoneGuard() {
        if (saved)
            ::setenv("TZ", saved->c_str(), 1);
        else
            ::unsetenv("TZ");
    }
    std::optional<std::string> saved;
};
} // namespace

TEST_F(UITest, AnAlertAskedForWhileAnotherIsUpComesUpWhenThatOneIsAnswered) {
    std::vector<std::string> lines;
    std::mutex mutex;
    // Log lines may arrive from other threads, so each append is taken under the mutex.
    platform::Log::setCapture([&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    auto root = std::make_shared<ui::ViewController>();
    window->setRootViewController(root);
    driver.settle();
    std::vector<std::string> answered;
    // Each alert has one OK action that records its own title, so the order of answers can be
    // checked.
    auto alert = [&](const std::string& title) {
        auto a = std::make_shared<ui::AlertController>(title, "");
        a->addAction({"OK", ui::AlertActionStyle::defaultStyle, [&answered, title] { answered.push_back(title); }});
        return a;
    };
    root->presentViewController(alert("First Sync"), true);
    driver.settle();
    // The run ends while the first alert is still up; then a third one is asked for.
    bool shown = false;
    // The completion sets shown only when this alert actually comes up, not when it is asked for.
    root->presentViewController(alert("Sync Completed"), true, [&] { shown = true; });
    root->presentViewController(alert("Third"), true);
    EXPECT_EQ(driver.alertTitle(), "First Sync");
    EXPECT_FALSE(shown);
    // execute answers with text starting with "error" on a refusal; rfind at position 0 tests just
    // that prefix.
    ASSERT_EQ(driver.execute("alert OK").rfind("error", 0), std::string::npos);
    // Answering the first alert brings up the one queued behind it and runs that one's completion.
    EXPECT_EQ(driver.alertTitle(), "Sync Completed");
    EXPECT_TRUE(shown);
    ASSERT_TRUE(driver.answerAlert("OK"));
    EXPECT_EQ(driver.alertTitle(), "Third");
    ASSERT_TRUE(driver.answerAlert("OK"));
    EXPECT_FALSE(driver.alertTitle());
    EXPECT_EQ(answered, (std::vector<std::string>{"First Sync", "Sync Completed", "Third"}));
    platform::Log::setCapture({});
    // Queued alerts must not log a platform warning about presenting over a presented screen.
    for (const auto& line : lines) EXPECT_FALSE(has(line, "Attempt to present")) << line;

    // A screen (not an alert) over a screen is still refused.
    auto sheet = std::make_shared<ui::ViewController>();
    root->presentViewController(sheet, true);
    driver.settle();
    // A second plain screen over the sheet is dropped, so the root still presents the sheet.
    root->presentViewController(std::make_shared<ui::ViewController>(), true);
    driver.settle();
    EXPECT_EQ(root->presentedViewController(), sheet);
}

TEST_F(UITest, NamesMatchByWhatIsVisible) {
    std::vector<std::string> tapped;
    // tap(what) makes an action that records what, so each case can tell which button was reached.
    auto tap = [&tapped](std::string what) { return [&tapped, what] { tapped.push_back(what); }; };
    host(window, VStack({
                     Button("Try Again @ 8:37:46\u202F" "AM", tap("try again")),
                     Button("  Yes ", tap("padded yes")),
                     Button("Yes", tap("yes")),
                     Button("Say \"hi\"", tap("quote")),
                     Button(HStack({SystemImage("arrow.backward"), Text("Back")}), tap("back")),
                     Button(SystemImage("xmark.circle.fill"), tap("close")),
                     Button(SystemImage("xmark"), tap("clear")).accessibilityLabel("Clear"),
                     Button("Sleep Stages", tap("stages")),
                 }));
    struct Case {
        const char* command;
        const char* tapped;
    };
    // Each command must be taken and must reach exactly the one action named beside it; the close
    // case has no label, so its name comes from the icon.
    const Case cases[] = {
        {"tap Try Again @ 8:37:46 AM", "try again"},        // U+202F on screen, a blank typed
        {"tap Try Again @ 8:37:46\u00A0AM", "try again"},   // a no-break space typed
        {"tap \"  Yes \"", "padded yes"},                    // quoted: the blanks count
        {"tap Yes", "yes"},
        {"tap \"Say \\\"hi\\\"\"", "quote"},
        {"tap Back", "back"},
        {"tap Close", "close"},
        {"tap Clear", "clear"},
        {"tap  Sleep   Stages ", "stages"},                  // a run of blanks is one blank
        {"TAP Yes", "yes"},                                  // command words in any case
    };
    for (const auto& c : cases) {
        // Cleared per case, so an action left over from an earlier command cannot make a case
        // pass.
        tapped.clear();
        const std::string out = driver.execute(c.command);
        EXPECT_EQ(out.rfind("error", 0), std::string::npos) << c.command << "\n" << out;
        EXPECT_EQ(tapped, (std::vector<std::string>{c.tapped})) << c.command;
    }
    const std::string text = driver.screenText();
    // Icons are written apart from the name, after icon=, so the typed name holds no symbol name.
    EXPECT_TRUE(has(text, "button \"Back\" icon=arrow.backward")) << text;
    EXPECT_TRUE(has(text, "button \"Close\" icon=xmark.circle.fill")) << text;
    EXPECT_TRUE(has(text, "button \"Clear\" icon=xmark")) << text;
    // Waiting with a plain blank still finds the text drawn with U+202F.
    EXPECT_TRUE(driver.waitFor("Try Again @ 8:37:46 AM", 1));

    // The same on the platform's own views and alerts.
    auto root = std::make_shared<ui::ViewController>();
    auto close = std::make_shared<ui::Button>();
    // A UIKit button with only a symbol image is named Close just as the declarative icon button
    // is.
    close->image = ui::Image::systemSymbol("xmark");
    bool closed = false;
    close->addAction(ui::kTouchUpInside, [&](ui::Control&) { closed = true; });
    root->view()->addSubview(close);
    window->setRootViewController(root);
    EXPECT_TRUE(has(driver.screenText(), "button \"Close\" icon=xmark")) << driver.screenText();
    EXPECT_TRUE(driver.tap("Close"));
    EXPECT_TRUE(closed);
    auto alert = std::make_shared<ui::AlertController>("Partial Data Synced", "");
    bool later = false;
    alert->addAction({"Try Again @ 9:00\u202FPM", ui::AlertActionStyle::defaultStyle, [&] { later = true; }});
    root->presentViewController(alert, true);
    // An alert answer drawn with U+202F is matched by a typed blank too.
    EXPECT_EQ(driver.execute("alert Try Again @ 9:00 PM").rfind("error", 0), std::string::npos);
    EXPECT_TRUE(later);
}

TEST_F(UITest, ScreenTextMarksRedDisabledAndSelected) {
    host(window, VStack({
                     Text("Sync error. Tap for more info.").foregroundColor(ui::Color::systemRed()),
                     Text("All good").foregroundColor(ui::Color::black()),
                     Button("Send", [] {}).disabled(true),
                     Button("Daily", [] {}).accessibilitySelected(true),
                     Button("Weekly", [] {}),
                 }));
    const std::string text = driver.screenText();
    EXPECT_TRUE(has(text, "text \"Sync error. Tap for more info.\" (red)")) << text;
    // The newline right after the quote shows that black text carries no mark at all.
    EXPECT_TRUE(has(text, "text \"All good\"\n")) << text;
    EXPECT_TRUE(has(text, "button \"Send\" (disabled)")) << text;
    EXPECT_TRUE(has(text, "button \"Daily\" (selected)")) << text;
    EXPECT_TRUE(has(text, "button \"Weekly\"\n")) << text;

    auto root = std::make_shared<ui::ViewController>();
    auto label = std::make_shared<ui::Label>();
    label->text = "Mon, Jan 05, 2026 at 08:00 AM";
    // A UIKit label in red gets the same (red) mark as declarative text in the system red.
    label->textColor = ui::Color::redColor();
    root->view()->addSubview(label);
    window->setRootViewController(root);
    EXPECT_TRUE(has(driver.screenText(), "text \"Mon, Jan 05, 2026 at 08:00 AM\" (red)")) << driver.screenText();
}

TEST_F(UITest, DatePickersShowAndTakeDatesInTheDevicesZone) {
    // A zone far from UTC makes any mix-up between local and UTC days show in the dates.
    ZoneGuard zone("Pacific/Auckland");
    const auto calendar = platform::Calendar::current();
    // Builds a Date from local components in the guarded zone; the optional is dereferenced, so
    // the components must name a real time.
    auto at = [&](int y, int mo, int d, int h, int mi) {
        platform::DateComponents c;
        c.year = y, c.month = mo, c.day = d, c.hour = h, c.minute = mi, c.second = 0;
        return *calendar.dateFromComponents(c);
    };
    struct Form : Component {
        platform::Date start, latest;
        Form(platform::Date s, platform::Date l) : start(s), latest(l) {}
        View body(Context& ctx) const override {
            auto day = ctx.state<platform::Date>("day", start);
            auto when = ctx.state<platform::Date>("when", start);
            // Sync Date has a latest day, no earliest, and shows only the date; Reminder shows
            // date and time.
            return VStack({DatePicker("Sync Date", day.binding(), latest, std::nullopt, DatePickerComponents::date),
                           DatePicker("Reminder", when.binding())});
        }
    };
    const platform::Date start = at(2024, 3, 2, 23, 30); // 10:30 UTC: another day in UTC
    // The latest allowed Sync Date is 2026-06-01 12:00 local.
    host(window, make<Form>(start, at(2026, 6, 1, 12, 0)));
    std::string text = driver.screenText();
    EXPECT_TRUE(has(text, "datePicker \"Sync Date\" = 2024-03-02\n")) << text;
    EXPECT_TRUE(has(text, "datePicker \"Reminder\" = 2024-03-02 23:30\n")) << text;

    struct Case {
        const char* command;
        const char* shows;  // empty: refused
    };
    // Choosing 2026-06-01 keeps the picker's 23:30, which is past 12:00, so the value is clamped
    // to 2026-06-01 12:00; the Reminder's 2025-07-05 keeps the 08:05 set just before.
    const Case cases[] = {
        {"choose Sync Date = 2025-01-15", "datePicker \"Sync Date\" = 2025-01-15\n"},
        {"type Sync Date = 2025-02-01", "datePicker \"Sync Date\" = 2025-02-01\n"},
        {"choose Sync Date = 2027-01-01", ""},                                         // later than allowed
        {"choose Sync Date = 2026-06-01", "datePicker \"Sync Date\" = 2026-06-01\n"}, // the last day allowed
        {"choose Sync Date = 2025-01-15 08:00", ""},                                   // shows no time
        {"choose Sync Date = 15/01/2025", ""},
        {"choose Sync Date = 2025-02-30", ""},
        {"choose Reminder = 2025-07-04 08:05", "datePicker \"Reminder\" = 2025-07-04 08:05\n"},
        {"choose Reminder = 2025-07-05", "datePicker \"Reminder\" = 2025-07-05 08:05\n"}, // keeps its time
    };
    for (const auto& c : cases) {
        const std::string out = driver.execute(c.command);
        // A case that is taken must show its new line in the answer; a refused one must answer
        // with a text starting with "error: ".
        if (*c.shows)
            EXPECT_TRUE(has(out, c.shows)) << c.command << "\n" << out;
        else
            EXPECT_EQ(out.rfind("error: ", 0), 0u) << c.command << "\n" << out;
    }
    // A bare day keeps the picker's time of day, in the device's zone.
    auto root = std::dynamic_pointer_cast<HostingController>(window->rootViewController());
    // Reads the stored date straight from the binding of the node found by kind and name, not from
    // the screen text.
    auto value = [&] { return root->rootNode()->find("datePicker", "Sync Date")->dateBinding.get(); };
    // The refused cases after 2026-06-01 left the clamped value, so its hour is 12.
    EXPECT_EQ(calendar.components(value()).hour, 12); // clamped to the latest allowed
    driver.execute("choose Sync Date = 2025-01-15");
    // A bare day keeps the 12:00 time of day, giving 2025-01-15 12:00 local.
    EXPECT_EQ(value(), at(2025, 1, 15, 12, 0)) << driver.screenText();
}

TEST_F(UITest, LinksThatLeaveTheAppAreToldOnceInTheScreenTextAndTheLog) {
    std::vector<std::string> lines;
    std::mutex mutex;
    platform::Log::setCapture([&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    host(window, VStack({Button("Open Health", [] { ui::Application::shared().openURL("x-apple-health://"); }),
                         Button("FAQ", [] { ui::Application::shared().openURL("https://example.org/faq"); })}));
    std::string out = driver.execute("tap Open Health");
    // A link no app answers is told as not opened, with the reason.
    EXPECT_TRUE(has(out, "notice \"not opened: x-apple-health:// (no app here answers it)\"")) << out;
    out = driver.execute("tap FAQ");
    EXPECT_TRUE(has(out, "notice \"opened outside the app: https://example.org/faq\"")) << out;
    // The second answer must not repeat the first command's notice.
    EXPECT_FALSE(has(out, "x-apple-health")) << "each notice shows once\n" << out;
    out = driver.execute("screen");
    // Once told, no notice is left for the next screen.
    EXPECT_FALSE(has(out, "notice")) << out;
    platform::Log::setCapture({});
    // Taken under the lock, so no late capture can touch lines while it is read.
    std::lock_guard lock(mutex);
    // The log gets the same words as the notice, without the notice wording around them.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "opened outside the app: https://example.org/faq"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "not opened: x-apple-health:// (no app here answers it)"), lines.end());
}

// A failure message shows twice, as a label and as the button beneath it that opens the FAQ:
// the words reach the button. A text that shows nothing for a tap, or takes none, says so in
// one notice; the beginning of a longer name gets that name.
TEST_F(UITest, ATapOnWordsReachesTheControlShowingThemAndATextThatDoesNothingSaysSo) {
    auto root = std::make_shared<ui::ViewController>();
    // Adds a label with its text and identifier to the root view and hands it back for more setup.
    auto label = [&](const std::string& text, const std::string& identifier) {
        auto l = std::make_shared<ui::Label>();
        l->text = text;
        l->accessibilityIdentifier = identifier;
        root->view()->addSubview(l);
        return l;
    };
    std::vector<std::string> tapped;
    auto message = label("Unknown error 500. Tap for FAQ.", "progressLabel");
    message->addTapGestureRecognizer([&] { tapped.push_back("message"); });
    // The tap recognizer acts only with interaction turned on.
    message->userInteractionEnabled = true;
    auto faq = std::make_shared<ui::Button>();
    // The button bears the message's words, so typing those words reaches the button, not the
    // label.
    faq->title = message->text;
    faq->addAction(ui::kTouchUpInside, [&](ui::Control&) { tapped.push_back("faq"); });
    root->view()->addSubview(faq);
    // A label with no recognizer: tapping it changes nothing and yields a notice.
    label("Never synced", "lastSyncDateLabel");
    auto counter = label("Taps: 0", "");
    // Captures a raw pointer so that the closure the label keeps does not hold the label; the tap
    // turns "Taps: 0" into "Taps: 1".
    counter->addTapGestureRecognizer([shown = counter.get()] { shown->text = "Taps: 1"; }); // no cycle through itself
    counter->userInteractionEnabled = true;
    auto later = std::make_shared<ui::Button>();
    // The name starts with "Try Again" but is longer; the error lists the full name, with U+202F
    // written as a blank.
    later->title = "Try Again @ 11:55:52\u202F" "AM UTC";
    root->view()->addSubview(later);
    window->setRootViewController(root);

    struct Case {
        std::string command;
        std::vector<std::string> tapped;
        std::string answer; // a notice the answer carries, or the error it is
    };
    // Tapping by the identifier reaches the message's recognizer, yet nothing visible changes, so
    // a notice is given as well; the counter's text changes, so it gets none.
    const Case cases[] = {
        {"tap Unknown error 500. Tap for FAQ.", {"faq"}, ""},
        {"tap progressLabel", {"message"}, "notice \"a tap on this text does nothing: Unknown error 500. Tap for FAQ.\""},
        {"tap Never synced", {}, "notice \"a tap on this text does nothing: Never synced\""},
        {"tap Taps: 0", {}, ""},
        {"tap Try Again", {}, "error: nothing to tap named \"Try Again\"; on screen: \"Try Again @ 11:55:52 AM UTC\""},
    };
    for (const auto& c : cases) {
        tapped.clear();
        const std::string out = driver.execute(c.command);
        EXPECT_EQ(tapped, c.tapped) << c.command;
        if (c.answer.empty()) {
            // With no answer expected, the output may hold neither a notice nor an error.
            EXPECT_FALSE(has(out, "notice \"") || out.rfind("error:", 0) == 0) << c.command << "\n" << out;
        } else {
            EXPECT_TRUE(has(out, c.answer)) << c.command << "\n" << out;
        }
        // Each notice shows once: the next screen no longer carries it.
        EXPECT_FALSE(has(driver.execute("screen"), "notice \"")) << "a notice shows once: " << c.command;
    }
    EXPECT_EQ(counter->text, "Taps: 1");
}
