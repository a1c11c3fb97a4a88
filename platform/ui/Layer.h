#pragma once
// Layers: the drawing properties of a view (corner radius, border, shadow, clipping, mask)
// and sublayers such as gradients and shapes. Animations added to a layer are kept by key
// and recorded in the AnimationLog. Main thread.
#include "platform/ui/Animation.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class Layer : public std::enable_shared_from_this<Layer> {
public:
    Layer() = default;
    virtual ~Layer() = default;
    static std::shared_ptr<Layer> make() { return std::make_shared<Layer>(); }

    virtual std::string kind() const { return "layer"; }

    Rect frame;
    Rect bounds() const { return Rect(0, 0, frame.width(), frame.height()); }
    double cornerRadius = 0;
    double borderWidth = 0;
    std::optional<Color> borderColor;
    std::optional<Color> backgroundColor;
    std::optional<Color> shadowColor;
    Size shadowOffset{0, -3};
    double shadowOpacity = 0;
    double shadowRadius = 3;
    bool masksToBounds = false;
    std::shared_ptr<Layer> mask;

    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    std::shared_ptr<Layer> superlayer() const { return superlayer_.lock(); }
    void addSublayer(const std::shared_ptr<Layer>& layer);
    void insertSublayer(const std::shared_ptr<Layer>& layer, std::size_t index);
    void replaceSublayer(const std::shared_ptr<Layer>& old, const std::shared_ptr<Layer>& replacement);
    void removeFromSuperlayer();

    void addAnimation(const BasicAnimation& animation, const std::string& key);
    std::optional<BasicAnimation> animationForKey(const std::string& key) const;
    // A key-frame animation replaces any animation under its key (and the other way round).
    void addAnimation(const KeyframeAnimation& animation, const std::string& key);
    std::optional<KeyframeAnimation> keyframeAnimationForKey(const std::string& key) const;
    std::vector<std::string> animationKeys() const;
    void removeAllAnimations();

private:
    std::vector<std::shared_ptr<Layer>> sublayers_;
    std::weak_ptr<Layer> superlayer_;
    std::map<std::string, BasicAnimation> animations_;
    std::map<std::string, KeyframeAnimation> keyframeAnimations_;
};

class GradientLayer : public Layer {
public:
    static std::shared_ptr<GradientLayer> make() { return std::make_shared<GradientLayer>(); }
    std::string kind() const override { return "gradient"; }
    std::vector<Color> colors;
    std::vector<double> locations; // empty: evenly spaced
    Point startPoint{0.5, 0};
    Point endPoint{0.5, 1};
};

// A path made of a rectangle whose chosen corners are rounded with the given radii.
struct RoundedRectPath {
    Rect rect;
    unsigned corners = 0; // RectCorner bits
    Size cornerRadii;
    bool operator==(const RoundedRectPath&) const = default;
};

class ShapeLayer : public Layer {
public:
    static std::shared_ptr<ShapeLayer> make() { return std::make_shared<ShapeLayer>(); }
    std::string kind() const override { return "shape"; }
    std::optional<RoundedRectPath> path;
    std::optional<Color> fillColor;
};

} // namespace platform::ui
