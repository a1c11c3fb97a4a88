#include "platform/services/JsonPost.h"

#include "platform/net/HttpClient.h"

#include <curl/curl.h>

#include <mutex>

namespace platform::services {

namespace {
std::size_t discardBody(char*, std::size_t size, std::size_t count, void* userdata) {
    auto* total = static_cast<std::size_t*>(userdata);
    *total += size * count;
    // The answer is not needed; refuse to take in more than a little of it.
    if (*total > 64 * 1024) return 0;
    return size * count;
}
} // namespace

PostOutcome postJSON(const std::string& url, const std::string& body) {
    platform::net::HttpClient::initializeLibrary();

    CURL* curl = curl_easy_init();
    if (!curl) return {PostResult::failed, "cannot start a transfer"};
    std::size_t received = 0;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: */*");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && status != 0)) {
        return {PostResult::failed, curl_easy_strerror(code)};
    }
    std::string detail = "status " + std::to_string(status);
    if (status >= 200 && status <= 299) return {PostResult::accepted, detail};
    // A body the endpoint refuses for what it is will be refused again; anything else is
    // worth another try.
    if (status >= 400 && status <= 499 && status != 408 && status != 429) return {PostResult::rejected, detail};
    return {PostResult::failed, detail};
}

} // namespace platform::services
