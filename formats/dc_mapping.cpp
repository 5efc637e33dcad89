/*
 * Keeps the window and viewport extents in step with the mapping mode and turns them into a
 * transform. SetMapMode loads both extents for a mode; SetExtent and ScaleExtent then change one
 * of them and end in FixIsotropic, which may shrink the viewport again. PageToDevice only reads
 * the origins and extents, and nothing here changes the origins.
 */
#include "dc_mapping.h"

#include "mul_div.h"

#include <cmath>

namespace vantrel {

void DcMapping::SetMapMode(int mode, const SIZEL& devicePixels, const SIZEL& deviceMillimetres) {
    // Products in double precision, held in range: the device sizes come from the file.
    const double mmX = deviceMillimetres.cx, mmY = deviceMillimetres.cy;
    auto units = [](double millimetres, double perMillimetre) { return ClampToLong(millimetres * perMillimetre); };
    // Device y grows downwards while the fixed modes grow upwards, so the viewport height is
    // negative: 600 pixels become -600.
    const SIZEL pixels{devicePixels.cx, ClampToLong(-double(devicePixels.cy))};
    mapMode = mode;
    switch (mode) {
        case MM_TEXT:
            windowExt = SIZEL{1, 1};
            viewportExt = SIZEL{1, 1};
            break;
        case MM_LOMETRIC:
            windowExt = SIZEL{units(mmX, 10), units(mmY, 10)};
            viewportExt = pixels;
            break;
        case MM_HIMETRIC:
            windowExt = SIZEL{units(mmX, 100), units(mmY, 100)};
            viewportExt = pixels;
            break;
        case MM_LOENGLISH:
            windowExt = SIZEL{units(mmX, 1000.0 / 254), units(mmY, 1000.0 / 254)};
            viewportExt = pixels;
            break;
        case MM_HIENGLISH:
            windowExt = SIZEL{units(mmX, 10000.0 / 254), units(mmY, 10000.0 / 254)};
            viewportExt = pixels;
            break;
        case MM_TWIPS:
            windowExt = SIZEL{units(mmX, 14400.0 / 254), units(mmY, 14400.0 / 254)};
            viewportExt = pixels;
            break;
        case MM_ISOTROPIC:
            windowExt = SIZEL{units(mmX, 10), units(mmY, 10)};
            viewportExt = pixels;
            break;
        // Keeps whatever extents the previous mode left, as a starting point for SetExtent and
        // ScaleExtent.
        case MM_ANISOTROPIC:
            break;
        default:
            mapMode = MM_TEXT;
            windowExt = SIZEL{1, 1};
            viewportExt = SIZEL{1, 1};
            break;
    }
}

bool DcMapping::SetExtent(bool window, const SIZEL& extent) {
    if (!Scalable() || extent.cx == 0 || extent.cy == 0) return false;
    (window ? windowExt : viewportExt) = extent;
    FixIsotropic();
    return true;
}

bool DcMapping::ScaleExtent(bool window, LONG xNum, LONG xDenom, LONG yNum, LONG yDenom) {
    if (!Scalable() || xDenom == 0 || yDenom == 0) return false;
    SIZEL& ext = window ? windowExt : viewportExt;
    // Both axes are worked out before ext is touched, so a zero on one axis leaves the other
    // unchanged too.
    const SIZEL scaled{MulDiv(ext.cx, xNum, xDenom), MulDiv(ext.cy, yNum, yDenom)};
    if (scaled.cx == 0 || scaled.cy == 0) return false;
    ext = scaled;
    FixIsotropic();
    return true;
}

void DcMapping::FixIsotropic() {
    // MM_ISOTROPIC keeps one unit the same length on both axes: the axis that would be
    // stretched more gives way, keeping its sign.
    if (mapMode != MM_ISOTROPIC || windowExt.cx == 0 || windowExt.cy == 0) return;
    // Signs are left out because only lengths are compared. A 100 x 100 window on a 300 x 200
    // viewport gives 3 and 2, so the viewport becomes 200 x 200.
    const double xs = std::fabs(double(viewportExt.cx) / windowExt.cx);
    const double ys = std::fabs(double(viewportExt.cy) / windowExt.cy);
    auto withSign = [](double magnitude, LONG sign) {
        const double v = std::round(magnitude);
        return ClampToLong(sign < 0 ? -v : v);
    };
    if (xs < ys)
        viewportExt.cy = withSign(std::fabs(double(windowExt.cy)) * xs, viewportExt.cy);
    else if (ys < xs)
        viewportExt.cx = withSign(std::fabs(double(windowExt.cx)) * ys, viewportExt.cx);
}

Affine DcMapping::PageToDevice() const {
    // A zero window extent counts as factor 1, which avoids a division by zero.
    const double sx = windowExt.cx != 0 ? double(viewportExt.cx) / windowExt.cx : 1.0;
    const double sy = windowExt.cy != 0 ? double(viewportExt.cy) / windowExt.cy : 1.0;
    // The order matters: the window origin moves to zero before scaling, and the viewport origin
    // is added afterwards in unscaled device units.
    return Affine::Translate(-double(windowOrg.x), -double(windowOrg.y))
        .Then(Affine::Scale(sx, sy))
        .Then(Affine::Translate(viewportOrg.x, viewportOrg.y));
}

}  // namespace vantrel
