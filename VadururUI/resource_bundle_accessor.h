#pragma once
// The module's resource bundle "VadururUI_VadururUI.bundle": fonts and pictures.
// Looked for once, at first need, beside the program, then on DERAZIDIRO_BUNDLE_PATH, then in
// the build tree, and kept for the process. Thread-safe.
#include "platform/declarative/View.h"

#include <optional>
#include <string>

namespace derazidiro {

inline constexpr const char* kVadururUIBundleName = "VadururUI_VadururUI.bundle";

// The bundle folder, or none when no candidate holds it.
std::optional<std::string> moduleBundlePath();

// Tests: use this folder as the module's bundle (none: look it up again at next need).
void overrideModuleBundlePath(std::optional<std::string> path);

// A picture of the module's bundle ("fitbit_auth", "healthkit_auth", "logo_black", "fixit_woman").
platform::declarative::View moduleImage(const std::string& name);

} // namespace derazidiro
