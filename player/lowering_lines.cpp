// Open figures: polylines, arcs and Bezier curves, stroked with the pen, or added to the
// path while a bracket is open.
#include "lowering_state.h"

#include "affine.h"

#include <cmath>
#include <vector>

namespace vantrel {

namespace {

constexpr int AD_CLOCKWISE = 2;

// PolyDraw's point types: PT_MOVETO 6, PT_LINETO 2, PT_BEZIERTO 4, with PT_CLOSEFIGURE 1.
constexpr BYTE PT_CLOSEFIGURE = 1;
constexpr BYTE PT_LINETO = 2;
constexpr BYTE PT_BEZIERTO = 4;
constexpr BYTE PT_MOVETO = 6;

}  // namespace

void GdiLowering::Polyline(const std::vector<POINTL>& points) {
    if (points.empty()) return;
    State& s = *state_;
    SurfacePath own = NewFigure();
    SurfacePath& figure = s.path ? *s.path : own;
    figure.StartFigure();  // inside a path bracket it is a figure of the path
    // A single point draws from the current position.
    if (points.size() == 1 && !s.path) figure.AddLines(&dc().currentPosition, 1);
    figure.AddLines(points.data(), points.size());
    if (!s.path) StrokeOpenFigure(figure);
}

void GdiLowering::PolylineTo(const std::vector<POINTL>& points) {
    if (points.empty()) return;
    State& s = *state_;
    std::vector<POINTL> list;
    list.reserve(points.size() + 1);
    list.push_back(dc().currentPosition);
    list.insert(list.end(), points.begin(), points.end());
    if (s.path) {
        s.path->AddLines(list.data(), list.size());
    } else {
        SurfacePath figure = NewFigure();
        figure.AddLines(list.data(), list.size());
        StrokeOpenFigure(figure);
    }
    SetCurrentPosition(points.back());
}

void GdiLowering::PolyPolyline(const std::vector<POINTL>& points, const std::vector<DWORD>& counts) {
    if (points.empty()) return;
    State& s = *state_;
    SurfacePath own = NewFigure();
    SurfacePath& figure = s.path ? *s.path : own;
    std::size_t at = 0;
    for (DWORD count : counts) {
        figure.StartFigure();
        figure.AddLines(points.data() + at, count);
        at += count;
    }
    if (!s.path) StrokeOpenFigure(figure);
}

void GdiLowering::PolyDraw(const std::vector<POINTL>& points, const std::vector<BYTE>& types) {
    if (points.empty() || types.size() != points.size()) return;
    State& s = *state_;
    SurfacePath figure = NewFigure();
    // The figure goes on from the current position.
    figure.AddPoint(dc().currentPosition.x, dc().currentPosition.y, 0);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const BYTE b = types[i];
        BYTE converted = b;
        switch (b & PT_MOVETO) {
            case PT_MOVETO: converted = 0; break;
            case PT_LINETO: converted = (b & PT_CLOSEFIGURE) ? 0x81 : 1; break;
            case PT_BEZIERTO: converted = (b & PT_CLOSEFIGURE) ? 0x83 : 3; break;
            default: break;
        }
        figure.AddPoint(points[i].x, points[i].y, converted);
    }
    if (s.path)
        s.path->points.insert(s.path->points.end(), figure.points.begin() + 1, figure.points.end());
    else
        StrokeOpenFigure(figure);
    SetCurrentPosition(points.back());
}

void GdiLowering::ArcParameters(const RECTL& box, const POINTL& s, const POINTL& e, double& from,
                                double& sweep) const {
    const double cx = (double(box.left) + box.right) / 2, cy = (double(box.top) + box.bottom) / 2;
    const double rx = std::fabs(double(box.right) - box.left) / 2, ry = std::fabs(double(box.bottom) - box.top) / 2;
    // The arc runs from where the radial through s meets the ellipse to where the radial
    // through e does: as parameter angles of the ellipse.
    auto parameter = [&](const POINTL& p) { return std::atan2(rx * (p.y - cy), ry * (p.x - cx)) * 180.0 / kPi; };
    from = parameter(s);
    double delta = parameter(e) - from;
    if (dc().arcDirection == AD_CLOCKWISE) {  // increasing angles with y downwards
        if (delta <= 0) delta += 360;
    } else if (delta >= 0) {
        delta -= 360;
    }
    sweep = delta;
}

// An open arc: the path takes it as a figure of its own (ArcTo: joined to the current
// position); outside a path it is stroked with the pen.
void GdiLowering::ArcFigure(const RECTL& box, const POINTL& start, const POINTL& end, bool connect) {
    State& s = *state_;
    double from, sweep;
    ArcParameters(box, start, end, from, sweep);
    const double x = std::min(box.left, box.right), y = std::min(box.top, box.bottom);
    const double w = std::fabs(double(box.right) - box.left), h = std::fabs(double(box.bottom) - box.top);
    SurfacePath own = NewFigure();
    SurfacePath& figure = s.path ? *s.path : own;
    if (connect && !s.path) figure.AddPoint(dc().currentPosition.x, dc().currentPosition.y, 0);
    if (!connect) figure.StartFigure();
    figure.AddArc(x, y, w, h, from, sweep, connect);
    if (!s.path) StrokeOpenFigure(figure);
    if (connect && !figure.points.empty()) {
        const auto& last = figure.points.back();
        SetCurrentPosition(POINTL{ClampToLong(last.x), ClampToLong(last.y)});
    }
}

void GdiLowering::Arc(const RECTL& box, const POINTL& start, const POINTL& end) { ArcFigure(box, start, end, false); }

void GdiLowering::ArcTo(const RECTL& box, const POINTL& start, const POINTL& end) { ArcFigure(box, start, end, true); }

void GdiLowering::AngleArc(const POINTL& centre, DWORD radius, FLOAT startAngle, FLOAT sweepAngle) {
    State& s = *state_;
    const double r = radius;
    // Angles count counter-clockwise on the screen: upwards, against y.
    SurfacePath own = NewFigure();
    SurfacePath& figure = s.path ? *s.path : own;
    if (!s.path) figure.AddPoint(dc().currentPosition.x, dc().currentPosition.y, 0);
    figure.AddArc(centre.x - r, centre.y - r, 2 * r, 2 * r, -double(startAngle), -double(sweepAngle), true);
    if (!s.path) StrokeOpenFigure(figure);
    const double t = -(double(startAngle) + double(sweepAngle)) * kPi / 180.0;
    SetCurrentPosition(POINTL{ClampToLong(centre.x + r * std::cos(t)), ClampToLong(centre.y + r * std::sin(t))});
}

// Bezier curves: a start point and three points per curve, into the path while a bracket
// is open, otherwise stroked with the pen.
void GdiLowering::StrokeCurve(const std::vector<POINTL>& list, bool newFigure) {
    State& s = *state_;
    SurfacePath own = NewFigure();
    SurfacePath& figure = s.path ? *s.path : own;
    if (!s.path || newFigure || s.path->points.empty()) {
        figure.StartFigure();
        figure.AddPoint(list[0].x, list[0].y, 0);
    }
    for (std::size_t i = 1; i < list.size(); ++i) figure.AddPoint(list[i].x, list[i].y, 3);
    if (!s.path) StrokeOpenFigure(figure);
}

void GdiLowering::PolyBezier(const std::vector<POINTL>& points) {
    // A trailing incomplete curve is left out.
    if (points.size() < 4) return;
    const std::size_t used = 1 + 3 * ((points.size() - 1) / 3);
    StrokeCurve(std::vector<POINTL>(points.begin(), points.begin() + std::ptrdiff_t(used)), true);
}

void GdiLowering::PolyBezierTo(const std::vector<POINTL>& points) {
    if (points.size() < 3) return;
    std::vector<POINTL> list;
    list.push_back(dc().currentPosition);
    list.insert(list.end(), points.begin(), points.begin() + std::ptrdiff_t(3 * (points.size() / 3)));
    StrokeCurve(list, false);
    SetCurrentPosition(list.back());
}

}  // namespace vantrel
