/*
 * Strips the placeable header, when there is one, and hands the bare WMF to SetWinMetaFileBits
 * with the picture size and box it described. The file variant loads the bytes and takes the same
 * path.
 */
#include "wmf_conversion.h"

#include "byte_reader.h"
#include "file_bytes.h"
#include "mul_div.h"
#include "wmf_records.h"
#include "wmf_to_emf.h"

#include <vector>

namespace vantrel {

EnhMetaFilePtr WmfBytesToEmf(std::size_t size, const void* bytes) {
    if (bytes == nullptr || size > UINT32_MAX) return nullptr;
    const ByteReader all(bytes, size);
    const auto* start = static_cast<const BYTE*>(bytes);
    METAFILEPICT picture;
    RECTL box;
    bool placeable = false;
    if (all.U32At(0) == WMF_PLACEABLE_KEY && size >= kWmfPlaceableHeaderSize) {
        // Key, handle, left, top, right, bottom, units per inch, reserved, checksum.
        box = RECTL{all.I16At(6), all.I16At(8), all.I16At(10), all.I16At(12)};
        const WORD unitsPerInch = all.U16At(14);
        // With zero units per inch the extents cannot be computed: the header is still skipped,
        // but no picture or box is passed on.
        if (unitsPerInch != 0) {
            placeable = true;
            picture.mm = MM_ANISOTROPIC;
            // A box 1440 units wide at 1440 units per inch gives 1440 * 2540 / 1440 = 2540, one
            // inch in hundredths of a millimetre.
            picture.xExt = MulDiv(box.right - box.left, 2540, unitsPerInch);
            picture.yExt = MulDiv(box.bottom - box.top, 2540, unitsPerInch);
        }
        start += kWmfPlaceableHeaderSize;
        size -= kWmfPlaceableHeaderSize;
    }
    return SetWinMetaFileBits(static_cast<UINT>(size), start, placeable ? &picture : nullptr,
                              placeable ? &box : nullptr);
}

EnhMetaFilePtr WmfFileToEmf(const char* path) {
    std::vector<std::uint8_t> bytes;
    if (path == nullptr || !ReadWholeFile(path, bytes)) return nullptr;
    return WmfBytesToEmf(bytes.size(), bytes.data());
}

}  // namespace vantrel
