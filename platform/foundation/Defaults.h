#pragma once
// The defaults store: typed values under string keys, persisted in the home folder as one
// JSON file (Library/Preferences/<name>.json) that is written to a temporary file and
// renamed over the old one. Two programs may keep the same file (the app and a timer's
// background fetch share a home folder): a write reads the file as it is now and carries onto
// it only this process's changes (the keys it set or removed, and what its merges work out
// from the file's values), under an advisory lock (flock) on the file's folder that every
// write takes, so no program's change is lost to another's. Readers see another program's
// write from the next read on: each read looks whether the file was replaced.
//
// Reads never wait for the lock: the file is only ever replaced whole, so a read sees one whole
// file. A write waits a short, bounded time (about 2 s) for another program's write; past it,
// it fails with "another program holds the settings file locked", and later writes only look
// at the lock until one gets it.
//
// Every set/remove writes through; synchronize() writes again if an earlier write failed and
// reports success. A failed write is logged with its cause, which lastWriteError() keeps until
// a write succeeds. A missing file reads as empty; a file that does not parse reads as empty
// too, and is kept beside the new one (renamed to "<name>.corrupt-<UTC time>") with a log line
// saying the store was reset. Thread-safe. Setting a null Value removes the key. A value that
// holds an object (ObjectRef) anywhere inside cannot be persisted: it is ignored, nothing is
// stored and the key keeps what it had (likewise for a key that is not valid UTF-8, and for a
// value nested so deep that the file holding it would no longer read: it is logged).
// synchronize() is true when every set so far is on disk. Stores opened on the same file in one
// process share their contents.
#include "platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class DefaultsStore {
public:
    // The program's standard store in the current home folder; built on first use.
    static DefaultsStore& standard();
    // Tests: forget the standard store so the next call reads the (new) home folder again.
    static void resetStandard();

    explicit DefaultsStore(std::string filePath);

    std::optional<Value> objectForKey(const std::string& key) const;
    void setObject(const std::string& key, Value value);
    // Several keys in one write: on disk they change together or not at all. Each value
    // follows setObject's rules (null removes, objects are ignored).
    void setObjects(std::vector<std::pair<std::string, Value>> entries);
    void removeObjectForKey(const std::string& key);

    // A change worked out from what the file holds at the moment of writing, for a value that
    // two programs change in parts (the field table): it gets the key's value as the file holds
    // it then (none when absent) and answers the value to keep (none removes the key; a value
    // the store cannot keep leaves the key as it was). It runs on the calling thread while the
    // store's locks are held: it must only compute, taking no lock and calling no store.
    using Merge = std::function<std::optional<Value>(const std::optional<Value>& onDisk)>;
    // Applies the merges and writes them at once, in one write with every set not yet on disk;
    // true when that write reached the disk. A failed write keeps nothing of the merges: the
    // caller works them out again for its next write.
    bool mergeObjects(std::vector<std::pair<std::string, Merge>> merges);
    // Changes whenever what this store reads may have changed: a write of this process, or
    // another program's (looked at on each call).
    std::uint64_t revision() const;

    bool boolForKey(const std::string& key) const;            // false when absent
    std::int64_t integerForKey(const std::string& key) const; // 0 when absent
    double doubleForKey(const std::string& key) const;        // 0 when absent
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<Date> dateForKey(const std::string& key) const;
    std::optional<Data> dataForKey(const std::string& key) const;
    std::optional<Array> arrayForKey(const std::string& key) const;
    std::optional<Dictionary> dictionaryForKey(const std::string& key) const;

    void setBool(const std::string& key, bool v) { setObject(key, Value(v)); }
    void setInteger(const std::string& key, std::int64_t v) { setObject(key, Value(static_cast<long long>(v))); }
    void setDouble(const std::string& key, double v) { setObject(key, Value(v)); }

    bool synchronize();
    // Why the last write did not reach the disk ("Is a directory", "No space left on
    // device"); none when it did.
    std::optional<std::string> lastWriteError() const;
    const std::string& filePath() const { return path_; }
    // When the file did not parse as this store opened it and the store started empty: where
    // the damaged file was kept ("" when it could not be moved aside); none otherwise.
    std::optional<std::string> damagedFileKeptAs() const;
    // Why the file cannot be read or kept where it is (a folder in its place, no permission,
    // another program that held its lock through this store's last write and holds it still),
    // as a phrase naming the path; none when it can. Looks at the disk at each call.
    std::optional<std::string> unusableReason() const;
    // Tests: how long a write waits for another program's (none: the usual 2 s).
    static void setLockWait(std::optional<double> seconds);

private:
    struct State; // shared by every store open on the same file
    // Reads the file again when another program replaced it since this process last looked.
    void lookAtFile() const;
    // Writes every set not yet on disk and the merges onto the file as it is now.
    bool write(std::vector<std::pair<std::string, Merge>> merges);
    std::string path_;
    std::shared_ptr<State> state_;
};

} // namespace platform
