#include "picture_mapping.h"

#include "affine.h"
#include "text_extents.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace {

constexpr double kHimetricToPoints = 72.0 / 2540.0;

constexpr UINT TA_UPDATECP = 1;
constexpr UINT TA_RIGHT = 2;
constexpr UINT TA_CENTER = 6;
constexpr UINT TA_BOTTOM = 8;
constexpr UINT TA_BASELINE = 24;

double OverlapArea(double ax0, double ay0, double ax1, double ay1, double bx0, double by0, double bx1, double by1) {
    const double w = std::min(ax1, bx1) - std::max(ax0, bx0);
    const double h = std::min(ay1, by1) - std::max(ay0, by0);
    return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

PictureMapping::PictureMapping(const RECTL& frame, const RECTL& bounds, const SIZEL& devicePixels,
                               const SIZEL& deviceMillimetres) {
    // Device pixels to 0.01 mm, then to points; the frame's corner is the page's corner.
    const double pxToHimetricX =
        devicePixels.cx > 0 && deviceMillimetres.cx > 0 ? deviceMillimetres.cx * 100.0 / devicePixels.cx : 2540.0 / 96;
    const double pxToHimetricY =
        devicePixels.cy > 0 && deviceMillimetres.cy > 0 ? deviceMillimetres.cy * 100.0 / devicePixels.cy : 2540.0 / 96;
    double originX = frame.left, originY = frame.top;
    const double boundsArea = (double(bounds.right) - bounds.left) * (double(bounds.bottom) - bounds.top);
    if (bounds.right > bounds.left && bounds.bottom > bounds.top) {
        const double fx0 = frame.left / pxToHimetricX, fy0 = frame.top / pxToHimetricY;
        const double fx1 = frame.right / pxToHimetricX, fy1 = frame.bottom / pxToHimetricY;
        if (OverlapArea(fx0, fy0, fx1, fy1, bounds.left, bounds.top, bounds.right, bounds.bottom) < boundsArea / 2) {
            originX = bounds.left * pxToHimetricX;
            originY = bounds.top * pxToHimetricY;
        }
    }
    deviceToPage_ = Affine::Scale(pxToHimetricX, pxToHimetricY)
                        .Then(Affine::Translate(-originX, -originY))
                        .Then(Affine::Scale(kHimetricToPoints, kHimetricToPoints));
    logicalToPage_ = deviceToPage_;
}

void PictureMapping::Update(const PlaybackDc& dc) { logicalToPage_ = dc.LogicalToDevice().Then(deviceToPage_); }

double PictureMapping::LengthScale() const { return std::sqrt(std::fabs(logicalToPage_.Determinant())); }

double PictureMapping::DevicePixel() const { return std::sqrt(std::fabs(deviceToPage_.Determinant())); }

double PictureMapping::PenWidth(double logicalWidth) const {
    // A zero-width pen draws one device pixel, whatever the mapping.
    if (logicalWidth <= 0) return DevicePixel();
    return logicalWidth * LengthScale();
}

void PictureMapping::MapBox(const RECTL& box, double& x, double& y, double& width, double& height) const {
    double x1, y1, x2, y2;
    Map(box.left, box.top, x1, y1);
    Map(box.right, box.bottom, x2, y2);
    x = std::min(x1, x2);
    y = std::min(y1, y2);
    width = std::fabs(x2 - x1);
    height = std::fabs(y2 - y1);
}

TextLayout PictureMapping::LayOutText(FontChoice& fonts, const PlaybackDc& dc, LONG x, LONG y,
                                      const std::vector<INT>& advances) const {
    // Text lands where GDI draws it, alignment and escapement included.
    TextLayout layout;
    const std::size_t count = advances.size();
    FontCellMetrics cell{0.8, 0.2};
    HGDIOBJ font = dc.selectedFont();
    if (font != nullptr) MeasureFontCell(fonts, font->font, cell);
    double total = 0;
    for (INT advance : advances) total += advance;
    const DcAttributes& attributes = dc.attributes();
    const UINT align = attributes.textAlign;
    double refX = x, refY = y;
    if (align & TA_UPDATECP) {
        refX = attributes.currentPosition.x;
        refY = attributes.currentPosition.y;
    }
    // u runs along the baseline, v from it towards the descent, in logical units. GDI turns
    // the escapement counter-clockwise as if logical y ran downwards, whatever the mapping
    // (text at 2700 in a mapping whose y runs up goes up the page); the descent is below
    // the baseline on the page, so v follows the direction the page's y runs in.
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
    Map(0, 0, p0x, p0y);
    Map(ux, uy, p1x, p1y);
    const double pageAngle = std::atan2(-(p1y - p0y), p1x - p0x) * 180.0 / kPi;
    const double cellHeight = (cell.ascent + cell.descent) * LengthScale();
    double along = 0;
    for (std::size_t i = 0; i < count; ++i) {
        double px, py;
        Map(startX + ux * along, startY + uy * along, px, py);
        layout.glyphs.push_back({px, py, cellHeight, std::fabs(pageAngle) < 1e-9 ? 0.0 : pageAngle});
        along += advances[i];
    }
    double x0, y0, x1, y1;
    Map(startX, startY, x0, y0);
    Map(startX + ux * total, startY + uy * total, x1, y1);
    layout.baselineStartX = x0;
    layout.baselineStartY = y0;
    layout.baselineEndX = x1;
    layout.baselineEndY = y1;
    // The string's box: from the baseline up by the ascent (a horizontal string; a turned
    // one gets the box of its baseline and cell).
    const double height = std::max(cellHeight, std::fabs(y1 - y0));
    layout.left = std::min(x0, x1);
    layout.right = std::max(x0, x1);
    layout.bottom = std::max(y0, y1);
    layout.top = layout.bottom - height;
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

}  // namespace vantrel
