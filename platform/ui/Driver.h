#pragma once
// Operates the app as a person would, and reads the screen as text. Tests and the program's
// command line use it. Every operation first lets the main loop settle (queued work, layout),
// looks the target up on the topmost layer (an alert when one is up, else the top screen),
// acts, and settles again. A typed command (execute) answers with its effect: what it set
// going on any queue (platform::Activity) is let come back first, for at most kAnswerBound
// seconds, so a command that starts something long (a sync) answers with it under way and
// never waits for its end. Main thread only.
//
// Screen text: one line per element, indented by nesting, texts in double quotes (a quote or
// backslash inside written \" and \\, as a typed name writes them), for example
//   screen "lmrHomeViewController"
//   button "Sync"
//   button "Back" icon=arrow.backward
//   switch "Auto Sync" [on]
//   text "Sync error. Tap for more info." (red) #progressLabel
//   datePicker "Sync Date" = 2025-01-15
//   alert "Sync Completed"
//     action "OK"
//   notice "opened outside the app: x-apple-health://"
// Marks: (disabled), (selected), (red) for text in the error colour.
#include "platform/foundation/Date.h"
#include "platform/ui/Application.h"
#include "platform/ui/Element.h"

#include <any>
#include <chrono>
#include <iosfwd>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Activity;
}

namespace platform::ui {

// A command a person types, as execute() takes it and as the in-app `help` lists it.
struct TypedCommand {
    const char* name;    // its leading words: "tap", "close sheet"
    const char* usage;   // how it is written; a command whose usage is more than its name
                         // needs an argument, and answers its bare name with this usage
    const char* meaning; // what it does
};

class Driver {
public:
    // The longest a typed command's answer waits for what the command set going to come back.
    static constexpr double kAnswerBound = 2.0;

    // Drives the key window of the shared application (looked up at each call), or `window`.
    explicit Driver(std::shared_ptr<Window> window = nullptr);
    // Tests: how long this driver's answers wait for what a command set going (kAnswerBound
    // unless set), so that a test on a loaded machine waits for the work, not for a moment.
    void setAnswerBound(double seconds) { answerBound_ = seconds; }

    // Reading.
    Elements elements();               // the whole screen: base screen, then alerts on top
    std::string screenText();
    bool shows(const std::string& text); // some element's text contains it
    std::optional<Element> find(const std::string& textOrIdentifier);
    std::optional<std::string> alertTitle();
    std::shared_ptr<ViewController> topViewController();

    // Acting. Each answers false (and sets lastError()) when the target is missing or inoperable.
    // A target is found by its visible text, else its identifier, else its kind ("editor").
    bool tap(const std::string& textOrIdentifier);
    bool setSwitch(const std::string& textOrIdentifier, bool on);
    // A date picker takes its date as typed text: see parsePickerDate (ScreenText.h).
    bool type(const std::string& fieldTextOrIdentifier, const std::string& text);
    bool pickDate(const std::string& identifier, platform::Date date);
    bool choose(const std::string& pickerTextOrIdentifier, const std::string& option);
    bool answerAlert(const std::string& actionTitle);
    // Pinches what takes a pinch (a picture, by its name or identifier) to `magnification`;
    // with `lift` the fingers then lift, which ends the gesture.
    bool pinch(const std::string& textOrIdentifier, double magnification, bool lift = true);
    bool selectTab(const std::string& titleOrIndex);
    bool back();
    bool closeSheet();   // swipes the top sheet away
    bool closeBrowser(); // Done in the top in-app browser
    // The photo picker on top hands over this info (kImagePickerOriginalImage -> ImageRef).
    bool pickImage(const std::map<std::string, std::any>& info);
    // The photo picker on top hands over the photo library's picture of that file name.
    bool pickPicture(const std::string& fileName);
    bool cancelImagePicker();

    // The system.
    void enterBackground();
    void enterForeground();
    bool deliverURL(const std::string& url);
    // Installs or removes the app that answers a URL scheme ("fitbit").
    void setAppInstalled(const std::string& scheme, bool installed);
    void deliverBackgroundFetch(std::function<void(BackgroundFetchResult)> completion = {});
    // A background fetch as the `fetch` command delivers it: a notice tells how it ended (the
    // system would judge the wake-up by it; a person at the terminal sees nothing else), or
    // that it is still under way and tells it when it ends.
    void fetchAndTell();
    // How the notice words a fetch's end, with why (the app that answers the fetches knows);
    // without it the notice names the result alone.
    void setFetchOutcomeWording(std::function<std::string(BackgroundFetchResult)> wording);
    bool deliverLocationChange(double latitude, double longitude);
    // Whoever monitors location (the services layer) receives the changes the driver delivers.
    static void setLocationHandler(std::function<void(double latitude, double longitude)> handler);
    // The person changes the app's location permission in the settings ("always",
    // "whenInUse", "denied", "restricted", "notDetermined"). The services layer answers it.
    bool setLocationAuthorization(const std::string& status);
    static void setLocationAuthorizationHandler(std::function<bool(const std::string& status)> handler);

    // Runs queued main-loop work and layout until quiet.
    void settle();
    // Runs the main loop until the screen shows `text` (or the time limit passes).
    bool waitFor(const std::string& text, double timeoutSeconds = 10);
    bool waitUntil(const std::function<bool()>& pred, double timeoutSeconds = 10);

    // One text command, as typed on the program's command line (commandTable() lists them;
    // nothing else is taken). "tap T" also taps a label that has a tap recogniser. A name
    // between double quotes is taken as is, blanks included (tap "  Yes "); a quote that opens
    // a name must close it. Blanks of every kind (U+202F, U+00A0, ...) match a typed blank,
    // and a name in another case finds the one thing on screen named so. A field or menu stays
    // found by the words this driver found it by while its screen is up (a form's prompt that
    // goes once the field holds text, a menu's question once an option shows in its place).
    // "choose T = DAY" and "type T = DAY" set a date picker ("yyyy-MM-dd", with a time
    // "yyyy-MM-dd HH:mm"). Notices show once, after the next command.
    // Answers the screen text after it ("pinch": while the fingers are down), or one line
    // "error: ..." when the command failed: a known command without its argument gives its
    // usage, an argument that cannot be right is refused with the reason, and what was typed
    // is quoted with control characters escaped, at most 200 characters of it.
    std::string execute(const std::string& command);
    // The commands execute() takes, by their leading words ("tap", "close sheet", ...).
    static const std::vector<std::string>& commands();
    // Every command with its usage and meaning: the one list that execute(), the in-app
    // `help` and the program's --help read.
    static const std::vector<TypedCommand>& commandTable();
    // The table as `help` answers it: "commands:", then one usage a line with its meaning
    // beside it, wrapped to fit 80 columns.
    static std::string commandHelp();
    // Whether the line is "quit" or "exit" (any case), which end a session's input.
    static bool endsInput(const std::string& line);

    const std::string& lastError() const { return lastError_; }

private:
    // A field or menu and the words it was found by, while its screen is up.
    struct FoundBy {
        std::weak_ptr<ViewController> screen;
        std::string words;
        std::string kind;
        std::string identifier;
        std::size_t ordinal = 0; // among the elements of its kind on the screen
    };

    std::string interpret(const std::string& command);
    static const TypedCommand* commandOf(const std::string& trimmedLine);
    std::shared_ptr<Window> window();
    Elements topLayer(bool& isAlert);
    std::optional<Element> locate(const std::string& key, const char* capability);
    void rememberFoundBy(const std::string& words, const Elements& list, std::size_t at);
    std::optional<Element> foundBefore(const std::string& words, const Elements& list,
                                       const std::function<bool(const Element&)>& capable);
    // A name that opens a double quote is written whole between two (nothing after the
    // second); false, with why, when it is not.
    bool quotedWhole(const std::string& typed);
    // An alert on top takes every touch: what it is and how to answer it, or none.
    std::optional<std::string> alertInTheWay();
    // True (with the reason in lastError()) when an alert covers what a command would act on.
    bool refusedUnderAlert();
    bool fail(const std::string& why);
    bool pickDateFromText(const Element& e, const std::string& text);
    std::shared_ptr<Window> fixed_;
    std::string lastError_;
    std::function<std::string(BackgroundFetchResult)> fetchOutcomeWording_;
    std::vector<FoundBy> foundBy_;
    // The typed command being answered: what it set going, and how long its answer waits.
    double answerBound_ = kAnswerBound;
    std::shared_ptr<platform::Activity> answering_;
    std::chrono::steady_clock::time_point answerBy_{};
};

// Serves the program's command line: reads driver commands line by line on a thread of its
// own and runs each on the main thread with `driver` (one driver for the whole input; the next
// line is read only once the previous command, waits included, has finished), writing each
// answer to `out`. At the end of the input, `onEnd` runs on the main thread. Destroying the
// server stops further commands.
class CommandServer {
public:
    CommandServer(std::istream& in, std::ostream& out, std::function<void()> onEnd = {}, Driver driver = Driver());
    ~CommandServer();
    CommandServer(const CommandServer&) = delete;
    CommandServer& operator=(const CommandServer&) = delete;
    void start();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The screen of a window as elements (the same as Driver::elements()).
Elements screenElements(const std::shared_ptr<Window>& window);
std::string screenText(const std::shared_ptr<Window>& window);

} // namespace platform::ui
