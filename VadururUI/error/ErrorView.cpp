/*
 * Builds the error screen's view tree on each render. It reads two presentation flags from view
 * state and takes the support form from the environment, or the shared form when none is there. It
 * turns the error's three optional texts into strings with fixed fallbacks and picks a contact row
 * by whether mail can be sent. It then stacks everything over a top gradient band inside a
 * navigation view with its bar hidden. The close button shares a top-trailing ZStack with the
 * content, so it scrolls with it.
 */
#include "VadururUI/error/ErrorView.h"

#include "VadururUI/Theme.h"
#include "VadururUI/resource_bundle_accessor.h"
#include "VadururUI/support/ContactSupportView.h"
#include "VadururUI/support/SupportForm.h"
#include "platform/foundation/Environment.h"
#include "platform/services/MailComposer.h"

#include <limits>

namespace derazidiro {

using platform::ui::Color;
using platform::ui::Font;
using platform::ui::FontWeight;

decl::View ErrorView::body(decl::Context& ctx) const {
    auto isShowingSupportForm = ctx.state<bool>("isShowingSupportForm", false);
    auto isShowingContact = ctx.state<bool>("isShowingContact", false);
    auto form = ctx.environmentObject<SupportForm>();
    // Without an environment form the process-wide shared form is used, so the contact form always
    // has a form to fill.
    if (!form) form = SupportForm::shared();

    // Reads one optional text through a member-function pointer of LocalizedError. A null error,
    // or a text with no value, gives the fallback, so a missing description shows "Missing Error
    // Description".
    auto text = [this](std::optional<std::string> (LocalizedError::*read)() const, const char* fallback) {
        if (!error) return std::string(fallback);
        return ((*error).*read)().value_or(fallback);
    };
    const std::string description = text(&LocalizedError::errorDescription, kMissingErrorDescription);
    const std::string reason = text(&LocalizedError::failureReason, kMissingErrorReason);
    const std::string steps = text(&LocalizedError::recoverySuggestion, kMissingErrorRecoverySteps);

    auto contactLabel = decl::Text(platform::Bundle::localizedString(kContactSupport)).underline().foregroundColor(themeNavy());
    decl::View contactRow;
    // Decided on each render, so the row can switch between a pushed contact form and a web sheet
    // if mail availability changes between renders.
    if (platform::services::MailComposeController::canSendMail()) {
        // Made at each layout, as the contact form's construction sets the text views' look.
        auto contactForm = std::make_shared<const ContactSupportView>(
            form, [isShowingSupportForm](bool) { isShowingSupportForm.set(false); });
        contactRow = decl::NavigationLink(
            isShowingSupportForm.binding(), [contactForm] { return decl::make(contactForm); }, contactLabel);
    } else {
        // Without mail the button only raises the sheet flag; the sheet attached at the bottom of
        // the body shows the support request page.
        contactRow = decl::Button(contactLabel, [isShowingContact] { isShowingContact.set(true); });
    }

    auto column = decl::VStack(
        {
            decl::HStack({}),
            decl::VStack({decl::HStack({}), decl::Text(description)
                                                .font(Font::system(20, FontWeight::medium))
                                                .foregroundColor(Color::systemRed())}),
            decl::VStack({decl::Text(platform::Bundle::localizedString(kWhatHappened))
                              .font(Font::system(20, FontWeight::semibold)),
                          decl::Text(reason)
                              .font(Font::system(16, FontWeight::regular))
                              .multilineTextAlignment(platform::ui::TextAlignment::center)},
                         decl::Alignment::center, 8),
            decl::VStack({moduleImage(kFixItPicture),
                          decl::Text(platform::Bundle::localizedString(kHowToFix))
                              .font(Font::system(20, FontWeight::semibold))
                              .padding(6.0),
                          decl::Text(steps).font(Font::style("body"))}),
            contactRow,
        },
        decl::Alignment::center, 36)
                      .padding();

    // Copied into a local so the button's closure owns its own callback instead of reading it
    // through this; an empty callback makes the tap do nothing.
    auto dismiss = this->dismiss;
    auto closeButton = decl::Button(decl::SystemImage(kCloseSymbol)
                                        .font(Font::system(32, FontWeight::regular).boldened())
                                        .foregroundColor(Color::black())
                                        .padding(decl::kHorizontal),
                                    [dismiss] {
                                        // Always reports false, since no mail is sent from this
                                        // screen itself.
                                        if (dismiss) dismiss(false);
                                    });

    decl::Frame fullWidth;
    // An infinite maximum width lets the scroll content span the full screen, so the background
    // band does too.
    fullWidth.maxWidth = std::numeric_limits<double>::infinity();
    decl::Frame band;
    band.height = 100;
    // The gradient is a 100-point band that extends under the top safe area, with a spacer pushing
    // it to the top; the rest of the background is empty.
    auto background = decl::VStack({decl::LinearGradient(errorBackgroundGradient()).frame(band).ignoresSafeArea(decl::kTop),
                                    decl::Spacer()});

    return decl::NavigationView(
               decl::VStack({decl::ScrollView(decl::ZStack({column, closeButton}, decl::Alignment::topTrailing),
                                              decl::Axis::vertical, true)})
                   .frame(fullWidth)
                   .background(background)
                   .sheet(isShowingContact.binding(),
                          [] { return WebView::view(supportRequestURL()).ignoresSafeArea(); }))
        .navigationBarHidden(true);
}

} // namespace derazidiro
