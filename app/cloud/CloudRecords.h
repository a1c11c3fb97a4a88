#pragma once
// Writing the cloud records: the default service configuration under anonymous identity-pool
// credentials, the device pair written at every launch and the profile pair written at every
// manual sync that loaded a profile. Saves are fire-and-forget: nothing waits for them,
// nothing is retried, and a failure is one log line; the other record of a pair is saved
// independently. Completions run on the cloud client's queue.
// Thread-safe; every call returns at once.
#include "platform/foundation/Error.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace derazidiro {

class FitbitUser;

inline constexpr const char* kInitializeCognitoLog = "Initialize the Amazon Cognito credentials provider";
inline constexpr const char* kAddDeviceEntry = "-[AppDelegate addDeviceToDynamoDb]";
inline constexpr const char* kAddDeviceHistoryCallback = "-[AppDelegate addDeviceToDynamoDb]_block_invoke_2";
inline constexpr const char* kNoDeviceIdLog = "Device id is empty; cannot add empty device to devices table";
inline constexpr const char* kDeviceSaveFailedFormat = "The request failed. Error: [%@]";
inline constexpr const char* kDeviceHistorySaveFailedFormat = "%s: The deviceHistory save request failed. Error: [%@]";
inline constexpr const char* kNoProfileLog = "Cannot save profile information.  FitbitUser is nil";
inline constexpr const char* kProfileNoDeviceIdLog = "device id is empty; cannot add empty device to devices table";
inline constexpr const char* kProfileSaveFailedFormat = "The request failed. Error: [%@]";
inline constexpr const char* kSaveProfileHistoryCallback = "-[lmrHomeViewController saveUserProfileToDb:]_block_invoke_2";
inline constexpr const char* kProfileHistorySaveFailedFormat = "%s: The profileHistory save request failed. Error: [%@]";

class CloudRecords {
public:
    // Called with each save's outcome, after its log line (tests).
    using SaveObserver = std::function<void(const std::string& table, platform::ErrorRef error)>;

    // Makes anonymous identity-pool credentials (us-east-1, the pool of the settings) the cloud
    // client's default service configuration. The provider is kept for the same pool and
    // endpoint, so repeated configuration keeps its cached identity and credentials.
    static void configureCloudCredentials();
    // One device item and one device history item (history keyed by now). Logs and writes
    // nothing without a device id.
    static void addDeviceToDynamoDb(const std::optional<std::string>& deviceId,
                                    const std::optional<std::string>& apnsToken, SaveObserver observer = {});
    // One profile item and one profile history item built from the Fitbit profile.
    static void saveUserProfileToDb(const std::shared_ptr<FitbitUser>& user,
                                    const std::optional<std::string>& deviceId,
                                    const std::optional<std::string>& apnsToken, SaveObserver observer = {});
};

} // namespace derazidiro
