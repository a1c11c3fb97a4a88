#pragma once
// Colours in the sRGB space, components 0..1. A dynamic system colour (one that follows the
// light or dark appearance) keeps its name and resolves through the current appearance.
#include <optional>
#include <string>

namespace platform::ui {

enum class Appearance { light, dark };

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
    std::string systemName; // non-empty for named system colours ("placeholderText", "systemGray")

    static Color rgb(double r, double g, double b, double a = 1) { return Color{r, g, b, a, {}}; }
    // 8-bit components: v stands for v / 255.
    static Color rgb8(int r, int g, int b, double a = 1) { return Color{r / 255.0, g / 255.0, b / 255.0, a, {}}; }
    static Color white(double alpha = 1) { return rgb(1, 1, 1, alpha); }
    static Color black(double alpha = 1) { return rgb(0, 0, 0, alpha); }
    static Color clear() { return rgb(0, 0, 0, 0); }
    static Color redColor();
    static Color blueColor();
    static Color grayColor();
    static Color systemGray();
    static Color systemBlue();
    static Color systemRed();
    // The placeholder-text colour; follows the appearance.
    static Color placeholderText();

    Color withAlpha(double a) const { Color c = *this; c.alpha = a; return c; }
    // Components for the current appearance (dynamic colours resolve here).
    Color resolved() const;
    bool operator==(const Color& o) const;
    std::string description() const; // "rgba(45,121,204,1)" or the system name
};

// The appearance that dynamic colours follow (process-wide; main thread).
Appearance currentAppearance();
void setCurrentAppearance(Appearance a);

} // namespace platform::ui
