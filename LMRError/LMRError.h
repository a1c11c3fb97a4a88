#pragma once
// The fourteen failures a user can be shown. Each kind has a stable integer raw value and a
// string key; its texts (description, failure reason, recovery steps) come from the
// process-wide error text table (ErrorJSONParser.h), never from the code.
#include "platform/foundation/Error.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace derazidiro {

class LMRError {
public:
    // Enumerators are named after their keys; the raw values are part of the contract
    // with the shell and the error screen.
    enum Kind : int {
        healthKitNotAuthorized = 0,
        fitbitProfilePermission = 1,
        partialSync = 2,
        syncCancelled = 3,
        fitbitProfileAccessExpired = 4,
        unauthorizedFields = 5,
        fitbitServerFailure = 6,
        gatewayTimeout = 7,
        networkConnectionLost = 8,
        NSCocoaErrorDomain = 9,
        incompatibleField = 10,
        rateLimitExceeded = 11,
        healthKitLocked = 12,
        unknown = 13,
    };

    static constexpr const char* kErrorDomain = "LMRError.LMRError";

    constexpr LMRError(Kind kind) : kind_(kind) {}

    // 0 to 13 give that kind; any other value names no kind.
    static std::optional<LMRError> fromRawValue(std::int64_t rawValue);
    // All fourteen kinds in raw-value order.
    static const std::vector<LMRError>& allCases();

    // A JSON value holding the raw value as a single integer. Anything else (another type,
    // a fraction, an integer that names no kind) is a decoding error, reported through
    // `error` when given.
    static std::optional<LMRError> decode(const nlohmann::json& value, platform::ErrorRef* error = nullptr);
    static std::optional<LMRError> decode(const std::string& jsonText, platform::ErrorRef* error = nullptr);

    constexpr int rawValue() const { return kind_; }
    constexpr Kind kind() const { return kind_; }
    const std::string& key() const;
    // The kind's identity is its key.
    const std::string& id() const { return key(); }

    // The kind's texts from the error text table; none when the table has no entry under
    // the key. The recovery suggestion joins the resolution steps with line feeds.
    std::optional<std::string> errorDescription() const;
    std::optional<std::string> failureReason() const;
    std::optional<std::string> recoverySuggestion() const;

    // The kind as a platform error: domain "LMRError.LMRError", code = raw value, and the
    // three texts (as they stand at this call) under the localized-description,
    // failure-reason and recovery-suggestion keys.
    platform::ErrorRef asError() const;

    constexpr bool operator==(const LMRError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

inline constexpr const char* kLocalizedFailureReasonKey = "NSLocalizedFailureReason";
inline constexpr const char* kLocalizedRecoverySuggestionKey = "NSLocalizedRecoverySuggestion";

} // namespace derazidiro

template <> struct std::hash<derazidiro::LMRError> {
    std::size_t operator()(const derazidiro::LMRError& e) const noexcept { return std::hash<int>()(e.rawValue()); }
};
