#pragma once
// The shell's only door into the module's screens: each operation builds a screen wrapped in
// a hosting controller that the shell presents (and dismisses) like any other controller.
// The factory keeps nothing; the one shared state it touches is the process-wide support form,
// whose error it sets before it builds an error screen or a contact form.
//
// The dismiss callback is handed unchanged to the screen: true only after a support mail was
// sent from a contact form, false when the user closes the screen. A raw error value outside
// 0 to 13 is shown as the kind "unknown" and logged. Main thread.
#include "VadururUI/SharedViews.h"
#include "platform/declarative/HostingController.h"

#include <memory>

namespace derazidiro {

class SwiftUIViewFactory {
public:
    SwiftUIViewFactory() = default;

    static std::shared_ptr<decl::HostingController> errorViewControllerWithError(long rawValue, DismissCallback dismiss);
    // With mail: the contact form on the shared form (its error set, or cleared) in a
    // navigation view with a close button. Without: the support request page, form untouched.
    static std::shared_ptr<decl::HostingController> contactSupportViewControllerWithError(long rawValue,
                                                                                         DismissCallback dismiss);
    static std::shared_ptr<decl::HostingController> contactSupportViewControllerWithDismiss(DismissCallback dismiss);
};

inline constexpr const char* kUnknownErrorValueLog = "SwiftUIViewFactory: error value %ld names no error kind, shown as \"unknown\"";

} // namespace derazidiro
