#include "platform/foundation/Clock.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace platform {
namespace {

struct ClockState {
    std::mutex m;
    std::condition_variable cv; // sleepers
    bool isVirtual = false;
    double virtualNow = 0;
    // Bumped on every switch between real and virtual time, so a sleeper can tell that the
    // kind of time it waits for changed under it.
    std::uint64_t modeEpoch = 0;

    std::map<int, std::shared_ptr<Clock::Listener>> listeners;
    int nextToken = 1;
    // Held while listeners run, so removeListener() returns only once its listener is no
    // longer being called (recursive: a listener may change the clock or remove itself).
    std::recursive_mutex notifying;
};

// Leaked on purpose: queues and detached worker threads may still ask for the time while
// static objects are being destroyed at exit.
ClockState& state() {
    static ClockState* s = new ClockState;
    return *s;
}

double systemNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void notifyListeners() {
    ClockState& s = state();
    std::lock_guard<std::recursive_mutex> calling(s.notifying);
    std::vector<std::shared_ptr<Clock::Listener>> copy;
    {
        std::lock_guard<std::mutex> lk(s.m);
        copy.reserve(s.listeners.size());
        for (auto& [token, l] : s.listeners)
            copy.push_back(l);
    }
    for (auto& l : copy)
        (*l)();
}

bool usable(double seconds) { return std::isfinite(seconds) && seconds > 0; }

// Plain sums of virtual time drift at this magnitude: ten advances of 0.1 s from 1.7e9 end
// a microsecond short of now + 1, and a deadline set for that second would never come. A
// sum within half a microsecond below a whole microsecond goes up to it; never down, so a
// deadline reached by the plain sum is still reached.
double advanced(double now, double seconds) {
    const double sum = now + seconds;
    const double snapped = std::round(sum * 1e6) / 1e6;
    return std::isfinite(snapped) && snapped > sum ? snapped : sum;
}

} // namespace

Date Clock::now() {
    ClockState& s = state();
    std::lock_guard<std::mutex> lk(s.m);
    return Date::fromTimeIntervalSince1970(s.isVirtual ? s.virtualNow : systemNow());
}

bool Clock::isVirtual() {
    ClockState& s = state();
    std::lock_guard<std::mutex> lk(s.m);
    return s.isVirtual;
}

void Clock::setFixed(Date date) {
    ClockState& s = state();
    {
        std::lock_guard<std::mutex> lk(s.m);
        if (!s.isVirtual) {
            s.isVirtual = true;
            ++s.modeEpoch;
        }
        s.virtualNow = date.timeIntervalSince1970();
        s.cv.notify_all();
    }
    notifyListeners();
}

void Clock::advance(double seconds) {
    ClockState& s = state();
    {
        std::lock_guard<std::mutex> lk(s.m);
        // Real time cannot be pushed, and virtual time never runs backwards (timers and
        // sleepers rely on it).
        if (!s.isVirtual || !usable(seconds))
            return;
        s.virtualNow = advanced(s.virtualNow, seconds);
        s.cv.notify_all();
    }
    notifyListeners();
}

void Clock::useSystem() {
    ClockState& s = state();
    {
        std::lock_guard<std::mutex> lk(s.m);
        if (s.isVirtual) {
            s.isVirtual = false;
            ++s.modeEpoch;
        }
        s.cv.notify_all();
    }
    notifyListeners();
}

int Clock::addListener(Listener l) {
    ClockState& s = state();
    std::lock_guard<std::mutex> lk(s.m);
    int token = s.nextToken++;
    s.listeners.emplace(token, std::make_shared<Listener>(std::move(l)));
    return token;
}

void Clock::removeListener(int token) {
    ClockState& s = state();
    std::shared_ptr<Listener> doomed;
    {
        std::lock_guard<std::recursive_mutex> calling(s.notifying);
        std::lock_guard<std::mutex> lk(s.m);
        auto it = s.listeners.find(token);
        if (it == s.listeners.end())
            return;
        doomed = std::move(it->second);
        s.listeners.erase(it);
    }
    // `doomed` dies here, outside both locks, in case its captures do more work.
}

void sleepFor(double seconds) {
    if (!usable(seconds))
        return;
    ClockState& s = state();
    std::unique_lock<std::mutex> lk(s.m);
    std::uint64_t epoch = s.modeEpoch;

    if (!s.isVirtual) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(seconds));
        bool switched = s.cv.wait_until(lk, end, [&] { return s.modeEpoch != epoch; });
        if (!switched)
            return;
        // A test switched to virtual time while we slept: sleep the rest in virtual time,
        // so that advancing the clock is what releases us.
        double rest = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
        if (rest <= 0 || !s.isVirtual)
            return;
        seconds = rest;
        epoch = s.modeEpoch;
    }

    // Virtual time: wake when advance() passes the deadline, or when the clock goes back to
    // real time (useSystem releases every sleeper).
    double deadline = s.virtualNow + seconds;
    s.cv.wait(lk, [&] { return s.modeEpoch != epoch || s.virtualNow >= deadline; });
}

} // namespace platform
