/*
 * Finds the program's home folder, reads settings from the environment and a config file, reports
 * device facts and preferred languages, locates resource bundles and their strings, and provides
 * the file helpers the rest relies on. Each piece of shared state is a function-local static
 * behind its own mutex. The config and string tables are filled lazily on first use and emptied by
 * their reload(). The config cache also remembers which file it came from, so a new home after
 * Home::setPath is read on the next lookup. Writes go to a temporary file beside the target and
 * are renamed over it only after the data is on disk.
 */
#include "platform/foundation/Environment.h"

#include "platform/foundation/Format.h"
#include "platform/foundation/ProcessEnd.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// getenv that treats an empty variable like an unset one: an exported-but-empty setting
// should never turn a path or an endpoint into "".
std::optional<std::string> environmentValue(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

std::string trim(const std::string& s) {
    // Only space, tab, CR and LF count as blank; "  a b \n" gives "a b" and an all-blank string
    // gives "".
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

std::string lower(std::string s) {
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
    // which is undefined.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The words a switch setting takes, in any case; none for anything else.
std::optional<bool> switchValue(const std::string& text) {
    // The text is trimmed and lower-cased first, so " ON " is true; "2" or "" gives none, and
    // callers fall back to their default.
    const std::string v = lower(trim(text));
    if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
    if (v == "0" || v == "false" || v == "no" || v == "off") return false;
    return std::nullopt;
}

std::string parentOf(const std::string& path) {
    // Examples: "/a/b" gives "/a", "/x" gives "/", and "x" with no slash gives ".".
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- Home ---------------------------------------------------------------------------

std::mutex& homeMutex() {
    static std::mutex m;
    return m;
}
// Holds the folder set by Home::setPath, already made absolute; read and written only under
// homeMutex().
std::optional<std::string>& homeOverride() {
    static std::optional<std::string> p;
    return p;
}

std::string absolutePath(const std::string& path) {
    std::error_code ec;
    // On any error the path is returned as given, so the result may stay relative.
    auto abs = std::filesystem::absolute(path, ec);
    if (ec) return path;
    // lexically_normal folds "." and ".." in the text without touching the disk; trailing slashes
    // are then cut but a lone "/" stays, so "h/../g/" under working folder "/w" gives "/w/g".
    std::string s = abs.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Precedence: the override, then the home variable, then an absolute XDG_DATA_HOME plus the
// program's folder, then the user's home plus ".local/share/...", and last a per-uid folder under
// /tmp. Nothing here checks that the folder exists.
std::string resolveHome() {
    {
        std::lock_guard lock(homeMutex());
        // The lock covers only the override; the environment is read without it.
        if (homeOverride()) return *homeOverride();
    }
    if (auto h = environmentValue("DERAZIDIRO_HOME")) return absolutePath(*h);
    // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
    if (auto x = environmentValue("XDG_DATA_HOME"); x && x->front() == '/') return absolutePath(*x + "/derazidiro");
    std::optional<std::string> userHome = environmentValue("HOME");
    if (!userHome) {
        // The password entry is used only when HOME is unset or empty.
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) userHome = pw->pw_dir;
    }
    if (userHome) return absolutePath(*userHome + "/.local/share/derazidiro");
    return "/tmp/derazidiro-" + std::to_string(::getuid());
}

std::string homeSubfolder(const std::string& relative) {
    // makeDirectories' result is not checked: the path is returned even when the folder could not
    // be made, and later opens report the failure.
    std::string p = resolveHome() + "/" + relative;
    makeDirectories(p, 0700);
    return p;
}

// ---- Config -------------------------------------------------------------------------

struct ConfigCache {
    std::mutex mutex;
    std::string filePath; // the file the entries came from
    bool loaded = false;
    std::map<std::string, std::string> entries;
};
ConfigCache& configCache() {
    // Never destroyed: work nobody waits for (a tracking hit) may read a setting while the
    // process exits.
    static ConfigCache* c = new ConfigCache();
    return *c;
}

// The file's lines in order: a setting's key and value, or a line that holds none (no "=",
// or nothing before it) with its text in `key` and `ignored` set. A later line of a key wins
// when read.
struct ConfigLine {
    std::string key;
    std::string value;
    bool ignored = false;
};

// Splits on '\n'; "a = 1\n# c\nb" gives {a, 1} and an ignored line "b", with the comment dropped.
std::vector<ConfigLine> configLines(const std::string& text) {
    std::vector<ConfigLine> out;
    std::size_t pos = 0;
    // The `<=` lets a last line without a newline be read; after it pos becomes size + 1 and the
    // loop ends.
    while (pos <= text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        // Only a '#' at the start of a trimmed line makes a comment.
        if (line.empty() || line.front() == '#') continue;
        const auto eq = line.find('=');
        const std::string key = eq == std::string::npos ? line : trim(line.substr(0, eq));
        // "b" (no '=') and "= v" (nothing before it) both become ignored lines that keep their
        // whole trimmed text.
        if (eq == std::string::npos || key.empty()) {
            out.push_back({line, {}, true});
            continue;
        }
        // Values are taken whole: a '#' inside one belongs to it (URLs carry fragments).
        out.push_back({key, trim(line.substr(eq + 1)), false});
    }
    return out;
}

// Map assignment makes the last line of a repeated key win.
std::map<std::string, std::string> parseConfigFile(const std::string& text) {
    std::map<std::string, std::string> out;
    for (auto& line : configLines(text))
        if (!line.ignored) out[line.key] = line.value;
    return out;
}

// Each '#' in the pattern stands for one or more digits: "slot#" matches "slot12" (the '#' takes
// "12"), but not "slot" or "slotx".
bool keyMatches(const std::string& pattern, const std::string& key) {
    std::size_t k = 0;
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        if (pattern[p] != '#') {
            if (k >= key.size() || key[k] != pattern[p]) return false;
            ++k;
            continue;
        }
        const std::size_t digits = k;
        while (k < key.size() && std::isdigit(static_cast<unsigned char>(key[k]))) ++k;
        // No digit at this place means no match.
        if (k == digits) return false;
    }
    // The whole key must be used: "slot#" does not match "slot1a".
    return k == key.size();
}

// Why `value` does not fit `rule`, or none when it does.
std::optional<std::string> valueProblem(const SettingRule& rule, const std::string& value) {
    auto list = [&rule] {
        std::string out;
        for (std::size_t i = 0; i < rule.choices.size(); ++i) out += (i ? ", " : "") + rule.choices[i];
        return out;
    };
    switch (rule.kind) {
    case SettingRule::Kind::text: return std::nullopt;
    case SettingRule::Kind::wholeNumber: {
        // Cleared so that an ERANGE seen below comes from this strtol only.
        errno = 0;
        char* end = nullptr;
        const long v = std::strtol(value.c_str(), &end, 10);
        // Rejects empty text, trailing characters, overflow, zero and negatives: "10" fits, "0",
        // "-3" and "10x" do not.
        if (value.empty() || errno != 0 || *end != '\0' || v < 1) return std::string("a positive whole number");
        return std::nullopt;
    }
    case SettingRule::Kind::seconds: {
        char* end = nullptr;
        const double v = std::strtod(value.c_str(), &end);
        // `!(v >= 0)` also rejects NaN; "inf" and huge values fail the 1e9 bound, and "1e9" itself
        // fits.
        if (value.empty() || *end != '\0' || !(v >= 0) || v > 1e9)
            return std::string("a number of seconds from 0 to 1000000000");
        return std::nullopt;
    }
    case SettingRule::Kind::onOff:
        // Uses the same words as getBool reads, so " Yes" fits.
        if (switchValue(value)) return std::nullopt;
        return std::string("on or off (1, true, yes, on / 0, false, no, off)");
    case SettingRule::Kind::choice:
        // Choices compare exactly, including case.
        if (std::find(rule.choices.begin(), rule.choices.end(), value) != rule.choices.end()) return std::nullopt;
        return "one of " + list();
    case SettingRule::Kind::url: {
        const auto colon = value.find("://");
        const std::string scheme = colon == std::string::npos ? std::string() : lower(value.substr(0, colon));
        const bool spaced = value.find_first_of(" \t") != std::string::npos;
        if (!spaced && colon != std::string::npos && colon + 3 < value.size() &&
            std::find(rule.choices.begin(), rule.choices.end(), scheme) != rule.choices.end())
            return std::nullopt;
        std::string schemes;
        for (std::size_t i = 0; i < rule.choices.size(); ++i) schemes += (i ? ", " : "") + rule.choices[i] + "://";
        return "an address starting with " + schemes;
    }
    }
    // Reached only when kind holds a value outside the enumerators.
    return std::nullopt;
}

// Why a line that names no setting is ignored: a lone key wants its value, a value its key,
// and anything else is no setting at all.
std::string ignoredLineProblem(const std::vector<SettingRule>& rules, const std::string& line) {
    // Ignored lines are never empty (configLines drops blank ones), so front() has a character.
    if (line.front() == '=') return quotedInput(line) + " has no setting before the \"=\"";
    // A line that is exactly a known key is taken as a setting missing its value.
    const bool known =
        std::any_of(rules.begin(), rules.end(), [&line](const SettingRule& r) { return keyMatches(r.key, line); });
    if (known) return quotedInput(line) + " has no \"= value\"";
    return quotedInput(line) + " is not a \"key = value\" line";
}

std::string environmentNameFor(const std::string& key) {
    // Dots and dashes become underscores and letters are upper-cased: key "a.b-c" gives the prefix
    // followed by "A_B_C".
    std::string name = "DERAZIDIRO_";
    for (char c : key) {
        if (c == '.' || c == '-') name += '_';
        else name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

// ---- Device -------------------------------------------------------------------------

std::mutex& deviceMutex() {
    // These defaults are returned until Device::setSystemVersion or setModel replaces them; every
    // read and write takes this mutex.
    static std::mutex m;
    return m;
}
std::string& deviceSystemVersion() {
    static std::string v = "17.0";
    return v;
}
std::string& deviceModel() {
    static std::string v = "iPhone";
    return v;
}

bool allAlpha(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalpha(c); });
}
bool allDigits(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "en_US.UTF-8" -> "en-US"; "de" -> "de"; "C", "POSIX" and anything unreadable -> none.
std::optional<std::string> languageTagFromLocale(std::string locale) {
    // Encoding and modifier are cut at the first '.' or '@': "sr_RS@latin" becomes "sr_RS".
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto sep = locale.find_first_of("_-", start);
        // Splits on '_' or '-'; an empty part, as in "en__US", is rejected below.
        parts.push_back(locale.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
        if (sep == std::string::npos) break;
        start = sep + 1;
    }
    const std::string& language = parts.front();
    // The language must be 2 to 8 letters; "e_US" or "1x" give none.
    if (language.size() < 2 || language.size() > 8 || !allAlpha(language)) return std::nullopt;
    std::string tag = lower(language);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        std::string p = parts[i];
        if (p.empty() || p.size() > 8 ||
            !std::all_of(p.begin(), p.end(), [](unsigned char c) { return std::isalnum(c); }))
            return std::nullopt;
        // Example: "zh_hant_tw" gives "zh-Hant-TW", with the four-letter part title-cased and the
        // two-letter part upper-cased.
        if (p.size() == 2 && allAlpha(p)) { // region
            for (auto& c : p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        } else if (p.size() == 4 && allAlpha(p)) { // script
            p = lower(p);
            p[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
        } else if (!(p.size() == 3 && allDigits(p))) { // anything else but a numeric region
            p = lower(p);
        }
        tag += "-" + p;
    }
    return tag;
}

// ---- Bundle -------------------------------------------------------------------------

struct StringTable {
    std::mutex mutex;
    bool loaded = false;
    std::map<std::string, std::string> entries;
};
// Filled once by Bundle::localizedString and emptied by Bundle::reload, always under its mutex.
StringTable& stringTable() {
    static StringTable t;
    return t;
}

// True only for a single path component: not empty, not "." or "..", with no '/' or NUL.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

// ---- Home ---------------------------------------------------------------------------

std::optional<std::string> Home::configureFromArguments(std::vector<std::string>& arguments) {
    // Takes "--home DIR" or "--home=DIR" out of the arguments; any error text is returned before
    // the override or the arguments change.
    std::optional<std::string> folder;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        const bool joined = arg.rfind("--home=", 0) == 0;
        if (arg != "--home" && !joined) {
            rest.push_back(arg);
            continue;
        }
        if (!joined && i + 1 >= arguments.size()) return std::string("--home wants a folder: --home DIR");
        // Seven is the length of "--home="; the split form consumes the next argument.
        const std::string value = joined ? arg.substr(7) : arguments[++i];
        if (value.empty()) return std::string("--home wants a folder: --home DIR");
        // "--home --help" is a forgotten folder, not a folder named "--help".
        if (value.front() == '-')
            return "--home wants a folder, not " + quotedInput(value) + " (write " + quotedInput("./" + value) +
                   " for a folder of that name)";
        // A second --home is an error even when it names the same folder.
        if (folder) return "--home is given twice: " + quotedInput(*folder) + " and " + quotedInput(value);
        folder = value;
    }
    // Only after the whole list passed are the override set and the --home arguments removed.
    if (folder) setPath(*folder);
    arguments = std::move(rest);
    return std::nullopt;
}

void Home::setPath(const std::string& path) {
    std::lock_guard lock(homeMutex());
    // An empty path clears the override, as reset() does.
    if (path.empty()) homeOverride().reset();
    else homeOverride() = absolutePath(path);
}

void Home::reset() {
    std::lock_guard lock(homeMutex());
    homeOverride().reset();
}

// Recomputed on every call, so changes to the environment or the override show at once.
std::string Home::path() { return resolveHome(); }
std::string Home::documents() { return homeSubfolder("Documents"); }
std::string Home::library() { return homeSubfolder("Library"); }
std::string Home::preferences() { return homeSubfolder("Library/Preferences"); }
std::string Home::keychains() { return homeSubfolder("Library/Keychains"); }
std::string Home::health() { return homeSubfolder("Health"); }

// Tells why the home cannot be used, or none when it can; with `create` a missing home is made
// with mode 0700.
std::optional<std::string> Home::unusableReason(bool create) {
    const std::string home = path();
    struct stat st {};
    if (::stat(home.c_str(), &st) != 0) {
        // errno is saved before any other call can change it.
        const int cause = errno;
        if (cause == ENOTDIR) return "a part of its path is a file, not a folder";
        if (cause != ENOENT) return std::string(std::strerror(cause));
        if (!create) return std::string(kMissingReason);
        if (!makeDirectories(home, 0700)) {
            const int why = errno;
            return "it cannot be made: " + std::string(why == ENOTDIR ? "a part of its path is a file, not a folder"
                                                                      : std::strerror(why));
        }
    } else if (!S_ISDIR(st.st_mode)) {
        return std::string("it is a file, not a folder");
    }
    // Permission bits do not tell (a read-only mount, a superuser): a file made and removed does.
    std::string probe = home + "/.derazidiro-probe.XXXXXX";
    // mkstemp fills in the X's with a fresh name; the probe is closed and removed at once.
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return "no file can be written in it: " + std::string(std::strerror(errno));
    ::close(fd);
    ::unlink(probe.c_str());
    return std::nullopt;
}

// ---- Config -------------------------------------------------------------------------

std::string Config::get(const std::string& key, const std::string& fallback) {
    // An environment variable wins over the file; it is read on every call and never cached.
    if (auto v = environmentValue(environmentNameFor(key).c_str())) return *v;
    const std::string file = Home::path() + "/derazidiro.conf";
    auto& cache = configCache();
    std::lock_guard lock(cache.mutex);
    // The cache is keyed on the file path, so after Home::setPath the next lookup reads the new
    // home's file. A missing file leaves the entries empty but still marks them loaded.
    if (!cache.loaded || cache.filePath != file) {
        cache.entries.clear();
        if (auto text = readFile(file)) cache.entries = parseConfigFile(*text);
        cache.filePath = file;
        cache.loaded = true;
    }
    if (auto it = cache.entries.find(key); it != cache.entries.end()) return it->second;
    return fallback;
}

long Config::getInteger(const std::string& key, long fallback) {
    // " 42 " gives 42; "42s", "" and values past the range of long give the fallback.
    const std::string text = trim(get(key, ""));
    if (text.empty()) return fallback;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // end must sit at the end of the text: a number followed by anything else is not taken.
    if (errno != 0 || end != text.c_str() + text.size()) return fallback;
    return v;
}

bool Config::getBool(const std::string& key, bool fallback) {
    // A value that is not one of the switch words gives the fallback.
    return switchValue(get(key, "")).value_or(fallback);
}

// Reads the file afresh rather than through the cache and warns once per bad line, in file order;
// a missing file gives no warnings.
std::vector<std::string> Config::checkFile(const std::vector<SettingRule>& rules) {
    std::vector<std::string> warnings;
    auto text = readFile(Home::path() + "/derazidiro.conf");
    if (!text) return warnings;
    for (const auto& [key, value, ignored] : configLines(*text)) {
        if (ignored) {
            warnings.push_back("derazidiro.conf: " + ignoredLineProblem(rules, key) + " (ignored)");
            continue;
        }
        // The first rule whose pattern matches the key is the one checked.
        auto rule = std::find_if(rules.begin(), rules.end(), [&key](const SettingRule& r) { return keyMatches(r.key, key); });
        if (rule == rules.end()) {
            warnings.push_back("derazidiro.conf: unknown setting " + quotedInput(key) + " (ignored)");
            continue;
        }
        if (auto wants = valueProblem(*rule, value))
            warnings.push_back("derazidiro.conf: " + quotedInput(key) + " = " + quotedInput(value) + " is not valid: it wants " +
                               *wants);
    }
    return warnings;
}

void Config::reload() {
    auto& cache = configCache();
    std::lock_guard lock(cache.mutex);
    // The next Config::get reads the file again.
    cache.loaded = false;
    cache.entries.clear();
}

// ---- Device -------------------------------------------------------------------------

std::string Device::systemName() { return "iOS"; }

std::string Device::systemVersion() {
    std::lock_guard lock(deviceMutex());
    return deviceSystemVersion();
}

void Device::setSystemVersion(const std::string& v) {
    std::lock_guard lock(deviceMutex());
    deviceSystemVersion() = v;
}

std::string Device::model() {
    std::lock_guard lock(deviceMutex());
    return deviceModel();
}

void Device::setModel(const std::string& m) {
    std::lock_guard lock(deviceMutex());
    deviceModel() = m;
}

// Builds language tags in order of preference, with duplicates dropped.
std::vector<std::string> Device::preferredLanguages() {
    std::vector<std::string> out;
    auto add = [&out](const std::string& locale) {
        if (auto tag = languageTagFromLocale(locale); tag && std::find(out.begin(), out.end(), *tag) == out.end())
            out.push_back(*tag);
    };
    // LANGUAGE is a colon-separated list; entries that give no tag are skipped.
    if (auto list = environmentValue("LANGUAGE")) {
        std::size_t start = 0;
        while (start <= list->size()) {
            auto colon = list->find(':', start);
            if (colon == std::string::npos) colon = list->size();
            add(list->substr(start, colon - start));
            start = colon + 1;
        }
    }
    if (out.empty()) {
        // The locale the C library would use for messages.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            if (auto v = environmentValue(name)) {
                add(*v);
                break;
            }
        }
    }
    if (out.empty()) out.push_back("en-US");
    return out;
}

double Device::screenScale() { return 3.0; }

// ---- Bundle -------------------------------------------------------------------------

std::string Bundle::executableDirectory() {
    std::error_code ec;
    // Reads the /proc link to the running executable; on failure the current folder is used.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return absolutePath(".");
    return parentOf(exe.string());
}

std::optional<std::string> Bundle::resourceBundlePath(const std::string& name) {
    if (!isPlainName(name)) return std::nullopt;
    // Search order: the executable's folder, each entry of the bundle path variable, then the
    // build-time resource folder when one is compiled in.
    std::vector<std::string> candidates{executableDirectory()};
    if (auto list = environmentValue("DERAZIDIRO_BUNDLE_PATH")) {
        std::size_t start = 0;
        while (start <= list->size()) {
            auto colon = list->find(':', start);
            if (colon == std::string::npos) colon = list->size();
            // Empty entries, as in "a::b", are skipped rather than meaning the current folder.
            if (colon > start) candidates.push_back(list->substr(start, colon - start));
            start = colon + 1;
        }
    }
#ifdef DERAZIDIRO_BUILD_RESOURCES
    candidates.push_back(DERAZIDIRO_BUILD_RESOURCES);
#endif
    for (const auto& folder : candidates) {
        const std::string p = folder + "/" + name;
        // The first candidate that holds a folder of that name wins and is returned absolute.
        if (isDirectory(p)) return absolutePath(p);
    }
    return std::nullopt;
}

std::optional<std::string> Bundle::readResource(const std::string& bundlePath, const std::string& file) {
    // Resource names come from code and data files; keep them inside the bundle.
    if (file.empty() || file.front() == '/' || file.find("..") != std::string::npos ||
        file.find('\0') != std::string::npos)
        return std::nullopt;
    return readFile(bundlePath + "/" + file);
}

std::string Bundle::localizedString(const std::string& key) {
    auto& table = stringTable();
    std::lock_guard lock(table.mutex);
    // Marked loaded before trying, so a missing bundle or bad file is not retried until
    // Bundle::reload.
    if (!table.loaded) {
        table.loaded = true;
        if (auto bundle = resourceBundlePath("Derazidiro.bundle")) {
            if (auto text = readResource(*bundle, "Localizable.json")) {
                // Parsing without exceptions turns bad JSON into a discarded value, which is not
                // an object, so the table stays empty.
                auto json = nlohmann::json::parse(*text, nullptr, false);
                if (json.is_object()) {
                    for (auto& [k, v] : json.items())
                        if (v.is_string()) table.entries[k] = v.get<std::string>();
                }
            }
        }
    }
    if (auto it = table.entries.find(key); it != table.entries.end()) return it->second;
    // A key without a translation is returned as it is.
    return key;
}

void Bundle::reload() {
    auto& table = stringTable();
    std::lock_guard lock(table.mutex);
    table.loaded = false;
    table.entries.clear();
}

// ---- Files --------------------------------------------------------------------------

bool writeAll(int fd, const char* data, std::size_t size) {
    // write may take only part of the data; the loop goes on from where it stopped and retries
    // EINTR. A size of 0 returns true at once.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeFileAtomically(const std::string& path, const std::string& data, unsigned mode) {
    // A path ending in '/' names no file.
    if (path.empty() || path.back() == '/') return false;
    const std::string folder = parentOf(path);
    FileWriteUnderWay underWay(path);
    // The temporary sits beside the target so rename stays within one filesystem and replaces the
    // target in one step.
    std::string tmpl = path + ".tmp.XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return false;
    // Held until the temporary name is gone: the start-up sweep of another process on the
    // same home leaves a locked temporary file alone, however long this write stalls.
    bool ok = ::flock(fd, LOCK_EX) == 0;
    // fchmod sets the exact mode on the owner-only file mkstemp made, without the umask taking
    // part.
    if (ok) ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && writeAll(fd, data.data(), data.size());
    // The data must be on disk before the name points at it, or a crash could leave an
    // empty file where the old one was. The data and the size are all a reader needs; the
    // name's own durability is the folder's flush below.
    if (ok) ok = ::fdatasync(fd) == 0;
    if (ok) underWay.beforeRename();
    // After the rename a reader opening the path sees either the whole old file or the whole new
    // one.
    if (ok) ok = ::rename(tmpl.c_str(), path.c_str()) == 0;
    if (!ok) {
        const int cause = errno; // the caller reports why, not what the clean-up did
        ::unlink(tmpl.c_str());
        ::close(fd);
        errno = cause;
        return false;
    }
    // The data reached the disk above; closing cannot lose any of it.
    ::close(fd);
    // Flushing the folder makes the new name durable; its failure is ignored and true is still
    // returned.
    if (const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Reads a whole regular file; none on failure, with errno telling why.
std::optional<std::string> readFile(const std::string& path) {
    // The caller may tell a file that can never be read from one that could not be read now:
    // errno keeps the cause, not what closing the descriptor did.
    const auto fail = [](int fd, int cause) -> std::optional<std::string> {
        ::close(fd);
        errno = cause;
        return std::nullopt;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Nothing to close here, so errno is still what open set.
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(fd, errno);
    // Directories report EISDIR and other non-regular files (pipes, devices) report EINVAL.
    if (!S_ISREG(st.st_mode)) return fail(fd, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    std::string out;
    // The size is only a hint for the reserve; the loop reads until end of file either way.
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(fd, errno);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// Makes each missing folder along the path with `mode`: "/a/b" tries "/a" and then "/a/b", since
// the search starts past index 0 and skips a leading '/'.
bool makeDirectories(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    if (isDirectory(path)) return true;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        const std::string part = path.substr(0, pos);
        // Existing prefixes are passed over, and so is the empty part before a leading '/'.
        if (part.empty() || isDirectory(part)) continue;
        // An EEXIST failure is accepted when the part is now a folder, as when another process
        // made it first.
        if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) == 0) {
            // The umask must not widen or narrow what was asked for.
            ::chmod(part.c_str(), static_cast<mode_t>(mode));
        } else if (errno != EEXIST || !isDirectory(part)) {
            return false;
        }
    }
    // The last check also covers a path ending in '/', whose final part is the same folder again.
    return isDirectory(path);
}

// Tells why `path` cannot be read and replaced, or none; a missing file is fine as long as its
// folder could take one.
std::optional<std::string> unusableFileReason(const std::string& path) {
    auto cannot = [](const std::string& what, int error) { return what + " cannot be used: " + std::strerror(error); };
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return path + " is a folder, not a file";
        if (!S_ISREG(st.st_mode)) return path + " is not a file";
        // access checks with the real user and group IDs.
        if (::access(path.c_str(), R_OK | W_OK) != 0) return cannot(path, errno);
    } else if (errno != ENOENT) {
        return cannot(path, errno);
    }
    // Every write replaces the file through a new one beside it: the folder must take it.
    const auto slash = path.find_last_of('/');
    // A bare name or a file directly under "/" gets no folder check.
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    std::string folder = path.substr(0, slash);
    // For "/a/b/c.conf" where "/a" exists but "/a/b" does not, the walk checks "/a".
    while (::stat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) return cannot(folder, errno);
        const auto up = folder.find_last_of('/');
        if (up == std::string::npos || up == 0) return std::nullopt;
        folder = folder.substr(0, up); // made on the first write, from the nearest that exists
    }
    if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
    // Write and search permission are both needed to create the temporary file and rename it
    // there.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return cannot(folder, errno);
    return std::nullopt;
}

} // namespace platform
