#pragma once
// The support mail: MailComposer shows the platform's compose screen filled from a ticket
// (one recipient, the support mailbox; the ticket's subject and plain-text body; the
// screenshots, then the app's log as "log.txt") and reports through `completion` whether the
// mail went out: true only when sent, false for cancelled, saved or failed; a failed delivery
// also hands over its error (the server's reply or the connection's failure), which the person
// is told. The completion runs on the main queue, exactly once per compose screen. The
// composer never closes itself: the view that shows it closes it in the completion.
//
// The log never carries a secret: registered tokens, "Bearer ..." values, "access_token=..."
// pairs, the credentials of "Authorization:" headers and JSON "access_token" values are
// masked (words that only name a token, such as "Token: present", are not), and a log above
// 5 MiB is cut to its last 5 MiB at a line start, under a first line that says so.
#include "VadururUI/support/SupportForm.h"
#include "platform/declarative/View.h"
#include "platform/services/MailComposer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace derazidiro {

namespace decl = platform::declarative;

inline constexpr const char* kLogAttachmentName = "log.txt";
inline constexpr const char* kLogMimeType = "text/plain";
inline constexpr std::size_t kMailableLogLimit = 5 * 1024 * 1024;
inline constexpr const char* kLogCutNotice = "[Log cut to its last 5 MiB: %zu earlier bytes left out]";

// The log file at `path` as it may be mailed; none when it cannot be read.
std::optional<std::string> mailableLog(const std::string& path);
// Masks every secret of a log text (see above).
std::string maskLogSecrets(const std::string& text);

class MailComposer : public decl::Representable {
public:
    // Whether the mail was sent; when its delivery failed, why (none when it was sent,
    // cancelled or saved).
    using Completion = std::function<void(bool sent, platform::ErrorRef failure)>;

    MailComposer(SupportTicket ticket, Completion completion)
        : ticket(std::move(ticket)), completion(std::move(completion)) {}
    static decl::View view(SupportTicket ticket, Completion completion);

    std::shared_ptr<void> makeCoordinator() const override;
    std::shared_ptr<platform::ui::ViewController> makeController(decl::Context& ctx) const override;
    std::string name() const override { return "MailComposer"; }

    SupportTicket ticket;
    Completion completion;

    class Coordinator;
};

class MailComposer::Coordinator : public platform::services::MailComposeDelegate {
public:
    explicit Coordinator(MailComposer composer) : composer(std::move(composer)) {}
    void mailComposeControllerDidFinish(platform::services::MailComposeController& controller,
                                        platform::services::MailComposeResult result,
                                        platform::ErrorRef error) override;
    MailComposer composer;
};

} // namespace derazidiro
