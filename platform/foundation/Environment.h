#pragma once
// Where the program lives and what it runs on.
// - Home: the app's home folder (--home DIR, else DERAZIDIRO_HOME, else
//   $XDG_DATA_HOME/derazidiro, else $HOME/.local/share/derazidiro), laid out like the phone's
//   sandbox: Documents/, Library/Preferences/, Library/Keychains/, Health/. Folders are made
//   on first use (mode 0700).
// - Config: a value by key from the environment (DERAZIDIRO_ + key upper-cased with '.'
//   and '-' as '_'), else from derazidiro.conf in the home folder ("key = value" lines,
//   '#' comments), else the given default. An empty environment variable counts as unset.
// - Device: system name and version (settable), model, preferred languages as BCP-47 tags
//   from LANGUAGE / LANG ("en_US.UTF-8" -> "en-US"), screen scale.
// - Bundle: the folder of the executable, resource bundles found beside it (or in the build
//   tree), reading a resource, and the main string table (a key without translation is
//   returned as written).
// All thread-safe.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Home {
public:
    // Takes "--home DIR" and "--home=DIR" out of `arguments` (the program's, without its name)
    // and fixes the home folder. Answers why not when the folder is missing after --home, is
    // empty, looks like an option, or is given twice: then the home stays as it was, so no
    // command runs on a folder it was not given.
    static std::optional<std::string> configureFromArguments(std::vector<std::string>& arguments);
    static void setPath(const std::string& path); // tests and --home ("" = reset())
    static void reset(); // tests: forget setPath/--home; resolve from the environment again
    static std::string path();
    static std::string documents();
    static std::string library();
    static std::string preferences();
    static std::string keychains();
    static std::string health();

    // Why the home folder cannot hold the app's files, or none when it can: it must be a
    // folder (made, with mode 0700, when absent and `create` is set) in which a file can be
    // made. A missing folder with `create` unset is refused too.
    static std::optional<std::string> unusableReason(bool create);
    static constexpr const char* kMissingReason = "it does not exist";
};

// One key derazidiro.conf may hold and the values it takes. In a key, '#' stands for a
// number ("moreApps.#.name").
struct SettingRule {
    enum class Kind { text, wholeNumber, seconds, onOff, choice, url };
    std::string key;
    Kind kind = Kind::text;
    std::vector<std::string> choices; // choice: the values; url: the schemes
};

class Config {
public:
    static std::string get(const std::string& key, const std::string& fallback);
    static long getInteger(const std::string& key, long fallback);
    static bool getBool(const std::string& key, bool fallback);
    static void reload(); // forget the cached file (tests)
    // One warning per line of derazidiro.conf whose key no rule names or whose value its
    // rule refuses, naming the key, and per line that holds no setting (no "=", or nothing
    // before it), quoting it; in the order of the file.
    static std::vector<std::string> checkFile(const std::vector<SettingRule>& rules);
};

class Device {
public:
    static std::string systemName();    // "iOS"
    static std::string systemVersion(); // default "17.0"
    static void setSystemVersion(const std::string& v);
    static std::string model();         // "iPhone"
    static void setModel(const std::string& m);
    static std::vector<std::string> preferredLanguages();
    static double screenScale();        // 3.0
};

class Bundle {
public:
    // Folder holding the running executable.
    static std::string executableDirectory();
    // Full path of the bundle folder `name` ("LMRError_LMRError.bundle"): beside the
    // executable, then DERAZIDIRO_BUNDLE_PATH, then the build tree. None when not found.
    static std::optional<std::string> resourceBundlePath(const std::string& name);
    static std::optional<std::string> readResource(const std::string& bundlePath, const std::string& file);
    // The main string table ("Localizable.json" in "Derazidiro.bundle" when present).
    static std::string localizedString(const std::string& key);
    static void reload(); // forget the cached string table (tests)
};

// Writes data to path through a temporary file in the same folder and a rename; the file
// gets `mode`. False on failure (the old file stays).
bool writeFileAtomically(const std::string& path, const std::string& data, unsigned mode = 0644);
// None when the file cannot be read; errno then tells why (EISDIR or EINVAL: not a file).
std::optional<std::string> readFile(const std::string& path);
// Writes every byte to the descriptor, retrying short writes and interruptions; false on error.
bool writeAll(int fd, const char* data, std::size_t size);
bool makeDirectories(const std::string& path, unsigned mode = 0700);
// Why a file the program keeps, read whole and replaced through a new file beside it, cannot
// be kept at `path`, as a phrase naming the path ("<file> is a folder, not a file", "<folder>
// cannot be used: Permission denied"); none when it can (a missing file in a folder that can
// be made or written is fine). Looks only; changes nothing.
std::optional<std::string> unusableFileReason(const std::string& path);

} // namespace platform
