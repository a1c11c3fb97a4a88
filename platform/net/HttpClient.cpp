/*
 * Sends HTTP requests through libcurl and reports each outcome as a response, an optional body and
 * an error. HttpClient builds requests carrying its default headers and snapshots its options at
 * send time. It runs perform on the global dispatch queue and delivers the completion on the
 * options' completion queue, or else the main queue. perform configures one easy handle and
 * gathers body, headers, stall and socket state into a Transfer through the callbacks. It maps
 * libcurl failures to URL error codes and non-2xx statuses to an HTTP-domain error. Process-wide
 * default options sit behind one mutex, and each client copies them when constructed.
 */
#include "platform/net/HttpClient.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Format.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::net {

namespace {

// The program's version as the User-Agent names it.
constexpr const char* kShortVersion = "1.0";
// q falls by 0.1 per entry, so six languages get weights from 1 down to 0.5 and none reaches 0.
constexpr std::size_t kMaxLanguages = 6;

bool sameField(const std::string& a, const std::string& b) {
    // Compares ASCII letters without case, as header field names are compared: "content-type"
    // matches "Content-Type".
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

void eraseField(HeaderFields& fields, const std::string& field) {
    fields.erase(std::remove_if(fields.begin(), fields.end(),
                                [&](const auto& f) { return sameField(f.first, field); }),
                 fields.end());
}

void setField(HeaderFields& fields, const std::string& field, const std::string& value) {
    // Erasing first keeps one entry per field; a replaced field moves to the end of the list.
    eraseField(fields, field);
    fields.emplace_back(field, value);
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    // Stripping CR and LF matters for onHeader, whose raw lines end with CRLF.
    return s.substr(b, e - b);
}

// Header values must not smuggle in further header lines.
bool safeHeaderText(const std::string& s) {
    return s.find('\r') == std::string::npos && s.find('\n') == std::string::npos;
}

std::mutex& defaultOptionsLock() {
    static std::mutex m;
    return m;
}
HttpClientOptions& sharedDefaultOptions() {
    // Function-local statics are initialized once, even across threads; these options are read and
    // written only while defaultOptionsLock is held.
    static HttpClientOptions options;
    return options;
}

// The running program's file name; it is fixed when the program starts.
const std::string& executableName() {
    static const std::string name = [] {
        char buf[4096];
        // readlink writes no terminating NUL, so n bounds the copy; a path longer than the buffer
        // is cut short without an error.
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
        if (n <= 0) return std::string("derazidiro");
        std::string path(buf, static_cast<size_t>(n));
        auto slash = path.find_last_of('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }();
    return name;
}

// Keeps only printable ASCII: header values travel as Latin-1 at best.
std::string asciiOnly(const std::string& s) {
    std::string out;
    for (unsigned char c : s)
        if (c >= 0x20 && c < 0x7f) out.push_back(static_cast<char>(c));
    return out;
}

const char* reasonPhrase(long status) {
    switch (status) {
    case 300: return "multiple choices";
    case 301: return "moved permanently";
    case 302: return "found";
    case 303: return "see other";
    case 304: return "not modified";
    case 307: return "temporary redirect";
    case 308: return "permanent redirect";
    case 400: return "bad request";
    case 401: return "unauthorized";
    case 403: return "forbidden";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 408: return "request timed out";
    case 409: return "conflict";
    case 429: return "too many requests";
    case 500: return "internal server error";
    case 502: return "bad gateway";
    case 503: return "service unavailable";
    case 504: return "gateway timed out";
    // Unlisted codes fall back by class: 418 reads "client error", 599 "server error", and any
    // other code "unexpected status".
    default: return status >= 500 ? "server error" : status >= 400 ? "client error" : "unexpected status";
    }
}

// State for one curl_easy_perform call, shared with the libcurl callbacks through their user
// pointers; it lives on perform's stack.
struct Transfer {
    std::string body;
    HeaderFields headers;
    // Decoded body bytes allowed; bodyBytes counts against it even when keepsBody is false and
    // nothing is stored.
    std::size_t cap = 0;
    bool keepsBody = true;
    std::size_t bodyBytes = 0;
    bool overCap = false;
    bool stalled = false;
    bool socketOpened = false;
    int socketErrno = 0; // why the last socket could not be opened
    double stallTimeout = 60;
    // Starts at -1 so the first progress call always counts as movement and starts the stall
    // clock.
    curl_off_t lastBytes = -1;
    std::chrono::steady_clock::time_point lastProgress = std::chrono::steady_clock::now();
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // With cap 1000 and 900 bytes already counted, a 200-byte chunk trips the cap; none of that
    // chunk is stored.
    if (t->bodyBytes + n > t->cap) {
        t->overCap = true;
        return 0; // aborts the transfer
    }
    t->bodyBytes += n;
    if (t->keepsBody) t->body.append(data, n);
    return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        t->headers.clear(); // a new response (after an interim 1xx) starts afresh
        return n;
    }
    auto colon = line.find(':');
    // The blank line that ends the header block, and any other line without a colon, is skipped.
    if (colon == std::string::npos) return n;
    // Field names keep their case as sent; lookups go through sameField.
    t->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    return n;
}

int onProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    auto now = std::chrono::steady_clock::now();
    // Upload and download counts are summed, so movement in either direction resets the stall
    // clock.
    curl_off_t bytes = dlnow + ulnow;
    if (bytes != t->lastBytes) {
        t->lastBytes = bytes;
        t->lastProgress = now;
        return 0;
    }
    // The stall is measured only while progress calls report an unchanged byte count. Aborting
    // yields CURLE_ABORTED_BY_CALLBACK, which urlErrorCode reports as a timeout because stalled is
    // set.
    if (std::chrono::duration<double>(now - t->lastProgress).count() >= t->stallTimeout) {
        t->stalled = true;
        return 1; // aborts the transfer
    }
    return 0;
}

// Opens the transfer's socket as libcurl would, keeping why it could not: libcurl reports only
// that it could not connect.
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    const curl_socket_t fd = ::socket(address->family, address->socktype, address->protocol);
    // errno is read straight after socket(), before another call can overwrite it.
    if (fd == CURL_SOCKET_BAD) t->socketErrno = errno;
    else t->socketOpened = true;
    return fd;
}

long urlErrorCode(CURLcode rc, const Transfer& t, long osErrno) {
    // The flags come before rc because both aborts surface as generic libcurl codes: a cap abort
    // from onBody as a write error, a stall as an aborted callback.
    if (t.stalled) return urlerror::kTimedOut;
    if (t.overCap) return kDataLengthExceedsMaximum;
    // No route to the network at all: the phone's "offline", not a server that is down.
    if (rc == CURLE_COULDNT_CONNECT && osErrno == ENETUNREACH) return urlerror::kNotConnectedToInternet;
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return urlerror::kTimedOut;
    case CURLE_FILESIZE_EXCEEDED: return kDataLengthExceedsMaximum;
    case CURLE_COULDNT_CONNECT: return urlerror::kCannotConnectToHost;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kCannotFindHost;
    case CURLE_URL_MALFORMAT: return urlerror::kBadURL;
    case CURLE_UNSUPPORTED_PROTOCOL: return kUnsupportedURL;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return urlerror::kNetworkConnectionLost;
    case CURLE_PEER_FAILED_VERIFICATION: return kServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return kSecureConnectionFailed;
    case CURLE_WEIRD_SERVER_REPLY: return urlerror::kBadServerResponse;
    case CURLE_ABORTED_BY_CALLBACK: return urlerror::kCancelled;
    default: return kUnknown;
    }
}

std::string urlErrorText(long code) {
    switch (code) {
    case urlerror::kTimedOut: return "The request timed out.";
    case kDataLengthExceedsMaximum: return "The resource exceeds the maximum size.";
    case urlerror::kCannotConnectToHost: return "Could not connect to the server.";
    case urlerror::kNotConnectedToInternet: return "The Internet connection appears to be offline.";
    case kCannotFindHost: return "A server with the specified hostname could not be found.";
    case urlerror::kBadURL: return "unsupported URL";
    case kUnsupportedURL: return "unsupported URL";
    case urlerror::kNetworkConnectionLost: return "The network connection was lost.";
    case kServerCertificateUntrusted: return "The certificate for this server is invalid.";
    case kSecureConnectionFailed: return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case urlerror::kBadServerResponse: return "The server returned a bad response.";
    case urlerror::kCancelled: return "cancelled";
    default: return "An unknown error occurred.";
    }
}

ErrorRef transportError(long code, const std::string& url, const std::string& detail, int socketErrno = 0) {
    Dictionary info;
    // A socket this machine could not open (out of descriptors, of memory) says nothing of the
    // server: the cause is told instead.
    info[kLocalizedDescriptionKey] = Value(socketErrno != 0 ? stringWithFormat(kNoSocketFormat, std::strerror(socketErrno))
                                                            : urlErrorText(code));
    info[kErrorFailingURLStringKey] = Value(url);
    // libcurl's own message is attached under a debug key only when there is one.
    if (!detail.empty()) info["NSDebugDescription"] = Value(detail);
    return std::make_shared<Error>(urlerror::kDomain, code, std::move(info));
}

using Outcome = HttpClient::Outcome;

Outcome perform(const HttpRequest& request, const HttpClientOptions& options) {
    // curl_global_init must have run before the first easy handle is made.
    HttpClient::initializeLibrary();
    Transfer t;
    t.cap = options.maxBodyBytes;
    t.keepsBody = options.keepsBody;
    t.stallTimeout = options.stallTimeout;

    CURL* h = curl_easy_init();
    // Even this failure is delivered through the Outcome rather than thrown.
    if (!h) return {nullptr, std::nullopt, transportError(kUnknown, request.url, "curl_easy_init failed")};

    // libcurl writes its detailed message here. It stays empty when libcurl has nothing to add,
    // and then curl_easy_strerror supplies the detail.
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed, so a 3xx reaches the caller as an error response.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its timeouts, which matters because transfers run on
    // several worker threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""); // what curl can decode; the cap counts decoded bytes
    // Seconds to milliseconds: a connectTimeout of 7.5 becomes 7500.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout * 1000));
    // Never 0, which libcurl reads as no deadline at all.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(options.requestTimeout * 1000)));
    // An unwanted body is cut at the cap by the transfer itself, its answer kept.
    if (options.keepsBody) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBodyBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    // Progress reporting must be on for onProgress to run at all, and onProgress is what detects a
    // stall.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);

    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        // A HEAD asks for no body, so onBody receives nothing.
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // libcurl keeps this pointer rather than a copy, so request.body must stay unchanged until
        // curl_easy_perform returns, as it does here.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }

    curl_slist* headers = nullptr;
    for (const auto& [field, value] : request.headers) {
        // A field whose name or value could break the header lines is dropped silently; the
        // request still goes out.
        if (!safeHeaderText(field) || !safeHeaderText(value) || field.empty()) continue;
        // libcurl sends "Field;" as a header with an empty value, whereas "Field:" would remove
        // the header.
        std::string line = value.empty() ? field + ";" : field + ": " + value;
        headers = curl_slist_append(headers, line.c_str());
    }
    // The empty field keeps libcurl from asking to continue before a large body. Not on a
    // signed request: libcurl would sign "expect" without sending it, and a verifier that
    // checks each signed header refuses the request.
    if (!request.awsSigV4) headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    // Declared outside the if, so the provider text lives until the handle is cleaned up.
    std::string sigV4Provider;
    if (request.awsSigV4) {
        sigV4Provider = "aws:amz:" + request.awsSigV4->region + ":" + request.awsSigV4->service;
        curl_easy_setopt(h, CURLOPT_AWS_SIGV4, sigV4Provider.c_str());
        curl_easy_setopt(h, CURLOPT_USERNAME, request.awsSigV4->accessKeyId.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, request.awsSigV4->secretAccessKey.c_str());
    }

    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    // The status stays 0 when no response line arrived, which the answered test below relies on.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    long osErrno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
    // libcurl reads the header list during curl_easy_perform without copying it, so the list is
    // freed only now.
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);

    // An unwanted body cut at the cap leaves the answer whole enough: its status and headers.
    const bool answered = !t.keepsBody && t.overCap && status != 0;
    if (answered) t.body.clear();
    else if (rc != CURLE_OK || t.overCap || t.stalled) {
        long code = urlErrorCode(rc, t, osErrno);
        // Only when no address got a socket at all: one of another family may have been refused.
        const int noSocket = rc == CURLE_COULDNT_CONNECT && !t.socketOpened ? t.socketErrno : 0;
        return {nullptr, std::nullopt,
                transportError(code, request.url, errbuf[0] ? errbuf : curl_easy_strerror(rc), noSocket)};
    }

    auto response = std::make_shared<HttpResponse>();
    response->url = request.url;
    response->statusCode = status;
    response->headerFields = std::move(t.headers);
    std::shared_ptr<const HttpResponse> shared = response;
    // For a HEAD, or when the body is not kept, a 2xx still yields an empty string, not
    // std::nullopt.
    if (status >= 200 && status <= 299) return {shared, std::move(t.body), nullptr};

    Dictionary info;
    info[kLocalizedDescriptionKey] =
        Value(stringWithFormat("Request failed: %s (%ld)", reasonPhrase(status), status));
    info[kErrorFailingURLStringKey] = Value(request.url);
    auto error = std::make_shared<Error>(kHttpErrorDomain, urlerror::kBadServerResponse, std::move(info));
    // The error carries the response and the body; setBody runs before the body is moved into the
    // Outcome.
    error->setResponse(shared);
    error->setBody(t.body);
    return {shared, std::move(t.body), error};
}

} // namespace

void HttpRequest::setValue(const std::string& value, const std::string& field) { setField(headers, field, value); }

std::optional<std::string> HttpRequest::valueForHeader(const std::string& field) const {
    for (const auto& [name, value] : headers)
        if (sameField(name, field)) return value;
    return std::nullopt;
}

// Options are copied from the process defaults here, so a later setDefaultOptions call does not
// reach existing clients.
HttpClient::HttpClient(std::string baseURL) : baseURL_(std::move(baseURL)), options_(defaultOptions()) {
    auto languages = defaultAcceptLanguage();
    if (!languages.empty()) defaultHeaders_.emplace_back("Accept-Language", languages);
    defaultHeaders_.emplace_back("User-Agent", defaultUserAgent());
}

std::shared_ptr<HttpClient> HttpClient::create(std::string baseURL) {
    // send and GET call shared_from_this, which needs the client to be owned by a shared_ptr.
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(baseURL)));
}

void HttpClient::initializeLibrary() {
    static std::once_flag once;
    // call_once runs the global init exactly once, even when the first transfers start on several
    // threads at the same moment.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpClientOptions HttpClient::defaultOptions() {
    std::lock_guard<std::mutex> lock(defaultOptionsLock());
    // Returns a copy; changing it does nothing until it is passed to setDefaultOptions.
    return sharedDefaultOptions();
}

void HttpClient::setDefaultOptions(const HttpClientOptions& options) {
    std::lock_guard<std::mutex> lock(defaultOptionsLock());
    sharedDefaultOptions() = options;
}

std::string HttpClient::defaultAcceptLanguage() {
    std::string out;
    auto languages = Device::preferredLanguages();
    for (std::size_t i = 0; i < languages.size() && i < kMaxLanguages; ++i) {
        // Two languages get q values 1.0 and 0.9; the sixth gets 0.5.
        double q = 1.0 - 0.1 * static_cast<double>(i);
        if (!out.empty()) out += ", ";
        out += stringWithFormat("%@;q=%0.1g", asciiOnly(languages[i]), q);
    }
    return out;
}

std::string HttpClient::defaultUserAgent() {
    // asciiOnly runs over the whole text, so non-ASCII bytes from the model or the executable name
    // are dropped too.
    return asciiOnly(stringWithFormat("%@/%@ (%@; iOS %@; Scale/%0.2f)", executableName(), kShortVersion,
                                      Device::model(), Device::systemVersion(), Device::screenScale()));
}

HttpClientOptions HttpClient::options() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return options_;
}

void HttpClient::setOptions(const HttpClientOptions& options) {
    std::lock_guard<std::mutex> lock(mutex_);
    options_ = options;
}

HeaderFields HttpClient::defaultHeaders() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return defaultHeaders_;
}

void HttpClient::setDefaultHeader(const std::string& field, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty value removes the field instead of sending it blank.
    if (value.empty()) eraseField(defaultHeaders_, field);
    else setField(defaultHeaders_, field, value);
}

std::optional<HttpRequest> HttpClient::requestWithMethod(const std::string& method, const std::string& url,
                                                         const QueryItems& parameters, ErrorRef* error) const {
    auto parsed = URL::parse(url);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") || parsed->host().empty()) {
        if (error) *error = transportError(urlerror::kBadURL, url, "not an absolute http(s) URL");
        return std::nullopt;
    }
    HttpRequest request;
    request.method = method;
    if (parameters.empty()) {
        request.url = url;
    } else {
        auto built = URL::build(url, parameters);
        if (!built) {
            if (error) *error = transportError(urlerror::kBadURL, url, "query could not be built");
            return std::nullopt;
        }
        request.url = built->absoluteString();
    }
    // Each request gets a copy of the defaults taken under the lock; a later setDefaultHeader call
    // does not change requests already built.
    request.headers = defaultHeaders();
    return request;
}

void HttpClient::send(HttpRequest request, Completion completion) {
    auto self = shared_from_this();
    // Taken now, so a setOptions call after send does not affect this transfer.
    auto options = this->options();
    DispatchQueue::global()->async([self, request = std::move(request), completion = std::move(completion), options] {
        // perform blocks a global-queue thread for the whole transfer, including any stall wait.
        auto outcome = perform(request, options);
        auto queue = options.completionQueue ? options.completionQueue : DispatchQueue::main();
        // The client rides along so it lives until its completion has run.
        queue->async([self, completion, outcome = std::move(outcome)] {
            // An empty completion is allowed; the outcome is then dropped.
            if (completion) completion(outcome.response, outcome.body, outcome.error);
        });
    });
}

HttpClient::Outcome HttpClient::sendAndWait(const HttpRequest& request, const HttpClientOptions& options) {
    // Blocks the calling thread and uses the options passed in, not the client's own.
    return perform(request, options);
}

void HttpClient::GET(const std::string& url, const QueryItems& parameters, Completion completion) {
    ErrorRef error;
    auto request = requestWithMethod("GET", url, parameters, &error);
    // A bad URL still completes asynchronously on the completion queue, like a request that was
    // sent, and never inline.
    if (!request) {
        auto self = shared_from_this();
        auto queue = options().completionQueue;
        if (!queue) queue = DispatchQueue::main();
        queue->async([self, completion = std::move(completion), error] {
            if (completion) completion(nullptr, std::nullopt, error);
        });
        return;
    }
    send(std::move(*request), std::move(completion));
}

} // namespace platform::net
