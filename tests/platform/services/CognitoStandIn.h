#pragma once
// A small Cognito identity stand-in on loopback: answers GetId and GetCredentialsForIdentity
// (JSON protocol 1.1), counts the calls, and can be told to fail or to hand out credentials
// that expire at a chosen time.
#include "platform/foundation/Clock.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace testing_support {

class CognitoStandIn {
public:
    CognitoStandIn() {
        server_.Post("/", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            const auto target = request.get_header_value("X-Amz-Target");
            if (failStatus_) {
                response.status = failStatus_;
                response.set_content(R"({"__type":"NotAuthorizedException","message":"Unauthenticated access is not supported for this identity pool."})",
                                     "application/x-amz-json-1.1");
                return;
            }
            auto body = nlohmann::json::parse(request.body, nullptr, false);
            if (target == "AWSCognitoIdentityService.GetId") {
                ++getIdCalls_;
                lastPoolId_ = body.value("IdentityPoolId", "");
                response.set_content(nlohmann::json{{"IdentityId", "us-east-1:identity-1"}}.dump(),
                                     "application/x-amz-json-1.1");
            } else if (target == "AWSCognitoIdentityService.GetCredentialsForIdentity") {
                ++credentialCalls_;
                const auto n = std::to_string(credentialCalls_);
                nlohmann::json credentials = {{"AccessKeyId", "AKIDTEST" + n},
                                              {"SecretKey", "secret" + n},
                                              {"SessionToken", "session-token-" + n},
                                              {"Expiration", platform::Clock::now().timeIntervalSince1970() + lifetime_}};
                response.set_content(nlohmann::json{{"IdentityId", body.value("IdentityId", "")},
                                                    {"Credentials", credentials}}
                                         .dump(),
                                     "application/x-amz-json-1.1");
            } else {
                response.status = 400;
                response.set_content(R"({"__type":"UnknownOperationException"})", "application/x-amz-json-1.1");
            }
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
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
    void setLifetime(double seconds) {
        std::lock_guard lock(mutex_);
        lifetime_ = seconds;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    int getIdCalls_ = 0, credentialCalls_ = 0, failStatus_ = 0;
    double lifetime_ = 3600;
    std::string lastPoolId_;
};

} // namespace testing_support
