/*
 * Turns logical coordinates into page points in two ways. RegionPageMapping computes afresh on
 * each call from the writer's region origin, the global region scales and the device's output
 * scale, so a change in any of them takes effect at once. PictureMapping works through two stored
 * matrices: the constructor fixes the one from device pixels to the page, and OnMappingChanged
 * rebuilds the one from logical units. That call must therefore follow each change of the state
 * DC's mapping, or points and pen widths keep using the old one.
 */
#include "page_mapping.h"

#include "pdf_page_writer.h"
#include "pdf_render_device.h"

#include <cmath>

void RegionPageMapping::MapRounded(double x, double y, double& outX, double& outY) const {
    const double s = device_.state().outputScale;
    // The sum is formed in double and narrowed to float at the end, which is the only difference
    // from MapExact.
    outX = static_cast<float>((writer_.regionOriginX + x * gRegionScaleX) * s);
    outY = static_cast<float>((writer_.regionOriginY + y * gRegionScaleY) * s);
}

void RegionPageMapping::MapExact(double x, double y, double& outX, double& outY) const {
    const double s = device_.state().outputScale;
    outX = (writer_.regionOriginX + x * gRegionScaleX) * s;
    outY = (writer_.regionOriginY + y * gRegionScaleY) * s;
}

void RegionPageMapping::MapTruncated(double x, double y, double& outX, double& outY) const {
    const double s = device_.state().outputScale;
    // The region scales are not applied here, and the cut is towards zero: 12.9 gives 12 and -3.7
    // gives -3.
    outX = std::trunc((writer_.regionOriginX + x) * s);
    outY = std::trunc((writer_.regionOriginY + y) * s);
}

void RegionPageMapping::OnWindowExtent(LONG cx, LONG cy) { device_.RegionFit(cx, cy); }

void PageMapping::PdfRectangle(double x1, double y1, double x2, double y2, double pageHeight, double& x, double& y,
                               double& width, double& height) {
    // The points may come in either order. PDF counts y upwards, so the lower edge comes from the
    // larger y: on a page 800 high, 100 and 150 give y 650 and height 50.
    x = std::min(x1, x2);
    width = std::fabs(x2 - x1);
    height = std::fabs(y2 - y1);
    y = pageHeight - std::max(y1, y2);
}

double RegionPageMapping::LengthScale() const { return device_.state().outputScale; }

namespace {

double OverlapArea(double ax0, double ay0, double ax1, double ay1, double bx0, double by0, double bx1, double by1) {
    // Both sides must be positive: for boxes apart in x and y the product of two negative sides
    // would look like an overlap.
    const double w = std::min(ax1, bx1) - std::max(ax0, bx0);
    const double h = std::min(ay1, by1) - std::max(ay0, by0);
    return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

PictureMapping::PictureMapping(PdfPageWriter& writer, PdfRenderDevice& device, const RECTL& frame, const RECTL& bounds,
                               const SIZEL& devicePixels, const SIZEL& deviceMillimetres)
    : writer_(writer), device_(device) {
    // Device pixels to 0.01 mm, then to points; the frame's corner is the page's corner.
    const double pxToHimetricX =
        devicePixels.cx > 0 && deviceMillimetres.cx > 0 ? deviceMillimetres.cx * 100.0 / devicePixels.cx : 2540.0 / 96;
    // 1000 pixels over 250 mm make 25 units of 0.01 mm per pixel. A missing size falls back to 96
    // pixels per inch.
    const double pxToHimetricY =
        devicePixels.cy > 0 && deviceMillimetres.cy > 0 ? deviceMillimetres.cy * 100.0 / devicePixels.cy : 2540.0 / 96;
    constexpr double kHimetricToPoints = 72.0 / 2540.0;
    double originX = frame.left, originY = frame.top;
    const double boundsArea = (double(bounds.right) - bounds.left) * (double(bounds.bottom) - bounds.top);
    if (bounds.right > bounds.left && bounds.bottom > bounds.top) {
        const double fx0 = frame.left / pxToHimetricX, fy0 = frame.top / pxToHimetricY;
        const double fx1 = frame.right / pxToHimetricX, fy1 = frame.bottom / pxToHimetricY;
        // The frame is brought to pixels to compare like with like. Empty bounds never get here
        // and leave the frame's corner as origin.
        if (OverlapArea(fx0, fy0, fx1, fy1, bounds.left, bounds.top, bounds.right, bounds.bottom) < boundsArea / 2) {
            originX = bounds.left * pxToHimetricX;
            originY = bounds.top * pxToHimetricY;
        }
    }
    // The origin is in 0.01 mm, so the shift must come between the two scalings.
    deviceToPage_ = Affine::Scale(pxToHimetricX, pxToHimetricY)
                        .Then(Affine::Translate(-originX, -originY))
                        .Then(Affine::Scale(kHimetricToPoints, kHimetricToPoints));
    logicalToPage_ = deviceToPage_;
    writer_.regionScale = 1.0;
    writer_.regionOriginX = 0;
    writer_.regionOriginY = 0;
}

void PictureMapping::OnMappingChanged() {
    HDC dc = device_.state().stateDc;
    // Must precede the pen update, since PenWidth reads this matrix. Without a state DC, logical
    // units count as device pixels.
    logicalToPage_ = dc != nullptr ? dc->LogicalToDevice().Then(deviceToPage_) : deviceToPage_;
    // The pen keeps its logical width: its page width follows the new mapping.
    if (device_.state().pageWriter != nullptr && device_.state().pen)
        writer_.SetLineWidth(PenWidth(device_.state().penWidth));
}

void PictureMapping::MapExact(double x, double y, double& outX, double& outY) const {
    logicalToPage_.Apply(x, y, outX, outY);
}

// The geometric mean of both directions: scales of 2 and 8 give 4.
double PictureMapping::LengthScale() const { return std::sqrt(std::fabs(logicalToPage_.Determinant())); }

double PictureMapping::PenWidth(double logicalWidth) const {
    // A zero-width pen draws one device pixel, whatever the mapping.
    if (logicalWidth <= 0) return std::sqrt(std::fabs(deviceToPage_.Determinant()));
    return logicalWidth * LengthScale();
}

void RegionPageMapping::MapImageRect(const RECTL& box, double& x, double& y, double& width, double& height) const {
    const double s = device_.state().outputScale;
    x = (writer_.regionOriginX + box.left * gRegionScaleX) * s;
    y = (writer_.regionOriginY + box.top * gRegionScaleY) * s;
    width = gRegionScaleX * s * (double(box.right) - box.left);
    height = gRegionScaleY * s * (double(box.bottom) - box.top);
}

void PictureMapping::MapImageRect(const RECTL& box, double& x, double& y, double& width, double& height) const {
    double x1, y1, x2, y2;
    MapExact(box.left, box.top, x1, y1);
    MapExact(box.right, box.bottom, x2, y2);
    // A mirrored mapping swaps the corners; the smaller coordinate and the absolute size keep the
    // rectangle upright.
    x = std::min(x1, x2);
    y = std::min(y1, y2);
    width = std::fabs(x2 - x1);
    height = std::fabs(y2 - y1);
}
