#pragma once
// The onboarding's fixed labels are keys of the app's main string table, shown as written
// when the table has no entry for them.
#include "platform/foundation/Environment.h"

#include <string>

namespace derazidiro {

inline std::string onboardText(const std::string& key) { return platform::Bundle::localizedString(key); }

} // namespace derazidiro
