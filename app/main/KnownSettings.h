#pragma once
// The settings derazidiro.conf may hold, and the check every command makes of the file at
// start: a misspelt key or a value its setting cannot take gets one warning line naming the
// key, on standard error and in the log, so it is never ignored without a word. The file is
// read as it is; nothing here changes what a setting's reader does with a value.
#include "platform/foundation/Environment.h"

#include <string>
#include <vector>

namespace derazidiro {

const std::vector<platform::SettingRule>& knownSettings();

// One "warning: ..." line per unknown key or refused value of the home folder's file.
std::vector<std::string> settingsWarnings();

} // namespace derazidiro
