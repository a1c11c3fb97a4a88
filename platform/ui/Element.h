#pragma once
// What a person can see and operate on screen, gathered from the view tree (and from hosted
// declarative content) for the Driver and the text dump. Each element carries the state the
// dump prints and the operations a person could perform on it (empty when not possible).
#include "platform/foundation/Date.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

struct Element {
    // "screen", "title", "text", "button", "switch", "row", "field", "editor", "datePicker",
    // "picker", "menu", "image", "link", "browser", "web", "tab", "alert", "message", "action",
    // "sheet", "back".
    std::string kind;
    std::string text;
    std::string identifier;
    int depth = 0;
    bool enabled = true;
    std::string disabledBecause;     // while disabled: what it waits for, when it says so
    bool selected = false;
    bool errorColour = false;        // shown in red
    std::string icon;                // the system symbol beside (or instead of) the text
    std::optional<bool> on;          // switches
    std::optional<platform::Date> date; // date pickers: the value
    bool dateWithTime = false;          // date pickers: the time of day shows too
    std::optional<platform::Date> earliest, latest; // date pickers: the range they take
    std::string detail;              // extra state shown by the dump (placeholder, date, style)
    std::vector<std::string> options; // pickers and menus

    std::function<void()> tap;
    std::function<void(bool)> setOn;
    std::function<void(const std::string&)> type;  // replaces the text as typing would
    std::function<void(platform::Date)> pickDate;
    std::function<void(const std::string&)> choose; // picks an option by its text
    std::function<void(double)> magnify;  // a pinch moves to this magnification
    std::function<void()> magnifyEnd;     // the fingers lift

    // One line of the screen dump: indentation, kind, quoted text and state.
    std::string line() const;
};

using Elements = std::vector<Element>;

} // namespace platform::ui
