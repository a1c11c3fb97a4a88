#include "platform/foundation/Defaults.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/CorruptFiles.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/JsonText.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Time.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <list>

namespace platform {

// On disk every value is an object with exactly one member naming its type, so that a
// boolean, an integer and a double never turn into one another and dates and data survive:
//   {"autoSync": {"bool": true}, "since": {"date": 1.7e9}, "Fields": {"data": "AAEC"}}
// Strings that are not valid UTF-8 cannot be JSON strings and are kept as "stringBytes"
// (base64); non-finite doubles are kept as the strings "nan", "inf", "-inf".
// Values that a property list cannot hold (objects, null) are not stored at all.

namespace {

using nlohmann::json;

constexpr const char* kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const std::uint8_t* bytes, std::size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const std::uint32_t n = (std::uint32_t(bytes[i]) << 16) | (i + 1 < size ? std::uint32_t(bytes[i + 1]) << 8 : 0) |
                                (i + 2 < size ? std::uint32_t(bytes[i + 2]) : 0);
        out += kBase64[(n >> 18) & 63];
        out += kBase64[(n >> 12) & 63];
        out += i + 1 < size ? kBase64[(n >> 6) & 63] : '=';
        out += i + 2 < size ? kBase64[n & 63] : '=';
    }
    return out;
}

std::optional<std::string> base64Decode(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int a = value(text[i]), b = value(text[i + 1]);
        const int c = (last && text[i + 2] == '=') ? -2 : value(text[i + 2]);
        const int d = (last && text[i + 3] == '=') ? -2 : value(text[i + 3]);
        if (a < 0 || b < 0 || c == -1 || d == -1 || (c == -2 && d != -2)) return std::nullopt;
        const std::uint32_t n = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) |
                                (c >= 0 ? std::uint32_t(c) << 6 : 0) | (d >= 0 ? std::uint32_t(d) : 0);
        out += static_cast<char>((n >> 16) & 0xFF);
        if (c >= 0) out += static_cast<char>((n >> 8) & 0xFF);
        if (d >= 0) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

bool isValidUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

json encodeDouble(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    return d;
}

std::optional<double> decodeDouble(const json& j) {
    if (j.is_number()) return j.get<double>();
    if (j.is_string()) {
        const auto& s = j.get_ref<const std::string&>();
        if (s == "nan") return std::nan("");
        if (s == "inf") return HUGE_VAL;
        if (s == "-inf") return -HUGE_VAL;
    }
    return std::nullopt;
}

// None when the value (or anything inside it) cannot be kept in a property list.
std::optional<json> encode(const Value& value) {
    struct Visitor {
        std::optional<json> operator()(std::monostate) const { return std::nullopt; }
        std::optional<json> operator()(const ObjectRef&) const { return std::nullopt; }
        std::optional<json> operator()(bool b) const { return json{{"bool", b}}; }
        std::optional<json> operator()(std::int64_t i) const { return json{{"int", i}}; }
        std::optional<json> operator()(double d) const { return json{{"double", encodeDouble(d)}}; }
        std::optional<json> operator()(const std::string& s) const {
            if (isValidUtf8(s)) return json{{"string", s}};
            return json{{"stringBytes", base64Encode(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())}};
        }
        std::optional<json> operator()(const Date& d) const {
            return json{{"date", encodeDouble(d.timeIntervalSince1970())}};
        }
        std::optional<json> operator()(const Data& d) const { return json{{"data", base64Encode(d.data(), d.size())}}; }
        std::optional<json> operator()(const Array& a) const {
            json items = json::array();
            for (const auto& v : a) {
                auto e = encode(v);
                if (!e) return std::nullopt;
                items.push_back(std::move(*e));
            }
            return json{{"array", std::move(items)}};
        }
        std::optional<json> operator()(const Dictionary& d) const {
            json members = json::object();
            for (const auto& [k, v] : d) {
                if (!isValidUtf8(k)) return std::nullopt;
                auto e = encode(v);
                if (!e) return std::nullopt;
                members[k] = std::move(*e);
            }
            return json{{"dict", std::move(members)}};
        }
    };
    return std::visit(Visitor{}, value.storage());
}

std::optional<Value> decode(const json& j) {
    if (!j.is_object() || j.size() != 1) return std::nullopt;
    const std::string& tag = j.begin().key();
    const json& body = j.begin().value();
    if (tag == "bool" && body.is_boolean()) return Value(body.get<bool>());
    if (tag == "int" && body.is_number_integer()) {
        if (body.is_number_unsigned() && body.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
        return Value(static_cast<long long>(body.get<std::int64_t>()));
    }
    if (tag == "double") {
        if (auto d = decodeDouble(body)) return Value(*d);
        return std::nullopt;
    }
    if (tag == "string" && body.is_string()) return Value(body.get<std::string>());
    if (tag == "stringBytes" && body.is_string()) {
        if (auto s = base64Decode(body.get<std::string>())) return Value(std::move(*s));
        return std::nullopt;
    }
    if (tag == "date") {
        if (auto d = decodeDouble(body)) return Value(Date::fromTimeIntervalSince1970(*d));
        return std::nullopt;
    }
    if (tag == "data" && body.is_string()) {
        auto s = base64Decode(body.get<std::string>());
        if (!s) return std::nullopt;
        return Value(Data(s->begin(), s->end()));
    }
    if (tag == "array" && body.is_array()) {
        Array a;
        a.reserve(body.size());
        for (const auto& e : body) {
            auto v = decode(e);
            if (!v) return std::nullopt;
            a.push_back(std::move(*v));
        }
        return Value(std::move(a));
    }
    if (tag == "dict" && body.is_object()) {
        Dictionary d;
        for (const auto& [k, e] : body.items()) {
            auto v = decode(e);
            if (!v) return std::nullopt;
            d.emplace(k, std::move(*v));
        }
        return Value(std::move(d));
    }
    return std::nullopt;
}

// Whether the file still reads once `body` is a member of its top-level object (at depth 1):
// the reader refuses a whole file that opens a container at the depth bound, so a value that
// would do so must never reach it.
bool readsBack(const json& body, int depth = 1) {
    if (!body.is_structured()) return true;
    if (depth >= kMaxJsonDepth) return false;
    for (const auto& member : body)
        if (!readsBack(member, depth + 1)) return false;
    return true;
}

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

} // namespace

struct DefaultsStore::State {
    mutable std::mutex mutex; // guards values, encoded, generation, failed
    std::map<std::string, Value> values;
    std::map<std::string, json> encoded; // what goes to disk, kept beside the values
    std::uint64_t generation = 0;        // bumped on every change
    bool failed = false;                 // the last write did not reach the disk
    std::string failure;                 // why, while failed
    std::optional<std::string> damagedKeptAs; // the file did not parse at opening: where it went

    std::mutex ioMutex;              // one writer at a time; never taken inside `mutex`'s hold
    std::uint64_t writtenGeneration = 0; // guarded by ioMutex
};

namespace {

struct StandardStores {
    std::mutex mutex;
    DefaultsStore* current = nullptr;
    // Retired stores stay alive so a reference handed out earlier never dangles.
    std::list<DefaultsStore> all;
};
StandardStores& standardStores() {
    static StandardStores s;
    return s;
}

} // namespace

DefaultsStore& DefaultsStore::standard() {
    auto& s = standardStores();
    std::lock_guard lock(s.mutex);
    if (!s.current) s.current = &s.all.emplace_back(Home::preferences() + "/derazidiro.json");
    return *s.current;
}

void DefaultsStore::resetStandard() {
    auto& s = standardStores();
    std::lock_guard lock(s.mutex);
    s.current = nullptr;
}

namespace {

// Stores opened on the same file share one state, so that two of them in one process never
// overwrite each other's keys with an older snapshot.
struct OpenStores {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<void>> byPath; // DefaultsStore::State
};
OpenStores& openStores() {
    static OpenStores s;
    return s;
}

constexpr const char* kLogResetCorrupt = "Preferences file %@ could not be read; kept as %@ and reset";
constexpr const char* kLogCorruptNotKept = "Preferences file %@ could not be read and could not be kept aside (%@); reset";
constexpr const char* kLogWriteFailed = "Could not save preferences to %@: %@";
constexpr const char* kLogTooDeep = "Preferences value for %@ is nested deeper than %i levels; not saved";

// A file that does not parse would be overwritten by the next write: it moves aside first.
// Answers where it went, "" when it could not be moved.
std::string keepCorruptFile(const std::string& path) {
    if (auto aside = moveAsideAsCorrupt(path)) {
        log(kLogResetCorrupt, path, *aside);
        return *aside;
    }
    log(kLogCorruptNotKept, path, std::string(std::strerror(errno)));
    return {};
}

std::string normalized(const std::string& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    return ec ? path : abs.lexically_normal().string();
}

} // namespace

DefaultsStore::DefaultsStore(std::string filePath) : path_(std::move(filePath)) {
    auto& open = openStores();
    std::lock_guard lock(open.mutex);
    const std::string key = normalized(path_);
    if (auto it = open.byPath.find(key); it != open.byPath.end()) {
        if ((state_ = std::static_pointer_cast<State>(it->second.lock()))) return;
    }
    state_ = std::make_shared<State>();
    open.byPath[key] = state_;
    for (auto it = open.byPath.begin(); it != open.byPath.end();) {
        if (it->second.expired()) it = open.byPath.erase(it);
        else ++it;
    }

    // A missing or unreadable file, or one that is not a JSON object, reads as empty and is
    // left alone until the next write replaces it. Single entries that do not decode are
    // dropped so that one damaged value does not cost the others.
    auto text = readFile(path_);
    if (!text) return;
    auto root = parseJsonText(*text);
    if (!root.is_object()) {
        state_->damagedKeptAs = keepCorruptFile(path_);
        return;
    }
    for (auto& [name, body] : root.items()) {
        if (auto v = decode(body)) {
            state_->values.emplace(name, std::move(*v));
            state_->encoded.emplace(name, body);
        }
    }
}

std::optional<std::string> DefaultsStore::damagedFileKeptAs() const {
    std::lock_guard lock(state_->mutex);
    return state_->damagedKeptAs;
}

std::optional<std::string> DefaultsStore::unusableReason() const { return unusableFileReason(path_); }

std::optional<Value> DefaultsStore::objectForKey(const std::string& key) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->values.find(key);
    if (it == state_->values.end()) return std::nullopt;
    return it->second;
}

namespace {

// Writes the snapshot of generation `gen` unless a newer one has been written already. On
// failure the cause goes to the log and to *failure.
bool writeSnapshot(const std::string& path, std::mutex& ioMutex, std::uint64_t& writtenGeneration,
                   std::uint64_t gen, const std::string& text, std::string* failure) {
    std::lock_guard io(ioMutex);
    if (gen <= writtenGeneration) return true;
    makeDirectories(parentOf(path), 0700);
    errno = 0;
    if (!writeFileAtomically(path, text, 0600)) {
        *failure = errno ? std::strerror(errno) : "the file could not be written";
        log(kLogWriteFailed, path, *failure);
        return false;
    }
    writtenGeneration = gen;
    return true;
}

} // namespace

void DefaultsStore::setObject(const std::string& key, Value value) {
    std::vector<std::pair<std::string, Value>> one;
    one.emplace_back(key, std::move(value));
    setObjects(std::move(one));
}

void DefaultsStore::setObjects(std::vector<std::pair<std::string, Value>> entries) {
    struct Change {
        std::string key;
        Value value;
        std::optional<json> body; // none: the key goes
    };
    std::vector<Change> changes;
    changes.reserve(entries.size());
    for (auto& [key, value] : entries) {
        if (!isValidUtf8(key)) continue;
        if (value.isNull()) {
            changes.push_back({std::move(key), Value(), std::nullopt});
            continue;
        }
        // Objects cannot be persisted; such a value is ignored and the key keeps what it had.
        auto body = encode(value);
        if (!body) continue;
        // Saved, it would cost the whole file at the next launch; the key keeps what it had.
        if (!readsBack(*body)) {
            log(kLogTooDeep, key, kMaxJsonDepth);
            continue;
        }
        changes.push_back({std::move(key), std::move(value), std::move(*body)});
    }
    std::uint64_t gen;
    std::string text;
    {
        std::lock_guard lock(state_->mutex);
        bool changed = false;
        for (auto& c : changes) {
            if (!c.body) {
                if (state_->values.erase(c.key) == 0) continue;
                state_->encoded.erase(c.key);
            } else {
                state_->values.insert_or_assign(c.key, std::move(c.value));
                state_->encoded.insert_or_assign(c.key, std::move(*c.body));
            }
            changed = true;
        }
        if (!changed) return;
        gen = ++state_->generation;
        text = json(state_->encoded).dump();
    }
    std::string failure;
    const bool ok = writeSnapshot(path_, state_->ioMutex, state_->writtenGeneration, gen, text, &failure);
    std::lock_guard lock(state_->mutex);
    if (gen == state_->generation || !ok) {
        state_->failed = !ok;
        state_->failure = failure;
    }
}

void DefaultsStore::removeObjectForKey(const std::string& key) { setObject(key, Value()); }

bool DefaultsStore::synchronize() {
    std::uint64_t gen;
    std::string text;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->failed) return true;
        gen = state_->generation;
        text = json(state_->encoded).dump();
    }
    // Through writeSnapshot: a set that wrote a newer snapshot meanwhile must not be undone.
    std::string failure;
    const bool ok = writeSnapshot(path_, state_->ioMutex, state_->writtenGeneration, gen, text, &failure);
    std::lock_guard lock(state_->mutex);
    if (ok && gen == state_->generation) state_->failed = false;
    if (!ok) state_->failure = failure;
    return ok;
}

std::optional<std::string> DefaultsStore::lastWriteError() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->failed) return std::nullopt;
    return state_->failure;
}

bool DefaultsStore::boolForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->boolValue(false) : false;
}

std::int64_t DefaultsStore::integerForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->integerValue(0) : 0;
}

double DefaultsStore::doubleForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->doubleValue(0) : 0;
}

namespace {
template <class T> std::optional<T> typed(const std::optional<Value>& v) {
    if (!v) return std::nullopt;
    if (const T* p = v->get<T>()) return *p;
    return std::nullopt;
}
} // namespace

std::optional<std::string> DefaultsStore::stringForKey(const std::string& key) const {
    return typed<std::string>(objectForKey(key));
}
std::optional<Date> DefaultsStore::dateForKey(const std::string& key) const { return typed<Date>(objectForKey(key)); }
std::optional<Data> DefaultsStore::dataForKey(const std::string& key) const { return typed<Data>(objectForKey(key)); }
std::optional<Array> DefaultsStore::arrayForKey(const std::string& key) const { return typed<Array>(objectForKey(key)); }
std::optional<Dictionary> DefaultsStore::dictionaryForKey(const std::string& key) const {
    return typed<Dictionary>(objectForKey(key));
}

} // namespace platform
