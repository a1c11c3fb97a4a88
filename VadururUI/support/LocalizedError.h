#pragma once
// An error that can explain itself to a person: a description, a failure reason and recovery
// steps, each possibly absent. The error screen and the support mail read these three texts;
// LMRError kinds are the errors they are given in practice. Immutable, shared by pointer.
#include "LMRError/LMRError.h"

#include <memory>
#include <optional>
#include <string>

namespace derazidiro {

class LocalizedError {
public:
    virtual ~LocalizedError() = default;
    virtual std::optional<std::string> errorDescription() const = 0;
    virtual std::optional<std::string> failureReason() const = 0;
    virtual std::optional<std::string> recoverySuggestion() const = 0;
};

using LocalizedErrorRef = std::shared_ptr<const LocalizedError>;

// An LMRError kind as a localised error: its texts are read from the error text table at each
// call, so a table loaded later shows.
class LMRLocalizedError : public LocalizedError {
public:
    explicit LMRLocalizedError(LMRError kind) : kind(kind) {}
    std::optional<std::string> errorDescription() const override { return kind.errorDescription(); }
    std::optional<std::string> failureReason() const override { return kind.failureReason(); }
    std::optional<std::string> recoverySuggestion() const override { return kind.recoverySuggestion(); }
    const LMRError kind;
};

inline LocalizedErrorRef localizedError(LMRError kind) { return std::make_shared<const LMRLocalizedError>(kind); }

// The LMRError behind a localised error; none for any other error.
inline std::optional<LMRError> lmrErrorOf(const LocalizedErrorRef& error) {
    if (auto e = std::dynamic_pointer_cast<const LMRLocalizedError>(error)) return e->kind;
    return std::nullopt;
}

} // namespace derazidiro
