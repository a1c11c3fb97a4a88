#pragma once
// The program under test in a process of its own, as a person or a timer starts it: typed to on
// its standard input, what it prints collected as it comes, its standard error in a file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>
#include "tests/ChildProcess.h"

namespace testing_support {

// The program in a process of its own, typed to line by line on its standard input; what it
// prints is collected as it comes. Everything the child needs is made before the fork: between
// fork and exec it only moves descriptors, changes folder and calls exec.
class Program {
public:
    Program(const std::vector<std::string>& args, const std::vector<std::string>& environment,
            const std::string& errorFile)
        : image_(DERAZIDIRO_PROGRAM, args, environment) {
        // A folder the program makes by mistake lands in the test's home, not the build tree.
        const std::string folder = errorFile.substr(0, errorFile.find_last_of('/'));
        const int error = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Its input is a socket: a line typed after it ended fails the test (MSG_NOSIGNAL)
        // without a signal, and this process's signal handling stays as it is.
        int in[2], out[2];
        if (error < 0) return;
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            ::close(error);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(error, STDERR_FILENO);
            if (::chdir(folder.c_str()) != 0) ::_exit(126);
            image_.exec();
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(error);
        input_ = in[1];
        output_ = out[0];
    }
    ~Program() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        end(60);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Types a line; what the program answers to it is looked for from here on.
    void type(const std::string& line) {
        readWhatCame(0);
        from_ = printed_.size();
        send(line + "\n");
    }

    // Puts text on its input as it is (a script of several lines).
    void send(const std::string& text) {
        for (std::size_t written = 0; written < text.size() && input_ >= 0;) {
            const ssize_t n = ::send(input_, text.data() + written, text.size() - written, MSG_NOSIGNAL);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
    }

    // Until what the program printed since the last line typed shows the text (it stays
    // printed), at most `bound` seconds.
    bool waitFor(const std::string& text, double bound) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(bound);
        while (printed_.find(text, from_) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readWhatCame(static_cast<int>(left.count()))) return false;
        }
        return true;
    }

    // Ends its input and waits for it to end (killed after `bound` seconds); its exit status,
    // -1 when it had to be killed or did not start.
    int end(double bound) {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        if (pid_ <= 0) return -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(bound);
        while (output_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ::kill(pid_, SIGKILL);
                break;
            }
            readWhatCame(static_cast<int>(left.count()));
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        if (output_ >= 0) ::close(output_);
        output_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& printed() const { return printed_; }
    std::string printedSinceTyped() const { return printed_.substr(from_); }

private:
    // Reads what the program printed, waiting at most that long for it; false once it ended.
    bool readWhatCame(int milliseconds) {
        if (output_ < 0) return false;
        pollfd p{output_, POLLIN, 0};
        if (::poll(&p, 1, milliseconds) <= 0) return true;
        char buffer[4096];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n <= 0) {
            ::close(output_);
            output_ = -1;
            return false;
        }
        printed_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    const testing_support::ExecImage image_;
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    std::string printed_;
    std::size_t from_ = 0;
};

} // namespace testing_support
