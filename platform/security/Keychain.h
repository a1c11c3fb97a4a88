#pragma once
// The keychain: small secret items kept by (service, account) in one file of the home
// folder (Library/Keychains/keychain.json), readable by the owner only (mode 0600) and
// replaced atomically on every change, so a crash leaves either the old or the new file.
// Item data are bytes; they are stored hex-encoded so any content survives the JSON file.
// A missing file reads as empty. A file whose bytes hold no keychain (damaged, truncated) or
// that this process may never read (its permission) is moved aside as
// "<file>.corrupt-<UTC time>" with a log line the first time it is met, before anything new is
// written; it then reads as empty, and wasReset() tells so until acknowledged. A file that
// could not be read for a passing cause (out of file descriptors or memory, a failing read) is
// left as it is with a log line: that call fails (no item, Unreadable, false with errno set)
// and nothing is written over the file. Thread-safe (one lock for the process).
#include <optional>
#include <string>

namespace platform::security {

// How long an item may be read. Kept with the item; the file store treats all alike.
enum class Accessibility {
    Always,
    AfterFirstUnlock,
    WhenUnlocked,
    AfterFirstUnlockThisDeviceOnly, // also never leaves the device in a backup
};

// An item read that tells a missing item apart from a store that could not be read.
struct KeychainRead {
    enum class Status { Found, NotFound, Unreadable };
    Status status = Status::NotFound;
    std::string data; // the item's bytes when found
    int failure = 0;  // when unreadable and left as it is: why (an errno value), else 0
};

class Keychain {
public:
    // The keychain of the current home folder (the path is read at every call, so a test
    // that moves the home folder gets a fresh keychain).
    Keychain() = default;
    // A keychain in a file of its own.
    explicit Keychain(std::string filePath) : path_(std::move(filePath)) {}

    static Keychain& sharedInstance();

    std::string filePath() const;

    // False (errno set) when the file could not be read or written; the old item then stays.
    bool setItem(const std::string& service, const std::string& account, const std::string& data,
                 Accessibility accessibility = Accessibility::WhenUnlocked);
    std::optional<std::string> item(const std::string& service, const std::string& account) const;
    // Like item(), but a file that exists and cannot be read or parsed (moved aside or left as
    // it is, as above), or an item whose data is damaged, is Unreadable rather than absent.
    KeychainRead readItem(const std::string& service, const std::string& account) const;
    // True when no such item remains afterwards; false (errno set) when the file could not be
    // read or written.
    bool removeItem(const std::string& service, const std::string& account);

    // Why the file cannot hold a keychain here, as a phrase naming the path ("<file> is a
    // folder", "<file> cannot be used: Permission denied"); none when it can (a missing
    // file in a folder that can be made or written is fine). Looks only; changes nothing.
    std::optional<std::string> unusableReason() const;

    // Whether this process moved this keychain's file aside as unreadable (its items, the
    // sign-in among them, are gone), until acknowledgeReset(); setAsideAs() names where the
    // file was kept.
    bool wasReset() const;
    std::optional<std::string> setAsideAs() const;
    void acknowledgeReset();

private:
    std::string path_;
};

} // namespace platform::security
