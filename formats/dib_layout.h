// Layout of a device-independent bitmap: where its header and colour table end.
#pragma once

#include "byte_reader.h"
#include "win_types.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vantrel {

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
constexpr DWORD BI_BITFIELDS = 3;
constexpr DWORD BI_JPEG = 4;
constexpr DWORD BI_PNG = 5;
constexpr DWORD BI_ALPHABITFIELDS = 6;

constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DIB_PAL_COLORS = 1;

struct DibLayout {
    std::size_t headerSize = 0;  // BITMAPINFOHEADER or BITMAPCOREHEADER and later versions
    std::size_t infoSize = 0;    // header, masks and colour table together
    LONG width = 0;
    LONG height = 0;             // negative for top-down bitmaps
    WORD bitCount = 0;
    DWORD compression = BI_RGB;
    std::size_t colorCount = 0;
    // Size of the pixel data of an uncompressed bitmap; 0 for compressed ones.
    std::size_t uncompressedBitsSize = 0;
};

// Reads the header at the start of dib; nullopt when the header or its colour table
// does not fit, or the sizes are absurd.
std::optional<DibLayout> ReadDibLayout(const ByteReader& dib, UINT usage = DIB_RGB_COLORS);

}  // namespace vantrel
