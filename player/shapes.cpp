// Closed figures: polygons, rectangles, rounded rectangles, ellipses, chords and pies;
// gradients and flood fill. Each is one path, filled with the brush (even-odd in ALTERNATE
// mode, non-zero in WINDING mode) and outlined with the pen; inside a path bracket it
// joins the path instead.
#include "pdf_render_device.h"

#include "pdf_page_writer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Turns shape calls into figures in logical units and passes each one to AddShape, which either
// appends its points to the open path bracket or paints it at once. The polygon calls meet in
// PolyPolygonPoints, while the box shapes first pass through ShapeBox, which orders the corners
// and makes room for the pen. Gradients take another route: they map their own corners to the page
// and go straight to the page writer as shadings.
struct BoxF {
    double left, top, right, bottom;
    double width() const { return right - left; }
    double height() const { return bottom - top; }
};

}  // namespace

// The fill mode is read from the DC when the figure is made, and anything other than 2 counts as
// ALTERNATE. It matters only when the shape is painted at once: inside a path bracket AddShape
// copies the points, not the mode.
SurfacePath PdfRenderDevice::NewFigure() const {
    SurfacePath figure;
    figure.fillMode = state_.dc().polyFillMode == 2 ? 2 : 1;
    return figure;
}

namespace {

// The box of a shape, normalised; an inside-frame pen draws within it.
BoxF ShapeBox(const RECTL& box, const SurfacePen* pen) {
    // Corners may arrive in any order; the inset below and the arcs need a width and height that
    // are not negative.
    BoxF b{double(std::min(box.left, box.right)), double(std::min(box.top, box.bottom)),
           double(std::max(box.left, box.right)), double(std::max(box.top, box.bottom))};
    if (pen != nullptr && pen->insideFrame && pen->width > 1) {
        // Half the pen width puts the outer edge of the stroke on the box. The cap at half of each
        // side keeps a thick pen from turning the box inside out: a 10 by 4 box with a pen of 6
        // takes min(3, 5, 2) = 2 and shrinks to 6 by 0.
        const double inset = std::min({pen->width / 2, b.width() / 2, b.height() / 2});
        b = BoxF{b.left + inset, b.top + inset, b.right - inset, b.bottom - inset};
    }
    return b;
}

}  // namespace

void PdfRenderDevice::PolyPolygonPoints(const std::vector<POINTL>& points, const DWORD* counts, DWORD polygons) {
    if (points.empty()) return;
    // All polygons make one path, so that the fill rule cuts the holes.
    SurfacePath figure = NewFigure();
    std::size_t at = 0;
    for (DWORD i = 0; i < polygons; ++i) {
        // The polygons lie end to end in points: counts of 4 and 3 take points 0 to 3, then 4 to
        // 6. AddPolygon starts and closes a figure for each, and a count of zero adds nothing.
        figure.AddPolygon(points.data() + at, counts[i]);
        at += counts[i];
    }
    AddShape(figure);
}

void PdfRenderDevice::Polygon(const POINTL* points, DWORD count) {
    if (count == 0) return;
    const DWORD counts[1] = {count};
    PolyPolygonPoints(std::vector<POINTL>(points, points + count), counts, 1);
}

void PdfRenderDevice::Polygon16(const POINTS* points, DWORD count) {
    const auto wide = Widen(points, count);
    Polygon(wide.data(), count);
}

void PdfRenderDevice::PolyPolygon(const POINTL* points, DWORD total, const DWORD* counts, DWORD polygons) {
    PolyPolygonPoints(std::vector<POINTL>(points, points + total), counts, polygons);
}

void PdfRenderDevice::PolyPolygon16(const POINTS* points, DWORD total, const DWORD* counts, DWORD polygons) {
    PolyPolygonPoints(Widen(points, total), counts, polygons);
}

void PdfRenderDevice::Rectangle(const RECTL* box) {
    const BoxF b = ShapeBox(*box, state_.pen.get());
    SurfacePath figure = NewFigure();
    figure.AddPoint(b.left, b.top, 0);
    figure.AddPoint(b.right, b.top, 1);
    figure.AddPoint(b.right, b.bottom, 1);
    figure.AddPoint(b.left, b.bottom, 1);
    // Closing supplies the fourth side, so the first corner isn't repeated.
    figure.CloseFigure();
    AddShape(figure);
}

void PdfRenderDevice::RoundRect(const RECTL* box, LONG cornerWidth, LONG cornerHeight) {
    const BoxF b = ShapeBox(*box, state_.pen.get());
    // The corner sizes are full diameters of the corner ellipse, with the sign ignored, limited to
    // the box so that opposite corners can't overlap. In a 100 by 40 box, corners of 20 by 60
    // become 20 by 40, and the left and right sides are all curve.
    const double cw = std::min(std::fabs(double(cornerWidth)), b.width());
    const double ch = std::min(std::fabs(double(cornerHeight)), b.height());
    SurfacePath figure = NewFigure();
    // Angles grow towards +y, so 270 is the top of the ellipse. The first arc starts the figure,
    // each later one is joined to it by a straight side, and CloseFigure adds the top edge.
    figure.AddArc(b.right - cw, b.top, cw, ch, 270, 90, false);
    figure.AddArc(b.right - cw, b.bottom - ch, cw, ch, 0, 90, true);
    figure.AddArc(b.left, b.bottom - ch, cw, ch, 90, 90, true);
    figure.AddArc(b.left, b.top, cw, ch, 180, 90, true);
    figure.CloseFigure();
    AddShape(figure);
}

void PdfRenderDevice::Ellipse(const RECTL* box) {
    const BoxF b = ShapeBox(*box, state_.pen.get());
    SurfacePath figure = NewFigure();
    figure.AddArc(b.left, b.top, b.width(), b.height(), 0, 360, false);
    figure.CloseFigure();
    AddShape(figure);
}

void PdfRenderDevice::Chord(const RECTL* box, const POINTL* start, const POINTL* end) {
    double from, sweep;
    // The angles come from the caller's box, not from the one inset for the pen.
    ArcParameters(*box, *start, *end, from, sweep);
    const BoxF b = ShapeBox(*box, state_.pen.get());
    SurfacePath figure = NewFigure();
    figure.AddArc(b.left, b.top, b.width(), b.height(), from, sweep, false);
    // The closing line from the arc's end back to its start is the chord itself.
    figure.CloseFigure();
    AddShape(figure);
}

void PdfRenderDevice::Pie(const RECTL* box, const POINTL* start, const POINTL* end) {
    double from, sweep;
    ArcParameters(*box, *start, *end, from, sweep);
    const BoxF b = ShapeBox(*box, state_.pen.get());
    SurfacePath figure = NewFigure();
    // Starting at the centre makes the joined arc draw the first radius; closing draws the second.
    figure.AddPoint(b.left + b.width() / 2, b.top + b.height() / 2, 0);
    figure.AddArc(b.left, b.top, b.width(), b.height(), from, sweep, true);
    figure.CloseFigure();
    AddShape(figure);
}

void PdfRenderDevice::GradientFill(const TRIVERTEX* vertices, ULONG, const void* mesh, ULONG meshCount, ULONG mode) {
    if (!Painting() || state_.path) return;  // inside a path bracket a gradient draws nothing
    // The mesh is read as a flat run of indexes, three for a triangle and two for a rectangle.
    const ULONG* indexes = static_cast<const ULONG*>(mesh);
    // Vertex channels have 16 bits and the high byte is kept, so 0x8000 becomes 128.
    auto color = [](const TRIVERTEX& v) { return RGB(BYTE(v.Red >> 8), BYTE(v.Green >> 8), BYTE(v.Blue >> 8)); };
    PageMapping& m = mapping();
    for (ULONG i = 0; i < meshCount; ++i) {
        PagePath area;
        Shading shading;
        if (mode == 2) {  // GRADIENT_FILL_TRIANGLE: each corner its own colour
            shading.kind = Shading::Kind::Triangle;
            for (int k = 0; k < 3; ++k) {
                const TRIVERTEX& v = vertices[indexes[3 * i + k]];
                m.MapExact(v.x, v.y, shading.x[k], shading.y[k]);
                shading.color[k] = color(v);
                if (k == 0)
                    area.MoveTo(shading.x[k], shading.y[k]);
                else
                    area.LineTo(shading.x[k], shading.y[k]);
            }
        } else {  // GRADIENT_FILL_RECT_H / _V: from the upper-left colour to the lower-right one
            const TRIVERTEX& a = vertices[indexes[2 * i]];
            const TRIVERTEX& b = vertices[indexes[2 * i + 1]];
            const double xs[4] = {double(a.x), double(b.x), double(b.x), double(a.x)};
            const double ys[4] = {double(a.y), double(a.y), double(b.y), double(b.y)};
            for (int k = 0; k < 4; ++k) {
                double x, y;
                m.MapExact(xs[k], ys[k], x, y);
                if (k == 0)
                    area.MoveTo(x, y);
                else
                    area.LineTo(x, y);
            }
            // The colour axis joins the midpoints of two opposite sides. With a = (0, 0) and b =
            // (100, 40), mode 0 runs from (0, 20) to (100, 20), the other from (50, 0) to (50,
            // 40).
            const double midX = (double(a.x) + b.x) / 2, midY = (double(a.y) + b.y) / 2;
            if (mode == 0) {
                m.MapExact(a.x, midY, shading.x[0], shading.y[0]);
                m.MapExact(b.x, midY, shading.x[1], shading.y[1]);
            } else {
                m.MapExact(midX, a.y, shading.x[0], shading.y[0]);
                m.MapExact(midX, b.y, shading.x[1], shading.y[1]);
            }
            shading.color[0] = color(a);
            shading.color[1] = color(b);
        }
        area.Close();
        state_.pageWriter->ShadePath(area, shading);
    }
}

void PdfRenderDevice::ExtFloodFill(const POINTL*, COLORREF, UINT) {
    // A flood fill needs the pixels of what was drawn before: a PDF page has none.
}
