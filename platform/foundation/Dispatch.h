#pragma once
// Dispatch queues, run loop, timers and semaphores.
//
// - RunLoop::main() belongs to the main thread: the thread that first calls RunLoop::main()
//   (the program's main(), or the test's thread). Only that thread runs it. It executes the
//   main queue's blocks in FIFO order and fires timers (Clock time).
// - DispatchQueue::main() posts to that loop. sync() onto main from another thread blocks
//   until the main thread runs the block (a test pumping runUntil() serves it); sync() onto
//   main from the main thread runs the block at once.
// - DispatchQueue::global() is a thread pool that starts a new worker whenever a task is
//   queued and no worker is idle, so tasks that block on semaphores never starve others.
//   Idle workers end after a few seconds. sync() onto it runs the block on the calling thread.
// - makeSerial(label) is a private serial queue with its own thread (FIFO, one at a time);
//   sync() onto it from its own thread runs inline. The thread ends when the last
//   reference to the queue goes and its work is done.
// - after(seconds, block) runs the block on the queue once that much Clock time passed.
// Blocks may capture shared/weak pointers; queues keep blocks until they run.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

using Block = std::function<void()>;

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    virtual ~DispatchQueue() = default;

    static std::shared_ptr<DispatchQueue> main();
    static std::shared_ptr<DispatchQueue> global();
    static std::shared_ptr<DispatchQueue> makeSerial(std::string label);

    virtual void async(Block block) = 0;
    virtual void sync(Block block) = 0;
    void after(double seconds, Block block);

    // True when the calling thread is running this queue's work (main: the main thread).
    virtual bool isCurrent() const = 0;
    const std::string& label() const { return label_; }

protected:
    explicit DispatchQueue(std::string label) : label_(std::move(label)) {}

private:
    std::string label_;
};

// False on every thread until RunLoop::main() has named the main thread.
bool isMainThread();

class Timer;

class RunLoop {
public:
    static RunLoop& main();

    // Runs until stop() is called. Main thread only.
    void run();
    void stop();
    // Pumps the loop until pred() is true (checked after each piece of work and at least
    // every few milliseconds) or the wall-clock timeout passes. Returns pred()'s last value.
    bool runUntil(const std::function<bool()>& pred, double timeoutSeconds = 10.0);
    // Runs whatever is ready now (queued blocks and due timers), without waiting.
    void drain();

    // Used by DispatchQueue::main() and Timer.
    void post(Block block);
    void wake();

private:
    RunLoop();
    // The one loop, without claiming the calling thread as the main thread.
    static RunLoop& instance();
    struct Impl;
    std::shared_ptr<Impl> impl_;
    friend class Timer;
    friend struct RunLoopAccess;
};

// A timer on the main run loop, in Clock time. The block runs on the main thread.
// The run loop keeps a repeating timer until invalidate(); a one-shot timer until it fires.
// Under a virtual clock a repeating timer fires once for every interval that advance() passed
// (advance(6) on a 1 s timer gives six ticks on the next pump); in real time, ticks missed
// while the main thread was busy are dropped, not made up.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    static std::shared_ptr<Timer> scheduledTimer(double interval, bool repeats,
                                                 std::function<void(Timer&)> block);
    void invalidate();
    bool isValid() const { return valid_.load(); }
    double interval() const { return interval_; }

    // Internal: used by the run loop.
    double nextFire() const { return nextFire_; }
    void fire();
    bool repeats() const { return repeats_; }

private:
    Timer() = default;
    double interval_ = 0;
    double nextFire_ = 0; // Clock seconds since 1970; guarded by the run loop
    bool repeats_ = false;
    std::atomic<bool> valid_{true};
    int firing_ = 0; // main thread only: nesting depth of fire(), so the block is not freed mid-call
    std::function<void(Timer&)> block_;
    friend class RunLoop;
    friend struct RunLoopAccess;
};

class Semaphore {
public:
    explicit Semaphore(long value = 0) : value_(value) {}
    void signal();
    void wait();
    // Waits at most that many wall-clock seconds; false on time-out.
    bool waitFor(double seconds);

private:
    std::mutex m_;
    std::condition_variable cv_;
    long value_;
};

} // namespace platform
