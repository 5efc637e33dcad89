// Device-independent bitmaps decoded to pixels: 1, 4, 8, 16, 24 and 32 bits per pixel,
// top-down and bottom-up, colour tables, BI_BITFIELDS, BI_RLE4 and BI_RLE8. JPEG and PNG
// payloads (BI_JPEG, BI_PNG) are handed back as they are.
#pragma once

#include "byte_reader.h"
#include "win_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

struct DibImage {
    int width = 0;
    int height = 0;
    // Rows from the top, RGBA, 4 bytes a pixel (alpha 255 unless a mask set it).
    std::vector<std::uint8_t> rgba;
    // 32-bit bitmaps: the fourth byte of every pixel, rows from the top (the alpha channel
    // of AlphaBlend with per-pixel alpha; other operations ignore it).
    std::vector<std::uint8_t> sourceAlpha;
    // A JPEG or PNG payload instead of pixels: its bytes and "jpg" or "png".
    std::vector<std::uint8_t> encoded;
    std::string encodedType;
    // The colours as the picture's source held them, Flate-compressed (zlib): rows from the
    // top of width x flateComponents bytes (1 grey, 3 RGB), alpha not included. Set only
    // when they are the pixels here (FlateHolds): a PDF takes them as they are.
    std::vector<std::uint8_t> flate;
    int flateComponents = 0;

    std::uint32_t Pixel(int x, int y) const;  // 0x00RRGGBB
};

// Decodes the bitmap; nothing when its header, colour table or bits do not fit, the
// sizes are absurd, or the format is not one of the above. With DIB_PAL_COLORS the
// colour table holds indexes into palette (the DC's selected palette).
std::optional<DibImage> DecodeDib(const ByteReader& info, const ByteReader& bits, UINT usage,
                                  const std::vector<PALETTEENTRY>* palette = nullptr);

// True when the Flate (zlib) data inflates to exactly the colours of the image: width x
// height pixels of components bytes (1 grey, 3 RGB), each equal to the image's pixel, which
// holds it premultiplied by sourceAlpha where the image has alpha. Inflates no more than
// the image needs.
bool FlateHolds(const std::vector<std::uint8_t>& flate, int components, const DibImage& image);

// The one-bit mask (info and bits) applied to image as alpha: 255 where the mask bit is
// 1, 0 where it is 0, starting at bit maskX of row maskY and tiled over the image.
bool ApplyMask(DibImage& image, const ByteReader& maskInfo, const ByteReader& maskBits, LONG maskX, LONG maskY);

}  // namespace vantrel
