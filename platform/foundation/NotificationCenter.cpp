#include "platform/foundation/NotificationCenter.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace platform {

namespace {

struct Observer {
    std::string name;
    const void* object = nullptr;
    std::shared_ptr<DispatchQueue> queue;
    std::function<void(const Notification&)> block;
    // Cleared by removeObserver(); deliveries already copied or queued check it before
    // running, so a removed observer is never called afterwards.
    std::atomic<bool> active{true};

    bool matches(const Notification& n) const {
        return (name.empty() || name == n.name) && (object == nullptr || object == n.object);
    }
};

} // namespace

struct NotificationCenter::Impl {
    std::mutex m;
    std::map<std::uint64_t, std::shared_ptr<Observer>> observers; // by registration order
    std::uint64_t nextId = 0;
};

NotificationCenter::NotificationCenter() : impl_(std::make_shared<Impl>()) {}

NotificationCenter::~NotificationCenter() {
    // Deliveries still queued hold their observers, not the centre; stop them all.
    std::lock_guard<std::mutex> lk(impl_->m);
    for (auto& [id, observer] : impl_->observers)
        observer->active.store(false);
}

NotificationCenter& NotificationCenter::defaultCenter() {
    // Leaked on purpose: observers may post or be removed from worker threads during exit.
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(std::string name, const void* object,
                                                                  std::shared_ptr<DispatchQueue> queue,
                                                                  std::function<void(const Notification&)> block) {
    auto observer = std::make_shared<Observer>();
    observer->name = std::move(name);
    observer->object = object;
    observer->queue = std::move(queue);
    observer->block = std::move(block);
    std::lock_guard<std::mutex> lk(impl_->m);
    impl_->observers.emplace(impl_->nextId++, observer);
    return observer;
}

void NotificationCenter::removeObserver(const ObserverToken& token) {
    if (!token)
        return;
    std::shared_ptr<Observer> removed;
    {
        std::lock_guard<std::mutex> lk(impl_->m);
        for (auto it = impl_->observers.begin(); it != impl_->observers.end(); ++it) {
            if (it->second.get() == token.get()) {
                removed = std::move(it->second);
                impl_->observers.erase(it);
                break;
            }
        }
    }
    if (removed)
        removed->active.store(false);
    // The record (and its block) lives on while a delivery holds it; it dies outside the lock.
}

void NotificationCenter::post(std::string name, const void* object, Dictionary userInfo) {
    auto note = std::make_shared<const Notification>(Notification{std::move(name), object, std::move(userInfo)});
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard<std::mutex> lk(impl_->m);
        for (auto& [id, observer] : impl_->observers)
            if (observer->matches(*note))
                targets.push_back(observer);
    }
    // Called outside the lock: blocks may post, add or remove observers themselves.
    for (auto& observer : targets) {
        if (!observer->active.load())
            continue;
        if (observer->queue) {
            observer->queue->async([observer, note] {
                if (observer->active.load())
                    observer->block(*note);
            });
        } else {
            observer->block(*note);
        }
    }
}

} // namespace platform
