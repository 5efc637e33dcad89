/*
 * Works out from a bitmap's header how many bytes header, masks and colour table take, and how
 * large uncompressed pixel data must be. ReadDibLayout first reads the fields of either header
 * kind, then settles the table size, and computes the pixel size last. It reads no pixels and no
 * colours; DecodeDib uses its numbers to find both.
 */
#include "dib_layout.h"

namespace vantrel {

std::optional<DibLayout> ReadDibLayout(const ByteReader& dib, UINT usage) {
    DibLayout layout;
    const DWORD headerSize = dib.U32At(0);
    if (!dib.Fits(0, 4)) return std::nullopt;
    std::size_t entrySize = usage == DIB_PAL_COLORS ? 2 : 4;
    if (headerSize == 12) {  // BITMAPCOREHEADER
        if (!dib.Fits(0, 12)) return std::nullopt;
        // These sizes are unsigned 16-bit values, so a core bitmap is never top-down.
        layout.width = dib.U16At(4);
        layout.height = dib.U16At(6);
        layout.bitCount = dib.U16At(10);
        if (usage != DIB_PAL_COLORS) entrySize = 3;
        if (layout.bitCount >= 1 && layout.bitCount <= 8) layout.colorCount = std::size_t(1) << layout.bitCount;
    } else if (headerSize >= 40 && headerSize <= 1024) {
        if (!dib.Fits(0, headerSize)) return std::nullopt;
        layout.width = dib.I32At(4);
        layout.height = dib.I32At(8);
        layout.bitCount = dib.U16At(14);
        layout.compression = dib.U32At(16);
        const DWORD clrUsed = dib.U32At(32);
        // A bit count of 0 (JPEG and PNG payloads) has no colour table.
        if (clrUsed != 0)
            layout.colorCount = clrUsed;
        else if (layout.bitCount >= 1 && layout.bitCount <= 8)
            layout.colorCount = std::size_t(1) << layout.bitCount;
    } else {
        return std::nullopt;
    }
    // Caps the count before it is multiplied by the entry size, which keeps infoSize small.
    if (layout.colorCount > 65536) return std::nullopt;
    layout.headerSize = headerSize;
    std::size_t masks = 0;
    // Only the 40-byte header has its masks behind it; longer headers hold them inside, so nothing
    // is added.
    if (headerSize == 40 && layout.compression == BI_BITFIELDS) masks = 12;
    if (headerSize == 40 && layout.compression == BI_ALPHABITFIELDS) masks = 16;
    layout.infoSize = headerSize + masks + layout.colorCount * entrySize;
    if (!dib.Fits(0, layout.infoSize)) {
        // Without biClrUsed the table is taken to be full (1 << bits entries), but writers
        // often store fewer: the entries there are are used, the others stay black. A count
        // the header states itself must be there.
        const bool implicit = headerSize >= 40 && dib.U32At(32) == 0;
        if (!implicit || !dib.Fits(0, headerSize + masks)) return std::nullopt;
        // Counts the whole entries that are present: 440 bytes with a 40-byte header and no masks
        // leave 400, or 100 entries of 4 bytes.
        layout.colorCount = (dib.size() - headerSize - masks) / entrySize;
        layout.infoSize = headerSize + masks + layout.colorCount * entrySize;
    }
    if (layout.compression == BI_RGB || layout.compression == BI_BITFIELDS ||
        layout.compression == BI_ALPHABITFIELDS) {
        // A negative width counts as zero here, giving a pixel size of 0; the width itself is
        // returned as stored.
        const std::uint64_t w = layout.width < 0 ? 0 : std::uint64_t(layout.width);
        // Widened before the sign is changed, since the most negative LONG cannot be negated in 32
        // bits.
        const std::uint64_t h = layout.height < 0 ? std::uint64_t(-std::int64_t(layout.height))
                                                  : std::uint64_t(layout.height);
        const std::uint64_t stride = ((w * layout.bitCount + 31) / 32) * 4;
        const std::uint64_t total = stride * h;
        if (total > (std::uint64_t(1) << 31)) return std::nullopt;
        layout.uncompressedBitsSize = static_cast<std::size_t>(total);
    }
    return layout;
}

}  // namespace vantrel
