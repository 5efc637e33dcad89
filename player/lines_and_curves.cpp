// Open figures: polylines, arcs and Bezier curves.
#include "pdf_render_device.h"

#include "pdf_page_writer.h"

#include <cmath>
#include <vector>

namespace {

// Converts both ways: ArcParameters turns radians into degrees for AddArc, AngleArc turns degrees
// into radians for its end point.
constexpr double kPi = 3.14159265358979323846;

}  // namespace

// Copies 16-bit points into 32-bit ones, so that each 16-bit variant can hand over to its 32-bit
// counterpart and the drawing rules exist once. A count of zero gives an empty vector, whose
// data() must not be read; the callers that pass it on return early for such counts.
std::vector<POINTL> PdfRenderDevice::Widen(const POINTS* points, DWORD count) {
    std::vector<POINTL> wide(count);
    for (DWORD i = 0; i < count; ++i) wide[i] = POINTL{points[i].x, points[i].y};
    return wide;
}

void PdfRenderDevice::SetCurrentPosition(const POINTL& point) { state_.stateDc->MoveTo(point.x, point.y); }

// Draws n points as n - 1 separate lines, mapping both ends of each one to the page. Fewer than
// two points draw nothing, which is why callers with a single point put the current position in
// front.
void PdfRenderDevice::DrawSegments(const std::vector<POINTL>& points) {
    if (!Painting()) return;
    PageMapping& m = mapping();
    for (std::size_t i = 1; i < points.size(); ++i) {
        double x1, y1, x2, y2;
        m.MapRounded(points[i - 1].x, points[i - 1].y, x1, y1);
        m.MapRounded(points[i].x, points[i].y, x2, y2);
        state_.pageWriter->DrawLine(x1, y1, x2, y2);
    }
}

// Leaves the current position where it was, unlike PolylineTo. The bracket is tested before
// anything is painted, so a path collects its figure even while Painting() is false.
void PdfRenderDevice::Polyline(const POINTL* points, DWORD count) {
    if (count == 0) return;
    if (state_.path) {  // inside a path bracket it is a figure of the path
        state_.path->StartFigure();
        state_.path->AddLines(points, count);
    } else if (count == 1)
        DrawSegments({state_.dc().currentPosition, points[0]});
    else
        DrawSegments(std::vector<POINTL>(points, points + count));
}

void PdfRenderDevice::Polyline16(const POINTS* points, DWORD count) {
    const auto wide = Widen(points, count);
    Polyline(wide.data(), count);
}

// Puts the current position in front of the points, so that count points give count segments, in a
// path as well as on the page.
void PdfRenderDevice::PolylineTo(const POINTL* points, DWORD count) {
    if (count == 0) return;
    std::vector<POINTL> list;
    list.reserve(std::size_t(count) + 1);
    list.push_back(state_.dc().currentPosition);
    list.insert(list.end(), points, points + count);
    if (state_.path)
        state_.path->AddLines(list.data(), list.size());
    else
        DrawSegments(list);
    // Moves on even when DrawSegments painted nothing, since the next record continues from here.
    // The early return for a count of zero keeps the index valid.
    SetCurrentPosition(points[count - 1]);
}

void PdfRenderDevice::PolylineTo16(const POINTS* points, DWORD count) {
    const auto wide = Widen(points, count);
    PolylineTo(wide.data(), count);
}

// Splits one shared point array by counts: with counts 3 and 2, the first polyline takes points 0
// to 2 and the second points 3 and 4. The counts must not add up to more than the points given.
// The current position is neither read nor moved.
void PdfRenderDevice::PolyPolylinePoints(const std::vector<POINTL>& points, const DWORD* counts, DWORD polylines) {
    if (points.empty()) return;
    std::size_t at = 0;
    if (state_.path) {
        for (DWORD i = 0; i < polylines; ++i) {
            state_.path->StartFigure();
            state_.path->AddLines(points.data() + at, counts[i]);
            at += counts[i];
        }
    } else if (HasPen() && Painting()) {
        for (DWORD i = 0; i < polylines; ++i) {
            std::vector<double> xs(counts[i]), ys(counts[i]);
            // Coordinates go through MapTruncated here, while DrawSegments and StrokeCurve use
            // MapRounded, so the same logical point can land slightly differently on the page.
            for (DWORD k = 0; k < counts[i]; ++k) mapping().MapTruncated(points[at + k].x, points[at + k].y, xs[k], ys[k]);
            state_.pageWriter->StrokePolyline(xs.data(), ys.data(), static_cast<int>(counts[i]));
            at += counts[i];
        }
    }
}

void PdfRenderDevice::PolyPolyline(const POINTL* points, DWORD total, const DWORD* counts, DWORD polylines) {
    PolyPolylinePoints(std::vector<POINTL>(points, points + total), counts, polylines);
}

void PdfRenderDevice::PolyPolyline16(const POINTS* points, DWORD total, const DWORD* counts, DWORD polylines) {
    PolyPolylinePoints(Widen(points, total), counts, polylines);
}

// Needs one type byte per point. The record's types are translated into the path's own point
// types, then the figure joins the open path or is painted at once.
void PdfRenderDevice::PolyDrawPoints(const std::vector<POINTL>& points, const BYTE* types) {
    if (points.empty()) return;
    SurfacePath figure = NewFigure();
    // PT_MOVETO 6, PT_LINETO 2, PT_BEZIERTO 4, with PT_CLOSEFIGURE 1; the figure goes on
    // from the current position.
    figure.AddPoint(state_.dc().currentPosition.x, state_.dc().currentPosition.y, 0);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const BYTE b = types[i];
        BYTE converted = b;
        // The mask drops the close bit, so a type is recognised with or without it: 3 (a line that
        // closes) becomes 0x81, 4 becomes 3, and 5 becomes 0x83. A move loses its close bit, and a
        // byte with neither kind bit set passes unchanged.
        switch (b & 6) {
            case 6: converted = 0; break;
            case 2: converted = (b & 1) ? 0x81 : 1; break;
            case 4: converted = (b & 1) ? 0x83 : 3; break;
            default: break;
        }
        figure.AddPoint(points[i].x, points[i].y, converted);
    }
    if (state_.path)
        state_.path->points.insert(state_.path->points.end(), figure.points.begin() + 1, figure.points.end());
    else
        PaintFigures(figure, true, false);
    SetCurrentPosition(points.back());
}

void PdfRenderDevice::PolyDraw(const POINTL* points, DWORD count, const BYTE* types) {
    PolyDrawPoints(std::vector<POINTL>(points, points + count), types);
}

void PdfRenderDevice::PolyDraw16(const POINTS* points, DWORD count, const BYTE* types) {
    PolyDrawPoints(Widen(points, count), types);
}

// Gives from in degrees and a sweep that is never zero: above 0 up to 360 for direction 2,
// otherwise from -360 to below 0. Radials at the same angle therefore give the whole ellipse.
void PdfRenderDevice::ArcParameters(const RECTL& box, const POINTL& s, const POINTL& e, double& from,
                                    double& sweep) const {
    const double cx = (double(box.left) + box.right) / 2, cy = (double(box.top) + box.bottom) / 2;
    const double rx = std::fabs(double(box.right) - box.left) / 2, ry = std::fabs(double(box.bottom) - box.top) / 2;
    // The arc runs from where the radial through s meets the ellipse to where the radial
    // through e does: as parameter angles of the ellipse.
    auto parameter = [&](const POINTL& p) { return std::atan2(rx * (p.y - cy), ry * (p.x - cx)) * 180.0 / kPi; };
    from = parameter(s);
    double delta = parameter(e) - from;
    // With from at 0 and the end at 90 degrees, direction 2 keeps a sweep of 90; the other way
    // round it becomes 90 - 360 = -270.
    if (state_.dc().arcDirection == 2) {  // AD_CLOCKWISE: increasing angles with y downwards
        if (delta <= 0) delta += 360;
    } else if (delta >= 0) {
        delta -= 360;
    }
    sweep = delta;
}

// An open arc: the path takes it as a figure of its own (ArcTo: joined to the current
// position); outside a path it is stroked with the pen.
void PdfRenderDevice::ArcFigure(const RECTL* box, const POINTL* start, const POINTL* end, bool connect) {
    double from, sweep;
    ArcParameters(*box, *start, *end, from, sweep);
    // The corners may come in either order, so the box is normalised to its smallest corner and
    // positive sizes.
    const double x = std::min(box->left, box->right), y = std::min(box->top, box->bottom);
    const double w = std::fabs(double(box->right) - box->left), h = std::fabs(double(box->bottom) - box->top);
    SurfacePath own = NewFigure();
    SurfacePath& figure = state_.path ? *state_.path : own;
    // Outside a path the figure starts empty, so the current position must go in first for the arc
    // to have something to join.
    if (connect && !state_.path) figure.AddPoint(state_.dc().currentPosition.x, state_.dc().currentPosition.y, 0);
    if (!connect) figure.StartFigure();
    figure.AddArc(x, y, w, h, from, sweep, connect);
    if (!state_.path) PaintFigures(figure, true, false);
    // ArcTo leaves the current position at the arc's real end, read back from the figure and
    // clamped to the LONG range; Arc leaves it alone.
    if (connect && !figure.points.empty()) {
        const auto& last = figure.points.back();
        SetCurrentPosition(POINTL{ClampToLong(last.x), ClampToLong(last.y)});
    }
}

void PdfRenderDevice::Arc(const RECTL* box, const POINTL* start, const POINTL* end) { ArcFigure(box, start, end, false); }

void PdfRenderDevice::ArcTo(const RECTL* box, const POINTL* start, const POINTL* end) { ArcFigure(box, start, end, true); }

void PdfRenderDevice::AngleArc(const POINTL* centre, DWORD radius, FLOAT startAngle, FLOAT sweepAngle) {
    const double r = radius;
    // Angles count counter-clockwise on the screen: upwards, against y.
    SurfacePath own = NewFigure();
    SurfacePath& figure = state_.path ? *state_.path : own;
    if (!state_.path) figure.AddPoint(state_.dc().currentPosition.x, state_.dc().currentPosition.y, 0);
    // Both angles are negated because y grows downwards. The radius is a double by now, so
    // doubling it cannot overflow.
    figure.AddArc(centre->x - r, centre->y - r, 2 * r, 2 * r, -double(startAngle), -double(sweepAngle), true);
    if (!state_.path) PaintFigures(figure, true, false);
    // The end point comes from the angles, not from the figure. Centre (100, 100), radius 50,
    // start 0 and sweep 90 give t = -90 degrees and the position (100, 50), straight above the
    // centre.
    const double t = -(double(startAngle) + double(sweepAngle)) * kPi / 180.0;
    SetCurrentPosition(POINTL{ClampToLong(centre->x + r * std::cos(t)), ClampToLong(centre->y + r * std::sin(t))});
}

// Bezier curves are drawn on the page with the pen, as PDF curves, through the same route
// as the polyline family: into the path while a bracket is open, otherwise onto the page.
void PdfRenderDevice::StrokeCurve(const std::vector<POINTL>& list, bool newFigure) {
    if (state_.path) {
        // A curve that continues a path leaves out list[0], where the path already stands; an
        // empty path needs it as its start.
        if (newFigure || state_.path->points.empty()) {
            state_.path->StartFigure();
            state_.path->AddPoint(list[0].x, list[0].y, 0);
        }
        for (std::size_t i = 1; i < list.size(); ++i) state_.path->AddPoint(list[i].x, list[i].y, 3);
        return;
    }
    if (!Painting() || !HasPen()) return;
    std::vector<double> xs(list.size()), ys(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) mapping().MapRounded(list[i].x, list[i].y, xs[i], ys[i]);
    state_.pageWriter->StrokeBezier(xs.data(), ys.data(), static_cast<int>(list.size()));
}

void PdfRenderDevice::PolyBezier(const POINTL* points, DWORD count) {
    // A start point and three points per curve; a trailing incomplete curve is left out.
    if (count < 4) return;
    // With 9 points this is 1 + 3 * 2 = 7: two curves, the last two points dropped.
    const std::size_t used = 1 + 3 * ((std::size_t(count) - 1) / 3);
    StrokeCurve(std::vector<POINTL>(points, points + used), true);
}

void PdfRenderDevice::PolyBezierTo(const POINTL* points, DWORD count) {
    if (count < 3) return;
    std::vector<POINTL> list;
    list.push_back(state_.dc().currentPosition);
    // The current position serves as the start, so whole groups of three are taken: 5 points give
    // one curve from the first 3.
    list.insert(list.end(), points, points + 3 * (std::size_t(count) / 3));
    StrokeCurve(list, false);
    // The position becomes the end of the last whole curve, not the last point passed in, and
    // moves even when nothing was painted.
    SetCurrentPosition(list.back());
}

void PdfRenderDevice::PolyBezier16(const POINTS* points, DWORD count) {
    const auto wide = Widen(points, count);
    PolyBezier(wide.data(), count);
}

void PdfRenderDevice::PolyBezierTo16(const POINTS* points, DWORD count) {
    const auto wide = Widen(points, count);
    PolyBezierTo(wide.data(), count);
}
