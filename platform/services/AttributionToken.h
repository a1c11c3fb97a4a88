#pragma once
// The platform's search-ads attribution token (in place of AdServices' AAAttribution).
// There is no ad platform on this machine: the token is the setting "attribution.token".
// Without one, the call fails as the platform does where no token can be had (a simulator,
// an unsupported system): none, with an error of kAttributionTokenErrorDomain.
// Synchronous, thread-safe; keeps nothing.
#include "platform/foundation/Error.h"

#include <optional>
#include <string>

namespace platform::services {

inline constexpr const char* kAttributionTokenSetting = "attribution.token";
inline constexpr const char* kAttributionTokenErrorDomain = "com.apple.AdServices.AAAttributionErrorDomain";
inline constexpr long kAttributionPlatformNotSupported = 3;

class AAAttribution {
public:
    static std::optional<std::string> attributionTokenWithError(ErrorRef* error);
};

} // namespace platform::services
