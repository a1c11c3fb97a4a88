#pragma once
// Tracking hits: one plain GET to the maker's tracking endpoint per hit, over the project's
// HTTP client. The answer's body is not read and nothing is retried; a hit fails when no
// answer came or the status was not 2xx. The caller builds the URL (values percent-encoded);
// a text that is not an absolute http(s) URL is not sent and fails with "NSURLErrorDomain"
// -1000.
// Returns at once; the completion runs on the global queue, exactly once.
#include "platform/foundation/Error.h"

#include <functional>
#include <string>

namespace platform::services {

inline constexpr const char* kTrackingEndpointSetting = "tracking.endpoint";
inline constexpr const char* kDefaultTrackingEndpoint = "https://track.vadurur.com";

class TrackingHits {
public:
    using Completion = std::function<void(ErrorRef error)>;
    static void send(const std::string& url, Completion completion);
    // The endpoint's base URL (scheme and host, no trailing "/").
    static std::string endpoint();
};

} // namespace platform::services
