#include "platform/security/Keychain.h"

#include "platform/foundation/Environment.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>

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
    }
    return "whenUnlocked";
}

// The file's items; a damaged file reads as empty rather than failing every lookup.
nlohmann::json loadItems(const std::string& path) {
    auto text = readFile(path);
    if (!text) return nlohmann::json::array();
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return nlohmann::json::array();
    auto it = doc.find("items");
    if (it == doc.end() || !it->is_array()) return nlohmann::json::array();
    nlohmann::json items = nlohmann::json::array();
    for (const auto& item : *it) {
        if (item.is_object() && item.value("service", nlohmann::json()).is_string() &&
            item.value("account", nlohmann::json()).is_string() && item.value("data", nlohmann::json()).is_string())
            items.push_back(item);
    }
    return items;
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
    auto items = loadItems(path);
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
    for (const auto& item : loadItems(filePath())) {
        if (matches(item, service, account)) return fromHex(item["data"].get<std::string>());
    }
    return std::nullopt;
}

KeychainRead Keychain::readItem(const std::string& service, const std::string& account) const {
    std::lock_guard<std::mutex> lock(fileLock());
    const auto path = filePath();
    KeychainRead out;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        out.status = ec ? KeychainRead::Status::Unreadable : KeychainRead::Status::NotFound;
        return out;
    }
    auto text = readFile(path);
    if (!text) {
        out.status = KeychainRead::Status::Unreadable;
        return out;
    }
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("items") || !doc["items"].is_array()) {
        out.status = KeychainRead::Status::Unreadable;
        return out;
    }
    for (const auto& item : loadItems(path)) {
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
    auto items = loadItems(path);
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& item : items) {
        if (!matches(item, service, account)) kept.push_back(item);
    }
    if (kept.size() == items.size()) return true;
    return saveItems(path, kept);
}

} // namespace platform::security
