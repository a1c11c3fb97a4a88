/*
 * Turns screen text into comparable forms and keeps the notices shown with it. plainSpaces maps
 * every space sequence found by spaceAt to one ASCII blank, oneBlank then collapses runs, and
 * foldedCase adds ICU case folding; the matching functions try the exact compare first and these
 * forms next. Typed dates are parsed with sscanf and checked by a round trip through the current
 * calendar. Notices live in two function-local static lists: posted ones capped at kMostNotices,
 * held ones kept while their predicate returns true.
 */
#include "platform/ui/ScreenText.h"

#include "platform/foundation/Time.h"
#include "platform/ui/View.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>

namespace platform::ui {

namespace {
// The UTF-8 length of a space character starting at text[i], or 0.
std::size_t spaceAt(const std::string& text, std::size_t i) {
    // Bytes past the end read as 0, so a sequence cut off at the end of the text matches nothing
    // instead of reading out of range.
    const auto byte = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    if (byte(0) == '\t') return 1;
    if (byte(0) == 0xC2 && byte(1) == 0xA0) return 2; // no-break space
    if (byte(0) == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3; // ogham space mark
    if (byte(0) == 0xE2 && byte(1) == 0x80 && (byte(2) <= 0x8A || byte(2) == 0xAF)) return 3; // en quad .. hair, narrow nbsp
    if (byte(0) == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3; // medium mathematical space
    if (byte(0) == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3; // ideographic space
    return 0;
}

std::vector<std::string>& noticeList() {
    // A function-local static is built on first use, so the list exists whenever a notice is
    // posted.
    static std::vector<std::string> list;
    return list;
}
constexpr std::size_t kMostNotices = 8;

struct HeldNotice {
    std::string text;
    std::function<bool()> holds;
};

std::vector<HeldNotice>& heldList() {
    static std::vector<HeldNotice> list;
    return list;
}

// Blanks of any kind, and runs of them, as one ASCII blank: a person typing a name does not
// count the blanks between its words.
std::string oneBlank(const std::string& text) {
    std::string out;
    // A leading blank is kept and trailing blanks are not trimmed; "a\t  b" becomes "a   b" in
    // plainSpaces and then "a b".
    for (const char c : plainSpaces(text))
        if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    return out;
}

std::string foldedCase(const std::string& text) {
    std::string out;
    // Folding runs after the blanks are collapsed, so case and blanks are ignored together.
    icu::UnicodeString::fromUTF8(oneBlank(text)).foldCase().toUTF8String(out);
    return out;
}
} // namespace

std::string plainSpaces(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // A space sequence advances by its whole length; any other byte is copied alone, so other
        // multibyte characters pass through unchanged.
        if (const std::size_t n = spaceAt(text, i)) {
            out += ' ';
            i += n;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string quotedScreenText(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // One element, one line: a line break inside a text is written as a typed name would.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        // Quotes and backslashes are escaped so the closing quote stays unambiguous when read
        // back.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool sameVisibleText(const std::string& shown, const std::string& typed) {
    // The plain compare comes first and skips building the normalised copies when the texts
    // already match.
    return shown == typed || oneBlank(shown) == oneBlank(typed);
}

bool containsVisibleText(const std::string& shown, const std::string& typed) {
    // An empty typed text is contained in any shown text.
    return shown.find(typed) != std::string::npos || oneBlank(shown).find(oneBlank(typed)) != std::string::npos;
}

bool sameVisibleTextIgnoringCase(const std::string& shown, const std::string& typed) {
    return sameVisibleText(shown, typed) || foldedCase(shown) == foldedCase(typed);
}

std::string symbolAction(const std::string& symbol) {
    // Only the whole name or a dotted prefix matches: "xmark.circle.fill" counts as "xmark",
    // "xmarkx" does not.
    auto is = [&](const char* base) { return symbol == base || symbol.rfind(std::string(base) + ".", 0) == 0; };
    if (is("xmark")) return "Close";
    if (is("arrow.backward") || is("chevron.backward") || is("chevron.left") || is("arrow.left")) return "Back";
    if (is("paperplane")) return "Send";
    if (is("info") || is("info.circle")) return "Info";
    return symbol;
}

bool isErrorColour(const std::optional<Color>& colour) {
    if (!colour) return false;
    const Color c = colour->resolved();
    // Every channel is tested: red 0.9, green 0.2, blue 0.2, alpha 1 counts as an error; the same
    // with alpha 0.3 does not, since alpha must exceed 0.3.
    return c.alpha > 0.3 && c.red >= 0.75 && c.green <= 0.35 && c.blue <= 0.35;
}

std::string pickerDateText(platform::Date date, bool withTime) {
    platform::DateFormatter formatter(withTime ? "yyyy-MM-dd HH:mm" : "yyyy-MM-dd");
    return formatter.stringFromDate(date);
}

std::optional<platform::Date> parsePickerDate(const std::string& text, bool withTime, platform::Date current,
                                              std::string& why) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, used = 0;
    const std::string t = plainSpaces(text);
    bool timed = false;
    // %n stores how many characters were read; requiring it to equal the text length rejects
    // trailing text such as "2025-01-15x".
    if (std::sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d%n", &year, &month, &day, &hour, &minute, &used) == 5 &&
        static_cast<std::size_t>(used) == t.size()) {
        timed = true;
    } else if (!(std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used) == 3 &&
                 static_cast<std::size_t>(used) == t.size())) {
        why = withTime ? "a date is written yyyy-MM-dd or yyyy-MM-dd HH:mm" : "a date is written yyyy-MM-dd";
        return std::nullopt;
    }
    // A time typed for a day-only picker is refused rather than silently dropped.
    if (timed && !withTime) {
        why = "this picker shows no time; write the day only (yyyy-MM-dd)";
        return std::nullopt;
    }
    const auto calendar = platform::Calendar::current();
    platform::DateComponents c;
    c.year = year;
    c.month = month;
    c.day = day;
    if (timed) {
        c.hour = hour;
        c.minute = minute;
        c.second = 0;
    } else {
        // A bare day takes hour, minute and second from `current` through the same calendar.
        const auto now = calendar.components(current);
        c.hour = now.hour;
        c.minute = now.minute;
        c.second = now.second;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59) {
        why = "no such date: " + text;
        return std::nullopt;
    }
    auto date = calendar.dateFromComponents(c);
    // Reading the day back catches days past the end of a month: if the calendar carries
    // 2025-02-30 into March, its day is no longer 30 and the text is refused.
    if (!date || calendar.components(*date).day != day) {
        why = "no such date: " + text;
        return std::nullopt;
    }
    return date;
}

void postNotice(const std::string& text) {
    assertMainThread("postNotice");
    auto& list = noticeList();
    list.push_back(text);
    // The oldest notice is dropped, so a ninth post removes the first and eight remain.
    if (list.size() > kMostNotices) list.erase(list.begin());
}

const std::vector<std::string>& notices() { return noticeList(); }

void clearNotices() { noticeList().clear(); }

void holdNotice(const std::string& text, std::function<bool()> holds) {
    assertMainThread("holdNotice");
    auto& list = heldList();
    // Holding the same text again replaces its predicate and moves it to the end.
    std::erase_if(list, [&](const HeldNotice& n) { return n.text == text; });
    list.push_back(HeldNotice{text, std::move(holds)});
}

std::vector<std::string> heldNotices() {
    assertMainThread("heldNotices");
    auto& list = heldList();
    // Pruning happens on each read, so each predicate runs every time; an empty predicate counts
    // as false, and a dropped notice returns only when held again.
    std::erase_if(list, [](const HeldNotice& n) { return !n.holds || !n.holds(); });
    std::vector<std::string> texts;
    for (const auto& n : list) texts.push_back(n.text);
    return texts;
}

} // namespace platform::ui
