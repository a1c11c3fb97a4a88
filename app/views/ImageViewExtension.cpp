/*
 * Adds per-view settings to an ImageView, kept as values attached under string keys: corner
 * radius, circle, shadow, blur and rotation. Most setters return early when the value is
 * unchanged, then store it and apply it to the layers. installLayoutExtension registers, once per
 * process, a layout hook that reapplies the circle or corner radius on each layout. A shadow is
 * drawn by a separate container view inserted behind the image in its superview. The container is
 * made once a shadow colour and a positive radius are both set. A blur is a visual-effect subview.
 * Both are pinned to the image view by edge constraints.
 */
#include "app/views/ImageViewExtension.h"

#include "platform/foundation/Log.h"
#include "platform/ui/Animation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>

namespace derazidiro::imageview {

namespace {
constexpr const char* kCornerRadius = "cornerRadius";
constexpr const char* kShadowColor = "shadowColor";
constexpr const char* kShadowXOffset = "shadowXOffset";
constexpr const char* kShadowYOffset = "shadowYOffset";
constexpr const char* kShadowRadius = "shadowRadius";
constexpr const char* kShadowContainer = "shadowContainer";
constexpr const char* kRotating = "rotating";
constexpr const char* kCircle = "circle";
constexpr const char* kBlurStyle = "blurStyle";
constexpr const char* kBlurAlpha = "blurAlpha";
constexpr const char* kEffectView = "effectView";

// No value under the key, or a value of another type, gives none.
template <class T> std::optional<T> get(const ImageView& v, const char* key) {
    if (const std::any* a = v.associated(key))
        if (const T* t = std::any_cast<T>(a)) return *t;
    return std::nullopt;
}

// Settings read back at single precision.
double single(double value) { return static_cast<double>(static_cast<float>(value)); }

// An unset number reads as 0.
double number(const ImageView& v, const char* key) { return single(get<double>(v, key).value_or(0)); }

// Whether the setting is set and already reads back as `value`.
bool holds(const ImageView& v, const char* key, double value) {
    // Compared at float precision, so a value differing from the stored one only beyond float
    // precision counts as unchanged; an unset key never holds.
    return get<double>(v, key) && number(v, key) == single(value);
}

void setNumber(ImageView& v, const char* key, double value) { v.setAssociated(key, value); }
} // namespace

void installLayoutExtension() {
    static std::once_flag once;
    // The hook calls changeToCircle, so a circular view keeps half its shorter side as its radius
    // as its size changes.
    std::call_once(once, [] { ImageView::addLayoutHook([](ImageView& v) { changeToCircle(v); }); });
}

double cornerRadius(const ImageView& v) { return number(v, kCornerRadius); }

void setCornerRadius(ImageView& v, double radius) {
    installLayoutExtension();
    if (holds(v, kCornerRadius, radius)) return;
    setNumber(v, kCornerRadius, radius);
    // A circular view keeps its circle radius; the stored value takes effect once circle is turned
    // off.
    if (!circle(v)) setImageCornerRadius(v, cornerRadius(v));
}

bool circle(const ImageView& v) { return get<bool>(v, kCircle).value_or(false); }

void setCircle(ImageView& v, bool on) {
    installLayoutExtension();
    // Returns early only when the flag is already stored with this value, so the first explicit
    // false still runs changeToCircle.
    if (circle(v) == on && get<bool>(v, kCircle)) return;
    v.setAssociated(kCircle, on);
    changeToCircle(v);
}

std::optional<Color> shadowColor(const ImageView& v) { return get<Color>(v, kShadowColor); }

void setShadowColor(ImageView& v, const Color& c) {
    installLayoutExtension();
    if (shadowColor(v) == c) return;
    v.setAssociated(kShadowColor, c);
    // A true result with a container means one already existed and takes the new colour. A false
    // result means one was just made with this colour.
    if (initShadowContainerIfNotExist(v))
        if (auto container = shadowContainer(v)) container->layer().shadowColor = c;
}

double shadowXOffset(const ImageView& v) { return number(v, kShadowXOffset); }
double shadowYOffset(const ImageView& v) { return number(v, kShadowYOffset); }
double shadowRadius(const ImageView& v) { return number(v, kShadowRadius); }

namespace {
// Stores a changed shadow number; an existing container then takes the new offset or radius.
void setShadowNumber(ImageView& v, const char* key, double value) {
    installLayoutExtension();
    // Unchanged values stop here; a new one is stored even when no container can be made yet, and
    // is used when one is.
    if (holds(v, key, value)) return;
    setNumber(v, key, value);
    if (!initShadowContainerIfNotExist(v)) return;
    auto container = shadowContainer(v);
    if (!container) return;
    // The radius key updates only the radius; either offset key re-sends both offsets.
    if (std::string(key) == kShadowRadius)
        container->layer().shadowRadius = shadowRadius(v);
    else
        container->layer().shadowOffset = {shadowXOffset(v), shadowYOffset(v)};
}
} // namespace

void setShadowXOffset(ImageView& v, double x) { setShadowNumber(v, kShadowXOffset, x); }
void setShadowYOffset(ImageView& v, double y) { setShadowNumber(v, kShadowYOffset, y); }
void setShadowRadius(ImageView& v, double r) { setShadowNumber(v, kShadowRadius, r); }

std::shared_ptr<View> shadowContainer(const ImageView& v) {
    return get<std::shared_ptr<View>>(v, kShadowContainer).value_or(nullptr);
}

bool rotating(const ImageView& v) { return get<bool>(v, kRotating).value_or(false); }
void setRotating(ImageView& v, bool on) { v.setAssociated(kRotating, on); }

std::optional<std::string> blurStyle(const ImageView& v) { return get<std::string>(v, kBlurStyle); }

void setBlurStyle(ImageView& v, const std::string& style) {
    installLayoutExtension();
    if (blurStyle(v) == style) return;
    v.setAssociated(kBlurStyle, style);
    // The overlay is rebuilt only while the view's alpha is above 0 and at most 1.
    if (v.alpha > 0 && v.alpha <= 1) setBlurEffectViewWithStyle(v, getBlurEffectStyle(v), blurAlpha(v));
}

double blurAlpha(const ImageView& v) { return number(v, kBlurAlpha); }

void setBlurAlpha(ImageView& v, double alpha) {
    installLayoutExtension();
    // Out-of-range values are pinned, so 1.5 is stored as 1.0 and -0.2 as 0.0.
    const double clamped = std::clamp(alpha, 0.0, 1.0);
    if (holds(v, kBlurAlpha, clamped)) return;
    setNumber(v, kBlurAlpha, clamped);
    // An existing overlay only takes the new alpha; without one, an overlay is made in the current
    // style.
    if (auto overlay = effectView(v))
        overlay->alpha = blurAlpha(v);
    else
        setBlurEffectViewWithStyle(v, getBlurEffectStyle(v), blurAlpha(v));
}

std::shared_ptr<platform::ui::VisualEffectView> effectView(const ImageView& v) {
    return get<std::shared_ptr<platform::ui::VisualEffectView>>(v, kEffectView).value_or(nullptr);
}

void setImageCornerRadius(ImageView& v, double radius) {
    v.layer().cornerRadius = radius;
    // Masking clips the image to the rounded corners. The shadow container, when present, takes
    // the same radius so its shadow follows the shape.
    v.layer().masksToBounds = true;
    if (auto container = shadowContainer(v)) container->layer().cornerRadius = radius;
}

void changeToCircle(ImageView& v) {
    // An 80 by 60 view in circle mode gets radius 30. A view that is not a circle and has no
    // positive radius is left as it is.
    if (circle(v))
        setImageCornerRadius(v, v.bounds().minSide() / 2);
    else if (cornerRadius(v) > 0)
        setImageCornerRadius(v, cornerRadius(v));
}

bool initShadowContainerIfNotExist(ImageView& v) {
    // True when a container exists, and also when none can be made yet: no colour, or a radius
    // that is not positive. False right after making one.
    if (shadowContainer(v)) return true;
    auto color = shadowColor(v);
    if (!color || !(shadowRadius(v) > 0)) return true;
    setShadowWithColor(v, *color, shadowXOffset(v), shadowYOffset(v), shadowRadius(v));
    return false;
}

void setShadowWithColor(ImageView& v, const Color& color, double xOffset, double yOffset, double radius) {
    auto parent = v.superview();
    // Without a superview there is nowhere to put the container, so only kNoParentWarning is
    // logged and nothing is stored.
    if (!parent) {
        platform::Log::write(kNoParentWarning);
        return;
    }
    // The earlier container is taken out of its superview before the new one replaces it under the
    // key.
    if (auto old = shadowContainer(v)) old->removeFromSuperview();
    // Begins at the image's frame and takes the image's current corner radius. The edge
    // constraints added below then keep it aligned.
    auto container = std::make_shared<View>(v.frame());
    v.setAssociated(kShadowContainer, container);
    container->userInteractionEnabled = false;
    container->setBackgroundColor(Color::white());
    auto& l = container->layer();
    l.shadowColor = color;
    l.shadowOffset = {xOffset, yOffset};
    l.shadowRadius = radius;
    l.shadowOpacity = 1.0;
    l.cornerRadius = v.layer().cornerRadius;
    l.masksToBounds = false;
    // Index 0 puts the container behind the superview's other subviews, the image view included.
    parent->insertSubview(container, 0);
    equalToImageViewConstraintFor(v, container);
}

void startRotate(ImageView& v, double duration, bool clockwise) {
    platform::ui::BasicAnimation spin;
    spin.keyPath = "transform.rotation.z";
    // A full turn of 2π, negative for counter-clockwise. Because the animation is cumulative and
    // repeats up to float max, the turns add up and the spin keeps going.
    spin.toValue = (clockwise ? 2 : -2) * std::numbers::pi;
    spin.duration = duration;
    spin.cumulative = true;
    spin.repeatCount = std::numeric_limits<float>::max();
    v.layer().addAnimation(spin, kRotationAnimationKey);
    setRotating(v, true);
}

void stopRotate(ImageView& v) {
    // Removes every animation on the layer, not only the spin added under kRotationAnimationKey.
    v.layer().removeAllAnimations();
    setRotating(v, false);
}

std::string getBlurEffectStyle(const ImageView& v) {
    static const char* known[] = {"extraLight", "light", "dark", "regular", "prominent"};
    if (auto s = blurStyle(v))
        for (const char* k : known)
            if (*s == k) return k;
    // An unset style, or one not among the five names, gives "regular".
    return "regular";
}

void setBlurEffectViewWithStyle(ImageView& v, const std::string& style, double alpha) {
    // The earlier overlay is taken off the view before the new one is stored under the key.
    if (auto old = effectView(v)) old->removeFromSuperview();
    auto overlay = std::make_shared<platform::ui::VisualEffectView>(style);
    v.setAssociated(kEffectView, overlay);
    overlay->setFrame(v.bounds());
    v.addSubview(overlay);
    overlay->alpha = alpha;
    equalToImageViewConstraintFor(v, overlay);
}

void changeBlurEffectStyle(ImageView& v, const std::string& style) {
    // Uses the view's own alpha as the overlay's alpha, not the stored blurAlpha.
    setBlurEffectViewWithStyle(v, style, v.alpha);
}

void equalToImageViewConstraintFor(ImageView& v, const std::shared_ptr<View>& other) {
    // Autoresizing translation is turned off even when no superview exists to hold the
    // constraints.
    other->translatesAutoresizingMaskIntoConstraints = false;
    auto parent = v.superview();
    if (!parent) return;
    auto self = std::static_pointer_cast<View>(v.shared_from_this());
    for (const char* edge : {"left", "right", "bottom", "top"})
        parent->addConstraint(platform::ui::Constraint{self, edge, "==", other, edge, 1, 0});
}

} // namespace derazidiro::imageview
