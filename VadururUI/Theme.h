#pragma once
// The module's fonts, colours and background gradients.
//
// registerFonts() registers the four Quicksand faces of the module's bundle for the process;
// a face that cannot be loaded is reported by one line on standard output (not the log) and
// the others still register. themeFont() gives a Quicksand face chosen by weight once the
// family is registered, and the system font before. Main thread; the colours and gradients
// are made once, safely under concurrent first use.
#include "platform/declarative/View.h"
#include "platform/ui/Color.h"
#include "platform/ui/Font.h"

namespace derazidiro {

inline constexpr const char* kQuicksandFaces[] = {"Quicksand-Light", "Quicksand-Medium", "Quicksand-Regular",
                                                  "Quicksand-Bold"};
inline constexpr const char* kFontExtension = "ttf";
inline constexpr const char* kFontLoadFailure = "Couldn't create font from filename: ";

void registerFonts();
platform::ui::Font themeFont(double size, platform::ui::FontWeight weight,
                             platform::ui::FontDesign design = platform::ui::FontDesign::standard);

const platform::ui::Color& themeCyan();
const platform::ui::Color& themeBlue();
const platform::ui::Color& themeYellow();
const platform::ui::Color& themeLightGray();
const platform::ui::Color& themeOffWhite();
const platform::ui::Color& themeCream();
const platform::ui::Color& themeNavy();
const platform::ui::Color& themeGreen();
const platform::ui::Color& themeShadow();
// The platform's placeholder-text colour: follows the light or dark appearance.
const platform::ui::Color& themePlaceholder();

const platform::declarative::Gradient& errorBackgroundGradient();
const platform::declarative::Gradient& onboardingBackgroundGradient();

} // namespace derazidiro
