#pragma once
// Starting a program from a test process, which has many threads (servers, queues, the log):
// whatever the child needs - its arguments, its environment, the paths and files it is given -
// is made before fork. Between fork and exec the child only moves descriptors, changes folder
// and execs: another thread may hold the allocator's or a library's lock at the fork, and the
// child would wait for it for ever.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace testing_support {

// A program's arguments and environment, ready for execve: the environment is this process's
// with the given "NAME=value" entries put in one after another, as putenv would, each replacing
// a variable of that name (a later entry wins over an earlier one).
class ExecImage {
public:
    ExecImage(std::string program, const std::vector<std::string>& args, const std::vector<std::string>& environment)
        : program_(std::move(program)) {
        args_.push_back(program_);
        args_.insert(args_.end(), args.begin(), args.end());
        const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
        for (char** e = environ; e && *e; ++e) env_.emplace_back(*e);
        for (const auto& given : environment) {
            bool replaced = false;
            for (auto& entry : env_)
                if (nameOf(entry) == nameOf(given)) {
                    entry = given;
                    replaced = true;
                }
            if (!replaced) env_.push_back(given);
        }
        for (auto& a : args_) argv_.push_back(a.data());
        argv_.push_back(nullptr);
        for (auto& e : env_) envp_.push_back(e.data());
        envp_.push_back(nullptr);
    }
    ExecImage(const ExecImage&) = delete;
    ExecImage& operator=(const ExecImage&) = delete;

    // In the child, after fork: only execve, which is safe there. Returns only when it failed.
    void exec() const { ::execve(program_.c_str(), argv_.data(), envp_.data()); }

private:
    std::string program_;
    std::vector<std::string> args_, env_;
    std::vector<char*> argv_, envp_;
};

// Runs one test of this test binary ("Suite.Name") in a process of its own, with the environment
// entries put in; what it prints on standard output is dropped, its standard error stays the
// test's. Its exit status; -1 when it did not exit.
inline int runTestInChild(const std::string& test, const std::vector<std::string>& environment) {
    const ExecImage image("/proc/self/exe", {"--gtest_filter=" + test}, environment);
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid < 0) {
        if (quiet >= 0) ::close(quiet);
        return -1;
    }
    if (pid == 0) {
        if (quiet >= 0) ::dup2(quiet, STDOUT_FILENO);
        image.exec();
        ::_exit(127);
    }
    if (quiet >= 0) ::close(quiet);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A program that runs beside the test (another program holding a lock, say) until end() or
// until this goes: then it is killed and reaped. It also ends with the thread that started it,
// should the test die first, and prints nowhere, so nothing waits on its output.
class BackgroundProgram {
public:
    BackgroundProgram(std::string program, const std::vector<std::string>& args) : image_(std::move(program), args, {}) {
        const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (quiet >= 0) {
                ::dup2(quiet, STDOUT_FILENO);
                ::dup2(quiet, STDERR_FILENO);
            }
            image_.exec();
            ::_exit(127);
        }
        if (quiet >= 0) ::close(quiet);
    }
    ~BackgroundProgram() { end(); }
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    bool started() const { return pid_ > 0; }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    ExecImage image_;
    pid_t pid_ = -1;
};

// In a child process only (never the test process, whose other threads would meet it): lowers
// the descriptor limit to the lowest free descriptor, so the next open finds none. The limit
// before, to put back; none when it could not be lowered.
inline std::optional<rlimit> runOutOfDescriptors() {
    rlimit before{};
    if (::getrlimit(RLIMIT_NOFILE, &before) != 0) return std::nullopt;
    const int lowest = ::dup(STDERR_FILENO);
    if (lowest < 0) return std::nullopt;
    ::close(lowest);
    rlimit low = before;
    low.rlim_cur = static_cast<rlim_t>(lowest);
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return std::nullopt;
    return before;
}

} // namespace testing_support
