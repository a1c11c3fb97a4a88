#pragma once
// The log screen: the last 500 lines of the log file, a button that mails the whole log to
// the support mailbox, and one that clears it.
//
// Main thread only. The text shown and the attachment mailed never carry a secret (token
// values are masked: see maskLogSecrets). The mail composer's result arrives
// on the main queue; the screen holds the composer only while it is presented.
#include "platform/services/MailComposer.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <string>

namespace derazidiro {

inline constexpr long kLogLinesShown = 500;
inline constexpr const char* kLogHeadingFormat = "Showing most recent %li lines...\n\n";
inline constexpr const char* kLogMailSubjectFormat = "Log File (%@)";
inline constexpr const char* kLogMailBody = "See attached log file";
inline constexpr const char* kLogMailAttachmentName = "logFile.txt";
inline constexpr const char* kMailUnavailableLine = "Mail services are not available.";
inline constexpr const char* kMailUnavailableTitle = "Warning";
inline constexpr const char* kMailUnavailableMessage =
    "No email account configured.  Please add an email account to send this email.";
inline constexpr const char* kLogClearedTitle = "Success:";
inline constexpr const char* kLogClearedMessage = "Log file cleared.";
inline constexpr const char* kLogClearedButton = "Close";
inline constexpr const char* kLogNotDeletedFormat = "Could not delete file -:%@ ";
// The support mailbox the log goes to (a setting).
inline constexpr const char* kSupportMailboxSetting = "support.mailbox";
inline constexpr const char* kSupportMailboxDefault = "support@vadurur.com";

// The last `maxLines` lines of the file at path (with the heading when lines were left out),
// as the log screen shows them; the empty text when the file cannot be read.
std::string logTail(const std::string& path, long maxLines = kLogLinesShown);

class lmrLogViewController : public platform::ui::ViewController,
                             public platform::services::MailComposeDelegate {
public:
    std::string className() const override { return "lmrLogViewController"; }

    std::shared_ptr<platform::ui::ScrollView> scrollView;
    std::weak_ptr<platform::ui::Label> logLabel;

    void loadView() override;
    void viewDidLoad() override;
    void sendClicked();
    void clearLogClicked();
    void mailComposeControllerDidFinish(platform::services::MailComposeController& controller,
                                        platform::services::MailComposeResult result,
                                        platform::ErrorRef error) override;
    void changeNavigationBarTintToWhiteColor();

private:
    std::shared_ptr<platform::ui::Label> label_;
};

} // namespace derazidiro
