#pragma once
// Names of the product-analytics events and their properties, written once here.
namespace derazidiro::mixpanel {

// After the first remote-configuration fetch of an install.
inline constexpr const char* kFirstRemoteConfig = "first_remote_config";
// The home screen's log-in button.
inline constexpr const char* kTappedLogin = "tapped_login";
// A manual sync run: the first one ever, and every later one.
inline constexpr const char* kSyncFirst = "sync_first";
inline constexpr const char* kSync = "sync";
// Property names of the sync events: "field" followed by the field's number.
inline constexpr const char* kSyncFieldPropertyFormat = "field%i";
// A manual sync that failed.
inline constexpr const char* kSyncError = "SyncError";
inline constexpr const char* kSyncErrorMessageProperty = "errorMessage";
inline constexpr const char* kSyncErrorFieldProperty = "field";
// The onboarding survey's answers.
inline constexpr const char* kSurveyResponse = "survey-response";

} // namespace derazidiro::mixpanel
