/*
 * Declares five help link getters, each paired with a setting key and a default value that its
 * definition hands to the configuration.
 */
#pragma once
// Help links: settings whose defaults are the maker's pages. Read at each call, any thread.
#include <string>

namespace derazidiro {

namespace helplinks {
// Keys and defaults come in pairs; a getter reads only its own pair, so a new link needs a key, a
// default and a getter.
inline constexpr const char* kIncompleteSyncKey = "help.incomplete_sync_url";
inline constexpr const char* kDefaultIncompleteSync = "https://vadurur.com/help/derazidiro/incomplete-sync";
inline constexpr const char* kFaqKey = "help.faq_url";
inline constexpr const char* kDefaultFaq = "https://vadurur.com/help/derazidiro/faq";
inline constexpr const char* kSupportRequestKey = "help.support_request_url";
inline constexpr const char* kDefaultSupportRequest = "https://vadurur.com/help/derazidiro/support-request";
inline constexpr const char* kPermissionsVideoKey = "help.health_permissions_video_url";
inline constexpr const char* kDefaultPermissionsVideo = "https://vadurur.com/help/derazidiro/health-permissions-video";
inline constexpr const char* kHelpCentreKey = "help.centre_url";
inline constexpr const char* kDefaultHelpCentre = "https://vadurur.com/help/derazidiro";

// In the sync failure handling, faq goes with unknown HTTP statuses, supportRequest with store
// failures, a locked phone and the fallback, and permissionsVideo with refused Health
// authorization.
std::string incompleteSync();
std::string faq();
std::string supportRequest();
std::string permissionsVideo();
std::string helpCentre();
} // namespace helplinks

} // namespace derazidiro
