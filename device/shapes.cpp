// Closed figures: polygons, rectangles, ellipses, arcs with chords and pies, gradients, flood fill.
#include "pdf_render_device.h"

#include "pdf_page_writer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Bounds in the points' own units, corners included, kept with min <= max by BoxOf.
// PolyPolygonPoints compares them to choose the polygons that share one fill.
struct Box {
    LONG minX, minY, maxX, maxY;
};

// Grows the box from the first point, so count must be at least 1; the caller tests for empty
// polygons before coming here.
Box BoxOf(const POINTL* points, std::size_t count) {
    Box b{points[0].x, points[0].y, points[0].x, points[0].y};
    for (std::size_t i = 1; i < count; ++i) {
        b.minX = std::min(b.minX, points[i].x);
        b.minY = std::min(b.minY, points[i].y);
        b.maxX = std::max(b.maxX, points[i].x);
        b.maxY = std::max(b.maxY, points[i].y);
    }
    return b;
}

// The comparisons are strict, so boxes that only touch do not overlap: spans 0..10 and 10..20 on
// either axis give false.
bool Overlap(const Box& a, const Box& b) {
    return a.minX < b.maxX && b.minX < a.maxX && a.minY < b.maxY && b.minY < a.maxY;
}

// Copies one ring and repeats its first point unless the ring already ends there. A triangle (0,0)
// (10,0) (0,10) adds four points; a single point adds one, and an empty ring adds none.
void AppendClosed(std::vector<POINTL>& out, const POINTL* points, std::size_t count) {
    out.insert(out.end(), points, points + count);
    if (count > 0 && !(points[count - 1] == points[0])) out.push_back(points[0]);
}

}  // namespace

void PdfRenderDevice::Polygon(const POINTL* points, DWORD count) {
    if (count == 0) return;
    std::vector<POINTL> list(points, points + count);
    // Both references point into list, so they must not be used after the push_back below, which
    // may move its storage.
    const POINTL& first = list.front();
    const POINTL& last = list.back();
    if (std::fabs(double(first.x) - last.x) > 0.001 || std::fabs(double(first.y) - last.y) > 0.001)
        list.push_back(first);
    if (Painting()) {
        std::vector<double> xs(list.size()), ys(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) mapping().MapExact(list[i].x, list[i].y, xs[i], ys[i]);
        const int n = static_cast<int>(list.size());
        if (HasPen()) state_.pageWriter->StrokePolyline(xs.data(), ys.data(), n);
        if (HasBrush()) state_.pageWriter->FillPolygon(xs.data(), ys.data(), n);
    }
    // Read from points, not list, so the closing point added above does not count: (0,0) (10,0)
    // (0,10) leaves the position at (0,10), whether or not anything was painted.
    state_.currentPosition = points[count - 1];
}

void PdfRenderDevice::Polygon16(const POINTS* points, DWORD count) {
    const auto wide = Widen(points, count);
    Polygon(wide.data(), count);
}

// Shared end of both PolyPolygon entry points. counts splits points into consecutive polygons, and
// its sum must not exceed points.size(), because the offsets below come from it alone. With a path
// open the polygons are only collected, each as a closed figure of its own; otherwise they are
// painted. Except for an empty list, the current position moves to the last point in each case.
void PdfRenderDevice::PolyPolygonPoints(const std::vector<POINTL>& points, const DWORD* counts, DWORD polygons) {
    if (points.empty()) return;
    if (state_.path) {
        std::size_t at = 0;
        for (DWORD i = 0; i < polygons; ++i) {
            state_.path->AddPolygon(points.data() + at, counts[i]);
            at += counts[i];
        }
    } else if (Painting()) {
        // Offsets of the first point of each polygon: counts 3, 4, 3 give starts 0, 3, 7.
        std::vector<std::size_t> starts(polygons);
        std::size_t at = 0;
        for (DWORD i = 0; i < polygons; ++i) {
            starts[i] = at;
            at += counts[i];
        }
        auto fill = [&](const std::vector<POINTL>& list) {
            std::vector<double> xs(list.size()), ys(list.size());
            for (std::size_t k = 0; k < list.size(); ++k) mapping().MapTruncated(list[k].x, list[k].y, xs[k], ys[k]);
            state_.pageWriter->FillPolygon(xs.data(), ys.data(), static_cast<int>(list.size()));
        };
        if (HasBrush()) {
            if (state_.polyFillMode == 2) {  // WINDING: each polygon on its own
                for (DWORD i = 0; i < polygons; ++i)
                    fill(std::vector<POINTL>(points.begin() + starts[i], points.begin() + starts[i] + counts[i]));
            } else {
                // ALTERNATE: polygons that overlap are chained through an anchor point so that
                // one even-odd fill cuts the holes.
                std::vector<Box> boxes;
                // One box per polygon, empty ones included, so that boxes, starts and counts share
                // the same index. BoxOf may not be called for an empty polygon, as it reads the
                // first point.
                for (DWORD i = 0; i < polygons; ++i)
                    boxes.push_back(counts[i] ? BoxOf(points.data() + starts[i], counts[i]) : Box{0, 0, 0, 0});
                DWORD f = 0;
                while (f < polygons) {
                    std::vector<POINTL> chain;
                    AppendClosed(chain, points.data() + starts[f], counts[f]);
                    // An empty polygon has no first point to read, and its start may even equal
                    // points.size().
                    const POINTL anchor = counts[f] ? points[starts[f]] : POINTL{};
                    DWORD i = f + 1;
                    while (i < polygons) {
                        DWORD k = i;
                        while (k < polygons && !Overlap(boxes[i], boxes[k])) ++k;
                        if (k >= polygons) break;
                        for (DWORD j = i; j <= k; ++j) {
                            // Each further ring is reached from the anchor, and the next step
                            // returns to the anchor first. The way out and the way back lie on the
                            // same line, so these bridges enclose no area and leave the even-odd
                            // result unchanged.
                            chain.push_back(anchor);
                            AppendClosed(chain, points.data() + starts[j], counts[j]);
                        }
                        i = k + 1;
                    }
                    fill(chain);
                    // i is the first polygon not yet in a chain and is at least f + 1, so each
                    // round moves on and no polygon is filled twice.
                    f = i;
                }
            }
        }
        if (HasPen()) {
            for (DWORD i = 0; i < polygons; ++i) {
                std::vector<double> xs(counts[i]), ys(counts[i]);
                for (DWORD k = 0; k < counts[i]; ++k)
                    mapping().MapTruncated(points[starts[i] + k].x, points[starts[i] + k].y, xs[k], ys[k]);
                state_.pageWriter->StrokePolyline(xs.data(), ys.data(), static_cast<int>(counts[i]));
            }
        }
    }
    SetCurrentPosition(points.back(), true);
}

void PdfRenderDevice::PolyPolygon(const POINTL* points, DWORD total, const DWORD* counts, DWORD polygons) {
    PolyPolygonPoints(std::vector<POINTL>(points, points + total), counts, polygons);
}

void PdfRenderDevice::PolyPolygon16(const POINTS* points, DWORD total, const DWORD* counts, DWORD polygons) {
    PolyPolygonPoints(Widen(points, total), counts, polygons);
}

// The corners of box may come in either order: left 10 and right 4 give x = 4 and w = 6. An open
// path takes the four corners as a closed figure, and nothing is painted.
void PdfRenderDevice::Rectangle(const RECTL* box) {
    const double x = std::min(box->left, box->right), y = std::min(box->top, box->bottom);
    const double w = std::fabs(double(box->right) - box->left), h = std::fabs(double(box->bottom) - box->top);
    if (state_.path) {
        state_.path->StartFigure();
        state_.path->AddPoint(x, y, 0);
        state_.path->AddPoint(x + w, y, 1);
        state_.path->AddPoint(x + w, y + h, 1);
        state_.path->AddPoint(x, y + h, 1);
        state_.path->CloseFigure();
        return;
    }
    if (!Painting()) return;
    // The first corner is repeated at the end for the stroke, which takes all five points; the
    // fill takes four. Each corner is mapped separately, so the result need not stay parallel to
    // the page's axes.
    const double cornersX[5] = {x, x + w, x + w, x, x};
    const double cornersY[5] = {y, y, y + h, y + h, y};
    double xs[5], ys[5];
    for (int i = 0; i < 5; ++i) mapping().MapExact(cornersX[i], cornersY[i], xs[i], ys[i]);
    if (HasBrush())
        state_.pageWriter->FillPolygon(xs, ys, 4);  // a filled rectangle gets no outline
    else if (HasPen())
        state_.pageWriter->StrokePolyline(xs, ys, 5);
}


// cw and ch are the full width and height of the corner ellipse, not radii. Only the first arc
// starts a figure; the others connect to it, which makes the straight sides. For a box 0,0,100,50
// with cw 20 and ch 10, the first arc runs from (90,0) to (100,5) and the next begins at (100,45),
// so the right side joins them.
void PdfRenderDevice::RoundRect(const RECTL* box, LONG cw, LONG ch) {
    if (!state_.path) return;  // drawn on the reference surface only
    const double left = std::min(box->left, box->right), right = std::max(box->left, box->right);
    const double top = std::min(box->top, box->bottom), bottom = std::max(box->top, box->bottom);
    SurfacePath& p = *state_.path;
    p.StartFigure();
    p.AddArc(right - cw, top, cw, ch, 270, 90, false);
    p.AddArc(right - cw, bottom - ch, cw, ch, 0, 90, true);
    p.AddArc(left, bottom - ch, cw, ch, 90, 90, true);
    p.AddArc(left, top, cw, ch, 180, 90, true);
    p.CloseFigure();
}

// A full turn makes AddArc use 36 steps of 10 degrees, so the path receives 37 line points, the
// last one back at the start and carrying the closing flag.
void PdfRenderDevice::Ellipse(const RECTL* box) {
    if (!state_.path) return;
    const double x = std::min(box->left, box->right), y = std::min(box->top, box->bottom);
    state_.path->StartFigure();
    state_.path->AddArc(x, y, std::fabs(double(box->right) - box->left), std::fabs(double(box->bottom) - box->top), 0,
                  360, false);
    state_.path->CloseFigure();
}

// Only the arc is added. Closing the figure supplies the straight line from the arc's end back to
// its start.
void PdfRenderDevice::Chord(const RECTL* box, const POINTL* start, const POINTL* end) {
    float a, sweep;
    ArcAngles(*box, *start, *end, a, sweep);
    if (!state_.path) return;
    const double x = std::min(box->left, box->right), y = std::min(box->top, box->bottom);
    state_.path->StartFigure();
    state_.path->AddArc(x, y, std::fabs(double(box->right) - box->left), std::fabs(double(box->bottom) - box->top),
                  a, sweep, false);
    state_.path->CloseFigure();
}

// The centre of the box is the figure's first point, (50,30) for a box 0,0,100,60. The connected
// arc makes the first radius and closing the figure makes the second, so the centre has to be
// added before the arc.
void PdfRenderDevice::Pie(const RECTL* box, const POINTL* start, const POINTL* end) {
    float a, sweep;
    ArcAngles(*box, *start, *end, a, sweep);
    if (!state_.path) return;
    const double x = std::min(box->left, box->right), y = std::min(box->top, box->bottom);
    const double w = std::fabs(double(box->right) - box->left), h = std::fabs(double(box->bottom) - box->top);
    state_.path->StartFigure();
    state_.path->AddPoint(x + w / 2, y + h / 2, 0);
    state_.path->AddArc(x, y, w, h, a, sweep, true);
    state_.path->CloseFigure();
}

void PdfRenderDevice::GradientFill(const TRIVERTEX*, ULONG, const void*, ULONG, ULONG) {
    // Gradients are drawn on the reference surface only; inside a path bracket nothing at all.
}

void PdfRenderDevice::ExtFloodFill(const POINTL*, COLORREF, UINT) {
    // A flood fill needs the reference surface's pixels; it adds nothing to the page.
}
