// The path bracket: paths collect geometry and are used on the reference surface only.
#include "pdf_render_device.h"

void PdfRenderDevice::BeginPath() {
    state_.path = std::make_shared<SurfacePath>();
    state_.path->fillMode = state_.polyFillMode == 1 ? 1 : 2;
}

void PdfRenderDevice::CloseFigure() {
    if (state_.path) state_.path->CloseFigure();
}

void PdfRenderDevice::EndPath() {
    if (state_.path) state_.path->ended = true;
}

void PdfRenderDevice::ApplyPath(UINT, int) {
    // Fill, stroke or clip happen on the reference surface; the path is used up either way.
    state_.path.reset();
}

void PdfRenderDevice::FlattenPath() {
    if (state_.path) state_.path->Flatten();
}

void PdfRenderDevice::WidenPath() {
    // The widened outline would only ever be used on the reference surface.
}

void PdfRenderDevice::AbortPath() { state_.path.reset(); }

void PdfRenderDevice::DrawPathPoints(const POINTL*, const BYTE*, int, UINT) {}
