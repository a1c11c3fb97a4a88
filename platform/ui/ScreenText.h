#pragma once
// How the screen reads as text and how typed words find what is on it: spaces of every kind
// compare as one blank, system symbols inside buttons are named apart from the label (an
// icon-only button by what it does), the error colour shows as a mark, date pickers show
// and take dates in the device's time zone, and short notices (a link that left the app, a
// refused action) join the screen text. Main thread for the notices; the rest is pure.
#include "platform/foundation/Date.h"
#include "platform/ui/Color.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

// Every Unicode space (U+00A0, U+2000..U+200A, U+202F, U+205F, U+3000, ...) and the tab
// become an ASCII blank.
std::string plainSpaces(const std::string& text);
// A text as the screen text writes it: in double quotes, a quote or backslash inside written
// \" and \\ and a line break \n (as a typed name writes them), so that a line reads back
// unambiguously and each element stays on one line.
std::string quotedScreenText(const std::string& text);

// The same visible text, blanks of any kind and runs of them being equal.
bool sameVisibleText(const std::string& shown, const std::string& typed);
// Contained, blanks of any kind being equal.
bool containsVisibleText(const std::string& shown, const std::string& typed);
// The same visible text but for letter case (Unicode case folding), blanks of any kind being equal.
bool sameVisibleTextIgnoringCase(const std::string& shown, const std::string& typed);

// What an icon-only button does, by its system symbol ("xmark.circle.fill" -> "Close");
// the symbol's own name when it says nothing more.
std::string symbolAction(const std::string& symbol);

// Red text on the phone marks an error.
bool isErrorColour(const std::optional<Color>& colour);

// A date picker's value as shown: "2025-01-15", with its time "2025-01-15 08:30", in the
// device's time zone.
std::string pickerDateText(platform::Date date, bool withTime);
// A typed date for a picker: "yyyy-MM-dd", and for a picker with a time also
// "yyyy-MM-dd HH:mm"; a bare day keeps the time of day of `current`. None, with the reason
// in `why`, when the text is not such a date.
std::optional<platform::Date> parsePickerDate(const std::string& text, bool withTime, platform::Date current,
                                              std::string& why);

// Notices: one line each at the end of the screen text until the driver's next command.
void postNotice(const std::string& text);
const std::vector<std::string>& notices();
void clearNotices();
// A held notice shows on every screen text, after the others, for as long as `holds` says
// so: a state that lasts and that the screen does not show (a wait for another app). It is
// dropped the first time `holds` answers false; `holds` runs on main.
void holdNotice(const std::string& text, std::function<bool()> holds);
std::vector<std::string> heldNotices();

} // namespace platform::ui
