#pragma once
// Remote configuration: string values under keys, steered from outside the program.
//
// - Defaults installed by the app answer every key until a fetch has been activated.
// - fetchAndActivate() reads a JSON object of key -> value from the source URL (https://,
//   http:// or file://; setting "remoteconfig.url", default: "remote-config.json" beside the
//   program). A fetched object replaces the active values and is kept in the home folder
//   (Library/RemoteConfig/activated.json), so it stays active on later launches until a newer
//   fetch is activated. A failed fetch leaves the active values as they were.
// - JSON strings are kept as they are; numbers, booleans, objects and arrays as their JSON text.
// - The completion runs once, on the service's own serial queue (never the main thread).
// - Lookups are thread-safe and read the active values at the moment of the call.
#include "platform/foundation/Error.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class DispatchQueue;
}

namespace platform::services {

inline constexpr const char* kRemoteConfigURLSetting = "remoteconfig.url";
inline constexpr const char* kRemoteConfigDefaultFile = "remote-config.json";
inline constexpr const char* kRemoteConfigErrorDomain = "com.google.remoteconfig.ErrorDomain";
inline constexpr long kRemoteConfigErrorInternal = 8003;

enum class RemoteConfigFetchAndActivateStatus { successFetchedFromRemote, successUsingPreFetchedData, error };
enum class RemoteConfigSource { remote, defaultValue, staticValue };

// One value as read: text with number and boolean readings of it.
class RemoteConfigValue {
public:
    RemoteConfigValue() = default;
    RemoteConfigValue(std::optional<std::string> text, RemoteConfigSource source)
        : text_(std::move(text)), source_(source) {}
    // None when neither a fetch nor the defaults hold the key.
    const std::optional<std::string>& stringValue() const { return text_; }
    // The leading decimal number of the text (as a C double parse), 0 when there is none.
    double numberValue() const;
    // The number's integer part (towards zero), saturated at the long range.
    long integerValue() const;
    // Yes when the text, after blanks and an optional sign and zeros, starts with Y, y, T, t
    // or a digit 1-9 ("1", "true", "YES"); no otherwise ("0", "no", "", none).
    bool boolValue() const;
    RemoteConfigSource source() const { return source_; }

private:
    std::optional<std::string> text_;
    RemoteConfigSource source_ = RemoteConfigSource::staticValue;
};

struct RemoteConfigSettings {
    double minimumFetchInterval = 43200; // seconds; a fetch this recent is reused, not repeated
    double fetchTimeout = 60;            // seconds of one fetch
};

struct RemoteConfigOptions {
    std::string sourceURL;     // empty: the setting, else the file beside the program
    std::string storageFile;   // empty: <home>/Library/RemoteConfig/activated.json
};

class RemoteConfig : public std::enable_shared_from_this<RemoteConfig> {
public:
    using Completion = std::function<void(RemoteConfigFetchAndActivateStatus, platform::ErrorRef)>;

    // The process-wide service with the program's settings, built on first use.
    static std::shared_ptr<RemoteConfig> remoteConfig();
    static void resetShared(); // tests: the next remoteConfig() builds a new one
    static std::shared_ptr<RemoteConfig> create(RemoteConfigOptions options = {});
    // The source the program uses when nothing is set.
    static std::string defaultSourceURL();

    void setConfigSettings(RemoteConfigSettings settings);
    RemoteConfigSettings configSettings() const;
    void setDefaults(std::map<std::string, std::string> defaults);
    void fetchAndActivate(Completion completion);
    RemoteConfigValue configValueForKey(const std::string& key) const;
    const std::string& sourceURL() const { return options_.sourceURL; }
    // Blocks until every fetch queued so far has completed (tests, the program's exit).
    void waitUntilIdle();

private:
    explicit RemoteConfig(RemoteConfigOptions options);
    void loadActivated();

    RemoteConfigOptions options_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    mutable std::mutex mutex_;
    RemoteConfigSettings settings_;
    std::map<std::string, std::string> defaults_;
    std::map<std::string, std::string> active_;
    bool hasActivated_ = false;
    double lastFetch_ = -1; // Clock seconds of the last successful fetch of this process
};

} // namespace platform::services
