#pragma once
// Images: a picture file of a resource bundle, a system symbol, or pixels made in memory
// (a picked photo). Plain value, shared by pointer.
#include "platform/ui/Geometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class Image {
public:
    // The picture `name` (".png" added) of the bundle folder; none when missing or unreadable.
    static std::shared_ptr<const Image> named(const std::string& name, const std::string& bundlePath);
    // A system symbol ("xmark.circle.fill"): always available, no pixels.
    static std::shared_ptr<const Image> systemSymbol(const std::string& name);
    // An image from encoded PNG bytes (size read from its header); none when not a PNG.
    static std::shared_ptr<const Image> fromPNG(std::vector<std::uint8_t> bytes, std::string name = {});
    // A solid image of the given pixel size (tests and pickers).
    static std::shared_ptr<const Image> solid(Size size, std::string name = {});

    const std::string& name() const { return name_; }
    bool isSymbol() const { return symbol_; }
    Size size() const { return size_; }
    const std::vector<std::uint8_t>& png() const { return png_; }
    // JPEG encoding at a quality; empty when the image has no pixels (symbols).
    std::vector<std::uint8_t> jpegData(double quality) const;
    std::string description() const;

private:
    std::string name_;
    bool symbol_ = false;
    Size size_;
    std::vector<std::uint8_t> png_;
};

using ImageRef = std::shared_ptr<const Image>;

// Width and height from a PNG header; none when the bytes are not a PNG.
std::optional<Size> pngSize(const std::vector<std::uint8_t>& bytes);

} // namespace platform::ui
