/*
 * Reads the device size in pixels and millimetres from an enhanced metafile's header and derives
 * the dots per inch of each axis.
 */
#include "metafile_resolution.h"

#include "mul_div.h"

namespace vantrel {

int GetMetafileResolution(HENHMETAFILE handle, int& dpiX, int& dpiY, int& deviceWidth, int& deviceHeight) {
    ENHMETAHEADER header;
    if (GetEnhMetaFileHeader(handle, sizeof header, &header) == 0) return 0;
    deviceWidth = header.szlDevice.cx;
    deviceHeight = header.szlDevice.cy;
    // Products in 64 bits: a hostile header cannot overflow them.
    const std::int64_t mmX = std::int64_t(header.szlMillimeters.cx) * 10;
    const std::int64_t mmY = std::int64_t(header.szlMillimeters.cy) * 10;
    // 25.4 mm to the inch, both sides times ten: 1920 pixels over 508 mm give 1920 * 254 / 5080 =
    // 96.
    dpiX = (mmX > INT32_MAX || mmX < INT32_MIN) ? -1 : MulDiv(header.szlDevice.cx, 254, static_cast<std::int32_t>(mmX));
    dpiY = (mmY > INT32_MAX || mmY < INT32_MIN) ? -1 : MulDiv(header.szlDevice.cy, 254, static_cast<std::int32_t>(mmY));
    return 1;
}

}  // namespace vantrel
