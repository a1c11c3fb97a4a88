#include "platform/security/Keychain.h"

#include "platform/foundation/CorruptFiles.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/JsonText.h"
#include "platform/foundation/Log.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <map>

namespace platform::security {

namespace {

// Every keychain file of the process goes through this one lock: items are few and small,
// and a read-modify-write must never interleave with another.
std::mutex& fileLock() {
    static std::mutex m;
    return m;
}

constexpr const char* kFileName = "keychain.json";

std::string toHex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0f]);
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> fromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hexValue(hex[i]), lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

const char* accessibilityName(Accessibility a) {
    switch (a) {
    case Accessibility::Always: return "always";
    case Accessibility::AfterFirstUnlock: return "afterFirstUnlock";
    case Accessibility::WhenUnlocked: return "whenUnlocked";
    case Accessibility::AfterFirstUnlockThisDeviceOnly: return "afterFirstUnlockThisDeviceOnly";
    }
    return "whenUnlocked";
}

constexpr const char* kLogSetAside = "Keychain file %@ could not be read; kept as %@ and reset";
constexpr const char* kLogNotSetAside = "Keychain file %@ could not be read and could not be kept aside (%@)";
constexpr const char* kLogLeft = "Keychain file %@ could not be read now (%@); left as it is";

// Keychain files of this process that were found unreadable, and where each was moved aside.
std::map<std::string, std::string>& setAsidePaths() {
    static std::map<std::string, std::string> paths; // under fileLock
    return paths;
}

// fileLock held. A file that is there and cannot be read, or holds no keychain, would be
// replaced by the next write and its items lost without a trace: it moves aside first.
void setAside(const std::string& path) {
    if (auto aside = moveAsideAsCorrupt(path)) {
        log(kLogSetAside, path, *aside);
        setAsidePaths()[path] = *aside;
    } else {
        log(kLogNotSetAside, path, std::string(std::strerror(errno)));
    }
}

// Causes that no later try can mend: the file's permission keeps this process out for good.
// Anything else (out of descriptors or memory, an interrupted or failing read) may pass.
bool neverReadable(int cause) { return cause == EACCES || cause == EPERM; }

struct Loaded {
    nlohmann::json items = nlohmann::json::array();
    bool unreadable = false; // the file is there and could not be used
    int failure = 0;         // when unreadable and left as it is: why (nothing may be written over it)
};

// fileLock held. The file's items; a damaged file reads as empty rather than failing every
// lookup, and is kept aside. A file that could not be read for a passing cause is left as it
// is: it fails this call, and the next one reads it whole.
Loaded loadItems(const std::string& path) {
    Loaded out;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return out;
        out.unreadable = true;
        out.failure = errno;
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.unreadable = true; // nothing a write could replace: it fails as well
        out.failure = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return out;
    }
    errno = 0;
    auto text = readFile(path);
    if (!text && errno == ENOENT) return out; // replaced by nothing since the look above
    if (!text && !neverReadable(errno)) {
        const int cause = errno ? errno : EIO;
        log(kLogLeft, path, std::string(std::strerror(cause)));
        out.unreadable = true;
        out.failure = cause;
        return out;
    }
    auto doc = text ? parseJsonText(*text) : nlohmann::json(nlohmann::json::value_t::discarded);
    auto it = doc.is_object() ? doc.find("items") : doc.end();
    if (!doc.is_object() || it == doc.end() || !it->is_array()) {
        setAside(path);
        out.unreadable = true;
        return out;
    }
    for (const auto& item : *it) {
        if (item.is_object() && item.value("service", nlohmann::json()).is_string() &&
            item.value("account", nlohmann::json()).is_string() && item.value("data", nlohmann::json()).is_string())
            out.items.push_back(item);
    }
    return out;
}

bool saveItems(const std::string& path, const nlohmann::json& items) {
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) makeDirectories(path.substr(0, slash), 0700);
    nlohmann::json doc = {{"items", items}};
    std::string text;
    try {
        text = doc.dump(2);
    } catch (const nlohmann::json::exception&) {
        return false; // a service or account that is not UTF-8 has no place in the file
    }
    return writeFileAtomically(path, text, 0600);
}

bool matches(const nlohmann::json& item, const std::string& service, const std::string& account) {
    return item["service"].get<std::string>() == service && item["account"].get<std::string>() == account;
}

} // namespace

Keychain& Keychain::sharedInstance() {
    static Keychain shared;
    return shared;
}

std::string Keychain::filePath() const {
    if (!path_.empty()) return path_;
    return Home::keychains() + "/" + kFileName;
}

bool Keychain::setItem(const std::string& service, const std::string& account, const std::string& data,
                       Accessibility accessibility) {
    std::lock_guard<std::mutex> lock(fileLock());
    const auto path = filePath();
    auto loaded = loadItems(path);
    if (loaded.failure) {
        errno = loaded.failure;
        return false;
    }
    auto& items = loaded.items;
    nlohmann::json entry = {{"service", service},
                            {"account", account},
                            {"accessibility", accessibilityName(accessibility)},
                            {"data", toHex(data)}};
    bool replaced = false;
    for (auto& item : items) {
        if (matches(item, service, account)) {
            item = entry;
            replaced = true;
            break;
        }
    }
    if (!replaced) items.push_back(entry);
    return saveItems(path, items);
}

std::optional<std::string> Keychain::item(const std::string& service, const std::string& account) const {
    std::lock_guard<std::mutex> lock(fileLock());
    for (const auto& item : loadItems(filePath()).items) {
        if (matches(item, service, account)) return fromHex(item["data"].get<std::string>());
    }
    return std::nullopt;
}

KeychainRead Keychain::readItem(const std::string& service, const std::string& account) const {
    std::lock_guard<std::mutex> lock(fileLock());
    const auto path = filePath();
    KeychainRead out;
    auto loaded = loadItems(path);
    if (loaded.unreadable) {
        out.status = KeychainRead::Status::Unreadable;
        out.failure = loaded.failure;
        return out;
    }
    for (const auto& item : loaded.items) {
        if (!matches(item, service, account)) continue;
        auto data = fromHex(item["data"].get<std::string>());
        if (!data) {
            out.status = KeychainRead::Status::Unreadable;
            return out;
        }
        out.status = KeychainRead::Status::Found;
        out.data = std::move(*data);
        return out;
    }
    return out;
}

bool Keychain::removeItem(const std::string& service, const std::string& account) {
    std::lock_guard<std::mutex> lock(fileLock());
    const auto path = filePath();
    auto loaded = loadItems(path);
    if (loaded.failure) {
        errno = loaded.failure;
        return false;
    }
    const auto& items = loaded.items;
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& item : items) {
        if (!matches(item, service, account)) kept.push_back(item);
    }
    if (kept.size() == items.size()) return true;
    return saveItems(path, kept);
}

std::optional<std::string> Keychain::unusableReason() const { return unusableFileReason(filePath()); }

bool Keychain::wasReset() const {
    std::lock_guard<std::mutex> lock(fileLock());
    return setAsidePaths().count(filePath()) > 0;
}

std::optional<std::string> Keychain::setAsideAs() const {
    std::lock_guard<std::mutex> lock(fileLock());
    const auto it = setAsidePaths().find(filePath());
    if (it == setAsidePaths().end()) return std::nullopt;
    return it->second;
}

void Keychain::acknowledgeReset() {
    std::lock_guard<std::mutex> lock(fileLock());
    setAsidePaths().erase(filePath());
}

} // namespace platform::security
