// The device's coordinate state: mapping mode, window and viewport, world transform, and
// the reference surface's transform rebuilt from them.
#include "pdf_render_device.h"

#include "mul_div.h"
#include "pdf_page_writer.h"
#include "reference_device.h"

namespace {

int Caps(HDC dc, int index) { return GetDeviceCaps(dc, index); }

}  // namespace

// The isotropic rule: the viewport's y extent from the window extent and the x extent,
// in integer arithmetic in this order, each division truncating toward zero.
void PdfRenderDevice::ApplyIsotropicRule() {
    HDC dc = state_.stateDc;
    // Both values are divisors below. If either is zero, the y extent keeps the value it had.
    if (state_.windowExtent.cx == 0 || Caps(dc, ASPECTY) == 0) return;
    // With a window of 300 by 100, a viewport x extent of 50 and equal aspect values, 100 * 50 /
    // 300 truncates to 16 and -16 is stored. The minus makes y run upward when the extents are
    // positive.
    state_.viewportExtent.cy = -((state_.windowExtent.cy * ((state_.viewportExtent.cx * Caps(dc, ASPECTX)) / Caps(dc, ASPECTY))) /
                                 state_.windowExtent.cx);
}

// The setters call this last, when their new state is complete. Without a page writer there is no
// page mapping to tell, and only the device's own state changes.
void PdfRenderDevice::MappingChanged() {
    if (state_.pageWriter != nullptr) mapping().OnMappingChanged();
}

// Rebuilds the transform from the origins and extents. It replaces whatever surfaceTransform held,
// including a world transform set earlier.
void PdfRenderDevice::UpdateSurfaceTransform() {
    const SIZEL& we = state_.windowExtent;
    const SIZEL& ve = state_.viewportExtent;
    // A zero window extent gives a degenerate (zero) scale rather than a division by zero.
    const float sx = we.cx != 0 ? static_cast<float>(ve.cx) / static_cast<float>(we.cx) : 0.0f;
    const float sy = we.cy != 0 ? static_cast<float>(ve.cy) / static_cast<float>(we.cy) : 0.0f;
    // The move comes before the scaling, so the viewport origin is first converted to window
    // units. With window extent 1000, viewport extent 500, viewport origin 100 and window origin
    // 50, tx is 200 - 50 = 150; window point 50 then lands on (50 + 150) * 0.5 = 100, the viewport
    // origin.
    const double tx = double(MulDiv(state_.viewportOrigin.x, we.cx, ve.cx)) - state_.windowOrigin.x;
    const double ty = double(MulDiv(state_.viewportOrigin.y, we.cy, ve.cy)) - state_.windowOrigin.y;
    // Points are first moved by (tx, ty), then scaled; the base transform acts before both.
    state_.surfaceTransform = state_.baseTransform.Then(Affine::Translate(tx, ty)).Then(Affine::Scale(sx, sy));
}

// Resets the extents for the mode from the size and resolution of the reference device; the
// origins are kept.
void PdfRenderDevice::SetMapMode(int mode) {
    state_.mappingMode = mode;
    HDC dc = state_.stateDc;
    const LONG horzSize = Caps(dc, HORZSIZE), vertSize = Caps(dc, VERTSIZE);
    const LONG horzRes = Caps(dc, HORZRES), vertRes = Caps(dc, VERTRES);
    // A low metric unit is 0.1 mm, so as many units as the width has millimetres cover a tenth of
    // that width, hence a tenth of the resolution. The negative y extent makes y run upward.
    const SIZEL metric{horzRes / 10, -vertRes / 10};
    // A low English unit is 0.01 inch or 0.254 mm, so the same count of units covers 254/1000 of
    // the width: 1000 pixels give 254.
    const SIZEL english{MulDiv(254, horzRes, 1000), -MulDiv(254, vertRes, 1000)};
    switch (mode) {
        case MM_TEXT:
            state_.windowExtent = SIZEL{1, 1};
            state_.viewportExtent = SIZEL{1, 1};
            break;
        case MM_LOMETRIC:
            state_.windowExtent = SIZEL{horzSize, vertSize};
            state_.viewportExtent = metric;
            break;
        case MM_HIMETRIC:
            // Units ten times finer need ten times the window extent over the same viewport.
            state_.windowExtent = SIZEL{10 * horzSize, 10 * vertSize};
            state_.viewportExtent = metric;
            break;
        case MM_LOENGLISH:
            state_.windowExtent = SIZEL{horzSize, vertSize};
            state_.viewportExtent = english;
            break;
        case MM_HIENGLISH:
            state_.windowExtent = SIZEL{10 * horzSize, 10 * vertSize};
            state_.viewportExtent = english;
            break;
        case MM_TWIPS:
            // 0.01 inch is 14.4 twips, hence 144 / 10: a width of 320 mm gives 4608.
            state_.windowExtent = SIZEL{MulDiv(144, horzSize, 10), MulDiv(144, vertSize, 10)};
            state_.viewportExtent = english;
            break;
        case MM_ISOTROPIC:
            state_.windowExtent = SIZEL{horzSize, vertSize};
            // The window extent and this x extent must be set before the rule runs, as it derives
            // the y extent from them.
            state_.viewportExtent.cx = horzRes / 10;
            ApplyIsotropicRule();
            break;
        case MM_ANISOTROPIC:
            MappingChanged();
            return;  // extents unchanged, surface transform untouched
        default:
            // An unknown mode is still stored; the extents and the surface transform stay as they
            // were.
            MappingChanged();
            return;
    }
    UpdateSurfaceTransform();
    MappingChanged();
}

void PdfRenderDevice::SetWindowOrgEx(LONG x, LONG y) {
    state_.windowOrigin = POINTL{x, y};
    UpdateSurfaceTransform();
    MappingChanged();
}

void PdfRenderDevice::SetViewportOrgEx(LONG x, LONG y) {
    state_.viewportOrigin = POINTL{x, y};
    UpdateSurfaceTransform();
    MappingChanged();
}

// In the fixed metric and English modes the extents stay as SetMapMode left them, but the page is
// still told the size asked for.
void PdfRenderDevice::SetWindowExtEx(LONG cx, LONG cy) {
    // First the page: the conversion fits the picture into its region here.
    if (state_.pageWriter != nullptr) mapping().OnWindowExtent(cx, cy);
    HDC dc = state_.stateDc;
    switch (state_.mappingMode) {
        case MM_TEXT:
            state_.windowExtent = SIZEL{1, 1};
            break;
        case MM_ISOTROPIC:
            state_.windowExtent = SIZEL{cx, cy};
            // The viewport x extent goes back to its default here, so an isotropic viewport extent
            // lasts only if it is set after the window extent.
            state_.viewportExtent.cx = Caps(dc, HORZRES) / 10;
            ApplyIsotropicRule();
            break;
        case MM_ANISOTROPIC:
            state_.windowExtent = SIZEL{cx, cy};
            break;
        default:
            break;
    }
    UpdateSurfaceTransform();
    MappingChanged();
}

void PdfRenderDevice::SetViewportExtEx(LONG cx, LONG cy) {
    switch (state_.mappingMode) {
        case MM_TEXT:
            state_.viewportExtent = SIZEL{1, 1};
            break;
        case MM_ISOTROPIC:
            // cy survives only when the rule returns early; otherwise it is replaced by the value
            // derived from cx.
            state_.viewportExtent = SIZEL{cx, cy};
            ApplyIsotropicRule();
            break;
        case MM_ANISOTROPIC:
            state_.viewportExtent = SIZEL{cx, cy};
            break;
        default:
            break;
    }
    UpdateSurfaceTransform();
    MappingChanged();
}

// Only the two free modes scale the extents, but the origin is scaled in every mode.
void PdfRenderDevice::ScaleWindowExtEx(LONG xNum, LONG xDenom, LONG yNum, LONG yDenom) {
    if (state_.mappingMode == MM_ANISOTROPIC || state_.mappingMode == MM_ISOTROPIC)
        state_.windowExtent = SIZEL{MulDiv(state_.windowExtent.cx, xNum, xDenom), MulDiv(state_.windowExtent.cy, yNum, yDenom)};
    state_.windowOrigin = POINTL{MulDiv(state_.windowOrigin.x, xNum, xDenom), MulDiv(state_.windowOrigin.y, yNum, yDenom)};
    UpdateSurfaceTransform();
    MappingChanged();
}

void PdfRenderDevice::ScaleViewportExtEx(LONG xNum, LONG xDenom, LONG yNum, LONG yDenom) {
    if (state_.mappingMode == MM_ANISOTROPIC || state_.mappingMode == MM_ISOTROPIC)
        state_.viewportExtent =
            SIZEL{MulDiv(state_.viewportExtent.cx, xNum, xDenom), MulDiv(state_.viewportExtent.cy, yNum, yDenom)};
    state_.viewportOrigin =
        POINTL{MulDiv(state_.viewportOrigin.x, xNum, xDenom), MulDiv(state_.viewportOrigin.y, yNum, yDenom)};
    UpdateSurfaceTransform();
    MappingChanged();
}

// Starts afresh from the origins and xform; the base transform and the ratio of the extents do not
// enter.
void PdfRenderDevice::SetWorldTransform(const XFORM* xform) {
    const SIZEL& we = state_.windowExtent;
    const SIZEL& ve = state_.viewportExtent;
    const double tx = double(MulDiv(state_.viewportOrigin.x, we.cx, ve.cx)) - state_.windowOrigin.x;
    const double ty = double(MulDiv(state_.viewportOrigin.y, we.cy, ve.cy)) - state_.windowOrigin.y;
    state_.surfaceTransform = Affine::Translate(tx, ty).Then(Affine::FromXform(*xform));
    MappingChanged();
}

// The order matters: for x = 5 and a current move by 10, a prepended scale of 2 gives 5 * 2 + 10 =
// 20, an appended one (5 + 10) * 2 = 30. An unknown mode changes nothing and does not notify the
// page.
void PdfRenderDevice::ModifyWorldTransform(const XFORM* xform, DWORD mode) {
    switch (mode) {
        case 1: state_.surfaceTransform = Affine{}; break;                                              // MWT_IDENTITY
        case 2: state_.surfaceTransform = Affine::FromXform(*xform).Then(state_.surfaceTransform); break;  // prepend
        case 3: state_.surfaceTransform = state_.surfaceTransform.Then(Affine::FromXform(*xform)); break;  // append
        default: return;
    }
    MappingChanged();
}

// Unlike the other setters, this does not notify the page's mapping.
void PdfRenderDevice::SetDeviceTransform(const XFORM* xform) { state_.surfaceTransform = Affine::FromXform(*xform); }

// Needs a page writer. Fits a window of cx by cy into the page region and may change the region's
// own size to match.
void PdfRenderDevice::RegionFit(LONG cx, LONG cy) {
    PdfPageWriter& w = *state_.pageWriter;
    // A window the size of the screen is no picture extent: the mapping stays.
    if (cx == reference_device::kHorzRes && cy == reference_device::kVertRes) return;
    if (cx == 0 || cy == 0) return;  // nothing to fit
    const double ax = w.regionWidth / cx;
    const double ay = w.regionHeight / cy;
    double scale;
    if (w.regionKind == 1 || w.regionKind == 3) {
        // The width is the tighter limit: a window of 2000 by 1000 in a region of 400 by 300 gives
        // 0.2 against 0.3, so the scale is 0.2 and the height becomes 200.
        if (ax <= ay) {
            scale = ax;
            w.regionHeight = cy * ax;
        } else if (w.pictureWidth != 0 && 1.8 * w.regionHeight / w.regionWidth < w.pictureHeight / w.pictureWidth) {
            // The height decides only for a picture much taller in shape than the region; the
            // region then narrows to the scaled width.
            scale = ay;
            w.regionWidth = cx * ay;
        } else {
            // The width still decides, so the scaled height exceeds the region height, which is
            // left alone.
            scale = ax;
        }
    } else {
        scale = ax;
        w.regionHeight = cy * ax;
        // The region reaches at least down to footerTop: from 100 to 700, a fitted height of 450
        // becomes 600.
        if (w.footerTop - w.regionY > w.regionHeight) w.regionHeight = w.footerTop - w.regionY;
    }
    state_.outputScale = scale;
    w.regionScale = scale;
    // The origin is kept in window units, so it needs the final scale: 50 at scale 0.2 is 250.
    w.regionOriginX = ClampToLong(w.regionX / scale);
    w.regionOriginY = ClampToLong(w.regionY / scale);
    if (w.regionKind == 1) w.headerHeight = cy * scale;
    // Comes last, when the region's size and scale are settled.
    w.ClipToRegion();
}
