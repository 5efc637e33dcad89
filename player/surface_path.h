// A figure list in logical units: the current path of the lowering, or one shape on its way
// to the page. Arcs are kept as exact cubic Bezier curves.
#pragma once

#include "affine.h"
#include "page_path.h"
#include "win_types.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace vantrel {

struct SurfacePath {
    struct Point {
        double x, y;
        BYTE type;  // GDI+ point types: 0 start, 1 line, 3 Bezier, 0x80 closes the subpath
    };
    std::vector<Point> points;
    bool ended = false;
    int fillMode = 1;  // ALTERNATE or WINDING
    // WidenPath: the outline of the path's stroke, in page space; it stands for the figures.
    std::shared_ptr<const PagePath> outline;

    void StartFigure() { startNext_ = true; }
    void AddLines(const POINTL* pts, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) Add(pts[i].x, pts[i].y, i == 0 ? Begin() : 1);
    }
    void AddPolygon(const POINTL* pts, std::size_t count) {
        if (count == 0) return;
        startNext_ = true;
        for (std::size_t i = 0; i < count; ++i) Add(pts[i].x, pts[i].y, i == 0 ? 0 : 1);
        CloseFigure();
    }
    void AddPoint(double x, double y, BYTE type) { Add(x, y, type); }
    // A closed rectangle, clockwise from (left, top).
    void AddRectangle(double left, double top, double right, double bottom) {
        Add(left, top, 0);
        Add(right, top, 1);
        Add(right, bottom, 1);
        Add(left, bottom, 1);
        CloseFigure();
    }
    // An elliptic arc of the ellipse in the box (x, y, w, h), from parameter angle start
    // (degrees) sweeping sweep degrees (positive towards +y), as Bezier curves of at most
    // 90 degrees each. connect joins it to the figure so far with a line; otherwise it
    // starts a figure of its own.
    void AddArc(double x, double y, double w, double h, double start, double sweep, bool connect) {
        constexpr double kRadians = kPi / 180.0;
        const double rx = w / 2, ry = h / 2, cx = x + rx, cy = y + ry;
        const int segments = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / 90.0 - 1e-9)));
        const double step = sweep / segments * kRadians;
        const double k = 4.0 / 3.0 * std::tan(step / 4);
        double a = start * kRadians;
        Add(cx + rx * std::cos(a), cy + ry * std::sin(a), connect ? Begin() : 0);
        for (int i = 0; i < segments; ++i, a += step) {
            const double b = a + step;
            Add(cx + rx * std::cos(a) - k * rx * std::sin(a), cy + ry * std::sin(a) + k * ry * std::cos(a), 3);
            Add(cx + rx * std::cos(b) + k * rx * std::sin(b), cy + ry * std::sin(b) - k * ry * std::cos(b), 3);
            Add(cx + rx * std::cos(b), cy + ry * std::sin(b), 3);
        }
    }
    void CloseFigure() {
        if (!points.empty()) points.back().type |= 0x80;
        startNext_ = true;
    }
    // A cardinal spline through the points (tension as GDI+ takes it: 0 straight lines, 0.5
    // its default) as Bezier curves, a figure of its own; closed, it runs back to its start.
    void AddCardinalSpline(const std::vector<Point>& through, double tension, bool closed) {
        const std::size_t n = through.size();
        if (n < 2) return;
        const double t = tension / 3.0;
        auto at = [&](long i) -> const Point& {
            if (closed) return through[std::size_t(((i % long(n)) + long(n)) % long(n))];
            return through[std::size_t(std::clamp(i, 0L, long(n) - 1))];
        };
        Add(through[0].x, through[0].y, 0);
        const long segments = closed ? long(n) : long(n) - 1;
        for (long i = 0; i < segments; ++i) {
            const Point &p0 = at(i - 1), &p1 = at(i), &p2 = at(i + 1), &p3 = at(i + 2);
            Add(p1.x + t * (p2.x - p0.x), p1.y + t * (p2.y - p0.y), 3);
            Add(p2.x - t * (p3.x - p1.x), p2.y - t * (p3.y - p1.y), 3);
            Add(p2.x, p2.y, 3);
        }
        if (closed) CloseFigure();
        startNext_ = true;
    }
    // Curves become lines: each Bezier segment sixteen of them along the curve.
    void Flatten() {
        std::vector<Point> flat;
        flat.reserve(points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            if ((points[i].type & 0x7) == 3 && i + 2 < points.size() && !flat.empty()) {
                const Point p0 = flat.back(), p1 = points[i], p2 = points[i + 1], p3 = points[i + 2];
                for (int k = 1; k <= 16; ++k) {
                    const double t = k / 16.0, u = 1 - t;
                    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
                    flat.push_back(Point{a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y,
                                         BYTE(k == 16 ? ((p3.type & 0x80) | 1) : 1)});
                }
                i += 2;
            } else {
                flat.push_back(points[i]);
            }
        }
        points = std::move(flat);
    }

    // Where each figure starts in points, and where the last ends.
    std::vector<std::size_t> FigureStarts() const {
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < points.size(); ++i)
            if ((points[i].type & 0x7) == 0 || i == 0 || (points[i - 1].type & 0x80)) starts.push_back(i);
        starts.push_back(points.size());
        return starts;
    }

private:
    BYTE Begin() {
        const BYTE type = startNext_ || points.empty() ? 0 : 1;
        startNext_ = false;
        return type;
    }
    void Add(double x, double y, BYTE type) {
        if (type == 0) startNext_ = false;
        points.push_back(Point{x, y, type});
    }
    bool startNext_ = true;
};

// The figures on the page, each point through toPage.
inline PagePath PagePathOf(const SurfacePath& figures, const Affine& toPage) {
    PagePath path;
    const auto& p = figures.points;
    for (std::size_t i = 0; i < p.size(); ++i) {
        double x, y;
        const BYTE type = p[i].type & 0x7;
        if (type == 3 && i + 2 < p.size() && !path.empty()) {
            double x1, y1, x2, y2;
            toPage.Apply(p[i].x, p[i].y, x1, y1);
            toPage.Apply(p[i + 1].x, p[i + 1].y, x2, y2);
            toPage.Apply(p[i + 2].x, p[i + 2].y, x, y);
            path.CurveTo(x1, y1, x2, y2, x, y);
            i += 2;
        } else {
            toPage.Apply(p[i].x, p[i].y, x, y);
            if (type == 0 || path.empty())
                path.MoveTo(x, y);
            else
                path.LineTo(x, y);
        }
        if (p[i].type & 0x80) path.Close();
    }
    return path;
}

}  // namespace vantrel
