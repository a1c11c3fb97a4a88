/*
 * Configures the cloud client and writes the device and profile records, each paired with a
 * history record. credentialsProviderFor keeps one credentials provider in a static, guarded by a
 * mutex, and reuses it while the pool id and endpoint match. configureCloudCredentials installs
 * that provider as the default service configuration, and save needs it: with no default client,
 * each save reports an error instead of writing. Every record of a pair is saved separately, and
 * the observer hears once per save, with the table name and the error.
 */
#include "app/cloud/CloudRecords.h"

#include "app/cloud/CloudSettings.h"
#include "app/cloud/DbDevice.h"
#include "app/cloud/DbProfile.h"
#include "core/FitbitRecords.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/services/CloudTables.h"

#include <mutex>

namespace derazidiro {

namespace {

using platform::services::CognitoCredentialsProvider;
using platform::services::DynamoDBClient;

std::shared_ptr<CognitoCredentialsProvider> credentialsProviderFor(const std::string& poolId) {
    static std::mutex mutex;
    static std::shared_ptr<CognitoCredentialsProvider> kept;
    // Read outside the lock; the default endpoint is the one for the cloud region.
    const auto endpoint = platform::Config::get(platform::services::kCognitoEndpointSetting,
                                                platform::services::defaultCognitoEndpoint(kCloudRegion));
    auto bare = [](std::string e) {
        while (!e.empty() && e.back() == '/') e.pop_back();
        return e;
    };
    std::lock_guard lock(mutex);
    // A changed pool or endpoint replaces the kept provider; callers that already hold the old one
    // keep using it.
    if (!kept || kept->identityPoolId() != poolId || bare(kept->endpoint()) != bare(endpoint))
        kept = CognitoCredentialsProvider::create(kCloudRegion, poolId, endpoint);
    return kept;
}

void save(const std::shared_ptr<const platform::services::DynamoDBModel>& record,
          std::function<void(platform::ErrorRef)> completion) {
    auto client = DynamoDBClient::defaultClient();
    // The completion then runs at once on the caller's thread with error code 0, so the observer
    // still hears of this save.
    if (!client) {
        completion(platform::makeError(platform::services::kDynamoDBErrorDomain, 0,
                                       "The cloud client has no service configuration."));
        return;
    }
    // The record rides along until the request is built.
    client->save(*record, [record, completion](platform::ErrorRef error) { completion(error); });
}

} // namespace

void CloudRecords::configureCloudCredentials() {
    platform::log("%@", kInitializeCognitoLog);
    auto provider = credentialsProviderFor(cloudIdentityPoolId());
    DynamoDBClient::setDefaultServiceConfiguration({kCloudRegion, provider, {}});
}

void CloudRecords::addDeviceToDynamoDb(const std::optional<std::string>& deviceId,
                                       const std::optional<std::string>& apnsToken, SaveObserver observer) {
    platform::log("%s", kAddDeviceEntry);
    // The observer is not called here, so a caller expecting two outcomes receives none.
    if (!deviceId) {
        platform::log("%@", kNoDeviceIdLog);
        return;
    }
    auto device = std::make_shared<DbDevice>();
    device->setDeviceId(deviceId);
    device->setApnsToken(apnsToken);
    // Built after the id and token are set, so the history item copies them; reordering would
    // leave them out.
    auto history = DbDevice_History::initWithObject(*device);
    save(device, [observer](platform::ErrorRef error) {
        if (error) platform::log(kDeviceSaveFailedFormat, error);
        if (observer) observer(DbDevice::dynamoDBTableNameOfClass(), error);
    });
    // Both saves are started at once and nothing orders their completions.
    save(history, [observer](platform::ErrorRef error) {
        if (error) platform::log(kDeviceHistorySaveFailedFormat, kAddDeviceHistoryCallback, error);
        if (observer) observer(DbDevice_History::dynamoDBTableNameOfClass(), error);
    });
}

void CloudRecords::saveUserProfileToDb(const std::shared_ptr<FitbitUser>& user,
                                       const std::optional<std::string>& deviceId,
                                       const std::optional<std::string>& apnsToken, SaveObserver observer) {
    // As with the device pair, an early return reports nothing to the observer.
    if (!user) {
        platform::log("%@", kNoProfileLog);
        return;
    }
    if (!deviceId) {
        platform::log("%@", kProfileNoDeviceIdLog);
        return;
    }
    auto profile = DbProfile::initWithObject(*user);
    profile->setDeviceId(deviceId);
    profile->setApnsToken(apnsToken);
    // The history is made from the profile after its device id and token are set, so it carries
    // both.
    auto history = DbProfile_History::initWithObject(*profile);
    save(profile, [observer](platform::ErrorRef error) {
        if (error) platform::log(kProfileSaveFailedFormat, error);
        if (observer) observer(DbProfile::dynamoDBTableNameOfClass(), error);
    });
    save(history, [observer](platform::ErrorRef error) {
        if (error) platform::log(kProfileHistorySaveFailedFormat, kSaveProfileHistoryCallback, error);
        if (observer) observer(DbProfile_History::dynamoDBTableNameOfClass(), error);
    });
}

} // namespace derazidiro
