// Placing the characters of a string on the page, for both mappings.
#include "page_mapping.h"

#include "device_state.h"
#include "pdf_page_writer.h"
#include "text_extents.h"

#include <cmath>

namespace {

constexpr UINT TA_UPDATECP = 1;
constexpr UINT TA_RIGHT = 2;
constexpr UINT TA_CENTER = 6;
constexpr UINT TA_BOTTOM = 8;
constexpr UINT TA_BASELINE = 24;

SIZEL Extent(HDC dc, const WCHAR* text, int count) {
    SIZEL size{0, 0};
    GetTextExtentPoint32W(dc, text, count, size);  // a failed measurement counts as zero
    return size;
}

}  // namespace

TextLayout RegionPageMapping::LayOutText(LONG x, LONG y, const WCHAR* text, UINT count, const INT* advances,
                                         const DeviceState& state) const {
    // Captured pages: the reference point through the region origin and factors, the output
    // scale applied per glyph; alignment and the scales of the record have no effect.
    TextLayout layout;
    const double s = state.outputScale;
    double ax = std::trunc(x * gRegionScaleX + writer_.regionOriginX);
    const double ay = std::trunc(y * gRegionScaleY + writer_.regionOriginY);
    const SIZEL whole = Extent(state.stateDc, text, static_cast<int>(count));
    layout.x0 = ax;
    layout.y0 = ay;
    layout.width = whole.cx;
    layout.height = whole.cy;
    layout.scale = s;
    // A string that continues one already drawn on the same baseline starts where it ended.
    if (state.currentPosition.y == ay && state.currentPosition.x > ax && state.currentPosition.x < ax + whole.cx)
        ax = state.currentPosition.x;
    for (UINT i = 0; i < count; ++i) {
        const SIZEL one = Extent(state.stateDc, text + i, 1);
        layout.glyphs.push_back({ax * s, ay * s, one.cy * writer_.glyphScale * s});
        ax = std::trunc(ax + advances[i] * writer_.glyphScale);
    }
    layout.currentPosition = POINTL{static_cast<LONG>(ax), static_cast<LONG>(ay)};
    return layout;
}

TextLayout PictureMapping::LayOutText(LONG x, LONG y, const WCHAR*, UINT count, const INT* advances,
                                      const DeviceState& state) const {
    // A standalone picture: text lands where GDI draws it, alignment included.
    TextLayout layout;
    FontCellMetrics cell{0.8, 0.2};
    HGDIOBJ font = state.stateDc != nullptr ? state.stateDc->selectedFont() : nullptr;
    if (font != nullptr) MeasureFontCell(font->font, cell);
    double total = 0;
    for (UINT i = 0; i < count; ++i) total += advances[i];
    const UINT align = state.textAlignment;
    double startX = x, refY = y;
    if (align & TA_UPDATECP) {
        startX = state.currentPosition.x;
        refY = state.currentPosition.y;
    }
    if ((align & TA_CENTER) == TA_CENTER)
        startX -= total / 2;
    else if (align & TA_RIGHT)
        startX -= total;
    // The baseline lies below a top reference point and above a bottom one, in the
    // direction the page's y runs in this mapping.
    const double down = logicalToPage_.m22 >= 0 ? 1.0 : -1.0;
    double baseline = refY;
    if ((align & TA_BASELINE) == TA_BASELINE) {
    } else if (align & TA_BOTTOM) {
        baseline = refY - down * cell.descent;
    } else {
        baseline = refY + down * cell.ascent;
    }
    const double scale = LengthScale();
    const double cellHeight = (cell.ascent + cell.descent) * scale;
    double gx = startX;
    for (UINT i = 0; i < count; ++i) {
        double px, py;
        MapExact(gx, baseline, px, py);
        layout.glyphs.push_back({px, py, cellHeight});
        gx += advances[i];
    }
    double x0, y0, x1, y1;
    MapExact(startX, baseline, x0, y0);
    MapExact(startX + total, baseline, x1, y1);
    layout.x0 = std::min(x0, x1);
    layout.y0 = y0;
    layout.width = std::fabs(x1 - x0);
    layout.height = cellHeight;
    layout.scale = 1.0;
    if (align & TA_UPDATECP) {
        const double endX = (align & TA_CENTER) == TA_CENTER ? startX + total : (align & TA_RIGHT) ? startX : startX + total;
        layout.currentPosition = POINTL{static_cast<LONG>(std::lround(endX)), static_cast<LONG>(std::lround(refY))};
    } else {
        layout.updatesPosition = false;
    }
    return layout;
}
