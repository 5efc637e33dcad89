// The device and the mapping: the page mapping hears of every mapping record, and the
// region fit of captured pictures.
#include "pdf_render_device.h"

#include "pdf_page_writer.h"
#include "reference_device.h"

// The mapping itself is the DC's (the records were played into it first); the device only
// tells the page mapping that it changed.
void PdfRenderDevice::MappingChanged() {
    if (state_.pageWriter != nullptr) mapping().OnMappingChanged();
}

void PdfRenderDevice::SetMapMode(int) { MappingChanged(); }
void PdfRenderDevice::SetWindowOrgEx(LONG, LONG) { MappingChanged(); }
void PdfRenderDevice::SetViewportOrgEx(LONG, LONG) { MappingChanged(); }
void PdfRenderDevice::SetViewportExtEx(LONG, LONG) { MappingChanged(); }
void PdfRenderDevice::ScaleWindowExtEx(LONG, LONG, LONG, LONG) { MappingChanged(); }
void PdfRenderDevice::ScaleViewportExtEx(LONG, LONG, LONG, LONG) { MappingChanged(); }
void PdfRenderDevice::SetWorldTransform(const XFORM*) { MappingChanged(); }
void PdfRenderDevice::ModifyWorldTransform(const XFORM*, DWORD) { MappingChanged(); }
void PdfRenderDevice::SetDeviceTransform(const XFORM*) {}

void PdfRenderDevice::SetWindowExtEx(LONG cx, LONG cy) {
    // The conversion fits a captured picture into its region at its window extent.
    if (state_.pageWriter != nullptr) mapping().OnWindowExtent(cx, cy);
    MappingChanged();
}

void PdfRenderDevice::RegionFit(LONG cx, LONG cy) {
    PdfPageWriter& w = *state_.pageWriter;
    // A window the size of the screen is no picture extent: the mapping stays.
    if (cx == reference_device::kHorzRes && cy == reference_device::kVertRes) return;
    if (cx == 0 || cy == 0) return;  // nothing to fit
    const double ax = w.regionWidth / cx;
    const double ay = w.regionHeight / cy;
    double scale;
    if (w.regionKind == 1 || w.regionKind == 3) {
        if (ax <= ay) {
            scale = ax;
            w.regionHeight = cy * ax;
        } else if (w.pictureWidth != 0 && 1.8 * w.regionHeight / w.regionWidth < w.pictureHeight / w.pictureWidth) {
            scale = ay;
            w.regionWidth = cx * ay;
        } else {
            scale = ax;
        }
    } else {
        scale = ax;
        w.regionHeight = cy * ax;
        if (w.footerTop - w.regionY > w.regionHeight) w.regionHeight = w.footerTop - w.regionY;
    }
    state_.outputScale = scale;
    w.regionScale = scale;
    w.regionOriginX = ClampToLong(w.regionX / scale);
    w.regionOriginY = ClampToLong(w.regionY / scale);
    if (w.regionKind == 1) w.headerHeight = cy * scale;
    w.ClipToRegion();
}
