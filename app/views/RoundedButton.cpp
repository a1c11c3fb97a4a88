/*
 * Rounds only the corners its setters have recorded by masking the layer after each draw; a fill
 * colour becomes the background colour.
 */
#include "app/views/RoundedButton.h"

namespace derazidiro {

using namespace platform::ui;

void RoundedButton::setTopLeft(bool v) {
    topLeft_ = v;
    corners_ |= kCornerTopLeft;
}

void RoundedButton::setTopRigth(bool v) {
    topRigth_ = v;
    corners_ |= kCornerTopRight;
}

void RoundedButton::setBottomLeft(bool v) {
    bottomLeft_ = v;
    corners_ |= kCornerBottomLeft;
}

void RoundedButton::setBottomRigth(bool v) {
    bottomRigth_ = v;
    corners_ |= kCornerBottomRight;
}

void RoundedButton::setFillColor(Color c) {
    fillColor_ = c;
    // The colour is kept for fillColor() and shown at once as the background.
    setBackgroundColor(c);
}

void RoundedButton::drawRect(Rect rect) {
    Button::drawRect(rect);
    // A new mask is built on every draw, so changes to the corners, the radius or the bounds take
    // effect at the next redraw; the radii are cornerRadius wide and cornerRadius + 10 high, so a
    // radius of 8 gives 8 by 18.
    auto mask = ShapeLayer::make();
    mask->frame = bounds();
    mask->path = RoundedRectPath{bounds(), corners_, Size{double(cornerRadius_), double(cornerRadius_) + 10}};
    layer().mask = mask;
}

} // namespace derazidiro
