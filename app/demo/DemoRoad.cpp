#include "app/demo/DemoRoad.h"

#include "app/demo/DemoServices.h"
#include "app/delegate/AppDelegate.h"
#include "app/home/lmrHomeViewController.h"
#include "app/signin/SignIn.h"
#include "core/HealthKitAPI.h"
#include "core/SyncManager.h"
#include "fitbit-sim/FitbitSim.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Time.h"
#include "platform/health/HealthStore.h"
#include "platform/net/OAuthCredential.h"
#include "platform/services/AppAnalytics.h"
#include "platform/services/InstallAttribution.h"
#include "platform/services/MobileAds.h"
#include "platform/services/RemoteConfig.h"
#include "platform/services/SocialAppEvents.h"
#include "platform/ui/Application.h"
#include "platform/ui/Driver.h"
#include "platform/ui/ViewController.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <ostream>
#include <set>

namespace derazidiro {

namespace {

// Bounds that only guard against a screen that never comes; a person would wait as long.
constexpr double kScreenWait = 120;
constexpr double kRunWait = 12 * 3600;
constexpr std::size_t kLinesPerScreen = 14;
constexpr std::size_t kLogLines = 8;
constexpr const char* kDemoRemoteConfigFile = "demo-remote-config.json";

// The onboarding's pages and controls as a person reads them.
constexpr const char* kLogIn = "Log In";
constexpr const char* kSelectFields = "Step 2: Select Fields";
constexpr const char* kContinue = "Continue";
constexpr const char* kAllowAccess = "Allow Access";
constexpr const char* kTrackingStep = "Last Step!";
constexpr const char* kAllow = "Allow";
constexpr const char* kReadyToSync = "Ready to sync?";
constexpr const char* kSyncNow = "Sync Now";

// Environment variables the demo sets for its run and puts back afterwards, so a test that
// runs the demo twice in one process starts from the same place.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        platform::Config::reload();
    }
    void set(const std::string& name, const std::string& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

std::string dayText(const std::optional<platform::Date>& d) {
    if (!d) return "-";
    return platform::DateFormatter("yyyy-MM-dd").stringFromDate(*d);
}

std::string oneLine(std::string text, std::size_t width = 100) {
    for (auto& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    std::string out;
    for (char c : text)
        if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    while (!out.empty() && out.front() == ' ') out.erase(0, 1);
    if (out.size() > width) {
        // Cut between characters, never inside one.
        std::size_t cut = width - 3;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out = out.substr(0, cut) + "...";
    }
    return out;
}

// What a person takes in from a screen: titles, texts, the controls and their state; not
// the frames, pictures or the tab bar.
std::vector<std::string> readable(const platform::ui::Elements& elements) {
    std::vector<std::string> lines;
    std::set<std::string> seen;
    for (const auto& e : elements) {
        std::string line;
        const std::string text = oneLine(e.text);
        if (e.kind == "title" || e.kind == "text" || e.kind == "message" || e.kind == "row" || e.kind == "link") {
            if (!text.empty()) line = text;
        } else if (e.kind == "button" || e.kind == "action") {
            if (!text.empty()) line = "[" + text + "]";
        } else if (e.kind == "switch") {
            line = text + ": " + (e.on.value_or(false) ? "on" : "off");
        } else if (e.kind == "alert" || e.kind == "sheet") {
            line = "(" + e.kind + ") " + text;
        } else if (e.kind == "field" || e.kind == "editor") {
            line = text.empty() ? "" : text + " ____";
        } else if (e.kind == "browser" || e.kind == "web") {
            if (!text.empty()) line = "(" + e.kind + ") " + text;
        }
        // An alert is a layer of its own: it lists every action it offers, even one named like
        // a button of the screen beneath it.
        if (e.kind == "alert" || e.kind == "sheet") seen.clear();
        if (line.empty() || !seen.insert(line).second) continue;
        lines.push_back(line);
    }
    return lines;
}

// The fields tab as rows: each field's switch with the last sync shown beside it.
std::vector<std::string> fieldRows(const platform::ui::Elements& elements) {
    std::vector<std::string> rows;
    std::vector<std::string> texts;
    for (const auto& e : elements) {
        if (e.kind == "text" && !e.text.empty()) texts.push_back(oneLine(e.text));
        if (e.kind != "switch") continue;
        std::string row = platform::stringWithFormat("%-21s %-3s", e.text.c_str(), e.on.value_or(false) ? "on" : "off");
        for (const auto& t : texts)
            if (t != e.text) row += "  last sync " + t;
        rows.push_back(row);
        texts.clear();
    }
    return rows;
}

// The log tab's last lines.
std::vector<std::string> lastLogLines(const platform::ui::Elements& elements) {
    std::vector<std::string> lines;
    for (const auto& e : elements) {
        if (e.kind != "text" && e.kind != "editor") continue;
        std::size_t start = 0;
        while (start < e.text.size()) {
            auto end = e.text.find('\n', start);
            if (end == std::string::npos) end = e.text.size();
            if (end > start) lines.push_back(oneLine(e.text.substr(start, end - start)));
            start = end + 1;
        }
    }
    if (lines.size() > kLogLines) lines.erase(lines.begin(), lines.end() - static_cast<long>(kLogLines));
    return lines;
}

class Person {
public:
    Person(std::ostream& out) : out_(out) {}

    platform::ui::Driver& driver() { return driver_; }

    void show(const std::string& step) {
        driver_.settle();
        auto lines = readable(driver_.elements());
        out_ << "\n== " << step << " ==\n";
        std::size_t shown = 0;
        for (const auto& line : lines) {
            if (shown == kLinesPerScreen) {
                out_ << "  ... (" << (lines.size() - shown) << " more)\n";
                break;
            }
            out_ << "  " << line << "\n";
            ++shown;
        }
        out_ << std::flush;
    }

    void say(const std::string& line) { out_ << line << "\n" << std::flush; }

    bool waitFor(const std::string& text, double seconds = kScreenWait) {
        if (driver_.waitFor(text, seconds)) return true;
        say("The screen did not show \"" + text + "\" in time.");
        show("Screen");
        return false;
    }

    bool tap(const std::string& text) {
        say("> tap \"" + text + "\"");
        if (driver_.tap(text)) return true;
        say("Could not tap \"" + text + "\": " + driver_.lastError());
        return false;
    }

    bool answer(const std::string& action) {
        say("> alert: \"" + action + "\"");
        return driver_.answerAlert(action);
    }

private:
    std::ostream& out_;
    platform::ui::Driver driver_;
};

std::shared_ptr<lmrHomeViewController> homeScreen(const std::shared_ptr<AppDelegate>& delegate) {
    return lmrHomeViewController::inWindowOf(delegate);
}

// Samples this app keeps in the Health store, per Health type identifier.
std::map<std::string, long> countStore() {
    std::map<std::string, long> counts;
    auto store = HealthKitAPI::sharedInstance()->healthStore();
    for (int i = 0; i < kFieldCount; ++i) {
        const auto& def = fieldDefinitions()[i];
        const std::string identifier = FieldState(def.name, def.type).getHealthType();
        if (counts.count(identifier)) continue;
        auto type = platform::health::ObjectType::forIdentifier(identifier);
        long count = 0;
        if (type) {
            platform::Semaphore answered;
            store->querySamples(*type, std::nullopt,
                                [&](std::vector<platform::health::HealthObjectRef> samples, platform::ErrorRef) {
                                    for (const auto& s : samples)
                                        if (s && s->source() == platform::health::HealthStore::thisApp()) ++count;
                                    answered.signal();
                                });
            answered.wait();
        }
        counts[identifier] = count;
    }
    return counts;
}

AppServices demoServices() {
    AppServices s;
    s.remoteConfig = platform::services::RemoteConfig::create();
    s.analytics = platform::services::AppAnalytics::create();
    s.ads = platform::services::MobileAds::create();
    s.social = platform::services::SocialAppEvents::create();
    s.installAttribution = platform::services::InstallAttribution::create();
    return s;
}

} // namespace

// Judged from what lasts: the next page, the browser's page and the alert. The browser
// can open, hand its redirect over and close between two looks (one look settles the screen,
// which runs what is queued), so having seen it proves nothing either way.
std::string waitForSignIn(platform::ui::Driver& driver, double seconds) {
    using platform::ui::InAppBrowser;
    std::string why;
    const bool ended = driver.waitUntil(
        [&] {
            if (driver.shows(kSelectFields)) return true;
            if (auto browser = std::dynamic_pointer_cast<InAppBrowser>(driver.topViewController())) {
                if (browser->loadState() == InAppBrowser::LoadState::page)
                    why = "the sign-in page at " + browser->currentURL() + " did not lead back to the app";
                else if (browser->loadState() == InAppBrowser::LoadState::failed)
                    why = "the sign-in page could not be loaded: " + browser->failure();
                return !why.empty();
            }
            // The redirect is handled before the browser goes. A refusal keeps the onboarding on
            // its page, and so does a token the app could not keep: the app says why.
            if (auto title = driver.alertTitle();
                title == signintext::kNotCompletedTitle || title == signintext::kNotAcceptedTitle)
                for (const auto& e : driver.elements())
                    if (e.kind == "message") why = e.text;
            return !why.empty();
        },
        seconds);
    if (!ended && why.empty()) why = "the onboarding stayed on its sign-in page";
    return why;
}

namespace {

// The onboarding, page by page. False when a page did not come or a control was missing.
bool walkOnboarding(Person& person, std::string& whyNot) {
    auto& driver = person.driver();
    if (!person.waitFor(kLogIn)) return false;
    person.show("Onboarding: sign in");
    if (!person.tap(kLogIn)) return false;
    // The in-app browser loads the Web API's authorisation page, which hands the app its
    // token through the app's own URL scheme.
    if (auto why = waitForSignIn(driver, kScreenWait); !why.empty()) {
        person.show("Sign-in");
        person.say("Sign-in did not finish: " + why);
        whyNot = why;
        return false;
    }
    std::vector<std::string> off;
    for (const auto& e : driver.elements())
        if (e.kind == "switch" && !e.on.value_or(false)) off.push_back(e.text);
    for (const auto& name : off)
        if (!driver.setSwitch(name, true)) person.say("Could not switch on \"" + name + "\": " + driver.lastError());
    person.show("Onboarding: fields (every field on)");
    if (!person.tap(kContinue)) return false;
    if (!person.waitFor(kAllowAccess)) return false;
    person.show("Onboarding: Health permission");
    if (!person.tap(kAllowAccess)) return false;
    // A Health store that cannot be opened leaves the page where it is, without a word.
    auto store = HealthKitAPI::sharedInstance()->healthStore();
    platform::ErrorRef healthError;
    if (!driver.waitUntil(
            [&] {
                healthError = store ? store->openingError() : nullptr;
                return driver.shows(kTrackingStep) || driver.shows(kReadyToSync) || healthError;
            },
            kScreenWait) ||
        healthError) {
        person.show("Onboarding: still on the Health permission");
        whyNot = healthError ? "Apple Health access failed: " + healthError->localizedDescription()
                             : std::string("the onboarding stayed on its Health permission page");
        return false;
    }
    if (driver.shows(kTrackingStep)) {
        person.show("Onboarding: tracking");
        if (!person.tap(kAllow)) return false;
        if (auto title = driver.alertTitle()) {
            person.show("Tracking prompt");
            person.answer(kAllow);
        }
    }
    if (!person.waitFor(kReadyToSync)) return false;
    person.show("Onboarding: ready to sync");
    return person.tap(kSyncNow);
}

// A survey the app shows before a sync: the first answer of each question, then its button.
void answerSurveyIfShown(Person& person, const std::shared_ptr<AppDelegate>& delegate) {
    auto& driver = person.driver();
    driver.settle();
    if (!delegate->isOnboardingInProgress()) return;
    person.show("Survey");
    std::set<std::string> questions;
    std::string button;
    for (const auto& e : driver.elements()) {
        if (e.kind != "button" || e.text.empty()) continue;
        const auto slash = e.identifier.find('/');
        if (slash != std::string::npos) {
            if (questions.insert(e.identifier.substr(0, slash)).second) person.tap(e.text);
        } else {
            button = e.text;
        }
    }
    if (!button.empty()) person.tap(button);
    driver.waitUntil([&] { return !delegate->isOnboardingInProgress(); }, kScreenWait);
}

struct RunOutcome {
    bool completed = false;
    std::vector<std::string> failure; // what the home screen says, as the person sees it
    std::string refused;              // the home screen's line on data it could not use
};

// Watches the home screen's run from the tap to its end, printing the progress every 10 %.
RunOutcome watchRun(Person& person, const std::shared_ptr<AppDelegate>& delegate) {
    auto& driver = person.driver();
    RunOutcome outcome;
    auto home = homeScreen(delegate);
    if (!home) {
        outcome.failure.push_back("The home screen is not there.");
        return outcome;
    }
    bool seenBusy = false, firstSyncAnswered = false;
    long nextMark = 0;
    std::string shownText;
    driver.waitUntil(
        [&] {
            auto alert = driver.alertTitle();
            if (alert && *alert == hometext::kFirstSync && !firstSyncAnswered) {
                firstSyncAnswered = true;
                person.show("Home: first sync");
                person.answer(hometext::kOK);
                alert = driver.alertTitle();
            }
            const bool busy = home->isRunPending() || home->syncing;
            seenBusy = seenBusy || busy;
            const std::string text = home->progressLabel->text;
            if (text != shownText && !text.empty() && text.back() == '%') {
                const long percent = std::strtol(text.c_str(), nullptr, 10);
                if (percent >= nextMark) {
                    person.say("  progress " + text);
                    nextMark = (percent / 10 + 1) * 10;
                }
            } else if (text != shownText && text == hometext::kInProgress) {
                person.say("  " + text);
            }
            shownText = text;
            if (alert && *alert == hometext::kSyncCompleted) return true;
            if (busy || lmrHomeViewController::activeLoops() != 0) return false;
            // A run can start and fail between two looks; its message then tells it ended.
            const bool failureShown = !text.empty() && text.back() != '%' && text != hometext::kInProgress;
            return seenBusy || failureShown;
        },
        kRunWait);
    driver.settle();
    if (!home->refusedDataLabel->hidden) outcome.refused = oneLine(home->refusedDataLabel->text, 400);
    auto alert = driver.alertTitle();
    if (alert && *alert == hometext::kSyncCompleted) {
        outcome.completed = true;
        return outcome;
    }
    const std::string text = home->progressLabel->text;
    if (!text.empty()) outcome.failure.push_back(oneLine(text));
    if (!outcome.refused.empty()) outcome.failure.push_back(outcome.refused);
    if (home->errorFAQButton && !home->errorFAQButton->hidden && !home->errorFAQButton->title.empty() &&
        oneLine(home->errorFAQButton->title) != oneLine(text))
        outcome.failure.push_back(oneLine(home->errorFAQButton->title));
    if (alert) {
        for (const auto& e : driver.elements())
            if (e.kind == "alert" || e.kind == "message") outcome.failure.push_back(oneLine(e.text, 400));
    }
    if (outcome.failure.empty()) outcome.failure.push_back("The sync did not complete.");
    return outcome;
}

} // namespace

std::optional<DemoFault> parseDemoFault(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || text[0] != '/') return std::nullopt;
    const std::string digits = text.substr(colon + 1);
    if (digits.size() != 3 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int status = std::stoi(digits);
    if (status < 100 || status > 599) return std::nullopt;
    return DemoFault{text.substr(0, colon), status};
}

int runDemo(const DemoOptions& options, std::ostream& out) {
    platform::RunLoop::main();
    Person person(out);

    fitbitsim::Options simOptions;
    // A later launch signs in with the token the Web API handed out on an earlier run: the
    // local Web API goes with the process, the app's sign-in stays in its keychain.
    if (auto kept = platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier))
        simOptions.accessToken = kept->accessToken();
    simOptions.days = options.days;
    simOptions.pageCap = options.pageCap;
    simOptions.clock = options.clock;
    // The app makes far more requests than the real hourly allowance.
    simOptions.rateLimit = false;
    fitbitsim::Server sim(simOptions);
    if (!sim.start()) {
        out << "Could not start the local Fitbit Web API\n";
        return 1;
    }
    for (const auto& fault : options.faults) {
        fitbitsim::Fault f;
        f.status = fault.status;
        sim.setFault(fault.route, f);
        out << "The local Fitbit Web API answers " << fault.route << " with " << fault.status << "\n";
    }
    if (options.prepareServer) options.prepareServer(sim);
    LocalServices services;
    services.start(out);

    const std::string home = platform::Home::path();
    const std::string remoteFile = home + "/" + kDemoRemoteConfigFile;
    nlohmann::json remote = {{kRemoteOnboardingShow, "1"},
                             {kRemoteShowSurvey, "1"},
                             {kRemoteAttPrompt, "1"},
                             {kRemoteSetupTimeout, std::to_string(options.setupTimeout)}};
    if (!platform::makeDirectories(home) || !platform::writeFileAtomically(remoteFile, remote.dump(2) + "\n", 0600)) {
        out << "Could not write " << remoteFile << "\n";
        return 1;
    }

    ScopedEnvironment env;
    env.set("DERAZIDIRO_FITBIT_API_BASE", sim.baseUrl());
    env.set("DERAZIDIRO_FITBIT_AUTHORIZE_URL", sim.baseUrl() + "/oauth2/authorize");
    env.set("DERAZIDIRO_BROWSER_LOADS_PAGES", "1");
    env.set("DERAZIDIRO_REMOTECONFIG_URL", "file://" + remoteFile);
    // No advertisement loads, so the launch waits out its time-out and offers the onboarding.
    env.set("DERAZIDIRO_ADS_APP_OPEN_OUTCOME", "failed");
    env.set("DERAZIDIRO_HEALTH_AUTHORIZATION", "allow");
    for (const auto& [name, value] : services.environment()) env.set(name, value);
    platform::Config::reload();

    out << "Local Fitbit Web API at " << sim.baseUrl() << " with data from " << sim.firstDay() << " to "
        << sim.lastDay() << "\n";
    out << "Home folder: " << home << "\n";
    if (options.logToFile) out << "Log: " << AppDelegate::logFilePath() << "\n";

    const auto before = countStore();
    std::map<std::string, std::optional<platform::Date>> syncedBefore;
    for (const auto& [name, field] : SyncManager::sharedInstance()->fields())
        if (field) syncedBefore[name] = field->lastSyncDate();

    auto delegate = std::make_shared<AppDelegate>(demoServices());
    delegate->redirectsLogToFile = options.logToFile;
    auto& app = platform::ui::Application::shared();
    app.launch(delegate);
    auto& driver = person.driver();
    person.show("Launch screen");
    platform::RunLoop::main().runUntil([&] { return delegate->gateTickCount() > 0 && !delegate->timer(); },
                                       kScreenWait + options.setupTimeout);
    driver.waitUntil([&] { return delegate->isOnboardingInProgress() || homeScreen(delegate) != nullptr; }, kScreenWait);
    driver.settle();

    bool started = false;
    std::string whyNot;
    if (delegate->isOnboardingInProgress()) {
        out << "\nFirst launch: the onboarding is offered.\n";
        started = walkOnboarding(person, whyNot);
    } else {
        out << "\nA later launch: no onboarding.\n";
        person.show("Main screen");
        if (driver.waitFor(kSyncButtonTitle, kScreenWait) && person.tap(kSyncButtonTitle)) {
            started = true;
            answerSurveyIfShown(person, delegate);
        }
    }

    RunOutcome outcome;
    if (started) {
        outcome = watchRun(person, delegate);
    } else {
        outcome.failure.push_back(whyNot.empty() ? std::string("The sync was not started.")
                                                 : "The sync was not started: " + whyNot);
    }
    if (outcome.completed) {
        person.show("Home: sync completed");
        person.answer(hometext::kOK);
        driver.settle();
        person.show("Home");
    } else if (started) {
        person.show("Home: the sync ended");
        if (driver.alertTitle()) person.answer(hometext::kOK);
    }

    // Under an onboarding that stayed up the tabs are out of reach.
    const bool tabsReachable = !delegate->isOnboardingInProgress();
    if (tabsReachable && driver.selectTab("Fields")) {
        driver.settle();
        out << "\n== Fields tab ==\n";
        for (const auto& line : fieldRows(driver.elements())) out << "  " << line << "\n";
    }
    if (tabsReachable && driver.selectTab("Log")) {
        driver.settle();
        out << "\n== Log tab (last lines) ==\n";
        for (const auto& line : lastLogLines(driver.elements())) out << "  " << line << "\n";
    }
    out << std::flush;
    if (tabsReachable) driver.selectTab("Home");

    const auto after = countStore();
    auto manager = SyncManager::sharedInstance();
    auto fields = manager->fields();
    out << "\nField                 Last sync     Written  In Health store\n";
    // Fields that write the same Health type (the two sleep fields) share their samples: the
    // first of them counts them, the others say so instead of counting them again.
    std::map<std::string, std::string> countedBy;
    for (int i = 0; i < kFieldCount; ++i) {
        const auto& def = fieldDefinitions()[i];
        const std::string identifier = FieldState(def.name, def.type).getHealthType();
        std::string sharers;
        for (int j = i + 1; j < kFieldCount; ++j)
            if (FieldState(fieldDefinitions()[j].name, fieldDefinitions()[j].type).getHealthType() == identifier)
                sharers += (sharers.empty() ? "" : ", ") + shownFieldName(fieldDefinitions()[j].name);
        std::optional<platform::Date> last;
        bool inError = false, enabled = false;
        if (auto it = fields.find(def.name); it != fields.end() && it->second) {
            last = it->second->lastSyncDate();
            inError = it->second->inError();
            enabled = it->second->enabled();
        }
        // After a failure the run may have stopped before it came to a field: its last sync
        // did not move, and "-" would read as if it had nothing to sync.
        const auto was = syncedBefore.find(def.name);
        const bool reached = outcome.completed || !enabled || inError ||
                             (last && (was == syncedBefore.end() || was->second != last));
        std::string lastText = dayText(last);
        std::string note = !enabled ? "  (off)" : inError ? "  (failed)" : "";
        if (!reached) {
            if (last) note = "  (not reached)";
            else lastText = "not reached";
        }
        const long inStore = after.count(identifier) ? after.at(identifier) : 0;
        const long written = inStore - (before.count(identifier) ? before.at(identifier) : 0);
        if (auto first = countedBy.find(identifier); first != countedBy.end()) {
            out << platform::stringWithFormat("%-21s %-11s %8s  %15s%@  (the same samples as %@)\n",
                                              shownFieldName(def.name).c_str(), lastText.c_str(), "-", "-", note,
                                              first->second);
            continue;
        }
        countedBy[identifier] = shownFieldName(def.name);
        if (!sharers.empty()) note += "  (samples shared with " + sharers + ")";
        out << platform::stringWithFormat("%-21s %-11s %8ld  %15ld%@\n", shownFieldName(def.name).c_str(), lastText.c_str(),
                                          written, inStore, note);
    }
    // A weight sync records the weigh-in it wrote last, not the day it ran, and a body-fat sync
    // moves on only with a log it wrote: an older day there is no failed sync.
    auto weighedIn = [&fields](const char* name) {
        auto it = fields.find(name);
        return it != fields.end() && it->second && it->second->lastSyncDate();
    };
    if (weighedIn(fieldname::kWeight) || weighedIn(fieldname::kBodyMassIndex) || weighedIn(fieldname::kBodyFatPercentage))
        out << kDemoWeighInNote << "\n";
    out << services.summary() << std::flush;

    // The process ends: the app is done, the services stop.
    platform::RunLoop::main().runUntil([] { return lmrHomeViewController::activeLoops() == 0; }, kScreenWait);
    delegate->services().remoteConfig->waitUntilIdle();
    delegate->services().analytics->waitUntilIdle();
    platform::RunLoop::main().drain();
    app.terminate();
    platform::RunLoop::main().drain();
    sim.stop();

    if (outcome.completed) {
        out << "\nSync Completed: " << hometext::kSyncCompletedMessage;
        if (!outcome.refused.empty()) out << " " << outcome.refused;
        out << "\n" << std::flush;
        return 0;
    }
    out << (started ? "\nThe sync failed. The home screen says:\n" : "\nThe sync failed.\n");
    for (const auto& line : outcome.failure) out << "  " << line << "\n";
    out << std::flush;
    return 1;
}

} // namespace derazidiro
