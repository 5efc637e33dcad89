// Closed figures: polygons, rectangles, rounded rectangles, ellipses, chords and pies;
// gradients and single pixels. Each shape is one path, filled with the brush (even-odd
// in ALTERNATE mode, non-zero in WINDING mode) and outlined with the pen; inside a path
// bracket it joins the path instead.
#include "lowering_state.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vantrel {

namespace {

// A box in the units of the record, kept in doubles so that half a pen's width can be taken off
// without rounding.
struct BoxF {
    double left, top, right, bottom;
    double width() const { return right - left; }
    double height() const { return bottom - top; }
};

// The box of a shape, normalised; an inside-frame pen draws within it.
BoxF ShapeBox(const RECTL& box, const SurfacePen* pen) {
    // The corners may come in either order; sorting them keeps width and height from being
    // negative, which the inset here and the corner limits in RoundRect rely on.
    BoxF b{double(std::min(box.left, box.right)), double(std::min(box.top, box.bottom)),
           double(std::max(box.left, box.right)), double(std::max(box.top, box.bottom))};
    if (pen != nullptr && pen->insideFrame && pen->width > 1) {
        // The inset stops at half the box, so a thick pen shrinks it to a line at most and never
        // turns it inside out: a pen of 10 in a box 100 by 6 gives min(5, 50, 3) = 3, leaving 94
        // by 0.
        const double inset = std::min({pen->width / 2, b.width() / 2, b.height() / 2});
        b = BoxF{b.left + inset, b.top + inset, b.right - inset, b.bottom - inset};
    }
    return b;
}

constexpr ULONG GRADIENT_FILL_RECT_H = 0;
constexpr ULONG GRADIENT_FILL_TRIANGLE = 2;

}  // namespace

void GdiLowering::PolyPolygon(const std::vector<POINTL>& points, const std::vector<DWORD>& counts) {
    if (points.empty()) return;
    // All polygons make one path, so that the fill rule cuts the holes.
    SurfacePath figure = NewFigure();
    // The points of all polygons lie end to end: counts of 4 and 3 take points 0 to 3, then 4 to
    // 6.
    std::size_t at = 0;
    for (DWORD count : counts) {
        figure.AddPolygon(points.data() + at, count);
        at += count;
    }
    AddShape(figure);
}

void GdiLowering::Polygon(const std::vector<POINTL>& points) {
    PolyPolygon(points, {static_cast<DWORD>(points.size())});
}

void GdiLowering::Rectangle(const RECTL& box) {
    const BoxF b = ShapeBox(box, state_->pen.get());
    SurfacePath figure = NewFigure();
    figure.AddRectangle(b.left, b.top, b.right, b.bottom);
    AddShape(figure);
}

void GdiLowering::RoundRect(const RECTL& box, const SIZEL& corner) {
    const BoxF b = ShapeBox(box, state_->pen.get());
    // Corner sizes are whole ellipse diameters, their sign ignored. Limited to the box,
    // neighbouring arcs can meet but not overlap: a corner 300 wide on a box 100 wide becomes 100,
    // and the two top arcs meet in the middle.
    const double cw = std::min(std::fabs(double(corner.cx)), b.width());
    const double ch = std::min(std::fabs(double(corner.cy)), b.height());
    SurfacePath figure = NewFigure();
    // The arcs run top right, bottom right, bottom left, top left, each starting on the side where
    // the one before ended. The straight edges come from joining them, and closing the figure adds
    // the top edge.
    figure.AddArc(b.right - cw, b.top, cw, ch, 270, 90, false);
    figure.AddArc(b.right - cw, b.bottom - ch, cw, ch, 0, 90, true);
    figure.AddArc(b.left, b.bottom - ch, cw, ch, 90, 90, true);
    figure.AddArc(b.left, b.top, cw, ch, 180, 90, true);
    figure.CloseFigure();
    AddShape(figure);
}

void GdiLowering::Ellipse(const RECTL& box) {
    const BoxF b = ShapeBox(box, state_->pen.get());
    SurfacePath figure = NewFigure();
    figure.AddArc(b.left, b.top, b.width(), b.height(), 0, 360, false);
    figure.CloseFigure();
    AddShape(figure);
}

void GdiLowering::Chord(const RECTL& box, const POINTL& start, const POINTL& end) {
    double from, sweep;
    // The angles are taken from the box as given, before any inset for the pen, and then applied
    // to the ellipse of the inset box.
    ArcParameters(box, start, end, from, sweep);
    const BoxF b = ShapeBox(box, state_->pen.get());
    SurfacePath figure = NewFigure();
    figure.AddArc(b.left, b.top, b.width(), b.height(), from, sweep, false);
    figure.CloseFigure();
    AddShape(figure);
}

void GdiLowering::Pie(const RECTL& box, const POINTL& start, const POINTL& end) {
    double from, sweep;
    ArcParameters(box, start, end, from, sweep);
    const BoxF b = ShapeBox(box, state_->pen.get());
    SurfacePath figure = NewFigure();
    // Starting at the centre makes the join to the arc one radius and the closing line the other.
    // The inset is equal on all sides, so it leaves the centre where it was.
    figure.AddPoint(b.left + b.width() / 2, b.top + b.height() / 2, 0);
    figure.AddArc(b.left, b.top, b.width(), b.height(), from, sweep, true);
    figure.CloseFigure();
    AddShape(figure);
}

void GdiLowering::GradientFill(const emr::GradientFill& fill) {
    if (state_->path) return;  // inside a path bracket a gradient draws nothing
    // Vertex colours have 16 bits a channel and the high byte is kept: 0x8000 becomes 128.
    auto color = [](const emr::TriVertex& v) { return RGB(BYTE(v.red >> 8), BYTE(v.green >> 8), BYTE(v.blue >> 8)); };
    const std::size_t meshes = fill.meshCount();
    if (fill.mode == GRADIENT_FILL_TRIANGLE && meshes > 1) {
        // Triangles of one record are one shading, each corner its own colour.
        PagePath area;
        Shading shading;
        shading.kind = Shading::Kind::Mesh;
        // Three indexes make a triangle, so two triangles push six corners; a vertex they share is
        // pushed once for each use.
        for (std::size_t i = 0; i < 3 * meshes; ++i) {
            const emr::TriVertex& v = fill.vertices[fill.indexes[i]];
            MeshVertex corner;
            mapping_.Map(v.x, v.y, corner.x, corner.y);
            corner.color = color(v);
            shading.mesh.push_back(corner);
            if (i % 3 == 0)
                area.MoveTo(corner.x, corner.y);
            else
                area.LineTo(corner.x, corner.y);
            if (i % 3 == 2) area.Close();
        }
        canvas_.ShadePath(area, shading);
        return;
    }
    for (std::size_t i = 0; i < meshes; ++i) {
        PagePath area;
        Shading shading;
        if (fill.mode == GRADIENT_FILL_TRIANGLE) {  // each corner its own colour
            shading.kind = Shading::Kind::Triangle;
            for (int k = 0; k < 3; ++k) {
                const emr::TriVertex& v = fill.vertices[fill.indexes[3 * i + std::size_t(k)]];
                mapping_.Map(v.x, v.y, shading.x[k], shading.y[k]);
                shading.color[k] = color(v);
                if (k == 0)
                    area.MoveTo(shading.x[k], shading.y[k]);
                else
                    area.LineTo(shading.x[k], shading.y[k]);
            }
        } else {  // horizontal or vertical: from the upper-left colour to the lower-right one
            const emr::TriVertex& a = fill.vertices[fill.indexes[2 * i]];
            const emr::TriVertex& b = fill.vertices[fill.indexes[2 * i + 1]];
            // Each of the four corners is mapped by itself, so the area follows a mapping that
            // turns or slants. For a = (0, 0) and b = (10, 20) they are (0, 0), (10, 0), (10, 20)
            // and (0, 20).
            const double xs[4] = {double(a.x), double(b.x), double(b.x), double(a.x)};
            const double ys[4] = {double(a.y), double(a.y), double(b.y), double(b.y)};
            for (int k = 0; k < 4; ++k) {
                double x, y;
                mapping_.Map(xs[k], ys[k], x, y);
                if (k == 0)
                    area.MoveTo(x, y);
                else
                    area.LineTo(x, y);
            }
            // The colours run along a line through the middle of the rectangle: in that example
            // from (0, 10) to (10, 10) when horizontal, from (5, 0) to (5, 20) otherwise. Widening
            // to double before adding keeps large coordinates from overflowing.
            const double midX = (double(a.x) + b.x) / 2, midY = (double(a.y) + b.y) / 2;
            if (fill.mode == GRADIENT_FILL_RECT_H) {
                mapping_.Map(a.x, midY, shading.x[0], shading.y[0]);
                mapping_.Map(b.x, midY, shading.x[1], shading.y[1]);
            } else {
                mapping_.Map(midX, a.y, shading.x[0], shading.y[0]);
                mapping_.Map(midX, b.y, shading.x[1], shading.y[1]);
            }
            shading.color[0] = color(a);
            shading.color[1] = color(b);
        }
        // Closes the triangle as well as the rectangle, since neither branch closes its own
        // outline.
        area.Close();
        canvas_.ShadePath(area, shading);
    }
}

void GdiLowering::SetPixel(const POINTL& point, COLORREF color) {
    // One device pixel in the colour.
    double x0, y0, x1, y1, px, py;
    mapping_.Map(point.x, point.y, x0, y0);
    // The distance between two mapped device points one pixel apart gives the pixel's size on the
    // page; subtracting cancels the origin, and the absolute value allows for a flipped axis.
    mapping_.MapDevice(0, 0, x1, y1);
    mapping_.MapDevice(1, 1, px, py);
    const double w = std::fabs(px - x1), h = std::fabs(py - y1);
    PagePath path;
    path.MoveTo(x0, y0);
    path.LineTo(x0 + w, y0);
    path.LineTo(x0 + w, y0 + h);
    path.LineTo(x0, y0 + h);
    path.Close();
    FillStyle fill;
    fill.color = color & 0xFFFFFF;
    canvas_.PaintPath(path, nullptr, &fill, false);
}

}  // namespace vantrel
