/*
 * Returns the token from the attribution setting when it is non-empty; otherwise returns none and,
 * if asked, sets an error with the attribution domain and the not-supported code.
 */
#include "platform/services/AttributionToken.h"

#include "platform/foundation/Environment.h"

namespace platform::services {

std::optional<std::string> AAAttribution::attributionTokenWithError(ErrorRef* error) {
    if (error) *error = nullptr;
    auto token = Config::get(kAttributionTokenSetting, "");
    if (!token.empty()) return token;
    if (error)
        *error = makeError(kAttributionTokenErrorDomain, kAttributionPlatformNotSupported,
                           "The operation couldn’t be completed. (AAAttributionErrorCode 3.)");
    return std::nullopt;
}

} // namespace platform::services
