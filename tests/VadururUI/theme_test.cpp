/*
 * Tests the theme's resources: finding the module bundle, registering its bundled fonts, mapping
 * weights to faces, and the fixed colours and gradients. Each test gets a fresh temporary home
 * directory. The font manager and the bundle-path override are reset both before and after each
 * test, so registered fonts and overrides never carry over. bundleWithout builds a copy of the
 * real bundle with one file left out, to simulate a missing or damaged resource.
 * registerAndCapture returns what registerFonts prints to stdout, which is the only failure signal
 * these tests check.
 */
#include "VadururUI/Theme.h"
#include "VadururUI/resource_bundle_accessor.h"
#include "platform/foundation/Environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include "tests/TemporaryFolder.h"

using namespace derazidiro;
using platform::ui::Font;
using platform::ui::FontDesign;
using platform::ui::FontManager;
using platform::ui::FontWeight;
namespace fs = std::filesystem;

namespace {
class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = testing_support::temporaryPattern("vadururui-test");
        // mkdtemp rewrites the pattern's placeholder characters in place and creates that unique
        // directory. Home is pointed there before any other step.
        home_ = mkdtemp(tmpl.data());
        platform::Home::setPath(home_);
        FontManager::reset();
        overrideModuleBundlePath(std::nullopt);
    }
    // Undoes SetUp in reverse order, restoring the real home before the temporary directory is
    // deleted.
    void TearDown() override {
        FontManager::reset();
        overrideModuleBundlePath(std::nullopt);
        platform::Home::reset();
        fs::remove_all(home_);
    }
    // A bundle folder holding a copy of the real one without `leaveOut`.
    std::string bundleWithout(const std::string& leaveOut) {
        const auto real = moduleBundlePath();
        EXPECT_TRUE(real);
        // The copy keeps the real bundle's folder name, so code that checks the bundle's file name
        // still accepts the override.
        const fs::path dir = fs::path(home_) / kVadururUIBundleName;
        fs::create_directories(dir);
        for (const auto& entry : fs::directory_iterator(*real))
            if (entry.path().filename() != leaveOut) fs::copy_file(entry.path(), dir / entry.path().filename());
        return dir.string();
    }
    std::string registerAndCapture() {
        testing::internal::CaptureStdout();
        registerFonts();
        return testing::internal::GetCapturedStdout();
    }
    std::string home_;
};
} // namespace

// The bundle is found without any override and must hold all four font faces and the four images.
// The logo must decode to 64 by 64.
TEST_F(ThemeTest, BundleIsFoundFromTheBuildTreeWithEveryResource) {
    const auto path = moduleBundlePath();
    ASSERT_TRUE(path);
    EXPECT_EQ(fs::path(*path).filename(), kVadururUIBundleName);
    for (const char* f : {"Quicksand-Light.ttf", "Quicksand-Medium.ttf", "Quicksand-Regular.ttf", "Quicksand-Bold.ttf",
                          "fitbit_auth.png", "healthkit_auth.png", "logo_black.png", "fixit_woman.png"})
        EXPECT_TRUE(fs::exists(fs::path(*path) / f)) << f;
    auto logo = platform::ui::Image::named("logo_black", *path);
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->size(), (platform::ui::Size{64, 64}));
}

TEST_F(ThemeTest, FontChoiceByWeightBeforeAndAfterRegistration) {
    struct Case {
        FontWeight weight;
        const char* face;
    };
    // The lightest three weights share the Light face. Regular and Medium each have their own
    // face. Semibold and every heavier weight use the Bold face.
    const Case cases[] = {
        {FontWeight::ultraLight, "Quicksand-Light"}, {FontWeight::thin, "Quicksand-Light"},
        {FontWeight::light, "Quicksand-Light"},      {FontWeight::regular, "Quicksand-Regular"},
        {FontWeight::medium, "Quicksand-Medium"},    {FontWeight::semibold, "Quicksand-Bold"},
        {FontWeight::bold, "Quicksand-Bold"},        {FontWeight::heavy, "Quicksand-Bold"},
        {FontWeight::black, "Quicksand-Bold"},
    };
    // Before: the system font with the asked weight and design, whatever the machine has installed.
    for (const auto& c : cases) {
        // Before registration, themeFont asks for the system font with the same size, weight and
        // rounded design.
        EXPECT_EQ(themeFont(20, c.weight, FontDesign::rounded), Font::system(20, c.weight, FontDesign::rounded));
    }
    EXPECT_EQ(registerAndCapture(), "");
    for (const auto& c : cases) {
        const Font f = themeFont(20, c.weight, FontDesign::rounded);
        // After registration, the custom face at size 20 is returned and the requested design
        // plays no part. resolvedFace checks that the platform really resolves that face.
        EXPECT_EQ(f, Font::custom(c.face, 20)) << platform::ui::weightName(c.weight);
        EXPECT_EQ(f.resolvedFace(), c.face);
    }
}

// Registering a second time must print nothing and leave the set of font families unchanged.
TEST_F(ThemeTest, RegisteringTwiceWritesNothingAndChangesNothing) {
    EXPECT_EQ(registerAndCapture(), "");
    const auto families = FontManager::familyNames();
    EXPECT_EQ(registerAndCapture(), "");
    EXPECT_EQ(FontManager::familyNames(), families);
}

TEST_F(ThemeTest, MissingFaceWritesExactlyOneLineAndTheOthersRegister) {
    overrideModuleBundlePath(bundleWithout("Quicksand-Medium.ttf"));
    // The message gives the face name and the extension separately. Only the missing face is
    // reported, and the other three still register.
    EXPECT_EQ(registerAndCapture(), "Couldn't create font from filename: Quicksand-Medium with extension ttf\n");
    for (const char* face : {"Quicksand-Light", "Quicksand-Regular", "Quicksand-Bold"}) EXPECT_TRUE(FontManager::hasFace(face));
    EXPECT_FALSE(FontManager::hasFace("Quicksand-Medium"));
    // Asking for the missing face still names it; the platform substitutes the system font.
    const Font medium = themeFont(14, FontWeight::medium);
    EXPECT_EQ(medium.name, "Quicksand-Medium");
    EXPECT_EQ(medium.resolvedFace(), "system");
}

// A file with the right name but content that is not a font fails in the same way as a missing
// file and produces the same message.
TEST_F(ThemeTest, AFileThatIsNotAFontCountsAsMissing) {
    const std::string dir = bundleWithout("Quicksand-Bold.ttf");
    std::ofstream(fs::path(dir) / "Quicksand-Bold.ttf") << "not a font";
    overrideModuleBundlePath(dir);
    EXPECT_EQ(registerAndCapture(), "Couldn't create font from filename: Quicksand-Bold with extension ttf\n");
}

TEST_F(ThemeTest, NoBundleReportsEveryFaceAndKeepsTheSystemFont) {
    overrideModuleBundlePath(home_ + "/nowhere.bundle");
    // With no bundle at all, every face is reported in registration order: Light, Medium, Regular,
    // Bold.
    EXPECT_EQ(registerAndCapture(), "Couldn't create font from filename: Quicksand-Light with extension ttf\n"
                                    "Couldn't create font from filename: Quicksand-Medium with extension ttf\n"
                                    "Couldn't create font from filename: Quicksand-Regular with extension ttf\n"
                                    "Couldn't create font from filename: Quicksand-Bold with extension ttf\n");
    // When no face is registered at all, themeFont gives the system font. When only one face is
    // missing, the font keeps the custom name instead.
    EXPECT_TRUE(themeFont(20, FontWeight::bold).isSystem());
}

TEST_F(ThemeTest, ColoursAndGradients) {
    using platform::ui::Color;
    // Blue is given as 0 to 255 components scaled into the 0 to 1 range. description prints the
    // components as integers with alpha last.
    EXPECT_EQ(themeBlue(), Color::rgb(45 / 255.0, 121 / 255.0, 204 / 255.0));
    EXPECT_EQ(themeNavy().description(), "rgba(8,21,99,1)");
    EXPECT_EQ(themeShadow().description(), "rgba(0,0,0,0.25)");
    // themeCyan must return the same object on every call, which is shown by comparing addresses.
    EXPECT_EQ(&themeCyan(), &themeCyan()); // made once
    EXPECT_EQ(themePlaceholder().systemName, "placeholderText");
    // The placeholder is a system colour resolved against the current appearance. Under dark it
    // must differ from the placeholderText value read after the switch, and light is restored so
    // later tests are not affected.
    platform::ui::setCurrentAppearance(platform::ui::Appearance::dark);
    EXPECT_NE(themePlaceholder().resolved().red, Color::placeholderText().red);
    platform::ui::setCurrentAppearance(platform::ui::Appearance::light);
    // The error gradient has no explicit stops and runs top to bottom. The onboarding gradient has
    // three stops at 0, 0.75 and 1.
    EXPECT_TRUE(errorBackgroundGradient().locations.empty());
    EXPECT_EQ(onboardingBackgroundGradient().locations, (std::vector<double>{0, 0.75, 1}));
    EXPECT_EQ(onboardingBackgroundGradient().colors[1], Color::rgb(0.537, 0.714, 0.906));
    EXPECT_EQ(errorBackgroundGradient().startPoint.y, 0);
    EXPECT_EQ(errorBackgroundGradient().endPoint.y, 1);
}
