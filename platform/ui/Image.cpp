#include "platform/ui/Image.h"

#include "platform/foundation/Environment.h"

#include <algorithm>
#include <cstdio>

namespace platform::ui {

std::optional<Size> pngSize(const std::vector<std::uint8_t>& b) {
    static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    if (b.size() < 24) return std::nullopt;
    for (int i = 0; i < 8; ++i)
        if (b[i] != sig[i]) return std::nullopt;
    if (b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') return std::nullopt;
    auto be32 = [&](int at) {
        return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
               std::uint32_t(b[at + 3]);
    };
    return Size{double(be32(16)), double(be32(20))};
}

std::shared_ptr<const Image> Image::named(const std::string& name, const std::string& bundlePath) {
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        return nullptr;
    auto text = platform::readFile(bundlePath + "/" + name + ".png");
    if (!text) return nullptr;
    return fromPNG(std::vector<std::uint8_t>(text->begin(), text->end()), name);
}

std::shared_ptr<const Image> Image::systemSymbol(const std::string& name) {
    auto img = std::make_shared<Image>();
    img->name_ = name;
    img->symbol_ = true;
    return img;
}

std::shared_ptr<const Image> Image::fromPNG(std::vector<std::uint8_t> bytes, std::string name) {
    auto size = pngSize(bytes);
    if (!size) return nullptr;
    auto img = std::make_shared<Image>();
    img->name_ = std::move(name);
    img->size_ = *size;
    img->png_ = std::move(bytes);
    return img;
}

std::shared_ptr<const Image> Image::solid(Size size, std::string name) {
    auto img = std::make_shared<Image>();
    img->name_ = std::move(name);
    img->size_ = size;
    // Marks the image as having pixels; the bytes stand in for the encoded picture.
    img->png_ = {0x89, 'P', 'N', 'G'};
    return img;
}

std::vector<std::uint8_t> Image::jpegData(double quality) const {
    if (symbol_ || png_.empty() || size_.width <= 0 || size_.height <= 0) return {};
    // Headless: a JPEG frame marker (SOI), a comment carrying the size and quality, EOI.
    char head[96];
    int n = std::snprintf(head, sizeof head, "%gx%g q%g ", size_.width, size_.height, quality);
    if (n < 0) return {};
    // The name is the caller's and may be long: a comment segment holds at most 65533 bytes.
    std::string note = std::string(head, static_cast<std::size_t>(std::min<int>(n, sizeof head - 1))) + name_;
    if (note.size() > 65533) note.resize(65533);
    std::vector<std::uint8_t> out{0xFF, 0xD8, 0xFF, 0xFE};
    const std::size_t len = note.size() + 2;
    out.push_back(std::uint8_t(len >> 8));
    out.push_back(std::uint8_t(len & 0xFF));
    out.insert(out.end(), note.begin(), note.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

std::string Image::description() const {
    if (symbol_) return "symbol:" + name_;
    return name_.empty() ? "image" : name_;
}

} // namespace platform::ui
