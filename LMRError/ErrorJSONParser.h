#pragma once
// The error text table: one per process, replaced only as a whole. Texts are loaded from
// JSON handed in by the shell (the remote "errorMessageContent" value) or, when there is
// none that decodes, from "descriptions.json" in the resource bundle
// "LMRError_LMRError.bundle" that ships beside the program.
//
// Error-text JSON: an object; each member name is a key, each member value an object with
// "description" (string), "reason" (string) and "resolution" (array of strings), all
// required. Other members of an entry are ignored. One bad entry rejects the whole text.
//
// Decoding happens outside the table's lock; replacing the table and every lookup happen
// inside it, so readers on any thread see either the old table or the new one.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace derazidiro {

// One error's texts as decoded.
struct Body {
    std::string description;
    std::string reason;
    std::vector<std::string> resolution;

    bool operator==(const Body&) const = default;
};

using ErrorTextMap = std::map<std::string, Body>;

inline constexpr const char* kErrorBundleName = "LMRError_LMRError.bundle";
inline constexpr const char* kErrorDescriptionsResource = "descriptions.json";

class ErrorTextTable {
public:
    // Finds the folder of the resource bundle; none when it cannot be found.
    using BundleLocator = std::function<std::optional<std::string>()>;

    // The process-wide table; the bundle is looked for through platform::Bundle.
    static ErrorTextTable& shared();

    explicit ErrorTextTable(BundleLocator locator);

    // Installs the decoded text, else the bundle's default texts. When the default file
    // cannot be found or decoded either, the table stays as it was.
    void load(const std::optional<std::string>& text);

    // None when the text is not error-text JSON.
    static std::optional<ErrorTextMap> decode(std::string_view text);

    std::optional<Body> entry(const std::string& key) const;
    bool isEmpty() const;
    ErrorTextMap snapshot() const;

    // The bundle folder, looked for once; later callers (also concurrent ones) get the
    // first search's answer.
    std::optional<std::string> bundlePath();

    // Tests: back to the empty table of a fresh process (the bundle search is kept).
    void clear();

private:
    std::optional<ErrorTextMap> loadDefaults();

    BundleLocator locator_;
    std::once_flag locateOnce_;
    std::optional<std::string> bundlePath_;

    mutable std::mutex mutex_;
    ErrorTextMap table_;
    // Loads in the order they were called; a slower earlier one never replaces a later one.
    std::uint64_t loadsStarted_ = 0;
    std::uint64_t installedLoad_ = 0;
};

class ErrorJSONParser {
public:
    // Text from the shell, or none at start-up. Replaces the process-wide table.
    static void loadErrorJson(const std::optional<std::string>& text);
};

} // namespace derazidiro
