// Signed requests as a strict SigV4 verifier sees them: every signed header is sent, and only
// the right secret is accepted.
#include "SigV4Verifier.h"
#include "platform/foundation/Dispatch.h"
#include "platform/net/HttpClient.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using platform::net::HttpClient;

// The secret that the published example was signed with and that the verifying server checks every
// request against; sendSigned hands this or another string to the client's signer.
constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

// Checks the verifier on its own before it is used to judge the client: one known-good request
// passes, and changing only the secret, only the path, or dropping one signed header each fails
// with its own reason. An empty string from verify means the request was accepted.
TEST(SigV4Verifier, AcceptsAwsPublishedExampleAndRefusesAnyChange) {
    // The "get-vanilla" case of AWS's own signature test suite.
    sigv4test::Received vanilla{"GET", "/",
                                {{"Host", "example.amazonaws.com"},
                                 {"X-Amz-Date", "20150830T123600Z"},
                                 {"Authorization", "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/"
                                                   "aws4_request, SignedHeaders=host;x-amz-date, Signature="
                                                   "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"}},
                                ""};
    EXPECT_EQ(sigv4test::verify(vanilla, kSecret), "");
    EXPECT_EQ(sigv4test::verify(vanilla, "another secret"), "signature does not match");
    // Each variant starts as a copy of the accepted request and changes one thing, so the reason
    // returned can come only from that change.
    auto moved = vanilla;
    moved.target = "/other";
    EXPECT_EQ(sigv4test::verify(moved, kSecret), "signature does not match");
    auto unsent = vanilla;
    // The first header in the list is Host, so this drops a header that SignedHeaders still names;
    // the reason names it in lower case, as SignedHeaders spells it.
    unsent.headers.erase(unsent.headers.begin());
    EXPECT_EQ(sigv4test::verify(unsent, kSecret), "signed header \"host\" was not sent");
}

// A cloud endpoint that answers 200 to requests signed with kSecret and 403 with the reason
// to any other.
class VerifyingServer {
public:
    VerifyingServer() {
        http_.Post("/", [](const httplib::Request& req, httplib::Response& res) {
            // The request is rebuilt from what httplib parsed; target keeps the path as sent,
            // which the signature covers.
            sigv4test::Received received{req.method, req.target, {}, req.body};
            // httplib adds the connection's addresses and ports to req.headers as if they were
            // fields; the client never sent them, and passing them on would make the verifier see
            // headers that were not signed.
            for (const auto& [name, value] : req.headers)
                if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT")
                    received.headers.emplace_back(name, value);
            const std::string why = sigv4test::verify(received, kSecret);
            // Accepted requests get a 200 with an empty JSON object.
            if (why.empty()) res.set_content("{}", "application/x-amz-json-1.0");
            else {
                // The refusal's reason is the body, so the test can compare it word for word.
                res.status = 403;
                res.set_content(why, "text/plain");
            }
        });
        // Binding to port 0 before the listening thread starts makes the port known as soon as the
        // constructor returns, so url() is valid at once.
        port_ = http_.bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks, so it runs on its own thread; the wait below keeps a first
        // request from arriving before the server accepts.
        thread_ = std::thread([this] { http_.listen_after_bind(); });
        while (!http_.is_running()) std::this_thread::yield();
    }
    // stop() must come first: it makes listen_after_bind return, without which join would wait
    // forever.
    ~VerifyingServer() {
        http_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    httplib::Server http_;
    std::thread thread_;
    int port_ = 0;
};

// What the completion handed back; done tells the run-loop wait when to stop, and status stays 0
// when there was no response.
struct Answer {
    bool done = false;
    long status = 0;
    std::string body;
    platform::ErrorRef error;
};

// Sends a POST shaped like a table write, signed for the given region, service and key. If the
// request cannot be built it returns an empty Answer, whose status 0 fails the caller's checks.
Answer sendSigned(const std::string& url, const std::string& secret, std::size_t bodyBytes) {
    auto client = HttpClient::create();
    auto request = client->requestWithMethod("POST", url, {});
    EXPECT_TRUE(request);
    if (!request) return {};
    request->setValue("application/x-amz-json-1.0", "Content-Type");
    request->setValue("DynamoDB_20120810.PutItem", "X-Amz-Target");
    // The JSON wrapper adds characters to bodyBytes, so with 4096 the body is longer than 4096
    // bytes and with 10 it stays small.
    request->body = R"({"TableName":"devices","Item":{"deviceId":{"S":")" + std::string(bodyBytes, 'd') + R"("}}})";
    request->awsSigV4 = platform::net::AwsSigV4Signing{"us-east-1", "dynamodb", "AKIDEXAMPLE", secret};
    // Shared so the handler still has somewhere to write if the wait below gives up first.
    auto answer = std::make_shared<Answer>();
    client->send(*request, [answer](auto response, auto body, auto error) {
        answer->done = true;
        answer->status = response ? response->statusCode : 0;
        answer->body = body.value_or("");
        answer->error = error;
    });
    // The completion is delivered through the main run loop, so the loop is pumped here for at
    // most 30 seconds until it has run.
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return answer->done; }, 30));
    return *answer;
}

TEST(HttpClientSigV4, SignedRequestsPassAStrictVerifierOnlyWithTheRightSecret) {
    VerifyingServer server;
    // Small bodies and one past the size at which a client may ask to continue.
    for (std::size_t bytes : {std::size_t{10}, std::size_t{4096}}) {
        // Tags every failure below with the body size it happened at.
        SCOPED_TRACE(bytes);
        const Answer right = sendSigned(server.url(), kSecret, bytes);
        EXPECT_EQ(right.status, 200) << right.body;
        EXPECT_FALSE(right.error);

        // A wrong secret must reach the server, fail its check, and come back as a 403 whose body
        // is the verifier's reason and which the client also reports as an error.
        const Answer wrong = sendSigned(server.url(), "not the secret", bytes);
        EXPECT_EQ(wrong.status, 403);
        EXPECT_EQ(wrong.body, "signature does not match");
        EXPECT_TRUE(wrong.error);
    }
}

} // namespace
