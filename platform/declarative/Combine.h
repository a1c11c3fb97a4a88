#pragma once
// Change notification in the manner of Combine: cancellable subscriptions, subjects,
// observable objects with published members, and notification publishers.
//
// A subscription ends when its Cancellable is cancelled or destroyed; a delivery that races
// with cancellation is dropped (subscribers never run after cancel() returned on the thread
// that cancelled). Subjects are thread-safe; subscribers run on the sending thread unless a
// publisher says otherwise (NotificationPublisher delivers on the queue it was given).
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::declarative {

class Cancellable {
public:
    Cancellable() = default;
    explicit Cancellable(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ~Cancellable() { cancel(); }
    Cancellable(const Cancellable&) = delete;
    Cancellable& operator=(const Cancellable&) = delete;
    void cancel();

private:
    std::mutex m_;
    std::function<void()> cancel_;
};

using CancellableRef = std::shared_ptr<Cancellable>;

// A set of subscriptions that ends them all when it goes (an object's `cancellables`).
class CancellableSet {
public:
    void insert(CancellableRef c) {
        std::lock_guard lock(m_);
        items_.push_back(std::move(c));
    }
    void cancelAll();
    std::size_t size() const {
        std::lock_guard lock(m_);
        return items_.size();
    }

private:
    mutable std::mutex m_;
    std::vector<CancellableRef> items_;
};

// Sends values to its subscribers, in the order they subscribed.
template <class T> class Subject {
public:
    using Subscriber = std::function<void(const T&)>;

    CancellableRef sink(Subscriber s) {
        auto slot = std::make_shared<Slot>();
        slot->fn = std::move(s);
        {
            std::lock_guard lock(core_->m);
            core_->slots.push_back(slot);
        }
        std::weak_ptr<Core> weakCore = core_;
        std::weak_ptr<Slot> weakSlot = slot;
        return std::make_shared<Cancellable>([weakCore, weakSlot] {
            auto slot = weakSlot.lock();
            if (!slot) return;
            std::lock_guard run(slot->running); // waits for a delivery in progress
            slot->alive = false;
            if (auto core = weakCore.lock()) {
                std::lock_guard lock(core->m);
                std::erase(core->slots, slot);
            }
        });
    }

    void send(const T& value) const {
        std::vector<std::shared_ptr<Slot>> slots;
        {
            std::lock_guard lock(core_->m);
            slots = core_->slots;
        }
        for (auto& s : slots) {
            std::lock_guard run(s->running);
            if (s->alive && s->fn) s->fn(value);
        }
    }

private:
    struct Slot {
        std::recursive_mutex running;
        bool alive = true;
        Subscriber fn;
    };
    struct Core {
        std::mutex m;
        std::vector<std::shared_ptr<Slot>> slots;
    };
    std::shared_ptr<Core> core_ = std::make_shared<Core>();
};

struct Void {};

// An object whose published members announce each change (before it happens) through
// objectWillChange(). Views that observe it render again.
class ObservableObject {
public:
    virtual ~ObservableObject() = default;
    Subject<Void>& objectWillChange() { return willChange_; }

private:
    Subject<Void> willChange_;
};

// A published member: setting it announces the change on the owner, then stores the value
// and sends it to the member's own subscribers. Main thread (the owner's views read it there).
template <class T> class Published {
public:
    Published(ObservableObject* owner, T initial) : owner_(owner), value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    const T& operator()() const { return value_; }
    void set(T v) {
        if (owner_) owner_->objectWillChange().send(Void{});
        value_ = std::move(v);
        didSet_.send(value_);
    }
    Published& operator=(T v) {
        set(std::move(v));
        return *this;
    }
    // Each new value after it was set.
    CancellableRef sink(std::function<void(const T&)> s) { return didSet_.sink(std::move(s)); }

private:
    ObservableObject* owner_;
    T value_;
    Subject<T> didSet_;
};

// Notifications of one name from a notification centre, delivered on a queue (the main
// queue by default) until the subscription is cancelled. A notification already queued
// when the subscription is cancelled is dropped.
class NotificationPublisher {
public:
    NotificationPublisher(platform::NotificationCenter& center, std::string name, const void* object = nullptr);
    NotificationPublisher& receiveOn(std::shared_ptr<platform::DispatchQueue> queue);
    CancellableRef sink(std::function<void(const platform::Notification&)> subscriber);

private:
    platform::NotificationCenter* center_;
    std::string name_;
    const void* object_;
    std::shared_ptr<platform::DispatchQueue> queue_;
};

inline NotificationPublisher publisher(std::string name, const void* object = nullptr) {
    return NotificationPublisher(platform::NotificationCenter::defaultCenter(), std::move(name), object);
}

} // namespace platform::declarative
