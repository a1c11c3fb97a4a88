#pragma once
// The model behind "Contact Support": the one process-wide SupportForm the contact form edits,
// the SupportTicket built from it when the user sends (subject, body, JPEG screenshots), the
// app's name, version and build from the main bundle's information, and the addresses the
// support screens use. Main thread, except where a function says otherwise.
#include "VadururUI/support/LocalizedError.h"
#include "platform/declarative/Combine.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Image.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace derazidiro {

// ---- the form ------------------------------------------------------------------------------------

class SupportForm : public platform::declarative::ObservableObject {
public:
    // How long the user has used the app; the raw text is what is shown and mailed.
    enum class UserDuration { new_, lessThanAYear, overAYear };
    static const std::vector<UserDuration>& allDurations(); // in case order
    static const std::string& rawValue(UserDuration d);
    // Exactly the three raw texts; none for any other text.
    static std::optional<UserDuration> durationFromRawValue(const std::string& text);

    explicit SupportForm(LocalizedErrorRef error = nullptr) : error(std::move(error)) {}
    // The one form of the process, made on first use with no error (thread-safe).
    static const std::shared_ptr<SupportForm>& shared();

    platform::declarative::Published<std::string> name{this, ""};
    platform::declarative::Published<std::string> message{this, ""};
    platform::declarative::Published<std::optional<UserDuration>> useTime{this, std::nullopt};
    // The failure the request is about; not published: only the view factory sets it, before
    // it builds a screen.
    LocalizedErrorRef error;

    // A name and a message of at least one character each (not trimmed) and a use time.
    bool isValid() const;
};

inline constexpr const char* kUserDurationNew = "First time user";
inline constexpr const char* kUserDurationLessThanAYear = "Less than a year";
inline constexpr const char* kUserDurationOverAYear = "Over a year";

// ---- the ticket ----------------------------------------------------------------------------------

class SupportTicket {
public:
    struct MailAttachment {
        std::vector<std::uint8_t> data;
        std::string mimeType;
        std::string fileName;
    };

    // One JPEG attachment (quality 0.8, named by a new upper-case UUID without extension) per
    // image that encodes, in the order given; an image that does not encode is left out.
    SupportTicket(const std::vector<platform::ui::ImageRef>& images, const SupportForm& form);

    std::string name;
    LocalizedErrorRef error;
    std::optional<SupportForm::UserDuration> useTime;
    std::string message;
    std::vector<MailAttachment> attachments;

    // "Drz v<version> - <error description>" (nothing after the " - " without one).
    std::string subject() const;
    // Name, app, error, use time and issue lines with empty lines between them.
    std::string body() const;
};

inline constexpr const char* kJPEGMimeType = "image/jpeg";
inline constexpr double kScreenshotJPEGQuality = 0.8;
inline constexpr const char* kSubjectPrefix = "Drz v";
inline constexpr const char* kSubjectSeparator = " - ";
inline constexpr const char* kBodyName = "Name: ";
inline constexpr const char* kBodyApp = "App: ";
inline constexpr const char* kBodyError = "Error: ";
inline constexpr const char* kBodyNoError = "No error";
inline constexpr const char* kBodyUseTime = "How long have you been using the app: ";
inline constexpr const char* kBodyNoUseTime = "No option was selected";
inline constexpr const char* kBodyIssue = "Issue: ";

// ---- app information and addresses -------------------------------------------------------------

inline constexpr const char* kInfoShortVersionKey = "CFBundleShortVersionString";
inline constexpr const char* kInfoNameKey = "CFBundleName";
inline constexpr const char* kInfoVersionKey = "CFBundleVersion";
inline constexpr const char* kAppVersionFallback = "< Error Parsing App Version >";
inline constexpr const char* kAppNameFallback = "< Error Parsing App Name >";
inline constexpr const char* kAppBuildFallback = "< Error Parsing App Build >";

// The main bundle's information dictionary, read at each call (thread-safe).
platform::Dictionary mainBundleInfoDictionary();
// Tests: answer this dictionary instead (none: the bundle's again).
void overrideMainBundleInfoDictionary(std::optional<platform::Dictionary> info);

// The information value as text; the fallback when it is missing or not text.
std::string appVersion();
std::string appName();
std::string appBuild();

inline constexpr const char* kLogFileName = "yourFile.txt";
// Documents/yourFile.txt of the app's home folder; none when there is no Documents folder.
std::optional<std::string> logFileURL();

// https://<help-desk host>/hc/en-us/requests/new; the host is the setting
// "support.helpdesk_host". Built once (thread-safe).
const std::string& supportRequestURL();
// The support mailbox the mail goes to: the setting "support.mailbox".
std::string supportMailbox();

inline constexpr const char* kSupportRequestPath = "/hc/en-us/requests/new";
inline constexpr const char* kHelpdeskHostSetting = "support.helpdesk_host";
inline constexpr const char* kDefaultHelpdeskHost = "vadurur.zendesk.com";
inline constexpr const char* kDefaultSupportMailbox = "support@vadurur.com";
// Fitbit's device set-up page, over https by default: a plain-http address would load it
// unprotected first. The setting "fitbit.setup_url" points it elsewhere (a run kept on
// loopback); it is read at every call, so the same for a whole run.
inline constexpr const char* kFitbitSetupURLSetting = "fitbit.setup_url";
inline constexpr const char* kFitbitSetupURL = "https://www.fitbit.com/setup";
std::string fitbitSetupURL();

} // namespace derazidiro
