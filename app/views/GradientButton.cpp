/*
 * A custom button drawn as a three-colour horizontal gradient layer. It can carry a fixed drop
 * shadow and two white bold labels. Colour setters rebuild the gradient at once, while the
 * corner-radius and shadow setters only request a layout, and layoutSubviews rebuilds it. Each
 * rebuild makes a new gradient layer sized to the current bounds and puts it in place of the
 * layer's front sublayer. drawRect adds the left and right labels the first time only, found again
 * later by their tags.
 */
#include "app/views/GradientButton.h"

#include "platform/ui/Font.h"

namespace derazidiro {

using platform::ui::Color;
using platform::ui::GradientLayer;

void GradientButton::setCornerRadius(std::int32_t r) {
    // Requesting a layout makes layoutSubviews call updateGradient, which applies the new radius.
    cornerRadius_ = r;
    setNeedsLayout();
}

void GradientButton::setGrandientOne(Color c) {
    // Rebuilt now, against the current bounds; the next layout rebuilds it again at the final
    // size.
    one_ = c;
    updateGradient();
}

void GradientButton::setGrandientTwo(Color c) {
    two_ = c;
    updateGradient();
}

void GradientButton::setGrandientThree(Color c) {
    three_ = c;
    updateGradient();
}

void GradientButton::setDropShadow(bool on) {
    dropShadow_ = on;
    setNeedsLayout();
}

void GradientButton::updateGradient() {
    // Clear so only the gradient layer shows as the button's fill.
    setBackgroundColor(Color::clear());
    auto& l = layer();
    if (dropShadow_) {
        // Black at 30 percent, taken through float, offset 3 right and 6 down, with a blur radius
        // of 3.
        l.shadowColor = Color::black(static_cast<double>(0.3f));
        l.shadowOffset = {3, 6};
        l.shadowOpacity = 1.0;
        l.shadowRadius = 3;
        // An unmasked layer lets the shadow show outside the button's bounds.
        l.masksToBounds = false;
    } else {
        // Turning the shadow off only makes its colour fully transparent; the offset, radius and
        // opacity set earlier stay.
        l.shadowColor = Color::black(0);
    }
    auto gradient = GradientLayer::make();
    // Sized to the bounds at the time of the call, which is why layoutSubviews rebuilds it.
    gradient->frame = bounds();
    // A colour the storyboard has not set yet draws as clear rather than breaking the gradient.
    gradient->colors = {one_.value_or(Color::clear()), two_.value_or(Color::clear()), three_.value_or(Color::clear())};
    // From the middle of the left edge to the middle of the right edge, so the colours run left to
    // right.
    gradient->startPoint = {0, 0.5};
    gradient->endPoint = {1, 0.5};
    gradient->cornerRadius = cornerRadius_;
    // The front sublayer is replaced, so repeated rebuilds do not stack gradients. The first
    // rebuild inserts at index 0, behind the other sublayers.
    if (!l.sublayers().empty())
        l.replaceSublayer(l.sublayers().front(), gradient);
    else
        l.insertSublayer(gradient, 0);
}

void GradientButton::layoutSubviews() {
    Button::layoutSubviews();
    updateGradient();
}

void GradientButton::drawRect(platform::ui::Rect rect) {
    // The labels are added here, not in layout, once per tag (23 left, 24 right), with a 24-point
    // font.
    Button::drawRect(rect);
    // Made once: later drawing finds the labels by tag and leaves them as they are.
    if (!viewWithTag(kLeftLabelTag))
        formatLabelForButton(leftText_, platform::ui::TextAlignment::left, 24, Color::white(), true, kLeftLabelTag);
    if (!viewWithTag(kRightLabelTag))
        formatLabelForButton(rightText_, platform::ui::TextAlignment::right, 24, Color::white(), true, kRightLabelTag);
}

std::shared_ptr<platform::ui::Label> GradientButton::formatLabelForButton(const std::string& text,
                                                                          platform::ui::TextAlignment align,
                                                                          double fontSize, Color fontColor,
                                                                          bool boldFont, long tag) {
    // Inset 20 points on each side at the full height, so a 300 by 50 button gives a label at (20,
    // 0) sized 260 by 50. The text alignment then places the text at the left or right end.
    auto label = std::make_shared<platform::ui::Label>(
        platform::ui::Rect(20, 0, bounds().width() - 40, bounds().height()));
    const std::string face = boldFont ? "Quicksand-Bold" : "Quicksand-Regular";
    // Quicksand is used only when that face is registered; otherwise the label keeps its default
    // font.
    if (platform::ui::FontManager::hasFace(face)) label->font = platform::ui::Font::custom(face, fontSize);
    label->textColor = fontColor;
    label->setBackgroundColor(Color::clear());
    label->text = text;
    label->tag = tag;
    label->textAlignment = align;
    addSubview(label);
    return label;
}

} // namespace derazidiro
