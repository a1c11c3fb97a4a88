/*
 * Keeps every record in one mutex-guarded vector shared by all threads, while the current curve is
 * held per thread.
 */
#include "platform/ui/Animation.h"

#include "platform/foundation/Clock.h"

#include <mutex>

namespace platform::ui {

namespace {
std::mutex g_m;
std::vector<AnimationRecord> g_records;
thread_local std::string t_current;
} // namespace

void AnimationLog::record(AnimationRecord r) {
    std::lock_guard lock(g_m);
    g_records.push_back(std::move(r));
}

std::vector<AnimationRecord> AnimationLog::records() {
    std::lock_guard lock(g_m);
    return g_records;
}

void AnimationLog::clear() {
    std::lock_guard lock(g_m);
    g_records.clear();
}

void animate(const std::string& curve, double duration, const std::function<void()>& changes, const std::string& note) {
    AnimationLog::record({platform::Clock::now().timeIntervalSince1970(), curve, duration, note});
    // The outer curve is saved and restored, so an animate call nested inside another leaves the
    // outer one current after it returns, for example linear inside easeInOut.
    std::string saved = t_current;
    t_current = curve;
    if (changes) changes();
    t_current = saved;
}

std::string currentAnimation() { return t_current; }

} // namespace platform::ui
