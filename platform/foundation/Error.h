#pragma once
// Errors travel as shared, immutable objects: a domain, a code, a user-info dictionary and,
// for HTTP failures, the response (URL, status, every header field) and the body.
// Nothing here throws; an Error is safe to read from any thread once built.
#include "platform/foundation/Value.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct HttpResponse {
    std::string url;
    long statusCode = 0;
    // In the order received; names keep their case, lookup ignores it.
    std::vector<std::pair<std::string, std::string>> headerFields;

    std::optional<std::string> valueForHeader(const std::string& name) const;
    Dictionary allHeaderFields() const;
};

class Error : public Describable {
public:
    Error(std::string domain, long code, Dictionary userInfo = {});

    const std::string& domain() const { return domain_; }
    long code() const { return code_; }
    const Dictionary& userInfo() const { return userInfo_; }
    const std::shared_ptr<const HttpResponse>& response() const { return response_; }
    const std::optional<std::string>& body() const { return body_; }

    Error& setResponse(std::shared_ptr<const HttpResponse> r) { response_ = std::move(r); return *this; }
    Error& setBody(std::string b) { body_ = std::move(b); return *this; }

    // The "NSLocalizedDescription" entry when there is one, else a generic sentence.
    std::string localizedDescription() const;
    // Error Domain=<domain> Code=<code> "<localized description>" UserInfo={...}
    std::string description() const override;

private:
    std::string domain_;
    long code_;
    Dictionary userInfo_;
    std::shared_ptr<const HttpResponse> response_;
    std::optional<std::string> body_;
};

using ErrorRef = std::shared_ptr<const Error>;

inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
// userInfo key of a failure of one of the program's own stores (the Health store's file, the
// settings file): the store's own reason ("database or disk is full"). Such a failure is
// neither a refusal of access nor the fault of the data being written.
inline constexpr const char* kStoreFailureReasonKey = "StoreFailureReason";

ErrorRef makeError(std::string domain, long code, std::string localizedDescription = {});

// Transport failures use the platform's URL-loading domain and codes.
namespace urlerror {
inline constexpr const char* kDomain = "NSURLErrorDomain";
inline constexpr long kBadURL = -1000;
inline constexpr long kTimedOut = -1001;
inline constexpr long kCannotConnectToHost = -1004;
inline constexpr long kNetworkConnectionLost = -1005;
inline constexpr long kNotConnectedToInternet = -1009;
inline constexpr long kBadServerResponse = -1011;
inline constexpr long kCancelled = -999;
} // namespace urlerror

} // namespace platform
