/*
 * Implements the page value type and the run model. OnboardPage is a tagged value whose case
 * selects the step title, step text and page view. Its equality and hash look at extra data only
 * for permissions (the flag) and survey (the survey object's identity). Onboarding derives its
 * page list from the configuration on each call, finds the current page in it by equality, and
 * moves by position. Every page change goes through setPage, which starts a new visit and clears
 * the once-per-visit flag. A notification subscription created in make advances the run when a
 * sign-in redirect carries an access token.
 */
#include "VadururUI/onboarding/Onboarding.h"

#include "VadururUI/Theme.h"
#include "VadururUI/onboarding/OnboardAuthView.h"
#include "VadururUI/onboarding/OnboardFieldsView.h"
#include "VadururUI/onboarding/OnboardPermissionsView.h"
#include "VadururUI/onboarding/OnboardSyncView.h"
#include "VadururUI/survey/OnboardSurveyView.h"
#include "VadururUI/onboarding/OnboardText.h"
#include "platform/foundation/URL.h"
#include "platform/ui/View.h"

#include <algorithm>

namespace derazidiro {

namespace {

constexpr const char* kAuthStepTitle = "Step 1: Log In to Fitbit";
constexpr const char* kFieldsStepTitle = "Step 2: Select Fields";
constexpr const char* kPermissionsStepTitle = "Step 3: Allow Permissions";
constexpr const char* kLatePermissionsStepTitle = "Allow Permissions";
constexpr const char* kPromptStepTitle = "Step 4: We know, it's a lot of permissions";
constexpr const char* kSyncStepTitle = "Ready to sync?";
constexpr const char* kSyncDateStepTitle = "Data Sync";

constexpr const char* kAuthStepText[] = {"Please ", "allow all", " permissions in order to sync!"};
constexpr const char* kFieldsStepText = "Choose which fields to sync from Fitbit into Apple Health.";
constexpr const char* kPermissionsStepText =
    "Allow Vadurur to write data to Apple Health. Select \"Turn On All\" for the best experience.";
constexpr const char* kPromptStepText =
    "Allow our app to connect non-personalized data between our app and other websites. This helps us sync more "
    "accurately between Fitbit and Apple.";
constexpr const char* kSyncStepText = "Here are some important notes for your first sync:";
constexpr const char* kSyncDateStepText = "The app will sync data starting from the date you select below.";

// Wraps already-localized text as a single unstyled run.
std::vector<decl::TextRun> plain(const std::string& text) { return {decl::TextRun{text}}; }
} // namespace

// ---- OnboardPage ------------------------------------------------------------------------------

bool OnboardPage::operator==(const OnboardPage& o) const {
    if (case_ != o.case_) return false;
    if (case_ == Case::permissions) return onboarding_ == o.onboarding_;
    if (case_ == Case::survey) return survey_ == o.survey_;
    return true;
}

std::size_t OnboardPage::hash() const {
    std::size_t h = static_cast<std::size_t>(case_);
    // Mixes in only the data that operator== compares, so equal pages always hash alike.
    if (case_ == Case::permissions) h = h * 31 + (onboarding_ ? 1 : 0);
    // Hashes the survey pointer, not its contents, which matches the shared_ptr comparison in
    // operator==.
    if (case_ == Case::survey) h = h * 31 + std::hash<const SurveyConfig*>{}(survey_.get());
    return h;
}

std::string OnboardPage::description() const {
    switch (case_) {
    case Case::auth: return "auth";
    case Case::fields: return "fields";
    case Case::permissions: return onboarding_ ? "permissions(onboarding)" : "permissions";
    case Case::prompt: return "prompt";
    case Case::sync: return "sync";
    case Case::survey: return "survey";
    case Case::syncDate: return "syncDate";
    }
    // Reached only for a case value outside the enumerators.
    return "?";
}

std::optional<std::string> OnboardPage::stepTitle() const {
    switch (case_) {
    case Case::auth: return kAuthStepTitle;
    case Case::fields: return kFieldsStepTitle;
    // The onboarding flag selects the numbered title used in the full run; pages built with false
    // get the unnumbered title.
    case Case::permissions: return onboarding_ ? kPermissionsStepTitle : kLatePermissionsStepTitle;
    case Case::prompt: return kPromptStepTitle;
    case Case::sync: return kSyncStepTitle;
    case Case::syncDate: return kSyncDateStepTitle;
    // Survey pages have no step title; the header supplies their title instead.
    case Case::survey: break;
    }
    return std::nullopt;
}

std::optional<std::vector<decl::TextRun>> OnboardPage::stepText() const {
    switch (case_) {
    case Case::auth: {
        // Each of the three pieces is localized on its own, and only the middle one is bold and
        // yellow.
        decl::TextRun highlight{onboardText(kAuthStepText[1])};
        highlight.bold = true;
        highlight.color = themeYellow();
        return std::vector<decl::TextRun>{decl::TextRun{onboardText(kAuthStepText[0])}, highlight,
                                          decl::TextRun{onboardText(kAuthStepText[2])}};
    }
    case Case::fields: return plain(onboardText(kFieldsStepText));
    case Case::permissions: return plain(onboardText(kPermissionsStepText));
    case Case::prompt: return plain(onboardText(kPromptStepText));
    case Case::sync: return plain(onboardText(kSyncStepText));
    case Case::syncDate: return plain(onboardText(kSyncDateStepText));
    case Case::survey:
        // The survey's text is its subtitle2, shown as given, without a lookup in the string
        // table.
        if (survey_ && survey_->subtitle2()) return plain(*survey_->subtitle2());
        break;
    }
    return std::nullopt;
}

decl::View OnboardPage::pageView() const {
    switch (case_) {
    case Case::auth: return decl::make<OnboardAuthView>();
    case Case::fields: return decl::make<OnboardFieldsView>();
    case Case::permissions: return decl::make<OnboardPermissionsView>();
    case Case::prompt: return decl::make<OnboardPromptView>();
    case Case::sync: return decl::make<OnboardSyncView>();
    // The survey page is the only page view that receives data: the survey object carried by the
    // page.
    case Case::survey: return decl::make<OnboardSurveyView>(survey_);
    case Case::syncDate: return decl::make<OnboardSyncDateView>();
    }
    return decl::EmptyView();
}

// ---- Onboarding -------------------------------------------------------------------------------

bool redirectCarriesAccessToken(const std::string& text) {
    // Only the fragment is searched, so a token in the query part does not count. For example, the
    // fragment "access_token=abc&x=1" yields true, while "access_token=" yields false because its
    // value is empty.
    auto url = platform::URL::parse(text);
    if (!url || !url->fragment()) return false;
    for (const auto& [key, value] : platform::URL::parseItems(*url->fragment()))
        if (key == "access_token" && !value.empty()) return true;
    return false;
}

Onboarding::Onboarding(std::shared_ptr<OnboardConfiguration> c) : config(std::move(c)) {}

// Cancelling here ends the login subscription when the model goes away.
Onboarding::~Onboarding() { cancellables.cancelAll(); }

std::shared_ptr<Onboarding> Onboarding::make(std::shared_ptr<OnboardConfiguration> config,
                                             std::optional<OnboardPage> start) {
    auto model = std::make_shared<Onboarding>(std::move(config));
    model->config->setRun(model);
    // Setting the start page directly rather than through setPage leaves the visit number at 1 and
    // the acted flag clear.
    if (start) model->page.set(*start);
    std::weak_ptr<Onboarding> weak = model;
    // The sink captures the model weakly, so the subscription, which the model itself owns, does
    // not keep it alive.
    model->cancellables.insert(decl::publisher(kOnboardingLoginReturnedNotification).sink([weak](const platform::Notification& n) {
        auto self = weak.lock();
        if (!self) return;
        // After the run has ended, the next notification cancels the subscription instead of
        // acting on it.
        if (self->config->isDismissed()) {
            self->cancellables.cancelAll();
            return;
        }
        // A refused sign-in comes back too (error=access_denied): that stays on the log-in page.
        auto it = n.userInfo.find(kOnboardingLoginReturnedURLKey);
        // The entry must hold a string; any other value type is treated as missing.
        const std::string* url = it == n.userInfo.end() ? nullptr : it->second.get<std::string>();
        if (!url || !redirectCarriesAccessToken(*url)) return;
        // A redirect the shell refused, or whose credential could not be kept, leaves the
        // person signed out: the log-in page stays.
        if (auto delegate = std::dynamic_pointer_cast<OnboardingSignInDelegate>(self->config->delegate());
            delegate && !delegate->isSignInStoredFromRedirect(*url))
            return;
        // Advances from whichever page is current at that moment, not only from the log-in page.
        self->next();
    }));
    if (!start) {
        auto list = model->pages();
        // With an empty list, the page stays at the auth value from its initializer.
        if (!list.empty()) model->page.set(list.front());
    }
    return model;
}

// The order of checks decides the flow. A survey counts only when it is both enabled and
// configured. For example, showSurvey true with no survey config and showSyncDate true yields
// syncDate followed by permissions(false).
std::vector<OnboardPage> Onboarding::pages() const {
    const auto& c = *config;
    const bool survey = c.showSurvey() && c.surveyConfig();
    if (survey && c.showSyncDate())
        return {OnboardPage::survey(c.surveyConfig()), OnboardPage::syncDate(), OnboardPage::permissions(false)};
    if (survey) return {OnboardPage::survey(c.surveyConfig())};
    if (c.showSyncDate()) return {OnboardPage::syncDate(), OnboardPage::permissions(false)};
    if (c.showOnboarding() && c.showATTPrompt())
        return {OnboardPage::auth(), OnboardPage::fields(), OnboardPage::permissions(true), OnboardPage::prompt(),
                OnboardPage::sync()};
    if (c.showOnboarding())
        return {OnboardPage::auth(), OnboardPage::fields(), OnboardPage::permissions(true), OnboardPage::sync()};
    return {};
}

long Onboarding::pageNumber() const {
    auto list = pages();
    auto it = std::find(list.begin(), list.end(), page.get());
    // Falls back to 1 when the current page is not in the list, for example after a configuration
    // flag changed during the run.
    return it == list.end() ? 1 : static_cast<long>(it - list.begin()) + 1;
}

void Onboarding::setPage(OnboardPage p) {
    // Bumping the visit number invalidates every action and callback captured for the previous
    // page.
    ++visit_;
    acted_ = false;
    page.set(std::move(p));
}

void Onboarding::next() {
    platform::ui::assertMainThread("Onboarding::next");
    auto list = pages();
    auto it = std::find(list.begin(), list.end(), page.get());
    // Moves on only when the current page is in the list and is not last. A current page missing
    // from the list ends the run, just as the last page does.
    if (it != list.end() && it + 1 != list.end()) {
        setPage(*(it + 1));
        return;
    }
    auto keep = shared_from_this(); // the callback may release the hosting controller
    // The subscription is cancelled only when dismiss reports that it ended the run.
    if (config->dismiss()) cancellables.cancelAll();
}

void Onboarding::back() {
    platform::ui::assertMainThread("Onboarding::back");
    auto list = pages();
    auto it = std::find(list.begin(), list.end(), page.get());
    // Does nothing on the first page or when the current page is no longer in the list.
    if (it != list.end() && it != list.begin()) setPage(*(it - 1));
}

bool Onboarding::takeAction(std::uint64_t v) {
    // The first claim in a visit wins; later claims, and claims for an old visit or after
    // dismissal, return false.
    if (!isVisit(v) || acted_) return false;
    acted_ = true;
    return true;
}

} // namespace derazidiro
