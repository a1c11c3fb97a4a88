/*
 * Implements cancellation for single subscriptions and for sets of them, and the subscription side
 * of NotificationPublisher. receiveOn chooses the delivery queue, and sink then registers a centre
 * observer that forwards each notification to that queue. A Live record shared by the observer and
 * the returned Cancellable holds the subscriber and an alive flag. Cancelling clears the flag
 * before it removes the observer, so blocks already queued find the flag false and drop their
 * notification.
 */
#include "platform/declarative/Combine.h"

namespace platform::declarative {

// The action is taken out under the lock and run outside it. A second call, such as the
// destructor's after an explicit cancel, finds cancel_ empty and does nothing, and the action runs
// without m_ held.
void Cancellable::cancel() {
    std::function<void()> c;
    {
        std::lock_guard lock(m_);
        c.swap(cancel_);
    }
    if (c) c();
}

// The list is swapped out under the lock and cancelled outside it, so the set is empty afterwards.
// A subscription inserted while the loop runs lands in the new list and is not cancelled by this
// call.
void CancellableSet::cancelAll() {
    std::vector<CancellableRef> items;
    {
        std::lock_guard lock(m_);
        items.swap(items_);
    }
    for (auto& c : items) c->cancel();
}

NotificationPublisher::NotificationPublisher(platform::NotificationCenter& center, std::string name,
                                             const void* object)
    : center_(&center), name_(std::move(name)), object_(object), queue_(platform::DispatchQueue::main()) {}

NotificationPublisher& NotificationPublisher::receiveOn(std::shared_ptr<platform::DispatchQueue> queue) {
    queue_ = std::move(queue);
    return *this;
}

CancellableRef NotificationPublisher::sink(std::function<void(const platform::Notification&)> subscriber) {
    // The flag is read where the block runs: a delivery queued before cancellation is dropped.
    struct Live {
        std::atomic<bool> alive{true};
        std::function<void(const platform::Notification&)> fn;
    };
    auto live = std::make_shared<Live>();
    live->fn = std::move(subscriber);
    // The queue is captured now, so a later receiveOn does not move deliveries of a subscription
    // that already exists.
    auto queue = queue_;
    // The observer holds Live only weakly; the Cancellable's action owns it, so once that action
    // is gone the observer returns early.
    std::weak_ptr<Live> weak = live;
    auto token = center_->addObserver(name_, object_, nullptr, [weak, queue](const platform::Notification& n) {
        auto l = weak.lock();
        if (!l || !l->alive) return;
        // The queued block holds Live strongly so fn stays valid until it runs, and it checks
        // alive again at that point.
        queue->async([l, n] {
            if (l->alive) l->fn(n);
        });
    });
    auto* center = center_;
    return std::make_shared<Cancellable>([center, token, live] {
        // The flag is cleared before the observer is removed, so a block queued in between still
        // drops its notification.
        live->alive = false;
        center->removeObserver(token);
    });
}

} // namespace platform::declarative
