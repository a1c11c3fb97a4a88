// The program's end while a request is still starting: the exit must not tear the TLS
// library down under the worker (the crash of `derazidiro fetch` at exit).
#include "platform/foundation/ProcessEnd.h"
#include "platform/foundation/Environment.h"
#include "platform/net/HttpClient.h"
#include "tests/ChildProcess.h"
#include "tests/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kExitCleanUpRan = 3;

// A listening socket on a free loopback port that never answers what connects.
int silentListener(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
        return -1;
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// In a process of its own: an HTTPS request is held in its TLS start-up (the server took the
// connection and never says hello) when the program ends with its status. A handler
// registered before the libraries register theirs runs after all of them; it ends the
// process with its own status if the exit-time clean-up runs at all.
void endWhileARequestStarts() {
    std::atexit([] { std::_Exit(kExitCleanUpRan); });
    platform::net::HttpClient::initializeLibrary();
    int port = 0;
    const int listener = silentListener(port);
    if (listener < 0) std::_Exit(10);
    auto client = platform::net::HttpClient::create();
    client->GET("https://127.0.0.1:" + std::to_string(port) + "/", {}, {});
    const int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) std::_Exit(11);
    platform::endProcess(0);
}

TEST(ProcessEnd, ARequestStillStartingDoesNotMeetTheLibrariesCleanUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWhileARequestStarts(), ::testing::ExitedWithCode(0), "");
}

// In a process of its own: a write is held before its rename until the end has begun and, still
// under way (so the end waits for it), begins another write. That one would be cut by the exit:
// it never begins, and the end goes once its time for the writes under way is over.
void beginAWriteOnceTheEndHasBegun(const std::string& folder) {
    std::thread([folder] {
        platform::FileWriteUnderWay first(folder + "/first.json");
        first.beforeRename();
        platform::writeFileAtomically(folder + "/late.json", "{}");
    }).detach();
    platform::endProcess(0);
}

// The folder of the child that begins a write once the end has begun.
constexpr const char* kFolderVariable = "DERAZIDIRO_PROCESS_END_TEST_FOLDER";

TEST(ProcessEnd, AWriteThatWouldBeginOnceTheEndHasBegunNeverBegins) {
    std::string folder = testing_support::temporaryPattern("process-end");
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    EXPECT_EQ(testing_support::runTestInChild("ProcessEndChild.BeginsAWriteOnceTheEndHasBegun",
                                              {"DERAZIDIRO_TEST_HOLD_WRITE=first.json",
                                               std::string(kFolderVariable) + "=" + folder}),
              0);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{}) << "the late write began";
    std::filesystem::remove_all(folder);
}

TEST(ProcessEndChild, BeginsAWriteOnceTheEndHasBegun) {
    const char* folder = std::getenv(kFolderVariable);
    if (!folder) GTEST_SKIP() << "runs only as the child of AWriteThatWouldBeginOnceTheEndHasBegunNeverBegins";
    beginAWriteOnceTheEndHasBegun(folder);
}

} // namespace
