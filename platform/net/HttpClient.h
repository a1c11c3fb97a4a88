#pragma once
// HTTP client on libcurl.
// - Requests name absolute http or https URLs; query parameters are percent-encoded.
// - Every request carries the client's default headers ("Accept-Language" from the device's
//   preferred languages, "User-Agent" naming the program and device) unless it sets its own.
// - Success is a status of 200 to 299 with any content type. Any other status fails with an
//   error that carries the response (URL, status, every header field) and the body.
//   Failures without an answer carry "NSURLErrorDomain" codes and no response.
// - TLS peer and host verification are always on. Redirects are never followed: a 3xx is
//   handed back like any other non-success status.
// - Time-outs are finite: connecting (TLS handshake included), going without any progress
//   and the whole request passing its overall deadline (a body that trickles in never
//   stalls) all fail with -1001. A body larger than the cap fails with -1103. A machine
//   without a route to the address fails with -1009 ("not connected"), a refused connection
//   with -1004. A socket this machine cannot open (out of descriptors) fails with -1004 too,
//   its description giving the cause ("No connection could be opened: Too many open files.").
// - A request may ask to be signed with AWS Signature Version 4 (libcurl signs it).
// - Transfers run on the global queue; the completion is posted to the main queue (or to the
//   options' completion queue), exactly once per request. A client instance stays alive until
//   its requests have completed.
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::net {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kHttpErrorDomain = "HTTPClientErrorDomain";
// The transfer's byte count passed the cap.
inline constexpr long kDataLengthExceedsMaximum = -1103;
inline constexpr long kCannotFindHost = -1003;
inline constexpr long kUnsupportedURL = -1002;
inline constexpr long kSecureConnectionFailed = -1200;
inline constexpr long kServerCertificateUntrusted = -1202;
inline constexpr long kUnknown = -1;
// The description of a failure to open a socket, with the system's reason.
inline constexpr const char* kNoSocketFormat = "No connection could be opened: %s.";
// userInfo key of transport and status errors: the URL that failed.
inline constexpr const char* kErrorFailingURLStringKey = "NSErrorFailingURLStringKey";

// Signs a request with AWS Signature Version 4 for a region and service.
struct AwsSigV4Signing {
    std::string region;  // "us-east-1"
    std::string service; // "dynamodb"
    std::string accessKeyId;
    std::string secretAccessKey;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url; // absolute, query included
    HeaderFields headers;
    std::string body;
    std::optional<AwsSigV4Signing> awsSigV4; // none: sent unsigned

    // Sets a header, replacing any field of that name (names compare without case).
    void setValue(const std::string& value, const std::string& field);
    std::optional<std::string> valueForHeader(const std::string& field) const;
};

struct HttpClientOptions {
    double connectTimeout = 30;                 // seconds to connect, handshakes included
    double stallTimeout = 60;                   // seconds without a byte moving
    double requestTimeout = 300;                // seconds for the whole request, answer included
    std::size_t maxBodyBytes = 32 * 1024 * 1024; // response body cap
    // False: the answer's body is not wanted. It is read up to the cap and dropped; a longer
    // one ends the transfer there, and the answer stands as its status and headers.
    bool keepsBody = true;
    std::shared_ptr<DispatchQueue> completionQueue; // none: the main queue
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
public:
    // response: present for every answer that arrived; body: the raw bytes of that answer.
    // error: none on success.
    using Completion = std::function<void(std::shared_ptr<const HttpResponse> response,
                                          std::optional<std::string> body, ErrorRef error)>;
    struct Outcome {
        std::shared_ptr<const HttpResponse> response;
        std::optional<std::string> body;
        ErrorRef error;
    };

    // The base URL is kept for the caller's reference; requests always name absolute URLs.
    static std::shared_ptr<HttpClient> create(std::string baseURL = {});

    // Sets up libcurl (and the TLS library under it) for the process. The program calls it on
    // its main thread before anything can send: the set-up is not safe to race with the
    // process's exit or with another thread's set-up. Later calls do nothing; a transfer that
    // finds it not done yet does it first.
    static void initializeLibrary();

    // Options new clients start with. Tests shorten the time-outs here.
    static HttpClientOptions defaultOptions();
    static void setDefaultOptions(const HttpClientOptions& options);

    // "de-DE;q=1, en-US;q=0.9, ..." from up to six preferred languages.
    static std::string defaultAcceptLanguage();
    // "<executable>/<version> (<model>; iOS <system version>; Scale/<scale>)".
    static std::string defaultUserAgent();

    const std::string& baseURL() const { return baseURL_; }
    HttpClientOptions options() const;
    void setOptions(const HttpClientOptions& options);

    HeaderFields defaultHeaders() const;
    // An empty value removes the default header.
    void setDefaultHeader(const std::string& field, const std::string& value);

    // A request for an absolute URL with the parameters appended as an encoded query and the
    // default headers set. None (and *error set, when given) for a URL that is not absolute
    // http(s).
    std::optional<HttpRequest> requestWithMethod(const std::string& method, const std::string& url,
                                                 const QueryItems& parameters, ErrorRef* error = nullptr) const;

    // Sends the request as it stands (default headers are not added again).
    void send(HttpRequest request, Completion completion);
    // Sends the request as it stands with these options on the calling thread, blocking it
    // until the answer came or the request failed, and returns what a completion would be
    // given. For services that run their requests on a queue of their own.
    static Outcome sendAndWait(const HttpRequest& request, const HttpClientOptions& options);
    // requestWithMethod("GET", ...) and send; a bad URL completes (on the main queue) with
    // "NSURLErrorDomain" -1000.
    void GET(const std::string& url, const QueryItems& parameters, Completion completion);

private:
    explicit HttpClient(std::string baseURL);

    std::string baseURL_;
    mutable std::mutex mutex_;
    HttpClientOptions options_;
    HeaderFields defaultHeaders_;
};

} // namespace platform::net
