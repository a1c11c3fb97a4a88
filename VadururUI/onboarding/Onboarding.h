#pragma once
// The model of one onboarding run: the configuration, the page list it selects, the current
// page, and the moves between pages.
//
// Main thread only. The page list is derived from the configuration at every use, so a flag
// changed during the run counts at the next step. "LoginReturned" notifications (posted on
// any thread) reach the model on the main queue, after the posting call has returned, and
// move it on only when the notification's "url" carries an access token in its fragment (and,
// for a delegate that adopts OnboardingSignInDelegate, only when it says the sign-in was stored); the
// subscription holds the model weakly and stops once the run has ended. The run ends only
// through the configuration's dismiss callback, which runs at most once.
#include "VadururUI/onboarding/OnboardConfiguration.h"
#include "platform/declarative/View.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace derazidiro {

inline constexpr const char* kOnboardingLoginReturnedNotification = "LoginReturned";
inline constexpr const char* kOnboardingLoginReturnedURLKey = "url";
inline constexpr const char* kOnboardingProductName = "Vadurur";

class OnboardPage {
public:
    enum class Case { auth, fields, permissions, prompt, sync, survey, syncDate };

    static OnboardPage auth() { return OnboardPage(Case::auth); }
    static OnboardPage fields() { return OnboardPage(Case::fields); }
    static OnboardPage permissions(bool onboarding) { return OnboardPage(Case::permissions, onboarding); }
    static OnboardPage prompt() { return OnboardPage(Case::prompt); }
    static OnboardPage sync() { return OnboardPage(Case::sync); }
    static OnboardPage survey(std::shared_ptr<SurveyConfig> config) {
        OnboardPage p(Case::survey);
        p.survey_ = std::move(config);
        return p;
    }
    static OnboardPage syncDate() { return OnboardPage(Case::syncDate); }

    Case kind() const { return case_; }
    bool onboarding() const { return onboarding_; }                     // permissions only
    const std::shared_ptr<SurveyConfig>& surveyConfig() const { return survey_; } // survey only

    // Same case, and for permissions the same flag, for survey the same survey object.
    bool operator==(const OnboardPage& o) const;
    std::size_t hash() const;
    // A short name for logs, animations and the screen text ("permissions(onboarding)").
    std::string description() const;

    std::optional<std::string> stepTitle() const;
    std::optional<std::vector<decl::TextRun>> stepText() const;
    decl::View pageView() const;

private:
    explicit OnboardPage(Case c, bool onboarding = false) : case_(c), onboarding_(onboarding) {}
    Case case_;
    bool onboarding_ = false;
    std::shared_ptr<SurveyConfig> survey_;
};

class Onboarding : public decl::ObservableObject, public std::enable_shared_from_this<Onboarding> {
public:
    // Starts on `start`, else on the first page of the list (auth when the list is empty).
    static std::shared_ptr<Onboarding> make(std::shared_ptr<OnboardConfiguration> config,
                                            std::optional<OnboardPage> start = std::nullopt);
    ~Onboarding() override;

    decl::Published<OnboardPage> page{this, OnboardPage::auth()};
    const std::shared_ptr<OnboardConfiguration> config;
    decl::CancellableSet cancellables;

    std::vector<OnboardPage> pages() const;
    // 1-based position of the current page; 1 when it is not in the list.
    long pageNumber() const;
    // The following page, or the end of the run (the dismiss callback) after the last.
    void next();
    // The preceding page; nothing on the first.
    void back();

    // Each change of page starts a new visit; an action that must run once per visit asks
    // takeAction() with the visit it was drawn for (false when the page moved on meanwhile
    // or the visit already acted).
    std::uint64_t visit() const { return visit_; }
    bool takeAction(std::uint64_t visit);
    bool isVisit(std::uint64_t visit) const { return visit == visit_ && !config->isDismissed(); }

    explicit Onboarding(std::shared_ptr<OnboardConfiguration> config);

private:
    void setPage(OnboardPage p);
    std::uint64_t visit_ = 1;
    bool acted_ = false;
};

// Whether a sign-in redirect carries an access token in its fragment.
bool redirectCarriesAccessToken(const std::string& url);

} // namespace derazidiro
