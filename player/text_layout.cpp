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
    if (state.dc().currentPosition.y == ay && state.dc().currentPosition.x > ax && state.dc().currentPosition.x < ax + whole.cx)
        ax = state.dc().currentPosition.x;
    for (UINT i = 0; i < count; ++i) {
        const SIZEL one = Extent(state.stateDc, text + i, 1);
        layout.glyphs.push_back({ax * s, ay * s, one.cy * writer_.glyphScale * s, 0.0});
        ax = std::trunc(ax + advances[i] * writer_.glyphScale);
    }
    if (!layout.glyphs.empty()) {
        layout.baselineStartX = layout.glyphs.front().x;
        layout.baselineStartY = layout.glyphs.front().y;
        layout.baselineEndX = ax * s;
        layout.baselineEndY = ay * s;
    }
    layout.currentPosition = POINTL{ClampToLong(ax), ClampToLong(ay)};
    return layout;
}

TextLayout PictureMapping::LayOutText(LONG x, LONG y, const WCHAR*, UINT count, const INT* advances,
                                      const DeviceState& state) const {
    // A standalone picture: text lands where GDI draws it, alignment and escapement included.
    TextLayout layout;
    FontCellMetrics cell{0.8, 0.2};
    HGDIOBJ font = state.stateDc != nullptr ? state.stateDc->selectedFont() : nullptr;
    if (font != nullptr) MeasureFontCell(font->font, cell);
    double total = 0;
    for (UINT i = 0; i < count; ++i) total += advances[i];
    const UINT align = state.dc().textAlign;
    double refX = x, refY = y;
    if (align & TA_UPDATECP) {
        refX = state.dc().currentPosition.x;
        refY = state.dc().currentPosition.y;
    }
    // u runs along the baseline, v from it towards the descent, in logical units. GDI turns
    // the escapement counter-clockwise as if logical y ran downwards, whatever the mapping
    // (text at 2700 in a mapping whose y runs up goes up the page); the descent is below
    // the baseline on the page, so v follows the direction the page's y runs in.
    constexpr double kPi = 3.14159265358979323846;
    const double down = logicalToPage_.m22 >= 0 ? 1.0 : -1.0;
    const double angle = font != nullptr ? font->font.lfEscapement / 10.0 * kPi / 180.0 : 0.0;
    const double ux = std::cos(angle), uy = -std::sin(angle);
    const double vx = down * std::sin(angle), vy = down * std::cos(angle);
    double shift = 0;
    if ((align & TA_CENTER) == TA_CENTER)
        shift = -total / 2;
    else if (align & TA_RIGHT)
        shift = -total;
    double lift = 0;  // along v, from the reference point to the baseline
    if ((align & TA_BASELINE) != TA_BASELINE) lift = (align & TA_BOTTOM) ? -cell.descent : cell.ascent;
    const double startX = refX + ux * shift + vx * lift;
    const double startY = refY + uy * shift + vy * lift;
    // The baseline's direction on the page gives the glyphs' rotation.
    double p0x, p0y, p1x, p1y;
    MapExact(0, 0, p0x, p0y);
    MapExact(ux, uy, p1x, p1y);
    const double pageAngle = std::atan2(-(p1y - p0y), p1x - p0x) * 180.0 / kPi;
    const double cellHeight = (cell.ascent + cell.descent) * LengthScale();
    double along = 0;
    for (UINT i = 0; i < count; ++i) {
        double px, py;
        MapExact(startX + ux * along, startY + uy * along, px, py);
        layout.glyphs.push_back({px, py, cellHeight, std::fabs(pageAngle) < 1e-9 ? 0.0 : pageAngle});
        along += advances[i];
    }
    double x0, y0, x1, y1;
    MapExact(startX, startY, x0, y0);
    MapExact(startX + ux * total, startY + uy * total, x1, y1);
    layout.baselineStartX = x0;
    layout.baselineStartY = y0;
    layout.baselineEndX = x1;
    layout.baselineEndY = y1;
    layout.x0 = std::min(x0, x1);
    layout.y0 = std::max(y0, y1);
    layout.width = std::fabs(x1 - x0);
    layout.height = std::max(cellHeight, std::fabs(y1 - y0));
    layout.scale = 1.0;
    if (align & TA_UPDATECP) {
        // The current position moves past the text; right-aligned text leaves it at its start.
        const double end = (align & TA_CENTER) == TA_CENTER ? total / 2 : (align & TA_RIGHT) ? -total : total;
        layout.currentPosition = POINTL{ClampToLong(std::round(refX + ux * end)),
                                        ClampToLong(std::round(refY + uy * end))};
    } else {
        layout.updatesPosition = false;
    }
    return layout;
}
