/*
 * Builds the named sRGB colours, resolves the one appearance-dependent colour and formats colours
 * as text. A named colour is an rgb value with systemName set. resolved() swaps placeholderText's
 * components when the process-wide appearance, held in an atomic, is dark, and returns any other
 * colour unchanged.
 */
#include "platform/ui/Color.h"

#include <atomic>
#include <cmath>
#include <cstdio>

namespace platform::ui {

namespace {
std::atomic<Appearance> g_appearance{Appearance::light};

Color named(const char* name, double r, double g, double b, double a) {
    Color c = Color::rgb(r, g, b, a);
    c.systemName = name;
    return c;
}
// Rounds to the nearest 8-bit value: 0.5 gives 127.5, which lround takes to 128.
int to8(double v) { return static_cast<int>(std::lround(v * 255.0)); }
} // namespace

Color Color::redColor() { return named("red", 1, 0, 0, 1); }
Color Color::blueColor() { return named("blue", 0, 0, 1, 1); }
Color Color::grayColor() { return named("gray", 0.5, 0.5, 0.5, 1); }
Color Color::systemGray() { return named("systemGray", 142 / 255.0, 142 / 255.0, 147 / 255.0, 1); }
Color Color::systemBlue() { return named("systemBlue", 0, 122 / 255.0, 1, 1); }
Color Color::systemRed() { return named("systemRed", 1, 59 / 255.0, 48 / 255.0, 1); }
Color Color::placeholderText() { return named("placeholderText", 60 / 255.0, 60 / 255.0, 67 / 255.0, 0.3); }

Color Color::resolved() const {
    if (systemName == "placeholderText" && currentAppearance() == Appearance::dark)
        return named("placeholderText", 235 / 255.0, 235 / 255.0, 245 / 255.0, 0.3);
    return *this;
}

// Components match within 1e-9, but names must be equal, so a named colour never equals an unnamed
// one with the same components.
bool Color::operator==(const Color& o) const {
    auto close = [](double a, double b) { return std::fabs(a - b) < 1e-9; };
    return systemName == o.systemName && close(red, o.red) && close(green, o.green) && close(blue, o.blue) &&
           close(alpha, o.alpha);
}

std::string Color::description() const {
    if (!systemName.empty())
        return alpha == 1 ? systemName : systemName + "@" + std::to_string(alpha).substr(0, 4);
    char buf[64];
    std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%g)", to8(red), to8(green), to8(blue), alpha);
    return buf;
}

Appearance currentAppearance() { return g_appearance.load(); }
void setCurrentAppearance(Appearance a) { g_appearance.store(a); }

} // namespace platform::ui
