#pragma once
// The error screen for one failed sync: the description in red, "What Happened:" with the
// reason, "No worries. Here's how to fix:" with the recovery steps (each on its own line,
// never cut), a "Contact Support" row and a close button that scrolls with the content.
//
// The contact row is chosen at each render: with mail, a link that pushes the contact form
// on the shared form (its dismiss pops back here, whatever it reports); without, a button that
// opens the support request page in a sheet, whose flag the platform resets when it closes.
// The close button reports false through `dismiss`; the screen never removes itself. The
// shared form comes from the view environment. Main thread.
#include "VadururUI/SharedViews.h"
#include "VadururUI/support/LocalizedError.h"
#include "platform/declarative/View.h"

namespace derazidiro {

class ErrorView : public decl::Component {
public:
    ErrorView(LocalizedErrorRef error, DismissCallback dismiss) : error(std::move(error)), dismiss(std::move(dismiss)) {}
    decl::View body(decl::Context& ctx) const override;

    LocalizedErrorRef error;
    DismissCallback dismiss;
};

inline constexpr const char* kWhatHappened = "What Happened:";
inline constexpr const char* kHowToFix = "No worries. Here's how to fix:";
inline constexpr const char* kContactSupport = "Contact Support";
inline constexpr const char* kMissingErrorDescription = "Missing Error Description";
inline constexpr const char* kMissingErrorReason = "Missing Error Reason";
inline constexpr const char* kMissingErrorRecoverySteps = "Missing Error Recovery Steps";
inline constexpr const char* kFixItPicture = "fixit_woman";
inline constexpr const char* kCloseSymbol = "xmark";

} // namespace derazidiro
