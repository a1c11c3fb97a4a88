/*
 * Sends each hit as one GET through a new HTTP client whose completion queue is the global queue,
 * and passes only the error on; endpoint() reads the configured base URL and trims it.
 */
#include "platform/services/TrackingHits.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/net/HttpClient.h"

namespace platform::services {

void TrackingHits::send(const std::string& url, Completion completion) {
    auto client = net::HttpClient::create();
    auto options = client->options();
    options.completionQueue = DispatchQueue::global();
    client->setOptions(options);
    client->GET(url, {}, [completion = std::move(completion)](auto, auto, ErrorRef error) {
        if (completion) completion(error);
    });
}

std::string TrackingHits::endpoint() {
    auto base = Config::get(kTrackingEndpointSetting, kDefaultTrackingEndpoint);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

} // namespace platform::services
