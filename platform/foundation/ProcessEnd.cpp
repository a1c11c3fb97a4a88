#include "platform/foundation/ProcessEnd.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

namespace platform {

namespace {

constexpr double kTestHoldBound = 60; // seconds the end waits for a held write to stop

struct Writes {
    std::mutex mutex;
    std::condition_variable changed;
    int underWay = 0;
    bool ending = false;
    bool held = false; // a write stopped at the test's hold
};

Writes& writes() {
    // Never destroyed: a worker may still write while the process ends.
    static auto* w = new Writes;
    return *w;
}

// The file whose write tests stop before its rename; empty: none.
const std::string& heldFileName() {
    static const std::string name = [] {
        const char* v = std::getenv("DERAZIDIRO_TEST_HOLD_WRITE");
        return std::string(v ? v : "");
    }();
    return name;
}

std::string lastPart(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

FileWriteUnderWay::FileWriteUnderWay(const std::string& path) : path_(path) {
    auto& w = writes();
    std::unique_lock lock(w.mutex);
    // Begun now, it would be cut by the end already under way.
    w.changed.wait(lock, [&w] { return !w.ending; });
    ++w.underWay;
}

FileWriteUnderWay::~FileWriteUnderWay() {
    auto& w = writes();
    std::lock_guard lock(w.mutex);
    --w.underWay;
    w.changed.notify_all();
}

void FileWriteUnderWay::beforeRename() {
    if (heldFileName().empty() || lastPart(path_) != heldFileName()) return;
    auto& w = writes();
    std::unique_lock lock(w.mutex);
    w.held = true;
    w.changed.notify_all();
    // The test releases the write by ending the program, whenever it is done with the file.
    w.changed.wait(lock, [&w] { return w.ending; });
}

void endProcess(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    auto& w = writes();
    {
        std::unique_lock lock(w.mutex);
        if (!heldFileName().empty())
            w.changed.wait_for(lock, std::chrono::duration<double>(kTestHoldBound), [&w] { return w.held; });
        w.ending = true;
        w.changed.notify_all();
        w.changed.wait_for(lock, std::chrono::duration<double>(kEndWaitForWrites), [&w] { return w.underWay == 0; });
    }
    std::_Exit(status);
}

} // namespace platform
