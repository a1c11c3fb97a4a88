#pragma once
// Animations are recorded, not played: each animation a layer receives, and each block run
// inside an animation transaction, leaves a record with its time (Clock) and parameters, so
// tests can read what would have moved and when. Main thread.
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace platform::ui {

struct BasicAnimation {
    std::string keyPath;          // "transform.rotation.z"
    double fromValue = 0, toValue = 0;
    double duration = 0.25;
    double repeatCount = 0;       // std::numeric_limits<float>::max() for "endless"
    bool cumulative = false;
    std::string timing = "default";
};

// A key-frame animation: the property at keyPath takes values[i] at keyTimes[i] (fractions of
// the duration); an additive one is added to the property's own value.
struct KeyframeAnimation {
    std::string keyPath;          // "position.x"
    std::vector<double> values;
    std::vector<double> keyTimes;
    double duration = 0.25;
    bool additive = false;
};

struct AnimationRecord {
    double time = 0;              // Clock seconds since 1970 when it started
    std::string curve;            // "easeInOut", "default", "linear", a layer animation's key path
    double duration = 0;
    std::string note;             // what the block changed, when the caller tells
};

class AnimationLog {
public:
    static void record(AnimationRecord r);
    static std::vector<AnimationRecord> records();
    static void clear();
};

// Runs `changes` as one animated transaction: records it, and marks the transaction current so
// that state changed inside knows it was animated (see currentAnimation()).
void animate(const std::string& curve, double duration, const std::function<void()>& changes,
             const std::string& note = {});
// The curve of the transaction running now, or "" outside one.
std::string currentAnimation();

} // namespace platform::ui
