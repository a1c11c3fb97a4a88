#include "app/log/lmrLogViewController.h"

#include "VadururUI/support/MailComposer.h"
#include "app/delegate/AppDelegate.h"
#include "app/log/DDFileReader.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"

#include <cstring>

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
            if (skip < 1) text += line;
            else --skip;
        });
    }
    return text;
}

void lmrLogViewController::loadView() {
    ViewController::loadView();
    scrollView = std::make_shared<ScrollView>();
    scrollView->accessibilityIdentifier = "logScrollView";
    label_ = std::make_shared<Label>();
    label_->accessibilityIdentifier = "logLabel";
    label_->numberOfLines = 0;
    scrollView->addSubview(label_);
    view()->addSubview(scrollView);
    logLabel = label_;
    title = "Log";
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    navigationItem().rightItems.push_back(BarButtonItem{"Send Log", {}, [weakSelf] {
        if (auto self = std::dynamic_pointer_cast<lmrLogViewController>(weakSelf.lock())) self->sendClicked();
    }, nullptr});
    navigationItem().leftItems.push_back(BarButtonItem{"Clear Log", {}, [weakSelf] {
        if (auto self = std::dynamic_pointer_cast<lmrLogViewController>(weakSelf.lock())) self->clearLogClicked();
    }, nullptr});
}

void lmrLogViewController::viewDidLoad() {
    const std::string text = maskLogSecrets(logTail(AppDelegate::logFilePath()));
    if (auto label = logLabel.lock()) label->text = text;
    changeNavigationBarTintToWhiteColor();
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
    composer->mailComposeDelegate =
        std::dynamic_pointer_cast<services::MailComposeDelegate>(std::static_pointer_cast<lmrLogViewController>(shared_from_this()));
    auto delegate = AppDelegate::shared();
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
    switch (result) {
    case services::MailComposeResult::cancelled: platform::log("Mail cancelled"); break;
    case services::MailComposeResult::saved: platform::log("Mail saved"); break;
    case services::MailComposeResult::sent: platform::log("Mail sent"); break;
    case services::MailComposeResult::failed:
        platform::log("Mail sent failure: %@", error ? error->localizedDescription() : std::string());
        break;
    }
    if (presentedViewController().get() == &controller) dismissViewController(true);
}

void lmrLogViewController::clearLogClicked() {
    const int failure = platform::Log::deleteFileAndReopenStandardError(AppDelegate::logFilePath());
    if (failure == 0) {
        auto alert = std::make_shared<AlertController>(kLogClearedTitle, kLogClearedMessage);
        alert->addAction(AlertAction{kLogClearedButton, AlertActionStyle::cancel, {}, true});
        presentViewController(alert, true);
    } else {
        platform::log(kLogNotDeletedFormat, std::string(std::strerror(failure)));
    }
    if (auto label = logLabel.lock()) label->text.clear();
}

} // namespace derazidiro
