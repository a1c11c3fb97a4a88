#include "platform/services/JsonPost.h"

#include "platform/net/HttpClient.h"

namespace platform::services {

PostOutcome postJSON(const std::string& url, const std::string& body) {
    platform::net::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = body;
    request.setValue("application/json", "Content-Type");
    request.setValue("*/*", "Accept");
    platform::net::HttpClientOptions options;
    options.connectTimeout = 10;
    options.stallTimeout = 30;
    options.requestTimeout = 30;
    // The answer is not needed; no more than a little of it is taken in.
    options.maxBodyBytes = 64 * 1024;
    options.keepsBody = false;
    const auto outcome = platform::net::HttpClient::sendAndWait(request, options);
    if (!outcome.response)
        return {PostResult::failed, outcome.error ? outcome.error->localizedDescription() : std::string("no answer")};

    const long status = outcome.response->statusCode;
    std::string detail = "status " + std::to_string(status);
    if (status >= 200 && status <= 299) return {PostResult::accepted, detail};
    // A body the endpoint refuses for what it is will be refused again; anything else is
    // worth another try.
    if (status >= 400 && status <= 499 && status != 408 && status != 429) return {PostResult::rejected, detail};
    return {PostResult::failed, detail};
}

} // namespace platform::services
