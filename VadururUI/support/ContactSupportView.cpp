/*
 * Builds the contact-support screen from the shared SupportForm plus per-view state for the
 * picker, composer, outcome alert and attached screenshots. Each body call reads the form's
 * current values, builds the rows from them, and stacks the rows in a vertical scroll view sized
 * by a GeometryReader. Send opens the composer sheet. Its completion closes the sheet, records in
 * mailFailure how delivery ended, and raises the outcome alert. That order matters: the alert is
 * rebuilt from mailFailure on the next body, so its OK dismisses the form only after a sent mail.
 */
#include "VadururUI/support/ContactSupportView.h"

#include "VadururUI/Theme.h"
#include "VadururUI/support/MailComposer.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"

#include <limits>

namespace derazidiro {

using platform::ui::Color;
using platform::ui::Font;
using platform::ui::FontWeight;

namespace {
// The header's English constants serve as lookup keys for the localized texts.
std::string localized(const char* key) { return platform::Bundle::localizedString(key); }
} // namespace

decl::View CustomFieldStyle::body(decl::Context&, const decl::View& content) const {
    // The fill goes behind the content and the stroke over it, so typed text never covers the
    // 1-point border.
    return content.background(shape.fill(themeOffWhite())).overlay(shape.stroke(themeLightGray(), 1));
}

decl::View customFieldStyle(const decl::View& content) {
    // The style owns its own rounded rectangle of radius 7, shared by every field that calls this.
    return content.modifier(std::make_shared<const CustomFieldStyle>(decl::RoundedRectangle(7)));
}

ContactSupportView::ContactSupportView(std::shared_ptr<SupportForm> form, DismissCallback dismiss)
    : form(std::move(form)), dismiss(std::move(dismiss)) {
    platform::ui::TextView::setAppearanceBackgroundColor(Color::clear());
}

namespace {
// What Send waits for, named by what the form shows, for a person who tries it too soon.
std::string sendWaitsFor(bool nameEmpty, bool useTimeChosen, bool messageEmpty) {
    // Items are added in the order the form shows them, so the sentence reads top to bottom.
    std::vector<std::string> missing;
    if (nameEmpty) missing.push_back("a name");
    if (!useTimeChosen) missing.push_back(std::string("an answer to \"") + kUseTimePrompt + "\"");
    if (messageEmpty) missing.push_back("a description of the issue");
    std::string out = "it waits for ";
    // With all three missing this gives "it waits for a name, an answer to "…" and a description
    // of the issue"; with only the name missing, "it waits for a name". There is no comma before
    // "and".
    for (std::size_t i = 0; i < missing.size(); ++i)
        out += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
    return out;
}
} // namespace

decl::View ContactSupportView::body(decl::Context& ctx) const {
    // Ties this body to the form, so the values read from it below belong to this build.
    ctx.observe(form);
    // Each state is found by its string key, so the keys must stay distinct within this view; the
    // default applies only when the state is first created.
    auto isShowingPicker = ctx.state<bool>("isShowingPicker", false);
    auto isShowingComposer = ctx.state<bool>("isShowingComposer", false);
    // How the last mail ended, told in an alert: none when it was sent, else why it was not.
    auto isShowingOutcome = ctx.state<bool>("isShowingOutcome", false);
    auto mailFailure = ctx.state<std::optional<std::string>>("mailFailure", std::nullopt);
    auto attachedImages = ctx.state<ImageMap>("attachedImages", ImageMap{});
    // Local copies let the closures below capture the pointer and callback by value instead of
    // `this`.
    auto form = this->form;
    auto dismiss = this->dismiss;

    auto name = decl::bind<SupportForm, std::string>(form, &SupportForm::name);
    auto message = decl::bind<SupportForm, std::string>(form, &SupportForm::message);
    // These snapshots drive the clear button's visibility, the placeholders and Send's disabled
    // reason for this build only.
    const bool nameEmpty = form->name().empty();
    const bool messageEmpty = form->message().empty();
    const auto useTime = form->useTime();

    // Button actions hold the form weakly: a tap after the form is gone does nothing.
    std::weak_ptr<SupportForm> weakForm = form;
    auto nameRow = decl::ZStack(
        {customFieldStyle(decl::TextField(localized(kNamePlaceholder), name).padding(10.0).padding(decl::kLeading, 9)),
         decl::Button(decl::SystemImage("xmark.circle.fill")
                          .font(Font::system(20, FontWeight::regular))
                          .foregroundColor(Color::systemGray()),
                      [weakForm] {
                          // Setting an empty name hides and disables this same button on the next
                          // build.
                          if (auto f = weakForm.lock()) f->name.set("");
                      })
             .padding(decl::kTrailing, 6)
             .opacity(nameEmpty ? 0 : 1)
             .disabled(nameEmpty)
             .accessibilityLabel(kClearNameLabel)
             .id(kClearNameId)},
        decl::Alignment::trailing);

    // One menu item per duration, labelled by its raw text, in allDurations order.
    std::vector<std::pair<std::string, std::function<void()>>> durations;
    for (auto d : SupportForm::allDurations())
        durations.emplace_back(SupportForm::rawValue(d), [weakForm, d] {
            if (auto f = weakForm.lock()) f->useTime.set(d);
        });
    decl::Frame fullWidth;
    // An infinite maximum width makes the row fill the column, so the Spacer pushes the arrow to
    // the trailing edge.
    fullWidth.maxWidth = std::numeric_limits<double>::infinity();
    auto useTimeRow = customFieldStyle(
        decl::Menu(decl::HStack({decl::Text(useTime ? SupportForm::rawValue(*useTime) : std::string(kUseTimePrompt))
                                     .foregroundColor(useTime ? Color::black() : themePlaceholder())
                                     .multilineTextAlignment(platform::ui::TextAlignment::left),
                                 decl::Spacer(),
                                 decl::SystemImage("arrowtriangle.down.fill")
                                     .foregroundColor(Color::systemGray())
                                     .font(Font::system(12, FontWeight::regular))})
                       .padding(decl::kHorizontal, 17)
                       .padding(decl::kVertical, 12)
                       .frame(fullWidth),
                   durations)
            .id(kUseTimeMenuId));

    const std::string issuePlaceholder = localized(kIssuePlaceholder);
    // The editor's height comes from the GeometryReader size, so this is a closure over the size:
    // an 800-point-tall screen gives a 240-point editor.
    auto issueRow = [message, messageEmpty, issuePlaceholder](platform::ui::Size size) {
        decl::Frame height;
        height.height = size.height * 0.3;
        // The placeholder sits over the editor and only changes opacity, so the editor keeps its
        // place and focus whether or not text is present.
        return decl::ZStack({customFieldStyle(decl::TextEditor(message).padding()),
                             decl::Text(issuePlaceholder)
                                 .foregroundColor(themePlaceholder())
                                 .padding(decl::kTop, 19)
                                 .padding(decl::kLeading, 19)
                                 .opacity(messageEmpty ? 1 : 0)},
                            decl::Alignment::topLeading)
            .frame(height);
    };

    auto attachRow = decl::Button(decl::Text(localized(kAttachScreenshots))
                                      .font(Font::system(18, FontWeight::medium))
                                      .padding(decl::kHorizontal)
                                      .padding(decl::kVertical, 6)
                                      .background(decl::Capsule().fill(themeLightGray())),
                                  [isShowingPicker] { isShowingPicker.set(true); });

    std::vector<decl::View> chips;
    // Chips follow the map's own iteration order and are labelled by their keys.
    for (const auto& [number, image] : attachedImages()) {
        // A copy is needed because a structured binding cannot be captured by a C++17 lambda.
        const long key = number;
        chips.push_back(decl::HStack({decl::Button(decl::SystemImage("xmark.circle.fill")
                                                       .font(Font::system(20, FontWeight::regular))
                                                       .foregroundColor(Color::systemGray()),
                                                   [attachedImages, key] {
                                                       // Removing by key leaves the other labels unchanged:
                                                       // removing 2 from 1, 2, 3 leaves screenshot1.jpg and
                                                       // screenshot3.jpg.
                                                       attachedImages.update([key](ImageMap& m) { m.erase(key); });
                                                   })
                                          .accessibilityLabel(kRemoveScreenshotLabel)
                                          .id(kRemoveScreenshotId + std::to_string(key)),
                                      decl::Text(localized(kScreenshotLabel) + std::to_string(key) + kScreenshotExtension)})
                            .padding(6.0)
                            .background(decl::Capsule().fill(themeCream()))
                            .id("chip" + std::to_string(key)));
    }
    auto chipsRow = decl::ScrollView(decl::HStack(std::move(chips)), decl::Axis::horizontal, false);

    // While the form is invalid, Send is disabled and carries the sentence from sendWaitsFor
    // saying what is missing.
    auto sendRow = decl::Button(decl::HStack({decl::SystemImage("paperplane.fill"), decl::Text(localized(kSend))})
                                    .font(Font::system(20, FontWeight::semibold))
                                    .padding()
                                    .background(decl::RoundedRectangle(10).fill(Color::systemBlue().withAlpha(0.15))),
                                [isShowingComposer] { isShowingComposer.set(true); })
                       .disabled(!form->isValid(), sendWaitsFor(nameEmpty, useTime.has_value(), messageEmpty))
                       .id(kSend);

    // Built when the sheet opens, so the ticket holds what the form and the chips hold then.
    auto composerSheet = [form, attachedImages, isShowingComposer, isShowingOutcome, mailFailure] {
        // Screenshots go into the ticket in map order, the same order as the chips.
        std::vector<platform::ui::ImageRef> images;
        for (const auto& [number, image] : attachedImages()) images.push_back(image);
        return MailComposer::view(SupportTicket(images, *form), [isShowingComposer, isShowingOutcome, mailFailure](
                                                                     bool sent, platform::ErrorRef failure) {
            // The sheet is closed before anything else, so the alert below never opens over the
            // composer.
            isShowingComposer.set(false);
            // The composer closes either way: unsaid, a failed mail looks like a sent one.
            if (!sent && !failure) return; // cancelled or saved: the person chose it
            if (sent) {
                platform::log("Support mail sent");
                mailFailure.set(std::nullopt);
            } else {
                // A failure with an empty description is still reported, as "no reason given", so
                // the alert never shows a bare colon.
                std::string why = failure->localizedDescription();
                if (why.empty()) why = "no reason given";
                platform::log("Support mail not sent: %@", why);
                mailFailure.set(why);
            }
            // mailFailure is set first, so the alert built on the next body already holds this
            // outcome.
            isShowingOutcome.set(true);
        });
    };
    const std::string mailbox = supportMailbox();
    // The alert is rebuilt on each body from the current mailFailure, with the mailbox filled into
    // the title's format.
    const auto failure = mailFailure();
    decl::AlertSpec outcome{
        failure ? kMailNotSentTitle : kMailSentTitle,
        failure ? platform::stringWithFormat(kMailNotSentFormat, mailbox, *failure)
                : platform::stringWithFormat(kMailSentFormat, mailbox),
        {decl::AlertButton{kMailOutcomeButton, decl::AlertButton::Style::defaultStyle, [sent = !failure, dismiss] {
                               // Sent: the form has done its work and goes.
                               if (sent && dismiss) dismiss(true);
                           }}}};

    // The closure captures every row by value and recomputes only the issue row's height from each
    // new size.
    return decl::GeometryReader([=](platform::ui::Size size) {
               return decl::ScrollView(decl::VStack({nameRow, useTimeRow, issueRow(size), attachRow, chipsRow, sendRow},
                                                    decl::Alignment::center, 26)
                                           .padding(),
                                       decl::Axis::vertical, false)
                   .onTapGesture([] { platform::ui::Application::shared().endEditing(); })
                   .id(kFormBackgroundId)
                   .sheet(isShowingPicker.binding(), [attachedImages] { return ImagePicker::view(attachedImages.binding()); })
                   .sheet(isShowingComposer.binding(), composerSheet)
                   .alert(isShowingOutcome.binding(), outcome);
           })
        .navigationTitle(localized(kContactSupportTitle));
}

} // namespace derazidiro
