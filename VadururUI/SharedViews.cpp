/*
 * Implements the shared views that screens build with. Declarative components (the close button,
 * the page dots and the shake modifier) build their bodies directly. Representables wrap platform
 * controllers or views, and they pair with a coordinator that holds a copy of the representable.
 * Delegate callbacks on that coordinator write back through the copy's bindings or call its
 * dismiss callback. The shake effect keeps its offset in view-owned state and drives it with
 * main-queue timers.
 */
#include "VadururUI/SharedViews.h"

#include "VadururUI/Theme.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/Application.h"

namespace derazidiro {

using platform::ui::Color;
using platform::ui::Font;
using platform::ui::FontDesign;
using platform::ui::FontWeight;

// ---- CloseButton ----------------------------------------------------------------------

decl::View CloseButton::body(decl::Context&) const {
    // Copied so the tap closure does not refer to this component after it goes away; an empty
    // action makes the tap do nothing.
    auto action = this->action;
    return decl::Button(decl::SystemImage("xmark.circle.fill")
                            .font(Font::system(22, FontWeight::regular, FontDesign::standard).boldened())
                            .foregroundColor(Color::grayColor())
                            .padding(),
                        [action] {
                            if (action) action(false);
                        });
}

// ---- ImagePicker --------------------------------------------------------------------------

decl::View ImagePicker::view(decl::Binding<ImageMap> attachedImages) {
    return decl::Represent(std::make_shared<const ImagePicker>(std::move(attachedImages)));
}

std::shared_ptr<void> ImagePicker::makeCoordinator() const { return std::make_shared<Coordinator>(*this); }

std::shared_ptr<platform::ui::ViewController> ImagePicker::makeController(decl::Context& ctx) const {
    auto picker = std::make_shared<platform::ui::ImagePickerController>();
    picker->sourceType = "photoLibrary";
    // The controller's delegate is the coordinator that makeCoordinator made for this context.
    picker->delegate = ctx.coordinator<Coordinator>();
    return picker;
}

void ImagePicker::Coordinator::didFinishPicking(platform::ui::ImagePickerController& controller,
                                                const std::map<std::string, std::any>& info) {
    auto it = info.find(platform::ui::kImagePickerOriginalImage);
    // Picks without an original image, or whose image is empty, leave the map and the picker
    // untouched.
    if (it == info.end()) return;
    const auto* image = std::any_cast<platform::ui::ImageRef>(&it->second);
    if (!image || !*image) return;
    ImageMap images = picker.attachedImages.get();
    // Keys grow past the highest one: an empty map gets 1, and keys {1, 2, 5} give 6, so removing
    // a middle image never causes a key to be reused.
    const long key = images.empty() ? 1 : images.rbegin()->first + 1;
    images[key] = *image;
    // The whole map is written back at once, so the binding's owner sees a single change.
    picker.attachedImages.set(std::move(images));
    controller.dismissViewController(true);
}

// ---- LoadingIndicator ------------------------------------------------------------------------

decl::View LoadingIndicator::view(std::string label) {
    return decl::Represent(std::make_shared<const LoadingIndicator>(std::move(label)));
}

std::shared_ptr<platform::ui::View> LoadingIndicator::makeView(decl::Context&) const {
    auto container = std::make_shared<platform::ui::View>();
    // The HUD is attached to the new container at creation, while the container is still unsized.
    auto hud = ProgressHUD::show(*container, false);
    hud->setLabelText(label);
    return container;
}

// ---- PageDots ------------------------------------------------------------------------------------

decl::View PageDots::body(decl::Context&) const {
    if (pageAmount < 2) return decl::EmptyView();
    std::vector<decl::View> dots;
    // Dots are numbered from 1, matching the 1-based page; for example, with pageAmount 3 and page
    // 2 the row is empty, filled, empty, and a page outside 1 to pageAmount fills none.
    for (long i = 1; i <= pageAmount; ++i)
        dots.push_back(decl::SystemImage(i == page ? "circle.fill" : "circle")
                           .foregroundColor(themeBlue())
                           .font(Font::system(8, FontWeight::bold, FontDesign::standard)));
    return decl::HStack(std::move(dots), decl::Alignment::center, 2);
}

// ---- UITextEditor -------------------------------------------------------------------------------

decl::View UITextEditor::view(decl::Binding<std::string> text) {
    return decl::Represent(std::make_shared<const UITextEditor>(std::move(text)));
}

std::shared_ptr<void> UITextEditor::makeCoordinator() const { return std::make_shared<Coordinator>(*this); }

std::shared_ptr<platform::ui::View> UITextEditor::makeView(decl::Context& ctx) const {
    auto textView = std::make_shared<platform::ui::TextView>();
    textView->font = Font::system(16);
    textView->delegate = ctx.coordinator<Coordinator>();
    return textView;
}

void UITextEditor::updateView(platform::ui::View& view, decl::Context& ctx) const {
    // Refreshes the coordinator's copy so typing writes through the current binding rather than
    // the one captured when the view was made.
    if (auto c = ctx.coordinator<Coordinator>()) c->view = *this;
    auto& textView = static_cast<platform::ui::TextView&>(view);
    const std::string value = text.get();
    // Comparing first means a write that echoes the typed text back does not reset the text view.
    if (textView.text() != value) textView.setText(value);
}

void UITextEditor::Coordinator::textViewDidChange(platform::ui::TextView& textView) { view.text.set(textView.text()); }

// ---- WebView -----------------------------------------------------------------------------------------

decl::View WebView::view(std::string url, DismissCallback dismiss) {
    return decl::Represent(std::make_shared<const WebView>(std::move(url), std::move(dismiss)));
}

std::shared_ptr<void> WebView::makeCoordinator() const { return std::make_shared<Coordinator>(*this); }

std::shared_ptr<platform::ui::ViewController> WebView::makeController(decl::Context& ctx) const {
    auto browser = std::make_shared<platform::ui::InAppBrowser>(url);
    browser->delegate = ctx.coordinator<Coordinator>();
    return browser;
}

void WebView::Coordinator::browserDidFinish(platform::ui::InAppBrowser& browser) {
    // When a dismiss callback is given it takes over closing completely, and the browser does not
    // dismiss itself.
    if (webView.dismiss) {
        webView.dismiss(false);
        return;
    }
    // Nobody to ask: Done closes the presentation that shows the browser (a sheet).
    if (browser.presentingViewController()) browser.dismissViewController(true);
}

// ---- ShakeEffect ----------------------------------------------------------------------------------------

decl::View ShakeEffect::body(decl::Context& ctx, const decl::View& content) const {
    // The offset lives in view-owned state under "shakeOffset", seeded from shakeOffset, so it
    // survives body rebuilds.
    auto offset = ctx.state<double>("shakeOffset", shakeOffset);
    auto shaking = isShaking;
    // Runs only when isShaking changes; turning it false does nothing, so a shake already running
    // plays to its end.
    ctx.onChange<bool>("isShaking", shaking.get(), [offset, shaking](const bool& now) {
        if (!now) return;
        const decl::AnimationSpec ease{"easeInOut", 0.1};
        decl::withAnimation(ease, [&] { offset.set(-10); }, "shakeOffset -10");
        auto main = platform::DispatchQueue::main();
        main->after(0.1, [offset, ease] { decl::withAnimation(ease, [&] { offset.set(10); }, "shakeOffset 10"); });
        main->after(0.2, [offset, ease] { decl::withAnimation(ease, [&] { offset.set(-10); }, "shakeOffset -10"); });
        // The final step also clears isShaking, so setting it true again later starts a new shake.
        main->after(0.3, [offset, shaking, ease] {
            decl::withAnimation(ease, [&] {
                offset.set(0);
                shaking.set(false);
            }, "shakeOffset 0");
        });
    });
    // Only the horizontal position moves.
    return content.offset(offset(), 0);
}

} // namespace derazidiro
