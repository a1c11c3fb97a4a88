/*
 * Drives HttpClient against a loopback httplib server whose routes each produce one outcome the
 * client must tell apart: success, status error, an unfollowed redirect, an oversized body, a
 * stall, a slow trickle and a dropped connection; a refused port and bad URLs cover failures
 * before any answer. The fixture points Home at a fresh temporary folder and swaps in short
 * timeouts and a 1024-byte body cap through the shared default options, which TearDown puts back.
 * Its get() sends one GET and pumps the main run loop, counting how often the completion ran and
 * on which thread. The server keeps a copy of the last /echo request under its mutex, so tests can
 * read the query, headers and body it received. The header tests change LANGUAGE and the device's
 * model and version, and check that new clients build User-Agent and Accept-Language from them.
 */
#include "platform/net/HttpClient.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "tests/TemporaryFolder.h"

namespace {

using platform::net::HttpClient;
using platform::net::HttpClientOptions;

// A loopback server with the answers the client has to tell apart.
class LocalServer {
public:
    // Every route is registered before binding; the constructor returns only once the server is
    // listening, so the fixture's requests never meet a closed port.
    LocalServer() {
        http_.Get("/json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"a\":1}", "application/json");
        });
        http_.Get("/text", [](const httplib::Request&, httplib::Response& res) {
            res.status = 201;
            res.set_content("plain words", "text/plain");
        });
        http_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_header("x-gateway-error", "NOT_THERE");
            res.set_content("nope", "text/plain");
        });
        // The test expects the client not to follow this redirect and to report the 302 itself as
        // a status error with an empty body.
        http_.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/json", 302); });
        // 4096 bytes is four times the 1024-byte cap set in SetUp.
        http_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(4096, 'x'), "text/plain");
        });
        // Holds the answer until released_ is set or 30 seconds pass, well beyond the fixture's
        // 1.5-second stall timeout, so the client gives up first.
        http_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
            res.set_content("late", "text/plain");
        });
        // A byte at a time, never long enough apart to count as a stall.
        http_.Get("/drip", [this](const httplib::Request&, httplib::Response& res) {
            // Each call waits up to 100 ms, then sends one byte, and ends at 600 bytes or on
            // release. Gaps of 100 ms stay under the 1.5-second stall timeout, so only the
            // 4-second request deadline can stop it, after roughly 40 bytes.
            res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
                std::unique_lock<std::mutex> lock(m_);
                if (offset >= 600 || cv_.wait_for(lock, std::chrono::milliseconds(100), [&] { return released_; })) {
                    sink.done();
                    return true;
                }
                // The lock is dropped before writing so the destructor can take it and set
                // released_ while a write is in progress.
                lock.unlock();
                return sink.write("x", 1);
            });
        });
        // Promises 100 bytes but the provider fails at once, so the connection closes with the
        // body unsent and the client sees the connection lost.
        http_.Get("/drop", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
        });
        // Runs on a server thread, so the copy is made under the mutex that last() also takes.
        auto echo = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(m_);
            last_ = req;
            res.set_content("ok", "text/plain");
        };
        http_.Get("/echo", echo);
        http_.Post("/echo", echo);
        port_ = http_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { http_.listen_after_bind(); });
        while (!http_.is_running()) std::this_thread::yield();
    }
    // Releasing the held handlers before stop() lets /stall and /drip finish at once; otherwise
    // their threads could hold the server up to 30 seconds and join would wait for them.
    ~LocalServer() {
        {
            std::lock_guard<std::mutex> lock(m_);
            released_ = true;
        }
        cv_.notify_all();
        http_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    httplib::Request last() {
        std::lock_guard<std::mutex> lock(m_);
        return last_;
    }

private:
    httplib::Server http_;
    std::thread thread_;
    int port_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
    httplib::Request last_;
};

// Binding to port 0 gets a free port from the system; closing the socket leaves it with nobody
// listening, so connecting there is refused.
int freePortWithNobodyListening() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// What one request handed to its completion, and how often.
struct Result {
    // Counted rather than flagged, so a completion that runs twice shows as 2.
    int calls = 0;
    bool onMain = false;
    std::shared_ptr<const platform::HttpResponse> response;
    std::optional<std::string> body;
    platform::ErrorRef error;
};

class HttpClientTest : public ::testing::Test {
protected:
    // mkdtemp fills in the template in place, so tmpl holds the created folder's path afterwards.
    void SetUp() override {
        std::string tmpl = testing_support::temporaryPattern("net-test");
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        platform::Home::setPath(dir_);
        saved_ = HttpClient::defaultOptions();
        HttpClientOptions quick;
        quick.connectTimeout = 5;
        // Long enough for a loaded machine under ThreadSanitizer to connect in.
        quick.stallTimeout = 1.5;
        quick.requestTimeout = 4;
        // Below /big's 4096 bytes, so that route exceeds the cap.
        quick.maxBodyBytes = 1024;
        HttpClient::setDefaultOptions(quick);
    }
    // Restores the defaults saved in SetUp, since they are shared by every client created later.
    void TearDown() override {
        HttpClient::setDefaultOptions(saved_);
        std::filesystem::remove_all(dir_);
    }

    // Each call makes its own client; the 20-second wait is longer than every timeout set in
    // SetUp.
    std::shared_ptr<Result> get(const std::string& url, platform::QueryItems params = {}) {
        auto result = std::make_shared<Result>();
        HttpClient::create()->GET(url, params, [result](auto response, auto body, auto error) {
            ++result->calls;
            result->onMain = platform::isMainThread();
            result->response = response;
            result->body = body;
            result->error = error;
        });
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return result->calls > 0; }, 20));
        // Running whatever is still queued after the first completion lets a second, duplicate
        // completion be counted before the result is checked.
        platform::RunLoop::main().drain();
        return result;
    }

    LocalServer server_;
    std::string dir_;
    HttpClientOptions saved_;
};

TEST_F(HttpClientTest, EveryOutcomeCompletesOnceOnTheMainQueue) {
    // A port that was just free and has nobody listening.
    int refusedPort = freePortWithNobodyListening();
    // One row per outcome; the codes are NSURLErrorDomain's own, for example -1001 for a timeout
    // and -1004 for a host that cannot be connected to.
    struct Case {
        std::string what, url;
        long status;          // 0: no response
        std::string domain;   // empty: success
        long code;
        std::string body;
    } cases[] = {
        {"json", server_.url("/json"), 200, "", 0, "{\"a\":1}"},
        {"any content type", server_.url("/text"), 201, "", 0, "plain words"},
        {"status error", server_.url("/missing"), 404, platform::net::kHttpErrorDomain, -1011, "nope"},
        {"redirect not followed", server_.url("/moved"), 302, platform::net::kHttpErrorDomain, -1011, ""},
        {"body over the cap", server_.url("/big"), 0, "NSURLErrorDomain", -1103, ""},
        {"stall", server_.url("/stall"), 0, "NSURLErrorDomain", -1001, ""},
        {"trickle past the deadline", server_.url("/drip"), 0, "NSURLErrorDomain", -1001, ""},
        {"dropped", server_.url("/drop"), 0, "NSURLErrorDomain", -1005, ""},
        {"refused", "http://127.0.0.1:" + std::to_string(refusedPort) + "/", 0, "NSURLErrorDomain", -1004, ""},
        {"bad url", "not a url", 0, "NSURLErrorDomain", -1000, ""},
        {"other scheme", "file:///etc/passwd", 0, "NSURLErrorDomain", -1000, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = get(c.url);
        EXPECT_EQ(r->calls, 1);
        EXPECT_TRUE(r->onMain);
        if (c.domain.empty()) {
            // The message after << is evaluated only when the check fails, that is when error is
            // set, so it never dereferences a null error.
            EXPECT_FALSE(r->error) << r->error->description();
            ASSERT_TRUE(r->response);
            EXPECT_EQ(r->response->statusCode, c.status);
            EXPECT_EQ(r->body, c.body);
            continue;
        }
        ASSERT_TRUE(r->error);
        EXPECT_EQ(r->error->domain(), c.domain);
        EXPECT_EQ(r->error->code(), c.code);
        // Failures with no answer from the server must not carry a response.
        if (c.status == 0) {
            EXPECT_FALSE(r->error->response());
            continue;
        }
        // Status errors carry the response and its body inside the error; value_or("?") keeps a
        // missing body distinct from the redirect's empty one.
        ASSERT_TRUE(r->error->response());
        EXPECT_EQ(r->error->response()->statusCode, c.status);
        EXPECT_EQ(r->error->body().value_or("?"), c.body);
    }
}

// A caller that needs only the answer's status (an analytics endpoint's) waits for it on its
// own thread; a body longer than the cap ends the transfer, and the answer still stands.
TEST_F(HttpClientTest, AnAnswerWhoseBodyIsNotWantedStandsPastTheCap) {
    // sendAndWait blocks the calling thread until the outcome is known, so no run loop is pumped
    // here.
    HttpClientOptions options = HttpClient::defaultOptions();
    // With the body not kept, the cap ends the transfer but the status that already arrived is
    // still reported.
    options.keepsBody = false;
    platform::net::HttpRequest request;
    request.url = server_.url("/big");
    auto outcome = HttpClient::sendAndWait(request, options);
    EXPECT_FALSE(outcome.error) << outcome.error->description();
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode, 200);
    request.url = server_.url("/missing");
    // A status error is still an error when the body is not kept, and it still carries the
    // response.
    outcome = HttpClient::sendAndWait(request, options);
    ASSERT_TRUE(outcome.error);
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode, 404);
    // Wanted, the same body fails the request as too large.
    options.keepsBody = true;
    request.url = server_.url("/big");
    outcome = HttpClient::sendAndWait(request, options);
    ASSERT_TRUE(outcome.error);
    // When the body is wanted, the same oversized answer fails as too large and carries no
    // response.
    EXPECT_EQ(outcome.error->code(), platform::net::kDataLengthExceedsMaximum);
    EXPECT_FALSE(outcome.response);
}

TEST_F(HttpClientTest, StatusErrorCarriesEveryHeaderField) {
    auto r = get(server_.url("/missing"));
    ASSERT_TRUE(r->error && r->error->response());
    // The server set the field in lower case; the lookup by another letter case must still find
    // it.
    EXPECT_EQ(r->error->response()->valueForHeader("X-Gateway-Error"), "NOT_THERE");
    EXPECT_EQ(r->error->response()->valueForHeader("content-type"), "text/plain");
    // The response's url is the one the request was sent to.
    EXPECT_EQ(r->error->response()->url, server_.url("/missing"));
}

TEST_F(HttpClientTest, QueryIsEncodedAndDefaultHeadersAreSent) {
    // The values contain a space, &, =, / and a non-ASCII letter, all of which must survive
    // encoding and come back unchanged on the server.
    auto r = get(server_.url("/echo"), {{"after Date", "2024-03-01"}, {"q", "a&b=c d/é"}});
    ASSERT_FALSE(r->error) << r->error->description();
    auto req = server_.last();
    EXPECT_EQ(req.get_param_value("after Date"), "2024-03-01");
    EXPECT_EQ(req.get_param_value("q"), "a&b=c d/é");
    // If the target had no '?', find returns npos, npos + 1 is 0, and the whole target is
    // searched.
    auto query = req.target.substr(req.target.find('?') + 1);
    // A raw space or a literal "a&b" in the query would mean the value was not percent-encoded and
    // would split into other parameters.
    EXPECT_EQ(query.find(' '), std::string::npos);
    EXPECT_EQ(query.find("a&b"), std::string::npos);
    EXPECT_EQ(req.get_header_value("User-Agent"), HttpClient::defaultUserAgent());
    EXPECT_EQ(req.get_header_value("Accept-Language"), HttpClient::defaultAcceptLanguage());

    // A header the request sets replaces the default one.
    auto client = HttpClient::create();
    auto request = client->requestWithMethod("GET", server_.url("/echo"), {});
    ASSERT_TRUE(request);
    // Set under a lower-case name; the count of one below shows it replaced the default instead of
    // being sent beside it.
    request->setValue("custom/1", "user-agent");
    bool done = false;
    client->send(*request, [&](auto, auto, auto) { done = true; });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return done; }, 20));
    EXPECT_EQ(server_.last().get_header_value("User-Agent"), "custom/1");
    EXPECT_EQ(server_.last().get_header_value_count("User-Agent"), 1u);

    // A body goes out with its method.
    request = client->requestWithMethod("POST", server_.url("/echo"), {});
    ASSERT_TRUE(request);
    request->body = "{\"k\":\"v\"}";
    request->setValue("application/json", "Content-Type");
    done = false;
    // done is set only on success, so a failed POST makes the wait below time out and fail.
    client->send(*request, [&](auto, auto, auto error) { done = !error; });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return done; }, 20));
    EXPECT_EQ(server_.last().method, "POST");
    EXPECT_EQ(server_.last().body, "{\"k\":\"v\"}");
}

TEST(HttpClientHeaders, DefaultHeadersFollowTheDevice) {
    ::setenv("LANGUAGE", "de_DE:en_US:fr:es:it:pt:nl", 1);
    EXPECT_EQ(HttpClient::defaultAcceptLanguage(), "de-DE;q=1, en-US;q=0.9, fr;q=0.8, es;q=0.7, it;q=0.6, pt;q=0.5");
    ::unsetenv("LANGUAGE");
    platform::Device::setModel("iPhone");
    platform::Device::setSystemVersion("17.2");
    EXPECT_EQ(HttpClient::defaultUserAgent(), "net_tests/1.0 (iPhone; iOS 17.2; Scale/3.00)");
    // Puts the system version back to the value that the next test also restores, since Device's
    // settings outlive the test.
    platform::Device::setSystemVersion("17.0");
}

TEST(HttpClientHeaders, EveryNewClientCarriesTheDeviceAsItIsThen) {
    // Turning the fields into a map and comparing sizes checks that no header name is sent twice.
    auto headers = [] {
        auto fields = HttpClient::create()->defaultHeaders();
        std::map<std::string, std::string> byName(fields.begin(), fields.end());
        EXPECT_EQ(byName.size(), fields.size());
        return byName;
    };
    ::setenv("LANGUAGE", "de_DE:en_US", 1);
    platform::Device::setModel("iPhone");
    platform::Device::setSystemVersion("17.2");
    auto before = headers();
    EXPECT_EQ(before["Accept-Language"], "de-DE;q=1, en-US;q=0.9");
    EXPECT_EQ(before["User-Agent"], "net_tests/1.0 (iPhone; iOS 17.2; Scale/3.00)");
    // Two clients made under the same settings get the same headers.
    EXPECT_EQ(headers(), before);

    // Each thing the headers are made of, changed on its own, shows in the next client.
    ::setenv("LANGUAGE", "fr_CA", 1);
    EXPECT_EQ(headers()["Accept-Language"], "fr-CA;q=1");
    platform::Device::setModel("iPad");
    EXPECT_EQ(headers()["User-Agent"], "net_tests/1.0 (iPad; iOS 17.2; Scale/3.00)");
    platform::Device::setSystemVersion("18.1");
    EXPECT_EQ(headers()["User-Agent"], "net_tests/1.0 (iPad; iOS 18.1; Scale/3.00)");
    EXPECT_EQ(headers()["Accept-Language"], "fr-CA;q=1");

    // And changing them back shows too.
    ::setenv("LANGUAGE", "de_DE:en_US", 1);
    platform::Device::setModel("iPhone");
    platform::Device::setSystemVersion("17.2");
    EXPECT_EQ(headers(), before);

    ::unsetenv("LANGUAGE");
    platform::Device::setSystemVersion("17.0");
    // With LANGUAGE unset and the version restored, a new client's headers match the static
    // defaults computed now.
    EXPECT_EQ(headers()["Accept-Language"], HttpClient::defaultAcceptLanguage());
    EXPECT_EQ(headers()["User-Agent"], HttpClient::defaultUserAgent());
}

} // namespace
