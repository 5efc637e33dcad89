// The path bracket: figures collect in the path; filling and stroking paint it on the page.
#include "lowering_state.h"

namespace vantrel {

void GdiLowering::BeginPath() {
    state_->path = std::make_shared<SurfacePath>(NewFigure());
}

void GdiLowering::CloseFigure() {
    if (state_->path) state_->path->CloseFigure();
}

void GdiLowering::EndPath() {
    if (state_->path) state_->path->ended = true;
}

void GdiLowering::FillPath() { ApplyPath(false, true); }
void GdiLowering::StrokePath() { ApplyPath(true, false); }
void GdiLowering::StrokeAndFillPath() { ApplyPath(true, true); }

// The path is used up whatever is done with it.
void GdiLowering::ApplyPath(bool stroke, bool fill) {
    State& s = *state_;
    if (s.path && s.path->outline) {
        // A widened path: its outline, filled with the brush (non-zero) and outlined with the pen.
        const std::optional<StrokeStyle> pen = stroke ? PenStroke() : std::nullopt;
        const std::optional<FillStyle> brush = fill ? BrushFill() : std::nullopt;
        if (pen || brush) canvas_.PaintPath(*s.path->outline, pen ? &*pen : nullptr, brush ? &*brush : nullptr, false);
    } else if (s.path) {
        SurfacePath figures = *s.path;
        figures.fillMode = NewFigure().fillMode;
        PaintFigures(figures, stroke ? PenStroke() : std::nullopt, fill ? BrushFill() : std::nullopt);
    }
    s.path.reset();
}

void GdiLowering::FlattenPath() {
    State& s = *state_;
    if (!s.path) return;
    auto flat = std::make_shared<SurfacePath>(*s.path);  // a saved state may share the path
    flat->Flatten();
    s.path = std::move(flat);
}

void GdiLowering::AbortPath() { state_->path.reset(); }

}  // namespace vantrel
