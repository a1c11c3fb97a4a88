/*
 * Registers the bundled Quicksand font faces and hands out the module's fonts, colours and
 * gradients. registerFonts() checks each face file in the module bundle before registering it.
 * themeFont() picks a face by weight when the family is available and falls back to the system
 * font otherwise. Each colour and gradient is a function-local static made on first call.
 */
#include "VadururUI/Theme.h"

#include "VadururUI/resource_bundle_accessor.h"
#include "platform/ui/Font.h"

#include <cstdio>
#include <sys/stat.h>

namespace derazidiro {

using platform::ui::Color;
using platform::ui::Font;
using platform::ui::FontDesign;
using platform::ui::FontManager;
using platform::ui::FontWeight;

namespace {
// Only an existing regular file passes; a directory or a broken path fails.
bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
} // namespace

void registerFonts() {
    const auto bundle = moduleBundlePath();
    for (const char* face : kQuicksandFaces) {
        // When no bundle path is found, every face gets an empty path and is reported as a
        // failure.
        const std::string file = bundle ? *bundle + "/" + face + "." + kFontExtension : std::string();
        // The face must exist and be a readable font; registering it again is harmless.
        if (file.empty() || !isFile(file) || FontManager::postscriptNameOfFile(file).empty()) {
            std::printf("%s%s with extension %s\n", kFontLoadFailure, face, kFontExtension);
            std::fflush(stdout);
            continue;
        }
        FontManager::registerFontFile(file);
    }
}

Font themeFont(double size, FontWeight weight, FontDesign design) {
    // Until registerFonts() has registered the family, any size and weight gives the system font
    // with the requested design.
    if (!FontManager::hasFamily("Quicksand")) return Font::system(size, weight, design);
    // The design argument is ignored for Quicksand; ultraLight, thin and light share the Light
    // face, and every weight not listed explicitly uses Bold.
    switch (weight) {
    case FontWeight::ultraLight:
    case FontWeight::thin:
    case FontWeight::light: return Font::custom("Quicksand-Light", size);
    case FontWeight::medium: return Font::custom("Quicksand-Medium", size);
    case FontWeight::regular: return Font::custom("Quicksand-Regular", size);
    default: return Font::custom("Quicksand-Bold", size);
    }
}

const Color& themeCyan() { static const Color c = Color::rgb8(0, 255, 255); return c; }
const Color& themeBlue() { static const Color c = Color::rgb8(45, 121, 204); return c; }
const Color& themeYellow() { static const Color c = Color::rgb8(255, 228, 132); return c; }
const Color& themeLightGray() { static const Color c = Color::rgb8(231, 231, 231); return c; }
const Color& themeOffWhite() { static const Color c = Color::rgb8(249, 249, 249); return c; }
const Color& themeCream() { static const Color c = Color::rgb8(255, 244, 205); return c; }
const Color& themeNavy() { static const Color c = Color::rgb8(8, 21, 99); return c; }
const Color& themeGreen() { static const Color c = Color::rgb8(0, 216, 25); return c; }
// Black at 25% opacity.
const Color& themeShadow() { static const Color c = Color::rgb8(0, 0, 0, 0.25); return c; }
const Color& themePlaceholder() { static const Color c = Color::placeholderText(); return c; }

const platform::declarative::Gradient& errorBackgroundGradient() {
    static const platform::declarative::Gradient g{
        {Color::rgb(0, 0.318, 0.749), Color::rgb(0.537, 0.714, 0.906), Color::rgb(1, 1, 1)}, {}, {0.5, 0}, {0.5, 1}};
    return g;
}

// Same three colours as the error gradient, but with explicit stop locations 0, 0.75 and 1, where
// the error gradient leaves its locations empty.
const platform::declarative::Gradient& onboardingBackgroundGradient() {
    static const platform::declarative::Gradient g{
        {Color::rgb(0, 0.318, 0.749), Color::rgb(0.537, 0.714, 0.906), Color::rgb(1, 1, 1)},
        {0, 0.75, 1},
        {0.5, 0},
        {0.5, 1}};
    return g;
}

} // namespace derazidiro
