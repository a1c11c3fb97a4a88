/*
 * Keeps one process-wide map from storyboard name to its initial builder and its builders by
 * identifier, guarded by the mutex g_m. Each lookup copies the builder out under the lock and
 * calls it only after the lock is released, so a builder may itself register or look up
 * storyboards without deadlocking on the non-recursive mutex. Building runs after a main-thread
 * assertion.
 */
#include "platform/ui/Storyboard.h"

#include <mutex>

namespace platform::ui {

namespace {
struct Entry {
    Storyboard::Builder initial;
    std::map<std::string, Storyboard::Builder> byIdentifier;
};
std::mutex g_m;
std::map<std::string, Entry>& boards() {
    static std::map<std::string, Entry> b;
    return b;
}
} // namespace

void Storyboard::registerStoryboard(const std::string& name, Builder initial, std::map<std::string, Builder> byId) {
    std::lock_guard lock(g_m);
    // The whole entry is replaced, so identifiers from an earlier registration of the same name
    // are dropped.
    boards()[name] = Entry{std::move(initial), std::move(byId)};
}

bool Storyboard::exists(const std::string& name) {
    std::lock_guard lock(g_m);
    return boards().count(name) > 0;
}

std::shared_ptr<ViewController> Storyboard::instantiateInitialViewController(const std::string& name) {
    Builder b;
    {
        std::lock_guard lock(g_m);
        auto it = boards().find(name);
        if (it == boards().end()) return nullptr;
        b = it->second.initial;
    }
    // An unknown name has already returned before this check.
    assertMainThread("Storyboard::instantiateInitialViewController");
    return b ? b() : nullptr;
}

std::shared_ptr<ViewController> Storyboard::instantiateViewController(const std::string& name,
                                                                      const std::string& identifier) {
    Builder b;
    {
        std::lock_guard lock(g_m);
        auto it = boards().find(name);
        if (it == boards().end()) return nullptr;
        auto f = it->second.byIdentifier.find(identifier);
        if (f == it->second.byIdentifier.end()) return nullptr;
        b = f->second;
    }
    assertMainThread("Storyboard::instantiateViewController");
    // An empty builder or one returning null gives null; only a built controller gets the
    // identifier as its restorationIdentifier.
    auto vc = b ? b() : nullptr;
    if (vc) vc->restorationIdentifier = identifier;
    return vc;
}

void Storyboard::unregisterAll() {
    std::lock_guard lock(g_m);
    boards().clear();
}

} // namespace platform::ui
