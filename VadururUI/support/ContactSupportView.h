#pragma once
// The form in which the user writes to support: a name with a clear button, how long they
// have used the app (a menu), the issue (a text editor under a placeholder), screenshots from
// the photo library shown as numbered chips, and "Send", enabled while the form is valid, which
// opens the mail composer on a ticket built from the shared form and the screenshots.
//
// What is typed lives in the form and outlasts the view. The screenshots, the picker and
// composer flags are the view's state, kept in reference-counted storage by the host: a
// picker or composer that reports after the view is gone writes into storage nobody reads.
// When the composer closes, an alert over the form tells how the mail ended: sent (its OK
// then gives `dismiss` true), or not sent with the reason (the form stays, as typed, for
// another try). A cancelled or saved mail only closes the composer. Main thread.
#include "VadururUI/SharedViews.h"
#include "VadururUI/support/SupportForm.h"
#include "platform/declarative/View.h"

#include <memory>
#include <string>

namespace derazidiro {

// A field's look: the shape filled with themeOffWhite behind the view, and stroked with
// themeLightGray at width 1 over it.
class CustomFieldStyle : public decl::ViewModifier {
public:
    explicit CustomFieldStyle(decl::View shape) : shape(std::move(shape)) {}
    decl::View body(decl::Context& ctx, const decl::View& content) const override;
    std::string name() const override { return "CustomFieldStyle"; }
    decl::View shape;
};

// Every field of the form uses a rounded rectangle of radius 7 with continuous corners.
decl::View customFieldStyle(const decl::View& content);

class ContactSupportView : public decl::Component {
public:
    // Also makes every text view's background clear, so the issue editor shows its field
    // style behind the text.
    explicit ContactSupportView(std::shared_ptr<SupportForm> form, DismissCallback dismiss = {});
    decl::View body(decl::Context& ctx) const override;

    std::shared_ptr<SupportForm> form;
    DismissCallback dismiss;
};

inline constexpr const char* kContactSupportTitle = "Contact Support";
inline constexpr const char* kNamePlaceholder = "Name";
inline constexpr const char* kUseTimePrompt = "How long have you been using the app?";
inline constexpr const char* kIssuePlaceholder = "Please describe the issue";
inline constexpr const char* kAttachScreenshots = "Attach screenshots";
inline constexpr const char* kSend = "Send";
inline constexpr const char* kScreenshotLabel = "screenshot";
inline constexpr const char* kScreenshotExtension = ".jpg";
// How a mail from the form ended.
inline constexpr const char* kMailSentTitle = "Message sent";
inline constexpr const char* kMailSentFormat = "Your message was sent to %@.";
inline constexpr const char* kMailNotSentTitle = "Message not sent";
inline constexpr const char* kMailNotSentFormat = "Your message could not be sent to %@: %@";
inline constexpr const char* kMailOutcomeButton = "OK";

// Identifiers a person's finger (the Driver) finds the controls by.
inline constexpr const char* kUseTimeMenuId = "useTime";
inline constexpr const char* kClearNameId = "clearName";
inline constexpr const char* kRemoveScreenshotId = "remove screenshot"; // followed by the number
// What the icon-only buttons do, as the screen text names them.
inline constexpr const char* kClearNameLabel = "Clear";
inline constexpr const char* kRemoveScreenshotLabel = "Remove";
inline constexpr const char* kFormBackgroundId = "contactSupportBackground";

} // namespace derazidiro
