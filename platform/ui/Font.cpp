/*
 * Builds font values and their printed descriptions, and keeps the process's own registry of
 * custom faces behind one mutex. Font::style takes its size from a fixed table of text styles.
 * FontManager first reads a file's PostScript name with fontconfig, then adds the file to a
 * fontconfig configuration that is created on first use under the lock. The set of registered
 * names decides hasFace, and so resolvedFace. reset destroys the configuration, so the next
 * registration starts a new, empty one.
 */
#include "platform/ui/Font.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

namespace platform::ui {

const char* weightName(FontWeight w) {
    switch (w) {
    case FontWeight::ultraLight: return "ultraLight";
    case FontWeight::thin: return "thin";
    case FontWeight::light: return "light";
    case FontWeight::regular: return "regular";
    case FontWeight::medium: return "medium";
    case FontWeight::semibold: return "semibold";
    case FontWeight::bold: return "bold";
    case FontWeight::heavy: return "heavy";
    case FontWeight::black: return "black";
    }
    // A value outside the enumerators falls out of the switch and reads as "regular".
    return "regular";
}

const char* designName(FontDesign d) {
    switch (d) {
    case FontDesign::standard: return "default";
    case FontDesign::rounded: return "rounded";
    case FontDesign::serif: return "serif";
    case FontDesign::monospaced: return "monospaced";
    }
    return "default";
}

Font Font::system(double size, FontWeight weight, FontDesign design) {
    Font f;
    f.size = size;
    f.weight = weight;
    f.design = design;
    return f;
}

Font Font::custom(std::string postscriptName, double size) {
    Font f;
    f.name = std::move(postscriptName);
    f.size = size;
    return f;
}

// A style not in the table keeps the default size 17 but still records textStyle, so it never
// equals a plain system font. For example, style("headline") gives size 17 and weight semibold,
// which description() prints as "system headline semibold".
Font Font::style(const std::string& textStyle) {
    static const std::pair<const char*, double> sizes[] = {
        {"largeTitle", 34}, {"title", 28}, {"title2", 22}, {"title3", 20}, {"headline", 17},
        {"body", 17},       {"callout", 16}, {"subheadline", 15}, {"footnote", 13}, {"caption", 12},
    };
    Font f;
    f.textStyle = textStyle;
    for (const auto& [n, s] : sizes)
        if (textStyle == n) f.size = s;
    if (textStyle == "headline") f.weight = FontWeight::semibold;
    return f;
}

std::string Font::resolvedFace() const {
    if (!name.empty() && FontManager::hasFace(name)) return name;
    return "system";
}

// Sizes compare as exact doubles, so 17 and 17.0000001 are different fonts.
bool Font::operator==(const Font& o) const {
    return name == o.name && size == o.size && weight == o.weight && design == o.design && bold == o.bold &&
           textStyle == o.textStyle;
}

std::string Font::description() const {
    char size_[32];
    // %g drops trailing zeros: a size of 20 prints as "20" and 20.5 as "20.5".
    std::snprintf(size_, sizeof size_, "%g", size);
    // A custom face prints its name, size and bold mark only; weight and design are not shown,
    // e.g. "Quicksand-Bold 20 bold".
    if (!name.empty()) return name + " " + size_ + (bold ? " bold" : "");
    std::string s = textStyle.empty() ? std::string("system ") + size_ : "system " + textStyle;
    s += std::string(" ") + weightName(weight);
    if (design != FontDesign::standard) s += std::string(" ") + designName(design);
    if (bold) s += " bold";
    return s;
}

// ---- FontManager --------------------------------------------------------------------

namespace {
struct Registry {
    std::mutex m;
    FcConfig* config = nullptr; // process-local: only the faces we add
    std::set<std::string> faces;
};

Registry& registry() {
    static Registry r;
    return r;
}

// The caller must hold r.m; the configuration is created on the first registration, not at
// startup.
FcConfig* configLocked(Registry& r) {
    if (!r.config) {
        r.config = FcConfigCreate();
    }
    return r.config;
}

std::string psName(FcPattern* p) {
    FcChar8* s = nullptr;
    // Only the first PostScript name is read. It is copied into a std::string before the caller
    // destroys the pattern that owns it.
    if (FcPatternGetString(p, FC_POSTSCRIPT_NAME, 0, &s) == FcResultMatch && s)
        return reinterpret_cast<const char*>(s);
    return {};
}
} // namespace

std::string FontManager::postscriptNameOfFile(const std::string& path) {
    int count = 0;
    // Face index 0 only, so a collection file is known by its first face.
    FcPattern* p = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()), 0, nullptr, &count);
    if (!p) return {};
    std::string n = psName(p);
    FcPatternDestroy(p);
    return n;
}

bool FontManager::registerFontFile(const std::string& path) {
    // The name is read before the lock is taken, so querying the file does not hold the mutex.
    const std::string ps = postscriptNameOfFile(path);
    if (ps.empty()) return false;
    Registry& r = registry();
    std::lock_guard lock(r.m);
    // A duplicate name is refused before fontconfig sees the file. The name is recorded only once
    // fontconfig has accepted the file.
    if (r.faces.count(ps)) return false;
    if (!FcConfigAppFontAddFile(configLocked(r), reinterpret_cast<const FcChar8*>(path.c_str()))) return false;
    r.faces.insert(ps);
    return true;
}

std::vector<std::string> FontManager::familyNames() {
    Registry& r = registry();
    std::lock_guard lock(r.m);
    std::vector<std::string> out;
    // With nothing registered yet the list is empty, and no configuration is created just to read
    // it.
    if (!r.config) return out;
    FcFontSet* set = FcConfigGetFonts(r.config, FcSetApplication);
    if (!set) return out;
    for (int i = 0; i < set->nfont; ++i) {
        FcChar8* s = nullptr;
        // A face may carry several family names (index k). Each name is kept once, in first-seen
        // order.
        for (int k = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, k, &s) == FcResultMatch; ++k) {
            std::string fam = reinterpret_cast<const char*>(s);
            if (std::find(out.begin(), out.end(), fam) == out.end()) out.push_back(fam);
        }
    }
    return out;
}

bool FontManager::hasFamily(const std::string& family) {
    // Copies the whole list; the lock is held only inside familyNames.
    auto f = familyNames();
    return std::find(f.begin(), f.end(), family) != f.end();
}

bool FontManager::hasFace(const std::string& postscriptName) {
    Registry& r = registry();
    std::lock_guard lock(r.m);
    return r.faces.count(postscriptName) > 0;
}

void FontManager::reset() {
    Registry& r = registry();
    std::lock_guard lock(r.m);
    // With faces cleared, resolvedFace answers "system" for every custom font until its file is
    // registered again.
    if (r.config) FcConfigDestroy(r.config);
    r.config = nullptr;
    r.faces.clear();
}

} // namespace platform::ui
