#pragma once
// A notification centre: post(name, object, userInfo) delivers to every observer registered
// for that name (and that object, when the observer gave one), in the order they registered;
// an observer with an empty name receives every notification. An observer with a queue gets
// the block asynchronously on that queue; one without a queue runs synchronously on the
// posting thread. Observers are kept until removeObserver(token); a block that may outlive
// its owner should capture a weak pointer. Thread-safe; removal during delivery is allowed.
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {

struct Notification {
    std::string name;
    const void* object = nullptr;
    Dictionary userInfo;
};

class NotificationCenter {
public:
    using ObserverToken = std::shared_ptr<void>;

    static NotificationCenter& defaultCenter();

    ObserverToken addObserver(std::string name, const void* object, std::shared_ptr<DispatchQueue> queue,
                              std::function<void(const Notification&)> block);
    void removeObserver(const ObserverToken& token);
    void post(std::string name, const void* object = nullptr, Dictionary userInfo = {});

    NotificationCenter();
    ~NotificationCenter();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace platform
