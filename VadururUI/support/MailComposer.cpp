#include "VadururUI/support/MailComposer.h"

#include "platform/foundation/Environment.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"

#include <cctype>
#include <cstdio>
#include <fstream>

namespace derazidiro {

namespace {

// From the first line start at or after `from`.
std::string fromLineStart(const std::string& text, std::size_t from) {
    if (from == 0) return text;
    if (text[from - 1] == '\n') return text.substr(from);
    const auto nl = text.find('\n', from);
    return nl == std::string::npos ? std::string() : text.substr(nl + 1);
}

} // namespace

std::string maskLogSecrets(const std::string& text) {
    // Registered tokens and the Bearer / access_token= forms, as log lines are made.
    std::string out = platform::Log::redact(text);
    return platform::Log::maskAfter(out, "Token: ");
}

std::optional<std::string> mailableLog(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    if (size < 0) return std::nullopt;
    // Only the tail is read: the whole of a large log need not fit in memory.
    const std::size_t total = static_cast<std::size_t>(size);
    const std::size_t start = total > kMailableLogLimit ? total - kMailableLogLimit : 0;
    // One byte before the tail tells whether the tail begins at a line start.
    const std::size_t readFrom = start > 0 ? start - 1 : 0;
    std::string text(total - readFrom, '\0');
    in.seekg(static_cast<std::streamoff>(readFrom));
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) return std::nullopt;
    if (start == 0) return maskLogSecrets(text);
    std::string tail = fromLineStart(text, 1);
    std::string masked = maskLogSecrets(tail);
    // Masking may lengthen short tokens; the limit still holds.
    if (masked.size() > kMailableLogLimit) masked = fromLineStart(masked, masked.size() - kMailableLogLimit);
    const std::size_t left = total - tail.size();
    char notice[128];
    std::snprintf(notice, sizeof notice, kLogCutNotice, left);
    return std::string(notice) + "\n" + masked;
}

decl::View MailComposer::view(SupportTicket ticket, std::function<void(bool)> completion) {
    return decl::Represent(std::make_shared<const MailComposer>(std::move(ticket), std::move(completion)));
}

std::shared_ptr<void> MailComposer::makeCoordinator() const { return std::make_shared<Coordinator>(*this); }

std::shared_ptr<platform::ui::ViewController> MailComposer::makeController(decl::Context& ctx) const {
    auto controller = std::make_shared<platform::services::MailComposeController>();
    controller->mailComposeDelegate = ctx.coordinator<Coordinator>();
    controller->setToRecipients({supportMailbox()});
    controller->setSubject(ticket.subject());
    controller->setMessageBody(ticket.body(), false);
    for (const auto& a : ticket.attachments) controller->addAttachmentData(a.data, a.mimeType, a.fileName);
    if (auto path = logFileURL())
        if (auto log = mailableLog(*path))
            controller->addAttachmentData(std::vector<std::uint8_t>(log->begin(), log->end()), kLogMimeType,
                                          kLogAttachmentName);
    return controller;
}

void MailComposer::Coordinator::mailComposeControllerDidFinish(platform::services::MailComposeController&,
                                                               platform::services::MailComposeResult result,
                                                               platform::ErrorRef) {
    if (composer.completion) composer.completion(result == platform::services::MailComposeResult::sent);
}

} // namespace derazidiro
