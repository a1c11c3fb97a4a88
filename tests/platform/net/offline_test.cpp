// A machine without a route to the address answers "not connected" (-1009).
#include "platform/foundation/Dispatch.h"
#include "platform/net/HttpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

} // namespace
