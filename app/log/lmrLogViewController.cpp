/*
 * Builds the log screen. The log file's tail is read in two passes of DDFileReader, masked, split
 * into lines kept in lines_, and shown a screenful at a time in a label inside a scroll view.
 * showLines is the one place that sets the visible range shownFrom_ to shownTo_, the label text,
 * the position line and which paging buttons are enabled. reloadLog, both paging actions and
 * clearing the log all go through it. Screen size comes from the environment or the terminal, less
 * the rows the rest of the screen takes. Sending builds a mail composer with this screen as its
 * delegate, and the mail's outcome is reported in an alert.
 */
#include "app/log/lmrLogViewController.h"

#include "VadururUI/support/MailComposer.h"
#include "app/delegate/AppDelegate.h"
#include "app/log/DDFileReader.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace derazidiro {

using namespace platform::ui;
namespace services = platform::services;

std::string logTail(const std::string& path, long maxLines) {
    std::string text;
    long count = 0;
    if (auto counter = DDFileReader::initWithFilePath(path))
        counter->enumerateLinesUsingBlock([&](const std::string&, bool*) { ++count; });
    long skip = 0;
    if (count > maxLines) {
        skip = count - maxLines;
        text = platform::stringWithFormat(kLogHeadingFormat, maxLines);
    }
    // The second reader sees the file as it is now: lines written since the count only
    // lengthen the tail, and never hide its newest lines.
    if (auto reader = DDFileReader::initWithFilePath(path)) {
        reader->enumerateLinesUsingBlock([&](const std::string& line, bool*) {
            // skip stays fixed from the count. If the file shrank between the passes, skip can
            // consume every line and leave only the heading.
            if (skip < 1) text += line;
            else --skip;
        });
    }
    return text;
}

namespace {

// The terminal the screens are read on: LINES and COLUMNS when set (as curses honours
// them), else the size of the terminal on standard output, else 24 by 80.
std::pair<long, long> terminalSize() {
    long rows = 0, columns = 0;
    winsize size {};
    // The ioctl is tried only when standard output is a terminal. A zero size from it still falls
    // back below.
    if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
        rows = size.ws_row;
        columns = size.ws_col;
    }
    const auto setting = [](const char* name, long fallback) {
        const char* text = std::getenv(name);
        char* end = nullptr;
        // strtol must consume the whole value and give a positive number: "40" gives 40, while
        // "40x", "0" or an empty value keep the fallback.
        const long value = text && *text ? std::strtol(text, &end, 10) : 0;
        return value > 0 && end && *end == '\0' ? value : fallback;
    };
    // The environment wins over the terminal's own size, which wins over 24 by 80, so both results
    // are at least 1.
    rows = setting("LINES", rows > 0 ? rows : 24);
    columns = setting("COLUMNS", columns > 0 ? columns : 80);
    return {rows, columns};
}

// The rows and columns the log's own lines may take: the terminal less the rest of the screen.
std::pair<long, long> logScreenful() {
    const auto [rows, columns] = terminalSize();
    // Example: 24 rows leave 10 for the log, and any terminal of 15 rows or fewer still gets 1.
    return {std::max(rows - kLogScreenLinesBesideLog, 1L), columns};
}

// The rows a line takes on the screen: its characters (not bytes) wrap at the width.
long rowsOf(const std::string& line, long columns) {
    long characters = 0;
    for (unsigned char c : line)
        if ((c & 0xC0) != 0x80 && c != '\n') ++characters;
    // columns is always positive here, as terminalSize ensures. Example: 200 characters at 80
    // columns take (200 + 79) / 80 = 3 rows, and an empty line still takes 1.
    return characters <= columns ? 1 : (characters + columns - 1) / columns;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        // Each piece keeps its line feed, so joining the pieces gives back the text. Empty text
        // yields no lines, and only the last piece can lack a line feed.
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

} // namespace

std::size_t logLinesFitting(const std::vector<std::string>& lines, std::size_t from, long rows, long columns) {
    std::size_t to = from;
    long used = 0;
    while (to < lines.size()) {
        used += rowsOf(lines[to], columns);
        // A line is refused only when one is already taken, so a line taller than rows is shown
        // alone rather than never. Example: rows 10 and lines of 4, 4 and 3 rows take two lines,
        // since the third makes 11. The result is an exclusive end.
        if (used > rows && to > from) break;
        ++to;
    }
    return to;
}

std::size_t logLinesFittingBefore(const std::vector<std::string>& lines, std::size_t end, long rows, long columns) {
    // An end beyond the vector is clamped. The result is the earliest line kept, and it equals end
    // only when no line precedes it.
    std::size_t from = std::min(end, lines.size());
    long used = 0;
    while (from > 0) {
        used += rowsOf(lines[from - 1], columns);
        if (used > rows && from < end) break;
        --from;
    }
    return from;
}

void lmrLogViewController::loadView() {
    ViewController::loadView();
    scrollView = std::make_shared<ScrollView>();
    scrollView->accessibilityIdentifier = "logScrollView";
    label_ = std::make_shared<Label>();
    label_->accessibilityIdentifier = "logLabel";
    label_->numberOfLines = 0;
    positionLabel_ = std::make_shared<Label>();
    positionLabel_->accessibilityIdentifier = "logPosition";
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    // Handlers hold only a weak pointer, because the buttons belong to this screen and a strong
    // capture would keep it alive; a press after it is gone does nothing. The cast turns the
    // ViewController pointer back into this class before the member action runs.
    const auto on = [weakSelf](void (lmrLogViewController::*action)()) {
        return [weakSelf, action](Control&) {
            if (auto self = std::dynamic_pointer_cast<lmrLogViewController>(weakSelf.lock())) (self.get()->*action)();
        };
    };
    earlierButton_ = std::make_shared<Button>();
    earlierButton_->title = kLogEarlierLines;
    earlierButton_->addAction(kTouchUpInside, on(&lmrLogViewController::showEarlierLines));
    laterButton_ = std::make_shared<Button>();
    laterButton_->title = kLogLaterLines;
    laterButton_->addAction(kTouchUpInside, on(&lmrLogViewController::showLaterLines));
    view()->addSubview(positionLabel_);
    view()->addSubview(earlierButton_);
    view()->addSubview(laterButton_);
    scrollView->addSubview(label_);
    view()->addSubview(scrollView);
    // logLabel is weak; label_ is what keeps the label alive.
    logLabel = label_;
    title = "Log";
    navigationItem().rightItems.push_back(BarButtonItem{"Send Log", {}, [weakSelf] {
        if (auto self = std::dynamic_pointer_cast<lmrLogViewController>(weakSelf.lock())) self->sendClicked();
    }, nullptr});
    navigationItem().leftItems.push_back(BarButtonItem{"Clear Log", {}, [weakSelf] {
        if (auto self = std::dynamic_pointer_cast<lmrLogViewController>(weakSelf.lock())) self->clearLogClicked();
    }, nullptr});
}

void lmrLogViewController::viewDidLoad() { changeNavigationBarTintToWhiteColor(); }

// The log grows while the app runs: a screen read once would send a person to stale lines.
void lmrLogViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    reloadLog();
}

void lmrLogViewController::reloadLog() {
    // Secrets are masked before splitting, so masking sees the whole text. When the heading is
    // present, its two lines count among lines_ and in the position line.
    lines_ = splitLines(maskLogSecrets(logTail(AppDelegate::logFilePath())));
    const auto [rows, columns] = logScreenful();
    // The first screen ends at the last line, so the newest lines show and Later lines starts
    // disabled.
    showLines(logLinesFittingBefore(lines_, lines_.size(), rows, columns), lines_.size());
}

void lmrLogViewController::showEarlierLines() {
    const auto [rows, columns] = logScreenful();
    // The earlier screenful ends where the current one starts, and the button is enabled only
    // while shownFrom_ is above 0. Example: showing 480 to 500 with 20 lines fitting moves to 460
    // to 480.
    showLines(logLinesFittingBefore(lines_, shownFrom_, rows, columns), shownFrom_);
}

void lmrLogViewController::showLaterLines() {
    const auto [rows, columns] = logScreenful();
    showLines(shownTo_, logLinesFitting(lines_, shownTo_, rows, columns));
}

void lmrLogViewController::showLines(std::size_t from, std::size_t to) {
    // Both bounds are clamped to lines_, and to never precedes from, so the range is valid even
    // for an empty log.
    shownFrom_ = std::min(from, lines_.size());
    shownTo_ = std::clamp(to, shownFrom_, lines_.size());
    std::string text;
    for (std::size_t i = shownFrom_; i < shownTo_; ++i) text += lines_[i];
    if (auto label = logLabel.lock()) label->text = text;
    positionLabel_->text = lines_.empty() ? std::string(kLogNothingToShow)
                                          : platform::stringWithFormat(kLogPositionFormat,
                                                                       static_cast<unsigned long>(shownFrom_ + 1),
                                                                       static_cast<unsigned long>(shownTo_),
                                                                       static_cast<unsigned long>(lines_.size()));
    earlierButton_->enabled = shownFrom_ > 0;
    laterButton_->enabled = shownTo_ < lines_.size();
}

void lmrLogViewController::changeNavigationBarTintToWhiteColor() {
    if (auto nav = navigationController()) nav->navigationBarTintColor = Color::white();
}

void lmrLogViewController::sendClicked() {
    if (!services::MailComposeController::canSendMail()) {
        platform::log(kMailUnavailableLine);
        auto alert = std::make_shared<AlertController>(kMailUnavailableTitle, kMailUnavailableMessage);
        alert->addAction(AlertAction{"OK", AlertActionStyle::defaultStyle, {}, true});
        presentViewController(alert, true);
        return;
    }
    auto composer = std::make_shared<services::MailComposeController>();
    // The delegate is this screen, reached through shared_from_this, so the screen must already be
    // owned by a shared_ptr when Send is pressed.
    composer->mailComposeDelegate =
        std::dynamic_pointer_cast<services::MailComposeDelegate>(std::static_pointer_cast<lmrLogViewController>(shared_from_this()));
    auto delegate = AppDelegate::shared();
    // Without an app delegate, the subject carries an empty version.
    const std::string version = delegate ? delegate->appVersionBuildString() : std::string();
    composer->setSubject(platform::stringWithFormat(kLogMailSubjectFormat, version));
    composer->setMessageBody(kLogMailBody, false);
    composer->setToRecipients({platform::Config::get(kSupportMailboxSetting, kSupportMailboxDefault)});
    // A log that cannot be read gives a mail without attachment.
    if (auto log = mailableLog(AppDelegate::logFilePath()))
        composer->addAttachmentData(std::vector<std::uint8_t>(log->begin(), log->end()), kLogMimeType,
                                    kLogMailAttachmentName);
    presentViewController(composer, true);
}

void lmrLogViewController::mailComposeControllerDidFinish(services::MailComposeController& controller,
                                                          services::MailComposeResult result,
                                                          platform::ErrorRef error) {
    const std::string mailbox = platform::Config::get(kSupportMailboxSetting, kSupportMailboxDefault);
    std::shared_ptr<AlertController> outcome;
    switch (result) {
    case services::MailComposeResult::cancelled: platform::log("Mail cancelled"); break;
    // Cancelled and saved mails only close the sheet; only sent and failed build an alert.
    case services::MailComposeResult::saved: platform::log("Mail saved"); break;
    case services::MailComposeResult::sent:
        platform::log("Mail sent");
        outcome = std::make_shared<AlertController>(kLogMailSentTitle, platform::stringWithFormat(kLogMailSentFormat, mailbox));
        break;
    case services::MailComposeResult::failed: {
        const std::string why = error ? error->localizedDescription() : std::string();
        platform::log("Mail sent failure: %@", why);
        outcome = std::make_shared<AlertController>(
            kLogMailFailedTitle,
            platform::stringWithFormat(kLogMailFailedFormat, mailbox, why.empty() ? std::string("no reason given") : why));
        break;
    }
    }
    // The sheet is dismissed only when it is the controller on screen, so a different presented
    // controller is left alone.
    if (presentedViewController().get() == &controller) dismissViewController(true);
    // The compose sheet closes either way: without a word, a failed send looks like a sent one.
    if (outcome) {
        outcome->addAction(AlertAction{"OK", AlertActionStyle::defaultStyle, {}, true});
        presentViewController(outcome, true);
    }
}

void lmrLogViewController::clearLogClicked() {
    // A nonzero result is passed to strerror as an error number and logged, with no alert.
    const int failure = platform::Log::deleteFileAndReopenStandardError(AppDelegate::logFilePath());
    if (failure == 0) {
        auto alert = std::make_shared<AlertController>(kLogClearedTitle, kLogClearedMessage);
        alert->addAction(AlertAction{kLogClearedButton, AlertActionStyle::cancel, {}, true});
        presentViewController(alert, true);
    } else {
        platform::log(kLogNotDeletedFormat, std::string(std::strerror(failure)));
    }
    // Lines are dropped whether or not deletion worked, so showLines(0, 0) shows the empty-log
    // text and disables both buttons.
    lines_.clear();
    showLines(0, 0);
}

} // namespace derazidiro
