#pragma once
// Fitbit's device set-up page, opened from the log-in page's no-account alert. Over https:
// the page is served there, and a plain-http address would load it unprotected first.
// (The support constants will own this address; until they do, it lives here.)
namespace derazidiro {

inline constexpr const char* kFitbitSetupURL = "https://www.fitbit.com/setup";
inline const char* fitbitSetupURL() { return kFitbitSetupURL; }

} // namespace derazidiro
