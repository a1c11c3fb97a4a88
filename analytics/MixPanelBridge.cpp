/*
 * Trims text by Unicode white space and runs the process-wide manager that owns the analytics
 * client. trimWhitespaceAndNewlines decodes UTF-8 by hand from both ends, and configuration values
 * and event names pass through it. The manager keeps its configuration, logging flag and client
 * under mutex_. order_ is held from each state change through the client calls that follow, and
 * those calls run without mutex_.
 */
#include "analytics/MixPanelBridge.h"

#include "platform/foundation/Environment.h"

namespace derazidiro {

namespace {

// Unicode's White_Space code points: tab to carriage return, space, next line, the no-break
// spaces, U+2000 to U+200A, and the line and paragraph separators. Zero-width space is not one of
// them.
bool isWhitespaceOrNewline(char32_t c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    switch (c) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes the UTF-8 sequence starting at text[i]; 0 length for a malformed one.
std::size_t decodeAt(std::string_view text, std::size_t i, char32_t& out) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(i);
    // The lead byte's high bits give the length (110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4); a
    // stray continuation byte gives 0. E.g. C2 A0 decodes to (0x02 << 6) | 0x20 = U+00A0.
    std::size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return 0;
    char32_t c = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    out = c;
    return length;
}

} // namespace

std::string trimWhitespaceAndNewlines(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c = 0;
        std::size_t n = decodeAt(text, begin, c);
        // A malformed sequence ends the trim and is kept.
        if (n == 0 || !isWhitespaceOrNewline(c)) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Steps back over up to three continuation bytes, never past begin. For a trailing E3 80
        // 80 (U+3000), start lands three bytes back, the decode ends exactly at end, and the space
        // is cut.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        char32_t c = 0;
        std::size_t n = decodeAt(text, start, c);
        // A sequence that does not end exactly at end, such as stray bytes at the tail, stops the
        // trim.
        if (n == 0 || start + n != end || !isWhitespaceOrNewline(c)) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string mixPanelProjectToken() {
    return platform::Config::get(kMixPanelTokenSetting, kDefaultMixPanelProjectToken);
}

std::shared_ptr<const MixPanelBridgeConfiguration> MixPanelBridgeConfiguration::initWithToken(
    const std::string& token, bool loggingEnabled, const std::optional<std::string>& userId,
    platform::ErrorRef* error) {
    std::string trimmed = trimWhitespaceAndNewlines(token);
    if (trimmed.empty()) {
        if (error) *error = platform::makeError(kMixPanelBridgeErrorDomain, kMixPanelEmptyTokenCode, kMixPanelEmptyTokenMessage);
        return nullptr;
    }
    std::optional<std::string> user;
    if (userId) user = trimWhitespaceAndNewlines(*userId);
    // The constructor is private, so make_shared cannot be used.
    return std::shared_ptr<const MixPanelBridgeConfiguration>(
        new MixPanelBridgeConfiguration(std::move(trimmed), loggingEnabled, std::move(user)));
}

MixPanelManager& MixPanelManager::shared() {
    static MixPanelManager manager;
    return manager;
}

MixPanelManager::ClientFactory MixPanelManager::defaultClientFactory() {
    return [](const std::string& token, bool trackAutomaticEvents, double flushInterval)
               -> std::shared_ptr<platform::services::ProductAnalytics> {
        return platform::services::ProductAnalyticsClient::initialize(token, trackAutomaticEvents, flushInterval);
    };
}

MixPanelManager::MixPanelManager(ClientFactory factory) : factory_(std::move(factory)) {}

void MixPanelManager::configureWith(MixPanelConfigurationRef configuration) {
    if (!configuration) return;
    std::lock_guard order(order_);
    bool newClient;
    bool applyLogging;
    std::shared_ptr<platform::services::ProductAnalytics> client;
    {
        std::lock_guard lock(mutex_);
        // The same token keeps the client; only a first configuration or a new token makes a new
        // one.
        newClient = !configuration_ || configuration_->token() != configuration->token();
        // A fresh client starts with its own default, so it always gets the flag.
        applyLogging = newClient || configuration->loggingEnabled() != loggingEnabled_;
        configuration_ = configuration;
        loggingEnabled_ = configuration->loggingEnabled();
        client = client_;
    }
    // The factory runs without mutex_, and configuration() already returns the new settings while
    // it runs. A missing factory stores no client.
    if (newClient) {
        client = factory_ ? factory_(configuration->token(), /*trackAutomaticEvents=*/true, kFlushInterval) : nullptr;
        std::lock_guard lock(mutex_);
        client_ = client;
    }
    if (!client) return;
    if (applyLogging) client->setLoggingEnabled(configuration->loggingEnabled());
    // identify is sent on each configuration with a non-empty user id, whether the client is new
    // or not; a user id trimmed to "" is not sent.
    if (configuration->userId() && !configuration->userId()->empty()) client->identify(*configuration->userId());
}

void MixPanelManager::setLoggingEnabled(bool enabled) {
    std::lock_guard order(order_);
    std::shared_ptr<platform::services::ProductAnalytics> client;
    {
        std::lock_guard lock(mutex_);
        // Before the first configuration, or when the flag is unchanged, the client is not called.
        if (!configuration_ || enabled == loggingEnabled_) return;
        loggingEnabled_ = enabled;
        client = client_;
    }
    if (client) client->setLoggingEnabled(enabled);
}

void MixPanelManager::trackWithEvent(const std::string& event, const Properties& properties) {
    // Trimmed before any lock is taken; with no configuration, a blank name or no client, the
    // event is dropped.
    std::string name = trimWhitespaceAndNewlines(event);
    std::lock_guard order(order_);
    std::shared_ptr<platform::services::ProductAnalytics> client;
    {
        std::lock_guard lock(mutex_);
        if (!configuration_) return;
        client = client_;
    }
    if (name.empty() || !client) return;
    client->track(name, properties);
}

MixPanelConfigurationRef MixPanelManager::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

void MixPanelManager::reset() {
    std::lock_guard order(order_);
    std::shared_ptr<platform::services::ProductAnalytics> client;
    {
        std::lock_guard lock(mutex_);
        configuration_.reset();
        loggingEnabled_ = false;
        client.swap(client_);
    }
    // The last holder: the client writes what it keeps as it goes, here and not at exit.
    client.reset();
}

bool MixPanelManager::isLoggingEnabled() const {
    std::lock_guard lock(mutex_);
    return loggingEnabled_;
}

} // namespace derazidiro
