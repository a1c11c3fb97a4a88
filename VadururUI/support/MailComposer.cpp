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

bool tokenByte(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '+' || c == '/' || c == '=' || c == '%';
}

bool startsAtIgnoringCase(const std::string& text, std::size_t at, std::string_view word) {
    if (at + word.size() > text.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(text[at + k])) != std::tolower(static_cast<unsigned char>(word[k])))
            return false;
    return true;
}

// The credentials of each "Authorization:" header, whatever the scheme ("Basic", "AWS4-...").
// A lone word after the colon is masked only when it is long enough to be a credential, so
// "Authorization: denied" stays as it is.
std::string maskAuthorizationHeaders(const std::string& text) {
    constexpr std::string_view marker = "authorization:";
    constexpr std::size_t kShortestBareToken = 16;
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!startsAtIgnoringCase(text, i, marker)) {
            out += text[i++];
            continue;
        }
        std::size_t j = i + marker.size();
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
        std::size_t scheme = j;
        while (scheme < text.size() && tokenByte(static_cast<unsigned char>(text[scheme]))) ++scheme;
        std::size_t value = scheme;
        while (value < text.size() && text[value] == ' ') ++value;
        std::size_t end = value;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r' && text[end] != '"') ++end;
        out.append(text, i, j - i);
        if (value > scheme && end > value) {
            out.append(text, j, value - j);
            out += "<redacted>";
            i = end;
        } else if (scheme - j >= kShortestBareToken) {
            out += "<redacted>";
            i = scheme;
        } else {
            i = j;
        }
    }
    return out;
}

// The string value of each JSON member named like an access token ("access_token",
// "accessToken"), as a token answer or a stored credential would hold it.
std::string maskJsonTokens(const std::string& text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t nameEnd = 0;
        for (std::string_view name : {"\"access_token\"", "\"accessToken\""})
            if (startsAtIgnoringCase(text, i, name)) nameEnd = i + name.size();
        std::size_t j = nameEnd;
        if (nameEnd) {
            while (j < text.size() && text[j] == ' ') ++j;
            if (j < text.size() && text[j] == ':') ++j;
            else nameEnd = 0;
            while (j < text.size() && text[j] == ' ') ++j;
            if (j >= text.size() || text[j] != '"') nameEnd = 0;
        }
        if (!nameEnd) {
            out += text[i++];
            continue;
        }
        std::size_t end = j + 1;
        while (end < text.size() && text[end] != '"' && text[end] != '\n') end += text[end] == '\\' ? 2 : 1;
        out.append(text, i, j + 1 - i);
        if (end > j + 1 && text.compare(j + 1, 10, "<redacted>") != 0) out += "<redacted>";
        else out.append(text, j + 1, std::min(end, text.size()) - j - 1);
        i = std::min(end, text.size());
    }
    return out;
}

} // namespace

std::string maskLogSecrets(const std::string& text) {
    // Registered tokens and the Bearer / access_token= forms, as log lines are made; then the
    // forms a token takes in a header or a JSON text. Words that only name a token ("Token:
    // present", "attribution token: The operation ...") are no secret and stay readable.
    std::string out = platform::Log::redact(text);
    out = maskAuthorizationHeaders(out);
    return maskJsonTokens(out);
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

decl::View MailComposer::view(SupportTicket ticket, Completion completion) {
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
                                                               platform::ErrorRef error) {
    using namespace platform::services;
    if (!composer.completion) return;
    platform::ErrorRef failure;
    if (result == MailComposeResult::failed)
        failure = error ? error : platform::makeError(kMailComposeErrorDomain, kMailComposeErrorSendFailed);
    composer.completion(result == MailComposeResult::sent, failure);
}

} // namespace derazidiro
