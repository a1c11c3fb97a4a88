#include "platform/foundation/Defaults.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/CorruptFiles.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/JsonText.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Time.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <list>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// What tells one version of the file from another: every write renames a new file over it.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0; // nanoseconds
    std::int64_t changed = 0;  // nanoseconds
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const struct stat& st) {
    const auto ns = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return {st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

std::optional<FileStamp> stampOfPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return stampOf(st);
}

// The file as read now: which one it is, and what it holds when it parses as an object.
struct FileRead {
    std::optional<FileStamp> stamp;        // none: no regular file could be read
    std::optional<json> root;              // none: it did not parse as an object
    bool damaged() const { return stamp && !root; }
};

FileRead readStamped(const std::string& path) {
    FileRead read;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return read;
    struct stat st {};
    std::string text;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) return read;
    read.stamp = stampOf(st);
    auto root = parseJsonText(text);
    if (root.is_object()) read.root = std::move(root);
    return read;
}

// The entries of a parsed file that decode. Single entries that do not decode are dropped so
// that one damaged value does not cost the others.
void decodeEntries(const json& root, std::map<std::string, json>& bodies, std::map<std::string, Value>& values) {
    bodies.clear();
    values.clear();
    for (auto& [name, body] : root.items()) {
        if (auto v = decode(body)) {
            values.emplace(name, std::move(*v));
            bodies.emplace(name, body);
        }
    }
}

// Every write of the file in every program holds it: a write reads the file and writes it back
// with no other program's write in between. On the folder, since the file itself is replaced by
// each write. Without a folder that can be opened there is no lock, and the write fails anyway.
// Another program's write takes milliseconds: one that holds the lock for longer than `wait`
// seconds is stuck or holds it on purpose, and the lock is not taken (refused()).
class FolderLock {
public:
    // `waiting` runs once when the lock is found held and the wait begins.
    FolderLock(const std::string& folder, double wait, const std::function<void()>& waiting = {})
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait);
        bool told = false;
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
            if (errno != EWOULDBLOCK && errno != EINTR) return;
            if (errno == EINTR) continue;
            if (std::chrono::steady_clock::now() >= deadline) {
                refused_ = true;
                return;
            }
            if (!told && waiting) waiting();
            told = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Another program held the lock for the whole wait.
    bool refused() const { return refused_; }

private:
    int fd_;
    bool refused_ = false;
};

// How long a write waits for another program's; after one gave up, the next ones only look
// until one gets the lock, so a held lock costs the program one wait, not one per write.
constexpr double kDefaultLockWait = 2.0;
std::atomic<double> gLockWait{kDefaultLockWait};
constexpr const char* kLogLockWait = "Waiting for another program's write of %@";
constexpr const char* kLockHeldFailure = "another program holds the settings file locked";
constexpr const char* kLockHeldReason = " is locked by another program";

} // namespace

struct DefaultsStore::State {
    mutable std::mutex mutex; // guards everything below but ioMutex
    std::map<std::string, json> onDisk;       // the file as this process last read or wrote it
    std::map<std::string, Value> diskValues;  // the same, decoded
    std::optional<FileStamp> seen;            // the file this process last looked at
    struct Pending {
        std::uint64_t sequence;
        Value value;
        std::optional<json> body; // none: the key goes
    };
    std::map<std::string, Pending> pending;   // sets not on disk yet
    std::uint64_t sequence = 0;
    std::map<std::string, Value> values;      // what readers see: diskValues with pending on top
    std::uint64_t revision = 0;               // bumped whenever values are made again
    bool failed = false;                      // the last write did not reach the disk
    std::string failure;                      // why, while failed
    std::optional<std::string> damagedKeptAs; // the file did not parse at opening: where it went

    std::mutex ioMutex; // one writer at a time in this process; never taken inside `mutex`'s hold
    std::atomic<bool> lockRefused{false}; // the last write found another program holding the lock

    void makeValuesLocked() {
        values = diskValues;
        for (const auto& [key, change] : pending) {
            if (change.body) values.insert_or_assign(key, change.value);
            else values.erase(key);
        }
        ++revision;
    }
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

    // A missing or unreadable file reads as empty and is left alone until the next write
    // replaces it; one that is not a JSON object moves aside.
    const FileRead read = readStamped(path_);
    if (read.damaged()) {
        state_->damagedKeptAs = keepCorruptFile(path_);
        return;
    }
    if (!read.root) return;
    state_->seen = read.stamp;
    decodeEntries(*read.root, state_->onDisk, state_->diskValues);
    state_->makeValuesLocked();
}

std::optional<std::string> DefaultsStore::damagedFileKeptAs() const {
    std::lock_guard lock(state_->mutex);
    return state_->damagedKeptAs;
}

void DefaultsStore::setLockWait(std::optional<double> seconds) { gLockWait.store(seconds.value_or(kDefaultLockWait)); }

std::optional<std::string> DefaultsStore::unusableReason() const {
    if (auto why = unusableFileReason(path_)) return why;
    // Said while it lasts: a look at the lock, taken and let go at once when free.
    if (state_->lockRefused.load() && FolderLock(parentOf(path_), 0.0).refused())
        return path_ + kLockHeldReason;
    return std::nullopt;
}

void DefaultsStore::lookAtFile() const {
    const auto now = stampOfPath(path_);
    std::optional<FileStamp> seen;
    {
        std::lock_guard lock(state_->mutex);
        // Gone or no longer a file: what was read stays, the next write puts it back.
        if (!now || now == state_->seen) return;
        seen = state_->seen;
    }
    const FileRead read = readStamped(path_);
    std::lock_guard lock(state_->mutex);
    if (state_->seen != seen) return; // a write of this process looked meanwhile
    state_->seen = read.stamp;
    if (!read.root) return; // being damaged by someone: the next write keeps it aside
    decodeEntries(*read.root, state_->onDisk, state_->diskValues);
    state_->makeValuesLocked();
}

std::uint64_t DefaultsStore::revision() const {
    lookAtFile();
    std::lock_guard lock(state_->mutex);
    return state_->revision;
}

std::optional<Value> DefaultsStore::objectForKey(const std::string& key) const {
    lookAtFile();
    std::lock_guard lock(state_->mutex);
    auto it = state_->values.find(key);
    if (it == state_->values.end()) return std::nullopt;
    return it->second;
}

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
    lookAtFile();
    {
        std::lock_guard lock(state_->mutex);
        bool changed = false;
        for (auto& c : changes) {
            if (!c.body && !state_->values.count(c.key)) continue;
            state_->pending.insert_or_assign(c.key, State::Pending{++state_->sequence, std::move(c.value), std::move(c.body)});
            changed = true;
        }
        if (!changed) return;
        state_->makeValuesLocked();
    }
    write({});
}

void DefaultsStore::removeObjectForKey(const std::string& key) { setObject(key, Value()); }

bool DefaultsStore::mergeObjects(std::vector<std::pair<std::string, Merge>> merges) { return write(std::move(merges)); }

bool DefaultsStore::write(std::vector<std::pair<std::string, Merge>> merges) {
    std::lock_guard io(state_->ioMutex);
    std::map<std::string, State::Pending> sets;
    {
        std::lock_guard lock(state_->mutex);
        sets = state_->pending;
        if (sets.empty() && merges.empty()) {
            state_->failed = false;
            return true;
        }
    }
    const std::string folder = parentOf(path_);
    makeDirectories(folder, 0700);
    FolderLock held(folder, state_->lockRefused.load() ? 0.0 : gLockWait.load(), [this] { log(kLogLockWait, path_); });
    state_->lockRefused.store(held.refused());
    if (held.refused()) {
        // Nothing is read or written: the sets stay pending for a later write.
        log(kLogWriteFailed, path_, std::string(kLockHeldFailure));
        std::lock_guard lock(state_->mutex);
        state_->failed = true;
        state_->failure = kLockHeldFailure;
        return false;
    }

    // What another program wrote is the base: this process carries only its own changes onto it.
    FileRead read = readStamped(path_);
    if (read.damaged()) keepCorruptFile(path_);
    std::map<std::string, json> readBodies;
    std::map<std::string, Value> readValues;
    if (read.root) decodeEntries(*read.root, readBodies, readValues);
    std::map<std::string, json> disk;
    {
        std::lock_guard lock(state_->mutex);
        // Gone, unreadable or damaged: what this process last knew of it.
        disk = read.root ? readBodies : state_->onDisk;
    }
    for (const auto& [key, change] : sets) {
        if (change.body) disk.insert_or_assign(key, *change.body);
        else disk.erase(key);
    }
    for (const auto& [key, merge] : merges) {
        std::optional<Value> stored;
        if (auto it = disk.find(key); it != disk.end()) stored = decode(it->second);
        auto next = merge(stored);
        if (!next) {
            disk.erase(key);
            continue;
        }
        auto body = encode(*next);
        if (!body) continue;
        if (!readsBack(*body)) {
            log(kLogTooDeep, key, kMaxJsonDepth);
            continue;
        }
        disk.insert_or_assign(key, std::move(*body));
    }

    errno = 0;
    std::string failure;
    const bool ok = writeFileAtomically(path_, json(disk).dump(), 0600);
    if (!ok) {
        failure = errno ? std::strerror(errno) : "the file could not be written";
        log(kLogWriteFailed, path_, failure);
    }
    // Still under the folder's lock: nobody replaced it since.
    const auto written = ok ? stampOfPath(path_) : std::nullopt;

    std::lock_guard lock(state_->mutex);
    if (ok) {
        state_->onDisk = std::move(disk);
        state_->diskValues.clear();
        for (const auto& [key, body] : state_->onDisk)
            if (auto v = decode(body)) state_->diskValues.emplace(key, std::move(*v));
        state_->seen = written;
        // A set made again meanwhile is newer than the one written: it stays for its own write.
        for (const auto& [key, change] : sets)
            if (auto it = state_->pending.find(key); it != state_->pending.end() && it->second.sequence == change.sequence)
                state_->pending.erase(it);
        state_->failed = false;
        state_->failure.clear();
    } else {
        if (read.root) {
            state_->onDisk = std::move(readBodies);
            state_->diskValues = std::move(readValues);
            state_->seen = read.stamp;
        }
        state_->failed = true;
        state_->failure = failure;
    }
    state_->makeValuesLocked();
    return ok;
}

bool DefaultsStore::synchronize() { return write({}); }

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
