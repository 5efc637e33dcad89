// The path bracket: figures collect in the path; filling and stroking paint it on the page.
#include "pdf_render_device.h"

void PdfRenderDevice::BeginPath() {
    state_.path = std::make_shared<SurfacePath>();
    state_.path->fillMode = state_.dc().polyFillMode == 1 ? 1 : 2;
}

void PdfRenderDevice::CloseFigure() {
    if (state_.path) state_.path->CloseFigure();
}

void PdfRenderDevice::EndPath() {
    if (state_.path) state_.path->ended = true;
}

void PdfRenderDevice::ApplyPath(UINT action, int mode) {
    // 1 stroke, 2 fill, 3 both; 16 selects the path as the clip. The path is used up
    // either way.
    if (action == 16) SelectClipPath(mode);
    if (state_.path && (action & 3) != 0) {
        SurfacePath figures = *state_.path;
        figures.fillMode = state_.dc().polyFillMode == 2 ? 2 : 1;
        PaintFigures(figures, (action & 1) != 0, (action & 2) != 0);
    }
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
