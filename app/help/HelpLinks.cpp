/*
 * Each helper asks the configuration for its own key and passes the paired default from the
 * header, so nothing is cached and every call reads the setting again.
 */
#include "app/help/HelpLinks.h"

#include "platform/foundation/Environment.h"

namespace derazidiro {

namespace helplinks {
// Shown beside the rate-limit and partial-sync stops of parseValue.
std::string incompleteSync() { return platform::Config::get(kIncompleteSyncKey, kDefaultIncompleteSync); }
std::string faq() { return platform::Config::get(kFaqKey, kDefaultFaq); }
std::string supportRequest() { return platform::Config::get(kSupportRequestKey, kDefaultSupportRequest); }
std::string permissionsVideo() { return platform::Config::get(kPermissionsVideoKey, kDefaultPermissionsVideo); }
std::string helpCentre() { return platform::Config::get(kHelpCentreKey, kDefaultHelpCentre); }
} // namespace helplinks

} // namespace derazidiro
