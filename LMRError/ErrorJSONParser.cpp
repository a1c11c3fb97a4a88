/*
 * Holds the process-wide error text table and fills it from error-text JSON. A load decodes the
 * shell's text outside the lock, falls back to the bundle's default file when that text is absent
 * or fails to decode, and then swaps in the whole map under the mutex. Loads are numbered as they
 * start, so a slow earlier load cannot overwrite a later one. Lookups, emptiness checks and
 * snapshots copy out of the map under the same mutex. The bundle folder is searched for at most
 * once per table.
 */
#include "LMRError/ErrorJSONParser.h"

#include "platform/foundation/Environment.h"
#include "platform/foundation/JsonText.h"

#include <nlohmann/json.hpp>

namespace derazidiro {

namespace {

std::optional<std::string> locateBundle() { return platform::Bundle::resourceBundlePath(kErrorBundleName); }

// Returns a pointer into `object`, or null when the member is missing, so callers can test
// presence and type without a second lookup.
const nlohmann::json* member(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// All three members must be present with the right types, and every resolution step must be a
// string; for example `"resolution": ["Retry", 3]` rejects the entry, and through decode() the
// whole text.
std::optional<Body> decodeEntry(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto* description = member(value, "description");
    const auto* reason = member(value, "reason");
    const auto* resolution = member(value, "resolution");
    if (!description || !description->is_string()) return std::nullopt;
    if (!reason || !reason->is_string()) return std::nullopt;
    if (!resolution || !resolution->is_array()) return std::nullopt;
    Body body;
    body.description = description->get<std::string>();
    body.reason = reason->get<std::string>();
    body.resolution.reserve(resolution->size());
    for (const auto& step : *resolution) {
        if (!step.is_string()) return std::nullopt;
        body.resolution.push_back(step.get<std::string>());
    }
    return body;
}

} // namespace

// The first call creates the table; later calls return that same instance.
ErrorTextTable& ErrorTextTable::shared() {
    // Never destroyed: a remote configuration's answer may still be loading texts on a queue's
    // thread while the process exits.
    static auto* table = new ErrorTextTable(locateBundle);
    return *table;
}

ErrorTextTable::ErrorTextTable(BundleLocator locator) : locator_(std::move(locator)) {}

std::optional<ErrorTextMap> ErrorTextTable::decode(std::string_view text) {
    // The parser rejects malformed UTF-8 as well as malformed JSON.
    nlohmann::json document = platform::parseJsonText(text);
    // A JSON array or scalar at the top level is rejected just like unparsable text.
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    ErrorTextMap map;
    for (const auto& [key, value] : document.items()) {
        auto body = decodeEntry(value);
        if (!body) return std::nullopt;
        map.emplace(key, std::move(*body));
    }
    return map;
}

// When no locator was given, the answer stays none for the life of the table.
std::optional<std::string> ErrorTextTable::bundlePath() {
    std::call_once(locateOnce_, [this] {
        if (locator_) bundlePath_ = locator_();
    });
    return bundlePath_;
}

std::optional<ErrorTextMap> ErrorTextTable::loadDefaults() {
    auto path = bundlePath();
    if (!path) return std::nullopt;
    auto content = platform::Bundle::readResource(*path, kErrorDescriptionsResource);
    if (!content) return std::nullopt;
    return decode(*content);
}

// Each start takes the next ticket under the lock. For example, load A takes 1 and load B takes 2;
// if B installs first, installedLoad_ becomes 2 and A's table is dropped when it finishes. A load
// that decodes nothing never advances installedLoad_, so an earlier load may still install after
// it.
void ErrorTextTable::load(const std::optional<std::string>& text) {
    std::uint64_t ticket;
    {
        std::lock_guard lock(mutex_);
        ticket = ++loadsStarted_;
    }
    std::optional<ErrorTextMap> decoded;
    if (text) decoded = decode(*text);
    if (!decoded) decoded = loadDefaults();
    if (!decoded) return; // every reader copes with absent texts; keep what we have
    std::lock_guard lock(mutex_);
    if (ticket < installedLoad_) return; // a later load already installed its table
    installedLoad_ = ticket;
    table_ = std::move(*decoded);
}

// Returns a copy, so the caller keeps its texts even if a later load replaces the table.
std::optional<Body> ErrorTextTable::entry(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = table_.find(key);
    if (it == table_.end()) return std::nullopt;
    return it->second;
}

bool ErrorTextTable::isEmpty() const {
    std::lock_guard lock(mutex_);
    return table_.empty();
}

ErrorTextMap ErrorTextTable::snapshot() const {
    std::lock_guard lock(mutex_);
    return table_;
}

// The load counters are left as they are; new loads still get larger tickets and install normally.
void ErrorTextTable::clear() {
    std::lock_guard lock(mutex_);
    table_.clear();
}

void ErrorJSONParser::loadErrorJson(const std::optional<std::string>& text) { ErrorTextTable::shared().load(text); }

} // namespace derazidiro
