// Failures whose cause lies on this machine: a machine without a route to the address answers
// "not connected" (-1009); one out of descriptors says so rather than blame the server.
#include "platform/foundation/Dispatch.h"
#include "platform/net/HttpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include "tests/ChildProcess.h"
#include "tests/ClosedPort.h"

namespace {

// Whether connecting to the address fails at once for want of a route.
bool unreachable(const char* address) {
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return true; // no IPv6 at all: curl gets no route either
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(80);
    ::inet_pton(AF_INET6, address, &sa.sin6_addr);
    const bool noRoute = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno == ENETUNREACH;
    ::close(fd);
    return noRoute;
}

TEST(HttpClientOffline, NoRouteIsNotConnected) {
    const char* address = "2001:db8::1"; // documentation range: never routed
    if (!unreachable(address)) GTEST_SKIP() << "this machine has a route for " << address;
    platform::RunLoop::main();
    platform::ErrorRef error;
    bool done = false;
    platform::net::HttpClient::create()->GET("http://[2001:db8::1]/", {},
                                             [&](auto, auto, platform::ErrorRef e) {
                                                 error = e;
                                                 done = true;
                                             });
    platform::RunLoop::main().runUntil([&] { return done; }, 60);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), platform::urlerror::kDomain);
    EXPECT_EQ(error->code(), platform::urlerror::kNotConnectedToInternet);
}

// The error of a GET of the address, once its completion ran on the main queue.
platform::ErrorRef errorOfGet(const std::string& url) {
    platform::ErrorRef error;
    bool done = false;
    platform::net::HttpClient::create()->GET(url, {}, [&](auto, auto, platform::ErrorRef e) {
        error = e;
        done = true;
    });
    platform::RunLoop::main().runUntil([&] { return done; }, 60);
    return error;
}

// In a process of its own, whose descriptors run out while it connects: the request fails as one
// that could not connect, with the system's reason. Exits 0 when it does, else says why.
void connectOutOfDescriptors() {
    const auto fail = [](const std::string& why) {
        std::fprintf(stderr, "%s\n", why.c_str());
        std::_Exit(1);
    };
    platform::RunLoop::main();
    // Nothing listens there: the same request with descriptors to spare meets every kind and
    // thread it needs once, so none of them needs a descriptor later.
    const std::string url = "http://127.0.0.1:" + std::to_string(testing_support::closedLoopbackPort()) + "/";
    const auto refused = errorOfGet(url);
    if (!refused || refused->code() != platform::urlerror::kCannotConnectToHost) fail("the first request was not refused");
    const auto old = testing_support::runOutOfDescriptors();
    if (!old) fail("the limit could not be lowered");
    const auto error = errorOfGet(url);
    ::setrlimit(RLIMIT_NOFILE, &*old);
    if (!error) fail("the request did not fail");
    if (error->domain() != platform::urlerror::kDomain || error->code() != platform::urlerror::kCannotConnectToHost)
        fail("the request failed with " + error->domain() + " " + std::to_string(error->code()));
    const std::string expected = std::string("No connection could be opened: ") + std::strerror(EMFILE) + ".";
    if (error->localizedDescription() != expected) fail("the request failed as \"" + error->localizedDescription() + "\"");
    std::_Exit(0);
}

TEST(HttpClientOffline, OutOfDescriptorsSaysSoNotThatTheServerCannotBeReached) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(connectOutOfDescriptors(), ::testing::ExitedWithCode(0), "");
}

} // namespace
