/*
 * Runs two local services that tests point clients at. DynaliteServer finds the dynalite package
 * and spawns node with an inline script over two pipes. It reads the port that script prints and
 * later ends the child by closing its input; the object owns the child process and the write end
 * of its input pipe. CognitoStandIn embeds an HTTP server on a thread of its own, whose single
 * POST route picks the operation from the X-Amz-Target header. Its counters and settings are
 * shared between that thread and the test under one mutex.
 */
#pragma once
// Local stand-ins for the cloud services, on loopback, for the demo and the tests:
// - DynaliteServer: a local DynamoDB-compatible server, dynalite (npm), installed into the
//   build tree by scripts/setup (build/tools/node_modules/dynalite) or named by
//   DERAZIDIRO_DYNALITE. start() runs it under node on 127.0.0.1 with a free port the server
//   picks itself; it lives until the object goes (its standard input closes, and it exits).
// - CognitoStandIn: answers GetId and GetCredentialsForIdentity (JSON protocol 1.1), counts
//   the calls, and can be told to fail or to hand out credentials that expire at a chosen time.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace fitbitsim {

class DynaliteServer {
public:
    // The dynalite package folder, or none when it is not installed.
    static std::optional<std::string> packageDir() {
        namespace fs = std::filesystem;
        // A set variable wins outright: if it names a folder without package.json, no search
        // follows and the package counts as missing.
        if (const char* env = std::getenv("DERAZIDIRO_DYNALITE"); env && *env) {
            if (fs::exists(fs::path(env) / "package.json")) return std::string(env);
            return std::nullopt;
        }
        std::error_code ec;
        // Searches upward from the executable's folder, checking each ancestor's
        // tools/node_modules/dynalite; if the link cannot be read, ec stops the loop before any
        // check.
        auto dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
        // The filesystem root itself is never checked.
        for (; !ec && !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
            auto candidate = dir / "tools" / "node_modules" / "dynalite";
            if (fs::exists(candidate / "package.json")) return candidate.string();
        }
        return std::nullopt;
    }

    // CI installs dynalite through scripts/setup: a missing server fails there instead of
    // skipping.
    static bool required() {
        const char* ci = std::getenv("CI");
        // CI counts as set unless it is empty, "false" or "0"; for example CI=true or CI=1 make
        // the server required.
        return ci && *ci && std::string(ci) != "false" && std::string(ci) != "0";
    }

    DynaliteServer() = default;
    DynaliteServer(const DynaliteServer&) = delete;
    DynaliteServer& operator=(const DynaliteServer&) = delete;
    ~DynaliteServer() { stop(); }

    // False (with why()) when node or dynalite cannot be started.
    bool start() {
        auto dir = packageDir();
        if (!dir) return fail("dynalite is not installed (run scripts/setup)");
        // `in` carries writes to node's standard input and `out` carries node's standard output
        // back; O_CLOEXEC keeps these ends out of the child except where the dup2 actions below
        // put them on 0 and 1.
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return fail("pipe failed");
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return fail("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The script starts dynalite with zero table delays, prints one "port N" line once it
        // listens, and exits when its standard input ends or closes, which is how stop() ends it.
        static const char* script =
            "const dynalite = require(process.argv[1]);"
            "const server = dynalite({createTableMs: 0, deleteTableMs: 0, updateTableMs: 0});"
            "server.listen(0, '127.0.0.1', () => process.stdout.write('port ' + server.address().port + '\\n'));"
            "process.stdin.on('end', () => process.exit(0));"
            "process.stdin.on('close', () => process.exit(0));"
            "process.stdin.resume();";
        std::string node = "node";
        // With -e, node puts the first extra argument in process.argv[1], so the script requires
        // the package folder.
        char* argv[] = {node.data(), const_cast<char*>("-e"), const_cast<char*>(script), dir->data(), nullptr};
        const int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes the child's ends, so node's exit gives end-of-file on out[0] and
        // closing in[1] alone ends node's input.
        close(in[0]);
        close(out[1]);
        if (rc != 0) {
            close(in[1]);
            close(out[0]);
            pid_ = -1;
            return fail("node could not be started");
        }
        stdin_ = in[1];
        // Generous: a loaded machine starts node slowly.
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Reads until a newline arrives, the pipe closes or 60 s pass; poll waits 200 ms at a time
        // so the deadline is checked even while node stays silent.
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buffer[256];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        close(out[0]);
        // Anything but a line starting with "port ", including empty output from an early exit,
        // stops the child and keeps what was read for why().
        if (line.rfind("port ", 0) != 0) {
            stop();
            return fail("dynalite did not start: " + line);
        }
        // Parses the digits after the five-character prefix, e.g. "port 8123\n" gives 8123; atoi
        // stops at the newline.
        port_ = std::atoi(line.c_str() + 5);
        return port_ > 0 || fail("dynalite named no port");
    }

    void stop() {
        // Closing node's input first lets the script exit by itself; the loop then gives it about
        // 2 s (200 checks 10 ms apart) before SIGKILL.
        if (stdin_ >= 0) close(stdin_);
        stdin_ = -1;
        if (pid_ <= 0) return;
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            usleep(10 * 1000);
        }
        kill(pid_, SIGKILL);
        // The blocking wait reaps the killed child so it does not linger as a zombie.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
    const std::string& why() const { return why_; }

private:
    bool fail(std::string why) {
        why_ = std::move(why);
        return false;
    }
    // -1 when no child is owned; stdin_ is the write end of node's input, -1 once closed.
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
    std::string why_;
};



class CognitoStandIn {
public:
    // `now` gives the current time in seconds since 1970 (credentials expire from it).
    explicit CognitoStandIn(std::function<double()> now = systemNow) : now_(std::move(now)) {
        // Each request holds mutex_ for its whole handling, so counters and settings the test
        // reads or changes never shift in the middle of an answer.
        server_.Post("/", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            const auto target = request.get_header_value("X-Amz-Target");
            // A non-zero failStatus_ fails every operation, unknown ones included, with the same
            // NotAuthorizedException body and no count.
            if (failStatus_) {
                response.status = failStatus_;
                response.set_content(R"({"__type":"NotAuthorizedException","message":"Unauthenticated access is not supported for this identity pool."})",
                                     "application/x-amz-json-1.1");
                return;
            }
            auto body = nlohmann::json::parse(request.body, nullptr, false);
            if (target == "AWSCognitoIdentityService.GetId") {
                // GetId records the pool it was asked for and always answers the same identity.
                ++getIdCalls_;
                lastPoolId_ = body.value("IdentityPoolId", "");
                response.set_content(nlohmann::json{{"IdentityId", "us-east-1:identity-1"}}.dump(),
                                     "application/x-amz-json-1.1");
            } else if (target == "AWSCognitoIdentityService.GetCredentialsForIdentity") {
                // Each credentials call numbers its keys by the running count, e.g. the third
                // gives AKIDTEST3 and session-token-3, so a test can tell which set a client used;
                // Expiration is now_() plus lifetime_.
                ++credentialCalls_;
                const auto n = std::to_string(credentialCalls_);
                nlohmann::json credentials = {{"AccessKeyId", "AKIDTEST" + n},
                                              {"SecretKey", "secret" + n},
                                              {"SessionToken", "session-token-" + n},
                                              {"Expiration", now_() + lifetime_}};
                response.set_content(nlohmann::json{{"IdentityId", body.value("IdentityId", "")},
                                                    {"Credentials", credentials}}
                                         .dump(),
                                     "application/x-amz-json-1.1");
            } else {
                response.status = 400;
                response.set_content(R"({"__type":"UnknownOperationException"})", "application/x-amz-json-1.1");
            }
        });
        // Binding before the listener thread starts makes port_ known when the constructor
        // returns; the wait below lets requests be accepted at once, giving up after 10 s.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    // stop() makes listen_after_bind return, which lets the thread be joined.
    ~CognitoStandIn() {
        server_.stop();
        thread_.join();
    }

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int getIdCalls() {
        std::lock_guard lock(mutex_);
        return getIdCalls_;
    }
    int credentialCalls() {
        std::lock_guard lock(mutex_);
        return credentialCalls_;
    }
    std::string lastPoolId() {
        std::lock_guard lock(mutex_);
        return lastPoolId_;
    }
    void setFailStatus(int status) {
        std::lock_guard lock(mutex_);
        failStatus_ = status;
    }
    // Later credentials expire that many seconds after now_(); a negative value gives credentials
    // that are already expired.
    void setLifetime(double seconds) {
        std::lock_guard lock(mutex_);
        lifetime_ = seconds;
    }

private:
    static double systemNow() {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    std::function<double()> now_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    int getIdCalls_ = 0, credentialCalls_ = 0, failStatus_ = 0;
    double lifetime_ = 3600;
    std::string lastPoolId_;
};

} // namespace fitbitsim
