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
    if (state_.path && state_.path->widenedWith && (action & 2) != 0) {
        // A widened path filled: its stroke, in the brush's colour.
        if (const std::optional<FillStyle> brush = BrushFill()) {
            StrokeStyle stroke = *state_.path->widenedWith;
            stroke.color = brush->color;
            PaintFigures(*state_.path, stroke, std::nullopt);
        }
    } else if (state_.path && (action & 3) != 0) {
        SurfacePath figures = *state_.path;
        figures.fillMode = state_.dc().polyFillMode == 2 ? 2 : 1;
        PaintFigures(figures, (action & 1) != 0, (action & 2) != 0);
    }
    state_.path.reset();
}

void PdfRenderDevice::FlattenPath() {
    if (!state_.path) return;
    auto flat = std::make_shared<SurfacePath>(*state_.path);  // a saved DC may share the path
    flat->Flatten();
    state_.path = std::move(flat);
}

void PdfRenderDevice::WidenPath() {
    // The outline of the stroke is not computed: the path keeps the pen it is widened with,
    // and filling it strokes it.
    if (!state_.path) return;
    if (const std::optional<StrokeStyle> pen = PenStroke()) {
        auto widened = std::make_shared<SurfacePath>(*state_.path);
        widened->Flatten();
        widened->widenedWith = std::make_shared<const StrokeStyle>(*pen);
        state_.path = std::move(widened);
    }
}

void PdfRenderDevice::AbortPath() { state_.path.reset(); }

void PdfRenderDevice::DrawPathPoints(const POINTL*, const BYTE*, int, UINT) {}
