/*
 * Implements the duration texts, the process-wide SupportForm, the building of a SupportTicket
 * into a mail subject, body and JPEG attachments, and the lookups of app information and service
 * addresses. A ticket copies the form's fields when it is built, so later edits to the form do not
 * reach a composer that is already open. App information comes from a test override, guarded by a
 * mutex, when one is set; otherwise it comes from the bundle on each call.
 */
#include "VadururUI/support/SupportForm.h"

#include "platform/foundation/Environment.h"
#include "platform/foundation/UUID.h"
#include "platform/services/BundleInfo.h"

#include <mutex>

namespace derazidiro {

namespace {
constexpr const char* kProductName = "Derazidiro";
} // namespace

// ---- SupportForm ---------------------------------------------------------------------------------

const std::vector<SupportForm::UserDuration>& SupportForm::allDurations() {
    // This order is the menu's order and the order of durationFromRawValue's search.
    static const std::vector<UserDuration> all{UserDuration::new_, UserDuration::lessThanAYear, UserDuration::overAYear};
    return all;
}

const std::string& SupportForm::rawValue(UserDuration d) {
    static const std::string texts[] = {kUserDurationNew, kUserDurationLessThanAYear, kUserDurationOverAYear};
    switch (d) {
    case UserDuration::new_: return texts[0];
    case UserDuration::lessThanAYear: return texts[1];
    case UserDuration::overAYear: return texts[2];
    }
    // Reached only for a value outside the three enumerators; it falls back to the first text.
    return texts[0];
}

// A linear search over the three texts; any other text, including an empty one, gives none.
std::optional<SupportForm::UserDuration> SupportForm::durationFromRawValue(const std::string& text) {
    for (auto d : allDurations())
        if (rawValue(d) == text) return d;
    return std::nullopt;
}

const std::shared_ptr<SupportForm>& SupportForm::shared() {
    // A function-local static is created once, even with concurrent first calls, and lives for the
    // whole process.
    static const std::shared_ptr<SupportForm> form = std::make_shared<SupportForm>();
    return form;
}

// All three parts are needed; a name with only spaces still counts as given.
bool SupportForm::isValid() const { return !name().empty() && !message().empty() && useTime().has_value(); }

// ---- SupportTicket ----------------------------------------------------------------------------------

SupportTicket::SupportTicket(const std::vector<platform::ui::ImageRef>& images, const SupportForm& form)
    : name(form.name()), error(form.error), useTime(form.useTime()), message(form.message()) {
    for (const auto& image : images) {
        // Null images and images whose JPEG encoding comes back empty are skipped without notice,
        // so there can be fewer attachments than chips.
        if (!image) continue;
        // Each attachment gets a fresh random name, so two screenshots never collide.
        const std::string fileName = platform::randomUUIDString();
        auto jpeg = image->jpegData(kScreenshotJPEGQuality);
        if (jpeg.empty()) continue;
        attachments.push_back(MailAttachment{std::move(jpeg), kJPEGMimeType, fileName});
    }
}

namespace {
std::optional<std::string> descriptionOf(const LocalizedErrorRef& error) {
    return error ? error->errorDescription() : std::nullopt;
}
} // namespace

std::string SupportTicket::subject() const {
    // With no error the description is empty, and the subject ends with the separator.
    return kSubjectPrefix + appVersion() + kSubjectSeparator + descriptionOf(error).value_or("");
}

std::string SupportTicket::body() const {
    // Blank entries separate the sections; the joined text has no trailing newline.
    const std::string lines[] = {
        kBodyName + name,
        "",
        kBodyApp + appName() + " v" + appVersion() + " (" + appBuild() + ")",
        "",
        kBodyError + descriptionOf(error).value_or(kBodyNoError),
        "",
        kBodyUseTime + (useTime ? SupportForm::rawValue(*useTime) : std::string(kBodyNoUseTime)),
        "",
        kBodyIssue + message,
    };
    std::string out;
    for (const auto& line : lines) {
        // The address comparison puts a newline before every line except the first.
        if (&line != &lines[0]) out += "\n";
        out += line;
    }
    return out;
}

// ---- app information ---------------------------------------------------------------------------------

namespace {
std::mutex g_infoMutex;
std::optional<platform::Dictionary> g_infoOverride;

std::string infoText(const char* key, const char* fallback) {
    const auto info = mainBundleInfoDictionary();
    auto it = info.find(key);
    if (it == info.end()) return fallback;
    // A key holding something other than a string also falls back.
    if (const auto* text = it->second.get<std::string>()) return *text;
    return fallback;
}
} // namespace

// A set override replaces the bundle entirely and is returned as a copy taken under the lock.
platform::Dictionary mainBundleInfoDictionary() {
    {
        std::lock_guard lock(g_infoMutex);
        if (g_infoOverride) return *g_infoOverride;
    }
    // The name is always the fixed product name; only the two version keys are read from the
    // bundle, and only when present.
    platform::Dictionary info{{kInfoNameKey, kProductName}};
    for (const char* key : {kInfoShortVersionKey, kInfoVersionKey})
        if (auto value = platform::services::BundleInfo::objectForInfoDictionaryKey(key)) info[key] = *value;
    return info;
}

// Passing none clears the override, so the next call reads the bundle again.
void overrideMainBundleInfoDictionary(std::optional<platform::Dictionary> info) {
    std::lock_guard lock(g_infoMutex);
    g_infoOverride = std::move(info);
}

std::string appVersion() { return infoText(kInfoShortVersionKey, kAppVersionFallback); }
std::string appName() { return infoText(kInfoNameKey, kAppNameFallback); }
std::string appBuild() { return infoText(kInfoVersionKey, kAppBuildFallback); }

// ---- addresses -------------------------------------------------------------------------------------------

std::optional<std::string> logFileURL() {
    const std::string documents = platform::Home::documents();
    // With no documents folder there is no log path, and the composer attaches no log.
    if (documents.empty()) return std::nullopt;
    return documents + "/" + kLogFileName;
}

const std::string& supportRequestURL() {
    // The URL is computed at the first call; later changes to the setting are not seen.
    static const std::string url =
        "https://" + platform::Config::get(kHelpdeskHostSetting, kDefaultHelpdeskHost) + kSupportRequestPath;
    return url;
}

std::string fitbitSetupURL() { return platform::Config::get(kFitbitSetupURLSetting, kFitbitSetupURL); }

// Unlike supportRequestURL, the setting is read again on every call.
std::string supportMailbox() { return platform::Config::get("support.mailbox", kDefaultSupportMailbox); }

} // namespace derazidiro
