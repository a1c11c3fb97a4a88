#pragma once
// Small views the module's screens share: a close button, a photo picker that adds to an
// image collection, a progress indicator with a label, page dots, a multi-line text editor
// bound to a string, an in-app browser, and a shake effect for views. Main thread.
#include "VadururUI/ProgressHUD.h"
#include "platform/declarative/View.h"
#include "platform/ui/Image.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace derazidiro {

namespace decl = platform::declarative;

using DismissCallback = std::function<void(bool)>;
using ImageMap = std::map<long, platform::ui::ImageRef>;

// A gray "xmark.circle.fill" button; a tap calls the action with false.
class CloseButton : public decl::Component {
public:
    explicit CloseButton(DismissCallback action = {}) : action(std::move(action)) {}
    decl::View body(decl::Context& ctx) const override;
    DismissCallback action;
};

// The photo library picker; a picked picture goes into the map under the next key.
class ImagePicker : public decl::Representable {
public:
    explicit ImagePicker(decl::Binding<ImageMap> attachedImages) : attachedImages(std::move(attachedImages)) {}
    static decl::View view(decl::Binding<ImageMap> attachedImages);
    std::shared_ptr<void> makeCoordinator() const override;
    std::shared_ptr<platform::ui::ViewController> makeController(decl::Context& ctx) const override;
    std::string name() const override { return "ImagePicker"; }
    decl::Binding<ImageMap> attachedImages;

    class Coordinator;
};

class ImagePicker::Coordinator : public platform::ui::ImagePickerDelegate {
public:
    explicit Coordinator(ImagePicker picker) : picker(std::move(picker)) {}
    void didFinishPicking(platform::ui::ImagePickerController& controller,
                          const std::map<std::string, std::any>& info) override;
    ImagePicker picker;
};

// A container showing the progress HUD with a label, made once.
class LoadingIndicator : public decl::Representable {
public:
    explicit LoadingIndicator(std::string label) : label(std::move(label)) {}
    static decl::View view(std::string label);
    std::shared_ptr<platform::ui::View> makeView(decl::Context& ctx) const override;
    std::string name() const override { return "LoadingIndicator"; }
    std::string label;
};

// One dot per page, the current one filled; nothing for fewer than two pages.
class PageDots : public decl::Component {
public:
    PageDots(long pageAmount, long page) : pageAmount(pageAmount), page(page) {}
    decl::View body(decl::Context& ctx) const override;
    long pageAmount;
    long page; // 1-based
};

// A text view bound to a string: typing writes the string; a new string replaces the text
// only when it differs (so the caret stays where the person is typing).
class UITextEditor : public decl::Representable {
public:
    explicit UITextEditor(decl::Binding<std::string> text) : text(std::move(text)) {}
    static decl::View view(decl::Binding<std::string> text);
    std::shared_ptr<void> makeCoordinator() const override;
    std::shared_ptr<platform::ui::View> makeView(decl::Context& ctx) const override;
    void updateView(platform::ui::View& view, decl::Context& ctx) const override;
    std::string name() const override { return "UITextEditor"; }
    decl::Binding<std::string> text;

    class Coordinator;
};

class UITextEditor::Coordinator : public platform::ui::TextViewDelegate {
public:
    explicit Coordinator(UITextEditor view) : view(std::move(view)) {}
    void textViewDidChange(platform::ui::TextView& textView) override;
    UITextEditor view;
};

// The in-app browser on an address; closing it calls dismiss with false, or, without a
// dismiss callback, closes the presentation that shows it.
class WebView : public decl::Representable {
public:
    WebView(std::string url, DismissCallback dismiss = {}) : url(std::move(url)), dismiss(std::move(dismiss)) {}
    static decl::View view(std::string url, DismissCallback dismiss = {});
    std::shared_ptr<void> makeCoordinator() const override;
    std::shared_ptr<platform::ui::ViewController> makeController(decl::Context& ctx) const override;
    std::string name() const override { return "WebView"; }
    std::string url;
    DismissCallback dismiss;

    class Coordinator;
};

class WebView::Coordinator : public platform::ui::InAppBrowserDelegate {
public:
    explicit Coordinator(WebView webView) : webView(std::move(webView)) {}
    void browserDidFinish(platform::ui::InAppBrowser&) override;
    WebView webView;
};

// Moves the view sideways by its offset; when isShaking turns true, the offset runs
// -10, 10, -10, 0 at 0, 0.1, 0.2 and 0.3 s (ease-in-out, 0.1 s each), and the last step
// sets isShaking back to false.
class ShakeEffect : public decl::ViewModifier {
public:
    ShakeEffect(decl::Binding<bool> isShaking, double shakeOffset = 0)
        : isShaking(std::move(isShaking)), shakeOffset(shakeOffset) {}
    decl::View body(decl::Context& ctx, const decl::View& content) const override;
    std::string name() const override { return "ShakeEffect"; }
    decl::Binding<bool> isShaking;
    double shakeOffset; // start value of the view-owned offset
};

inline decl::View shake(const decl::View& content, decl::Binding<bool> isShaking, double start = 0) {
    return content.modifier(std::make_shared<const ShakeEffect>(std::move(isShaking), start));
}

} // namespace derazidiro
