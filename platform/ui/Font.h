#pragma once
// Fonts as values, and the process's registry of custom faces.
//
// A Font is either the system font (of a size, weight and design, or a text style such as
// "title") or a custom face named by its PostScript name ("Quicksand-Bold"). A custom face
// that is not registered is drawn with whatever the platform substitutes: the system font
// of the same size (resolvedFace() tells which).
//
// FontManager keeps the faces registered by this process in a process-local fontconfig set:
// faces installed on the machine do not count, so the program sees exactly the faces it
// registered, as on the phone. Thread-safe.
#include <string>
#include <vector>

namespace platform::ui {

enum class FontWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };
enum class FontDesign { standard, rounded, serif, monospaced };

const char* weightName(FontWeight w);
const char* designName(FontDesign d);

struct Font {
    std::string name;      // PostScript name of a custom face; empty for the system font
    double size = 17;
    FontWeight weight = FontWeight::regular;
    FontDesign design = FontDesign::standard;
    bool bold = false;     // "made bold" on top of the weight
    std::string textStyle; // "title", "body", ... for system text-style fonts

    static Font system(double size, FontWeight weight = FontWeight::regular,
                       FontDesign design = FontDesign::standard);
    static Font custom(std::string postscriptName, double size);
    // The system font of a text style ("largeTitle", "title", "headline", "body", ...).
    static Font style(const std::string& textStyle);

    bool isSystem() const { return name.empty(); }
    Font boldened() const { Font f = *this; f.bold = true; return f; }
    // The face actually drawn: the custom name when registered, else "system".
    std::string resolvedFace() const;
    bool operator==(const Font& o) const;
    std::string description() const; // "Quicksand-Bold 20" / "system 22 regular rounded bold"
};

class FontManager {
public:
    // Registers the font file for the process. False when the file is not a readable font
    // or the face is already registered (the earlier registration stays).
    static bool registerFontFile(const std::string& path);
    // Family names of the registered faces (every family name a face carries).
    static std::vector<std::string> familyNames();
    static bool hasFamily(const std::string& family);
    // Whether a face with that PostScript name is registered.
    static bool hasFace(const std::string& postscriptName);
    // PostScript name of the face in a font file, or "" when the file is not a font.
    static std::string postscriptNameOfFile(const std::string& path);
    // Tests: forget every registration.
    static void reset();
};

} // namespace platform::ui
