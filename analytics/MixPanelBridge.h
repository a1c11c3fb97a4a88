#pragma once
// The app's only road to the product-analytics service: validated client settings and one
// process-wide front that configures the client and tracks events with string properties.
#include "platform/foundation/Error.h"
#include "platform/services/ProductAnalytics.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace derazidiro {

inline constexpr const char* kMixPanelBridgeErrorDomain = "MixPanelBridge";
inline constexpr long kMixPanelEmptyTokenCode = 1;
inline constexpr const char* kMixPanelEmptyTokenMessage = "Mixpanel token cannot be empty";

// The project token: setting "analytics.token" (DERAZIDIRO_ANALYTICS_TOKEN), else the
// built-in default.
inline constexpr const char* kMixPanelTokenSetting = "analytics.token";
inline constexpr const char* kDefaultMixPanelProjectToken = "5f1e0c2a9b7d4e3f8a6c1b0d2e4f6a8c";
std::string mixPanelProjectToken();

// Trims leading and trailing whitespace and line breaks (Unicode separators included).
std::string trimWhitespaceAndNewlines(std::string_view text);

class MixPanelBridgeConfiguration {
public:
    // None (and *error, when given) when the token is empty after trimming. The token and
    // the user id are kept trimmed; a user id of blanks becomes the empty string.
    static std::shared_ptr<const MixPanelBridgeConfiguration> initWithToken(const std::string& token,
                                                                            bool loggingEnabled,
                                                                            const std::optional<std::string>& userId,
                                                                            platform::ErrorRef* error = nullptr);

    const std::string& token() const { return token_; }
    bool loggingEnabled() const { return loggingEnabled_; }
    const std::optional<std::string>& userId() const { return userId_; }

private:
    MixPanelBridgeConfiguration(std::string token, bool loggingEnabled, std::optional<std::string> userId)
        : token_(std::move(token)), loggingEnabled_(loggingEnabled), userId_(std::move(userId)) {}

    std::string token_;
    bool loggingEnabled_;
    std::optional<std::string> userId_;
};

using MixPanelConfigurationRef = std::shared_ptr<const MixPanelBridgeConfiguration>;

class MixPanelManager {
public:
    // Makes the client for a token; told to track automatic events and the flush interval.
    using ClientFactory = std::function<std::shared_ptr<platform::services::ProductAnalytics>(
        const std::string& token, bool trackAutomaticEvents, double flushInterval)>;
    using Properties = std::map<std::string, std::string>;

    static constexpr double kFlushInterval = 60;

    // The one manager of the process, created on first use.
    static MixPanelManager& shared();
    static ClientFactory defaultClientFactory();

    explicit MixPanelManager(ClientFactory factory = defaultClientFactory());
    MixPanelManager(const MixPanelManager&) = delete;
    MixPanelManager& operator=(const MixPanelManager&) = delete;

    void configureWith(MixPanelConfigurationRef configuration);
    void setLoggingEnabled(bool enabled);
    void trackWithEvent(const std::string& event, const Properties& properties = {});

    MixPanelConfigurationRef configuration() const;
    bool isLoggingEnabled() const;

    // Forgets the configuration and lets the client go; what the client kept is on disk in its
    // home before this returns, and nothing of it writes later. The end of one process, for
    // tests that run several launches in one.
    void reset();

private:
    ClientFactory factory_;
    // Held by configureWith, setLoggingEnabled and trackWithEvent from their state change
    // through their client calls, so the client sees calls in the order the state changed
    // (an event tracked during the first configuration waits for its client).
    std::mutex order_;
    // Guards the three fields below.
    mutable std::mutex mutex_;
    MixPanelConfigurationRef configuration_;
    bool loggingEnabled_ = false;
    std::shared_ptr<platform::services::ProductAnalytics> client_;
};

} // namespace derazidiro
