#pragma once
// The log screen: the last 500 lines of the log file, a button that mails the whole log to
// the support mailbox, and one that clears it.
//
// The file is read again each time the screen appears, and the screen then shows the newest
// of those lines that fit the terminal (LINES and COLUMNS when set, else the terminal's own
// size, else 24 by 80); "Earlier lines" and "Later lines" move through the rest a screenful at
// a time. How a mail ended (sent, or failed with its reason) is told in an alert.
//
// Main thread only. The text shown and the attachment mailed never carry a secret (token
// values are masked: see maskLogSecrets). The mail composer's result arrives
// on the main queue; the screen holds the composer only while it is presented.
#include "platform/services/MailComposer.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <string>
#include <vector>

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
inline constexpr const char* kLogEarlierLines = "Earlier lines";
inline constexpr const char* kLogLaterLines = "Later lines";
// Which of the lines read are on screen: the first, the last and how many were read.
inline constexpr const char* kLogPositionFormat = "Lines %lu to %lu of %lu";
inline constexpr const char* kLogNothingToShow = "The log is empty.";
// How a log mail ended.
inline constexpr const char* kLogMailSentTitle = "Log sent";
inline constexpr const char* kLogMailSentFormat = "The log was sent to %@.";
inline constexpr const char* kLogMailFailedTitle = "Log not sent";
inline constexpr const char* kLogMailFailedFormat = "The log could not be sent to %@: %@";
// The screen's lines beside the log's own (title, buttons, the position line, the tab bar),
// kept free when the log's lines are fitted to the terminal.
inline constexpr long kLogScreenLinesBesideLog = 14;
// The support mailbox the log goes to (a setting).
inline constexpr const char* kSupportMailboxSetting = "support.mailbox";
inline constexpr const char* kSupportMailboxDefault = "support@vadurur.com";

// The last `maxLines` lines of the file at path (with the heading when lines were left out),
// as the log screen shows them; the empty text when the file cannot be read.
std::string logTail(const std::string& path, long maxLines = kLogLinesShown);

// The lines of `text` (each with its line feed, the last perhaps without) from index `from`
// on that fit `rows` rows of `columns` columns, a line wider than the screen taking the rows
// it wraps to; always at least one line when there is one.
std::size_t logLinesFitting(const std::vector<std::string>& lines, std::size_t from, long rows, long columns);
// The same, counted backwards from the line before `end`: the index of the first that fits.
std::size_t logLinesFittingBefore(const std::vector<std::string>& lines, std::size_t end, long rows, long columns);

class lmrLogViewController : public platform::ui::ViewController,
                             public platform::services::MailComposeDelegate {
public:
    std::string className() const override { return "lmrLogViewController"; }

    std::shared_ptr<platform::ui::ScrollView> scrollView;
    std::weak_ptr<platform::ui::Label> logLabel;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void sendClicked();
    void clearLogClicked();
    void mailComposeControllerDidFinish(platform::services::MailComposeController& controller,
                                        platform::services::MailComposeResult result,
                                        platform::ErrorRef error) override;
    void changeNavigationBarTintToWhiteColor();

    // Reads the log again and shows its newest lines.
    void reloadLog();
    void showEarlierLines();
    void showLaterLines();

private:
    void showLines(std::size_t from, std::size_t to);
    std::shared_ptr<platform::ui::Label> label_;
    std::shared_ptr<platform::ui::Label> positionLabel_;
    std::shared_ptr<platform::ui::Button> earlierButton_, laterButton_;
    std::vector<std::string> lines_; // the text read, line by line
    std::size_t shownFrom_ = 0, shownTo_ = 0;
};

} // namespace derazidiro
