/*
 * Lets the app compose a mail in a controller, turns it into a multipart MIME message and sends it
 * over SMTP with libcurl. The controller collects fields on the main thread until userSend or
 * userCancel. userSend builds the message on the main thread and delivers it on the global queue.
 * After a successful send it keeps a copy in the Outbox folder under documents, then calls finish
 * back on the main queue. The subject, attachment names and MIME types are encoded or replaced so
 * they fit a header line, and every part is sent as base64 in CRLF lines.
 */
#include "platform/services/MailComposer.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UUID.h"
#include "platform/net/HttpClient.h"
#include "platform/ui/Application.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace platform::services {

namespace {

constexpr const char* kDefaultFrom = "derazidiro@localhost";
constexpr const char* kDeliveryFailedLog = "Mail: delivery failed: ";
constexpr long kConnectTimeoutSeconds = 15;
// Passed to CURLOPT_TIMEOUT, which bounds the whole transfer, connection included.
constexpr long kTransferTimeoutSeconds = 120;

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard base64 with = padding. Each 3 bytes form a 24-bit number cut into four 6-bit indexes;
// for the single byte M (0x4D), n is 0x4D0000, giving T and Q followed by ==.
std::string base64(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        std::uint32_t n = std::uint32_t(data[i]) << 16;
        if (i + 1 < size) n |= std::uint32_t(data[i + 1]) << 8;
        if (i + 2 < size) n |= data[i + 2];
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += i + 1 < size ? kBase64Alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < size ? kBase64Alphabet[n & 63] : '=';
    }
    return out;
}

// Base64 body lines of at most 76 characters, as MIME asks.
std::string base64Lines(const std::uint8_t* data, std::size_t size) {
    // Each full line holds 57 input bytes; the last line also ends in CRLF, and empty input gives
    // an empty string.
    const std::string flat = base64(data, size);
    std::string out;
    for (std::size_t i = 0; i < flat.size(); i += 76) out += flat.substr(i, 76) + "\r\n";
    return out;
}

bool printableAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Every line break becomes CRLF (the canonical form of text in a message).
std::string canonicalLines(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            // A lone CR, a lone LF and a CR LF pair each become one CRLF; the pair is not doubled.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

// A file name parameter: quoted when it is plain, else RFC 2231 UTF-8 percent-encoded.
std::string fileNameParameter(const std::string& attribute, const std::string& name) {
    // Quotes and backslashes would end or escape the quoted string, so they force the encoded
    // form: the name x"y becomes filename*=UTF-8''x%22y.
    const bool plain = printableAscii(name) && name.find_first_of("\"\\") == std::string::npos;
    if (plain) return attribute + "=\"" + name + "\"";
    std::string encoded;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            encoded += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += hex;
        }
    }
    return attribute + "*=UTF-8''" + encoded;
}

// A MIME type of the form type/subtype with token characters only; anything else is sent
// as plain bytes rather than let into a header.
std::string safeMimeType(const std::string& type) {
    auto token = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || std::string("!#$&-^_.+").find(c) != std::string::npos; };
    const auto slash = type.find('/');
    // For example text/plain passes, while text/plain; charset=x fails on the semicolon and space,
    // and a second slash fails as a non-token character.
    if (slash == std::string::npos || slash == 0 || slash + 1 == type.size()) return "application/octet-stream";
    for (std::size_t i = 0; i < type.size(); ++i)
        if (i != slash && !token(type[i])) return "application/octet-stream";
    return type;
}

void ensureCurl() { platform::net::HttpClient::initializeLibrary(); }

struct Upload {
    const std::string* data;
    std::size_t offset = 0;
};

// libcurl's read callback hands out the next slice of the message, at most the buffer size, and
// returns 0 once everything is sent, which ends the upload.
std::size_t readUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    const std::size_t room = size * count;
    const std::size_t left = up->data->size() - up->offset;
    const std::size_t n = std::min(room, left);
    std::copy_n(up->data->data() + up->offset, n, buffer);
    up->offset += n;
    return n;
}

// Keeps the server's first refusal (a 4xx or 5xx reply), without its line end: what comes
// after it is only the goodbye.
int watchReplies(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    // Only incoming server lines matter; with verbose output on, libcurl reports SMTP replies as
    // HEADER_IN. The callback must return 0.
    if (type != CURLINFO_HEADER_IN) return 0;
    auto* refusal = static_cast<std::string*>(user);
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (refusal->empty() && line.size() >= 3 && (line[0] == '4' || line[0] == '5')) *refusal = line;
    return 0;
}

std::string mailDomain(const std::string& address) {
    const auto at = address.rfind('@');
    // Takes the part after the last @, used as the right side of the Message-ID; an address
    // without @ gives localhost.
    return at == std::string::npos ? "localhost" : address.substr(at + 1);
}

} // namespace

// Read from settings on every call; the controller calls it again at send time, so changes made
// while composing apply.
MailServerSettings MailServerSettings::fromConfig() {
    MailServerSettings s;
    s.url = platform::Config::get("mail.server", "");
    s.from = platform::Config::get("mail.from", kDefaultFrom);
    s.username = platform::Config::get("mail.username", "");
    s.password = platform::Config::get("mail.password", "");
    return s;
}

bool isPlainMailAddress(const std::string& a) {
    // At most 254 printable ASCII characters and no space, angle bracket, quote or separator, so
    // the address can sit between angle brackets in the SMTP commands and in a header as it
    // stands.
    if (a.empty() || a.size() > 254 || !printableAscii(a)) return false;
    if (a.find_first_of(" <>\"(),;:\\[]") != std::string::npos) return false;
    const auto at = a.find('@');
    // Exactly one @ with text on both sides: a@b passes, while @b, a@ and a@b@c do not.
    return at != std::string::npos && at > 0 && at + 1 < a.size() && a.find('@', at + 1) == std::string::npos;
}

std::string mailDate(platform::Date date) {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t secs = static_cast<std::time_t>(date.timeIntervalSince1970());
    std::tm tm{};
    localtime_r(&secs, &tm);
    // tm_gmtoff is in seconds east of UTC; an offset of -330 minutes prints as -0530 (330/60 = 5,
    // 330%60 = 30).
    const long offset = tm.tm_gmtoff / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday % 7], tm.tm_mday,
                  months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, offset < 0 ? '-' : '+',
                  std::labs(offset) / 60, std::labs(offset) % 60);
    return text;
}

std::string encodeHeaderText(const std::string& text) {
    // Printable ASCII up to 900 characters goes into the header unchanged; anything else is sent
    // as encoded words.
    if (printableAscii(text) && text.size() <= 900) return text;
    // 75 characters per word: "=?UTF-8?B?" + "?=" leave 63 characters, 45 bytes of text.
    constexpr std::size_t kBytesPerWord = 45;
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = std::min(text.size(), i + kBytesPerWord);
        // Back off to the start of a character so no word splits one.
        while (end < text.size() && end > i && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        if (end == i) end = std::min(text.size(), i + kBytesPerWord);
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + base64(reinterpret_cast<const std::uint8_t*>(text.data() + i), end - i) + "?=";
        i = end;
    }
    return out;
}

std::string mimeMessage(const MailMessage& m, const std::string& date, const std::string& messageId) {
    // The boundary begins with =_, which base64 lines cannot contain, since _ is not in the
    // alphabet.
    const std::string boundary = "=_derazidiro_" + platform::randomUUIDString();
    std::string to;
    // Recipients are joined with comma and space and are not checked here; deliverMail checks them
    // before any transfer.
    for (const auto& r : m.to) to += (to.empty() ? "" : ", ") + r;
    std::string out;
    out += "Date: " + date + "\r\n";
    out += "From: " + m.from + "\r\n";
    out += "To: " + to + "\r\n";
    out += "Subject: " + encodeHeaderText(m.subject) + "\r\n";
    out += "Message-ID: <" + messageId + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
    out += "\r\n";
    out += "This is a multi-part message in MIME format.\r\n";
    out += "--" + boundary + "\r\n";
    out += std::string("Content-Type: ") + (m.bodyIsHTML ? "text/html" : "text/plain") + "; charset=UTF-8\r\n";
    // The body is always base64, so any bytes and long lines survive transfer; its line breaks are
    // made CRLF first.
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    const std::string text = canonicalLines(m.body);
    out += base64Lines(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    for (const auto& a : m.attachments) {
        out += "--" + boundary + "\r\n";
        out += "Content-Type: " + safeMimeType(a.mimeType) + "; " + fileNameParameter("name", a.fileName) + "\r\n";
        out += "Content-Disposition: attachment; " + fileNameParameter("filename", a.fileName) + "\r\n";
        out += "Content-Transfer-Encoding: base64\r\n\r\n";
        out += base64Lines(a.data.data(), a.data.size());
    }
    out += "--" + boundary + "--\r\n";
    return out;
}

platform::ErrorRef deliverMail(const MailServerSettings& server, const std::vector<std::string>& recipients,
                               const std::string& mime) {
    // Each failure is logged and returned as a send-failed error carrying the reason text.
    auto failure = [](const std::string& why) {
        platform::Log::write(kDeliveryFailedLog + why);
        return platform::makeError(kMailComposeErrorDomain, kMailComposeErrorSendFailed, why);
    };
    // Checks run before any connection: scheme, sender, at least one recipient, then each
    // recipient.
    const bool smtp = server.url.rfind("smtp://", 0) == 0, smtps = server.url.rfind("smtps://", 0) == 0;
    if (!smtp && !smtps) return failure("no mail server (\"mail.server\" must be an smtp:// or smtps:// URL)");
    if (!isPlainMailAddress(server.from)) return failure("the sender address is not a plain mail address");
    if (recipients.empty()) return failure("no recipient");
    for (const auto& r : recipients)
        if (!isPlainMailAddress(r)) return failure("the recipient address is not a plain mail address");

    ensureCurl();
    CURL* curl = curl_easy_init();
    if (!curl) return failure("cannot start a mail connection");
    struct curl_slist* rcpt = nullptr;
    for (const auto& r : recipients) rcpt = curl_slist_append(rcpt, ("<" + r + ">").c_str());
    Upload upload{&mime};
    std::string refusal;
    char errorText[CURL_ERROR_SIZE] = {0};
    const std::string from = "<" + server.from + ">";
    curl_easy_setopt(curl, CURLOPT_URL, server.url.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(mime.size()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
    // NOSIGNAL stops libcurl from using signals for its timeouts, since it runs on a pool thread
    // here.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, watchReplies);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &refusal);
    // Verbose output is on so that watchReplies gets the server's lines; with a debug callback
    // set, the output goes to the callback rather than being printed.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!server.username.empty()) {
        // A password never crosses the network in the clear.
        curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(curl, CURLOPT_USERNAME, server.username.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, server.password.c_str());
    } else {
        // Without credentials, TLS is used when the server offers it and plain text otherwise.
        curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    }
    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK) return nullptr;
    // The reason prefers the server's refusal line, then curl's error buffer, then the generic
    // text for the code.
    std::string why = refusal;
    if (why.empty())
        why = errorText[0] ? std::string(errorText) : curl_easy_strerror(rc);
    return failure(why);
}

// ---- MailComposeController --------------------------------------------------------------------

MailComposeController::MailComposeController() { message_.from = MailServerSettings::fromConfig().from; }

// Only checks that the server setting is non-empty; its scheme is checked when a send is
// attempted.
bool MailComposeController::canSendMail() { return !platform::Config::get("mail.server", "").empty(); }

void MailComposeController::setToRecipients(std::vector<std::string> recipients) {
    // Setters are ignored once a send has started or the sheet has finished, so the message cannot
    // change under a send.
    if (!sending_ && !finished_) message_.to = std::move(recipients);
}
void MailComposeController::setSubject(std::string subject) {
    if (!sending_ && !finished_) message_.subject = std::move(subject);
}
void MailComposeController::setMessageBody(std::string body, bool isHTML) {
    if (sending_ || finished_) return;
    message_.body = std::move(body);
    message_.bodyIsHTML = isHTML;
}
void MailComposeController::addAttachmentData(std::vector<std::uint8_t> data, std::string mimeType,
                                              std::string fileName) {
    if (sending_ || finished_) return;
    message_.attachments.push_back(MailAttachment{std::move(data), std::move(mimeType), std::move(fileName)});
}

bool MailComposeController::userSend() {
    platform::ui::assertMainThread("MailComposeController::userSend");
    // A second tap while sending, or any tap after finishing, returns false and does nothing.
    if (sending_ || finished_) return false;
    sending_ = true;
    status_ = "Sending";
    const auto settings = MailServerSettings::fromConfig();
    const std::string messageId = platform::randomUUIDString() + "@" + mailDomain(settings.from);
    MailMessage message = message_;
    message.from = settings.from;
    // Built here so the copy in the outbox is byte for byte what the server received.
    auto mime = std::make_shared<const std::string>(mimeMessage(message, mailDate(platform::Clock::now()), messageId));
    const std::string outbox = platform::Home::documents() + "/Outbox";
    const std::string fileName = messageId.substr(0, messageId.find('@')) + ".eml";
    auto recipients = message.to;
    // Needs the controller to be held by a shared pointer. The background work holds it only
    // weakly, so a controller released meanwhile gets no finish call.
    std::weak_ptr<MailComposeController> weak = std::static_pointer_cast<MailComposeController>(shared_from_this());
    platform::DispatchQueue::global()->async([weak, settings, recipients, mime, outbox, fileName] {
        auto error = deliverMail(settings, recipients, *mime);
        // The transfer left the TLS library's state for this thread behind. A pool thread
        // that ends after the library's own clean-up at the process's exit (an idle one retires
        // after a while, and an exit can take that long) no longer gets it freed: free it now.
        OPENSSL_thread_stop();
        // The outbox copy is kept only after a successful send; failing to write it is logged but
        // does not turn the result into a failure.
        if (!error) {
            if (!platform::makeDirectories(outbox) || !platform::writeFileAtomically(outbox + "/" + fileName, *mime, 0600))
                platform::Log::write("Mail: sent, but the copy could not be kept in " + outbox);
        }
        // finish and the delegate always run on the main queue, with the error still null on
        // success.
        platform::DispatchQueue::main()->async([weak, error] {
            if (auto self = weak.lock())
                self->finish(error ? MailComposeResult::failed : MailComposeResult::sent, error);
        });
    });
    return true;
}

bool MailComposeController::userCancel() {
    platform::ui::assertMainThread("MailComposeController::userCancel");
    if (sending_ || finished_) return false;
    // Cancelling works only before a send starts; once sending, the result comes from the
    // delivery.
    finish(MailComposeResult::cancelled, nullptr);
    return true;
}

void MailComposeController::finish(MailComposeResult result, platform::ErrorRef error) {
    // Runs at most once; any later call is ignored.
    if (finished_) return;
    sending_ = false;
    finished_ = true;
    status_ = result == MailComposeResult::sent ? "Sent" : result == MailComposeResult::failed ? "Failed" : "Cancelled";
    // The delegate is called synchronously from finish, on whichever thread called it; both
    // callers here are on the main thread.
    if (auto d = mailComposeDelegate.lock()) d->mailComposeControllerDidFinish(*this, result, error);
}

namespace {
platform::ui::Element element(std::string kind, std::string text, int depth, std::string detail = {}) {
    platform::ui::Element e;
    e.kind = std::move(kind);
    e.text = std::move(text);
    e.depth = depth;
    e.detail = std::move(detail);
    return e;
}
} // namespace

void MailComposeController::collectElements(platform::ui::Elements& out, int depth) {
    using platform::ui::Element;
    // The sheet's detail carries status_, which becomes Sending, Sent, Failed or Cancelled.
    out.push_back(element("sheet", "New Message", depth, status_));
    std::string to;
    for (const auto& r : message_.to) to += (to.empty() ? "" : ", ") + r;
    out.push_back(element("text", "To: " + to, depth + 1));
    out.push_back(element("text", "Subject: " + message_.subject, depth + 1));
    out.push_back(element("text", message_.body, depth + 1));
    for (const auto& a : message_.attachments)
        out.push_back(element("text", "Attachment: " + a.fileName, depth + 1, a.mimeType));
    std::weak_ptr<MailComposeController> weak = std::static_pointer_cast<MailComposeController>(shared_from_this());
    Element cancel = element("button", "Cancel", depth + 1);
    cancel.enabled = !sending_ && !finished_;
    // Taps hold the controller weakly, so the element tree does not keep it alive. A tap on a
    // disabled button still goes through the state checks in userCancel and userSend.
    cancel.tap = [weak] {
        if (auto c = weak.lock()) c->userCancel();
    };
    out.push_back(std::move(cancel));
    Element send = element("button", "Send", depth + 1);
    send.enabled = !sending_ && !finished_;
    send.tap = [weak] {
        if (auto c = weak.lock()) c->userSend();
    };
    out.push_back(std::move(send));
}

} // namespace platform::services
