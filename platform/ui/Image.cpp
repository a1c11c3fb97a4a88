/*
 * Decodes PNG and JPEG bytes to packed 8-bit RGB, encodes RGB to JPEG, and builds Image values
 * from bundle files, other files, solid colours or symbol names. decodePicture picks the decoder
 * by the leading signature bytes, and both decoders refuse empty pictures and ones over 100
 * million pixels before allocating their buffers. Each libjpeg call runs inside withJpeg, which
 * turns libjpeg's fatal errors into a false answer by a long jump. An Image keeps the forms it was
 * built from (PNG bytes, JPEG bytes, RGB pixels). rgbPixels decodes encoded bytes again on each
 * call when no pixels are held.
 */
#include "platform/ui/Image.h"

#include "platform/foundation/Environment.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace platform::ui {

namespace {

bool isPNG(const std::vector<std::uint8_t>& b) {
    // Fewer than 8 bytes are never taken for PNG.
    return b.size() >= 8 && png_sig_cmp(b.data(), 0, 8) == 0;
}

// The JPEG start-of-image marker FF D8, then the FF that opens the next marker.
bool isJPEG(const std::vector<std::uint8_t>& b) { return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

std::optional<DecodedPicture> decodePNG(const std::vector<std::uint8_t>& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    // The format is set after the header is read, so that finishing the read yields three bytes a
    // pixel with no alpha channel.
    image.format = PNG_FORMAT_RGB;
    // Pictures beyond this are refused rather than allowed to exhaust memory.
    if (image.width == 0 || image.height == 0 || std::uint64_t(image.width) * image.height > 100'000'000ULL) {
        png_image_free(&image);
        return std::nullopt;
    }
    DecodedPicture out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    // With a row stride of 0 the rows are packed, so the buffer is width * 3 * height bytes.
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

// libjpeg reports fatal errors through error_exit, which must not return: jump back out.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// The cast is valid because mgr is the first member of JpegError and info->err points at it.
void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
// Warnings and trace messages are dropped instead of printed.
void jpegQuiet(j_common_ptr, int) {}

// Runs `work` on a libjpeg object whose warnings stay quiet and whose fatal errors answer
// false, then destroys the object (also after a fatal error). A fatal error leaves `work` by a
// jump, past any destructor: only plain values may live in it.
template <typename Info, typename Work>
bool withJpeg(Info& info, void (*destroy)(Info*), Work&& work) {
    JpegError error{};
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = jpegFail;
    error.mgr.emit_message = jpegQuiet;
    // setjmp answers 0 on the way in and nonzero when jpegFail jumps back. The object is then
    // destroyed and the caller gets false.
    if (setjmp(error.jump)) {
        destroy(&info);
        return false;
    }
    const bool ok = work();
    // The object is destroyed on the normal path too, whatever work answered.
    destroy(&info);
    return ok;
}

// The pixel buffer is sized beforehand, from the header alone.
bool decodeJPEGInto(const std::vector<std::uint8_t>& bytes, DecodedPicture& out) {
    jpeg_decompress_struct info{};
    // out.rgb must already hold width * 3 * height bytes. Any other decoded size answers false.
    // Rows are written straight into the buffer: with width 4 the stride is 12, and row 2 starts
    // at byte 24.
    return withJpeg(info, jpeg_destroy_decompress, [&] {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
        if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info);
        if (info.output_components != 3 || std::uint64_t(info.output_width) * info.output_height > 100'000'000ULL ||
            std::uint64_t(info.output_width) * 3 * info.output_height != out.rgb.size())
            return false;
        std::uint8_t* base = out.rgb.data();
        const std::size_t stride = std::size_t(info.output_width) * 3;
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = base + std::size_t(info.output_scanline) * stride;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        return true;
    });
}

// Reads the header alone. A zero width or height makes it answer none.
std::optional<std::pair<int, int>> jpegSize(const std::vector<std::uint8_t>& bytes) {
    jpeg_decompress_struct info{};
    int w = 0, h = 0;
    const bool ok = withJpeg(info, jpeg_destroy_decompress, [&] {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
        if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
        w = static_cast<int>(info.image_width);
        h = static_cast<int>(info.image_height);
        return true;
    });
    if (!ok || w <= 0 || h <= 0) return std::nullopt;
    return std::make_pair(w, h);
}

std::optional<DecodedPicture> decodeJPEG(const std::vector<std::uint8_t>& bytes) {
    // Two passes: the header sizes the buffer, then the full decode fills it and must agree with
    // that size.
    auto size = jpegSize(bytes);
    if (!size || std::uint64_t(size->first) * size->second > 100'000'000ULL) return std::nullopt;
    DecodedPicture out;
    out.width = size->first;
    out.height = size->second;
    out.rgb.resize(std::size_t(out.width) * 3 * std::size_t(out.height));
    if (!decodeJPEGInto(bytes, out)) return std::nullopt;
    return out;
}

// The memory destination allocates buffer itself. encodeJPEG releases it with free.
struct JpegOutput {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

bool encodeJPEGInto(const DecodedPicture& picture, int quality, JpegOutput& output) {
    jpeg_compress_struct info{};
    return withJpeg(info, jpeg_destroy_compress, [&] {
        jpeg_create_compress(&info);
        jpeg_mem_dest(&info, &output.buffer, &output.size);
        info.image_width = static_cast<JDIMENSION>(picture.width);
        info.image_height = static_cast<JDIMENSION>(picture.height);
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        jpeg_set_defaults(&info);
        // Forcing baseline keeps the quantisation tables to 8-bit values.
        jpeg_set_quality(&info, quality, TRUE);
        jpeg_start_compress(&info, TRUE);
        const std::size_t stride = std::size_t(picture.width) * 3;
        while (info.next_scanline < info.image_height) {
            // The row pointer type is non-const, hence the cast.
            JSAMPROW row = const_cast<std::uint8_t*>(picture.rgb.data()) + std::size_t(info.next_scanline) * stride;
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        return true;
    });
}

} // namespace

std::optional<DecodedPicture> decodePicture(const std::vector<std::uint8_t>& bytes) {
    if (isPNG(bytes)) return decodePNG(bytes);
    if (isJPEG(bytes)) return decodeJPEG(bytes);
    return std::nullopt;
}

std::vector<std::uint8_t> encodeJPEG(const DecodedPicture& picture, double quality) {
    // A buffer that does not match width * 3 * height answers an empty vector before libjpeg is
    // touched.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgb.size() != std::size_t(picture.width) * 3 * std::size_t(picture.height))
        return {};
    // Quality is clamped to 0..1 and scaled: 0.8 gives 80, 1.5 gives 100, and -1 gives 0.
    const int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
    JpegOutput output;
    const bool ok = encodeJPEGInto(picture, q, output);
    std::vector<std::uint8_t> out;
    if (ok && output.buffer) out.assign(output.buffer, output.buffer + output.size);
    // Freed on every path, also after a fatal error that left a partly filled buffer; freeing null
    // does nothing.
    std::free(output.buffer);
    return out;
}

// Reads the width and height from the IHDR chunk without decoding. The 24 bytes are the 8
// signature bytes, the chunk length, the chunk type and the two big-endian sizes. Bytes 00 00 01
// 00 at offset 16 give a width of 256.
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
    // An empty name, a slash or ".." refuses the lookup, so the path is always the bundle path, a
    // slash, then one file name ending in .png.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        return nullptr;
    auto text = platform::readFile(bundlePath + "/" + name + ".png");
    if (!text) return nullptr;
    // Only the PNG header is checked here; the pixels are decoded only when rgbPixels asks for
    // them.
    return fromPNG(std::vector<std::uint8_t>(text->begin(), text->end()), name);
}

std::shared_ptr<const Image> Image::systemSymbol(const std::string& name) {
    // A symbol has no size and no pixels: rgbPixels and jpegData answer empty for it.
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

std::shared_ptr<const Image> Image::fromFile(const std::string& path, std::string name) {
    auto text = platform::readFile(path);
    if (!text) return nullptr;
    std::vector<std::uint8_t> bytes(text->begin(), text->end());
    // The file is decoded fully at load, so a file that is not a readable PNG or JPEG gives no
    // image. The original bytes are kept alongside the pixels.
    auto picture = decodePicture(bytes);
    if (!picture) return nullptr;
    auto img = std::make_shared<Image>();
    img->name_ = std::move(name);
    img->size_ = Size{double(picture->width), double(picture->height)};
    if (isPNG(bytes))
        img->png_ = std::move(bytes);
    else
        img->jpeg_ = std::move(bytes);
    img->rgb_ = std::move(picture->rgb);
    return img;
}

std::shared_ptr<const Image> Image::solid(Size size, std::string name, std::uint8_t red, std::uint8_t green,
                                          std::uint8_t blue) {
    auto img = std::make_shared<Image>();
    img->name_ = std::move(name);
    img->size_ = size;
    // Negative sizes count as 0 and fractions are cut. A 2.5 by 2 size makes 4 pixels (12 bytes),
    // while size_ keeps 2.5.
    const auto w = static_cast<std::size_t>(std::max(0.0, size.width));
    const auto h = static_cast<std::size_t>(std::max(0.0, size.height));
    img->rgb_.reserve(w * h * 3);
    for (std::size_t i = 0; i < w * h; ++i) {
        img->rgb_.push_back(red);
        img->rgb_.push_back(green);
        img->rgb_.push_back(blue);
    }
    return img;
}

std::vector<std::uint8_t> Image::rgbPixels() const {
    if (symbol_) return {};
    // Held pixels come first, then a fresh decode of the PNG bytes, then of the JPEG bytes.
    // Nothing is cached, because the method is const.
    if (!rgb_.empty()) return rgb_;
    if (!png_.empty())
        if (auto picture = decodePicture(png_)) return std::move(picture->rgb);
    if (!jpeg_.empty())
        if (auto picture = decodePicture(jpeg_)) return std::move(picture->rgb);
    return {};
}

std::vector<std::uint8_t> Image::jpegData(double quality) const {
    if (symbol_ || size_.width <= 0 || size_.height <= 0) return {};
    DecodedPicture picture;
    // The size is cut to whole pixels, matching how solid() counted them: 2.5 by 2 encodes as 2 by
    // 2. A JPEG-sourced image is decoded and encoded again, not returned as its stored bytes.
    picture.width = static_cast<int>(size_.width);
    picture.height = static_cast<int>(size_.height);
    picture.rgb = rgbPixels();
    return encodeJPEG(picture, quality);
}

std::string Image::description() const {
    // Symbols print as "symbol:" and their name; an unnamed picture prints as "image".
    if (symbol_) return "symbol:" + name_;
    return name_.empty() ? "image" : name_;
}

} // namespace platform::ui
