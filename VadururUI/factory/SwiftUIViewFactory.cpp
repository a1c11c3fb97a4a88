/*
 * Turns the shell's raw error values into hosted screens. Each value maps to an LMRError kind; a
 * value naming none falls back to the kind unknown and is logged. That kind becomes a localized
 * error, which is placed on the shared support form before the screen is built. The error screen
 * receives the form through its environment. Both contact operations share one helper that chooses
 * the support web page or the contact form by whether mail can be sent.
 */
#include "VadururUI/factory/SwiftUIViewFactory.h"

#include "VadururUI/error/ErrorView.h"
#include "VadururUI/support/ContactSupportView.h"
#include "VadururUI/support/SupportForm.h"
#include "platform/foundation/Log.h"
#include "platform/services/MailComposer.h"

namespace derazidiro {

namespace {

// Nothing indexes a table with an unchecked value: an unknown raw value becomes "unknown".
LMRError errorOf(long rawValue) {
    // fromRawValue answers empty for a value naming no kind, and only then is the number logged.
    if (auto kind = LMRError::fromRawValue(rawValue)) return *kind;
    platform::log(kUnknownErrorValueLog, rawValue);
    return LMRError::unknown;
}

std::shared_ptr<decl::HostingController> contactSupport(LocalizedErrorRef error, DismissCallback dismiss) {
    // Without mail the shared form is left as it is, and dismiss goes straight to the web page.
    if (!platform::services::MailComposeController::canSendMail())
        return decl::HostingController::make(WebView::view(supportRequestURL(), dismiss).ignoresSafeArea(),
                                             "SupportRequestPage");
    const auto& form = SupportForm::shared();
    // Set only on the mail path; a null error clears the form's error.
    form->error = std::move(error);
    return decl::HostingController::make(
        decl::NavigationView(decl::make<ContactSupportView>(form, dismiss).toolbarTrailing(decl::make<CloseButton>(dismiss))),
        "ContactSupport");
}

} // namespace

std::shared_ptr<decl::HostingController> SwiftUIViewFactory::errorViewControllerWithError(long rawValue,
                                                                                        DismissCallback dismiss) {
    const auto& form = SupportForm::shared();
    auto error = localizedError(errorOf(rawValue));
    // Set before the screen is built, so the error screen and any contact form it pushes from the
    // same shared form see this error.
    form->error = error;
    auto root = decl::make<ErrorView>(error, std::move(dismiss)).environmentObject(form);
    return decl::HostingController::make(root, "ErrorView");
}

std::shared_ptr<decl::HostingController> SwiftUIViewFactory::contactSupportViewControllerWithError(long rawValue,
                                                                                                 DismissCallback dismiss) {
    return contactSupport(localizedError(errorOf(rawValue)), std::move(dismiss));
}

std::shared_ptr<decl::HostingController> SwiftUIViewFactory::contactSupportViewControllerWithDismiss(DismissCallback dismiss) {
    // Passes no error, so with mail the shared form's error is cleared rather than kept from an
    // earlier screen.
    return contactSupport(nullptr, std::move(dismiss));
}

} // namespace derazidiro
