#pragma once
// The system log: one line per call on standard error, prefixed like a system log line
// ("2026-12-13 18:57:43.123 derazidiro[pid:tid] message"). Each line is written with a
// single locked write so lines of several threads never interleave.
// Registered secrets (tokens) are replaced by "<redacted>" before a line is made, and
// "Bearer <token>" / "access_token=<token>" patterns are always masked.
// Thread-safe. The capture hook is called on the logging thread, after the write; once
// setCapture() returns, no call of an earlier hook is still running.
#include "platform/foundation/Format.h"

#include <functional>
#include <string>

namespace platform {

class Log {
public:
    // Writes one line (message without prefix; a trailing newline is not added twice).
    static void write(const std::string& message);

    // Appends standard error to the file at path (created when absent) with open + dup2.
    // On failure the original standard error stays and false is returned.
    static bool redirectStandardErrorToFile(const std::string& path);

    // Deletes the log file at path and reopens standard error on a new file there (as
    // redirectStandardErrorToFile does), both under the log's lock, so no line of another
    // thread lands in the deleted file or on the old descriptor between the two. Answers
    // the deletion's errno (0: deleted). When the reopen fails standard error stays as it was.
    static int deleteFileAndReopenStandardError(const std::string& path);

    // Tests: receive each message (redacted, without prefix). Pass {} to remove. Answers the
    // hook it replaced, for a caller that puts it back when done.
    using Capture = std::function<void(const std::string& message)>;
    static Capture setCapture(Capture capture);

    // A secret registered here never reaches a log line. Empty strings are ignored.
    static void addSecret(const std::string& secret);
    static void clearSecrets();
    static std::string redact(const std::string& text);
    // Masks the token that follows each `marker` (compared without case): letters, digits and
    // the characters a token or its percent-encoded form may hold, up to a '&'.
    static std::string maskAfter(const std::string& text, const std::string& marker);
};

template <class... A> void log(std::string_view format, const A&... args) {
    Log::write(stringWithFormat(format, args...));
}

} // namespace platform
