#pragma once
// "Now" for the whole program. Real time by default; tests can fix it and advance it.
// While the clock is virtual, sleepFor(), Timers and DispatchQueue::after wait for virtual
// time: they wake when advance() moves the clock past their deadline (advance wakes them).
// Thread-safe.
#include "platform/foundation/Date.h"

#include <functional>

namespace platform {

class Clock {
public:
    static Date now();
    static bool isVirtual();
    static void setFixed(Date date);      // switches to virtual time at that date
    static void advance(double seconds);  // virtual only; wakes sleepers and timers due
    static void useSystem();              // back to real time; wakes every sleeper

    // Internal plumbing for the queues: called after every change of virtual time.
    using Listener = std::function<void()>;
    static int addListener(Listener l);
    static void removeListener(int token);
};

// Blocks the calling thread for that many seconds of Clock time.
void sleepFor(double seconds);

} // namespace platform
