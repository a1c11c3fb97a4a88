#include "platform/foundation/Log.h"

#include "platform/foundation/Environment.h"

#include "platform/foundation/URL.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Captures the calling thread is running, so a hook that sets the hook does not wait for itself.
thread_local int captureDepth = 0;

struct LogState {
    std::mutex writeMutex;
    std::mutex configMutex;
    Log::Capture capture;
    // Capture calls under way; setCapture waits for them (configMutex guards the count).
    int capturesInFlight = 0;
    std::condition_variable capturesDone;
    std::set<std::string> secrets;
    // What redact() looks for, built when the secrets change rather than on every line:
    // each secret also as it stands in a URL; longest first, so that a secret which begins
    // another cannot cut the longer one short and leave its tail.
    std::shared_ptr<const std::vector<std::string>> forms = std::make_shared<std::vector<std::string>>();
};

LogState& state() {
    // Never destroyed: threads may still log while the process exits.
    static LogState* s = new LogState();
    return *s;
}

std::string prefix() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d derazidiro[%d:%ld] ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(tv.tv_usec / 1000),
                  static_cast<int>(getpid()), static_cast<long>(syscall(SYS_gettid)));
    return buf;
}

// Called with configMutex held.
void rebuildForms(LogState& s) {
    auto forms = std::make_shared<std::vector<std::string>>();
    for (const auto& secret : s.secrets) {
        forms->push_back(secret);
        if (auto encoded = URL::percentEncode(secret); encoded != secret) forms->push_back(std::move(encoded));
    }
    std::stable_sort(forms->begin(), forms->end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    s.forms = std::move(forms);
}

// '%': a token that stands in a URL may be percent-encoded.
bool tokenChar(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '+' || c == '/' || c == '=' || c == '%'; }


int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text with JSON's "\uXXXX" (ASCII) and "\/" escapes read, and for each byte of it
// where in the text it came from: a server may send a token back escaped.
struct Unescaped {
    std::string text;
    std::vector<size_t> from; // one more entry than text: the end
};

Unescaped unescapeJson(const std::string& text) {
    Unescaped u;
    u.text.reserve(text.size());
    u.from.reserve(text.size() + 1);
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '/') {
            u.text += '/';
            u.from.push_back(i);
            i += 2;
            continue;
        }
        if (text[i] == '\\' && i + 5 < text.size() && (text[i + 1] == 'u' || text[i + 1] == 'U')) {
            int value = 0;
            bool hex = true;
            for (size_t k = 2; k < 6 && hex; ++k) {
                const int d = hexDigit(text[i + k]);
                hex = d >= 0;
                value = value * 16 + d;
            }
            if (hex && value > 0 && value < 0x80) {
                u.text += static_cast<char>(value);
                u.from.push_back(i);
                i += 6;
                continue;
            }
        }
        u.text += text[i];
        u.from.push_back(i);
        ++i;
    }
    u.from.push_back(text.size());
    return u;
}

} // namespace

std::string Log::maskAfter(const std::string& text, const std::string& marker) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        bool match = i + marker.size() <= text.size();
        for (size_t k = 0; match && k < marker.size(); ++k)
            match = std::tolower(static_cast<unsigned char>(text[i + k])) == std::tolower(static_cast<unsigned char>(marker[k]));
        if (!match) {
            out += text[i++];
            continue;
        }
        out.append(text, i, marker.size());
        i += marker.size();
        size_t j = i;
        while (j < text.size() && tokenChar(static_cast<unsigned char>(text[j])) && text[j] != '&') ++j;
        if (j > i) {
            out += "<redacted>";
            i = j;
        }
    }
    return out;
}

std::string Log::redact(const std::string& text) {
    std::shared_ptr<const std::vector<std::string>> forms;
    {
        std::lock_guard lock(state().configMutex);
        forms = state().forms;
    }
    std::string out;
    if (forms->empty()) {
        out = text;
    } else {
        // Secrets are looked for in the text as read, escapes included, and the stretch of
        // the original text each one came from is replaced.
        const Unescaped plain = unescapeJson(text);
        std::vector<std::pair<size_t, size_t>> hidden; // [begin, end) of the original text
        std::vector<bool> taken(plain.text.size(), false);
        for (const auto& secret : *forms) {
            size_t pos = 0;
            while ((pos = plain.text.find(secret, pos)) != std::string::npos) {
                if (!taken[pos]) {
                    for (size_t k = pos; k < pos + secret.size(); ++k) taken[k] = true;
                    hidden.emplace_back(plain.from[pos], plain.from[pos + secret.size()]);
                }
                pos += 1;
            }
        }
        std::sort(hidden.begin(), hidden.end());
        size_t at = 0;
        for (const auto& [begin, end] : hidden) {
            if (end <= at) continue;
            if (begin > at) out.append(text, at, begin - at);
            if (begin >= at) out += "<redacted>";
            at = end;
        }
        out.append(text, at, std::string::npos);
    }
    out = maskAfter(out, "Bearer ");
    out = maskAfter(out, "access_token=");
    return out;
}

void Log::write(const std::string& message) {
    std::string clean = redact(message);
    std::string line = prefix() + clean;
    if (line.empty() || line.back() != '\n') line += '\n';
    {
        std::lock_guard lock(state().writeMutex);
        // Nowhere to report a failed write of the log itself.
        static_cast<void>(writeAll(STDERR_FILENO, line.data(), line.size()));
    }
    Capture capture;
    {
        std::lock_guard lock(state().configMutex);
        capture = state().capture;
        if (capture) ++state().capturesInFlight;
    }
    if (!capture) return;
    ++captureDepth;
    capture(clean);
    --captureDepth;
    {
        std::lock_guard lock(state().configMutex);
        --state().capturesInFlight;
    }
    state().capturesDone.notify_all();
}

bool Log::redirectStandardErrorToFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::lock_guard lock(state().writeMutex);
    bool ok = ::dup2(fd, STDERR_FILENO) >= 0;
    ::close(fd);
    return ok;
}

int Log::deleteFileAndReopenStandardError(const std::string& path) {
    std::lock_guard lock(state().writeMutex);
    const int removed = ::unlink(path.c_str()) == 0 ? 0 : errno;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        static_cast<void>(::dup2(fd, STDERR_FILENO));
        ::close(fd);
    }
    return removed;
}

Log::Capture Log::setCapture(Capture capture) {
    std::unique_lock lock(state().configMutex);
    Capture replaced = std::exchange(state().capture, std::move(capture));
    // Whoever removes a hook may free what it writes to: no call of it may still be running.
    // A hook that changes the hook itself cannot wait for its own call.
    if (captureDepth == 0) state().capturesDone.wait(lock, [] { return state().capturesInFlight == 0; });
    return replaced;
}

void Log::addSecret(const std::string& secret) {
    if (secret.empty()) return;
    std::lock_guard lock(state().configMutex);
    if (state().secrets.insert(secret).second) rebuildForms(state());
}

void Log::clearSecrets() {
    std::lock_guard lock(state().configMutex);
    state().secrets.clear();
    rebuildForms(state());
}

} // namespace platform
