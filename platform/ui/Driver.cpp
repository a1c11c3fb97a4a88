#include "platform/ui/Driver.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/ScreenText.h"
#include "platform/foundation/Format.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <istream>
#include <ostream>
#include <sstream>
#include <thread>

namespace platform::ui {

namespace {
std::function<void(double, double)>& locationHandler() {
    static std::function<void(double, double)> h;
    return h;
}

std::function<bool(const std::string&)>& locationAuthorizationHandler() {
    static std::function<bool(const std::string&)> h;
    return h;
}

std::string fetchOutcomeText(BackgroundFetchResult result) {
    switch (result) {
    case BackgroundFetchResult::newData: return "new data";
    case BackgroundFetchResult::failed: return "failed";
    case BackgroundFetchResult::noData: break;
    }
    return "no data";
}

// The controllers on screen, bottom first: the root, then each presented one.
std::vector<std::shared_ptr<ViewController>> chainOf(const std::shared_ptr<Window>& w) {
    std::vector<std::shared_ptr<ViewController>> chain;
    if (!w) return chain;
    for (auto vc = w->rootViewController(); vc; vc = vc->presentedViewController()) {
        if (!chain.empty() && chain.back() == vc) break;
        chain.push_back(vc);
    }
    return chain;
}

bool isAlert(const std::shared_ptr<ViewController>& vc) { return dynamic_cast<AlertController*>(vc.get()) != nullptr; }

bool anyTextContains(const Elements& list, const std::string& text) {
    return std::any_of(list.begin(), list.end(), [&](const Element& e) { return containsVisibleText(e.text, text); });
}

std::string trim(std::string s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The end of a double-quoted text that starts s (the index of its closing quote), or npos.
std::size_t closingQuote(const std::string& s) {
    if (s.empty() || s.front() != '"') return std::string::npos;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '\\') ++i;
        else if (s[i] == '"') return i;
    }
    return std::string::npos;
}

// A typed name: between double quotes it is taken as is (blanks kept; \", \\ and \n inside),
// otherwise the words themselves.
std::string typedText(const std::string& s) {
    const std::size_t end = closingQuote(s);
    if (end == std::string::npos || end + 1 != s.size()) return s;
    std::string out;
    for (std::size_t i = 1; i < end; ++i) {
        if (s[i] == '\\' && i + 1 < end) {
            // \n is a line break, as the screen text writes one.
            if (s[++i] == 'n') {
                out += '\n';
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Blanks of any kind at either end do not count.
std::string visibleCore(const std::string& s) { return trim(plainSpaces(s)); }
// Every command a person can type. A bare verb of one that needs more gets its usage:
// "unknown command" would send the person looking for another name.
const std::vector<TypedCommand> kCommands{
    {"screen", "screen", "show the screen again"},
    {"tap", "tap TEXT", "tap the button, row, link or tappable text showing TEXT"},
    {"switch", "switch NAME on|off", "set a switch"},
    {"type", "type FIELD = TEXT", "type into a text field or editor, named by what it shows"},
    {"choose", "choose PICKER = OPTION",
     "pick an option of a picker or menu; a date picker takes a day, yyyy-MM-dd (or yyyy-MM-dd HH:mm where it "
     "shows a time), in the device's time zone"},
    {"pinch", "pinch NAME SCALE",
     "pinch a picture to SCALE times its size (above 0; above 1 zooms in); shows the screen while the fingers "
     "are down"},
    {"pick", "pick PICTURE", "pick the picture of that name (PNG or JPEG) from Pictures/ in the photo picker"},
    {"alert", "alert ACTION", "answer the alert on screen"},
    {"tab", "tab TITLE|INDEX", "select a tab by its title, or by its index from 0"},
    {"back", "back", "go back one screen (the navigation bar's or the screen's Back)"},
    {"close sheet", "close sheet", "swipe the top sheet away"},
    {"close browser", "close browser", "tap Done in the in-app browser"},
    {"background", "background", "send the app to the background"},
    {"foreground", "foreground", "bring the app back to the foreground"},
    {"url", "url URL", "open a URL into the app, such as the sign-in redirect"},
    {"fetch", "fetch", "deliver a background fetch; a notice tells how it ended"},
    {"location", "location LAT LON", "deliver a significant location change (degrees)"},
    {"location-auth", "location-auth always|whenInUse|denied|restricted|notDetermined",
     "change the app's location permission"},
    {"app", "app SCHEME installed|missing", "install or remove the app that answers SCHEME: addresses"},
    {"wait", "wait TEXT [SECONDS]", "wait until the screen shows TEXT (default 10 s)"},
    {"help", "help", "list these commands; command words take any case"},
    {"quit", "quit", "end the app, as the end of the input (Ctrl-D) does; a sync under way ends first"},
    {"exit", "exit", "the same as quit"},
};

std::string lowerAscii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const char* usageOf(const std::string& verb) {
    for (const auto& c : kCommands)
        if (verb == c.name && std::string(c.usage) != c.name) return c.usage;
    return nullptr;
}

// A number the whole of `text` spells, finite; none otherwise.
std::optional<double> numberIn(const std::string& text) {
    if (text.empty()) return std::nullopt;
    try {
        std::size_t used = 0;
        const double v = std::stod(text, &used);
        if (used != text.size() || !std::isfinite(v)) return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

// "scheme:rest", the scheme a letter then letters, digits, '+', '-' or '.', and no blanks.
bool looksLikeURL(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

std::string quotedList(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + platform::quotedInput(item);
    return out;
}

// The names that read as `typed` but for letter case, each once. A name typed in another case
// ("tap help") is the one on screen when it is the only such name; several are named back.
std::vector<std::string> namesIgnoringCase(const std::vector<std::string>& names, const std::string& typed) {
    std::vector<std::string> out;
    for (const auto& name : names)
        if (sameVisibleTextIgnoringCase(name, typed) && std::find(out.begin(), out.end(), name) == out.end())
            out.push_back(name);
    return out;
}
} // namespace

Elements screenElements(const std::shared_ptr<Window>& w) {
    Elements out;
    auto chain = chainOf(w);
    if (chain.empty()) return out;
    std::shared_ptr<ViewController> base;
    for (auto& c : chain)
        if (!isAlert(c)) base = c;
    if (base) {
        auto content = base->visibleContent();
        out.push_back(Element{.kind = "screen", .text = content ? content->className() : base->className()});
        base->collectElements(out, 0);
    }
    for (auto& c : chain)
        if (isAlert(c)) c->collectElements(out, 0);
    for (const auto& n : notices()) out.push_back(Element{.kind = "notice", .text = n});
    for (const auto& n : heldNotices()) out.push_back(Element{.kind = "notice", .text = n});
    return out;
}

std::string screenText(const std::shared_ptr<Window>& w) {
    std::string s;
    for (const auto& e : screenElements(w)) s += e.line() + "\n";
    return s;
}

Driver::Driver(std::shared_ptr<Window> window) : fixed_(std::move(window)) {}

std::shared_ptr<Window> Driver::window() { return fixed_ ? fixed_ : Application::shared().keyWindow(); }

void Driver::setLocationHandler(std::function<void(double, double)> handler) {
    locationHandler() = std::move(handler);
}

void Driver::setLocationAuthorizationHandler(std::function<bool(const std::string&)> handler) {
    locationAuthorizationHandler() = std::move(handler);
}

void Driver::settle() {
    assertMainThread("Driver::settle");
    auto drainAndLayOut = [this] {
        for (int i = 0; i < 8; ++i) {
            platform::RunLoop::main().drain();
            if (auto w = window()) w->layoutIfNeeded();
        }
    };
    drainAndLayOut();
    // A typed command's answer shows what it did: the work it set going on other queues
    // (an access request, a page load) comes back to main before the screen is read. Work
    // that lasts (a whole sync) is not waited for beyond the bound.
    const auto activity = answering_;
    if (!activity || activity->outstanding() == 0) return;
    const double left = std::chrono::duration<double>(answerBy_ - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    platform::RunLoop::main().runUntil([&] { return activity->outstanding() == 0; }, left);
    drainAndLayOut();
}

Elements Driver::elements() {
    settle();
    return screenElements(window());
}

std::string Driver::screenText() {
    settle();
    return platform::ui::screenText(window());
}

bool Driver::shows(const std::string& text) { return anyTextContains(elements(), text); }

std::optional<Element> Driver::find(const std::string& key) {
    for (auto& e : elements())
        if (sameVisibleText(e.text, key) || (!e.identifier.empty() && e.identifier == key)) return e;
    return std::nullopt;
}

std::optional<std::string> Driver::alertTitle() {
    settle();
    auto chain = chainOf(window());
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (isAlert(*it)) return (*it)->title;
    return std::nullopt;
}

std::shared_ptr<ViewController> Driver::topViewController() {
    settle();
    auto chain = chainOf(window());
    return chain.empty() ? nullptr : chain.back();
}

Elements Driver::topLayer(bool& alertUp) {
    settle();
    alertUp = false;
    auto chain = chainOf(window());
    Elements out;
    if (chain.empty()) return out;
    alertUp = isAlert(chain.back());
    chain.back()->collectElements(out, 0);
    return out;
}

bool Driver::fail(const std::string& why) {
    lastError_ = why;
    return false;
}

std::optional<std::string> Driver::alertInTheWay() {
    settle();
    auto chain = chainOf(window());
    if (chain.empty() || !isAlert(chain.back())) return std::nullopt;
    auto alert = std::static_pointer_cast<AlertController>(chain.back());
    std::string answers;
    for (const auto& a : alert->actions())
        if (a.enabled) answers += (answers.empty() ? "alert " : " or alert ") + plainSpaces(a.title);
    const std::string name = !alert->title.empty() ? alert->title : alert->message;
    return "the alert " + platform::quotedInput(plainSpaces(name)) + " is up" +
           (answers.empty() ? std::string() : "; answer it first with " + answers);
}

bool Driver::refusedUnderAlert() {
    auto why = alertInTheWay();
    return why ? !fail(*why) : false;
}

std::optional<Element> Driver::locate(const std::string& key, const char* capability) {
    bool alertUp = false;
    auto list = topLayer(alertUp);
    const std::string cap = capability;
    auto capable = [&cap](const Element& e) -> bool {
        if (cap == "tap") return static_cast<bool>(e.tap);
        if (cap == "switch") return static_cast<bool>(e.setOn);
        if (cap == "type") return e.type || e.pickDate;
        if (cap == "date") return static_cast<bool>(e.pickDate);
        if (cap == "choose") return e.choose || e.pickDate;
        if (cap == "pinch") return static_cast<bool>(e.magnify);
        return false;
    };
    auto matches = [&key](const Element& e, int pass) -> bool {
        if (pass == 0) return sameVisibleText(e.text, key);
        if (pass == 1) return !e.identifier.empty() && e.identifier == key;
        if (pass == 2) return e.kind == key;
        return !visibleCore(key).empty() && visibleCore(e.text) == visibleCore(key);
    };
    // A field or menu found by words other than its own text stays found by them (below).
    const bool remembers = cap == "type" || cap == "choose";
    auto found = [&](std::size_t at) {
        if (remembers) rememberFoundBy(key, list, at);
        return list[at];
    };
    std::optional<std::size_t> disabled, text;
    // By visible text, then by identifier, then by kind ("editor" when there is just one),
    // last by the text without the blanks at its ends. A control showing the words comes
    // before a text showing the same words: the person means the one that acts (a failure
    // message is both a label and the button beneath it that opens the FAQ).
    for (int pass = 0; pass < 4; ++pass) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Element& e = list[i];
            if (!matches(e, pass)) continue;
            // A disabled control offers nothing to do, yet it is the one the person means.
            if (!e.enabled && e.kind != "text" && !capable(e)) {
                if (!disabled) disabled = i;
                continue;
            }
            if (!capable(e)) continue;
            if (e.kind == "text") {
                if (!text && e.enabled) text = i;
                continue;
            }
            if (e.enabled) return found(i);
            if (!disabled) disabled = i;
        }
    }
    if (disabled) {
        const std::string& because = list[*disabled].disabledBecause;
        fail(platform::quotedInput(key) + " is disabled" + (because.empty() ? "" : ": " + because));
        return std::nullopt;
    }
    if (text) return found(*text);
    // A name typed in another case ("tap help", "type name" for the field #Name) is the one on
    // screen that reads the same but for case, when only one does; several are named, for the
    // person to pick.
    std::vector<std::string> shownNames;
    for (const auto& e : list) {
        if (!capable(e)) continue;
        const std::string shown = visibleCore(e.text);
        if (!shown.empty()) shownNames.push_back(shown);
        if (!e.identifier.empty() && !sameVisibleTextIgnoringCase(e.identifier, shown)) shownNames.push_back(e.identifier);
    }
    const std::vector<std::string> folded = namesIgnoringCase(shownNames, visibleCore(key));
    if (folded.size() == 1 && folded.front() != visibleCore(key)) return locate(folded.front(), capability);
    // What a form shows for a field may be a text drawn over or beside it (the placeholder
    // laid over an editor): typing into that text types into its field.
    if (cap == "type" && folded.empty()) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].kind != "text" || !sameVisibleTextIgnoringCase(visibleCore(list[i].text), visibleCore(key)))
                continue;
            for (const std::size_t j : {i - 1, i + 1})
                if (j < list.size() && list[j].depth == list[i].depth && list[j].type && list[j].enabled) return found(j);
        }
    }
    if (remembers)
        if (auto e = foundBefore(key, list, capable)) return e;
    if (alertUp) {
        fail(alertInTheWay().value_or("an alert is up") + "; it has no " + platform::quotedInput(key));
        return std::nullopt;
    }
    std::string why = "nothing to " + cap + " named " + platform::quotedInput(key);
    if (folded.size() > 1) {
        fail(why + "; on screen: " + quotedList(folded));
        return std::nullopt;
    }
    if (cap == "choose") {
        std::vector<std::string> names;
        for (const auto& e : list)
            if (e.choose && e.enabled) names.push_back(!e.text.empty() ? e.text : e.identifier);
        why += names.empty() ? "; nothing on screen offers a choice" : "; on screen: " + quotedList(names);
    } else {
        // The beginning of a longer name ("Try Again" of "Try Again @ 11:55:52 AM UTC"): say
        // the whole of it, as it can be typed.
        std::vector<std::string> longer;
        const std::string typed = visibleCore(key);
        for (const auto& e : list) {
            const std::string shown = visibleCore(e.text);
            if (typed.empty() || shown.size() <= typed.size() || shown.compare(0, typed.size(), typed) != 0) continue;
            if (!capable(e) && !(cap == "tap" && e.kind == "text")) continue;
            if (std::find(longer.begin(), longer.end(), shown) == longer.end()) longer.push_back(shown);
        }
        if (!longer.empty()) why += "; on screen: " + quotedList(longer);
    }
    fail(why);
    return std::nullopt;
}

void Driver::rememberFoundBy(const std::string& words, const Elements& list, std::size_t at) {
    const Element& e = list[at];
    // A field is found by the text it holds only while it holds it.
    if ((e.kind == "field" || e.kind == "editor") && sameVisibleTextIgnoringCase(visibleCore(e.text), visibleCore(words)))
        return;
    const auto chain = chainOf(window());
    if (chain.empty()) return;
    const std::shared_ptr<ViewController> screen = chain.back();
    std::size_t ordinal = 0;
    for (std::size_t i = 0; i < at; ++i)
        if (list[i].kind == e.kind) ++ordinal;
    std::erase_if(foundBy_, [&](const FoundBy& f) {
        return f.screen.expired() || (f.screen.lock() == screen && sameVisibleTextIgnoringCase(f.words, visibleCore(words)));
    });
    foundBy_.push_back(FoundBy{screen, visibleCore(words), e.kind, e.identifier, ordinal});
}

std::optional<Element> Driver::foundBefore(const std::string& words, const Elements& list,
                                           const std::function<bool(const Element&)>& capable) {
    const auto chain = chainOf(window());
    if (chain.empty()) return std::nullopt;
    for (const auto& f : foundBy_) {
        if (f.screen.lock() != chain.back() || !sameVisibleTextIgnoringCase(f.words, visibleCore(words))) continue;
        std::size_t ordinal = 0;
        for (const auto& e : list) {
            if (e.kind != f.kind) continue;
            const bool same = f.identifier.empty() ? ordinal == f.ordinal : e.identifier == f.identifier;
            ++ordinal;
            if (same && capable(e) && e.enabled) return e;
        }
    }
    return std::nullopt;
}

void Driver::setAppInstalled(const std::string& scheme, bool installed) {
    Application::shared().setAppInstalled(scheme, installed);
    settle();
}

namespace {
// The screen as it reads, without the notices (they come and go on their own).
std::vector<std::string> screenLines(const std::shared_ptr<Window>& w) {
    std::vector<std::string> lines;
    for (const auto& e : screenElements(w))
        if (e.kind != "notice") lines.push_back(e.line());
    return lines;
}

// A text a tap reaches without anything to show for it: on the phone the person would see
// nothing happen, and wonder whether the tap landed.
void noteTextDidNothing(const Element& e) {
    postNotice("a tap on this text does nothing: " + plainSpaces(!e.text.empty() ? e.text : e.identifier));
}
} // namespace

bool Driver::tap(const std::string& key) {
    auto e = locate(key, "tap");
    if (!e) {
        // A text that takes no tap at all, shown on the screen under the typed name.
        bool alertUp = false;
        if (lastError_.rfind("nothing to tap named ", 0) != 0) return false;
        for (const auto& shown : topLayer(alertUp))
            if (shown.kind == "text" && (sameVisibleText(shown.text, key) || (!shown.identifier.empty() && shown.identifier == key) ||
                                         (!visibleCore(key).empty() &&
                                          sameVisibleTextIgnoringCase(visibleCore(shown.text), visibleCore(key))))) {
                lastError_.clear();
                noteTextDidNothing(shown);
                return true;
            }
        return false;
    }
    if (e->kind != "text") {
        e->tap();
        settle();
        return true;
    }
    const auto before = screenLines(window());
    const std::size_t noticesBefore = notices().size();
    e->tap();
    settle();
    if (notices().size() == noticesBefore && screenLines(window()) == before) noteTextDidNothing(*e);
    return true;
}

bool Driver::setSwitch(const std::string& key, bool on) {
    auto e = locate(key, "switch");
    if (!e) return false;
    e->setOn(on);
    settle();
    return true;
}

bool Driver::type(const std::string& key, const std::string& text) {
    auto e = locate(key, "type");
    if (!e) return false;
    if (!e->type) return pickDateFromText(*e, text);
    e->type(text);
    settle();
    return true;
}

bool Driver::pickDate(const std::string& key, platform::Date date) {
    auto e = locate(key, "date");
    if (!e) return false;
    e->pickDate(date);
    settle();
    return true;
}

bool Driver::pickDateFromText(const Element& e, const std::string& text) {
    std::string why;
    auto date = parsePickerDate(text, e.dateWithTime, e.date.value_or(platform::Clock::now()), why);
    if (!date) return fail(why);
    // The wheel springs back from a date outside its range: the person sees the date that
    // stays, so a typed one it would not keep is refused. A day picker's range is by days.
    const std::string typed = pickerDateText(*date, e.dateWithTime);
    const std::string name = platform::quotedInput(!e.text.empty() ? e.text : e.identifier);
    if (e.latest && typed > pickerDateText(*e.latest, e.dateWithTime))
        return fail(name + " takes no date after " + pickerDateText(*e.latest, e.dateWithTime));
    if (e.earliest && typed < pickerDateText(*e.earliest, e.dateWithTime))
        return fail(name + " takes no date before " + pickerDateText(*e.earliest, e.dateWithTime));
    e.pickDate(*date);
    settle();
    return true;
}

bool Driver::choose(const std::string& key, const std::string& option) {
    auto e = locate(key, "choose");
    if (!e) return false;
    if (!e->choose) return pickDateFromText(*e, option);
    std::string picked = option;
    if (!e->options.empty()) {
        auto it = std::find_if(e->options.begin(), e->options.end(),
                               [&](const std::string& o) { return sameVisibleText(o, option); });
        // An option typed in another case is that option when no other one reads the same.
        const auto folded = namesIgnoringCase(e->options, option);
        if (it != e->options.end()) picked = *it;
        else if (folded.size() == 1) picked = folded.front();
        else
            return fail(platform::quotedInput(key) + " has no option " + platform::quotedInput(option) +
                        "; its options: " + quotedList(e->options));
    }
    e->choose(picked);
    settle();
    return true;
}

bool Driver::pinch(const std::string& key, double magnification, bool lift) {
    auto e = locate(key, "pinch");
    if (!e) return false;
    e->magnify(magnification);
    settle();
    if (lift && e->magnifyEnd) {
        e->magnifyEnd();
        settle();
    }
    return true;
}

bool Driver::answerAlert(const std::string& actionTitle) {
    settle();
    auto chain = chainOf(window());
    if (chain.empty() || !isAlert(chain.back())) return fail("no alert is up");
    auto alert = std::static_pointer_cast<AlertController>(chain.back());
    std::optional<std::string> title;
    for (const auto& a : alert->actions())
        if (sameVisibleText(a.title, actionTitle)) {
            title = a.title;
            break;
        }
    // An answer typed in another case is that answer when no other one reads the same.
    if (!title) {
        std::vector<std::string> answers;
        for (const auto& a : alert->actions()) answers.push_back(a.title);
        if (const auto folded = namesIgnoringCase(answers, actionTitle); folded.size() == 1) title = folded.front();
    }
    if (title && alert->tapAction(*title)) {
        settle();
        return true;
    }
    std::vector<std::string> enabled;
    for (const auto& a : alert->actions())
        if (a.enabled) enabled.push_back(plainSpaces(a.title));
    const std::string name = plainSpaces(!alert->title.empty() ? alert->title : alert->message);
    return fail("the alert " + platform::quotedInput(name) + " has no " + (title ? "enabled " : "") + "answer " +
                platform::quotedInput(actionTitle) +
                (enabled.empty() ? std::string("; it takes none") : "; its answers: " + quotedList(enabled)));
}

namespace {
// The navigation bar's Back, else a Back the screen draws itself (a page of its own, a web
// page with a bar button): the person sees "Back" either way.
const Element* backIn(const Elements& list) {
    for (const auto& e : list)
        if (e.kind == "back" && e.tap) return &e;
    for (const auto& e : list)
        if (e.tap && e.kind != "text" && (sameVisibleText(visibleCore(e.text), "Back") || symbolAction(e.icon) == "Back"))
            return &e;
    return nullptr;
}
} // namespace

bool Driver::selectTab(const std::string& key) {
    if (refusedUnderAlert()) return false;
    auto chain = chainOf(window());
    std::shared_ptr<TabBarController> tabs;
    for (auto it = chain.rbegin(); it != chain.rend() && !tabs; ++it)
        tabs = std::dynamic_pointer_cast<TabBarController>(*it);
    if (!tabs) return fail("no tab bar on screen");
    // A screen presented over the tabs covers their bar, as an alert would.
    if (tabs != chain.back()) {
        const auto& top = chain.back();
        if (std::dynamic_pointer_cast<InAppBrowser>(top))
            return fail("the in-app browser is up; close it first with close browser");
        auto content = top->visibleContent();
        bool alertUp = false;
        const bool swipeable = !top->modalInPresentation &&
                               top->modalPresentationStyle != ModalPresentationStyle::fullScreen &&
                               top->modalPresentationStyle != ModalPresentationStyle::overFullScreen;
        const char* how = backIn(topLayer(alertUp)) ? "; go back first with back"
                          : swipeable                ? "; close it first with close sheet"
                                                     : "";
        return fail("the screen " + platform::quotedInput(content ? content->className() : top->className()) +
                    " is up over the tabs" + how);
    }
    const auto& list = tabs->viewControllers();
    std::vector<std::string> titles;
    for (const auto& c : list) titles.push_back(!c->tabBarItem.title.empty() ? c->tabBarItem.title : c->title);
    auto select = [&](std::size_t i) {
        tabs->userSelect(static_cast<long>(i));
        settle();
        return true;
    };
    for (std::size_t i = 0; i < titles.size(); ++i)
        if (sameVisibleText(titles[i], key) || std::to_string(i) == key) return select(i);
    // A title typed in another case names the tab when no other title reads the same.
    if (const auto folded = namesIgnoringCase(titles, key); folded.size() == 1)
        return select(static_cast<std::size_t>(std::find(titles.begin(), titles.end(), folded.front()) - titles.begin()));
    return fail("no tab " + platform::quotedInput(key) + "; the tabs: " + quotedList(titles) + " (or 0 to " +
                std::to_string(titles.empty() ? 0 : titles.size() - 1) + ")");
}

bool Driver::back() {
    if (refusedUnderAlert()) return false;
    bool alertUp = false;
    const auto list = topLayer(alertUp);
    const Element* found = backIn(list);
    if (!found) return fail("no back button");
    if (!found->enabled) return fail("Back is disabled");
    found->tap();
    settle();
    return true;
}

bool Driver::closeSheet() {
    if (refusedUnderAlert()) return false;
    auto top = topViewController();
    if (!top || !top->presentingViewController()) return fail("no sheet is up");
    if (!top->dismissInteractively()) return fail(top->className() + " cannot be swiped away");
    settle();
    return true;
}

bool Driver::closeBrowser() {
    if (refusedUnderAlert()) return false;
    auto top = topViewController();
    std::shared_ptr<InAppBrowser> browser = std::dynamic_pointer_cast<InAppBrowser>(top);
    if (!browser) {
        // A browser inside the top screen (hosted content) offers its Done button.
        if (tap("Done")) return true;
        return fail("no in-app browser is up");
    }
    browser->userTapsDone();
    settle();
    return true;
}

namespace {
// The photo picker on top: presented itself, or the content of the top sheet.
std::shared_ptr<ImagePickerController> pickerIn(const std::shared_ptr<ViewController>& top) {
    if (!top) return nullptr;
    if (auto picker = std::dynamic_pointer_cast<ImagePickerController>(top)) return picker;
    for (const auto& child : top->children())
        if (auto picker = pickerIn(child)) return picker;
    return nullptr;
}
} // namespace

bool Driver::pickImage(const std::map<std::string, std::any>& info) {
    if (refusedUnderAlert()) return false;
    auto picker = pickerIn(topViewController());
    if (!picker) return fail("no photo picker is up");
    picker->userPick(info);
    settle();
    return true;
}

bool Driver::pickPicture(const std::string& fileName) {
    if (refusedUnderAlert()) return false;
    auto picker = pickerIn(topViewController());
    if (!picker) return fail("no photo picker is up");
    if (!picker->userPickNamed(fileName)) {
        const auto pictures = ImagePickerController::libraryPictures();
        std::error_code ec;
        const bool listed = std::find(pictures.begin(), pictures.end(), fileName) != pictures.end();
        const bool isFile = fileName.find('/') == std::string::npos &&
                            std::filesystem::is_regular_file(ImagePickerController::libraryPath() + "/" + fileName, ec);
        if (listed) return fail(platform::quotedInput(fileName) + " cannot be read as a picture");
        if (isFile) return fail(platform::quotedInput(fileName) + " is not a picture: the photo library takes PNG and JPEG files");
        return fail("the photo library has no picture " + platform::quotedInput(fileName) +
                    (pictures.empty() ? "; it is empty" : "; it has " + quotedList(pictures)));
    }
    settle();
    return true;
}

bool Driver::cancelImagePicker() {
    if (refusedUnderAlert()) return false;
    auto picker = pickerIn(topViewController());
    if (!picker) return fail("no photo picker is up");
    picker->userCancel();
    settle();
    return true;
}

void Driver::enterBackground() {
    settle();
    Application::shared().enterBackground();
    settle();
}

void Driver::enterForeground() {
    settle();
    Application::shared().enterForeground();
    settle();
}

bool Driver::deliverURL(const std::string& url) {
    settle();
    bool handled = Application::shared().deliverURL(url);
    settle();
    return handled;
}

void Driver::deliverBackgroundFetch(std::function<void(BackgroundFetchResult)> completion) {
    settle();
    Application::shared().deliverBackgroundFetch(std::move(completion));
    settle();
}

void Driver::setFetchOutcomeWording(std::function<std::string(BackgroundFetchResult)> wording) {
    fetchOutcomeWording_ = std::move(wording);
}

void Driver::fetchAndTell() {
    auto ended = std::make_shared<bool>(false);
    deliverBackgroundFetch([ended, wording = fetchOutcomeWording_](BackgroundFetchResult result) {
        // The system's completion may be called on any thread; notices live on main.
        platform::DispatchQueue::main()->async([ended, result, wording] {
            *ended = true;
            postNotice("background fetch: " + (wording ? wording(result) : fetchOutcomeText(result)));
        });
    });
    settle();
    if (!*ended) postNotice("background fetch under way: a notice tells how it ended when it has");
}

bool Driver::deliverLocationChange(double latitude, double longitude) {
    settle();
    if (!locationHandler()) return fail("nobody monitors location");
    locationHandler()(latitude, longitude);
    settle();
    char where[96];
    std::snprintf(where, sizeof where, "a significant location change to %.6g, %.6g was delivered", latitude, longitude);
    postNotice(where);
    return true;
}

bool Driver::setLocationAuthorization(const std::string& status) {
    settle();
    if (!locationAuthorizationHandler()) return fail("nobody answers location permission");
    if (!locationAuthorizationHandler()(status))
        return fail("unknown location permission " + platform::quotedInput(status) +
                    "; one of always, whenInUse, denied, restricted, notDetermined");
    settle();
    return true;
}

bool Driver::waitUntil(const std::function<bool()>& pred, double timeoutSeconds) {
    return platform::RunLoop::main().runUntil(
        [&] {
            if (auto w = window()) w->layoutIfNeeded();
            return pred();
        },
        timeoutSeconds);
}

bool Driver::waitFor(const std::string& text, double timeoutSeconds) {
    bool ok = waitUntil([&] { return anyTextContains(screenElements(window()), text); }, timeoutSeconds);
    if (!ok) fail("the screen did not show " + platform::quotedInput(text));
    return ok;
}

const std::vector<std::string>& Driver::commands() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const auto& c : kCommands) list.emplace_back(c.name);
        return list;
    }();
    return names;
}

const std::vector<TypedCommand>& Driver::commandTable() { return kCommands; }

std::string Driver::commandHelp() {
    // Usages in one column, meanings from the next; a usage too wide for its column has its
    // meaning on the lines below it.
    constexpr std::size_t kWidth = 80, kMeaningColumn = 27;
    std::string out = "commands:\n";
    for (const auto& c : kCommands) {
        std::string line = "  " + std::string(c.usage);
        if (line.size() + 1 > kMeaningColumn) {
            out += line + "\n";
            line.clear();
        }
        line.resize(kMeaningColumn, ' ');
        bool lineStart = true;
        std::istringstream words(c.meaning);
        for (std::string word; words >> word;) {
            if (!lineStart && line.size() + 1 + word.size() > kWidth) {
                out += line + "\n";
                line.assign(kMeaningColumn, ' ');
                lineStart = true;
            }
            line += (lineStart ? "" : " ") + word;
            lineStart = false;
        }
        out += line + "\n";
    }
    return out;
}

std::string Driver::execute(const std::string& line) {
    // What the command sets going joins its activity, and its answer waits for that.
    answering_ = std::make_shared<platform::Activity>(answerBound_);
    answerBy_ = std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(answerBound_));
    struct Answered {
        Driver& driver;
        ~Answered() { driver.answering_.reset(); }
    } answered{*this};
    platform::Activity::Scope scope(answering_);
    return interpret(line);
}

bool Driver::quotedWhole(const std::string& typed) {
    if (typed.empty() || typed.front() != '"') return true;
    const std::size_t end = closingQuote(typed);
    if (end == std::string::npos)
        return fail(platform::quotedInput(typed) + " opens a double quote and does not close it; a name in double "
                                                   "quotes ends with one (write \\\" for a quote inside)");
    if (end + 1 != typed.size())
        return fail(platform::quotedInput(typed) + " goes on after its closing double quote; a name in double quotes "
                                                   "ends with it (write \\\" for a quote inside)");
    return true;
}

const TypedCommand* Driver::commandOf(const std::string& cmd) {
    // The longest name of the table that the line starts with, in any case, as words of their
    // own: what the table does not list is no command, and what it lists is taken.
    const std::string lower = lowerAscii(cmd);
    const TypedCommand* command = nullptr;
    for (const auto& c : kCommands) {
        const std::string name = c.name;
        if (lower.compare(0, name.size(), name) == 0 && (lower.size() == name.size() || lower[name.size()] == ' ') &&
            (!command || name.size() > std::string(command->name).size()))
            command = &c;
    }
    return command;
}

bool Driver::endsInput(const std::string& line) {
    const TypedCommand* command = commandOf(trim(line));
    return command && (std::string(command->name) == "quit" || std::string(command->name) == "exit") &&
           trim(line).size() == std::string(command->name).size();
}

std::string Driver::interpret(const std::string& line) {
    std::string cmd = trim(line);
    lastError_.clear();
    const TypedCommand* command = commandOf(cmd);
    // An address pasted alone (the sign-in redirect copied from the browser) is what `url`
    // takes.
    if (!command && looksLikeURL(typedText(cmd))) {
        cmd = "url " + cmd;
        command = commandOf(cmd);
    }
    const std::string verb = command ? command->name : "";
    const std::string args = command ? trim(cmd.substr(verb.size())) : std::string();
    const bool takesArguments = command && std::string(command->usage) != verb;
    // "NAME = TEXT", the blanks around "=" as the person likes them.
    auto split = [](const std::string& s, std::string& a, std::string& b) {
        const std::size_t quote = closingQuote(s);
        auto eq = s.find('=', quote == std::string::npos ? 0 : quote + 1);
        if (eq == std::string::npos) return false;
        a = trim(s.substr(0, eq));
        b = s.substr(eq + 1);
        if (!b.empty() && b.front() == ' ') b.erase(0, 1);
        return !a.empty();
    };
    bool ok = true;
    // A name that names nothing ("", blanks only) would match any unnamed element, or any
    // screen for a wait: refused, with how the command is written. One that opens a quote
    // must close it: "tap \"Log In" is a typing slip, not a name with a quote in it.
    auto named = [this](const std::string& which, const std::string& typed, std::string& name) {
        if (!quotedWhole(typed)) return false;
        name = typedText(typed);
        if (!visibleCore(name).empty()) return true;
        return fail(platform::quotedInput(name) + " names nothing on screen; usage: " + usageOf(which));
    };
    std::string name;
    if (cmd.empty()) {
    } else if (!command || (!takesArguments && !args.empty())) {
        ok = fail("unknown command " + platform::quotedInput(cmd) + " (help lists the commands)");
    } else if (takesArguments && args.empty()) {
        ok = fail(std::string("usage: ") + command->usage);
    } else if (verb == "screen") {
    } else if (verb == "quit" || verb == "exit") {
        return {}; // the command server ends with the input
    } else if (verb == "help") {
        return commandHelp();
    } else if (verb == "tap") {
        ok = named(verb, args, name) && tap(name);
    } else if (verb == "switch") {
        auto sp = args.rfind(' ');
        if (sp == std::string::npos) ok = fail("usage: switch NAME on|off");
        else {
            const std::string state = lowerAscii(args.substr(sp + 1));
            ok = (state == "on" || state == "off") ? named(verb, trim(args.substr(0, sp)), name) && setSwitch(name, state == "on")
                                                   : fail("usage: switch NAME on|off");
        }
    } else if (verb == "type" || verb == "choose") {
        std::string a, b;
        if (!split(args, a, b)) ok = fail(std::string("usage: ") + command->usage);
        else if (!named(verb, a, name) || !quotedWhole(b)) ok = false;
        else ok = verb == "type" ? type(name, typedText(b)) : choose(name, typedText(b));
    } else if (verb == "pinch") {
        auto sp = args.rfind(' ');
        double scale = 0;
        bool parsed = false;
        if (sp != std::string::npos) {
            try {
                std::size_t used = 0;
                scale = std::stod(args.substr(sp + 1), &used);
                parsed = used == args.size() - sp - 1;
            } catch (...) {
            }
        }
        if (!parsed || !std::isfinite(scale) || trim(args.substr(0, sp)).empty()) ok = fail("usage: pinch NAME SCALE");
        else if (!named(verb, trim(args.substr(0, sp)), name)) ok = false;
        else if (!(scale > 0))
            ok = fail("a pinch cannot make something " + platform::quotedInput(args.substr(sp + 1)) +
                      " times its size; SCALE is above 0 (2 zooms in, 0.5 out)");
        else if (auto e = locate(name, "pinch")) {
            // What a pinch shows lasts only while the fingers are down: the answer is the
            // screen at that moment, then they lift.
            e->magnify(scale);
            const std::string during = screenText();
            clearNotices(); // each notice is shown once, here as after any other command
            if (e->magnifyEnd) e->magnifyEnd();
            settle();
            return during;
        } else {
            ok = false;
        }
    } else if (verb == "alert") {
        ok = named(verb, args, name) && answerAlert(name);
    } else if (verb == "tab") {
        ok = named(verb, args, name) && selectTab(name);
    } else if (verb == "pick") {
        ok = pickPicture(args);
    } else if (verb == "back") {
        ok = back();
    } else if (verb == "close sheet") {
        ok = closeSheet();
    } else if (verb == "close browser") {
        ok = closeBrowser();
    } else if (verb == "background") {
        enterBackground();
    } else if (verb == "foreground") {
        enterForeground();
    } else if (verb == "url") {
        // Quotes around an address are the person's, not the address's.
        const std::string address = quotedWhole(args) ? typedText(args) : args;
        lastError_.clear();
        if (!looksLikeURL(address))
            ok = fail(platform::quotedInput(address) +
                      " is not a URL; usage: url SCHEME:ADDRESS, such as the sign-in redirect");
        else if (!deliverURL(address))
            ok = fail("the app does not open " + platform::quotedInput(address) +
                      ": it takes addresses of its own scheme, such as the sign-in redirect");
    } else if (verb == "app") {
        auto sp = args.rfind(' ');
        const std::string state = sp == std::string::npos ? std::string() : lowerAscii(args.substr(sp + 1));
        if (state != "installed" && state != "missing") ok = fail("usage: app SCHEME installed|missing");
        else setAppInstalled(trim(args.substr(0, sp)), state == "installed");
    } else if (verb == "fetch") {
        fetchAndTell();
    } else if (verb == "location") {
        std::istringstream in(args);
        std::string latText, lonText, extra;
        in >> latText >> lonText;
        const auto lat = numberIn(latText), lon = numberIn(lonText);
        if (!lat || !lon || (in >> extra)) ok = fail("usage: location LAT LON (degrees, such as 52.52 13.40)");
        else if (*lat < -90 || *lat > 90)
            ok = fail("no place has latitude " + platform::quotedInput(latText) + "; LAT is from -90 to 90");
        else if (*lon < -180 || *lon > 180)
            ok = fail("no place has longitude " + platform::quotedInput(lonText) + "; LON is from -180 to 180");
        else ok = deliverLocationChange(*lat, *lon);
    } else if (verb == "location-auth") {
        ok = setLocationAuthorization(args);
    } else if (verb == "wait") {
        std::string r = args;
        double seconds = 10;
        std::string refused;
        auto sp = r.rfind(' ');
        if (sp != std::string::npos) {
            try {
                std::size_t used = 0;
                const std::string word = r.substr(sp + 1);
                double v = std::stod(word, &used);
                if (used == word.size()) {
                    seconds = v;
                    r = trim(r.substr(0, sp));
                    if (!std::isfinite(v) || v < 0)
                        refused = "a wait cannot last " + platform::quotedInput(word) +
                                  " seconds; SECONDS is 0 or more (default 10)";
                }
            } catch (...) {
            }
        }
        if (!refused.empty()) ok = fail(refused);
        else ok = named(verb, r, name) && waitFor(name, seconds);
    } else {
        // Listed in the table, yet nothing here takes it: the table and this list disagree.
        ok = fail("the command " + platform::quotedInput(verb) + " is listed but not taken");
    }
    if (!ok) return "error: " + lastError_ + "\n";
    std::string shown = screenText();
    clearNotices(); // each notice is shown once
    return shown;
}

// ---- CommandServer ----------------------------------------------------------------------

struct CommandServer::State {
    std::istream& in;
    std::ostream& out;
    std::function<void()> onEnd;
    Driver driver; // main thread only
    std::atomic<bool> alive{true};
    std::atomic<bool> finished{false};
    std::thread reader;
    State(std::istream& i, std::ostream& o, std::function<void()> e, Driver d)
        : in(i), out(o), onEnd(std::move(e)), driver(std::move(d)) {}
};

CommandServer::CommandServer(std::istream& in, std::ostream& out, std::function<void()> onEnd, Driver driver)
    : state_(std::make_shared<State>(in, out, std::move(onEnd), std::move(driver))) {}

CommandServer::~CommandServer() {
    state_->alive = false;
    if (!state_->reader.joinable()) return;
    if (state_->finished)
        state_->reader.join();
    else
        state_->reader.detach(); // blocked on input: it ends with the process
}

void CommandServer::start() {
    if (state_->reader.joinable()) return;
    std::weak_ptr<State> weak = state_;
    state_->reader = std::thread([weak] {
        std::string line;
        // The stream is read only here; the main thread writes the answers. The state stays
        // alive while a read blocks, even if the server goes meanwhile.
        while (true) {
            {
                auto s = weak.lock();
                if (!s || !s->alive) break;
                if (!std::getline(s->in, line)) break;
            }
            // "quit" and "exit" end the input as its end does.
            if (Driver::endsInput(line)) break;
            auto done = std::make_shared<platform::Semaphore>(0);
            platform::DispatchQueue::main()->async([weak, line, done] {
                if (auto s = weak.lock(); s && s->alive) {
                    s->out << s->driver.execute(line);
                    s->out.flush();
                }
                done->signal();
            });
            done->wait();
        }
        platform::DispatchQueue::main()->async([weak] {
            if (auto s = weak.lock(); s && s->alive && s->onEnd) s->onEnd();
        });
        if (auto s = weak.lock()) s->finished = true;
    });
}

} // namespace platform::ui
