#pragma once
// A real SMTP server for tests (Debian's python3-aiosmtpd, started on 127.0.0.1 with a port
// the system picks) and a real MIME parser (Python's email package) to read what arrived.
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>
#include "tests/ChildProcess.h"
#include "tests/TemporaryFolder.h"

#ifndef MAIL_TEST_TOOLS
#error "MAIL_TEST_TOOLS must name the folder of smtp_sink.py and read_mail.py"
#endif

// Debian's interpreter, where python3-aiosmtpd installs (not whatever python3 is first on PATH).
inline constexpr const char* kPython = "/usr/bin/python3";

class MailTestServer {
public:
    explicit MailTestServer(bool refuse = false) {
        std::string tmpl = testing_support::temporaryPattern("smtp-sink");
        folder_ = mkdtemp(tmpl.data());
        std::vector<std::string> args{std::string(MAIL_TEST_TOOLS) + "/smtp_sink.py", folder_};
        if (refuse) args.push_back("--refuse");
        const testing_support::ExecImage image(kPython, args, {});
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            image.exec();
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        // The first line is the port; a server that fails to start closes its output.
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
            char buf[64];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        close(out[0]);
        port_ = std::atoi(line.c_str());
    }
    ~MailTestServer() { stop(); std::filesystem::remove_all(folder_); }

    void stop() {
        if (pid_ <= 0) return;
        close(stdin_);
        int status = 0;
        // It ends when its input closes; a stuck one is ended.
        for (int i = 0; i < 300 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

    int port() const { return port_; }
    std::string url() const { return "smtp://127.0.0.1:" + std::to_string(port_); }

    // Messages accepted so far.
    int count() const {
        int n = 0;
        while (std::filesystem::exists(folder_ + "/" + std::to_string(n + 1) + ".json")) ++n;
        return n;
    }
    // The envelope of message n (1-based): {"from": ..., "to": [...]}.
    nlohmann::json envelope(int n) const {
        std::ifstream f(folder_ + "/" + std::to_string(n) + ".json");
        return nlohmann::json::parse(f);
    }
    std::string raw(int n) const {
        std::ifstream f(folder_ + "/" + std::to_string(n) + ".eml", std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Message n as a mail reader sees it (see read_mail.py).
    nlohmann::json message(int n) const { return readMailFile(folder_ + "/" + std::to_string(n) + ".eml"); }

    static nlohmann::json readMailFile(const std::string& path) {
        const std::string cmd = std::string(kPython) + " '" + std::string(MAIL_TEST_TOOLS) + "/read_mail.py' '" + path + "'";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return nullptr;
        std::string text;
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
        pclose(p);
        return nlohmann::json::parse(text, nullptr, false);
    }

    static std::string decodeBase64(const std::string& in) {
        static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        unsigned value = 0;
        int bits = -8;
        for (char c : in) {
            const auto at = chars.find(c);
            if (at == std::string::npos) continue;
            value = (value << 6) | static_cast<unsigned>(at);
            bits += 6;
            if (bits >= 0) {
                out += static_cast<char>((value >> bits) & 0xFF);
                bits -= 8;
            }
        }
        return out;
    }

private:
    std::string folder_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};
