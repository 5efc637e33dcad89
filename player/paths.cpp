// The path bracket: figures collect in the path; filling and stroking paint it on the page.
#include "pdf_render_device.h"

#include "pdf_page_writer.h"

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
    if (state_.path && state_.path->outline && (action & 3) != 0) {
        // A widened path: its outline, filled with the brush (non-zero) and outlined with the pen.
        if (Painting()) {
            const std::optional<StrokeStyle> pen = (action & 1) != 0 ? PenStroke() : std::nullopt;
            const std::optional<FillStyle> brush = (action & 2) != 0 ? BrushFill() : std::nullopt;
            if (pen || brush)
                state_.pageWriter->PaintPath(*state_.path->outline, pen ? &*pen : nullptr, brush ? &*brush : nullptr,
                                             false);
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

void PdfRenderDevice::AbortPath() { state_.path.reset(); }

void PdfRenderDevice::DrawPathPoints(const POINTL*, const BYTE*, int, UINT) {}
