/*
 * Decodes PNG data held in memory to 8-bit RGBA through libpng, and finds the size of a JPEG or
 * PNG from its headers without decoding it. The decoder feeds libpng from the byte vector by a
 * callback, and a libpng error jumps back to one branch that frees the libpng structures and
 * returns false. The size functions are separate from it: they walk the bytes themselves and give
 * nothing for a zero dimension or data cut short.
 */
#include "png_file.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vantrel {

namespace {

struct PngSource {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // libpng expects exactly count bytes or an error. png_error does not return, so the copy below
    // stays within the vector.
    if (source->at + count > source->bytes->size()) png_error(png, "truncated");
    std::memcpy(out, source->bytes->data() + source->at, count);
    source->at += count;
}

void Quiet(png_structp, png_const_charp) {}
// libpng requires an error handler that never returns; this one lands in ReadPng's setjmp branch
// and prints nothing.
void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

}  // namespace

bool ReadPng(const std::vector<std::uint8_t>& bytes, int& width, int& height, std::vector<std::uint8_t>& rgba,
             std::uint64_t maxPixels) {
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Reading starts at 0, not 8, because libpng has not been told that the signature was already
    // checked and reads it again.
    PngSource source{&bytes, 0};
    // Declared ahead of setjmp, since a longjmp must not skip the destructor of a live object.
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, ReadFromMemory);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // The product is taken in 64 bits: 65536 by 65536 would wrap to 0 in 32 and pass the limit.
    if (w == 0 || h == 0 || std::uint64_t(w) * h > maxPixels) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Everything becomes 8-bit RGBA.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    // Opaque alpha goes only to images without an alpha channel; png_set_expand has already turned
    // a transparency chunk into one.
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The row pointers below allow four bytes a pixel, so any other layout is refused before
    // libpng writes a row.
    if (png_get_rowbytes(png, info) != std::size_t(w) * 4) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // From here a failed read leaves rgba resized and perhaps partly filled; width and height
    // change only on success.
    rgba.assign(std::size_t(w) * h * 4, 0);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = rgba.data() + std::size_t(y) * w * 4;
    png_read_image(png, rows.data());
    // What follows the pixels (text chunks, the end chunk) is not read: a picture whose
    // end chunk is damaged still shows.
    png_destroy_read_struct(&png, &info, nullptr);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

namespace {

std::optional<PictureSize> JpegSize(const std::uint8_t* bytes, std::size_t size) {
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
    std::size_t at = 2;
    while (at + 4 <= size) {
        if (bytes[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
        // puts the next marker at 20.
        const std::size_t length = (std::size_t(bytes[at + 2]) << 8) | bytes[at + 3];
        if (length < 2 || at + 2 + length > size) return std::nullopt;
        // C4, C8 and CC lie in the range of frame headers but are not frames.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // Eight bytes cover the length, the sample precision, the height, the width and the
            // component count; height comes before width.
            if (length < 8) return std::nullopt;
            const unsigned height = (unsigned(bytes[at + 5]) << 8) | bytes[at + 6];
            const unsigned width = (unsigned(bytes[at + 7]) << 8) | bytes[at + 8];
            if (width == 0 || height == 0) return std::nullopt;
            return PictureSize{width, height};
        }
        if (marker == 0xDA) return std::nullopt;  // scan data before any frame header
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<PictureSize> PngSize(const std::uint8_t* bytes, std::size_t size) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The size test must come first, as the signature, the chunk's length and type, and both
    // dimensions fill exactly 24 bytes.
    if (size < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), bytes) ||
        std::memcmp(bytes + 12, "IHDR", 4) != 0)
        return std::nullopt;
    auto u32 = [bytes](std::size_t at) {
        return (unsigned(bytes[at]) << 24) | (unsigned(bytes[at + 1]) << 16) | (unsigned(bytes[at + 2]) << 8) | bytes[at + 3];
    };
    const unsigned width = u32(16), height = u32(20);
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return std::nullopt;
    return PictureSize{width, height};
}

}  // namespace

// The opening marker alone is not enough: the segments must lead to a frame header with a nonzero
// size.
bool LooksLikeJpeg(const std::vector<std::uint8_t>& bytes) { return JpegSize(bytes.data(), bytes.size()).has_value(); }

std::optional<PictureSize> CompressedPictureSize(const std::uint8_t* data, std::size_t size) {
    if (std::optional<PictureSize> jpeg = JpegSize(data, size)) return jpeg;
    return PngSize(data, size);
}

}  // namespace vantrel
