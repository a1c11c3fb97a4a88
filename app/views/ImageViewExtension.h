#pragma once
// Settings every image view understands (storyboard keys): rounded or circular corners, a
// shadow carried by a container view behind the image view, an endless rotation and a blur
// overlay. Settings are kept on the view as attached objects; numbers read back at single
// precision; unset numbers read 0 and unset flags false. Once any setting is used, every
// image view makes itself circular (or rounded) again after each layout. Main thread.
#include "platform/ui/View.h"

#include <memory>
#include <optional>
#include <string>

namespace derazidiro::imageview {

inline constexpr const char* kRotationAnimationKey = "rotationAnimation";
inline constexpr const char* kNoParentWarning =
    "WRNING: a parent view of the image view is necessary to add a shadow view.";

using platform::ui::Color;
using platform::ui::ImageView;
using platform::ui::View;

// Hooks changeToCircle into every image view's layout (once per process; idempotent).
void installLayoutExtension();

double cornerRadius(const ImageView& v);
void setCornerRadius(ImageView& v, double radius);
bool circle(const ImageView& v);
void setCircle(ImageView& v, bool on);
std::optional<Color> shadowColor(const ImageView& v);
void setShadowColor(ImageView& v, const Color& c);
double shadowXOffset(const ImageView& v);
void setShadowXOffset(ImageView& v, double x);
double shadowYOffset(const ImageView& v);
void setShadowYOffset(ImageView& v, double y);
double shadowRadius(const ImageView& v);
void setShadowRadius(ImageView& v, double r);
std::shared_ptr<View> shadowContainer(const ImageView& v);
bool rotating(const ImageView& v);
void setRotating(ImageView& v, bool on);
std::optional<std::string> blurStyle(const ImageView& v);
void setBlurStyle(ImageView& v, const std::string& style);
double blurAlpha(const ImageView& v);
void setBlurAlpha(ImageView& v, double alpha);
std::shared_ptr<platform::ui::VisualEffectView> effectView(const ImageView& v);

void setImageCornerRadius(ImageView& v, double radius);
void changeToCircle(ImageView& v);
bool initShadowContainerIfNotExist(ImageView& v);
void setShadowWithColor(ImageView& v, const Color& color, double xOffset, double yOffset, double radius);
void startRotate(ImageView& v, double duration, bool clockwise);
void stopRotate(ImageView& v);
void setBlurEffectViewWithStyle(ImageView& v, const std::string& style, double alpha);
void changeBlurEffectStyle(ImageView& v, const std::string& style);
// "extraLight", "light", "dark", "regular" or "prominent"; anything else (or none): "regular".
std::string getBlurEffectStyle(const ImageView& v);
void equalToImageViewConstraintFor(ImageView& v, const std::shared_ptr<View>& other);

} // namespace derazidiro::imageview
