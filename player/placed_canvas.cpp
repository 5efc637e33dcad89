/*
 * Carries the drawing calls of an inner picture to the canvas that holds it. Geometry is copied,
 * rewritten through one affine map and forwarded, so the caller's paths, styles and runs stay
 * unchanged. Paths all go through one helper, while lengths use either a single average scale or
 * the growth along a given direction. Map, scale and place are fixed at construction; the current
 * clip lives on the canvas underneath, which is held by reference and must outlive this object.
 */
#include "placed_canvas.h"

#include "clip_polygons.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

PlacedCanvas::PlacedCanvas(Canvas& under, const Affine& map, std::shared_ptr<const PagePath> place)
    : under_(under), map_(map), scale_(std::sqrt(std::fabs(map.Determinant()))), place_(std::move(place)) {
    // Uses the member because the parameter has been moved from. The place is already in outer
    // page coordinates, so it is not mapped.
    under_.SetClip(place_);
}

// Mapping the control points is enough for curves, since an affine map of a Bézier is the Bézier
// of its mapped points. Coordinates are one flat x, y list: a move or line takes one pair, a curve
// three, a close none, so the ops and the list must agree.
PagePath PlacedCanvas::Mapped(const PagePath& path) const {
    PagePath out;
    const std::vector<double>& c = path.coordinates();
    std::size_t at = 0;
    auto next = [&](double& x, double& y) {
        map_.Apply(c[at], c[at + 1], x, y);
        at += 2;
    };
    for (const PagePath::Op op : path.ops()) {
        double x1, y1, x2, y2, x3, y3;
        switch (op) {
            case PagePath::Op::Move: next(x1, y1); out.MoveTo(x1, y1); break;
            case PagePath::Op::Line: next(x1, y1); out.LineTo(x1, y1); break;
            case PagePath::Op::Curve:
                next(x1, y1);
                next(x2, y2);
                next(x3, y3);
                out.CurveTo(x1, y1, x2, y2, x3, y3);
                break;
            case PagePath::Op::Close: out.Close(); break;
        }
    }
    return out;
}

// With m11 = 2, m22 = 3 and no skew, (1, 0) grows by 2 and (0, 1) by 3, whereas scale_ is √6,
// about 2.45. The negated test sends NaN as well as zero lengths to scale_.
double PlacedCanvas::Growth(double x, double y) const {
    const double length = std::hypot(x, y);
    if (!(length > 0)) return scale_;
    return std::hypot(x * map_.m11 + y * map_.m21, x * map_.m12 + y * map_.m22) / length;
}

void PlacedCanvas::PaintPath(const PagePath& path, const StrokeStyle* stroke, const FillStyle* fill, bool evenOdd) {
    std::optional<StrokeStyle> s;
    if (stroke != nullptr) {
        s = *stroke;
        if (!s->hairline) {
            s->width *= scale_;
            for (double& d : s->dashes) d *= scale_;
        }
    }
    std::optional<FillStyle> f;
    if (fill != nullptr) {
        f = *fill;
        f->tileScale *= scale_;
    }
    under_.PaintPath(Mapped(path), s ? &*s : nullptr, f ? &*f : nullptr, evenOdd);
}

void PlacedCanvas::InvertPath(const PagePath& path) { under_.InvertPath(Mapped(path)); }

void PlacedCanvas::ShadePath(const PagePath& path, const Shading& shading) {
    Shading mapped = shading;
    for (int i = 0; i < 3; ++i) map_.Apply(shading.x[i], shading.y[i], mapped.x[i], mapped.y[i]);
    for (MeshVertex& v : mapped.mesh) map_.Apply(v.x, v.y, v.x, v.y);
    under_.ShadePath(Mapped(path), mapped);
}

void PlacedCanvas::DrawImage(const ImageBox& box, const DibImage& image, const std::optional<COLORREF>& key,
                             bool keepAlpha) {
    // The image's unit square onto the inner page, then through the map; the box the
    // bounding box of its corners.
    const Affine square = box.turned ? *box.turned : Affine{box.width, 0, 0, box.height, box.x, box.y};
    // A 10 by 20 box at (5, 5) under a plain doubling gets corners (10, 10) and (30, 50), hence a
    // 20 by 40 box at (10, 10).
    ImageBox placed;
    placed.alpha = box.alpha;
    placed.turned = square.Then(map_);
    double xs[4], ys[4];
    placed.turned->Apply(0, 0, xs[0], ys[0]);
    placed.turned->Apply(1, 0, xs[1], ys[1]);
    placed.turned->Apply(0, 1, xs[2], ys[2]);
    placed.turned->Apply(1, 1, xs[3], ys[3]);
    placed.x = *std::min_element(xs, xs + 4);
    placed.y = *std::min_element(ys, ys + 4);
    placed.width = *std::max_element(xs, xs + 4) - placed.x;
    placed.height = *std::max_element(ys, ys + 4) - placed.y;
    // Upright and unmirrored: the box says it all.
    const Affine& m = *placed.turned;
    // The reset ends the life of the matrix m refers to, so m must not be read after it.
    if (m.m12 == 0 && m.m21 == 0 && m.m11 > 0 && m.m22 > 0) placed.turned.reset();
    under_.DrawImage(placed, image, key, keepAlpha);
}

void PlacedCanvas::DrawGlyphs(const GlyphRun& run) {
    // The baseline's direction and the glyphs' height direction (y down on the page) taken
    // through the map give the angle, the size and the width scale.
    const double a = run.angle * kPi / 180;
    const double ux = std::cos(a), uy = -std::sin(a), dx = std::sin(a), dy = std::cos(a);
    GlyphRun mapped = run;
    const double across = Growth(ux, uy), down = Growth(dx, dy);
    mapped.size = run.size * down;
    // Size already carries the growth in height, so the width scale takes only the ratio: growths
    // of 2 across and 3 down turn size 10 into 30 and multiply the width scale by 2/3. A map that
    // flattens the height to zero leaves it as it was.
    if (down > 0) mapped.horizontalScale = run.horizontalScale * across / down;
    const double mx = ux * map_.m11 + uy * map_.m21, my = ux * map_.m12 + uy * map_.m22;
    mapped.angle = std::atan2(-my, mx) * 180 / kPi;
    for (GlyphRun::Glyph& g : mapped.glyphs) map_.Apply(g.x, g.y, g.x, g.y);
    under_.DrawGlyphs(mapped);
}

void PlacedCanvas::DrawShaped(const ShapedRun& run) {
    ShapedRun mapped = run;
    map_.Apply(run.startX, run.startY, mapped.startX, mapped.startY);
    const double mx = run.ux * map_.m11 + run.uy * map_.m21, my = run.ux * map_.m12 + run.uy * map_.m22;
    const double length = std::hypot(mx, my);
    // Renormalised so that the direction stays a unit vector; its growth goes into size and spread
    // instead.
    if (length > 0) mapped.ux = mx / length, mapped.uy = my / length;
    const double down = Growth(-run.uy, run.ux);
    mapped.size = run.size * down;
    if (down > 0) mapped.spread = run.spread * Growth(run.ux, run.uy) / down;
    under_.DrawShaped(mapped);
}

void PlacedCanvas::SetClip(std::shared_ptr<const PagePath> clip) {
    if (!clip) return under_.SetClip(place_);
    const PagePath mapped = Mapped(*clip);
    if (!place_) return under_.SetClip(std::make_shared<const PagePath>(mapped));
    using namespace clip_polygons;
    // Each clip is met with the whole place, not with the previous clip, so a later, larger clip
    // can widen the area again.
    under_.SetClip(std::make_shared<const PagePath>(
        PathOf(Combine(PolygonsOf(*place_), PolygonsOf(mapped), ClipperLib::ctIntersection))));
}

void PlacedCanvas::BeginActualText(const std::u16string& text) { under_.BeginActualText(text); }
void PlacedCanvas::EndActualText() { under_.EndActualText(); }
void PlacedCanvas::BeginMarkedContent(const MarkedContent& marked) { under_.BeginMarkedContent(marked); }
void PlacedCanvas::EndMarkedContent() { under_.EndMarkedContent(); }

void PlacedCanvas::AddLink(double left, double top, double right, double bottom, const std::string& uri) {
    double x0, y0, x1, y1;
    map_.Apply(left, top, x0, y0);
    map_.Apply(right, bottom, x1, y1);
    // A mirroring map swaps the corners: with x going to 100 - x, 10 and 30 become 90 and 70, and
    // are put back in order as 70 and 90.
    under_.AddLink(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1), uri);
}

std::uint64_t PlacedCanvas::paintCount() const { return under_.paintCount(); }
bool PlacedCanvas::linksFromText() const { return under_.linksFromText(); }

}  // namespace vantrel
