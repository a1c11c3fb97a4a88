/*
 * A view that covers another view with a rounded, translucent black box holding a centred white
 * label. show() creates the HUD, sizes it to the target's bounds at that moment and attaches it.
 * collectElements reports it as one "progress" element that carries the label text.
 */
#include "VadururUI/ProgressHUD.h"

namespace derazidiro {

ProgressHUD::ProgressHUD() : label_(std::make_shared<platform::ui::Label>()) {
    setBackgroundColor(platform::ui::Color::black(0.7));
    layer().cornerRadius = 10;
    label_->textColor = platform::ui::Color::white();
    label_->textAlignment = platform::ui::TextAlignment::center;
}

std::shared_ptr<ProgressHUD> ProgressHUD::show(platform::ui::View& view, bool animated) {
    auto hud = std::make_shared<ProgressHUD>();
    hud->addSubview(hud->label_);
    hud->setFrame(view.bounds());
    hud->animated_ = animated;
    view.addSubview(hud);
    return hud;
}

void ProgressHUD::setLabelText(const std::string& text) { label_->text = text; }
std::string ProgressHUD::labelText() const { return label_->text; }

void ProgressHUD::collectElements(platform::ui::Elements& out, int depth) const {
    // Hidden or nearly transparent HUDs add no element, and neither does the label.
    if (hidden || alpha <= 0.01) return;
    out.push_back(platform::ui::Element{.kind = "progress", .text = label_->text, .depth = depth});
}

} // namespace derazidiro
