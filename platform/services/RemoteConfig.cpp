#include "platform/services/RemoteConfig.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/JsonText.h"
#include "platform/foundation/Log.h"
#include "platform/net/HttpClient.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace platform::services {

namespace {

// The same 4 MiB cap applies to file bodies and to HTTP bodies.
constexpr std::size_t kMaxConfigBytes = 4 * 1024 * 1024;
constexpr const char* kTooDeepFailure = "the configuration is nested deeper than %i levels";
constexpr const char* kLogRefused = "RemoteConfig: a configuration is refused: %@";

std::mutex sharedMutex;
std::shared_ptr<RemoteConfig>& sharedSlot() {
    static std::shared_ptr<RemoteConfig> slot;
    return slot;
}

struct Fetched {
    std::optional<std::map<std::string, std::string>> values;
    std::string failure;
};

// Strings keep their raw text; any other value becomes compact JSON with invalid UTF-8 replaced,
// so 3 gives "3", true gives "true" and [1,2] gives "[1,2]".
std::string textOf(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Fetched decode(const std::string& body) {
    bool tooDeep = false;
    auto parsed = parseJsonText(body, &tooDeep);
    // Excessive depth is checked first and logged; anything else that is not an object is refused
    // with its own message.
    if (tooDeep) {
        auto failure = stringWithFormat(kTooDeepFailure, kMaxJsonDepth);
        log(kLogRefused, failure);
        return {std::nullopt, failure};
    }
    if (!parsed.is_object()) return {std::nullopt, "the configuration is not a JSON object"};
    std::map<std::string, std::string> values;
    // Null members are dropped, and since an activation replaces the whole map, a key sent as null
    // falls back to the defaults.
    for (auto it = parsed.begin(); it != parsed.end(); ++it)
        if (!it.value().is_null()) values[it.key()] = textOf(it.value());
    return {std::move(values), {}};
}

Fetched fetchURL(const std::string& url, double timeout) {
    if (url.rfind("file://", 0) == 0) {
        auto body = readFile(url.substr(7));
        if (!body) return {std::nullopt, "cannot read " + url.substr(7)};
        if (body->size() > kMaxConfigBytes) return {std::nullopt, "the configuration is too large"};
        return decode(*body);
    }
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
        return {std::nullopt, "unsupported configuration address " + url};
    platform::net::HttpRequest request;
    request.url = url;
    platform::net::HttpClientOptions options;
    // The timeout is rounded up to whole seconds, at least 1, and the connect phase is capped at
    // 10: a 60-second timeout gives connect 10, stall 60 and request 60, while 0.2 gives 1 for all
    // three.
    const double seconds = std::max(1.0, std::ceil(timeout));
    options.connectTimeout = std::min(seconds, 10.0);
    options.stallTimeout = seconds;
    options.requestTimeout = seconds;
    options.maxBodyBytes = kMaxConfigBytes;
    const auto outcome = platform::net::HttpClient::sendAndWait(request, options);
    // No response means a transport failure; a response that still carries an error is reported by
    // its status code.
    if (!outcome.response)
        return {std::nullopt, outcome.error ? outcome.error->localizedDescription() : std::string("no answer")};
    if (outcome.error)
        return {std::nullopt, "the configuration server answered " + std::to_string(outcome.response->statusCode)};
    // A missing body decodes as "", which is refused as not a JSON object.
    return decode(outcome.body.value_or(""));
}

std::string defaultStorageFile() { return Home::library() + "/RemoteConfig/activated.json"; }

} // namespace

// ---- values -----------------------------------------------------------------------------

double RemoteConfigValue::numberValue() const {
    // strtod skips leading blanks and reads the leading number, so "12abc" gives 12 and "abc"
    // gives 0; an infinite or NaN result such as "1e999" also gives 0.
    if (!text_) return 0;
    const char* begin = text_->c_str();
    char* end = nullptr;
    double v = std::strtod(begin, &end);
    if (end == begin || !std::isfinite(v)) return 0;
    return v;
}

long RemoteConfigValue::integerValue() const {
    double v = numberValue();
    // Clamping before the cast keeps the conversion defined: 1e30 gives LONG_MAX and -2.7 gives
    // -2.
    if (v >= static_cast<double>(LONG_MAX)) return LONG_MAX;
    if (v <= static_cast<double>(LONG_MIN)) return LONG_MIN;
    return static_cast<long>(v);
}

bool RemoteConfigValue::boolValue() const {
    if (!text_) return false;
    std::size_t i = 0;
    const std::string& s = *text_;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    // After the sign, leading zeros are skipped, so " -007" reads as true, "000" as false and
    // "0.5" as false, because '.' is not an accepted character.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    if (i >= s.size()) return false;
    char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// ---- the service --------------------------------------------------------------------------

std::string RemoteConfig::defaultSourceURL() {
    // Beside the program; a program run from the build tree finds it in the build's resources.
    std::string file = Bundle::executableDirectory() + "/" + kRemoteConfigDefaultFile;
#ifdef DERAZIDIRO_BUILD_RESOURCES
    // The build-tree file is used only when the file beside the executable cannot be read and the
    // built one can.
    if (!readFile(file)) {
        std::string built = std::string(DERAZIDIRO_BUILD_RESOURCES) + "/" + kRemoteConfigDefaultFile;
        if (readFile(built)) file = built;
    }
#endif
    // A configured setting overrides both file locations.
    return Config::get(kRemoteConfigURLSetting, "file://" + file);
}

std::shared_ptr<RemoteConfig> RemoteConfig::remoteConfig() {
    std::lock_guard lock(sharedMutex);
    // The instance is built under the lock, so concurrent first calls share one instance.
    if (!sharedSlot()) sharedSlot() = create();
    return sharedSlot();
}

void RemoteConfig::resetShared() {
    std::lock_guard lock(sharedMutex);
    sharedSlot().reset();
}

std::shared_ptr<RemoteConfig> RemoteConfig::create(RemoteConfigOptions options) {
    if (options.sourceURL.empty()) options.sourceURL = defaultSourceURL();
    if (options.storageFile.empty()) options.storageFile = defaultStorageFile();
    auto config = std::shared_ptr<RemoteConfig>(new RemoteConfig(std::move(options)));
    // Stored values are loaded synchronously, so lookups see them as soon as create() returns; no
    // fetch is started here.
    config->loadActivated();
    return config;
}

RemoteConfig::RemoteConfig(RemoteConfigOptions options)
    : options_(std::move(options)), queue_(DispatchQueue::makeSerial("platform.services.remoteconfig")) {}

void RemoteConfig::loadActivated() {
    auto stored = readFile(options_.storageFile);
    // A missing file falls back to the defaults without a log line; a stored file that does not
    // decode is logged and also leaves the defaults in use.
    if (!stored) return;
    auto fetched = decode(*stored);
    if (!fetched.values) {
        Log::write("RemoteConfig: the stored configuration is unreadable; using the defaults");
        return;
    }
    std::lock_guard lock(mutex_);
    active_ = std::move(*fetched.values);
    hasActivated_ = true;
}

void RemoteConfig::setConfigSettings(RemoteConfigSettings settings) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
}

RemoteConfigSettings RemoteConfig::configSettings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void RemoteConfig::setDefaults(std::map<std::string, std::string> defaults) {
    std::lock_guard lock(mutex_);
    defaults_ = std::move(defaults);
}

RemoteConfigValue RemoteConfig::configValueForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = active_.find(key); it != active_.end()) return {it->second, RemoteConfigSource::remote};
    if (auto it = defaults_.find(key); it != defaults_.end()) return {it->second, RemoteConfigSource::defaultValue};
    return {std::nullopt, RemoteConfigSource::staticValue};
}

void RemoteConfig::fetchAndActivate(Completion completion) {
    // Capturing self keeps the service alive until the queued block has run.
    auto self = shared_from_this();
    queue_->async([self, completion = std::move(completion)] {
        RemoteConfigSettings settings;
        double lastFetch;
        bool hasActivated;
        {
            std::lock_guard lock(self->mutex_);
            settings = self->settings_;
            lastFetch = self->lastFetch_;
            hasActivated = self->hasActivated_;
        }
        const double now = Clock::now().timeIntervalSince1970();
        // The fetch is skipped only after a successful fetch in this process, because lastFetch_
        // starts at -1 and values loaded from disk alone never skip it. With interval 43200 and a
        // fetch 100 s ago, the completion gets the pre-fetched status with no network call; an
        // interval of 0 or less never skips.
        if (hasActivated && lastFetch >= 0 && settings.minimumFetchInterval > 0 &&
            now - lastFetch < settings.minimumFetchInterval) {
            if (completion) completion(RemoteConfigFetchAndActivateStatus::successUsingPreFetchedData, nullptr);
            return;
        }
        auto fetched = fetchURL(self->options_.sourceURL, settings.fetchTimeout);
        // A failed fetch leaves active_, hasActivated_ and lastFetch_ untouched.
        if (!fetched.values) {
            if (completion)
                completion(RemoteConfigFetchAndActivateStatus::error,
                           makeError(kRemoteConfigErrorDomain, kRemoteConfigErrorInternal,
                                     "Failed to fetch the remote configuration: " + fetched.failure));
            return;
        }
        nlohmann::json stored = nlohmann::json::object();
        for (const auto& [k, v] : *fetched.values) stored[k] = v;
        auto dir = self->options_.storageFile.substr(0, self->options_.storageFile.rfind('/'));
        // A failed disk write is only logged; the values are still activated in memory.
        if (!makeDirectories(dir) ||
            !writeFileAtomically(self->options_.storageFile,
                                 stored.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), 0600))
            Log::write("RemoteConfig: the activated configuration could not be kept for later launches");
        {
            std::lock_guard lock(self->mutex_);
            self->active_ = std::move(*fetched.values);
            self->hasActivated_ = true;
            // now was taken before the fetch, so the interval is measured from the fetch's start.
            self->lastFetch_ = now;
        }
        if (completion) completion(RemoteConfigFetchAndActivateStatus::successFetchedFromRemote, nullptr);
    });
}

void RemoteConfig::waitUntilIdle() {
    // A sync on the service's own queue from inside a queued block could not run until that block
    // ends, so the call returns at once there.
    if (queue_->isCurrent()) return;
    queue_->sync([] {});
}

} // namespace platform::services
