/*
 * Maps each of the fourteen error kinds to its raw value, its key and its user-facing texts. Kinds
 * are built from raw values, either directly or decoded from JSON that holds a single integer.
 * Failures are reported as platform errors in the decoding domain. Texts are not stored here: each
 * accessor looks the kind's key up in ErrorTextTable::shared() when it is called, so the results
 * follow whatever table was loaded last.
 */
#include "LMRError/LMRError.h"

#include "LMRError/ErrorJSONParser.h"
#include "platform/foundation/JsonText.h"

#include <nlohmann/json.hpp>

#include <array>

namespace derazidiro {

namespace {

// Indexed by raw value, so the order must match the Kind enumerators; key() relies on that.
const std::array<std::string, 14>& keys() {
    static const std::array<std::string, 14> table = {
        "healthKitNotAuthorized",     "fitbitProfilePermission", "partialSync",
        "syncCancelled",              "fitbitProfileAccessExpired", "unauthorizedFields",
        "fitbitServerFailure",        "gatewayTimeout",          "networkConnectionLost",
        "NSCocoaErrorDomain",         "incompatibleField",       "rateLimitExceeded",
        "healthKitLocked",            "unknown",
    };
    return table;
}

// Decoding failures use the platform's coder-read-corrupt code, well away from the codes
// the sync-failure handling reserves for the Health store.
constexpr const char* kDecodingDomain = "NSCocoaErrorDomain";
constexpr long kDecodingCode = 4864;

void fail(platform::ErrorRef* error, const std::string& message) {
    if (error) *error = platform::makeError(kDecodingDomain, kDecodingCode, message);
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += lines[i];
    }
    return joined;
}

} // namespace

std::optional<LMRError> LMRError::fromRawValue(std::int64_t rawValue) {
    // Negative values and values above 13 give none; for example, 14 and -1 both name no kind.
    if (rawValue < 0 || rawValue > 13) return std::nullopt;
    return LMRError(static_cast<Kind>(rawValue));
}

const std::vector<LMRError>& LMRError::allCases() {
    // Built once on first use, from raw values 0 through 13 in order.
    static const std::vector<LMRError> cases = [] {
        std::vector<LMRError> all;
        for (int raw = 0; raw <= 13; ++raw) all.emplace_back(static_cast<Kind>(raw));
        return all;
    }();
    return cases;
}

std::optional<LMRError> LMRError::decode(const nlohmann::json& value, platform::ErrorRef* error) {
    // A float such as 2.0 is not an integer here, so it falls through to the type-mismatch message
    // below.
    if (value.is_number_integer()) {
        std::int64_t raw = 0;
        if (value.is_number_unsigned()) {
            auto u = value.get<std::uint64_t>();
            // Unsigned values above 13 become 14, which fromRawValue rejects, so a value above the
            // int64 range is never cast; for example, 18446744073709551615 is reported as invalid.
            raw = u > 13 ? 14 : static_cast<std::int64_t>(u);
        } else {
            raw = value.get<std::int64_t>();
        }
        if (auto kind = fromRawValue(raw)) return kind;
        fail(error, "Cannot initialize LMRError from invalid Int value " + value.dump());
        return std::nullopt;
    }
    fail(error, "Expected to decode Int but found " + std::string(value.type_name()) + " instead.");
    return std::nullopt;
}

std::optional<LMRError> LMRError::decode(const std::string& jsonText, platform::ErrorRef* error) {
    nlohmann::json value = platform::parseJsonText(jsonText);
    // Only a parse failure reaches this message; a well-formed value of the wrong type gets its
    // message from the other overload.
    if (value.is_discarded()) {
        fail(error, "The given data was not valid JSON.");
        return std::nullopt;
    }
    return decode(value, error);
}

const std::string& LMRError::key() const { return keys()[static_cast<std::size_t>(kind_)]; }

// Each of the three text accessors does its own lookup, so separate calls may read different
// tables if a load lands between them.
std::optional<std::string> LMRError::errorDescription() const {
    auto body = ErrorTextTable::shared().entry(key());
    if (!body) return std::nullopt;
    return body->description;
}

std::optional<std::string> LMRError::failureReason() const {
    auto body = ErrorTextTable::shared().entry(key());
    if (!body) return std::nullopt;
    return body->reason;
}

// An entry with an empty resolution gives an empty string rather than none; for example,
// ["Restart", "Retry"] gives "Restart\nRetry".
std::optional<std::string> LMRError::recoverySuggestion() const {
    auto body = ErrorTextTable::shared().entry(key());
    if (!body) return std::nullopt;
    return joinLines(body->resolution);
}

platform::ErrorRef LMRError::asError() const {
    platform::Dictionary userInfo;
    // One lookup, so the three texts come from the same table.
    if (auto body = ErrorTextTable::shared().entry(key())) {
        userInfo[platform::kLocalizedDescriptionKey] = platform::Value(body->description);
        userInfo[kLocalizedFailureReasonKey] = platform::Value(body->reason);
        userInfo[kLocalizedRecoverySuggestionKey] = platform::Value(joinLines(body->resolution));
    }
    // Without an entry the error still carries the domain and the raw value as its code, but no
    // texts.
    return std::make_shared<const platform::Error>(kErrorDomain, rawValue(), std::move(userInfo));
}

} // namespace derazidiro
