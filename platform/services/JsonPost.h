#pragma once
// One blocking POST of a JSON body to an analytics endpoint, sent by the HTTP client's own
// transfer (http or https, no redirects, TLS verified; here 10 s to connect, 30 s in all, and
// the answer's body is not kept). Runs on the calling thread; the services call it from their
// own queues. Thread-safe.
#include <string>

namespace platform::services {

enum class PostResult {
    accepted, // 2xx
    rejected, // a 4xx that another try would meet again (not 408 or 429)
    failed,   // no answer, or one worth another try
};

struct PostOutcome {
    PostResult result;
    std::string detail; // "status N" or the transport's reason
};

PostOutcome postJSON(const std::string& url, const std::string& body);

} // namespace platform::services
