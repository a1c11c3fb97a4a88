#pragma once
// Mail: the compose screen a person sends a mail from, and the delivery behind it.
//
// - MailComposeController is the compose screen, presented like any other controller. Its
//   owner fills recipients, subject, a plain-text body and attachments before it shows; later
//   changes are ignored once a send has begun. A person then taps "Send" or "Cancel" (the
//   Driver taps them by title).
// - Send builds one MIME message (multipart/mixed; the text part UTF-8; attachments base64;
//   header texts outside plain ASCII as RFC 2047 encoded words; Date and Message-ID headers)
//   and delivers it over SMTP (libcurl) on the global queue to the server named by the setting
//   "mail.server" (smtp://host:port or smtps://host:port). A message the server accepted is
//   copied to Documents/Outbox/<message id>.eml.
// - The delegate hears exactly one result per controller, on the main queue: sent; failed,
//   with an error whose description is the server's reply or the transport failure (also
//   logged as "Mail: delivery failed: ..."); cancelled when the person cancels. The
//   controller never dismisses itself: its presenter does, in the delegate call. The delivery
//   holds the controller weakly: a controller that is gone by then hears nothing.
// - canSendMail() is true when a mail server is configured.
// Settings: "mail.server" (empty: no mail), "mail.from" (default "derazidiro@localhost"),
// "mail.username" and "mail.password" (optional; given them, the connection must use TLS).
// The controller is main-thread only; the free functions are thread-safe.
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/ui/ViewController.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::services {

enum class MailComposeResult { cancelled, saved, sent, failed };

inline constexpr const char* kMailComposeErrorDomain = "MFMailComposeErrorDomain";
inline constexpr long kMailComposeErrorSendFailed = 1;

struct MailAttachment {
    std::vector<std::uint8_t> data;
    std::string mimeType;
    std::string fileName;
};

struct MailMessage {
    std::string from;
    std::vector<std::string> to;
    std::string subject;
    std::string body; // UTF-8
    bool bodyIsHTML = false;
    std::vector<MailAttachment> attachments;
};

struct MailServerSettings {
    std::string url; // smtp:// or smtps://
    std::string from;
    std::string username, password;
    static MailServerSettings fromConfig();
};

// An address a mail header can carry: one mailbox, printable ASCII, no spaces, brackets,
// quotes or line breaks, exactly one '@' with text on both sides.
bool isPlainMailAddress(const std::string& address);
// "Sun, 13 Dec 2026 22:01:29 +0000", in the device's time zone.
std::string mailDate(platform::Date date);
// The header text as is when it is printable ASCII, else as RFC 2047 encoded words
// ("=?UTF-8?B?...?=", each at most 75 characters, never splitting a character).
std::string encodeHeaderText(const std::string& text);
// The message as sent, with CRLF line ends. Recipients and sender must be plain addresses.
std::string mimeMessage(const MailMessage& message, const std::string& date, const std::string& messageId);
// Delivers a built message on the calling thread (blocks). None on success, else the error.
platform::ErrorRef deliverMail(const MailServerSettings& server, const std::vector<std::string>& recipients,
                               const std::string& mime);

class MailComposeController;

class MailComposeDelegate {
public:
    virtual ~MailComposeDelegate() = default;
    virtual void mailComposeControllerDidFinish(MailComposeController& controller, MailComposeResult result,
                                                platform::ErrorRef error) = 0;
};

class MailComposeController : public platform::ui::ViewController {
public:
    MailComposeController();
    std::string className() const override { return "MailComposeController"; }

    static bool canSendMail();

    void setToRecipients(std::vector<std::string> recipients);
    void setSubject(std::string subject);
    void setMessageBody(std::string body, bool isHTML);
    void addAttachmentData(std::vector<std::uint8_t> data, std::string mimeType, std::string fileName);
    const MailMessage& message() const { return message_; }

    std::weak_ptr<MailComposeDelegate> mailComposeDelegate;

    // A person taps "Send" / "Cancel". False when a send is under way or the result was given.
    bool userSend();
    bool userCancel();
    bool isSending() const { return sending_; }
    bool isFinished() const { return finished_; }

    void collectElements(platform::ui::Elements& out, int depth) override;

private:
    void finish(MailComposeResult result, platform::ErrorRef error);
    MailMessage message_;
    bool sending_ = false;
    bool finished_ = false;
    std::string status_;
};

} // namespace platform::services
