/*
 * Turns device-independent bitmaps into rows of RGBA from the top, and works on the result.
 * DecodeDib takes the header's layout from ReadDibLayout and then follows one of three paths: an
 * embedded JPEG or PNG, run-length data through DecodeRle, or plain rows unpacked pixel by pixel.
 * ApplyMask later overwrites only the alpha bytes of such an image. FlateHolds changes nothing: it
 * inflates a zlib stream and compares it with the pixels already decoded.
 */
#include "dib_image.h"

#include <zlib.h>

#include "resource_limits.h"

#include "dib_layout.h"
#include "png_file.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace vantrel {

// Needs x and y inside the image and rgba filled; an image that carries a JPEG in encoded has no
// pixels to read.
std::uint32_t DibImage::Pixel(int x, int y) const {
    const std::size_t at = (std::size_t(y) * width + x) * 4;
    return (std::uint32_t(rgba[at]) << 16) | (std::uint32_t(rgba[at + 1]) << 8) | rgba[at + 2];
}

namespace {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

// One colour mask of BI_BITFIELDS: where the channel sits and how wide it is.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    // Finds the lowest set bit, then counts the set bits that follow: 0x07E0 gives shift 5 and
    // bits 6. A zero mask must return early, since the search for a set bit would never succeed.
    explicit Channel(std::uint32_t m) : mask(m) {
        if (m == 0) return;
        while (!((m >> shift) & 1)) ++shift;
        while (shift + bits < 32 && ((m >> (shift + bits)) & 1)) ++bits;
    }
    // Stretches the channel to 0..255 with rounding, so the largest value becomes 255. For 5 bits,
    // 16 gives (16 * 255 + 15) / 31 = 132. A channel without a mask reads as 0.
    std::uint8_t Of(std::uint32_t value) const {
        if (bits == 0) return 0;
        const std::uint32_t v = (value & mask) >> shift;
        // A 32-bit shift by 32 is undefined, so the full-width mask gets its own case.
        const std::uint32_t max = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
        return static_cast<std::uint8_t>((std::uint64_t(v) * 255 + max / 2) / max);
    }
};

void Put(DibImage& image, int x, int row, Rgb c) {
    const std::size_t at = (std::size_t(row) * image.width + x) * 4;
    image.rgba[at] = c.r;
    image.rgba[at + 1] = c.g;
    image.rgba[at + 2] = c.b;
    image.rgba[at + 3] = 255;
}

// RLE4 and RLE8: runs and literal stretches, with end-of-line, end-of-bitmap and delta
// escapes; every position is checked against the image, every byte against the data.
void DecodeRle(DibImage& image, const ByteReader& bits, bool four, const std::vector<Rgb>& colors, bool bottomUp) {
    // An index past the end of the colour table draws black instead of reading outside it.
    auto color = [&](unsigned index) { return index < colors.size() ? colors[index] : Rgb{}; };
    auto put = [&](int x, int y, unsigned index) {
        // Pixels outside the image are dropped, but the caller's x still moves on, so the rest of
        // the data stays in step.
        if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
        Put(image, x, bottomUp ? image.height - 1 - y : y, color(index));
    };
    std::size_t at = 0;
    int x = 0, y = 0;
    // Ends quietly when the data or the rows run out. Pixels not reached keep the opaque black
    // that DecodeDib filled in.
    while (bits.Fits(at, 2) && y < image.height) {
        const unsigned count = bits.U8At(at), value = bits.U8At(at + 1);
        at += 2;
        if (count > 0) {
            // In RLE4 the two halves of value take turns, high half first: count 5 with value 0x12
            // draws 1, 2, 1, 2, 1.
            for (unsigned i = 0; i < count; ++i, ++x)
                put(x, y, four ? ((i & 1) ? (value & 0xF) : (value >> 4)) : value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // delta
            // A delta moves right and down from the current position; the pixels it skips are not
            // written.
            if (!bits.Fits(at, 2)) break;
            x += bits.U8At(at);
            y += bits.U8At(at + 1);
            at += 2;
        } else {  // literal run of value pixels, padded to a 16-bit boundary
            // Two RLE4 pixels share a byte, so 5 pixels take 3 bytes, and the padding below then
            // moves at on by 4.
            const std::size_t bytes = four ? (value + 1) / 2 : value;
            if (!bits.Fits(at, bytes)) break;
            for (unsigned i = 0; i < value; ++i, ++x) {
                const unsigned byte = bits.U8At(at + (four ? i / 2 : i));
                put(x, y, four ? ((i & 1) ? (byte & 0xF) : (byte >> 4)) : byte);
            }
            at += (bytes + 1) & ~std::size_t(1);
        }
    }
}

}  // namespace

std::optional<DibImage> DecodeDib(const ByteReader& info, const ByteReader& bits, UINT usage,
                                  const std::vector<PALETTEENTRY>* palette) {
    // The layout has already checked that header, masks and colour table lie inside info, which
    // the table reads below rely on.
    const auto layout = ReadDibLayout(info, usage);
    if (!layout) return std::nullopt;
    DibImage image;
    if (layout->compression == BI_JPEG || layout->compression == BI_PNG) {
        std::vector<std::uint8_t> payload(bits.data(), bits.data() + bits.size());
        if (layout->compression == BI_PNG) {
            // Decoded here, so that a damaged PNG is refused before the PDF library sees it.
            if (!ReadPng(payload, image.width, image.height, image.rgba, kMaxBitmapPixels)) return std::nullopt;
            // A PNG comes back as pixels in rgba with encoded left empty, unlike a JPEG, whose
            // bytes are kept.
            return image;
        }
        if (!LooksLikeJpeg(payload)) return std::nullopt;
        image.encoded = std::move(payload);
        image.encodedType = "jpg";
        // The size is the one the bitmap header states; the JPEG's own header is not consulted for
        // it.
        image.width = layout->width;
        image.height = std::abs(layout->height);
        return image;
    }
    const bool bottomUp = layout->height > 0;
    // The height is widened before abs because the most negative LONG has no positive counterpart
    // in 32 bits.
    const std::int64_t width = layout->width, height = std::abs(std::int64_t(layout->height));
    if (width <= 0 || height <= 0 || std::uint64_t(width) * std::uint64_t(height) > kMaxBitmapPixels) return std::nullopt;
    const WORD bpp = layout->bitCount;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);

    // The colour table: RGBQUADs (RGBTRIPLEs for core headers), or palette indexes.
    std::vector<Rgb> colors;
    // The table ends the BITMAPINFO, after the header and any colour masks.
    const std::size_t entrySize = usage == DIB_PAL_COLORS ? 2 : layout->headerSize == 12 ? 3 : 4;
    // Counting back from the end covers headers with and without masks: 40 + 12 + 256 * 4 = 1076
    // bytes puts the table at 52. This entry size must agree with the one in ReadDibLayout.
    const std::size_t tableAt = layout->infoSize - layout->colorCount * entrySize;
    for (std::size_t i = 0; i < layout->colorCount; ++i) {
        if (usage == DIB_PAL_COLORS) {
            const WORD index = info.U16At(tableAt + 2 * i);
            Rgb c;
            // Without a palette, or with an index beyond it, the entry stays black but is still
            // added, so later entries keep their numbers.
            if (palette != nullptr && index < palette->size())
                c = Rgb{(*palette)[index].peRed, (*palette)[index].peGreen, (*palette)[index].peBlue};
            colors.push_back(c);
        } else {
            const std::size_t at = tableAt + entrySize * i;
            // The file stores blue, green, red, hence the reversed offsets.
            colors.push_back(Rgb{info.U8At(at + 2), info.U8At(at + 1), info.U8At(at)});
        }
    }
    image.rgba.assign(std::size_t(width) * std::size_t(height) * 4, 0);
    // Starts as opaque black, which is what run-length data leaves wherever it writes nothing.
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;

    if (layout->compression == BI_RLE8 || layout->compression == BI_RLE4) {
        // Each run-length format goes with one bit count only; any other pairing is refused.
        if ((layout->compression == BI_RLE8) != (bpp == 8) || (layout->compression == BI_RLE4) != (bpp == 4))
            return std::nullopt;
        DecodeRle(image, bits, layout->compression == BI_RLE4, colors, bottomUp);
        return image;
    }
    if (layout->compression != BI_RGB && layout->compression != BI_BITFIELDS && layout->compression != BI_ALPHABITFIELDS)
        return std::nullopt;
    if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return std::nullopt;
    // Rows are padded to 4 bytes: 5 pixels of 24 bits need 15 bytes and take 16.
    const std::size_t stride = ((std::size_t(width) * bpp + 31) / 32) * 4;
    // This single check covers every row, so the pixel loop can read without testing each
    // position.
    if (!bits.FitsArray(0, std::size_t(height), stride)) return std::nullopt;  // bits shorter than the picture

    std::uint32_t masks[3] = {0, 0, 0};
    if (layout->compression != BI_RGB) {
        for (int k = 0; k < 3; ++k) masks[k] = info.U32At(40 + 4 * k);  // after a 40-byte header, or inside a longer one
    } else if (bpp == 16) {
        // Without stated masks, 16-bit pixels are 5 bits each of red, green and blue, with the top
        // bit unused.
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else {
        masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF;
    }
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]);
    if (bpp == 32) image.sourceAlpha.resize(std::size_t(width) * std::size_t(height));
    auto indexed = [&](unsigned index) { return index < colors.size() ? colors[index] : Rgb{}; };
    for (std::int64_t row = 0; row < height; ++row) {
        const std::size_t line = std::size_t(row) * stride;
        // Bottom-up bitmaps store the last row first: with 10 rows, stored row 0 lands in image
        // row 9.
        const int target = static_cast<int>(bottomUp ? height - 1 - row : row);
        for (std::int64_t x = 0; x < width; ++x) {
            Rgb c;
            switch (bpp) {
                // The leftmost pixel sits in the highest bits of its byte. For 1 bit per pixel, x
                // = 10 reads byte 1 shifted right by 5.
                case 1: c = indexed((bits.U8At(line + x / 8) >> (7 - x % 8)) & 1); break;
                case 2: c = indexed((bits.U8At(line + x / 4) >> (6 - 2 * (x % 4))) & 3); break;
                case 4: c = indexed((bits.U8At(line + x / 2) >> ((x % 2) ? 0 : 4)) & 0xF); break;
                case 8: c = indexed(bits.U8At(line + x)); break;
                case 16: {
                    const std::uint32_t v = bits.U16At(line + 2 * x);
                    c = Rgb{red.Of(v), green.Of(v), blue.Of(v)};
                    break;
                }
                case 24: {
                    const std::size_t at = line + 3 * std::size_t(x);
                    c = Rgb{bits.U8At(at + 2), bits.U8At(at + 1), bits.U8At(at)};
                    break;
                }
                default: {
                    const std::uint32_t v = bits.U32At(line + 4 * std::size_t(x));
                    c = Rgb{red.Of(v), green.Of(v), blue.Of(v)};
                    // Uses the flipped row as well, so that alpha lines up with rgba. The top byte
                    // is taken whatever the masks say, and the alpha in rgba stays 255.
                    image.sourceAlpha[std::size_t(target) * std::size_t(width) + std::size_t(x)] =
                        static_cast<std::uint8_t>(v >> 24);
                    break;
                }
            }
            Put(image, static_cast<int>(x), target, c);
        }
    }
    return image;
}

// All checks come before the first write, so a false result leaves image untouched. An image
// without decoded pixels, such as a JPEG, is refused.
bool ApplyMask(DibImage& image, const ByteReader& maskInfo, const ByteReader& maskBits, LONG maskX, LONG maskY) {
    const auto layout = ReadDibLayout(maskInfo);
    if (!layout || layout->bitCount != 1 || layout->compression != BI_RGB || image.rgba.empty()) return false;
    const std::int64_t mw = layout->width, mh = std::abs(std::int64_t(layout->height));
    if (mw <= 0 || mh <= 0) return false;
    const std::size_t stride = ((std::size_t(mw) + 31) / 32) * 4;
    if (!maskBits.FitsArray(0, std::size_t(mh), stride)) return false;
    const bool bottomUp = layout->height > 0;
    for (int y = 0; y < image.height; ++y) {
        // Mask rows are matched to image rows from the top; the mask tiles the image.
        const std::int64_t my = ((std::int64_t(maskY) + y) % mh + mh) % mh;
        const std::size_t line = std::size_t(bottomUp ? mh - 1 - my : my) * stride;
        for (int x = 0; x < image.width; ++x) {
            // The second remainder brings negative starts into range: -3 with a mask 8 wide gives
            // -3, then 5.
            const std::int64_t mx = ((std::int64_t(maskX) + x) % mw + mw) % mw;
            const bool set = (maskBits.U8At(line + std::size_t(mx / 8)) >> (7 - mx % 8)) & 1;
            image.rgba[(std::size_t(y) * image.width + x) * 4 + 3] = set ? 255 : 0;
        }
    }
    return true;
}

// Inflates into a fixed 64 KiB buffer and compares piece by piece, so memory use does not grow
// with the image and the first difference ends the work.
bool FlateHolds(const std::vector<std::uint8_t>& flate, int components, const DibImage& image) {
    if ((components != 1 && components != 3) || image.width <= 0 || image.height <= 0 || flate.empty()) return false;
    const std::size_t pixels = std::size_t(image.width) * std::size_t(image.height);
    if (image.rgba.size() < pixels * 4) return false;
    const bool alpha = image.sourceAlpha.size() >= pixels;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(flate.data());
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(flate.size(), 0xFFFFFFFFu));
    const std::size_t total = pixels * std::size_t(components);
    std::vector<std::uint8_t> chunk(std::size_t(64) << 10);
    std::size_t at = 0;  // bytes of colour compared so far
    bool same = true;
    int status = Z_OK;
    while (same && status == Z_OK) {
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) break;
        const std::size_t got = chunk.size() - z.avail_out;
        // Must come before the comparison: it keeps the pixel index inside the image and stops a
        // stream that inflates to more than the image holds.
        if (at + got > total) {
            same = false;
            break;
        }
        for (std::size_t k = 0; k < got && same; ++k, ++at) {
            const std::size_t pixel = at / std::size_t(components);
            const unsigned a = alpha ? image.sourceAlpha[pixel] : 255;
            // Multiplies by alpha with rounding before comparing: 200 at alpha 128 gives (25600 +
            // 127) / 255 = 100.
            const unsigned colour = (chunk[k] * a + 127) / 255;
            if (components == 3) {
                same = image.rgba[pixel * 4 + at % 3] == colour;
            } else {
                // A grey sample matches only when red, green and blue all equal it.
                same = image.rgba[pixel * 4] == colour && image.rgba[pixel * 4 + 1] == colour &&
                       image.rgba[pixel * 4 + 2] == colour;
            }
        }
        // Input is used up and nothing came out: the stream was cut short. The status is still
        // Z_OK, so the result is false.
        if (got == 0 && status == Z_OK && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    // Equal bytes are not enough: the stream must also reach its proper end and cover all pixels,
    // so a matching but shorter one fails.
    return same && status == Z_STREAM_END && at == total;
}

}  // namespace vantrel
