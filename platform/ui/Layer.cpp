/*
 * Keeps a layer tree in which each parent owns its sublayers by shared pointer and each child
 * points back by weak pointer, plus animations by key in two maps, one per animation kind.
 * insertSublayer is the one path that attaches a child: addSublayer and replaceSublayer go through
 * it, and it first detaches the child from its former parent. Adding an animation of either kind
 * drops the other kind under the same key, then records it in AnimationLog with the current time.
 */
#include "platform/ui/Layer.h"

#include "platform/foundation/Clock.h"

#include <algorithm>

namespace platform::ui {

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) { insertSublayer(layer, sublayers_.size()); }

void Layer::insertSublayer(const std::shared_ptr<Layer>& layer, std::size_t index) {
    // A null layer or the layer itself is ignored; adding a layer to itself would make it own
    // itself.
    if (!layer || layer.get() == this) return;
    // Detaching comes before the clamp, because leaving this same list shifts later indices: with
    // [A,B,C], inserting A at 3 first gives [B,C], then the index clamps to 2 and the result is
    // [B,C,A].
    layer->removeFromSuperlayer();
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + static_cast<long>(index), layer);
    // weak_from_this is empty when this layer is not owned by a shared_ptr, and the child then
    // reports no superlayer.
    layer->superlayer_ = weak_from_this();
}

void Layer::replaceSublayer(const std::shared_ptr<Layer>& old, const std::shared_ptr<Layer>& replacement) {
    auto it = std::find(sublayers_.begin(), sublayers_.end(), old);
    // An unknown old layer or a null replacement leaves the list unchanged.
    if (it == sublayers_.end() || !replacement) return;
    const auto index = static_cast<std::size_t>(it - sublayers_.begin());
    old->superlayer_.reset();
    sublayers_.erase(it);
    insertSublayer(replacement, index);
}

void Layer::removeFromSuperlayer() {
    // The parent is locked before the back pointer is cleared; an expired parent leaves nothing to
    // erase.
    auto parent = superlayer_.lock();
    superlayer_.reset();
    if (!parent) return;
    auto& list = parent->sublayers_;
    list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& l) { return l.get() == this; }), list.end());
}

void Layer::addAnimation(const BasicAnimation& animation, const std::string& key) {
    // The keyframe map loses this key first, so a key names one animation of one kind.
    keyframeAnimations_.erase(key);
    animations_[key] = animation;
    AnimationLog::record({platform::Clock::now().timeIntervalSince1970(), animation.keyPath, animation.duration, key});
}

std::optional<BasicAnimation> Layer::animationForKey(const std::string& key) const {
    auto it = animations_.find(key);
    if (it == animations_.end()) return std::nullopt;
    return it->second;
}

void Layer::addAnimation(const KeyframeAnimation& animation, const std::string& key) {
    animations_.erase(key);
    keyframeAnimations_[key] = animation;
    AnimationLog::record({platform::Clock::now().timeIntervalSince1970(), animation.keyPath, animation.duration, key});
}

std::optional<KeyframeAnimation> Layer::keyframeAnimationForKey(const std::string& key) const {
    auto it = keyframeAnimations_.find(key);
    if (it == keyframeAnimations_.end()) return std::nullopt;
    return it->second;
}

// Each key appears once, since adding one kind erases the other under that key; the result is
// sorted.
std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& [k, v] : animations_) keys.push_back(k);
    for (const auto& [k, v] : keyframeAnimations_) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    return keys;
}

void Layer::removeAllAnimations() {
    animations_.clear();
    keyframeAnimations_.clear();
}

} // namespace platform::ui
