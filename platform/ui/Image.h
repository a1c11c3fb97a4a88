#pragma once
// Images: a picture file of a resource bundle, a system symbol, a picture of the photo
// library, or pixels made in memory. PNG and JPEG are decoded with libpng and libjpeg(-turbo);
// jpegData() encodes real JPEG. Plain immutable value, shared by pointer; thread-safe.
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
    // A PNG or JPEG file, decoded whole; none when it is neither or does not decode.
    static std::shared_ptr<const Image> fromFile(const std::string& path, std::string name = {});
    // A solid image of the given pixel size in one colour (8-bit RGB).
    static std::shared_ptr<const Image> solid(Size size, std::string name = {}, std::uint8_t red = 128,
                                              std::uint8_t green = 128, std::uint8_t blue = 128);

    const std::string& name() const { return name_; }
    bool isSymbol() const { return symbol_; }
    Size size() const { return size_; }
    const std::vector<std::uint8_t>& png() const { return png_; }
    // The pixels as 8-bit RGB rows, top to bottom; empty for symbols and pictures that do not
    // decode.
    std::vector<std::uint8_t> rgbPixels() const;
    // JPEG encoding at a quality from 0 to 1; empty when the image has no pixels.
    std::vector<std::uint8_t> jpegData(double quality) const;
    std::string description() const;

private:
    std::string name_;
    bool symbol_ = false;
    Size size_;
    std::vector<std::uint8_t> png_;
    std::vector<std::uint8_t> jpeg_;
    std::vector<std::uint8_t> rgb_; // pixels made in memory or decoded at load
};

using ImageRef = std::shared_ptr<const Image>;

// Width and height from a PNG header; none when the bytes are not a PNG.
std::optional<Size> pngSize(const std::vector<std::uint8_t>& bytes);

struct DecodedPicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};
// Decodes PNG or JPEG bytes to 8-bit RGB; none when they are neither or are damaged.
std::optional<DecodedPicture> decodePicture(const std::vector<std::uint8_t>& bytes);
// Encodes 8-bit RGB rows as JPEG (quality 0 to 1); empty on failure.
std::vector<std::uint8_t> encodeJPEG(const DecodedPicture& picture, double quality);

} // namespace platform::ui
